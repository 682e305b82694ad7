#include "mfplay/x_error_guard.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <map>
#include <mutex>

namespace mfcompat::mfplay {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
using Sync = int (*)(Display*, Bool);

struct Guard {
    std::mutex lock;
    std::map<XID, std::atomic<bool>*> windows;
    ErrorHandler previous = nullptr;
    Sync sync = nullptr;
    bool installed = false;
};

Guard& guard() {
    static Guard* instance = new Guard();  // outlives every player and the handler's last call
    return *instance;
}

int onXError(Display* display, XErrorEvent* error) {
    Guard& g = guard();
    ErrorHandler next = nullptr;
    {
        std::lock_guard hold(g.lock);
        auto found = g.windows.find(error->resourceid);
        if (found != g.windows.end()) {
            found->second->store(true);
            return 0;
        }
        next = g.previous;
    }
    return next ? next(display, error) : 0;
}

// The X library SDL loaded (this platform does not link it); its handle
// stays open for the handler's life.
bool install(Guard& g) {
    if (g.installed) return true;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return false;
    auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
    g.sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    if (!setHandler || !g.sync) {
        dlclose(x11);
        return false;
    }
    g.previous = setHandler(&onXError);
    g.installed = true;
    return true;
}

}  // namespace

bool guardWindow(uintptr_t window, std::atomic<bool>* lost) {
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    if (!install(g)) return false;
    g.windows[static_cast<XID>(window)] = lost;
    return true;
}

void unguardWindow(void* display, uintptr_t window) {
    Guard& g = guard();
    Sync sync = nullptr;
    {
        std::lock_guard hold(g.lock);
        sync = g.sync;
    }
    // Outside the lock: the handler takes it while XSync reads the errors.
    if (sync && display) sync(static_cast<Display*>(display), False);
    std::lock_guard hold(g.lock);
    g.windows.erase(static_cast<XID>(window));
}

}  // namespace mfcompat::mfplay
