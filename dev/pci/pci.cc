// The PCI bus driver: attach, enumeration of devices and functions, the
// child records, capability search, power states, vital product data,
// configuration save and restore, and the children's power hooks.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/pmf.h"
#include "sys/module.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"

// Walks a PCI bus and keeps one pci_child slot per function, at index device * 8 + function.
// pciattach fills the softc and then scans through pcirescan, pci_enumerate_bus and
// pci_probe_device, which attaches a driver to each function it finds; pci_find_device uses the
// same walk with a match function and attaches nothing. The slot keeps the configuration and power
// state from before the driver attached, and pcidevdetached puts them back. Separately,
// pci_child_register gives a child a power record that its suspend, resume and shutdown hooks
// share. Configuration space is reached through the chipset tag's function pointers.
int pci_config_dump = 0;

// Overrides for devices whose header cannot be relied on: the first entry makes all eight
// functions get probed, the second keeps the scan away from functions 1 and 2.
static const struct pci_quirkdata pci_quirks[] = {
	{PCI_VENDOR_INTEL, PCI_PRODUCT_INTEL_82371FB_ISA, PCI_QUIRK_MULTIFUNCTION},
	{PCI_VENDOR_NVIDIA, PCI_PRODUCT_NVIDIA_XBOX_PCHB,
	    PCI_QUIRK_SKIP_FUNC(1) | PCI_QUIRK_SKIP_FUNC(2)},
};

const struct pci_quirkdata *
pci_lookup_quirkdata(pcireg_t vendor, pcireg_t product)
{
	for (const struct pci_quirkdata &q : pci_quirks)
		if (q.vendor == (vendor & 0xffff) && q.product == (product & 0xffff))
			return &q;
	return nullptr;
}

// The buffer needs room for at least the terminator, which is written before len is looked at.
// Longer text is truncated by strlcat.
void
pci_quirks_snprint(char *buf, size_t len, int quirks)
{
	// The index is the bit number, so a quirks value of 0x9, bits 0 and 3, prints as
	// "multifn,skipfunc1".
	static const char *const names[] = {"multifn", "singlefn", "skipfunc0", "skipfunc1",
		"skipfunc2", "skipfunc3", "skipfunc4", "skipfunc5", "skipfunc6", "skipfunc7"};
	buf[0] = '\0';
	for (unsigned i = 0; i < __arraycount(names); i++) {
		if (!(quirks & (1 << i)))
			continue;
		if (buf[0] != '\0')
			strlcat(buf, ",", len);
		strlcat(buf, names[i], len);
	}
}

// Lists device numbers in ascending order and returns how many were stored. The chipset's count is
// capped at maxdevs, so devs needs no more than maxdevs entries.
int
default_pci_bus_devorder(pci_chipset_tag_t pc, int bus, uint8_t *devs, int maxdevs)
{
	int n = pc->bus_maxdevs(pc->conf_cookie, bus);
	if (n > maxdevs)
		n = maxdevs;
	for (int i = 0; i < n; i++)
		devs[i] = (uint8_t)i;
	return n;
}

int
pci_bus_devorder(pci_chipset_tag_t pc, int bus, uint8_t *devs, int maxdevs)
{
	return default_pci_bus_devorder(pc, bus, devs, maxdevs);
}

int
pci_chipset_tag_create(pci_chipset_tag_t, uint64_t, const void *, void *, pci_chipset_tag_t *)
{
	return EOPNOTSUPP;
}

void
pci_chipset_tag_destroy(pci_chipset_tag_t)
{
}

// The driver record (pci_cd) comes with the configuration's tables.
struct cfattach pci_ca = {"pci", {}, sizeof(struct pci_softc), 0x82, pcimatch, pciattach,
	pcidetach, nullptr, pcirescan, pcidevdetached};

int
pcimatch(device_t, cfdata_t cf, void *aux)
{
	const struct pcibus_attach_record *pba = (const struct pcibus_attach_record *)aux;
	// A missing locator table counts as the wildcard -1, which accepts any bus number below 256.
	const int loc = cf->cf_loc != nullptr ? cf->cf_loc[PCIBUSCF_BUS] : -1;
	if (loc != -1 && loc != pba->bus)
		return 0;
	return pba->bus < 256;
}

