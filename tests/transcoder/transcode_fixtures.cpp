#include "transcode_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>

namespace transcodetest {

using testsupport::run;
using testsupport::shellQuote;

static testsupport::ScratchDir& folder() {
    static testsupport::ScratchDir dir("transcoder");
    return dir;
}

std::string scratchFile(const std::string& name) { return folder().file(name); }

std::string smallClip() { return clip("small.mp4", fixtures::h264Aac("320x240", 25, 2)); }

std::string longClip() { return clip("long.mp4", fixtures::h264Aac("640x360", 30, 20)); }

void RecordingListener::onTranscodeFinished(int32_t value) {
    result = value;
    {
        // The result is stored before the count rises, so a waiter that sees the count reads the
        // matching result. Counting under the lock keeps the wake-up from falling between the
        // waiter's check and its sleep.
        std::lock_guard guard(lock);
        ++callCount;
    }
    called.notify_all();
    if (releaseFromInside) releaseFromInside->release();
}

bool RecordingListener::waitForCall(int seconds) {
    std::unique_lock guard(lock);
    return called.wait_for(guard, std::chrono::seconds(seconds), [&] { return callCount.load() > 0; });
}

SyncRun transcodeSync(const std::string& input, const std::string& output) {
    SyncRun outcome;
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(testsupport::widen(input).c_str(), &source);
    EXPECT_EQ(hr, S_OK) << input;
    if (SUCCEEDED(hr)) {
        testsupport::CapturedStdout progress;
        outcome.result = transcoder->transcode(source, testsupport::widen(output).c_str(), nullptr);
        outcome.printed = progress.take();
    }
    transcoder->release();
    if (source) source->Release();
    return outcome;
}

std::vector<std::string> linesOf(const std::string& printed) {
    std::vector<std::string> lines;
    std::istringstream stream(printed);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

LONGLONG readPosition(IMFMediaSource* source) {
    IMFCompatReadProgress* progress = nullptr;
    if (FAILED(source->QueryInterface(IID_IMFCompatReadProgress, reinterpret_cast<void**>(&progress)))) return -1;
    LONGLONG position = 0, duration = 0;
    progress->GetReadProgress(&position, &duration);
    progress->Release();
    return position;
}

double toneFrequency(const std::string& file, double from, double to) {
    std::string raw = folder().file("tone.raw");
    std::ostringstream command;
    command << "ffmpeg -nostdin -loglevel error -y -i " << shellQuote(file) << " -ss " << from << " -to " << to
            << " -map 0:a:0 -ac 1 -f s16le -acodec pcm_s16le -ar 44100 " << shellQuote(raw);
    if (run(command.str()).exitCode != 0) return -1;
    std::vector<uint8_t> bytes = testsupport::readFile(raw);
    size_t count = bytes.size() / 2;
    if (count < 2) return -1;
    auto sampleAt = [&](size_t i) { return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    int crossings = 0;
    for (size_t i = 1; i < count; ++i)
        if ((sampleAt(i - 1) < 0) != (sampleAt(i) < 0)) ++crossings;
    // A full wave crosses zero twice: 880 crossings in 44100 samples, one second, give 880 / 2 / 1
    // = 440 Hz.
    return crossings / 2.0 / (static_cast<double>(count) / 44100.0);
}

}  // namespace transcodetest
