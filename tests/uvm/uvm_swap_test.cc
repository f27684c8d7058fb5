// Swap areas on tmpfs files through swapctl: sizes, the second SWAP_ON,
// the records, slot allocation by priority and its fallback to single
// slots, the 99 percent rule, and SWAP_OFF with slots still allocated.
// Transfers go to a memory block device of the test: a tmpfs file's
// pages (an anonymous object) written out by the page daemon's scan, read
// back by the file's reads and by SWAP_OFF.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/conf.h"
#include "sys/swap.h"
#include "sys/poll.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_swap.h"
#include "sys/vnode.h"
#include "sys/buf.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_object.h"
#include "fs/tmpfs/tmpfs.h"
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
boot(int64_t size_max = 0)
{
	static bool done;
	tmpfs_env_boot(0, size_max);
	if (done)
		return;
	done = true;
	// The drum's vnode is a device vnode: the special-file operations
	// and their device-access rule (tmpfs alone does not bring them).
	spec_init();
	bufinit();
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

// A 32-page block device in memory: its strategy copies at once.
constexpr int MD_PAGES = 32;
uint8_t md_store[MD_PAGES * PAGE_SIZE];

int
md_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

void
md_strategy(struct buf *bp)
{
	const size_t off = (size_t)bp->b_blkno * DEV_BSIZE;
	if (off + bp->b_bcount > sizeof(md_store))
		bp->b_error = EINVAL;
	else if (bp->b_flags & B_READ)
		memcpy(bp->b_data, md_store + off, bp->b_bcount);
	else
		memcpy(md_store + off, bp->b_data, bp->b_bcount);
	bp->b_resid = bp->b_error != 0 ? bp->b_bcount : 0;
	biodone(bp);
}

int
md_ioctl(dev_t, u_long, void *, int, struct lwp *)
{
	return ENOTTY;
}

int
md_dump(dev_t, daddr_t, void *, size_t)
{
	return ENODEV;
}

int
md_psize(dev_t)
{
	return MD_PAGES * (PAGE_SIZE / DEV_BSIZE);
}

int
md_cread(dev_t, struct uio *, int)
{
	return ENODEV;
}

const struct bdevsw md_bdevsw = {md_open, md_open, md_strategy, md_ioctl, md_dump, md_psize,
    D_DISK};
const struct cdevsw md_cdevsw = {md_open, md_open, md_cread, md_cread, md_ioctl, nullptr,
    nullptr, nullptr, nullptr, nullptr, D_DISK};
DEVSW_RECORD(md, &md_bdevsw, &md_cdevsw);

// A device that holds every request until the test finishes it.
struct buf *held[64];
int nheld;
kmutex_t hold_lock;
kcondvar_t hold_cv;

void
hold_strategy(struct buf *bp)
{
	mutex_enter(&hold_lock);
	KT_ASSERT(nheld < 64);
	held[nheld++] = bp;
	cv_broadcast(&hold_cv);
	mutex_exit(&hold_lock);
}

const struct bdevsw hold_bdevsw = {md_open, md_open, hold_strategy, md_ioctl, md_dump,
    md_psize, D_DISK};
const struct cdevsw hold_cdevsw = {md_open, md_open, md_cread, md_cread, md_ioctl, nullptr,
    nullptr, nullptr, nullptr, nullptr, D_DISK};

// The test file's block map: block b of the file is block b of the
// holding device, each block on its own.
struct vnode *hold_vp;

int
hold_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	*ap->a_vpp = hold_vp;
	*ap->a_bnp = ap->a_bn * (PAGE_SIZE / DEV_BSIZE);
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

bool drum_done;

void
drum_iodone(struct buf *)
{
	mutex_enter(&hold_lock);
	drum_done = true;
	cv_broadcast(&hold_cv);
	mutex_exit(&hold_lock);
}

// The word at the start of page i of the test's file.
uint32_t
mark(int i)
{
	return 0x5eed0000u + (uint32_t)i * 0x01010101u;
}

// The pages of the file read through read(2) from page first on: those
// not holding their marks.
int
bad_pages(long fd, int first, int npages)
{
	int bad = 0;
	for (int i = first; i < npages; i++) {
		memset(ukva(UBUF), 0, PAGE_SIZE);
		if (usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE, 0,
		        (uint32_t)(i * PAGE_SIZE), 0}) != PAGE_SIZE) {
			bad++;
			continue;
		}
		const uint32_t *w = (const uint32_t *)ukva(UBUF);
		if (w[0] != mark(i) || w[PAGE_SIZE / 4 - 1] != ~mark(i))
			bad++;
	}
	return bad;
}

} // namespace

