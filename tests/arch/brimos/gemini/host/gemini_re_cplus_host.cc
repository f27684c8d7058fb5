// The same tests' second board: an 8139C+ in the third slot.
#include <cstdlib>

namespace {

[[maybe_unused]] const int re = setenv("ZORVEX_GEMINI_NIC", "re,8139", 1);

} // namespace
