// Pages of log-structured files over the real VM system: a volume made by
// the python writer on the memory disk, its files mapped, stored into,
// paged out by the page-out operation's callers (the page daemon too)
// and checked by the python checker after the unmount.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mman.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/device.h"
#include "sys/dkio.h"
#include "sys/syscallvar.h"
#include "sys/sysctl.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_vnode.h"
#include "miscfs/genfs/genfs_node.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/fs.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/miscfs/genfs/genfs_env.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/ufs/lfs/lfs_img_hook.h"

namespace {

struct vmspace *
boot(void)
{
	struct vmspace *vs = genfs_env_boot();
	KASSERT(vfs_attach(&lfs_vfsops) == 0);
	return vs;
}

uint64_t volsize;

int
mount_lfs(const char *args, struct mount **mpp, int flags = 0)
{
	// No arguments: the volume the last unmount left.
	if (args != nullptr) {
		struct lfs_img_req r = {args, genfs_env_disk, sizeof(genfs_env_disk), 0, nullptr,
			0};
		if (hw_test_hook("lfs_mkimage", (int64_t)(uintptr_t)&r) != 0)
			return EIO;
		volsize = r.volsize;
	}
	struct vnode *devvp = genfs_env_devvp();
	struct mount *mp = vfs_mountalloc(&lfs_vfsops, nullptr);
	mp->mnt_flag = flags;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, FREAD | FWRITE, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		vref(devvp);
		error = lfs_mountfs(devvp, mp, curlwp);
		// A refused mount leaves the device to its opener.
		if (error != 0) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, FREAD | FWRITE, FSCRED);
			VOP_UNLOCK(devvp);
			vrele(devvp);
		}
	}
	if (error != 0) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	*mpp = mp;
	return 0;
}

// Unmounts and runs the checker: its status (0 when it found nothing).
int
unmount_and_check(struct mount *mp, char *out, size_t outlen)
{
	int error = VFS_SYNC(mp, MNT_WAIT, FSCRED);
	if (error == 0)
		error = lfs_unmount(mp, 0);
	if (error != 0)
		return -error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	struct lfs_img_req r = {nullptr, genfs_env_disk, sizeof(genfs_env_disk), volsize, out,
		outlen};
	return (int)hw_test_hook("lfs_check", (int64_t)(uintptr_t)&r);
}

int
lookup_file(struct mount *mp, const char *name, struct vnode **vpp)
{
	struct vnode *dvp;
	int error = VFS_ROOT(mp, &dvp);
	if (error != 0)
		return error;
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_flags = ISLASTCN;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *vp;
	error = VOP_LOOKUP(dvp, &vp, &cn);
	vput(dvp);
	if (error != 0)
		return error;
	VOP_UNLOCK(vp);
	*vpp = vp;
	return 0;
}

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

vaddr_t
map_file(struct vmspace *vs, struct vnode *vp, vsize_t len)
{
	vaddr_t va = 0x100000;
	const int error = uvm_mmap(&vs->vm_map, &va, len, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_ALL, MAP_SHARED, vp, 0, 0);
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

int
dirty_buffers(struct vnode *vp)
{
	int n = 0;
	mutex_enter(&bufcache_lock);
	struct buf *bp;
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs)
		n++;
	mutex_exit(&bufcache_lock);
	return n;
}

struct lfs *
lfs_of(struct mount *mp)
{
	return (struct lfs *)VFSTOUFS(mp)->um_fs;
}

// "twelve" of the sample tree.
uint8_t
twelve_byte(off_t i)
{
	return (uint8_t)((i * 7) & 255);
}

bool
on_pchain(struct lfs *fs, struct inode *ip, int *count)
{
	int n = 0;
	mutex_enter(&lfs_lock);
	struct inode *q;
	TAILQ_FOREACH(q, &fs->lfs_pchainhd, i_lfs_pchain)
		n += q == ip;
	mutex_exit(&lfs_lock);
	*count = n;
	return (ip->i_flag & IN_PAGING) != 0;
}

} // namespace

// Stores through a shared mapping reach the log through msync's page-out,
// for both versions and for blocks of one and of two pages: the checker
// passes and the bytes are what a fresh mount reads.
KTEST(lfs_pages, stores_through_a_mapping_reach_the_log)
{
	struct vmspace *vs = boot();
	static const char *const vols[] = {"version=2 nseg=12", "version=1 nseg=12",
		"version=2 bsize=8192 segblocks=32 nseg=12"};
	for (const char *args : vols) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(args, &mp) == 0);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		const off_t size = vp->v_size;
		const vaddr_t va = map_file(vs, vp, round_page((vsize_t)size));
		uint8_t b = 0;
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + 4100, &b) == 0);
		KT_EXPECT_EQ(b, twelve_byte(4100));
		// Reading the pages leaves the inode as it was; writing them
		// marks it changed, counted once.
		KT_EXPECT(!(VTOI(vp)->i_flag & IN_MODIFIED));
		const int32_t uinodes = lfs_of(mp)->lfs_sb.lfs_uinodes;
		for (off_t o = 0; o < size; o += 3000)
			KT_ASSERT(uvm_env_write(&vs->vm_map, va + (vaddr_t)o, 0xA5) == 0);
		KT_EXPECT(VTOI(vp)->i_flag & IN_MODIFIED);
		KT_EXPECT_EQ(lfs_of(mp)->lfs_sb.lfs_uinodes, uinodes + 1);
		KT_EXPECT((vp->v_iflag & VI_ONWORKLST) != 0);
		// msync(MS_SYNC): the pages into buffers, the file into the log.
		KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES), 0);
		KT_EXPECT_EQ(dirty_buffers(vp), 0);
		char buf[16];
		KT_ASSERT(vnode_rw(vp, false, buf, 2, 3000) == 0);
		KT_EXPECT_EQ((uint8_t)buf[0], 0xA5);
		KT_EXPECT_EQ((uint8_t)buf[1], twelve_byte(3001));
		uvm_unmap(&vs->vm_map, va, va + round_page((vsize_t)size));
		vrele(vp);
		static char out[65536];
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		if (strstr(out, "\"problems\": []") == nullptr)
			printf("%s: %.2000s\n", args, out);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
		// Read back from a fresh mount of what the disk now holds.
		struct mount *mp2 = vfs_mountalloc(&lfs_vfsops, nullptr);
		struct vnode *devvp = genfs_env_devvp();
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		KT_ASSERT(VOP_OPEN(devvp, FREAD | FWRITE, FSCRED) == 0);
		VOP_UNLOCK(devvp);
		vref(devvp);
		KT_ASSERT(lfs_mountfs(devvp, mp2, curlwp) == 0);
		KT_ASSERT(lookup_file(mp2, "twelve", &vp) == 0);
		int bad = 0;
		for (off_t o = 0; o < size; o += 1) {
			KT_ASSERT(vnode_rw(vp, false, buf, 1, o) == 0);
			const uint8_t want = o % 3000 == 0 ? 0xA5 : twelve_byte(o);
			bad += (uint8_t)buf[0] != want;
		}
		KT_EXPECT_EQ(bad, 0);
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp2, out, sizeof(out)), 0);
	}
}

// The edge cases of the page-out operation on one file.
KTEST(lfs_pages, putpages_edge_cases)
{
	struct vmspace *vs = boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct inode *ip = VTOI(vp);
	const off_t size = vp->v_size;
	const vaddr_t va = map_file(vs, vp, round_page((vsize_t)size));

	// Clean pages are freed, nothing written, no buffer made dirty.
	uint8_t b;
	for (int i = 0; i < 3; i++)
		KT_ASSERT(uvm_env_read(&vs->vm_map, va + (vaddr_t)i * PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(vp->v_uobj.uo_npages, 3);
	const int writes = genfs_env_writes;
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_FREE | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(vp->v_uobj.uo_npages, 0);
	KT_EXPECT_EQ(genfs_env_writes, writes);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);

	// The page daemon's page-out of a dirty page: EWOULDBLOCK, the inode
	// queued once, the page wired and marked for the writer.
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE + 5, 0x5A) == 0);
	struct vm_page *pg = page_of(vp, PAGE_SIZE);
	KT_ASSERT(pg != nullptr);
	struct lwp *was = uvm.pagedaemon_lwp;
	uvm.pagedaemon_lwp = curlwp;
	KT_EXPECT_EQ(putpages(vp, PAGE_SIZE, 2 * PAGE_SIZE, PGO_CLEANIT | PGO_FREE), EWOULDBLOCK);
	KT_EXPECT_EQ(putpages(vp, PAGE_SIZE, 2 * PAGE_SIZE, PGO_CLEANIT | PGO_FREE), EWOULDBLOCK);
	int n = 0;
	KT_EXPECT(on_pchain(fs, ip, &n));
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT((pg->flags & PG_DELWRI) != 0);
	KT_EXPECT_EQ(pg->wire_count, 1);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	// A busy page: the page daemon never waits for it.
	struct vm_page *pg0 = nullptr;
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 3, 0x33) == 0);
	pg0 = page_of(vp, 0);
	mutex_enter(vp->v_interlock);
	pg0->flags |= PG_BUSY;
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(putpages(vp, 0, PAGE_SIZE, PGO_CLEANIT | PGO_FREE), EDEADLK);
	mutex_enter(vp->v_interlock);
	pg0->flags &= ~PG_BUSY;
	mutex_exit(vp->v_interlock);
	uvm.pagedaemon_lwp = was;

	// The writer thread's walk of the chain writes the file and empties it.
	KT_EXPECT_EQ(lfs_flush_pchain(fs), 0);
	KT_EXPECT(!on_pchain(fs, ip, &n));
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT((pg->flags & PG_DELWRI) == 0);
	KT_EXPECT_EQ(pg->wire_count, 0);
	char buf[4];
	KT_ASSERT(vnode_rw(vp, false, buf, 1, PAGE_SIZE + 5) == 0);
	KT_EXPECT_EQ((uint8_t)buf[0], 0x5A);
	KT_ASSERT(vnode_rw(vp, false, buf, 1, 3) == 0);
	KT_EXPECT_EQ((uint8_t)buf[0], 0x33);

	// A page-out meant only to free keeps the page writer out: a page
	// dirtied behind the count's back stays dirty, EAGAIN.
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 2 * PAGE_SIZE, 0x77) == 0);
	pg = page_of(vp, 2 * PAGE_SIZE);
	ip->i_lfs_iflags |= LFSI_NO_GOP_WRITE;
	mutex_enter(vp->v_interlock);
	pg->flags |= PG_BUSY;
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(lfs_gop_write(vp, &pg, 1, 0), EAGAIN);
	KT_EXPECT((pg->flags & (PG_CLEAN | PG_BUSY)) == 0);
	ip->i_lfs_iflags &= ~LFSI_NO_GOP_WRITE;
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES), 0);
	KT_ASSERT(vnode_rw(vp, false, buf, 1, 2 * PAGE_SIZE) == 0);
	KT_EXPECT_EQ((uint8_t)buf[0], 0x77);

	// Without the clean flag a page-out only frees.
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_FREE | PGO_ALLPAGES), 0);
	KT_EXPECT_EQ(vp->v_uobj.uo_npages, 0);
	// No pages at all: the file leaves the syncer's list.
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES), 0);
	KT_EXPECT((vp->v_iflag & VI_ONWORKLST) == 0 || dirty_buffers(vp) != 0);

	// A file of 5000 bytes, 4 KiB blocks of 1 KiB fragments: its last
	// block ends at 5120, or at 8192 for memory.
	struct vnode *hvp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &hvp) == 0);
	KT_ASSERT(vnode_rw(hvp, true, buf, 1, 4999) == 0);
	off_t eob;
	lfs_gop_size(hvp, hvp->v_size, &eob, 0);
	KT_EXPECT_EQ(eob, 5120);
	lfs_gop_size(hvp, hvp->v_size, &eob, GOP_SIZE_MEM);
	KT_EXPECT_EQ(eob, 8192);
	vrele(hvp);

	// The ifile and directories have no pages to write.
	KT_EXPECT_EQ(putpages(fs->lfs_ivnode, 0, 0, PGO_CLEANIT | PGO_ALLPAGES), 0);
	// Nor may the ifile be mapped, or its pages be had for writing.
	KT_EXPECT_EQ(VOP_MMAP(fs->lfs_ivnode, VM_PROT_READ, NOCRED), EOPNOTSUPP);
	static const int gp_flags[] = {PGO_SYNCIO, PGO_LOCKED};
	for (int flags : gp_flags) {
		struct vm_page *ipg = nullptr;
		int icount = 1;
		mutex_enter(fs->lfs_ivnode->v_interlock);
		KT_EXPECT_EQ(VOP_GETPAGES(fs->lfs_ivnode, 0, &ipg, &icount, 0,
		    VM_PROT_READ | VM_PROT_WRITE, 0, flags), EPERM);
		if (flags == PGO_LOCKED)
			mutex_exit(fs->lfs_ivnode->v_interlock);
		KT_EXPECT(ipg == nullptr);
	}

	uvm_unmap(&vs->vm_map, va, va + round_page((vsize_t)size));
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// Pages past the end of the file inside its last block (16 KiB blocks, a
// file of one page and a little) are only kept by a page-out that is
// neither synchronous nor a reclaim; the end of the last block is the
// fragment-rounded size, or the block with the memory flag.
KTEST(lfs_pages, pages_past_the_end_in_the_last_block_are_only_kept)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 bsize=16384 fsize=2048 segblocks=32 nseg=6", &mp) == 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "frag", &vp) == 0);
	KT_EXPECT_EQ(vp->v_size, 1792);
	off_t eob;
	lfs_gop_size(vp, vp->v_size, &eob, 0);
	KT_EXPECT_EQ(eob, 2048);
	lfs_gop_size(vp, vp->v_size, &eob, GOP_SIZE_MEM);
	KT_EXPECT_EQ(eob, 16384);
	char buf[4096];
	memset(buf, 0x11, sizeof(buf));
	KT_ASSERT(vnode_rw(vp, true, buf, sizeof(buf), 1792) == 0);
	struct vm_page *pg = nullptr;
	mutex_enter(vp->v_interlock);
	pg = uvm_pagealloc(&vp->v_uobj, 3 * PAGE_SIZE, nullptr, 0);
	KT_ASSERT(pg != nullptr);
	pg->flags &= ~(PG_BUSY | PG_FAKE | PG_CLEAN);
	mutex_exit(vp->v_interlock);
	const int dirty = dirty_buffers(vp);
	KT_EXPECT_EQ(putpages(vp, 3 * PAGE_SIZE, 4 * PAGE_SIZE, PGO_CLEANIT), 0);
	KT_EXPECT_EQ(page_of(vp, 3 * PAGE_SIZE), pg);
	KT_EXPECT_EQ(dirty_buffers(vp), dirty);
	// A synchronous one frees it: nothing of it is in the file.
	KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_FREE | PGO_SYNCIO | PGO_ALLPAGES), 0);
	KT_EXPECT(page_of(vp, 3 * PAGE_SIZE) == nullptr);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A write of many partial segments: their clusters are in flight while the
// writer gathers on, a few partial segments at a time, and complete on
// the completion thread; the checkpoint waits for all of them, so when
// sync returns the locked queue is empty and the checker passes.
KTEST(lfs_pages, partial_segments_in_flight_complete_before_the_checkpoint)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	const int writes = genfs_env_writes;
	const int64_t wbytes = genfs_env_writebytes;
	genfs_env_maxwrite = 0;
	static char chunk[65536];
	for (int i = 0; i < 12; i++) {
		memset(chunk, 'a' + i, sizeof(chunk));
		KT_ASSERT(vnode_rw(vp, true, chunk, sizeof(chunk), (off_t)i * (off_t)sizeof(chunk)) == 0);
	}
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_NOWAIT, FSCRED), 0);
	mutex_enter(&lfs_lock);
	const int locked = locked_queue_count;
	mutex_exit(&lfs_lock);
	KT_EXPECT_EQ(locked, 0);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	KT_EXPECT(genfs_env_writes - writes >= 12);
	// Clusters of whole buffers: none past 64 KiB, most near it.
	KT_EXPECT(genfs_env_maxwrite <= 65536);
	KT_EXPECT(genfs_env_maxwrite > 32768);
	KT_EXPECT((genfs_env_writebytes - wbytes) / (genfs_env_writes - writes) > 16384);
	char b[2];
	KT_ASSERT(vnode_rw(vp, false, b, 2, 11 * 65536 + 5) == 0);
	KT_EXPECT_EQ(b[0], 'a' + 11);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

// A page-out of a file still marked by a namespace change writes the
// whole volume first (another file's pending block too, and the mark
// goes), then puts the pages into buffers; an unmarked file starts no
// such write.
KTEST(lfs_pages, a_page_out_of_a_marked_file_writes_the_volume_first)
{
	struct vmspace *vs = boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *vp, *other;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	KT_ASSERT(lookup_file(mp, "frag", &other) == 0);
	const vsize_t len = round_page((vsize_t)vp->v_size);
	const vaddr_t va = map_file(vs, vp, len);
	for (int round = 0; round < 2; round++) {
		const bool marked = round == 0;
		if (marked) {
			lfs_mark_vnode(vp);
			lfs_unmark_vnode(vp);
			KT_EXPECT((vp->v_uflag & VU_DIROP) != 0);
		}
		char c = (char)('p' + round);
		KT_ASSERT(vnode_rw(other, true, &c, 1, 10) == 0);
		KT_EXPECT(dirty_buffers(other) > 0);
		KT_ASSERT(uvm_env_write(&vs->vm_map, va + 5000, (uint8_t)c) == 0);
		const int32_t flushes = lfs_stats[LFS_ST_FLUSH_INVOKED];
		KT_EXPECT_EQ(putpages(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES), 0);
		KT_EXPECT_EQ(lfs_stats[LFS_ST_FLUSH_INVOKED] - flushes, marked ? 1 : 0);
		KT_EXPECT_EQ(dirty_buffers(other) == 0, marked);
		KT_EXPECT((vp->v_uflag & VU_DIROP) == 0);
		KT_EXPECT(dirty_buffers(vp) > 0);
		char b = 0;
		KT_ASSERT(vnode_rw(vp, false, &b, 1, 5000) == 0);
		KT_EXPECT_EQ(b, c);
	}
	uvm_unmap(&vs->vm_map, va, va + len);
	vrele(other);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

// The module command binds the cleaner's calls (184 to 186) with the
// type and lets both go only when no volume is mounted; the type attached
// at start-up leaves the table's own slots alone.
KTEST(lfs_pages, the_module_command_binds_the_cleaner_calls_with_the_type)
{
	(void)boot();
	sy_call_t *const slot = sysent[184].sy_call;
	KT_EXPECT(slot != sys_nomodule);
	kernconfig_lock();
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT(vfs_getopsbyname("lfs") == nullptr);
	KT_EXPECT(sysent[184].sy_call == slot);
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT(vfs_getopsbyname("lfs") == &lfs_vfsops);
	KT_EXPECT(sysent[184].sy_call == (sy_call_t *)(void (*)(void))sys_lfs_bmapv);
	KT_EXPECT(sysent[185].sy_call == (sy_call_t *)(void (*)(void))sys_lfs_markv);
	KT_EXPECT(sysent[186].sy_call == (sy_call_t *)(void (*)(void))sys___lfs_segwait50);
	KT_EXPECT(sysent[187].sy_call == (sy_call_t *)(void (*)(void))sys_lfs_segclean);
	kernconfig_unlock();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	kernconfig_lock();
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_FINI, nullptr), EBUSY);
	KT_EXPECT(sysent[184].sy_call == (sy_call_t *)(void (*)(void))sys_lfs_bmapv);
	kernconfig_unlock();
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	kernconfig_lock();
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_FINI, nullptr), 0);
	for (int code = 184; code <= 187; code++)
		KT_EXPECT(sysent[code].sy_call == sys_nomodule);
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_STAT, nullptr), ENOTTY);
	KT_EXPECT_EQ(lfs_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT(sysent[184].sy_call == (sy_call_t *)(void (*)(void))sys_lfs_bmapv);
	kernconfig_unlock();
}

namespace {

int64_t
bfree_of(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	const int64_t v = fs->lfs_sb.lfs_bfree;
	mutex_exit(&lfs_lock);
	return v;
}

}  // namespace

// What a write charges: one byte at offset 0 of an empty file one
// fragment; the first block past the direct ones its block and its new
// indirect block (the trailing fragment grows to a block first). After
// the write to disk the inode's block count is what was charged, and a
// hole between reads as zeroes without a device read.
KTEST(lfs_alloc, a_write_charges_its_fragments_and_the_first_indirect_block_twice)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	const int64_t frag = fs->lfs_sb.lfs_frag, bsize = fs->lfs_sb.lfs_bsize;
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	struct inode *ip = VTOI(vp);
	KT_EXPECT_EQ(ip->i_lfs_effnblocks, 0);
	struct {
		off_t	off;
		int64_t	charge;
	} const steps[] = {
		{0, 1},
		{1, 0},				// inside the same fragment
		{12 * bsize, (frag - 1) + 2 * frag},
		{13 * bsize + 10, frag},
	};
	int64_t total = 0;
	for (const auto &s : steps) {
		const int64_t before = bfree_of(fs);
		uint8_t one = 0x77;
		KT_EXPECT_EQ(vnode_rw(vp, true, &one, 1, s.off), 0);
		KT_EXPECT_EQ(before - bfree_of(fs), s.charge);
		total += s.charge;
		KT_EXPECT_EQ(ip->i_lfs_effnblocks, total);
		// stat counts the charge before the writer places the blocks.
		struct vattr va;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ((int64_t)va.va_bytes, total * (int64_t)fs->lfs_sb.lfs_fsize);
	}
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	KT_EXPECT_EQ((int64_t)ufs_din1(ip)->dn_blocks, total);
	static uint8_t hole[8192];
	memset(hole, 0xEE, sizeof(hole));
	const int reads = genfs_env_reads;
	KT_EXPECT_EQ(vnode_rw(vp, false, hole, (size_t)bsize, 5 * bsize), 0);
	KT_EXPECT_EQ(genfs_env_reads, reads);
	bool zero = true;
	for (int64_t i = 0; i < bsize; i++)
		zero = zero && hole[i] == 0;
	KT_EXPECT(zero);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A block written under an indirect block that is on disk already, with
