// The soak: one process makes thumbnails, recordings, transcodes and plays
// in rounds of the same mix, and reads its own resources from /proc before,
// between and after: peak and current memory per round, threads, open
// descriptors, shared-memory segments it created, and files left in its
// temporary folder and its work folder. A leak shows as a figure that grows
// from round to round; --check turns the figures into an exit code.
//
//   corvane_soak [--rounds N] [--cycles N] [--check] [--peak-margin-percent P]
//                [--only thumbnails|recordings|transcodes|plays]
//
// One cycle is 20 thumbnails, 2 recordings, 1 transcode and 1 play; a round
// is `cycles` cycles (the defaults, 10 rounds of 5, make 1,000 thumbnails,
// 100 recordings, 50 transcodes and 50 plays). The player draws into a
// window on a private Xvfb server and plays its sound to SDL's dummy driver.
#include <sys/types.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "encmux/media_fixtures.h"
#include "player/player_host.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int kThumbnailsPerCycle = 20, kRecordingsPerCycle = 2, kTranscodesPerCycle = 1, kPlaysPerCycle = 1;
constexpr int32_t kRate = 48000, kChannels = 2;

// ---- what the process holds ------------------------------------------------------

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line[length] == ':') return std::atol(line.c_str() + length + 1);
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

long entriesIn(const fs::path& dir) {
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

// System V shared-memory segments this process created that still exist
// (the X server's shared images are made this way).
long sharedSegments() {
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);  // heading
    long n = 0;
    pid_t self = getpid();
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        if (fields >> key >> id >> perms >> size >> cpid && cpid == self) ++n;
    }
    return n;
}

struct Snapshot {
    long rssKb = 0, anonKb = 0, peakKb = 0, threads = 0, fds = 0, shm = 0, tempFiles = 0, workFiles = 0;
};

// ---- the soak ----------------------------------------------------------------------

class Soak {
public:
    explicit Soak(const fs::path& root) : work(root / "work"), temp(root / "tmp") {
        fs::create_directories(work);
        fs::create_directories(temp);
    }

    bool prepare() {
        clip = (work / "clip.mp4").string();
        if (!fixtures::make(clip, fixtures::pictures("320x180", 25, 1) + " " + fixtures::tone(1, 48000) +
                                      " -ac 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac"))
            return false;
        video = makeTestVideo(work.string(), 160, 90, 30, 30);
        fs::remove(work / "video.yuv");
        tone = makeTone(kRate, kChannels, 1.0, 440);
        fixtures = entriesIn(work);
        return video.frames == 30;
    }

    Snapshot snapshot() const {
        Snapshot s;
        s.rssKb = statusKb("VmRSS");
        s.anonKb = statusKb("RssAnon");
        s.peakKb = statusKb("VmHWM");
        s.threads = entriesIn("/proc/self/task");
        s.fds = entriesIn("/proc/self/fd") - 1;  // less the one reading the folder
        s.shm = sharedSegments();
        s.tempFiles = entriesIn(temp);
        s.workFiles = entriesIn(work) - fixtures;
        return s;
    }

    // `only`: one kind of operation alone (to find which one a growth comes from).
    void cycle(const std::string& only) {
        auto wanted = [&](const char* kind) { return only.empty() || only == kind; };
        for (int i = 0; wanted("thumbnails") && i < kThumbnailsPerCycle; ++i) thumbnail();
        for (int i = 0; wanted("recordings") && i < kRecordingsPerCycle; ++i) record();
        for (int i = 0; wanted("transcodes") && i < kTranscodesPerCycle; ++i) transcode();
        for (int i = 0; wanted("plays") && i < kPlaysPerCycle; ++i) play();
    }

    int failures = 0;
    int thumbnails = 0, recordings = 0, transcodes = 0, plays = 0;

private:
    void fail(const std::string& what) {
        ++failures;
        std::fprintf(stderr, "soak: %s\n", what.c_str());
    }

    std::string output(const char* name) const { return (work / name).string(); }

