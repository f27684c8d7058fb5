// Block allocation through the page cache on FFS, over the real VM system:
// the generic-node hooks FFS registers (size, alloc, markupdate), the
// range allocator that brings a range's pages in before its blocks, and a
// write fault over a hole. The vnodes under test use FFS's operations with
// the page cache's page-in and page-out, as a file whose data lives in its
// pages has them. After each case the image is unmounted and read by our
// checker and The Sleuth Kit.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/workqueue.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"
#include "tests/support/tsup_proc.h"
#include "tests/support/tsup_fs.h"

namespace {

// The image writer's tree: /hello.txt (24 bytes, one fragment) and
// /sparse.bin (block 0, holes, a block far behind).
constexpr ino_t HELLO = 3, SPARSE = 5;
constexpr int BSIZE = 4096, FSIZE = 1024;

constexpr size_t DISK = 8 * 1024 * 1024;
uint8_t disk[DISK];
size_t disklen;
struct vnode *devvp;
struct mount *mp;
vop_t *pc_vnodeop_p;
char report[8192];
// icat's output: /sparse.bin whole.
char tsk[5 * 1024 * 1024];
bool booted;

const uint64_t disk_len = DISK;
struct tsup_memdisk md = {disk, &disk_len, false, nullptr, nullptr, nullptr, nullptr, nullptr};

// The machine once per test; the disk holding a fresh image of the kind,
// FFS mounted read-write on it.
void
boot()
{
	booted = true;
	tmpfs_env_boot(0);
	softint_init(curcpu());
	tsup_bio_start();
	KASSERT(workqueue_create(&uvm.aiodone_queue, "aiodoned", uvm_aiodone_worker, nullptr,
	    125, IPL_NONE, WQ_MPSAFE) == 0);
	const int bmaj = tsup_memdisk_attach(&md, "pcmd");
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	KASSERT(vfs_attach(&ffs_vfsops) == 0);
	pc_vnodeop_p = (vop_t *)kmem_alloc(VNODE_OPS_COUNT * sizeof(vop_t), KM_SLEEP);
	memcpy(pc_vnodeop_p, ffs_vnodeop_p, VNODE_OPS_COUNT * sizeof(vop_t));
	pc_vnodeop_p[vop_getpages_desc.vdesc_offset] = genfs_getpages;
	pc_vnodeop_p[vop_putpages_desc.vdesc_offset] = genfs_putpages;
}

bool
setup(const char *kind)
{
	if (!booted)
		boot();
	const long n = ffs_host_mkimage(kind, 3, true, disk, DISK);
	if (n <= 0)
		return false;
	disklen = (size_t)n;
	mp = vfs_mountalloc(&ffs_vfsops, nullptr);
	mp->mnt_flag = 0;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, FREAD | FWRITE, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		vref(devvp);
		error = ffs_mountfs(devvp, mp, curlwp);
	}
	return error == 0;
}

// The inode locked, its vnode paging through the page cache.
struct vnode *
vget(ino_t ino)
{
	struct vnode *vp;
	if (ffs_vget(mp, ino, &vp) != 0)
		return nullptr;
	vp->v_op = pc_vnodeop_p;
	return vp;
}

// The pages written and freed, the data buffers of the direct blocks
// first: the block map moves a growing fragment in a buffer of its own,
// and that delayed copy must not land on the disk after the page. Writing
// the file's last dirty buffer takes it off the syncer's list, pages or
// not, so the pages are noted dirty again.
int
flush(struct vnode *vp)
{
	int error = VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, (off_t)UFS_NDADDR * BSIZE);
	if (error != 0)
		return error;
	mutex_enter(vp->v_interlock);
	genfs_markdirty(vp);
	return VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_FREE | PGO_ALLPAGES);
}

// Unmounts and runs our checker and fsstat over the image.
bool
finish()
{
	if (ffs_unmount(mp, 0) != 0)
		return false;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	int r = ffs_host_check(disk, disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	return r == 0;
}

long
icat(ino_t ino)
{
	char arg[32];
	snprintf(arg, sizeof(arg), "%llu", (unsigned long long)ino);
	return ffs_host_tsk(disk, disklen, "icat", arg, tsk, sizeof(tsk));
}

struct vm_page *
page_of(struct vnode *vp, off_t off)
{
	mutex_enter(vp->v_interlock);
	struct vm_page *pg = uvm_pagelookup(&vp->v_uobj, (voff_t)off);
	mutex_exit(vp->v_interlock);
	return pg;
}

daddr_t
bmap(struct vnode *vp, daddr_t lbn)
{
	daddr_t bn = -1;
	return VOP_BMAP(vp, lbn, nullptr, &bn, nullptr) == 0 ? bn : -2;
}

const char *const kinds[] = {"ufs1", "ufs2"};

} // namespace

