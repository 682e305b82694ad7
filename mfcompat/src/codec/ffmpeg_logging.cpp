// FFmpeg's libraries write their own diagnostics to standard error: progress
// and statistics (the AAC encoder's "Qavg" line), and for every damaged
// packet a line such as "[h264 @ 0x...] no frame!". A platform layer keeps
// the host's standard error for the host: what FFmpeg meets reaches callers
// as HRESULTs and dropped samples, so its own lines go nowhere.
//
// The callback is installed once, when the library is loaded, before any
// FFmpeg object exists; FFmpeg reads it on every thread that logs.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

namespace {

void dropLogLine(void*, int, const char*, va_list) {}

const bool ffmpegLogRouted = (av_log_set_callback(dropLogLine), av_log_set_level(AV_LOG_QUIET), true);

}  // namespace
