// Thumbnails of many videos into one folder, on several threads, for a
// media library: one process and its loaded libraries serve every file, a
// bad file is named with its reason and the rest go on.
#pragma once

#include <string>
#include <vector>

// Where one video's thumbnail goes in `folder`: its name with ".jpg" for the
// extension; inputs that share a name (a/clip.mp4, b/clip.mp4, clip.mkv) get
// "clip-2.jpg", "clip-3.jpg", ... in the order given, never a name that
// another input has by itself, so no thumbnail overwrites another.
std::vector<std::string> assignThumbnailNames(const std::vector<std::string>& sources, const std::string& folder);

// Makes one thumbnail; returns what failed and why, or an empty string.
// Safe to call from several threads at once.
std::string makeThumbnail(const std::string& source, const std::string& jpeg, int boxWidth, int boxHeight);

struct BatchFailure {
    std::string source;
    std::string reason;
};

struct BatchReporting {
    bool progress = true;   // the progress line on standard error
    bool eachFile = false;  // a line for each thumbnail written
};

// Thumbnails every source into its assigned name on `jobs` threads, showing
// progress on standard error; returns the failures in the order of the
// sources. Ctrl-C or SIGTERM stop it once the thumbnails begun are done;
// `attempted` is then below the number of sources.
std::vector<BatchFailure> runThumbnailBatch(const std::vector<std::string>& sources,
                                            const std::vector<std::string>& jpegs, int boxWidth, int boxHeight,
                                            int jobs, const BatchReporting& reporting, size_t& attempted);
