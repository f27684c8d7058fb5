// The PCI side of the Symbios drivers: the product table with each chip's
// features and limits, its lookup, and the PCI part of the chip reset.
#ifndef _DEV_PCI_SIOP_PCI_COMMON_H_
#define _DEV_PCI_SIOP_PCI_COMMON_H_

#include "sys/types.h"
#include "sys/device.h"
#include "dev/ic/siopvar_common.h"
#include "dev/pci/pcivar.h"

struct siop_product_desc {
	uint32_t product;
	uint32_t revision;
	const char *name;
	uint32_t features;
	uint8_t	maxburst;
	uint8_t	maxoff;
	uint8_t	clock_div;
	uint8_t	clock_period;	// 0.1 ns
	uint32_t ram_size;	// bytes of on-chip RAM
};
static_assert(sizeof(void *) != 4 || sizeof(struct siop_product_desc) == 24,
    "a table entry is 24 bytes");

// The 18 chips and the null-named end.
extern const struct siop_product_desc siop_products[19];

// The entry of a PCI id register (vendor low, product high) and revision:
// of those with the product and a revision not above the chip's, the one
// of the highest revision (the earlier on a tie); null when none.
const struct siop_product_desc *siop_lookup_product(pcireg_t id, u_int revision);

// The two drivers' matches: siop takes every chip of the table (1), esiop
// those with LOAD/STORE and ten scratch registers (2, so they go there).
int	siop_pci_match(device_t parent, cfdata_t cf, void *aux);
int	esiop_pci_match(device_t parent, cfdata_t cf, void *aux);

// The end of every chip reset: PCI cycle options and the burst length.
void	siop_pci_reset(struct siop_common_adapter *sc);

// The PCI part of a driver's softc.
struct siop_pci_common {
	pci_chipset_tag_t pc;
	pci_tag	tag;
	void	*ih;
	const struct siop_product_desc *pp;
};

// The attach both drivers share: the chip's description from the table,
// its registers (memory window preferred), its on-chip RAM, the interrupt
// with the driver's handler, and bus mastering. 1 on success; 0 after a
// message, the driver's own attach then not to be called.
int	siop_pci_attach_common(struct siop_pci_common *pci, struct siop_common_adapter *sc,
	    const struct pci_attach_record *pa, int (*intr)(void *));

#endif
