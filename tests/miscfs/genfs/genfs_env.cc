/*
 * Gives the page I/O tests a 4 MiB array that acts as a block device, and puts three kinds of file
 * on it or beside it. genfs_env_boot comes first: it attaches the disk, makes its vnode and fills
 * the vnode operation vectors that the file creators use. ext2 images and gtfs files then keep
 * their data in the array, where transfers pass gmd_count and are tallied, while ctfs files live
 * in a separate buffer reached through ctfs_rw. A small character device, independent of the disk,
 * lends out two kernel pages through its mmap entry.
 */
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
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/workqueue.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_pmap.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "tests/miscfs/genfs/genfs_env.h"
#include "tests/support/tsup_fs.h"
#include "tests/support/tsup_proc.h"

uint8_t genfs_env_disk[GENFS_ENV_DISK];
int genfs_env_reads, genfs_env_writes;
int64_t genfs_env_readbytes, genfs_env_writebytes;
int genfs_env_maxwrite;
int (*genfs_env_ioctl)(u_long, void *);

namespace {

struct vnode *devvp;
struct vmspace *vs;

// Every transfer the disk takes is counted, with its bytes and the
// largest write.
int
gmd_count(struct buf *bp)
{
	const int64_t off = bp->b_blkno * DEV_BSIZE;
	// Transfers that leave the disk are not tallied: 1024 bytes at block 8191 would end at
	// 4194816, past 4194304.
	if (off < 0 || off + bp->b_bcount > (int64_t)sizeof(genfs_env_disk))
		return 0;
	if (bp->b_flags & B_READ) {
		genfs_env_reads++;
		genfs_env_readbytes += bp->b_bcount;
	} else {
		genfs_env_writes++;
		genfs_env_writebytes += bp->b_bcount;
		if (bp->b_bcount > genfs_env_maxwrite)
			genfs_env_maxwrite = bp->b_bcount;
	}
	return 0;
}

int
gmd_ioctl(dev_t, u_long cmd, void *data)
{
	return genfs_env_ioctl != nullptr ? genfs_env_ioctl(cmd, data) : ENOTTY;
}

const uint64_t gmd_len = GENFS_ENV_DISK;
struct tsup_memdisk gmd = {genfs_env_disk, &gmd_len, false, gmd_count, nullptr, gmd_ioctl, nullptr,
    nullptr};

// Drops the unused last argument so that ext2fs_mountfs fits the callback tsup_mount_dev takes.
int
ext2fs_mountfs_dev(struct vnode *dev, struct mount *mp, void *)
{
	return ext2fs_mountfs(dev, mp);
}

int
tdv_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

// ---- The test file system ----

struct gtfs_node {
	struct genfs_node gn_gnode;	// first, as the page I/O expects
	// Device block of each file block in 512-byte units, -1 for a hole; gtfs_gop_alloc replaces
	// the -1.
	int64_t	gn_blk[GTFS_MAXBLK];
	// Counts calls to gtfs_gop_alloc, not blocks, so a call that finds everything allocated counts
	// too.
	int	gn_allocs;
};

vop_t *gtfs_vnodeop_p;
struct vfsops gtfs_vfsops;
// Next block to hand out, from 4096 (the disk's middle) upwards; blocks are not given back. A file
// with holes needs its preset blocks clear of this range, or fresh blocks would overwrite them.
int64_t gtfs_nextblk = (int64_t)(GENFS_ENV_DISK / 2 / DEV_BSIZE);

struct gtfs_node *
VTOGT(struct vnode *vp)
{
	return (struct gtfs_node *)vp->v_data;
}

int
gtfs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct gtfs_node *gn = VTOGT(ap->a_vp);
	// Device blocks per file block: with 4 KiB blocks, 1 << (12 - 9) = 8.
	const int step = 1 << (ap->a_vp->v_mount->mnt_fs_bshift - DEV_BSHIFT);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = devvp;
	if (ap->a_bnp == nullptr)
		return 0;
	// A block number outside the table answers as a hole.
	const daddr_t bn = ap->a_bn;
	*ap->a_bnp = bn >= 0 && bn < GTFS_MAXBLK ? gn->gn_blk[bn] : -1;
	// The run is how many further blocks follow on the device without a gap. With 4 KiB blocks and
	// a table of 64, 72, 80, -1, block 0 gives a run of 2; a hole gives 0.
	if (ap->a_runp != nullptr) {
		int run = 0;
		if (*ap->a_bnp != -1)
			while (bn + run + 1 < GTFS_MAXBLK &&
			    gn->gn_blk[bn + run + 1] == *ap->a_bnp + (run + 1) * step)
				run++;
		*ap->a_runp = run;
	}
	return 0;
}