// The hooks every FFS vnode gets, and the times markupdate sets.
KTEST(ffs_pagealloc, ffs_vnodes_carry_the_page_cache_hooks)
{
	KT_ASSERT(setup("ufs1"));
	struct vnode *vp = vget(HELLO);
	KT_ASSERT(vp != nullptr);
	const struct genfsops *gop = VTOG(vp)->g_op;
	KT_EXPECT(gop == &ffs_genfsops);
	KT_EXPECT(gop->gop_size == ffs_gop_size);
	KT_EXPECT(gop->gop_alloc == ufs_gop_alloc);
	KT_EXPECT(gop->gop_write == genfs_gop_write);
	KT_EXPECT(gop->gop_markupdate == ufs_gop_markupdate);

	struct vnode *dvp;
	KT_ASSERT(ffs_vget(mp, UFS_ROOT_INUMBER, &dvp) == 0);
	static const struct {
		bool dir;
		int flags;
		uint32_t set;
	} cases[] = {
		{false, 0, 0},
		{false, GOP_UPDATE_ACCESSED, IN_ACCESS},
		{false, GOP_UPDATE_MODIFIED, IN_CHANGE | IN_UPDATE},
		{false, GOP_UPDATE_ACCESSED | GOP_UPDATE_MODIFIED, IN_CHANGE | IN_UPDATE | IN_ACCESS},
		{true, GOP_UPDATE_MODIFIED, IN_MODIFY},
		{true, GOP_UPDATE_ACCESSED | GOP_UPDATE_MODIFIED, IN_MODIFY | IN_ACCESS},
	};
	for (const auto &c : cases) {
		struct vnode *v = c.dir ? dvp : vp;
		struct inode *ip = VTOI(v);
		ip->i_flag = 0;
		gop->gop_markupdate(v, c.flags);
		KT_EXPECT_EQ(ip->i_flag, c.set);
		ip->i_flag = 0;
	}
	vput(dvp);
	vput(vp);
	KT_EXPECT(finish());
}

// The alloc hook grows a one-fragment file from the start of the block
// that holds the range: the fragment becomes a block, the next block is
// allocated and the size follows the last block allocated.
KTEST(ffs_pagealloc, gop_alloc_allocates_whole_blocks_from_the_range_start)
{
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(HELLO);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		const int64_t blocks = ufs_blocks(ip);
		KT_ASSERT_EQ(ufs_gop_alloc(vp, BSIZE + 100, 200, 0, curlwp->l_cred), 0);
		KT_EXPECT_EQ(ip->i_size, (uint64_t)(BSIZE + 300));
		KT_EXPECT(bmap(vp, 0) >= 0);
		KT_EXPECT(bmap(vp, 1) >= 0);
		// The fragment grew to a block; the new last block is a fragment.
		KT_EXPECT_EQ(ufs_blocks(ip), blocks + (BSIZE - FSIZE + FSIZE) / DEV_BSIZE);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		vp->v_size = vp->v_writesize = (off_t)ip->i_size;
		vput(vp);
		KT_EXPECT(finish());
		// The old contents stay; the new block's space reads back.
		KT_EXPECT_EQ(icat(HELLO), BSIZE + 300);
		KT_EXPECT(memcmp(tsk, "hello, fast file system\n", 24) == 0);
	}
}

