// Crash dumps: all of RAM behind a one-block header describing the
// machine, at the end of the dump device.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "arch/arm/include/bootconfig.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/pmap.h"
#include "uvm/uvm_extern.h"
#include "sys/conf.h"

// The dump device; the device-configuration code's own definition replaces
// this one.
__attribute__((weak)) dev_t dumpdev = NODEV;
// First block of the dump on the device. cpu_dumpconf places it so that the header and RAM end
// exactly at the device's last block.
daddr_t dumplo;
// Counted in pages of RAM, without the header block; zero means that no usable dump area has been
// worked out.
int dumpsize;
struct pcb dumppcb;

namespace {

constexpr uint32_t KCORE_SEG_MARKER = 0xCA8F8F04;
constexpr int DEV_BLKSIZE = 512;
constexpr int BLOCKS_PER_PAGE = PAGE_SIZE / DEV_BLKSIZE;

// The header block as a dump reader sees it (little-endian, ARM layout).
struct kcore_seg {
	uint32_t c_midmag;
	uint32_t c_size;	// bytes after this segment header in the block
};
struct cpu_kcore_hdr {
	uint32_t version;
	uint32_t flags;
	uint32_t PAKernelL1Table;
	uint32_t PAUserL1Table;
	uint16_t reserved;
	uint16_t pad;
	uint32_t nmemsegs;
	uint32_t omemsegs;	// offset of the segment array from the start of this record
};
struct phys_ram_seg {
	uint64_t start;
	uint64_t size;
};
static_assert(sizeof(struct kcore_seg) == 8);
static_assert(sizeof(struct cpu_kcore_hdr) == 28);
static_assert(offsetof(struct cpu_kcore_hdr, PAKernelL1Table) == 8);
static_assert(offsetof(struct cpu_kcore_hdr, nmemsegs) == 20);
static_assert(sizeof(struct phys_ram_seg) == 16);

// 8 + 28 = 36, which is not a multiple of 8, so cpu_dump copies the 64-bit segment records in with
// memcpy instead of storing through a pointer.
inline constexpr size_t HDR_SEGS_OFFSET = sizeof(kcore_seg) + sizeof(cpu_kcore_hdr);
static_assert(HDR_SEGS_OFFSET == 36);

inline u_int
dev_major(dev_t d)
{
	return (u_int)((d >> 8) & 0xfff);
}

// The minor number is split around the major: its low 8 bits are bits 0-7, the rest comes from
// bits 20-31. For 0x00101203 the major is 0x12 and the minor 0x103.
inline u_int
dev_minor(dev_t d)
{
	return (u_int)((d & 0xff) | ((d >> 12) & 0xfff00));
}

bool
have_dump_device(void)
{
	return bdevsw_lookup(dumpdev) != nullptr;
}

// The page at physical address pa, readable through memhook (or, without
// the pmap, through the start-up table's map of RAM).
void *
map_dump_page(paddr_t pa)
{
	if (memhook == 0)
		return (void *)(KERNEL_BASE + pa - physical_start);
	// The one window is re-pointed on each call, so the returned pointer is good only until the
	// next call.
	pmap_kenter_pa(memhook, pa, VM_PROT_READ, 0);
	pmap_update(pmap_kernel());
	return (void *)memhook;
}

void
dump_error(int error)
{
	switch (error) {
	case ENXIO:
		printf("device bad\n");
		break;
	case EFAULT:
		printf("device not ready\n");
		break;
	case EINVAL:
		printf("area improper\n");
		break;
	case EIO:
		printf("i/o error\n");
		break;
	case EINTR:
		printf("aborted from console\n");
		break;
	default:
		printf("error %d\n", error);
		break;
	}
	printf("\n\n");
}

} // namespace

// Size in blocks, or -1 if the segment array overflows the single block. 29 segments take 36 + 29
// * 16 = 500 bytes and fit; 30 take 516 and do not.
int
cpu_dumpsize(void)
{
	size_t size = HDR_SEGS_OFFSET + bootconfig.dram_block_count * sizeof(phys_ram_seg);
	if (size > DEV_BLKSIZE)
		return -1;
	return 1;
}

u_long
cpu_dump_mempagecnt(void)
{
	u_long n = 0;
	for (uint32_t i = 0; i < bootconfig.dram_block_count; i++)
		n += bootconfig.dram_blocks[i].page_count;
	return n;
}

