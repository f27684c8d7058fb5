// The memory disk's unit lifetime, seen through the unit table: the raw
// open makes a unit, the close that leaves it unopened and unconfigured
// destroys it, a configured or still-open one stays; a forced detach
// hands a kernel-memory unit's pages back as they were taken. The root
// image built in is md0 from the attach on, fixed, and holds the ext2
// volume mke2fs made.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/kmem.h"
#include "sys/stat.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "dev/md/mdvar.h"
#include "dev/md/md_root.h"
#include "kern/kern_subr.h"
#include "common/lib/libprop/proplib.h"
#include "tests/kern/thread/thread_env.h"
#include "arch/arm/include/pmap.h"
#include "tests/runner/ktest.h"

// The RPI's tables link its SoC bus, whose pmap wants the board's table.
__attribute__((weak)) pv_addr_t kernel_l1pt;

extern struct cfdriver md_cd;
extern const struct cdevsw md_cdevsw;
extern const struct bdevsw md_bdevsw;
void mdattach(int);

// The kernel map as the disk sees it: what it took and gave back.
struct km_call {
	vaddr_t addr;
	vsize_t size;
	uvm_flag_t flags;
};
namespace {
struct km_call km_allocs[8], km_frees[8];
int n_allocs, n_frees;
} // namespace

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t size, vsize_t, uvm_flag_t flags)
{
	void *p = kmem_zalloc(size, KM_SLEEP);
	km_allocs[n_allocs++ % 8] = {(vaddr_t)p, size, flags};
	return (vaddr_t)p;
}

void
uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t size, uvm_flag_t flags)
{
	km_frees[n_frees++ % 8] = {addr, size, flags};
	kmem_free((void *)addr, size);
}

namespace {

dev_t
md_dev(int unit, int part)
{
	return makedev(0, unit * MAXPARTITIONS + part);
}

void
md_boot(void)
{
	thread_boot();
	prop_kern_init();
	config_init();
	mdattach(1);
	n_allocs = n_frees = 0;
}

int
setconf(dev_t dev, uint32_t size, int32_t type)
{
	struct md_conf c = {0, size, type};
	return md_cdevsw.d_ioctl(dev, MD_SETCONF, &c, FREAD | FWRITE, nullptr);
}

} // namespace