// its own slot empty, charges only itself and keeps what the indirect
// block holds: a sparse file's later block reads back after the write.
KTEST(lfs_alloc, a_block_under_an_indirect_block_on_disk_charges_only_itself)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	const int64_t frag = fs->lfs_sb.lfs_frag, bsize = fs->lfs_sb.lfs_bsize;
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	uint8_t one = 0x77;
	KT_EXPECT_EQ(vnode_rw(vp, true, &one, 1, 13 * bsize), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const int64_t before = bfree_of(fs);
	uint8_t two = 0x55;
	KT_EXPECT_EQ(vnode_rw(vp, true, &two, 1, 12 * bsize), 0);
	KT_EXPECT_EQ(before - bfree_of(fs), frag);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	static const struct {
		int64_t block;
		uint8_t want;
	} reads[] = {{12, 0x55}, {13, 0x77}};
	for (const auto &r : reads) {
		uint8_t got = 0;
		KT_EXPECT_EQ(vnode_rw(vp, false, &got, 1, r.block * bsize), 0);
		KT_EXPECT_EQ(got, r.want);
	}
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A volume whose free list runs from the highest free inode down is
// chained again in ascending order by a writable mount: the lowest free
// inode heads it, each entry names the next free one, the highest ends
// it and is the tail. A read-only mount leaves the list as it found it;
// made writable, it chains it.
KTEST(lfs_alloc, a_writable_mount_chains_the_free_list_in_ascending_order)
{
	(void)boot();
	static char out[65536];
	struct {
		const char	*args;
		int		flags;
		bool		upgrade;
		bool		ordered;
	} const cases[] = {
		{"version=2 nseg=12 freeorder=1", 0, false, true},
		{"version=1 nseg=12 freeorder=1", 0, false, true},
		{"version=2 nseg=12 freeorder=1", MNT_RDONLY, false, false},
		{"version=2 nseg=12 freeorder=1", MNT_RDONLY, true, true},
	};
	for (const auto &c : cases) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(c.args, &mp, c.flags) == 0);
		if (c.upgrade) {
			mp->mnt_flag = (mp->mnt_flag & ~MNT_RDONLY) | MNT_UPDATE;
			mp->mnt_iflag |= IMNT_WANTRDWR;
			uint32_t args = 1;
			size_t len = sizeof(args);
			KT_ASSERT_EQ(lfs_mount(mp, "/mnt", &args, &len), 0);
			mp->mnt_flag &= ~MNT_UPDATE;
			mp->mnt_iflag &= ~IMNT_WANTRDWR;
		}
		struct lfs *fs = lfs_of(mp);
		const uint32_t maxino = (uint32_t)(((VTOI(fs->lfs_ivnode)->i_size >>
		    fs->lfs_sb.lfs_bshift) - fs->lfs_sb.lfs_cleansz - fs->lfs_sb.lfs_segtabsz) *
		    fs->lfs_sb.lfs_ifpb);
		uint32_t lowest = 0, highest = 0, nfree = 0;
		for (uint32_t i = 2; i < maxino; i++) {
			struct ifile_entry e;
			KT_ASSERT_EQ(lfs_ifile_entry(fs, i, &e), 0);
			if (e.if_daddr != 0)
				continue;
			if (lowest == 0)
				lowest = i;
			highest = i;
			nfree++;
		}
		KT_ASSERT(nfree > 2);
		struct buf *bp;
		struct cleanerinfo *ci;
		KT_ASSERT_EQ(lfs_cleaner_get(fs, &bp, &ci), 0);
		const uint32_t head = fs->lfs_sb.lfs_version == 2 ? ci->ci_free_head :
		    fs->lfs_sb.lfs_freehd;
		const uint32_t tail = ci->ci_free_tail;
		brelse(bp, 0);
		KT_EXPECT_EQ(head, c.ordered ? lowest : highest);
		KT_EXPECT_EQ(tail, c.ordered ? highest : lowest);
		uint32_t at = head, steps = 0;
		bool ascending = true;
		while (at != 0 && steps <= nfree) {
			struct ifile_entry e;
			KT_ASSERT_EQ(lfs_ifile_entry(fs, at, &e), 0);
			KT_EXPECT_EQ(e.if_daddr, 0);
			ascending = ascending && (e.if_nextfree == 0 || e.if_nextfree > at);
			at = e.if_nextfree;
			steps++;
		}
		KT_EXPECT_EQ(at, 0u);
		KT_EXPECT_EQ(steps, nfree);
		KT_EXPECT_EQ(ascending, c.ordered);
		const int st = unmount_and_check(mp, out, sizeof(out));
		// The checker finds a version 2 list out of order.
		KT_EXPECT_EQ(st == 0, c.ordered);
	}
}

// Offsets against the largest file size: a read from past it is EFBIG
// (a negative offset, taken unsigned, too), a write that would end past
// it is EFBIG, a read past the end of file below it reads nothing.
KTEST(lfs_vnops, reads_and_writes_beyond_the_largest_file_size_are_efbig)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	const off_t max = (off_t)fs->lfs_sb.lfs_maxfilesize;
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	struct {
		bool	write;
		off_t	off;
		int	error;
	} const cases[] = {
		{false, max + 1, EFBIG},
		{false, -1, EFBIG},
		{true, max, EFBIG},
		{true, -1, EFBIG},
		{false, 1 << 20, EIO},		// nothing there: the request stays unread
	};
	for (const auto &c : cases) {
		uint8_t b = 'x';
		KT_EXPECT_EQ(vnode_rw(vp, c.write, &b, 1, c.off), c.error);
	}
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// The recount of the locked queue agrees with its counters: with dirty
// blocks of a file waiting for the writer, and after the write let them
// go.
KTEST(lfs_bio, the_locked_queue_recount_matches_its_counters)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	static uint8_t data[3 * 4096 + 100];
	memset(data, 0x5a, sizeof(data));
	int n = -1;
	long bytes = -1;
	lfs_countlocked(&n, &bytes);
	const int n0 = n;
	KT_EXPECT_EQ(n, locked_queue_count);
	KT_EXPECT_EQ(bytes, locked_queue_bytes);
	KT_ASSERT_EQ(vnode_rw(vp, true, data, sizeof(data), 0), 0);
	lfs_countlocked(&n, &bytes);
	KT_EXPECT(n >= n0 + 4);
	KT_EXPECT_EQ(n, locked_queue_count);
	KT_EXPECT_EQ(bytes, locked_queue_bytes);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	lfs_countlocked(&n, &bytes);
	KT_EXPECT_EQ(n, locked_queue_count);
	KT_EXPECT_EQ(bytes, locked_queue_bytes);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// Each write of the log sets the ifile's modification time: after a
// file's write reaches the disk, the ifile's inode there carries the
// time of that write, not the one the volume was made with.
KTEST(lfs_vnops, a_write_of_the_log_sets_the_ifile_modification_time)
{
	(void)boot();
	static char out[65536];
	for (int v = 1; v <= 2; v++) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(v == 1 ? "version=1 nseg=12" : "version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		const int32_t made = ufs_din1(VTOI(fs->lfs_ivnode))->dn_mtime;
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		uint8_t b = 'M';
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 0), 0);
		vrele(vp);
		struct timespec before;
		getnanotime(&before);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		const int32_t now = ufs_din1(VTOI(fs->lfs_ivnode))->dn_mtime;
		KT_EXPECT(now != made);
		KT_EXPECT(now >= (int32_t)before.tv_sec);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		// Read back from the disk.
		KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
		KT_EXPECT(ufs_din1(VTOI(lfs_of(mp)->lfs_ivnode))->dn_mtime >= now);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// The on-disk size of each direct block as a lookup sets it: a whole
// block inside the file, the last block's bytes raised to fragments, none
// for a short symbolic link, whose text fills the address words.
KTEST(lfs_inode, a_lookup_sizes_the_direct_blocks_and_not_a_short_link)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct {
		const char	*name;
		int32_t		first, second;
	} const cases[] = {
		{"short", 0, 0},
		{"long", 1024, 0},		// 124 bytes
		{"frag", 2048, 0},		// 1792 bytes
		{"twelve", 4096, 4096},
		{"empty", 0, 0},
	};
	for (const auto &c : cases) {
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, c.name, &vp) == 0);
		struct inode *ip = VTOI(vp);
		KT_EXPECT_EQ(ip->i_lfs_fragsize[0], c.first);
		KT_EXPECT_EQ(ip->i_lfs_fragsize[1], c.second);
		vrele(vp);
	}
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// The flags and reclaimed inode of the summary at a disk address.
bool
summary_at(struct lfs *fs, int32_t daddr, uint16_t *flags, uint32_t *reclino)
{
	const uint8_t *ss = genfs_env_disk + ((uint64_t)daddr << fs->lfs_sb.lfs_ffshift);
	uint32_t magic;
	memcpy(&magic, ss + 8, 4);
	memcpy(flags, ss + 24, 2);
	memcpy(reclino, ss + 28, 4);
	return magic == 0x061561;
}

}  // namespace

// A write made to reclaim a vnode says so in its summary and, in version
// 2, names the inode; a write for a sync does neither.
KTEST(lfs_vnops, a_write_for_a_reclaim_names_the_inode_in_its_summary)
{
	(void)boot();
	static char out[65536];
	struct {
		int	version;
		bool	reclaim;
	} const cases[] = {{2, true}, {1, true}, {2, false}};
	for (const auto &c : cases) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(c.version == 1 ? "version=1 nseg=12" : "version=2 nseg=12",
		    &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		const uint32_t ino = (uint32_t)VTOI(vp)->i_number;
		uint8_t b = 'Z';
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 0), 0);
		const int32_t at = fs->lfs_sb.lfs_offset;
		if (c.reclaim) {
			vgone(vp);
		} else {
			vrele(vp);
			KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		}
		uint16_t flags = 0;
		uint32_t reclino = 0;
		KT_ASSERT(summary_at(fs, at, &flags, &reclino));
		KT_EXPECT_EQ((flags & SS_RECLAIM) != 0, c.reclaim);
		if (c.version == 2)
			KT_EXPECT_EQ(reclino, c.reclaim ? ino : 0u);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// A write marks the file changed and updated; with relative access times
// it is an access too.
KTEST(lfs_vnops, a_write_is_an_access_only_with_relative_access_times)
{
	(void)boot();
	static char out[65536];
	const int flags[] = {0, MNT_RELATIME};
	for (int f : flags) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
		mp->mnt_flag |= f;
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		struct inode *ip = VTOI(vp);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_ASSERT_EQ(ip->i_flag & IN_ACCESS, 0u);
		uint8_t b = 'R';
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 0), 0);
		KT_EXPECT(ip->i_flag & (IN_CHANGE | IN_MODIFIED));
		KT_EXPECT_EQ((ip->i_flag & IN_ACCESS) != 0, f != 0);
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

namespace {

struct space_waiter {
	struct lfs *fs;
	int error;
	volatile bool done;
};

void
space_waiter_main(void *arg)
{
	struct space_waiter *w = (struct space_waiter *)arg;
	w->error = lfs_availwait(w->fs, 1);
	w->done = true;
	kthread_exit(0);
}

int32_t
cleaner_avail(struct lfs *fs, int32_t *bfree)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		return INT32_MIN;
	const int32_t a = ci->ci_avail;
	*bfree = ci->ci_bfree;
	brelse(bp, 0);
	return a;
}

}  // namespace

// A writer that waits for log space first shows the space as it is in
// the cleaner information (the cleaner decides from it), then sleeps
// until space comes back.
KTEST(lfs_alloc, a_writer_waiting_for_space_tells_the_cleaner_what_is_left)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	mutex_enter(&lfs_lock);
	const int32_t was = fs->lfs_sb.lfs_avail;
	const int32_t low = 10;
	fs->lfs_sb.lfs_avail = low;
	const int32_t expect = low - fs->lfs_ravail - fs->lfs_favail;
	mutex_exit(&lfs_lock);
	int32_t bfree = 0;
	KT_ASSERT(cleaner_avail(fs, &bfree) != expect);
	struct space_waiter w = {fs, -1, false};
	// Above this thread's priority: it runs whenever this one yields,
	// until it sleeps (the test's clock does not run while all sleep).
	KT_ASSERT(kthread_create(210, KTHREAD_MPSAFE, nullptr, space_waiter_main, &w, nullptr,
	    "spacewait") == 0);
	int32_t seen = 0;
	for (int i = 0; i < 200 && (seen = cleaner_avail(fs, &bfree)) != expect; i++)
		yield();
	KT_EXPECT_EQ(seen, expect);
	KT_EXPECT_EQ(bfree, (int32_t)fs->lfs_sb.lfs_bfree);
	KT_EXPECT(!w.done);
	mutex_enter(&lfs_lock);
	fs->lfs_sb.lfs_avail += was - low;
	cv_broadcast(&fs->lfs_availcv);
	mutex_exit(&lfs_lock);
	for (int i = 0; i < 200 && !w.done; i++)
		yield();
	KT_ASSERT(w.done);
	KT_EXPECT_EQ(w.error, 0);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// Live threads named "lfs_writer".
int
writer_threads(void)
{
	int n = 0;
	mutex_enter(proc_lock);
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, "lfs_writer") == 0 &&
		    l->l_stat != LSZOMB)
			n++;
	mutex_exit(proc_lock);
	return n;
}

// The priority of the live "lfs_writer" thread, or -1.
int
writer_priority(void)
{
	int pri = -1;
	mutex_enter(proc_lock);
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, "lfs_writer") == 0 &&
		    l->l_stat != LSZOMB)
			pri = l->l_priority;
	mutex_exit(proc_lock);
	return pri;
}

}  // namespace

// One writer thread serves every volume: the first mount starts it and
// a later start (what a second mount does) makes no second one. (Its end
// after the last unmount needs a running clock: the test clock stands
// still, so that is left to the board.)
KTEST(lfs_writer, one_thread_for_all_volumes)
{
	(void)boot();
	KT_EXPECT_EQ(writer_threads(), 0);
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_EXPECT_EQ(writer_threads(), 1);
	KT_EXPECT_EQ(writer_priority(), 123);
	KT_EXPECT_EQ(lfs_writer_running, 1);
	KT_EXPECT_EQ(lfs_writer_start(), 0);
	KT_EXPECT_EQ(writer_threads(), 1);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT_EQ(lfs_writer_mounts, 0);
}

// The syncer's lazy fsync leaves a file to the volume's own writes while
// vfs.lfs.ignore_lazy_sync is on; off, it queues the file for the writer
// thread once, however often it comes, and the queue's write takes it.
KTEST(lfs_vnops, a_lazy_fsync_is_ignored_or_queues_the_file_once)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	struct inode *ip = VTOI(vp);
	uint8_t b = 'H';
	KT_ASSERT(vnode_rw(vp, true, &b, 1, 0) == 0);
	KT_EXPECT_EQ(lfs_ignore_lazy_sync, 1);
	const int writes = genfs_env_writes;
	int n = 0;
	for (int on = 1; on >= 0; on--) {
		lfs_ignore_lazy_sync = on;
		for (int i = 0; i < 3; i++) {
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_LAZY, 0, 0), 0);
			VOP_UNLOCK(vp);
		}
		KT_EXPECT_EQ(on_pchain(fs, ip, &n), on == 0);
		KT_EXPECT_EQ(n, on == 0 ? 1 : 0);
		KT_EXPECT_EQ(genfs_env_writes, writes);
		KT_EXPECT(dirty_buffers(vp) > 0);
	}
	lfs_ignore_lazy_sync = 1;
	KT_EXPECT_EQ(lfs_flush_pchain(fs), 0);
	KT_EXPECT(!on_pchain(fs, ip, &n));
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT(genfs_env_writes > writes);
	uint8_t got = 0;
	KT_EXPECT_EQ(vnode_rw(vp, false, &got, 1, 0), 0);
	KT_EXPECT_EQ(got, 'H');
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A writable mount needs room for nine blocks in the buffer cache beyond
// a fixed 40 KiB of the low-water mark's quarter; a mark under that
// fixed part is too small as well. Read-only mounts need none.
KTEST(lfs_mount, a_writable_mount_needs_nine_blocks_of_buffer_room)
{
	(void)boot();
	const u_int was = bufmem_lowater;
	const u_int lowaters[] = {4 * (40960 + 8 * 4096), 4096, 0};
	struct mount *mp;
	static char out[65536];
	for (u_int lw : lowaters) {
		bufmem_lowater = lw;
		KT_EXPECT_EQ(mount_lfs("version=2 nseg=12", &mp), EFBIG);
		KT_ASSERT_EQ(mount_lfs("version=2 nseg=12", &mp, MNT_RDONLY), 0);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
	bufmem_lowater = 4 * (40960 + 9 * 4096);
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	bufmem_lowater = was;
}

// A read marks the file accessed. Version 1 writes the time with the
// inode; version 2 keeps it in the inode map, so the inode itself is not
// marked for writing. Either way the time survives the unmount.
KTEST(lfs_inode, a_read_keeps_the_access_time_where_the_version_says)
{
	(void)boot();
	static char out[65536];
	for (int v = 1; v <= 2; v++) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(v == 1 ? "version=1 nseg=12" : "version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		struct inode *ip = VTOI(vp);
		const ino_t ino = ip->i_number;
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT_EQ(ip->i_flag & (IN_ACCESS | IN_MODIFIED | IN_ACCESSED), 0u);
		uint8_t b = 0;
		KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 0), 0);
		KT_EXPECT(ip->i_flag & IN_ACCESS);
		struct timespec acc;
		memset(&acc, 0, sizeof(acc));
		acc.tv_sec = 1234567;
		acc.tv_nsec = 890;
		const int32_t uinodes = fs->lfs_sb.lfs_uinodes;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(lfs_update(vp, &acc, nullptr, 0), 0);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(ufs_din1(ip)->dn_atime, 1234567);
		KT_EXPECT_EQ(ip->i_flag & (IN_ACCESS | IN_MODIFIED), 0u);
		struct buf *bp;
		struct ifile_entry *ife;
		KT_ASSERT_EQ(lfs_ifile_get(fs, ino, &bp, &ife), 0);
		const uint32_t mapped = ife->if_atime_sec;
		brelse(bp, 0);
		if (v == 1) {
			KT_EXPECT(ip->i_flag & IN_ACCESSED);
			KT_EXPECT_EQ(fs->lfs_sb.lfs_uinodes, uinodes + 1);
		} else {
			// Only the ifile's own inode waits for the writer.
			KT_EXPECT_EQ(ip->i_flag & IN_ACCESSED, 0u);
			KT_EXPECT(VTOI(fs->lfs_ivnode)->i_flag & IN_MODIFIED);
			KT_EXPECT_EQ(mapped, 1234567u);
			KT_EXPECT(fs->lfs_flags & LFS_IFDIRTY);
		}
		// A read on a read-only mount or with access times off marks
		// nothing.
		mp->mnt_flag |= MNT_NOATIME;
		KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 0), 0);
		KT_EXPECT_EQ(ip->i_flag & IN_ACCESS, 0u);
		mp->mnt_flag &= ~MNT_NOATIME;
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		if (out[0] != 0)
			printf("%s\n", out);
		KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		KT_EXPECT_EQ(ufs_din1(VTOI(vp))->dn_atime, 1234567);
		KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 0), 0);
		KT_EXPECT_EQ(VTOI(vp)->i_flag & IN_ACCESS, 0u);
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// A vnode reclaimed while queued for the writer thread leaves the queue
// (its pages' write takes it off) and its data still reach the log.
KTEST(lfs_vnops, a_queued_vnode_reclaimed_leaves_the_queue)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	struct inode *ip = VTOI(vp);
	uint8_t b = 'R';
	KT_ASSERT(vnode_rw(vp, true, &b, 1, 0) == 0);
	lfs_ignore_lazy_sync = 0;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_LAZY, 0, 0), 0);
	VOP_UNLOCK(vp);
	lfs_ignore_lazy_sync = 1;
	int n = 0;
	KT_EXPECT(on_pchain(fs, ip, &n));
	vgone(vp);
	mutex_enter(&lfs_lock);
	KT_EXPECT(TAILQ_EMPTY(&fs->lfs_pchainhd));
	mutex_exit(&lfs_lock);
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	uint8_t got = 0;
	KT_EXPECT_EQ(vnode_rw(vp, false, &got, 1, 0), 0);
	KT_EXPECT_EQ(got, 'R');
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A read of a block in a partial segment the cleaner wrote under the
// segment lock waits for that write; the cleaner reading it itself, with
// nothing in flight, goes on at once instead of waiting for its own lock.
KTEST(lfs_vnops, the_cleaner_reads_a_block_it_just_wrote_without_waiting_for_itself)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	daddr_t bn = -1;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_ASSERT_EQ(ufs_bmaparray(vp, 3, &bn, nullptr, nullptr, nullptr, ufs_issequential), 0);
	VOP_UNLOCK(vp);
	KT_ASSERT(bn > 0);
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_CLEAN), 0);
	fs->lfs_cleanint[0] = (int32_t)(bn >> lfs_fsbtodb_shift(fs));
	fs->lfs_cleanind = 1;
	const off_t off = 3 * (off_t)fs->lfs_sb.lfs_bsize + 5;
	uint8_t got = 0;
	KT_EXPECT_EQ(vnode_rw(vp, false, &got, 1, off), 0);
	KT_EXPECT_EQ(got, twelve_byte(off));
	fs->lfs_cleanind = 0;
	lfs_segunlock(fs);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

struct segwaiter {
	struct vnode *vp;
	u_int	cmd;
	kauth_cred_t cred;
	int	error;
	volatile bool done;
	bool	started;
	kmutex_t m;
	kcondvar_t cv;
};

void
segwaiter_main(void *arg)
{
	struct segwaiter *w = (struct segwaiter *)arg;
	// Above the test's priority, it runs on into its sleep once started.
	mutex_enter(&w->m);
	w->started = true;
	cv_signal(&w->cv);
	mutex_exit(&w->m);
	uint8_t tv[12];
	memset(tv, 0, sizeof(tv));	// no time: until woken
	struct vop_fcntl_args a;
	memset(&a, 0, sizeof(a));
	a.a_vp = w->vp;
	a.a_command = w->cmd;
	a.a_data = tv;
	a.a_cred = w->cred;
	w->error = lfs_fcntl(&a);
	w->done = true;
	kthread_exit(0);
}

}  // namespace

// A cleaner asleep in a segment wait of a volume being unmounted is woken,
// and the unmount waits until it has left before the volume goes.
KTEST(lfs_cleaner, an_unmount_wakes_the_segment_waits_and_waits_for_them)
{
	(void)boot();
	static const u_int cmds[] = {0x900ccc0f /* this volume */, 0x900ccc0e /* any */};
	for (u_int cmd : cmds) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		static struct segwaiter w;
		w.vp = fs->lfs_ivnode;
		w.cmd = cmd;
		w.cred = curlwp->l_cred;
		w.error = -1;
		w.done = w.started = false;
		mutex_init(&w.m, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&w.cv, "segwaiter");
		KT_ASSERT(kthread_create(MAXPRI_KTHREAD, KTHREAD_MPSAFE, nullptr, segwaiter_main, &w,
		    nullptr, "segwaiter") == 0);
		mutex_enter(&w.m);
		while (!w.started)
			cv_wait(&w.cv, &w.m);
		mutex_exit(&w.m);
		int sleepers = 0;
		for (int i = 0; i < 100000 && sleepers == 0; i++) {
			yield();
			mutex_enter(&lfs_lock);
			sleepers = fs->lfs_sleepers;
			mutex_exit(&lfs_lock);
		}
		KT_ASSERT_EQ(sleepers, 1);
		KT_EXPECT(!w.done);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_ASSERT_EQ(lfs_unmount(mp, 0), 0);
		for (int i = 0; i < 100000 && !w.done; i++)
			yield();
		KT_EXPECT(w.done);
		KT_EXPECT_EQ(w.error, 0);
		cv_destroy(&w.cv);
		mutex_destroy(&w.m);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		static char out[65536];
		struct lfs_img_req r = {nullptr, genfs_env_disk, sizeof(genfs_env_disk), volsize, out,
			sizeof(out)};
		KT_EXPECT_EQ(hw_test_hook("lfs_check", (int64_t)(uintptr_t)&r), 0);
	}
}

namespace {

// The control commands' block record.
struct cleaner_block {
	uint32_t ino;
	int32_t	lbn;
	int32_t	daddr;
	int64_t	segcreate;
	uint32_t version;
	uint32_t bp;
	int32_t	size;
} __attribute__((packed));
static_assert(sizeof(struct cleaner_block) == 32);

int32_t
root_block0(struct mount *mp, int32_t *size)
{
	struct cleaner_block b = {2, 0, 0, 0, 0, 0, 0};
	if (lfs_bmapv_k(mp, &b, 1) != 0)
		return -1;
	*size = b.size;
	return b.daddr;
}

}  // namespace

// The cleaner's rewrite of a live block leaves a directory inside a change
// where it is and asks to be called again; once the change is written the
// same request moves the block to the head of the log.
KTEST(lfs_cleaner, a_directory_inside_a_change_is_not_rewritten_until_it_is_written)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	static const struct {
		bool	marked;
		int	error;
		bool	moves;
	} cases[] = {
		{true, EAGAIN, false},
		{false, 0, true},
	};
	for (const auto &c : cases) {
		int32_t size = 0;
		const int32_t at = root_block0(mp, &size);
		KT_ASSERT(at > 0);
		if (c.marked)
			lfs_mark_vnode(root);
		struct cleaner_block b = {2, 0, at, 0, 0, 0, size};
		KT_EXPECT_EQ(lfs_markv_k(mp, &b, 1), c.error);
		int32_t size2 = 0;
		const int32_t now = root_block0(mp, &size2);
		KT_EXPECT_EQ(now != at, c.moves);
		KT_EXPECT_EQ(size2, size);
		// The change ends, having touched the directory; its write lets
		// the directory go.
		if (c.marked) {
			(void)lfs_unmark_vnode(root);
			VTOI(root)->i_flag |= IN_CHANGE;
		}
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT(!(root->v_uflag & VU_DIROP));
	}
	vrele(root);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A long rewrite writes segments on the way once the blocks it holds
