#include "interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> firstSignal{0};
std::mutex actionLock;
std::function<void()> action;

// A signal ignored when the tool starts (nohup, a script's background job)
// stays ignored, as for any program.
sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}

void watch(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        int expected = 0;
        if (!firstSignal.compare_exchange_strong(expected, signal)) {
            static const char kAgain[] = "\ncorvane: a second signal: stopping at once\n";
            ssize_t ignored = ::write(STDERR_FILENO, kAgain, sizeof kAgain - 1);
            (void)ignored;
            _exit(128 + signal);
        }
        std::lock_guard hold(actionLock);
        if (action) {
            action();
            continue;
        }
        // Nothing is under way that a stop could finish (the command line
        // is read, a question waits): end as the signal's default would,
        // saying why.
        std::fprintf(stderr, "\ncorvane: %s: stopped\n", interruptionText().c_str());
        std::fflush(stderr);
        _exit(128 + signal);
    }
}

}  // namespace

void watchInterruptions() {
    sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
}

void onInterruption(std::function<void()> stop) {
    std::lock_guard hold(actionLock);
    action = std::move(stop);
    // A signal before the action was set still stops the work.
    if (action && firstSignal.load() != 0) action();
}

int interruptionSignal() { return firstSignal.load(); }

int interruptedExitCode() { return 128 + firstSignal.load(); }

std::string interruptionText() {
    int signal = firstSignal.load();
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
    return "received signal " + std::to_string(signal) + " (" + name + ")";
}
