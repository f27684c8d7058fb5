// The DP83815 tests' board: the card in its slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int nic = setenv("ZORVEX_SMDK2800_NIC", "dp83815", 1);

} // namespace
