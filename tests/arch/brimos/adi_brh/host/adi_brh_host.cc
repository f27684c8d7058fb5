// The tests' machine is the ADI BRH board; a power-off or reset hands
// control back to the test body, and a wait for a key that will not come
// does too.
#include <cstdlib>

#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	brh_test_escape(uint32_t how);

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "ADI_BRH", 1);

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_reset = [](uint32_t how) { brh_test_escape(how); };
	m.on_console_wait_at_end = [] { brh_test_escape(0xFF); };
});

} // namespace
