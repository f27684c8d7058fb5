// The DP8390 tests' card: the NE2000 model with no bus address, reached
// through hooks. "ne_rd" (offset | width << 8), "ne_wr" (offset | width
// << 8 | value << 16), "ne_new" (a fresh card), "ne_frame" (a frame of
// length | seed << 16 to the card's address: 1 taken, 0 not), "ne_fault"
// (n-th frame from now with a next page outside the ring; | 1 << 32: a
// full ring instead; | 2 << 32: the next frame's next page inside the
// ring, one past CURR), "ne_line" (the interrupt output), "ne_count"
// (received 0, overflows 1, dropped 2, sent 3), "ne_fuzz" (from a seed: a
// frame of random length, its header made random or not, sometimes a full
// ring or a stray status bit), "ne_chip" (a fresh card of a clone: chip 0-5
// | PHY present << 8 | CONFIG2 << 16 | CONFIG3 << 24 | CONFIG0 << 32),
// "ne_media" (0: CONFIG2 | CONFIG3 << 8 | 9346CR << 16 | CR << 24; 1: the
// DL10022's duplex register; 2: the number of writes to the D-Link PHY
// port; 3 + i: the i-th of them), "ne_ram" (the buffer RAM addressed
// directly: offset; | 1 << 32 | value << 16: a write), "ne_stuck" (a RAM
// byte broken: offset | value << 16, read back whatever is written),
// "ne_gone" (the card pulled: every read all ones, writes lost; "ne_new"
// puts a card back), "ne_stall" (the n-th remote write from now never
// completes), "ne_tx" (the length of the i-th frame sent since "ne_new";
// -1 past the last), "ne_dl" (a D-Link card's ASIC address bytes
// 00:80:c8:11:22:33 and its check bytes, summing to 0xff when a is 1),
// "ne_rcr" (the receive configuration), "ne_mar" (hash byte i),
// "ne_accepts" (whether the filter passes 01:00:5E:00:00:a; a < 0 the
// broadcast address).

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sim/dev/ne2000.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

const uint8_t station[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x09};
std::unique_ptr<sim::Ne2000> card;
bool line;
bool lie_next;
bool gone;
std::vector<size_t> sent_lengths;

void
fresh()
{
	card = std::make_unique<sim::Ne2000>(station);
	line = false;
	lie_next = false;
	gone = false;
	card->irq = [](bool level) { line = level; };
	sent_lengths.clear();
	card->tx = [](const uint8_t *, size_t len) { sent_lengths.push_back(len); };
}

// A frame to the card of len bytes, its payload from rng.
bool
frame(size_t len, std::mt19937 &rng)
{
	std::vector<uint8_t> f(len < 14 ? 14 : len);
	memcpy(f.data(), card->par, 6);
	const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x01};
	memcpy(f.data() + 6, src, 6);
	f[12] = 0x88, f[13] = 0xB5;	// a local experimental type
	for (size_t i = 14; i < f.size(); i++)
		f[i] = (uint8_t)rng();
	return card->receive(f.data(), f.size());
}