// dirty pass a quarter of the buffer cache (less ten), so they never
// fill it; the file reads back the same and the volume checks clean.
KTEST(lfs_cleaner, a_long_rewrite_writes_segments_before_the_buffer_cache_fills)
{
	(void)boot();
	static const struct {
		int	nbuf;		// 0: the cache as booted
		bool	intermediate;
	} cases[] = {
		{0, false},
		{48, true},	// room for 2
	};
	for (const auto &c : cases) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		const uint32_t ino = (uint32_t)VTOI(vp)->i_number;
		static struct cleaner_block b[12];
		for (int i = 0; i < 12; i++)
			b[i] = {ino, i, 0, 0, 0, 0, 0};
		KT_ASSERT_EQ(lfs_bmapv_k(mp, b, 12), 0);
		int32_t before[12];
		for (int i = 0; i < 12; i++) {
			KT_ASSERT(b[i].daddr > 0);
			before[i] = b[i].daddr;
		}
		const int saved = nbuf;
		if (c.nbuf != 0)
			nbuf = c.nbuf;
		KT_ASSERT(12 + 1 <= nbuf / 4 - 10 || c.intermediate);
		const int32_t writes = lfs_stats[7];
		KT_EXPECT_EQ(lfs_markv_k(mp, b, 12), 0);
		nbuf = saved;
		const int32_t made = lfs_stats[7] - writes;
		KT_EXPECT_EQ(made > 1, c.intermediate);
		KT_EXPECT(made >= 1);
		KT_ASSERT_EQ(lfs_bmapv_k(mp, b, 12), 0);
		for (int i = 0; i < 12; i++)
			KT_EXPECT(b[i].daddr != before[i]);
		const off_t bsize = (off_t)lfs_of(mp)->lfs_sb.lfs_bsize;
		static uint8_t back[65536];
		KT_ASSERT(12 * bsize <= (off_t)sizeof(back));
		KT_ASSERT_EQ(vnode_rw(vp, false, back, (size_t)(12 * bsize), 0), 0);
		bool same = true;
		for (off_t i = 0; i < 12 * bsize; i++)
			same = same && back[i] == twelve_byte(i);
		KT_EXPECT(same);
		vrele(vp);
		static char out[65536];
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// A close while another user still has the file brings its pending times
// up to date, except for the ifile, whose times only the writer sets.
KTEST(lfs_vnops, a_close_updates_pending_times_but_not_the_ifiles)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *fvp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &fvp) == 0);
	struct vnode *const vps[] = {fvp, lfs_of(mp)->lfs_ivnode};
	static const bool keeps[] = {false, true};
	for (int i = 0; i < 2; i++) {
		struct vnode *vp = vps[i];
		vref(vp);	// a second user
		struct inode *ip = VTOI(vp);
		ip->i_flag |= IN_ACCESS;
		KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD, curlwp->l_cred), 0);
		KT_EXPECT_EQ((ip->i_flag & IN_ACCESS) != 0, keeps[i]);
		ip->i_flag &= ~IN_ACCESS;
		vrele(vp);
	}
	vrele(fvp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// The cleaner's rewrite of an inode marks it once in the count of changed
// inodes, whether or not a write had marked it already, so the write
// that takes it leaves the count where it was before either.
KTEST(lfs_cleaner, an_inode_rewrite_counts_the_inode_once)
{
	(void)boot();
	static const bool written_first[] = {false, true};
	for (bool w : written_first) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		const uint32_t ino = (uint32_t)VTOI(vp)->i_number;
		mutex_enter(&lfs_lock);
		const int32_t u0 = fs->lfs_sb.lfs_uinodes;
		mutex_exit(&lfs_lock);
		if (w) {
			char c = 'H';
			KT_ASSERT_EQ(vnode_rw(vp, true, &c, 1, 0), 0);
		}
		struct cleaner_block b = {ino, -1, 0, 0, 0, 0, 0};
		KT_ASSERT_EQ(lfs_bmapv_k(mp, &b, 1), 0);
		KT_ASSERT(b.daddr > 0);
		const int32_t at = b.daddr;
		KT_EXPECT_EQ(lfs_markv_k(mp, &b, 1), 0);
		b = {ino, -1, 0, 0, 0, 0, 0};
		KT_ASSERT_EQ(lfs_bmapv_k(mp, &b, 1), 0);
		KT_EXPECT(b.daddr != at);
		mutex_enter(&lfs_lock);
		const int32_t u1 = fs->lfs_sb.lfs_uinodes;
		mutex_exit(&lfs_lock);
		KT_EXPECT_EQ(u1, u0);
		vrele(vp);
		static char out[65536];
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// Owner and group set apart, and a write ending mid-block, survive the
// writer and the checker; after a fresh mount a read across the end of
// file comes back short by exactly what lies past it, and names one
// character longer or shorter than a present one are absent.
KTEST(lfs_vnops, owners_short_reads_at_the_end_and_names_longer_than_present_ones)
{
	(void)boot();
	static char out[65536];
	for (int v = 1; v <= 2; v++) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(v == 1 ? "version=1 nseg=12" : "version=2 nseg=12", &mp) == 0);
		const off_t bsize = lfs_of(mp)->lfs_sb.lfs_bsize;
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		struct vattr va;
		vattr_null(&va);
		va.va_uid = 1000;
		va.va_gid = 100;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		VOP_UNLOCK(vp);
		// Twelve whole blocks grow by 5 bytes into a thirteenth.
		const uint8_t tail[5] = {1, 2, 3, 4, 5};
		KT_EXPECT_EQ(vnode_rw(vp, true, (void *)tail, sizeof(tail), 12 * bsize), 0);
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		if (out[0] != 0)
			printf("%s\n", out);

		KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		vn_lock(vp, LK_SHARED | LK_RETRY);
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		VOP_UNLOCK(vp);
		KT_EXPECT_EQ(va.va_uid, 1000u);
		KT_EXPECT_EQ(va.va_gid, 100u);
		KT_EXPECT_EQ(va.va_size, 12 * bsize + 5);
		struct {
			off_t off;
			size_t want;
		} reads[] = {
			{12 * bsize - 2, 7},	// two bytes of the last whole block, all five
			{12 * bsize + 4, 1},
			{12 * bsize + 5, 0},
			{12 * bsize + 500, 0},
		};
		for (auto &r : reads) {
			uint8_t buf[64];
			memset(buf, 0xee, sizeof(buf));
			struct iovec iov = {buf, sizeof(buf)};
			struct uio uio;
			memset(&uio, 0, sizeof(uio));
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_offset = r.off;
			uio.uio_resid = sizeof(buf);
			uio.uio_rw = UIO_READ;
			uio_setup_sysspace(&uio);
			vn_lock(vp, LK_SHARED | LK_RETRY);
			KT_EXPECT_EQ(VOP_READ(vp, &uio, 0, curlwp->l_cred), 0);
			VOP_UNLOCK(vp);
			KT_EXPECT_EQ(sizeof(buf) - (size_t)uio.uio_resid, r.want);
			for (size_t i = 0; i < r.want; i++) {
				const off_t at = r.off + (off_t)i;
				KT_EXPECT_EQ(buf[i], at < 12 * bsize ? twelve_byte(at) :
				    tail[at - 12 * bsize]);
			}
			KT_EXPECT_EQ(buf[r.want], 0xee);
		}
		vrele(vp);
		static const char *absent[] = {"twelvex", "twelv", "hello.txtt"};
		for (const char *name : absent) {
			struct vnode *xp = nullptr;
			KT_EXPECT_EQ(lookup_file(mp, name, &xp), ENOENT);
		}
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

namespace {

// The serial of the superblock copy i as it is on the disk.
uint64_t
disk_serial(struct lfs *fs, int i)
{
	uint64_t v;
	memcpy(&v, genfs_env_disk + ((uint64_t)fs->lfs_sb.lfs_sboffs[i] << fs->lfs_sb.lfs_ffshift) +
	    __builtin_offsetof(lfs_superblock, lfs_serial), sizeof(v));
	return v;
}

// The checker over an image other than the memory disk.
int
check_image(uint8_t *img, char *out, size_t outlen)
{
	struct lfs_img_req r = {nullptr, img, GENFS_ENV_DISK, volsize, out, outlen};
	return (int)hw_test_hook("lfs_check", (int64_t)(uintptr_t)&r);
}

// A small write to "twelve" and a write of the volume with the flags.
int
small_write(struct mount *mp, int round, int flags)
{
	struct vnode *vp;
	int error = lookup_file(mp, "twelve", &vp);
	if (error != 0)
		return error;
	uint8_t b[3] = {(uint8_t)('A' + round), (uint8_t)round, 0x5a};
	error = vnode_rw(vp, true, b, sizeof(b), (off_t)round * 1000);
	vrele(vp);
	return error != 0 ? error : lfs_segwrite(mp, flags);
}

uint8_t crash_image[GENFS_ENV_DISK];

}  // namespace

// Writes that the checkpoint rule does not make checkpoints are partial
// segments only: the serial of each summary rises, neither superblock
// copy changes until a checkpoint. The disk cut there (a crash) holds
// the checkpoint before: the checker passes on it, and its tail of
// partial segments is what follows it. A mount of it rolls that tail
// forward (the bytes of every round are there), ends it with a
// checkpoint the checker passes, and counts serials on past the tail,
// so the writes after the mount never repeat one.
KTEST(lfs_segment, writes_between_checkpoints_are_partial_segments_a_cut_rolls_forward)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const uint64_t ckp = fs->lfs_sb.lfs_serial;
	KT_EXPECT_EQ(disk_serial(fs, 0), ckp);
	KT_EXPECT_EQ(disk_serial(fs, 1), ckp);
	const int32_t seg0 = fs->lfs_sb.lfs_curseg;
	// Enough rounds to go on into a second segment.
	constexpr int ROUNDS = 24;
	for (int r = 0; r < ROUNDS; r++) {
		KT_ASSERT(!lfs_checkpoint_rule(fs, SEGM_SYNC));
		KT_ASSERT_EQ(small_write(mp, r, SEGM_SYNC), 0);
		KT_EXPECT_EQ(fs->lfs_sb.lfs_serial, ckp + (uint64_t)r + 1);
		KT_EXPECT_EQ(disk_serial(fs, 0), ckp);
		KT_EXPECT_EQ(disk_serial(fs, 1), ckp);
	}
	KT_EXPECT(fs->lfs_sb.lfs_curseg != seg0);
	const int32_t bfree_cut = fs->lfs_sb.lfs_bfree;
	memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
	KT_EXPECT_EQ(check_image(crash_image, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	char want[64];
	snprintf(want, sizeof(want), "\"serial\": %llu,", (unsigned long long)ckp);
	KT_EXPECT(strstr(out, want) != nullptr);
	// The tail: every summary written since, in order, with no flags.
	static char tail[4096];
	size_t n = (size_t)snprintf(tail, sizeof(tail), "\"after_checkpoint_summaries\": [");
	for (int r = 0; r < ROUNDS; r++)
		n += (size_t)snprintf(tail + n, sizeof(tail) - n, "%s[%llu, 0]", r ? ", " : "",
		    (unsigned long long)(ckp + (uint64_t)r + 1));
	snprintf(tail + n, sizeof(tail) - n, "]");
	KT_EXPECT(strstr(out, tail) != nullptr);
	// A checkpoint writes both copies with the serial reached.
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	KT_EXPECT(fs->lfs_sb.lfs_serial > ckp + ROUNDS);
	// The tail's summaries and inode blocks stay paid for: the free count
	// is the cut's, less the metadata of the mount's own checkpoint.
	KT_EXPECT(fs->lfs_sb.lfs_bfree <= bfree_cut);
	KT_EXPECT(fs->lfs_sb.lfs_bfree > bfree_cut - fs->lfs_seglen);
	KT_EXPECT_EQ(disk_serial(fs, 0), fs->lfs_sb.lfs_serial);
	KT_EXPECT_EQ(disk_serial(fs, 1), fs->lfs_sb.lfs_serial);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

	// The cut mounted: every round's bytes, serials past the tail, and
	// the checkpoint that ends the roll-forward on both copies.
	memcpy(genfs_env_disk, crash_image, sizeof(crash_image));
	KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
	fs = lfs_of(mp);
	KT_EXPECT(fs->lfs_sb.lfs_serial > ckp + ROUNDS);
	// The tail's summaries and inode blocks stay paid for: the free count
	// is the cut's, less the metadata of the mount's own checkpoint.
	KT_EXPECT(fs->lfs_sb.lfs_bfree <= bfree_cut);
	KT_EXPECT(fs->lfs_sb.lfs_bfree > bfree_cut - fs->lfs_seglen);
	KT_EXPECT_EQ(disk_serial(fs, 0), fs->lfs_sb.lfs_serial);
	KT_EXPECT_EQ(disk_serial(fs, 1), fs->lfs_sb.lfs_serial);
	memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
	KT_EXPECT_EQ(check_image(crash_image, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	KT_EXPECT(strstr(out, "\"after_checkpoint_summaries\": []") != nullptr);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	for (int r = 0; r < ROUNDS; r++) {
		uint8_t b[3];
		KT_ASSERT_EQ(vnode_rw(vp, false, b, sizeof(b), (off_t)r * 1000), 0);
		KT_EXPECT_EQ(b[0], (uint8_t)('A' + r));
		KT_EXPECT_EQ(b[1], (uint8_t)r);
		KT_EXPECT_EQ(b[2], 0x5a);
		// The bytes past this round's are the file's own.
		KT_ASSERT_EQ(vnode_rw(vp, false, b, 1, (off_t)r * 1000 + 3), 0);
		KT_EXPECT_EQ(b[0], twelve_byte((off_t)r * 1000 + 3));
	}
	vrele(vp);
	for (int r = 0; r < ROUNDS; r++)
		KT_ASSERT_EQ(small_write(mp, r, 0), 0);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

// The last partial segment of a cut that a mount must not take back:
// one whose data did not all reach the disk (its data checksum fails),
// and one that continues a namespace change whose end is not in the log.
// The rounds before it are there, its own round is not, and the checker
// passes.
KTEST(lfs_segment, a_torn_or_unfinished_last_partial_segment_is_not_rolled_forward)
{
	(void)boot();
	static char out[65536];
	enum { TORN, CONTINUED, CASES };
	// A summary smaller than a fragment as well as one that fills it.
	static const char *const geoms[] = {"version=2 nseg=24 segblocks=32",
		"version=2 nseg=24 segblocks=32 sumsize=512"};
	for (int k = 0; k < 2 * CASES; k++) {
		const int c = k % CASES;
		struct mount *mp;
		KT_ASSERT(mount_lfs(geoms[k / CASES], &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		KT_EXPECT_EQ(fs->lfs_sb.lfs_sumsize, k / CASES ? 512u : fs->lfs_sb.lfs_fsize);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		constexpr int ROUNDS = 6;
		int32_t last = 0;
		for (int r = 0; r < ROUNDS; r++) {
			last = fs->lfs_sb.lfs_offset;
			KT_ASSERT_EQ(small_write(mp, r, SEGM_SYNC), 0);
		}
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		daddr_t bn = 0;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		KT_ASSERT_EQ(VOP_BMAP(vp, ((ROUNDS - 1) * 1000) >> fs->lfs_sb.lfs_bshift, nullptr,
		    &bn, nullptr), 0);
		VOP_UNLOCK(vp);
		vrele(vp);
		KT_ASSERT(bn > 0);
		memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
		const uint32_t sumsize = fs->lfs_sb.lfs_sumsize;
		struct segsum *ss = (struct segsum *)(crash_image +
		    ((size_t)last << fs->lfs_sb.lfs_ffshift));
		KT_ASSERT_EQ(ss->ss_magic, SS_MAGIC);
		KT_ASSERT_EQ(ss->ss_flags, 0);
		if (c == TORN) {
			// The last round's block as it was before the write.
			crash_image[(size_t)bn * DEV_BSIZE] ^= 0xff;
		} else {
			ss->ss_flags = SS_DIROP | SS_CONT;
			ss->ss_sumcksum = lfs_cksum((uint8_t *)ss + 4, sumsize - 4);
		}
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

		memcpy(genfs_env_disk, crash_image, sizeof(crash_image));
		KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
		memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
		KT_EXPECT_EQ(check_image(crash_image, out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		for (int r = 0; r < ROUNDS; r++) {
			uint8_t b;
			KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, (off_t)r * 1000), 0);
			KT_EXPECT_EQ(b, r < ROUNDS - 1 ? (uint8_t)('A' + r) :
			    twelve_byte((off_t)r * 1000));
		}
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	}
}

// A cut mounted read-only shows its checkpoint; made writable, its files
// in use came from the checkpoint, so the log after it is not taken back,
// but its serials are passed: the writes after never repeat one, and the
// checker passes.
KTEST(lfs_segment, a_cut_mounted_read_only_then_writable_passes_the_tails_serials)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const uint64_t ckp = fs->lfs_sb.lfs_serial;
	constexpr int ROUNDS = 6;
	for (int r = 0; r < ROUNDS; r++)
		KT_ASSERT_EQ(small_write(mp, r, SEGM_SYNC), 0);
	memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

	memcpy(genfs_env_disk, crash_image, sizeof(crash_image));
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t b;
	KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 0), 0);
	KT_EXPECT_EQ(b, twelve_byte(0));
	vrele(vp);
	mp->mnt_flag = (mp->mnt_flag & ~MNT_RDONLY) | MNT_UPDATE;
	mp->mnt_iflag |= IMNT_WANTRDWR;
	uint32_t args = 1;
	size_t len = sizeof(args);
	KT_ASSERT_EQ(lfs_mount(mp, "/mnt", &args, &len), 0);
	mp->mnt_flag &= ~MNT_UPDATE;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	KT_EXPECT_EQ(fs->lfs_sb.lfs_serial, ckp + ROUNDS);
	for (int r = 0; r < 3; r++)
		KT_ASSERT_EQ(small_write(mp, r, SEGM_SYNC), 0);
	memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
	KT_EXPECT_EQ(check_image(crash_image, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

// Inode blocks after the checkpoint whose contents are damaged past the
// words the data checksum covers: the roll-forward takes what it is
// given (numbers, link counts, block addresses, sizes) and the mount and
// the unmount after it come back, whatever the volume then holds.
KTEST(lfs_segment, damaged_inodes_in_the_log_after_the_checkpoint_never_crash_the_mount)
{
	(void)boot();
	static char out[65536];
	uint32_t seed = 12345;
	for (int round = 0; round < 12; round++) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		int32_t last = 0;
		for (int r = 0; r < 3; r++) {
			last = fs->lfs_sb.lfs_offset;
			KT_ASSERT_EQ(small_write(mp, r, SEGM_SYNC), 0);
		}
		memcpy(crash_image, genfs_env_disk, sizeof(crash_image));
		const uint32_t sumsize = fs->lfs_sb.lfs_sumsize, ibsize = fs->lfs_sb.lfs_ibsize;
		const int ffshift = (int)fs->lfs_sb.lfs_ffshift;
		const uint8_t *sum = crash_image + ((size_t)last << ffshift);
		int32_t ia;
		memcpy(&ia, sum + sumsize - 4, 4);
		KT_ASSERT(ia > last);
		uint8_t *ib = crash_image + ((size_t)ia << ffshift);
		uint32_t ino0;
		memcpy(&ino0, ib + 4, 4);
		for (uint32_t o = 4; o < ibsize; o++) {
			seed = seed * 1103515245u + 12345u;
			ib[o] = (uint8_t)(seed >> 16);
		}
		// Half the rounds keep the inode numbers real, so the damage
		// reaches the map and the counts.
		if (round & 1)
			for (uint32_t o = 0; o < ibsize; o += 128)
				memcpy(ib + o + 4, &ino0, 4);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		memcpy(genfs_env_disk, crash_image, sizeof(crash_image));
		KT_ASSERT_EQ(mount_lfs(nullptr, &mp), 0);
		(void)unmount_and_check(mp, out, sizeof(out));
	}
}

namespace {

// Dirty indirect blocks of a vnode.
int
dirty_indirect(struct vnode *vp)
{
	int n = 0;
	mutex_enter(&bufcache_lock);
	struct buf *bp;
	LIST_FOREACH(bp, &vp->v_dirtyblkhd, b_vnbufs)
		if (bp->b_lblkno < 0)
			n++;
	mutex_exit(&bufcache_lock);
	return n;
}

}  // namespace

// vfs.lfs.flushindir: a write that is not a checkpoint takes the
// indirect block a data block's new address dirtied only while it is 1;
// a checkpoint takes it either way, and the checker passes after.
KTEST(lfs_segment, indirect_blocks_wait_for_a_checkpoint_when_flushindir_is_off)
{
	(void)boot();
	static char out[65536];
	const struct {
		int	writeindir;
		int	flags;
		int	left;		// dirty indirect blocks after the write
	} cases[] = {{1, 0, 0}, {0, 0, 1}, {0, SEGM_CKP, 0}, {0, SEGM_SYNC, 1}};
	const int saved = lfs_writeindir;
	for (const auto &c : cases) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "indirect", &vp) == 0);
		uint8_t b = 0x77;
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 15 * 4096 + 9), 0);
		lfs_writeindir = c.writeindir;
		KT_EXPECT(!lfs_checkpoint_rule(lfs_of(mp), 0));
		KT_ASSERT_EQ(lfs_segwrite(mp, c.flags), 0);
		KT_EXPECT_EQ(dirty_indirect(vp), c.left);
		lfs_writeindir = saved;
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
		KT_ASSERT(lookup_file(mp, "indirect", &vp) == 0);
		uint8_t r = 0;
		KT_ASSERT_EQ(vnode_rw(vp, false, &r, 1, 15 * 4096 + 9), 0);
		KT_EXPECT_EQ(r, 0x77);
		vrele(vp);
		KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
	}
}

// The ifile's deactivation drops its change marks (and their count)
// without writing anything; it leaves the vnode unlocked and kept.
KTEST(lfs_vnops, the_ifile_goes_inactive_without_a_write)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *ivp = fs->lfs_ivnode;
	struct inode *iip = VTOI(ivp);
	vn_lock(ivp, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&lfs_lock);
	if (!(iip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)))
		fs->lfs_sb.lfs_uinodes++;
	iip->i_flag |= IN_CHANGE | IN_UPDATE | IN_MODIFIED;
	const int32_t uinodes = fs->lfs_sb.lfs_uinodes;
	mutex_exit(&lfs_lock);
	const int writes = genfs_env_writes;
	bool recycle = true;
	KT_EXPECT_EQ(VOP_INACTIVE(ivp, &recycle), 0);
	KT_EXPECT(!recycle);
	KT_EXPECT_EQ(VOP_ISLOCKED(ivp), 0);
	KT_EXPECT_EQ(iip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_ACCESSED |
	    IN_CLEANING | IN_MODIFY), 0u);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_uinodes, uinodes - 1);
	KT_EXPECT_EQ(genfs_env_writes, writes);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

struct space_writer {
	struct vnode *vp;
	int	error;
	volatile bool done;
};

void
space_writer_main(void *arg)
{
	struct space_writer *w = (struct space_writer *)arg;
	static char data[8 * 4096];
	memset(data, 'w', sizeof(data));
	w->error = vnode_rw(w->vp, true, data, sizeof(data), 0);
	w->done = true;
	kthread_exit(0);
}

}  // namespace

