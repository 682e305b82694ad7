// Ctrl-C (SIGINT) and kill (SIGTERM) while a command works. Their default
// action ends the process at once and leaves half-made files; here they are
// blocked in every thread (main does so before the library starts any) and
// taken by one watcher thread, which runs the command's stop action once.
// Without an action (nothing under way that a stop could finish) a signal
// ends the process at once, as its default would, saying so; so does a
// second signal, as a user pressing Ctrl-C again expects.
//
// Threading: watchInterruptions once, from main, before any other thread
// exists. onInterruption and received may be called from any thread; the
// action runs on the watcher thread, and onInterruption({}) waits until a
// running action has returned, so the objects it touches may go after it.
#pragma once

#include <functional>
#include <string>

void watchInterruptions();
void onInterruption(std::function<void()> stop);
// The signal that arrived (SIGINT, SIGTERM), or 0.
int interruptionSignal();
// The exit code for an interrupted command: 128 + the signal, as shells do.
int interruptedExitCode();
// "received signal 2 (SIGINT)".
std::string interruptionText();
