/*
 * Makes clips with ffmpeg and gets their pictures in two ways, through an IMFSourceReader and
 * through ffmpeg's own decoder, so that the PSNR functions can compare the two. A test opens a
 * reader, sets a video output type if it wants decoded pictures, and then reads; without that type
 * the samples come as the stream stores them. The helpers report trouble as failed expectations,
 * result codes or empty results and do not stop the test, so callers check what they get.
 */
#include "reader_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace readertest {

using testsupport::run;
using testsupport::shellQuote;

std::string h264Mp4() {
    // A fixed group of 25 without scene-cut key frames puts key frames at pictures 0 and 25, which
    // is 0 s and 1 s at 25 fps.
    return clip("h264.mp4", fixtures::pictures("320x240", 25, 2) + " " + fixtures::tone(2) +
                                " -c:v libx264 -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0"
                                " -c:a aac -shortest");
}

bool haveEncoder(const std::string& name) {
    std::string list = run("ffmpeg -hide_banner -encoders 2>/dev/null").output;
    // The spaces make this a whole-word match: "libx264" is not found inside "libx264rgb". If
    // ffmpeg cannot run, the list is empty and the answer is false.
    return list.find(" " + name + " ") != std::string::npos;
}

ComPtr<IMFSourceReader> openReader(const std::string& path, bool videoProcessing) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
    if (videoProcessing) attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    ComPtr<IMFSourceReader> reader;
    HRESULT hr = MFCreateSourceReaderFromURL(testsupport::widen(path).c_str(), attributes.get(), reader.put());
    EXPECT_EQ(hr, S_OK) << path;
    return reader;
}

HRESULT setVideoOutput(IMFSourceReader* reader, REFGUID subtype) {
    // A partial type with only major type and subtype; the reader takes the frame size and the
    // rest from the stream.
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
}

std::vector<uint8_t> sampleBytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    // Copied while the buffer is locked, since the pointer is not valid after Unlock.
    std::vector<uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

HRESULT readPair(IMFAttributes* attributes, REFGUID key, UINT32& high, UINT32& low) {
    UINT64 packed = 0;
    HRESULT hr = attributes->GetUINT64(key, &packed);
    // The first value sits in the upper 32 bits: 0x00000140000000F0 gives high 320 and low 240.
    high = static_cast<UINT32>(packed >> 32);
    low = static_cast<UINT32>(packed);
    return hr;
}

std::vector<Picture> readPictures(IMFSourceReader* reader, int frames) {
    std::vector<Picture> pictures;
    // A negative count reads to the end of the stream; 0 returns without reading.
    while (frames < 0 || static_cast<int>(pictures.size()) < frames) {
        DWORD actual = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &actual, &flags, &time, sample.put());
        EXPECT_EQ(hr, S_OK);
        if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) break;
        EXPECT_TRUE(sample);
        if (!sample) break;
        Picture picture;
        ComPtr<IMFMediaType> type;
        // Asked again for each picture, so that each carries the size in force when it was read.
        reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put());
        UINT64 size = 0;
        type->GetUINT64(MF_MT_FRAME_SIZE, &size);
        picture.width = static_cast<UINT32>(size >> 32);
        picture.height = static_cast<UINT32>(size);
        picture.time = time;
        UINT32 clean = 0;
        picture.cleanPoint = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean)) && clean;
        picture.bytes = sampleBytes(sample.get());
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::vector<uint8_t> ffmpegPicture(const std::string& path, int index, const std::string& pixelFormat,
                                   const std::string& filters, bool autorotate) {
    // The backslash keeps ffmpeg from reading the comma as the end of the filter. `n` counts from
    // 0, so index 10 selects the eleventh picture, counted after `filters` have run.
    std::string chain = "select=eq(n\\," + std::to_string(index) + ")";
    if (!filters.empty()) chain = filters + "," + chain;
    // Passthrough timing keeps ffmpeg from repeating or dropping pictures to even out the gaps
    // that select leaves.
    std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error ") +
                          (autorotate ? "" : "-noautorotate ") + "-i " + shellQuote(path) +
                          " -an -fps_mode passthrough -vf " + shellQuote(chain) +
                          " -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " -";
    testsupport::CommandResult result = run(command);
    if (result.exitCode != 0) return {};
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

static double psnrOf(double squaredError, double count) {
    // Nothing to compare gives -1, which fails any sensible floor, and equal data gives 1000 in
    // place of infinity. A mean squared error of 1 gives about 48.1 dB.
    if (count == 0) return -1;
    if (squaredError == 0) return 1000.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / count));
}

double psnrBgra(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height) {
    double error = 0;
    for (int y = 0; y < height; ++y) {
        // The stride is widened before the multiplication, and a negative one walks a bottom-up
        // image.
        const uint8_t* rowA = a + static_cast<ptrdiff_t>(y) * strideA;
        const uint8_t* rowB = b + static_cast<ptrdiff_t>(y) * strideB;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // `c` stops before the fourth byte, so alpha has no say, and the divisor below is
                // three values per pixel.
                double d = double(rowA[x * 4 + c]) - double(rowB[x * 4 + c]);
                error += d * d;
            }
    }
    return psnrOf(error, 3.0 * width * height);
}

double psnrBytes(const uint8_t* a, const uint8_t* b, size_t count) {
    double error = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = double(a[i]) - double(b[i]);
        error += d * d;
    }
    return psnrOf(error, static_cast<double>(count));
}

}  // namespace readertest