// A write waits for log room for the whole request before its first
// block: with room for one block and not for eight, an eight-block
// write writes nothing until space comes back, then all of it.
KTEST(lfs_vnops, a_write_waits_for_log_space_for_the_whole_request)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	const int32_t blk = (int32_t)(fs->lfs_sb.lfs_bsize >> fs->lfs_sb.lfs_ffshift);
	mutex_enter(&lfs_lock);
	const int32_t was = fs->lfs_sb.lfs_avail;
	int32_t low = 0;
	for (fs->lfs_sb.lfs_avail = 0; !lfs_fits(fs, blk); fs->lfs_sb.lfs_avail = ++low)
		;
	const bool eight = lfs_fits(fs, 8 * blk);
	mutex_exit(&lfs_lock);
	KT_ASSERT(!eight);
	struct space_writer w = {vp, -1, false};
	KT_ASSERT(kthread_create(210, KTHREAD_MPSAFE, nullptr, space_writer_main, &w, nullptr,
	    "spacewrite") == 0);
	for (int i = 0; i < 50 && !w.done; i++)
		yield();
	KT_EXPECT(!w.done);
	KT_EXPECT_EQ(VTOI(vp)->i_size, 0u);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	mutex_enter(&lfs_lock);
	fs->lfs_sb.lfs_avail += was - low;
	cv_broadcast(&fs->lfs_availcv);
	mutex_exit(&lfs_lock);
	for (int i = 0; i < 200 && !w.done; i++)
		yield();
	KT_ASSERT(w.done);
	KT_EXPECT_EQ(w.error, 0);
	KT_EXPECT_EQ(VTOI(vp)->i_size, 8u * 4096u);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

void
frag_writer_main(void *arg)
{
	struct space_writer *w = (struct space_writer *)arg;
	static char data[500];
	memset(data, 'g', sizeof(data));
	w->error = vnode_rw(w->vp, true, data, sizeof(data), 256 * 7);
	w->done = true;
	kthread_exit(0);
}

}  // namespace

// A fragment does not grow while the segment lock is held (the writer
// lays out blocks under it): the extension waits for its release.
KTEST(lfs_alloc, a_fragment_grows_only_outside_the_segment_lock)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "frag", &vp) == 0);
	const int64_t before = VTOI(vp)->i_lfs_effnblocks;
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_PROT), 0);
	struct space_writer w = {vp, -1, false};
	KT_ASSERT(kthread_create(210, KTHREAD_MPSAFE, nullptr, frag_writer_main, &w, nullptr,
	    "fragwrite") == 0);
	for (int i = 0; i < 50 && !w.done; i++)
		yield();
	KT_EXPECT(!w.done);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, before);
	lfs_segunlock(fs);
	for (int i = 0; i < 200 && !w.done; i++)
		yield();
	KT_ASSERT(w.done);
	KT_EXPECT_EQ(w.error, 0);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, before + 1);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// A new empty file in the root, by name.
int
create_in_root(struct mount *mp, const char *name)
{
	struct vnode *dvp;
	int error = VFS_ROOT(mp, &dvp);
	if (error != 0)
		return error;
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *vp;
	error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error != EJUSTRETURN) {
		vput(dvp);
		return error == 0 ? EEXIST : error;
	}
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;
	vref(dvp);
	error = VOP_CREATE(dvp, &vp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	vput(dvp);
	if (error == 0)
		vput(vp);
	return error;
}

bool
cached(struct vnode *vp, daddr_t lbn)
{
	mutex_enter(&bufcache_lock);
	const bool in = incore(vp, lbn) != nullptr;
	mutex_exit(&bufcache_lock);
	return in;
}

}  // namespace

// A directory is read a block ahead while the next block is inside it:
// reading its first block brings the second, reading its last brings
// nothing past the end.
KTEST(lfs_vnops, a_directory_is_read_a_block_ahead)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	// Enough names for the root to pass two blocks.
	const uint32_t bsize = lfs_of(mp)->lfs_sb.lfs_bsize;
	for (uint32_t i = 0; i < 2 * bsize / 16 + 8; i++) {
		char name[16];
		snprintf(name, sizeof(name), "n%04u", (unsigned)i);
		KT_ASSERT_EQ(create_in_root(mp, name), 0);
	}
	static char out[65536];
	KT_ASSERT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	struct vnode *dvp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &dvp), 0);
	VOP_UNLOCK(dvp);
	const daddr_t nblk = (daddr_t)((VTOI(dvp)->i_size + bsize - 1) / bsize);
	KT_ASSERT(nblk >= 3);
	static const struct {
		daddr_t read;		// block read
		daddr_t ahead;		// block then cached besides it
		bool	cached;
	} cases[] = {
		{0, 1, true},
		{1, 2, true},
		{-1, 0, false},		// the last block: nothing past the end
	};
	static uint8_t buf[512];
	for (const auto &c : cases) {
		const daddr_t at = c.read >= 0 ? c.read : nblk - 1;
		const daddr_t ahead = c.read >= 0 ? c.ahead : nblk;
		const int reads = genfs_env_reads;
		KT_EXPECT_EQ(vnode_rw(dvp, false, buf, sizeof(buf), (off_t)at * bsize), 0);
		KT_EXPECT(cached(dvp, at));
		KT_EXPECT_EQ(cached(dvp, ahead), c.cached);
		if (c.read == 0)
			KT_EXPECT_EQ(genfs_env_reads - reads, 2);
	}
	vrele(dvp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// One clean segment short of a reserve the volume could hold again (one
// segment is always in use, so a fresh volume's count is set one lower);
// the count given back only if no write set it meanwhile.
struct shortage {
	uint32_t resv, nclean;
};

struct shortage
short_of_clean(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	struct shortage was = {fs->lfs_sb.lfs_resvseg, fs->lfs_sb.lfs_nclean};
	fs->lfs_sb.lfs_nclean--;
	fs->lfs_sb.lfs_resvseg = fs->lfs_sb.lfs_nclean + 1;
	mutex_exit(&lfs_lock);
	return was;
}

void
reserve_back(struct lfs *fs, const struct shortage &was)
{
	mutex_enter(&lfs_lock);
	fs->lfs_sb.lfs_resvseg = was.resv;
	if (fs->lfs_sb.lfs_nclean == was.nclean - 1)
		fs->lfs_sb.lfs_nclean = was.nclean;
	cv_broadcast(&fs->lfs_availcv);
	mutex_exit(&lfs_lock);
}

struct relocker {
	struct mount *mp;
	int	how;		// 0: a checkpoint; 1: the lock held twice, then relocked
	int	error;
	int	levels;		// lock count after the relock
	uint16_t flags;		// segment flags after it
	bool	done;
	kmutex_t lock;
	kcondvar_t cv;
};

void
relocker_main(void *arg)
{
	struct relocker *r = (struct relocker *)arg;
	struct lfs *fs = lfs_of(r->mp);
	if (r->how == 0) {
		r->error = lfs_segwrite(r->mp, SEGM_CKP | SEGM_SYNC);
	} else {
		(void)lfs_seglock(fs, SEGM_PROT);
		(void)lfs_seglock(fs, SEGM_WRITERD);
		lfs_segunlock_relock(fs);
		r->levels = fs->lfs_seglockcount;
		r->flags = fs->lfs_sp->seg_flags;
		lfs_segunlock(fs);
		lfs_segunlock(fs);
	}
	mutex_enter(&r->lock);
	r->done = true;
	cv_broadcast(&r->cv);
	mutex_exit(&r->lock);
	kthread_exit(0);
}

uint32_t
cleaner_flags(struct lfs *fs)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	KASSERT(lfs_cleaner_get(fs, &bp, &ci) == 0);
	const uint32_t f = ci->ci_flags;
	brelse(bp, 0);
	return f;
}

}  // namespace

// Below its reserve of clean segments a checkpoint does not write a
// regular file: it writes what it has, releases the segment lock, tells
// the cleaner it must clean and waits for the reserve, then takes the
// lock back and writes the file. A holder of the lock twice relocks as
// it held it.
KTEST(lfs_segment, a_checkpoint_short_of_clean_segments_relocks_for_the_cleaner)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	for (int how = 0; how < 2; how++) {
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		uint8_t b[2] = {(uint8_t)('r' + how), 0x33};
		KT_ASSERT_EQ(vnode_rw(vp, true, b, sizeof(b), 100), 0);
		const struct shortage was = short_of_clean(fs);
		struct relocker r = {mp, how, -1, 0, 0, false, {}, {}};
		mutex_init(&r.lock, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&r.cv, "relocker");
		KT_ASSERT(kthread_create(210, KTHREAD_MPSAFE, nullptr, relocker_main, &r, nullptr,
		    "relocker") == 0);
		for (int i = 0; i < 200 && !(cleaner_flags(fs) & LFS_CLEANER_MUST_CLEAN); i++)
			yield();
		for (int i = 0; i < 50; i++)
			yield();
		// Waiting for the cleaner, without the lock and with the file
		// not written.
		KT_EXPECT(!r.done);
		KT_EXPECT(cleaner_flags(fs) & LFS_CLEANER_MUST_CLEAN);
		KT_EXPECT_EQ(fs->lfs_seglockcount, 0);
		KT_EXPECT(dirty_buffers(vp) > 0);
		reserve_back(fs, was);
		// Asleep until it is done: its writes complete on a thread
		// below this one.
		mutex_enter(&r.lock);
		while (!r.done)
			cv_wait(&r.cv, &r.lock);
		mutex_exit(&r.lock);
		cv_destroy(&r.cv);
		mutex_destroy(&r.lock);
		KT_EXPECT_EQ(cleaner_flags(fs) & LFS_CLEANER_MUST_CLEAN, 0u);
		if (how == 0) {
			KT_EXPECT_EQ(r.error, 0);
			KT_EXPECT_EQ(dirty_buffers(vp), 0);
		} else {
			KT_EXPECT_EQ(r.levels, 2);
			KT_EXPECT_EQ(r.flags, SEGM_PROT | SEGM_WRITERD);
		}
		vrele(vp);
	}
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	if (out[0] != 0)
		printf("%s\n", out);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t b[2];
	KT_EXPECT_EQ(vnode_rw(vp, false, b, sizeof(b), 100), 0);
	KT_EXPECT_EQ(b[0], 's');
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// The writer's references: the vnode being flushed is only counted, so
// its use and hold counts stay as they are (it may be being reclaimed);
// another vnode is held and let go; one being cleaned out is refused
// unless it is the flushed one. A flush gives back every count.
KTEST(lfs_segment, the_flushed_vnode_gets_counted_references_only)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp, *other;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	KT_ASSERT(lookup_file(mp, "frag", &other) == 0);
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_PROT), 0);
	fs->lfs_flushvp = vp;
	static const struct {
		bool	flushed;	// the vnode is lfs_flushvp
		bool	xlock;		// being cleaned out
		int	error;
		int	fake, holds;	// counted references and holds taken
	} cases[] = {
		{true, false, 0, 1, 0},
		{true, true, 0, 1, 0},
		{false, false, 0, 0, 1},
		{false, true, EBUSY, 0, 0},
	};
	for (const auto &c : cases) {
		struct vnode *v = c.flushed ? vp : other;
		const int uses = (int)v->v_usecount, holds = v->v_holdcnt;
		mutex_enter(v->v_interlock);
		if (c.xlock)
			v->v_iflag |= VI_XLOCK;
		const int error = lfs_vref(v);
		KT_EXPECT(!mutex_owned(v->v_interlock));
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(fs->lfs_flushvp_fakevref, c.fake);
		KT_EXPECT_EQ((int)v->v_usecount, uses);
		KT_EXPECT_EQ(v->v_holdcnt, holds + c.holds);
		if (error == 0)
			lfs_vunref(v);
		KT_EXPECT_EQ(fs->lfs_flushvp_fakevref, 0);
		KT_EXPECT_EQ(v->v_holdcnt, holds);
		mutex_enter(v->v_interlock);
		v->v_iflag &= ~VI_XLOCK;
		mutex_exit(v->v_interlock);
	}
	fs->lfs_flushvp = nullptr;
	lfs_segunlock(fs);
	// An fsync's write counts the file it flushes and gives it back.
	uint8_t b = 'f';
	KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 5), 0);
	const int holds = vp->v_holdcnt;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	KT_EXPECT_EQ(fs->lfs_flushvp_fakevref, 0);
	KT_EXPECT_EQ(vp->v_holdcnt, holds);
	vrele(vp);
	vrele(other);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A write takes its vnodes in passes: regular files first, then those of
// directory operations, so a change's vnodes lie together at the end. A
// cleaner's write takes only the inodes it moved: an ordinary dirty file
// and the marked vnodes wait (and stay marked) for the next write.
KTEST(lfs_segment, a_write_takes_regular_files_first_and_a_cleaners_only_its_own)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *root, *reg, *moved;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	KT_ASSERT(lookup_file(mp, "twelve", &reg) == 0);
	KT_ASSERT(lookup_file(mp, "frag", &moved) == 0);
	KT_ASSERT_EQ(create_in_root(mp, "newname"), 0);
	uint8_t b = 'p';
	KT_ASSERT_EQ(vnode_rw(reg, true, &b, 1, 0), 0);
	KT_EXPECT(root->v_uflag & VU_DIROP);

	// The cleaner's write: only the inode it moved.
	struct inode *mip = VTOI(moved);
	mutex_enter(&lfs_lock);
	mip->i_flag |= IN_CLEANING;
	lfs_of(mp)->lfs_sb.lfs_uinodes++;
	mutex_exit(&lfs_lock);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CLEAN | SEGM_SYNC), 0);
	KT_EXPECT_EQ(mip->i_flag & IN_CLEANING, 0u);
	KT_EXPECT(dirty_buffers(reg) > 0);
	KT_EXPECT(dirty_buffers(root) > 0);
	KT_EXPECT(root->v_uflag & VU_DIROP);

	// The next write: the regular file's block before the directory's.
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC), 0);
	KT_EXPECT_EQ(dirty_buffers(reg), 0);
	KT_EXPECT_EQ(dirty_buffers(root), 0);
	KT_EXPECT(!(root->v_uflag & VU_DIROP));
	const int32_t regblk = ufs_din1(VTOI(reg))->dn_direct[0];
	const int32_t dirblk = ufs_din1(VTOI(root))->dn_direct[0];
	KT_EXPECT(regblk > 0);
	KT_EXPECT(regblk < dirblk);
	vrele(moved);
	vrele(reg);
	vrele(root);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	if (out[0] != 0)
		printf("%s\n", out);
}

namespace {

struct looker {
	struct mount *mp;
	ino_t	ino;
	bool	fast;
	int	error;
	struct vnode *vp;
	volatile bool done;
};

void
looker_main(void *arg)
{
	struct looker *k = (struct looker *)arg;
	if (k->fast) {
		k->error = lfs_fastvget(k->mp, k->ino, &k->vp);
	} else {
		k->error = lfs_vget(k->mp, k->ino, &k->vp);
		if (k->error == 0)
			VOP_UNLOCK(k->vp);
	}
	k->done = true;
	kthread_exit(0);
}

}  // namespace

// While the mount is not done, lookups by other threads wait and the
// mounting process's own pass; the cleaner's fast lookup waits too.
KTEST(lfs_vnops, lookups_wait_until_the_mount_is_done)
{
	(void)boot();
	KT_ASSERT(curproc != nullptr && curproc->p_pid != 0);
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_EXPECT_EQ(fs->lfs_flags & LFS_NOTYET, 0);
	static const struct {
		ino_t	ino;
		bool	fast;
	} cases[] = {{3, false}, {4, true}};
	for (const auto &c : cases) {
		struct ifile_entry ife;
		KT_ASSERT_EQ(lfs_ifile_entry(fs, c.ino, &ife), 0);
		KT_ASSERT(ife.if_daddr != 0);
		mutex_enter(&lfs_lock);
		fs->lfs_flags |= LFS_NOTYET;
		fs->lfs_rfpid = curproc->p_pid;
		mutex_exit(&lfs_lock);
		struct looker k = {mp, c.ino, c.fast, -1, nullptr, false};
		KT_ASSERT(kthread_create(210, KTHREAD_MPSAFE, nullptr, looker_main, &k, nullptr,
		    "looker") == 0);
		for (int i = 0; i < 50 && !k.done; i++)
			yield();
		KT_EXPECT(!k.done);
		// The mounting process passes.
		struct vnode *vp;
		KT_EXPECT_EQ(lfs_vget(mp, c.ino + 2, &vp), 0);
		if (vp != nullptr)
			vput(vp);
		lfs_notyet_done(fs);
		for (int i = 0; i < 200 && !k.done; i++)
			yield();
		KT_ASSERT(k.done);
		KT_EXPECT_EQ(k.error, 0);
		if (k.vp != nullptr)
			vrele(k.vp);
	}
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// The cleaner's lookup never waits: an inode not in core is none, one in
// core is referenced, one being cleaned out or one that cannot be
// referenced now is EAGAIN, each counted.
KTEST(lfs_cleaner, the_fast_lookup_refuses_a_vnode_it_would_wait_for)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	const dev_t dev = VFSTOUFS(mp)->um_dev;
	struct vnode *vp, *got;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	const ino_t ino = VTOI(vp)->i_number;
	KT_EXPECT_EQ(lfs_fasthashget(dev, 200, &got), 0);
	KT_EXPECT(got == nullptr);
	const int uses = (int)vp->v_usecount;
	KT_EXPECT_EQ(lfs_fasthashget(dev, ino, &got), 0);
	KT_EXPECT(got == vp);
	KT_EXPECT_EQ((int)vp->v_usecount, uses + 1);
	vrele(got);
	static const struct {
		int	flag;
		int	counter;
	} cases[] = {{VI_XLOCK, LFS_ST_CLEAN_VNLOCKED}, {VI_INACTNOW, LFS_ST_CLEAN_INLOCKED}};
	for (const auto &c : cases) {
		const int32_t before = lfs_stats[c.counter];
		mutex_enter(vp->v_interlock);
		vp->v_iflag |= c.flag;
		mutex_exit(vp->v_interlock);
		KT_EXPECT_EQ(lfs_fasthashget(dev, ino, &got), EAGAIN);
		KT_EXPECT(got == nullptr);
		KT_EXPECT_EQ(lfs_stats[c.counter], before + 1);
		KT_EXPECT_EQ((int)vp->v_usecount, uses);
		mutex_enter(vp->v_interlock);
		vp->v_iflag &= ~c.flag;
		mutex_exit(vp->v_interlock);
	}
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A partial segment of block-sized buffers reaches the device in
// clusters, each copied into a 64 KiB area of its own: a cluster stops at
// exactly 65536 bytes, wherever in the partial segment it begins (after a
// summary of one fragment too), and the data read back.
KTEST(lfs_segment, a_cluster_of_block_sized_buffers_stops_at_exactly_64_kib)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const uint32_t bsize = lfs_of(mp)->lfs_sb.lfs_bsize;
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	static uint8_t chunk[4096];
	for (int i = 0; i < 64; i++) {
		memset(chunk, 'A' + (i % 26), sizeof(chunk));
		KT_ASSERT(vnode_rw(vp, true, chunk, bsize, (off_t)i * bsize) == 0);
	}
	const int writes = genfs_env_writes;
	genfs_env_maxwrite = 0;
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_SYNC), 0);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	KT_EXPECT_EQ(genfs_env_maxwrite, 65536);
	// 64 blocks and their summary, inode and indirect block: five
	// clusters at least, at most one more per segment begun.
	KT_EXPECT(genfs_env_writes - writes >= 5);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	for (int i = 0; i < 64; i += 21) {
		uint8_t b;
		KT_EXPECT_EQ(vnode_rw(vp, false, &b, 1, (off_t)i * bsize + 7), 0);
		KT_EXPECT_EQ(b, 'A' + (i % 26));
	}
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A write that is not a checkpoint and meets a file that must wait for
// the cleaner stops there: the vnodes of a namespace change after it are
// neither written nor let go. A reserve of the whole volume (a damaged
// superblock) no cleaning could meet holds nothing back: the next write
// takes them all.
KTEST(lfs_segment, a_write_that_stops_early_keeps_the_marked_vnodes)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *root, *reg;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	KT_ASSERT(lookup_file(mp, "twelve", &reg) == 0);
	KT_ASSERT_EQ(create_in_root(mp, "later"), 0);
	uint8_t b = 'q';
	KT_ASSERT_EQ(vnode_rw(reg, true, &b, 1, 0), 0);
	KT_ASSERT(!lfs_checkpoint_rule(fs, 0));
	const struct shortage was = short_of_clean(fs);
	KT_ASSERT(!lfs_checkpoint_rule(fs, 0));
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_SYNC), 0);
	KT_EXPECT(dirty_buffers(reg) > 0);
	KT_EXPECT(dirty_buffers(root) > 0);
	KT_EXPECT(root->v_uflag & VU_DIROP);
	mutex_enter(&lfs_lock);
	fs->lfs_sb.lfs_resvseg = fs->lfs_sb.lfs_nseg;
	mutex_exit(&lfs_lock);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_SYNC), 0);
	KT_EXPECT_EQ(dirty_buffers(reg), 0);
	KT_EXPECT_EQ(dirty_buffers(root), 0);
	KT_EXPECT(!(root->v_uflag & VU_DIROP));
	reserve_back(fs, was);
	vrele(reg);
	vrele(root);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	if (out[0] != 0)
		printf("%s\n", out);
}

// A forced checkpoint (the cleaner's reclaim command) writes the ifile and
// the superblocks at once and leaves the files to a later write.
KTEST(lfs_segment, a_forced_checkpoint_leaves_the_files)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t b = 'k';
	KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 3), 0);
	// A change of the ifile for the checkpoint to write.
	struct buf *bp;
	struct cleanerinfo *ci;
	KT_ASSERT_EQ(lfs_cleaner_get(fs, &bp, &ci), 0);
	ci->ci_bfree = fs->lfs_sb.lfs_bfree;
	(void)VOP_BWRITE(fs->lfs_ivnode, bp);
	const uint64_t serial = disk_serial(fs, 0) > disk_serial(fs, 1) ? disk_serial(fs, 0) :
	    disk_serial(fs, 1);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CKP | SEGM_FORCE_CKP | SEGM_SYNC), 0);
	KT_EXPECT(dirty_buffers(vp) > 0);
	KT_EXPECT_EQ(dirty_buffers(fs->lfs_ivnode), 0);
	KT_EXPECT(disk_serial(fs, 0) > serial && disk_serial(fs, 1) > serial);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC), 0);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// A checkpoint by a writer inside a directory operation of its own does
// not wait for the cleaner (whose write would wait for that operation):
// it leaves the waiting file for a later write.
KTEST(lfs_segment, a_checkpoint_inside_a_directory_operation_does_not_wait)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t b = 'i';
	KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 9), 0);
	const struct shortage was = short_of_clean(fs);
	lfs_dirop_begin(fs);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC), 0);
	lfs_dirop_end(fs);
	KT_EXPECT(dirty_buffers(vp) > 0);
	KT_EXPECT_EQ(cleaner_flags(fs) & LFS_CLEANER_MUST_CLEAN, 0u);
	reserve_back(fs, was);
	KT_EXPECT_EQ(lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC), 0);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

