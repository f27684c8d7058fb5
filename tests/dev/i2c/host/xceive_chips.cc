// The XC5000 at 0x61 and an XC3028 at 0x62 on the DE2120's TWSI bus.
#include <map>
#include <memory>

#include "tests/runner/host/runner.h"
#include "sim/dev/xceive.h"
#include "sim/soc/orion/twsi.h"

namespace {

void
setup(sim::Machine &m)
{
	static std::map<sim::Machine *, std::unique_ptr<sim::XceiveTuner>> xc5k, xc3028;
	for (auto &d : m.devices)
		if (auto *t = dynamic_cast<sim::orion::Twsi *>(d.get())) {
			xc5k[&m] = std::make_unique<sim::XceiveTuner>(m, "xc5k", 0x61);
			xc3028[&m] = std::make_unique<sim::XceiveTuner>(m, "xc3028", 0x62);
			t->add_target(xc5k[&m].get());
			t->add_target(xc3028[&m].get());
		}
}

ktest_host::TestSetup xceive_setup(setup);

} // namespace
