/*
 * Simulates the windowed registers of an Ethernet card: a command write selects one of eight
 * windows, and key() joins window and offset into the port that read() and write() serve. Sent
 * frames gather in push_tx() and leave a status entry that the host pops; wire frames pass the
 * filter in from_wire() into a queue that the host reads through the FIFO port and discards by
 * command. Both queues feed status(), so a change to them or to the masks must end in
 * update_irq().
 */
#include "sim/dev/net/elink3.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t S_CARD_FAILURE = 0x02, S_TX_COMPLETE = 0x04, S_TX_AVAIL = 0x08,
	S_RX_COMPLETE = 0x10;

} // namespace

Elink3::Elink3(const uint8_t station[6])
{
	// The station address high byte first, the preferred transceiver
	// (10BASE-T) in word 8.
	for (int i = 0; i < 3; i++)
		eeprom[i] = (uint16_t)(station[2 * i] << 8 | station[2 * i + 1]);
	eeprom[8] = 0x0000;
}

// Completion bits are worked out from the queues, the rest are latched. read_mask hides a bit
// altogether, so it can neither show nor interrupt; bit 0 reports that a cause enabled in int_mask
// is present.
uint16_t
Elink3::status() const
{
	uint16_t raw = latched_;
	if (!txstat_.empty())
		raw |= S_TX_COMPLETE;
	if (!rx_.empty())
		raw |= S_RX_COMPLETE;
	raw &= read_mask;
	if (raw & int_mask)
		raw |= 0x0001;
	return raw;
}

void
Elink3::update_irq()
{
	// 0xfe keeps bit 0, the summary status() adds, from counting as a cause.
	if (irq)
		irq((status() & int_mask & 0xfe) != 0);
}

uint16_t
Elink3::rx_status() const
{
	if (rx_.empty())
		return 0x8000;
	const Rx &r = rx_.front();
	// Counts down as the host reads: a 60-byte frame shows 52 after two 32-bit reads.
	return (uint16_t)(r.status | (uint16_t)((r.bytes.size() - rx_pos_) & 0x7ff));
}

void
Elink3::receive(std::vector<uint8_t> frame, uint16_t status_bits)
{
	// Counts the whole frame until it is discarded, however much has been read. The filter and
	// room checks are made in from_wire(), not here.
	rx_bytes_ += frame.size();
	rx_.push_back(Rx{std::move(frame), status_bits});
	update_irq();
}

bool
Elink3::accepts(const uint8_t dst[6]) const
{
	if (rx_filter & 0x08)
		return true;
	static const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	// Tested before the group bit, which broadcast also carries: filter 0x02 alone lets multicast
	// in but not broadcast.
	if (std::equal(dst, dst + 6, all))
		return (rx_filter & 0x04) != 0;
	if (dst[0] & 1)
		return (rx_filter & 0x02) != 0;
	return (rx_filter & 0x01) != 0 && std::equal(dst, dst + 6, station_reg);
}

void
Elink3::from_wire(const uint8_t *p, size_t n)
{
	if (!rx_enabled || n < 14 || !accepts(p))
		return;
	// The wire's shortest frame: a host TAP hands over short ones unpadded.
	std::vector<uint8_t> f(p, p + n);
	if (f.size() < 60)
		f.resize(60, 0);
	if (rx_bytes_ + f.size() > RX_BYTES)
		return;
	receive(std::move(f));
}

void
Elink3::set_tx_free(uint16_t n)
{
	tx_free = n;
	if (tx_avail_thresh <= tx_free)
		latched_ |= S_TX_AVAIL;
	update_irq();
}