// The range allocator over a hole of a sparse file: the range starts
// inside the block, the whole block gets its disk space, and the page,
// read before as a hole, may now be written without a fault. What the
// page holds reaches the new block.
KTEST(ffs_pagealloc, balloc_range_fills_a_hole_from_the_start_of_its_block)
{
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(SPARSE);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		const uint64_t size = ip->i_size;
		KT_ASSERT_EQ(bmap(vp, 1), -1);
		// A read of the hole leaves its page read-only.
		int count = 1;
		struct vm_page *pgs[1] = {};
		mutex_enter(vp->v_interlock);
		KT_ASSERT_EQ(VOP_GETPAGES(vp, BSIZE, pgs, &count, 0, VM_PROT_READ, 0, PGO_SYNCIO), 0);
		mutex_enter(vp->v_interlock);
		mutex_enter(&uvm_pageqlock);
		uvm_page_unbusy(pgs, 1);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(vp->v_interlock);
		struct vm_page *pg = page_of(vp, BSIZE);
		KT_ASSERT(pg != nullptr);
		KT_EXPECT((pg->flags & PG_RDONLY) != 0);

		KT_ASSERT_EQ(ufs_balloc_range(vp, BSIZE + 100, 200, curlwp->l_cred, 0), 0);
		KT_EXPECT(bmap(vp, 1) >= 0);
		KT_EXPECT_EQ(bmap(vp, 2), -1);
		KT_EXPECT_EQ(ip->i_size, size);
		KT_EXPECT(page_of(vp, BSIZE) == pg);
		KT_EXPECT((pg->flags & (PG_RDONLY | PG_CLEAN | PG_BUSY)) == 0);
		static const char text[] = "written through the page";
		hw_phys_write((uint32_t)pg->phys_addr + 100, text, sizeof(text));
		KT_EXPECT_EQ(flush(vp), 0);
		vput(vp);
		KT_EXPECT(finish());
		KT_ASSERT_EQ(icat(SPARSE), (long)size);
		KT_EXPECT(memcmp(tsk + BSIZE + 100, text, sizeof(text)) == 0);
		KT_EXPECT_EQ(tsk[BSIZE + 99], 0);
	}
}

// A range that ends inside a block of the last fragments: the fragment
// grows, the page's old bytes move with it (they were read into the page
// before the block map moved the fragment), and a page that reaches past
// the new end of allocation keeps its read-only flag.
KTEST(ffs_pagealloc, balloc_range_grows_the_last_fragment_through_the_page)
{
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(HELLO);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		// The page, in memory and read-only as a shared read mapping
		// would leave it.
		int count = 1;
		struct vm_page *pgs[1] = {};
		mutex_enter(vp->v_interlock);
		KT_ASSERT_EQ(VOP_GETPAGES(vp, 0, pgs, &count, 0, VM_PROT_READ, 0, PGO_SYNCIO), 0);
		mutex_enter(vp->v_interlock);
		pgs[0]->flags |= PG_RDONLY;
		mutex_enter(&uvm_pageqlock);
		uvm_page_unbusy(pgs, 1);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(vp->v_interlock);

		uvm_vnp_setwritesize(vp, 2500);
		KT_ASSERT_EQ(ufs_balloc_range(vp, 24, 2500 - 24, curlwp->l_cred, 0), 0);
		KT_EXPECT_EQ(ip->i_size, 2500u);
		KT_EXPECT_EQ(ufs_blocks(ip), 3 * FSIZE / DEV_BSIZE);
		struct vm_page *pg = page_of(vp, 0);
		KT_ASSERT(pg != nullptr);
		// The allocation ends at 3 KiB, inside the page.
		KT_EXPECT((pg->flags & PG_RDONLY) != 0);
		KT_EXPECT((pg->flags & PG_CLEAN) == 0);
		static const char text[] = "grown in place or moved";
		hw_phys_write((uint32_t)pg->phys_addr + 2000, text, sizeof(text));
		uvm_vnp_setsize(vp, 2500);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		KT_EXPECT_EQ(flush(vp), 0);
		KT_EXPECT(bmap(vp, 0) >= 0);
		vput(vp);
		KT_EXPECT(finish());
		KT_ASSERT_EQ(icat(HELLO), 2500);
		KT_EXPECT(memcmp(tsk, "hello, fast file system\n", 24) == 0);
		KT_EXPECT(memcmp(tsk + 2000, text, sizeof(text)) == 0);
		KT_EXPECT_EQ(tsk[1999], 0);
	}
}

