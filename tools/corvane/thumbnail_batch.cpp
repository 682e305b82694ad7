#include "thumbnail_batch.h"

#include <malloc.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "command_line.h"
#include "corvane/corvane.h"
#include "interruption.h"
#include "messages.h"
#include "progress.h"

namespace {

std::string naturalName(const std::string& source) {
    std::string stem = std::filesystem::path(source).stem().string();
    return (stem.empty() ? std::string("thumbnail") : stem) + ".jpg";
}

bool nonEmptyFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Large pictures are mapped for themselves (a 1080p RGB picture is 7.9 MiB,
// a decoded 2160p frame 12 MiB); smaller ones stay in the arenas, where
// mapping each would cost more in page faults than the memory it returns.
constexpr int kPictureMappingThreshold = 4 * 1024 * 1024;

}  // namespace

std::vector<std::string> assignThumbnailNames(const std::vector<std::string>& sources, const std::string& folder) {
    std::vector<std::string> names(sources.size());
    std::set<std::string> taken;
    for (const std::string& source : sources) taken.insert(naturalName(source));
    std::set<std::string> given;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string name = naturalName(sources[i]);
        if (given.count(name)) {
            std::string stem = name.substr(0, name.size() - 4);
            for (int n = 2; taken.count(name); ++n) name = stem + "-" + std::to_string(n) + ".jpg";
            taken.insert(name);
        }
        given.insert(name);
        names[i] = (std::filesystem::path(folder) / name).string();
    }
    return names;
}

std::string makeThumbnail(const std::string& source, const std::string& jpeg, int boxWidth, int boxHeight) {
    std::wstring wideSource, wideJpeg;
    if (!widenPath(source, wideSource)) return source + ": the file name cannot be converted in this locale";
    if (!widenPath(jpeg, wideJpeg)) return jpeg + ": the file name cannot be converted in this locale";
    if (source.find("://") == std::string::npos)
        if (std::string problem = inputFileProblem(source); !problem.empty()) return source + ": " + problem;
    // The library cannot say which of the two files it failed on: the
    // output's problems are found before the work.
    if (std::string problem = outputFileProblem(jpeg, {source}); !problem.empty())
        return "cannot create " + jpeg + ": " + problem;
    HRESULT hr = GetThumbNail2(wideSource.c_str(), wideJpeg.c_str(), boxWidth, boxHeight);
    if (FAILED(hr)) return describeThumbnailFailure(source, jpeg, hr);
    // The JPEG writer's own failures may not reach the result: look.
    if (!nonEmptyFile(jpeg)) {
        std::string problem = outputFileProblem(jpeg);
        return "cannot create " + jpeg + ": " + (problem.empty() ? std::string("the JPEG was not written") : problem);
    }
    return {};
}

std::vector<BatchFailure> runThumbnailBatch(const std::vector<std::string>& sources,
                                            const std::vector<std::string>& jpegs, int boxWidth, int boxHeight,
                                            int jobs, const BatchReporting& reporting, size_t& attempted) {
    // Pictures (decoded planes, RGB and scaled copies) are allocated and
    // freed again on every thread. By default the allocator raises its
    // mapping threshold once such a block is freed and then serves pictures
    // from each thread's own arena, which keeps the freed memory: a batch
    // would then hold a picture's worth per thread and file size, an 8K and
    // several 4K files side by side. With a fixed threshold every large
    // picture is mapped for itself and returned to the system when freed.
    mallopt(M_MMAP_THRESHOLD, kPictureMappingThreshold);
    const size_t total = sources.size();
    std::vector<std::string> reasons(total);
    std::atomic<size_t> next{0};
    std::mutex progressLock;
    size_t done = 0;
    ProgressBar progress("thumbnails", reporting.progress);
    progress.update(0, -1, "0/" + std::to_string(total));
    // Ctrl-C and SIGTERM: the thumbnails begun are finished, no more begin.
    std::atomic<bool> interrupted{false};
    onInterruption([&interrupted] { interrupted = true; });

    auto work = [&]() {
        for (size_t i = next++; i < total && !interrupted; i = next++) {
            reasons[i] = makeThumbnail(sources[i], jpegs[i], boxWidth, boxHeight);
            std::lock_guard<std::mutex> hold(progressLock);
            ++done;
            if (reporting.eachFile && reasons[i].empty())
                progress.printLine(sources[i] + " -> " + jpegs[i] + "\n", STDERR_FILENO);
            progress.update(static_cast<double>(done) / total, -1, std::to_string(done) + "/" + std::to_string(total));
        }
    };
    size_t threadCount = std::min<size_t>(static_cast<size_t>(jobs > 0 ? jobs : 1), total);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    onInterruption({});
    attempted = done;
    if (interrupted) progress.abandon();
    else progress.finish(std::to_string(total) + "/" + std::to_string(total));

    std::vector<BatchFailure> failures;
    for (size_t i = 0; i < total; ++i)
        if (!reasons[i].empty()) failures.push_back({sources[i], reasons[i]});

    return failures;
}
