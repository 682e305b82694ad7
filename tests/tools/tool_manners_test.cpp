// The command-line host's manners: a failure on the output side names the
// output (as root, whom permission bits do not stop, and as an ordinary
// user), an existing output is kept unless -y, a signal stops the work and
// leaves no temporary behind, progress is of what has been written and
// never mixes with the transcoder's status lines, and the manual page names
// the options each command's help names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace testsupport;

namespace {

const std::string kTool = shellQuote(CORVANE_TOOL_PATH);

bool isRoot() { return ::geteuid() == 0; }

// The tool in `folder` as `user` ("root": this process's own; "nobody": the
// ordinary user, through setpriv); standard output and error together.
CommandResult toolAs(const std::string& user, const std::string& folder, const std::string& arguments) {
    std::string prefix = user == "nobody" ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    CommandResult result =
        run("cd " + shellQuote(folder) + " && " + prefix + kTool + " " + arguments + " 2>&1 </dev/null");
    // In the sanitizer builds the tool is instrumented too.
    EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << arguments << "\n" << result.output;
    return result;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder anyone may write into, with the clip and the awkward outputs:
// a read-only file, a FIFO, a second name of the clip, a thumbnail that
// exists, a folder only root may write into.
class ToolMannersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new ScratchDir("tool-manners");
        work = scratch->file("work");
        std::string clip = fixtures::clip("manners.mp4", fixtures::h264("160x120", 25, 1));
        std::string longClip = fixtures::clip("manners-long.mp4", fixtures::h264Aac("160x120", 25, 30));
        std::string midClip = fixtures::clip("manners-mid.mp4", fixtures::h264Aac("160x120", 25, 6));
        ASSERT_FALSE(clip.empty());
        ASSERT_FALSE(longClip.empty());
        ASSERT_FALSE(midClip.empty());
        std::string w = shellQuote(work);
        ASSERT_EQ(run("mkdir -p " + w + " && cd " + w + " && cp " + shellQuote(clip) + " good.mp4 && cp " +
                      shellQuote(longClip) + " long.mp4 && cp " + shellQuote(midClip) + " mid.mp4 && ln good.mp4 same.jpg && ln good.mp4 same.mp4 && " +
                      ": > ro.jpg && : > ro.mp4 && chmod 444 ro.jpg ro.mp4 && mkfifo fifo.jpg fifo.mp4 && "
                      ": > exists.jpg && chmod 666 exists.jpg && mkdir locked && chmod 755 locked && "
                      "head -c 30000 /dev/zero > frames.yuv && ln frames.yuv frames.mp4 && "
                      "mkdir thumbs && : > thumbs/good.jpg && chmod 777 thumbs && chmod 666 thumbs/good.jpg && "
                      "chmod 777 . && chmod 755 " + shellQuote(scratch->path().string()))
                      .exitCode,
                  0);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    static ScratchDir* scratch;
    static std::string work;
};
ScratchDir* ToolMannersTest::scratch = nullptr;
std::string ToolMannersTest::work;

struct OutputCase {
    const char* arguments;
    int exitCode;
    const char* rootMessage;    // what root is told
    const char* nobodyMessage;  // what the ordinary user is told (null: as root)
};

// Outputs the work cannot write, named as the file at fault, the input
// never blamed; and what each user is told about an output that exists.
const OutputCase kOutputCases[] = {
    {"thumbnail good.mp4 /proc/x.jpg", 1, "cannot create /proc/x.jpg: the folder takes no new files",
     "cannot create /proc/x.jpg: permission denied"},
    {"thumbnail good.mp4 ro.jpg", 1, "cannot create ro.jpg: is read-only", nullptr},
    {"thumbnail good.mp4 /dev/full", 1, "cannot create /dev/full: is not a regular file (a character device)",
     nullptr},
    {"thumbnail good.mp4 fifo.jpg", 1, "cannot create fifo.jpg: is not a regular file (a FIFO)", nullptr},
    {"thumbnail good.mp4 same.jpg", 1, "cannot create same.jpg: is the input file itself", nullptr},
    {"thumbnail good.mp4 locked/x.jpg", 0, "", "cannot create locked/x.jpg: permission denied"},
    {"transcode good.mp4 /proc/x.mp4", 1, "cannot create /proc/x.mp4: the folder takes no new files",
     "cannot create /proc/x.mp4: permission denied"},
    {"transcode good.mp4 ro.mp4", 1, "cannot create ro.mp4: is read-only", nullptr},
    {"transcode good.mp4 fifo.mp4", 1, "cannot create fifo.mp4: is not a regular file (a FIFO)", nullptr},
    {"transcode good.mp4 same.mp4", 1, "cannot create same.mp4: is the input file itself", nullptr},
    {"encode /proc/x.mp4 --seconds 0.1 --size 64x48", 1, "cannot create /proc/x.mp4: the folder takes no new files",
     "cannot create /proc/x.mp4: permission denied"},
    {"encode /dev/full --seconds 0.1 --size 64x48", 1, "cannot create /dev/full: is not a regular file", nullptr},
    {"encode frames.mp4 --video-in frames.yuv --size 100x100 --no-audio", 1,
     "cannot create frames.mp4: is the input file itself", nullptr},
    {"thumbnail good.mp4 exists.jpg", 1, "exists.jpg exists: kept as it is (give -y to replace it)", nullptr},
    {"thumbnail -n good.mp4 exists.jpg", 1, "exists.jpg exists: kept as it is (-n)", nullptr},
    {"thumbnail -o thumbs good.mp4", 1, "1 of the thumbnails exist in thumbs", nullptr},
};

TEST_F(ToolMannersTest, AnOutputThatCannotBeWrittenIsNamedWithItsReasonForRootAndAnOrdinaryUser) {
    // Without root this user's rows alone: those that read the same for any user.
    if (!isRoot()) std::cout << "not root: only the rows alike for every user run, as this user\n";
    for (const char* user : {"root", "nobody"}) {
        if (!isRoot() && std::string(user) == "nobody") break;
        for (const OutputCase& c : kOutputCases) {
            if (!isRoot() && c.nobodyMessage) continue;
            std::string expected = std::string(user) == "nobody" && c.nobodyMessage ? c.nobodyMessage : c.rootMessage;
            int exitCode = std::string(user) == "nobody" && c.nobodyMessage ? 1 : c.exitCode;
            CommandResult result = toolAs(user, work, c.arguments);
            std::string where = std::string("as ") + user + ": corvane " + c.arguments + "\n" + result.output;
            EXPECT_EQ(result.exitCode, exitCode) << where;
            EXPECT_NE(result.output.find(expected), std::string::npos) << where;
            EXPECT_EQ(result.output.find("good.mp4:"), std::string::npos) << "the input blamed " << where;
            EXPECT_EQ(result.output.find("frames.yuv:"), std::string::npos) << "the input blamed " << where;
        }
        run("rm -f " + shellQuote(work + "/locked/x.jpg"));
    }
}

TEST_F(ToolMannersTest, AnExistingOutputIsReplacedWithYes) {
    CommandResult result = toolAs("root", work, "thumbnail -y good.mp4 exists.jpg");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(probeStream(work + "/exists.jpg", "v:0", "codec_name"), "mjpeg") << result.output;
    result = toolAs("root", work, "thumbnail -y -o out good.mp4");
    result = toolAs("root", work, "thumbnail -n -o out good.mp4 long.mp4");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("wrote 1 of 2 thumbnails into out (1 that exist kept)"), std::string::npos)
        << result.output;
}

