// corvane: the command-line sample host of the corvane library.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "interruption.h"
#include "messages.h"

namespace {

// Picks a command by the first argument and hands it the rest, returning its result as the exit
// code. The table drives both the lookup and the usage text, so a new row appears in both. Help
// and version requests are answered before the table is searched.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* synopsis;
};

// One row a command; `corvane --help` lists them in this order.
const Command kCommands[] = {
    {"encode", runEncode, "encode OUT.mp4 [options]      record a test picture and tone (or raw files) as MP4"},
    {"thumbnail", runThumbnail,
     "thumbnail VIDEO OUT.jpg [--box WxH]   a JPEG of a video's representative frame\n"
     "  corvane thumbnail -o DIR [--box WxH] [--jobs N] VIDEO...   one JPEG per video, in parallel"},
    {"play", runPlay, "play FILE [--size WxH] [--volume N] [--mute] [--no-video]   play with sound"},
    {"transcode", runTranscode,
     "transcode IN OUT.mp4 [--async]   any media file as H.264 High 1280x720 + AAC MP4, with progress"},
};

void printUsage(std::FILE* out) {
    std::fputs("usage: corvane COMMAND [ARGS]\n", out);
    for (const Command& command : kCommands) std::fprintf(out, "  corvane %s\n", command.synopsis);
    std::fputs("  corvane --version\n"
               "every command takes -y/-n (replace or keep an output that exists), -q/-v (say less or\n"
               "more) and --help; run 'corvane COMMAND --help' for its options and keys.\n"
               "exit codes: 0 done, 1 the work failed, 2 wrong usage, 130/143 stopped by SIGINT/SIGTERM\n",
               out);
}

}  // namespace

int main(int argc, char** argv) {
    // File names are converted with the user's locale, as hosts do.
    std::setlocale(LC_ALL, "");
    // Before the library starts a thread, so that every thread inherits it.
    watchInterruptions();
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    if (name == "--version") {
        std::printf("corvane %s\n", CORVANE_VERSION);
        return kExitOk;
    }
    for (const Command& command : kCommands)
        if (name == command.name) return command.run(args);
    std::fprintf(stderr, "corvane: unknown command '%s'\n", name.c_str());
    printUsage(stderr);
    return kExitUsage;
}
