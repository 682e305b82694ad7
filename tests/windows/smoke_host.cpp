// The Windows smoke test: a host compiled as MSVC compiles it (clang's MSVC
// target, no C runtime) that uses corvane.dll only as a real host does:
// it loads the DLL, takes the five exports by ordinal and calls the objects
// through their slots, so every call lands where MSVC's vtable layout puts
// it. It also reads krelm.dll through its MSVC-decorated names, drives
// kvr.dll's engine through its exports and slots, and has the library's
// compiler call listeners of its own (listener_probe.dll).
//
//   smoke_host.exe SCRATCH_DIR [--player-transcoder]
//   smoke_host.exe SCRATCH_DIR --narrow-path TRACE_FILE
//   smoke_host.exe SCRATCH_DIR --media DURATION_100NS
//
// SCRATCH_DIR (a Windows path, no trailing backslash) receives the kvr
// sample's bytes (kvr.bin) for comparison with the Linux result. The rows of
// the player and the transcoder without media run with --player-transcoder.
// --narrow-path opens the pipeline on names beyond ASCII and looks for the
// names Media Foundation is given in TRACE_FILE (wine's mfplat trace) when
// no file appears. --media runs the thumbnails, the player and the media
// sources on the fixtures in SCRATCH_DIR\media against the platform's Media
// Foundation (DURATION_100NS: the clip's duration by ffprobe). One line per
// check; the exit code is the number of failed checks.
#include "corvane/corvane.h"
#include "krelm/log_control.h"
#include "kvr_sample.h"

// What the compiler expects of a C runtime that is not there.
extern "C" {
int _fltused = 0;
int __cdecl _purecall() { ExitProcess(90); }
void* __cdecl memset(void* target, int value, size_t count) {
    volatile unsigned char* bytes = static_cast<unsigned char*>(target);
    while (count--) *bytes++ = static_cast<unsigned char>(value);
    return target;
}
void* __cdecl memcpy(void* target, const void* source, size_t count) {
    volatile unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    while (count--) *to++ = *from++;
    return target;
}
}
// The listeners below are never deleted through a pointer; their deleting
// destructors only need these to exist.
void __cdecl operator delete(void*) {}
void __cdecl operator delete(void*, size_t) {}

namespace {

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);  // RPC_E_CHANGED_MODE

// ---- output -------------------------------------------------------------

HANDLE out;
int passed = 0;
int failed = 0;

void write(const char* text) {
    DWORD length = 0;
    while (text[length]) ++length;
    DWORD written;
    WriteFile(out, text, length, &written, nullptr);
}

// The next power of ten below `power`, without 64-bit division (which
// needs a runtime helper).
unsigned long long nextLowerPower(unsigned long long power) {
    unsigned long long lower = 1;
    while (lower * 10u < power) lower *= 10u;
    return lower;
}

// Decimal, by subtraction.
void writeNumber(long long value) {
    char text[24];
    int t = 0;
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        text[t++] = '-';
        magnitude = 0ull - magnitude;
    }
    bool started = false;
    for (unsigned long long power = 10000000000000000000ull;; power = power == 1 ? 0 : nextLowerPower(power)) {
        if (!power) break;
        char digit = '0';
        while (magnitude >= power) {
            magnitude -= power;
            ++digit;
        }
        if (digit != '0' || started || power == 1) {
            text[t++] = digit;
            started = true;
        }
    }
    text[t] = 0;
    write(text);
}

void check(const char* what, long long got, long long want) {
    if (got == want) {
        ++passed;
        write("ok    ");
        write(what);
        write("\n");
        return;
    }
    ++failed;
    write("FAIL  ");
    write(what);
    write(": got ");
    writeNumber(got);
    write(", expected ");
    writeNumber(want);
    write("\n");
}

// ---- paths --------------------------------------------------------------

