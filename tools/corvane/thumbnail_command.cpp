// corvane thumbnail: a JPEG of a representative frame of one video, or of
// each of many videos into a folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "interruption.h"
#include "messages.h"
#include "thumbnail_batch.h"

namespace {

// This is a printf format whose single %s receives kMannerHelp, so a literal percent sign added
// here must be doubled.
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
    "%s"
    "  (in a batch, -y and -n decide for every thumbnail that exists)\n"
    "Ctrl-C or SIGTERM stop a batch once the thumbnails begun are written.\n"
    "exit codes: 0 every thumbnail written, 1 some failed or exist, 2 wrong usage,\n"
    "  130 or 143 stopped by SIGINT or SIGTERM\n";

// An empty outputFolder selects single mode, where files holds the video and then the JPEG;
// otherwise each entry of files is a video.
struct ThumbnailOptions {
    std::vector<std::string> files;
    std::string outputFolder;
    int boxWidth = 0, boxHeight = 0;
    int jobs = 0;  // 0: the machine's cores
    bool help = false;
    Manners manners;
};

// A box side larger than any picture is no limit either; the bound keeps
// the number in range.
constexpr int64_t kMaxBoxSide = 1 << 30;

// Returns what is wrong with the arguments, or an empty string.
std::string parseOptions(const std::vector<std::string>& args, ThumbnailOptions& o) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        // An empty argument is tested before its first character is read. It counts as a file, as
        // does a lone "-".
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            o.files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (takeManner(a, o.manners)) {
        } else if (a == "--box") {
            // hasValue is tested before ++i, which keeps the index in range; the increment also
            // consumes the value, so the loop does not take it for a file or an option.
            if (!hasValue || !parseSize(args[++i], o.boxWidth, o.boxHeight, kMaxBoxSide))
                return "--box must be WxH with two numbers from 0 (0 = no limit)";
        } else if (a == "-o" || a == "--output-dir") {
            if (!hasValue || args[i + 1].empty()) return a + " needs a folder";
            o.outputFolder = args[++i];
        } else if (a == "-j" || a == "--jobs") {
            char* end = nullptr;
            long jobs = hasValue ? std::strtol(args[++i].c_str(), &end, 10) : 0;
            // The end pointer is null without a value, so hasValue must be tested first. "8x"
            // stops at the x and is refused; an empty value parses as 0 and falls to the range
            // check, which also makes the cast to int lossless.
            if (!hasValue || *end != '\0' || jobs < 1 || jobs > 1024)
                return "--jobs must be a whole number from 1 to 1024";
            o.jobs = static_cast<int>(jobs);
        } else {
            return "unknown option '" + a + "'";
        }
    }
    // Help needs no files, so it returns before the counts are checked; a bad option met in the
    // loop has already been reported by then.
    if (o.help) return {};
    if (o.outputFolder.empty() && o.files.size() != 2)
        return "give VIDEO OUT.jpg, or -o DIR and one or more videos";
    if (!o.outputFolder.empty() && o.files.empty())
        return "give one or more videos to thumbnail into " + o.outputFolder;
    // Only single mode takes a JPEG name from the user; batch names get their .jpg from
    // assignThumbnailNames.
    if (o.outputFolder.empty()) return extensionProblem(o.files[1], {".jpg", ".jpeg"}, "JPEG");
    return {};
}

// The largest size_t cannot be mistaken for a real number of kept thumbnails.
constexpr size_t kRefused = static_cast<size_t>(-1);

// Thumbnails that exist already: replaced (-y, or yes on a terminal), or
// kept and taken out of the batch (-n, or no). Returns how many were kept,
// or kRefused after saying why when no choice was made.
size_t keepExisting(std::vector<std::string>& sources, std::vector<std::string>& jpegs, const ThumbnailOptions& o) {
    // The error_code form of exists does not throw; a path that cannot be examined counts as not
    // existing and stays in the batch.
    std::vector<std::string> existing;
    for (const std::string& jpeg : jpegs)
        if (std::error_code error; std::filesystem::exists(jpeg, error)) existing.push_back(jpeg);
    bool refused = false;
    // Permission to replace leaves both lists untouched, hence zero kept. A false result with
    // refused unset means that the existing ones are to be skipped.
    if (mayReplaceAll(existing, o.manners, refused)) return 0;
    if (refused) {
        std::fprintf(stderr,
                     "corvane thumbnail: %zu of the thumbnails exist in %s (%s%s): kept as they are (give -y to "
                     "replace them, -n to write only the others)\n",
                     existing.size(), o.outputFolder.c_str(), existing.front().c_str(), existing.size() > 1 ? ", ..." : "");
        return kRefused;
    }
    // Sources and JPEGs are filtered together because the batch pairs them by index: jpegs[i] must
    // still belong to sources[i] afterwards.
    std::vector<std::string> keptSources, keptJpegs;
    for (size_t i = 0; i < jpegs.size(); ++i) {
        if (std::find(existing.begin(), existing.end(), jpegs[i]) != existing.end()) continue;
        keptSources.push_back(sources[i]);
        keptJpegs.push_back(jpegs[i]);
    }
    sources.swap(keptSources);
    jpegs.swap(keptJpegs);
    return existing.size();
}

