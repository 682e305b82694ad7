// A host built from the Windows zip alone, as an MSVC project uses it:
// corvane.h from the zip's include folder, the five exports linked by name
// through the zip's import library corvane.lib (no LoadLibrary), and the
// program run from a folder that holds only itself and the zip's DLLs.
// Compiled like smoke_host.cpp: clang's MSVC target, no C runtime. The exit
// code is the number of failed checks.
#include <windows.h>

#include <corvane/corvane.h>

static HANDLE out;
static unsigned failures;

static void write(const char* text) {
    DWORD length = 0, written = 0;
    while (text[length]) ++length;
    WriteFile(out, text, length, &written, nullptr);
}

static void check(const char* what, bool passed) {
    write(passed ? "ok     " : "FAILED ");
    write(what);
    write("\n");
    if (!passed) ++failures;
}

extern "C" void __cdecl zipHostMain() {
    out = GetStdHandle(STD_OUTPUT_HANDLE);

    sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
    check("CreateSysEncMuxPipInstance", pipeline != nullptr);
    if (pipeline) {
        check("pipeline: setAudioFormat before open",
              pipeline->setAudioFormat(48000, 2) == CORVANE_PIP_AUDIOFORMAT_E_NO_FILE);
        pipeline->release();
    }
    check("GetThumbNail without a source", GetThumbNail(nullptr, L"x.jpg") == CORVANE_THUMB_E_NO_PATH);
    check("GetThumbNail2 without a source", GetThumbNail2(nullptr, L"x.jpg", 320, 180) == CORVANE_THUMB_E_NO_PATH);
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    check("CreateMFTInstance", transcoder != nullptr);
    if (transcoder) transcoder->release();
    corvane_impl::MFPInterface* player = CreateInstance();
    check("CreateInstance", player != nullptr);
    if (player) player->release();

    write(failures == 0 ? "zip host: every check passed\n" : "zip host: checks failed\n");
    ExitProcess(failures);
}
