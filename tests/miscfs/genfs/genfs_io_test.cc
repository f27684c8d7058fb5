// Page-in and page-out through the generic page I/O: ext2 files mapped
// and compared with what mke2fs wrote, holes of a block-mapped test file
// system filled and allocated, clusters written back, direct I/O.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mman.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_readahead.h"
#include "miscfs/genfs/genfs_node.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/miscfs/genfs/genfs_env.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "sys/hw.h"
#include "ufs/ext2fs/ext2fs.h"

namespace {

// dir/big of the ext2 test tree.
uint8_t
big_byte(long i)
{
	return (uint8_t)('a' + (i * 7 + i / 1024) % 26);
}
constexpr long BIG_SIZE = 300 * 1024;

vaddr_t
map_file(struct vmspace *vs, struct vnode *vp, vsize_t len, vm_prot_t prot, int flags)
{
	vaddr_t va = 0x100000;
	const int error = uvm_mmap(&vs->vm_map, &va, len, prot, VM_PROT_ALL, flags, vp, 0, 0);
	KASSERT(error == 0);
	return va;
}

struct vm_page *
page_of(struct vnode *vp, off_t off)
{
	mutex_enter(vp->v_interlock);
	struct vm_page *pg = uvm_pagelookup(&vp->v_uobj, (voff_t)off);
	mutex_exit(vp->v_interlock);
	return pg;
}

int
putpages(struct vnode *vp, off_t lo, off_t hi, int flags)
{
	mutex_enter(vp->v_interlock);
	return VOP_PUTPAGES(vp, lo, hi, flags);
}

} // namespace

// Both block sizes: 1 KiB blocks (four a page, through the indirect
// blocks) and 4 KiB blocks (one a page).
KTEST(genfs_io, a_mapped_ext2_file_reads_as_mke2fs_wrote_it)
{
	struct vmspace *vs = genfs_env_boot();
	static const char *const opts[] = {"-b 1024", "-b 4096"};
	for (const char *o : opts) {
		struct mount *mp;
		KT_ASSERT(genfs_env_ext2(o, &mp) == 0);
		struct vnode *vp;
		KT_ASSERT(genfs_env_ext2_file(mp, "dir/big", &vp) == 0);
		KT_EXPECT_EQ(vp->v_size, BIG_SIZE);
		const vsize_t len = round_page((vsize_t)BIG_SIZE);
		const vaddr_t va = map_file(vs, vp, len, VM_PROT_READ, MAP_SHARED);
		long bad = -1;
		for (long i = 0; i < (long)len && bad < 0; i++) {
			uint8_t b = 0;
			KT_ASSERT(uvm_env_read(&vs->vm_map, va + (vaddr_t)i, &b) == 0);
			const uint8_t want = i < BIG_SIZE ? big_byte(i) : 0;
			if (b != want)
				bad = i;
		}
		KT_EXPECT_EQ(bad, -1L);
		// Read faults map file pages that the vnode owns, clean.
		struct vm_page *pg = page_of(vp, 8192);
		KT_ASSERT(pg != nullptr);
		KT_EXPECT_EQ(uvm_env_pa(&vs->vm_map, va + 8192), pg->phys_addr);
		KT_EXPECT((pg->flags & (PG_BUSY | PG_FAKE)) == 0);
		uvm_unmap(&vs->vm_map, va, va + len);
		vrele(vp);
		KT_ASSERT(genfs_env_ext2_unmount(mp) == 0);
	}
}

// Reads through the buffer-cache windows: the window fault asks the
// vnode pager, which reads through the file's block map.
KTEST(genfs_io, a_window_copy_of_an_ext2_file_matches_the_image)
{
	genfs_env_boot();
	struct mount *mp;
	KT_ASSERT(genfs_env_ext2("-b 1024", &mp) == 0);
	struct vnode *vp;
	KT_ASSERT(genfs_env_ext2_file(mp, "dir/big", &vp) == 0);
	const size_t n = 70000;
	char *buf = (char *)kmem_alloc(n, KM_SLEEP);
	struct iovec iov = {buf, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 100000;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	KT_ASSERT(ubc_uiomove(&vp->v_uobj, &uio, n, UVM_ADV_NORMAL, UBC_READ) == 0);
	long bad = -1;
	for (size_t i = 0; i < n && bad < 0; i++)
		if ((uint8_t)buf[i] != big_byte(100000 + (long)i))
			bad = (long)i;
	KT_EXPECT_EQ(bad, -1L);
	kmem_free(buf, n);
	vrele(vp);
}

namespace {

// len bytes at off through a window of the file's pages (w: into them).
int
window_rw(struct vnode *vp, bool w, void *buf, size_t len, off_t off)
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
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = ubc_uiomove(&vp->v_uobj, &uio, len, UVM_ADV_NORMAL,
	    w ? UBC_WRITE : UBC_READ);
	VOP_UNLOCK(vp);
	return error;
}

// The same through the file system's read and write operations.
int
vnode_rw(struct vnode *vp, bool w, void *buf, size_t len, off_t off)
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
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = w ? VOP_WRITE(vp, &uio, 0, curlwp->l_cred) :
	    VOP_READ(vp, &uio, 0, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error == 0 && uio.uio_resid != 0 ? EIO : error;
}

} // namespace

