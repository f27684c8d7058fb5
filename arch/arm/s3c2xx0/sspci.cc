// The S3C2800's PCI host bridge: configuration cycles through a window of
// bus 0 guarded against the master abort of an absent device, the bus
// configuration over its I/O and memory windows, and the one shared PCI
// line served by a soft interrupt.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/extent.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/bus_space_devmap.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"
#include "arch/brimos/smdk2800/smdk2800var.h"

// Indexed by bit number for bits 0 to 4 of the abnormal causes; sspci_intr uses the last name for
// bits 5 to 9 alike.
const char *const pci_abnormal_error_name[6] = {
	"PCI reset deasserted",
	"PCI reset asserted",
	"PCI master detected fatal error",
	"PCI master detected parity error",
	"PCI target detected parity error",
	"PCI SERR# asserted",
};

// Both tags are filled in by sspci_attach before the PCI bus attaches, and must not be used
// earlier.
struct bus_space sspci_io_tag;
struct bus_space sspci_mem_tag;

namespace {

void
sspci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

// Gives the full range of PCI device numbers; conf_target answers for those that have no place in
// the window.
int
sspci_bus_maxdevs(void *, int)
{
	return 32;
}

// Packs bus, device and function as in a PCI configuration address. Bus 0, device 3, function 1
// becomes 0x1800 | 0x100 = 0x1900, and sspci_decompose_tag takes it apart again.
pci_tag
sspci_make_tag(void *, int b, int d, int f)
{
	return (pci_tag)((b << 16) | (d << 11) | (f << 8));
}

// A null result pointer means that the caller does not want that part.
void
sspci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (int)((tag >> 16) & 0xff);
	if (dp != nullptr)
		*dp = (int)((tag >> 11) & 0x1f);
	if (fp != nullptr)
		*fp = (int)((tag >> 8) & 0x7);
}

// There is a single interrupt line, so each device gets the same handle 0.
int
sspci_intr_map(const struct pci_attach_record *, pci_intr_handle *ihp)
{
	*ihp = 0;
	return 0;
}

const char *
sspci_intr_string(void *, pci_intr_handle)
{
	return "pciint";
}

const struct evcnt *
sspci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

// Devices 1-21 exist on bus 0 only: the window has no room for others.
bool
conf_target(pci_tag tag, int reg, uint32_t *off)
{
	int b, d, f;
	sspci_decompose_tag(nullptr, tag, &b, &d, &f);
	// For an accepted tag the offset is the tag's own bits plus the register rounded down to a
	// word: device 3, function 0, register 0x12 gives 0x1810.
	if (b != 0 || d == 0 || d > 21)
		return false;
	*off = (uint32_t)(d << 11 | f << 8 | (reg & 0xfc));
	return true;
}

// A PCI address is an offset into its window, whose physical base is the
// tag's cookie; the device map does not cover the windows, so each
// mapping is entered page by page.
int
sspci_bs_map(void *t, bus_addr_t bpa, bus_size_t size, int flag, bus_space_handle_t *bshp)
{
	return devmap_bs_map(nullptr, (bus_addr_t)(uintptr_t)t + bpa, size, flag, bshp);
}

// Starts from the SoC's ordinary tag, so accesses work as usual and just the base and the mapping
// function differ.
void
sspci_tag_init(struct bus_space *bs, uint32_t base)
{
	*bs = s3c2xx0_bs_tag;
	bs->bs_cookie = (void *)(uintptr_t)base;
	bs->bs_map = sspci_bs_map;
}

// Copies the shadow to the enable register. Callers change sc_pciinten first and then call this.
void
pciinten_write(struct sspci_softc *sc)
{
	bus_space_write_4(sc->sc_sx.sc_iot, sc->sc_reg_ioh, PCICTL_PCIINTEN, sc->sc_pciinten);
}

