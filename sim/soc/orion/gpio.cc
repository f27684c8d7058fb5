/*
 * Models a 32-pin port as stored registers plus an input word computed on demand. A register write
 * that takes effect, or a pin change from the test side, samples data_in() first and passes it to
 * events(), which latches causes and recomputes the four group interrupts. The constructor's hooks
 * expose the pins and the write log to tests.
 */
#include "sim/soc/orion/gpio.h"

#include "sim/soc/orion/orion.h"

namespace sim::orion {

Gpio::Gpio(Machine &m)
{
	// arg = pin << 1 | level; returns Data In.
	m.test_hooks["orion.gpio_drive"] = [this](int64_t v) -> int64_t {
		// An argument of 11 drives pin 5 high.
		drive((unsigned)(v >> 1) & 31, (v & 1) != 0);
		return data_in();
	};
	m.test_hooks["orion.gpio_outputs"] = [this](int64_t) -> int64_t { return outputs(); };
	// The number of register writes so far; arg >= 0 also forgets them.
	m.test_hooks["orion.gpio_writes"] = [this](int64_t v) -> int64_t {
		int64_t n = (int64_t)writes.size();
		if (v >= 0)
			writes.clear();
		return n;
	};
}

uint32_t
Gpio::data_in() const
{
	// A set bit in oe_ makes the pin an input. Polarity inverts outputs as well as inputs.
	const uint32_t level = (pins_ & oe_) | (out_ & ~oe_);
	return level ^ pol_;
}

// Rising edges of Data In latch cause bits; a level source stays caused
// while it is active.
void
Gpio::events(uint32_t before)
{
	const uint32_t now = data_in();
	cause_ |= now & ~before;
	// A level source whose cause was just written to 0 latches again here if its input is still
	// high.
	cause_ |= now & lmask_;
	update_irq();
}

void
Gpio::update_irq()
{
	// All four groups are reported each time, so a line drops once its causes are cleared or
	// masked.
	const uint32_t active = cause_ & (mask_ | lmask_);
	if (irq)
		for (unsigned g = 0; g < 4; g++)
			irq(g, (active >> (8 * g)) & 0xff);
}

void
Gpio::drive(unsigned pin, bool level)
{
	const uint32_t before = data_in();
	// The level is kept even while the pin is an output, and shows once oe_ makes it an input.
	if (level)
		pins_ |= 1u << pin;
	else
		pins_ &= ~(1u << pin);
	events(before);
}

bool
Gpio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DATA_OUT: *val = out_; return true;
	case OUT_ENABLE: *val = oe_; return true;
	case BLINK: *val = blink_; return true;
	case POLARITY: *val = pol_; return true;
	case DATA_IN: *val = data_in(); return true;
	case CAUSE: *val = cause_; return true;
	case MASK: *val = mask_; return true;
	case LEVEL_MASK: *val = lmask_; return true;
	default: return false;
	}
}

bool
Gpio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off > LEVEL_MASK)
		return false;
	writes.emplace_back(off, val);
	// Sampled before the switch because a new polarity, direction or output value can itself cause
	// a rising edge.
	const uint32_t before = data_in();
	switch (off) {
	case DATA_OUT: out_ = val; break;
	case OUT_ENABLE: oe_ = val; break;
	case BLINK: blink_ = val; break;
	case POLARITY: pol_ = val; break;
	case DATA_IN: return true;	// read-only
	case CAUSE:
		// Writing 0 clears a bit; 1 leaves it.
		cause_ &= val;
		break;
	case MASK: mask_ = val; break;
	case LEVEL_MASK: lmask_ = val; break;
	}
	events(before);
	return true;
}

Gpio *
attach_gpio(Machine &m)
{
	// The Soc must already be on the machine, or irq stays empty and no interrupt is delivered.
	Soc *soc = soc_of(m);
	const uint32_t base = soc != nullptr ? soc->cfg.regbase : 0xF1000000;
	Gpio *g = m.add_device<Gpio>(base + 0x10100, 0x100, m);
	if (soc != nullptr)
		g->irq = [soc](unsigned group, bool level) { soc->set_line(6 + group, level); };
	return g;
}

} // namespace sim::orion