void
pciattach(device_t parent, device_t self, void *aux)
{
	struct pcibus_attach_record *pba = (struct pcibus_attach_record *)aux;
	struct pci_softc *sc = (struct pci_softc *)device_private(self);
	static const int wildcard[PCICF_NLOCS] = {-1, -1};

	sc->dev = self;
	pba->pc->attach_hook(parent, self, pba);
	aprint_naive("\n");
	aprint_normal("\n");

	const bool io = pba->flags & PCI_ATTACH_IO, mem = pba->flags & PCI_ATTACH_MEM;
	// Stops before the softc is filled, so no child is looked for on a bus with neither space
	// enabled.
	if (!io && !mem) {
		aprint_error_dev(self, "no spaces enabled!\n");
		return;
	}
	char line[128];
	line[0] = '\0';
	if (io)
		strlcat(line, "i/o space", sizeof(line));
	if (mem)
		strlcat(line, io ? ", memory space" : "memory space", sizeof(line));
	strlcat(line, " enabled", sizeof(line));
	if (pba->flags & (PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT | PCI_ATTACH_WRINV)) {
		if (pba->flags & PCI_ATTACH_RDLINE)
			strlcat(line, ", rd/line", sizeof(line));
		if (pba->flags & PCI_ATTACH_RDMULT)
			strlcat(line, ", rd/mult", sizeof(line));
		if (pba->flags & PCI_ATTACH_WRINV)
			strlcat(line, ", wr/inv", sizeof(line));
		strlcat(line, " ok", sizeof(line));
	}
	aprint_verbose_dev(self, "%s\n", line);

	sc->iot = pba->iot;
	sc->memt = pba->memt;
	sc->dmat = pba->dmat;
	sc->dmat64 = pba->dmat64;
	sc->pc = pba->pc;
	sc->bus = pba->bus;
	sc->bridgetag = pba->bridgetag;
	sc->maxndevs = pba->pc->bus_maxdevs(pba->pc->conf_cookie, pba->bus);
	sc->intrswiz = pba->intrswiz;
	sc->intrtag = pba->intrtag;
	sc->flags = pba->flags;

	// The hook must be in place before the scan below, so that children attached by it get their
	// power records.
	device_pmf_driver_set_child_register(self, pci_child_register);
	(void)pcirescan(self, "pci", wildcard);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Children go first; if one refuses, the bus keeps its power handler and stays in service.
int
pcidetach(device_t self, int flags)
{
	const int rc = config_detach_children(self, flags);
	if (rc != 0)
		return rc;
	pmf_device_deregister(self);
	return 0;
}

// Safe to repeat for a populated bus: pci_probe_device skips slots that already have a driver, so
// only the empty ones are offered again.
int
pcirescan(device_t self, const char *ifattr, const int *locators)
{
	struct pci_softc *sc = (struct pci_softc *)device_private(self);
	KASSERT(ifattr != nullptr && strcmp(ifattr, "pci") == 0);
	KASSERT(locators != nullptr);
	(void)pci_enumerate_bus(sc, locators, nullptr, nullptr);
	return 0;
}

void
pcidevdetached(device_t self, device_t child)
{
	struct pci_softc *sc = (struct pci_softc *)device_private(self);
	const int d = device_locator(child, PCICF_DEV), f = device_locator(child, PCICF_FUNCTION);
	// Eight functions per device: device 3, function 2 uses slot 26.
	struct pci_child *c = &sc->children[d * 8 + f];
	KASSERT(c->c_dev == child);
	const pci_tag tag = sc->pc->make_tag(sc->pc->conf_cookie, sc->bus, d, f);
	// The power state comes before the registers, because a function can lose its configuration on
	// the way out of D3 and would drop values restored earlier. The state is only set if it could
	// be read when the child was attached.
	if (c->c_pm_ok)
		(void)pci_set_powerstate(sc->pc, tag, c->c_pm_state);
	pci_conf_restore(sc->pc, tag, c->c_saved_conf);
	// Frees the slot, so that a later rescan can attach a driver here again.
	c->c_dev = nullptr;
}

// A non-null pnp means the device is announced by its description and parent first. With
// pci_config_dump set, the registers, interrupt routing, enabled spaces and quirks follow.
int
pciprint(void *aux, const char *pnp)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	char devinfo[256];

	if (pnp != nullptr) {
		pci_devinfo(pa->id, pa->class_, 1, devinfo, sizeof(devinfo));
		aprint_normal("%s at %s", devinfo, pnp);
	}
	aprint_normal(" dev %d function %d", pa->device, pa->function);
	if (pci_config_dump) {
		aprint_normal(": ");
		pci_conf_print(pa->pc, pa->tag, nullptr);
		if (pnp == nullptr)
			pnp = "?";
		pci_devinfo(pa->id, pa->class_, 1, devinfo, sizeof(devinfo));
		aprint_normal("%s at %s", devinfo, pnp);
		aprint_normal(" dev %d function %d (", pa->device, pa->function);
		aprint_normal("intrswiz %#lx, intrpin %#lx", (u_long)pa->intrswiz,
		    (u_long)pa->intrpin);
		aprint_normal(", i/o %s, mem %s,", (pa->flags & PCI_ATTACH_IO) ? "on" : "off",
		    (pa->flags & PCI_ATTACH_MEM) ? "on" : "off");
		const struct pci_quirkdata *q =
		    pci_lookup_quirkdata(PCI_VENDOR(pa->id), PCI_PRODUCT(pa->id));
		if (q != nullptr) {
			char qs[128];
			pci_quirks_snprint(qs, sizeof(qs), q->quirks);
			aprint_normal(" quirks %s", qs);
		} else {
			aprint_normal(" no quirks");
		}
		aprint_normal(")");
	}
	return UNCONF;
}

