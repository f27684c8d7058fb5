// Every test's machine is the SheevaPlug: a Sheeva core and the Kirkwood
// form of the Orion model.

#include <cstdlib>

namespace {

const int board_chosen = setenv("ZORVEX_TEST_BOARD", "SHEEVAPLUG", 1);

} // namespace
