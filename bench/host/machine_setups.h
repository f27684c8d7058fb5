// The set-up hooks of the tests' host files (ktest_host::TestSetup), for a
// benchmark that links such a file: run on its machine.
#pragma once

namespace sim {
class Machine;
}

void	bench_machine_setups(sim::Machine &m);
