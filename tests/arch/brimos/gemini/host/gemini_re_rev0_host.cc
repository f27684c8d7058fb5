// The same tests' third board: an 8169 of the first revision, which the
// driver checks by looping a frame back at attach.
#include <cstdlib>

namespace {

[[maybe_unused]] const int re = setenv("ZORVEX_GEMINI_NIC", "re,rev=0", 1);

} // namespace
