// The SiS 900 tests' board: the card (revision 0x91) in its slot without
// a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int nic = setenv("ZORVEX_SMDK2800_NIC", "sis900", 1);

} // namespace
