// Uses every exported member of qdv::log_control_t once, as an importing
// host would. msvc_names.sh compiles it with clang's MSVC target and with
// the mingw compiler and pairs the imported symbols, so that the Windows
// krelm.dll exports, and its callers import, the names an MSVC-built
// krelm.dll has.
#include "krelm/log_control.h"

void useEveryMember() {
    qdv::log_control_t* controller = qdv::log_control_t::instance();
    controller->register_module(0, "", 0, nullptr, 0);
    controller->registration_count("");
    controller->last_registration("", nullptr, nullptr, nullptr);
}
