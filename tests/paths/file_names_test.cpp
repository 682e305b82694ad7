// File names beyond ASCII, as hosts pass them: UTF-8 bytes to the
// pipeline's open, wide strings to the thumbnail, in a process that never
// called setlocale (the "C" locale, where the C library converts nothing
// beyond ASCII) and in a UTF-8 locale.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Ten grey frames with a moving bar, pushed whole.
int32_t recordShortFile(const std::string& path) {
    sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
    int32_t result = pipeline->open(path.c_str());
    if (result == 0) result = pipeline->setVideoFormat(320, 240, 25.0f);
    std::vector<uint8_t> frame(320 * 240 * 3 / 2, 128);
    const uint8_t* planes[3] = {frame.data(), frame.data() + 320 * 240, frame.data() + 320 * 240 * 5 / 4};
    int32_t widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120}, strides[3] = {320, 160, 160};
    for (int i = 0; result == 0 && i < 10; ++i) {
        for (int row = 0; row < 240; ++row) frame[row * 320 + i * 30] = 235;
        result = pipeline->pushVideoFrame(0, 0, 320, 240, 0, planes, widths, heights, strides, 0, i * 40);
    }
    if (result == 0) result = pipeline->stop();
    pipeline->release();
    return result;
}

struct Locale {
    const char* name;  // nullptr: as the process started
};

class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing in this program sets a locale: the process is in "C".
        ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
        clip = dir.file("clip.mp4");
        ASSERT_TRUE(fixtures::make(clip, fixtures::h264()));
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
    ScratchDir dir{"names"};
    std::string clip;
};

}  // namespace

TEST_F(FileNames, NamesBeyondAsciiWorkInEveryLocale) {
    const char* names[] = {
        "plain",
        "two  spaces and a trailing one ",
        "caf\u00e9",                          // é, two bytes
        "\u65e5\u672c/\u6620\u50cf 1",        // 日本/映像 1: three bytes each, in a folder of its own
        "clapper \U0001F3AC",                 // four bytes
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        for (const char* name : names) {
            SCOPED_TRACE(std::string(locale) + ": " + name);
            std::string stem = dir.file(std::string(locale) + " " + name);
            fs::create_directories(fs::path(stem).parent_path());
            fs::copy_file(clip, stem + ".mp4");
            EXPECT_EQ(GetThumbNail2(widen(stem + ".mp4").c_str(), widen(stem + ".jpg").c_str(), 160, 90), S_OK);
            EXPECT_EQ(probeStream(stem + ".jpg", "v:0", "codec_name"), "mjpeg");
            EXPECT_EQ(recordShortFile(stem + " recorded.mp4"), 0);
            EXPECT_EQ(countVideoFrames(stem + " recorded.mp4"), 10);
        }
    }
}

TEST_F(FileNames, WhatNoEncodingHoldsIsRefusedNeverGarbled) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        SCOPED_TRACE(locale);
        // A byte that begins no UTF-8 sequence, and a lone surrogate.
        EXPECT_EQ(recordShortFile(dir.file("latin1 \xe9.mp4")), CORVANE_PIP_OPEN_E_NOT_CREATED);
        std::wstring surrogate = widen(dir.file("x")) + L"\xD800.jpg";
        EXPECT_EQ(GetThumbNail2(widen(clip).c_str(), surrogate.c_str(), 0, 0),
                  HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.path() != clip;
        EXPECT_EQ(entries, 0u);
    }
}
