/*
 * Puts optional PCI cards on a host's root bus, two kinds of Ethernet card and a SCSI adapter, and
 * connects them to the host link or disks the board settings name. A null result means no card was
 * made: the setting was empty or the PHY name unknown. The Wm card takes more work: its PHY is
 * picked by name, then its configuration words are filled in and checksummed before the card is
 * made and wired to both.
 */
#include "sim/boards/pci_cards.h"

#include <memory>
#include <string>
#include <vector>

#include "sim/dev/mii_phy.h"

#include "sim/dev/scsi/scsi_bus.h"
#include "sim/dev/net/tap_link.h"

namespace sim {

pci::Fxp *
pci_add_tap_fxp(Machine &m, pci::PciHost &host, unsigned dev)
{
	if (m.board.tap.empty())
		return nullptr;
	auto *fxp = host.root.make<pci::Fxp>(dev, 0, host, m.board.mac);
	std::string err;
	if (!tap_connect(m, m.board.tap,
	    [fxp](const uint8_t *p, size_t n) { fxp->arrive(p, n); }, &fxp->tx, &err))
		m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
	return fxp;
}

namespace {

// Bit i lands at bit 7 - i, so 0x7b becomes 0xde.
uint8_t
bitrev8(uint8_t b)
{
	uint8_t r = 0;
	for (int i = 0; i < 8; i++)
		if (b & (1u << i))
			r = (uint8_t)(r | 0x80u >> i);
	return r;
}

// The identifier registers of a PHY of this maker (its OUI as the
// assignment reads), model and revision: the OUI's bits go in with each
// octet reversed, as the bus carries them.
void
phy_ids(uint32_t oui, unsigned model, unsigned rev, uint16_t *id1, uint16_t *id2)
{
	// For OUI 0x00207b, model 3, revision 1, h is 0x0004de: id1 takes it from bit 6 up, 0x0013,
	// and id2 its low six bits above model and revision, 0x7831.
	const uint32_t h = (uint32_t)bitrev8((uint8_t)(oui >> 16)) << 16 |
	    (uint32_t)bitrev8((uint8_t)(oui >> 8)) << 8 | bitrev8((uint8_t)oui);
	*id1 = (uint16_t)(h >> 6);
	*id2 = (uint16_t)((h & 0x3f) << 10 | (model & 0x3f) << 4 | (rev & 0xf));
}

struct WmPhyProfile {
	const char *name;
	uint32_t oui;
	unsigned model, rev;
	uint16_t bmsr, extsr;
};

// A row with a nonzero extsr also has 0x0100 set in bmsr, the MII flag for an extended status
// register; rows with extsr 0 leave it clear.
constexpr WmPhyProfile wm_phys[] = {
	{"lxt1000", 0x00207b, 0x03, 1, 0x7949, 0x3000},
	{"dp83861", 0x1000e8, 0x06, 3, 0x6149, 0x3000},
	{"dp83865", 0x1000e8, 0x07, 1, 0x6149, 0x3000},
	{"dp83891", 0x1000e8, 0x05, 1, 0x6149, 0x3000},
	// 10/100 PHYs with their own command handling.
	{"tlan", 0x080028, 0x01, 1, 0x1849, 0},
	{"dp83840", 0x1000e8, 0x00, 1, 0x7849, 0},
	{"lxt970", 0x782000, 0x00, 2, 0x7849, 0},
	{"lxt971", 0x00207b, 0x0e, 1, 0x7849, 0},
	// No 10/100 media, extended status: 1000BASE-X full duplex only. An
	// OUI no driver's table names.
	{"tbi", 0x20b1a8, 0x01, 1, 0x0149, 0x8000},
};

} // namespace

pci::Wm *
pci_add_tap_wm(Machine &m, pci::PciHost &host, unsigned dev)
{
	if (m.board.tap.empty())
		return nullptr;
	// The name is one pci_add_wm knows, so no reason string is needed.
	return pci_add_wm(m, host, dev, "igp", nullptr);
}

pci::Wm *
pci_add_wm(Machine &m, pci::PciHost &host, unsigned dev, const std::string &phy_name,
    std::string *why)
{
	// OUI 0x005500 model 0x38 revision 2, as its identifier registers carry it.
	std::shared_ptr<MiiPhy> phy;
	if (phy_name == "igp") {
		phy = std::make_shared<MiiPhy>(1, 0x02a8, 0x0382);
	} else {
		for (const WmPhyProfile &p : wm_phys) {
			if (phy_name != p.name)
				continue;
			uint16_t id1, id2;
			phy_ids(p.oui, p.model, p.rev, &id1, &id2);
			phy = std::make_shared<MiiPhy>(1, id1, id2, p.bmsr, p.extsr);
		}
	}
	// Tested before the card is made, so an unknown name leaves the bus as it was.
	if (phy == nullptr) {
		if (why != nullptr)
			*why = "no PHY called " + phy_name;
		return nullptr;
	}
	pci::WmConfig c;
	c.product = 0x1076;
	c.nvm = pci::WmNvm::Spi;
	c.addrbits = 8;
	// Link up, full duplex, 1000 Mb/s.
	c.status = 0x00000083;
	c.words.assign(256, 0xffff);
	const uint8_t *a = m.board.mac;
	// The address goes in low octet first: octets 0x02, 0x11 give 0x1102.
	c.words[0] = (uint16_t)(a[0] | a[1] << 8);
	c.words[1] = (uint16_t)(a[2] | a[3] << 8);
	c.words[2] = (uint16_t)(a[4] | a[5] << 8);
	c.words[0x0a] = 0x0000;		// configuration word 1
	c.words[0x0f] = 0x0000;		// configuration word 2
	c.words[0x20] = 0x0000;		// pins
	uint16_t sum = 0;
	// Words 0 to 0x3f must add up to 0xbaba modulo 0x10000, so this follows every change to them.
	// With an all-zero address the sum is 0xffc7 and the last word 0xbaf3.
	for (unsigned i = 0; i < 0x3f; i++)
		sum = (uint16_t)(sum + c.words[i]);
	c.words[0x3f] = (uint16_t)(0xbaba - sum);
	auto *wm = host.root.make<pci::Wm>(dev, 0, c);
	wm->dma = [&host, wm](uint64_t at, uint32_t n) { return host.dma_ptr(*wm, at, n); };
	wm->irq = [&host, wm](bool level) { host.set_pin_level(*wm, level); };
	// The cable is in even without a host link.
	phy->cable = true;
	phy->partner_gig = 0x0c00;
	// The three callbacks share ownership of the PHY, which keeps it alive after this function
	// returns.
	wm->mdio.present = [phy](unsigned at) { return at == phy->addr; };
	wm->mdio.read = [phy](unsigned, unsigned r) { return phy->read(r); };
	wm->mdio.write = [phy](unsigned, unsigned r, uint16_t v) { phy->write(r, v); };
	if (!m.board.tap.empty()) {
		std::string err;
		if (!tap_connect(m, m.board.tap,
		    [wm](const uint8_t *p, size_t n) { wm->arrive(p, n); }, &wm->tx, &err))
			m.refuse(Machine::kHostIo, "--tap %s", err.c_str());
	}
	return wm;
}

pci::Siop *
pci_add_scsi_siop(Machine &m, pci::PciHost &host, unsigned dev)
{
	if (m.board.scsi.empty())
		return nullptr;
	auto *siop = host.root.make<pci::Siop>(dev, 0, m, &host, pci::SiopConfig{});
	// The index is the disk's SCSI ID, 0 to 6; entries past the seventh are ignored.
	for (size_t i = 0; i < m.board.scsi.size() && i < 7; i++) {
		std::string err;
		if (scsi::add_disk(siop->bus, (unsigned)i, m.board.scsi[i], &err) == nullptr)
			m.refuse(Machine::kHostIo, "--scsi %s", err.c_str());
	}
	return siop;
}

} // namespace sim
