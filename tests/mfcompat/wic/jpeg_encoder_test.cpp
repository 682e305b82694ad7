// The imaging factory's JPEG encoder, judged by ffmpeg reading the files
// back, and the file safety of its streams.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfcompat.h"

using mfcompat::ComPtr;
using testsupport::run;
using testsupport::shellQuote;
namespace fs = std::filesystem;

namespace {

// Fixture that brackets each test with COM start and shutdown. Interface pointers held as locals
// in a test body are released when the body returns, which is before TearDown runs, so none of
// them outlives CoUninitialize.
class Com : public ::testing::Test {
protected:
    // SUCCEEDED also lets S_FALSE through, which CoInitializeEx returns when COM is already up on
    // this thread; that answer needs a matching CoUninitialize too.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // Creates a new factory on each call. Tests that write factory().get() inside one expression
    // drop their reference as soon as that expression ends, so the stream and encoder made there
    // must keep working without it.
    ComPtr<IWICImagingFactory> factory() {
        ComPtr<IWICImagingFactory> made;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void; a failure is recorded and the pointer is returned regardless.
        EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   made.putVoid()),
                  S_OK);
        return made;
    }
};

// One encode, step by step, as the library drives it.
struct Encode {
    // These four references keep an encode alive. Letting them go without encoder->Commit() is how
    // the tests abandon a picture half way.
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;

    // Runs the creation chain and stops at the first failing call, whose result it returns. The
    // frame is created but not initialized, which leaves room to write options into the bag before
    // configure() hands it over.
    HRESULT start(IWICImagingFactory* factory, const std::string& path) {
        HRESULT hr = factory->CreateStream(stream.put());
        if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(testsupport::widen(path).c_str(), GENERIC_WRITE);
        if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put());
        if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
        if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.put(), options.put());
        return hr;
    }
    // Writes one float into the options bag. Call it between start() and configure(), since
    // configure() passes the bag to the frame's Initialize. The result is the bag's own verdict:
    // 0.75 is accepted, 1.5 is out of range.
    HRESULT setQuality(float quality) {
        PROPBAG2 property{};
        property.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        property.vt = VT_R4;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_R4;
        value.fltVal = quality;
        return options->Write(1, &property, &value);
    }
    // Initialize comes first, then size and format, all before any pixels. SetPixelFormat may
    // overwrite its argument with a substitute, and here that lands in the by-value copy, so a
    // caller does not learn of it.
    HRESULT configure(UINT width, UINT height, WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR) {
        HRESULT hr = frame->Initialize(options.get());
        if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
        if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
        return hr;
    }
    // The frame must be committed before the encoder; the other order is refused with
    // WINCODEC_ERR_WRONGSTATE. A failed frame commit is returned as it is and the encoder is left
    // uncommitted.
    HRESULT finish() {
        HRESULT hr = frame->Commit();
        return SUCCEEDED(hr) ? encoder->Commit() : hr;
    }
    // Drops the references from the frame down to the stream. Tests call this instead of waiting
    // for the destructor, so they can inspect the folder while the scratch directory is still in
    // scope.
    void release() {
        frame.reset();
        options.reset();
        encoder.reset();
        stream.reset();
    }
};

std::vector<uint8_t> testPicture(int width, int height, const std::string& pixelFormat = "bgr24") {
    return fixtures::rawPicture(std::to_string(width) + "x" + std::to_string(height), pixelFormat);
}

// Decodes to raw bytes on standard output, in the same packed layout as testPicture, so the two
// vectors compare byte by byte. If ffmpeg delivers nothing the result is empty, which psnrBytes
// scores as -1.
std::vector<uint8_t> decodeWithFfmpeg(const std::string& path, const std::string& pixelFormat = "bgr24") {
    std::string out =
        run("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -f rawvideo -pix_fmt " + pixelFormat + " -").output;
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Peak signal-to-noise ratio in decibels over all bytes. Vectors of different length, or empty
// ones, give -1, which fails every threshold used here.
double psnrBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i) error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Equal inputs would divide by zero, so they score a fixed 1000. Otherwise this is 255² over
    // the mean squared error: a mean of 65.025 gives 65025 / 65.025 = 1000, which is exactly 30
    // dB.
    return error == 0 ? 1000.0 : 10 * std::log10(255.0 * 255.0 * a.size() / error);
}