int
gtfs_gop_alloc(struct vnode *vp, off_t off, off_t len, int, struct kauth_cred *)
{
	struct gtfs_node *gn = VTOGT(vp);
	const int bshift = vp->v_mount->mnt_fs_bshift;
	gn->gn_allocs++;
	// The start is rounded down to a block boundary. For offset 4096 and length 4096, 1 KiB blocks
	// visit blocks 4 to 7, while 8 KiB blocks visit only block 0.
	for (off_t o = off & ~(((off_t)1 << bshift) - 1); o < off + len; o += (off_t)1 << bshift) {
		const int64_t bn = o >> bshift;
		if (bn >= GTFS_MAXBLK)
			return EFBIG;
		// A block that exists keeps its place and its bytes; filling it again would destroy file
		// data.
		if (gn->gn_blk[bn] != -1)
			continue;
		gn->gn_blk[bn] = gtfs_nextblk;
		// What a fresh block held before: never to be seen through a file.
		memset(genfs_env_disk + gtfs_nextblk * DEV_BSIZE, 0xEE, (size_t)1 << bshift);
		gtfs_nextblk += 1 << (bshift - DEV_BSHIFT);
	}
	return 0;
}

const struct genfsops gtfs_genfsops = {genfs_size, gtfs_gop_alloc, genfs_gop_write, nullptr};

int
gtfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	*ap->a_recycle = false;
	// The vnode arrives locked, and this operation has to release it.
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
gtfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	// The genfs node lies inside v_data, so it must be torn down before that memory is freed.
	genfs_node_destroy(ap->a_vp);
	kmem_free(ap->a_vp->v_data, sizeof(struct gtfs_node));
	ap->a_vp->v_data = nullptr;
	return 0;
}

int
gtfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	return vflushbuf(ap->a_vp, ap->a_flags);
}

const struct vnodeopv_entry_desc gtfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_bmap_desc, gtfs_bmap},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_inactive_desc, gtfs_inactive},
	{&vop_reclaim_desc, gtfs_reclaim},
	{&vop_fsync_desc, gtfs_fsync},
	{nullptr, nullptr},
};
const struct vnodeopv_desc gtfs_vnodeop_opv_desc = {&gtfs_vnodeop_p, gtfs_vnodeop_entries};

// A file system that only reads and writes: its pages move through
// VOP_READ and VOP_WRITE on a buffer in memory.
constexpr size_t CTFS_SIZE = 4 * PAGE_SIZE;
// One buffer serves every ctfs file, so creating another one refills the data of the first.
uint8_t ctfs_data[CTFS_SIZE];
vop_t *ctfs_vnodeop_p;
int ctfs_writes;

int
ctfs_rw(void *v)
{
	// Reads and writes both come here, which relies on their argument structures having the same
	// layout.
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct uio *uio = ap->a_uio;
	// Recorded before the error check, so a test sees the flags of a failing call as well.
	ctfs_ioflag = ap->a_ioflag;
	if (ctfs_error != 0)
		return ctfs_error;
	if (uio->uio_offset < 0 || uio->uio_offset >= (off_t)CTFS_SIZE)
		return 0;
	// Cut at the end of the buffer: 8192 bytes asked for at offset 12288 move 4096 and leave the
	// rest in uio_resid.
	const size_t n = MIN((size_t)uio->uio_resid, CTFS_SIZE - (size_t)uio->uio_offset);
	if (uio->uio_rw == UIO_WRITE)
		ctfs_writes++;
	return uiomove(ctfs_data + uio->uio_offset, n, uio);
}