KTEST(uvm_swap, a_tmpfs_file_survives_swap_out_in_and_swap_off)
{
	boot();
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/md"), S_IFBLK | 0600,
	    (int64_t)makedev(bmajor, 0)}), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/md", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, MD_PAGES - 1);

	constexpr int NPAGES = 8;
	const long fd = usys(sys_open, sys_open_args{ustr("/f"), O_RDWR | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	for (int i = 0; i < NPAGES; i++) {
		uint32_t *w = (uint32_t *)ukva(UBUF);
		memset(w, 0, PAGE_SIZE);
		w[0] = mark(i);
		w[PAGE_SIZE / 4 - 1] = ~mark(i);
		KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE}),
		    PAGE_SIZE);
	}
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("/f", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	struct uvm_object *aobj = ((struct tmpfs_node *)vp->v_data)->tn_spec.tn_reg.tn_aobj;
	vrele(vp);
	KT_ASSERT_EQ(aobj->uo_npages, NPAGES);

	// Every page of the file on the inactive queue, and a target no scan
	// reaches: one pass writes them all out.
	mutex_enter(aobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &aobj->memq, listq)
		uvm_pagedeactivate(pg);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(aobj->vmobjlock);
	uvm_extrapages = uvmexp.npages;
	uvmpd_pass();
	mutex_spin_enter(&uvm_fpageqlock);
	uvmpd_tune();
	mutex_spin_exit(&uvm_fpageqlock);
	KT_EXPECT_EQ(aobj->uo_npages, 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, NPAGES);
	KT_EXPECT_EQ(uvmexp.swpgonly, NPAGES);
	// The device holds each page's bytes.
	int found = 0;
	for (int slot = 0; slot < MD_PAGES; slot++) {
		const uint32_t *w = (const uint32_t *)(md_store + slot * PAGE_SIZE);
		for (int i = 0; i < NPAGES; i++)
			if (w[0] == mark(i) && w[PAGE_SIZE / 4 - 1] == ~mark(i))
				found++;
	}
	KT_EXPECT_EQ(found, NPAGES);

	// Half read back by the file's reads; the other half by SWAP_OFF.
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES / 2), 0);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES / 2);
	KT_EXPECT_EQ(uvmexp.swpgonly, NPAGES / 2);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/md", 0), 0);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES);
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
	KT_EXPECT_EQ(uvmexp.swpgonly, 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	memset(md_store, 0, sizeof(md_store));
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
}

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

