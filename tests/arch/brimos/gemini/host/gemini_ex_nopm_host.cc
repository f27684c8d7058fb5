// The EtherLink XL tests' board: a 3c905B-TX without power management in
// the third slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int ex = setenv("ZORVEX_GEMINI_NIC", "ex,nopm", 1);

} // namespace
