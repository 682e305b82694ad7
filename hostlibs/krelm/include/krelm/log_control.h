// krelm: the host's logging library. Modules register under a name with a
// level mask and sinks; corvane registers "SYS_CODEC" once per process.
//
// Threading: the controller is a process-wide singleton created on first
// use; every member function may be called from any thread.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
// krelm.dll's members carry MSVC's decorated names, as the MSVC-built
// library of the hosts has them. A mingw build of krelm.dll exports them
// under those names through a generated .def file (instead of dllexport,
// which would export GCC's names), and its import library lets GCC callers
// import them by those names.
#if defined(KRELM_BUILDING) && defined(_MSC_VER)
#define KRELM_API __declspec(dllexport)
#elif defined(KRELM_BUILDING)
#define KRELM_API
#else
#define KRELM_API __declspec(dllimport)
#endif
#else
#define KRELM_API __attribute__((visibility("default")))
#endif

namespace qdv {

// A log sink; modules may register without one (null).
class log_it;

class KRELM_API log_control_t {
public:
    // The process's controller.
    static log_control_t* instance();

    // Registers (or re-registers) a module. `levelMask` selects the levels
    // that are logged, `outputs` and `flags` the destinations; `sink` may be
    // null. Returns the number of registrations of that name so far.
    int32_t register_module(uint32_t levelMask, const char* name, uint32_t outputs, log_it* sink, uint32_t flags);

    // How many times `name` was registered in this process.
    int32_t registration_count(const char* name) const;

    // The values of the last registration of `name`; false if never registered.
    bool last_registration(const char* name, uint32_t* levelMask, uint32_t* outputs, uint32_t* flags) const;

private:
    log_control_t();
    ~log_control_t();
    log_control_t(const log_control_t&) = delete;
    log_control_t& operator=(const log_control_t&) = delete;
    struct state;
    state* self;
};

}  // namespace qdv
