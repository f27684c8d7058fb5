// The aic7xxx PCI front end: the identification table and its setup
// routines, the probe, the SCB RAM configuration and the PCI error
// handler.
#ifndef _DEV_PCI_AHC_PCIVAR_H_
#define _DEV_PCI_AHC_PCIVAR_H_

#include "sys/types.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/pci/pcivar.h"

typedef int (ahc_device_setup_t)(struct ahc_softc *);

struct ahc_pci_identity {
	uint64_t full_id;
	uint64_t id_mask;
	const char *name;
	ahc_device_setup_t *setup;
};
extern const struct ahc_pci_identity ahc_pci_ident_table[62];
constexpr int ahc_num_pci_devs = 62;

// Device configuration register (PCI configuration 0x40) bits used.
enum : uint32_t {
	DEVCONFIG = 0x40,
	PCIERRGENDIS = 0x80000000,
	SCBSIZE32 = 0x00010000,
	REXTVALID = 0x00001000,
	MPORTMODE = 0x00000400,
	RAMPSM = 0x00000200,
	VOLSENSE = 0x00000100,
	SCBRAMSEL = 0x00000080,
	MRDCEN = 0x00000040,
	EXTSCBTIME = 0x00000020,
	EXTSCBPEN = 0x00000010,
	DACEN = 0x00000004,
	STPWLEVEL = 0x00000002,
};

const struct ahc_pci_identity *ahc_find_pci_device(pcireg_t id, pcireg_t subid, u_int func);
int	ahc_pci_probe(device_t parent, cfdata_t match, void *aux);
void	ahc_pci_attach(device_t parent, device_t self, void *aux);
void	ahc_scbram_config(struct ahc_softc *, int enable, int pcheck, int fast, int large);
int	ahc_pci_intr(struct ahc_softc *);
// The cache-line size in bytes the download constants take: register 0x0c
// in 32-bit words, rewritten to 0 for chips that mishandle one word.
u_int	ahc_pci_cachesize(struct ahc_softc *);

#endif
