/*
 * Models three small units that act only when the ARM reads or writes a register; none schedules
 * clock events. A write to Bsc's C register runs start(), which picks the target, then each FIFO
 * access moves one byte until left_ reaches zero and end() closes the transfer. Spi::move() shifts
 * bytes from tx_ to rx_ and must run before update(), which derives the interrupt level from both
 * queues. Rng draws from a seeded generator, so the same seed and reads repeat the same data.
 */
#include "sim/soc/bcm2835/units.h"

#include <algorithm>

namespace sim::bcm2835 {

void
Bsc::end(uint32_t bits)
{
	if (cur_ != nullptr)
		cur_->i2c_stop();
	cur_ = nullptr;
	left_ = 0;
	status = (status & ~S_TA) | bits | S_DONE;
}

void
Bsc::start()
{
	reading_ = (c & C_READ) != 0;
	log.push_back({reading_, addr & 0x7f, dlen});
	// S_ERR is left as it was: it stays set across transfers until a one is written to it in S.
	status &= ~(S_TA | S_DONE);
	cur_ = nullptr;
	left_ = dlen;
	// With S_TA set and cur_ null, FIFO accesses do nothing, so the transfer stays active until
	// the driver disables the controller or starts again.
	if (stall) {
		status |= S_TA;
		return;
	}
	for (I2cTarget *t : targets)
		if (t->i2c_addr() == (addr & 0x7f))
			cur_ = t;
	if (cur_ != nullptr && reading_ && nack_reads > 0) {
		nack_reads--;
		cur_ = nullptr;
	}
	// A target that refuses is forgotten before end(), so it gets no i2c_stop().
	if (cur_ == nullptr || !cur_->i2c_start(reading_)) {
		cur_ = nullptr;
		end(S_ERR);
		return;
	}
	status |= S_TA;
	if (left_ == 0)
		end(0);
}

bool
Bsc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case C: *val = c; return true;
	case S: {
		uint32_t s = status;
		if ((s & S_TA) && !stall && cur_ != nullptr) {
			if (!reading_)
				s |= S_TXD;
			else if (left_ > 0)
				s |= S_RXD;
		}
		*val = s;
		return true;
	}
	case DLEN: *val = (status & S_TA) ? left_ : dlen; return true;
	case A: *val = addr; return true;
	case FIFO:
		*val = 0;
		if ((status & S_TA) && reading_ && cur_ != nullptr && left_ > 0) {
			*val = cur_->i2c_read();
			// With dlen 2, the first read leaves left_ at 1 and the second ends the transfer,
			// setting S_DONE and dropping S_TA.
			if (--left_ == 0)
				end(0);
		}
		return true;
	case DIV: *val = div; return true;
	}
	return off < SIZE ? (*val = 0, true) : false;
}

bool
Bsc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case C:
		c = val & 0x87b1;
		// Disabled, the controller drops the transfer it was making.
		if (!(c & C_I2CEN) && (status & S_TA)) {
			if (cur_ != nullptr)
				cur_->i2c_stop();
			cur_ = nullptr;
			left_ = 0;
			status &= ~S_TA;
		}
		if ((c & C_I2CEN) && (c & C_ST))
			start();
		c &= ~C_ST;
		return true;
	case S:
		status &= ~(val & (S_DONE | S_ERR | S_CLKT));
		return true;
	case DLEN: dlen = val & 0xffff; return true;
	case A: addr = val & 0x7f; return true;
	case FIFO:
		if ((status & S_TA) && !reading_ && cur_ != nullptr && left_ > 0) {
			if (!cur_->i2c_write((uint8_t)val)) {
				end(S_ERR);
				return true;
			}
			if (--left_ == 0)
				end(0);
		}
		return true;
	case DIV: div = val & 0xffff; return true;
	}
	return off < SIZE;
}

// Bytes cross the wire at once while the receive FIFO has room; the slave
// answers each byte with its complement.
void
Spi::move()
{
	while ((cs & CS_TA) && !tx_.empty() && rx_.size() < kFifo) {
		const uint8_t b = tx_.front();
		tx_.pop_front();
		// Select value 3 has no slave of its own and is logged under wire[0].
		wire[(cs & 3) < 3 ? (cs & 3) : 0].push_back(b);
		rx_.push_back((uint8_t)~b);
	}
}

uint32_t
Spi::status() const
{
	uint32_t s = cs;
	if ((cs & CS_TA) && tx_.empty())
		s |= CS_DONE;
	if (!rx_.empty())
		s |= CS_RXD;
	if (tx_.size() < kFifo)
		s |= CS_TXD;
	// Three quarters of 64: set from 48 waiting bytes.
	if (rx_.size() >= kFifo * 3 / 4)
		s |= CS_RXR;
	return s;
}

void
Spi::update()
{
	const uint32_t s = status();
	const bool level = (s & CS_TA) && (((s & CS_INTD) && (s & CS_DONE)) ||
	    ((s & CS_INTR) && (s & CS_RXR)));
	if (irq)
		irq(level);
}

bool
Spi::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CS: *val = status(); return true;
	case FIFO:
		*val = 0;
		if (!rx_.empty()) {
			*val = rx_.front();
			rx_.pop_front();
			// The pop freed a place, so a byte held back in tx_ by a full rx_ can now cross.
			move();
			update();
		}
		return true;
	case CLK: *val = clk; return true;
	case DLEN: *val = dlen; return true;
	}
	return off < SIZE ? (*val = 0, true) : false;
}

bool
Spi::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CS:
		if (val & CS_CLEAR) {
			tx_.clear();
			rx_.clear();
		}
		// The mask drops the clear bits, which act once, and the upper half, which status() works
		// out afresh.
		cs = val & 0x0000ffcfu;
		move();
		update();
		return true;
	case FIFO:
		if (tx_.size() < kFifo)
			tx_.push_back((uint8_t)val);
		move();
		update();
		return true;
	case CLK: clk = val & 0xffff; return true;
	case DLEN: dlen = val & 0xffff; return true;
	}
	return off < SIZE;
}

bool
Rng::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CTRL: *val = ctrl; return true;
	case STATUS:
		// The top byte holds the count, capped at 255: words 4 with discard 0 reads 0x04000000.
		// Reading DATA does not lower it.
		status_reads++;
		*val = ((ctrl & 1) ? std::min(words, 255u) << 24 : 0) | discard;
		return true;
	case DATA:
		data_reads++;
		*val = (ctrl & 1) ? (uint32_t)gen_() : 0;
		return true;
	}
	return off < SIZE ? (*val = 0, true) : false;
}

bool
Rng::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4)
		return false;
	switch (off) {
	case CTRL: ctrl = val & 1; return true;
	case STATUS: discard = val & 0xfffff; return true;
	}
	return off < SIZE;
}

} // namespace sim::bcm2835