// An fsync writes the one file: its blocks and inode go to the log in
// partial segments of its own, while another dirty file keeps its
// buffers and its inode's change, and no checkpoint is written. The disk
// cut just after it rolls forward to the fsynced bytes and the other
// file's old ones. A file created since the last write goes with the
// change that named it, so the cut finds it by its name.
KTEST(lfs_segment, an_fsync_writes_only_its_file_and_a_cut_rolls_forward_to_it)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=24 segblocks=32", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const uint64_t ckp = disk_serial(fs, 0);
	struct vnode *vp, *other;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	KT_ASSERT(lookup_file(mp, "frag", &other) == 0);
	uint8_t old_other;
	KT_ASSERT_EQ(vnode_rw(other, false, &old_other, 1, 0), 0);
	uint8_t b = 'y', o = (uint8_t)(old_other ^ 0xff);
	KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 5), 0);
	KT_ASSERT_EQ(vnode_rw(other, true, &o, 1, 0), 0);
	KT_ASSERT(dirty_buffers(other) > 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	VOP_UNLOCK(vp);
	const uint32_t changed = IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_ACCESSED |
	    IN_MODIFY;
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_flag & changed, 0u);
	KT_EXPECT(dirty_buffers(other) > 0);
	KT_EXPECT(VTOI(other)->i_flag & changed);
	KT_EXPECT_EQ(disk_serial(fs, 0), ckp);
	KT_EXPECT_EQ(disk_serial(fs, 1), ckp);
	memcpy(crash_image, genfs_env_disk, sizeof(crash_image));

	// A new file, written and fsynced: its name is in the log too.
	KT_ASSERT_EQ(create_in_root(mp, "fresh"), 0);
	struct vnode *nvp;
	KT_ASSERT(lookup_file(mp, "fresh", &nvp) == 0);
	const uint8_t nb[3] = {'n', 'e', 'w'};
	KT_ASSERT_EQ(vnode_rw(nvp, true, (void *)nb, sizeof(nb), 0), 0);
	vn_lock(nvp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_FSYNC(nvp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	VOP_UNLOCK(nvp);
	KT_EXPECT_EQ(dirty_buffers(nvp), 0);
	static uint8_t created_image[GENFS_ENV_DISK];
	memcpy(created_image, genfs_env_disk, sizeof(created_image));
	vrele(nvp);
	vrele(vp);
	vrele(other);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

	// Each cut mounted: the checker passes on the rolled-forward volume.
	const uint8_t *const cuts[] = {crash_image, created_image};
	for (int c = 0; c < 2; c++) {
		memcpy(genfs_env_disk, cuts[c], sizeof(crash_image));
		KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
		KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
		KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 5), 0);
		KT_EXPECT_EQ(b, 'y');
		KT_ASSERT_EQ(vnode_rw(vp, false, &b, 1, 6), 0);
		KT_EXPECT_EQ(b, twelve_byte(6));
		vrele(vp);
		if (c == 0) {
			KT_ASSERT(lookup_file(mp, "frag", &other) == 0);
			KT_ASSERT_EQ(vnode_rw(other, false, &o, 1, 0), 0);
			KT_EXPECT_EQ(o, old_other);
			vrele(other);
			KT_EXPECT_EQ(lookup_file(mp, "fresh", &nvp), ENOENT);
		} else {
			KT_ASSERT(lookup_file(mp, "fresh", &nvp) == 0);
			uint8_t rb[3] = {0, 0, 0};
			KT_ASSERT_EQ(vnode_rw(nvp, false, rb, sizeof(rb), 0), 0);
			KT_EXPECT_EQ(memcmp(rb, nb, sizeof(nb)), 0);
			vrele(nvp);
		}
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	}
}

namespace {

// "indirect" of the sample tree.
uint8_t
indirect_byte(off_t i)
{
	return (uint8_t)((i * 13 + 5) & 255);
}

int
set_size(struct vnode *vp, off_t len)
{
	struct vattr va;
	vattr_null(&va);
	va.va_size = (uint64_t)len;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = VOP_SETATTR(vp, &va, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

// The fragments a file of this size holds on a volume of 4 KiB blocks and
// 1 KiB fragments: the last direct block in fragments, blocks past the
// twelve direct ones whole and under one indirect block.
int64_t
frags_for(off_t size)
{
	const off_t b = 4096, f = 1024;
	const off_t nb = (size + b - 1) / b;
	if (nb == 0)
		return 0;
	if (nb <= 12)
		return (nb - 1) * 4 + (size - (nb - 1) * b + f - 1) / f;
	return nb * 4 + 4;
}

int
remove_in_root(struct mount *mp, const char *name)
{
	struct vnode *dvp;
	int error = VFS_ROOT(mp, &dvp);
	if (error != 0)
		return error;
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = DELETE;
	cn.cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *vp;
	error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error != 0) {
		vput(dvp);
		return error;
	}
	return VOP_REMOVE(dvp, vp, &cn);
}

uint32_t
free_head(struct lfs *fs, uint32_t *tail)
{
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		return ~0u;
	const uint32_t head = fs->lfs_sb.lfs_version == 2 ? ci->ci_free_head :
	    fs->lfs_sb.lfs_freehd;
	*tail = ci->ci_free_tail;
	brelse(bp, 0);
	return head;
}

} // namespace

// Truncation of the sample's 21-block file to each kind of end: inside and
// at the edge of a direct block, at the edge of the direct blocks (the
// indirect block goes), one byte past it (it stays), inside an indirect
// block's block, to nothing. The inode keeps the fragments its new size
// needs and gives the rest back at once, the bytes kept read back, the
// bytes past the end read as zeroes once the file grows again, and the
// checker passes on the volume.
KTEST(lfs_alloc, a_truncation_keeps_the_fragments_of_its_new_end_and_frees_the_rest)
{
	(void)boot();
	static char out[65536];
	static uint8_t buf[4096];
	const off_t full = 20 * 4096 + 333;
	const off_t sizes[] = {0, 1, 100, 1024, 1025, 4096, 4097, 5 * 4096 + 2049, 12 * 4096 - 1,
	    12 * 4096, 12 * 4096 + 1, 13 * 4096 + 10, 20 * 4096, 20 * 4096 + 100, full};
	for (const off_t len : sizes) {
		struct mount *mp;
		KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		KT_ASSERT_EQ(fs->lfs_sb.lfs_bsize, 4096u);
		KT_ASSERT_EQ(fs->lfs_sb.lfs_fsize, 1024u);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "indirect", &vp) == 0);
		struct inode *ip = VTOI(vp);
		KT_ASSERT_EQ((off_t)ip->i_size, full);
		KT_EXPECT_EQ(ip->i_lfs_effnblocks, frags_for(full));
		const int64_t before = bfree_of(fs);
		KT_EXPECT_EQ(set_size(vp, len), 0);
		KT_EXPECT_EQ((off_t)ip->i_size, len);
		KT_EXPECT_EQ(vp->v_size, len);
		KT_EXPECT_EQ(ip->i_lfs_effnblocks, frags_for(len));
		KT_EXPECT_EQ(bfree_of(fs) - before, frags_for(full) - frags_for(len));
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT_EQ((int64_t)ufs_din1(ip)->dn_blocks, frags_for(len));
		// The last kept block, and the block past it.
		const off_t lo = len > 4096 ? len - 4096 : 0;
		memset(buf, 0xEE, sizeof(buf));
		if (len > 0) {
			KT_EXPECT_EQ(vnode_rw(vp, false, buf, (size_t)(len - lo), lo), 0);
			bool same = true;
			for (off_t i = lo; i < len; i++)
				same = same && buf[i - lo] == indirect_byte(i);
			KT_EXPECT(same);
		}
		// Grown back, the old bytes past the new end are zeroes.
		KT_EXPECT_EQ(set_size(vp, full), 0);
		KT_EXPECT_EQ((off_t)ip->i_size, full);
		const off_t hi = MIN(full, len + 4096);
		memset(buf, 0xEE, sizeof(buf));
		KT_EXPECT_EQ(vnode_rw(vp, false, buf, (size_t)(hi - len), len), 0);
		bool zero = true;
		for (off_t i = 0; i < hi - len; i++)
			zero = zero && buf[i] == 0;
		KT_EXPECT(zero);
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
		// And as a fresh mount reads it.
		KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
		KT_ASSERT(lookup_file(mp, "indirect", &vp) == 0);
		KT_EXPECT_EQ((off_t)VTOI(vp)->i_size, full);
		uint8_t b = 0xEE;
		if (len > 0) {
			KT_EXPECT_EQ(vnode_rw(vp, false, &b, 1, len - 1), 0);
			KT_EXPECT_EQ(b, indirect_byte(len - 1));
		}
		if (len < full) {
			KT_EXPECT_EQ(vnode_rw(vp, false, &b, 1, len), 0);
			KT_EXPECT_EQ(b, 0);
		}
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

// The refusals of a size change, which change nothing: a negative size,
// one past the largest file size, any on a read-only mount; the same size
// is a change of nothing.
KTEST(lfs_alloc, a_truncation_refused_or_to_the_same_size_changes_nothing)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct inode *ip = VTOI(vp);
	const uint64_t size = ip->i_size;
	const int64_t before = bfree_of(fs);
	const off_t maxsize = (off_t)fs->lfs_sb.lfs_maxfilesize;
	KT_EXPECT_EQ(lfs_truncate(vp, -1, 0, FSCRED), EINVAL);
	KT_EXPECT_EQ(lfs_truncate(vp, maxsize + 1, 0, FSCRED), EFBIG);
	KT_EXPECT_EQ(lfs_truncate(vp, (off_t)size, 0, FSCRED), 0);
	KT_EXPECT_EQ(ip->i_size, size);
	KT_EXPECT_EQ(bfree_of(fs), before);
	KT_EXPECT_EQ(ip->i_lfs_effnblocks, frags_for((off_t)size));
	// Grown to a hole past the direct blocks: its last block and the
	// indirect block over it are charged, and go again with it.
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	const int64_t e0 = bfree_of(fs);
	KT_EXPECT_EQ(lfs_truncate(vp, 40 * 4096 + 1, 0, FSCRED), 0);
	KT_EXPECT_EQ((off_t)VTOI(vp)->i_size, 40 * 4096 + 1);
	KT_EXPECT_EQ(e0 - bfree_of(fs), 8);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, 8);
	KT_EXPECT_EQ(lfs_truncate(vp, 0, 0, FSCRED), 0);
	KT_EXPECT_EQ(bfree_of(fs), e0);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, 0);
	vrele(vp);
	struct vnode *tv;
	KT_ASSERT(lookup_file(mp, "twelve", &tv) == 0);
	vrele(tv);
	vrele(tv);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	KT_EXPECT_EQ(lfs_truncate(vp, 0, 0, FSCRED), EROFS);
	KT_EXPECT_EQ(VTOI(vp)->i_size, size);
	vrele(vp);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

// A removed file's inode goes back to the free list where its number
// belongs: the head when it is the lowest free one (version 2 keeps the
// list ascending; version 1 pushes it on the head), after the free one
// below it otherwise; its entry has no address and a new version, the
// file count drops by one, and the next create takes the head.
KTEST(lfs_alloc, a_removed_file_gives_its_inode_back_in_order)
{
	(void)boot();
	static char out[65536];
	for (int version = 1; version <= 2; version++) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(version == 2 ? "version=2 nseg=12" : "version=1 nseg=12",
		    &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		uint32_t tail0 = 0;
		const uint32_t head0 = free_head(fs, &tail0);
		KT_ASSERT(head0 != 0 && head0 != ~0u);
		// Two new files take the head and the one after it.
		KT_ASSERT_EQ(create_in_root(mp, "n1"), 0);
		KT_ASSERT_EQ(create_in_root(mp, "n2"), 0);
		struct vnode *v1, *v2;
		KT_ASSERT(lookup_file(mp, "n1", &v1) == 0);
		KT_ASSERT(lookup_file(mp, "n2", &v2) == 0);
		const uint32_t i1 = (uint32_t)VTOI(v1)->i_number, i2 = (uint32_t)VTOI(v2)->i_number;
		vrele(v1);
		vrele(v2);
		KT_EXPECT_EQ(i1, head0);
		uint32_t tail = 0;
		const uint32_t head1 = free_head(fs, &tail);
		KT_EXPECT(head1 != i1 && head1 != i2);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);

		struct vnode *fv;
		KT_ASSERT(lookup_file(mp, "frag", &fv) == 0);
		const uint32_t fino = (uint32_t)VTOI(fv)->i_number;
		vrele(fv);
		struct ifile_entry e0;
		KT_ASSERT_EQ(lfs_ifile_entry(fs, fino, &e0), 0);
		KT_EXPECT_NE(e0.if_daddr, 0);
		const uint32_t nfiles = fs->lfs_sb.lfs_nfiles;
		KT_ASSERT_EQ(remove_in_root(mp, "frag"), 0);
		// The directory operation's vnodes are let go once it is written.
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		struct ifile_entry e;
		KT_ASSERT_EQ(lfs_ifile_entry(fs, fino, &e), 0);
		KT_EXPECT_EQ(e.if_daddr, 0);
		KT_EXPECT_EQ(e.if_version, e0.if_version + 1);
		KT_EXPECT_EQ(e.if_nextfree, head1);
		KT_EXPECT_EQ(free_head(fs, &tail), fino);
		KT_EXPECT_EQ(fs->lfs_sb.lfs_nfiles, nfiles - 1);

		// The second of the two new ones, then the first.
		KT_ASSERT_EQ(remove_in_root(mp, "n2"), 0);
		KT_ASSERT_EQ(remove_in_root(mp, "n1"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		KT_EXPECT_EQ(fs->lfs_sb.lfs_nfiles, nfiles - 3);
		uint32_t want[4];
		if (version == 2) {
			// fino < i1 < i2 < head1, all chained in that order.
			want[0] = fino;
			want[1] = i1;
			want[2] = i2;
			want[3] = head1;
		} else {
			want[0] = i1;
			want[1] = i2;
			want[2] = fino;
			want[3] = head1;
		}
		uint32_t at = free_head(fs, &tail);
		for (int k = 0; k < 4; k++) {
			KT_EXPECT_EQ(at, want[k]);
			struct ifile_entry w;
			KT_ASSERT_EQ(lfs_ifile_entry(fs, at, &w), 0);
			KT_EXPECT_EQ(w.if_daddr, 0);
			at = w.if_nextfree;
		}
		if (version == 2)
			KT_EXPECT_EQ(tail, tail0);
		// The next create takes the head again.
		KT_ASSERT_EQ(create_in_root(mp, "n3"), 0);
		struct vnode *v3;
		KT_ASSERT(lookup_file(mp, "n3", &v3) == 0);
		KT_EXPECT_EQ((uint32_t)VTOI(v3)->i_number, want[0]);
		vrele(v3);
		KT_EXPECT_EQ(lookup_file(mp, "frag", &fv), ENOENT);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	}
}

namespace {

int
lfs_ctl(struct vnode *vp, u_int cmd, void *data, kauth_cred_t cred = nullptr)
{
	struct vop_fcntl_args a;
	memset(&a, 0, sizeof(a));
	a.a_vp = vp;
	a.a_command = cmd;
	a.a_data = data;
	a.a_cred = cred != nullptr ? cred : curlwp->l_cred;
	return lfs_fcntl(&a);
}

constexpr u_int C_RECLAIM = 0xc000cc04, C_IFILEFH_COMPAT = 0xa01ccc05, C_INVAL = 0x9004cc07,
    C_RESIZE = 0x9004cc08, C_STOPWRAP = 0x9004cc09, C_WRAPGO = 0x9004cc0a,
    C_IFILEFH = 0xa01ccc0b, C_IFILEFH_32 = 0xa020cc0b, C_WRAPPASS = 0x9004cc0c,
    C_WRAPSTATUS = 0xa004cc0d;

uint32_t
seg_flags(struct lfs *fs, uint32_t seg, uint32_t *nbytes)
{
	struct seguse su;
	memset(&su, 0, sizeof(su));
	KT_EXPECT_EQ(lfs_seguse_read(fs, seg, &su), 0);
	*nbytes = su.su_nbytes;
	return su.su_flags;
}

} // namespace

// The cleaner's control commands on the ifile and the root: only those
// two vnodes and only the volume's command group take them, only the
// superuser may; the log-wrap stop is held by one thread, counted, and
// passed or released by it alone; a segment is marked invalid only while
// it holds no live bytes (one that does clears every mark); the ifile's
// handle carries the volume's identity; a read-only volume refuses the
// checkpoint and the resize; an unmount in progress refuses them all.
KTEST(lfs_cleaner, the_control_commands_check_their_caller_and_keep_the_wrap_stop_state)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *ivp = fs->lfs_ivnode, *root, *file;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	KT_ASSERT(lookup_file(mp, "twelve", &file) == 0);

	int32_t v = -1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPSTATUS, &v), 0);
	KT_EXPECT_EQ(v, LFS_WRAP_GOING);
	v = -1;
	KT_EXPECT_EQ(lfs_ctl(root, C_WRAPSTATUS, &v), 0);
	KT_EXPECT_EQ(v, LFS_WRAP_GOING);
	// Elsewhere, or outside the group, the generic answer.
	const int generic = EOPNOTSUPP;
	v = -1;
	KT_EXPECT_EQ(lfs_ctl(file, C_WRAPSTATUS, &v), generic);
	KT_EXPECT_EQ(v, -1);
	KT_EXPECT_EQ(lfs_ctl(ivp, 0xa004cd0d, &v), generic);
	KT_EXPECT_EQ(v, -1);
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 100);
	kauth_cred_seteuid(user, 100);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPSTATUS, &v, user), EPERM);
	KT_EXPECT_EQ(v, -1);
	kauth_cred_free(user);

	// The wrap stop.
	int32_t zero = 0;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPGO, &zero), EBUSY);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPPASS, &zero), EALREADY);
	KT_EXPECT_EQ(fs->lfs_wrappass, 0);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_STOPWRAP, &zero), 0);
	KT_EXPECT(fs->lfs_stoplwp == curlwp);
	KT_EXPECT_EQ(fs->lfs_nowrap, 1);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_STOPWRAP, &zero), EALREADY);
	KT_EXPECT_EQ(fs->lfs_nowrap, 1);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPPASS, &zero), 0);
	KT_EXPECT_EQ(fs->lfs_wrappass, 1);
	KT_EXPECT_EQ(fs->lfs_wrapwait, 0);
	fs->lfs_wrapstatus = LFS_WRAP_WAITING;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPGO, &zero), 0);
	KT_EXPECT(fs->lfs_stoplwp == nullptr);
	KT_EXPECT_EQ(fs->lfs_nowrap, 0);
	KT_EXPECT_EQ(fs->lfs_wrappass, 0);
	KT_EXPECT_EQ(fs->lfs_wrapstatus, LFS_WRAP_GOING);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPGO, &zero), EBUSY);
	// Two holds of one thread's stop (the second counted by another
	// holder before) come off one at a time.
	KT_EXPECT_EQ(lfs_ctl(ivp, C_STOPWRAP, &zero), 0);
	fs->lfs_nowrap = 2;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPGO, &zero), 0);
	KT_EXPECT_EQ(fs->lfs_nowrap, 1);
	KT_EXPECT(fs->lfs_stoplwp == nullptr);
	fs->lfs_stoplwp = curlwp;
	fs->lfs_wrappass = 1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPGO, &zero), 0);
	KT_EXPECT_EQ(fs->lfs_nowrap, 0);
	KT_EXPECT_EQ(fs->lfs_wrappass, 0);

	// Invalid marks.
	const uint32_t nseg = fs->lfs_sb.lfs_nseg;
	uint32_t clean = nseg, used = nseg;
	for (uint32_t s = 0; s < nseg; s++) {
		uint32_t nb;
		(void)seg_flags(fs, s, &nb);
		if (nb == 0 && clean == nseg)
			clean = s;
		if (nb != 0 && used == nseg)
			used = s;
	}
	KT_ASSERT(clean < nseg && used < nseg);
	struct {
		int32_t	seg;
		int	error;
	} const bad[] = {{-1, EINVAL}, {(int32_t)nseg, EINVAL}};
	for (const auto &b : bad) {
		int32_t s = b.seg;
		KT_EXPECT_EQ(lfs_ctl(ivp, C_INVAL, &s), b.error);
	}
	int32_t s = (int32_t)clean;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	uint32_t nb;
	KT_EXPECT((seg_flags(fs, clean, &nb) & SEGUSE_INVAL) != 0);
	s = (int32_t)nseg - 1;
	if ((uint32_t)s != clean) {
		uint32_t nbl;
		(void)seg_flags(fs, (uint32_t)s, &nbl);
		if (nbl == 0)
			KT_EXPECT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	}
	s = (int32_t)used;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_INVAL, &s), EBUSY);
	for (uint32_t k = 0; k < nseg; k++)
		KT_EXPECT_EQ(seg_flags(fs, k, &nb) & SEGUSE_INVAL, 0u);

	// The ifile's handle, after the file system's id.
	uint8_t fh[32];
	memset(fh, 0xEE, sizeof(fh));
	KT_EXPECT_EQ(lfs_ctl(root, C_IFILEFH, fh), 0);
	KT_EXPECT_EQ(memcmp(fh, &mp->mnt_stat.f_fsidx, 8), 0);
	uint16_t len;
	uint32_t ino, ident;
	int32_t gen;
	memcpy(&len, fh + 8, 2);
	memcpy(&ino, fh + 12, 4);
	memcpy(&gen, fh + 16, 4);
	memcpy(&ident, fh + 20, 4);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT_EQ(ino, (uint32_t)LFS_IFILE_INUM);
	KT_EXPECT_EQ(gen, (int32_t)VTOI(ivp)->i_gennum);
	KT_EXPECT_EQ(ident, fs->lfs_sb.lfs_ident);
	KT_EXPECT_EQ(fh[24], 0xEE);
	memset(fh, 0xEE, sizeof(fh));
	KT_EXPECT_EQ(lfs_ctl(root, C_IFILEFH_32, fh), 0);
	memcpy(&ino, fh + 12, 4);
	KT_EXPECT_EQ(ino, (uint32_t)LFS_IFILE_INUM);
	memset(fh, 0xEE, sizeof(fh));
	KT_EXPECT_EQ(lfs_ctl(root, C_IFILEFH_COMPAT, fh), 0);
	memcpy(&ident, fh + 20, 4);
	KT_EXPECT_EQ(ident, fs->lfs_sb.lfs_ident);

	// A forced checkpoint: a new serial.
	const uint64_t serial = fs->lfs_sb.lfs_serial;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RECLAIM, nullptr), 0);
	KT_EXPECT_GT(fs->lfs_sb.lfs_serial, serial);

	// An unmount under way.
	mp->mnt_iflag |= IMNT_UNMOUNT;
	v = -1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_WRAPSTATUS, &v), ESHUTDOWN);
	KT_EXPECT_EQ(v, -1);
	mp->mnt_iflag &= ~IMNT_UNMOUNT;
	vrele(file);
	vrele(root);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);

	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	fs = lfs_of(mp);
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_RECLAIM, nullptr), EROFS);
	int32_t n = (int32_t)fs->lfs_sb.lfs_nseg + 1;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_RESIZE, &n), EROFS);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

// A file handle: 16 bytes of length, inode, generation and the volume's
// identity; too small a room is E2BIG with the size it needs. Turned back
// it gives the file; a wrong length is EINVAL, and a stale handle (no
// inode, another volume, a number past the inode map or free, another
// generation) is ESTALE.
KTEST(lfs_vnops, a_file_handle_turns_back_into_its_file_and_a_stale_one_is_refused)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct inode *ip = VTOI(vp);
	uint8_t fh[32];
	memset(fh, 0xEE, sizeof(fh));
	size_t len = 15;
	KT_EXPECT_EQ(lfs_vptofh(vp, fh, &len), E2BIG);
	KT_EXPECT_EQ(len, 16u);
	KT_EXPECT_EQ(fh[0], 0xEE);
	len = 16;
	KT_ASSERT_EQ(lfs_vptofh(vp, fh, &len), 0);
	KT_EXPECT_EQ(len, 16u);
	uint16_t flen;
	uint32_t ino, ident;
	int32_t gen;
	memcpy(&flen, fh, 2);
	memcpy(&ino, fh + 4, 4);
	memcpy(&gen, fh + 8, 4);
	memcpy(&ident, fh + 12, 4);
	KT_EXPECT_EQ(flen, 16);
	KT_EXPECT_EQ(ino, (uint32_t)ip->i_number);
	KT_EXPECT_EQ(gen, (int32_t)ip->i_gennum);
	KT_EXPECT_EQ(ident, fs->lfs_sb.lfs_ident);
	KT_EXPECT_EQ(fh[16], 0xEE);
	struct vnode *got = nullptr;
	KT_ASSERT_EQ(lfs_fhtovp(mp, fh, &got), 0);
	KT_EXPECT(got == vp);
	vput(got);

	const uint32_t maxino = (uint32_t)(((VTOI(fs->lfs_ivnode)->i_size >>
	    fs->lfs_sb.lfs_bshift) - fs->lfs_sb.lfs_cleansz - fs->lfs_sb.lfs_segtabsz) *
	    fs->lfs_sb.lfs_ifpb);
	struct ifile_entry e;
	KT_ASSERT_EQ(lfs_ifile_entry(fs, maxino - 1, &e), 0);
	KT_ASSERT_EQ(e.if_daddr, 0);
	struct {
		uint16_t len;
		uint32_t ino;
		int32_t gen;
		uint32_t ident;
		int error;
	} const bad[] = {
		{15, ino, gen, ident, EINVAL},
		{17, ino, gen, ident, EINVAL},
		{16, 0, gen, ident, ESTALE},
		{16, ino, gen, ident + 1, ESTALE},
		{16, ino, gen + 1, ident, ESTALE},
		{16, maxino - 1, 0, ident, ESTALE},
		{16, maxino, 0, ident, ESTALE},
		{16, maxino + 1, 0, ident, ESTALE},
	};
	for (const auto &b : bad) {
		uint8_t h[16];
		memset(h, 0, sizeof(h));
		memcpy(h, &b.len, 2);
		memcpy(h + 4, &b.ino, 4);
		memcpy(h + 8, &b.gen, 4);
		memcpy(h + 12, &b.ident, 4);
		got = vp;
		KT_EXPECT_EQ(lfs_fhtovp(mp, h, &got), b.error);
		KT_EXPECT(got == nullptr);
	}
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

