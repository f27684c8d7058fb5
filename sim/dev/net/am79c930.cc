// The Am79C930 card's firmware model: see am79c930.h.

#include "sim/dev/net/am79c930.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Control block and registers the model acts on.
constexpr uint32_t BANNER = 0x480, CMD = 0x4A0, STATUS = 0x4A1, CA = 0x4A4, MIB_DATA = 0x4A8,
    SELFTEST = 0x4F0, INTSTAT = 0x4F3, INTMASK = 0x4F4, LOCK_HOST = 0x4F5, INTSTAT2 = 0x4F7;
constexpr uint8_t GCR_ECINT = 0x02, GCR_CORESET = 0x40;
constexpr uint8_t INT_CMD = 0x01, INT_RX = 0x02, INT_TX = 0x04, INT_SCAN = 0x08;
constexpr uint32_t RXBUF_OFF = 0x1E68, TXD_SIZE = 24;
// A command completes this long after the host writes it.
constexpr uint64_t CMD_NS = 20000;

// Zero marks a type the card does not have, which command() refuses. The largest, 72 bytes,
// exactly fills the space from MIB_DATA (0x4A8) up to SELFTEST (0x4F0).
size_t
mib_size(uint8_t type)
{
	switch (type) {
	case 0: return 32;
	case 2: return 32;
	case 3: return 72;
	case 4: return 68;
	case 5: return 64;
	case 7: return 32;
	default: return 0;
	}
}

} // namespace

// power_cycle() sees only the fields' in-class defaults here. A caller that changes mac, domain or
// banner afterwards must power-cycle again before they show in the MIBs and memory.
Am79c930::Am79c930(Clock *clock) : clock_(clock), mem_(SIZE, 0)
{
	power_cycle();
}

void
Am79c930::note(const char *fmt, ...)
{
	if (log.empty())
		return;
	FILE *f = fopen(log.c_str(), "a");
	if (f == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	vfprintf(f, fmt, ap);
	va_end(ap);
	fputc('\n', f);
	fclose(f);
}

uint32_t
Am79c930::rd32(uint32_t a) const
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= (uint32_t)mem_read(a + (uint32_t)i) << (8 * i);
	return v;
}

// Stores straight into mem_, not through mem_write(), so the card's own writes never start a
// command, release held bits or poll the transmit ring.
void
Am79c930::wr32(uint32_t a, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		mem_[(a + (uint32_t)i) & (SIZE - 1)] = (uint8_t)(v >> (8 * i));
}

void
Am79c930::power_cycle()
{
	// Completions already scheduled compare their saved gen_ with this one and do nothing, so none
	// of them can write into the fresh memory.
	gen_++;
	std::fill(mem_.begin(), mem_.end(), 0);
	gcr_ = 0;
	latch_ = 0;
	pending_ = 0;
	tx_on_ = rx_on_ = false;
	// The firmware's MIBs as it starts.
	mibs.clear();
	for (uint8_t t : {0, 2, 3, 4, 5, 7})
		mibs[t] = std::vector<uint8_t>(mib_size(t), 0);
	std::memcpy(mibs[2].data(), mac, 6);
	mibs[7][9] = 2;
	mibs[7][10] = 0x82;
	mibs[7][11] = 0x84;
	mibs[7][12] = domain;
	mibs[7][23] = phy_type;
	// A card out of its power-on self-test.
	std::memcpy(&mem_[BANNER], banner.data(), std::min<size_t>(banner.size(), 32));
	mem_[SELFTEST] = self_test;
	update_irq();
}

uint8_t
Am79c930::io_read(uint32_t off)
{
	switch (off & 0x0F) {
	case 0: return gcr_;
	case 2: return (uint8_t)latch_;
	case 3: return (uint8_t)(latch_ >> 8);
	case 4: {
		const uint8_t v = mem_read(latch_);
		latch_ = (latch_ + 1) & (SIZE - 1);
		return v;
	}
	default: return 0;
	}
}