// Writes the header at dumplo. The segment loop has no bound of its own, so the block count must
// already have passed cpu_dumpsize.
int
cpu_dump(void)
{
	if (!have_dump_device())
		return ENXIO;

	alignas(8) uint8_t block[DEV_BLKSIZE];
	memset(block, 0, sizeof(block));
	struct kcore_seg seg = {KCORE_SEG_MARKER, DEV_BLKSIZE - (uint32_t)sizeof(kcore_seg)};
	struct cpu_kcore_hdr h = {};
	h.version = 1;
	h.PAKernelL1Table = (uint32_t)pmap_kernel_L1_addr();
	h.nmemsegs = bootconfig.dram_block_count;
	// Counted from the start of cpu_kcore_hdr, not of the block: 28 here is byte 36 of the block.
	h.omemsegs = sizeof(cpu_kcore_hdr);
	memcpy(block, &seg, sizeof(seg));
	memcpy(block + sizeof(seg), &h, sizeof(h));
	for (uint32_t i = 0; i < bootconfig.dram_block_count; i++) {
		struct phys_ram_seg r = {bootconfig.dram_blocks[i].address,
		    (uint64_t)bootconfig.dram_blocks[i].page_count * PAGE_SIZE};
		memcpy(block + HDR_SEGS_OFFSET + i * sizeof(r), &r, sizeof(r));
	}
	return bdev_dump(dumpdev, dumplo, block, sizeof(block));
}

void
cpu_dumpconf(void)
{
	if (dumpdev == NODEV)
		return;
	// A size of -1 or one too small for a page returns here and leaves dumplo and dumpsize as they
	// were.
	int nblks = bdev_size(dumpdev);
	if (nblks <= BLOCKS_PER_PAGE)
		return;
	int hdr = cpu_dumpsize();
	if (hdr < 0) {
		dumpsize = 0;
		return;
	}
	u_long pages = cpu_dump_mempagecnt();
	daddr_t total = hdr + (daddr_t)pages * BLOCKS_PER_PAGE;
	// Keeps the first page's worth of blocks out of the dump, so an accepted dumplo is above zero,
	// as dodumpsys requires. With 8 blocks per page, 4096 pages need 1 + 32768 blocks; on a device
	// of 100000 blocks the dump starts at 67231.
	if (total > nblks - BLOCKS_PER_PAGE) {
		dumpsize = 0;
		return;
	}
	dumplo = nblks - total;
	dumpsize = (int)pages;
}
INIT_STEP(cpu_dumpconf);

void
dumpsys(void)
{
	// What a debugger reading the dump finds of the dumping context.
	memset(&dumppcb, 0, sizeof(dumppcb));
	dumppcb.pcb_arm32.pcb32_sp = (register_t)(uintptr_t)__builtin_frame_address(0);
	dodumpsys();
}

void
dodumpsys(void)
{
	// Dirty cache lines must reach RAM before its pages are read out, or the dump could hold stale
	// data.
	cpu_dcache_wbinv_all();
	if (dumpdev == NODEV)
		return;
	// The device may have been set after the first attempt, so the layout is tried once more.
	if (dumpsize == 0)
		cpu_dumpconf();
	if (dumplo <= 0 || dumpsize == 0) {
		printf("\ndump to dev %u,%u not possible\n", dev_major(dumpdev), dev_minor(dumpdev));
		delay(5000000);
		return;
	}
	printf("\ndumping to dev %u,%u offset %ld\n", dev_major(dumpdev), dev_minor(dumpdev),
	    (long)dumplo);
	if (!have_dump_device())
		return;
	printf("dump ");
	if (bdev_size(dumpdev) == -1) {
		printf("area unavailable\n");
		return;
	}

	int error = cpu_dump();
	// RAM follows the header block directly, its segments packed in bootconfig order with no gaps
	// between them.
	daddr_t blkno = dumplo + cpu_dumpsize();
	uint64_t bytes = 0;
	// The break below leaves only the page loop; the test of error here ends the walk over the
	// segments.
	for (uint32_t i = 0; error == 0 && i < bootconfig.dram_block_count; i++) {
		paddr_t pa = bootconfig.dram_blocks[i].address;
		for (uint32_t pg = 0; pg < bootconfig.dram_blocks[i].page_count; pg++) {
			if ((bytes % (1024 * 1024)) == 0)
				printf("%d ", (int)(bytes / (1024 * 1024)));
			void *va = map_dump_page(pa);
			error = bdev_dump(dumpdev, blkno, va, PAGE_SIZE);
			if (error != 0)
				break;
			blkno += BLOCKS_PER_PAGE;
			pa += PAGE_SIZE;
			bytes += PAGE_SIZE;
		}
	}
	if (error == 0) {
		printf("succeeded\n");
		printf("\n\n");
	} else {
		dump_error(error);
	}
	delay(5000000);
}