int
link_in_root(struct mount *mp, struct vnode *vp, const char *name)
{
	struct vnode *dvp;
	int error = VFS_ROOT(mp, &dvp);
	if (error != 0)
		return error;
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN | LOCKPARENT;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *xvp = nullptr;
	error = VOP_LOOKUP(dvp, &xvp, &cn);
	if (error != EJUSTRETURN) {
		if (error == 0)
			vput(xvp);
		vput(dvp);
		return error == 0 ? EEXIST : error;
	}
	return VOP_LINK(dvp, vp, &cn);	// releases dvp
}

} // namespace

// A new name of a file, made inside a directory operation: the link count
// goes up by one at once, the new name finds the same inode and its
// bytes, the checker passes on the volume (its link counts and directory
// entries agree), and a fresh mount sees both names; a removed name
// brings the count back down.
KTEST(lfs_dirop, a_link_adds_a_name_and_a_count_that_a_fresh_mount_sees)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct inode *ip = VTOI(vp);
	const int nlink = ip->i_nlink;
	KT_EXPECT_EQ(link_in_root(mp, vp, "twelve.2"), 0);
	KT_EXPECT_EQ(ip->i_nlink, nlink + 1);
	KT_EXPECT_EQ(link_in_root(mp, vp, "twelve.2"), EEXIST);
	KT_EXPECT_EQ(ip->i_nlink, nlink + 1);
	struct vnode *v2;
	KT_ASSERT(lookup_file(mp, "twelve.2", &v2) == 0);
	KT_EXPECT(v2 == vp);
	vrele(v2);
	const ino_t ino = ip->i_number;
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);

	KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
	KT_ASSERT(lookup_file(mp, "twelve.2", &vp) == 0);
	KT_EXPECT_EQ(VTOI(vp)->i_number, ino);
	KT_EXPECT_EQ(VTOI(vp)->i_nlink, nlink + 1);
	uint8_t b = 0;
	KT_EXPECT_EQ(vnode_rw(vp, false, &b, 1, 4097), 0);
	KT_EXPECT_EQ(b, twelve_byte(4097));
	vrele(vp);
	KT_ASSERT_EQ(remove_in_root(mp, "twelve"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	KT_ASSERT(lookup_file(mp, "twelve.2", &vp) == 0);
	KT_EXPECT_EQ(VTOI(vp)->i_nlink, nlink);
	vrele(vp);
	KT_EXPECT_EQ(lookup_file(mp, "twelve", &vp), ENOENT);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

namespace {

constexpr u_int C_REWIND = 0x9004cc06;

struct sb_counts {
	uint32_t nseg, nclean, size, dsize, segtabsz;
	int32_t bfree, avail;
};

sb_counts
counts_of(struct lfs *fs)
{
	const struct lfs_superblock &sb = fs->lfs_sb;
	return {sb.lfs_nseg, sb.lfs_nclean, (uint32_t)sb.lfs_size, (uint32_t)sb.lfs_dsize,
	    sb.lfs_segtabsz, (int32_t)sb.lfs_bfree, (int32_t)sb.lfs_avail};
}

void
expect_counts(const sb_counts &got, const sb_counts &want)
{
	KT_EXPECT_EQ(got.nseg, want.nseg);
	KT_EXPECT_EQ(got.nclean, want.nclean);
	KT_EXPECT_EQ(got.size, want.size);
	KT_EXPECT_EQ(got.dsize, want.dsize);
	KT_EXPECT_EQ(got.segtabsz, want.segtabsz);
	KT_EXPECT_EQ(got.bfree, want.bfree);
	KT_EXPECT_EQ(got.avail, want.avail);
}

// The cleaner's copy of the counts agrees with the superblock's.
void
expect_cleaner_info(struct lfs *fs)
{
	struct buf *bp;
	struct cleanerinfo *cip;
	KT_ASSERT_EQ(lfs_cleaner_get(fs, &bp, &cip), 0);
	KT_EXPECT_EQ(cip->ci_clean, fs->lfs_sb.lfs_nclean);
	KT_EXPECT_EQ(cip->ci_dirty, fs->lfs_sb.lfs_nseg - fs->lfs_sb.lfs_nclean);
	KT_EXPECT_EQ(cip->ci_bfree, (int32_t)fs->lfs_sb.lfs_bfree);
	brelse(bp, 0);
}

} // namespace

// A resize takes off only clean segments the cleaner marked invalid, never
// the second superblock's; what it takes off and gives back leaves the
// counts where they were, the surviving segments' entries and flags
// untouched, and a volume the checker and a fresh mount agree with.
KTEST(lfs_cleaner, a_resize_takes_off_only_invalid_empty_segments_and_gives_them_back)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *ivp = fs->lfs_ivnode;
	const sb_counts was = counts_of(fs);
	const uint32_t nseg = was.nseg;
	const int32_t seglen = fs->lfs_seglen;
	for (uint32_t s = nseg - 2; s < nseg; s++) {
		uint32_t nb;
		KT_ASSERT_EQ(seg_flags(fs, s, &nb) & SEGUSE_DIRTY, 0u);
	}
	uint32_t flags_before[16], nb_before[16];
	KT_ASSERT(nseg <= 16);
	for (uint32_t s = 0; s < nseg; s++)
		flags_before[s] = seg_flags(fs, s, &nb_before[s]);

	int32_t n = -1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RESIZE, &n), EINVAL);
	n = (int32_t)nseg;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RESIZE, &n), 0);
	n = (int32_t)((fs->lfs_sb.lfs_sboffs[1] - fs->lfs_sb.lfs_start) / seglen);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RESIZE, &n), EFBIG);
	// Not yet marked invalid: busy, and nothing changed.
	n = (int32_t)nseg - 2;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RESIZE, &n), EBUSY);
	expect_counts(counts_of(fs), was);
	int32_t s = (int32_t)nseg - 1;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	KT_EXPECT_EQ(lfs_ctl(ivp, C_RESIZE, &n), EBUSY);
	s = (int32_t)nseg - 2;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	// The blocks the resize itself dirties (the segment table's and the
	// cleaner's) are charged to the space left as well: at most two.
	const int32_t avail0 = fs->lfs_sb.lfs_avail, offset0 = fs->lfs_sb.lfs_offset;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_RESIZE, &n), 0);

	const sb_counts small = counts_of(fs);
	KT_EXPECT_EQ(small.nseg, nseg - 2);
	KT_EXPECT_EQ(small.nclean, was.nclean - 2);
	KT_EXPECT_EQ(small.size, was.size - 2 * (uint32_t)seglen);
	const int32_t slack = 2 * (int32_t)fs->lfs_sb.lfs_frag;
	KT_EXPECT_LE(small.avail, avail0 - 2 * seglen);
	KT_EXPECT_GE(small.avail, avail0 - 2 * seglen - slack - (fs->lfs_sb.lfs_offset - offset0));
	KT_EXPECT_EQ(small.segtabsz, was.segtabsz);
	KT_EXPECT_LT(small.dsize, was.dsize);
	KT_EXPECT_LT(small.bfree, was.bfree);
	expect_cleaner_info(fs);
	for (uint32_t k = 0; k < nseg - 2; k++) {
		uint32_t nb;
		KT_EXPECT_EQ(seg_flags(fs, k, &nb), flags_before[k]);
		KT_EXPECT_EQ(nb, nb_before[k]);
	}
	// Growing back gives the same counts the volume had.
	n = (int32_t)nseg;
	const int32_t avail1 = fs->lfs_sb.lfs_avail, offset1 = fs->lfs_sb.lfs_offset;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_RESIZE, &n), 0);
	sb_counts back = counts_of(fs);
	KT_EXPECT_LE(back.avail, avail1 + 2 * seglen);
	KT_EXPECT_GE(back.avail, avail1 + 2 * seglen - slack - (fs->lfs_sb.lfs_offset - offset1));
	back.avail = was.avail;
	expect_counts(back, was);
	expect_cleaner_info(fs);
	for (uint32_t k = nseg - 2; k < nseg; k++) {
		uint32_t nb = 1;
		KT_EXPECT_EQ(seg_flags(fs, k, &nb), flags_before[k]);
		KT_EXPECT_EQ(nb, 0u);
		KT_EXPECT_EQ(fs->lfs_suflags[0][k], 0u);
		KT_EXPECT_EQ(fs->lfs_suflags[1][k], 0u);
	}
	for (uint32_t k = 0; k < nseg - 2; k++) {
		uint32_t nb;
		KT_EXPECT_EQ(seg_flags(fs, k, &nb), flags_before[k]);
	}

	// Shrunk again, the smaller volume is what the checker and the next
	// mount see.
	s = (int32_t)nseg - 1;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	s = (int32_t)nseg - 2;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_INVAL, &s), 0);
	n = (int32_t)nseg - 2;
	KT_ASSERT_EQ(lfs_ctl(ivp, C_RESIZE, &n), 0);
	sb_counts again = counts_of(fs);
	again.avail = small.avail;
	expect_counts(again, small);
	const sb_counts at_unmount = counts_of(fs);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	fs = lfs_of(mp);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_nseg, nseg - 2);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_size, at_unmount.size);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_dsize, at_unmount.dsize);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

// A rewind sends the next partial segment to the first clean segment
// below the bound: the rest of the current segment is given up from the
// space left; none there is ENOENT, a log already below it is left alone.
KTEST(lfs_cleaner, a_rewind_moves_the_log_to_the_first_clean_segment_below_its_bound)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *ivp = fs->lfs_ivnode;
	struct lfs_superblock *sb = &fs->lfs_sb;
	const uint32_t nseg = sb->lfs_nseg;
	const int32_t seglen = fs->lfs_seglen;
	const uint32_t cur = (uint32_t)((sb->lfs_offset - sb->lfs_start) / seglen);
	uint32_t first_clean = nseg;
	for (uint32_t s = 0; s < nseg && first_clean == nseg; s++)
		if (!(fs->lfs_suflags[fs->lfs_activesb][s] & SEGUSE_DIRTY))
			first_clean = s;
	KT_ASSERT(first_clean < nseg && first_clean > cur);
	const int32_t offset = sb->lfs_offset, nextseg = sb->lfs_nextseg, avail = sb->lfs_avail;
	// The log is below the bound: nothing moves.
	int32_t n = (int32_t)cur + 1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_REWIND, &n), 0);
	KT_EXPECT_EQ(sb->lfs_offset, offset);
	KT_EXPECT_EQ(sb->lfs_nextseg, nextseg);
	KT_EXPECT_EQ(sb->lfs_avail, avail);
	// The log at the bound itself is not below it, and no clean segment
	// is below it either.
	n = (int32_t)cur;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_REWIND, &n), ENOENT);
	KT_EXPECT_EQ(sb->lfs_offset, offset);
	KT_EXPECT_EQ(sb->lfs_nextseg, nextseg);
	KT_EXPECT_EQ(sb->lfs_avail, avail);
	// Anywhere: the first clean one.
	n = -1;
	KT_EXPECT_EQ(lfs_ctl(ivp, C_REWIND, &n), 0);
	KT_EXPECT_EQ(sb->lfs_offset, sb->lfs_curseg + (int32_t)sb->lfs_fsbpseg);
	KT_EXPECT_EQ(sb->lfs_nextseg, sb->lfs_start + (int32_t)first_clean * seglen);
	KT_EXPECT_EQ(sb->lfs_avail, avail - ((int32_t)sb->lfs_fsbpseg - (offset - sb->lfs_curseg)));
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

namespace {

uint8_t pristine[GENFS_ENV_DISK];

struct lfs_superblock *
disk_sb_at(uint64_t byte)
{
	return (struct lfs_superblock *)(genfs_env_disk + byte);
}

// The two copies of the volume left on the disk.
struct lfs_superblock *
first_sb(void)
{
	return disk_sb_at(LFS_LABELPAD);
}

struct lfs_superblock *
second_sb(void)
{
	const struct lfs_superblock *s0 = first_sb();
	const uint64_t fsz = s0->lfs_version == 1 ? 512 : 1ull << s0->lfs_ffshift;
	return disk_sb_at((uint64_t)s0->lfs_sboffs[1] * fsz);
}

} // namespace

// Which superblock copy a mount takes: the first copy's magic, sizes,
// version, format and fragment shift are checked before anything follows
// from it; a version 2 copy that names another place is followed once;
// the second copy must lie past the first two pads; of two good copies
// the older (by serial, or by stamp in version 1) is taken and carries
// the newer serial; the log's end must be on the partition.
KTEST(lfs_mount, the_superblock_copy_taken_and_the_copies_refused)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	KT_ASSERT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	first_sb()->lfs_reserved[0] = 1;
	second_sb()->lfs_reserved[0] = 2;
	KT_ASSERT_EQ(first_sb()->lfs_serial, second_sb()->lfs_serial);
	KT_ASSERT_EQ(first_sb()->lfs_sboffs[0], LFS_LABELPAD / 1024);
	memcpy(pristine, genfs_env_disk, sizeof(pristine));
	const uint64_t serial = first_sb()->lfs_serial;
	using sbp = struct lfs_superblock *;
	struct {
		const char *what;
		void (*mutate)(sbp s0, sbp s1);
		int error;
		int taken;	// the copy's mark, or 0
	} const cases[] = {
		{"as written", [](sbp, sbp) {}, 0, 1},
		{"second older", [](sbp, sbp s1) { s1->lfs_serial--; }, 0, 2},
		{"second newer", [](sbp, sbp s1) { s1->lfs_serial++; }, 0, 1},
		{"second not valid", [](sbp, sbp s1) { s1->lfs_serial--; s1->lfs_nseg = 0; }, 0, 1},
		{"second no magic", [](sbp, sbp s1) { s1->lfs_serial--; s1->lfs_magic = 0; }, 0, 1},
		// A first copy the gate refuses, with a good older second one.
		{"magic", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_magic ^= 1; }, EINVAL, 0},
		{"block 256", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_bsize = 256; }, EINVAL,
		    0},
		{"block 128 KiB", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_bsize = 131072; },
		    EINVAL, 0},
		{"version 3", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_version = 3; }, EINVAL,
		    0},
		{"inode format 1", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_inodefmt = 1; },
		    EINVAL, 0},
		{"fragment shift 8", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_ffshift = 8; },
		    EINVAL, 0},
		{"fragment shift 17", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_ffshift = 17; },
		    EINVAL, 0},
		// A first copy bad past the gate: the second one (older) is taken
		// only if the first checks out after.
		{"first not valid", [](sbp s0, sbp s1) { s1->lfs_serial--; s0->lfs_nseg = 0; }, 0, 2},
		{"no own place", [](sbp s0, sbp) { s0->lfs_sboffs[0] = 0; }, EINVAL, 0},
		{"own place negative", [](sbp s0, sbp) { s0->lfs_sboffs[0] = -8; }, EINVAL, 0},
		// Pointing at the second copy, which points back: one hop only.
		{"own place is the second copy", [](sbp s0, sbp) {
		    s0->lfs_sboffs[0] = s0->lfs_sboffs[1]; }, EINVAL, 0},
		// Pointing into its own pad at a copy that names itself: taken.
		{"own place one hop away", [](sbp s0, sbp) {
		    struct lfs_superblock *c = disk_sb_at(9 * 1024);
		    memcpy(c, s0, sizeof(*c));
		    c->lfs_sboffs[0] = 9;
		    c->lfs_reserved[0] = 3;
		    s0->lfs_sboffs[0] = 9; }, 0, 3},
		{"no second copy", [](sbp s0, sbp) { s0->lfs_sboffs[1] = 0; }, EINVAL, 0},
		{"second copy inside the pads", [](sbp s0, sbp) { s0->lfs_sboffs[1] = 16; }, EINVAL,
		    0},
		{"second copy just past the pads", [](sbp s0, sbp) { s0->lfs_sboffs[1] = 17; }, 0, 1},
		{"log past the partition", [](sbp s0, sbp s1) {
		    s0->lfs_offset = s1->lfs_offset = (int32_t)(GENFS_ENV_DISK / 1024) + 1; },
		    EINVAL, 0},
		{"ifile inode past the partition", [](sbp s0, sbp s1) {
		    s0->lfs_idaddr = s1->lfs_idaddr = (int32_t)(GENFS_ENV_DISK / 1024) + 1; },
		    EINVAL, 0},
	};
	for (const auto &c : cases) {
		memcpy(genfs_env_disk, pristine, sizeof(pristine));
		c.mutate(first_sb(), second_sb());
		const int error = mount_lfs(nullptr, &mp, MNT_RDONLY);
		if (error != c.error)
			printf("%s: %d, want %d\n", c.what, error, c.error);
		KT_EXPECT_EQ(error, c.error);
		if (error != 0)
			continue;
		struct lfs *fs = lfs_of(mp);
		if (fs->lfs_sb.lfs_reserved[0] != c.taken)
			printf("%s: took %d\n", c.what, fs->lfs_sb.lfs_reserved[0]);
		KT_EXPECT_EQ(fs->lfs_sb.lfs_reserved[0], c.taken);
		// The older second copy carries the first's serial.
		KT_EXPECT_EQ(fs->lfs_sb.lfs_serial, serial);
		struct statvfs sv;
		KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
		KT_EXPECT_EQ(sv.f_fsid, (u_long)sv.f_fsidx.__fsid_val[0]);
		KT_EXPECT_EQ(sv.f_bavail, sv.f_bfree > sv.f_bresvd ? sv.f_bfree - sv.f_bresvd : 0);
		KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
	}
}

// The volume's statistics from its superblock's counts: the metadata
// expected in the clean segments and the ifile's own blocks are not
// blocks for files, the reserve is the minimum-free share of the rest,
// and inodes are counted by the inode blocks the free space would hold.
KTEST(lfs_mount, the_statistics_follow_the_superblock_counts)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct lfs_superblock *sb = &fs->lfs_sb;
	const struct lfs_superblock saved = *sb;
	const int64_t ifblocks = ufs_blocks(VTOI(fs->lfs_ivnode));
	KT_EXPECT_GT(ifblocks, 0);
	struct {
		int32_t bfree;
		uint32_t nfiles;
		uint64_t f_blocks, f_bfree, f_bresvd, f_bavail, f_files, f_ffree;
	} const cases[] = {
		// 10000 blocks less 320 of metadata less 80 expected in the 8
		// clean segments of 32; the reserve 10 % of 9600.
		{1080, 40, 9600, 1000, 960, 40, 8640, 8600},
		{1040, 40, 9600, 960, 960, 0, 8320, 8280},
		{1041, 40, 9600, 961, 960, 1, 8328, 8288},
		{80, 0, 9600, 0, 960, 0, 640, 640},
		{79, 700, 9600, 0, 960, 0, 632, 0},
		{0, 0, 9600, 0, 960, 0, 0, 0},
		{1, 0, 9600, 0, 960, 0, 8, 8},
		{8, 8, 9600, 0, 960, 0, 64, 56},
	};
	for (const auto &c : cases) {
		sb->lfs_dsize = 10000;
		sb->lfs_dmeta = 320;
		sb->lfs_nclean = 8;
		sb->lfs_nseg = 32;
		sb->lfs_minfree = 10;
		sb->lfs_ibsize = 1024;
		sb->lfs_inopb = 8;
		sb->lfs_bfree = c.bfree;
		sb->lfs_nfiles = c.nfiles;
		struct statvfs sv;
		memset(&sv, 0xA5, sizeof(sv));
		KT_ASSERT_EQ(VFS_STATVFS(mp, &sv), 0);
		KT_EXPECT_EQ(sv.f_bsize, (u_long)sb->lfs_bsize);
		KT_EXPECT_EQ(sv.f_frsize, (u_long)sb->lfs_fsize);
		KT_EXPECT_EQ(sv.f_iosize, (u_long)sb->lfs_bsize);
		KT_EXPECT_EQ((uint64_t)sv.f_blocks, c.f_blocks - (uint64_t)ifblocks);
		KT_EXPECT_EQ((uint64_t)sv.f_bfree, c.f_bfree);
		KT_EXPECT_EQ((uint64_t)sv.f_bresvd, c.f_bresvd);
		KT_EXPECT_EQ((uint64_t)sv.f_bavail, c.f_bavail);
		KT_EXPECT_EQ((uint64_t)sv.f_files, c.f_files);
		KT_EXPECT_EQ((uint64_t)sv.f_ffree, c.f_ffree);
		KT_EXPECT_EQ((uint64_t)sv.f_favail, c.f_ffree);
		KT_EXPECT_EQ((uint64_t)sv.f_fresvd, 0u);
		KT_EXPECT_EQ(sv.f_fsid, (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0]);
	}
	// Inode blocks of a whole block count a block's worth of fragments
	// for each inode block.
	sb->lfs_bfree = 1080;
	sb->lfs_nfiles = 0;
	sb->lfs_ibsize = 4096;
	sb->lfs_inopb = 32;
	struct statvfs sv;
	KT_ASSERT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ((uint64_t)sv.f_files, 1080u / 4 * 32);
	*sb = saved;
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

// The cleaner's system calls' arguments, as a process passes them.
struct sys_lfs_bmapv_args {
	uint32_t fsidp;
	uint32_t blkiov;
	int32_t	blkcnt;
};
struct sys_lfs_markv_args {
	uint32_t fsidp;
	uint32_t blkiov;
	int32_t	blkcnt;
};
struct sys_lfs_segclean_args {
	uint32_t fsidp;
	uint32_t segment;
};
struct sys___lfs_segwait50_args {
	uint32_t fsidp;
	uint32_t tv;
};

namespace {

// The system calls' short block record.
struct old_block {
	uint32_t ino;
	int32_t	lbn;
	int32_t	daddr;
	uint32_t segcreate;
	uint32_t version;
	uint32_t bp;
	int32_t	size;
};
static_assert(sizeof(struct old_block) == 28);

constexpr vaddr_t U_FSID = UBUF, U_BLOCKS = UBUF + 64, U_TV = UBUF + 32;
constexpr u_int C_BMAPV = 0xb008cc02, C_MARKV = 0xb008cc03;

} // namespace

