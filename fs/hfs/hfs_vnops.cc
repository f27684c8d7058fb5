// The vnode operations of the read-only HFS+ file system and its three
// vectors: lookup with hard links and the "/rsrc" suffix, listings,
// reads through the page cache, attributes from the catalog record, and
// the refusal of every change.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_object.h"
#include "fs/hfs/hfs.h"

namespace {

// Answers vnode calls from the catalog record that each node keeps in memory, and goes to the HFS+
// library for what the record lacks: names, directory listings and extents. Lookup turns a name
// into a catalog key and a record, then fetches the vnode by node id and fork, and the later
// operations work on that fork. File reads normally go through the page cache, which finds disk
// blocks through the block-mapping operation. Device and FIFO nodes use vectors of their own that
// share the attribute, access and reclaim code but send data operations to other layers.
int
layer_call(vop_t **layer, void *v)
{
	// An argument record starts with the pointer to its operation's descriptor, so the operation
	// can be found without knowing the record's real type.
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	if (*layer == nullptr)
		return EOPNOTSUPP;
	return (*layer)[desc->vdesc_offset](v);
}

int
vn_fifo_bypass(void *v)
{
	// Passes the address of the vector pointer, so the pointer is read at call time and may still
	// be null when this code is set up.
	return layer_call(&fifo_vnodeop_p, v);
}

// The library arguments keep a pointer to argsread, so the caller must keep both records alive for
// as long as it uses them.
void
cbargs_for(hfslib_cbargs *cbargs, struct hfs_libcb_argsread *argsread, kauth_cred_t cred)
{
	hfslib_init_cbargs(cbargs);
	argsread->cred = cred;
	cbargs->read = argsread;
}

// Meaningful only for file records; callers check the type first.
const hfs_fork_t *
node_fork(const struct hfs_node *hp)
{
	return hp->hn_fork == HFS_RSRCFORK ? &hp->hn_rec.file.rsrc_fork :
	    &hp->hn_rec.file.data_fork;
}

// On success the vnode found is returned referenced and locked, and the directory is still locked.
// The steps run from access check to "..", ".", name conversion, catalog search, hard link and
// fork choice.
int
hfs_vop_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *vdp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	struct hfs_node *dp = VTOH(vdp);
	struct hfs_mountrec *hmp = dp->hn_mount;
	const int flags = cnp->cn_flags;
	*ap->a_vpp = nullptr;
	if (vdp->v_type != VDIR)
		return ENOTDIR;
	int error = VOP_ACCESS(vdp, VEXEC, cnp->cn_cred);
	if (error != 0)
		return error;
	// On a read-only mount, removing or renaming the last name is refused before the catalog is
	// searched, whether or not the name exists.
	if ((flags & ISLASTCN) && (vdp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;

	struct vnode *tdp;
	if (flags & ISDOTDOT) {
		// The directory is unlocked while its parent is fetched. Holding a child while waiting for
		// the parent could deadlock with a thread that walks down the tree.
		VOP_UNLOCK(vdp);
		error = hfs_vget_internal(vdp->v_mount, dp->hn_parent, HFS_DATAFORK, &tdp);
		vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
		if (error != 0)
			return error;
		*ap->a_vpp = tdp;
		return 0;
	}
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		// The directory is already locked by the caller, so a further reference is enough.
		vref(vdp);
		*ap->a_vpp = vdp;
		return 0;
	}

	// A name of more than 255 units names nothing here: a cut name could
	// find another file.
	uint16_t units[256];
	const size_t n = utf8_to_utf16(units, 256, cnp->cn_nameptr, cnp->cn_namelen, 0, nullptr);
	if (n > 255)
		return ENAMETOOLONG;
	// HFS+ allows a slash inside a name, while a path can't carry one. The file stored as "a/b" is
	// therefore looked up as "a:b", and hfs_vop_readdir makes the opposite exchange.
	for (size_t i = 0; i < n; i++)
		if (units[i] == ':')
			units[i] = '/';
	hfs_catalog_key_t key;
	if (hfslib_make_catalog_key(dp->hn_rec.folder.cnid, (uint16_t)n, units, &key) == 0)
		return EINVAL;
	struct hfs_libcb_argsread argsread;
	hfslib_cbargs cbargs;
	cbargs_for(&cbargs, &argsread, cnp->cn_cred);
	hfs_catalog_keyed_record_t rec;
	const int found = hfslib_find_catalog_record_with_key(&hmp->hfm_vol, &key, &rec, &cbargs);
	// The library's value 1 is treated as an error; other nonzero values mean that the name wasn't
	// found. A create then gets EROFS, since the missing name can't be added.
	if (found == 1)
		return EINVAL;
	if (found != 0)
		return cnp->cn_nameiop == CREATE ? EROFS : ENOENT;
	if (rec.type == HFS_REC_FILE && rec.file.user_info.file_type == HFS_HARDLINK_TYPE &&
	    rec.file.user_info.file_creator == HFS_HARDLINK_CREATOR) {
		// A hard link is a small file record whose special field gives the number of the real
		// file. That file's record replaces the link's, so all links to it lead to one node id and
		// one vnode.
		if (hfslib_get_hardlink(&hmp->hfm_vol, rec.file.perms.special, &rec, &cbargs) != 0)
			return EINVAL;
	}
	if (rec.type != HFS_REC_FILE && rec.type != HFS_REC_FLDR)
		return ENOENT;
	const char *rest = cnp->cn_nameptr + cnp->cn_namelen;
	// The rest of the path must be exactly "/rsrc", so "/rsrc/x" does not match. A file with an
	// empty resource fork doesn't match either and opens as its data fork.
	if (rec.type == HFS_REC_FILE && strcmp(rest, "/rsrc") == 0 &&
	    rec.file.rsrc_fork.logical_size != 0) {
		// Tells namei to skip the five characters of "/rsrc" as well. REQUIREDIR is cleared
		// because the slash after the name would otherwise demand a directory.
		cnp->cn_consume = 5;
		cnp->cn_flags &= ~REQUIREDIR;
		error = hfs_vget_internal(vdp->v_mount, rec.file.cnid, HFS_RSRCFORK, &tdp);
	} else
		error = hfs_vget_internal(vdp->v_mount, rec.file.cnid, HFS_DATAFORK, &tdp);
	if (error != 0)
		return error;
	*ap->a_vpp = tdp;
	return 0;
}

int
hfs_vop_open(void *)
{
	return 0;
}

int
hfs_vop_close(void *)
{
	return 0;
}

// Builds the attributes from the cached record without reading the disk. Sizes are those of the
// node's own fork, so the two vnodes of one file can report different sizes under the same file
// id.
int
hfs_vop_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct hfs_node *hp = VTOH(vp);
	struct vattr *vap = ap->a_vap;
	vattr_null(vap);
	vap->va_type = vp->v_type;
	const hfs_perms_t *perms;
	if (hp->hn_rec.type == HFS_REC_FILE) {
		const hfs_file_record_t *f = &hp->hn_rec.file;
		const hfs_fork_t *fork = node_fork(hp);
		vap->va_fileid = f->cnid;
		vap->va_size = fork->logical_size;
		// The cast comes before the multiplication: 1048576 blocks of 4096 bytes are 2^32 bytes,
		// which 32 bits can't hold.
		vap->va_bytes = (uint64_t)fork->total_blocks * hp->hn_mount->hfm_vol.hv_header.block_size;
		vap->va_nlink = 1;
		perms = &f->perms;
		hfs_time_to_timespec(f->date_created, &vap->va_ctime);
		hfs_time_to_timespec(f->date_content_mod, &vap->va_mtime);
		hfs_time_to_timespec(f->date_accessed, &vap->va_atime);
	} else if (hp->hn_rec.type == HFS_REC_FLDR) {
		const hfs_folder_record_t *f = &hp->hn_rec.folder;
		vap->va_fileid = f->cnid;
		vap->va_size = 512;
		vap->va_bytes = 512;
		vap->va_nlink = 2;
		perms = &f->perms;
		hfs_time_to_timespec(f->date_created, &vap->va_ctime);
		hfs_time_to_timespec(f->date_content_mod, &vap->va_mtime);
		hfs_time_to_timespec(f->date_accessed, &vap->va_atime);
	} else
		return EINVAL;
	// A mode without format bits means that the record carries no Unix permissions, so owner and
	// group are ignored too.
	if (perms->file_mode & S_IFMT) {
		vap->va_mode = perms->file_mode;
		vap->va_uid = perms->owner_id;
		vap->va_gid = perms->group_id;
		// The special field depends on the type: a device number for device nodes, otherwise a
		// link count that replaces the default when it isn't 0.
		if (vp->v_type == VBLK || vp->v_type == VCHR)
			vap->va_rdev = makedev(perms->special >> 24, perms->special & 0xFFFFFF);
		else if (perms->special != 0)
			vap->va_nlink = perms->special;
	} else {
		// The defaults are a regular file or a directory with mode 755, owned by user and group 0.
		vap->va_mode = hp->hn_rec.type == HFS_REC_FILE ? 0100755 : 040755;
		vap->va_uid = 0;
		vap->va_gid = 0;
	}
	vap->va_fsid = hp->hn_dev;
	vap->va_blocksize = hp->hn_mount->hfm_vol.hv_header.block_size;
	vap->va_flags = 0;
	vap->va_gen = 1;
	return 0;
}