int
pci_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
	case 1:
		return 0;
	default:
		return ENOTTY;
	}
}
MODULE(MODULE_CLASS_DRIVER, pci, nullptr);

// A memory window the user device may map; the ATI split of a 16 MB
// aperture is a quirk of those cards' firmware-visible layout.
static void
pci_record_windows(struct pci_softc *sc, pci_tag tag, pcireg_t id, int hdr, struct pci_child *c)
{
	// The header type sets how many base registers exist; bridges have fewer than ordinary
	// devices, and reading on would take other fields for addresses.
	const int end = hdr == PCI_HDRTYPE_PPB ? PCI_MAPREG_PPB_END
	    : hdr == PCI_HDRTYPE_PCB ? PCI_MAPREG_PCB_END : PCI_MAPREG_END;
	int w = 0;
	memset(c->c_windows, 0, sizeof(c->c_windows));
	for (int reg = PCI_MAPREG_START; reg < end && w < PCI_CHILD_WINDOWS;) {
		pcireg_t type;
		// Unimplemented and I/O registers take one 4-byte slot and leave no window.
		if (!pci_mapreg_probe(sc->pc, tag, reg, &type) || type == PCI_MAPREG_TYPE_IO) {
			reg += 4;
			continue;
		}
		// A 64-bit window uses two registers, so the walk must step over the upper half rather
		// than probe it as a register of its own.
		const int width = PCI_MAPREG_MEM_TYPE(type) == PCI_MAPREG_MEM_TYPE_64BIT ? 8 : 4;
		// A 64-bit claim with no register left for its upper half is the
		// function's error; asking the finder for that pair would panic.
		if (reg + width > end)
			break;
		bus_addr_t base;
		bus_size_t size;
		int flags;
		// Ends the walk, but the windows already recorded stay valid.
		if (pci_mapreg_info(sc->pc, tag, reg, type, &base, &size, &flags) != 0)
			break;
		// For an ATI function whose first window is 16 MB, two windows replace it, each 8 MB less
		// 4 KB. A base of 0xe0000000 gives 0xe0000000 and 0xe0800000, both 0x7ff000 long.
		if (reg == PCI_MAPREG_START && PCI_VENDOR(id) == PCI_VENDOR_ATI &&
		    size == 0x1000000) {
			c->c_windows[w++] = {base, 0x7ff000, 6};
			if (w < PCI_CHILD_WINDOWS)
				c->c_windows[w++] = {base + 0x800000, 0x7ff000, 6};
		} else {
			c->c_windows[w++] = {base, size, flags};
		}
		reg += width;
	}
}

