// The EtherLink XL core's tests' card: a PCI host model with an I/O
// window at TEX_WINDOW and an inbound window onto all of RAM (bus address
// = physical address), and on its root bus the Ex model "ex.make" asks
// for, its registers (BAR 0x10) at TEX_PCI, I/O decoding and bus
// mastering on. Frames it sends are kept.
//   "ex.make"   product
//   "ex.count"  0 sent, 1 received, 2 filtered, 3 missed, 4 the start
//               threshold, 5 the receive filter, 6 fragments of the last
//               frame downloaded, 7 its frame start header
//   "ex.hash"   i -> hash filter bit i
//   "ex.stat"   offset << 8 | value: a window 6 statistics counter
//   "ex.sent"   i -> the length of the i-th frame sent, or -1
//   "ex.sent_byte" i << 16 | j -> its j-th byte, or -1
//   "ex.arrive" length << 32 | physical address: a frame from the wire
//   "ex.underrun" n: the next n frames underrun
//   "ex.uplen"  n: the next upload's status says length n
//   "ex.lose"   the next frame uploaded ends the list
#include <cstdint>
#include <vector>

#include "sim/dev/pci/ex.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/ex_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pci::PciHost *host;
sim::pci::Ex *chip;
std::vector<std::vector<uint8_t>> sent;

void
setup(sim::Machine &m)
{
	host = m.add_device<sim::pci::PciHost>(TEX_HOST, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(true, TEX_WINDOW, 0x10000, 0);
	host->set_inbound(m.ram.base(), m.ram.base(), m.ram.size());
	chip = nullptr;
	sent.clear();
	auto &h = m.test_hooks;
	h["ex.make"] = [](int64_t a) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0x04, 0x75, 0x90, 0x55, 0x01};
		chip = host->root.make<sim::pci::Ex>(TEX_DEV, 0, *host, mac, (uint16_t)a);
		chip->poke(0x10, TEX_PCI | 1);
		chip->conf_write(0x04, 0x5);
		sent.clear();
		chip->tx = [](const uint8_t *p, size_t n) { sent.emplace_back(p, p + n); };
		return 0;
	};
	h["ex.count"] = [](int64_t w) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->filtered, chip->missed,
		    chip->start_threshold(), chip->filter(), chip->last_frags, chip->last_fsh};
		return w >= 0 && w < 8 ? (int64_t)v[w] : -1;
	};
	h["ex.stat"] = [](int64_t a) -> int64_t {
		chip->set_stat((unsigned)(a >> 8), (uint8_t)a);
		return 0;
	};
	h["ex.hash"] = [](int64_t i) -> int64_t { return chip->hash_bit((unsigned)i & 0xff); };
	h["ex.sent"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sent.size() ? (int64_t)sent[(size_t)i].size() : -1;
	};
	h["ex.sent_byte"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16), j = (size_t)(a & 0xffff);
		return i < sent.size() && j < sent[i].size() ? sent[i][j] : -1;
	};
	h["ex.arrive"] = [&m](int64_t a) -> int64_t {
		const uint32_t pa = (uint32_t)a, n = (uint32_t)(a >> 32);
		if (!m.ram.contains(pa, n))
			return -1;
		chip->arrive(m.ram.host(pa), n);
		return (int64_t)chip->received;
	};
	h["ex.underrun"] = [](int64_t n) -> int64_t {
		chip->underruns_next = (unsigned)n;
		return 0;
	};
	h["ex.uplen"] = [](int64_t n) -> int64_t {
		chip->uplen_next = (uint32_t)n;
		return 0;
	};
	h["ex.lose"] = [](int64_t) -> int64_t {
		chip->lose_uplist_next = true;
		return 0;
	};
}

ktest_host::TestSetup ex_setup(setup);

} // namespace