// A failed mapping stops the system, so sspci_attach needs no path for undoing half an attach.
void
map_or_panic(struct sspci_softc *sc, bus_addr_t pa, bus_size_t size, bus_space_handle_t *h,
    const char *what)
{
	if (bus_space_map(sc->sc_sx.sc_iot, pa, size, 0, h) != 0)
		panic("%s: map failed (%s)", device_xname(sc->sc_sx.sc_dev), what);
}

int
sspci_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
sspci_attach(device_t parent, device_t self, void *aux)
{
	struct sspci_softc *const sc = (struct sspci_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	(void)parent;

	// The parent's softc is copied whole for its tags and handles, and then sc_dev is replaced so
	// that messages name this device.
	sc->sc_sx = *sa->sa_sc;
	sc->sc_sx.sc_dev = self;
	const bus_space_tag_t iot = sc->sc_sx.sc_iot;
	map_or_panic(sc, S3C2800_PCICTL_BASE, S3C2800_PCICTL_SIZE, &sc->sc_reg_ioh, "control regs");
	map_or_panic(sc, S3C2800_PCI_CONF0_BASE, S3C2800_PCI_CONF0_SIZE, &sc->sc_conf0_ioh,
	    "config type 0 area");
	aprint_normal("\n");

	// The list must be empty before the handlers are established, since sspci_softintr walks it.
	sc->sc_irq_handlers = nullptr;
	if (s3c2800_intr_establish(S3C2800_INT_PCI, IPL_SCHED, IST_LEVEL, sspci_intr, sc) ==
	    nullptr)
		panic("%s: %s", device_xname(self), "intr_establish");
	sc->sc_softinterrupt = softint_establish(SOFTINT_SERIAL, sspci_softintr, sc);
	if (sc->sc_softinterrupt == nullptr)
		panic("%s: %s", device_xname(self), "softint_establish");

	// The bridge's own header, its inbound window onto SDRAM, then its
	// interrupts; the order is the bridge's.
	const bus_space_handle_t r = sc->sc_reg_ioh;
	// In the PCI command and status register, ones in the upper half clear the status bits, and
	// the zero lower half switches the command bits off during setup.
	bus_space_write_4(iot, r, PCICTL_CMDST, 0xffff0000);
	bus_space_write_4(iot, r, PCICTL_MISC, 0x1008);
	bus_space_write_4(iot, r, PCICTL_INTLINE, 0);
	bus_space_write_4(iot, r, PCICTL_BAR0, 0x80000000);
	bus_space_write_4(iot, r, PCICTL_PCIBAMAPI, 0xf8000000);
	bus_space_write_4(iot, r, PCICTL_PCIBATAPI, 0x08000000);
	// The low bits 0x7 turn on I/O space, memory space and bus mastering.
	bus_space_write_4(iot, r, PCICTL_CMDST, 0xfb900007);
	bus_space_write_4(iot, r, PCICTL_PCICON, 3);
	bus_space_write_4(iot, r, PCICTL_PCISET, 0);
	// Pending causes are cleared and all sources disabled here, so nothing left from earlier is
	// delivered when the shadow is written below.
	bus_space_write_4(iot, r, PCICTL_PCIINTST, 0xffffffff);
	bus_space_write_4(iot, r, PCICTL_PCIINTEN, 0);
	bus_space_write_4(iot, r, PCICTL_PCICON, 0x313);
	// From here on the enable register is changed through this shadow, which keeps the other
	// sources as they are while the interrupt line is switched off and on.
	sc->sc_pciinten = 0x61f;
	pciinten_write(sc);

	char devinfo[256];
	pci_devinfo(bus_space_read_4(iot, r, PCICTL_ID), bus_space_read_4(iot, r, PCICTL_CLASS), 1,
	    devinfo, sizeof(devinfo));
	aprint_normal("%s: %s\n", device_xname(self), devinfo);

	// The softc serves as cookie for both configuration and interrupts; s3c2800_pci_conf_write and
	// the establish functions cast it back.
	struct pci_chipset_tag *const pc = &sc->sc_pci_chipset;
	pc->conf_cookie = sc;
	pc->attach_hook = sspci_attach_hook;
	pc->bus_maxdevs = sspci_bus_maxdevs;
	pc->make_tag = sspci_make_tag;
	pc->decompose_tag = sspci_decompose_tag;
	pc->conf_read = s3c2800_pci_conf_read;
	pc->conf_write = s3c2800_pci_conf_write;
	pc->intr_cookie = sc;
	pc->intr_map = sspci_intr_map;
	pc->intr_string = sspci_intr_string;
	pc->intr_evcnt = sspci_intr_evcnt;
	pc->intr_establish = s3c2800_pci_intr_establish;
	pc->intr_disestablish = s3c2800_pci_intr_disestablish;

	// The extents hold offsets within the windows, to which sspci_bs_map adds the physical base.
	// They are needed only while pci_configure_bus hands out addresses, which then stay in the
	// devices' own registers.
	struct extent *ioext = extent_create("pciio", 0x100, 0xfff00, nullptr, 0, EX_NOWAIT);
	struct extent *memext = extent_create("pcimem", 0, 0x8000000, nullptr, 0, EX_NOWAIT);
	// Must come before the bus attaches, so that drivers find their devices' address registers
	// already assigned.
	pci_configure_bus(pc, ioext, memext, nullptr, 0, arm_dcache_align);
	extent_destroy(ioext);
	extent_destroy(memext);

	sspci_tag_init(&sspci_io_tag, S3C2800_PCI_IOSPACE_BASE);
	sspci_tag_init(&sspci_mem_tag, S3C2800_PCI_MEMSPACE_BASE);
	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &sspci_io_tag;
	pba.memt = &sspci_mem_tag;
	pba.dmat = s3c2800_pci_dma_init();
	pba.dmat64 = nullptr;
	pba.pc = pc;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
	pba.bus = 0;
	pba.bridgetag = nullptr;
	(void)config_found_ia(self, "pcibus", &pba, pcibusprint);
}

} // namespace