// Works in two modes. With match, the function is described in a pci_attach_record and match's
// answer is returned, with the record copied to result when that is nonzero. Without match, a
// driver is attached and the return value says whether one was found.
int
pci_probe_device(struct pci_softc *sc, pci_tag tag, pci_match_fn match,
    struct pci_attach_record *result)
{
	pci_chipset_tag_t pc = sc->pc;
	int b, d, f;
	pc->decompose_tag(pc->conf_cookie, tag, &b, &d, &f);
	struct pci_child *c = &sc->children[d * 8 + f];
	// Only an attach pass skips occupied slots; a search has to see functions that already have
	// drivers.
	if (match == nullptr && c->c_dev != nullptr)
		return 0;

	// Header types above 2 have no known layout, so the function is passed over before its other
	// registers are interpreted.
	const pcireg_t bhlc = pc->conf_read(pc->conf_cookie, tag, PCI_BHLC_REG);
	if (PCI_HDRTYPE_TYPE(bhlc) > 2)
		return 0;
	const pcireg_t id = pc->conf_read(pc->conf_cookie, tag, PCI_ID_REG);
	(void)pc->conf_read(pc->conf_cookie, tag, PCI_COMMAND_STATUS_REG);
	const pcireg_t class_ = pc->conf_read(pc->conf_cookie, tag, PCI_CLASS_REG);
	if (PCI_VENDOR(id) == PCI_VENDOR_INVALID || PCI_VENDOR(id) == 0)
		return 0;

	pci_record_windows(sc, tag, id, (int)PCI_HDRTYPE_TYPE(bhlc), c);

	const pcireg_t intr = pc->conf_read(pc->conf_cookie, tag, PCI_INTERRUPT_REG);
	struct pci_attach_record pa;
	memset(&pa, 0, sizeof(pa));
	pa.iot = sc->iot;
	pa.memt = sc->memt;
	pa.dmat = sc->dmat;
	pa.dmat64 = sc->dmat64;
	pa.pc = pc;
	pa.flags = sc->flags;
	// With no cache line size set, the cache-line based read and write commands are withheld from
	// this function alone; the bus flags in the softc stay as they are.
	if (PCI_CACHELINE(bhlc) == 0)
		pa.flags &= ~(PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT | PCI_ATTACH_WRINV);
	pa.bus = (u_int)b;
	pa.device = (u_int)d;
	pa.function = (u_int)f;
	pa.tag = tag;
	pa.id = id;
	pa.class_ = class_;
	// On a bus without a bridge tag, the function's own tag routes its interrupt. Behind a bridge,
	// the bus's tag is used and the device number is added to the swizzle, to match how the pins
	// are rotated across slots.
	if (sc->bridgetag == nullptr) {
		pa.intrswiz = 0;
		pa.intrtag = tag;
	} else {
		pa.intrswiz = sc->intrswiz + (u_long)d;
		pa.intrtag = sc->intrtag;
	}
	const pcireg_t pin = PCI_INTERRUPT_PIN(intr);
	pa.rawintrpin = (uint8_t)pin;
	pa.intrline = (uint8_t)PCI_INTERRUPT_LINE(intr);
	// Pins run from 1 to 4 and 0 means none, so the sum is taken from zero and shifted back. Pin 1
	// with a swizzle of 5 gives (1 + 5 - 1) % 4 + 1 = 2.
	pa.intrpin = pin == 0 ? 0 : (uint8_t)((pin + pa.intrswiz - 1) % 4 + 1);

	if (match != nullptr) {
		const int ret = match(&pa);
		if (ret != 0 && result != nullptr)
			*result = pa;
		return ret;
	}

	// Taken before a driver can change anything, since this is what pcidevdetached writes back.
	pci_conf_capture(pc, tag, c->c_saved_conf);
	c->c_pm_ok = pci_get_powerstate(pc, tag, &c->c_pm_state) == 0;
	const int locs[PCICF_NLOCS] = {d, f};
	// Stays null when no driver accepts the function, which leaves the slot open to the next
	// rescan.
	c->c_dev = config_found_sm_loc(sc->dev, "pci", locs, &pa, pciprint, config_stdsubmatch);
	return c->c_dev != nullptr;
}

// Visits the functions that fit the locators, where -1 accepts any number. A search ends at the
// first nonzero answer from match; an attach pass covers the whole bus and returns 0.
int
pci_enumerate_bus(struct pci_softc *sc, const int *locators, pci_match_fn match,
    struct pci_attach_record *result)
{
	pci_chipset_tag_t pc = sc->pc;
	uint8_t devs[32];
	const int n = pci_bus_devorder(pc, sc->bus, devs, 32);

