#include "sim/dev/net/xircom_ce.h"

#include <algorithm>

namespace sim {

XircomCe::XircomCe(int v) : variant(v)
{
	mdio.present = [this](unsigned a) { return phy_present && a == phy.addr; };
	mdio.read = [this](unsigned, unsigned r) { return phy.read(r); };
	mdio.write = [this](unsigned, unsigned r, uint16_t val) { phy.write(r, val); };
}

void
XircomCe::update_irq()
{
	if (irq)
		irq(int_enabled && ((receiving && !rx_.empty()) || tx_event_));
}

void
XircomCe::receive(const std::vector<uint8_t> &frame, uint8_t status)
{
	std::vector<uint8_t> b = frame;
	// The CRC the wire carried; its value is not looked at.
	b.insert(b.end(), 4, 0);
	receive_fifo(std::move(b), status);
}

void
XircomCe::receive_fifo(std::vector<uint8_t> bytes, uint8_t status)
{
	rx_bytes_ += bytes.size();
	rx_.push_back(Rx{std::move(bytes), status});
	update_irq();
}

void
XircomCe::receive_empty()
{
	receive_fifo({}, 0x80);
}

bool
XircomCe::accepts(const uint8_t dst[6]) const
{
	if (filter_mode & 0x04)
		return true;
	if ((dst[0] & 1) && (filter_mode & 0x02))
		return true;
	static const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (std::equal(dst, dst + 6, all))
		return true;
	// Variants 1 and 2 hold each entry last byte first.
	for (size_t e = 0; e + 6 <= sizeof addr_table; e += 6) {
		bool match = true;
		for (size_t k = 0; k < 6 && match; k++)
			match = addr_table[e + (variant != 0 ? 5 - k : k)] == dst[k];
		if (match)
			return true;
	}
	return false;
}

void
XircomCe::from_wire(const uint8_t *p, size_t n)
{
	if (!receiving || n < 14)
		return;
	if (!accepts(p))
		return;
	// The wire's shortest frame: a host TAP hands over short ones unpadded.
	std::vector<uint8_t> f(p, p + n);
	if (f.size() < 60)
		f.resize(60, 0);
	if (rx_bytes_ + f.size() + 4 > RX_BYTES)
		return;
	receive(f);
}

void
XircomCe::finish_tx(bool chip_pads)
{
	if (tx_.size() < 2)
		return;
	const size_t len = (size_t)(tx_[0] | tx_[1] << 8);
	std::vector<uint8_t> f(tx_.begin() + 2, tx_.end());
	last_data_bytes = f.size();
	if (chip_pads && f.size() < len)
		f.resize(len, 0);
	if (f.size() > len)
		f.resize(len);
	tx_.clear();
	last_frame = f;
	sent++;
	tx_event_ = true;
	if (on_transmit)
		on_transmit(f);
	update_irq();
}

bool
XircomCe::read(uint32_t off, uint32_t width, uint32_t *val)
{
	*val = 0;
	if (off == 4) {
		// The data port: the current received packet's bytes.
		const std::vector<uint8_t> *b = rx_.empty() ? nullptr : &rx_.front().bytes;
		for (uint32_t i = 0; i < width && i < 2; i++) {
			uint8_t v = 0;
			if (b != nullptr && rx_pos_ < b->size())
				v = (*b)[rx_pos_++];
			*val |= (uint32_t)v << (8 * i);
		}
		return true;
	}
	switch (off) {
	case 0:
		*val = !rx_.empty() ? 0x01 : 0;
		return true;
	case 1:
		*val = page_;
		return true;
	case 6:
		*val = dead ? 0xff : 0;
		return true;
	default:
		break;
	}
	if (page_ == 0) {
		switch (off) {
		case 8:
			*val = width == 2 ? tx_free : (tx_free & 0xff);
			return true;
		case 9:
			*val = tx_free >> 8;
			return true;
		case 12:
			*val = rx_.empty() ? 0 : rx_.front().status;
			return true;
		case 14:
			*val = rx_.empty() ? 0 : (uint32_t)(rx_.front().bytes.size() & 0x1fff);
			return true;
		default:
			return true;
		}
	}
	if (page_ == 2 && off == 13) {
		const bool line = (gpr2_ & 0x08) ? (gpr2_ & 0x02) != 0 : mdio.level();
		*val = (gpr2_ & ~0x20u) | (line ? 0x20u : 0);
		return true;
	}
	if (page_ == 0x40 && off == 11) {
		*val = tx_event_ ? 0x01 : 0;
		return true;
	}
	if (page_ == 4 && off == 10) {
		*val = revision;
		return true;
	}
	return true;
}

bool
XircomCe::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off == 4) {
		for (uint32_t i = 0; i < width && i < 2; i++)
			tx_.push_back((uint8_t)(val >> (8 * i)));
		// The driver pads on variant 0: the frame is whole at its length.
		if (variant == 0 && tx_.size() >= 2 &&
		    tx_.size() >= 2 + (size_t)(tx_[0] | tx_[1] << 8))
			finish_tx(false);
		return true;
	}
	switch (off) {
	case 0:
		int_enabled = (val & 0x04) != 0;
		if (val & 0x02) {
			tx_.clear();
			rx_.clear();
			rx_bytes_ = 0;
			rx_pos_ = 0;
			receiving = false;
			tx_event_ = false;
		}
		if ((val & 0x01) && variant != 0)
			finish_tx(true);
		update_irq();
		return true;
	case 1:
		page_ = (uint8_t)val;
		return true;
	default:
		break;
	}
	if (page_ == 0) {
		if (off == 10 && width == 2)
			last_length_reg = (uint16_t)val;
		if (off == 12 && width == 2 && (val & 0x8000) && !rx_.empty()) {
			rx_bytes_ -= rx_.front().bytes.size();
			rx_.pop_front();
			rx_pos_ = 0;
			update_irq();
		}
		return true;
	}
	if (page_ == 2 && off == 13) {
		const bool rise = (val & 0x01) && !(gpr2_ & 0x01);
		gpr2_ = (uint8_t)val;
		if (rise)
			mdio.clock((val & 0x08) ? (val & 0x02) != 0 : mdio.level());
		return true;
	}
	if (page_ == 0x40 && off == 8) {
		if (val & 0x80)
			receiving = false;
		if (val & 0x20)
			receiving = true;
		update_irq();
		return true;
	}
	if (page_ == 0x40 && off == 11) {
		tx_event_ = false;
		update_irq();
		return true;
	}
	if (page_ == 0x42 && off == 9) {
		filter_mode = (uint8_t)val;
		return true;
	}
	if (page_ >= 0x50 && page_ <= 0x57 && off >= 8) {
		const size_t i = (size_t)(page_ - 0x50) * 8 + (off - 8);
		if (i < sizeof addr_table)
			addr_table[i] = (uint8_t)val;
		return true;
	}
	return true;
}

} // namespace sim
