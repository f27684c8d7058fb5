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
#include "sys/lwp.h"
#include "sys/mman.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/device.h"
#include "sys/syscallvar.h"
#include "sys/namei.h"
#include "sys/proc.h"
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
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/miscfs/genfs/genfs_env.h"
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
		for (off_t o = 0; o < size; o += 3000)
			KT_ASSERT(uvm_env_write(&vs->vm_map, va + (vaddr_t)o, 0xA5) == 0);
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
	for (int code = 184; code <= 186; code++)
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