KTEST(md, a_close_destroys_only_an_unopened_unconfigured_unit)
{
	md_boot();
	static const struct {
		bool configure;	// a kernel-memory unit before the close
		bool block_too;	// the block device stays open past the raw close
		bool gone;
	} cases[] = {
		{false, false, true},
		{true, false, false},
		{false, true, false},
	};
	for (const auto &c : cases) {
		const dev_t raw = md_dev(3, RAW_PART);
		KT_ASSERT(device_lookup(&md_cd, 3) == nullptr);
		KT_ASSERT_EQ(md_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
		KT_EXPECT(device_lookup(&md_cd, 3) != nullptr);
		if (c.block_too)
			KT_ASSERT_EQ(md_bdevsw.d_open(raw, FREAD, S_IFBLK, nullptr), 0);
		if (c.configure)
			KT_ASSERT_EQ(setconf(raw, 65536, MD_KMEM_ALLOCATED), 0);
		KT_EXPECT_EQ(md_cdevsw.d_close(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
		KT_EXPECT_EQ(device_lookup(&md_cd, 3) == nullptr, c.gone);
		if (c.block_too) {
			KT_EXPECT_EQ(md_bdevsw.d_close(raw, FREAD, S_IFBLK, nullptr), 0);
			KT_EXPECT(device_lookup(&md_cd, 3) == nullptr);
		}
		device_t self = device_lookup(&md_cd, 3);
		if (self != nullptr) {
			cfdata_t cf = device_cfdata(self);
			KT_ASSERT_EQ(config_detach(self, DETACH_FORCE), 0);
			kmem_free(cf, sizeof(*cf));
		}
	}
	// Another unit's partition 0 makes nothing.
	KT_EXPECT_EQ(md_cdevsw.d_open(md_dev(5, 0), FREAD, S_IFCHR, nullptr), ENXIO);
	KT_EXPECT(device_lookup(&md_cd, 5) == nullptr);
}

KTEST(md, a_forced_detach_gives_a_kernel_memory_unit_its_pages_back)
{
	md_boot();
	const dev_t raw = md_dev(3, RAW_PART);
	KT_ASSERT_EQ(md_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_ASSERT_EQ(setconf(raw, 0x100000, MD_KMEM_ALLOCATED), 0);
	KT_ASSERT_EQ(n_allocs, 1);
	struct md_conf got = {};
	KT_ASSERT_EQ(md_cdevsw.d_ioctl(raw, MD_GETCONF, &got, FREAD, nullptr), 0);
	KT_EXPECT_EQ(got.md_addr, (uint32_t)km_allocs[0].addr);
	device_t self = device_lookup(&md_cd, 3);
	KT_ASSERT(self != nullptr);
	cfdata_t cf = device_cfdata(self);
	// Without force the configured, open unit stays and keeps its pages.
	KT_EXPECT_EQ(config_detach(self, 0), EBUSY);
	KT_EXPECT_EQ(n_frees, 0);
	KT_ASSERT_EQ(config_detach(self, DETACH_FORCE), 0);
	kmem_free(cf, sizeof(*cf));
	KT_ASSERT_EQ(n_frees, 1);
	KT_EXPECT_EQ(km_frees[0].addr, km_allocs[0].addr);
	KT_EXPECT_EQ(km_frees[0].size, (vsize_t)0x100000);
	KT_EXPECT_EQ(km_frees[0].flags & UVM_KMF_TYPEMASK, (uvm_flag_t)UVM_KMF_WIRED);
	KT_EXPECT(device_lookup(&md_cd, 3) == nullptr);
}

KTEST(md, the_built_in_root_image_is_md0_fixed_from_the_attach_on)
{
	md_boot();
	KT_EXPECT_EQ(md_is_root, 1);
	const dev_t raw = md_dev(0, RAW_PART);
	KT_ASSERT(device_lookup(&md_cd, 0) != nullptr);
	KT_ASSERT_EQ(md_bdevsw.d_open(raw, FREAD, S_IFBLK, nullptr), 0);
	struct md_conf got = {};
	KT_ASSERT_EQ(md_bdevsw.d_ioctl(raw, MD_GETCONF, &got, FREAD, nullptr), 0);
	KT_EXPECT_EQ(got.md_type, MD_KMEM_FIXED);
	KT_EXPECT_EQ(got.md_size, 3u << 20);
	KT_EXPECT_EQ(got.md_addr, (uint32_t)(uintptr_t)md_root_image);
	KT_EXPECT_EQ(md_bdevsw.d_psize(raw), 6144);
	struct disklabel lab;
	KT_ASSERT_EQ(md_bdevsw.d_ioctl(md_dev(0, 0), DIOCGDINFO, &lab, FREAD, nullptr), 0);
	KT_EXPECT_EQ(lab.d_ncylinders, 3u);
	KT_EXPECT_EQ(lab.d_partitions[0].p_size, 6144u);
	// Configured for good: no new configuration, and its close keeps it.
	KT_EXPECT_EQ(setconf(raw, 65536, MD_KMEM_ALLOCATED), EINVAL);
	KT_EXPECT_EQ(md_bdevsw.d_close(raw, FREAD, S_IFBLK, nullptr), 0);
	KT_EXPECT(device_lookup(&md_cd, 0) != nullptr);
	KT_EXPECT_EQ(n_allocs, 0);

	// The bytes the unit serves: ext2's superblock at byte 1024, its
	// magic, 3072 blocks of 1 KiB (the booted image reads them through
	// the strategy).
#ifdef ZORVEX_MD_ROOT_VOLUME
	const uint8_t *sb = md_root_image + 1024;
	KT_EXPECT_EQ(sb[56] | sb[57] << 8, 0xEF53);
	KT_EXPECT_EQ(sb[4] | sb[5] << 8 | sb[6] << 16 | sb[7] << 24, 3072);
#endif
}