// A drum request on a file area is cut into the file's blocks, and no
// more of them are outstanding at once than the area allows: 8, or 2 on
// a network file system. The pieces finish one at a time, each in the
// completion thread, which then issues the next.
KTEST(uvm_swap, a_file_area_keeps_at_most_its_limit_of_pieces_outstanding)
{
	boot();
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("thold", &hold_bdevsw, &bmajor, &hold_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(bdevvp(makedev(bmajor, 0), &hold_vp), 0);
	mutex_init(&hold_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&hold_cv, "hold");
	constexpr int NPAGES = 16;
	make_file("/n", NPAGES);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("/n", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	static vop_t ops[VNODE_OPS_COUNT];
	memcpy(ops, vp->v_op, sizeof(ops));
	ops[vop_bmap_desc.vdesc_offset] = (vop_t)hold_bmap;
	vop_t *const tmpfs_ops = vp->v_op;
	vp->v_op = ops;
	char *fstype = vp->v_mount->mnt_stat.f_fstypename;
	char saved[sizeof(vp->v_mount->mnt_stat.f_fstypename)];
	memcpy(saved, fstype, sizeof(saved));

	const struct {
		const char *fstype;
		int limit;
	} cases[] = {{"tmpfs", 8}, {"nfs", 2}};
	char *data = (char *)kmem_alloc(NPAGES * PAGE_SIZE, KM_SLEEP);
	for (const auto &c : cases) {
		strlcpy(fstype, c.fstype, sizeof(saved));
		KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/n", 0), 0);
		memcpy(fstype, saved, sizeof(saved));
		int n = NPAGES;
		const int slot = uvm_swap_alloc(&n, false);
		KT_ASSERT_EQ(slot, 1);

		struct buf *bp = getiobuf(nullptr, true);
		bp->b_cflags = BC_BUSY | BC_NOCACHE;
		bp->b_flags = B_READ | B_ASYNC;
		bp->b_data = data;
		bp->b_blkno = (daddr_t)slot * (PAGE_SIZE / DEV_BSIZE);
		bp->b_bufsize = bp->b_bcount = NPAGES * PAGE_SIZE;
		bp->b_iodone = drum_iodone;
		drum_done = false;
		nheld = 0;
		memset(data, 0, NPAGES * PAGE_SIZE);
		swstrategy(bp);
		KT_EXPECT_EQ(nheld, c.limit);
		KT_EXPECT_EQ(hold_vp->v_numoutput, 0);	// reads are no pending output
		// Each finished piece lets the completion thread issue the next
		// until all are out.
		int most = nheld, issued = nheld;
		mutex_enter(&hold_lock);
		while (nheld > 0) {
			struct buf *nbp = held[0];
			memmove(held, held + 1, --nheld * sizeof(held[0]));
			// Block b of the device answers with the byte b + 1.
			memset(nbp->b_data, (int)(nbp->b_blkno / (PAGE_SIZE / DEV_BSIZE)) + 1,
			    nbp->b_bcount);
			nbp->b_resid = 0;
			const int before = nheld;
			mutex_exit(&hold_lock);
			biodone(nbp);
			mutex_enter(&hold_lock);
			if (issued < NPAGES) {
				while (nheld == before)
					cv_wait(&hold_cv, &hold_lock);
				issued += nheld - before;
			}
			most = MAX(most, nheld);
		}
		while (!drum_done)
			cv_wait(&hold_cv, &hold_lock);
		mutex_exit(&hold_lock);
		KT_EXPECT(drum_done);
		KT_EXPECT_EQ(most, c.limit);
		KT_EXPECT_EQ(issued, NPAGES);
		KT_EXPECT_EQ(bp->b_error, 0);
		KT_EXPECT_EQ(bp->b_resid, 0);
		int wrong = 0;
		for (int i = 0; i < NPAGES; i++)
			wrong += data[i * PAGE_SIZE] != i + 1 || data[i * PAGE_SIZE + PAGE_SIZE - 1] != i + 1;
		KT_EXPECT_EQ(wrong, 0);
		putiobuf(bp);
		uvm_swap_free(slot, NPAGES);
		KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/n", 0), 0);
	}
	kmem_free(data, NPAGES * PAGE_SIZE);
	vp->v_op = tmpfs_ops;
	vrele(vp);
}

// The root device as swap (no path): the root file system's blocks and
// about 5 percent more stay out of the area, so that a miniroot being
// installed from it survives. The root here is 8 pages: 64 blocks and 3
// more, 9 pages kept of the device's 31 usable ones.
KTEST(uvm_swap, the_root_device_as_swap_keeps_the_miniroot)
{
	boot(8 * PAGE_SIZE);
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(bdevvp(makedev(bmajor, 0), &rootvp), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, MD_PAGES - 1 - 9);
	KT_ASSERT_EQ(u_stats(1), 1);
	KT_EXPECT_STREQ(((const struct swapent *)ukva(UBUF))->se_path, "miniroot");
	// The slots handed out lie past the kept pages (the drum's slot 1 is
	// the device's page 0, which is never handed out).
	int n = 1;
	const int slot = uvm_swap_alloc(&n, false);
	KT_EXPECT_EQ(slot, 1 + 1 + 9);
	uvm_swap_free(slot, 1);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 0);
	vrele(rootvp);
	rootvp = nullptr;
}

// The commands beside on and off: priorities changed, the dump device,
// the old record layout and the count of records asked for; and the
// errors of areas that are not there, not blocks or too small.
KTEST(uvm_swap, swapctl_commands_records_and_their_errors)
{
	boot();
	make_file("/p", 16);
	make_file("/q", 8);
	make_file("/r", 1);
	KT_EXPECT_EQ(u_swapctl(SWAP_CTL, "/p", 3), -ENOENT);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/p", 0), -ENXIO);
	KT_EXPECT_EQ(u_swapctl(SWAP_DUMPDEV, "/p", 0), -ENOTBLK);
	KT_EXPECT_EQ(u_swapctl(99, "/p", 0), -EINVAL);
	KT_EXPECT_EQ(u_swapctl(SWAP_ON, "/nothere", 0), -ENOENT);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);

	// Less than a page: refused, and nothing stays listed.
	const long fd = usys(sys_open, sys_open_args{ustr("/small"), O_RDWR | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE - 1}),
	    PAGE_SIZE - 1);
	(void)usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(u_swapctl(SWAP_ON, "/small", 0), -EINVAL);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 0);
	// One page is enough.
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/r", 7), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 1);

	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/p", 0), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/q", 0), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 3);
	KT_EXPECT_EQ(uvmexp.swpages, 25);
	KT_EXPECT_EQ(uvmexp.swpgavail, 25);
	// Records in priority order, as many as asked for.
	KT_EXPECT_EQ(u_stats(2), 2);
	const struct swapent *se = (const struct swapent *)ukva(UBUF);
	KT_EXPECT_STREQ(se[0].se_path, "/p");
	KT_EXPECT_STREQ(se[1].se_path, "/q");
	KT_EXPECT_EQ(se[0].se_nblks, 128);
	KT_EXPECT_EQ(se[1].se_nblks, 64);
	KT_EXPECT_EQ(se[0].se_priority, 0);
	KT_EXPECT_EQ(u_stats(3), 3);
	KT_EXPECT_STREQ(se[2].se_path, "/r");
	KT_EXPECT_EQ(se[2].se_priority, 7);

	// A new priority moves an area: /q first, then /p, /r last.
	KT_EXPECT_EQ(u_swapctl(SWAP_CTL, "/q", -4), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 3);
	KT_EXPECT_EQ(u_stats(3), 3);
	KT_EXPECT_STREQ(se[0].se_path, "/q");
	KT_EXPECT_EQ(se[0].se_priority, -4);
	KT_EXPECT_STREQ(se[1].se_path, "/p");
	int n = 2;
	const int slot = uvm_swap_alloc(&n, false);
	KT_ASSERT(slot > 0);
	KT_EXPECT_EQ(u_stats(1), 1);
	KT_EXPECT_STREQ(se[0].se_path, "/q");
	KT_EXPECT_EQ(se[0].se_inuse, 16);	// two pages of 8 blocks
	uvm_swap_free(slot, 2);
	// To a priority already there: joins it at its tail.
	KT_EXPECT_EQ(u_swapctl(SWAP_CTL, "/q", 7), 0);
	KT_EXPECT_EQ(u_stats(3), 3);
	KT_EXPECT_STREQ(se[0].se_path, "/p");
	KT_EXPECT_STREQ(se[1].se_path, "/r");
	KT_EXPECT_STREQ(se[2].se_path, "/q");

	// The old records: 32-bit device, the path at offset 20.
	KT_EXPECT_EQ(usys(sys_swapctl, sys_swapctl_args{SWAP_STATS50, (uint32_t)UBUF, 3}), 3);
	const uint8_t *o = (const uint8_t *)ukva(UBUF);
	const struct swapent50 *o50 = (const struct swapent50 *)o;
	KT_EXPECT_EQ(o50[0].se50_dev, (uint32_t)NODEV);
	KT_EXPECT_EQ(o50[0].se50_flags, SWF_INUSE | SWF_ENABLE);
	KT_EXPECT_EQ(o50[0].se50_nblks, 128);
	KT_EXPECT_EQ(o50[0].se50_priority, 0);
	KT_EXPECT_EQ(strcmp((const char *)o + 20, "/p"), 0);
	KT_EXPECT_EQ(o[20 + 3], 0);	// the record cleared past the path
	KT_EXPECT_EQ(o[1047], 0);
	KT_EXPECT_EQ(strcmp((const char *)o + 1048 + 20, "/r"), 0);
	KT_EXPECT_EQ(o50[1].se50_priority, 7);
	KT_EXPECT_EQ(o50[2].se50_nblks, 64);

	// The dump device: none, and none again after turning it off.
	memset(ukva(UBUF), 0x55, 8);
	KT_EXPECT_EQ(usys(sys_swapctl, sys_swapctl_args{SWAP_GETDUMPDEV, (uint32_t)UBUF, 0}), 0);
	uint64_t d;
	memcpy(&d, ukva(UBUF), 8);
	KT_EXPECT_EQ(d, (uint64_t)NODEV);
	KT_EXPECT_EQ(u_swapctl(SWAP_DUMPOFF, nullptr, 0), 0);
	KT_EXPECT_EQ(usys(sys_swapctl, sys_swapctl_args{SWAP_GETDUMPDEV, (uint32_t)UBUF, 0}), 0);
	memcpy(&d, ukva(UBUF), 8);
	KT_EXPECT_EQ(d, (uint64_t)NODEV);

	const char *all[] = {"/p", "/q", "/r"};
	for (const char *p : all)
		KT_EXPECT_EQ(u_swapctl(SWAP_OFF, p, 0), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 0);
	KT_EXPECT_EQ(uvmexp.swpgavail, 0);
}