// Lists files and subfolders by name, hidden ones included, so a leftover temporary file shows up
// whatever it is called. Sorting is needed because directory_iterator promises no order.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Performs a whole encode of packed 24-bit BGR rows; pixels must hold at least width * height * 3
// bytes. A negative quality leaves the option unwritten, so the encoder's default applies. On
// failure the local Encode goes out of scope and the picture is abandoned.
HRESULT encodeFile(IWICImagingFactory* factory, const std::string& path, UINT width, UINT height,
                   std::vector<uint8_t> pixels, float quality = -1) {
    Encode e;
    HRESULT hr = e.start(factory, path);
    if (SUCCEEDED(hr) && quality >= 0) hr = e.setQuality(quality);
    if (SUCCEEDED(hr)) hr = e.configure(width, height);
    // Rows are packed with no padding: 320 pixels give a stride of 960, and 240 of them a buffer
    // of 230400 bytes.
    if (SUCCEEDED(hr)) hr = e.frame->WritePixels(height, width * 3, width * height * 3, pixels.data());
    if (SUCCEEDED(hr)) hr = e.finish();
    return hr;
}

// ---- pictures ------------------------------------------------------------------------

struct SizeCase {
    UINT width, height;
};

// Com supplies the gtest base and the COM lifetime; WithParamInterface only adds GetParam(), so
// the two can be combined without a second Test base.
class JpegPicture : public Com, public ::testing::WithParamInterface<SizeCase> {};