// A file's writes and its pages tell one story: a write lands in pages
// cached before it, a page dirtied through a window (never pushed) is
// what a read returns, a cut through a dirty page leaves zeros past it,
// and the disk has all of it after the unmount, as e2fsck and debugfs
// see it. Block sizes below and at the page size.
KTEST(genfs_io, writes_and_the_pages_of_an_ext2_file_agree)
{
	genfs_env_boot();
	static const char *const opts[] = {"-b 1024", "-b 4096"};
	static const char wrote[] = "written by write";
	static const char paged[] = "dirtied in a page";
	const off_t woff = 5000, poff = 9000;
	for (const char *o : opts) {
		struct mount *mp;
		KT_ASSERT(genfs_env_ext2(o, &mp, true) == 0);
		struct vnode *vp;
		KT_ASSERT(genfs_env_ext2_file(mp, "dir/big", &vp) == 0);
		char buf[64];
		KT_ASSERT(window_rw(vp, false, buf, sizeof(buf), woff) == 0);
		KT_EXPECT_EQ((uint8_t)buf[0], big_byte(woff));

		KT_ASSERT(vnode_rw(vp, true, (void *)wrote, sizeof(wrote), woff) == 0);
		memset(buf, 0, sizeof(buf));
		KT_ASSERT(window_rw(vp, false, buf, sizeof(buf), woff) == 0);
		KT_EXPECT(memcmp(buf, wrote, sizeof(wrote)) == 0);
		KT_EXPECT_EQ((uint8_t)buf[sizeof(wrote)], big_byte(woff + (long)sizeof(wrote)));

		KT_ASSERT(window_rw(vp, true, (void *)paged, sizeof(paged), poff) == 0);
		memset(buf, 0, sizeof(buf));
		KT_ASSERT(vnode_rw(vp, false, buf, sizeof(buf), poff - 1) == 0);
		KT_EXPECT_EQ((uint8_t)buf[0], big_byte(poff - 1));
		KT_EXPECT(memcmp(buf + 1, paged, sizeof(paged)) == 0);

		// Cut inside a dirty page and grown again: what lay past the cut
		// reads as zeros, through the pages and through the vnode.
		KT_ASSERT(window_rw(vp, true, (void *)paged, sizeof(paged), poff) == 0);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(ext2fs_truncate(vp, poff + 5, 0, curlwp->l_cred), 0);
		KT_EXPECT_EQ(ext2fs_truncate(vp, BIG_SIZE, 0, curlwp->l_cred), 0);
		VOP_UNLOCK(vp);
		static const char zeros[sizeof(paged)] = {};
		for (int how = 0; how < 2; how++) {
			memset(buf, 1, sizeof(buf));
			KT_ASSERT((how ? vnode_rw : window_rw)(vp, false, buf, sizeof(paged), poff) == 0);
			KT_EXPECT(memcmp(buf, paged, 5) == 0);
			KT_EXPECT(memcmp(buf + 5, zeros, sizeof(paged) - 5) == 0);
		}
		KT_EXPECT_EQ(vp->v_size, BIG_SIZE);
		vrele(vp);
		KT_ASSERT(genfs_env_ext2_unmount(mp) == 0);

		static char out[4096];
		struct ext2_img_req r = {nullptr, genfs_env_disk, sizeof(genfs_env_disk), 0, out,
			sizeof(out)};
		KT_EXPECT_EQ(hw_test_hook("ext2_fsck", (int64_t)(uintptr_t)&r), 0);
		const size_t n = BIG_SIZE + 1;
		char *cat = (char *)kmem_alloc(n, KM_SLEEP);
		r = {"cat dir/big", genfs_env_disk, sizeof(genfs_env_disk), 0, cat, n};
		KT_EXPECT_EQ(hw_test_hook("ext2_debugfs", (int64_t)(uintptr_t)&r), 0);
		KT_EXPECT(memcmp(cat + woff, wrote, sizeof(wrote)) == 0);
		KT_EXPECT(memcmp(cat + poff, paged, 5) == 0);
		KT_EXPECT(memcmp(cat + poff + 5, zeros, sizeof(paged) - 5) == 0);
		KT_EXPECT_EQ((uint8_t)cat[poff - 1], big_byte(poff - 1));
		KT_EXPECT_EQ((uint8_t)cat[BIG_SIZE - 1], 0);
		kmem_free(cat, n);
	}
}