int runSingle(const ThumbnailOptions& o) {
    const std::string& source = o.files[0];
    const std::string& jpeg = o.files[1];
    // The converted name is thrown away; this only finds an unusable name before the user is asked
    // about replacing a file. makeThumbnail converts again for its own use.
    for (const std::string* name : {&source, &jpeg})
        if (std::wstring wide; !widenPath(*name, wide))
            return reportFailure("thumbnail", *name + ": the file name cannot be converted in this locale");
    // A source containing "://" is an address rather than a local path, so a problem found by the
    // file check does not count.
    if (std::string problem = inputFileProblem(source); !problem.empty() && source.find("://") == std::string::npos)
        return reportFailure("thumbnail", source + ": " + problem);
    if (std::string problem = outputFileProblem(jpeg, {source}); !problem.empty())
        return reportFailure("thumbnail", "cannot create " + jpeg + ": " + problem);
    // The question comes after the checks above, so nobody is asked to give up a file for a run
    // that could not start.
    if (!mayReplace("thumbnail", jpeg, o.manners)) return kExitFailed;
    // One thumbnail is a moment's work, finished rather than cut off.
    onInterruption([] {});
    std::string failure = makeThumbnail(o.files[0], o.files[1], o.boxWidth, o.boxHeight);
    onInterruption({});
    // A signal decides the exit code even if the JPEG was completed; the message then says that it
    // was written.
    if (interruptionSignal()) {
        std::fprintf(stderr, "corvane thumbnail: %s: stopped%s\n", interruptionText().c_str(),
                     failure.empty() ? (" after writing " + jpeg).c_str() : "");
        return interruptedExitCode();
    }
    if (!failure.empty()) return reportFailure("thumbnail", failure);
    if (o.manners.verbose()) std::fprintf(stderr, "wrote %s\n", jpeg.c_str());
    return kExitOk;
}

int runBatch(const ThumbnailOptions& o) {
    std::error_code error;
    // The error is held back until the folder itself has been checked, since that result decides
    // which reason is reported.
    std::filesystem::create_directories(o.outputFolder, error);
    std::string folderProblem = outputFolderProblem(o.outputFolder);
    // The folder could not be made: its own reason, not that it is missing.
    if (error && folderProblem == "no such folder")
        return reportFailure("thumbnail", "cannot create the folder " + o.outputFolder + ": " +
                                              (error == std::errc::no_such_file_or_directory
                                                   ? std::string("the folder above takes no new folders")
                                                   : error.message()));
    if (!folderProblem.empty())
        return reportFailure("thumbnail", "cannot write into " + o.outputFolder + ": " + folderProblem);

    // These are copies because keepExisting removes entries, while o.files must keep the full
    // count for the summary.
    std::vector<std::string> sources = o.files;
    // Names are assigned from the full list before existing thumbnails are taken out. With
    // a/clip.mp4 and b/clip.mp4, the second stays clip-2.jpg even when clip.jpg is kept, so
    // repeating the command meets the same names.
    std::vector<std::string> jpegs = assignThumbnailNames(o.files, o.outputFolder);
    size_t kept = keepExisting(sources, jpegs, o);
    if (kept == kRefused) return kExitFailed;
    // hardware_concurrency may return 0 when the number is unknown; runThumbnailBatch then uses
    // one thread.
    int jobs = o.jobs ? o.jobs : static_cast<int>(std::thread::hardware_concurrency());
    size_t attempted = 0;
    std::vector<BatchFailure> failures =
        runThumbnailBatch(sources, jpegs, o.boxWidth, o.boxHeight, jobs,
                          {!o.manners.quiet(), o.manners.verbose()}, attempted);

    for (size_t i = 0; i < sources.size(); ++i)
        if (std::filesystem::path(jpegs[i]).stem() != std::filesystem::path(sources[i]).stem())
            std::fprintf(stderr, "%s -> %s (another video has the same name)\n", sources[i].c_str(), jpegs[i].c_str());
    // Failures come only from attempted videos, so the subtraction cannot wrap. With 10 videos, 2
    // kept and 1 of the other 8 failing, this says 7 of 10. Quiet mode still prints it after a
    // failure or a signal.
    if (!o.manners.quiet() || !failures.empty() || interruptionSignal())
        std::fprintf(stderr, "wrote %zu of %zu thumbnails into %s%s\n", attempted - failures.size(), o.files.size(),
                     o.outputFolder.c_str(),
                     kept ? (" (" + std::to_string(kept) + " that exist kept)").c_str() : "");
    // The total here leaves out the kept thumbnails, unlike the summary above. If some videos also
    // failed, control goes on to list them, and the signal still sets the exit code at the end.
    if (interruptionSignal()) {
        std::fprintf(stderr, "corvane thumbnail: %s: stopped after %zu of %zu\n", interruptionText().c_str(),
                     attempted, sources.size());
        if (failures.empty()) return interruptedExitCode();
    }
    if (failures.empty()) return kExitOk;
    std::fprintf(stderr, "%zu failed:\n", failures.size());
    for (const BatchFailure& failure : failures) {
        // Many reasons from makeThumbnail already begin with the source and ": ", the two extra
        // characters compared here. Others, such as "cannot create ...", do not, and get the
        // source put in front so that each line names its video once.
        bool named = failure.reason.compare(0, failure.source.size() + 2, failure.source + ": ") == 0;
        std::fprintf(stderr, "  %s%s%s\n", named ? "" : failure.source.c_str(), named ? "" : ": ",
                     failure.reason.c_str());
    }
    return interruptionSignal() ? interruptedExitCode() : kExitFailed;
}

}  // namespace

// Parses first, so wrong usage is reported before any file or folder is touched, then hands the
// options to the single or the batch path, whose result becomes the exit code.
int runThumbnail(const std::vector<std::string>& args) {
    ThumbnailOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (!usageProblem.empty()) return reportUsageError("thumbnail", usageProblem);
    if (o.help) {
        std::printf(kHelp, kMannerHelp);
        return kExitOk;
    }
    return o.outputFolder.empty() ? runSingle(o) : runBatch(o);
}
