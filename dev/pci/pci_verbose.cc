// The "pciverbose" module: vendor and product names kept as lists of word
// numbers into one table of words.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pci_verbose.h"
#include "dev/pci/pcidevs_data.h"

namespace {

// Turns a PCI id into a name by walking flat tables of 16-bit numbers, where a record is its id or
// ids, then word numbers, then a 0. pciverbose_modcmd points the lookup hooks at these functions
// on load and, on unload, puts back the earlier values from the three saved pointers.
const char *(*saved_findvendor)(pcireg_t);
const char *(*saved_findproduct)(pcireg_t);
const char *saved_unmatched;

// Joins the words of a list ending in 0; null for an empty name.
const char *
pci_untokenstring(const uint16_t *tok, char *buf, size_t len)
{
	buf[0] = '\0';
	if (*tok == 0)
		return nullptr;
	size_t n = 0;
	for (; *tok != 0; tok++) {
		const char *w = &pci_words[*tok];
		// With a buffer of 256 bytes the index stops at 253, so the final NUL always fits and a
		// longer name is cut short.
		for (; *w != '\0' && n < len - 3; w++)
			buf[n++] = *w;
		if (n < len - 3)
			buf[n++] = ' ';
	}
	if (n > 0 && buf[n - 1] == ' ')
		n--;
	buf[n] = '\0';
	return n == 0 ? nullptr : buf;
}

} // namespace

const char *
pci_findvendor_real(pcireg_t id)
{
	static char buf[256];
	const uint16_t vendor = (uint16_t)PCI_VENDOR(id);
	for (size_t i = 0; i < __arraycount(pci_vendors);) {
		const size_t rec = i;
		// Steps over the id before looking for the 0, so an id of 0 is not taken as the end.
		i++;
		while (i < __arraycount(pci_vendors) && pci_vendors[i] != 0)
			i++;
		i++;
		if (pci_vendors[rec] == vendor)
			return pci_untokenstring(&pci_vendors[rec + 1], buf, sizeof(buf));
	}
	return nullptr;
}

const char *
pci_findproduct_real(pcireg_t id)
{
	// Overwritten by the next product lookup, so a caller must use or copy the name before then.
	static char buf[256];
	const uint16_t vendor = (uint16_t)PCI_VENDOR(id), product = (uint16_t)PCI_PRODUCT(id);
	for (size_t i = 0; i + 1 < __arraycount(pci_products);) {
		const size_t rec = i;
		i += 2;
		while (i < __arraycount(pci_products) && pci_products[i] != 0)
			i++;
		i++;
		if (pci_products[rec] == vendor && pci_products[rec + 1] == product)
			return pci_untokenstring(&pci_products[rec + 2], buf, sizeof(buf));
	}
	return nullptr;
}

int
pciverbose_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		// Saved before they are replaced; command 1 relies on this having run.
		saved_findvendor = pci_findvendor;
		saved_findproduct = pci_findproduct;
		saved_unmatched = pci_unmatched;
		pci_findvendor = pci_findvendor_real;
		pci_findproduct = pci_findproduct_real;
		pci_unmatched = "unmatched ";
		pciverbose_loaded = 1;
		return 0;
	case 1:
		pci_findvendor = saved_findvendor;
		pci_findproduct = saved_findproduct;
		pci_unmatched = saved_unmatched;
		pciverbose_loaded = 0;
		return 0;
	default:
		return ENOTTY;
	}
}
// The names come with the bus that asks for them.
MODULE(MODULE_CLASS_MISC, pciverbose, "pci");