// Writing to a directory, link or regular file would change the volume and is refused for every
// user. Devices and FIFOs go on to the permission check, since data written to them doesn't land
// on this volume.
int
hfs_vop_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	if (ap->a_mode & VWRITE) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, ap->a_cred);
	if (error != 0)
		return error;
	// The mask removes the file type bits. The result of the mode check is handed to kauth as a
	// suggestion, and kauth gives the final answer.
	int decision = genfs_can_access(vp->v_type, (mode_t)(va.va_mode & 07777), va.va_uid,
	    va.va_gid, (mode_t)ap->a_mode, ap->a_cred);
	return kauth_authorize_vnode(ap->a_cred, kauth_mode_to_action((mode_t)ap->a_mode), vp,
	    nullptr, decision);
}

// VNOVAL marks a field that the caller leaves alone, and the casts bring it to each field's own
// width for the comparison. Fields that can't be set at all give EINVAL, and this test comes
// first; changes that only a writable volume could take give EROFS.
int
hfs_vop_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vattr *vap = ap->a_vap;
	if (vap->va_type != VNON || vap->va_nlink != (nlink_t)VNOVAL ||
	    vap->va_fsid != (dev_t)VNOVAL || vap->va_fileid != (ino_t)VNOVAL ||
	    vap->va_blocksize != (long)VNOVAL || vap->va_rdev != (dev_t)VNOVAL ||
	    (uint32_t)vap->va_bytes != (uint32_t)VNOVAL || vap->va_gen != (u_long)VNOVAL)
		return EINVAL;
	if (vap->va_flags != (u_long)VNOVAL || vap->va_uid != (uid_t)VNOVAL ||
	    vap->va_gid != (gid_t)VNOVAL || vap->va_atime.tv_sec != VNOVAL ||
	    vap->va_mtime.tv_sec != VNOVAL || vap->va_birthtime.tv_sec != VNOVAL ||
	    vap->va_mode != (mode_t)VNOVAL)
		return EROFS;
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (ap->a_vp->v_type) {
		case VDIR:
			return EISDIR;
		case VREG:
			return EROFS;
		case VCHR:
		// Setting a size on a device or FIFO succeeds without doing anything, so opening one with
		// truncation doesn't fail.
		case VBLK:
		case VFIFO:
			return 0;
		default:
			return EOPNOTSUPP;
		}
	}
	return 0;
}

