/*
 * Models an I2C master as a state machine whose state is the last status code. Clearing the
 * interrupt flag in CONTROL, or asking for START or STOP while it is clear, runs step, which acts
 * on the target at once and schedules the result. finish then publishes the status, sets the flag
 * and raises the interrupt. A nonzero pending_ marks a step in flight and keeps a second from
 * starting.
 */
#include "sim/soc/orion/twsi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "sim/boards/boards.h"
#include "sim/dev/pcf8563.h"
#include "sim/soc/orion/orion.h"

namespace sim::orion {

Twsi::Twsi(Machine &m) : m_(m)
{
	const char *env = board_option("twsi");
	held_low = env != nullptr && strcmp(env, "held-low") == 0;
	m.test_hooks["twsi.status"] = [this](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)statuses.size();
		return (size_t)i < statuses.size() ? statuses[(size_t)i] : -1;
	};
	m.test_hooks["twsi.clear"] = [this](int64_t) -> int64_t {
		statuses.clear();
		return 0;
	};
}

I2cTarget *
Twsi::find(uint16_t addr)
{
	for (I2cTarget *t : targets_)
		if (t->i2c_addr() == addr)
			return t;
	return nullptr;
}

void
Twsi::update_irq()
{
	if (irq)
		irq((control_ & C_INTEN) != 0 && (control_ & C_IFLG) != 0);
}

void
Twsi::finish(uint8_t status)
{
	pending_ = 0;
	status_ = status;
	statuses.push_back(status);
	control_ |= C_IFLG;
	update_irq();
}

// The step the control register asks for, begun when the flag is cleared.
void
Twsi::step()
{
	// Nothing is scheduled, so software waits for a flag that never comes.
	if (held_low)
		return;
	if ((control_ & C_STOP) != 0) {
		control_ &= ~(C_STOP | C_START);
		if (cur_ != nullptr)
			cur_->i2c_stop();
		cur_ = nullptr;
		owned_ = false;
		tenbit_ = false;
		// The stop completes without setting the flag: status goes idle.
		pending_ = m_.clock.schedule_in(kBitNs, [this] {
			pending_ = 0;
			status_ = 0xf8;
			statuses.push_back(0xf8);
		});
		return;
	}
	if ((control_ & C_START) != 0) {
		control_ &= ~C_START;
		// A START while the bus is already owned is a repeated one and reports 0x10.
		const uint8_t st = owned_ ? 0x10 : 0x08;
		owned_ = true;
		tenbit_ = false;
		pending_ = m_.clock.schedule_in(kBitNs, [this, st] { finish(st); });
		return;
	}

	uint8_t st;
	switch (status_) {
	case 0x08:
	case 0x10: {
		// The address byte.
		reading_ = (data_ & 1) != 0;
		if ((data_ & 0xf8) == 0xf0) {
			tenbit_ = true;
			// Bits 1 and 2 become address bits 8 and 9: 0xf2 gives 0x100, and a second byte of
			// 0x34 makes 0x134. No target can be looked up until then, so this byte is always
			// acknowledged.
			tenbit_hi_ = (uint16_t)((data_ & 6) << 7);
			st = reading_ ? 0x40 : 0x18;
			break;
		}
		// A repeated START to another address ends the old target's transfer first.
		if (cur_ != nullptr && cur_ != find(data_ >> 1))
			cur_->i2c_stop();
		cur_ = find(data_ >> 1);
		const bool ack = cur_ != nullptr && cur_->i2c_start(reading_);
		if (!ack)
			cur_ = nullptr;
		// Byte 0xa3 reads from address 0x51 and gives 0x40 if acknowledged, else 0x48.
		st = reading_ ? (ack ? 0x40 : 0x48) : (ack ? 0x18 : 0x20);
		break;
	}
	case 0x18:
	case 0x28:
		if (tenbit_ && status_ == 0x18) {
			// The second byte of a 10-bit address: no such devices here.
			tenbit_ = false;
			cur_ = find((uint16_t)(tenbit_hi_ | data_));
			const bool ack = cur_ != nullptr && cur_->i2c_start(reading_);
			st = ack ? (reading_ ? 0xe0 : 0xd0) : 0x20;
			break;
		}
		st = cur_ != nullptr && cur_->i2c_write(data_) ? 0x28 : 0x30;
		break;
	case 0x40:
	case 0x50:
		if (tenbit_ && status_ == 0x40) {
			tenbit_ = false;
			cur_ = find((uint16_t)(tenbit_hi_ | data_));
			const bool ack = cur_ != nullptr && cur_->i2c_start(true);
			st = ack ? 0xe0 : 0x20;
			break;
		}
		// With no target the byte reads as 0xff. C_AAK decides whether reading can go on, since
		// 0x58 has no case here.
		data_ = cur_ != nullptr ? cur_->i2c_read() : 0xff;
		st = (control_ & C_AAK) != 0 ? 0x50 : 0x58;
		break;
	default:
		// Nothing to do from here without START or STOP.
		return;
	}
	pending_ = m_.clock.schedule_in(kByteNs, [this, st] { finish(st); });
}

bool
Twsi::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DATA:
		*val = data_;
		return true;
	case CONTROL:
		*val = control_;
		return true;
	case STATUS:
		*val = status_;
		return true;
	default:
		return false;
	}
}

bool
Twsi::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case DATA:
		data_ = (uint8_t)val;
		return true;
	case CONTROL: {
		// Sampled before control_ is overwritten. Writing the flag as 1 only keeps one already
		// set.
		const bool was_set = (control_ & C_IFLG) != 0;
		// START and STOP stay asked for until a step takes them.
		control_ = (val & (C_INTEN | C_ENAB | C_START | C_STOP | C_AAK)) |
		    (control_ & (C_START | C_STOP)) | (was_set && (val & C_IFLG) ? (uint32_t)C_IFLG : 0u);
		const bool cleared = was_set && (val & C_IFLG) == 0;
		if ((control_ & C_ENAB) != 0 && pending_ == 0 &&
		    (cleared || (!was_set && (val & (C_START | C_STOP)) != 0)))
			step();
		update_irq();
		return true;
	}
	case SOFTRESET:
		// Otherwise the old step would finish later and set the flag on a reset controller.
		if (pending_ != 0)
			m_.clock.cancel(pending_);
		pending_ = 0;
		if (cur_ != nullptr)
			cur_->i2c_stop();
		cur_ = nullptr;
		control_ = 0;
		status_ = 0xf8;
		owned_ = false;
		tenbit_ = false;
		update_irq();
		return true;
	default:
		return false;
	}
}

Twsi *
attach_twsi(Machine &m)
{
	Soc *soc = soc_of(m);
	const uint32_t base = soc != nullptr ? soc->cfg.regbase : 0xF1000000;
	Twsi *t = m.add_device<Twsi>(base + 0x11000, 0x1000, m);
	if (soc != nullptr)
		t->irq = soc->irq_line(5);
	auto rtc = std::make_shared<Pcf8563>(m);
	// The machine holds the shared pointer, because add_target is given only a raw one.
	m.parts[t] = rtc;
	t->add_target(rtc.get());
	return t;
}

} // namespace sim::orion