const struct genfsops ctfs_genfsops = {genfs_size, nullptr, genfs_compat_gop_write, nullptr};

const struct vnodeopv_entry_desc ctfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_read_desc, ctfs_rw},
	{&vop_write_desc, ctfs_rw},
	{&vop_getpages_desc, genfs_compat_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_inactive_desc, gtfs_inactive},
	{&vop_reclaim_desc, gtfs_reclaim},
	{&vop_fsync_desc, gtfs_fsync},
	{nullptr, nullptr},
};
const struct vnodeopv_desc ctfs_vnodeop_opv_desc = {&ctfs_vnodeop_p, ctfs_vnodeop_entries};

// The test character device: two wired kernel pages are its memory.
vaddr_t tdv_mem;
dev_t tdv_dev;

paddr_t
tdv_mmap(dev_t, off_t off, int)
{
	if (off < 0 || off >= 2 * (off_t)PAGE_SIZE)
		return (paddr_t)-1;
	paddr_t pa = 0;
	(void)pmap_extract(pmap_kernel(), tdv_mem + (vaddr_t)off, &pa);
	// The mmap entry answers with a page number, not an address: 0x5000 becomes 5.
	return atop(pa);
}

const struct cdevsw tdv_cdevsw = {tdv_open, tdv_open, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, tdv_mmap, nullptr, D_OTHER};

} // namespace

int ctfs_error, ctfs_ioflag;

struct vmspace *
genfs_env_boot(void)
{
	tmpfs_env_boot(0);
	vs = curproc->p_vmspace;
	softint_init(curcpu());
	tsup_bio_start();
	// Asynchronous page-ins are finished by this queue, so it must exist before the first of them
	// starts.
	KASSERT(workqueue_create(&uvm.aiodone_queue, "aiodoned", uvm_aiodone_worker, nullptr,
	    125, IPL_NONE, WQ_MPSAFE) == 0);
	const int bmaj = tsup_memdisk_attach(&gmd, "gmd");
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	static const struct vnodeopv_desc *const descs[] = {&gtfs_vnodeop_opv_desc,
		&ctfs_vnodeop_opv_desc, nullptr};
	// Fills gtfs_vnodeop_p and ctfs_vnodeop_p, which getnewvnode is given later.
	vfs_opv_init(descs);
	KASSERT(vfs_attach(&ext2fs_vfsops) == 0);
	return vs;
}

struct vnode *
genfs_env_devvp(void)
{
	return devvp;
}

int
genfs_env_ext2(const char *opts, struct mount **mpp, bool rw)
{
	struct ext2_img_req r = {opts, genfs_env_disk, sizeof(genfs_env_disk), 1, nullptr, 0};
	// The image is built straight into the disk array, replacing whatever was there, so an earlier
	// mount must be gone by then.
	int error = (int)hw_test_hook("ext2_mkimage", (int64_t)(uintptr_t)&r);
	if (error != 0)
		return EIO;
	return tsup_mount_dev(&ext2fs_vfsops, devvp, rw ? FREAD | FWRITE : FREAD, rw ? 0 : MNT_RDONLY,
	    ext2fs_mountfs_dev, nullptr, mpp);
}

int
genfs_env_ext2_unmount(struct mount *mp)
{
	int error = ext2fs_unmount(mp, 0);
	if (error != 0)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	// Drops the buffers cached for the disk without writing them back. Otherwise stale blocks
	// could hide the next image, which is written behind the cache.
	return vinvalbuf(devvp, 0, FSCRED, curlwp, false, 0);
}

int
genfs_env_ext2_file(struct mount *mp, const char *path, struct vnode **vpp)
{
	struct vnode *dvp;
	int error = VFS_ROOT(mp, &dvp);
	if (error != 0)
		return error;
	char name[64];
	// Takes one component per turn: "dir/big" looks up "dir", skips the slash, then looks up
	// "big". An empty path yields the root.
	while (*path != 0) {
		size_t n = 0;
		while (path[n] != 0 && path[n] != '/')
			n++;
		KASSERT(n < sizeof(name));
		memcpy(name, path, n);
		name[n] = 0;
		path += n + (path[n] == '/');
		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = LOOKUP;
		cn.cn_flags = ISLASTCN;
		cn.cn_cred = curlwp->l_cred;
		cn.cn_nameptr = name;
		cn.cn_namelen = n;
		struct vnode *vp;
		error = VOP_LOOKUP(dvp, &vp, &cn);
		// The directory is released whether or not the lookup worked; the vnode found is locked,
		// as the next turn needs.
		vput(dvp);
		if (error != 0)
			return error;
		dvp = vp;
	}
	VOP_UNLOCK(dvp);
	*vpp = dvp;
	return 0;
}