// Without the page cache, a fork is read straight through its extents.
int
hfs_read_direct(struct vnode *vp, struct uio *uio, off_t size, kauth_cred_t cred)
{
	struct hfs_node *hp = VTOH(vp);
	hfslib_volume *vol = &hp->hn_mount->hfm_vol;
	struct hfs_libcb_argsread argsread;
	hfslib_cbargs cbargs;
	cbargs_for(&cbargs, &argsread, cred);
	hfs_extent_descriptor_t *ext = nullptr;
	// The library allocates the extent list through its malloc callback, and this function must
	// free it.
	const size_t n = hfslib_get_file_extents(vol, hp->hn_rec.file.cnid, hp->hn_fork, &ext,
	    &cbargs);
	if (n == 0)
		return EIO;
	char *buf = (char *)kmem_alloc(MAXBSIZE, KM_SLEEP);
	int error = 0;
	while (error == 0 && uio->uio_resid > 0 && uio->uio_offset < size) {
		const uint64_t want = MIN((uint64_t)MIN((off_t)uio->uio_resid, size - uio->uio_offset),
		    (uint64_t)MAXBSIZE);
		uint64_t got = 0;
		// A read that delivers nothing counts as an error, because the loop would otherwise never
		// advance.
		if (hfslib_readd_with_extents(vol, buf, &got, want, (uint64_t)uio->uio_offset, ext, n,
		    &cbargs) != 0 || got == 0) {
			error = EIO;
			break;
		}
		// uiomove moves uio_offset and uio_resid forward, which is how the loop progresses and
		// ends.
		error = uiomove(buf, (size_t)got, uio);
	}
	kmem_free(buf, MAXBSIZE);
	free(ext, M_TEMP);
	return error;
}

