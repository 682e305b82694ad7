// corvane: the command-line sample host of the corvane library.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

static void printUsage() {
    std::fprintf(stderr,
                 "usage: corvane encode OUT.mp4 [options]    record a test picture and tone (or raw files) as MP4\n"
                 "       corvane thumbnail VIDEO OUT.jpg [--box WxH]\n"
                 "       corvane transcode IN OUT.mp4 [--async]  any media file as H.264 1280x720 + AAC MP4\n"
                 "run 'corvane encode --help' for the encoder's options\n");
}

int main(int argc, char** argv) {
    // File names are converted with the user's locale, as hosts do.
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        printUsage();
        return 2;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "encode") return runEncode(args);
    if (command == "thumbnail") return runThumbnail(args);
    if (command == "transcode") return runTranscode(args);
    printUsage();
    return 2;
}
