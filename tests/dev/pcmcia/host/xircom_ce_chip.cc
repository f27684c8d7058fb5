// The xi tests' chip: the Xircom CE model with no bus address, reached
// through hooks. "xi_new" (a fresh chip of variant a), "xi_rd" (width <<
// 16 | offset), "xi_wr" (width << 48 | offset << 32 | value), "xi_rx" (a
// packet of a bytes to the chip's own address, bytes counting up; 0 a
// packet of no bytes), "xi_rx_fifo" (status << 16 | count: a packet
// of count bytes counting up, its CRC among them, under that receive
// status), "xi_rx_waiting" (whether a packet waits), "xi_sent", "xi_last" (byte i of the last frame
// sent, -1 past it), "xi_last_len", "xi_len_reg", "xi_data_bytes",
// "xi_table" (byte i of the address table), "xi_mode", "xi_phy" (1 a PHY
// present, 2 a cable from it to a partner), "xi_pull" (a nonzero a takes
// the card out: reads all ones, writes lost, until a driver spinning on
// that is stopped with zeros after 10000 reads; 0 puts it back),
// "xi_pulled_reads" (reads since the pull), "xi_log_clear", "xi_log_n" and
// "xi_log" (write i since the clear: page << 48 | width << 40 | offset << 32
// | value, a page select logged with its new page), "xi_rev" (the
// revision register of page 4), "xi_force" (page << 24 | offset << 16
// | value: the next read there answers value).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/dev/net/xircom_ce.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"

namespace {

// The card out of its socket, and the reads since.
bool pulled;
int64_t pulled_reads;

std::unique_ptr<sim::XircomCe> chip;

// The driver's writes, each with the page it landed on.
std::vector<int64_t> writes;
// One-shot answers to reads: (page << 8 | offset) -> value.
std::map<int, uint32_t> forced;

void
setup(sim::Machine &m)
{
	chip = std::make_unique<sim::XircomCe>();
	writes.clear();
	forced.clear();
	m.test_hooks["xi_new"] = [](int64_t a) -> int64_t {
		chip = std::make_unique<sim::XircomCe>((int)a);
		pulled = false;
		writes.clear();
		forced.clear();
		return 0;
	};
	m.test_hooks["xi_rd"] = [](int64_t a) -> int64_t {
		if (pulled)
			return ++pulled_reads > 10000 ? 0 : (int64_t)((1ull << (8 * ((a >> 16) & 0xff))) - 1);
		uint32_t v = 0;
		const uint32_t off = (uint32_t)(a & 0xffff);
		const bool ok = chip->read(off, (uint32_t)((a >> 16) & 0xff), &v);
		uint32_t pg = 0;
		(void)chip->read(1, 1, &pg);
		auto f = forced.find((int)(pg << 8 | off));
		if (off >= 8 && f != forced.end()) {
			v = f->second;
			forced.erase(f);
		}
		return ok ? v : -1;
	};
	m.test_hooks["xi_pull"] = [](int64_t a) -> int64_t {
		pulled = a != 0;
		pulled_reads = 0;
		return 0;
	};
	m.test_hooks["xi_pulled_reads"] = [](int64_t) -> int64_t { return pulled_reads; };
	m.test_hooks["xi_wr"] = [](int64_t a) -> int64_t {
		if (pulled)
			return 0;
		const uint32_t off = (uint32_t)((a >> 32) & 0xffff), w = (uint32_t)((a >> 48) & 0xff);
		uint32_t pg = 0;
		(void)chip->read(1, 1, &pg);
		if (off == 1)
			pg = (uint32_t)(a & 0xff);
		writes.push_back((int64_t)pg << 48 | (int64_t)w << 40 | (int64_t)off << 32 |
		    (a & 0xffffffff));
		return chip->write(off, w, (uint32_t)(a & 0xffffffff)) ? 0 : -1;
	};
	m.test_hooks["xi_rx"] = [](int64_t a) -> int64_t {
		if (a == 0) {
			chip->receive_empty();
			return 0;
		}
		std::vector<uint8_t> f((size_t)a);
		for (size_t i = 0; i < f.size(); i++)
			f[i] = (uint8_t)i;
		chip->receive(f);
		return 0;
	};
	m.test_hooks["xi_rx_fifo"] = [](int64_t a) -> int64_t {
		std::vector<uint8_t> b((size_t)(a & 0x1fff));
		for (size_t i = 0; i < b.size(); i++)
			b[i] = (uint8_t)i;
		chip->receive_fifo(std::move(b), (uint8_t)(a >> 16));
		return 0;
	};
	m.test_hooks["xi_rx_waiting"] = [](int64_t) -> int64_t {
		uint32_t v = 0;
		chip->read(0, 1, &v);
		return v & 0x01;
	};
	m.test_hooks["xi_sent"] = [](int64_t) -> int64_t { return (int64_t)chip->sent; };
	m.test_hooks["xi_last_len"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_frame.size();
	};
	m.test_hooks["xi_last"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_frame.size() ? chip->last_frame[(size_t)i] : -1;
	};
	m.test_hooks["xi_len_reg"] = [](int64_t) -> int64_t { return chip->last_length_reg; };
	m.test_hooks["xi_data_bytes"] = [](int64_t) -> int64_t {
		return (int64_t)chip->last_data_bytes;
	};
	m.test_hooks["xi_table"] = [](int64_t i) -> int64_t {
		return i >= 0 && i < 60 ? chip->addr_table[i] : -1;
	};
	m.test_hooks["xi_log_clear"] = [](int64_t) -> int64_t {
		writes.clear();
		return 0;
	};
	m.test_hooks["xi_log_n"] = [](int64_t) -> int64_t { return (int64_t)writes.size(); };
	m.test_hooks["xi_log"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < writes.size() ? writes[(size_t)i] : -1;
	};
	m.test_hooks["xi_rev"] = [](int64_t a) -> int64_t {
		chip->revision = (uint8_t)a;
		return 0;
	};
	m.test_hooks["xi_force"] = [](int64_t a) -> int64_t {
		forced[(int)(a >> 16 & 0xffff)] = (uint32_t)(a & 0xffff);
		return 0;
	};
	m.test_hooks["xi_mode"] = [](int64_t) -> int64_t { return chip->filter_mode; };
	m.test_hooks["xi_phy"] = [](int64_t a) -> int64_t {
		chip->phy_present = (a & 1) != 0;
		chip->phy.cable = (a & 2) != 0;
		return 0;
	};
}

ktest_host::TestSetup xircom_ce_setup(setup);

} // namespace
