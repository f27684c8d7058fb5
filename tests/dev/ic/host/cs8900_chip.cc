// The CS8900 core's tests' chip: the model with no bus address, reached
// through hooks. "cs_rd" (space << 32 | width << 16 | offset, space 0 the
// I/O window, 1 the memory window), "cs_wr" (space << 48 | offset << 32 |
// value), "cs_new" (a fresh chip with the given revision register),
// "cs_eisa", "cs_eeprom" (word << 16 | value), "cs_eeprom_valid",
// "cs_mem_broken", "cs_self_st" (0x80: the chip never says it is
// initialised; 0x100: its EEPROM stays busy), "cs_refuse" (bids to refuse), "cs_rx" (a frame of n
// bytes to the chip's address, bytes i & 0xff after the header; with bit
// 16 to a multicast group), "cs_buf_event", "cs_queue_word" (a word the
// queue gives first), "cs_sent", "cs_bids", "cs_skipped", "cs_last" (byte
// i of the last frame sent, -1 past it), "cs_pp" (a PacketPage register as
// stored).

#include <cstdint>
#include <memory>

#include "sim/dev/cs8900.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

std::unique_ptr<sim::Cs8900> chip;

void
setup(sim::Machine &m)
{
	chip = std::make_unique<sim::Cs8900>();
	m.test_hooks["cs_new"] = [](int64_t rev) -> int64_t {
		chip = std::make_unique<sim::Cs8900>();
		chip->revision = (uint16_t)rev;
		const uint8_t ia[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
		for (int i = 0; i < 6; i++)
			chip->ia_preset[i] = ia[i];
		chip->pp[0x158 / 2] = 0x0002;
		chip->pp[0x15c / 2] = 0x0700;
		return 0;
	};
	m.test_hooks["cs_rd"] = [](int64_t a) -> int64_t {
		uint32_t v = 0;
		const uint32_t off = (uint32_t)(a & 0xffff), width = (uint32_t)((a >> 16) & 0xff);
		const bool ok = (a >> 32) ? chip->mem_read(off, width, &v) : chip->read(off, width, &v);
		return ok ? v : -1;
	};
	m.test_hooks["cs_wr"] = [](int64_t a) -> int64_t {
		const uint32_t off = (uint32_t)((a >> 32) & 0xffff), v = (uint32_t)(a & 0xffff);
		return ((a >> 48) ? chip->mem_write(off, 2, v) : chip->write(off, 2, v)) ? 0 : -1;
	};
	m.test_hooks["cs_eisa"] = [](int64_t v) -> int64_t { chip->eisa = (uint16_t)v; return 0; };
	m.test_hooks["cs_eeprom"] = [](int64_t a) -> int64_t {
		const size_t w = (size_t)(a >> 16);
		if (chip->eeprom.size() <= w)
			chip->eeprom.resize(w + 1, 0);
		chip->eeprom[w] = (uint16_t)a;
		return 0;
	};
	m.test_hooks["cs_eeprom_valid"] = [](int64_t v) -> int64_t {
		chip->eeprom_valid = v != 0;
		return 0;
	};
	m.test_hooks["cs_mem_broken"] = [](int64_t v) -> int64_t {
		chip->mem_broken = v != 0;
		return 0;
	};
	m.test_hooks["cs_self_st"] = [](int64_t v) -> int64_t {
		chip->self_st_stuck = (uint16_t)v;
		return 0;
	};
	m.test_hooks["cs_refuse"] = [](int64_t n) -> int64_t {
		chip->refuse_bids = (uint64_t)n;
		return 0;
	};
	m.test_hooks["cs_rx"] = [](int64_t a) -> int64_t {
		const size_t n = (size_t)(a & 0xffff);
		std::vector<uint8_t> f(n);
		for (size_t i = 0; i < n; i++)
			f[i] = (uint8_t)i;
		if (a & 0x10000) {
			const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
			std::copy(group, group + 6, f.begin());
		} else {
			for (int i = 0; i < 3; i++) {
				f[(size_t)(2 * i)] = (uint8_t)chip->pp[0x158 / 2 + i];
				f[(size_t)(2 * i + 1)] = (uint8_t)(chip->pp[0x158 / 2 + i] >> 8);
			}
		}
		return chip->receive(f.data(), f.size()) ? 1 : 0;
	};
	m.test_hooks["cs_buf_event"] = [](int64_t v) -> int64_t {
		chip->buffer_event((uint16_t)v);
		return 0;
	};
	m.test_hooks["cs_queue_word"] = [](int64_t v) -> int64_t {
		chip->queue_word((uint16_t)v);
		return 0;
	};
	m.test_hooks["cs_sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent; };
	m.test_hooks["cs_bids"] = [](int64_t) -> int64_t { return (int64_t)chip->bids; };
	m.test_hooks["cs_skipped"] = [](int64_t) -> int64_t { return (int64_t)chip->skipped; };
	m.test_hooks["cs_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["cs_pp"] = [](int64_t off) -> int64_t {
		return off >= 0 && off < 4096 ? chip->pp[off / 2] : -1;
	};
}

ktest_host::TestSetup cs8900_setup(setup);

} // namespace