// A read fault in a hole gives zeros mapped read-only and allocates
// nothing; the write fault that follows allocates the block, and the
// written page goes to the new block on the way out. Block sizes below,
// at and above the page size.
KTEST(genfs_io, a_hole_reads_as_zeros_until_a_write_allocates_it)
{
	struct vmspace *vs = genfs_env_boot();
	static const int bshifts[] = {10, 12, 13};
	int64_t base = 64;
	for (int bshift : bshifts) {
		const off_t bsize = (off_t)1 << bshift;
		const int step = (int)(bsize / DEV_BSIZE);
		// Three pages' worth of blocks; the middle page is a hole.
		const int nblk = (int)(3 * PAGE_SIZE / bsize) + (bsize > PAGE_SIZE ? 1 : 0);
		int64_t blocks[GTFS_MAXBLK];
		for (int i = 0; i < nblk; i++) {
			const off_t off = i * bsize;
			const bool hole = off < 2 * (off_t)PAGE_SIZE && off + bsize > (off_t)PAGE_SIZE;
			blocks[i] = hole ? -1 : base + i * step;
		}
		base += nblk * step;
		const off_t size = (off_t)MAX((off_t)3 * PAGE_SIZE, nblk * bsize);
		struct vnode *vp = gtfs_create(bshift, size, blocks, nblk);
		const vaddr_t va = map_file(vs, vp, (vsize_t)size, VM_PROT_READ | VM_PROT_WRITE,
		    MAP_SHARED);
		uint8_t b = 1;
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + PAGE_SIZE + 5, &b) == 0);
		KT_EXPECT_EQ(b, 0);
		struct vm_page *pg = page_of(vp, PAGE_SIZE);
		KT_ASSERT(pg != nullptr);
		KT_EXPECT((pg->flags & PG_RDONLY) != 0);
		KT_EXPECT_EQ(gtfs_allocs(vp), 0);
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + 2 * PAGE_SIZE + 7, &b) == 0);
		KT_EXPECT_EQ(b, gtfs_byte(2 * PAGE_SIZE + 7));

		KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE + 5, 0x5A) == 0);
		KT_EXPECT_EQ(gtfs_allocs(vp), 1);
		const int hb = (int)(PAGE_SIZE / bsize);	// first hole block
		const int64_t nb = gtfs_block(vp, bsize > PAGE_SIZE ? 0 : hb);
		KT_EXPECT(nb != -1);
		pg = page_of(vp, PAGE_SIZE);
		KT_EXPECT((pg->flags & PG_RDONLY) == 0);
		// The other bytes of the new block are zeros, never the disk's.
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + PAGE_SIZE + 6, &b) == 0);
		KT_EXPECT_EQ(b, 0);

		KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
		const int64_t at = gtfs_block(vp, (int)(PAGE_SIZE / bsize)) * DEV_BSIZE +
		    (bsize > PAGE_SIZE ? (int64_t)PAGE_SIZE : 0);
		KT_EXPECT_EQ(genfs_env_disk[at + 5], 0x5A);
		KT_EXPECT_EQ(genfs_env_disk[at + 6], 0);
		uvm_unmap(&vs->vm_map, va, va + (vaddr_t)size);
	}
}

// What lies past the file's last block is never read into its last
// page: zeros there, whatever the disk holds after the block.
KTEST(genfs_io, the_last_page_past_the_last_block_is_zeros)
{
	struct vmspace *vs = genfs_env_boot();
	int64_t blocks[8];
	for (int i = 0; i < 8; i++)
		blocks[i] = 64 + 2 * i;
	struct vnode *vp = gtfs_create(10, 8 * 1024, blocks, 8);
	uvm_vnp_setsize(vp, 5000);
	const vaddr_t va = map_file(vs, vp, 2 * PAGE_SIZE, VM_PROT_READ, MAP_SHARED);
	const int64_t readbytes = genfs_env_readbytes;
	uint8_t b = 0;
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + 4999, &b) == 0);
	KT_EXPECT_EQ(b, gtfs_byte(4999));
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + 5120, &b) == 0);
	KT_EXPECT_EQ(b, 0);
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + 8191, &b) == 0);
	KT_EXPECT_EQ(b, 0);
	KT_EXPECT_EQ(genfs_env_readbytes - readbytes, 1024);
}

// Dirty pages go out in one cluster per run; a second clean-all flush
// finds nothing to write and takes the file off the syncer's worklist.
KTEST(genfs_io, putpages_writes_a_cluster_then_leaves_the_worklist)
{
	struct vmspace *vs = genfs_env_boot();
	int64_t blocks[8];
	for (int i = 0; i < 8; i++)
		blocks[i] = 64 + 8 * i;
	struct vnode *vp = gtfs_create(12, 8 * PAGE_SIZE, blocks, 8);
	const vaddr_t va = map_file(vs, vp, 8 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    MAP_SHARED);
	for (int i = 2; i < 6; i++)
		KT_ASSERT(uvm_env_write(&vs->vm_map, va + (vaddr_t)i * PAGE_SIZE + 1, (uint8_t)i) == 0);
	KT_EXPECT((vp->v_iflag & VI_ONWORKLST) != 0);
	const int writes = genfs_env_writes;
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(genfs_env_writes - writes, 1);
	for (int i = 2; i < 6; i++) {
		KT_EXPECT_EQ(genfs_env_disk[blocks[i] * DEV_BSIZE + 1], i);
		KT_EXPECT_EQ(genfs_env_disk[blocks[i] * DEV_BSIZE + 2], gtfs_byte(i * 4096 + 2));
	}
	KT_EXPECT_EQ(vp->v_numoutput, 0);
	KT_EXPECT((vp->v_iflag & VI_ONWORKLST) != 0);
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(genfs_env_writes - writes, 1);
	KT_EXPECT((vp->v_iflag & VI_ONWORKLST) == 0);
	// Written back pages are write-protected: a new store dirties again.
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 3 * PAGE_SIZE, 9) == 0);
	KT_EXPECT((vp->v_iflag & VI_ONWORKLST) != 0);
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_FREE | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(genfs_env_disk[blocks[3] * DEV_BSIZE], 9);
	KT_EXPECT_EQ(vp->v_uobj.uo_npages, 0);
}

