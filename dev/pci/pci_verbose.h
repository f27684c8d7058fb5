// The name hooks that the "pciverbose" module fills.
#ifndef _DEV_PCI_PCI_VERBOSE_H_
#define _DEV_PCI_PCI_VERBOSE_H_

#include "dev/pci/pcireg.h"

// Callers look names up through the two function pointers, so loading the module changes the
// answers without any change in the callers; pciverbose_loaded tells whether it is in.
extern const char *(*pci_findvendor)(pcireg_t);
extern const char *(*pci_findproduct)(pcireg_t);
extern const char *pci_unmatched;
extern int pciverbose_loaded;
const char *pci_findvendor_stub(pcireg_t);
const char *pci_findproduct_stub(pcireg_t);
const char *pci_findvendor_real(pcireg_t);
const char *pci_findproduct_real(pcireg_t);
void	pci_load_verbose(void);
int	pciverbose_modcmd(int, void *);

#endif