// A read at or past the end of the fork returns 0 with nothing copied, which callers take as end
// of file.
int
hfs_vop_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct hfs_node *hp = VTOH(vp);
	if (uio->uio_offset < 0)
		return EINVAL;
	if (hp->hn_rec.type != HFS_REC_FILE)
		return vp->v_type == VDIR ? EISDIR : EINVAL;
	const off_t size = (off_t)node_fork(hp)->logical_size;
	if (uio->uio_resid == 0 || uio->uio_offset >= size)
		return 0;
	// Links are accepted along with regular files because hfs_vop_readlink reads the target
	// through this function.
	if (vp->v_type != VREG && vp->v_type != VLNK)
		return EINVAL;
	// Without the vnode pager's pages, straight from the fork's extents.
	if (!UVM_OBJ_IS_VNODE(&vp->v_uobj))
		return hfs_read_direct(vp, uio, size, ap->a_cred);
	int error = 0;
	const int uflags = UBC_READ | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0);
	while (uio->uio_resid > 0) {
		// Recomputed on each pass, as ubc_uiomove may copy only part of the request. Cutting it at
		// the fork's size keeps the bytes after the end of the file in its last page out of the
		// result.
		const off_t bytes = MIN((off_t)uio->uio_resid, size - uio->uio_offset);
		if (bytes <= 0)
			break;
		error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes, ap->a_ioflag & IO_ADV_MASK,
		    uflags);
		if (error != 0)
			break;
	}
	return error;
}

// The target of a symbolic link is stored as the contents of the file's data fork, so a plain read
// returns it.
int
hfs_vop_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	return VOP_READ(ap->a_vp, ap->a_uio, 0, ap->a_cred);
}

// Gives the d_type codes that programs read from struct dirent, with 0 for an unknown type.
uint8_t
hfs_dtype(enum vtype t)
{
	switch (t) {
	case VREG:
		return 8;
	case VDIR:
		return 4;
	case VBLK:
		return 6;
	case VCHR:
		return 2;
	case VLNK:
		return 10;
	case VSOCK:
		return 12;
	case VFIFO:
		return 1;
	default:
		return 0;
	}
}

