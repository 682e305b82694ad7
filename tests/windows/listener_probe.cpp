// Calls a host's listeners exactly as the library does: built by the same
// compiler from the same header. The MSVC smoke host hands it listeners of
// its own and checks that each call arrived in the right slot with its
// argument (the player and the transcoder call them only on paths wine
// cannot reach).
#include "corvane/corvane.h"

extern "C" __declspec(dllexport) void probeListeners(corvane_impl::MFPListener* player,
                                                     corvane_impl::MFTListener* transcoder) {
    player->onPlayerEvent(6);
    player->onPlayerError(static_cast<int32_t>(0xC00D36C4));
    transcoder->onTranscodeFinished(-2);
}
