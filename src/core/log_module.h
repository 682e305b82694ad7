// Registers the library's log module "SYS_CODEC" with the host's logging
// library, once per process. Concurrent first callers wait until the first
// has finished; an exception from the logging library propagates and the
// next call tries again.
#pragma once

void registerLogModule();