// A full disk is the output's fault whichever step meets it.
TEST_F(ToolMannersTest, AFullDiskIsNamedAsTheOutputs) {
    if (!isRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir disk("tool-full");
    std::string mount = shellQuote(disk.path().string());
    if (run("mount -t tmpfs -o size=64k,mode=1777 tmpfs " + mount + " 2>/dev/null").exitCode != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string folder = disk.path().string();
    for (const char* user : {"root", "nobody"}) {
        run("rm -rf " + mount + "/* && head -c 40000 /dev/zero > " + mount + "/filler");
        for (const char* arguments :
             {"encode DISK/x.mp4 --size 320x240 --seconds 4", "transcode long.mp4 DISK/y.mp4",
              "thumbnail -y good.mp4 DISK/z.jpg"}) {
            std::string command = std::regex_replace(arguments, std::regex("DISK"), shellQuote(folder));
            // A thumbnail is small: the disk is filled to the brim first.
            if (std::string(arguments).find("thumbnail") != std::string::npos)
                run("head -c 100000 /dev/zero > " + mount + "/brim 2>/dev/null");
            CommandResult result = toolAs(user, work, command);
            std::string where = std::string("as ") + user + ": corvane " + command + "\n" + result.output;
            EXPECT_EQ(result.exitCode, 1) << where;
            EXPECT_NE(result.output.find("cannot write " + folder + "/"), std::string::npos) << where;
            EXPECT_NE(result.output.find(": the disk is full"), std::string::npos) << where;
            EXPECT_EQ(result.output.find("long.mp4:"), std::string::npos) << where;
        }
    }
    run("umount " + mount);
}

// A shell line that starts `command` with its output in `log`, sends it
// `signal` once `started` shows in the log (so the work is under way) and
// prints its exit code. The command gets SIGINT's default handling, as on
// a terminal (a script's background job starts with SIGINT ignored); one
// that does not end on the signal is killed after 30 s.
std::string stopOnceStarted(const std::string& command, const std::string& log, const std::string& started,
                            const std::string& signal) {
    return "env --default-signal=INT " + command + " >" + log + " 2>&1 & pid=$!; "
           "for i in $(seq 600); do grep -q '" + started + "' " + log + " && break; sleep 0.05; done; "
           "kill -" + signal + " $pid; "
           "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done; "
           "kill -KILL $pid 2>/dev/null; wait $pid; echo $?";
}

struct SignalCase {
    const char* name;
    int exitCode;
};

// Stopped mid-transcode: the temporary goes, what is left is a whole MP4
// (or nothing), and the tool says why it stopped.
TEST_F(ToolMannersTest, SigintAndSigtermMidTranscodeLeaveNoTemporaryAndSaySo) {
    for (SignalCase signal : {SignalCase{"INT", 130}, SignalCase{"TERM", 143}}) {
        std::string folder = work + "/signal-" + signal.name;
        std::string q = shellQuote(folder);
        run("mkdir -p " + q);
        // The signal follows the session's start, so the work is under way.
        CommandResult result = run("cd " + q + " && (" + stopOnceStarted(kTool + " transcode ../long.mp4 out.mp4", "log",
                                                                  "Started encoding", signal.name) +
                                   "); cat log");
        std::istringstream lines(result.output);
        std::string exitLine;
        std::getline(lines, exitLine);
        EXPECT_EQ(exitLine, std::to_string(signal.exitCode)) << result.output;
        EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(std::string("received signal ") + (signal.exitCode == 130 ? "2 (SIGINT)" : "15 (SIGTERM)") +
                                     ": stopped"),
                  std::string::npos)
            << result.output;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "log" || name == "out.mp4") << "left behind: " << name;
        }
        if (std::filesystem::exists(folder + "/out.mp4")) {
            EXPECT_NE(result.output.find("out.mp4 holds what was transcoded before, complete"), std::string::npos);
            EXPECT_EQ(probeStream(folder + "/out.mp4", "v:0", "codec_name"), "h264") << result.output;
        } else {
            EXPECT_NE(result.output.find("out.mp4 was not written"), std::string::npos) << result.output;
        }
    }
}