// Checks the file from outside: ffprobe for codec and size, then a full decode compared with the
// source pixels. JPEG is lossy, so closeness is measured instead of equality.
TEST_P(JpegPicture, FfmpegReadsBackTheSizeAndThePicture) {
    auto [width, height] = GetParam();
    testsupport::ScratchDir dir("wic");
    std::string path = dir.file("out.jpg");
    std::vector<uint8_t> pixels;
    // Each of the four pixels is the previous one plus 50 in every channel, so the difference
    // between blue and red stays at -40 and only the brightness changes.
    if (width == 2) {
        // Four tones of one colour: 4:2:0 chroma of a 2x2 block is one sample.
        pixels = {40, 60, 80, 90, 110, 130, 140, 160, 180, 190, 210, 230};
    } else {
        pixels = testPicture(int(width), int(height));
    }
    // Guards the encode below, which takes the buffer size from width and height and would read
    // past a shorter vector.
    ASSERT_EQ(pixels.size(), size_t(width) * height * 3);
    ASSERT_EQ(encodeFile(factory().get(), path, width, height, pixels), S_OK);
    EXPECT_EQ(testsupport::probeStream(path, "v:0", "codec_name"), "mjpeg");
    EXPECT_EQ(testsupport::probeStream(path, "v:0", "width"), std::to_string(width));
    EXPECT_EQ(testsupport::probeStream(path, "v:0", "height"), std::to_string(height));
    double quality = psnrBytes(decodeWithFfmpeg(path), pixels);
    EXPECT_GE(quality, 30.0);
    RecordProperty("psnr", std::to_string(quality));
    // The exact listing also shows that no temporary file stays beside the finished picture.
    EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"out.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegPicture, ::testing::Values(SizeCase{2, 2}, SizeCase{320, 240}),
                         [](const auto& info) {
                             // gtest appends this to the test name, so it may hold only letters,
                             // digits and underscores: 320 by 240 becomes "320x240".
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(Com, QualityDefaultsToNinety) {
    testsupport::ScratchDir dir("wicq");
    std::vector<uint8_t> pixels = testPicture(320, 240);
    auto made = factory();
    ASSERT_EQ(encodeFile(made.get(), dir.file("default.jpg"), 320, 240, pixels), S_OK);
    ASSERT_EQ(encodeFile(made.get(), dir.file("q50.jpg"), 320, 240, pixels, 0.5f), S_OK);
    ASSERT_EQ(encodeFile(made.get(), dir.file("q90.jpg"), 320, 240, pixels, 0.9f), S_OK);
    ASSERT_EQ(encodeFile(made.get(), dir.file("q100.jpg"), 320, 240, pixels, 1.0f), S_OK);
    auto size = [&](const char* name) { return fs::file_size(dir.file(name)); };
    // These two strict inequalities show that the quality option really changes the output;
    // without them the equality below would also pass if the option were ignored.
    EXPECT_LT(size("q50.jpg"), size("default.jpg"));
    EXPECT_LT(size("default.jpg"), size("q100.jpg"));
    // Byte equality relies on the encoder giving the same file for the same pixels and settings,
    // with nothing such as a time stamp in it.
    EXPECT_EQ(testsupport::readFile(dir.file("default.jpg")), testsupport::readFile(dir.file("q90.jpg")));
}

TEST_F(Com, RowsMayArriveInSeveralCallsWithPadding) {
    testsupport::ScratchDir dir("wicrows");
    std::vector<uint8_t> pixels = testPicture(320, 240);
    auto made = factory();
    ASSERT_EQ(encodeFile(made.get(), dir.file("whole.jpg"), 320, 240, pixels), S_OK);
    // 960 bytes of pixels plus 64 of padding, so each row starts 1024 bytes after the last.
    const UINT stride = 320 * 3 + 64;
    // The filler value stays in the padding after the copy below, so reading padding as pixels
    // would change the encoded bytes.
    std::vector<uint8_t> padded(size_t(stride) * 240, 0xEE);
    for (int y = 0; y < 240; ++y) std::memcpy(&padded[size_t(y) * stride], &pixels[size_t(y) * 960], 960);
    Encode e;
    ASSERT_EQ(e.start(made.get(), dir.file("parts.jpg")), S_OK);
    ASSERT_EQ(e.configure(320, 240), S_OK);
    // Three uneven batches cover every row once: 100 lines from row 0, 1 line from row 100, and
    // 139 lines from row 101, ending at 240.
    for (UINT first : {0u, 100u, 101u}) {
        UINT lines = first == 0 ? 100 : first == 100 ? 1 : 139;
        // The size describes this batch alone, counted from the offset pointer: the last call
        // passes 139 * 1024 = 142336 bytes, which ends exactly at the end of the padded buffer.
        ASSERT_EQ(e.frame->WritePixels(lines, stride, stride * lines, &padded[size_t(first) * stride]), S_OK);
    }
    ASSERT_EQ(e.finish(), S_OK);
    EXPECT_EQ(testsupport::readFile(dir.file("whole.jpg")), testsupport::readFile(dir.file("parts.jpg")));
    // Padded rows in one call: the padding never reaches the picture.
    Encode once;
    ASSERT_EQ(once.start(made.get(), dir.file("once.jpg")), S_OK);
    ASSERT_EQ(once.configure(320, 240), S_OK);
    ASSERT_EQ(once.frame->WritePixels(240, stride, stride * 240, padded.data()), S_OK);
    ASSERT_EQ(once.finish(), S_OK);
    EXPECT_EQ(testsupport::readFile(dir.file("whole.jpg")), testsupport::readFile(dir.file("once.jpg")));
}

// SetPixelFormat takes the wanted format and writes back the one it will accept. It returns S_OK
// even when it substitutes, as for 32bppBGR and 24bppRGB, so a caller has to compare the format
// afterwards before sending pixels.
TEST_F(Com, PixelFormatAnswers) {
    struct Case {
        WICPixelFormatGUID asked, answer;
    };
    for (const Case& c : {Case{GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppBGR},
                          Case{GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppGray},
                          Case{GUID_WICPixelFormat32bppBGR, GUID_WICPixelFormat24bppBGR},
                          Case{GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat24bppBGR}}) {
        testsupport::ScratchDir dir("wicfmt");
        Encode e;
        ASSERT_EQ(e.start(factory().get(), dir.file("x.jpg")), S_OK);
        ASSERT_EQ(e.frame->Initialize(e.options.get()), S_OK);
        ASSERT_EQ(e.frame->SetSize(4, 4), S_OK);
        // The call writes into its argument, so it gets a copy and the const table entry keeps
        // what was asked.
        WICPixelFormatGUID format = c.asked;
        EXPECT_EQ(e.frame->SetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.answer);
    }
}

TEST_F(Com, GrayPicturesStayGray) {
    testsupport::ScratchDir dir("wicgray");
    std::vector<uint8_t> pixels = testPicture(64, 48, "gray");
    Encode e;
    ASSERT_EQ(e.start(factory().get(), dir.file("g.jpg")), S_OK);
    ASSERT_EQ(e.configure(64, 48, GUID_WICPixelFormat8bppGray), S_OK);
    // One byte per pixel here, so the stride is the width, 64, and not three times that.
    ASSERT_EQ(e.frame->WritePixels(48, 64, 64 * 48, pixels.data()), S_OK);
    ASSERT_EQ(e.finish(), S_OK);
    // Checked in the file itself: a gray source stored as a colour JPEG could still pass the
    // comparison below.
    EXPECT_EQ(testsupport::probeStream(dir.file("g.jpg"), "v:0", "pix_fmt"), "gray");
    EXPECT_GE(psnrBytes(decodeWithFfmpeg(dir.file("g.jpg"), "gray"), pixels), 30.0);
}

// ---- file safety ------------------------------------------------------------------------

TEST_F(Com, FolderProblemsFailAtInitializeAndCreateNothing) {
    testsupport::ScratchDir dir("wicdir");
    auto made = factory();
    ComPtr<IWICStream> stream;
    ASSERT_EQ(made->CreateStream(stream.put()), S_OK);
    // The parent folder does not exist. The error must come now, not at the first write, and the
    // empty listing below shows that the parent is not created either.
    EXPECT_EQ(stream->InitializeFromFilename(testsupport::widen(dir.file("missing/out.jpg")).c_str(), GENERIC_WRITE),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    stream.reset();
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());

    ASSERT_EQ(made->CreateStream(stream.put()), S_OK);
    EXPECT_EQ(stream->InitializeFromFilename(testsupport::widen(dir.path().string()).c_str(), GENERIC_WRITE),
              E_ACCESSDENIED)
        << "a folder is not a file to replace";
}

TEST_F(Com, AFolderWithoutWritePermissionIsAccessDenied) {
    // Root ignores the mode bits, so the refusal this test waits for would not come.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    testsupport::ScratchDir dir("wiclocked");
    auto made = factory();
    ComPtr<IWICStream> stream;
    // The folder then gets mode 0555: it can be entered and listed, which the check at the end
    // needs, but nothing can be created in it.
    fs::create_directory(dir.file("locked"));
    ::chmod(dir.file("locked").c_str(), 0555);
    ASSERT_EQ(made->CreateStream(stream.put()), S_OK);
    EXPECT_EQ(stream->InitializeFromFilename(testsupport::widen(dir.file("locked/out.jpg")).c_str(), GENERIC_WRITE),
              E_ACCESSDENIED);
    stream.reset();
    EXPECT_TRUE(folderEntries(dir.file("locked")).empty());
    ::chmod(dir.file("locked").c_str(), 0755);
}

// A writer killed before it writes leaves nothing: the temporary file is
// made by the first write.
TEST_F(Com, TheTemporaryFileIsMadeByTheFirstWrite) {
    testsupport::ScratchDir dir("wiclazy");
    auto made = factory();
    ComPtr<IWICStream> stream;
    ASSERT_EQ(made->CreateStream(stream.put()), S_OK);
    ASSERT_EQ(stream->InitializeFromFilename(testsupport::widen(dir.file("out.jpg")).c_str(), GENERIC_WRITE), S_OK);
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());
    const char bytes[] = "jpeg";
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes, 4, &written), S_OK);
    // Only the count is checked at this stage, so the temporary file's name is not part of the
    // contract.
    EXPECT_EQ(folderEntries(dir.path().string()).size(), 1u);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // A committed stream leaves one entry under the requested name, so the temporary must be gone
    // by the time Commit returns.
    EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"out.jpg"});
}

