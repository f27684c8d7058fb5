// The AU8522 at 0x47 and the LGDT3303 at 0x0e on the DE2120's TWSI bus.
#include <map>
#include <memory>

#include "tests/runner/host/runner.h"
#include "sim/dev/tvdemod.h"
#include "sim/soc/orion/twsi.h"

namespace {

void
setup(sim::Machine &m)
{
	static std::map<sim::Machine *, std::unique_ptr<sim::TvDemod>> au, lg;
	for (auto &d : m.devices)
		if (auto *t = dynamic_cast<sim::orion::Twsi *>(d.get())) {
			au[&m] = std::make_unique<sim::TvDemod>(m, "au8522", 0x47, 2);
			lg[&m] = std::make_unique<sim::TvDemod>(m, "lg3303", 0x0e, 1);
			t->add_target(au[&m].get());
			t->add_target(lg[&m].get());
		}
}

ktest_host::TestSetup tvdemod_setup(setup);

} // namespace
