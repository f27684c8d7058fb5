// The tests' machine is the GEMINI board; a reset hands control back to
// the test body, and so does a wait for a key that will not come.
#include <cstdlib>

#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	gemini_test_escape(uint32_t how);

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "GEMINI", 1);

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_reset = [](uint32_t how) { gemini_test_escape(how); };
	m.on_console_wait_at_end = [] { gemini_test_escape(0xFF); };
});

} // namespace
