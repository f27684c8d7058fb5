// Base address registers: the write-ones sizing probe, the I/O and memory
// finders, mapping through the attach record's space tags, and the
// expansion ROM image search.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"

namespace {

// No interrupt handler may see a register holding all ones.
void
probe_reg(pci_chipset_tag_t pc, pci_tag tag, int reg, bool wide, pcireg_t *val, pcireg_t *mask,
    pcireg_t *val1, pcireg_t *mask1)
{
	const int s = splhigh();
	*val = pc->conf_read(pc->conf_cookie, tag, reg);
	// Address bits below the window's size are hardwired to zero, so the read-back gives the size:
	// a 1 MB memory window answers 0xfff00000, and its lowest set address bit, 0x100000, is the
	// length.
	pc->conf_write(pc->conf_cookie, tag, reg, 0xffffffff);
	*mask = pc->conf_read(pc->conf_cookie, tag, reg);
	pc->conf_write(pc->conf_cookie, tag, reg, *val);
	// Unless wide is set, val1 and mask1 are not touched, so callers that probe a single dword may
	// pass nullptr for them.
	if (wide) {
		*val1 = pc->conf_read(pc->conf_cookie, tag, reg + 4);
		pc->conf_write(pc->conf_cookie, tag, reg + 4, 0xffffffff);
		*mask1 = pc->conf_read(pc->conf_cookie, tag, reg + 4);
		pc->conf_write(pc->conf_cookie, tag, reg + 4, *val1);
	}
	splx(s);
}

// Bit 0 set means I/O. For memory the result keeps bits 1 and 2 and drops the prefetchable bit:
// 0xfebf000c gives 0x4, the 64-bit type, while 0xe001 gives 1.
pcireg_t
type_of(pcireg_t v)
{
	return PCI_MAPREG_TYPE(v) == PCI_MAPREG_TYPE_IO ? PCI_MAPREG_TYPE_IO
							 : (v & 0x7) & ~(pcireg_t)1;
}

} // namespace

int
pci_mapreg_type(pci_chipset_tag_t pc, pci_tag tag, int reg)
{
	return (int)type_of(pc->conf_read(pc->conf_cookie, tag, reg));
}

int
pci_mapreg_probe(pci_chipset_tag_t pc, pci_tag tag, int reg, pcireg_t *typep)
{
	pcireg_t v, m;
	probe_reg(pc, tag, reg, false, &v, &m, nullptr, nullptr);
	// A register that holds no bits after the write of ones is not implemented; *typep is then
	// left unset.
	if (m == 0)
		return 0;
	if (typep != nullptr)
		*typep = type_of(v);
	return 1;
}

int
pci_io_find(pci_chipset_tag_t pc, pci_tag tag, int reg, bus_addr_t *basep, bus_size_t *sizep,
    int *flagsp)
{
	// The probe writes all ones to reg, so an offset below the base registers or between dwords
	// must stop here, before any write.
	if (reg < PCI_MAPREG_START || (reg & 3) != 0)
		panic("pci_io_find: bad request");
	pcireg_t v, m;
	probe_reg(pc, tag, reg, false, &v, &m, nullptr, nullptr);
	if (PCI_MAPREG_TYPE(v) == PCI_MAPREG_TYPE_MEM) {
		aprint_debug("pci_io_find: expected type i/o, found mem\n");
		return 1;
	}
	if (PCI_MAPREG_IO_SIZE(m) == 0) {
		aprint_debug("pci_io_find: void region\n");
		return 1;
	}
	// Each out pointer may be null, and none is written on a failure return. A read-back of
	// 0xffffffe1 yields a size of 0x20.
	if (basep != nullptr)
		*basep = PCI_MAPREG_IO_ADDR(v);
	if (sizep != nullptr)
		*sizep = PCI_MAPREG_IO_SIZE(m);
	if (flagsp != nullptr)
		*flagsp = 0;
	return 0;
}