KTEST(genfs_io, putpages_busyfail_returns_the_busy_page)
{
	struct vmspace *vs = genfs_env_boot();
	const int64_t blocks[] = {64, 72};
	struct vnode *vp = gtfs_create(12, 2 * PAGE_SIZE, blocks, 2);
	const vaddr_t va = map_file(vs, vp, 2 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    MAP_SHARED);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE, 1) == 0);
	struct vm_page *pg = page_of(vp, PAGE_SIZE);
	mutex_enter(vp->v_interlock);
	pg->flags |= PG_BUSY;
	struct vm_page *busy = nullptr;
	KT_EXPECT_EQ(genfs_do_putpages(vp, 0, 0, PGO_CLEANIT | PGO_BUSYFAIL | PGO_ALLPAGES, &busy),
	    EDEADLK);
	KT_EXPECT_EQ(busy, pg);
	mutex_enter(vp->v_interlock);
	pg->flags &= ~PG_BUSY;
	mutex_exit(vp->v_interlock);
}

// An asynchronous page-in returns at once; the "aiodoned" queue finishes
// it, leaving the pages valid and unbusy.
KTEST(genfs_io, an_asynchronous_page_in_completes_through_aiodoned)
{
	genfs_env_boot();
	const int64_t blocks[] = {64, 72, 80, 88};
	struct vnode *vp = gtfs_create(12, 4 * PAGE_SIZE, blocks, 4);
	int count = 4;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, nullptr, &count, 0, VM_PROT_READ, 0, 0), 0);
	struct vm_page *pg = page_of(vp, 3 * PAGE_SIZE);
	KT_ASSERT(pg != nullptr);
	mutex_enter(vp->v_interlock);
	while ((pg->flags & PG_BUSY) != 0) {
		pg->flags |= PG_WANTED;
		mtsleep(pg, PNORELOCK, "test", 0, vp->v_interlock);
		mutex_enter(vp->v_interlock);
	}
	KT_EXPECT((pg->flags & PG_FAKE) == 0);
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(((uint8_t *)(KERNEL_BASE + pg->phys_addr))[17], gtfs_byte(3 * 4096 + 17));
}

namespace {

// A synchronous read of count pages from 0 into pgs; the error.
int
read_pages(struct vnode *vp, struct vm_page **pgs, int *count)
{
	memset(pgs, 0, sizeof(pgs[0]) * (size_t)*count);
	mutex_enter(vp->v_interlock);
	const int error = VOP_GETPAGES(vp, 0, pgs, count, 0, VM_PROT_READ, 0, PGO_SYNCIO);
	KT_EXPECT(!mutex_owned(vp->v_interlock));
	return error;
}

void
unbusy_pages(struct vnode *vp, struct vm_page **pgs, int n)
{
	mutex_enter(vp->v_interlock);
	mutex_enter(&uvm_pageqlock);
	uvm_page_unbusy(pgs, n);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(vp->v_interlock);
}

} // namespace

// Pages in memory are handed out again, busy, as a read leaves them; an
// invalid one among them is read from the disk; none past the end.
KTEST(genfs_io, a_read_of_pages_in_memory_hands_them_out_and_reads_an_invalid_one)
{
	genfs_env_boot();
	const int64_t blocks[] = {96, 104, 112};
	struct vnode *vp = gtfs_create(12, 3 * PAGE_SIZE, blocks, 3);
	struct vm_page *pgs[4], *first[3];
	int count = 4;
	KT_ASSERT(read_pages(vp, pgs, &count) == 0);
	KT_ASSERT(count == 3);
	memcpy(first, pgs, sizeof(first));
	unbusy_pages(vp, pgs, 3);

	count = 4;
	KT_ASSERT(read_pages(vp, pgs, &count) == 0);
	KT_EXPECT_EQ(count, 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT(pgs[i] == first[i]);
		KT_EXPECT((pgs[i]->flags & PG_BUSY) != 0);
	}
	KT_EXPECT(pgs[3] == nullptr);
	unbusy_pages(vp, pgs, 3);

	// Page 1 no longer valid: read again, not handed out as it is.
	uint8_t *bytes = (uint8_t *)(KERNEL_BASE + first[1]->phys_addr);
	memset(bytes, 0xEE, PAGE_SIZE);
	mutex_enter(vp->v_interlock);
	first[1]->flags |= PG_FAKE;
	mutex_exit(vp->v_interlock);
	count = 3;
	KT_ASSERT(read_pages(vp, pgs, &count) == 0);
	KT_ASSERT(count == 3 && pgs[1] != nullptr);
	KT_EXPECT((pgs[1]->flags & PG_FAKE) == 0);
	bytes = (uint8_t *)(KERNEL_BASE + pgs[1]->phys_addr);
	KT_EXPECT_EQ(bytes[9], gtfs_byte(PAGE_SIZE + 9));
	KT_EXPECT_EQ(bytes[PAGE_SIZE - 1], gtfs_byte(2 * PAGE_SIZE - 1));
	unbusy_pages(vp, pgs, 3);
}