TEST_F(Com, AnExistingFileIsReplacedOnlyByACompletePicture) {
    testsupport::ScratchDir dir("wicreplace");
    std::string path = dir.file("thumb.jpg");
    // Three bytes that are no JPEG, so any write to the target is noticed by a plain comparison.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(testsupport::writeFile(path, old));
    std::vector<uint8_t> pixels = testPicture(320, 240);
    auto made = factory();

    // Abandoned half way, then abandoned after the frame's Commit.
    for (bool commitFrame : {false, true}) {
        Encode e;
        ASSERT_EQ(e.start(made.get(), path), S_OK);
        ASSERT_EQ(e.configure(320, 240), S_OK);
        // The first pass stops at 120 of 240 lines; the second delivers all of them and commits
        // the frame, leaving only the encoder's Commit undone.
        UINT lines = commitFrame ? 240 : 120;
        ASSERT_EQ(e.frame->WritePixels(lines, 960, 960 * lines, pixels.data()), S_OK);
        if (commitFrame) {
            ASSERT_EQ(e.frame->Commit(), S_OK);
        }
        EXPECT_EQ(testsupport::readFile(path), old) << "untouched while encoding";
        // Released explicitly so that the checks below see the folder after the abandoned encode
        // has cleaned up.
        e.release();
        EXPECT_EQ(testsupport::readFile(path), old) << "untouched when abandoned";
        EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"thumb.jpg"}) << "no temporary left";
    }

    // With both commits made, the same path now gets the new picture, and the probed width of 320
    // confirms the replacement.
    ASSERT_EQ(encodeFile(made.get(), path, 320, 240, pixels), S_OK);
    EXPECT_EQ(testsupport::probeStream(path, "v:0", "width"), "320");
    EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"thumb.jpg"});
}

