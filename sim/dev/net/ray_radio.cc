/*
 * Models a wireless card through its shared memory: the host fills a command or transmit block in
 * mem_, names it in the CCSI byte and rings the doorbell through ccr_write(). doorbell() hands the
 * index to command() or transmit_chain(), which as a rule write a status into the block and queue
 * its index with post(). post_next() shows the host one index at a time and raises the interrupt;
 * the next waits until the host writes zero to register 5. Sent frames go to station(), and
 * answers return through arrive(), which fills the receive ring and links report blocks.
 */
#include "sim/dev/net/ray_radio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/dev/net/echo_station.h"

namespace sim {

namespace {

enum : uint32_t {
	CCSI = 0x000, RCCSI = 0x001, DATA = 0x200, RESPONSE = 0x300, CCS = 0x400,
	RX_BASE = 0x8000, RX_END = 0xC000,
};
enum : uint8_t { FREE = 0, BUSY = 1, DONE = 2, FAILED = 3 };

constexpr uint32_t
ccs(unsigned i)
{
	return CCS + 16 * i;
}

const uint8_t SNAP[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

} // namespace

RayRadio::RayRadio(Clock *clock) : clock_(clock), mem_(SIZE, 0)
{
	power_cycle();
}

void
RayRadio::note(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	model_log_line(log, fmt, ap);
	va_end(ap);
}

void
RayRadio::power_cycle()
{
	std::fill(mem_.begin(), mem_.end(), 0);
	reports_.clear();
	to_host_ = doorbell_ = 0;
	// The first frames received run past the ring's end.
	rx_at_ = RX_END - 0x100;
	uint8_t *r = &mem_[RESPONSE];
	r[0] = self_test;
	memcpy(r + 1, mac, 6);
	const uint8_t rates[8] = {0x82, 0x84, 0, 0, 0, 0, 0, 0};
	memcpy(r + 8, rates, 8);
	r[30] = firmware;
	r[34] = firmware == 0x55 ? 0x55 : 0;
	if (level_) {
		level_ = false;
		if (irq)
			irq(false);
	}
}

uint8_t
RayRadio::ccr_read(unsigned reg) const
{
	return reg == 5 ? to_host_ : reg == 6 ? doorbell_ : 0;
}

void
RayRadio::ccr_write(unsigned reg, uint8_t v)
{
	// Writing zero is the host's acknowledgement. The line drops before post_next() may raise it
	// again, so a queued report gives the host a new rising edge.
	if (reg == 5) {
		to_host_ = v;
		if (v == 0) {
			if (level_) {
				level_ = false;
				if (irq)
					irq(false);
			}
			post_next();
		}
	} else if (reg == 6) {
		doorbell_ = v;
		// Only a transmit chain's doorbell is slow.
		if ((v & 1) && bell_delay_ns > 0 && clock_ != nullptr && mem_[CCSI] <= 13) {
			// The timer can outlive the card, so it holds only a weak reference and checks the
			// flag the destructor clears before it touches this.
			std::weak_ptr<bool> alive = alive_;
			clock_->schedule_in(bell_delay_ns, [this, alive] {
				if (auto a = alive.lock(); a && *a)
					doorbell();
			});
		} else if (v & 1)
			doorbell();
	}
}

void
RayRadio::post(unsigned idx)
{
	reports_.push_back(idx);
	post_next();
}

void
RayRadio::post_next()
{
	if (to_host_ != 0 || reports_.empty())
		return;
	mem_[RCCSI] = (uint8_t)reports_.front();
	reports_.pop_front();
	to_host_ = 1;
	level_ = true;
	if (irq)
		irq(true);
}

void
RayRadio::doorbell()
{
	doorbells++;
	// The index is read when the card takes the doorbell, so after a delay it is whatever CCSI
	// holds then. An index above 63 does nothing, though the doorbell is still cleared and
	// counted.
	const unsigned idx = mem_[CCSI];
	// The card takes the block at once.
	doorbell_ = 0;
	if (idx <= 13)
		transmit_chain(idx);
	else if (idx <= 63)
		command(idx);
}

void
RayRadio::command(unsigned idx)
{
	const uint32_t c = ccs(idx);
	const uint8_t cmd = mem_[c + 1];
	uint8_t status = DONE;
	switch (cmd) {
	case 1:
		note("cmd 1 promisc %u country %u", mem_[DATA + 64], mem_[DATA + 72]);
		break;
	case 2: {
		const uint8_t id = mem_[c + 3];
		std::vector<uint8_t> &v = params[id];
		if (v.empty())
			v.resize(1);
		// The length already stored for the parameter decides how much is copied: six bytes preset
		// in params take six from DATA, an unknown id takes one.
		std::copy(mem_.begin() + DATA, mem_.begin() + DATA + (long)v.size(), v.begin());
		mem_[c + 5] = 0;
		note("cmd 2 param 0x%02x = %u", id, v[0]);
		break;
	}
	case 3: {
		const uint8_t id = mem_[c + 3];
		// Returns before the status write and the post, so the block keeps the state the host gave
		// it and no interrupt comes.
		if (report_lost) {
			note("cmd 3 param 0x%02x lost", id);
			return;
		}
		const std::vector<uint8_t> v = params.count(id) ? params[id] : std::vector<uint8_t>{0};
		std::copy(v.begin(), v.end(), mem_.begin() + RESPONSE);
		mem_[c + 5] = 0;
		mem_[c + 6] = (uint8_t)v.size();
		note("cmd 3 param 0x%02x", id);
		if (report_unposted) {
			mem_[c] = DONE;
			return;
		}
		break;
	}
	case 4:
		note("cmd 4 mcast %u", mem_[c + 3]);
		status = mcast_fails ? FAILED : DONE;
		break;
	case 6:
	case 7: {
		char name[33] = {};
		if (mem_[c + 3])
			memcpy(name, &mem_[DATA + 1], 32);
		note("cmd %u new %u mode %u name %s", cmd, mem_[c + 3], mem_[DATA], name);
		memcpy(&mem_[c + 4], bssid, 6);
		mem_[c + 11] = 2;
		break;
	}
	case 8:
		note("cmd 8");
		break;
	default:
		note("cmd %u", cmd);
		break;
	}
	// The forced status is drawn from 0 to 3, so it can still come out as DONE.
	if (fail_next_) {
		fail_next_ = false;
		status = (uint8_t)(fuzz_next() % 4);
	}
	// The status must be in place before post(), which may call irq at once.
	mem_[c] = status;
	post(idx);
}

uint32_t
RayRadio::fuzz_next()
{
	// A xorshift generator: a state of zero would stay zero for ever, so the seed must not be
	// zero.
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 7;
	fuzz_state ^= fuzz_state << 17;
	return (uint32_t)(fuzz_state >> 11);
}

// A report block of random code, fragment, chain and length, a random
// report index, or a failed next command.
void
RayRadio::fuzz_event()
{
	fuzz--;
	const uint32_t pick = fuzz_next() % 8;
	if (pick == 0) {
		fail_next_ = true;
		return;
	}
	const unsigned b = 64 + fuzz_next() % 64;
	const uint32_t r = ccs(b);
	if (mem_[r] != FREE)
		return;
	for (unsigned i = 0; i < 16; i++)
		mem_[r + i] = (uint8_t)fuzz_next();
	mem_[r] = 1;
	static const uint8_t codes[] = {0x80, 0x80, 0x80, 0x81, 0x83, 0x55, 0x99};
	mem_[r + 1] = codes[fuzz_next() % sizeof(codes)];
	if (pick == 1)
		mem_[r + 8] = (uint8_t)(fuzz_next() % 2 ? 0xFF : fuzz_next());
	post(pick == 2 ? 128 + fuzz_next() % 128 : b);
}

void
RayRadio::transmit_chain(unsigned idx)
{
	unsigned frames = 0;
	// A link above 13 ends the chain. The limit of 14 frames, one for each transmit block, stops a
	// chain that loops back on itself.
	for (unsigned i = idx; i <= 13 && frames < 14; frames++) {
		const uint32_t c = ccs(i);
		// The frame starts four bytes into its buffer. One that would reach into the receive ring
		// is left empty yet still completes as DONE. The sum is done in 32 bits, so two 16-bit
		// values cannot wrap it.
		const uint32_t buf = rd16(c + 3), len = rd16(c + 5);
		std::vector<uint8_t> f;
		if (buf + 4 + len <= RX_BASE)
			f.assign(mem_.begin() + buf + 4, mem_.begin() + buf + 4 + len);
		mem_[c] = DONE;
		sent++;
		note("tx %u", len);
		wlan::RxInfo info;
		info.freq = 2412;
		info.rate = mem_[c + 12] * 2;
		info.time_ns = clock_ != nullptr ? clock_->now() : 0;
		pcap.write(f.data(), f.size(), info);
		// Posted before station() runs, so the completion is queued ahead of any answer to the
		// frame.
		post(i);
		station(f);
		if (mgmt_noise > 0) {
			// First, data frames too short and too long to be any.
			if (mgmt_noise-- == MGMT_NOISE)
				for (size_t n : {23, 2049}) {
					std::vector<uint8_t> d(n, 0);
					d[0] = 0x08;
					arrive(d);
				}
			static const uint8_t other[6] = {0x02, 0x8F, 0x14, 0x00, 0x00, 0x42};
			for (uint8_t fc : {0xB0, 0xD0}) {
				std::vector<uint8_t> m(30, 0);
				m[0] = fc;
				memcpy(&m[4], mac, 6);
				memcpy(&m[10], other, 6);
				memcpy(&m[16], bssid, 6);
				m[26] = 2;
				arrive(m);
			}
		}
		if (fuzz > 0)
			fuzz_event();
		i = mem_[c + 2];
	}
	note("chain %u", frames);
}

void
RayRadio::arrive(const std::vector<uint8_t> &f)
{
	// Report blocks enough for the fragments, all free.
	const unsigned need = (unsigned)((f.size() + FRAGMENT - 1) / FRAGMENT);
	// Blocks are gathered before anything is written, so a frame gets all it needs or is dropped
	// whole; 600 bytes round up to two blocks.
	std::vector<unsigned> blocks;
	for (unsigned b = 64; b <= 127 && blocks.size() < need; b++)
		if (mem_[ccs(b)] == FREE)
			blocks.push_back(b);
	if (need == 0 || blocks.size() < need)
		return;
	received++;
	size_t at = 0;
	// For 600 bytes the pieces are 512 and 88. Each block links to the next, 0xFF marking the
	// last, and only the first carries the total length.
	for (unsigned k = 0; k < need; k++) {
		const uint32_t r = ccs(blocks[k]);
		const uint32_t n = (uint32_t)std::min<size_t>(FRAGMENT, f.size() - at);
		memset(&mem_[r], 0, 16);
		mem_[r] = 1;
		mem_[r + 1] = 0x80;
		wr16(r + 3, (uint16_t)rx_at_);
		wr16(r + 5, (uint16_t)n);
		mem_[r + 8] = k + 1 < need ? (uint8_t)blocks[k + 1] : 0xFF;
		if (k == 0)
			wr16(r + 9, (uint16_t)f.size());
		for (uint32_t i = 0; i < n; i++) {
			mem_[rx_at_] = f[at + i];
			rx_at_ = rx_at_ + 1 == RX_END ? RX_BASE : rx_at_ + 1;
		}
		at += n;
	}
	wlan::RxInfo info;
	info.freq = 2412;
	info.rate = 4;
	info.time_ns = clock_ != nullptr ? clock_->now() : 0;
	pcap.write(f.data(), f.size(), info);
	post(blocks[0]);
}

void
RayRadio::notify(uint8_t code)
{
	for (unsigned b = 64; b <= 127; b++) {
		const uint32_t r = ccs(b);
		if (mem_[r] != FREE)
			continue;
		memset(&mem_[r], 0, 16);
		mem_[r] = 1;
		mem_[r + 1] = code;
		memcpy(&mem_[r + 4], bssid, 6);
		post(b);
		return;
	}
}

// The ad hoc station: data frames with LLC/SNAP to it or to all.
void
RayRadio::station(const std::vector<uint8_t> &f)
{
	// 24 bytes of header, six of LLC/SNAP and two of type make the 32. Both DS bits clear means a
	// frame sent from station to station.
	if (f.size() < 32 || f[0] != 0x08 || (f[1] & 0x03) != 0)
		return;
	const bool bcast = memcmp(&f[4], "\xff\xff\xff\xff\xff\xff", 6) == 0;
	if (memcmp(&f[24], SNAP, 6) != 0)
		return;
	// This comes ahead of the address check, so the wire gets frames for any destination. A
	// 100-byte frame leaves as 82: two addresses (12) and the 70 bytes from the type on.
	if (wire) {
		// Addresses one and two, then the type and the body.
		std::vector<uint8_t> e(12 + f.size() - 30);
		memcpy(e.data(), &f[4], 12);
		memcpy(e.data() + 12, &f[30], f.size() - 30);
		wire(e);
		return;
	}
	if (!bcast && memcmp(&f[4], peer_mac, 6) != 0)
		return;
	const uint16_t type = (uint16_t)(f[30] << 8 | f[31]);
	std::vector<uint8_t> body;
	switch (echo_station_answer(peer_mac, peer_ip, type, f.data() + 32, f.size() - 32, &body)) {
	case EchoAnswer::Arp: arp_replies++; break;
	case EchoAnswer::Echo: echo_replies++; break;
	case EchoAnswer::None: return;
	}
	std::vector<uint8_t> r(24, 0);
	r[0] = 0x08;
	memcpy(&r[4], &f[10], 6);
	memcpy(&r[10], peer_mac, 6);
	memcpy(&r[16], bssid, 6);
	r.insert(r.end(), SNAP, SNAP + 6);
	r.push_back((uint8_t)(type >> 8));
	r.push_back((uint8_t)type);
	r.insert(r.end(), body.begin(), body.end());
	arrive(r);
}

void
RayRadio::from_wire(const uint8_t *p, size_t n)
{
	// The least is a whole Ethernet header. A 60-byte frame becomes 78: 24 of header, six of SNAP
	// and the 48 from the type on.
	if (n < 14)
		return;
	std::vector<uint8_t> r(24, 0);
	r[0] = 0x08;
	memcpy(&r[4], p, 6);
	memcpy(&r[10], p + 6, 6);
	memcpy(&r[16], bssid, 6);
	r.insert(r.end(), SNAP, SNAP + 6);
	r.insert(r.end(), p + 12, p + n);
	arrive(r);
}

} // namespace sim
