/*
 * Models an Ethernet controller through its register window, with a transmit buffer, a receive
 * ring and one interrupt line. Bytes written to the data port collect in fill_; a start command
 * has start_tx() cut them into the frames of flight_, which finish_tx() hands to on_transmit. In
 * the other direction from_wire() filters and pads frames into rx_, and data_read() serves them
 * behind a four-byte header. Register accesses that break the expected protocol return false.
 * Changes to status or mask bits are followed by update_irq(), which works out the line afresh.
 */
#include "sim/dev/net/mb86960.h"

#include "sim/dev/ether_crc.h"

#include <algorithm>

namespace sim {

namespace {

constexpr size_t MIN_FRAME = 60, MAX_FRAME = 1514;
// The chip's buffer memory: what the transmit buffers leave is the ring.
constexpr size_t BUFFER_BYTES = 32768;

} // namespace

// The size of one transmit buffer. Two are taken from the chip's memory, so the 8192 setting
// leaves 32768 - 16384 = 16384 bytes for received frames.
uint32_t
Mb86960::txb_size() const
{
	switch (dlcr[6] & 0x0C) {
	case 0x08:
		return 4096;
	case 0x0C:
		return 8192;
	default:
		return 2048;
	}
}

// The line is a level: high while the enable bit is set and some status bit is also set in its
// mask.
void
Mb86960::update_irq()
{
	if (irq)
		irq((dlcr[7] & 0x20) != 0 &&
		    ((tx_status_ & dlcr[2]) != 0 || (rx_status_ & dlcr[3]) != 0));
}

bool
Mb86960::accepts(const uint8_t dst[6]) const
{
	const unsigned mode = dlcr[5] & 3;
	if (mode == 3)
		return true;
	if (mode == 0)
		return false;
	if (std::equal(dst, dst + 6, station))
		return true;
	if ((dst[0] & 1) == 0)
		return false;
	static const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (std::equal(dst, dst + 6, all))
		return true;
	// The top six bits of the hash pick one of 64 filter bits: 43 selects bit 3 of mar[5].
	const uint32_t h = ether_hash_le(dst, 6) >> 26;
	return (mar[h >> 3] >> (h & 7) & 1) != 0;
}

void
Mb86960::receive(std::vector<uint8_t> frame, uint8_t status)
{
	// The size is read before the frame is moved from. The extra 4 is the header data_read() puts
	// in front, and pop_rx() subtracts the same sum.
	rx_bytes_ += frame.size() + 4;
	rx_.push_back(Frame{std::move(frame), status});
	rx_status_ |= 0x80;
	update_irq();
}

void
Mb86960::from_wire(const uint8_t *p, size_t n)
{
	if (!enabled() || n < 14 || !accepts(p))
		return;
	// The wire's shortest frame: a host TAP hands over short ones unpadded.
	std::vector<uint8_t> f(p, p + n);
	if (f.size() < MIN_FRAME)
		f.resize(MIN_FRAME, 0);
	if (rx_bytes_ + f.size() + 4 > BUFFER_BYTES - 2 * txb_size())
		return;
	receive(std::move(f));
}

// Sends the whole batch and raises one completion status for it. flight_ is emptied before the
// interrupt, so a handler reading the remaining count sees 0. A stalled batch stays until the
// driver skips the collided frame.
void
Mb86960::finish_tx()
{
	if (stalled_)
		return;
	for (const auto &f : flight_) {
		last_frame = f;
		sent++;
		if (on_transmit)
			on_transmit(f);
	}
	const bool had = !flight_.empty();
	flight_.clear();
	if (had) {
		tx_status_ |= 0x80;
		update_irq();
	}
}

void
Mb86960::collide16()
{
	if (flight_.empty())
		return;
	stalled_ = true;
	tx_status_ |= 0x02;
	update_irq();
}

// The filling buffer holds exactly n frames, each a length word and its
// bytes (rounded to words on a 16-bit bus): anything else is a driver's
// miscount.
bool
Mb86960::start_tx(unsigned n)
{
	// Refused while a batch is in flight, or while the data port is in the middle of a frame or of
	// a length word.
	if (!flight_.empty() || need_ != 0 || !len_.empty())
		return false;
	std::vector<std::vector<uint8_t>> batch;
	size_t pos = 0;
	while (pos < fill_.size()) {
		if (pos + 2 > fill_.size())
			return false;
		const size_t len = fill_[pos] | fill_[pos + 1] << 8;
		pos += 2;
		if (len < MIN_FRAME || len > MAX_FRAME || pos + len > fill_.size())
			return false;
		batch.emplace_back(fill_.begin() + (long)pos, fill_.begin() + (long)(pos + len));
		// Steps over the pad byte too: on a 16-bit bus a 61-byte frame takes 2 + 62 bytes.
		pos += byte_bus() ? len : (len + 1) & ~size_t(1);
	}
	if (pos != fill_.size() || batch.size() != n)
		return false;
	fill_.clear();
	flight_ = std::move(batch);
	if (!hold_tx)
		finish_tx();
	return true;
}

// Follows the stream as it arrives: len_ gathers the two length bytes, then need_ counts down the
// frame bytes still due. Overfilling the buffer or giving a zero length fails the access.
bool
Mb86960::data_write(uint32_t width, uint32_t val)
{
	if (fill_.size() + width > txb_size())
		return false;
	for (uint32_t i = 0; i < width; i++) {
		const uint8_t b = (uint8_t)(val >> (8 * i));
		fill_.push_back(b);
		if (need_ > 0) {
			need_--;
			continue;
		}
		len_.push_back(b);
		if (len_.size() == 2) {
			last_length = (uint16_t)(len_[0] | len_[1] << 8);
			len_.clear();
			need_ = byte_bus() ? last_length : (last_length + 1u) & ~1u;
			last_data_accesses = 0;
			if (need_ == 0)
				return false;
			if (i + 1 < width)
				return false;	// a word write splits no length
			// Returning here keeps the access that completes the length out of last_data_accesses,
			// which counts the frame's data accesses.
			return true;
		}
	}
	last_data_accesses++;
	return true;
}

void
Mb86960::pop_rx()
{
	rx_bytes_ -= rx_.front().bytes.size() + 4;
	rx_.pop_front();
	rx_pos_ = 0;
	head_done_ = false;
}

// A head frame already read to its end counts as gone, although it stays queued for a possible
// skip.
bool
Mb86960::rx_empty() const
{
	return rx_.empty() || (rx_.size() == 1 && head_done_);
}

// The head frame read to its end stays current until the next read or a
// skip, which then refers to it.
uint32_t
Mb86960::data_read(uint32_t width)
{
	if (head_done_)
		pop_rx();
	const Frame &f = rx_.front();
	// The header is the status, a zero byte and the length, low byte first: a 60-byte frame starts
	// with status, 0x00, 0x3C, 0x00.
	uint32_t v = 0;
	for (uint32_t i = 0; i < width; i++) {
		uint8_t b = 0;
		if (rx_pos_ == 0)
			b = f.status;
		else if (rx_pos_ == 2)
			b = (uint8_t)f.bytes.size();
		else if (rx_pos_ == 3)
			b = (uint8_t)(f.bytes.size() >> 8);
		else if (rx_pos_ >= 4 && rx_pos_ - 4 < f.bytes.size())
			b = f.bytes[rx_pos_ - 4];
		v |= (uint32_t)b << (8 * i);
		rx_pos_++;
	}
	size_t end = 4 + f.bytes.size();
	if (!byte_bus())
		end = (end + 1) & ~size_t(1);
	if (rx_pos_ >= end)
		head_done_ = true;
	return v;
}

bool
Mb86960::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= SIZE)
		return false;
	// Offset 8 is the data port only in bank 2, and it alone accepts 16-bit accesses. The
	// emptiness test also protects data_read(), which needs a frame to read.
	if (off == 8 && bank() == 2) {
		if (rx_empty() || (width != 1 && width != 2))
			return false;
		*val = data_read(width);
		return true;
	}
	if (width != 1)
		return false;
	if (off < 8) {
		switch (off) {
		case 0:
			*val = tx_status_;
			break;
		case 1:
			*val = rx_status_;
			break;
		case 5:
			*val = (dlcr[5] & ~0x40u) | (rx_empty() ? 0x40u : 0);
			break;
		default:
			*val = dlcr[off];
			break;
		}
		return true;
	}
	if (off < 16) {
		switch (bank()) {
		case 0:
			*val = off < 14 ? station[off - 8] : 0;
			return true;
		case 1:
			*val = mar[off - 8];
			return true;
		case 2:
			// BMPR10: the batch's frames not yet sent.
			*val = off == 10 ? (uint32_t)flight_.size() : bmpr_[off - 8];
			return true;
		default:
			return false;
		}
	}
	if (off == 16 || off == 17) {
		*val = eeprom_[off - 16];
		return true;
	}
	if (off == 19) {
		*val = 0;
		return true;
	}
	if (off >= 0x1A && vendor_regs && unlock_) {
		*val = vendor_addr[off - 0x1A];
		return true;
	}
	return false;
}

