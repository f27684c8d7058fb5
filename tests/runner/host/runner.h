// Host-side hooks for kernel-world tests: a test executable's host sources
// may add device models to every test's fresh machine.
#pragma once

#include "sim/machine/machine.h"

namespace ktest_host {

struct TestSetup {
	explicit TestSetup(void (*fn)(sim::Machine &));
};

} // namespace ktest_host
