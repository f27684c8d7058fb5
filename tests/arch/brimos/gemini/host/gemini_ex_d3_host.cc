// The EtherLink XL tests' board: a 3c905B-TX found in D3 in the third slot
// without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int ex = setenv("ZORVEX_GEMINI_NIC", "ex,d3", 1);

} // namespace