struct vnode *
gtfs_create(int bshift, off_t size, const int64_t *blocks, int nblocks)
{
	gtfs_vfsops.vfs_name = "gtfs";
	struct mount *mp = vfs_mountalloc(&gtfs_vfsops, nullptr);
	mp->mnt_fs_bshift = bshift;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_stat.f_iosize = 1u << bshift;
	vfs_unbusy(mp, false, nullptr);
	struct vnode *vp;
	KASSERT(getnewvnode(VT_NON, mp, gtfs_vnodeop_p, nullptr, &vp) == 0);
	struct gtfs_node *gn = (struct gtfs_node *)kmem_zalloc(sizeof(*gn), KM_SLEEP);
	// Entries past nblocks become holes.
	for (int i = 0; i < GTFS_MAXBLK; i++)
		gn->gn_blk[i] = i < nblocks ? blocks[i] : -1;
	vp->v_data = gn;
	vp->v_type = VREG;
	genfs_node_init(vp, &gtfs_genfsops);
	uvm_vnp_setsize(vp, size);
	const off_t bsize = (off_t)1 << bshift;
	for (int i = 0; i < nblocks; i++) {
		if (blocks[i] == -1)
			continue;
		// Written directly into the array, so the transfer counters do not move. The pattern
		// follows the file offset: with 4 KiB blocks at 64 and 72, byte 36864 of the disk holds
		// gtfs_byte(4096), which is 8.
		for (off_t o = 0; o < bsize; o++)
			genfs_env_disk[blocks[i] * DEV_BSIZE + o] = gtfs_byte(i * bsize + o);
	}
	return vp;
}

int64_t
gtfs_block(struct vnode *vp, int i)
{
	return VTOGT(vp)->gn_blk[i];
}

int
gtfs_allocs(struct vnode *vp)
{
	return VTOGT(vp)->gn_allocs;
}

struct vnode *
ctfs_create(uint8_t **data, int **writes)
{
	ctfs_error = 0;
	// No call has been made yet; -1 keeps that apart from a call with flags of 0.
	ctfs_ioflag = -1;
	struct mount *mp = vfs_mountalloc(&gtfs_vfsops, nullptr);
	mp->mnt_fs_bshift = PAGE_SHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	vfs_unbusy(mp, false, nullptr);
	struct vnode *vp;
	KASSERT(getnewvnode(VT_NON, mp, ctfs_vnodeop_p, nullptr, &vp) == 0);
	// The block table goes unused here, but gtfs_reclaim frees this size and expects a genfs node
	// at the front.
	vp->v_data = kmem_zalloc(sizeof(struct gtfs_node), KM_SLEEP);
	vp->v_type = VREG;
	genfs_node_init(vp, &ctfs_genfsops);
	uvm_vnp_setsize(vp, CTFS_SIZE);
	for (size_t i = 0; i < CTFS_SIZE; i++)
		ctfs_data[i] = gtfs_byte((off_t)i);
	*data = ctfs_data;
	*writes = &ctfs_writes;
	return vp;
}

uint8_t *
genfs_env_tdv(dev_t *dev)
{
	// A nonzero address marks the device as attached; later calls return the same pages, contents
	// kept, and the same number.
	if (tdv_mem == 0) {
		tdv_mem = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
		int bmaj = -1, cmaj = -1;
		KASSERT(devsw_attach("tdv", nullptr, &bmaj, &tdv_cdevsw, &cmaj) == 0);
		tdv_dev = makedev((uint32_t)cmaj, 0);
	}
	*dev = tdv_dev;
	return (uint8_t *)tdv_mem;
}
