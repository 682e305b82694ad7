// Playback ends when the last stream has played, not at the container's
// guess of the duration, and any sound the platform's registered decoders
// decode plays: files whose containers guess badly or start late, with
// and without a window. The sound the disk driver wrote is measured against
// ffmpeg's own decoding of the same file.
#include <fstream>

#include "player_fixture.h"

namespace playertest {
namespace {

struct EndingCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg arguments between the inputs and the output; null: AMR-NB written here
    bool sound;
    bool video;
    double seconds;  // what the sources last
    bool window;
};

// Sound of the first audio stream as ffmpeg decodes it, in seconds, and
// the rate and channels the player's device takes it at.
struct SoundFacts {
    double seconds = 0;
    int rate = 0;
    int channels = 0;
};

SoundFacts soundOf(const std::string& path) {
    SoundFacts facts;
    testsupport::CommandResult probe =
        testsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 " +
                         testsupport::shellQuote(path));
    if (std::sscanf(probe.output.c_str(), "%d,%d", &facts.rate, &facts.channels) != 2) return facts;
    std::string pcm = path + ".s16";
    testsupport::run("ffmpeg -v error -y -i " + testsupport::shellQuote(path) + " -map 0:a:0 -f s16le -ac 1 " +
                     testsupport::shellQuote(pcm));
    facts.seconds = static_cast<double>(testsupport::readFile(pcm).size()) / 2 / facts.rate;
    facts.channels = std::min(facts.channels, 2);
    return facts;
}

class PlayerEnding : public PlayerTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    static void makeWithFfmpeg(const EndingCase& c, const std::string& path) {
        std::string arguments;
        if (c.video) arguments += fixtures::pictures("320x240", 25, c.seconds) + " ";
        if (c.sound) arguments += fixtures::tone(c.seconds, 48000) + " ";
        arguments += c.encode;
        ASSERT_TRUE(fixtures::make(path, arguments)) << arguments;
    }
    // This ffmpeg has no AMR encoder: an AMR-NB file of 12.2 kbit/s frames
    // (20 ms each: a mode byte and 31 bytes of silence) as the format
    // defines it.
    static void writeAmrFrames(const std::string& path, double seconds) {
        std::ofstream out(path, std::ios::binary);
        out << "#!AMR\n";
        const std::string frame = std::string(1, '\x3c') + std::string(31, '\0');
        for (int i = 0; i < static_cast<int>(seconds * 50); ++i) out << frame;
        ASSERT_TRUE(static_cast<bool>(out));
    }
};

TEST_P(PlayerEnding, PlaysToTheEndOfItsLastStream) {
    const EndingCase& c = GetParam();
    std::string path = scratch.file(c.file);
    if (c.encode) makeWithFfmpeg(c, path);
    else writeAmrFrames(path, c.seconds);
    if (HasFatalFailure()) return;

    std::unique_ptr<Window> window;
    if (c.window) window = std::make_unique<Window>(320, 240);
    Listener listener;
    PlayerPtr player(CreateInstance());
    ASSERT_EQ(player->init(window ? window->handle() : nullptr, &listener), 0);
    ASSERT_EQ(player->open(testsupport::widen(path).c_str()), 0) << "refused";
    ASSERT_TRUE(pumpUntil([&] { return listener.has(0); }, 5000)) << "no play event";
    ASSERT_TRUE(pumpUntil([&] { return listener.has(11); }, int(c.seconds * 1000) + 8000)) << "no end";
    std::vector<Heard> heard = listener.heard();
    double took = std::chrono::duration<double>(heard.back().at - heard.front().at).count();
    player->close();

    double expected = c.seconds;
    if (c.sound) {
        SoundFacts source = soundOf(path);
        ASSERT_GT(source.rate, 0);
        double played =
            static_cast<double>(testsupport::readFile(audioFile()).size()) / 2 / source.channels / source.rate;
        std::cout << c.name << ": " << played << " s of sound written, the source has " << source.seconds << " s\n";
        EXPECT_NEAR(played, source.seconds, 0.35);
        if (!c.video) expected = source.seconds;
    }
    std::cout << c.name << ": ended " << took << " s after it started\n";
    EXPECT_NEAR(took, expected, 0.6);
}

// Transport streams start at the time their encoder's clock showed (here
// 10 s); elementary MPEG video has no index, and its duration is a guess
// from its first bytes (a few milliseconds); GSM and AMR-NB are codecs the
// player once knew nothing of. A slow video with B-frames shows its last
// picture for the whole of that picture's duration.
const EndingCase kEndings[] = {
    {"slow_b_frames_no_window", "slow.mp4", "-r 1 -frames:v 4 -c:v libx264 -pix_fmt yuv420p -bf 2", false, true, 4, false},
    {"slow_b_frames_in_window", "slow-window.mp4", "-r 1 -frames:v 4 -c:v libx264 -pix_fmt yuv420p -bf 2", false, true, 4, true},
    {"ts_sound_no_window", "late.ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -output_ts_offset 10", true, true,
     3, false},
    {"ts_video_in_window", "late-video.ts", "-c:v libx264 -pix_fmt yuv420p -output_ts_offset 10", false, true, 3, true},
    {"mpeg1_elementary_no_window", "clip.mpv", "-c:v mpeg1video -f mpeg1video", false, true, 2, false},
    {"mpeg1_elementary_in_window", "clip.m1v", "-c:v mpeg1video -f mpeg1video", false, true, 2, true},
    {"gsm_sound", "voice.gsm", "-c:a libgsm -ar 8000 -ac 1", true, false, 2, false},
    {"amr_nb_sound", "voice.amr", nullptr, true, false, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Files, PlayerEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace playertest