void
Am79c930::io_write(uint32_t off, uint8_t v)
{
	switch (off & 0x0F) {
	case 0: {
		const bool was_reset = (gcr_ & GCR_CORESET) != 0;
		gcr_ = v;
		if (v & GCR_CORESET) {
			// The core's reset clears what the firmware had posted.
			mem_[INTSTAT] = mem_[INTSTAT2] = 0;
			pending_ = 0;
		}
		if (was_reset && (v & GCR_CORESET) == 0) {
			// The core runs its self-test again; its result and banner
			// appear a little later.
			const uint64_t g = ++gen_;
			// Unlike power_cycle(), this keeps the MIBs and most of memory, but the host must
			// issue commands 3 and 5 again to send and receive.
			tx_on_ = rx_on_ = false;
			clock_->schedule_in(50000, [this, g]() {
				if (g != gen_)
					return;
				const std::string &b = banner_after_test.empty() ? banner : banner_after_test;
				std::memset(&mem_[BANNER], 0, 32);
				std::memcpy(&mem_[BANNER], b.data(), std::min<size_t>(b.size(), 32));
				mem_[SELFTEST] = self_test;
			});
		}
		update_irq();
		break;
	}
	case 2: latch_ = (latch_ & 0x7F00) | v; break;
	case 3: latch_ = (latch_ & 0xFF) | (uint32_t)(v & 0x7F) << 8; break;
	case 4:
		mem_write(latch_, v);
		latch_ = (latch_ + 1) & (SIZE - 1);
		break;
	default: break;
	}
}

void
Am79c930::mem_write(uint32_t a, uint8_t v)
{
	a &= SIZE - 1;
	mem_[a] = v;
	// Under reset the byte is stored but nothing acts on it, so the host can fill memory, even
	// CMD, without starting a command.
	if (gcr_ & GCR_CORESET)
		return;
	if (a == CMD && v != 0) {
		command(v);
	} else if (a == LOCK_HOST && v == 0 && pending_) {
		// The host's release of its lock hands over the bits post() held back, so an interrupt
		// raised meanwhile is late but not lost.
		mem_[INTSTAT] |= pending_;
		pending_ = 0;
	}
	// The host hands over a descriptor with a plain memory write, so any write may be the one.
	// Command 3 passes here too, which sends frames queued before it at once.
	if (tx_on_)
		tx_poll();
	update_irq();
}

bool
Am79c930::irq_level() const
{
	if ((gcr_ & GCR_ECINT) == 0 || (gcr_ & GCR_CORESET))
		return false;
	// A set mask bit blocks its status bit: INTSTAT 0x05 with INTMASK 0x01 leaves 0x04, and the
	// line is high. INTSTAT2 has no mask.
	return (mem_[INTSTAT] & ~mem_[INTMASK] & 0x0F) != 0 || mem_[INTSTAT2] != 0;
}

void
Am79c930::update_irq()
{
	const bool l = irq_level();
	if (l != level_) {
		level_ = l;
		if (irq)
			irq(l);
	}
}

void
Am79c930::post(uint8_t bits)
{
	if (mem_[LOCK_HOST] != 0)
		pending_ |= bits;
	else
		mem_[INTSTAT] |= bits;
	update_irq();
}

void
Am79c930::finish(uint8_t status, uint8_t bits)
{
	// The saved generation ties the completion to this run of the firmware. STATUS is written
	// before the bits are posted, so an interrupted host finds it ready.
	const uint64_t g = gen_;
	clock_->schedule_in(CMD_NS, [this, g, status, bits]() {
		if (g != gen_)
			return;
		mem_[STATUS] = status;
		post(bits);
	});
}