namespace {

void
hfs_tell_badname(struct hfs_mountrec *hmp)
{
	// The flag lives in the mount record, so the message appears once per mount however often
	// directories are listed.
	if (hmp->hfm_badname_told)
		return;
	hmp->hfm_badname_told = true;
	printf("hfs: %s on %s: directory entries with unusable names skipped\n",
	    hmp->hfm_mount->mnt_stat.f_mntfromname, hmp->hfm_mount->mnt_stat.f_mntonname);
}

} // namespace

// Fetches the whole directory on each call and uses the sum of record lengths as the offset. With
// names of 1, 5 and 10 bytes the records take 16, 24 and 24 bytes, so a call at offset 16 resumes
// with the second name. Skipped names add nothing to the sum, so the same rules must apply on
// every call for offsets to stay valid.
int
hfs_vop_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct hfs_node *hp = VTOH(vp);
	if (vp->v_type != VDIR)
		return ENOTDIR;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = 0;
	if (ap->a_ncookies != nullptr) {
		*ap->a_ncookies = 0;
		*ap->a_cookies = nullptr;
	}
	struct hfs_libcb_argsread argsread;
	hfslib_cbargs cbargs;
	cbargs_for(&cbargs, &argsread, ap->a_cred);
	hfs_catalog_keyed_record_t *children = nullptr;
	hfs_unistr255_t *names = nullptr;
	uint32_t count = 0;
	if (hfslib_get_directory_contents(&hp->hn_mount->hfm_vol, hp->hn_rec.folder.cnid,
	    &children, &names, &count, &cbargs) != 0)
		return ENOENT;
	struct dirent *d = (struct dirent *)kmem_zalloc(sizeof(*d), KM_SLEEP);
	off_t off = 0;
	int error = 0;
	uint32_t i;
	for (i = 0; i < count; i++) {
		// Clearing the record ends the name with a null byte and keeps the previous entry's bytes
		// out of the padding that is copied to the caller.
		memset(d, 0, sizeof(*d));
		const size_t len = utf16_to_utf8(d->d_name, 511, names[i].unicode, names[i].length, 0,
		    nullptr);
		// Such a name doesn't fit in d_name and is left out rather than cut, since a cut name
		// couldn't be looked up.
		if (len >= 512)
			continue;
		for (size_t k = 0; k < len; k++)
			if (d->d_name[k] == '/')
				d->d_name[k] = ':';
		// The catalog has no entries for the folder itself or its parent.
		if (!dirent_name_usable(d->d_name, len, false)) {
			hfs_tell_badname(hp->hn_mount);
			continue;
		}
		d->d_namlen = (uint16_t)len;
		// Rounds the length plus 14 up to a multiple of eight: a 5-byte name needs 19 and takes
		// 24.
		d->d_reclen = (uint16_t)((len + 21) & ~(size_t)7);
		d->d_fileno = children[i].type == HFS_REC_FILE ? children[i].file.cnid :
		    children[i].folder.cnid;
		d->d_type = hfs_dtype(hfs_catalog_keyed_record_vtype(&children[i]));
		if (off < uio->uio_offset) {
			off += d->d_reclen;
			continue;
		}
		// Only whole records are copied. Leaving the loop here keeps i below count, so the
		// end-of-file flag stays 0 and the caller comes back for the rest.
		if ((size_t)uio->uio_resid < d->d_reclen)
			break;
		error = uiomove(d, d->d_reclen, uio);
		if (error != 0)
			break;
		off += d->d_reclen;
	}
	// An empty directory arrives here with i and count both 0 and reports end of file at once.
	if (error == 0 && i == count && ap->a_eofflag != nullptr)
		*ap->a_eofflag = 1;
	kmem_free(d, sizeof(*d));
	free(children, M_TEMP);
	free(names, M_TEMP);
	return error;
}