    void thumbnail() {
        std::string jpeg = output("thumb.jpg");
        // Every other one at the source's size (no scaling), the rest boxed.
        int32_t box = thumbnails % 2 ? 160 : 0;
        HRESULT hr = GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), box, box);
        if (hr != S_OK) fail("thumbnail " + std::to_string(thumbnails) + ": " + std::to_string(hr));
        fs::remove(jpeg);
        ++thumbnails;
    }

    void record() {
        std::string mp4 = output("recording.mp4");
        sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
        int32_t result = p->open(mp4.c_str());
        if (result == 0) result = p->setAudioFormat(kRate, kChannels);
        if (result == 0) result = p->setVideoFormat(160, 90, 30);
        for (int32_t i = 0; i < 30 && result == 0; ++i) {
            int64_t ms = i * 1000 / 30;
            result = pushFrame(p, video, i, ms);
            if (result == 0)
                result = p->pushAudioSamples(0, 0, tone.data() + i * 1600 * kChannels, 1600 * kChannels * 2, ms);
        }
        if (result == 0) result = p->stop();
        p->release();
        if (result != 0) fail("recording " + std::to_string(recordings) + ": " + std::to_string(result));
        // The first and every 25th are judged by ffprobe; the rest only made.
        if (recordings % 25 == 0 && countVideoFrames(mp4) != 30) fail("recording " + std::to_string(recordings) + " lost frames");
        fs::remove(mp4);
        ++recordings;
    }

    class Finished : public corvane_impl::MFTListener {
    public:
        void onTranscodeFinished(int32_t value) override {
            std::lock_guard guard(lock);
            result = value;
            done = true;
            changed.notify_all();
        }
        bool wait(int32_t& value) {
            std::unique_lock guard(lock);
            bool ok = changed.wait_for(guard, std::chrono::seconds(60), [&] { return done; });
            value = result;
            return ok;
        }

    private:
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        int32_t result = 0;
    };

    // Synchronous and on the worker in turn.
    void transcode() {
        std::string mp4 = output("transcoded.mp4");
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        int32_t result = transcoder->createMediaSource(widen(clip).c_str(), &source);
        Finished listener;
        bool onWorker = transcodes % 2 == 1;
        if (result == 0) result = transcoder->transcode(source, widen(mp4).c_str(), onWorker ? &listener : nullptr);
        if (result == 0 && onWorker && !listener.wait(result)) result = -1000;
        transcoder->release();
        if (source) source->Release();
        if (result != 0) fail("transcode " + std::to_string(transcodes) + ": " + std::to_string(result));
        if (transcodes % 25 == 0 && countVideoFrames(mp4) < 25) fail("transcode " + std::to_string(transcodes) + " lost frames");
        fs::remove(mp4);
        ++transcodes;
    }

    struct PlayerDeleter {
        void operator()(corvane_impl::MFPInterface* p) const { p->release(); }
    };

    void play() {
        playertest::Window window(320, 180);
        playertest::Listener listener;
        std::unique_ptr<corvane_impl::MFPInterface, PlayerDeleter> player(CreateInstance());
        bool ended = player->init(window.handle(), &listener) == 0 && player->open(widen(clip).c_str()) == 0 &&
                     playertest::pumpUntil([&] { return listener.has(11); }, 10000);
        player.reset();
        if (!ended) fail("play " + std::to_string(plays) + " did not end");
        ++plays;
    }

    fs::path work, temp;
    std::string clip;
    RawVideo video;
    std::vector<int16_t> tone;
    long fixtures = 0;
};

struct Options {
    int rounds = 10, cycles = 5;
    bool check = false;
    double peakMarginPercent = 35;
    std::string only;
    bool trim = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
        if (arg == "--rounds") o.rounds = std::max(2, static_cast<int>(next()));
        else if (arg == "--cycles") o.cycles = std::max(1, static_cast<int>(next()));
        else if (arg == "--check") o.check = true;
        else if (arg == "--trim") o.trim = true;
        else if (arg == "--peak-margin-percent") o.peakMarginPercent = next();
        else if (arg == "--only" && i + 1 < argc) o.only = argv[++i];
    }
    return o;
}