struct Path {
    // Small enough that no frame needs the runtime's stack probe.
    wchar_t text[512];
    int length = 0;
    Path& add(const wchar_t* more) {
        while (*more && length < 511) text[length++] = *more++;
        text[length] = 0;
        return *this;
    }
    void narrow(char* target, int size) const {  // ASCII paths only
        int i = 0;
        for (; i < length && i < size - 1; ++i) target[i] = static_cast<char>(text[i]);
        target[i] = 0;
    }
};

Path exeFolder() {
    Path path;
    path.length = static_cast<int>(GetModuleFileNameW(nullptr, path.text, 512));
    while (path.length > 0 && path.text[path.length - 1] != L'\\') --path.length;
    path.text[path.length] = 0;
    return path;
}

bool wordEquals(const wchar_t* word, int length, const wchar_t* text) {
    int i = 0;
    for (; i < length && text[i]; ++i)
        if (word[i] != text[i]) return false;
    return i == length && !text[i];
}

// ---- the library ----------------------------------------------------------

using CreateInstanceFn = corvane_impl::MFPInterface* (*)();
using CreateMFTInstanceFn = corvane_impl::MFTInterface* (*)();
using CreatePipelineFn = sys_enc_mux_pip_interface* (*)();
using GetThumbNailFn = HRESULT (*)(const wchar_t*, const wchar_t*);
using GetThumbNail2Fn = HRESULT (*)(const wchar_t*, const wchar_t*, int32_t, int32_t);

struct Library {
    HMODULE module = nullptr;
    CreateInstanceFn createPlayer = nullptr;
    CreateMFTInstanceFn createTranscoder = nullptr;
    CreatePipelineFn createPipeline = nullptr;
    GetThumbNailFn thumbnail = nullptr;
    GetThumbNail2Fn thumbnail2 = nullptr;
};

Library loadCorvane(const Path& folder) {
    Library library;
    Path dll = folder;
    library.module = LoadLibraryExW(dll.add(L"corvane.dll").text, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    check("corvane.dll loads", library.module != nullptr, 1);
    if (!library.module) return library;
    const char* names[5] = {"CreateInstance", "CreateMFTInstance", "CreateSysEncMuxPipInstance", "GetThumbNail",
                            "GetThumbNail2"};
    FARPROC byOrdinal[5];
    for (int i = 0; i < 5; ++i) {
        byOrdinal[i] = GetProcAddress(library.module, MAKEINTRESOURCEA(i + 1));
        check(names[i], byOrdinal[i] != nullptr && byOrdinal[i] == GetProcAddress(library.module, names[i]), 1);
    }
    library.createPlayer = reinterpret_cast<CreateInstanceFn>(byOrdinal[0]);
    library.createTranscoder = reinterpret_cast<CreateMFTInstanceFn>(byOrdinal[1]);
    library.createPipeline = reinterpret_cast<CreatePipelineFn>(byOrdinal[2]);
    library.thumbnail = reinterpret_cast<GetThumbNailFn>(byOrdinal[3]);
    library.thumbnail2 = reinterpret_cast<GetThumbNail2Fn>(byOrdinal[4]);
    return library;
}

// Whether `block` is a live allocation of one of the process's heaps (the
// library's allocator takes its memory from one of them).
bool isLiveHeapBlock(const void* block) {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (HeapValidate(heaps[i], 0, block)) return true;
    return false;
}

// The objects that start COM put this thread into a single-threaded
// apartment; asking for a multithreaded one tells whether that is still so.
bool threadHasSingleThreadedApartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr == kChangedMode;
}

int32_t registrations() { return qdv::log_control_t::instance()->registration_count("SYS_CODEC"); }

// ---- checks ---------------------------------------------------------------

void checkObjectsWithoutLogging(const Library& library) {
    corvane_impl::MFPInterface* player = library.createPlayer();
    corvane_impl::MFTInterface* transcoder = library.createTranscoder();
    check("player and transcoder do not register SYS_CODEC", registrations(), 0);
    transcoder->release();
    player->release();
}