// A write fault over a hole asks the alloc hook for the block (through
// the page-in of the page cache), and marks the file modified.
KTEST(ffs_pagealloc, a_write_fault_over_a_hole_allocates_its_block)
{
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(SPARSE);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		const uint64_t size = ip->i_size;
		KT_ASSERT_EQ(bmap(vp, 3), -1);
		ip->i_flag = 0;
		int count = 1;
		struct vm_page *pgs[1] = {};
		mutex_enter(vp->v_interlock);
		KT_ASSERT_EQ(VOP_GETPAGES(vp, 3 * BSIZE, pgs, &count, 0, VM_PROT_WRITE, 0, PGO_SYNCIO),
		    0);
		KT_EXPECT(bmap(vp, 3) >= 0);
		KT_EXPECT((ip->i_flag & (IN_CHANGE | IN_UPDATE)) == (IN_CHANGE | IN_UPDATE));
		KT_EXPECT((pgs[0]->flags & (PG_RDONLY | PG_CLEAN)) == 0);
		hw_phys_write((uint32_t)pgs[0]->phys_addr, "fault", 5);
		mutex_enter(vp->v_interlock);
		mutex_enter(&uvm_pageqlock);
		uvm_page_unbusy(pgs, 1);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(vp->v_interlock);
		KT_EXPECT_EQ(flush(vp), 0);
		vput(vp);
		KT_EXPECT(finish());
		KT_ASSERT_EQ(icat(SPARSE), (long)size);
		KT_EXPECT(memcmp(tsk + 3 * BSIZE, "fault", 5) == 0);
	}
}

namespace {

// len bytes at off through the file system's read or write operation, the
// vnode locked.
int
file_rw(struct vnode *vp, bool w, void *buf, size_t len, off_t off)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = w ? UIO_WRITE : UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = w ? VOP_WRITE(vp, &uio, 0, curlwp->l_cred) :
	    VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error == 0 && uio.uio_resid != 0 ? EIO : error;
}

// No data block of the vnode is in the buffer cache (indirect blocks,
// negative block numbers, may be).
bool
no_data_buffers(struct vnode *vp)
{
	bool none = true;
	mutex_enter(&bufcache_lock);
	struct buf *bp;
	LIST_FOREACH(bp, &vp->v_cleanblkhd, b_vnbufs)
		none = none && bp->b_lblkno < 0;
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs)
		none = none && bp->b_lblkno < 0;
	mutex_exit(&bufcache_lock);
	return none;
}

uint8_t
grow_byte(size_t i)
{
	return (uint8_t)('A' + (i * 13 + i / 4096) % 26);
}

} // namespace

// read(2) and write(2) of a regular file move its data through its pages:
// the read fills the page the file keeps, a write past the one-fragment
// end grows the fragment to a block through that page and allocates the
// blocks after it, and no data block of the file enters the buffer cache.
// fsync alone then takes everything to the disk, where our checker and
// The Sleuth Kit find the old bytes and the new.
KTEST(ffs_pagealloc, read_and_write_move_a_file_through_its_pages)
{
	static uint8_t data[2 * BSIZE + 500];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = grow_byte(i);
	static char hello[] = "hello, fast file system\n";
	const size_t hlen = sizeof(hello) - 1;
	for (const char *kind : kinds) {
		KT_ASSERT(setup(kind));
		struct vnode *vp = vget(HELLO);
		KT_ASSERT(vp != nullptr);
		struct inode *ip = VTOI(vp);
		char buf[hlen];
		KT_ASSERT_EQ(file_rw(vp, false, buf, hlen, 0), 0);
		KT_EXPECT(memcmp(buf, hello, hlen) == 0);
		struct vm_page *pg = page_of(vp, 0);
		KT_ASSERT(pg != nullptr);

		KT_ASSERT_EQ(file_rw(vp, true, data, sizeof(data), (off_t)hlen), 0);
		KT_EXPECT_EQ(ip->i_size, (uint64_t)(hlen + sizeof(data)));
		KT_EXPECT_EQ(vp->v_size, (off_t)ip->i_size);
		KT_EXPECT_EQ(page_of(vp, 0), pg);
		KT_EXPECT(bmap(vp, 2) >= 0);
		static uint8_t back[hlen + sizeof(data)];
		KT_ASSERT_EQ(file_rw(vp, false, back, sizeof(back), 0), 0);
		KT_EXPECT(memcmp(back, hello, hlen) == 0);
		KT_EXPECT(memcmp(back + hlen, data, sizeof(data)) == 0);
		KT_EXPECT(no_data_buffers(vp));

		KT_ASSERT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
		vput(vp);
		KT_EXPECT(finish());
		KT_EXPECT_EQ(icat(HELLO), (long)sizeof(back));
		KT_EXPECT(memcmp(tsk, hello, hlen) == 0);
		KT_EXPECT(memcmp(tsk + hlen, data, sizeof(data)) == 0);
	}
}
