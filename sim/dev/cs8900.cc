/*
 * Turns accesses from the I/O window and the memory window into register operations through
 * pp_read() and pp_write(), which both windows share. receive() filters a frame and queues it;
 * isq() then reports it, which unlocks data_read(), and the frame leaves the queue when it is read
 * out, skipped or passed over by the next isq() call. Sending needs a bid through PP_TX_LENGTH
 * first, then data until the bid length is reached. update() derives the interrupt level from the
 * waiting events and calls irq only when that level changes.
 */
#include "sim/dev/cs8900.h"

#include <cstring>

#include "sim/dev/ether_crc.h"

namespace sim {

namespace {

enum : uint32_t {
	PP_EISA = 0x0000, PP_PRODUCT = 0x0002, PP_EEPROM_CMD = 0x0040, PP_EEPROM_DATA = 0x0042,
	PP_RX_BYTES = 0x0050, PP_RX_CFG = 0x0102, PP_RX_CTL = 0x0104, PP_BUS_CTL = 0x0116,
	PP_SELF_CTL = 0x0114, PP_LINE_CTL = 0x0112, PP_ISQ = 0x0120, PP_RX_EVENT = 0x0124,
	PP_TX_EVENT = 0x0128, PP_BUF_EVENT = 0x012c, PP_RX_MISS = 0x0130, PP_TX_COL = 0x0132,
	PP_LINE_ST = 0x0134, PP_SELF_ST = 0x0136, PP_BUS_ST = 0x0138, PP_TX_CMD = 0x0144,
	PP_TX_LENGTH = 0x0146, PP_LOG_ADDR = 0x0150, PP_IND_ADDR = 0x0158,
	PP_RX_STATUS = 0x0400, PP_RX_LENGTH = 0x0402, PP_RX_FRAME = 0x0404,
	PP_TX_FRAME = 0x0a00,
};
constexpr uint16_t RX_OK = 0x0100, RX_IA = 0x0400, RX_BCAST = 0x0800, RX_HASHED = 0x0200,
	RX_PROMISC = 0x0080, RX_CFG_SKIP = 0x0040, TX_OK = 0x0100, BUS_MEM = 0x0400,
	BUS_INT = 0x8000, LINE_RX = 0x0040, LINE_TX = 0x0080, SELF_RESET = 0x0040;
constexpr uint16_t MAX_TX = 1514;

} // namespace

Cs8900::Cs8900()
{
	reset();
}

void
Cs8900::reset()
{
	// Clearing the registers also turns BUS_INT off, so the update() at the end drops the
	// interrupt line if it was up. The PacketPage pointer and the counters survive.
	memset(pp, 0, sizeof pp);
	// Each word holds two address bytes, the earlier one in the low half, so 00:11 becomes 0x1100.
	// An EEPROM of more than 30 words overrides the preset with its words 28 to 30.
	for (int i = 0; i < 3; i++)
		pp[PP_IND_ADDR / 2 + i] = (uint16_t)(ia_preset[2 * i] | ia_preset[2 * i + 1] << 8);
	if (eeprom.size() > 30) {
		for (int i = 0; i < 3; i++)
			pp[PP_IND_ADDR / 2 + i] = eeprom[28 + (size_t)i];
	}
	rxq_.clear();
	injected_.clear();
	rx_reported_ = false;
	rx_port_at_ = 0;
	tx_ready_ = false;
	tx_len_ = 0;
	tx_have_ = 0;
	tx_event_ = buf_event_ = 0;
	update();
}

bool
Cs8900::accepts(const uint8_t *p, size_t len) const
{
	const uint16_t ctl = pp[PP_RX_CTL / 2];
	if (len < 14 || (pp[PP_LINE_CTL / 2] & LINE_RX) == 0)
		return false;
	if (ctl & RX_PROMISC)
		return true;
	uint8_t ia[6];
	for (int i = 0; i < 3; i++) {
		ia[2 * i] = (uint8_t)pp[PP_IND_ADDR / 2 + i];
		ia[2 * i + 1] = (uint8_t)(pp[PP_IND_ADDR / 2 + i] >> 8);
	}
	// The first matching class decides: a frame to the chip's own address with RX_IA off, or a
	// broadcast with RX_BCAST off, is refused here and never tried against the hash filter.
	if (memcmp(p, ia, 6) == 0)
		return (ctl & RX_IA) != 0;
	static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	if (memcmp(p, bcast, 6) == 0)
		return (ctl & RX_BCAST) != 0;
	if ((p[0] & 1) == 0 || (ctl & RX_HASHED) == 0)
		return false;
	// The top six hash bits pick one of 64 filter bits, 16 to a register. A hash of 37 tests bit 5
	// of the third word at PP_LOG_ADDR.
	const uint32_t h = ether_hash_le(p, 6) >> 26;
	return (pp[PP_LOG_ADDR / 2 + (h >> 4)] >> (h & 15)) & 1;
}

bool
Cs8900::receive(const uint8_t *p, size_t len)
{
	if (!accepts(p, len)) {
		filtered++;
		return false;
	}
	if (rxq_.size() >= RX_QUEUE) {
		missed++;
		// The count sits in bits 6 to 15, so it is shifted down, incremented and wrapped from 1023
		// to 0. A nonzero count is an interrupt source of its own.
		const uint16_t n = (uint16_t)(((pp[PP_RX_MISS / 2] >> 6) + 1) & 0x3ff);
		pp[PP_RX_MISS / 2] = (uint16_t)(n << 6);
		update();
		return false;
	}
	// A short frame arrives padded, as the sender's interface pads it.
	std::vector<uint8_t> f(p, p + len);
	if (f.size() < 60)
		f.resize(60, 0);
	rxq_.push_back(std::move(f));
	received++;
	update();
	return true;
}

void
Cs8900::next_frame()
{
	if (!rxq_.empty())
		rxq_.pop_front();
	rx_reported_ = false;
	rx_port_at_ = 0;
	update();
}

uint16_t
Cs8900::isq()
{
	// Sources are served in a fixed order, one per call, until 0 says nothing is left. With frames
	// A and B queued, one call reports A and the next drops A and reports B, so a driver must copy
	// a frame before reading the queue again.
	if (!injected_.empty()) {
		const uint16_t w = injected_.front();
		injected_.pop_front();
		update();
		return w;
	}
	// A frame already reported is done with once the queue is read again.
	if (!rxq_.empty() && rx_reported_)
		next_frame();
	if (!rxq_.empty()) {
		// A reported frame no longer counts as pending, so the line can fall while the driver
		// copies it.
		rx_reported_ = true;
		rx_port_at_ = 0;
		update();
		return (uint16_t)(0x0004 | RX_OK | RX_IA);
	}
	if (tx_event_) {
		const uint16_t v = tx_event_;
		tx_event_ = 0;
		update();
		return v;
	}
	if (buf_event_) {
		const uint16_t v = buf_event_;
		buf_event_ = 0;
		update();
		return v;
	}
	if (pp[PP_RX_MISS / 2] >> 6) {
		const uint16_t v = (uint16_t)(pp[PP_RX_MISS / 2] | 0x0010);
		pp[PP_RX_MISS / 2] = 0;
		update();
		return v;
	}
	return 0;
}

uint16_t
Cs8900::pp_read(uint32_t reg)
{
	reg &= 0xffe;
	const std::vector<uint8_t> *f = rxq_.empty() ? nullptr : &rxq_.front();
	switch (reg) {
	case PP_EISA: return eisa;
	case PP_PRODUCT: return revision;
	case PP_ISQ: return isq();
	case PP_RX_EVENT: return (uint16_t)(0x0004 | (f != nullptr ? RX_OK | RX_IA : 0));
	case PP_RX_MISS: {
		const uint16_t v = (uint16_t)(pp[reg / 2] | 0x0010);
		pp[reg / 2] = 0;
		return v;
	}
	case PP_TX_COL: return 0x0012;
	case PP_LINE_ST: return 0x0014 | 0x0080;	// link OK
	case PP_SELF_ST: {
		uint16_t v = 0x0016 | 0x0080;
		if (!eeprom.empty()) {
			v |= 0x0200;
			if (eeprom_valid)
				v |= 0x0400;
		}
		// A stuck 0x0080 takes that bit away, while a stuck 0x0100 adds its bit.
		return (uint16_t)((v & ~(self_st_stuck & 0x0080)) | (self_st_stuck & 0x0100));
	}
	case PP_BUS_ST:
		return (uint16_t)(0x0018 | (tx_ready_ ? 0x0100 : 0) |
		    (tx_len_ > MAX_TX ? 0x0080 : 0));
	case PP_RX_BYTES: return 0;
	case PP_RX_STATUS: return f != nullptr ? (uint16_t)(RX_OK | RX_IA) : 0;
	case PP_RX_LENGTH: return f != nullptr ? (uint16_t)f->size() : 0;
	}
	if (reg >= PP_RX_FRAME && reg < PP_TX_FRAME) {
		const uint32_t at = reg - PP_RX_FRAME;
		if (f == nullptr || at >= f->size())
			return 0;
		return (uint16_t)((*f)[at] | (at + 1 < f->size() ? (*f)[at + 1] << 8 : 0));
	}
	return pp[reg / 2];
}

void
Cs8900::tx_store(uint32_t at, uint16_t v)
{
	if (!tx_ready_ || at + 1 >= MAX_TX + 2u)
		return;
	if (tx_buf_.size() < at + 2)
		tx_buf_.resize(at + 2);
	tx_buf_[at] = (uint8_t)v;
	tx_buf_[at + 1] = (uint8_t)(v >> 8);
	// tx_have_ is the highest end stored, not a count, so the word that reaches tx_len_ sends the
	// frame and has to be written last. A 61-byte frame leaves on the word at offset 60, and the
	// resize cuts off the 62nd byte.
	if (at + 2 > tx_have_)
		tx_have_ = at + 2;
	if (tx_have_ >= tx_len_) {
		tx_buf_.resize(tx_len_);
		if ((pp[PP_LINE_CTL / 2] & LINE_TX) && tx)
			tx(tx_buf_.data(), tx_buf_.size());
		sent++;
		last_frame = tx_buf_;
		tx_ready_ = false;
		tx_event_ = (uint16_t)(0x0008 | TX_OK);
		update();
	}
}

void
Cs8900::bid(uint16_t len)
{
	bids++;
	// The length is kept even when it is too long, because PP_BUS_ST derives its 0x0080 bit from
	// it.
	tx_len_ = len;
	tx_buf_.clear();
	tx_have_ = 0;
	tx_ready_ = false;
	if (len > MAX_TX)
		return;
	// A refused bid leaves tx_ready_ false and nothing here retries it, so the driver has to bid
	// again.
	if (refuse_bids > 0) {
		refuse_bids--;
		return;
	}
	tx_ready_ = true;
}

void
Cs8900::pp_write(uint32_t reg, uint16_t v)
{
	reg &= 0xffe;
	if (reg >= PP_TX_FRAME && reg < MEM_SIZE) {
		tx_store(reg - PP_TX_FRAME, v);
		return;
	}
	switch (reg) {
	case PP_EISA: case PP_PRODUCT: case PP_ISQ: case PP_SELF_ST: case PP_BUS_ST:
		return;
	case PP_EEPROM_CMD:
		pp[reg / 2] = v;
		// The fetch finishes within this write: the low byte picks the word, and an index past the
		// end, or a chip with no EEPROM, gives 0xffff.
		if ((v & 0x0300) == 0x0200)
			pp[PP_EEPROM_DATA / 2] = (v & 0xff) < eeprom.size() ? eeprom[v & 0xff] : 0xffff;
		return;
	case PP_SELF_CTL:
		// Returning before the store leaves the register cleared by reset(), so the reset bit
		// reads back as 0.
		if (v & SELF_RESET) {
			reset();
			return;
		}
		break;
	case PP_RX_CFG:
		if (v & RX_CFG_SKIP) {
			// Only a frame that isq() has reported can be skipped. The bit acts once and is
			// removed before the value is stored.
			if (!rxq_.empty() && rx_reported_) {
				skipped++;
				next_frame();
			}
			v &= (uint16_t)~RX_CFG_SKIP;
		}
		break;
	case PP_TX_CMD:
		pp[reg / 2] = v;
		return;
	case PP_TX_LENGTH:
		pp[reg / 2] = v;
		bid(v);
		return;
	}
	pp[reg / 2] = v;
	// Setting BUS_INT while events already wait must raise the line at once, so the level is
	// recomputed after the store.
	update();
}

uint16_t
Cs8900::data_read()
{
	if (rxq_.empty() || !rx_reported_)
		return 0;
	const std::vector<uint8_t> &f = rxq_.front();
	// Reads 0 and 1 give the status and the length, later ones the data, so a 60-byte frame takes
	// 32 reads. The last of them drops the frame, which is why the value is computed before
	// next_frame() destroys f.
	const uint32_t n = rx_port_at_++;
	if (n == 0)
		return (uint16_t)(RX_OK | RX_IA);
	if (n == 1)
		return (uint16_t)f.size();
	const uint32_t at = 2 * (n - 2);
	const uint16_t v = at < f.size() ?
	    (uint16_t)(f[at] | (at + 1 < f.size() ? f[at + 1] << 8 : 0)) : 0;
	if (at + 2 >= f.size())
		next_frame();
	return v;
}

void
Cs8900::data_write(uint16_t v)
{
	// The port has no offset of its own and carries on after the highest byte stored so far.
	tx_store(tx_have_, v);
}

bool
Cs8900::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= IO_SIZE)
		return false;
	if (width == 1) {
		if (off == 0x0c || off == 0x0d) {
			const uint16_t v = pp_read(ptr_);
			*val = off == 0x0c ? (v & 0xff) : (uint32_t)(v >> 8);
		} else if (off == 0x0a || off == 0x0b) {
			*val = off == 0x0a ? (ptr_ & 0xff) : (uint32_t)(ptr_ >> 8);
		} else {
			*val = 0;
		}
		return true;
	}
	if (width != 2)
		return false;
	switch (off) {
	case 0x00: *val = data_read(); break;
	case 0x08: *val = isq(); break;
	case 0x0a: *val = ptr_; break;
	case 0x0c: *val = pp_read(ptr_); break;
	default: *val = 0; break;
	}
	return true;
}