TEST_F(Com, AFullDiskFailsTheCommitAndKeepsTheOldFile) {
    testsupport::ScratchDir dir("wicfull");
    std::string path = dir.file("thumb.jpg");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(testsupport::writeFile(path, old));
    std::vector<uint8_t> pixels = testPicture(320, 240);
    Encode e;
    ASSERT_EQ(e.start(factory().get(), path), S_OK);
    ASSERT_EQ(e.configure(320, 240), S_OK);
    ASSERT_EQ(e.frame->WritePixels(240, 960, 960 * 240, pixels.data()), S_OK);
    // A file-size limit makes writes fail as a full disk does.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // Only the soft limit is lowered, so an unprivileged process may raise it again afterwards. At
    // 1000 bytes the picture's data cannot be written in full.
    tiny.rlim_cur = 1000;
    // Exceeding the limit raises SIGXFSZ, which kills the process by default. With the signal
    // ignored, write fails with an error that the stream can report.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Results are stored and checked only after the limit and the signal handler are restored; a
    // failing ASSERT in between would return early and leave both changed for the rest of the
    // process.
    HRESULT frameResult = e.frame->Commit();
    HRESULT encoderResult = e.encoder->Commit();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(frameResult, STG_E_MEDIUMFULL);
    // After a failed frame the encoder must refuse as well, otherwise a truncated picture could
    // replace the old file. Which error it gives is left open.
    EXPECT_TRUE(FAILED(encoderResult));
    e.release();
    EXPECT_EQ(testsupport::readFile(path), old);
    EXPECT_EQ(folderEntries(dir.path().string()), std::vector<std::string>{"thumb.jpg"});
}