// Slots at the edges of an area: all of it at once, one more refused, a
// bad slot counted out of the pages only swap holds and keeping the area
// until only bad slots are left; the drum's switch entries.
KTEST(uvm_swap, slots_at_an_areas_edges_and_bad_slots)
{
	boot();
	make_file("/e", 16);
	int n = 1;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, true), 0);	// no area yet
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/e", 0), 0);
	n = 17;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
	n = 16;
	const int all = uvm_swap_alloc(&n, false);
	KT_ASSERT(all > 0);
	KT_EXPECT_EQ(n, 16);
	KT_EXPECT_EQ(uvmexp.swpginuse, 16);
	n = 1;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, true), 0);
	uvm_swap_free(all + 1, 15);
	KT_EXPECT_EQ(uvmexp.swpginuse, 1);
	// 15 free: 16 only as a single slot, 15 whole.
	n = 16;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	n = 15;
	const int rest = uvm_swap_alloc(&n, false);
	KT_EXPECT_EQ(rest, all + 1);
	// Only single slots free: two asked for come as one where fewer are
	// allowed, not at all otherwise.
	uvm_swap_free(all + 2, 1);
	uvm_swap_free(all + 4, 1);
	n = 2;
	KT_EXPECT_EQ(uvm_swap_alloc(&n, false), 0);
	n = 2;
	const int single = uvm_swap_alloc(&n, true);
	KT_EXPECT(single == all + 2 || single == all + 4);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ(uvmexp.swpginuse, 15);
	uvm_swap_free(single, 1);
	uvm_swap_free(all + 1, 1);
	uvm_swap_free(all + 3, 1);
	uvm_swap_free(all + 5, 11);
	uvm_swap_free(SWSLOT_BAD, 1);	// ignored
	KT_EXPECT_EQ(uvmexp.swpginuse, 1);

	// The slot left turns bad: counted out of the pages only swap holds.
	uvmexp.swpgonly = 1;
	uvm_swap_markbad(all, 1);
	KT_EXPECT_EQ(uvmexp.swpgonly, 0);
	uvm_swap_markbad(all + 100, 1);		// on no area: nothing
	KT_EXPECT_EQ(uvmexp.swpgonly, 0);
	const int gets = uvmexp.nswget;
	KT_EXPECT_EQ(uvm_swap_get(nullptr, SWSLOT_BAD, 0), EIO);
	KT_EXPECT_EQ(uvmexp.nswget, gets + 1);
	// Another in use that is not bad keeps the area; then only the bad.
	n = 1;
	const int good = uvm_swap_alloc(&n, false);
	KT_ASSERT(good > 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/e", 0), -EBUSY);
	KT_EXPECT_EQ(uvmexp.swpgavail, 16);
	uvm_swap_free(good, 1);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/e", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
	KT_EXPECT_EQ(uvmexp.swpgavail, 0);

	KT_EXPECT_EQ(swap_cdevsw.d_open(makedev(1, 0), FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(swap_cdevsw.d_close(makedev(1, 0), FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(swap_cdevsw.d_poll(makedev(1, 0), POLLIN | POLLOUT | POLLPRI, curlwp),
	    POLLIN | POLLOUT);
	KT_EXPECT_EQ(swap_cdevsw.d_ioctl(makedev(1, 0), 0, nullptr, 0, curlwp), ENODEV);
	KT_EXPECT_EQ(swap_bdevsw.d_dump(makedev(1, 0), 0, nullptr, 0), ENODEV);
}

namespace {

// Every resident page of the object on the inactive queue.
void
deactivate_all(struct uvm_object *aobj)
{
	mutex_enter(aobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &aobj->memq, listq)
		uvm_pagedeactivate(pg);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(aobj->vmobjlock);
}

// One pass of the daemon with a free target no scan reaches.
void
pass_unbounded(void)
{
	uvm_extrapages = uvmexp.npages;
	uvmpd_pass();
	mutex_spin_enter(&uvm_fpageqlock);
	uvmpd_tune();
	mutex_spin_exit(&uvm_fpageqlock);
}

} // namespace

// More dirty pages than swap: the scan writes what the area holds and
// leaves the rest inactive once swap is full; pages read back keep their
// slots, so a later scan frees them without writing, and counts them as
// held by swap alone again. A busy page is passed over.
KTEST(uvm_swap, a_scan_short_of_swap_writes_what_fits_and_frees_clean_copies)
{
	boot();
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/md"), S_IFBLK | 0600,
	    (int64_t)makedev(bmajor, 0)}), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/md", 0), 0);
	constexpr int SLOTS = MD_PAGES - 1, NPAGES = MD_PAGES + 8;
	KT_ASSERT_EQ(uvmexp.swpages, SLOTS);

	const long fd = usys(sys_open, sys_open_args{ustr("/g"), O_RDWR | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	for (int i = 0; i < NPAGES; i++) {
		uint32_t *w = (uint32_t *)ukva(UBUF);
		memset(w, 0, PAGE_SIZE);
		w[0] = mark(i);
		w[PAGE_SIZE / 4 - 1] = ~mark(i);
		KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE}),
		    PAGE_SIZE);
	}
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("/g", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	struct uvm_object *aobj = ((struct tmpfs_node *)vp->v_data)->tn_spec.tn_reg.tn_aobj;
	vrele(vp);
	KT_ASSERT_EQ(aobj->uo_npages, NPAGES);

	// One page busy: skipped and counted.
	mutex_enter(aobj->vmobjlock);
	struct vm_page *busy = TAILQ_FIRST(&aobj->memq);
	busy->flags |= PG_BUSY;
	mutex_exit(aobj->vmobjlock);
	deactivate_all(aobj);
	const int out0 = uvmexp.pgswapout, busy0 = uvmexp.pdbusy, freed0 = uvmexp.pdfreed;
	const int obscan0 = uvmexp.pdobscan, revs0 = uvmexp.pdrevs;
	pass_unbounded();
	KT_EXPECT_EQ(uvmexp.pdrevs, revs0 + 1);
	KT_EXPECT_EQ(uvmexp.pgswapout - out0, SLOTS);
	KT_EXPECT_EQ(uvmexp.pdbusy - busy0, 1);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed0, SLOTS);
	KT_EXPECT_EQ(uvmexp.pdobscan - obscan0, NPAGES - 1);	// not the busy one
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES - SLOTS);
	KT_EXPECT_EQ(uvmexp.swpginuse, SLOTS);
	KT_EXPECT_EQ(uvmexp.swpgonly, SLOTS);
	// With swap full the pages it had no room for stay inactive.
	KT_EXPECT(uvm_swapisfull());
	mutex_enter(aobj->vmobjlock);
	int inactive = 0;
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &aobj->memq, listq)
		if ((pg->pqflags & PQ_PRIVATE1) != 0)
			inactive++;
	busy->flags &= ~PG_BUSY;
	mutex_exit(aobj->vmobjlock);
	KT_EXPECT_EQ(inactive, NPAGES - SLOTS);

	// Read back: every page whole; those from swap keep their slots.
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES);
	KT_EXPECT_EQ(uvmexp.swpgonly, 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, SLOTS);
	// Freed without a write; the others find swap full again.
	deactivate_all(aobj);
	const int out1 = uvmexp.pgswapout, freed1 = uvmexp.pdfreed;
	pass_unbounded();
	KT_EXPECT_EQ(uvmexp.pgswapout, out1);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed1, SLOTS);
	KT_EXPECT_EQ(uvmexp.swpgonly, SLOTS);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES - SLOTS);
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	(void)usys(sys_unlink, sys_unlink_args{ustr("/g")});
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/md", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
}

