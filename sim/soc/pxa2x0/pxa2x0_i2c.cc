/*
 * Turns control writes into whole-byte bus transfers that finish within the write. On a start,
 * byte picks a target and keeps it in cur_ for the data bytes until stop lets it go; bytes queued
 * by master_writes take the slave path instead. update then recomputes the interrupt from status
 * and enables.
 */
#include "sim/soc/pxa2x0/pxa2x0_i2c.h"

namespace sim::pxa2x0 {

bool
PxaI2c::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case IDBR: *val = idbr; return true;
	case ICR: *val = icr; return true;
	case ISR: *val = isr | (cur_ != nullptr || slave_ ? (uint32_t)ISR_UB : 0u); return true;
	case ISAR: *val = isar; return true;
	default: return false;
	}
}

void
PxaI2c::stop()
{
	if (cur_ != nullptr)
		cur_->i2c_stop();
	cur_ = nullptr;
}

void
PxaI2c::update()
{
	if (irq_)
		irq_(((isr & ISR_BED) && (icr & ICR_BEIE)) || ((isr & ISR_SSD) && (icr & ICR_SSDIE)));
}

void
PxaI2c::byte()
{
	if (icr & ICR_START) {
		address_bytes++;
		// A repeated start ends the earlier target's transfer before the new address is matched.
		stop();
		// 0xa1 in IDBR is address 0x50 with the read bit set.
		const uint8_t addr = (uint8_t)(idbr >> 1 & 0x7f);
		reading_ = idbr & 1;
		for (I2cTarget *t : targets)
			if (t->i2c_addr() == addr && t->i2c_start(reading_))
				cur_ = t;
		isr |= ISR_ITE | (cur_ == nullptr ? (uint32_t)ISR_ACKNAK : 0u);
	} else if (reading_) {
		idbr = cur_ != nullptr ? cur_->i2c_read() : 0xff;
		isr |= ISR_IRF;
	} else if (cur_ == nullptr || !cur_->i2c_write((uint8_t)idbr)) {
		isr |= ISR_ITE | ISR_ACKNAK | ISR_BED;
	} else {
		isr |= ISR_ITE;
	}
	// Stop takes effect after the byte, so the last byte still reaches the target.
	if (icr & ICR_STOP)
		stop();
}

bool
PxaI2c::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case IDBR: idbr = val & 0xff; break;
	case ICR:
		icr = val & 0xffff;
		if (icr & ICR_UR) {
			stop();
			isr = 0;
		} else if ((icr & ICR_IUE) && (icr & ICR_TB) && slave_) {
			// Two queued bytes take three transfer-bytes: two fill IDBR, the third finds the queue
			// empty and reports the stop.
			if (from_at_ < from_master_.size()) {
				idbr = from_master_[from_at_++];
				isr |= ISR_IRF;
			} else {
				slave_ = false;
				isr |= ISR_SSD;
			}
			icr &= ~(uint32_t)ICR_TB;
		} else if ((icr & ICR_IUE) && (icr & ICR_TB)) {
			byte();
			icr &= ~(uint32_t)ICR_TB;
		}
		break;
	case ISR: isr &= ~(val & 0x7ff); break;
	case ISAR: isar = val & 0x7f; break;
	default: return false;
	}
	update();
	return true;
}

void
PxaI2c::master_writes(std::vector<uint8_t> bytes)
{
	from_master_ = std::move(bytes);
	from_at_ = 0;
	slave_ = true;
	isr = (isr & ~(uint32_t)ISR_RWM) | ISR_SAD;
	update();
}

void
PxaI2c::raise(uint32_t bits)
{
	isr |= bits;
	update();
}

} // namespace sim::pxa2x0
