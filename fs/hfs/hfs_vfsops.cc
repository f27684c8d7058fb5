// Mounting HFS+ volumes read-only: the library's callbacks onto the
// device, the node table, vnode fetch, statistics and the operation record.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_vnode.h"
#include "fs/hfs/hfs.h"
#include "sys/module.h"


// Mounts a volume by checking the device path, opening the device through the HFS+ library and
// keeping the result in a record at mnt_data. The library calls back through hfs_callbacks for
// memory, device opens and reads. Vnodes are found by device, node id and fork in one hash table
// that the mounts share: a hit comes back locked, while a miss makes a vnode, publishes it locked
// and then fills it from the catalog. hfs_init must set up the table, its locks and the library
// first, and unmounting flushes the vnodes before it closes the volume they read.
MALLOC_JUSTDEFINE(M_HFSMNT, "hfs mount", "hfs mount structures");

namespace {

// The allocate, write and mark-update hooks stay null because the vnode operations refuse every
// write to a file.
const struct genfsops hfs_genfsops = {
	.gop_size = genfs_size,
	.gop_alloc = nullptr,
	.gop_write = nullptr,
	.gop_markupdate = nullptr,
};

// Chain heads, indexed through the mask in nhash. The mask is the number of chains less one, so
// that number must be a power of two.
struct hfs_node **nhashtbl;
u_long nhash;
// hfs_nhash_lock guards the chain links. hfs_hashlock spans the second lookup and the insertion in
// hfs_vget_internal, so two threads can't both add a node for one key. Where both are held,
// hfs_hashlock is taken first.
kmutex_t hfs_nhash_lock, hfs_hashlock;

// With a mask of 511, device 3, node id 600 and fork value 0 add up to 603, which lands in chain
// 91. Different keys can share a chain, so a lookup has to compare all three parts.
struct hfs_node **
hfs_nhashchain(uint64_t dev, uint32_t cnid, uint8_t fork)
{
	return &nhashtbl[((uint32_t)dev + cnid + fork) & nhash];
}

// Both forks of a file share a node id; the fork keeps them apart.
struct hfs_node *
hfs_nhashlookup(uint64_t dev, uint32_t cnid, uint8_t fork)
{
	// file.cnid is compared for folders as well as files, which is why hfs_vget_internal sets that
	// field whatever the record's type.
	for (struct hfs_node *hp = *hfs_nhashchain(dev, cnid, fork); hp != nullptr;
	    hp = hp->hn_hnext)
		if (hp->hn_rec.file.cnid == cnid && hp->hn_dev == dev && hp->hn_fork == fork)
			return hp;
	return nullptr;
}

// Null means that no node is cached for the key. With nonzero flags the vnode comes back through
// vget, referenced and locked as the flags ask; with zero flags it comes back with neither.
struct vnode *
hfs_nhashget(uint64_t dev, uint32_t cnid, uint8_t fork, int flags)
{
loop:
	mutex_enter(&hfs_nhash_lock);
	struct hfs_node *hp = hfs_nhashlookup(dev, cnid, fork);
	if (hp == nullptr) {
		mutex_exit(&hfs_nhash_lock);
		return nullptr;
	}
	struct vnode *vp = hp->hn_vnode;
	if (flags == 0) {
		mutex_exit(&hfs_nhash_lock);
		return vp;
	}
	// The interlock is taken before the table lock is dropped. Reclaim has to pass the table lock
	// to unhash a node, so the vnode can't vanish between the lookup and vget.
	mutex_enter(vp->v_interlock);
	mutex_exit(&hfs_nhash_lock);
	// vget fails on a vnode that is being torn down. The new search ends in a null return once
	// reclaim has unhashed the node.
	if (vget(vp, flags) != 0)
		goto loop;
	return vp;
}

// The node's device, id and fork must be set before this call, as they choose the chain. The vnode
// is still locked on return, so a thread that finds it in the table waits until hfs_vget_internal
// has filled in its record.
void
hfs_nhashinsert(struct hfs_node *hp)
{
	KASSERT(mutex_owned(&hfs_hashlock));
	vn_lock(hp->hn_vnode, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&hfs_nhash_lock);
	struct hfs_node **hpp = hfs_nhashchain(hp->hn_dev, hp->hn_rec.file.cnid, hp->hn_fork);
	// hn_hprevp holds the address of whichever pointer leads to this node: the chain head or the
	// previous node's hn_hnext. That lets hfs_nhashremove unlink it without walking the chain.
	hp->hn_hnext = *hpp;
	if (*hpp != nullptr)
		(*hpp)->hn_hprevp = &hp->hn_hnext;
	hp->hn_hprevp = hpp;
	*hpp = hp;
	mutex_exit(&hfs_nhash_lock);
}

void
setvsize(struct vnode *vp, off_t size)
{
	uvm_vnp_setsize(vp, size);
}

// The library's callbacks.

void
hfs_libcb_error(const char *fmt, const char *, int, va_list ap)
{
	printf("hfs: ");
	vprintf(fmt, ap);
	printf("\n");
}

// The M_TEMP type is part of the contract: the vnode operations free extent lists and directory
// listings that the library allocated here, and they name the same type.
void *
hfs_libcb_malloc(size_t size, hfslib_cbargs *)
{
	return malloc(size, M_TEMP, M_WAITOK);
}

void *
hfs_libcb_realloc(void *p, size_t size, hfslib_cbargs *)
{
	return realloc(p, size, M_TEMP, M_WAITOK);
}

void
hfs_libcb_free(void *p, hfslib_cbargs *)
{
	free(p, M_TEMP);
}

// On success the device is open and hv_cbdata holds the vnode and sector size that later reads
// use. On failure the device is closed again and hv_cbdata is null.
int
hfs_libcb_opendev(hfslib_volume *vol, const char *devname, hfslib_cbargs *cbargs)
{
	if (vol == nullptr || devname == nullptr || cbargs == nullptr || cbargs->openvol == nullptr)
		return EINVAL;
	struct hfs_libcb_argsopen *a = (struct hfs_libcb_argsopen *)cbargs->openvol;
	struct hfs_libcb_data *cbdata =
	    (struct hfs_libcb_data *)malloc(sizeof(*cbdata), M_HFSMNT, M_WAITOK | M_ZERO);
	vol->hv_cbdata = cbdata;
	const int mode = vol->hv_readonly ? FREAD : FREAD | FWRITE;
	vn_lock(a->devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(a->devvp, mode, FSCRED);
	VOP_UNLOCK(a->devvp);
	if (error == 0) {
		vn_lock(a->devvp, LK_EXCLUSIVE | LK_RETRY);
		// V_SAVE writes dirty buffers out before they are dropped, so the library starts from what
		// is on the device and not from blocks cached earlier.
		error = vinvalbuf(a->devvp, V_SAVE, a->cred, a->l, false, 0);
		VOP_UNLOCK(a->devvp);
		if (error != 0) {
			vn_lock(a->devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(a->devvp, mode, NOCRED);
			VOP_UNLOCK(a->devvp);
		}
	}
	if (error != 0) {
		free(cbdata, M_HFSMNT);
		vol->hv_cbdata = nullptr;
		return error;
	}
	cbdata->devvp = a->devvp;
	uint64_t nsec;
	unsigned int secsize;
	// An unknown or zero sector size falls back to DEV_BSIZE, so hfs_pread has a usable size.
	if (getdisksize(a->devvp, &nsec, &secsize) != 0 ||
	    secsize == 0)
		secsize = DEV_BSIZE;
	cbdata->devblksize = secsize;
	return 0;
}

// Does nothing without callback data, and clears hv_cbdata so that a second call finds nothing to
// close. The open mode is worked out again from hv_readonly and has to match the one used in
// hfs_libcb_opendev.
void
hfs_libcb_closedev(hfslib_volume *vol, hfslib_cbargs *)
{
	if (vol == nullptr || vol->hv_cbdata == nullptr)
		return;
	struct hfs_libcb_data *cbdata = (struct hfs_libcb_data *)vol->hv_cbdata;
	if (cbdata->devvp != nullptr) {
		vn_lock(cbdata->devvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(cbdata->devvp, vol->hv_readonly ? FREAD : FREAD | FWRITE, NOCRED);
		VOP_UNLOCK(cbdata->devvp);
	}
	free(cbdata, M_HFSMNT);
	vol->hv_cbdata = nullptr;
}

int
hfs_libcb_read(hfslib_volume *vol, void *buf, uint64_t len, uint64_t off,
    hfslib_cbargs *cbargs)
{
	if (vol == nullptr || vol->hv_cbdata == nullptr)
		return EINVAL;
	struct hfs_libcb_data *cbdata = (struct hfs_libcb_data *)vol->hv_cbdata;
	kauth_cred_t cred = NOCRED;
	if (cbargs != nullptr && cbargs->read != nullptr)
		cred = ((struct hfs_libcb_argsread *)cbargs->read)->cred;
	// The library counts offsets from the start of the volume; adding hv_offset turns them into
	// device offsets. hfs_vop_bmap makes the same correction in device blocks.
	return hfs_pread(cbdata->devvp, buf, cbdata->devblksize, off + vol->hv_offset, len, cred);
}

const hfslib_callbacks hfs_callbacks = {
	hfs_libcb_error, hfs_libcb_malloc, hfs_libcb_realloc, hfs_libcb_free,
	hfs_libcb_opendev, hfs_libcb_closedev, hfs_libcb_read,
};

// The caller passes a referenced devvp. On success the mount record keeps that reference until
// hfs_unmount; on failure the caller still owns it, and mnt_data and MNT_LOCAL are put back.
int
hfs_mountfs(struct vnode *devvp, struct mount *mp, struct lwp *l, const char *devpath)
{
	struct hfs_mountrec *hmp =
	    (struct hfs_mountrec *)malloc(sizeof(*hmp), M_HFSMNT, M_WAITOK | M_ZERO);
	if (hmp == nullptr)
		return ENOMEM;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = hmp;
	vfs_getnewfsid(mp);
	hmp->hfm_mount = mp;
	hmp->hfm_dev = v_rdev(devvp);
	hmp->hfm_devvp = devvp;

	kauth_cred_t cred = l != nullptr ? l->l_cred : FSCRED;
	// These argument records live on the stack, so the library can use them only during the calls
	// below.
	struct hfs_libcb_argsopen argsopen = {cred, l, devvp};
	struct hfs_libcb_argsread argsread = {cred};
	hfslib_cbargs cbargs;
	hfslib_init_cbargs(&cbargs);
	cbargs.openvol = &argsopen;
	cbargs.read = &argsread;
	int error = 0;
	if (hfslib_open_volume(devpath, (mp->mnt_flag & MNT_RDONLY) != 0, &hmp->hfm_vol,
	    &cbargs) != 0)
		error = 1;	// the library's failure value, passed on
	else if (!hfslib_is_journal_clean(&hmp->hfm_vol)) {
		// Nothing here replays a journal, so a dirty one could leave the catalog out of step with
		// the disk. The volume is already open at this point and must be closed before its record
		// is freed.
		printf("volume journal is dirty; not mounting\n");
		hfslib_close_volume(&hmp->hfm_vol, &cbargs);
		error = EIO;
	}
	if (error != 0) {
		free(hmp, M_HFSMNT);
		mp->mnt_data = nullptr;
		mp->mnt_flag &= ~MNT_LOCAL;
		return error;
	}
	// Finds the shift for the volume's block size: 4096 gives 12.
	int b = 0;
	while ((1u << b) < hmp->hfm_vol.hv_header.block_size)
		b++;
	mp->mnt_fs_bshift = b;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_iflag |= IMNT_MPSAFE;
	return 0;
}

} // namespace

// Copies a byte range of the device through the buffer cache. With 512-byte sectors, offset 5000
// and length 6000, the first pass reads the piece at 4096 and copies 3192 bytes from position 904
// in it; the second reads the piece at 8192 and copies the last 2808.
int
hfs_pread(struct vnode *vp, void *buf, uint32_t secsize, uint64_t off, uint64_t len,
    kauth_cred_t cred)
{
	if (vp == nullptr || buf == nullptr)
		return EINVAL;
	if (len == 0)
		return 0;
	// Fixed, aligned pieces: every read of a device block is the same
	// buffer, whatever the caller's offset and length.
	const uint64_t piece = secsize > 4096 ? secsize : 4096;
	uint64_t done = 0;
	while (done < len) {
		const uint64_t pos = off + done;
		const uint64_t start = pos - pos % piece;
		const uint64_t in = pos - start;
		const uint64_t n = MIN(piece - in, len - done);
		struct buf *bp;
		// bread takes its block number in DEV_BSIZE units, whatever the sector size of the device.
		int error = bread(vp, (daddr_t)(start / DEV_BSIZE), (int)piece, nullptr, 0, &bp);
		if (error != 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		memcpy((char *)buf + done, (char *)bp->b_data + in, (size_t)n);
		brelse(bp, 0);
		done += n;
	}
	(void)cred;
	return 0;
}

// Shifts a catalog date to Unix seconds. Dates before the Unix epoch become 0, since the unsigned
// subtraction would otherwise wrap to a far future time.
void
hfs_time_to_timespec(uint32_t date, struct timespec *ts)
{
	ts->tv_sec = date < 2082844800u ? 0 : (time_t)(date - 2082844800u);
	ts->tv_nsec = 0;
}

enum vtype
hfs_catalog_keyed_record_vtype(const hfs_catalog_keyed_record_t *rec)
{
	if (rec->type == HFS_REC_FILE) {
		const uint16_t mode = rec->file.perms.file_mode;
		if ((mode & S_IFMT) == 0)
			return VREG;
		// The format bits are the top four of the mode, so a regular file, 0100000, gives index 8
		// in the table.
		return iftovt_tab[(mode & S_IFMT) >> 12];
	}
	return VDIR;
}

// A null hn_hprevp marks a node that is not in the table, so removing it again changes nothing.
void
hfs_nhashremove(struct hfs_node *hp)
{
	mutex_enter(&hfs_nhash_lock);
	if (hp->hn_hprevp != nullptr) {
		if (hp->hn_hnext != nullptr)
			hp->hn_hnext->hn_hprevp = hp->hn_hprevp;
		*hp->hn_hprevp = hp->hn_hnext;
		hp->hn_hnext = nullptr;
		hp->hn_hprevp = nullptr;
	}
	mutex_exit(&hfs_nhash_lock);
}

// Returns the one vnode for this node id and fork, referenced and locked. Any fork value other
// than HFS_RSRCFORK is taken as the data fork, so that stray values can't create further nodes for
// one file.
int
hfs_vget_internal(struct mount *mp, uint32_t cnid, uint8_t fork, struct vnode **vpp)
{
	struct hfs_mountrec *hmp = VFSTOHFS(mp);
	const uint64_t dev = hmp->hfm_dev;
	if (fork != HFS_RSRCFORK)
		fork = HFS_DATAFORK;
	*vpp = nullptr;
	struct vnode *vp;
retry:
	if ((*vpp = hfs_nhashget(dev, cnid, fork, LK_EXCLUSIVE)) != nullptr)
		return 0;
	// The vnode and node are allocated before hfs_hashlock is taken, because both steps may sleep.
	int error = getnewvnode(VT_HFS, mp, hfs_vnodeop_p, nullptr, &vp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	struct hfs_node *hp = (struct hfs_node *)malloc(sizeof(*hp), M_TEMP, M_WAITOK | M_ZERO);
	mutex_enter(&hfs_hashlock);
	// Another thread may have added the same key during the allocations. This copy is then
	// discarded, and the retry picks up the other one.
	if (hfs_nhashlookup(dev, cnid, fork) != nullptr) {
		mutex_exit(&hfs_hashlock);
		ungetnewvnode(vp);
		free(hp, M_TEMP);
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	// genfs_node_init reaches the genfs part of the node through v_data, so the pointer has to be
	// in place first.
	vp->v_data = hp;
	genfs_node_init(vp, &hfs_genfsops);
	hp->hn_fork = fork;
	hp->hn_vnode = vp;
	hp->hn_marker = HFS_NODE_MARKER;
	hp->hn_mount = hmp;
	hp->hn_dev = dev;
	hp->hn_rec.file.cnid = cnid;
	hfs_nhashinsert(hp);
	mutex_exit(&hfs_hashlock);

	struct hfs_libcb_argsread argsread = {curlwp != nullptr ? curlwp->l_cred : NOCRED};
	hfslib_cbargs cbargs;
	hfslib_init_cbargs(&cbargs);
	cbargs.read = &argsread;
	hfs_catalog_keyed_record_t rec;
	hfs_catalog_key_t key;
	if (hfslib_find_catalog_record_with_cnid(&hmp->hfm_vol, cnid, &rec, &key, &cbargs) != 0 ||
	    (rec.type != HFS_REC_FILE && rec.type != HFS_REC_FLDR)) {
		vput(vp);
		return EBADF;
	}
	// The hash key is the node id the record itself carries.
	hp->hn_rec = rec;
	hp->hn_rec.file.cnid = cnid;
	hp->hn_parent = key.parent_cnid;

	vp->v_type = hfs_catalog_keyed_record_vtype(&hp->hn_rec);
	switch (vp->v_type) {
	case VBLK:
	case VCHR: {
		// The top eight bits are the major number and the low 24 the minor: 0x0E000003 is major
		// 14, minor 3.
		const uint32_t raw = hp->hn_rec.file.perms.special;
		vp->v_op = hfs_specop_p;
		spec_node_init(vp, makedev(raw >> 24, raw & 0xFFFFFF));
		break;
	}
	case VFIFO:
		vp->v_op = hfs_fifoop_p;
		break;
	default:
		break;
	}
	if (cnid == HFS_CNID_ROOT_FOLDER)
		vp->v_vflag |= VV_ROOT;
	hp->hn_devvp = hmp->hfm_devvp;
	// Each node holds its own reference on the device vnode, which hfs_vop_reclaim gives back.
	vref(hp->hn_devvp);
	if (hp->hn_rec.type == HFS_REC_FILE)
		setvsize(vp, (off_t)(fork == HFS_RSRCFORK ? hp->hn_rec.file.rsrc_fork.logical_size :
		    hp->hn_rec.file.data_fork.logical_size));
	else
		setvsize(vp, 0);
	*vpp = vp;
	return 0;
}

// Works in stages: answer or refuse the special requests, copy the paths in, resolve the device,
// check its type and permissions, then call hfs_mountfs.
int
hfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct hfs_mount_args *args = (struct hfs_mount_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (VFSTOHFS(mp) == nullptr)
			return EIO;
		// The device address is not kept after mounting, so it is reported as 0.
		args->ha_fspec = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	// A remount would set up a second volume record on this mount.
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	if (args->ha_fspec == 0)
		return EINVAL;

	char *kpath = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	char *kspec = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	int error = copyinstr(path, kpath, MAXPATHLEN, &done);
	// A mount path that is too long is cut, since it is only kept for display in the statistics. A
	// device path that is too long still fails the mount.
	if (error == ENAMETOOLONG)
		error = 0;
	kpath[MAXPATHLEN - 1] = 0;
	struct vnode *devvp = nullptr;
	if (error == 0)
		error = copyinstr(syscallarg_uptr(args->ha_fspec), kspec, MAXPATHLEN, &done);
	if (error == 0)
		error = namei_simple_user((const char *)syscallarg_uptr(args->ha_fspec),
		    NSM_FOLLOW_NOEMULROOT, &devvp);
	if (error != 0) {
		kmem_free(kpath, MAXPATHLEN);
		kmem_free(kspec, MAXPATHLEN);
		return error;
	}
	if (devvp->v_type != VBLK)
		error = ENOTBLK;
	else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
		error = ENXIO;
	if (error == 0) {
		int accessmode = VREAD;
		if (!(mp->mnt_flag & MNT_RDONLY))
			accessmode |= VWRITE;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = genfs_can_mount(devvp, accessmode, l->l_cred);
		VOP_UNLOCK(devvp);
	}
	if (error == 0)
		error = hfs_mountfs(devvp, mp, l, kspec);
	if (error != 0) {
		// namei's reference on the device is dropped on failure only; after a successful mount the
		// record owns it.
		vrele(devvp);
		kmem_free(kpath, MAXPATHLEN);
		kmem_free(kspec, MAXPATHLEN);
		return error;
	}
	strlcpy(mp->mnt_stat.f_fstypename, "hfs", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, kpath, sizeof(mp->mnt_stat.f_mntonname));
	strlcpy(mp->mnt_stat.f_mntfromname, kspec, sizeof(mp->mnt_stat.f_mntfromname));
	kmem_free(kpath, MAXPATHLEN);
	kmem_free(kspec, MAXPATHLEN);
	return 0;
}

int
hfs_start(struct mount *, int)
{
	return 0;
}

// A busy volume stops at vflush unless MNT_FORCE is given, and nothing has been torn down by then.
int
hfs_unmount(struct mount *mp, int mntflags)
{
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error != 0)
		return error;
	struct hfs_mountrec *hmp = VFSTOHFS(mp);
	struct vnode *devvp = hmp->hfm_devvp;
	// The next volume on the device must not meet these blocks.
	(void)vinvalbuf(devvp, 0, FSCRED, curlwp, false, 0);
	// The null arguments are fine for hfs_libcb_closedev, which ignores them. The close needs the
	// library's device data but not hfm_devvp, whose reference is dropped afterwards.
	hfslib_close_volume(&hmp->hfm_vol, nullptr);
	vrele(devvp);
	free(hmp, M_HFSMNT);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return 0;
}

int
hfs_root(struct mount *mp, struct vnode **vpp)
{
	return hfs_vget_internal(mp, HFS_CNID_ROOT_FOLDER, HFS_DATAFORK, vpp);
}

int
hfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	const hfs_volume_header_t *h = &VFSTOHFS(mp)->hfm_vol.hv_header;
	sbp->f_bsize = h->block_size;
	sbp->f_frsize = h->block_size;
	sbp->f_iosize = 4096;
	sbp->f_blocks = h->total_blocks;
	sbp->f_bfree = h->free_blocks;
	sbp->f_bavail = h->free_blocks;
	sbp->f_bresvd = 0;
	sbp->f_files = h->file_count;
	sbp->f_ffree = (uint32_t)((1u << 31) - h->file_count);
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
hfs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

// Reaches data forks only; a resource fork has the same node id and is opened through the "/rsrc"
// suffix.
int
hfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return hfs_vget_internal(mp, (uint32_t)ino, HFS_DATAFORK, vpp);
}

int
hfs_fhtovp(struct mount *, void *, struct vnode **)
{
	return EOPNOTSUPP;
}

int
hfs_vptofh(struct vnode *, void *, size_t *)
{
	return EOPNOTSUPP;
}

int
hfs_mountroot(void)
{
	return EOPNOTSUPP;
}

void
hfs_init(void)
{
	malloc_type_attach(M_HFSMNT);
	nhash = 511;
	// The zeroed memory makes 512 empty chains, one for each value of the mask.
	nhashtbl = (struct hfs_node **)kmem_zalloc((nhash + 1) * sizeof(void *), KM_SLEEP);
	mutex_init(&hfs_nhash_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&hfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	hfslib_init(&hfs_callbacks);
}

void
hfs_reinit(void)
{
}

// Undoes hfs_init. The freed size is computed from nhash, so nhash must keep its value until then.
void
hfs_done(void)
{
	hfslib_done();
	kmem_free(nhashtbl, (nhash + 1) * sizeof(void *));
	nhashtbl = nullptr;
	mutex_destroy(&hfs_nhash_lock);
	mutex_destroy(&hfs_hashlock);
	malloc_type_detach(M_HFSMNT);
}

namespace {

// The null entry ends the list. The VFS layer builds one operation vector from each descriptor
// before vnodes can use it.
const struct vnodeopv_desc *const hfs_vnodeopv_descs[] = {
	&hfs_vnodeop_opv_desc,
	&hfs_specop_opv_desc,
	&hfs_fifoop_opv_desc,
	nullptr,
};

} // namespace

struct vfsops hfs_vfsops = {
	.vfs_name = "hfs",
	.vfs_min_mount_data = sizeof(struct hfs_mount_args),
	.vfs_mount = hfs_mount,
	.vfs_start = hfs_start,
	.vfs_unmount = hfs_unmount,
	.vfs_root = hfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = hfs_statvfs,
	.vfs_sync = hfs_sync,
	.vfs_vget = hfs_vget,
	.vfs_fhtovp = hfs_fhtovp,
	.vfs_vptofh = hfs_vptofh,
	.vfs_init = hfs_init,
	.vfs_reinit = hfs_reinit,
	.vfs_done = hfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = hfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS(hfs, "hfs", hfs_vfsops, nullptr);