// 1000 bytes at offset 512 into a 512-aligned buffer: 512 move directly,
// 488 are left to buffered I/O. A write over a hole goes none of the way.
KTEST(genfs_io, direct_io_moves_the_aligned_part_and_leaves_the_rest)
{
	struct vmspace *vs = genfs_env_boot();
	const int64_t blocks[] = {64, -1};
	struct vnode *vp = gtfs_create(12, 2 * PAGE_SIZE, blocks, 2);
	vaddr_t ubuf = 0x400000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &ubuf, 2 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_ALL, MAP_PRIVATE | MAP_ANON, nullptr, 0, 0) == 0);
	const int reads = genfs_env_reads;
	struct iovec iov = {(void *)(ubuf + 512), 1000};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 512;
	uio.uio_resid = 1000;
	uio.uio_rw = UIO_READ;
	uio.uio_vmspace = vs;
	genfs_directio(vp, &uio, IO_DIRECT);
	KT_EXPECT_EQ(uio.uio_resid, 488);
	KT_EXPECT_EQ(uio.uio_offset, 1024);
	KT_EXPECT_EQ(genfs_env_reads - reads, 1);
	uint8_t b = 0;
	KT_ASSERT(uvm_env_read(&vs->vm_map, ubuf + 512, &b) == 0);
	KT_EXPECT_EQ(b, gtfs_byte(512));
	KT_ASSERT(uvm_env_read(&vs->vm_map, ubuf + 1023, &b) == 0);
	KT_EXPECT_EQ(b, gtfs_byte(1023));
	KT_EXPECT(page_of(vp, 0) == nullptr);

	iov = {(void *)ubuf, 1024};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = PAGE_SIZE;
	uio.uio_resid = 1024;
	uio.uio_rw = UIO_WRITE;
	const int writes = genfs_env_writes;
	genfs_directio(vp, &uio, IO_DIRECT);
	KT_EXPECT_EQ(uio.uio_resid, 1024);
	KT_EXPECT_EQ(genfs_env_writes, writes);
}

namespace {

// A 2 MiB file of contiguous 32 KiB blocks.
struct vnode *
bigfile(void)
{
	int64_t blocks[GTFS_MAXBLK];
	for (int i = 0; i < GTFS_MAXBLK; i++)
		blocks[i] = 64 + 64 * i;
	return gtfs_create(15, (off_t)GTFS_MAXBLK << 15, blocks, GTFS_MAXBLK);
}

} // namespace

// In 8 KiB steps the window widens by 8 KiB a request up to 512 KiB, and
// I/O starts only once 128 KiB or more lie ahead of what was started; the
// same chunk again just before the window leaves it alone.
KTEST(genfs_io, sequential_reads_widen_the_read_ahead_window)
{
	genfs_env_boot();
	struct vnode *vp = bigfile();
	struct uvm_object *uobj = &vp->v_uobj;
	struct uvm_ractx *ra = uvm_ra_allocctx();
	KT_ASSERT(ra != nullptr);
	const int reads = genfs_env_reads;
	mutex_enter(uobj->vmobjlock);
	uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, 0, 8192);
	KT_EXPECT_EQ(ra->ra_winsize, 0x10000u);
	KT_EXPECT_EQ(ra->ra_winstart, 8192);
	off_t off = 8192;
	for (int i = 1; i < 8; i++, off += 8192) {
		uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, off, 8192);
		KT_EXPECT_EQ(ra->ra_winsize, 0x10000u + 8192u * (unsigned)i);
	}
	// 120 KiB ahead is not enough; the window then reaches 128 KiB and
	// the next request starts the I/O.
	uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, off, 8192);
	KT_EXPECT_EQ(ra->ra_winsize, 0x20000u);
	KT_EXPECT_EQ(genfs_env_reads, reads);
	off += 8192;
	uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, off, 8192);
	KT_EXPECT_GT(genfs_env_reads, reads);
	KT_EXPECT_GE(ra->ra_next, off + 0x20000);
	const off_t winstart = ra->ra_winstart;
	const size_t winsize = ra->ra_winsize;
	uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, winstart - 8192, 8192);
	KT_EXPECT_EQ(ra->ra_winstart, winstart);
	KT_EXPECT_EQ(ra->ra_winsize, winsize);
	for (off += 8192; off < 0x100000; off += 8192)
		uvm_ra_request(ra, UVM_ADV_NORMAL, uobj, off, 8192);
	KT_EXPECT_EQ(ra->ra_winsize, 0x80000u);
	mutex_exit(uobj->vmobjlock);
	uvm_ra_freectx(ra);
}

KTEST(genfs_io, readahead_reads_at_most_512_kib)
{
	genfs_env_boot();
	struct vnode *vp = bigfile();
	const int64_t bytes = genfs_env_readbytes;
	KT_EXPECT_EQ(uvm_readahead(&vp->v_uobj, 0, 0x100000), 0);
	KT_EXPECT_EQ(genfs_env_readbytes - bytes, 0x80000);
}