// A recording stopped by Ctrl-C is finished, not cut off.
TEST_F(ToolMannersTest, SigintDuringEncodeFinishesThePlayableFile) {
    std::string q = shellQuote(work);
    CommandResult result = run("cd " + q + " && (" +
                               stopOnceStarted(kTool + " encode rec.mp4 --size 64x48 --seconds 3600", "rec.log",
                                               "encoding \\[", "INT") +
                               "); cat rec.log");
    EXPECT_EQ(result.output.substr(0, 4), "130\n") << result.output;
    EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("received signal 2 (SIGINT): stopped; wrote rec.mp4 (complete)"), std::string::npos)
        << result.output;
    EXPECT_EQ(probeStream(work + "/rec.mp4", "v:0", "codec_name"), "h264") << result.output;
    EXPECT_EQ(probeStream(work + "/rec.mp4", "a:0", "codec_name"), "aac") << result.output;
}

// A batch stopped by SIGTERM finishes the thumbnails begun, begins no more,
// and says how far it came; every thumbnail left is whole.
TEST_F(ToolMannersTest, SigtermStopsABatchBetweenThumbnails) {
    std::string folder = work + "/batch-signal";
    std::string q = shellQuote(folder);
    ASSERT_EQ(run("mkdir -p " + q + "/in && for i in $(seq 400); do ln " + shellQuote(work + "/good.mp4") + " " + q +
                  "/in/c$i.mp4; done").exitCode,
              0);
    CommandResult result = run("cd " + q + " && (" +
                               stopOnceStarted(kTool + " thumbnail --jobs 1 -o out in/*.mp4", "log", "thumbnails \\[",
                                               "TERM") +
                               "); cat log");
    EXPECT_EQ(result.output.substr(0, 4), "143\n") << result.output;
    std::smatch stopped;
    std::regex stoppedLine(R"(received signal 15 \(SIGTERM\): stopped after (\d+) of 400)");
    ASSERT_TRUE(std::regex_search(result.output, stopped, stoppedLine)) << result.output;
    size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/out")) {
        EXPECT_EQ(probeStream(entry.path().string(), "v:0", "codec_name"), "mjpeg") << entry.path();
        ++written;
    }
    EXPECT_EQ(written, std::stoul(stopped[1]));
    EXPECT_LT(written, 400u);
}

