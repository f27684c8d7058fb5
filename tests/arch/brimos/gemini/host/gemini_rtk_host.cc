// The RTL8139 tests' board: the card in its slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int rtk = setenv("ZORVEX_GEMINI_RTK", "1", 1);

} // namespace