// Only the superuser changes swap; anyone may read the records and the
// dump device.
KTEST(uvm_swap, swapctl_changes_are_the_superusers)
{
	boot();
	make_file("/u", 4);
	(void)usys(sys_chmod, sys_chmod_args{ustr("/u"), 0666});
	const int pages = uvmexp.swpages;
	tmpfs_env_become(1000, 1000);
	KT_EXPECT_EQ(u_swapctl(SWAP_ON, "/u", 0), -EPERM);
	KT_EXPECT_EQ(u_swapctl(SWAP_DUMPOFF, nullptr, 0), -EPERM);
	KT_EXPECT_EQ(u_swapctl(SWAP_CTL, "/u", 1), -EPERM);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_GETDUMPDEV, "/u", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, pages);
	tmpfs_env_become(0, 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/u", 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, pages + 4);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/u", 0), 0);
}

namespace {

// Every resident page of the object on the active queue.
void
activate_all(struct uvm_object *aobj)
{
	mutex_enter(aobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &aobj->memq, listq)
		uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(aobj->vmobjlock);
}

// The memory device of the test as the only swap area.
void
md_swap_on(void)
{
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/md"), S_IFBLK | 0600,
	    (int64_t)makedev(bmajor, 0)}), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, "/md", 0), 0);
	KT_ASSERT_EQ(uvmexp.swpages, MD_PAGES - 1);
}

