// FFmpeg's libraries print progress and statistics (the AAC encoder's
// "Qavg" line, for one) at their default level. A platform layer stays quiet
// on the host's standard error unless something failed.
extern "C" {
#include <libavutil/log.h>
}

namespace {
const int ffmpegLogLevel = (av_log_set_level(AV_LOG_ERROR), AV_LOG_ERROR);
}