void
Am79c930::command(uint8_t code)
{
	commands++;
	note("cmd %u", code);
	if (fuzz > 0 && sent > 0 && (fuzz_next() % 16) == 0) {
		fuzz--;
		finish(2, INT_CMD);
		return;
	}
	switch (code) {
	case 1:
		finish(1, INT_CMD);
		return;
	case 2:
	case 9: {
		// A transfer runs from index to the MIB's end; any other
		// size is refused.
		const uint8_t type = mem_[CA];
		const size_t n = mib_size(type), size = mem_[CA + 1], index = mem_[CA + 2];
		// For type 2 (32 bytes), index 4 needs size 28. This check also keeps both copies below
		// inside the MIB and the data area.
		if (n == 0 || index >= n || index + size != n) {
			finish(3, INT_CMD);
			return;
		}
		std::vector<uint8_t> &m = mibs[type];
		if (code == 2)
			std::memcpy(m.data() + index, &mem_[MIB_DATA], size);
		else
			std::memcpy(&mem_[MIB_DATA], m.data() + index, size);
		finish(1, INT_CMD);
		return;
	}
	case 3:
		txp_ = rd32(CA) & (SIZE - 1);
		tx_on_ = true;
		finish(1, INT_CMD);
		return;
	case 4:
		tx_on_ = false;
		finish(1, INT_CMD);
		return;
	case 5:
		rx_init();
		finish(1, INT_CMD);
		return;
	case 6:
		rx_on_ = false;
		finish(1, INT_CMD);
		return;
	case 10: {
		scans++;
		const unsigned dur = (unsigned)(mem_[CA] | mem_[CA + 1] << 8);
		// With phy_type 2 one byte is the channel; otherwise two bytes are folded into one number,
		// so 2 and 5 give 80 + 5 = 85.
		channel_ = phy_type == 2 ? mem_[CA + 2] : (unsigned)(mem_[CA + 2] - 1) * 80 + mem_[CA + 3];
		note("scan %u", channel_);
		if (air_tune)
			air_tune(channel_);
		if (mibs[5][1] && air_send) {
			// An active scan: a probe request for the network in the MAC MIB.
			std::vector<uint8_t> f = {0x40, 0, 0, 0};
			f.insert(f.end(), 6, 0xFF);
			f.insert(f.end(), mibs[2].begin(), mibs[2].begin() + 6);
			f.insert(f.end(), 6, 0xFF);
			f.push_back(0), f.push_back(0);
			const uint8_t len = std::min<uint8_t>(mibs[3][39], 32);
			f.push_back(0), f.push_back(len);
			f.insert(f.end(), mibs[3].begin() + 40, mibs[3].begin() + 40 + len);
			f.push_back(1), f.push_back(2), f.push_back(0x82), f.push_back(0x84);
			air_send(f, 2);
			sent++;
		}
		finish(1, INT_CMD);
		const uint64_t g = gen_;
		// This event is separate from the command's own: INT_CMD comes after CMD_NS, INT_SCAN
		// after dur units of 1.024 ms, so a dur of 100 means 102.4 ms.
		clock_->schedule_in((uint64_t)dur * 1024000, [this, g]() {
			if (g == gen_)
				post(INT_SCAN);
		});
		return;
	}
	case 11:
		channel_ = phy_type == 2 ? mem_[CA] : (unsigned)(mem_[CA] - 1) * 80 + mem_[CA + 1];
		if (air_tune)
			air_tune(channel_);
		if (mem_[CA + 3] == 1) {
			// A new BSS: the firmware picks its BSSID.
			static const uint8_t id[6] = {0x02, 0x79, 0x30, 0x00, 0x00, 0xB5};
			std::memcpy(&mibs[5][24], id, 6);
		}
		finish(1, INT_CMD);
		return;
	default:
		finish(3, INT_CMD);
		return;
	}
}

void
Am79c930::tx_poll()
{
	for (int guard = 0; guard < 64 && tx_on_; guard++) {
		const uint32_t d = txp_;
		const uint8_t st = mem_read(d + 10);
		if ((st & 0x80) == 0)
			return;
		const uint32_t start = rd32(d) & (SIZE - 1);
		const uint32_t len = (uint32_t)(mem_read(d + 8) | mem_read(d + 9) << 8);
		const uint8_t rate = mem_read(d + 11);	// 100 kb/s
		std::vector<uint8_t> f(len);
		for (uint32_t i = 0; i < len; i++)
			f[i] = mem_read(start + i);
		// Clearing 0x80 gives the descriptor back to the host before the link is followed, so a
		// ring of sent descriptors stops the loop when it comes round.
		mem_[(d + 10) & (SIZE - 1)] = 0x40;
		txp_ = rd32(d + 4) & (SIZE - 1);
		sent++;
		note("tx %u at 0x%x", len, start);
		// Units of 100 kb/s become units of 500 kb/s: 110 gives 22, and anything under 5 is sent
		// as 2.
		if (air_send)
			air_send(std::move(f), rate >= 5 ? (uint8_t)(rate / 5) : 2);
		if (!tx_int_lost)
			post(INT_TX);
		if (fuzz > 0)
			fuzz_event();
	}
}

void
Am79c930::rx_init()
{
	uint32_t base = RXBUF_OFF;
	const std::vector<uint8_t> &local = mibs[0];
	const uint32_t off = (uint32_t)(local[22] | local[23] << 8 | local[24] << 16 | local[25] << 24);
	// An offset left in MIB 0 is used only if all descriptors and buffers, 24 * (24 + 512) = 12864
	// bytes, fit in memory; otherwise RXBUF_OFF stands.
	if (off != 0 && off + RX_DESCS * (TXD_SIZE + RX_FRAGMENT) <= SIZE)
		base = off;
	for (unsigned i = 0; i < RX_DESCS; i++) {
		const uint32_t d = base + i * TXD_SIZE;
		std::memset(&mem_[d], 0, TXD_SIZE);
		// 0x80000000 in the link marks the chain's end, and 0x80 in byte 9 marks the descriptor as
		// the card's to fill.
		wr32(d + 4, 0x80000000u);
		mem_[d + 9] = 0x80;
	}
	rx_fill_ = 0;
	rx_prev_ = -1;
	rx_on_ = true;
	wr32(CA, base);
	wr32(CA + 4, base + RX_DESCS * TXD_SIZE);
	mibs[0][22] = (uint8_t)base, mibs[0][23] = (uint8_t)(base >> 8);
	mibs[0][24] = mibs[0][25] = 0;
}

