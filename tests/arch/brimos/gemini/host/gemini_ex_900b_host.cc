// The EtherLink XL tests' board: a 3c900B-TPO (native 10BASE-T, no MII)
// in the third slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int ex = setenv("ZORVEX_GEMINI_NIC", "ex,900b", 1);

} // namespace