// The will-need advice reads ahead of the mapped file's range.
KTEST(genfs_io, willneed_advice_reads_the_mapped_range_ahead)
{
	struct vmspace *vs = genfs_env_boot();
	struct vnode *vp = bigfile();
	const vaddr_t va = map_file(vs, vp, 0x200000, VM_PROT_READ, MAP_SHARED);
	const int64_t bytes = genfs_env_readbytes;
	KT_EXPECT_EQ(uvm_map_willneed(&vs->vm_map, va + 0x100000, va + 0x140000), 0);
	KT_EXPECT_EQ(genfs_env_readbytes - bytes, 0x40000);
	KT_EXPECT(page_of(vp, 0x13F000) != nullptr);
	KT_EXPECT(page_of(vp, 0xFF000) == nullptr);
}

// Faults through the vnode pager give a regular file its context.
KTEST(genfs_io, a_read_fault_starts_read_ahead)
{
	struct vmspace *vs = genfs_env_boot();
	struct vnode *vp = bigfile();
	const vaddr_t va = map_file(vs, vp, 0x200000, VM_PROT_READ, MAP_SHARED);
	uint8_t b = 0;
	for (vaddr_t o = 0; o < 0x40000; o += PAGE_SIZE)
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + o, &b) == 0);
	KT_EXPECT(vp->v_ractx != nullptr);
	KT_EXPECT_EQ(b, gtfs_byte(0x40000 - PAGE_SIZE));
}

// A file system that only reads and writes: faults read pages with its
// read operation, and the flush writes them back with its write.
KTEST(genfs_io, compat_pages_move_through_read_and_write)
{
	struct vmspace *vs = genfs_env_boot();
	uint8_t *data;
	int *writes;
	struct vnode *vp = ctfs_create(&data, &writes);
	const vaddr_t va = map_file(vs, vp, 4 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    MAP_SHARED);
	uint8_t b = 0;
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + 2 * PAGE_SIZE + 11, &b) == 0);
	KT_EXPECT_EQ(b, gtfs_byte(2 * PAGE_SIZE + 11));
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 2 * PAGE_SIZE + 11, 0xA5) == 0);
	KT_EXPECT_EQ(data[2 * PAGE_SIZE + 11], gtfs_byte(2 * PAGE_SIZE + 11));
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(*writes, 1);
	KT_EXPECT_EQ(data[2 * PAGE_SIZE + 11], 0xA5);
	KT_EXPECT_EQ(vp->v_numoutput, 0);
	struct vm_page *pg = page_of(vp, 2 * PAGE_SIZE);
	KT_ASSERT(pg != nullptr);
	KT_EXPECT((pg->flags & PG_BUSY) == 0);
}

// Of such a file, the page starting exactly at its end is past it.
KTEST(genfs_io, compat_pages_stop_at_the_end_of_the_file)
{
	genfs_env_boot();
	uint8_t *data;
	int *writes;
	struct vnode *vp = ctfs_create(&data, &writes);
	KT_ASSERT_EQ(vp->v_size % PAGE_SIZE, 0);
	struct vm_page *pgs[1] = {nullptr};
	int count = 1;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, vp->v_size, pgs, &count, 0, VM_PROT_READ, 0, PGO_SYNCIO),
	    EINVAL);
	KT_EXPECT(page_of(vp, vp->v_size) == nullptr);
}