	for (int i = 0; i < n; i++) {
		const int d = devs[i];
		if (locators[PCICF_DEV] != -1 && locators[PCICF_DEV] != d)
			continue;
		// Function 0 speaks for the whole device: if it is absent or has an unknown header,
		// functions 1 to 7 are not tried.
		const pci_tag tag0 = pc->make_tag(pc->conf_cookie, sc->bus, d, 0);
		const pcireg_t bhlc = pc->conf_read(pc->conf_cookie, tag0, PCI_BHLC_REG);
		if (PCI_HDRTYPE_TYPE(bhlc) > 2)
			continue;
		const pcireg_t id = pc->conf_read(pc->conf_cookie, tag0, PCI_ID_REG);
		if (PCI_VENDOR(id) == PCI_VENDOR_INVALID || PCI_VENDOR(id) == 0)
			continue;
		// A quirk outranks the header's multifunction bit, and the multifunction quirk is tested
		// before the single-function one.
		const struct pci_quirkdata *q = pci_lookup_quirkdata(PCI_VENDOR(id), PCI_PRODUCT(id));
		int nfuncs;
		if (q != nullptr && (q->quirks & PCI_QUIRK_MULTIFUNCTION))
			nfuncs = 8;
		else if (q != nullptr && (q->quirks & PCI_QUIRK_MONOFUNCTION))
			nfuncs = 1;
		else
			nfuncs = PCI_HDRTYPE_MULTIFN(bhlc) ? 8 : 1;
		for (int f = 0; f < nfuncs; f++) {
			if (locators[PCICF_FUNCTION] != -1 && locators[PCICF_FUNCTION] != f)
				continue;
			if (q != nullptr && (q->quirks & PCI_QUIRK_SKIP_FUNC(f)))
				continue;
			const pci_tag tag = pc->make_tag(pc->conf_cookie, sc->bus, d, f);
			const int ret = pci_probe_device(sc, tag, match, result);
			if (match != nullptr && ret != 0)
				return ret;
		}
	}
	return 0;
}

// Returns 1 with the whole record in pa for the first match in unit order, otherwise 0. match must
// not be null, because the enumeration would take that as a request to attach children.
int
pci_find_device(struct pci_attach_record *pa, pci_match_fn match)
{
	static const int wildcard[PCICF_NLOCS] = {-1, -1};
	for (int unit = 0; unit < pci_cd.cd_ndevs; unit++) {
		device_t bus = device_lookup(&pci_cd, unit);
		if (bus == nullptr)
			continue;
		struct pci_softc *sc = (struct pci_softc *)device_private(bus);
		if (pci_enumerate_bus(sc, wildcard, match, pa) != 0)
			return 1;
	}
	return 0;
}

// Returns 1 and fills the offset and the capability's first word, either of which may be null if
// not wanted. On a return of 0 neither is written.
int
pci_get_capability(pci_chipset_tag_t pc, pci_tag tag, int capid, int *offset, pcireg_t *value)
{
	const pcireg_t csr = pc->conf_read(pc->conf_cookie, tag, PCI_COMMAND_STATUS_REG);
	if (!(csr & PCI_STATUS_CAPLIST_SUPPORT))
		return 0;
	const pcireg_t bhlc = pc->conf_read(pc->conf_cookie, tag, PCI_BHLC_REG);
	int head;
	// CardBus bridges keep the list pointer in a different register from devices and PCI bridges.
	switch (PCI_HDRTYPE_TYPE(bhlc)) {
	case PCI_HDRTYPE_DEVICE:
	case PCI_HDRTYPE_PPB:
		head = PCI_CAPLISTPTR_REG;
		break;
	case PCI_HDRTYPE_PCB:
		head = PCI_CARDBUS_CAPLISTPTR_REG;
		break;
	default:
		return 0;
	}
	int ofs = (int)PCI_CAPLIST_PTR(pc->conf_read(pc->conf_cookie, tag, head));
	if (ofs == 0)
		return 0;
	// A list that points back into itself would never end: no list holds
	// more entries than fit above the header.
	for (int n = 0; (ofs & 3) == 0 && ofs >= PCI_CAP_MIN && n < PCI_CAP_MAX_ENTRIES; n++) {
		const pcireg_t reg = pc->conf_read(pc->conf_cookie, tag, ofs);
		if ((int)PCI_CAPLIST_CAP(reg) == capid) {
			if (offset != nullptr)
				*offset = ofs;
			if (value != nullptr)
				*value = reg;
			return 1;
		}
		ofs = (int)PCI_CAPLIST_NEXT(reg);
		if (ofs == 0)
			return 0;
	}
	// Reached only if the list is malformed: a misaligned pointer, one inside the header, or too
	// many entries. A capability that is simply absent returns quietly above.
	int b, d, f;
	pc->decompose_tag(pc->conf_cookie, tag, &b, &d, &f);
	printf("Skipping broken PCI header on %d:%d:%d\n", b, d, f);
	return 0;
}

