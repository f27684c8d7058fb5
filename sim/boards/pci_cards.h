// The cards a board with PCI slots takes from its host links: an i8255x
// (or i82541GI) Ethernet card on the --tap link, and a Symbios 53c875 SCSI adapter with
// the --scsi disks at targets 0 up. Boards choose the device numbers and
// route the pins.
#pragma once

#include <string>

#include "sim/dev/pci/fxp.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/siop.h"
#include "sim/dev/pci/wm.h"
#include "sim/machine/machine.h"

namespace sim {

// Nothing when the board has no host link.
pci::Fxp *pci_add_tap_fxp(Machine &m, pci::PciHost &host, unsigned dev);
// An i82541GI gigabit card on the --tap link instead: its NVM with the
// board's address, an IGP01E1000 PHY at address 1 with the link up at
// 1000 Mb/s full duplex. Nothing without a host link.
pci::Wm *pci_add_tap_wm(Machine &m, pci::PciHost &host, unsigned dev);
// The same card fitted with or without a host link, its PHY at address 1
// one of: "igp" (the IGP01E1000 above), "lxt1000", "dp83861", "dp83865",
// "dp83891" (copper gigabit PHYs, cable in), "tlan" (10 Mb/s),
// "dp83840", "lxt970", "lxt971" (10/100 PHYs) or "tbi" (a ten-bit-interface
// transceiver reporting only 1000BASE-X full duplex). Nothing for another
// name; *why says so.
pci::Wm *pci_add_wm(Machine &m, pci::PciHost &host, unsigned dev, const std::string &phy,
    std::string *why);
// Nothing when the board has no SCSI disks.
pci::Siop *pci_add_scsi_siop(Machine &m, pci::PciHost &host, unsigned dev);

} // namespace sim
