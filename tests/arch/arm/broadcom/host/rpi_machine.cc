// The tests' machine is the RPI board, its units' models at their places.
#include <cstdlib>

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "RPI", 1);

} // namespace
