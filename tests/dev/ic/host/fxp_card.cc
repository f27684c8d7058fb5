// The i8255x core's tests' card: a PCI host model with a memory window at
// TFXP_WINDOW and an inbound window onto all of RAM (bus address =
// physical address), and on its root bus the Fxp model "fxp.make" asks
// for, its control/status block at TFXP_PCI, memory decoding and bus
// mastering on. Frames it sends are kept.
//   "fxp.make"   product | revision << 16 | EEPROM address bits << 24
//   "fxp.config" i -> configure byte i as the chip took it
//   "fxp.ia"     -> the individual address, byte 0 in bits 40-47
//   "fxp.mcast"  -1 -> entries in the multicast list; i -> entry i as "fxp.ia"
//   "fxp.count"  0 sent, 1 received, 2 filtered, 3 missed, 4 configures,
//                5 microcode loads, 6 EEPROM writes
//   "fxp.sent"   i -> the length of the i-th frame sent, or -1
//   "fxp.sent_byte" i << 16 | j -> its j-th byte, or -1
//   "fxp.tbds"   i -> the length of TBD i of the last transmission, or -1
//   "fxp.arrive" length << 32 | physical address: a frame from the wire
//   "fxp.force"  count | status << 16 | vlan << 32: the next filled RFA's
//                count, bits and (extended) tag
//   "fxp.phy"    reg -> the PHY register
//   "fxp.ee"     i -> EEPROM word i; "fxp.ee_set" i << 16 | v (sum not kept)
//   "fxp.ucode"  i -> microcode word i of the last load, or -1
#include <cstdint>
#include <vector>

#include "sim/dev/pci/fxp.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "tests/dev/ic/fxp_regs.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pci::PciHost *host;
sim::pci::Fxp *chip;
std::vector<std::vector<uint8_t>> sent;

int64_t
mac48(const uint8_t *p)
{
	int64_t v = 0;
	for (int i = 0; i < 6; i++)
		v = v << 8 | p[i];
	return v;
}

void
setup(sim::Machine &m)
{
	host = m.add_device<sim::pci::PciHost>(TFXP_HOST, sim::pci::PciHost::REGS_SIZE, m);
	host->map_window(false, TFXP_WINDOW, 0x01000000, TFXP_PCI);
	host->set_inbound(m.ram.base(), m.ram.base(), m.ram.size());
	chip = nullptr;
	sent.clear();
	auto &h = m.test_hooks;
	h["fxp.make"] = [](int64_t a) -> int64_t {
		static const uint8_t mac[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};
		chip = host->root.make<sim::pci::Fxp>(TFXP_DEV, 0, *host, mac, (uint16_t)a,
		    (uint8_t)(a >> 16), (unsigned)(a >> 24 & 0xff));
		chip->poke(0x10, TFXP_PCI);
		chip->conf_write(0x04, 0x6);
		sent.clear();
		chip->tx = [](const uint8_t *p, size_t n) { sent.emplace_back(p, p + n); };
		return 0;
	};
	h["fxp.config"] = [](int64_t i) -> int64_t { return i >= 0 && i < 32 ? chip->config[(size_t)i] : -1; };
	h["fxp.ia"] = [](int64_t) -> int64_t { return mac48(chip->ia); };
	h["fxp.mcast"] = [](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)chip->mcast.size();
		return (size_t)i < chip->mcast.size() ? mac48(chip->mcast[(size_t)i].data()) : -1;
	};
	h["fxp.count"] = [](int64_t w) -> int64_t {
		const uint64_t v[] = {chip->sent, chip->received, chip->filtered, chip->missed,
		    chip->configures, chip->ucode_loads, chip->eeprom.writes};
		return w >= 0 && w < 7 ? (int64_t)v[w] : -1;
	};
	h["fxp.sent"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sent.size() ? (int64_t)sent[(size_t)i].size() : -1;
	};
	h["fxp.sent_byte"] = [](int64_t a) -> int64_t {
		const size_t i = (size_t)(a >> 16), j = (size_t)(a & 0xffff);
		return i < sent.size() && j < sent[i].size() ? sent[i][j] : -1;
	};
	h["fxp.tbds"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->last_tbds.size() ? (int64_t)chip->last_tbds[(size_t)i] : -1;
	};
	h["fxp.arrive"] = [&m](int64_t a) -> int64_t {
		const uint32_t pa = (uint32_t)a, n = (uint32_t)(a >> 32);
		if (!m.ram.contains(pa, n))
			return -1;
		chip->arrive(m.ram.host(pa), n);
		return (int64_t)chip->received;
	};
	h["fxp.force"] = [](int64_t a) -> int64_t {
		chip->rx_force.on = true;
		chip->rx_force.count = (uint16_t)a;
		chip->rx_force.status = (uint16_t)(a >> 16);
		chip->rx_force.vlan = (uint16_t)(a >> 32);
		return 0;
	};
	h["fxp.phy"] = [](int64_t r) -> int64_t { return chip->phy_regs[r & 31]; };
	h["fxp.ee"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->eeprom.words.size() ? chip->eeprom.words[(size_t)i] : -1;
	};
	h["fxp.ee_set"] = [](int64_t a) -> int64_t {
		chip->eeprom.words[(size_t)(a >> 16) % chip->eeprom.words.size()] = (uint16_t)a;
		return 0;
	};
	h["fxp.ucode"] = [](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < chip->ucode.size() ? (int64_t)chip->ucode[(size_t)i] : -1;
	};
}

ktest_host::TestSetup fxp_setup(setup);

} // namespace
