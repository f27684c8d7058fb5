// Configuration of a PCI hierarchy the firmware left unconfigured: bus
// numbers behind bridges, every BAR and ROM sized and placed from the host
// bridge's ranges, bridge windows, interrupt lines, command, cache-line and
// latency registers.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/extent.h"
#include "sys/malloc.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"

// Works in two passes over a tree of bus records. probe_bus finds the functions, sizes their
// registers into window lists and numbers the buses depth first, while probe_bridge adds a child's
// totals to the parent as windows of the bridge. configure_bus then runs from the top down: it
// places a bus's windows, largest first, hands a bridge's range to the child as a new extent, and
// writes the command and latency registers before it descends. Sizes must be complete before the
// first address is given out. A failure in either pass ends the configuration, and registers
// already written stay written.
int pci_conf_debug = 0;

#define DPRINTF(...)                                                                       \
	do {                                                                               \
		if (pci_conf_debug)                                                        \
			printf(__VA_ARGS__);                                               \
	} while (0)

namespace {

enum : int {
	MAX_CONF_DEV = 32,
	MAX_CONF_MEM = 3 * MAX_CONF_DEV,
	MAX_CONF_IO = 3 * MAX_CONF_DEV,
};

enum : int {
	PCI_CONF_MAP_ROM = 0x04,
	PCI_CONF_ENABLE_IO = 0x08,
	PCI_CONF_ENABLE_MEM = 0x10,
	PCI_CONF_ENABLE_BM = 0x20,
	PCI_CONF_ENABLE_PARITY = 0x40,
	PCI_CONF_ENABLE_SERR = 0x80,
	PCI_CONF_ENABLE_ROM = 0x100,
	// Leaves out PCI_CONF_ENABLE_ROM (0x100), so a ROM is given an address but its enable bit
	// stays 0.
	PCI_CONF_ALL = 0xff,
};

struct pciconf_bus;

struct pciconf_device {
	int	 intr_pin, intr_line, min_grant, max_latency;
	// Starts as PCI_CONF_ALL and is adjusted by setup_io and setup_mem; configure_bus turns the
	// result into command register bits.
	int	 enables;
	pci_tag	 tag;
	pci_chipset_tag_t pc;
	// The bus behind a bridge, owned by this record and freed by free_bus; null for other
	// functions.
	struct pciconf_bus *bridge_bus;
};

struct pciconf_window {
	struct pciconf_device *device;
	// Configuration offset of the BAR or ROM register; 0, which is no BAR offset, marks the window
	// of a bridge.
	int	 reg;
	uint64_t align;
	int	 prefetch;
	// For a bridge window this is one less than a multiple of its granule, so address + size is
	// the last address.
	uint64_t size;
	// Bus address, filled in by setup_io or setup_mem; 0 also stands for a window that got no
	// usable one.
	uint64_t address;
};

struct pciconf_bus {
	int	 bus_number, next_bus, last_bus;
	int	 max_min_grant, min_max_latency;
	int	 cache_line;
	int	 probed;
	int	 fast_b2b, freq_66;
	int	 default_latency, max_latency;
	int	 bandwidth;
	int	 swizzle;
	int	 io_32bit, pmem_64bit;
	int	 device_count;
	struct pciconf_device devices[MAX_CONF_DEV];
	int	 mem_window_count;
	struct pciconf_window mem_windows[MAX_CONF_MEM];
	int	 io_window_count;
	struct pciconf_window io_windows[MAX_CONF_IO];
	// Sums of the window sizes, from which the bridge's windows on the parent bus are sized.
	uint32_t io_total, mem_total, pmem_total;
	// On the first bus these belong to the caller. For a bus behind a bridge, setup_io and
	// setup_mem on the parent create them, and configure_bus destroys them once that bus is done.
	struct extent *io_extent, *mem_extent, *pmem_extent;
	pci_chipset_tag_t pc;
	struct pciconf_bus *parent;
};

int probe_bus(struct pciconf_bus *);
int configure_bus(struct pciconf_bus *);

pcireg_t
rd(pci_chipset_tag_t pc, pci_tag tag, int reg)
{
	return pc->conf_read(pc->conf_cookie, tag, reg);
}

void
wr(pci_chipset_tag_t pc, pci_tag tag, int reg, pcireg_t v)
{
	pc->conf_write(pc->conf_cookie, tag, reg, v);
}

void
print_tag(pci_chipset_tag_t pc, pci_tag tag)
{
	int b, d, f;
	pc->decompose_tag(pc->conf_cookie, tag, &b, &d, &f);
	printf("PCI: bus %d, device %d, function %d: ", b, d, f);
}

struct pciconf_bus *
alloc_bus(void)
{
	struct pciconf_bus *pb =
	    (struct pciconf_bus *)malloc(sizeof(*pb), M_DEVBUF, M_NOWAIT | M_ZERO);
	if (pb == nullptr)
		panic("Unable to allocate memory for PCI configuration.");
	return pb;
}

// Every bus record below pb, and pb itself.
void
free_bus(struct pciconf_bus *pb)
{
	for (int i = 0; i < pb->device_count; i++)
		if (pb->devices[i].bridge_bus != nullptr)
			free_bus(pb->devices[i].bridge_bus);
	free(pb, M_DEVBUF);
}

// Keeps the list in decreasing size; equal sizes in discovery order.
void
insert_window(struct pciconf_window *list, int *count, const struct pciconf_window &w)
{
	// The new window goes before the first smaller one: with 0x1000 and 0x100 listed, 0x400 lands
	// between them. Placing large windows first keeps small ones from breaking up the space that
	// large alignments need. The caller must have checked that the array has room.
	int at = *count;
	for (int i = 0; i < *count; i++) {
		if (list[i].size < w.size) {
			at = i;
			break;
		}
	}
	for (int i = *count; i > at; i--)
		list[i] = list[i - 1];
	list[at] = w;
	(*count)++;
}

uint64_t
pci_allocate_range(struct extent *ex, uint64_t amt, uint64_t align)
{
	u_long addr;
	const int r = extent_alloc(ex, (u_long)amt, (u_long)align, 0, EX_NOWAIT, &addr);
	if (r != 0) {
		printf("extent_alloc(%p, %llu, %d) returned %d\n", (void *)ex,
		    (unsigned long long)amt, (int)align, r);
		extent_print(ex);
		// Marks failure for the callers. It cannot be mistaken for an address, as windows are
		// aligned to at least 4.
		return 0xffffffffULL;
	}
	return addr;
}

int
probe_bridge(struct pciconf_bus *parent, struct pciconf_device *pd, int device)
{
	pci_chipset_tag_t pc = parent->pc;
	struct pciconf_bus *pb = alloc_bus();
	pb->cache_line = parent->cache_line;
	pb->parent = parent;
	pb->bus_number = parent->next_bus;
	pb->next_bus = pb->bus_number + 1;
	pb->last_bus = 255;

	// The subordinate number is 255 while the subtree is probed, so that configuration cycles for
	// buses not yet numbered pass the bridge. With parent 0 and child 1 the register gets
	// 0x00ff0100, and the second write makes it 0x00020100 if one more bus was found behind.
	wr(pc, pd->tag, PCI_BRIDGE_BUS_REG,
	    (pcireg_t)parent->bus_number | (pcireg_t)pb->bus_number << 8 | 0xffu << 16);

	pb->swizzle = parent->swizzle + device;
	pb->pc = pc;
	const pcireg_t io = rd(pc, pd->tag, PCI_BRIDGE_STATIO_REG);
	// A bus has 32-bit I/O only if every bridge on the way to it has; one 16-bit bridge limits all
	// below it.
	pb->io_32bit = parent->io_32bit && (io & 0xf) == 1;
	const pcireg_t pm = rd(pc, pd->tag, PCI_BRIDGE_PREFETCHMEM_REG);
	pb->pmem_64bit = parent->pmem_64bit && (pm & 0xf) != 0;

	if (probe_bus(pb) != 0) {
		printf("Failed to probe bus %d\n", pb->bus_number);
		goto err;
	}
	pb->last_bus = pb->next_bus - 1;
	parent->next_bus = pb->next_bus;
	wr(pc, pd->tag, PCI_BRIDGE_BUS_REG,
	    (pcireg_t)parent->bus_number | (pcireg_t)pb->bus_number << 8 |
		(pcireg_t)pb->last_bus << 16);
	DPRINTF("PCI bus bridge (parent %d) covers busses %d-%d\n", parent->bus_number,
	    pb->bus_number, pb->last_bus);

	if (pb->io_total > 0) {
		if (parent->io_window_count >= MAX_CONF_IO) {
			printf("pciconf: too many I/O windows\n");
			goto err;
		}
		// Rounds up to the bridge's 4 KB granule, as a last offset: 0x1200 becomes 0x1fff. The
		// extent and the limit register both take the last address, not the size. Memory below
		// does the same with 1 MB.
		pb->io_total |= 0xfff;
		insert_window(parent->io_windows, &parent->io_window_count,
		    {pd, 0, 0x1000, 0, pb->io_total, 0});
		parent->io_total += pb->io_total;
	}
	if (pb->mem_total > 0) {
		if (parent->mem_window_count >= MAX_CONF_MEM) {
			printf("pciconf: too many MEM windows\n");
			goto err;
		}
		pb->mem_total |= 0xfffff;
		insert_window(parent->mem_windows, &parent->mem_window_count,
		    {pd, 0, 0x100000, 0, pb->mem_total, 0});
		parent->mem_total += pb->mem_total;
	}
	if (pb->pmem_total > 0) {
		if (parent->mem_window_count >= MAX_CONF_MEM) {
			printf("pciconf: too many MEM windows\n");
			goto err;
		}
		pb->pmem_total |= 0xfffff;
		insert_window(parent->mem_windows, &parent->mem_window_count,
		    {pd, 0, 0x100000, 1, pb->pmem_total, 0});
		parent->pmem_total += pb->pmem_total;
	}
	pd->bridge_bus = pb;
	return 0;
err:
	free_bus(pb);
	pd->bridge_bus = nullptr;
	return -1;
}

int
probe_bars(struct pciconf_bus *pb, struct pciconf_device *pd, int first, int end)
{
	pci_chipset_tag_t pc = pb->pc;
	for (int br = first; br < end;) {
		const pcireg_t old = rd(pc, pd->tag, br);
		// A BAR shows its size in the address bits that cannot be set: after all ones, a 1 MB
		// register reads back 0xfff00000, whose lowest set address bit is the size. The old value
		// goes back at once.
		wr(pc, pd->tag, br, 0xffffffff);
		const pcireg_t mask = rd(pc, pd->tag, br);
		wr(pc, pd->tag, br, old);

		if (PCI_MAPREG_TYPE(mask) == PCI_MAPREG_TYPE_IO) {
			// Only the low 16 bits of an I/O register need decode.
			const uint64_t size = PCI_MAPREG_IO_SIZE(mask | 0xffff0000);
			if (size == 0) {
				DPRINTF("I/O BAR 0x%x is void\n", br);
			} else {
				if (pb->io_window_count >= MAX_CONF_IO) {
					printf("pciconf: too many I/O windows\n");
					return -1;
				}
				insert_window(pb->io_windows, &pb->io_window_count,
				    {pd, br, size, 0, size, 0});
				pb->io_total += (uint32_t)size;
				DPRINTF("Register 0x%x, I/O size %llu\n", br,
				    (unsigned long long)size);
			}
			br += 4;
			continue;
		}

		uint64_t size;
		int width = 32, step = 4;
		switch (PCI_MAPREG_MEM_TYPE(mask)) {
		case PCI_MAPREG_MEM_TYPE_32BIT:
		case PCI_MAPREG_MEM_TYPE_32BIT_1M:
			size = PCI_MAPREG_MEM_SIZE(mask);
			break;
		case PCI_MAPREG_MEM_TYPE_64BIT: {
			// A 64-bit BAR takes two registers. The pair is sized as one number, and the step of 8
			// makes the loop pass over the upper half, which is not a BAR of its own.
			const pcireg_t old1 = rd(pc, pd->tag, br + 4);
			wr(pc, pd->tag, br + 4, 0xffffffff);
			const pcireg_t mask1 = rd(pc, pd->tag, br + 4);
			wr(pc, pd->tag, br + 4, old1);
			size = PCI_MAPREG_MEM64_SIZE((uint64_t)mask1 << 32 | mask);
			width = 64;
			step = 8;
			break;
		}
		default:
			print_tag(pc, pd->tag);
			printf("reserved mapping type 0x%x\n", PCI_MAPREG_MEM_TYPE(mask));
			br += 4;
			continue;
		}
		if (size == 0) {
			DPRINTF("MEM%d BAR 0x%x is void\n", width, br);
		} else {
			DPRINTF("MEM%d BAR 0x%x has size %lx\n", width, br, (unsigned long)size);
			if (pb->mem_window_count >= MAX_CONF_MEM) {
				printf("pciconf: too many memory windows\n");
				return -1;
			}
			// A register decodes only multiples of its size: placed
			// off one, the function answers below where we put it.
			const int pf = PCI_MAPREG_MEM_PREFETCHABLE(mask) ? 1 : 0;
			insert_window(pb->mem_windows, &pb->mem_window_count,
			    {pd, br, size, pf, size, 0});
			DPRINTF("Register 0x%x, memory size %llu\n", br, (unsigned long long)size);
			if (pf)
				pb->pmem_total += (uint32_t)size;
			else
				pb->mem_total += (uint32_t)size;
		}
		br += step;
	}

	// The expansion ROM: sized with its enable bit kept clear.
	const pcireg_t old = rd(pc, pd->tag, PCI_MAPREG_ROM);
	wr(pc, pd->tag, PCI_MAPREG_ROM, 0xfffffffe);
	const pcireg_t mask = rd(pc, pd->tag, PCI_MAPREG_ROM);
	wr(pc, pd->tag, PCI_MAPREG_ROM, old);
	// 0 means there is no ROM register; all ones, with even the bit written as 0 set, is no real
	// answer either.
	if (mask != 0 && mask != 0xffffffff) {
		if (pb->mem_window_count >= MAX_CONF_MEM) {
			printf("pciconf: too many memory windows\n");
			return -1;
		}
		const uint64_t size = PCI_MAPREG_MEM_SIZE(mask);
		insert_window(pb->mem_windows, &pb->mem_window_count,
		    {pd, PCI_MAPREG_ROM, size, 1, size, 0});
		DPRINTF("Expansion ROM memory size %llu\n", (unsigned long long)size);
		pb->pmem_total += (uint32_t)size;
	}
	// Clears the enable bit in case the restored value had it set.
	wr(pc, pd->tag, PCI_MAPREG_ROM, rd(pc, pd->tag, PCI_MAPREG_ROM) & ~(pcireg_t)1);
	return 0;
}

int
probe_bus(struct pciconf_bus *pb)
{
	pci_chipset_tag_t pc = pb->pc;
	uint8_t devs[32];

	pb->io_window_count = 0;
	pb->mem_window_count = 0;
	pb->device_count = 0;
	pb->freq_66 = 1;
	pb->fast_b2b = 1;
	pb->min_max_latency = 256;
	pb->max_min_grant = 0;
	pb->bandwidth = 0;
	pb->probed = 1;

	const int n = pci_bus_devorder(pc, pb->bus_number, devs, 32);
	for (int i = 0; i < n; i++) {
		const int device = devs[i];
		const pci_tag tag0 = pc->make_tag(pc->conf_cookie, pb->bus_number, device, 0);
		if (PCI_VENDOR(rd(pc, tag0, PCI_ID_REG)) == PCI_VENDOR_INVALID)
			continue;
		const int nfuncs = PCI_HDRTYPE_MULTIFN(rd(pc, tag0, PCI_BHLC_REG)) ? 8 : 1;
		for (int f = 0; f < nfuncs; f++) {
			const pci_tag tag = pc->make_tag(pc->conf_cookie, pb->bus_number, device, f);
			const pcireg_t id = rd(pc, tag, PCI_ID_REG);
			if (PCI_VENDOR(id) == PCI_VENDOR_INVALID)
				continue;
			// The last record is never filled, so a bus holds 31 functions; later ones are passed
			// over without an error.
			if (pb->device_count >= MAX_CONF_DEV - 1)
				continue;
			DPRINTF("Found dev 0x%04x 0x%04x -- really probing.\n", PCI_VENDOR(id),
			    PCI_PRODUCT(id));
			struct pciconf_device *pd = &pb->devices[pb->device_count];
			memset(pd, 0, sizeof(*pd));
			pd->bridge_bus = nullptr;
			pd->enables = PCI_CONF_ALL;
			pd->pc = pc;
			pd->tag = tag;

			const pcireg_t class_ = rd(pc, tag, PCI_CLASS_REG);
			const pcireg_t cmd = rd(pc, tag, PCI_COMMAND_STATUS_REG);
			const pcireg_t bhlc = rd(pc, tag, PCI_BHLC_REG);
			if (PCI_CLASS(class_) != PCI_CLASS_BRIDGE &&
			    PCI_HDRTYPE_TYPE(bhlc) != PCI_HDRTYPE_PPB) {
				// Decoding goes off before the BARs are sized, since the all-ones write would
				// otherwise move the function's live ranges for a moment.
				wr(pc, tag, PCI_COMMAND_STATUS_REG,
				    cmd & ~(pcireg_t)(PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE |
					PCI_COMMAND_MASTER_ENABLE));
			} else {
				DPRINTF("device is a bridge; not clearing enables\n");
			}
			// The status bits sit in the upper half of the command register word; one function
			// without a bit settles it for the whole bus.
			if (!(cmd & PCI_STATUS_BACKTOBACK_SUPPORT))
				pb->fast_b2b = 0;
			if (!(cmd & PCI_STATUS_66MHZ_SUPPORT))
				pb->freq_66 = 0;

			int end;
			switch (PCI_HDRTYPE_TYPE(bhlc)) {
			case PCI_HDRTYPE_PPB:
				if (probe_bridge(pb, pd, device) != 0)
					return -1;
				pb->device_count++;
				continue;
			case PCI_HDRTYPE_DEVICE:
				end = PCI_MAPREG_END;
				break;
			case PCI_HDRTYPE_PCB: {
				const pcireg_t busreg = rd(pc, tag, PCI_BRIDGE_BUS_REG);
				// A CardBus bridge gets one bus number, as both secondary and subordinate, and
				// nothing behind it is probed. Only its first base register is sized, hence the
				// short end.
				wr(pc, tag, PCI_BRIDGE_BUS_REG,
				    (busreg & 0xff000000) | (pcireg_t)pb->bus_number |
					(pcireg_t)pb->next_bus << 8 | (pcireg_t)pb->next_bus << 16);
				pb->next_bus++;
				end = PCI_MAPREG_START + 4;
				break;
			}
			default:
				return -1;
			}

			const pcireg_t intr = rd(pc, tag, PCI_INTERRUPT_REG);
			pd->intr_pin = (int)PCI_INTERRUPT_PIN(intr);
			pd->intr_line = (int)PCI_INTERRUPT_LINE(intr);
			pd->min_grant = (int)PCI_MIN_GNT(intr);
			pd->max_latency = (int)PCI_MAX_LAT(intr);
			if (pd->intr_line != 0 || pd->intr_pin != 0) {
				int line = pd->intr_line;
				pci_conf_interrupt(pc, pb->bus_number, device, pd->intr_pin,
				    pb->swizzle, &line);
				pd->intr_line = line;
				wr(pc, tag, PCI_INTERRUPT_REG,
				    (intr & ~(pcireg_t)0xff) | ((pcireg_t)line & 0xff));
			}
			if (pd->min_grant != 0 && pd->min_grant > pb->max_min_grant)
				pb->max_min_grant = pd->min_grant;
			if (pd->max_latency != 0 && pd->max_latency < pb->min_max_latency)
				pb->min_max_latency = pd->max_latency;
			// The share of the bus this function wants: a grant of 8 with a latency of 24 gives 8
			// * 4000000 / 32 = 1000000, a quarter. The test keeps the divisor from being 0.
			if (pd->min_grant != 0 || pd->max_latency != 0)
				pb->bandwidth += pd->min_grant * 4000000 /
				    (pd->min_grant + pd->max_latency);

			if (probe_bars(pb, pd, PCI_MAPREG_START, end) != 0)
				return -1;
			pb->device_count++;
		}
	}
	return 0;
}

int
fail_ranges(void)
{
	printf("PCI bus configuration failed: ");
	printf("unable to assign all I/O and memory ranges.");
	return -1;
}

int
setup_io(struct pciconf_bus *pb)
{
	pci_chipset_tag_t pc = pb->pc;
	for (int i = 0; i < pb->io_window_count; i++) {
		struct pciconf_window *pi = &pb->io_windows[i];
		struct pciconf_device *pd = pi->device;
		if (pi->size == 0)
			continue;
		pi->address = pci_allocate_range(pb->io_extent, pi->size, pi->align);
		if (pi->address == 0xffffffffULL) {
			print_tag(pc, pd->tag);
			printf("Failed to allocate PCI I/O space (%llu req)\n",
			    (unsigned long long)pi->size);
			return fail_ranges();
		}
		// A bridge window has no BAR to write: its range becomes the child's extent, which
		// bridge_windows later turns into base and limit registers.
		if (pi->reg == 0 && pd->bridge_bus != nullptr) {
			pd->bridge_bus->io_extent = extent_create("pciconf", (u_long)pi->address,
			    (u_long)(pi->address + pi->size), nullptr, 0, EX_NOWAIT);
			if (pd->bridge_bus->io_extent == nullptr) {
				print_tag(pc, pd->tag);
				printf("Failed to alloc I/O ext. for bus %d\n",
				    pd->bridge_bus->bus_number);
				return fail_ranges();
			}
			continue;
		}
		if (!pb->io_32bit && pi->address > 0xffff) {
			pi->address = 0;
			pd->enables &= ~PCI_CONF_ENABLE_IO;
		} else {
			pd->enables |= PCI_CONF_ENABLE_IO;
		}
		DPRINTF("Putting %llu I/O bytes @ %#llx (reg %x)\n", (unsigned long long)pi->size,
		    (unsigned long long)pi->address, pi->reg);
		wr(pc, pd->tag, pi->reg, (PCI_MAPREG_IO_ADDR((pcireg_t)pi->address)) | 1);
	}
	return 0;
}

int
setup_mem(struct pciconf_bus *pb)
{
	pci_chipset_tag_t pc = pb->pc;
	for (int i = 0; i < pb->mem_window_count; i++) {
		struct pciconf_window *pm = &pb->mem_windows[i];
		struct pciconf_device *pd = pm->device;
		if (pm->size == 0)
			continue;
		struct extent *ex = pm->prefetch ? pb->pmem_extent : pb->mem_extent;
		pm->address = pci_allocate_range(ex, pm->size, pm->align);
		if (pm->address == 0xffffffffULL) {
			print_tag(pc, pd->tag);
			printf("Failed to allocate PCI memory space (%llu req)\n",
			    (unsigned long long)pm->size);
			return fail_ranges();
		}
		if (pm->reg == 0 && pd->bridge_bus != nullptr) {
			struct extent *sub = extent_create("pciconf", (u_long)pm->address,
			    (u_long)(pm->address + pm->size), nullptr, 0, EX_NOWAIT);
			if (sub == nullptr) {
				print_tag(pc, pd->tag);
				printf("Failed to alloc MEM ext. for bus %d\n",
				    pd->bridge_bus->bus_number);
				return fail_ranges();
			}
			if (pm->prefetch)
				pd->bridge_bus->pmem_extent = sub;
			else
				pd->bridge_bus->mem_extent = sub;
			continue;
		}
		if (pm->prefetch && !pb->pmem_64bit && (pm->address >> 32) != 0) {
			pm->address = 0;
			pd->enables &= ~PCI_CONF_ENABLE_MEM;
		} else {
			pd->enables |= PCI_CONF_ENABLE_MEM;
		}
		if (pm->reg == PCI_MAPREG_ROM)
			continue;
		DPRINTF("Putting %llu MEM bytes @ %#llx (reg %x)\n", (unsigned long long)pm->size,
		    (unsigned long long)pm->address, pm->reg);
		const pcireg_t base = rd(pc, pd->tag, pm->reg);
		wr(pc, pd->tag, pm->reg,
		    (base & PCI_MAPREG_MEM_TYPE_MASK) | PCI_MAPREG_MEM_ADDR((pcireg_t)pm->address));
		// The upper register is written even when the address is below 4 GB, or it would keep an
		// old value.
		if (PCI_MAPREG_MEM_TYPE(base) == PCI_MAPREG_MEM_TYPE_64BIT)
			wr(pc, pd->tag, pm->reg + 4, (pcireg_t)(pm->address >> 32));
	}
	for (int i = 0; i < pb->mem_window_count; i++) {
		struct pciconf_window *pm = &pb->mem_windows[i];
		struct pciconf_device *pd = pm->device;
		// Address 0 is how the first loop marks a window left unplaced.
		if (pm->reg != PCI_MAPREG_ROM || pm->address == 0 ||
		    !(pd->enables & PCI_CONF_MAP_ROM))
			continue;
		DPRINTF("Putting %llu ROM bytes @ %#llx (reg %x)\n", (unsigned long long)pm->size,
		    (unsigned long long)pm->address, pm->reg);
		wr(pc, pd->tag, PCI_MAPREG_ROM,
		    (pcireg_t)pm->address | ((pd->enables & PCI_CONF_ENABLE_ROM) ? 1 : 0));
	}
	return 0;
}

void
bridge_windows(struct pciconf_bus *pb, struct pciconf_device *pd)
{
	pci_chipset_tag_t pc = pb->pc;
	struct pciconf_bus *cb = pd->bridge_bus;

	// Base above limit, the closed state, for a child without I/O windows.
	u_long start = 0x1000, end = 0;
	if (cb->io_extent != nullptr) {
		start = cb->io_extent->ex_start;
		end = cb->io_extent->ex_end;
	}
	pcireg_t io = rd(pc, pd->tag, PCI_BRIDGE_STATIO_REG) & 0xffff0000;
	pcireg_t iohigh = 0;
	if (cb->io_32bit) {
		// Base bits 15-12 go to bits 7-4 and those of the limit stay in place: 0x2000 to 0x3fff
		// gives 0x3020. Bits 31-16 of both go to the high register.
		io |= (pcireg_t)((start >> 8) & 0xf0) | (pcireg_t)(end & 0xf000);
		iohigh = (pcireg_t)((start >> 16) | (end & 0xffff0000));
	} else if (end < 0x10000) {
		io |= (pcireg_t)((start >> 8) & 0xf0) | (pcireg_t)(end & 0xf000);
	} else {
		printf("Bus %d bridge does not support 32-bit I/O.  ", cb->bus_number);
		printf("Disabling I/O accesses\n");
		io |= 0x10;	// base above limit: closed
	}
	wr(pc, pd->tag, PCI_BRIDGE_STATIO_REG, io);
	wr(pc, pd->tag, PCI_BRIDGE_IOHIGH_REG, iohigh);

	// The default is a closed window. Otherwise both ends count in 1 MB units, base in the low
	// half and limit in the high: 0x80000000 to 0x801fffff gives 0x80108000.
	pcireg_t mem = 0x10;
	if (cb->mem_extent != nullptr)
		mem = (pcireg_t)(cb->mem_extent->ex_end & 0xfff00000) |
		    (pcireg_t)((cb->mem_extent->ex_start >> 20) << 4);
	wr(pc, pd->tag, PCI_BRIDGE_MEMORY_REG, mem);
	pcireg_t pmem = 0x10;
	if (cb->pmem_extent != nullptr)
		pmem = (pcireg_t)(cb->pmem_extent->ex_end & 0xfff00000) |
		    (pcireg_t)((cb->pmem_extent->ex_start >> 20) << 4);
	wr(pc, pd->tag, PCI_BRIDGE_PREFETCHMEM_REG, pmem);
}

int
configure_bus(struct pciconf_bus *pb)
{
	pci_chipset_tag_t pc = pb->pc;
	if (pb->device_count == 0) {
		DPRINTF("PCI bus %d - no devices\n", pb->bus_number);
		// Neither success nor failure: the parent bus leaves the bridge's control register alone
		// and goes on.
		return 1;
	}
	const int freq = pb->freq_66 ? 66 : 33;
	int c;
	if (pb->bandwidth > 4000000) {
		printf("PCI bus %d: Warning: Total bandwidth exceeded!? (%d)\n", pb->bus_number,
		    pb->bandwidth);
		c = 0;
	} else {
		// What is left of the bus is shared among its devices, capped by the smallest latency
		// asked for. The unit is a quarter microsecond, so MHz times t / 4 is clocks: at 33 MHz a
		// t of 24 gives 198, rounded up to 200.
		int t = (4000000 - pb->bandwidth) / pb->device_count;
		if (t > pb->min_max_latency)
			t = pb->min_max_latency;
		c = (freq * t / 4 + 7) & ~7;
	}
	pb->default_latency = c > 255 ? 255 : c;
	const int m = (freq * pb->max_min_grant / 4 + 7) & ~7;
	// Never below default_latency, so the two bounds put on a device's timer below cannot cross.
	pb->max_latency = (c > m ? c : m) > 255 ? 255 : (c > m ? c : m);

	if (setup_io(pb) != 0 || setup_mem(pb) != 0)
		return -1;

	for (int i = 0; i < pb->device_count; i++) {
		struct pciconf_device *pd = &pb->devices[i];
		DPRINTF("Configuring device.\n");
		const pcireg_t class_ = rd(pc, pd->tag, PCI_CLASS_REG);
		const pcireg_t bhlc = rd(pc, pd->tag, PCI_BHLC_REG);
		pcireg_t cmd = rd(pc, pd->tag, PCI_COMMAND_STATUS_REG);
		if (pd->enables & PCI_CONF_ENABLE_PARITY)
			cmd |= PCI_COMMAND_PARITY_ENABLE;
		if (pd->enables & PCI_CONF_ENABLE_SERR)
			cmd |= PCI_COMMAND_SERR_ENABLE;
		if (pb->fast_b2b)
			cmd |= PCI_COMMAND_BACKTOBACK_ENABLE;
		int ltim;
		if (PCI_CLASS(class_) == PCI_CLASS_BRIDGE &&
		    PCI_SUBCLASS(class_) == PCI_SUBCLASS_BRIDGE_PCI) {
			cmd |= PCI_COMMAND_MASTER_ENABLE;
			ltim = pb->default_latency < pb->max_latency ? pb->default_latency
								     : pb->max_latency;
		} else {
			if (pd->enables & PCI_CONF_ENABLE_IO)
				cmd |= PCI_COMMAND_IO_ENABLE;
			if (pd->enables & PCI_CONF_ENABLE_MEM)
				cmd |= PCI_COMMAND_MEM_ENABLE;
			if (pd->enables & PCI_CONF_ENABLE_BM)
				cmd |= PCI_COMMAND_MASTER_ENABLE;
			ltim = freq * pd->min_grant / 4;
			if (ltim < pb->default_latency)
				ltim = pb->default_latency;
			if (ltim > pb->max_latency)
				ltim = pb->max_latency;
		}
		if (!(pd->enables & (PCI_CONF_ENABLE_IO | PCI_CONF_ENABLE_MEM))) {
			cmd &= ~(pcireg_t)(PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE |
			    PCI_COMMAND_MASTER_ENABLE);
			print_tag(pc, pd->tag);
			printf("Disabled due to lack of resources.\n");
		}
		wr(pc, pd->tag, PCI_COMMAND_STATUS_REG, cmd);
		// The cache line register counts 32-bit words, so 32 bytes become 8. The upper half, with
		// the header type, is written back as read.
		wr(pc, pd->tag, PCI_BHLC_REG,
		    (pcireg_t)(pb->cache_line / 4) | (pcireg_t)ltim << 8 | (bhlc & 0xffff0000));

		if (pd->bridge_bus == nullptr)
			continue;
		struct pciconf_bus *cb = pd->bridge_bus;
		// Must come before the extents are destroyed, as they hold the ranges it writes.
		bridge_windows(pb, pd);
		const int r = configure_bus(cb);
		if (cb->io_extent != nullptr)
			extent_destroy(cb->io_extent);
		if (cb->mem_extent != nullptr)
			extent_destroy(cb->mem_extent);
		if (cb->pmem_extent != nullptr)
			extent_destroy(cb->pmem_extent);
		cb->io_extent = cb->mem_extent = cb->pmem_extent = nullptr;
		if (r == 0) {
			pcireg_t ctl = rd(pc, pd->tag, PCI_BRIDGE_CONTROL_REG);
			ctl = (ctl & 0xffff) | 0x30000;
			if (cb->fast_b2b)
				ctl |= 0x800000;
			wr(pc, pd->tag, PCI_BRIDGE_CONTROL_REG, ctl);
			// The bridge branch above sets only bus mastering; I/O and memory are enabled here,
			// once the bus behind has its addresses.
			cmd = rd(pc, pd->tag, PCI_COMMAND_STATUS_REG);
			cmd |= PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MEM_ENABLE;
			wr(pc, pd->tag, PCI_COMMAND_STATUS_REG, cmd);
		} else if (r < 0) {
			return -1;
		}
	}
	DPRINTF("PCI bus %d configured\n", pb->bus_number);
	return 0;
}

} // namespace

// Returns 0 on success, 1 when the first bus has no devices and -1 on failure. The three extents
// stay the caller's and keep what was allocated from them, also after a failure.
int
pci_configure_bus(pci_chipset_tag_t pc, struct extent *ioext, struct extent *memext,
    struct extent *pmemext, int firstbus, int cacheline)
{
	struct pciconf_bus *pb = alloc_bus();
	pb->bus_number = firstbus;
	pb->next_bus = firstbus + 1;
	pb->last_bus = 255;
	pb->cache_line = cacheline;
	pb->pc = pc;
	pb->io_extent = ioext;
	pb->mem_extent = memext;
	// Without a range of its own, prefetchable memory is taken from the ordinary one.
	pb->pmem_extent = pmemext != nullptr ? pmemext : memext;
	pb->swizzle = 0;
	pb->io_32bit = 1;
	// Handed down through a logical and, so 0 here holds for every bus: a prefetchable BAR placed
	// at 4 GB or above is given address 0 instead.
	pb->pmem_64bit = 0;
	pb->parent = nullptr;

	int r = probe_bus(pb);
	pb->last_bus = pb->next_bus - 1;
	if (r == 0)
		r = configure_bus(pb);
	free_bus(pb);
	return r;
}
