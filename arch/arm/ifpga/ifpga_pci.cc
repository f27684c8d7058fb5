// The Integrator's PCI chipset operations over the V3 bridge: tags of
// bus, device and function; configuration cycles through the second
// local-bus window, whose map register picks type 0 or 1 and the upper
// address bits; interrupts on the FPGA's PCI sources; the line each
// device's pin gets at bus configuration; and the PCI bus's DMA tag,
// which sees each DMA-capable block at its address | 0x80000000.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/ifpga/ifpgavar.h"
#include "arch/arm/ifpga/ifpga_pci.h"

namespace {

// Connects the machine-independent PCI code to the bridge, the interrupt controller and the DMA
// layer. A configuration access turns its tag into a window offset and a map value, switches the
// second window over, does one 32-bit transfer and switches it back. Interrupt handles are the
// FPGA source numbers themselves, chosen by pci_conf_interrupt and passed unchanged to
// ifpga_intr_establish. For DMA, integrator_pci_dma_init must fill the tag before use; most of its
// operations are the generic ones.
int
ifpga_pci_bus_maxdevs(void *, int)
{
	return IFPGA_PCI_MAXDEVS;
}

void
v3_write_4(struct ifpga_pci_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_memt, sc->sc_reg_ioh, r, v);
}

void
v3_write_2(struct ifpga_pci_softc *sc, bus_size_t r, uint16_t v)
{
	bus_space_write_2(sc->sc_memt, sc->sc_reg_ioh, r, v);
}

// The second window onto configuration space for the cycle, then back
// to memory.
uint32_t
conf_open(struct ifpga_pci_softc *sc, pci_tag tag, int reg)
{
	// Until conf_close runs, the second window does not show PCI memory, so each open needs its
	// close and no memory access through that window may come between.
	v3_write_4(sc, V3_LB_BASE0, 0x40000091);
	v3_write_4(sc, V3_LB_BASE1, 0x61000041);
	uint16_t map;
	const uint32_t off = ifpga_pci_conf_address(tag, reg, &map);
	v3_write_2(sc, V3_LB_MAP1, map);
	return off;
}

void
conf_close(struct ifpga_pci_softc *sc)
{
	// The second window is restored before the first window's register, the reverse of the order
	// in conf_open.
	v3_write_4(sc, V3_LB_BASE1, 0x50000081);
	v3_write_2(sc, V3_LB_MAP1, 0x5006);
	v3_write_4(sc, V3_LB_BASE0, 0x40000081);
}

pcireg_t
ifpga_pci_conf_read(void *v, pci_tag tag, int reg)
{
	struct ifpga_pci_softc *sc = (struct ifpga_pci_softc *)v;
	const uint32_t off = conf_open(sc, tag, reg);
	// The value is held in a local because the window must be switched back before returning.
	const pcireg_t data = bus_space_read_4(sc->sc_iot, sc->sc_conf_ioh, off);
	conf_close(sc);
	return data;
}

void
ifpga_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t data)
{
	struct ifpga_pci_softc *sc = (struct ifpga_pci_softc *)v;
	const uint32_t off = conf_open(sc, tag, reg);
	bus_space_write_4(sc->sc_iot, sc->sc_conf_ioh, off, data);
	conf_close(sc);
}

void
ifpga_pci_attach_hook(device_t, device_t, struct pcibus_attach_record *)
{
}

int
ifpga_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	*ihp = pa->intrline;
	return 0;
}

const struct evcnt *
ifpga_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

// The string is built only for its check: a handle of 0 panics here before any handler is
// installed.
void *
ifpga_pci_intr_establish(void *v, pci_intr_handle ih, int ipl, int (*func)(void *), void *arg)
{
	(void)ifpga_pci_intr_string(v, ih);
	return ifpga_intr_establish(ih, ipl, func, arg);
}

void
ifpga_pci_intr_disestablish(void *, void *cookie)
{
	ifpga_intr_disestablish(cookie);
}

int
integrator_bus_dmamem_alloc(bus_dma_tag_t t, bus_size_t size, bus_size_t alignment,
    bus_size_t boundary, bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	// Without ranges the tag describes no memory that a PCI master can reach, so the request is
	// refused.
	if (t->_nranges == 0)
		return ENOMEM;
	return _bus_dmamem_alloc(t, size, alignment, boundary, segs, nsegs, rsegs, flags);
}

// The tag keeps a pointer to this array, so it has static storage; integrator_pci_dma_init fills
// it from the front.
struct arm32_dma_range integrator_dma_ranges[DRAM_BLOCKS];

int
integrator_bus_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int)
{
	panic("integrator_bus_dmamap_load_uio: not implemented");
}

int
integrator_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
    bus_size_t, int)
{
	panic("integrator_bus_dmamap_load_raw: not implemented");
}

} // namespace

pci_tag
ifpga_pci_make_tag(void *, int bus, int device, int function)
{
	// Device 12, function 1 on bus 0 gives 0x6000 | 0x100 = 0x6100. The fields are not masked, so
	// each argument must fit its own.
	return (pci_tag)(bus << 16 | device << 11 | function << 8);
}

void
ifpga_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp)
{
	if (bp != nullptr)
		*bp = (tag >> 16) & 0xff;
	if (dp != nullptr)
		*dp = (tag >> 11) & 0x1f;
	if (fp != nullptr)
		*fp = (tag >> 8) & 0x7;
}