int
pci_mem_find(pci_chipset_tag_t pc, pci_tag tag, int reg, pcireg_t type, bus_addr_t *basep,
    bus_size_t *sizep, int *flagsp)
{
	if (reg != PCI_MAPREG_ROM && (reg < PCI_MAPREG_START || (reg & 3) != 0))
		panic("pci_mem_find: bad request");
	const bool wide = PCI_MAPREG_MEM_TYPE(type) == PCI_MAPREG_MEM_TYPE_64BIT;
	// A 64-bit register spans two dwords, so it cannot start in the last slot: its upper half
	// would lie outside the base registers.
	if (wide && reg >= PCI_MAPREG_END - 4)
		panic("pci_mem_find: bad 64-bit request");

	pcireg_t v, m, v1 = 0, m1 = 0xffffffff;
	probe_reg(pc, tag, reg, wide, &v, &m, &v1, &m1);

	// The ROM register has no type bits. Its bit 0 is the decode enable, which would read as the
	// I/O mark here.
	if (reg != PCI_MAPREG_ROM) {
		if (PCI_MAPREG_TYPE(v) != PCI_MAPREG_TYPE_MEM) {
			printf("pci_mem_find: expected type mem, found i/o\n");
			return 1;
		}
		// A 64-bit register may be asked for as any memory type.
		if (PCI_MAPREG_MEM_TYPE(v) != PCI_MAPREG_MEM_TYPE(type) &&
		    PCI_MAPREG_MEM_TYPE(v) != PCI_MAPREG_MEM_TYPE_64BIT) {
			printf("pci_mem_find: expected mem type %08x, found %08x\n",
			    PCI_MAPREG_MEM_TYPE(type), PCI_MAPREG_MEM_TYPE(v));
			return 1;
		}
	}
	// Both mask halves count for a 64-bit request: with m1 0xfffffffe and m 0x0000000c the low
	// half alone looks void, yet the window is 8 GB. It passes here and is refused by the 64-bit
	// case below.
	const bool void_region = wide
	    ? PCI_MAPREG_MEM64_SIZE((uint64_t)m1 << 32 | m) == 0
	    : PCI_MAPREG_MEM_SIZE(m) == 0;
	if (void_region) {
		aprint_debug("pci_mem_find: void region\n");
		return 1;
	}
	switch (reg == PCI_MAPREG_ROM ? PCI_MAPREG_MEM_TYPE_32BIT : PCI_MAPREG_MEM_TYPE(v)) {
	case PCI_MAPREG_MEM_TYPE_32BIT:
	case PCI_MAPREG_MEM_TYPE_32BIT_1M:
		break;
	case PCI_MAPREG_MEM_TYPE_64BIT:
		// Base and size are taken from the low dword alone, so a base above 4 GB or a mask with
		// zero bits in its upper half cannot be reported.
		if (m1 != 0xffffffff || v1 != 0) {
			printf("pci_mem_find: 64-bit memory map which is inaccessible on a "
			       "32-bit platform\n");
			return 1;
		}
		break;
	default:
		printf("pci_mem_find: reserved mapping register type\n");
		return 1;
	}
	if (basep != nullptr)
		*basep = PCI_MAPREG_MEM_ADDR(v);
	if (sizep != nullptr)
		*sizep = PCI_MAPREG_MEM_SIZE(m);
	// The flags are meant for bus_space_map; a ROM counts as prefetchable whatever its register
	// bits say.
	if (flagsp != nullptr)
		*flagsp = (reg == PCI_MAPREG_ROM || PCI_MAPREG_MEM_PREFETCHABLE(v))
		    ? BUS_SPACE_MAP_PREFETCHABLE : 0;
	return 0;
}

int
pci_mapreg_info(pci_chipset_tag_t pc, pci_tag tag, int reg, pcireg_t type, bus_addr_t *basep,
    bus_size_t *sizep, int *flagsp)
{
	if (PCI_MAPREG_TYPE(type) == PCI_MAPREG_TYPE_IO)
		return pci_io_find(pc, tag, reg, basep, sizep, flagsp);
	return pci_mem_find(pc, tag, reg, type, basep, sizep, flagsp);
}

