// The RS5C372 on the DE2120's TWSI bus at 0x32, beside the PCF8563.
#include <map>
#include <memory>

#include "tests/runner/host/runner.h"
#include "sim/dev/rs5c372.h"
#include "sim/soc/orion/twsi.h"

namespace {

void
setup(sim::Machine &m)
{
	static std::map<sim::Machine *, std::unique_ptr<sim::Rs5c372>> chips;
	for (auto &d : m.devices)
		if (auto *t = dynamic_cast<sim::orion::Twsi *>(d.get())) {
			auto &chip = chips[&m];
			chip = std::make_unique<sim::Rs5c372>(m);
			t->add_target(chip.get());
		}
}

ktest_host::TestSetup rs5c372_setup(setup);

} // namespace