// Bus 0 is type 0: the device's select line is address bit device + 11,
// the function bits 8-10; the address bits above the window's 24 go into
// the map register. Other buses are type 1, the tag itself.
uint32_t
ifpga_pci_conf_address(pci_tag tag, int reg, uint16_t *map)
{
	int bus, device, function;
	ifpga_pci_decompose_tag(nullptr, tag, &bus, &device, &function);
	if (bus != 0) {
		*map = 0x000B;
		// The tag already has the type 1 layout: bus 1, device 2, register 0x10 gives 0x011010.
		return (tag | (uint32_t)reg) & 0x00FFFFFF;
	}
	// Device 13, register 0x10 gives 0x01000010: offset 0x10 and map 0x010A. Device 20 uses bit
	// 31, the last one, which is why IFPGA_PCI_MAXDEVS is 21.
	const uint32_t address = (uint32_t)reg | (uint32_t)function << 8 | 1u << (device + 11);
	*map = (uint16_t)(((address >> 16) & 0xFF00) | 0x0A);
	return address & 0x00FFFFFF;
}

const char *
ifpga_pci_intr_string(void *, pci_intr_handle ih)
{
	// One buffer serves all callers, so the text lasts only until the next call; handle 14 reads
	// "pciint1".
	static char irqstr[16];
	if (ih == 0)
		panic("ifpga_pci_intr_string: bogus handle 0x%lx", (u_long)ih);
	snprintf(irqstr, sizeof(irqstr), "pciint%ld", (long)(ih - IFPGA_PCI_IRQ_BASE));
	return irqstr;
}

// Devices above 8 (the slots) take the FPGA's PCI sources in rotation;
// the others keep their line.
void
pci_conf_interrupt(pci_chipset_tag_t pc, int bus, int dev, int pin, int swiz, int *iline)
{
	printf("pci_conf_interrupt(pc(%lx), bus(%d), dev(%d), func(%d), swiz(%d), *iline(%p)\n",
	    (u_long)(uintptr_t)pc, bus, dev, pin, swiz, (void *)iline);
	// The mask keeps the sum within the four sources: device 10 with pin 1 gets 14, and device 12
	// with pin 3 gives 5 & 3 = 1, also 14. swiz plays no part.
	if (dev > 8)
		*iline = IFPGA_PCI_IRQ_BASE + ((dev - 10 + pin) & 3);
}

void
integrator_bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t map, bus_addr_t offset,
    bus_size_t len, int ops)
{
	const int pre = BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE;
	const int post = BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE;
	// This function serves as both the pre and the post hook, so a call must carry operations of
	// one kind only.
	if ((ops & pre) != 0 && (ops & post) != 0)
		panic("integrator_bus_dmamap_sync: mix PRE and POST");
	_bus_dmamap_sync(t, map, offset, len, ops);
}

void
integrator_pci_dma_init(struct arm32_bus_dma_tag *dmat)
{
	int n = 0;
	for (uint32_t i = 0; i < bootconfig.dram_block_count && i < DRAM_BLOCKS; i++) {
		// Blocks without flag bit 0 are skipped, and n moves only for those kept, so the ranges
		// stay contiguous.
		if ((bootconfig.dram_blocks[i].block_flags & 1) == 0)
			continue;
		struct arm32_dma_range *dr = &integrator_dma_ranges[n++];
		dr->dr_sysbase = bootconfig.dram_blocks[i].address;
		// A block at 0x08000000 appears to the bus at 0x88000000; the OR works as an offset only
		// for RAM below 0x80000000.
		dr->dr_busbase = bootconfig.dram_blocks[i].address | IFPGA_PCI_DMA_OFFSET;
		dr->dr_len = (bus_size_t)bootconfig.dram_blocks[i].page_count * PAGE_SIZE;
	}
	if (n == 0)
		panic("integrator_pci_dma_init: No DMA capable memory");
	dmat->_ranges = integrator_dma_ranges;
	dmat->_nranges = n;
	dmat->_cookie = nullptr;
	dmat->_dmamap_create = _bus_dmamap_create;
	dmat->_dmamap_destroy = _bus_dmamap_destroy;
	dmat->_dmamap_load = _bus_dmamap_load;
	dmat->_dmamap_load_mbuf = _bus_dmamap_load_mbuf;
	dmat->_dmamap_load_uio = integrator_bus_dmamap_load_uio;
	dmat->_dmamap_load_raw = integrator_bus_dmamap_load_raw;
	dmat->_dmamap_unload = _bus_dmamap_unload;
	dmat->_dmamap_sync_pre = integrator_bus_dmamap_sync;
	dmat->_dmamap_sync_post = integrator_bus_dmamap_sync;
	dmat->_dmamem_alloc = integrator_bus_dmamem_alloc;
	dmat->_dmamem_free = _bus_dmamem_free;
	dmat->_dmamem_map = _bus_dmamem_map;
	dmat->_dmamem_unmap = _bus_dmamem_unmap;
	dmat->_dmamem_mmap = _bus_dmamem_mmap;
}

struct arm32_bus_dma_tag ifpga_pci_bus_dma_tag;

// Filled by position. Both cookies start null, and ifpga_pci_setup must store the softc in them
// before the first configuration access, which dereferences it.
struct pci_chipset_tag ifpga_pci_chipset = {
	nullptr, ifpga_pci_attach_hook, ifpga_pci_bus_maxdevs, ifpga_pci_make_tag,
	ifpga_pci_decompose_tag, ifpga_pci_conf_read, ifpga_pci_conf_write, nullptr,
	ifpga_pci_intr_map, ifpga_pci_intr_string, ifpga_pci_intr_evcnt,
	ifpga_pci_intr_establish, ifpga_pci_intr_disestablish, 0,
};
