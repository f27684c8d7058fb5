#include "sim/boards/pci_cards.h"

#include <string>

#include "sim/dev/scsi/scsi_bus.h"
#include "sim/soc/orion/gbe.h"

namespace sim {

pci::Fxp *
pci_add_tap_fxp(Machine &m, pci::PciHost &host, unsigned dev)
{
	if (m.board.tap.empty())
		return nullptr;
	auto *fxp = host.root.make<pci::Fxp>(dev, 0, host, m.board.mac);
	std::string err;
	if (!orion::tap_connect(m, m.board.tap,
	    [fxp](const uint8_t *p, size_t n) { fxp->arrive(p, n); }, &fxp->tx, &err))
		m.fatal("--tap %s", err.c_str());
	return fxp;
}

pci::Siop *
pci_add_scsi_siop(Machine &m, pci::PciHost &host, unsigned dev)
{
	if (m.board.scsi.empty())
		return nullptr;
	auto *siop = host.root.make<pci::Siop>(dev, 0, m, &host, pci::SiopConfig{});
	for (size_t i = 0; i < m.board.scsi.size() && i < 7; i++) {
		std::string err;
		if (scsi::add_disk(siop->bus, (unsigned)i, m.board.scsi[i], &err) == nullptr)
			m.fatal("--scsi %s", err.c_str());
	}
	return siop;
}

} // namespace sim