void print(const char* label, const Snapshot& s) {
    std::fprintf(stderr, "%-14s rss %7.1f MB (anonymous %7.1f)  peak %7.1f MB  threads %3ld  fds %3ld  shm %ld  temp files %ld  work files %ld\n",
                 label, s.rssKb / 1024.0, s.anonKb / 1024.0, s.peakKb / 1024.0, s.threads, s.fds, s.shm, s.tempFiles, s.workFiles);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // The C library gives each new thread an arena of its own, up to eight
    // per core, and every transcode starts threads anew: freed memory
    // scattered over many arenas stays resident, so the rounds' peaks rose
    // with the number of arenas touched (+35% by the fifth round on two
    // cores) rather than with what the library holds. Two arenas, set
    // before any thread starts, leave the figures to what is held.
    mallopt(M_ARENA_MAX, 2);
    ScratchDir root{"soak"};
    // Whatever the library or the libraries below it put in the temporary
    // folder lands in one of the soak's own, so that it can be counted.
    setenv("TMPDIR", (root.path() / "tmp").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    playertest::startDisplayServer();
    Soak soak(root.path());
    if (!soak.prepare()) {
        std::fprintf(stderr, "soak: the fixtures could not be made\n");
        return 2;
    }

    Snapshot start = soak.snapshot();
    print("start", start);
    std::vector<Snapshot> rounds;
    auto began = std::chrono::steady_clock::now();
    for (int r = 0; r < options.rounds; ++r) {
        bool peakReset = resetPeak();
        for (int c = 0; c < options.cycles; ++c) soak.cycle(options.only);
        // --trim: the C library's free lists given back first, so that
        // memory freed but kept by malloc does not count as held.
        if (options.trim) malloc_trim(0);
        rounds.push_back(soak.snapshot());
        if (!peakReset) rounds.back().peakKb = -1;
        print(("round " + std::to_string(r + 1)).c_str(), rounds.back());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Snapshot& first = rounds.front();
    const Snapshot& last = rounds.back();
    std::fprintf(stderr,
                 "soak: %d thumbnails, %d recordings, %d transcodes, %d plays in %.0f s, %d failed\n"
                 "peak memory: first round %.1f MB, last round %.1f MB (%+.1f MB)\n"
                 "threads: start %ld, after round 1 %ld, end %ld; fds: start %ld, after round 1 %ld, end %ld\n"
                 "shared segments left %ld; temporary files left %ld; work files left %ld\n",
                 soak.thumbnails, soak.recordings, soak.transcodes, soak.plays, seconds, soak.failures,
                 first.peakKb / 1024.0, last.peakKb / 1024.0, (last.peakKb - first.peakKb) / 1024.0, start.threads,
                 first.threads, last.threads, start.fds, first.fds, last.fds, last.shm, last.tempFiles, last.workFiles);
    // CORVANE_SOAK_SMAPS=file: the final memory map, to see what holds memory.
    if (const char* keep = std::getenv("CORVANE_SOAK_SMAPS")) {
        std::ifstream map("/proc/self/smaps");
        std::ofstream(keep) << map.rdbuf();
    }
    if (!options.check) return soak.failures ? 1 : 0;

    // Round 1 pays what a process pays once (libraries loaded, SDL's video
    // subsystem and its display connection kept up): later rounds may not
    // add to it. The peak is the transcode's (x264's frame threads at
    // 1280x720), some 300 MB over what the process holds. With the arenas
    // bounded (above) the fifth round's peak is 6% to 14% over the first
    // (measured on one, two and thirteen cores), so the margin of 35%
    // catches gross growth only; threads, descriptors, segments and files
    // are compared exactly.
    std::vector<std::string> faults;
    if (soak.failures) faults.push_back(std::to_string(soak.failures) + " operations failed");
    if (last.threads > first.threads) faults.push_back("threads grew");
    if (last.fds > first.fds) faults.push_back("file descriptors grew");
    if (last.shm > first.shm) faults.push_back("shared-memory segments grew");
    if (last.tempFiles > 0 || last.workFiles > 0) faults.push_back("files were left behind");
    if (first.peakKb < 0 || last.peakKb < 0) faults.push_back("the peak could not be reset (/proc/self/clear_refs)");
    else if (last.peakKb > first.peakKb * (1 + options.peakMarginPercent / 100))
        faults.push_back("the last round's peak memory exceeds the first's by more than " +
                         std::to_string(static_cast<int>(options.peakMarginPercent)) + "%");
    for (const std::string& fault : faults) std::fprintf(stderr, "soak: FAULT: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