bool
Cs8900::write(uint32_t off, uint32_t width, uint32_t val)
{
	// A write of another width inside the window is claimed but changes nothing.
	if (off >= IO_SIZE || width != 2)
		return off < IO_SIZE;
	const uint16_t v = (uint16_t)val;
	switch (off) {
	case 0x00: data_write(v); break;
	case 0x04: pp_write(PP_TX_CMD, v); break;
	case 0x06: pp_write(PP_TX_LENGTH, v); break;
	case 0x0a: ptr_ = (uint16_t)(v & 0x0ffe); break;
	case 0x0c: pp_write(ptr_, v); break;
	default: break;
	}
	return true;
}

bool
Cs8900::mem_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= MEM_SIZE || width != 2)
		return false;
	// A window that is off or broken still answers the access, with all ones as data.
	if (mem_broken || (pp[PP_BUS_CTL / 2] & BUS_MEM) == 0) {
		*val = 0xffff;
		return true;
	}
	*val = pp_read(off);
	return true;
}

bool
Cs8900::mem_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= MEM_SIZE || width != 2)
		return false;
	if (!mem_broken && (pp[PP_BUS_CTL / 2] & BUS_MEM))
		pp_write(off, (uint16_t)val);
	return true;
}

void
Cs8900::buffer_event(uint16_t bits)
{
	// The 0x000c tag keeps the word nonzero, and therefore pending, even when bits is 0. Events
	// raised before the queue is read merge into one word.
	buf_event_ = (uint16_t)(buf_event_ | bits | 0x000c);
	update();
}

void
Cs8900::queue_word(uint16_t w)
{
	injected_.push_back(w);
	update();
}

void
Cs8900::update()
{
	const bool pending = !injected_.empty() || (!rxq_.empty() && !rx_reported_) || tx_event_ != 0 ||
	    buf_event_ != 0 || (pp[PP_RX_MISS / 2] >> 6) != 0;
	const bool line = (pp[PP_BUS_CTL / 2] & BUS_INT) != 0 && pending;
	if (line == line_)
		return;
	// The new level is stored before the callback, so a handler that accesses the chip from inside
	// it is compared against the current level.
	line_ = line;
	if (irq)
		irq(line);
}

} // namespace sim