// Finds the window, then maps it. The out pointers are filled in only after the mapping succeeds,
// so a failure leaves the caller's variables as they were.
int
pci_mapreg_map(const struct pci_attach_record *pa, int reg, pcireg_t type, int busflags,
    bus_space_tag_t *tagp, bus_space_handle_t *handlep, bus_addr_t *basep, bus_size_t *sizep)
{
	bus_space_tag_t t;
	bus_addr_t base;
	bus_size_t size;
	int flags;

	if (PCI_MAPREG_TYPE(type) == PCI_MAPREG_TYPE_IO) {
		// The attach record says whether this space can be used at all; without the flag the
		// register is not even probed.
		if (!(pa->flags & PCI_ATTACH_IO))
			return 1;
		if (pci_io_find(pa->pc, pa->tag, reg, &base, &size, &flags) != 0)
			return 1;
		t = pa->iot;
	} else {
		if (!(pa->flags & PCI_ATTACH_MEM))
			return 1;
		if (pci_mem_find(pa->pc, pa->tag, reg, type, &base, &size, &flags) != 0)
			return 1;
		t = pa->memt;
	}
	// A ROM answers reads only while its enable bit is set. This comes after the probe, which puts
	// the old register value back, and the read and write stay together under splhigh.
	if (reg == PCI_MAPREG_ROM) {
		const int s = splhigh();
		const pcireg_t v = pa->pc->conf_read(pa->pc->conf_cookie, pa->tag, reg);
		pa->pc->conf_write(pa->pc->conf_cookie, pa->tag, reg, v | PCI_MAPREG_ROM_ENABLE);
		splx(s);
	}
	bus_space_handle_t h;
	if (bus_space_map(t, base, size, busflags | flags, &h) != 0)
		return 1;
	if (tagp != nullptr)
		*tagp = t;
	if (handlep != nullptr)
		*handlep = h;
	if (basep != nullptr)
		*basep = base;
	if (sizep != nullptr)
		*sizep = size;
	return 0;
}

int
pci_find_rom(const struct pci_attach_record *pa, bus_space_tag_t bst, bus_space_handle_t bsh,
    int type, bus_space_handle_t *imagep, bus_size_t *sizep)
{
	bus_size_t romsz;
	// The probe rewrites the ROM register for a moment and restores it, enable bit included,
	// before the first read through bsh.
	if (pci_mem_find(pa->pc, pa->tag, PCI_MAPREG_ROM, PCI_MAPREG_MEM_TYPE_32BIT, nullptr,
		&romsz, nullptr) != 0)
		return 1;
	if (romsz < 1024)
		return 1;
	// Images lie end to end, each starting with the 0xaa55 mark; the search goes from header to
	// header until one matches the function and the wanted code type.
	for (bus_size_t off = 0; off < romsz;) {
		if (bus_space_read_2(bst, bsh, off) != 0xaa55)
			return 1;
		const uint16_t ptr = bus_space_read_2(bst, bsh, off + 0x18);
		const bus_size_t dp = (uint16_t)(off + ptr);
		// The fields read below reach up to dp + 0x15, so 0x18 bytes must fit before any of them
		// is touched.
		if (dp + 0x18 > romsz) {
			printf("pci_find_rom: rom data ptr out of range\n");
			return 1;
		}
		const uint32_t sig = bus_space_read_4(bst, bsh, dp);
		const uint16_t vendor = bus_space_read_2(bst, bsh, dp + 4);
		const uint16_t product = bus_space_read_2(bst, bsh, dp + 6);
		const uint8_t iface = bus_space_read_1(bst, bsh, dp + 0x0d);
		const uint8_t subclass = bus_space_read_1(bst, bsh, dp + 0x0e);
		const uint8_t class_ = bus_space_read_1(bst, bsh, dp + 0x0f);
		const uint16_t len = bus_space_read_2(bst, bsh, dp + 0x10);
		const uint8_t code = bus_space_read_1(bst, bsh, dp + 0x14);
		const uint8_t indicator = bus_space_read_1(bst, bsh, dp + 0x15);
		if (sig != 0x52494350) {
			printf("pci_find_rom: bad rom data signature\n");
			return 1;
		}
		if (vendor == PCI_VENDOR(pa->id) && product == PCI_PRODUCT(pa->id) &&
		    class_ == PCI_CLASS(pa->class_) && subclass == PCI_SUBCLASS(pa->class_) &&
		    iface == PCI_INTERFACE(pa->class_) && code == type) {
			*sizep = (bus_size_t)len * 512;
			if (bus_space_subregion(bst, bsh, off, *sizep, imagep) != 0)
				return 1;
			return 0;
		}
		// Bit 7 of the indicator marks the last image, so nothing after it is searched.
		if (indicator & 0x80)
			return 1;
		if (len == 0)
			return 1;	// an image of no length would be found again
		off += (bus_size_t)len * 512;
	}
	return 1;
}
