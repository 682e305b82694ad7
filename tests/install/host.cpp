// A host built only against the installed package: walks a pipeline through
// its control operations and checks each documented code.
#include <corvane/corvane.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

static int failures = 0;
static void expect(const char* what, int got, int want) {
    if (got != want) {
        std::printf("FAILED %s: got %d, want %d\n", what, got, want);
        ++failures;
    }
}

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    sys_enc_mux_pip_interface* p = CreateSysEncMuxPipInstance();
    expect("setAudioFormat before open", p->setAudioFormat(48000, 2), -1);
    std::string missing = folder + "/no-such-folder/out.mp4";
    expect("open in a missing folder", p->open(missing.c_str()), -3);
    struct stat info;
    expect("nothing created", stat((folder + "/no-such-folder").c_str(), &info), -1);
    std::string path = folder + "/host.mp4";
    expect("open", p->open(path.c_str()), 0);
    expect("open twice", p->open(path.c_str()), -2);
    expect("setVideoFormat width 0", p->setVideoFormat(0, 720, 30), -1);
    expect("setVideoFormat", p->setVideoFormat(1920, 1080, 30), 0);
    expect("setAudioFormat rate 0", p->setAudioFormat(0, 2), -2);
    expect("setAudioFormat", p->setAudioFormat(48000, 2), 0);
    expect("setAudioFormat twice", p->setAudioFormat(48000, 2), -3);
    short pcm[2048] = {};
    expect("audio before the first frame", p->pushAudioSamples(0, 0, pcm, sizeof pcm, 0), -5);
    expect("stop before writing", p->stop(), 0);
    expect("close", p->close(), 0);
    p->release();
    if (failures == 0) std::printf("host: every code as documented\n");
    return failures == 0 ? 0 : 1;
}
