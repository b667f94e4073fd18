// What the fuzz targets share: the sandbox world they run in, and the checks
// that end a run with a report libFuzzer keeps as a crash.
#ifndef HOSTNAME_FUZZ_WORLD_H
#define HOSTNAME_FUZZ_WORLD_H

#include "sandbox.h"

#include <string>

namespace fuzz {

// Enters the sandbox and makes a fresh world, once per process; aborts when
// that fails.
void enter(const sandbox::World& world = sandbox::World());

// Aborts with the text when the condition does not hold.
void check(bool holds, const std::string& what);

// 1 to 63 of A-Z, a-z, 0-9, '-', '.', '_': the names the device accepts.
bool is_acceptable(const std::string& name);

// The system files and the kernel's name hold name.
bool is_applied(const std::string& name);

}  // namespace fuzz

#endif
