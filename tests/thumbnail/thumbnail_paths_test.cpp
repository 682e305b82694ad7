// Which files a thumbnail reads and writes, as a user's paths name them:
// spaces, links, FIFOs, devices, read-only files. Runs as root in CI, where
// permission bits stop nothing: every refusal here must come from the
// library's own checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// What is at a path, without following a final link: enough to see that a
// refused call changed nothing.
std::string describe(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    if (S_ISLNK(info.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(info.st_mode)) return "fifo";
    if (S_ISCHR(info.st_mode)) return "character device";
    if (S_ISDIR(info.st_mode)) return "folder";
    std::vector<uint8_t> bytes = readFile(path);
    size_t hash = std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash) + ", mode " +
           std::to_string(info.st_mode & 0777);
}

bool isJpeg(const std::string& path) { return probeStream(path, "v:0", "codec_name") == "mjpeg"; }

// The call on its own thread, so that a call stuck on a FIFO cannot hang the
// suite: after `patience` the FIFO is opened and closed until the call
// returns (opening it for reading and writing never blocks, and its close
// ends whatever read waits). Reports whether that rescue was needed.
HRESULT thumbnailWithWatchdog(const std::string& source, const std::string& jpeg, const std::string& fifo,
                              bool& rescued) {
    auto call = std::async(std::launch::async, [=] {
        return GetThumbNail2(widen(source).c_str(), widen(jpeg).c_str(), 160, 90);
    });
    rescued = false;
    std::chrono::milliseconds patience = std::chrono::seconds(20);
    while (call.wait_for(patience) != std::future_status::ready) {
        rescued = true;
        patience = std::chrono::milliseconds(100);
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return call.get();
}

class ThumbnailPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.file("sub"));
        ASSERT_TRUE(fixtures::make(source, fixtures::h264()));
    }
    ScratchDir dir{"thumb paths"};
    std::string source = dir.file("holiday clip.mp4");
};

}  // namespace

TEST_F(ThumbnailPaths, AJpegPathThatIsTheSourceOrNoRegularFileIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        // Makes what the JPEG path names; returns the path, or "" when the
        // machine cannot make it (no mknod).
        std::string (*make)(const std::string& dir, const std::string& source);
    };
    const Case cases[] = {
        {"the source itself", [](const std::string&, const std::string& s) { return s; }},
        {"the source spelt another way",
         [](const std::string& d, const std::string&) { return d + "/sub/.././holiday clip.mp4"; }},
        {"a symbolic link to the source",
         [](const std::string& d, const std::string& s) {
             fs::create_symlink(s, d + "/link to clip.jpg");
             return d + "/link to clip.jpg";
         }},
        {"a hard link to the source",
         [](const std::string& d, const std::string& s) {
             fs::create_hard_link(s, d + "/hard link.jpg");
             return d + "/hard link.jpg";
         }},
        {"a FIFO",
         [](const std::string& d, const std::string&) {
             return ::mkfifo((d + "/pipe.jpg").c_str(), 0666) == 0 ? d + "/pipe.jpg" : std::string();
         }},
        {"a character device (a null device of its own)",
         [](const std::string& d, const std::string&) {
             return ::mknod((d + "/null.jpg").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? d + "/null.jpg"
                                                                                         : std::string();
         }},
        {"a folder",
         [](const std::string& d, const std::string&) {
             fs::create_directory(d + "/folder.jpg");
             return d + "/folder.jpg";
         }},
        {"a read-only file",
         [](const std::string& d, const std::string&) {
             writeFile(d + "/keep.jpg", {'k', 'e', 'e', 'p'});
             fs::permissions(d + "/keep.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return d + "/keep.jpg";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string jpeg = c.make(dir.path().string(), source);
        if (jpeg.empty()) {
            std::cout << "[ SKIPPED  ] row '" << c.name << "': cannot be made here\n";
            continue;
        }
        std::string sourceBefore = describe(source), jpegBefore = describe(jpeg);
        HRESULT hr = GetThumbNail2(widen(source).c_str(), widen(jpeg).c_str(), 160, 90);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(describe(source), sourceBefore);
        EXPECT_EQ(describe(jpeg), jpegBefore);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().find(".jpg.") != std::string::npos) left.push_back(entry.path());
        EXPECT_TRUE(left.empty()) << "partial file left: " << left.front();
    }
}

TEST_F(ThumbnailPaths, ASymbolicLinkIsWrittenThrough) {
    struct Case {
        const char* name;
        const char* link;    // in the scratch folder
        const char* target;  // as stored in the link (relative to the link's folder unless absolute)
        bool targetExists;
    };
    const Case cases[] = {
        {"to an existing JPEG", "thumb.jpg", "sub/old thumb.jpg", true},
        {"to a file not made yet", "new.jpg", "sub/né 日本.jpg", false},
        {"relative, from another folder", "sub/up.jpg", "../up target.jpg", false},
        {"through a second link", "chain.jpg", "thumb.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string link = dir.file(c.link);
        std::string target = (fs::path(link).parent_path() / c.target).lexically_normal().string();
        if (c.targetExists && !fs::exists(target)) writeFile(target, {'o', 'l', 'd'});
        fs::create_symlink(c.target, link);
        ASSERT_EQ(GetThumbNail2(widen(source).c_str(), widen(link).c_str(), 160, 90), S_OK);
        EXPECT_EQ(describe(link), std::string("link to ") + c.target);
        EXPECT_TRUE(isJpeg(fs::canonical(link).string())) << describe(fs::canonical(link).string());
    }
}

TEST_F(ThumbnailPaths, ASourceThatIsNoRegularFileFailsAtOnce) {
    struct Case {
        const char* name;
        std::string path;
        int made;  // 0 when the thing could be made
    };
    std::string fifo = dir.file("live feed.mp4"), device = dir.file("zero.mp4"), folder = dir.file("folder.mp4");
    fs::create_directory(folder);
    int fifoMade = ::mkfifo(fifo.c_str(), 0666);
    std::string fifoUrl = "file://";
    for (char ch : fifo) fifoUrl += ch == ' ' ? std::string("%20") : std::string(1, ch);
    const Case cases[] = {
        {"a FIFO", fifo, fifoMade},
        {"a FIFO named by a file: URL", fifoUrl, fifoMade},
        {"a character device (a zero device of its own)", device,
         ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5))},
        {"a folder", folder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.made != 0) {
            std::cout << "[ SKIPPED  ] row '" << c.name << "': cannot be made here\n";
            continue;
        }
        std::string jpeg = dir.file("from source.jpg");
        bool rescued = false;
        HRESULT hr = thumbnailWithWatchdog(c.path, jpeg, fifo, rescued);
        EXPECT_FALSE(rescued) << "the call waited on the FIFO until the watchdog ended the wait";
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_FALSE(fs::exists(jpeg));
    }
}
