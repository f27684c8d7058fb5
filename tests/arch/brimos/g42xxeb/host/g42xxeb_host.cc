// The tests' machine is the TWINTAIL board.
#include <cstdlib>

#include "tests/runner/host/runner.h"

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "TWINTAIL", 1);

ktest_host::TestSetup setup([](sim::Machine &m) { m.console_input_ended = true; });

} // namespace
