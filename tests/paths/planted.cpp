// A library planted where an attacker can write (the current directory, a
// folder a relative search path names). Loading it is the fault under
// test: it ends the process at once with a code the tests look for.
#include <unistd.h>

namespace {
__attribute__((constructor)) void plantedLibraryRuns() { _exit(97); }
}  // namespace