// A file of npages marked pages, open as *fdp; its object through *aobjp.
void
marked_file(const char *path, int npages, struct uvm_object **aobjp, long *fdp)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDWR | O_CREAT, 0600});
	*fdp = fd;
	KT_ASSERT(fd >= 0);
	for (int i = 0; i < npages; i++) {
		uint32_t *w = (uint32_t *)ukva(UBUF);
		memset(w, 0, PAGE_SIZE);
		w[0] = mark(i);
		w[PAGE_SIZE / 4 - 1] = ~mark(i);
		KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, PAGE_SIZE}),
		    PAGE_SIZE);
	}
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp), 0);
	*aobjp = ((struct tmpfs_node *)vp->v_data)->tn_spec.tn_reg.tn_aobj;
	vrele(vp);
	KT_ASSERT_EQ((*aobjp)->uo_npages, npages);
}

// A pass with the free target set so that four times it lies at least
// `want` pages above what is free now; returns how many pages that is.
int
pass_bounded(int want)
{
	const int freetarg = (uvmexp.free + want + 3) / 4;
	uvmexp.freetarg = freetarg;
	const int room = 4 * freetarg - uvmexp.free;
	uvmpd_pass();
	return room;
}

// The daemon's thresholds as the memory size gives them.
void
retune(void)
{
	mutex_spin_enter(&uvm_fpageqlock);
	uvmpd_tune();
	mutex_spin_exit(&uvm_fpageqlock);
}

} // namespace

// A scan ends once free pages, pages being written and pages gathered
// for a write reach four times the free target: dirty pages written one
// by one up to that (in two clusters of 16 here), clean pages with a
// copy in swap freed one by one up to it.
KTEST(uvm_swap, a_scan_stops_at_four_times_the_free_target)
{
	boot();
	md_swap_on();
	// A first pass takes the thresholds from the memory size; later ones
	// keep the target set here.
	uvmpd_pass();
	constexpr int NPAGES = 24;
	KT_ASSERT(uvmexp.free > 16 * NPAGES);
	struct uvm_object *aobj;
	long fd = -1;
	marked_file("/s", NPAGES, &aobj, &fd);
	deactivate_all(aobj);
	const int out0 = uvmexp.pgswapout, freed0 = uvmexp.pdfreed;
	const int room = pass_bounded(17);
	KT_ASSERT(room >= 17 && room <= 20);
	// The pass itself may take a page or two (the object's table of
	// slots), which it then makes up for.
	const int written = uvmexp.pgswapout - out0;
	KT_EXPECT_GE(written, room);
	KT_EXPECT_LE(written, room + 2);
	KT_EXPECT_EQ(uvmexp.swpginuse, written);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed0, written);	// each freed once written
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES - written);

	// The rest out, then all read back: clean, each keeping its slot.
	deactivate_all(aobj);
	retune();
	pass_unbounded();
	retune();
	KT_EXPECT_EQ(uvmexp.pgswapout - out0, NPAGES);
	KT_EXPECT_EQ(uvmexp.swpginuse, NPAGES);
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES);
	KT_EXPECT_EQ(uvmexp.swpgonly, 0);

	deactivate_all(aobj);
	const int out1 = uvmexp.pgswapout, freed1 = uvmexp.pdfreed;
	const int freed = pass_bounded(10);
	KT_ASSERT(freed >= 10 && freed <= 13);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed1, freed);
	KT_EXPECT_EQ(uvmexp.pgswapout, out1);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES - freed);
	KT_EXPECT_EQ(uvmexp.swpgonly, freed);
	retune();
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	(void)usys(sys_unlink, sys_unlink_args{ustr("/s")});
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/md", 0), 0);
}

