/*
 * Keeps the functions that TestSetup constructors register and runs them in that order on a given
 * machine.
 */
#include <vector>

#include "bench/host/machine_setups.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

std::vector<void (*)(sim::Machine &)> &
setups()
{
	// Built on first use, so static TestSetup objects may register in any link order.
	static std::vector<void (*)(sim::Machine &)> v;
	return v;
}

} // namespace

ktest_host::TestSetup::TestSetup(void (*fn)(sim::Machine &))
{
	setups().push_back(fn);
}

void
bench_machine_setups(sim::Machine &m)
{
	for (auto fn : setups())
		fn(m);
}
