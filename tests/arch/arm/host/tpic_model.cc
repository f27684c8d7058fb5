// A test interrupt controller: 32 lines, a cause register (write 1 to
// clear) and an enable mask. The core's IRQ input follows cause & mask.
// Tests assert a line through the test hook "arm_tpic_assert", or as a
// device event later in virtual time through "arm_tpic_assert_after".

#include <cstdint>

#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/arch/arm/tpic_regs.h"

namespace {

struct TestPic : sim::Device {
	sim::Machine *m;
	uint32_t cause = 0, mask = 0;

	explicit TestPic(sim::Machine *mm) : m(mm) {}
	const char *name() const override { return "arm-test-pic"; }
	void update() { m->set_irq((cause & mask) != 0); }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 4)
			return false;
		switch (off) {
		case TPIC_CAUSE:
			*val = cause;
			return true;
		case TPIC_MASK:
			*val = mask;
			return true;
		}
		return false;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 4)
			return false;
		switch (off) {
		case TPIC_CAUSE:
			cause &= ~val;
			break;
		case TPIC_MASK:
			mask = val;
			break;
		default:
			return false;
		}
		update();
		return true;
	}
};

void
setup(sim::Machine &m)
{
	TestPic *pic = m.add_device<TestPic>(TPIC_BASE, TPIC_SIZE, &m);
	m.test_hooks["arm_tpic_assert"] = [pic](int64_t irq) -> int64_t {
		pic->cause |= 1u << irq;
		pic->update();
		return 0;
	};
	// A device event: the line in the low byte rises after the delay in
	// nanoseconds held in the bits above it.
	m.test_hooks["arm_tpic_assert_after"] = [pic, &m](int64_t arg) -> int64_t {
		const unsigned irq = (unsigned)(arg & 0xff);
		m.clock.schedule_in((uint64_t)arg >> 8, [pic, irq] {
			pic->cause |= 1u << irq;
			pic->update();
		});
		return 0;
	};
}

ktest_host::TestSetup tpic_setup(setup);

} // namespace
