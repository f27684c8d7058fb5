// The ZT100 machine for its interrupt tests: the hook "zt100_line" drives
// one of the controller's inputs (line << 1 | level), as a device would.

#include "sim/dev/mask_intc.h"
#include "tests/runner/host/runner.h"

namespace {

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "ZT100", 1);

void
hooks(sim::Machine &m)
{
	uint32_t off = 0;
	auto *ic = dynamic_cast<sim::MaskIntc *>(m.bus.find(0xE0000000u, &off));
	m.test_hooks["zt100_line"] = [ic](int64_t w) -> int64_t {
		if (ic == nullptr)
			return -1;
		ic->set_line((unsigned)(w >> 1), (w & 1) != 0);
		return 0;
	};
}

ktest_host::TestSetup setup(hooks);

} // namespace