void
Am79c930::heard(const std::vector<uint8_t> &f, uint8_t rate, int8_t signal)
{
	if (!rx_on_ || f.size() < 10)
		return;
	const uint8_t *me = mibs[2].data();
	const bool group = (f[4] & 1) != 0;
	if (!group && std::memcmp(&f[4], me, 6) != 0 && mibs[3][10] == 0)
		return;
	const std::vector<uint8_t> &local = mibs[0];
	uint32_t base = (uint32_t)(local[22] | local[23] << 8);
	if (base == 0)
		base = RXBUF_OFF;
	// Rounded up: 1300 bytes take 3 fragments of 512, 512 and 276.
	const unsigned frags = (unsigned)((f.size() + RX_FRAGMENT - 1) / RX_FRAGMENT);
	if (frags > RX_DESCS - 1) {
		rx_dropped++;
		return;
	}
	// All the descriptors are checked before one is touched, so a frame is dropped whole and
	// rx_fill_ stays put when the host has not given back enough.
	for (unsigned k = 0; k < frags; k++) {
		const uint32_t d = base + ((rx_fill_ + k) % RX_DESCS) * TXD_SIZE;
		if ((mem_[d + 9] & 0x80) == 0) {
			rx_dropped++;
			return;
		}
	}
	const uint32_t bufs = base + RX_DESCS * TXD_SIZE;
	size_t at = 0;
	for (unsigned k = 0; k < frags; k++) {
		const unsigned idx = rx_fill_;
		rx_fill_ = (rx_fill_ + 1) % RX_DESCS;
		const uint32_t d = base + idx * TXD_SIZE;
		const uint32_t buf = bufs + idx * RX_FRAGMENT;
		const size_t n = std::min<size_t>(RX_FRAGMENT, f.size() - at);
		std::memcpy(&mem_[buf], &f[at], n);
		at += n;
		wr32(d + 4, 0x80000000u);
		mem_[d + 10] = (uint8_t)(rate * 5);
		wr32(d + 12, (uint32_t)(clock_->now() / 1000));
		wr32(d + 16, buf);
		mem_[d + 20] = (uint8_t)n;
		mem_[d + 21] = (uint8_t)(n >> 8);
		mem_[d + 22] = (uint8_t)(signal + 100);
		mem_[d + 9] = k + 1 == frags ? 0x20 : 0x00;
		// The previous descriptor is linked only now that this one is filled, so a host following
		// the chain does not reach a half-written entry. After rx_init() there is no previous one.
		if (rx_prev_ >= 0)
			wr32(base + (uint32_t)rx_prev_ * TXD_SIZE + 4, d);
		rx_prev_ = (int)idx;
	}
	received++;
	note("rx %zu %u", f.size(), frags);
	post(INT_RX);
}

// An xorshift generator: the same starting fuzz_state repeats the same run. It must not be zero,
// since zero only yields zero.
uint64_t
Am79c930::fuzz_next()
{
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 7;
	fuzz_state ^= fuzz_state << 17;
	return fuzz_state;
}

// A descriptor of random contents in the receive chain: state, length,
// fragment address and link as a broken firmware might leave them.
void
Am79c930::fuzz_event()
{
	fuzz--;
	const uint64_t r = fuzz_next();
	const std::vector<uint8_t> &local = mibs[0];
	uint32_t base = (uint32_t)(local[22] | local[23] << 8);
	if (base == 0)
		base = RXBUF_OFF;
	const unsigned idx = rx_fill_;
	rx_fill_ = (rx_fill_ + 1) % RX_DESCS;
	const uint32_t d = base + idx * TXD_SIZE;
	for (uint32_t i = 0; i < TXD_SIZE; i++)
		mem_[d + i] = (uint8_t)(fuzz_next() >> 11);
	mem_[d + 9] &= 0x7F;
	if (r & 1)
		wr32(d + 4, 0x80000000u);
	// Bit 1 of r decides whether the previous descriptor is linked at all, bit 2 whether that link
	// is the right address or a random one.
	if (rx_prev_ >= 0 && (r & 2))
		wr32(base + (uint32_t)rx_prev_ * TXD_SIZE + 4, (r & 4) ? d : (uint32_t)(r >> 20));
	rx_prev_ = (int)idx;
	post((uint8_t)((r >> 8) & 0x0F) | INT_RX);
}

} // namespace sim
