// Swap areas on tmpfs files through swapctl: sizes, the second SWAP_ON,
// the records, slot allocation by priority and its fallback to single
// slots, the 99 percent rule, and SWAP_OFF with slots still allocated.
// No transfer is made (tmpfs has no block map).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/swap.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

extern const struct bdevsw swap_bdevsw;
extern const struct cdevsw swap_cdevsw;

namespace {

long
u_swapctl(int cmd, const char *path, int misc)
{
	return usys(sys_swapctl, sys_swapctl_args{cmd, path != nullptr ? ustr(path) : 0, misc});
}

long
u_stats(int misc)
{
	return usys(sys_swapctl, sys_swapctl_args{SWAP_STATS, (uint32_t)UBUF, misc});
}

// A file of npages pages.
void
make_file(const char *path, int npages)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDWR | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	memset(ukva(UBUF), 0x77, PAGE_SIZE);
	for (int i = 0; i < npages; i++)
		KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE}),
		    PAGE_SIZE);
	(void)usys(sys_close, sys_close_args{(int)fd});
}

void
boot(void)
{
	static bool done;
	tmpfs_env_boot(0);
	if (done)
		return;
	done = true;
	// The drum's vnode is a device vnode: the special-file operations
	// (tmpfs alone does not bring them).
	static const struct vnodeopv_desc *const spec_descs[] = {&spec_vnodeop_opv_desc, nullptr};
	vfs_opv_init(spec_descs);
	int bmajor = 1, cmajor = 1;
	KT_ASSERT_EQ(devsw_attach("swap", &swap_bdevsw, &bmajor, &swap_cdevsw, &cmajor), 0);
	uvm_swap_init();
}

// The record of the area with this path (from SWAP_STATS into UBUF).
const struct swapent *
record(const char *path, long n)
{
	const struct swapent *se = (const struct swapent *)ukva(UBUF);
	for (long i = 0; i < n; i++)
		if (strcmp(se[i].se_path, path) == 0)
			return &se[i];
	return nullptr;
}

} // namespace

KTEST(uvm_swap, file_areas_by_size_priority_and_fullness)
{
	boot();
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(u_stats(4), -EINVAL);
	make_file("/a", 16);
	make_file("/b", 16);
	make_file("/c", 100);

	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/a", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 16);	// a file uses every page
	KT_EXPECT_EQ(u_swapctl(SWAP_ON, "/a", 0), -EBUSY);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 1);
	KT_EXPECT_EQ(u_stats(0), -EINVAL);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/b", 0), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/c", -1), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 132);
	KT_EXPECT_EQ(u_stats(-1), 3);
	const struct swapent *c = record("/c", 3);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->se_dev, (uint64_t)NODEV);
	KT_EXPECT_EQ(c->se_flags, SWF_INUSE | SWF_ENABLE);
	KT_EXPECT_EQ(c->se_nblks, 800);
	KT_EXPECT_EQ(c->se_priority, -1);

	// The lower priority value first: 100 single slots from /c.
	int slots[100];
	for (int i = 0; i < 100; i++) {
		int n = 1;
		slots[i] = uvm_swap_alloc(&n, false);
		KT_ASSERT(slots[i] > 0);
	}
	KT_EXPECT_EQ(u_stats(-1), 3);
	KT_EXPECT_EQ(record("/c", 3)->se_inuse, 800);
	KT_EXPECT_EQ(record("/a", 3)->se_inuse, 0);
	// Then /a and /b in turn.
	int n = 1;
	const int s1 = uvm_swap_alloc(&n, false);
	n = 1;
	const int s2 = uvm_swap_alloc(&n, false);
	KT_EXPECT_EQ(u_stats(-1), 3);
	KT_EXPECT_EQ(record("/a", 3)->se_inuse, 8);
	KT_EXPECT_EQ(record("/b", 3)->se_inuse, 8);
	uvm_swap_free(s1, 1);
	uvm_swap_free(s2, 1);

	// Half of /c free, scattered, and the others off: 16 slots only as
	// single slots.
	KT_ASSERT_EQ(u_swapctl(SWAP_OFF, "/a", 0), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_OFF, "/b", 0), 0);
	for (int i = 0; i < 100; i += 2)
		uvm_swap_free(slots[i], 1);
	n = 16;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	n = 16;
	const int one = uvm_swap_alloc(&n, true);
	KT_EXPECT(one > 0);
	KT_EXPECT_EQ(n, 1);
	uvm_swap_free(one, 1);

	// Full at 99 percent of the available slots holding pages only there.
	KT_EXPECT_EQ(uvmexp.swpgavail, 100);
	uvmexp.swpgonly = 98;
	KT_EXPECT(!uvm_swapisfull());
	uvmexp.swpgonly = 99;
	KT_EXPECT(uvm_swapisfull());
	uvmexp.swpgonly = 0;

	// Slots nobody pages back in keep the area.
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/c", 0), -EBUSY);
	KT_EXPECT_EQ(u_stats(-1), 1);
	KT_EXPECT_EQ(record("/c", 1)->se_flags, SWF_INUSE | SWF_ENABLE);
	for (int i = 1; i < 100; i += 2)
		uvm_swap_free(slots[i], 1);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/c", 0), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
	KT_EXPECT_EQ(uvmexp.swpages, 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/c", 0), -ENXIO);
}
