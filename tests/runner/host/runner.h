// Host-side hooks for kernel-world tests: a test executable's host sources
// may add device models to every test's fresh machine.
#pragma once

#include "sim/machine/machine.h"

namespace ktest_host {

struct TestSetup {
	explicit TestSetup(void (*fn)(sim::Machine &));
};

// A board option every test's machine boots with, as --board-opt gives it
// to an image (a test executable also takes --board-opt NAME=VALUE).
struct BoardOptionPreset {
	BoardOptionPreset(const char *name, const char *value);
};

} // namespace ktest_host