// Without any swap area a dirty anonymous page goes back to the active
// queue; after 16 of them the scan gives up.
KTEST(uvm_swap, a_scan_without_swap_gives_up_after_16_dirty_pages)
{
	boot();
	KT_ASSERT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	uvmpd_pass();
	constexpr int NPAGES = 20;
	struct uvm_object *aobj;
	long fd = -1;
	marked_file("/d", NPAGES, &aobj, &fd);
	deactivate_all(aobj);
	const int out0 = uvmexp.pgswapout, scanned0 = uvmexp.pdobscan;
	pass_unbounded();
	retune();
	KT_EXPECT_EQ(uvmexp.pdobscan - scanned0, 16);
	KT_EXPECT_EQ(uvmexp.pgswapout, out0);
	KT_EXPECT_EQ(aobj->uo_npages, NPAGES);
	KT_EXPECT_EQ(bad_pages(fd, 0, NPAGES), 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	(void)usys(sys_unlink, sys_unlink_args{ustr("/d")});
}

// Swap all handed out but not full (its pages read back) while free
// memory is short and the scan freed nothing: as many active pages as
// memory is short of its target give up their slots; none when a slot
// is left or memory is not short.
KTEST(uvm_swap, a_swap_shortage_takes_slots_from_active_pages)
{
	boot();
	md_swap_on();
	uvmpd_pass();
	constexpr int SLOTS = MD_PAGES - 1;
	struct uvm_object *aobj;
	long fd = -1;
	marked_file("/t", SLOTS, &aobj, &fd);
	deactivate_all(aobj);
	pass_unbounded();
	KT_ASSERT_EQ(uvmexp.swpginuse, SLOTS);
	KT_ASSERT_EQ(bad_pages(fd, 0, SLOTS), 0);
	KT_ASSERT_EQ(aobj->uo_npages, SLOTS);
	KT_ASSERT_EQ(uvmexp.swpgonly, 0);
	KT_EXPECT(!uvm_swapisfull());
	// Swap not full: reclaimable whatever the file pages.
	const int f = uvmexp.filepages, e = uvmexp.execpages;
	uvmexp.filepages = 0;
	uvmexp.execpages = 0;
	KT_EXPECT(uvm_reclaimable());
	uvmexp.filepages = f;
	uvmexp.execpages = e;

	static const struct {
		int taken;	// slots handed out by the test before the pass
		int short_by;	// free target less free pages
		int inuse;	// slots in use after it, the test's own included
	} cases[] = {
		{0, 5, SLOTS - 5},
		{0, 5, SLOTS - 5},	// five slots free now: no shortage
		{5, 1, SLOTS - 1},
		{1, 0, SLOTS},
		{0, -3, SLOTS},
	};
	int own[8], nown = 0;
	for (const auto &c : cases) {
		for (int i = 0; i < c.taken; i++) {
			int n = 1;
			own[nown] = uvm_swap_alloc(&n, false);
			KT_ASSERT(own[nown] > 0);
			nown++;
		}
		activate_all(aobj);
		const int freed = uvmexp.pdfreed;
		uvmexp.freetarg = uvmexp.free + c.short_by;
		uvmpd_pass();
		KT_EXPECT_EQ(uvmexp.pdfreed, freed);
		KT_EXPECT_EQ(uvmexp.swpginuse, c.inuse);
	}
	// Short of swap alone, the queues balanced: one slot for a shortage
	// of one.
	activate_all(aobj);
	mutex_enter(&uvm_pageqlock);
	const int arg = pdpol_state.s_inactarg;
	pdpol_state.s_inactarg = pdpol_state.s_inactive;
	const int inuse = uvmexp.swpginuse, inactive = pdpol_state.s_inactive;
	uvmpdpol_balancequeue(1);
	KT_EXPECT_EQ(uvmexp.swpginuse, inuse - 1);
	KT_EXPECT_EQ(pdpol_state.s_inactive, inactive);
	uvmpdpol_balancequeue(0);
	KT_EXPECT_EQ(uvmexp.swpginuse, inuse - 1);
	pdpol_state.s_inactarg = arg;
	mutex_exit(&uvm_pageqlock);
	retune();
	for (int i = 0; i < nown; i++)
		uvm_swap_free(own[i], 1);
	// Pages that gave up their slots are whole all the same.
	KT_EXPECT_EQ(bad_pages(fd, 0, SLOTS), 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	(void)usys(sys_unlink, sys_unlink_args{ustr("/t")});
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, "/md", 0), 0);
}

// A root of 4 pages: 32 blocks and 1 more, so 5 pages kept (the share of
// a thirty-second just reaches a block here).
KTEST(uvm_swap, a_small_root_keeps_one_page_more_than_its_size)
{
	boot(4 * PAGE_SIZE);
	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(bdevvp(makedev(bmajor, 0), &rootvp), 0);
	KT_ASSERT_EQ(u_swapctl(SWAP_ON, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, MD_PAGES - 1 - 5);
	int n = 1;
	const int slot = uvm_swap_alloc(&n, false);
	KT_EXPECT_EQ(slot, 1 + 1 + 5);
	uvm_swap_free(slot, 1);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, nullptr, 0), 0);
	KT_EXPECT_EQ(uvmexp.swpages, 0);
	vrele(rootvp);
	rootvp = nullptr;
}