// The power-management capability, unless its control word would lie
// past the 256 bytes of configuration space (a capability at 0xfc).
static bool
pm_capability(pci_chipset_tag_t pc, pci_tag tag, int *off, pcireg_t *cap)
{
	// off must not be null, as it is read back here. With the control word 4 bytes in, a
	// capability at 0xf8 passes with 0xfc and one at 0xfc fails with 0x100.
	return pci_get_capability(pc, tag, PCI_CAP_PWRMGMT, off, cap) && *off + PCI_PMCSR <= 0xfc;
}

int
pci_get_powerstate(pci_chipset_tag_t pc, pci_tag tag, int *state)
{
	int off;
	if (!pm_capability(pc, tag, &off, nullptr))
		return EOPNOTSUPP;
	const pcireg_t v = pc->conf_read(pc->conf_cookie, tag, off + PCI_PMCSR);
	*state = (int)(v & PCI_PMCSR_STATE_MASK);
	return 0;
}

// Changes the state given a known capability offset and word, so the suspend and resume hooks need
// not search the list each time. A request for the current state succeeds with no write or delay.
static int
pci_set_powerstate_int(pci_chipset_tag_t pc, pci_tag tag, int state, int off, pcireg_t cap)
{
	const pcireg_t v = pc->conf_read(pc->conf_cookie, tag, off + PCI_PMCSR);
	const int now = (int)(v & PCI_PMCSR_STATE_MASK);
	if (now == state)
		return 0;
	if (state < 0 || state > PCI_PWR_D3)
		return EINVAL;
	if (state == PCI_PWR_D1) {
		// D1 can be entered only from D0, and D2 only from D0 or D1; to go from a deeper state to
		// a lighter one, the caller must pass through D0.
		if (now == PCI_PWR_D2 || now == PCI_PWR_D3) {
			printf("invalid transition from %d to D1\n", now);
			return EINVAL;
		}
		if (!(cap & PCI_PMCR_D1SUPP)) {
			printf("D1 not supported\n");
			return EOPNOTSUPP;
		}
	} else if (state == PCI_PWR_D2) {
		if (now == PCI_PWR_D3) {
			printf("invalid transition from %d to D2\n", now);
			return EINVAL;
		}
		if (!(cap & PCI_PMCR_D2SUPP)) {
			printf("D2 not supported\n");
			return EOPNOTSUPP;
		}
	}
	pc->conf_write(pc->conf_cookie, tag, off + PCI_PMCSR,
	    (v & ~PCI_PMCSR_STATE_MASK) | (pcireg_t)state);
	// The function needs time to settle before it is accessed again: 10 ms when D3 is on either
	// side of the change, 200 us for D2, none between D0 and D1.
	if (state == PCI_PWR_D3 || now == PCI_PWR_D3)
		delay(10000);
	else if (state == PCI_PWR_D2 || now == PCI_PWR_D2)
		delay(200);
	return 0;
}

int
pci_set_powerstate(pci_chipset_tag_t pc, pci_tag tag, int state)
{
	int off;
	pcireg_t cap;
	if (!pm_capability(pc, tag, &off, &cap)) {
		printf("pci_set_powerstate not supported\n");
		return EOPNOTSUPP;
	}
	return pci_set_powerstate_int(pc, tag, state, off, cap);
}

