// The module's flash at 0 on the test's machine, for the serial number's
// read: its identifier space set and its commands read back through the
// hook "vzflash" (see machdep_test.cc).

#include "sim/boards/vozavez.h"
#include "tests/runner/host/runner.h"

namespace {

sim::VozavezFlash *flash;

void
add_flash(sim::Machine &m)
{
	flash = m.add_device<sim::VozavezFlash>(0, 0x1000);
	m.test_hooks["vzflash"] = [](int64_t w) -> int64_t {
		const uint32_t arg = (uint32_t)w;
		switch (w >> 32) {
		case 1:
			flash->id_space.at((arg >> 8) & 0xfff) = (uint8_t)arg;
			return 0;
		case 2: return (int64_t)flash->commands.size();
		case 3: return flash->commands.at(arg);
		case 4: return flash->id_mode ? 1 : 0;
		default: return -1;
		}
	};
}

ktest_host::TestSetup setup(add_flash);

} // namespace
