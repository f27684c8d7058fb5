// The RTL8169 core's tests' card: a PCI host model with a memory window
// at TRE_WINDOW and an inbound window onto all of RAM (bus address =
// physical address), and on its root bus the Re model "re.make" asks
// for, its registers (BAR 0x14) at TRE_PCI, memory decoding and bus
// mastering on. Frames it sends are kept.
//   "re.make"   product | revision bits (the transmit configuration's)
//   "re.count"  0 sent, 1 received, 2 filtered, 3 missed
//   "re.sent"   i -> the length of the i-th frame sent, or -1
//   "re.sent_byte" i << 16 | j -> its j-th byte, or -1
//   "re.arrive" length << 32 | physical address: a frame from the wire
//   "re.txerr"  n: the next n frames end in a transmit error
//   "re.rxlen"  n: the next frame's descriptors report length n
//   "re.reg"    offset -> the 32-bit register word there
#include <cstdint>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/re.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/re_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pci::PciHost *host;
sim::pci::Re *chip;
std::vector<std::vector<uint8_t>> sent;

void
setup(sim::Machine &m)
{
	host = m.add_device<sim::pci::PciHost>(TRE_HOST, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(false, TRE_WINDOW, 0x01000000, TRE_PCI);
	host->set_inbound(m.ram.base(), m.ram.base(), m.ram.size());
	chip = nullptr;
	sent.clear();
	auto &h = m.test_hooks;
	h["re.make"] = [](int64_t a) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0x69, 0x01};
		chip = host->root.make<sim::pci::Re>(TRE_DEV, 0, *host, mac, (uint16_t)a,
		    (uint32_t)(a & 0xffff0000));
		chip->poke(0x14, TRE_PCI);
		chip->conf_write(0x04, 0x6);
		sent.clear();
		chip->tx = [](const uint8_t *p, size_t n) { sent.emplace_back(p, p + n); };
		return 0;
	};
	h["re.count"] = [](int64_t w) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->filtered, chip->missed};
		return w >= 0 && w < 4 ? (int64_t)v[w] : -1;
	};
	h["re.sent"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sent.size() ? (int64_t)sent[(size_t)i].size() : -1;
	};
	h["re.sent_byte"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16), j = (size_t)(a & 0xffff);
		return i < sent.size() && j < sent[i].size() ? sent[i][j] : -1;
	};
	h["re.arrive"] = [&m](int64_t a) -> int64_t {
		const uint32_t pa = (uint32_t)a, n = (uint32_t)(a >> 32);
		if (!m.ram.contains(pa, n))
			return -1;
		chip->arrive(m.ram.host(pa), n);
		return (int64_t)chip->received;
	};
	h["re.txerr"] = [](int64_t n) -> int64_t {
		chip->tx_errors_next = (unsigned)n;
		return 0;
	};
	h["re.rxlen"] = [](int64_t n) -> int64_t {
		chip->rx_len_next = (size_t)n;
		return 0;
	};
	h["re.reg"] = [](int64_t off) -> int64_t {
		uint32_t v = 0;
		(void)chip->mem_read(0x14, (uint64_t)off, 4, &v);
		return v;
	};
}

ktest_host::TestSetup re_setup(setup);

} // namespace