// ---- order of calls ----------------------------------------------------------------------

struct OrderCase {
    // Becomes part of the gtest test name, so it must be unique in the table and free of spaces
    // and punctuation.
    const char* name;
    // Runs on an Encode that has been through start() only. Results of earlier steps are
    // discarded, so a failure there shows only if it changes the last one.
    std::function<HRESULT(Encode&, BYTE*)> steps;  // the result of the last step
    HRESULT expected;
};

// Most cases use a 4x4 BGR picture: 12 bytes a row and 48 in all. Each breaks one rule and keeps
// the other arguments valid, so the expected code points to that rule.
const OrderCase kOrderCases[] = {
    {"PixelsBeforeInitialize", [](Encode& e, BYTE* p) { return e.frame->WritePixels(1, 12, 12, p); },
     WINCODEC_ERR_NOTINITIALIZED},
    {"PixelsBeforeSize",
     [](Encode& e, BYTE* p) {
         // Initialize accepts a null bag. It moves the frame past the "not initialized" answer of
         // the case above, so the missing size is what gets refused.
         e.frame->Initialize(nullptr);
         return e.frame->WritePixels(1, 12, 12, p);
     },
     WINCODEC_ERR_WRONGSTATE},
    {"SizeAfterPixels",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         // One line of four is enough to fix the size; the picture need not be complete.
         e.frame->WritePixels(1, 12, 12, p);
         return e.frame->SetSize(8, 8);
     },
     WINCODEC_ERR_WRONGSTATE},
    {"FormatAfterPixels",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         e.frame->WritePixels(1, 12, 12, p);
         WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
         // Refused even though this is the format already set: once pixels have arrived, the call
         // itself is out of order.
         return e.frame->SetPixelFormat(&format);
     },
     WINCODEC_ERR_WRONGSTATE},
    {"MoreLinesThanHeight",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         e.frame->WritePixels(3, 12, 36, p);
         // Three lines are in and two more would make five for a height of four.
         return e.frame->WritePixels(2, 12, 24, p);
     },
     WINCODEC_ERR_CODECTOOMANYSCANLINES},
    {"StrideShorterThanRow",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         // The stride is one byte short of the 12-byte row, while the buffer size is ample.
         return e.frame->WritePixels(1, 11, 48, p);
     },
     E_INVALIDARG},
    {"BufferTooSmall",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         // Four rows of 12 need 48 bytes; 47 is the nearest size that must fail.
         return e.frame->WritePixels(4, 12, 47, p);
     },
     E_INVALIDARG},
    {"NullPixels",
     [](Encode& e, BYTE*) {
         e.configure(4, 4);
         return e.frame->WritePixels(4, 12, 48, nullptr);
     },
     E_INVALIDARG},
    {"FrameCommitBeforeAllLines",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         e.frame->WritePixels(3, 12, 36, p);
         return e.frame->Commit();
     },
     WINCODEC_ERR_WRONGSTATE},
    {"EncoderCommitBeforeFrameCommit",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         e.frame->WritePixels(4, 12, 48, p);
         // All four lines have arrived, so the missing frame commit is the only thing wrong.
         return e.encoder->Commit();
     },
     WINCODEC_ERR_WRONGSTATE},
    {"SecondFrame",
     [](Encode& e, BYTE*) {
         ComPtr<IWICBitmapFrameEncode> another;
         // start() already created the one frame allowed, and the refusal comes although that
         // frame was never initialized.
         return e.encoder->CreateNewFrame(another.put(), nullptr);
     },
     WINCODEC_ERR_WRONGSTATE},
    {"InitializeTwice",
     [](Encode& e, BYTE*) {
         e.frame->Initialize(nullptr);
         return e.frame->Initialize(nullptr);
     },
     WINCODEC_ERR_WRONGSTATE},
    {"ZeroSize",
     [](Encode& e, BYTE*) {
         e.frame->Initialize(nullptr);
         // One zero dimension is enough for a refusal; the height is valid.
         return e.frame->SetSize(0, 4);
     },
     E_INVALIDARG},
    {"FrameCommitTwice",
     [](Encode& e, BYTE* p) {
         e.configure(4, 4);
         e.frame->WritePixels(4, 12, 48, p);
         e.frame->Commit();
         return e.frame->Commit();
     },
     WINCODEC_ERR_WRONGSTATE},
};