pcireg_t
s3c2800_pci_conf_read(void *v, pci_tag tag, int reg)
{
	(void)v;
	uint32_t off;
	// All ones is what PCI software takes for an absent device, so a refused tag looks like an
	// empty slot to the bus scan.
	if (!conf_target(tag, reg, &off))
		return 0xffffffff;
	// An absent device's cycle ends in a bus fault, which the register
	// access reports where a bus-space read would stop the system.
	uint32_t val;
	if (hw_reg_read(S3C2800_PCI_CONF0_BASE + off, 4, &val) != 0)
		return 0xffffffff;
	return val;
}

// A tag outside the window is dropped silently. Interrupts are masked just for the one store, and
// the earlier state is put back, so a caller that had them masked keeps them masked.
void
s3c2800_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val)
{
	struct sspci_softc *const sc = (struct sspci_softc *)v;
	uint32_t off;
	if (!conf_target(tag, reg, &off))
		return;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	bus_space_write_4(sc->sc_sx.sc_iot, sc->sc_conf0_ioh, off, val);
	hw_cpsr_set_if(HW_PSR_I, s);
}

// Memory is obtained before interrupts are masked, since the allocation may sleep once the system
// is no longer cold. The returned record is the cookie for s3c2800_pci_intr_disestablish.
void *
s3c2800_pci_intr_establish(void *v, pci_intr_handle, int level, int (*func)(void *),
    void *arg)
{
	struct sspci_softc *const sc = (struct sspci_softc *)v;
	struct sspci_irq_handler *h = (struct sspci_irq_handler *)kmem_alloc(sizeof(*h),
	    cold ? KM_NOSLEEP : KM_SLEEP);
	if (h == nullptr)
		panic("sspci_intr_establish: can't malloc handler info");
	h->func = func;
	h->arg = arg;
	h->level = level;
	const uint32_t i = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const int s = splhigh();
	// The record is complete before it becomes the head of the list, so a handler established
	// later runs earlier.
	h->next = sc->sc_irq_handlers;
	sc->sc_irq_handlers = h;
	splx(s);
	hw_cpsr_set_if(HW_PSR_I, i);
	return h;
}

