// The tests' machine is the TS7200 board; a reset hands control back to
// the test body, and so does a wait for a key that will not come.
#include <cstdlib>

#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	ts7200_test_escape(uint32_t how);

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "TS7200", 1);

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_reset = [](uint32_t how) { ts7200_test_escape(how); };
	m.on_console_wait_at_end = [] { ts7200_test_escape(0xFF); };
});

} // namespace