// In a log each line is a 10% step whose bar shows that step, with the
// media time written, the time elapsed and the speed; the transcoder's
// status lines stay whole on standard output.
TEST_F(ToolMannersTest, ProgressInALogIsOfWhatIsWrittenAndItsBarAgreesWithItsPercentage) {
    std::string q = shellQuote(work);
    CommandResult result = run("cd " + q + " && " + kTool + " transcode mid.mp4 progress.mp4 2>progress.log");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "Ready to start.\nStarted encoding...\nFinished encoding.\nOutput file created.\n");
    std::istringstream log(readText(work + "/progress.log"));
    std::regex line(R"(transcoding \[(#*)(\.*)\] +(\d+)%  (\d+\.\d) s written  \d\d:\d\d elapsed.*)");
    int lines = 0, lastPercent = -1;
    double lastWritten = 0;
    for (std::string text; std::getline(log, text);) {
        std::smatch parts;
        if (text.rfind("transcoding", 0) != 0) continue;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        int percent = std::stoi(parts[3]);
        EXPECT_EQ(parts[1].length() + parts[2].length(), 40u) << text;
        EXPECT_EQ(static_cast<int>(parts[1].length()), percent * 40 / 100) << text;
        EXPECT_EQ(percent % 10, 0) << text;
        EXPECT_GT(percent, lastPercent) << text;
        double written = std::stod(parts[4]);
        EXPECT_GE(written, lastWritten) << text;
        lastPercent = percent;
        lastWritten = written;
        ++lines;
    }
    EXPECT_EQ(lastPercent, 100);
    // The whole 6 s clip was written by the end.
    EXPECT_NEAR(lastWritten, 6.0, 0.2);
    EXPECT_GE(lines, 2);
}

// On a terminal the bar is redrawn in place on standard error; each status
// line starts a line of its own, never glued to the bar.
TEST_F(ToolMannersTest, OnATerminalTheStatusLinesNeverLandInsideTheBar) {
    std::string q = shellQuote(work);
    CommandResult result = run("cd " + q + " && script -qec " +
                               shellQuote(kTool + " transcode mid.mp4 tty.mp4") + " /dev/null");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char* status : {"Ready to start.", "Started encoding...", "Finished encoding.", "Output file created."}) {
        size_t at = result.output.find(status);
        ASSERT_NE(at, std::string::npos) << status << "\n" << result.output;
        ASSERT_GT(at, 0u);
        char before = result.output[at - 1];
        EXPECT_TRUE(before == '\n' || before == 'K') << status << " follows '" << before << "':\n" << result.output;
    }
}

// Options as the help and the manual page spell them: "-o", "--box".
std::set<std::string> optionsIn(const std::string& text) {
    std::set<std::string> options;
    std::regex option(R"((^|[\s\[(,|])(--?[a-z][a-z0-9-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) options.insert((*it)[2]);
    return options;
}

// The part of the manual page about one command: from its ".SS" heading
// to the next heading, with roff's escaped dashes read as dashes.
std::string manualSection(const std::string& page, const std::string& command) {
    std::string text = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    size_t start = text.find(".SS corvane " + command);
    if (start == std::string::npos) return {};
    size_t end = text.find("\n.S", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ToolManual, TheManualPageAndEachCommandsHelpNameTheSameOptions) {
    std::string page = readText(CORVANE_MANUAL_PAGE);
    ASSERT_FALSE(page.empty());
    for (const char* command : {"encode", "thumbnail", "transcode", "play"}) {
        CommandResult help = run(kTool + " " + command + " --help 2>/dev/null");
        ASSERT_EQ(help.exitCode, 0) << command;
        std::set<std::string> inHelp = optionsIn(help.output);
        std::set<std::string> inManual = optionsIn(manualSection(page, command));
        EXPECT_FALSE(inHelp.empty()) << command;
        for (const std::string& option : inHelp)
            EXPECT_TRUE(inManual.count(option)) << command << ": " << option << " is in --help, not in the manual";
        for (const std::string& option : inManual)
            EXPECT_TRUE(inHelp.count(option)) << command << ": " << option << " is in the manual, not in --help";
    }
}

}  // namespace

namespace {

// The shell completes the options each command's help names, no others.
TEST(ToolManual, BashCompletionOffersTheOptionsEachCommandsHelpNames) {
    for (const char* command : {"encode", "thumbnail", "transcode", "play"}) {
        CommandResult help = run(kTool + " " + command + " --help 2>/dev/null");
        CommandResult completion =
            run("bash -c " + shellQuote(std::string("source ") + shellQuote(CORVANE_BASH_COMPLETION) +
                                        "; COMP_WORDS=(corvane " + command +
                                        " -); COMP_CWORD=2; _corvane; printf '%s\\n' \"${COMPREPLY[@]}\""));
        ASSERT_EQ(completion.exitCode, 0) << command;
        std::set<std::string> offered;
        std::istringstream lines(completion.output);
        for (std::string line; std::getline(lines, line);) offered.insert(line);
        EXPECT_EQ(offered, optionsIn(help.output)) << command;
    }
}

}  // namespace