// Before the swap layer is set up only the count of areas answers; with
// no root device a call without a path is EBUSY; a block device is taken
// as the dump device and read back.
KTEST(uvm_swap, before_setup_without_a_root_and_the_dump_device)
{
	tmpfs_env_boot(0);
	KT_EXPECT_EQ(u_swapctl(SWAP_NSWAP, nullptr, 0), 0);
	KT_EXPECT_EQ(u_stats(1), -ENXIO);
	KT_EXPECT_EQ(u_swapctl(SWAP_GETDUMPDEV, nullptr, 0), -ENXIO);
	spec_init();
	bufinit();
	int smajor = 1, scmajor = 1;
	KT_ASSERT_EQ(devsw_attach("swap", &swap_bdevsw, &smajor, &swap_cdevsw, &scmajor), 0);
	uvm_swap_init();
	KT_EXPECT_EQ(u_stats(1), -EINVAL);	// set up, and no area yet
	KT_ASSERT(rootvp == nullptr);
	KT_EXPECT_EQ(u_swapctl(SWAP_ON, nullptr, 0), -EBUSY);
	KT_EXPECT_EQ(u_swapctl(SWAP_OFF, nullptr, 0), -EBUSY);

	int bmajor = -1, cmajor = -1;
	KT_ASSERT_EQ(devsw_attach("tmd", &md_bdevsw, &bmajor, &md_cdevsw, &cmajor), 0);
	KT_ASSERT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/md"), S_IFBLK | 0600,
	    (int64_t)makedev(bmajor, 0)}), 0);
	KT_EXPECT_EQ(u_swapctl(SWAP_DUMPDEV, "/md", 0), 0);
	memset(ukva(UBUF), 0x55, 8);
	KT_EXPECT_EQ(usys(sys_swapctl, sys_swapctl_args{SWAP_GETDUMPDEV, (uint32_t)UBUF, 0}), 0);
	uint64_t d;
	memcpy(&d, ukva(UBUF), 8);
	KT_EXPECT_EQ(d, (uint64_t)makedev(bmajor, 0));
	KT_EXPECT_EQ(u_swapctl(SWAP_DUMPOFF, nullptr, 0), 0);
	KT_EXPECT_EQ(usys(sys_swapctl, sys_swapctl_args{SWAP_GETDUMPDEV, (uint32_t)UBUF, 0}), 0);
	memcpy(&d, ukva(UBUF), 8);
	KT_EXPECT_EQ(d, (uint64_t)NODEV);
}

// Anonymous pages: dirty ones are written to swap and their anons keep
// the slots; one with a slot from before gives it up first; a clean one
// whose data are in swap is freed without a write; a clean one with no
// slot is the only copy and is written.
KTEST(uvm_swap, anonymous_pages_by_their_slots_and_cleanliness)
{
	boot();
	md_swap_on();
	uvmpd_pass();
	static const struct {
		bool clean, slot;
		bool written;
	} cases[] = {
		{false, false, true}, {false, false, true}, {false, false, true},
		{false, true, true}, {true, true, false}, {true, false, true},
	};
	constexpr int N = sizeof(cases) / sizeof(cases[0]);
	static struct vm_anon *anons[N];
	int oldslot[N];
	kmutex_t *lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	for (int i = 0; i < N; i++) {
		anons[i] = uvm_analloc();
		KT_ASSERT(anons[i] != nullptr);
		anons[i]->an_lock = lock;
		oldslot[i] = 0;
		if (cases[i].slot) {
			int n = 1;
			oldslot[i] = uvm_swap_alloc(&n, false);
			KT_ASSERT(oldslot[i] > 0);
			anons[i]->an_swslot = oldslot[i];
		}
		mutex_enter(lock);
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, anons[i], 0);
		KT_ASSERT(pg != nullptr);
		anons[i]->an_page = pg;
		pg->flags &= ~(PG_BUSY | PG_FAKE | PG_CLEAN);
		if (cases[i].clean)
			pg->flags |= PG_CLEAN;
		mutex_enter(&uvm_pageqlock);
		uvm_pagedeactivate(pg);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(lock);
	}
	const int out0 = uvmexp.pgswapout, an0 = uvmexp.pdanscan, ob0 = uvmexp.pdobscan;
	const int freed0 = uvmexp.pdfreed, only0 = uvmexp.swpgonly;
	pass_unbounded();
	retune();
	int written = 0;
	for (const auto &c : cases)
		written += c.written;
	KT_EXPECT_EQ(uvmexp.pdanscan - an0, N);
	KT_EXPECT_EQ(uvmexp.pdobscan, ob0);
	KT_EXPECT_EQ(uvmexp.pgswapout - out0, written);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed0, N);
	KT_EXPECT_EQ(uvmexp.swpgonly - only0, N);
	// The slots written plus the one kept; the old one given up.
	KT_EXPECT_EQ(uvmexp.swpginuse, N);
	for (int i = 0; i < N; i++) {
		mutex_enter(lock);
		KT_EXPECT(anons[i]->an_page == nullptr);
		KT_EXPECT(anons[i]->an_swslot > 0);
		if (cases[i].slot)
			KT_EXPECT_EQ(anons[i]->an_swslot == oldslot[i], !cases[i].written);
		for (int j = 0; j < i; j++)
			KT_EXPECT_NE(anons[i]->an_swslot, anons[j]->an_swslot);
		uvm_anon_dropswap(anons[i]);
		mutex_exit(lock);
		anons[i]->an_ref = 0;
		anons[i]->an_lock = nullptr;
		uvm_anon_free(anons[i]);
	}
	KT_EXPECT_EQ(uvmexp.swpginuse, 0);
	uvmexp.swpgonly = only0;
	mutex_obj_free(lock);
}
