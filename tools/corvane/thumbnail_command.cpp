// corvane thumbnail: a JPEG of a representative frame of one video, or of
// each of many videos into a folder.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "messages.h"
#include "thumbnail_batch.h"

namespace {

// Parses the thumbnail command's arguments, checks them and hands them to one of two modes.
// runThumbnail fills a ThumbnailOptions through parseOptions, and a non-empty output folder is
// what selects runBatch over runSingle. makeThumbnail reports by a reason string that is empty on
// success, runThumbnailBatch by a list of failures, and each mode turns that into messages and an
// exit code. In a batch the videos and their JPEG paths are parallel lists, matched by index.
const char* kHelp =
    "usage: corvane thumbnail VIDEO OUT.jpg [--box WxH]\n"
    "       corvane thumbnail -o DIR [--box WxH] [--jobs N] VIDEO...\n"
    "Writes a JPEG of the most detailed key frame of a video's first three seconds,\n"
    "upright and fitted into the box. With -o, one JPEG per video goes into DIR\n"
    "(created if missing), named after the video (clip.mp4 -> DIR/clip.jpg; videos\n"
    "that share a name get clip-2.jpg, clip-3.jpg, ...); a video that fails is\n"
    "named with its reason at the end and the others go on.\n"
    "  --box WxH        fit into W x H pixels (0 = no limit on that side; default: full size)\n"
    "  -o, --output-dir DIR  batch mode: write the thumbnails into DIR\n"
    "  -j, --jobs N     threads for a batch (default: the machine's cores)\n"
    "  --               the arguments after it are files, even if they start with '-'\n"
    "exit codes: 0 every thumbnail written, 1 some failed, 2 wrong usage\n";

// Without -o, files must be exactly the video and then the JPEG; with it, every entry is a video.
// jobs is read only by a batch.
struct ThumbnailOptions {
    std::vector<std::string> files;
    std::string outputFolder;
    int boxWidth = 0, boxHeight = 0;
    int jobs = 0;  // 0: the machine's cores
    bool help = false;
};

// Returns what is wrong with the arguments, or an empty string.
std::string parseOptions(const std::vector<std::string>& args, ThumbnailOptions& o) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        // A lone '-' and an empty argument count as files, and so does everything after '--': in
        // "-- -a.mp4 out.jpg" the first file is -a.mp4.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--box") {
            // hasValue is tested first so that ++i never reads past the end of args. A repeated
            // option overwrites the earlier value.
            if (!hasValue || !parseSize(args[++i], o.boxWidth, o.boxHeight))
                return "--box must be WxH with two numbers from 0 (0 = no limit)";
        } else if (a == "-o" || a == "--output-dir") {
            // An empty folder is refused because an empty outputFolder means single mode to the
            // rest of the code.
            if (!hasValue || args[i + 1].empty()) return a + " needs a folder";
            o.outputFolder = args[++i];
        } else if (a == "-j" || a == "--jobs") {
            char* end = nullptr;
            long jobs = hasValue ? std::strtol(args[++i].c_str(), &end, 10) : 0;
            // end is still null when the value is missing, so !hasValue has to come before *end.
            // "4x" stops at 'x' and is refused; an empty value parses as 0 and fails the range
            // check, as does a number too big for long, which strtol clamps.
            if (!hasValue || *end != '\0' || jobs < 1 || jobs > 1024)
                return "--jobs must be a whole number from 1 to 1024";
            o.jobs = static_cast<int>(jobs);
        } else {
            return "unknown option '" + a + "'";
        }
    }
    // Tested only after the loop, so --help needs no files, yet an unknown option beside it is
    // still a usage error.
    if (o.help) return {};
    if (o.outputFolder.empty() && o.files.size() != 2)
        return "give VIDEO OUT.jpg, or -o DIR and one or more videos";
    if (!o.outputFolder.empty() && o.files.empty())
        return "give one or more videos to thumbnail into " + o.outputFolder;
    return {};
}

int runSingle(const ThumbnailOptions& o) {
    std::string failure = makeThumbnail(o.files[0], o.files[1], o.boxWidth, o.boxHeight);
    if (!failure.empty()) return reportFailure("thumbnail", failure);
    return kExitOk;
}

int runBatch(const ThumbnailOptions& o) {
    std::error_code error;
    // The error_code overload keeps a failure from throwing. error is not read, since the folder
    // check that follows decides whether the batch can go on.
    std::filesystem::create_directories(o.outputFolder, error);
    std::string folderProblem = outputFolderProblem(o.outputFolder);
    if (!folderProblem.empty())
        return reportFailure("thumbnail", "cannot write into " + o.outputFolder + ": " + folderProblem);

    std::vector<std::string> jpegs = assignThumbnailNames(o.files, o.outputFolder);
    int jobs = o.jobs ? o.jobs : static_cast<int>(std::thread::hardware_concurrency());
    std::vector<BatchFailure> failures = runThumbnailBatch(o.files, jpegs, o.boxWidth, o.boxHeight, jobs);

    // Tells the user about a video whose JPEG got a different stem, such as a second clip.mp4 that
    // became clip-2.jpg.
    for (size_t i = 0; i < o.files.size(); ++i)
        if (std::filesystem::path(jpegs[i]).stem() != std::filesystem::path(o.files[i]).stem())
            std::fprintf(stderr, "%s -> %s (another video has the same name)\n", o.files[i].c_str(), jpegs[i].c_str());
    // Relies on at most one failure per video: 5 videos with 2 failures give "wrote 3 of 5".
    std::fprintf(stderr, "wrote %zu of %zu thumbnails into %s\n", o.files.size() - failures.size(), o.files.size(),
                 o.outputFolder.c_str());
    if (failures.empty()) return kExitOk;
    std::fprintf(stderr, "%zu failed:\n", failures.size());
    for (const BatchFailure& failure : failures) {
        // Some reasons may already begin with "source: "; the name is added only to the others, so
        // that it is not printed twice. compare shortens the range itself when the reason is
        // shorter than the prefix.
        bool named = failure.reason.compare(0, failure.source.size() + 2, failure.source + ": ") == 0;
        std::fprintf(stderr, "  %s%s%s\n", named ? "" : failure.source.c_str(), named ? "" : ": ",
                     failure.reason.c_str());
    }
    return kExitFailed;
}

}  // namespace

int runThumbnail(const std::vector<std::string>& args) {
    ThumbnailOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (!usageProblem.empty()) return reportUsageError("thumbnail", usageProblem);
    if (o.help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    return o.outputFolder.empty() ? runSingle(o) : runBatch(o);
}