// Brings a function to D0, doing nothing if it is already there. wake runs before the change and
// can veto it by returning an error.
int
pci_activate(pci_chipset_tag_t pc, pci_tag tag, device_t dev, pci_wake_fn wake)
{
	int state;
	int error = pci_get_powerstate(pc, tag, &state);
	if (error != 0)
		return error;
	if (state == PCI_PWR_D0)
		return 0;
	// Only D3 insists on a wake function; from D1 or D2 a null one is accepted. pci_activate_null
	// meets the demand for callers with nothing to do.
	if (state == PCI_PWR_D3 && wake == nullptr) {
		aprint_error_dev(dev, "unable to wake up from power state D3\n");
		return EOPNOTSUPP;
	}
	if (wake != nullptr && (error = wake(pc, tag, dev, state)) != 0)
		return error;
	aprint_normal_dev(dev, "waking up from power state D%d\n", state);
	return pci_set_powerstate(pc, tag, PCI_PWR_D0);
}

int
pci_activate_null(pci_chipset_tag_t, pci_tag, device_t, int)
{
	return 0;
}

// Reads count 32-bit words starting at byte offset. Returns 0 on success, and 1 if the capability
// is missing or a word times out, in which case the earlier words are already in data.
int
pci_vpd_read(pci_chipset_tag_t pc, pci_tag tag, int offset, int count, pcireg_t *data)
{
	int ofs;
	pcireg_t r;
	KASSERT(data != nullptr);
	KASSERT(offset + count < 0x7fff);
	if (!pci_get_capability(pc, tag, PCI_CAP_VPD, &ofs, &r))
		return 1;
	for (int i = 0; i < count; i++) {
		// The address goes into bits 16 to 30 with bit 31 clear, which starts a read; the low half
		// keeps the capability's own header. For offset 0x10 and i = 2 the address is 0x18, giving
		// 0x0018 in the upper half.
		r = (r & 0x0000ffff) | ((pcireg_t)(offset + 4 * i) & 0x7fff) << 16;
		pc->conf_write(pc->conf_cookie, tag, ofs, r);
		int n;
		// The device sets bit 31 when the word is ready. Twenty polls of 4 us bound the wait to
		// about 80 us per word.
		for (n = 0; n < 20; n++) {
			delay(4);
			r = pc->conf_read(pc->conf_cookie, tag, ofs);
			if (r & 0x80000000)
				break;
		}
		if (n == 20)
			return 1;
		data[i] = pc->conf_read(pc->conf_cookie, tag, ofs + 4);
	}
	return 0;
}

int
pci_vpd_write(pci_chipset_tag_t pc, pci_tag tag, int offset, int count, const pcireg_t *data)
{
	int ofs;
	pcireg_t r;
	KASSERT(data != nullptr);
	KASSERT(offset + count < 0x7fff);
	if (!pci_get_capability(pc, tag, PCI_CAP_VPD, &ofs, &r))
		return 1;
	for (int i = 0; i < count; i++) {
		// The data register must be loaded first, since writing the address with bit 31 set starts
		// the transfer. The flag works the other way round from a read: the device clears it when
		// done.
		pc->conf_write(pc->conf_cookie, tag, ofs + 4, data[i]);
		r = (r & 0x0000ffff) | 0x80000000 | ((pcireg_t)(offset + 4 * i) & 0x7fff) << 16;
		pc->conf_write(pc->conf_cookie, tag, ofs, r);
		int n;
		for (n = 0; n < 20; n++) {
			delay(1);
			r = pc->conf_read(pc->conf_cookie, tag, ofs);
			if (!(r & 0x80000000))
				break;
		}
		if (n == 20)
			return 1;
	}
	return 0;
}

// Saves the first 64 bytes, the standard header; regs must hold 16 words.
void
pci_conf_capture(pci_chipset_tag_t pc, pci_tag tag, pcireg_t *regs)
{
	for (int i = 0; i < 16; i++)
		regs[i] = pc->conf_read(pc->conf_cookie, tag, i * 4);
}

void
pci_conf_restore(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs)
{
	// Runs downward so that the base registers, words 4 to 9 in an ordinary header, are back
	// before the command register in word 1 turns decoding on again. Words that already match are
	// not written.
	for (int i = 15; i >= 0; i--)
		if (pc->conf_read(pc->conf_cookie, tag, i * 4) != regs[i])
			pc->conf_write(pc->conf_cookie, tag, i * 4, regs[i]);
}

// Answers no for every function, whatever its record says.
bool
pci_dma64_available(const struct pci_attach_record *)
{
	return false;
}

