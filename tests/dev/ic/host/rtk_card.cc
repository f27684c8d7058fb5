// The RTL8139 core's tests' card: a PCI host model with a memory window
// at TRTK_WINDOW and an inbound window onto all of RAM (bus address =
// physical address), and on its root bus the Rtk model "rtk.make" asks
// for, its registers (BAR 0x14) at TRTK_PCI, memory decoding and bus
// mastering on. Frames it sends are kept.
//   "rtk.make"   product
//   "rtk.count"  0 sent, 1 received, 2 filtered, 3 missed, 4 last threshold
//   "rtk.sent"   i -> the length of the i-th frame sent, or -1
//   "rtk.sent_byte" i << 16 | j -> its j-th byte, or -1
//   "rtk.arrive" length << 32 | physical address: a frame from the wire
//   "rtk.header" the next frame's header word in place of its own
//   "rtk.underrun" n: the next n transmissions underrun
//   "rtk.reg"    offset -> the 32-bit register word there
//   "rtk.isr"    -> the interrupt status
//   "rtk.ee_set" i << 16 | v: EEPROM word i
//   "rtk.ee8"    a 93C56 in its place: word 0 0x8129, the address
//                00:e0:4c:81:29:02
//   "rtk.mdio"   a: a PHY at address a (identifier 0x001c:0xc912) on the
//                8129's management lines
//   "rtk.mdio_reg" 0 -> its control register, 4 -> its advertisement
//   "rtk.mdio_frames" -> management frames the line decoded
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/dev/mdio_wire.h"
#include "sim/dev/mii_phy.h"

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/rtk.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/rtk_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pci::PciHost *host;
sim::pci::Rtk *chip;
std::vector<std::vector<uint8_t>> sent;
std::unique_ptr<sim::MdioWire> wire;
std::unique_ptr<sim::MiiPhy> ext_phy;

void
setup(sim::Machine &m)
{
	host = m.add_device<sim::pci::PciHost>(TRTK_HOST, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(false, TRTK_WINDOW, 0x01000000, TRTK_PCI);
	host->set_inbound(m.ram.base(), m.ram.base(), m.ram.size());
	chip = nullptr;
	sent.clear();
	wire.reset();
	ext_phy.reset();
	auto &h = m.test_hooks;
	h["rtk.make"] = [](int64_t a) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0x39, 0x01};
		chip = host->root.make<sim::pci::Rtk>(TRTK_DEV, 0, *host, mac, (uint16_t)a);
		chip->poke(0x14, TRTK_PCI);
		chip->conf_write(0x04, 0x6);
		sent.clear();
		chip->tx = [](const uint8_t *p, size_t n) { sent.emplace_back(p, p + n); };
		return 0;
	};
	h["rtk.count"] = [](int64_t w) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->filtered, chip->missed,
		    chip->last_threshold};
		return w >= 0 && w < 5 ? (int64_t)v[w] : -1;
	};
	h["rtk.sent"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sent.size() ? (int64_t)sent[(size_t)i].size() : -1;
	};
	h["rtk.sent_byte"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16), j = (size_t)(a & 0xffff);
		return i < sent.size() && j < sent[i].size() ? sent[i][j] : -1;
	};
	h["rtk.arrive"] = [&m](int64_t a) -> int64_t {
		const uint32_t pa = (uint32_t)a, n = (uint32_t)(a >> 32);
		if (!m.ram.contains(pa, n))
			return -1;
		chip->arrive(m.ram.host(pa), n);
		return (int64_t)chip->received;
	};
	h["rtk.header"] = [](int64_t v) -> int64_t {
		chip->header_next_set = true;
		chip->header_next = (uint32_t)v;
		return 0;
	};
	h["rtk.underrun"] = [](int64_t n) -> int64_t {
		chip->underruns_next = (unsigned)n;
		return 0;
	};
	h["rtk.reg"] = [](int64_t off) -> int64_t {
		uint32_t v = 0;
		(void)chip->mem_read(0x14, (uint64_t)off, 4, &v);
		return v;
	};
	h["rtk.isr"] = [](int64_t) -> int64_t { return chip->isr(); };
	h["rtk.ee8"] = [](int64_t) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0xe0, 0x4c, 0x81, 0x29, 0x02};
		chip->eeprom = sim::Eeprom93cx6(8);
		chip->eeprom.words[0] = 0x8129;
		for (int i = 0; i < 3; i++)
			chip->eeprom.words[7 + (size_t)i] = (uint16_t)(mac[2 * i] | mac[2 * i + 1] << 8);
		return 0;
	};
	h["rtk.mdio"] = [](int64_t a) -> int64_t {
		ext_phy = std::make_unique<sim::MiiPhy>((unsigned)a, 0x001c, 0xc912);
		wire = std::make_unique<sim::MdioWire>();
		wire->present = [](unsigned phy) { return phy == ext_phy->addr; };
		wire->read = [](unsigned, unsigned r) { return ext_phy->read(r); };
		wire->write = [](unsigned, unsigned r, uint16_t v) { ext_phy->write(r, v); };
		chip->mii_wire = wire.get();
		return 0;
	};
	h["rtk.mdio_reg"] = [](int64_t r) -> int64_t {
		return r == 0 ? ext_phy->bmcr : r == 4 ? ext_phy->anar : -1;
	};
	h["rtk.mdio_frames"] = [](int64_t) -> int64_t { return (int64_t)wire->frames; };
	h["rtk.ee_set"] = [](int64_t a) -> int64_t {
		chip->eeprom.words[(size_t)(a >> 16) % chip->eeprom.words.size()] = (uint16_t)a;
		return 0;
	};
}

ktest_host::TestSetup rtk_setup(setup);

} // namespace