// A write that covers whole pages fetches them busy without reading them;
// the flush takes the new bytes to the file's blocks.
KTEST(genfs_io, an_overwriting_window_write_reads_nothing)
{
	genfs_env_boot();
	const int64_t blocks[] = {64, 72, 80, 88};
	struct vnode *vp = gtfs_create(12, 4 * PAGE_SIZE, blocks, 4);
	static char data[2 * PAGE_SIZE];
	memset(data, 'W', sizeof(data));
	struct iovec iov = {data, sizeof(data)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = PAGE_SIZE;
	uio.uio_resid = (int)sizeof(data);
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	const int reads = genfs_env_reads;
	KT_ASSERT(ubc_uiomove(&vp->v_uobj, &uio, sizeof(data), UVM_ADV_NORMAL,
	    UBC_WRITE | UBC_FAULTBUSY) == 0);
	KT_EXPECT_EQ(genfs_env_reads, reads);
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(genfs_env_disk[blocks[1] * DEV_BSIZE], 'W');
	KT_EXPECT_EQ(genfs_env_disk[blocks[2] * DEV_BSIZE + 4095], 'W');
	KT_EXPECT_EQ(genfs_env_disk[blocks[3] * DEV_BSIZE], gtfs_byte(3 * PAGE_SIZE));
}

namespace {

// No data block of the vnode is in the buffer cache (its indirect blocks,
// negative block numbers, are metadata and may be).
bool
no_buffers(struct vnode *vp)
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

} // namespace

// One copy of a regular file's data: read(2) fills the page a shared
// mapping then maps, a store through the mapping is what the next read
// returns without any flush, a write lands in the mapped page, and none of
// it puts a block of the file in the buffer cache. The disk has both
// changes after the unmount. Block sizes below and at the page size.
KTEST(genfs_io, read_write_and_a_shared_mapping_of_an_ext2_file_share_one_page)
{
	struct vmspace *vs = genfs_env_boot();
	static const char *const opts[] = {"-b 1024", "-b 4096"};
	const off_t off = 8192 + 100;
	for (const char *o : opts) {
		struct mount *mp;
		KT_ASSERT(genfs_env_ext2(o, &mp, true) == 0);
		struct vnode *vp;
		KT_ASSERT(genfs_env_ext2_file(mp, "dir/big", &vp) == 0);
		char buf[64];
		KT_ASSERT(vnode_rw(vp, false, buf, sizeof(buf), off) == 0);
		KT_EXPECT_EQ((uint8_t)buf[0], big_byte(off));
		struct vm_page *pg = page_of(vp, 8192);
		KT_ASSERT(pg != nullptr);
		KT_EXPECT(no_buffers(vp));

		const vsize_t len = round_page((vsize_t)BIG_SIZE);
		const vaddr_t va = map_file(vs, vp, len, VM_PROT_READ | VM_PROT_WRITE, MAP_SHARED);
		uint8_t b = 0;
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + (vaddr_t)off, &b) == 0);
		KT_EXPECT_EQ(b, big_byte(off));
		KT_EXPECT_EQ(uvm_env_pa(&vs->vm_map, va + 8192), pg->phys_addr);
		KT_ASSERT(uvm_env_write(&vs->vm_map, va + (vaddr_t)off, 0xA5) == 0);
		KT_ASSERT(vnode_rw(vp, false, buf, sizeof(buf), off) == 0);
		KT_EXPECT_EQ((uint8_t)buf[0], 0xA5);
		KT_EXPECT_EQ((uint8_t)buf[1], big_byte(off + 1));

		static const char wrote = 'x';
		KT_ASSERT(vnode_rw(vp, true, (void *)&wrote, 1, off + 1) == 0);
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + (vaddr_t)off + 1, &b) == 0);
		KT_EXPECT_EQ(b, (uint8_t)wrote);
		KT_EXPECT_EQ(page_of(vp, 8192), pg);
		KT_EXPECT(no_buffers(vp));
		uvm_unmap(&vs->vm_map, va, va + len);
		vrele(vp);
		KT_ASSERT(genfs_env_ext2_unmount(mp) == 0);

		static char out[4096];
		struct ext2_img_req r = {nullptr, genfs_env_disk, sizeof(genfs_env_disk), 0, out,
			sizeof(out)};
		KT_EXPECT_EQ(hw_test_hook("ext2_fsck", (int64_t)(uintptr_t)&r), 0);
		const size_t n = BIG_SIZE + 1;
		char *cat = (char *)kmem_alloc(n, KM_SLEEP);
		r = {"cat dir/big", genfs_env_disk, sizeof(genfs_env_disk), 0, cat, n};
		KT_EXPECT_EQ(hw_test_hook("ext2_debugfs", (int64_t)(uintptr_t)&r), 0);
		KT_EXPECT_EQ((uint8_t)cat[off], 0xA5);
		KT_EXPECT_EQ(cat[off + 1], wrote);
		KT_EXPECT_EQ((uint8_t)cat[off + 2], big_byte(off + 2));
		kmem_free(cat, n);
	}
}

// Of a file that only reads and writes: a page asked for without waiting
// is handed out only when in memory; a failed read gives its error and
// leaves no page behind; a failed write back gives its error; the file's
// operations are called with no I/O flags.
KTEST(genfs_io, compat_pages_report_their_files_errors_and_take_only_resident_pages_locked)
{
	struct vmspace *vs = genfs_env_boot();
	uint8_t *data;
	int *writes;
	struct vnode *vp = ctfs_create(&data, &writes);
	struct vm_page *pgs[1] = {nullptr};
	int count = 1;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, PAGE_SIZE, pgs, &count, 0, VM_PROT_READ, 0, PGO_LOCKED),
	    EBUSY);
	mutex_exit(vp->v_interlock);
	KT_EXPECT(pgs[0] == nullptr);

	ctfs_error = EIO;
	count = 1;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, PAGE_SIZE, pgs, &count, 0, VM_PROT_READ, 0, PGO_SYNCIO),
	    EIO);
	KT_EXPECT(page_of(vp, PAGE_SIZE) == nullptr);
	KT_EXPECT_EQ(ctfs_ioflag, 0);

	ctfs_error = 0;
	ctfs_ioflag = -1;
	const vaddr_t va = map_file(vs, vp, 4 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    MAP_SHARED);
	uint8_t b = 0;
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + PAGE_SIZE + 5, &b) == 0);
	KT_EXPECT_EQ(b, gtfs_byte(PAGE_SIZE + 5));
	KT_EXPECT_EQ(ctfs_ioflag, 0);
	pgs[0] = nullptr;
	count = 1;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, PAGE_SIZE, pgs, &count, 0, VM_PROT_READ, 0, PGO_LOCKED), 0);
	mutex_exit(vp->v_interlock);
	KT_EXPECT(pgs[0] != nullptr && pgs[0] == page_of(vp, PAGE_SIZE));
	if (pgs[0] != nullptr) {
		mutex_enter(vp->v_interlock);
		mutex_enter(&uvm_pageqlock);
		uvm_page_unbusy(pgs, 1);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(vp->v_interlock);
	}

	KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE + 5, 0x5A) == 0);
	ctfs_error = ENOSPC;
	ctfs_ioflag = -1;
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), ENOSPC);
	KT_EXPECT_EQ(ctfs_ioflag, 0);
	KT_EXPECT_EQ(data[PAGE_SIZE + 5], gtfs_byte(PAGE_SIZE + 5));
	KT_EXPECT_EQ(vp->v_numoutput, 0);
	ctfs_error = 0;
}