class CallOrder : public Com, public ::testing::WithParamInterface<OrderCase> {};

// Checks the error code of each case, then that the refused encode leaves neither a picture nor a
// temporary file once its references are gone.
TEST_P(CallOrder, IsRefusedAndLeavesNoFile) {
    testsupport::ScratchDir dir("wicorder");
    // 192 bytes, more than the 48 that any case describes, so a call wrongly accepted still reads
    // inside the buffer.
    std::vector<BYTE> pixels(64 * 3, 0x80);
    Encode e;
    ASSERT_EQ(e.start(factory().get(), dir.file("x.jpg")), S_OK);
    EXPECT_EQ(GetParam().steps(e, pixels.data()), GetParam().expected);
    e.release();
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CallOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Creating an encoder does not attach a stream; until Initialize does, both making a frame and
// committing are refused. An unsupported container such as PNG already fails in CreateEncoder.
TEST_F(Com, EncoderNeedsAStreamFirst) {
    ComPtr<IWICBitmapEncoder> encoder;
    ASSERT_EQ(factory()->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put()), S_OK);
    ComPtr<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_NOTINITIALIZED);
    ComPtr<IWICBitmapEncoder> png;
    EXPECT_EQ(factory()->CreateEncoder(GUID_ContainerFormatPng, nullptr, png.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
}

// ---- options and the factory ---------------------------------------------------------------

TEST_F(Com, OptionsBagChecksWhatIsWritten) {
    testsupport::ScratchDir dir("wicbag");
    Encode e;
    ASSERT_EQ(e.start(factory().get(), dir.file("x.jpg")), S_OK);
    EXPECT_EQ(e.setQuality(0.75f), S_OK);
    // A refused write must leave the stored value alone: the Read below still returns 0.75.
    EXPECT_EQ(e.setQuality(1.5f), WINCODEC_ERR_VALUEOUTOFRANGE);
    PROPBAG2 property{};
    property.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    // Starts as a failure so that the S_OK checked below can only come from Read filling in the
    // per-property result.
    HRESULT error = E_FAIL;
    ASSERT_EQ(e.options->Read(1, &property, nullptr, &value, &error), S_OK);
    EXPECT_EQ(error, S_OK);
    EXPECT_EQ(value.vt, VT_R4);
    EXPECT_FLOAT_EQ(value.fltVal, 0.75f);
    VariantClear(&value);

    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 80;
    // An integer 80 is rejected, not converted to a quality: the option takes only the float type.
    EXPECT_EQ(e.options->Write(1, &property, &value), E_INVALIDARG);
    property.pstrName = const_cast<LPOLESTR>(L"NoSuchOption");
    // Back to a valid float, so the unknown name is the only reason left for the refusal.
    value.vt = VT_R4;
    value.fltVal = 0.5f;
    EXPECT_EQ(e.options->Write(1, &property, &value), WINCODEC_ERR_PROPERTYNOTSUPPORTED);
}

// Either class id must yield an object with the IWICImagingFactory interface, while an unknown id
// gets the standard "class not registered" answer.
TEST_F(Com, BothFactoryClassesAndNoOther) {
    for (const CLSID& clsid : {CLSID_WICImagingFactory2, CLSID_WICImagingFactory}) {
        ComPtr<IWICImagingFactory> made;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory, made.putVoid()),
                  S_OK);
        EXPECT_TRUE(made);
    }
    ComPtr<IUnknown> other;
    GUID unknown = mfcompat::guidFromName("not a class");
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.putVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