// The cleaner's system calls: only the superuser, only a volume that is
// mounted, counts within their limits; a block map through the short
// records and through the control command's long ones gives what the
// kernel's own call gives; a segment cleaned must be a used, not current
// one; the wait refuses a time it cannot take.
KTEST(lfs_cleaner, the_system_calls_check_their_caller_and_map_blocks_as_the_kernel_does)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *file;
	KT_ASSERT(lookup_file(mp, "twelve", &file) == 0);
	const uint32_t ino = (uint32_t)VTOI(file)->i_number;
	struct cleaner_block k = {ino, 0, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(lfs_bmapv_k(mp, &k, 1), 0);
	KT_ASSERT(k.daddr > 0);
	memcpy(ukva(U_FSID), &mp->mnt_stat.f_fsidx, sizeof(fsid_t));
	// The calls find the volume by its number among the mounted ones.
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);

	struct old_block *ob = (struct old_block *)ukva(U_BLOCKS);
	memset(ob, 0, 2 * sizeof(*ob));
	ob[0].ino = ino;
	ob[1].ino = ino;
	ob[1].lbn = 1;
	KT_EXPECT_EQ(usys(sys_lfs_bmapv, sys_lfs_bmapv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    2}), 0);
	KT_EXPECT_EQ(ob[0].daddr, k.daddr);
	KT_EXPECT_EQ(ob[0].size, k.size);
	KT_EXPECT_EQ(ob[0].ino, ino);
	struct cleaner_block k1 = {ino, 1, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(lfs_bmapv_k(mp, &k1, 1), 0);
	KT_EXPECT_EQ(ob[1].daddr, k1.daddr);
	KT_EXPECT_EQ(ob[1].lbn, 1);
	// Counts: none is nothing to do, past the limit or negative refused
	// before any record is read.
	static const struct { int32_t cnt; long want; } counts[] = {
		{0, 0}, {-1, -EINVAL}, {0x3FFFFFF + 1, -EINVAL},
		// At the limit the records are read: more than the process has.
		{0x3FFFFFF, -EFAULT},
	};
	for (const auto &c : counts)
		KT_EXPECT_EQ(usys(sys_lfs_bmapv, sys_lfs_bmapv_args{(uint32_t)U_FSID,
		    (uint32_t)U_BLOCKS, c.cnt}), c.want);
	KT_EXPECT_EQ(usys(sys_lfs_markv, sys_lfs_markv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    65536 + 1}), -EINVAL);
	KT_EXPECT_EQ(usys(sys_lfs_markv, sys_lfs_markv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    65536}), -EFAULT);
	KT_EXPECT_EQ(usys(sys_lfs_markv, sys_lfs_markv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    -1}), -EINVAL);
	KT_EXPECT_EQ(usys(sys_lfs_markv, sys_lfs_markv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    0}), 0);
	KT_EXPECT_EQ(fs->lfs_cleaner_pid, curproc->p_pid);

	// The control command's long records, from the same user memory.
	struct cleaner_block *lb = (struct cleaner_block *)ukva(U_BLOCKS);
	memset(lb, 0, 2 * sizeof(*lb));
	lb[0].ino = ino;
	lb[1].ino = ino;
	lb[1].lbn = 1;
	struct { uint32_t blkiov; int32_t blkcnt; } fm = {(uint32_t)U_BLOCKS, 2};
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_BMAPV, &fm), 0);
	KT_EXPECT_EQ(lb[0].daddr, k.daddr);
	KT_EXPECT_EQ(lb[1].daddr, k1.daddr);
	KT_EXPECT_EQ(lb[0].size, k.size);
	fm.blkcnt = -1;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_BMAPV, &fm), EINVAL);
	fm.blkcnt = 65536 + 1;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_MARKV, &fm), EINVAL);
	fm.blkcnt = 65536 + 1;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_BMAPV, &fm), EINVAL);
	fm.blkcnt = 65536;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_MARKV, &fm), EFAULT);
	fm.blkcnt = 0;
	KT_EXPECT_EQ(lfs_ctl(fs->lfs_ivnode, C_MARKV, &fm), 0);

	// Segments: past the table, the current one, a clean one.
	const uint32_t nseg = fs->lfs_sb.lfs_nseg;
	const uint32_t cur = (uint32_t)((fs->lfs_sb.lfs_curseg - fs->lfs_sb.lfs_start) /
	    fs->lfs_seglen);
	uint32_t clean = nseg;
	for (uint32_t s = 0; s < nseg; s++) {
		uint32_t nb;
		if (!(seg_flags(fs, s, &nb) & SEGUSE_DIRTY) && clean == nseg)
			clean = s;
	}
	KT_ASSERT(clean < nseg);
	struct { uint32_t seg; long want; } const segs[] = {
		{nseg, -EINVAL}, {nseg + 100, -EINVAL}, {cur, -EBUSY}, {clean, -EALREADY},
	};
	for (const auto &s : segs)
		KT_EXPECT_EQ(usys(sys_lfs_segclean, sys_lfs_segclean_args{(uint32_t)U_FSID, s.seg}),
		    s.want);

	// The wait: a time it cannot take is refused before any wait (this
	// machine's clock does not run, so no wait here ends).
	struct { int64_t sec; int32_t usec; } const times[] = {
		{0, 1000000}, {-1, 0}, {0, -1}, {-1, 999999},
	};
	const long want_time[] = {-EINVAL, -EINVAL, -EINVAL, -EINVAL};
	for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); i++) {
		uint8_t *raw = (uint8_t *)ukva(U_TV);
		memcpy(raw, &times[i].sec, 8);
		memcpy(raw + 8, &times[i].usec, 4);
		KT_EXPECT_EQ(usys(sys___lfs_segwait50, sys___lfs_segwait50_args{(uint32_t)U_FSID,
		    (uint32_t)U_TV}), want_time[i]);
	}

	// Another volume's number, and a caller who is not the superuser.
	fsid_t other = mp->mnt_stat.f_fsidx;
	other.__fsid_val[0] ^= 0x5555;
	memcpy(ukva(U_FSID), &other, sizeof(other));
	KT_EXPECT_EQ(usys(sys_lfs_bmapv, sys_lfs_bmapv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS,
	    1}), -ENOENT);
	KT_EXPECT_EQ(usys(sys_lfs_segclean, sys_lfs_segclean_args{(uint32_t)U_FSID, clean}),
	    -ENOENT);
	KT_EXPECT_EQ(usys(sys___lfs_segwait50, sys___lfs_segwait50_args{(uint32_t)U_FSID, 0}),
	    -ENOENT);
	memcpy(ukva(U_FSID), &mp->mnt_stat.f_fsidx, sizeof(fsid_t));
	kauth_cred_t root = curlwp->l_cred;
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 100);
	kauth_cred_seteuid(user, 100);
	curlwp->l_cred = user;
	const long perm[] = {
		usys(sys_lfs_bmapv, sys_lfs_bmapv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS, 1}),
		usys(sys_lfs_markv, sys_lfs_markv_args{(uint32_t)U_FSID, (uint32_t)U_BLOCKS, 0}),
		usys(sys_lfs_segclean, sys_lfs_segclean_args{(uint32_t)U_FSID, clean}),
		usys(sys___lfs_segwait50, sys___lfs_segwait50_args{(uint32_t)U_FSID, 0}),
	};
	curlwp->l_cred = root;
	kauth_cred_free(user);
	for (long p : perm)
		KT_EXPECT_EQ(p, -EPERM);
	vrele(file);
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// The records' checksum: the exclusive or of the little-endian halfwords.
uint32_t
halfword_xor(const uint8_t *p, size_t len)
{
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < len; i += 2)
		s ^= (uint32_t)p[i] | (uint32_t)p[i + 1] << 8;
	return s;
}

} // namespace

// The summary of a partial segment that writes one changed block of one
// file, field by field from the disk: its checksum over all but its own
// word, the magic, the next segment, the volume's identity, one file and
// the inode block, no flags for a plain write, the next serial and the
// time of the write; the file's record names its inode, version, the
// length of its last block and the block's number; the data checksum
// takes the first word of each block.
KTEST(lfs_segment, the_summary_of_a_partial_segment_byte_by_byte)
{
	(void)boot();
	static char out[65536];
	for (int version = 2; version >= 1; version--) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(version == 1 ? "version=1 nseg=12" : "version=2 nseg=12", &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		struct lfs_superblock *sb = &fs->lfs_sb;
		// Version 1 addresses in sectors, with a 28-byte header of one sector.
		const uint32_t hdr = version == 1 ? SEGSUM_SIZE_V1 : SEGSUM_SIZE_V2;
		const uint32_t sumsize = version == 1 ? 512 : sb->lfs_sumsize;
		const uint32_t ashift = version == 1 ? 9 : sb->lfs_ffshift;
		KT_ASSERT_EQ(sb->lfs_sumsize, sumsize);
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
		struct vnode *vp;
		KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
		struct inode *ip = VTOI(vp);
		const uint32_t ino = (uint32_t)ip->i_number;
		const uint64_t size = ip->i_size;
		KT_ASSERT(size > 0 && size < sb->lfs_bsize);
		uint8_t b = 'Z';
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 0), 0);
		const int32_t at = sb->lfs_offset;
		const uint64_t serial = sb->lfs_serial;
		const time_t t0 = time_second;
		KT_ASSERT_EQ(lfs_segwrite(mp, SEGM_SYNC), 0);
		const time_t t1 = time_second;
		const uint8_t *ss = genfs_env_disk + ((uint64_t)at << ashift);
		struct segsum h;
		memset(&h, 0, sizeof(h));
		memcpy(&h, ss, hdr);
		KT_EXPECT_EQ(h.ss_sumcksum, halfword_xor(ss + 4, sumsize - 4));
		KT_EXPECT_EQ(h.ss_magic, SS_MAGIC);
		KT_EXPECT_EQ(h.ss_nextseg, sb->lfs_nextseg);
		KT_EXPECT_EQ(h.ss_nfinfo, 1);
		KT_EXPECT_EQ(h.ss_ninos, 1);
		KT_EXPECT_EQ(h.ss_flags, 0);
		KT_EXPECT_EQ(h.ss_pad, 0);
		if (version == 2) {
			KT_EXPECT_EQ(h.ss_ident, sb->lfs_ident);
			KT_EXPECT_EQ(h.ss_reclino, 0u);
			KT_EXPECT_EQ(h.ss_serial, serial + 1);
			KT_EXPECT_GE((int64_t)h.ss_create, (int64_t)t0);
			KT_EXPECT_LE((int64_t)h.ss_create, (int64_t)t1);
		} else {
			// The time of the write stands in for the identity.
			KT_EXPECT_GE((int64_t)h.ss_ident, (int64_t)(uint32_t)t0);
			KT_EXPECT_LE((int64_t)h.ss_ident, (int64_t)(uint32_t)t1);
		}
		struct finfo fi;
		memcpy(&fi, ss + hdr, sizeof(fi));
		KT_EXPECT_EQ(fi.fi_ino, ino);
		KT_EXPECT_EQ(fi.fi_nblocks, 1u);
		KT_EXPECT_EQ(fi.fi_version, (uint32_t)ip->i_gennum);
		// The last block is as long as its fragments.
		KT_EXPECT_EQ(fi.fi_lastlength,
		    (uint32_t)((size + sb->lfs_fsize - 1) & ~(uint64_t)(sb->lfs_fsize - 1)));
		int32_t lbn = -1;
		memcpy(&lbn, ss + hdr + sizeof(fi), 4);
		KT_EXPECT_EQ(lbn, 0);
		// Nothing else in the summary past the record, up to the inode
		// block's address at its end.
		size_t nonzero = 0;
		for (size_t i = hdr + sizeof(fi) + 4; i < sumsize - 4; i++)
			nonzero += ss[i] != 0;
		KT_EXPECT_EQ(nonzero, 0u);
		int32_t iaddr = 0;
		memcpy(&iaddr, ss + sumsize - 4, 4);
		KT_EXPECT_GT(iaddr, at);
		KT_EXPECT_LT(iaddr, sb->lfs_offset);
		// The data checksum: the first word of each block in order, the
		// file's block first, the inode block after it.
		const uint8_t *db = ss + sumsize;
		KT_EXPECT_EQ(db[0], 'Z');
		const uint8_t *ib = genfs_env_disk + ((uint64_t)iaddr << ashift);
		KT_EXPECT_EQ(h.ss_datacksum, halfword_xor(db, 4) ^ halfword_xor(ib, 4));
		vrele(vp);
		KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	}
}

namespace {

int
write_flags(struct vnode *vp, const void *buf, size_t len, off_t off, int ioflag,
    enum uio_rw rw = UIO_WRITE)
{
	struct iovec iov = {(void *)buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = VOP_WRITE(vp, &uio, ioflag, curlwp->l_cred);
	VOP_UNLOCK(vp);
	return error;
}

} // namespace

// Writes refused before they change anything: the ifile by a caller, a
// request that is not a write, an append-only file anywhere but at its
// end (an appending write goes there itself), a read-only volume.
KTEST(lfs_vnops, writes_refused_by_file_flags_kind_and_volume)
{
	(void)boot();
	static char out[65536];
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	struct inode *ip = VTOI(vp);
	const uint64_t size = ip->i_size;
	static const char x[4] = {'a', 'b', 'c', 'd'};
	KT_EXPECT_EQ(write_flags(fs->lfs_ivnode, x, 4, 0, 0), EPERM);
	KT_EXPECT_EQ(write_flags(vp, x, 4, 0, 0, UIO_READ), EINVAL);
	ip->i_flags |= FLAGS_APPEND;
	KT_EXPECT_EQ(write_flags(vp, x, 4, 0, 0), EPERM);
	KT_EXPECT_EQ(write_flags(vp, x, 4, (off_t)size - 1, 0), EPERM);
	KT_EXPECT_EQ(write_flags(vp, x, 4, (off_t)size + 1, 0), EPERM);
	KT_EXPECT_EQ(ip->i_size, size);
	KT_EXPECT_EQ(write_flags(vp, x, 4, (off_t)size, 0), 0);
	KT_EXPECT_EQ(ip->i_size, size + 4);
	KT_EXPECT_EQ(write_flags(vp, x, 2, 0, IO_APPEND), 0);
	KT_EXPECT_EQ(ip->i_size, size + 6);
	ip->i_flags &= ~FLAGS_APPEND;
	static char back[8];
	KT_EXPECT_EQ(vnode_rw(vp, false, back, 6, (off_t)size), 0);
	KT_EXPECT_EQ(memcmp(back, "abcdab", 6), 0);
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	KT_ASSERT(lookup_file(mp, "hello.txt", &vp) == 0);
	KT_EXPECT_EQ(write_flags(vp, x, 4, 0, 0), EROFS);
	KT_EXPECT_EQ(VTOI(vp)->i_size, size + 6);
	vrele(vp);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

namespace {

// Writes a segment's usage entry as the cleaner would find it.
void
put_seguse(struct lfs *fs, uint32_t seg, const struct seguse &su)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const size_t esz = sb->lfs_version == 1 ? SEGUSE_SIZE_V1 : SEGUSE_SIZE_V2;
	struct buf *bp;
	KT_ASSERT_EQ(bread(fs->lfs_ivnode, (daddr_t)(sb->lfs_cleansz + seg / sb->lfs_sepb),
	    (int)sb->lfs_bsize, nullptr, 0, &bp), 0);
	memcpy((uint8_t *)bp->b_data + (seg % sb->lfs_sepb) * esz, &su, esz);
	KT_ASSERT_EQ(VOP_BWRITE(fs->lfs_ivnode, bp), 0);
}

} // namespace

// A segment the cleaner emptied gives back its whole length to the space
// left (less the superblock copy it holds) and its summaries and inode
// blocks to the free count and off the metadata count, never below 0;
// its entry loses its dirty mark and is empty; the cleaner information
// counts one clean segment more and one dirty less (never below 0) and
// carries the new counts. Twice is EALREADY. Both versions, whose usage
// entries differ in size.
KTEST(lfs_cleaner, a_cleaned_segment_gives_back_its_length_and_metadata_by_value)
{
	(void)boot();
	static const char *const volumes[] = {"version=1 nseg=12", "version=2 nseg=12"};
	for (const char *vol : volumes) {
		struct mount *mp;
		KT_ASSERT(mount_lfs(vol, &mp) == 0);
		struct lfs *fs = lfs_of(mp);
		struct lfs_superblock *sb = &fs->lfs_sb;
		const uint32_t nseg = sb->lfs_nseg;
		const int32_t sbfrags = LFS_SBPAD >> sb->lfs_ffshift;
		struct {
			uint32_t seg;
			uint16_t nsums, ninos;
			uint32_t flags;
			int32_t dmeta;		// set before, -1 to leave it
			bool nodirty;		// the cleaner's dirty count at 0 before
		} const cases[] = {
			{nseg - 1, 0, 0, 0, -1, false},
			{nseg - 2, 3, 2, 0, -1, false},
			{nseg - 3, 1, 5, SEGUSE_SUPERBLOCK, -1, false},
			{nseg - 4, 4, 1, SEGUSE_INVAL, 1, true},
		};
		for (const auto &c : cases) {
			KT_ASSERT((uint32_t)((sb->lfs_offset - sb->lfs_start) / fs->lfs_seglen) != c.seg);
			struct seguse su;
			memset(&su, 0, sizeof(su));
			su.su_nsums = c.nsums;
			su.su_ninos = c.ninos;
			su.su_flags = SEGUSE_DIRTY | c.flags;
			put_seguse(fs, c.seg, su);
			// The cleaner's block dirty already, so the call charges no
			// block of its own.
			struct buf *bp;
			struct cleanerinfo *cip;
			KT_ASSERT_EQ(lfs_cleaner_get(fs, &bp, &cip), 0);
			if (c.nodirty)
				cip->ci_dirty = 0;
			const uint32_t clean0 = cip->ci_clean, dirty0 = cip->ci_dirty;
			KT_ASSERT_EQ(VOP_BWRITE(fs->lfs_ivnode, bp), 0);
			if (c.dmeta >= 0)
				sb->lfs_dmeta = c.dmeta;
			const int32_t avail0 = sb->lfs_avail, bfree0 = (int32_t)sb->lfs_bfree;
			const int32_t dmeta0 = (int32_t)sb->lfs_dmeta;
			const int32_t gain = fs->lfs_seglen -
			    ((c.flags & SEGUSE_SUPERBLOCK) ? sbfrags : 0);
			const int32_t meta = (int32_t)c.nsums * (int32_t)(sb->lfs_sumsize >>
			    sb->lfs_ffshift) + (int32_t)(((uint32_t)c.ninos * sb->lfs_ibsize) >>
			    sb->lfs_ffshift);
			lfs_seglock(fs, SEGM_PROT);
			KT_EXPECT_EQ(lfs_do_segclean(fs, c.seg), 0);
			lfs_segunlock(fs);
			KT_EXPECT_EQ(sb->lfs_avail, avail0 + gain);
			KT_EXPECT_EQ((int32_t)sb->lfs_bfree, bfree0 + meta);
			KT_EXPECT_EQ((int32_t)sb->lfs_dmeta, dmeta0 > meta ? dmeta0 - meta : 0);
			struct seguse after;
			memset(&after, 0, sizeof(after));
			KT_EXPECT_EQ(lfs_seguse_read(fs, c.seg, &after), 0);
			KT_EXPECT_EQ(after.su_flags, SEGUSE_EMPTY | c.flags);
			KT_EXPECT_EQ(after.su_nbytes, 0u);
			KT_EXPECT_EQ(after.su_nsums, c.nsums);
			KT_EXPECT_EQ(after.su_ninos, c.ninos);
			KT_EXPECT_EQ(fs->lfs_suflags[fs->lfs_activesb][c.seg], SEGUSE_EMPTY | c.flags);
			KT_ASSERT_EQ(lfs_cleaner_get(fs, &bp, &cip), 0);
			KT_EXPECT_EQ(cip->ci_clean, clean0 + 1);
			KT_EXPECT_EQ(cip->ci_dirty, dirty0 > 0 ? dirty0 - 1 : 0u);
			KT_EXPECT_EQ(sb->lfs_nclean, cip->ci_clean);
			KT_EXPECT_EQ(cip->ci_bfree, (int32_t)sb->lfs_bfree);
			KT_EXPECT_EQ(cip->ci_avail, sb->lfs_avail - fs->lfs_ravail - fs->lfs_favail);
			brelse(bp, 0);
			KT_EXPECT_EQ(lfs_do_segclean(fs, c.seg), EALREADY);
			if (sb->lfs_avail != avail0 + gain || (int32_t)sb->lfs_bfree != bfree0 + meta)
				printf("%s seg %u: avail %d (was %d), bfree %d (was %d)\n", vol, c.seg,
				    sb->lfs_avail, avail0, (int32_t)sb->lfs_bfree, bfree0);
		}
		// Past the table and the current segment are refused.
		KT_EXPECT_EQ(lfs_do_segclean(fs, nseg), EINVAL);
		KT_EXPECT_EQ(lfs_do_segclean(fs, (uint32_t)((sb->lfs_curseg - sb->lfs_start) /
		    fs->lfs_seglen)), EBUSY);
		// The automatic pass cleans a segment only when both flag copies
		// say dirty and empty and neither says active; it then makes the
		// other copy the active one's.
		struct { uint32_t seg, f0, f1; bool cleaned; } const autos[] = {
			{nseg - 5, SEGUSE_DIRTY | SEGUSE_EMPTY, SEGUSE_DIRTY | SEGUSE_EMPTY, true},
			{nseg - 6, SEGUSE_DIRTY | SEGUSE_EMPTY, SEGUSE_DIRTY, false},
			{nseg - 7, SEGUSE_DIRTY, SEGUSE_DIRTY | SEGUSE_EMPTY, false},
			{nseg - 8, SEGUSE_DIRTY | SEGUSE_EMPTY | SEGUSE_ACTIVE,
			    SEGUSE_DIRTY | SEGUSE_EMPTY, false},
			{nseg - 9, SEGUSE_EMPTY, SEGUSE_EMPTY, false},
		};
		uint32_t nclean0 = sb->lfs_nclean;
		for (const auto &a : autos) {
			struct seguse su;
			memset(&su, 0, sizeof(su));
			su.su_flags = SEGUSE_DIRTY;
			put_seguse(fs, a.seg, su);
		}
		for (const auto &a : autos) {
			fs->lfs_suflags[0][a.seg] = a.f0;
			fs->lfs_suflags[1][a.seg] = a.f1;
		}
		const int active = fs->lfs_activesb;
		lfs_seglock(fs, SEGM_PROT);
		KT_EXPECT_EQ(lfs_auto_segclean(fs), 0);
		lfs_segunlock(fs);
		int ncleaned = 0;
		for (const auto &a : autos) {
			struct seguse after;
			memset(&after, 0, sizeof(after));
			KT_EXPECT_EQ(lfs_seguse_read(fs, a.seg, &after), 0);
			KT_EXPECT_EQ((after.su_flags & SEGUSE_DIRTY) == 0, a.cleaned);
			KT_EXPECT_EQ(fs->lfs_suflags[1 - active][a.seg], fs->lfs_suflags[active][a.seg]);
			ncleaned += a.cleaned;
		}
		KT_EXPECT_EQ(sb->lfs_nclean, nclean0 + (uint32_t)ncleaned);
		KT_EXPECT_EQ(lfs_unmount(mp, MNT_FORCE), 0);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
	}
}

namespace {

int cache_flushes;

int
count_cache_flush(u_long cmd, void *)
{
	if (cmd == DIOCSYNCCACHE)
		cache_flushes++;
	return 0;
}

int
fsync_of(struct vnode *vp, int flags)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	const int error = VOP_FSYNC(vp, curlwp->l_cred, flags, 0, 0);
	VOP_UNLOCK(vp);
	return error;
}

} // namespace

// An fsync asked to flush the disk's cache does so once, after it wrote
// the file and also when there was nothing to write; without the flag it
// never does; a removed file's fsync and a read-only volume's do nothing.
KTEST(lfs_vnops, an_fsync_flushes_the_disks_cache_only_when_asked)
{
	(void)boot();
	genfs_env_ioctl = count_cache_flush;
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct {
		bool dirty, deleted;
		int flags;
		int flushes;
		bool writes;
	} const cases[] = {
		{true, false, FSYNC_WAIT, 0, true},
		{true, false, FSYNC_WAIT | FSYNC_CACHE, 1, true},
		{false, false, FSYNC_WAIT | FSYNC_CACHE, 1, false},
		{false, false, FSYNC_WAIT, 0, false},
		{true, true, FSYNC_WAIT | FSYNC_CACHE, 0, false},
	};
	for (const auto &c : cases) {
		if (c.dirty) {
			uint8_t b = (uint8_t)('a' + cache_flushes);
			KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 7), 0);
		}
		VTOI(vp)->i_lfs_deleted = c.deleted;
		cache_flushes = 0;
		const int writes = genfs_env_writes;
		KT_EXPECT_EQ(fsync_of(vp, c.flags), 0);
		KT_EXPECT_EQ(cache_flushes, c.flushes);
		KT_EXPECT_EQ(genfs_env_writes != writes, c.writes);
		VTOI(vp)->i_lfs_deleted = 0;
	}
	// Left dirty by the removed file's fsync, written by the next one.
	KT_EXPECT(dirty_buffers(vp) > 0);
	KT_EXPECT_EQ(fsync_of(vp, FSYNC_WAIT), 0);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	cache_flushes = 0;
	KT_EXPECT_EQ(fsync_of(vp, FSYNC_WAIT | FSYNC_CACHE), 0);
	KT_EXPECT_EQ(cache_flushes, 0);
	vrele(vp);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	genfs_env_ioctl = nullptr;
}

