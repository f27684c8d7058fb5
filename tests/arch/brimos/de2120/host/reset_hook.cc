// A board reset hands control back to the test body instead of ending the
// test's process; the SoC's soft reset is only counted.
#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	brimos_reset_escape(uint32_t how);

namespace {
ktest_host::TestSetup setup([](sim::Machine &m) {
	m.on_reset = [](uint32_t how) { brimos_reset_escape(how); };
	m.test_hooks["orion.resets"](0);
});
} // namespace
