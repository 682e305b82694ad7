#include "core/log_module.h"

#include <cstdlib>

#include "core/platform.h"
#include "krelm/log_control.h"

static INIT_ONCE logRegistrationOnce = INIT_ONCE_STATIC_INIT;

namespace {
// Marks the one-time initialisation failed if the registration throws, so
// that a later call tries again.
class FailedInitGuard {
public:
    ~FailedInitGuard() {
        if (armed && !InitOnceComplete(&logRegistrationOnce, INIT_ONCE_INIT_FAILED, nullptr)) std::abort();
    }
    void disarm() { armed = false; }

private:
    bool armed = true;
};
}  // namespace

void registerLogModule() {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&logRegistrationOnce, 0, &pending, nullptr)) std::abort();
    if (!pending) return;
    {
        FailedInitGuard guard;
        qdv::log_control_t::instance()->register_module(31, "SYS_CODEC", 3, nullptr, 3);
        guard.disarm();
    }
    if (!InitOnceComplete(&logRegistrationOnce, 0, nullptr)) std::abort();
}