// Maps a block of the fork to a DEV_BSIZE block of the device. Take 4096-byte blocks and extents
// of 10 blocks at 100 and 20 blocks at 500: block 14 is number 4 of the second extent, so volume
// block 504, and the shift by 3 makes it device block 4032 before the volume's own offset is
// added.
int
hfs_vop_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	struct hfs_node *hp = VTOH(ap->a_vp);
	hfslib_volume *vol = &hp->hn_mount->hfm_vol;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = hp->hn_devvp;
	if (ap->a_bnp == nullptr)
		return 0;
	struct hfs_libcb_argsread argsread;
	hfslib_cbargs cbargs;
	cbargs_for(&cbargs, &argsread, NOCRED);
	hfs_extent_descriptor_t *ext = nullptr;
	const size_t n = hfslib_get_file_extents(vol, hp->hn_rec.file.cnid, hp->hn_fork, &ext,
	    &cbargs);
	if (n == 0)
		return EBADF;
	int bshift = 0;
	while ((1u << bshift) < vol->hv_header.block_size)
		bshift++;
	uint64_t lbn = (uint64_t)ap->a_bn;
	size_t i = 0;
	for (; i < n; i++) {
		if (lbn < ext[i].block_count)
			break;
		// The last extent ends the search even if the block lies beyond it, so i stays a valid
		// index.
		if (i + 1 == n)
			break;
		lbn -= ext[i].block_count;
	}
	const uint64_t blk = (uint64_t)ext[i].start_block + lbn;
	*ap->a_bnp = (daddr_t)((blk << (bshift - DEV_BSHIFT)) + vol->hv_offset / DEV_BSIZE);
	if (ap->a_runp != nullptr) {
		// Counts the blocks that follow this one without a gap. In the example above 20 - 4 - 1
		// leaves 15, which is also the limit, as 65536 bytes hold 16 blocks of 4096. A block past
		// the extent would give a negative count, which becomes 0.
		int64_t left = (int64_t)ext[i].block_count - (int64_t)lbn - 1;
		const int64_t max = (65536 >> bshift) - 1;
		*ap->a_runp = (int)(left < 0 ? 0 : left > max ? max : left);
	}
	free(ext, M_TEMP);
	return 0;
}

// The vnode must be unlocked here. Not asking for recycling leaves the node in the hash table,
// where the next hfs_vget_internal finds it without reading the catalog.
int
hfs_vop_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	*ap->a_recycle = false;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
hfs_vop_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct hfs_node *hp = VTOH(vp);
	// The node leaves the table first, so that no lookup can reach it while it is being taken
	// apart.
	hfs_nhashremove(hp);
	// The pointer is null if the fetch failed before the node took its reference on the device.
	if (hp->hn_devvp != nullptr) {
		vrele(hp->hn_devvp);
		hp->hn_devvp = nullptr;
	}
	// The genfs part lies inside the node, so it has to be destroyed before the node's memory is
	// freed.
	genfs_node_destroy(vp);
	free(hp, M_TEMP);
	vp->v_data = nullptr;
	return 0;
}

int
hfs_vop_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	printf("dummy = %X\n", VTOH(ap->a_vp)->hn_marker);
	printf("\n");
	return 0;
}

// Operations for regular files, directories and links. Those not listed fall to the default entry,
// and the pair of nulls ends the table. Page requests go to genfs, which calls hfs_vop_bmap to
// find the blocks.
const struct vnodeopv_entry_desc hfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, hfs_vop_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_whiteout_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, hfs_vop_open},
	{&vop_close_desc, hfs_vop_close},
	{&vop_access_desc, hfs_vop_access},
	{&vop_getattr_desc, hfs_vop_getattr},
	{&vop_setattr_desc, hfs_vop_setattr},
	{&vop_read_desc, hfs_vop_read},
	{&vop_write_desc, genfs_eopnotsupp},
	{&vop_ioctl_desc, genfs_eopnotsupp},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_eopnotsupp},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_eopnotsupp},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, genfs_eopnotsupp},
	{&vop_readdir_desc, hfs_vop_readdir},
	{&vop_readlink_desc, hfs_vop_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, hfs_vop_inactive},
	{&vop_reclaim_desc, hfs_vop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, hfs_vop_bmap},
	{&vop_strategy_desc, genfs_eopnotsupp},
	{&vop_print_desc, hfs_vop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, genfs_eopnotsupp},
	{&vop_advlock_desc, genfs_eopnotsupp},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Device nodes: data, ioctl and mapping go to the device layer, while attributes and access still