// Walks with a pointer to the link, so the head needs no special case. A cookie that is not on the
// list changes nothing and frees nothing. The memory is released after interrupts are restored.
void
s3c2800_pci_intr_disestablish(void *v, void *cookie)
{
	struct sspci_softc *const sc = (struct sspci_softc *)v;
	const uint32_t i = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const int s = splhigh();
	struct sspci_irq_handler **pp = &sc->sc_irq_handlers;
	while (*pp != nullptr && *pp != cookie)
		pp = &(*pp)->next;
	struct sspci_irq_handler *const h = *pp;
	if (h != nullptr)
		*pp = h->next;
	splx(s);
	hw_cpsr_set_if(HW_PSR_I, i);
	if (h != nullptr)
		kmem_free(h, sizeof(*h));
}

// Does the urgent part only: it silences the device line and leaves the handlers to
// sspci_softintr, and it reports abnormal causes itself.
int
sspci_intr(void *v)
{
	struct sspci_softc *const sc = (struct sspci_softc *)v;
	const bus_space_tag_t iot = sc->sc_sx.sc_iot;
	const uint32_t st = bus_space_read_4(iot, sc->sc_reg_ioh, PCICTL_PCIINTST);

	// The line is level-triggered and stays asserted until a driver has served its device, so
	// without masking it would interrupt again at once and the soft interrupt could not run.
	if (st & PCIINT_INA) {
		const int s = splhigh();
		softint_schedule(sc->sc_softinterrupt);
		// The line stays off until every handler has run.
		sc->sc_pciinten &= ~PCIINT_INA;
		pciinten_write(sc);
		bus_space_write_4(iot, sc->sc_reg_ioh, PCICTL_PCIINTST, PCIINT_INA);
		splx(s);
	}
	if (st & PCIINT_ABNORMAL) {
		// Prints one message per set bit: bit 3 gives the fourth name, while bit 7 gives the
		// sixth.
		for (int i = 0; i < 10; i++)
			if (st & PCIINT_ABNORMAL & (1u << i))
				printf("%s: %s\n", device_xname(sc->sc_sx.sc_dev),
				    pci_abnormal_error_name[i < 5 ? i : 5]);
	}
	// Writing back the value read acknowledges just the causes seen in it; one that arrives later
	// stays pending.
	bus_space_write_4(iot, sc->sc_reg_ioh, PCICTL_PCIINTST, st);
	return 0;
}

// Since devices share the line, every handler is called at its own priority level and its result
// is ignored.
void
sspci_softintr(void *v)
{
	struct sspci_softc *const sc = (struct sspci_softc *)v;

	// The next pointer is read after the handler returns, so a handler must not disestablish
	// itself.
	for (struct sspci_irq_handler *h = sc->sc_irq_handlers; h != nullptr; h = h->next) {
		const int s = splraise(h->level);
		(void)h->func(h->arg);
		splx(s);
	}
	// The shadow is also changed by sspci_intr, so the update runs at splhigh. If a device still
	// asserts the line, the interrupt comes again after this write.
	const int s = splhigh();
	sc->sc_pciinten |= PCIINT_INA;
	pciinten_write(sc);
	splx(s);
}

// The device number is reported as the line, whatever the pin; sspci_intr_map does not use it.
// Buses behind a bridge end in a panic.
void
pci_conf_interrupt(pci_chipset_tag_t, int bus, int dev, int, int, int *line)
{
	if (bus != 0)
		panic("pci_conf_interrupt: bus=%d: not yet implemented", bus);
	*line = dev;
}

struct cfattach sspci_ca = {
	"sspci", {nullptr, nullptr}, sizeof(struct sspci_softc), DEV_PRIV_SEPARATE,
	sspci_match, sspci_attach, nullptr, nullptr, nullptr, nullptr,
};