namespace {

// Allocated by pci_child_register, handed to the power layer as the child's bus data, and freed by
// pci_child_deregister.
struct pci_child_power {
	pcireg_t	 regs[16];	// the saved configuration
	pci_chipset_tag_t pc;
	pci_tag		 tag;
	int		 has_pm;
	int		 pm_offset;
	pcireg_t	 pm_cap;
	pcireg_t	 class_;
	// The command register as it was at registration; only its bus master bit is used, at
	// shutdown.
	pcireg_t	 csr;
};

bool
pci_child_suspend(device_t dv, const pmf_qual_t *)
{
	struct pci_child_power *p = (struct pci_child_power *)device_pmf_bus_private(dv);
	// Must come before the enables are cleared below, so that resume restores them as they were.
	pci_conf_capture(p->pc, p->tag, p->regs);
	// Display devices, and functions without power management, are saved but left powered.
	if (!p->has_pm || PCI_CLASS(p->class_) == PCI_CLASS_DISPLAY)
		return true;
	pci_chipset_tag_t pc = p->pc;
	const pcireg_t ocsr = pc->conf_read(pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG);
	pc->conf_write(pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG,
	    ocsr & ~(pcireg_t)(PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE |
		PCI_COMMAND_MASTER_ENABLE));
	if (pci_set_powerstate_int(pc, p->tag, PCI_PWR_D3, p->pm_offset, p->pm_cap) == 0)
		return true;
	// The function stays powered, so its decoding and bus mastering are given back.
	pc->conf_write(pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG, ocsr);
	aprint_error_dev(dv, "unsupported state, continuing.\n");
	return false;
}

bool
pci_child_resume(device_t dv, const pmf_qual_t *)
{
	struct pci_child_power *p = (struct pci_child_power *)device_pmf_bus_private(dv);
	// D0 has to be reached before the restore, or the writes could be lost. A function that was
	// never powered down is already in D0 and passes straight through.
	if (p->has_pm &&
	    pci_set_powerstate_int(p->pc, p->tag, PCI_PWR_D0, p->pm_offset, p->pm_cap) != 0) {
		aprint_error_dev(dv, "unsupported state, continuing.\n");
		return false;
	}
	pci_conf_restore(p->pc, p->tag, p->regs);
	return true;
}

bool
pci_child_shutdown(device_t dv, int)
{
	struct pci_child_power *p = (struct pci_child_power *)device_pmf_bus_private(dv);
	pci_chipset_tag_t pc = p->pc;
	const pcireg_t csr = pc->conf_read(pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG);
	// Puts bus mastering back to its state at registration and leaves the other command bits
	// alone, so a function that started without it stops doing DMA.
	pc->conf_write(pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG,
	    (csr & ~(pcireg_t)PCI_COMMAND_MASTER_ENABLE) |
		(p->csr & PCI_COMMAND_MASTER_ENABLE));
	return true;
}

void
pci_child_deregister(device_t dv)
{
	free(device_pmf_bus_private(dv), M_DEVBUF);
}

} // namespace

bool
pci_child_register(device_t child)
{
	device_t self = device_parent(child);
	struct pci_softc *sc = (struct pci_softc *)device_private(self);
	// M_WAITOK sleeps rather than fail, so there is no null check, and M_ZERO leaves has_pm at 0
	// until a capability is found.
	struct pci_child_power *p =
	    (struct pci_child_power *)malloc(sizeof(*p), M_DEVBUF, M_WAITOK | M_ZERO);
	p->pc = sc->pc;
	p->tag = sc->pc->make_tag(sc->pc->conf_cookie, sc->bus,
	    device_locator(child, PCICF_DEV), device_locator(child, PCICF_FUNCTION));
	p->class_ = sc->pc->conf_read(sc->pc->conf_cookie, p->tag, PCI_CLASS_REG);
	p->csr = sc->pc->conf_read(sc->pc->conf_cookie, p->tag, PCI_COMMAND_STATUS_REG);
	p->pm_offset = -1;
	if (pci_get_capability(sc->pc, p->tag, PCI_CAP_PWRMGMT, &p->pm_offset, &p->pm_cap))
		p->has_pm = 1;
	else
		p->pm_offset = -1;
	// From here the power layer holds p, and pci_child_deregister is what releases it.
	device_pmf_bus_register(child, p, pci_child_suspend, pci_child_resume, pci_child_shutdown,
	    pci_child_deregister);
	return true;
}