// come from the catalog record. Inactive and reclaim must stay the ones of this file system,
// because they manage the hash table entry and free the node.
const struct vnodeopv_entry_desc hfs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, hfs_vop_access},
	{&vop_getattr_desc, hfs_vop_getattr},
	{&vop_setattr_desc, hfs_vop_setattr},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_mmap},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, hfs_vop_inactive},
	{&vop_reclaim_desc, hfs_vop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, hfs_vop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// FIFO nodes: most operations are passed to the fifo layer through vn_fifo_bypass. Attributes,
// access, locking and the release of the node stay on this side, for the same reason as with
// devices.
const struct vnodeopv_entry_desc hfs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, vn_fifo_bypass},
	{&vop_create_desc, vn_fifo_bypass},
	{&vop_mknod_desc, vn_fifo_bypass},
	{&vop_open_desc, vn_fifo_bypass},
	{&vop_close_desc, vn_fifo_bypass},
	{&vop_access_desc, hfs_vop_access},
	{&vop_getattr_desc, hfs_vop_getattr},
	{&vop_setattr_desc, hfs_vop_setattr},
	{&vop_read_desc, vn_fifo_bypass},
	{&vop_write_desc, vn_fifo_bypass},
	{&vop_ioctl_desc, vn_fifo_bypass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, vn_fifo_bypass},
	{&vop_kqfilter_desc, vn_fifo_bypass},
	{&vop_revoke_desc, vn_fifo_bypass},
	{&vop_mmap_desc, vn_fifo_bypass},
	{&vop_fsync_desc, vn_fifo_bypass},
	{&vop_seek_desc, vn_fifo_bypass},
	{&vop_remove_desc, vn_fifo_bypass},
	{&vop_link_desc, vn_fifo_bypass},
	{&vop_rename_desc, vn_fifo_bypass},
	{&vop_mkdir_desc, vn_fifo_bypass},
	{&vop_rmdir_desc, vn_fifo_bypass},
	{&vop_symlink_desc, vn_fifo_bypass},
	{&vop_readdir_desc, vn_fifo_bypass},
	{&vop_readlink_desc, vn_fifo_bypass},
	{&vop_abortop_desc, vn_fifo_bypass},
	{&vop_inactive_desc, hfs_vop_inactive},
	{&vop_reclaim_desc, hfs_vop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, vn_fifo_bypass},
	{&vop_strategy_desc, vn_fifo_bypass},
	{&vop_print_desc, hfs_vop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, vn_fifo_bypass},
	{&vop_advlock_desc, vn_fifo_bypass},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, vn_fifo_bypass},
	{nullptr, nullptr},
};

} // namespace

// The VFS layer stores the address of each finished vector here through the descriptors below.
// hfs_vget_internal starts each vnode with the first vector and switches to another once the
// record shows a device or FIFO.
vop_t *hfs_vnodeop_p;
vop_t *hfs_specop_p;
vop_t *hfs_fifoop_p;
const struct vnodeopv_desc hfs_vnodeop_opv_desc = {&hfs_vnodeop_p, hfs_vnodeop_entries};
const struct vnodeopv_desc hfs_specop_opv_desc = {&hfs_specop_p, hfs_specop_entries};
const struct vnodeopv_desc hfs_fifoop_opv_desc = {&hfs_fifoop_p, hfs_fifoop_entries};