void
Elink3::push_tx(uint32_t v, uint32_t width)
{
	for (uint32_t i = 0; i < width; i++)
		tx_.push_back((uint8_t)(v >> (8 * i)));
	if (tx_.size() < 4)
		return;
	const size_t len = (size_t)(tx_[0] | tx_[1] << 8) & 0x7ff;
	// Header plus data padded to four bytes: a frame of length 61 is complete at 4 + 64 = 68
	// bytes.
	const size_t whole = 4 + ((len + 3) & ~(size_t)3);
	if (tx_.size() < whole)
		return;
	last_frame.assign(tx_.begin() + 4, tx_.begin() + 4 + (long)len);
	last_fifo_bytes = tx_.size() - 4;
	tx_.clear();
	if (underruns > 0) {
		// The frame went out broken and the transmitter stops.
		underruns--;
		txstat_.push_back(0x90);
		tx_enabled = false;
	} else {
		sent++;
		txstat_.push_back(0x80);
		if (on_transmit) {
			std::vector<uint8_t> w = last_frame;
			if (w.size() < 60)
				w.resize(60, 0);
			on_transmit(w);
		}
	}
	update_irq();
}

void
Elink3::command(uint16_t c)
{
	// The top five bits are the code, the rest the argument: 0x0801 selects window 1.
	const uint16_t arg = c & 0x7ff;
	switch (c >> 11) {
	case 0x00:	// global reset
		tx_.clear();
		txstat_.clear();
		rx_.clear();
		rx_bytes_ = rx_pos_ = 0;
		rx_enabled = tx_enabled = false;
		latched_ = int_mask = read_mask = rx_filter = 0;
		window_ = 0;
		break;
	case 0x01:
		window_ = arg & 7;
		break;
	case 0x02:	// start transceiver
		coax_on = true;
		break;
	case 0x17:	// stop transceiver
		coax_on = false;
		break;
	case 0x03:
		rx_enabled = false;
		break;
	case 0x04:
		rx_enabled = true;
		break;
	case 0x05:	// receive reset
		rx_.clear();
		rx_bytes_ = rx_pos_ = 0;
		rx_enabled = false;
		break;
	case 0x08:	// discard the top frame
		if (!rx_.empty()) {
			// The size must come off while the frame is still at the front.
			rx_bytes_ -= rx_.front().bytes.size();
			rx_.pop_front();
		}
		rx_pos_ = 0;
		break;
	case 0x09:
		tx_enabled = true;
		break;
	case 0x0a:
		tx_enabled = false;
		break;
	case 0x0b:	// transmit reset
		tx_.clear();
		txstat_.clear();
		tx_enabled = false;
		break;
	case 0x0d:	// acknowledge
		// Completion bits are not latched, so acknowledging leaves them; they go when their queue
		// is empty.
		latched_ &= (uint16_t)~arg;
		break;
	case 0x0e:
		int_mask = arg;
		break;
	case 0x0f:
		read_mask = arg;
		break;
	case 0x10:
		rx_filter = arg & 0x0f;
		break;
	case 0x12:	// transmit available threshold
		tx_avail_thresh = arg;
		if (arg <= tx_free)
			latched_ |= S_TX_AVAIL;
		break;
	case 0x13:
		tx_start_thresh = arg;
		break;
	default:
		bad_accesses++;
		break;
	}
	update_irq();
}

// The port a window's offset names: a RoadRunner keeps window 1's FIFO
// ports 0x10 up, its own register 0 below them and the FIFO-buffer
// controls at 0x16 and 0x1C.
uint32_t
Elink3::key(uint32_t off) const
{
	// Window 3, offset 0x0a gives 0x30a. On a RoadRunner, offset 0x10 in window 1 becomes 0x100,
	// and ports without a mapping become 0xfff, which counts as a bad access.
	const uint32_t k = (uint32_t)window_ << 8 | off;
	if (!runner || window_ != 1)
		return k;
	switch (off) {
	case 0x00: return 0x1f0;
	case 0x10: return 0x100;
	case 0x18: return 0x108;
	case 0x1a: return 0x10a;
	case 0x1b: return 0x10b;
	case 0x0c: case 0x16: case 0x1c: return k;
	default: return 0xfff;
	}
}