// Reads refused before any block: a short symbolic link (its text is in
// the inode), a request that is not a read; a long link reads its text
// from its block.
KTEST(lfs_vnops, a_read_of_a_short_link_or_not_for_reading_is_refused)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct vnode *sl, *ll, *f;
	KT_ASSERT(lookup_file(mp, "short", &sl) == 0);
	KT_ASSERT(lookup_file(mp, "long", &ll) == 0);
	KT_ASSERT(lookup_file(mp, "twelve", &f) == 0);
	static char b[256];
	KT_EXPECT_EQ(vnode_rw(sl, false, b, 9, 0), EINVAL);
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(vnode_rw(ll, false, b, 124, 0), 0);
	KT_EXPECT(strncmp(b, "dir/xxxx", 8) == 0);
	KT_EXPECT_EQ(b[123], 'x');
	struct iovec iov = {b, 4};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 4;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	vn_lock(f, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_READ(f, &uio, 0, curlwp->l_cred), EINVAL);
	VOP_UNLOCK(f);
	KT_EXPECT_EQ(uio.uio_resid, 4);
	vrele(sl);
	vrele(ll);
	vrele(f);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// The inode as the disk holds it in the block its map entry names (the
// last copy in the block), or null.
const struct ffs_dinode1 *
disk_dinode(struct lfs *fs, uint32_t ino)
{
	struct ifile_entry ife;
	if (lfs_ifile_entry(fs, ino, &ife) != 0 || ife.if_daddr <= 0)
		return nullptr;
	const uint8_t *blk = genfs_env_disk + ((uint64_t)ife.if_daddr << fs->lfs_sb.lfs_ffshift);
	for (uint32_t i = fs->lfs_sb.lfs_inopb; i-- > 0;) {
		uint32_t num;
		memcpy(&num, blk + i * LFS_DINODE_SIZE + LFS_DI_INUMBER, 4);
		if (num == ino)
			return (const struct ffs_dinode1 *)(blk + i * LFS_DINODE_SIZE);
	}
	return nullptr;
}

uint32_t
ino_of(struct mount *mp, const char *name)
{
	struct vnode *vp;
	if (lookup_file(mp, name, &vp) != 0)
		return 0;
	const uint32_t ino = (uint32_t)VTOI(vp)->i_number;
	vrele(vp);
	return ino;
}

} // namespace

// The block map the cleaner asks for, in one call, against the inodes and
// the indirect block as they lie on the disk: each block's address and
// its size (a whole block, or the end of the file raised to a fragment in
// the last direct block only), an indirect block by its negative number,
// the inode block for the inode's own entry, the ifile's from the
// superblock; a hole keeps the size it was given; a free inode, inode 0
// and one past the ifile answer 0 for their first entry only.
KTEST(lfs_cleaner, the_block_map_by_value_against_the_disk)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	const int32_t bsize = (int32_t)fs->lfs_sb.lfs_bsize, fsize = (int32_t)fs->lfs_sb.lfs_fsize;
	KT_ASSERT_EQ(bsize, 4096);
	KT_ASSERT_EQ(fsize, 1024);
	const uint32_t hello = ino_of(mp, "hello.txt"), frag = ino_of(mp, "frag"),
	    twelve = ino_of(mp, "twelve"), ind = ino_of(mp, "indirect");
	KT_ASSERT(hello != 0 && frag != 0 && twelve != 0 && ind != 0);
	uint32_t tail;
	const uint32_t freeino = free_head(fs, &tail);
	KT_ASSERT(freeino != 0 && freeino != ~0u);
	const struct ffs_dinode1 *dh = disk_dinode(fs, hello), *df = disk_dinode(fs, frag),
	    *dt = disk_dinode(fs, twelve), *di = disk_dinode(fs, ind);
	KT_ASSERT(dh != nullptr);
	KT_ASSERT(dh != nullptr && df != nullptr && dt != nullptr && di != nullptr);
	const int32_t *iblk = (const int32_t *)(genfs_env_disk +
	    ((uint64_t)di->dn_indirect[0] << fs->lfs_sb.lfs_ffshift));
	struct ifile_entry ife;
	KT_ASSERT_EQ(lfs_ifile_entry(fs, twelve, &ife), 0);
	const int32_t NONE = 0x5a5a, SZ = 12345;
	struct { uint32_t ino; int32_t lbn, daddr, size; } const cases[] = {
		{hello, 0, dh->dn_direct[0], fsize},
		{frag, 0, df->dn_direct[0], 2 * fsize},
		{twelve, 0, dt->dn_direct[0], bsize},
		{twelve, 11, dt->dn_direct[11], bsize},
		{twelve, 12, 0, SZ},
		{twelve, -1, ife.if_daddr, SZ},
		{ind, 12, iblk[0], bsize},
		{ind, 20, iblk[8], bsize},
		{ind, 11, di->dn_direct[11], bsize},
		{ind, -12, di->dn_indirect[0], bsize},
		{1, -1, fs->lfs_sb.lfs_idaddr, SZ},
		{0, 0, 0, SZ},
		{0, 1, NONE, SZ},
		{freeino, 0, 0, SZ},
		{freeino, 1, NONE, SZ},
		{1000000, 3, 0, SZ},
	};
	constexpr int N = sizeof(cases) / sizeof(cases[0]);
	static struct cleaner_block blk[N];
	for (int i = 0; i < N; i++) {
		memset(&blk[i], 0, sizeof(blk[i]));
		blk[i].ino = cases[i].ino;
		blk[i].lbn = cases[i].lbn;
		blk[i].daddr = NONE;
		blk[i].size = SZ;
	}
	KT_ASSERT_EQ(lfs_bmapv_k(mp, blk, N), 0);
	for (int i = 0; i < N; i++) {
		if (blk[i].daddr != cases[i].daddr || blk[i].size != cases[i].size)
			printf("case %d (ino %u lbn %d): daddr %d size %d, want %d %d\n", i,
			    cases[i].ino, cases[i].lbn, blk[i].daddr, blk[i].size, cases[i].daddr,
			    cases[i].size);
		KT_EXPECT_EQ(blk[i].daddr, cases[i].daddr);
		KT_EXPECT_EQ(blk[i].size, cases[i].size);
		KT_EXPECT_EQ(blk[i].ino, cases[i].ino);
		KT_EXPECT_EQ(blk[i].lbn, cases[i].lbn);
	}
	// A file whose last block is the first past the direct ones, in part:
	// that block is whole, not cut to the end of the file.
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	static uint8_t tailbytes[100];
	memset(tailbytes, 0x6b, sizeof(tailbytes));
	KT_ASSERT_EQ(vnode_rw(vp, true, tailbytes, sizeof(tailbytes), 12 * (off_t)bsize), 0);
	vrele(vp);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	dt = disk_dinode(fs, twelve);
	KT_ASSERT(dt != nullptr);
	const int32_t *tind = (const int32_t *)(genfs_env_disk +
	    ((uint64_t)dt->dn_indirect[0] << fs->lfs_sb.lfs_ffshift));
	struct cleaner_block last = {twelve, 12, NONE, 0, 0, 0, SZ};
	KT_ASSERT_EQ(lfs_bmapv_k(mp, &last, 1), 0);
	KT_EXPECT_EQ(last.daddr, tind[0]);
	KT_EXPECT(last.daddr > 0);
	KT_EXPECT_EQ(last.size, bsize);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
}

namespace {

// The writer thread runs below the test body's priority: the body steps
// down until it has gone back to sleep.
void
writer_settle(void)
{
	struct lwp *l = curlwp;
	const pri_t saved = l->l_priority;
	for (int i = 0; i < 4; i++) {
		lwp_lock(l);
		l->l_priority = 0;
		lwp_unlock(l);
		yield();
	}
	lwp_lock(l);
	l->l_priority = saved;
	lwp_unlock(l);
}

void
writer_pass_now(void)
{
	mutex_enter(&lfs_lock);
	lfs_wakeup_writerd();
	mutex_exit(&lfs_lock);
	writer_settle();
}

} // namespace

// Each pass of the writer thread over the mounted volumes: nothing asked,
// nothing written; a flush of every volume asked writes the dirty file
// and the request goes; a page daemon's request writes the volume and is
// cleared; a volume held at the log's wrap or below its reserve of clean
// segments (at it is enough) is not written, whatever was asked. The first pass that finds no volume
// ends the thread.
KTEST(lfs_writer, each_pass_writes_what_is_asked_of_it_and_the_last_ends_the_thread)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	strlcpy(mp->mnt_stat.f_fstypename, "lfs", sizeof(mp->mnt_stat.f_fstypename));
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	writer_settle();
	KT_ASSERT_EQ(writer_threads(), 1);
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	struct {
		bool flush;		// lfs_do_flush
		int pdflush;
		bool wrapheld;
		int clean;		// clean segments against the reserve, or 99
		bool written;
	} const cases[] = {
		{false, 0, false, 99, false},
		{true, 0, false, 99, true},
		{false, 1, false, 99, true},
		{false, 1, true, 99, false},
		{false, 1, false, -1, false},
		{false, 1, false, 0, true},
		{false, 0, false, -1, false},
	};
	int round = 0;
	for (const auto &c : cases) {
		uint8_t b = (uint8_t)('A' + round++);
		KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 3), 0);
		KT_ASSERT(dirty_buffers(vp) > 0);
		mutex_enter(&lfs_lock);
		const int32_t nextseg = fs->lfs_sb.lfs_nextseg;
		const uint32_t nclean = fs->lfs_sb.lfs_nclean;
		const int nowrap = fs->lfs_nowrap;
		if (c.wrapheld) {
			fs->lfs_nowrap = 1;
			fs->lfs_sb.lfs_nextseg = fs->lfs_sb.lfs_curseg - 1;
		}
		if (c.clean != 99)
			fs->lfs_sb.lfs_nclean = (uint32_t)((int)fs->lfs_sb.lfs_resvseg + c.clean);
		fs->lfs_pdflush = c.pdflush;
		lfs_do_flush = c.flush;
		const int32_t offset = fs->lfs_sb.lfs_offset;
		mutex_exit(&lfs_lock);
		writer_pass_now();
		mutex_enter(&lfs_lock);
		const bool wrote = fs->lfs_sb.lfs_offset != offset;
		const int pd = fs->lfs_pdflush, df = lfs_do_flush;
		fs->lfs_nowrap = nowrap;
		fs->lfs_sb.lfs_nextseg = nextseg;
		fs->lfs_sb.lfs_nclean = nclean;
		fs->lfs_pdflush = 0;
		lfs_do_flush = 0;
		mutex_exit(&lfs_lock);
		if (wrote != c.written)
			printf("case %d: wrote %d\n", round - 1, wrote);
		KT_EXPECT_EQ(wrote, c.written);
		KT_EXPECT_EQ(dirty_buffers(vp) == 0, c.written);
		KT_EXPECT_EQ(df, 0);
		if (c.written || !c.wrapheld)
			KT_EXPECT_EQ(pd, c.written ? 0 : c.pdflush);
		// What is left goes with the next sync.
		KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	}
	vrele(vp);
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	// Nothing mounted: the next pass is the thread's last.
	KT_EXPECT_EQ(lfs_writer_mounts, 0);
	writer_pass_now();
	KT_EXPECT_EQ(lfs_writer_running, 0);
	KT_EXPECT_EQ(writer_threads(), 0);
}

// The mount call on a mounted volume: an argument under 4 bytes or none
// is EINVAL; asked for its arguments it gives a 4-byte record naming no
// device; made read-only it writes everything and marks both superblocks
// on the disk clean (and, naming no device, says EINVAL all the same);
// made writable again it clears the mark in both and takes writes.
KTEST(lfs_mount, an_update_to_read_only_and_back_marks_both_superblocks)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	uint32_t args[4] = {0x1234, 0x5678, 0, 0};
	size_t len = 3;
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, args, &len), EINVAL);
	len = 4;
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, nullptr, &len), EINVAL);
	mp->mnt_flag |= MNT_GETARGS;
	len = sizeof(args);
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, args, &len), 0);
	KT_EXPECT_EQ(len, (size_t)4);
	KT_EXPECT_EQ(args[0], 0u);
	KT_EXPECT_EQ(args[1], 0x5678u);
	mp->mnt_flag &= ~MNT_GETARGS;

	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t b = 'R';
	KT_ASSERT_EQ(vnode_rw(vp, true, &b, 1, 9), 0);
	KT_ASSERT(dirty_buffers(vp) > 0);
	KT_ASSERT_EQ(first_sb()->lfs_pflags & LFS_PF_CLEAN, 0);
	mp->mnt_flag |= MNT_UPDATE | MNT_RDONLY;
	len = 4;
	args[0] = 0;
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, args, &len), EINVAL);
	KT_EXPECT_EQ(fs->lfs_ronly, 1);
	KT_EXPECT_EQ(dirty_buffers(vp), 0);
	KT_EXPECT(fs->lfs_sb.lfs_pflags & LFS_PF_CLEAN);
	KT_EXPECT(first_sb()->lfs_pflags & LFS_PF_CLEAN);
	KT_EXPECT(second_sb()->lfs_pflags & LFS_PF_CLEAN);
	KT_EXPECT_EQ(vnode_rw(vp, true, &b, 1, 9), EROFS);
	// Read-only already: nothing more to write.
	const int writes = genfs_env_writes;
	args[0] = 1;
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, args, &len), 0);
	KT_EXPECT_EQ(genfs_env_writes, writes);

	mp->mnt_flag &= ~MNT_RDONLY;
	mp->mnt_iflag |= IMNT_WANTRDWR;
	KT_EXPECT_EQ(lfs_mount(mp, nullptr, args, &len), 0);
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	mp->mnt_flag &= ~MNT_UPDATE;
	KT_EXPECT_EQ(fs->lfs_ronly, 0);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_pflags & LFS_PF_CLEAN, 0);
	KT_EXPECT_EQ(first_sb()->lfs_pflags & LFS_PF_CLEAN, 0);
	KT_EXPECT_EQ(second_sb()->lfs_pflags & LFS_PF_CLEAN, 0);
	b = 'W';
	KT_EXPECT_EQ(vnode_rw(vp, true, &b, 1, 9), 0);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_ASSERT(mount_lfs(nullptr, &mp, MNT_RDONLY) == 0);
	KT_ASSERT(lookup_file(mp, "twelve", &vp) == 0);
	uint8_t got = 0;
	KT_EXPECT_EQ(vnode_rw(vp, false, &got, 1, 9), 0);
	KT_EXPECT_EQ(got, 'W');
	vrele(vp);
	KT_EXPECT_EQ(lfs_unmount(mp, 0), 0);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

// A byte past what one indirect block maps charges its block and the two
// indirect blocks above it (the double one and its child), once; after
// the write the pointers are on the disk where a fresh mount finds the
// byte, the holes read as zeroes; later blocks charge a new child
// indirect block only where there is none; a truncation to nothing gives
// every block back, and the checker passes either way.
KTEST(lfs_alloc, a_block_under_the_double_indirect_block_charges_both_levels)
{
	(void)boot();
	struct mount *mp;
	KT_ASSERT(mount_lfs("version=2 nseg=12", &mp) == 0);
	struct lfs *fs = lfs_of(mp);
	const int64_t frag = fs->lfs_sb.lfs_frag, bsize = fs->lfs_sb.lfs_bsize;
	KT_ASSERT_EQ(bsize, 4096);
	const int64_t nindir = bsize / 4;
	const off_t off = (12 + nindir + 5) * bsize + 7;
	struct vnode *vp;
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	struct inode *ip = VTOI(vp);
	const int64_t before = bfree_of(fs);
	uint8_t one = 0x5d;
	KT_ASSERT_EQ(vnode_rw(vp, true, &one, 1, off), 0);
	KT_EXPECT_EQ(before - bfree_of(fs), 3 * frag);
	KT_EXPECT_EQ(ip->i_lfs_effnblocks, 3 * frag);
	// The same block again charges nothing.
	KT_ASSERT_EQ(vnode_rw(vp, true, &one, 1, off + 1), 0);
	KT_EXPECT_EQ(before - bfree_of(fs), 3 * frag);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	const uint32_t ino = (uint32_t)ip->i_number;
	KT_EXPECT_EQ((int64_t)ufs_din1(ip)->dn_blocks, 3 * frag);
	const struct ffs_dinode1 *d = disk_dinode(fs, ino);
	KT_ASSERT(d != nullptr);
	KT_EXPECT_EQ(d->dn_indirect[0], 0);
	KT_ASSERT(d->dn_indirect[1] > 0);
	const int32_t *dind = (const int32_t *)(genfs_env_disk +
	    ((uint64_t)d->dn_indirect[1] << fs->lfs_sb.lfs_ffshift));
	KT_ASSERT(dind[0] > 0);
	for (int i = 1; i < nindir; i++)
		if (dind[i] != 0)
			ktest_fail_values(__FILE__, __LINE__, "double indirect slot", i, dind[i]);
	const int32_t *ind = (const int32_t *)(genfs_env_disk +
	    ((uint64_t)dind[0] << fs->lfs_sb.lfs_ffshift));
	KT_ASSERT(ind[5] > 0);
	KT_EXPECT_EQ(ind[4], 0);
	KT_EXPECT_EQ(ind[6], 0);
	KT_EXPECT_EQ(genfs_env_disk[((uint64_t)ind[5] << fs->lfs_sb.lfs_ffshift) + 7], 0x5d);
	KT_EXPECT_EQ(genfs_env_disk[((uint64_t)ind[5] << fs->lfs_sb.lfs_ffshift) + 8], 0x5d);
	vrele(vp);
	static char out[65536];
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);

	KT_ASSERT(mount_lfs(nullptr, &mp) == 0);
	fs = lfs_of(mp);
	KT_ASSERT(lookup_file(mp, "empty", &vp) == 0);
	static uint8_t got[16];
	memset(got, 0xee, sizeof(got));
	KT_EXPECT_EQ(vnode_rw(vp, false, got, 3, off - 1), 0);
	KT_EXPECT_EQ(got[0], 0);
	KT_EXPECT_EQ(got[1], 0x5d);
	KT_EXPECT_EQ(got[2], 0x5d);
	memset(got, 0xee, sizeof(got));
	KT_EXPECT_EQ(vnode_rw(vp, false, got, 16, (12 + nindir) * bsize), 0);
	bool zero = true;
	for (uint8_t c : got)
		zero = zero && c == 0;
	KT_EXPECT(zero);
	// Under the indirect blocks on the disk now: another block of the same
	// child charges itself only, one under a new child the child too.
	int64_t was = bfree_of(fs);
	KT_ASSERT_EQ(vnode_rw(vp, true, &one, 1, off + bsize), 0);
	KT_EXPECT_EQ(was - bfree_of(fs), frag);
	was = bfree_of(fs);
	KT_ASSERT_EQ(vnode_rw(vp, true, &one, 1, off + nindir * bsize), 0);
	KT_EXPECT_EQ(was - bfree_of(fs), 2 * frag);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, 6 * frag);
	KT_ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, FSCRED), 0);
	memset(got, 0xee, sizeof(got));
	KT_EXPECT_EQ(vnode_rw(vp, false, got, 1, off + nindir * bsize), 0);
	KT_EXPECT_EQ(got[0], 0x5d);
	const int64_t held = bfree_of(fs);
	KT_EXPECT_EQ(set_size(vp, 0), 0);
	KT_EXPECT_EQ(bfree_of(fs) - held, 6 * frag);
	KT_EXPECT_EQ(VTOI(vp)->i_lfs_effnblocks, 0);
	vrele(vp);
	KT_EXPECT_EQ(unmount_and_check(mp, out, sizeof(out)), 0);
	KT_EXPECT(strstr(out, "\"problems\": []") != nullptr);
}

namespace {

int
lfs_sysctl_int(const int *name, u_int namelen, int *oldv, const int *newv)
{
	size_t olen = sizeof(int);
	return old_sysctl((int *)name, namelen, oldv, oldv != nullptr ? &olen : nullptr,
	    (void *)newv, newv != nullptr ? sizeof(int) : 0, nullptr);
}

} // namespace

// vfs.lfs (vfs 5): each tunable by its number reads and sets its
// variable; each counter of vfs.lfs.stats (6) reads its own slot, by
// number and by name in order; writing 0 to dostats (3) clears the
// counters, writing 1 again keeps them cleared.
KTEST(lfs_mount, the_sysctl_nodes_by_number_and_name)
{
	(void)boot();
	struct { int num; int *var; } const tun[] = {
		{1, &lfs_writeindir}, {2, &lfs_clean_vnhead}, {5, &lfs_fs_pagetrip},
		{9, &lfs_ignore_lazy_sync}, {3, &lfs_dostats},
	};
	for (const auto &t : tun) {
		const int name[3] = {CTL_VFS, 5, t.num};
		const int was = *t.var;
		int v = -1;
		KT_EXPECT_EQ(lfs_sysctl_int(name, 3, &v, nullptr), 0);
		KT_EXPECT_EQ(v, was);
		const int nv = was == 0 ? 1 : 0;
		KT_EXPECT_EQ(lfs_sysctl_int(name, 3, nullptr, &nv), 0);
		KT_EXPECT_EQ(*t.var, nv);
		KT_EXPECT_EQ(lfs_sysctl_int(name, 3, nullptr, &was), 0);
		KT_EXPECT_EQ(*t.var, was);
	}
	static const char *const names[LFS_NSTATS] = {"segsused", "psegwrites", "psyncwrites",
		"pcleanwrites", "blocktot", "cleanblocks", "ncheckpoints", "nwrites", "nsync_writes",
		"wait_exceeded", "write_exceeded", "flush_invoked", "vflush_invoked", "clean_inlocked",
		"clean_vnlocked", "segs_reclaimed"};
	for (int i = 0; i < LFS_NSTATS; i++)
		lfs_stats[i] = 100 + i;
	for (int i = 0; i < LFS_NSTATS; i++) {
		const int name[4] = {CTL_VFS, 5, 6, i};
		int v = -1;
		KT_EXPECT_EQ(lfs_sysctl_int(name, 4, &v, nullptr), 0);
		KT_EXPECT_EQ(v, 100 + i);
	}
	static struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	const int qname[4] = {CTL_VFS, 5, 6, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	KT_ASSERT_EQ(old_sysctl((int *)qname, 4, nodes, &len, &q, sizeof(q), nullptr), 0);
	KT_ASSERT_EQ(len / sizeof(nodes[0]), (size_t)LFS_NSTATS);
	for (int i = 0; i < LFS_NSTATS; i++) {
		bool found = false;
		for (int k = 0; k < LFS_NSTATS; k++)
			if (nodes[k].sysctl_num == i) {
				found = true;
				KT_EXPECT_STREQ(nodes[k].sysctl_name, names[i]);
			}
		KT_EXPECT(found);
	}
	const int ds[3] = {CTL_VFS, 5, 3};
	const int zero = 0, one = 1;
	KT_EXPECT_EQ(lfs_sysctl_int(ds, 3, nullptr, &zero), 0);
	KT_EXPECT_EQ(lfs_dostats, 0);
	for (int i = 0; i < LFS_NSTATS; i++)
		KT_EXPECT_EQ(lfs_stats[i], 0);
	lfs_stats[4] = 7;
	KT_EXPECT_EQ(lfs_sysctl_int(ds, 3, nullptr, &one), 0);
	KT_EXPECT_EQ(lfs_dostats, 1);
	KT_EXPECT_EQ(lfs_stats[4], 7);
}
