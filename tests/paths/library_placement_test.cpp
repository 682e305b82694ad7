// Libraries come only from beside the modules that need them, however the
// host was started: a library planted in the current directory, or in a
// folder a relative search path names once the current directory has moved,
// never runs. Each row runs a host in a prepared folder, under strace when
// it can, and looks at what was opened.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int kPlantedRan = 97;  // planted.cpp's exit code

bool straceWorks() {
    static const bool works = run("strace -f -qq -o /dev/null true 2>/dev/null").exitCode == 0;
    return works;
}

// The paths opened (or tried) relative to the current directory, from an
// strace log of openat/open calls.
std::vector<std::string> relativeOpens(const std::string& log) {
    std::vector<std::string> found;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t call = line.find("openat(AT_FDCWD, \"");
        size_t start = call != std::string::npos ? call + 18 : std::string::npos;
        if (start == std::string::npos && (call = line.find(" open(\"")) != std::string::npos) start = call + 7;
        if (start == std::string::npos || line[start] == '/') continue;
        found.push_back(line.substr(start, line.find('"', start) - start));
    }
    return found;
}

void copyInto(const fs::path& from, const fs::path& folder, const std::string& name = "") {
    fs::create_directories(folder);
    fs::copy_file(from, folder / (name.empty() ? from.filename().string() : name),
                  fs::copy_options::overwrite_existing);
}

struct Row {
    const char* name;
    const char* environment;  // set for the host
    const char* relativeSearch;  // the search folder the environment names, whose opens are the host's choice
    std::string host;         // how the host is started, from `start`
    fs::path start;           // the current directory when it starts
    fs::path movesTo;         // the current directory at the first scaled frame
};

}  // namespace

TEST(LibraryPlacement, PlantedLibrariesNeverRun) {
    ScratchDir dir{"placement"};
    fs::path root = dir.path(), bin = fs::path(SHARED_HOST).parent_path();
    std::string clip = (root / "clip.mp4").string();
    ASSERT_TRUE(fixtures::make(clip, fixtures::h264()));

    // Where the planted copies wait: a folder of its own and, inside it,
    // the relative folder names a host might search.
    fs::path planted = root / "planted";
    for (const char* name : {"libkvr.so", "lib/libkvr.so", "libturbojpeg.so.0", "lib/libturbojpeg.so.0"})
        copyInto(PLANTED_LIBRARY, (planted / name).parent_path(), fs::path(name).filename().string());

    // An installed library folder, found through LD_LIBRARY_PATH=lib.
    fs::path installed = root / "install";
    for (const char* name : {"libcorvane.so.0", "libmfcompat.so.0", "libkrelm.so.0", "libkvr.so"})
        copyInto(bin / name, installed / "lib");
    // A host with the library linked in, and kvr beside it.
    fs::path staticHost = root / "static host";
    copyInto(STATIC_HOST, staticHost, "host");
    copyInto(bin / "libkvr.so", staticHost);

    const Row rows[] = {
        {"libcorvane found through a relative LD_LIBRARY_PATH, then the directory moves", "LD_LIBRARY_PATH=lib",
         "lib/", SHARED_HOST, installed, planted},
        {"a static host started by a relative name, then the directory moves", "", "", "./host", staticHost,
         planted},
        {"started in a directory that holds the libraries it links", "", "", SHARED_HOST, planted, planted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string label = "row " + std::to_string(&row - rows);
        std::string jpeg = (root / (label + ".jpg")).string();
        std::string log = (root / (label + " strace.log")).string();
        std::string tracer = straceWorks() ? "strace -f -qq -e trace=openat,open -o " + shellQuote(log) + " " : "";
        // LeakSanitizer cannot run under a tracer; the hosts' leaks are not
        // what these rows look at.
        std::string cmd = "cd " + shellQuote(row.start.string()) +
                          " && env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + row.environment + " " + tracer +
                          shellQuote(row.host) + " " + shellQuote(row.movesTo.string()) + " " + shellQuote(clip) +
                          " " + shellQuote(jpeg) + " 1>&2";
        int code = run(cmd).exitCode;
        EXPECT_NE(code, kPlantedRan) << "a planted library ran";
        EXPECT_EQ(code, 0) << "no thumbnail through the real kvr";
        EXPECT_EQ(probeStream(jpeg, "v:0", "width"), "64");
        if (tracer.empty()) {
            std::cout << "[ SKIPPED  ] strace cannot trace here: opens not checked\n";
            continue;
        }
        for (const std::string& path : relativeOpens(log)) {
            bool hostsOwnSearch = *row.relativeSearch && path.rfind(row.relativeSearch, 0) == 0 &&
                                  path.find("kvr") == std::string::npos;
            EXPECT_TRUE(hostsOwnSearch) << "opened relative to the current directory: " << path;
        }
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("/libkvr.so\", O_RDONLY|O_CLOEXEC) = "), std::string::npos) << "kvr not loaded";
    }
}

TEST(LibraryPlacement, EveryBuiltRunpathIsAbsolute) {
    // Each executable and shared object the build made: no RUNPATH or RPATH
    // entry may be empty (the current directory) or relative to it.
    std::vector<std::string> checked;
    for (auto it = fs::recursive_directory_iterator(BUILD_TREE); it != fs::recursive_directory_iterator(); ++it) {
        std::string leaf = it->path().filename().string();
        if (it->is_directory() && (leaf == "CMakeFiles" || leaf == "testtmp" || leaf == "_deps")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) continue;
        char header[18] = {};
        std::ifstream(it->path(), std::ios::binary).read(header, sizeof header);
        bool linked = std::memcmp(header, "\177ELF", 4) == 0 && (header[16] == 2 || header[16] == 3);
        if (!linked) continue;
        checked.push_back(it->path().string());
        std::string dynamic = run("readelf -d " + shellQuote(it->path().string())).output;
        for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
            for (size_t at = dynamic.find(tag); at != std::string::npos; at = dynamic.find(tag, at + 1)) {
                size_t open = dynamic.find('[', at), close = dynamic.find(']', open);
                std::string list = dynamic.substr(open + 1, close - open - 1);
                // getline drops what follows the last ':'; one more keeps a
                // trailing empty entry.
                std::stringstream entries(list + ":");
                for (std::string entry; std::getline(entries, entry, ':');)
                    EXPECT_TRUE(!entry.empty() && (entry[0] == '/' || entry.rfind("$ORIGIN", 0) == 0))
                        << it->path() << " " << tag << " [" << list << "] has the entry '" << entry << "'";
            }
        }
    }
    EXPECT_GE(checked.size(), 5u) << "the build's programs and libraries were not found";
}
