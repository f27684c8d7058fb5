// The PCI-PCI bridge driver's state.
#ifndef _DEV_PCI_PPBVAR_H_
#define _DEV_PCI_PPBVAR_H_

#include "dev/pci/pcivar.h"

struct ppb_softc {
	device_t	 dev;
	pci_chipset_tag_t pc;
	pci_tag		 tag;
	// Offset off is kept at index (off - 0x40) / 4: 0x40 at 0, 0xfc at 47. ppb_suspend fills it
	// and ppb_resume reads it.
	pcireg_t	 saved[48];	// 0x40-0xfc across suspend
};

int	ppbmatch(device_t, cfdata_t, void *);
void	ppbattach(device_t, device_t, void *);
int	ppbdetach(device_t, int);
void	ppbchilddet(device_t, device_t);
bool	ppb_suspend(device_t, const pmf_qual_t *);
bool	ppb_resume(device_t, const pmf_qual_t *);

#endif