void checkPipelineCodes(const Library& library, const Path& scratch) {
    sys_enc_mux_pip_interface* pipeline = library.createPipeline();
    check("pipeline: setVideoFormat width 0", pipeline->setVideoFormat(0, 720, 30.0f),
          CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    check("pipeline: setVideoFormat height 0", pipeline->setVideoFormat(1280, 0, 30.0f),
          CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    check("pipeline: setVideoFormat 1920x1080 before open", pipeline->setVideoFormat(1920, 1080, 30.0f), 0);
    check("pipeline: setVideoFormat frame rate 0 is refused", pipeline->setVideoFormat(640, 480, 0.0f),
          CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    check("pipeline: setVideoFormat frame rate 2e6 is refused", pipeline->setVideoFormat(640, 480, 2e6f),
          CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    check("pipeline: setAudioFormat before open", pipeline->setAudioFormat(48000, 2),
          CORVANE_PIP_AUDIOFORMAT_E_NO_FILE);

    char missing[512];
    Path(scratch).add(L"\\no such folder\\out.mp4").narrow(missing, sizeof missing);
    check("pipeline: open into a missing folder", pipeline->open(missing), CORVANE_PIP_OPEN_E_NOT_CREATED);

    const uint8_t plane[64] = {};
    const uint8_t* planes[3] = {plane, plane, plane};
    const int32_t widths[3] = {8, 4, 4}, heights[3] = {8, 4, 4}, strides[3] = {8, 4, 4};
    check("pipeline: pushVideoFrame without a file",
          pipeline->pushVideoFrame(0, 0, 8, 8, 0, planes, widths, heights, strides, 0x1122334455667788ll, 40),
          CORVANE_PIP_PUSHVIDEO_E_NO_FILE);
    check("pipeline: pushAudioSamples without a file", pipeline->pushAudioSamples(0, 0, plane, 64, 40),
          CORVANE_PIP_PUSHAUDIO_E_NO_FILE);
    check("pipeline: stop without writing", pipeline->stop(), 0);
    check("pipeline: close without a file", pipeline->close(), 0);
    pipeline->release();
}

void checkDeletion(const Library& library) {
    sys_enc_mux_pip_interface* pipeline = library.createPipeline();
    check("pipeline: its backend started COM on this thread", threadHasSingleThreadedApartment(), 1);
    check("pipeline: object is a live heap block", isLiveHeapBlock(pipeline), 1);
    delete pipeline;  // slot 0, flags 1
    check("pipeline: delete ran the destructor (COM shut down)", threadHasSingleThreadedApartment(), 0);
    check("pipeline: delete freed the object", isLiveHeapBlock(pipeline), 0);

    corvane_impl::MFTInterface* transcoder = library.createTranscoder();
    check("transcoder: started COM on this thread", threadHasSingleThreadedApartment(), 1);
    transcoder->~MFTInterface();  // slot 0, flags 0
    check("transcoder: destructor alone shut COM down", threadHasSingleThreadedApartment(), 0);
    check("transcoder: destructor alone did not free", isLiveHeapBlock(transcoder), 1);

    corvane_impl::MFPInterface* player = library.createPlayer();
    check("player: object is a live heap block", isLiveHeapBlock(player), 1);
    delete player;
    check("player: delete freed the object", isLiveHeapBlock(player), 0);
}

void checkThumbnailFailures(const Library& library, const Path& scratch) {
    Path source = scratch;
    source.add(L"\\missing.mp4");
    Path jpeg = scratch;
    jpeg.add(L"\\missing.jpg");
    HRESULT one = library.thumbnail(source.text, jpeg.text);
    check("thumbnail: a missing source fails", FAILED(one), 1);
    check("thumbnail: GetThumbNail is GetThumbNail2 with box 0x0", library.thumbnail2(source.text, jpeg.text, 0, 0),
          one);
    check("thumbnail: no JPEG written", GetFileAttributesW(jpeg.text) == 0xFFFFFFFFul, 1);
}

void checkLogRegistration(const Library& library) {
    library.createPipeline()->release();
    check("SYS_CODEC registered once after pipelines and thumbnails", registrations(), 1);
    uint32_t levelMask = 0, outputs = 0, flags = 0;
    bool found = qdv::log_control_t::instance()->last_registration("SYS_CODEC", &levelMask, &outputs, &flags);
    check("SYS_CODEC registration found", found, 1);
    check("SYS_CODEC level mask", levelMask, 31);
    check("SYS_CODEC outputs", outputs, 3);
    check("SYS_CODEC flags", flags, 3);
}

// ---- listeners ------------------------------------------------------------

struct PlayerListener final : corvane_impl::MFPListener {
    int events = 0, errors = 0;
    int32_t lastEvent = -1, lastError = 0;
    void onPlayerEvent(int32_t eventType) override {
        ++events;
        lastEvent = eventType;
    }
    void onPlayerError(int32_t hr) override {
        ++errors;
        lastError = hr;
    }
};

struct TranscodeListener final : corvane_impl::MFTListener {
    int calls = 0;
    int32_t lastResult = 1;
    void onTranscodeFinished(int32_t result) override {
        ++calls;
        lastResult = result;
    }
};

void checkListenerSlots(const Path& folder) {
    Path dll = folder;
    HMODULE probe = LoadLibraryExW(dll.add(L"listener_probe.dll").text, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    using ProbeFn = void (*)(corvane_impl::MFPListener*, corvane_impl::MFTListener*);
    ProbeFn probeListeners = probe ? reinterpret_cast<ProbeFn>(GetProcAddress(probe, "probeListeners")) : nullptr;
    check("listener_probe.dll loads", probeListeners != nullptr, 1);
    if (!probeListeners) return;
    PlayerListener player;
    TranscodeListener transcoder;
    probeListeners(&player, &transcoder);
    check("MFPListener slot 1 onPlayerEvent called once", player.events, 1);
    check("MFPListener onPlayerEvent argument", player.lastEvent, 6);
    check("MFPListener slot 2 onPlayerError called once", player.errors, 1);
    check("MFPListener onPlayerError argument", player.lastError, static_cast<int32_t>(0xC00D36C4));
    check("MFTListener slot 1 onTranscodeFinished called once", transcoder.calls, 1);
    check("MFTListener onTranscodeFinished argument", transcoder.lastResult, CORVANE_MFT_E_NO_SOURCE);
}

// ---- kvr ------------------------------------------------------------------

void checkKvr(const Path& folder, const Path& scratch) {
    Path dll = folder;
    HMODULE kvr = LoadLibraryExW(dll.add(L"kvr.dll").text, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = kvr ? reinterpret_cast<kvrCreateVppInterfaceFn>(GetProcAddress(kvr, "CreateVppInterface")) : nullptr;
    auto destroy = kvr ? reinterpret_cast<kvrDestroyVppInterfaceFn>(GetProcAddress(kvr, "DestroyVppInterface")) : nullptr;
    check("kvr.dll exports CreateVppInterface and DestroyVppInterface", create && destroy, 1);
    if (!create || !destroy) return;
    static uint8_t output[kvrsample::outputBytes];
    kvrsample::Result result = kvrsample::run(create, destroy, output);
    check("kvr: slot 0 getVersion", result.version, KVR_VERSION);
    check("kvr: slot 1 initialize", result.initialize, 0);
    check("kvr: slot 3 process, scale I420", result.scale, 0);
    check("kvr: slot 5 setParameter rotation", result.setRotation, 0);
    check("kvr: slot 2 getParameter rotation", result.rotation, 1);
    check("kvr: slot 3 process, rotate", result.rotate, 0);
    check("kvr: slot 3 process, scale BGR planar", result.bgrScale, 0);

    Path file = scratch;
    HANDLE handle = CreateFileW(file.add(L"\\kvr.bin").text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool saved = handle != INVALID_HANDLE_VALUE && WriteFile(handle, output, sizeof output, &written, nullptr) &&
                 written == sizeof output;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    check("kvr: sample written for the comparison with Linux", saved, 1);
}

// ---- player and transcoder ------------------------------------------------

void checkPlayerWithoutPlayer(const Library& library) {
    corvane_impl::MFPInterface* player = library.createPlayer();
    bool autoPlay = false;
    check("player: getAutoPlay", player->getAutoPlay(&autoPlay), 0);
    check("player: auto-play is on", autoPlay, 1);
    int64_t duration = -1;
    check("player: getDuration", player->getDuration(&duration), 0);
    check("player: duration 0", duration, 0);
    int32_t state = 77;
    double value = 0.25;
    bool flag = true;
    check("player: play without a player", player->play(), 0);
    check("player: stop without a player", player->stop(), 0);
    check("player: pause without a player", player->pause(), 0);
    check("player: getState without a player", player->getState(&state), 0);
    check("player: getState leaves the value", state, 77);
    check("player: seek without a player", player->seek(0.5), 0);
    check("player: getPosition without a player", player->getPosition(&value), 0);
    check("player: getPosition leaves the value", value == 0.25, 1);
    check("player: updateVideo without a player", player->updateVideo(), 0);
    check("player: frameStep without a player", player->frameStep(), 0);
    check("player: setMute without a player", player->setMute(true), 0);
    check("player: getMute without a player", player->getMute(&flag), 0);
    check("player: setRate without a player", player->setRate(2.0), 0);
    check("player: getRate without a player", player->getRate(&value), 0);
    check("player: setVolume without a player", player->setVolume(0.5), 0);
    check("player: getVolume without a player", player->getVolume(&value), 0);
    check("player: setAutoPlay off", player->setAutoPlay(false), 0);
    check("player: getAutoPlay after setAutoPlay off", player->getAutoPlay(&autoPlay), 0);
    check("player: auto-play is off", autoPlay, 0);
    check("player: resetDuration", player->resetDuration(), 0);
    check("player: close without a player", player->close(), 0);
    player->release();
}

void checkTranscoderArguments(const Library& library) {
    corvane_impl::MFTInterface* transcoder = library.createTranscoder();
    TranscodeListener listener;
    check("transcoder: transcode with a null source", transcoder->transcode(nullptr, L"out.mp4", &listener),
          CORVANE_MFT_E_NO_SOURCE);
    check("transcoder: transcode with a null source and URL", transcoder->transcode(nullptr, nullptr, nullptr),
          CORVANE_MFT_E_NO_SOURCE);
    check("transcoder: no listener call for a refused transcode", listener.calls, 0);
    IMFMediaSource* source = nullptr;
    check("transcoder: createMediaSource with a null URL", transcoder->createMediaSource(nullptr, &source),
          CORVANE_MFT_SOURCE_E_NO_URL);
    transcoder->stop();
    transcoder->release();
}

// ---- the pipeline's narrow path ---------------------------------------------

// Wine's trace of its mfplat channel, as the script captured it (wine writes
// it to the process's standard error as each call is made).
char traceText[1 << 16];

bool traceContains(const Path& trace, const char* text) {
    HANDLE file = CreateFileW(trace.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD length = 0;
    bool read = ReadFile(file, traceText, sizeof traceText - 1, &length, nullptr);
    CloseHandle(file);
    if (!read) return false;
    traceText[length] = 0;
    for (DWORD at = 0; at < length; ++at) {
        DWORD i = 0;
        while (text[i] && traceText[at + i] == text[i]) ++i;
        if (!text[i]) return true;
    }
    return false;
}

// A wide string as wine's trace quotes it: L"...", a backslash and a quote
// escaped, anything outside printable ASCII as \x and four hex digits.
void quoteAsTrace(const wchar_t* wide, char* target, int size) {
    const char* hex = "0123456789abcdef";
    int t = 0;
    auto put = [&](char c) {
        if (t < size - 1) target[t++] = c;
    };
    put('L');
    put('"');
    for (; *wide; ++wide) {
        unsigned c = static_cast<unsigned>(*wide);
        if (c == '\\' || c == '"') {
            put('\\');
            put(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            put(static_cast<char>(c));
        } else {
            put('\\');
            for (int shift = 12; shift >= 0; shift -= 4) put(hex[(c >> shift) & 0xf]);
        }
    }
    put('"');
    target[t] = 0;
}

char narrowName[512];
wchar_t expectedName[512];
char expectedTrace[1200];

// Names the pipeline's open is given, after the scratch folder. Each has a
// prefix of its own, to be told apart in the trace.
struct NarrowName {
    const char* tail;
    const char* read;     // the row when the ANSI code page reads the name
    const char* refused;  // the rows when it does not
    const char* prefix;   // as the trace quotes it
};
const NarrowName narrowNames[] = {
    {"\\narrow-1-\x80.mp4", "pipeline: byte 0x80 reaches Media Foundation as the ANSI code page reads it",
     "pipeline: byte 0x80, not text in the ANSI code page, is refused", "\\\\narrow-1-"},
    {"\\narrow-2-\x93\xfa\x96\x7b.mp4",
     "pipeline: a double-byte name reaches Media Foundation as the ANSI code page reads it",
     "pipeline: a double-byte name, not text in the ANSI code page, is refused", "\\\\narrow-2-"},
    {"\\narrow-3-\x81.mp4", "pipeline: byte 0x81 reaches Media Foundation as the ANSI code page reads it",
     "pipeline: a lead byte without its trail byte is refused", "\\\\narrow-3-"},
};

// Windows' own narrow functions read a path in the ANSI code page, and so
// must the pipeline's open: byte 0x80 is the euro sign in code page 1252,
// 0x93 0xFA 0x96 0x7B two characters in code page 932, where 0x81 needs a
// trail byte. On Windows the file shows the name; wine has no MP4 sink, so
// the name is looked for in its trace.
void checkNarrowPath(const Library& library, const Path& scratch, const Path& trace) {
    write("      ANSI code page ");
    writeNumber(GetACP());
    write("\n");
    for (const NarrowName& name : narrowNames) {
        scratch.narrow(narrowName, sizeof narrowName - 32);
        int end = 0;
        while (narrowName[end]) ++end;
        for (int i = 0; name.tail[i]; ++i) narrowName[end++] = name.tail[i];
        narrowName[end] = 0;
        int expectedLength = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrowName, -1, expectedName, 512);

        sys_enc_mux_pip_interface* pipeline = library.createPipeline();
        int32_t opened = pipeline->open(narrowName);
        bool fileNamed = expectedLength > 0 && GetFileAttributesW(expectedName) != 0xFFFFFFFFul;
        pipeline->release();
        if (expectedLength > 0) {
            quoteAsTrace(expectedName, expectedTrace, sizeof expectedTrace);
            check(name.read, fileNamed || traceContains(trace, expectedTrace), 1);
        } else {
            check(name.refused, opened, CORVANE_PIP_OPEN_E_NOT_CREATED);
            check("pipeline: ... and never reaches Media Foundation", traceContains(trace, name.prefix), 0);
        }
    }
}

// ---- media code against the platform's Media Foundation ------------------------
//
// The fixtures are in SCRATCH_DIR\\media (made by the script): clip.mp4,
// 640x360 video only, 1 s black, 1 s grey, then detail, a key frame every
// second; full-hd.mp4, 1920x1080. The script judges the JPEGs written there.

Path mediaFile(const Path& scratch, const wchar_t* name) {
    Path path = scratch;
    return path.add(L"\\media\\").add(name);
}

void checkThumbnails(const Library& library, const Path& scratch) {
    check("thumbnail: 640x360 clip into a 640x360 box",
          library.thumbnail2(mediaFile(scratch, L"clip.mp4").text, mediaFile(scratch, L"clip.jpg").text, 640, 360),
          0);
    check("thumbnail: 1920x1080 clip into a 320x180 box",
          library.thumbnail2(mediaFile(scratch, L"full-hd.mp4").text, mediaFile(scratch, L"full-hd.jpg").text, 320,
                             180),
          0);
}

// Records when each event type was first heard (GetTickCount), from the
// message pump of this thread.
struct TimedListener final : corvane_impl::MFPListener {
    static constexpr int kTypes = 16;
    bool heard[kTypes] = {};
    DWORD heardAt[kTypes] = {};
    int errors = 0;
    void onPlayerEvent(int32_t eventType) override {
        if (eventType < 0 || eventType >= kTypes || heard[eventType]) return;
        heard[eventType] = true;
        heardAt[eventType] = GetTickCount();
    }
    void onPlayerError(int32_t) override { ++errors; }
};

// Pumps this thread's messages until `type` is heard or `limitMs` passed.
// The limits are generous: wine and its GStreamer start slowly on a loaded
// machine, and only the start of play is held to a time.
bool pumpUntil(const TimedListener& listener, int32_t type, DWORD limitMs) {
    DWORD start = GetTickCount();
    while (!listener.heard[type]) {
        if (GetTickCount() - start > limitMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

constexpr DWORD kEventLimitMs = 30000;
constexpr int32_t kEventPlay = 0, kEventPause = 1;
constexpr int32_t kStatePaused = 3;

// open with auto-play: playing within 3 s of the call, as a host's user
// sees it; then paused. The player is not shut down: wine's work queue
// sometimes crashes when a paused session is shut down, and the process
// ends right after. (Wine's player often stalls before the end of a clip,
// so event 11 is not waited for here.)
void checkPlayAndPause(const Library& library, HWND window, const Path& clip, long long expectedDuration) {
    corvane_impl::MFPInterface* player = library.createPlayer();
    TimedListener listener;
    check("player: init", player->init(window, &listener), 0);
    Path missing = clip;
    missing.add(L".missing.mp4");
    check("player: open a missing file", player->open(missing.text), CORVANE_MFP_OPEN_E_FAILED);
    DWORD openedAt = GetTickCount();
    check("player: open", player->open(clip.text), 0);
    int64_t duration = 0;
    player->getDuration(&duration);
    long long off = duration - expectedDuration;
    check("player: duration within 0.1 s of ffprobe's", off < 1000000 && off > -1000000, 1);
    bool played = pumpUntil(listener, kEventPlay, kEventLimitMs);
    check("player: auto-play, event 0", played, 1);
    write("      event 0 came ");
    writeNumber(played ? static_cast<long long>(listener.heardAt[kEventPlay] - openedAt) : -1);
    write(" ms after open was called\n");
    check("player: event 0 within 3 s of open", played && listener.heardAt[kEventPlay] - openedAt <= 3000, 1);
    check("player: pause", player->pause(), 0);
    check("player: event 1 after pause", pumpUntil(listener, kEventPause, kEventLimitMs), 1);
    int32_t state = -1;
    player->getState(&state);
    check("player: paused state", state, kStatePaused);
    check("player: no error event", listener.errors, 0);
}

void checkMediaSources(const Library& library, const Path& clip) {
    corvane_impl::MFTInterface* transcoder = library.createTranscoder();
    IMFMediaSource* source = nullptr;
    check("transcoder: createMediaSource for an MP4", transcoder->createMediaSource(clip.text, &source), 0);
    check("transcoder: ... gives a source", source != nullptr, 1);
    if (source) source->Release();
    source = nullptr;
    Path missing = clip;
    missing.add(L".missing.mp4");
    HRESULT hr = transcoder->createMediaSource(missing.text, &source);
    check("transcoder: createMediaSource for a missing file fails", FAILED(hr) && !source, 1);
    transcoder->release();
}

void checkMedia(const Library& library, const Path& scratch, long long expectedDuration) {
    HWND window = CreateWindowExW(0, L"STATIC", L"smoke", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 360, nullptr,
                                  nullptr, nullptr, nullptr);
    check("player: a window to play into", window != nullptr, 1);
    checkThumbnails(library, scratch);
    Path clip = mediaFile(scratch, L"clip.mp4");
    checkMediaSources(library, clip);
    // The window stays: the paused player still shows in it until the
    // process ends.
    checkPlayAndPause(library, window, clip, expectedDuration);
}

long long parseNumber(const wchar_t* text, int length) {
    long long value = 0;
    for (int i = 0; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
    return value;
}

// Globals rather than locals: no frame may need the runtime's stack probe.
Path scratchFolder;
Path hostFolder;
Path tracePath;

}  // namespace

extern "C" void __cdecl smokeMain() {
    out = GetStdHandle(STD_OUTPUT_HANDLE);

    // Arguments: the scratch folder, then the optional switches.
    const wchar_t* line = GetCommandLineW();
    const wchar_t* words[6] = {};
    int lengths[6] = {};
    int count = 0;
    while (*line && count < 6) {
        while (*line == L' ') ++line;
        if (!*line) break;
        bool quoted = *line == L'"';
        if (quoted) ++line;
        words[count] = line;
        while (*line && (quoted ? *line != L'"' : *line != L' ')) ++line;
        lengths[count] = static_cast<int>(line - words[count]);
        ++count;
        if (*line) ++line;
    }
    if (count < 2) {
        write("usage: smoke_host.exe SCRATCH_DIR [--player-transcoder | --narrow-path TRACE_FILE |"
              " --media DURATION_100NS]\n");
        ExitProcess(100);
    }
    Path& scratch = scratchFolder;
    for (int i = 0; i < lengths[1] && i < 400; ++i) scratch.text[scratch.length++] = words[1][i];
    scratch.text[scratch.length] = 0;
    bool playerTranscoder = count > 2 && wordEquals(words[2], lengths[2], L"--player-transcoder");
    bool narrowPath = count > 3 && wordEquals(words[2], lengths[2], L"--narrow-path");
    bool media = count > 3 && wordEquals(words[2], lengths[2], L"--media");

    Path& folder = hostFolder;
    folder = exeFolder();
    Library library = loadCorvane(folder);
    if (narrowPath) {
        for (int i = 0; i < lengths[3] && i < 500; ++i) tracePath.text[tracePath.length++] = words[3][i];
        tracePath.text[tracePath.length] = 0;
        if (library.module) checkNarrowPath(library, scratch, tracePath);
    } else if (media) {
        if (library.module) checkMedia(library, scratch, parseNumber(words[3], lengths[3]));
    } else {
        if (library.module) {
            checkObjectsWithoutLogging(library);
            checkPipelineCodes(library, scratch);
            checkDeletion(library);
            checkThumbnailFailures(library, scratch);
            checkLogRegistration(library);
            if (playerTranscoder) {
                checkPlayerWithoutPlayer(library);
                checkTranscoderArguments(library);
            } else {
                write("skip  player and transcoder rows (run with --player-transcoder)\n");
            }
        }
        checkListenerSlots(folder);
        checkKvr(folder, scratch);
    }

    write("smoke: ");
    writeNumber(passed);
    write(" passed, ");
    writeNumber(failed);
    write(" failed\n");
    // Wine's GL and media threads sometimes crash while a process that
    // played video unloads them; the rows are done.
    if (media) TerminateProcess(GetCurrentProcess(), static_cast<unsigned>(failed));
    ExitProcess(static_cast<unsigned>(failed));
}