void
setup(sim::Machine &m)
{
	fresh();
	m.test_hooks["ne_new"] = [](int64_t) -> int64_t {
		fresh();
		return 0;
	};
	m.test_hooks["ne_rd"] = [](int64_t a) -> int64_t {
		uint32_t v = 0;
		if (gone)
			return ((a >> 8) & 0xFF) == 2 ? 0xFFFF : 0xFF;
		return card->read((uint32_t)(a & 0xFF), (uint32_t)((a >> 8) & 0xFF), &v) ? v : -1;
	};
	m.test_hooks["ne_gone"] = [](int64_t) -> int64_t {
		gone = true;
		return 0;
	};
	m.test_hooks["ne_wr"] = [](int64_t a) -> int64_t {
		if (gone)
			return 0;
		return card->write((uint32_t)(a & 0xFF), (uint32_t)((a >> 8) & 0xFF),
			   (uint32_t)((a >> 16) & 0xFFFF)) ? 0 : -1;
	};
	m.test_hooks["ne_frame"] = [](int64_t a) -> int64_t {
		std::mt19937 rng((uint32_t)(a >> 16));
		const uint8_t at = card->curr;
		if (!frame((size_t)(a & 0xFFFF), rng))
			return 0;
		if (lie_next) {
			lie_next = false;
			const uint8_t past = card->curr + 1 < card->pstop ? card->curr + 1 : card->pstart;
			card->mem[((uint32_t)at << 8) + 1] = past;
		}
		return 1;
	};
	m.test_hooks["ne_fault"] = [](int64_t a) -> int64_t {
		const uint64_t nth = card->received + card->overflows + (uint64_t)(a & 0xFFFFFFFF);
		if ((a >> 32) & 2)
			lie_next = true;
		else if ((a >> 32) & 1)
			card->overflow_at = nth;
		else
			card->corrupt_at = nth;
		return 0;
	};
	m.test_hooks["ne_chip"] = [](int64_t a) -> int64_t {
		using Chip = sim::Ne2000::Chip;
		static const Chip chips[] = {Chip::Ne2000, Chip::Rtl8019, Chip::Ax88190,
			Chip::Dl10019, Chip::Dl10022, Chip::Ax88790};
		if ((a & 0xFF) >= 6)
			return -1;
		fresh();
		card->chip = chips[a & 0xFF];
		card->phy_present = (a >> 8) & 1;
		card->config2 = (uint8_t)(a >> 16);
		card->config3 = (uint8_t)(a >> 24);
		card->config0 = (uint8_t)(a >> 32);
		// The ASIX chips keep their address at 0x400, the D-Link ones
		// have 24 KiB of RAM from 24576.
		if (card->chip == Chip::Ax88190 || card->chip == Chip::Ax88790)
			memcpy(card->mem + 0x400, station, 6);
		if (card->chip == Chip::Dl10019 || card->chip == Chip::Dl10022)
			card->set_ram_end(24576 + 24576);
		return 0;
	};
	m.test_hooks["ne_dl"] = [](int64_t good) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0x80, 0xc8, 0x11, 0x22, 0x33};
		card->dl10019 = true;
		uint8_t sum = 0;
		for (int i = 0; i < 6; i++)
			sum = (uint8_t)(sum + (card->asic_id[i] = mac[i]));
		card->asic_id[6] = 0;
		card->asic_id[7] = (uint8_t)(0xff - sum + (good ? 0 : 1));
		return 0;
	};
	m.test_hooks["ne_media"] = [](int64_t w) -> int64_t {
		if (w == 0)
			return card->config2 | card->config3 << 8 | card->cr9346 << 16 | card->cr << 24;
		if (w == 1)
			return card->duplex;
		if (w == 2)
			return (int64_t)card->port_writes.size();
		const size_t i = (size_t)(w - 3);
		return i < card->port_writes.size() ? card->port_writes[i] : -1;
	};
	m.test_hooks["ne_ram"] = [](int64_t a) -> int64_t {
		const uint32_t at = sim::Ne2000::RAM_START + (uint32_t)(a & 0xFFFF);
		if ((a >> 32) & 1) {
			card->mem_write(at, (uint8_t)(a >> 16));
			return 0;
		}
		return card->mem_read(at);
	};
	m.test_hooks["ne_stuck"] = [](int64_t a) -> int64_t {
		card->stuck.emplace_back((uint32_t)(a & 0xFFFF), (uint8_t)(a >> 16));
		return 0;
	};
	m.test_hooks["ne_stall"] = [](int64_t n) -> int64_t {
		card->rdma_stall_at = card->rdma_writes + (uint64_t)n;
		return 0;
	};
	m.test_hooks["ne_tx"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sent_lengths.size() ? (int64_t)sent_lengths[(size_t)i] : -1;
	};
	m.test_hooks["ne_line"] = [](int64_t) -> int64_t { return line ? 1 : 0; };
	m.test_hooks["ne_rcr"] = [](int64_t) -> int64_t { return card->rcr; };
	m.test_hooks["ne_mar"] = [](int64_t i) -> int64_t { return i >= 0 && i < 8 ? card->mar[i] : -1; };
	m.test_hooks["ne_accepts"] = [](int64_t a) -> int64_t {
		uint8_t f[14] = {0x01, 0x00, 0x5e, 0x00, 0x00, (uint8_t)a};
		if (a < 0)
			memset(f, 0xFF, 6);
		return card->passes(f, sizeof f);
	};
	m.test_hooks["ne_count"] = [](int64_t w) -> int64_t {
		const uint64_t v[] = {card->received, card->overflows, card->dropped, card->sent};
		return w >= 0 && w < 4 ? (int64_t)v[w] : -1;
	};
	m.test_hooks["ne_fuzz"] = [](int64_t seed) -> int64_t {
		std::mt19937 rng((uint32_t)seed);
		if (rng() % 16 == 0)
			card->overflow_at = card->received + card->overflows + 1;
		const uint8_t at = card->curr;
		const bool taken = frame(14 + rng() % 1501, rng);
		// The header the chip wrote, made anything at all.
		if (taken && rng() % 3 == 0) {
			const uint32_t h = (uint32_t)at << 8;
			const int what = (int)(rng() % 4);
			if (what == 0 || what == 3)
				card->mem[h + 1] = (uint8_t)rng();
			if (what == 1 || what == 3) {
				card->mem[h + 2] = (uint8_t)rng();
				card->mem[h + 3] = (uint8_t)rng();
			}
			if (what == 2)
				card->mem[h] = (uint8_t)rng();
		}
		// A status bit the chip did not raise for a frame.
		if (rng() % 8 == 0)
			card->isr |= (uint8_t)(0x04 << (rng() % 2 * 3));	// RXE or CNT
		return taken ? 1 : 0;
	};
}

ktest_host::TestSetup ne2000_setup(setup);

} // namespace
