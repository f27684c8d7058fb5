// The DP83820 tests' board: the gigabit card in its slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int nic = setenv("ZORVEX_SMDK2800_NIC", "dp83820", 1);

} // namespace