// A page-out of one dirty page takes its dirty neighbours along in one
// cluster of at most 16 pages: at most 8 before it (the nearest, up to
// the first clean one), then as many after as fill it; one device write
// each, the pages outside the cluster still dirty and their bytes on the
// disk untouched.
KTEST(genfs_io, a_page_out_clusters_at_most_eight_before_and_sixteen_in_all)
{
	struct vmspace *vs = genfs_env_boot();
	constexpr int N = 24;
	int64_t blocks[N];
	for (int i = 0; i < N; i++)
		blocks[i] = 64 + 8 * i;
	struct vnode *vp = gtfs_create(12, N * PAGE_SIZE, blocks, N);
	const vaddr_t va = map_file(vs, vp, N * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    MAP_SHARED);
	for (int i = 0; i < N; i++)
		KT_ASSERT(uvm_env_write(&vs->vm_map, va + (vaddr_t)i * PAGE_SIZE + 1,
		    (uint8_t)(0x80 + i)) == 0);
	struct {
		int page;		// the one page asked for
		int first, last;	// the cluster written
	} const steps[] = {
		{10, 2, 17},
		{0, 0, 1},
		{23, 18, 23},
	};
	bool written[N] = {};
	for (const auto &s : steps) {
		const int writes = genfs_env_writes;
		const int64_t bytes = genfs_env_writebytes;
		KT_EXPECT_EQ(putpages(vp, (off_t)s.page * PAGE_SIZE, (off_t)(s.page + 1) * PAGE_SIZE,
		    PGO_CLEANIT | PGO_SYNCIO), 0);
		KT_EXPECT_EQ(genfs_env_writes - writes, 1);
		KT_EXPECT_EQ(genfs_env_writebytes - bytes, (int64_t)(s.last - s.first + 1) * PAGE_SIZE);
		for (int i = s.first; i <= s.last; i++)
			written[i] = true;
		for (int i = 0; i < N; i++) {
			const uint8_t want = written[i] ? (uint8_t)(0x80 + i) : gtfs_byte(i * 4096 + 1);
			if (genfs_env_disk[blocks[i] * DEV_BSIZE + 1] != want)
				ktest_fail_values(__FILE__, __LINE__, "page on disk", i,
				    genfs_env_disk[blocks[i] * DEV_BSIZE + 1]);
		}
	}
	// Every page was in one of them: nothing is left to write.
	const int writes = genfs_env_writes;
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(genfs_env_writes, writes);
}

// A page-in at the end of a file: pages up to the block holding the last
// byte are given (a file of two pages and a half in blocks of a page has
// three), a request starting at or past that end is EINVAL, one that
// runs past it is cut; the last page is its block as the disk holds it,
// the bytes past the file's end included.
KTEST(genfs_io, a_page_in_stops_at_the_block_holding_the_last_byte)
{
	genfs_env_boot();
	const int64_t blocks[] = {96, 104, 112, 120};
	const off_t size = 2 * PAGE_SIZE + PAGE_SIZE / 2;
	struct vnode *vp = gtfs_create(12, size, blocks, 4);
	struct {
		int page, count;
		int error, got;
	} const cases[] = {
		{0, 4, 0, 3}, {1, 4, 0, 2}, {2, 1, 0, 1}, {2, 2, 0, 1}, {3, 1, EINVAL, 0},
		{4, 1, EINVAL, 0},
	};
	for (const auto &c : cases) {
		struct vm_page *pgs[4] = {};
		int count = c.count;
		mutex_enter(vp->v_interlock);
		const int error = VOP_GETPAGES(vp, (off_t)c.page * PAGE_SIZE, pgs, &count, 0,
		    VM_PROT_READ, 0, PGO_SYNCIO);
		KT_EXPECT(!mutex_owned(vp->v_interlock));
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "page-in at page", c.page, error);
		if (error != 0)
			continue;
		KT_EXPECT_EQ(count, c.got);
		for (int i = 0; i < count; i++)
			KT_EXPECT(pgs[i] != nullptr && (pgs[i]->flags & PG_FAKE) == 0);
		for (int i = count; i < 4; i++)
			KT_EXPECT(pgs[i] == nullptr);
		if (c.page + count == 3) {
			const uint8_t *last = (const uint8_t *)(KERNEL_BASE +
			    pgs[count - 1]->phys_addr);
			KT_EXPECT_EQ(last[PAGE_SIZE / 2 - 1], gtfs_byte(size - 1));
			// The block is read whole: what the disk holds past the end.
			KT_EXPECT_EQ(last[PAGE_SIZE - 1], gtfs_byte(3 * PAGE_SIZE - 1));
		}
		unbusy_pages(vp, pgs, count);
	}
}
