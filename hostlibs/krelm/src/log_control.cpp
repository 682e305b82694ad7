/*
 * Keeps the process's table of logging modules: for each name, the values of its last registration
 * and a count of registrations. Callers reach it through one controller, whose methods hold the
 * same mutex for a whole lookup or update, so the values read together come from a single
 * registration.
 */
#include "krelm/log_control.h"

#include <map>
#include <mutex>
#include <string>

namespace qdv {

struct Registration {
    int32_t count = 0;
    uint32_t levelMask = 0;
    uint32_t outputs = 0;
    uint32_t flags = 0;
};

struct log_control_t::state {
    mutable std::mutex lock;
    std::map<std::string, Registration> modules;
};

log_control_t::log_control_t() : self(new state) {}
log_control_t::~log_control_t() { delete self; }

log_control_t* log_control_t::instance() {
    // Never destroyed: modules may log from static destructors of other
    // libraries.
    static log_control_t* controller = new log_control_t;
    return controller;
}

int32_t log_control_t::register_module(uint32_t levelMask, const char* name, uint32_t outputs, log_it*,
                                       uint32_t flags) {
    if (!name) return -1;
    std::lock_guard guard(self->lock);
    // The first use of a name creates a zeroed entry, so that call returns 1. A later one
    // overwrites the masks and returns 2, then 3.
    Registration& entry = self->modules[name];
    entry.count += 1;
    entry.levelMask = levelMask;
    entry.outputs = outputs;
    entry.flags = flags;
    return entry.count;
}

int32_t log_control_t::registration_count(const char* name) const {
    if (!name) return 0;
    std::lock_guard guard(self->lock);
    auto it = self->modules.find(name);
    return it == self->modules.end() ? 0 : it->second.count;
}

bool log_control_t::last_registration(const char* name, uint32_t* levelMask, uint32_t* outputs,
                                      uint32_t* flags) const {
    if (!name) return false;
    std::lock_guard guard(self->lock);
    auto it = self->modules.find(name);
    if (it == self->modules.end()) return false;
    // Each output pointer may be null; when the name is unknown, none is written.
    if (levelMask) *levelMask = it->second.levelMask;
    if (outputs) *outputs = it->second.outputs;
    if (flags) *flags = it->second.flags;
    return true;
}

}  // namespace qdv
