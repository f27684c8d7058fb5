// The RTL8169 tests' board: an 8169 in the third slot without a cable.
#include <cstdlib>

namespace {

[[maybe_unused]] const int re = setenv("ZORVEX_GEMINI_NIC", "re", 1);

} // namespace
