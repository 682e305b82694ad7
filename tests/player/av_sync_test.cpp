// Picture and sound in step, measured where a user meets them: when a
// white flash appears in the window (read back from the X server) and when
// its beep reaches the audio device (the disk driver's file growing),
// both on the same clock.
#include <sys/stat.h>

#include <cmath>

#include "player_fixture.h"

namespace playertest {
namespace {

// 6 s of black with a white flash of three frames (0.12 s) and a 1 kHz
// beep over the same frames, at 0.48 s past every second; the beep is
// timed by the frame grid so that both start at the same instant.
std::string makeFlashesAndBeeps(const testsupport::ScratchDir& scratch) {
    std::string path = scratch.file("flashes.mp4");
    const std::string arguments =
        "-f lavfi -i "
        "\"color=c=black:size=320x180:rate=25:duration=6,"
        "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(mod(n,25),12,14)'\" "
        "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*1000*t)*between(mod(floor(t*25+1e-6),25),12,14)':s=48000:d=6\" "
        "-ac 2 -c:v libx264 -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k";
    EXPECT_TRUE(fixtures::make(path, arguments)) << arguments;
    return path;
}

struct SizeAt {
    Clock::time_point at;
    off_t bytes;
};

off_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// When the file first held `offset` bytes, interpolated between polls.
double secondsWhenWritten(const std::vector<SizeAt>& polls, off_t offset, Clock::time_point origin) {
    for (size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].bytes < offset) continue;
        const SizeAt& a = polls[i - 1];
        const SizeAt& b = polls[i];
        double ta = std::chrono::duration<double>(a.at - origin).count();
        double tb = std::chrono::duration<double>(b.at - origin).count();
        if (b.bytes == a.bytes) return tb;
        double part = static_cast<double>(std::max<off_t>(offset - a.bytes, 0)) / static_cast<double>(b.bytes - a.bytes);
        return ta + part * (tb - ta);
    }
    return -1;
}

// Sample indexes where a beep starts: the first loud sample of the file, or
// one after at least 0.3 s of silence.
std::vector<size_t> beepOnsets(const std::vector<int16_t>& pcm) {
    std::vector<size_t> onsets;
    size_t frames = pcm.size() / kChannels;
    size_t quietSince = 0;
    bool quiet = true;
    for (size_t i = 0; i < frames; ++i) {
        bool loud = std::abs(pcm[i * kChannels]) > 2000;
        if (loud) {
            if (quiet && (onsets.empty() || i - quietSince > kRate * 3 / 10)) onsets.push_back(i);
            quiet = false;
        } else if (!quiet && std::abs(pcm[i * kChannels]) < 50) {
            // Crossings of the sine are not silence: wait for a real gap.
            bool gap = true;
            for (size_t j = i; j < std::min(frames, i + 48); ++j)
                if (std::abs(pcm[j * kChannels]) > 50) gap = false;
            if (gap) {
                quiet = true;
                quietSince = i;
            }
        }
    }
    return onsets;
}

struct SyncRun {
    std::vector<double> flashes;  // seconds from the start of the run
    std::vector<SizeAt> polls;
    Clock::time_point origin;
};

// Plays `clip` at `rate`, watching the window's centre and the sound file
// until the end; with `seekAfterMs` it seeks to the middle once that long
// after the play event.
SyncRun playWatching(const std::string& clip, const std::string& audioFile, double rate,
                     int seekAfterMs) {
    SyncRun run;
    Window window(320, 180);
    Listener listener;
    PlayerPtr player(CreateInstance());
    player->setAutoPlay(false);
    EXPECT_EQ(player->init(window.handle(), &listener), 0);
    EXPECT_EQ(player->open(testsupport::widen(clip).c_str()), 0);
    EXPECT_TRUE(pumpUntil([&] { return listener.has(6); }, 5000));
    EXPECT_EQ(player->setRate(rate), 0);
    run.origin = Clock::now();
    EXPECT_EQ(player->play(), 0);
    bool white = false;
    bool sought = seekAfterMs < 0;
    auto watch = [&] {
        Clock::time_point now = Clock::now();
        run.polls.push_back({now, fileSize(audioFile)});
        bool bright = window.centreBrightness() > 128;
        if (bright && !white) run.flashes.push_back(std::chrono::duration<double>(now - run.origin).count());
        white = bright;
        // Into the middle of the clip, between two flashes.
        if (!sought && now - run.origin > std::chrono::milliseconds(seekAfterMs)) {
            sought = true;
            player->seek(0.5);
        }
    };
    EXPECT_TRUE(pumpUntil([&] { return listener.has(11); }, 30000, watch)) << "no end";
    player->close();
    return run;
}

class AvSync : public PlayerTest, public ::testing::WithParamInterface<std::pair<double, int>> {};

// Rate 1 with a seek into the middle (flashes at 0.48, 1.48, then 3.48,
// 4.48, 5.48), rate 2 and rate 0.5 from the start.
TEST_P(AvSync, FlashesAndBeepsStayWithin45Milliseconds) {
    auto [rate, seekAfterMs] = GetParam();
    std::string clip = makeFlashesAndBeeps(scratch);
    SyncRun run = playWatching(clip, audioFile(), rate, seekAfterMs);
    const std::vector<double>& flashes = run.flashes;
    const std::vector<SizeAt>& polls = run.polls;
    Clock::time_point origin = run.origin;

    std::vector<int16_t> pcm;
    {
        std::vector<uint8_t> bytes = testsupport::readFile(audioFile());
        pcm.resize(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    }
    std::vector<double> beeps;
    for (size_t onset : beepOnsets(pcm)) {
        double at = secondsWhenWritten(polls, static_cast<off_t>((onset + 1) * kChannels * 2), origin);
        if (at >= 0) beeps.push_back(at);
    }
    ASSERT_GE(flashes.size(), 5u);
    ASSERT_EQ(flashes.size(), beeps.size()) << "every flash has its beep";
    for (size_t i = 0; i < flashes.size(); ++i) {
        double offsetMs = (flashes[i] - beeps[i]) * 1000;
        std::cout << "rate " << rate << ": flash " << flashes[i] << " s, beep " << beeps[i] << " s, picture - sound " << offsetMs
                  << " ms\n";
        EXPECT_LE(std::abs(offsetMs), 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AvSync,
                         ::testing::Values(std::make_pair(1.0, 2200), std::make_pair(2.0, -1),
                                           std::make_pair(0.5, -1)));

}  // namespace
}  // namespace playertest