bool
Mb86960::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= SIZE)
		return false;
	if (off == 8 && bank() == 2) {
		if (width != 1 && width != 2)
			return false;
		return data_write(width, val);
	}
	if (width != 1)
		return false;
	const uint8_t v = (uint8_t)val;
	if (off < 8) {
		switch (off) {
		case 0:
			// Writing a one clears that status bit; zeros leave theirs alone.
			tx_status_ &= (uint8_t)~v;
			break;
		case 1:
			rx_status_ &= (uint8_t)~v;
			break;
		case 6:
			// Disabling the controller resets its transmitter.
			if ((v & 0x80) && !(dlcr[6] & 0x80)) {
				fill_.clear();
				flight_.clear();
				need_ = 0;
				len_.clear();
			}
			dlcr[6] = v;
			break;
		default:
			dlcr[off] = v;
			break;
		}
		update_irq();
		return true;
	}
	if (off < 16) {
		switch (bank()) {
		case 0:
			if (off >= 14)
				return false;
			station[off - 8] = v;
			return true;
		case 1:
			// The hash takes effect only with the controller stopped.
			if ((dlcr[6] & 0x80) == 0)
				return false;
			mar[off - 8] = v;
			// One bit per filter byte, so a load is counted once all eight have been written, in
			// any order; repeating a byte adds nothing.
			mar_written_ |= (uint8_t)(1u << (off - 8));
			if (mar_written_ == 0xFF) {
				mar_loads++;
				mar_written_ = 0;
			}
			return true;
		case 2:
			bmpr_[off - 8] = v;
			// Bit 7 starts transmission and the low seven bits give the frame count: 0x82 asks for
			// two frames.
			if (off == 10 && (v & 0x80))
				return start_tx(v & 0x7F);
			if (off == 11 && v == 0x03 && stalled_) {
				// Skip the frame that collided; the rest go.
				stalled_ = false;
				flight_.erase(flight_.begin());
				if (flight_.empty()) {
					tx_status_ |= 0x80;
					update_irq();
				} else if (!hold_tx) {
					finish_tx();
				}
			}
			if (off == 14 && (v & 0x04)) {
				// Skip the current frame.
				if (!rx_.empty())
					pop_rx();
			}
			return true;
		default:
			return false;
		}
	}
	if (off == 16 || off == 17) {
		eeprom_[off - 16] = v;
		if (off == 16 && vendor_regs && v == 0x1D)
			unlock_ = 1;
		return true;
	}
	return false;
}

} // namespace sim