bool
Elink3::read(uint32_t off, uint32_t width, uint32_t *val)
{
	*val = 0;
	if (off == 0x0e && width == 2) {
		*val = status();
		return true;
	}
	switch (key(off)) {
	case 0x1f0:
		*val = runner_reg0;
		return true;
	case 0x004:
		*val = config_ctrl;
		return true;
	case 0x006:
		*val = address_cfg;
		return true;
	case 0x00a:
		*val = eeprom_cmd;
		return true;
	case 0x00c:
		*val = eeprom_data_;
		return true;
	case 0x100:
		// Reading to the end does not remove the frame; command 0x08 does. Bytes past the end read
		// 0.
		if (!rx_.empty()) {
			const std::vector<uint8_t> &b = rx_.front().bytes;
			for (uint32_t i = 0; i < width; i++)
				if (rx_pos_ < b.size())
					*val |= (uint32_t)b[rx_pos_++] << (8 * i);
		}
		return true;
	case 0x108:
		*val = rx_status();
		return true;
	case 0x10a:
		*val = txstat_.empty() ? 0 : (uint32_t)txstat_.front() << 8;
		return true;
	case 0x10c:
		*val = tx_free;
		return true;
	case 0x300:
	case 0x302:
	case 0x306:
	case 0x308:
		return true;
	case 0x404:
		return true;	// the FIFOs never overrun
	case 0x408:
		// The management lines: no PHY, the data line pulled up.
		*val = (mii_ & 0x4) ? mii_ : (uint32_t)(mii_ | 0x2);
		return true;
	case 0x40a:
		*val = (uint32_t)(media_ctrl | 0x0800);
		return true;
	case 0x502:
		*val = thresh_readback >= 0 ? (uint32_t)thresh_readback : tx_avail_thresh;
		return true;
	default:
		bad_accesses++;
		return false;
	}
}

bool
Elink3::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off == 0x0e && width == 2) {
		command((uint16_t)val);
		return true;
	}
	switch (key(off)) {
	case 0x1f0:
		runner_reg0 = (uint16_t)val;
		return true;
	case 0x116:
		rdctl_writes.push_back((uint16_t)val);
		return true;
	case 0x11c:
		wrctl_writes.push_back((uint16_t)val);
		return true;
	case 0x004:
		config_ctrl = (uint16_t)((config_ctrl & ~1u) | (val & 1));
		return true;
	case 0x006:
		address_cfg = (uint16_t)val;
		return true;
	case 0x008:
		resource_cfg = (uint16_t)val;
		return true;
	case 0x00a:
		// A write with the read opcode fetches the word named by the low six bits: 0x0088, or
		// 0x0208 on a RoadRunner, loads word 8 for a later read of port 0x00c.
		if ((val & (runner ? 0x0300 : 0x00c0)) == (runner ? 0x0200u : 0x0080u))
			eeprom_data_ = eeprom[val & 0x3f];
		return true;
	case 0x100:
		push_tx(val, width);
		return true;
	case 0x10b:
		// One entry goes per write; the completion bit stays while others wait.
		if (!txstat_.empty())
			txstat_.pop_front();
		update_irq();
		return true;
	case 0x200:
	case 0x202:
	case 0x204:
		// Low byte first, the reverse of the EEPROM words, so the host has to swap.
		station_reg[off] = (uint8_t)val;
		station_reg[off + 1] = (uint8_t)(val >> 8);
		return true;
	case 0x206:
	case 0x208:
	case 0x20a:
		return true;
	case 0x300:
	case 0x302:
	case 0x306:
	case 0x308:
		return true;
	case 0x408:
		mii_ = (uint16_t)val;
		return true;
	case 0x40a:
		media_ctrl = (uint16_t)val;
		return true;
	default:
		bad_accesses++;
		return false;
	}
}

} // namespace sim
