// The test machine's clock ticks as a board's does, so the display
// console's wait for a key no keyboard will send (its wait for the next
// event) passes time instead of finding nothing to wait for.
#include "tests/runner/host/runner.h"

namespace {

void
tick(sim::Machine *m)
{
	m->clock.schedule(m->clock.now() + 10000000ull, [m] { tick(m); });
}

ktest_host::TestSetup setup([](sim::Machine &m) { tick(&m); });

} // namespace
