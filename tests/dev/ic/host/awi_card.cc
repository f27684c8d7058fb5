// The awi tests' card: the Am79C930 firmware model reached through its
// I/O ports by hooks. "awi_new" (a fresh card), "awi_rd" (port), "awi_wr"
// (port << 32 | value), "awi_cmds" (commands taken so far), "awi_status"
// (the control block's command status), "awi_mib" (byte idx of MIB
// type: type << 16 | idx, as the firmware holds it), "awi_beacon" (a
// beacon of that many bytes heard from 02:00:00:00:b0:06, its body
// filled with a vendor element), "awi_frames" (frames the card put in
// the host's receive chain), "awi_peek" (a byte of card memory),
// "awi_poke" (address << 8 | value), "awi_selftest" (the code the card's
// self-test ends with from its next reset on), "awi_sent" (frames the
// card sent), "awi_sent_len" and "awi_sent_rate" (of frame n, its rate
// in 500 kb/s), "awi_sent_byte" (n << 16 | byte index), "awi_stage" (byte
// i << 8 | value of a frame to hear), "awi_hear" (that frame of len bytes
// heard, then forgotten).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/dev/net/am79c930.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

std::unique_ptr<sim::Am79c930> card;
std::vector<std::pair<std::vector<uint8_t>, uint8_t>> sent;
std::vector<uint8_t> staged;

void
fresh(sim::Clock *clock)
{
	card = std::make_unique<sim::Am79c930>(clock);
	card->power_cycle();
	sent.clear();
	card->air_send = [](std::vector<uint8_t> f, uint8_t rate) { sent.emplace_back(std::move(f), rate); };
	staged.clear();
}

void
setup(sim::Machine &m)
{
	sim::Clock *clock = &m.clock;
	fresh(clock);
	m.test_hooks["awi_new"] = [clock](int64_t) -> int64_t {
		fresh(clock);
		return 0;
	};
	m.test_hooks["awi_sent"] = [](int64_t) -> int64_t { return (int64_t)sent.size(); };
	m.test_hooks["awi_sent_len"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < sent.size() ? (int64_t)sent[(size_t)n].first.size() : -1;
	};
	m.test_hooks["awi_sent_rate"] = [](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < sent.size() ? sent[(size_t)n].second : -1;
	};
	m.test_hooks["awi_sent_byte"] = [](int64_t a) -> int64_t {
		const size_t n = (size_t)(a >> 16), i = (size_t)(a & 0xFFFF);
		return n < sent.size() && i < sent[n].first.size() ? sent[n].first[i] : -1;
	};
	m.test_hooks["awi_rd"] = [](int64_t a) -> int64_t { return card->io_read((uint32_t)a); };
	m.test_hooks["awi_wr"] = [](int64_t a) -> int64_t {
		card->io_write((uint32_t)(a >> 32), (uint8_t)a);
		return 0;
	};
	m.test_hooks["awi_selftest"] = [](int64_t v) -> int64_t {
		card->self_test = (uint8_t)v;
		return 0;
	};
	m.test_hooks["awi_cmds"] = [](int64_t) -> int64_t { return (int64_t)card->commands; };
	m.test_hooks["awi_status"] = [](int64_t) -> int64_t { return card->mem_read(0x4A1); };
	m.test_hooks["awi_mib"] = [](int64_t a) -> int64_t {
		const std::vector<uint8_t> &v = card->mibs[(uint8_t)(a >> 16)];
		const size_t i = (size_t)(a & 0xFFFF);
		return i < v.size() ? v[i] : -1;
	};
	m.test_hooks["awi_beacon"] = [](int64_t len) -> int64_t {
		static const uint8_t bss[6] = {0x02, 0, 0, 0, 0xB0, 0x06};
		std::vector<uint8_t> f = {0x80, 0, 0, 0};
		f.insert(f.end(), 6, 0xFF);
		f.insert(f.end(), bss, bss + 6);
		f.insert(f.end(), bss, bss + 6);
		f.push_back(0x10), f.push_back(0);
		f.insert(f.end(), 8, 0);
		f.push_back(100), f.push_back(0), f.push_back(0x01), f.push_back(0);
		f.push_back(0), f.push_back(6);
		for (char c : {'z', 'o', 'r', 'v', 'e', 'x'})
			f.push_back((uint8_t)c);
		f.push_back(1), f.push_back(2), f.push_back(0x82), f.push_back(0x84);
		f.push_back(3), f.push_back(1), f.push_back(6);
		while ((int64_t)f.size() + 2 <= len) {
			const size_t n = std::min<size_t>(255, (size_t)len - f.size() - 2);
			f.push_back(221), f.push_back((uint8_t)n);
			f.insert(f.end(), n, 0x5A);
		}
		card->heard(f, 2, -40);
		return (int64_t)f.size();
	};
	m.test_hooks["awi_stage"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 8);
		if (staged.size() <= i)
			staged.resize(i + 1, 0);
		staged[i] = (uint8_t)a;
		return 0;
	};
	m.test_hooks["awi_hear"] = [](int64_t len) -> int64_t {
		staged.resize((size_t)len, 0);
		card->heard(staged, 2, -40);
		staged.clear();
		return len;
	};
	m.test_hooks["awi_peek"] = [](int64_t a) -> int64_t { return card->mem_read((uint32_t)a); };
	m.test_hooks["awi_poke"] = [](int64_t a) -> int64_t {
		card->mem_write((uint32_t)(a >> 8), (uint8_t)a);
		return 0;
	};
	m.test_hooks["awi_frames"] = [](int64_t) -> int64_t { return (int64_t)card->received; };
}

ktest_host::TestSetup awi_setup(setup);

} // namespace
