// The EtherLink XL tests' board: a 3c905B-TX in the third slot
// without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int ex = setenv("ZORVEX_GEMINI_NIC", "ex", 1);

} // namespace
