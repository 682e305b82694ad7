// A host built only against the installed package: walks pipelines through
// their operations and checks each documented code.
#include <corvane/corvane.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

static int failures = 0;
// A mismatch is counted and the walk goes on, so one run reports each wrong code; main turns the
// count into the exit status.
static void expect(const char* what, int got, int want) {
    if (got != want) {
        std::printf("FAILED %s: got %d, want %d\n", what, got, want);
        ++failures;
    }
}

// One 320x240 picture with half-size chroma in a single block: 76800 luma bytes, then 19200 for
// each chroma plane, so the planes start at 0, 76800 and 96000. The block must stay declared
// before the pointers, because members are initialised in that order. A copy's pointers would
// still lead into the original's block.
struct GreyFrame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(320 * 240 * 3 / 2, 128);
    const uint8_t* planes[3] = {bytes.data(), bytes.data() + 76800, bytes.data() + 96000};
    int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120}, strides[3] = {320, 160, 160};
    int32_t push(sys_enc_mux_pip_interface* p, int64_t ms, int32_t format = 0) {
        return p->pushVideoFrame(0, 0, 320, 240, format, planes, widths, heights, strides, 0, ms);
    }
};

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    GreyFrame frame;
    // 2048 shorts are 1024 samples for each of two channels; the pushes pass the size in bytes,
    // hence sizeof.
    short pcm[2048] = {};

    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    expect("setAudioFormat before open", p->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_NO_FILE);
    expect("pushVideoFrame before open", frame.push(p, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FILE);
    expect("pushAudioSamples before open", p->pushAudioSamples(0, 0, pcm, sizeof pcm, 0),
           CORVANE_PIP_PUSHAUDIO_E_NO_FILE);
    std::string missing = folder + "/no-such-folder/out.mp4";
    expect("open in a missing folder", p->open(missing.c_str()), CORVANE_PIP_OPEN_E_NOT_CREATED);
    struct stat info;
    // stat must fail with -1: the refused open may not create the folder as a side effect.
    expect("nothing created", stat((folder + "/no-such-folder").c_str(), &info), -1);
    // The same instance must open normally after the failed attempt.
    std::string path = folder + "/host.mp4";
    expect("open", p->open(path.c_str()), 0);
    expect("open twice", p->open(path.c_str()), CORVANE_PIP_OPEN_E_ALREADY_OPEN);
    expect("pushVideoFrame without a video format", frame.push(p, 0), CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT);
    expect("pushAudioSamples without an audio stream", p->pushAudioSamples(0, 0, pcm, sizeof pcm, 0),
           CORVANE_PIP_PUSHAUDIO_E_NO_STREAM);
    expect("setVideoFormat width 0", p->setVideoFormat(0, 720, 30), CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG);
    expect("setVideoFormat", p->setVideoFormat(1920, 1080, 30), 0);
    expect("setAudioFormat rate 0", p->setAudioFormat(0, 2), CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG);
    expect("setAudioFormat", p->setAudioFormat(48000, 2), 0);
    expect("setAudioFormat twice", p->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_EXISTS);
    // Both formats are set by now, so the only thing lacking is a first video frame.
    expect("audio before the first frame", p->pushAudioSamples(0, 0, pcm, sizeof pcm, 0),
           CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO);
    expect("stop before writing", p->stop(), 0);
    expect("close", p->close(), 0);
    p->release();

    // A fresh instance takes the same path again, which the first one has closed and released.
    p = CreateSysEncMuxPipInstance();
    expect("open", p->open(path.c_str()), 0);
    expect("setAudioFormat", p->setAudioFormat(48000, 2), 0);
    expect("setVideoFormat", p->setVideoFormat(320, 240, 30), 0);
    expect("first frame", frame.push(p, 0), 0);
    // These are the values accepted two steps earlier, so the refusal comes from the state and not
    // from the arguments.
    expect("setVideoFormat while writing", p->setVideoFormat(320, 240, 30), CORVANE_PIP_VIDEOFORMAT_E_WRITING);
    expect("setAudioFormat after the first frame", p->setAudioFormat(48000, 2), CORVANE_PIP_AUDIOFORMAT_E_EXISTS);
    expect("audio after the first frame", p->pushAudioSamples(0, 0, pcm, sizeof pcm, 0), 0);
    expect("two-plane frame at the encoded size", frame.push(p, 33, 1), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    expect("null arrays",
           p->pushVideoFrame(0, 0, 320, 240, 0, nullptr, frame.widths, frame.heights, frame.strides, 0, 33),
           CORVANE_PIP_PUSHVIDEO_E_INVALIDARG);
    // Time 33 was already used by the two refused pushes; they must not use it up or stop later
    // frames.
    expect("second frame", frame.push(p, 33), 0);
    expect("stop", p->stop(), 0);
    expect("stop again", p->stop(), 0);
    p->release();  // closes
    if (failures == 0) std::printf("host: every code as documented\n");
    return failures == 0 ? 0 : 1;
}
