// The vnode operations of the read-only ISO 9660 file system and its
// three vectors: reading files and directories, listings that merge the
// versions of a name, link targets, attributes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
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
#include "fs/cd9660/cd9660.h"

namespace {

// Forwards an operation to another layer's vector. Each argument structure begins with a pointer
// to its descriptor, so the operation can be identified without knowing the structure's type. The
// vector is passed by address and read at call time, because it is filled when the file systems
// are set up and not when the tables below are compiled.
int
layer_call(vop_t **layer, void *v)
{
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	if (*layer == nullptr)
		return EOPNOTSUPP;
	return (*layer)[desc->vdesc_offset](v);
}

// Sends an operation on a named pipe to the fifo layer.
int
vn_fifo_bypass(void *v)
{
	return layer_call(&fifo_vnodeop_p, v);
}

// Sends the page operations of a device node to the special-file layer.
int
cd9660_spec_pass(void *v)
{
	return layer_call(&spec_vnodeop_p, v);
}

// Permission check shared by all three vectors.
int
cd9660_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct cd9660_node *ip = VTOI_ISO(vp);
	// Writing to a directory, link or regular file would change the volume and is refused whatever
	// the mode says. Writes to devices and fifos do not touch the volume, so those go on to the
	// ordinary check.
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
	// The mode bits give only a proposal; kauth receives it as the file system's decision and has
	// the last word. The mask removes the file type from the mode.
	int decision = genfs_can_access(vp->v_type, (mode_t)(ip->i_mode & 07777), ip->i_uid,
	    ip->i_gid, (mode_t)ap->a_mode, ap->a_cred);
	return kauth_authorize_vnode(ap->a_cred, kauth_mode_to_action((mode_t)ap->a_mode), vp,
	    nullptr, decision);
}

// Declared here because cd9660_getattr calls it directly to measure a link.
int
cd9660_readlink(void *v);

// Reports attributes from the node in memory. vattr_null first marks every field as unset, so
// those not assigned below stay recognisable as such.
int
cd9660_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct cd9660_node *ip = VTOI_ISO(vp);
	struct vattr *vap = ap->a_vap;
	vattr_null(vap);
	vap->va_fsid = ip->i_devno;
	vap->va_fileid = ip->i_number;
	vap->va_mode = (mode_t)(ip->i_mode & 07777);
	vap->va_nlink = ip->i_links;
	vap->va_uid = ip->i_uid;
	vap->va_gid = ip->i_gid;
	vap->va_atime = ip->i_atime;
	vap->va_mtime = ip->i_mtime;
	vap->va_ctime = ip->i_ctime;
	vap->va_rdev = ip->i_rdev;
	vap->va_size = ip->i_size;
	// A link whose recorded size is 0 is measured by reading its target into a scratch buffer. The
	// length is what the read used up: a 10-byte target leaves uio_resid at MAXPATHLEN - 10, so
	// the size becomes 10. If the read fails, as it does without Rock Ridge, the size stays 0.
	if (ip->i_size == 0 && vp->v_type == VLNK) {
		char *buf = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
		struct iovec aiov = {buf, MAXPATHLEN};
		struct uio auio;
		memset(&auio, 0, sizeof(auio));
		auio.uio_iov = &aiov;
		auio.uio_iovcnt = 1;
		auio.uio_resid = MAXPATHLEN;
		auio.uio_rw = UIO_READ;
		uio_setup_sysspace(&auio);
		struct vop_readlink_args rdlnk;
		rdlnk.a_desc = &vop_readlink_desc;
		rdlnk.a_vp = vp;
		rdlnk.a_uio = &auio;
		rdlnk.a_cred = ap->a_cred;
		if (cd9660_readlink(&rdlnk) == 0)
			vap->va_size = (uint64_t)(MAXPATHLEN - auio.uio_resid);
		kmem_free(buf, MAXPATHLEN);
	}
	vap->va_flags = 0;
	vap->va_gen = 1;
	vap->va_blocksize = (long)ip->i_mnt->im_blksize;
	vap->va_bytes = ip->i_size;
	vap->va_type = vp->v_type;
	return 0;
}

// VNOVAL marks a field the caller does not want to change, so a request with nothing set succeeds.
int
cd9660_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vattr *vap = ap->a_vap;
	if (vap->va_flags != (u_long)VNOVAL || vap->va_uid != (uid_t)VNOVAL ||
	    vap->va_gid != (gid_t)VNOVAL || vap->va_atime.tv_sec != VNOVAL ||
	    vap->va_mtime.tv_sec != VNOVAL || vap->va_mode != (mode_t)VNOVAL)
		return EOPNOTSUPP;
	// Setting the size of a device or fifo is accepted and ignored, since opening one with
	// truncation asks for it. For the other types it would alter the volume.
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (ap->a_vp->v_type) {
		case VCHR:
		case VBLK:
		case VFIFO:
			return 0;
		default:
			return EOPNOTSUPP;
		}
	}
	return 0;
}

// Reading at or past the end returns 0 with uio untouched, which the caller sees as end of file.
int
cd9660_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct cd9660_node *ip = VTOI_ISO(vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	int error = 0;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_offset >= (off_t)ip->i_size)
		return 0;
	// A regular file whose pages the vnode pager holds goes through the
	// page cache; any other through the buffer cache, as directories do.
	if (vp->v_type == VREG && UVM_OBJ_IS_VNODE(&vp->v_uobj)) {
		// UBC_UNMAP is added for a file that is being executed, so the kernel's window on its
		// pages is not kept after the copy.
		const int flags = UBC_READ | UBC_PARTIALOK | ((vp->v_iflag & VI_TEXT) ? UBC_UNMAP : 0);
		while (uio->uio_resid > 0) {
			// Worked out again on each pass, because ubc_uiomove advances the offset and reduces
			// the residue. Reaching the file's end gives 0 and stops the loop.
			const off_t bytes = MIN((off_t)ip->i_size - uio->uio_offset,
			    (off_t)uio->uio_resid);
			if (bytes <= 0)
				break;
			error = ubc_uiomove(&vp->v_uobj, uio, (vsize_t)bytes,
			    ap->a_ioflag & IO_ADV_MASK, flags);
			if (error)
				break;
		}
		return error;
	}
	const off_t bsize = imp->im_blksize;
	do {
		// With 2048-byte blocks, offset 5000, a file of 6000 bytes and 4096 wanted: lbn is 2, on
		// is 904, and n is 1144 to the block's end, then cut to 1000 by the file's end. The next
		// pass finds diff 0 and returns.
		const daddr_t lbn = uio->uio_offset >> imp->im_blkshift;
		const off_t on = uio->uio_offset & (bsize - 1);
		off_t n = MIN(bsize - on, (off_t)uio->uio_resid);
		const off_t diff = (off_t)ip->i_size - uio->uio_offset;
		if (diff <= 0)
			return 0;
		if (diff < n)
			n = diff;
		struct buf *bp;
		daddr_t rablock = lbn + 1;
		// The next block is read ahead only if it starts inside the file. In a 6000-byte file
		// block 3 would start at 6144, so block 2 is read alone.
		if (((off_t)rablock << imp->im_blkshift) < (off_t)ip->i_size) {
			int rasize = (int)bsize;
			error = breadn(vp, lbn, (int)bsize, &rablock, &rasize, 1, nullptr, 0, &bp);
		} else
			error = bread(vp, lbn, (int)bsize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			return error;
		}
		// After a short transfer only the bytes that arrived may be copied, so b_resid is taken
		// off. If none lie beyond the starting point, the read ends without an error.
		n = MIN(n, bsize - (off_t)bp->b_resid - on);
		if (n <= 0) {
			brelse(bp, 0);
			break;
		}
		error = uiomove((char *)bp->b_data + on, (size_t)n, uio);
		brelse(bp, 0);
	} while (error == 0 && uio->uio_resid > 0);
	return error;
}

// The listing in progress.
struct isoreaddir {
	// Plain entry held back until a record with a different name shows that no further version
	// follows. A d_namlen of 0 means that the slot is empty.
	struct dirent id_current;
	// The same for the associated file, whose name starts with '='.
	struct dirent id_assoc;
	// The entry being built from the record just read.
	struct dirent id_save;
	// Resume offsets belonging to the two held entries.
	off_t	id_current_off, id_assoc_off;
	// Directory offset just past the record last read; a later call that starts here continues
	// with the next record.
	off_t	id_curroff;
	struct uio *id_uio;
	// Resume offset of the last entry copied out, which becomes the caller's new offset. Records
	// read but not delivered are therefore read again by the next call.
	off_t	id_uio_off;
	// Starts as 1 and drops to 0 when an entry finds no room.
	int	id_eof;
	// Next free place in the cookie array, or null when no cookies are collected.
	off_t	*id_cookies;
	int	id_ncookies;
};

// Copies one entry to the caller. Returns 0 when done, a positive errno when the copy fails, and
// -1 when the buffer or the cookie array is full, which cd9660_readdir treats as a normal stop.
int
iso_uiodir(struct isoreaddir *idp, struct dirent *dp, off_t off)
{
	dp->d_name[dp->d_namlen] = 0;
	dp->d_reclen = _DIRENT_RECLEN(dp->d_namlen);
	// Entries are delivered whole or not at all, so the room is checked before a cookie is used
	// up.
	if (idp->id_uio->uio_resid < dp->d_reclen) {
		idp->id_eof = 0;
		return -1;
	}
	if (idp->id_cookies != nullptr) {
		if (idp->id_ncookies <= 0) {
			idp->id_eof = 0;
			return -1;
		}
		*idp->id_cookies++ = off;
		--idp->id_ncookies;
	}
	int error = uiomove(dp, dp->d_reclen, idp->id_uio);
	if (error)
		return error;
	// Moves the resume point only after a successful copy, so an entry that did not get out is not
	// lost.
	idp->id_uio_off = off;
	return 0;
}

// Merges the versions of a name into one entry. isofntrans has removed the version, so FOO;2 and
// FOO;1 both arrive as "foo": the second finds the first pending under the same name and replaces
// it, and one entry goes out. A different name first sends what is pending.
int
iso_shipdir(struct isoreaddir *idp)
{
	struct dirent *dp = &idp->id_save;
	int cl = dp->d_namlen;
	const char *cname = dp->d_name;
	const char *pname;
	int pl;
	// The '=' is left out of the comparison, so an associated file and its plain file count as the
	// same name and stay pending together.
	const bool assoc = cl > 1 && *cname == '=';
	if (assoc) {
		cl--;
		cname++;
	}
	dp = &idp->id_current;
	int sl = dp->d_namlen;
	// With no plain entry pending, the name comes from the associated slot, past its '='. If that
	// is empty too, sl is 0 and the test below succeeds before pl, then -1, could matter.
	if (sl == 0) {
		dp = &idp->id_assoc;
		sl = dp->d_namlen;
		pname = dp->d_name + 1;
		pl = sl - 1;
	} else {
		pname = dp->d_name;
		pl = sl;
	}
	if (sl == 0 || pl != cl || memcmp(pname, cname, (size_t)cl) != 0) {
		int error;
		// The associated entry goes before the plain one. Each slot is emptied as soon as it is
		// sent, so a failure on the second does not make the first go out twice.
		if (idp->id_assoc.d_namlen != 0) {
			if ((error = iso_uiodir(idp, &idp->id_assoc, idp->id_assoc_off)) != 0)
				return error;
			idp->id_assoc.d_namlen = 0;
		}
		if (idp->id_current.d_namlen != 0) {
			if ((error = iso_uiodir(idp, &idp->id_current, idp->id_current_off)) != 0)
				return error;
			idp->id_current.d_namlen = 0;
		}
	}
	// Reached only when the pending entries went out or share the new name. After an early return
	// the new entry is not stored, and the next call reads its record again.
	if (assoc) {
		idp->id_assoc_off = idp->id_curroff;
		memcpy(&idp->id_assoc, &idp->id_save, sizeof(struct dirent));
	} else {
		idp->id_current_off = idp->id_curroff;
		memcpy(&idp->id_current, &idp->id_save, sizeof(struct dirent));
	}
	return 0;
}

// Walks the directory's records from the caller's offset, which should be 0 or a position an
// earlier call returned. Rock Ridge and raw names go straight out through iso_uiodir; default
// names pass through iso_shipdir, which holds entries back, so the last ones are sent after the
// loop.
int
cd9660_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	struct uio *uio = ap->a_uio;
	struct vnode *vdp = ap->a_vp;
	struct cd9660_node *dp = VTOI_ISO(vdp);
	struct cd9660_mnt *imp = dp->i_mnt;
	// Works as a mask because iso_makemp accepts only powers of two.
	const uint32_t bmask = imp->im_blksize - 1;
	int error = 0;

	if (vdp->v_type != VDIR)
		return ENOTDIR;
	struct isoreaddir *idp = (struct isoreaddir *)kmem_zalloc(sizeof(*idp), KM_SLEEP);
	idp->id_current.d_namlen = idp->id_assoc.d_namlen = 0;
	idp->id_uio = uio;
	idp->id_eof = 1;
	int ncookies = 0;
	off_t *cookies = nullptr;
	if (ap->a_ncookies != nullptr) {
		// One cookie for every 16 bytes of the buffer. Should they still run out, iso_uiodir stops
		// the listing as it does for a full buffer.
		ncookies = uio->uio_resid / 16;
		if (ncookies > 0)
			cookies = (off_t *)kmem_alloc((size_t)ncookies * sizeof(off_t), KM_SLEEP);
		idp->id_cookies = cookies;
		idp->id_ncookies = ncookies;
	}
	idp->id_uio_off = uio->uio_offset;
	off_t offset = uio->uio_offset;
	idp->id_curroff = offset;
	const off_t endsearch = dp->i_size;
	struct buf *bp = nullptr;
	// A start inside a block needs that block loaded here, since the loop loads one only on a
	// block boundary.
	if ((offset & bmask) != 0) {
		error = cd9660_blkatoff(vdp, offset, nullptr, &bp);
		if (error)
			goto out;
	}
	while (offset < endsearch) {
		// A new block begins: the previous buffer is released before the next is read. Records do
		// not cross blocks, so one buffer at a time is enough.
		if ((offset & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			bp = nullptr;
			error = cd9660_blkatoff(vdp, offset, nullptr, &bp);
			if (error)
				break;
		}
		const uint8_t *ep = (const uint8_t *)bp->b_data + (offset & bmask);
		const uint32_t reclen = ep[ISO_DR_LENGTH];
		// A zero length means that the rest of the block is padding. With 2048-byte blocks, offset
		// 2010 moves to 2048, and the loop's head then loads that block or ends the walk.
		if (reclen == 0) {
			offset = (offset & ~(off_t)bmask) + imp->im_blksize;
			idp->id_curroff = offset;
			continue;
		}
		// The record must have its fixed part, end within its block and contain its whole name.
		// Otherwise the parsing below would read past the buffer or into the next record.
		if (reclen < ISO_DR_MIN || (offset & bmask) + reclen > imp->im_blksize ||
		    ISO_DR_NAME + (uint32_t)ep[ISO_DR_NAMELEN] > reclen) {
			error = EINVAL;
			break;
		}
		const int namelen = ep[ISO_DR_NAMELEN];
		// A directory is numbered by isodirino, anything else by the byte position of its record
		// on the disc: a directory starting at block 30 with a record at offset 100 gives 30 *
		// 2048 + 100 = 61540. This must be computed before offset moves on; cd9660_readlink takes
		// the number apart again to find the record.
		uint64_t ino = (ep[ISO_DR_FLAGS] & ISO_FILE_DIR) ? isodirino(ep, imp) :
		    ((uint64_t)dp->i_start << imp->im_blkshift) + (uint64_t)offset;
		const bool dotrec = cd9660_dotrec(ep, (uint32_t)offset, (const uint8_t *)bp->b_data);
		// Advanced before the entry is sent, because the offset given out with an entry must point
		// behind its record.
		idp->id_curroff += reclen;
		offset += reclen;
		struct dirent *dep = &idp->id_save;
		uint16_t nl = 0;
		switch (imp->im_nametype) {
		case ISONAME_RR:
			// ino is passed by address, so the Rock Ridge fields may replace the number worked out
			// above.
			cd9660_rrip_getname(ep, dep->d_name, &nl, &ino, imp);
			dep->d_fileno = ino;
			dep->d_namlen = nl;
			dep->d_type = DT_UNKNOWN;
			// No name at all is a relocated directory's record.
			if (nl == 0 || !cd9660_name_usable(imp, ep, dep->d_name, nl, dotrec))
				break;
			error = iso_uiodir(idp, dep, idp->id_curroff);
			break;
		default:
			dep->d_fileno = ino;
			dep->d_type = DT_UNKNOWN;
			// A name byte of 0 or 1 stands for "." or ".." only where cd9660_dotrec accepts it.
			// Elsewhere the record is skipped, and the call serves only to print the notice about
			// unusable names, once per mount.
			if (namelen == 1 && ep[ISO_DR_NAME] <= 1 && !dotrec) {
				(void)cd9660_name_usable(imp, ep, ep[ISO_DR_NAME] ? ".." : ".",
				    ep[ISO_DR_NAME] + 1u, false);
			} else if (namelen == 1 && ep[ISO_DR_NAME] == 0) {
				strlcpy(dep->d_name, ".", sizeof(dep->d_name));
				dep->d_namlen = 1;
				error = iso_uiodir(idp, dep, idp->id_curroff);
			} else if (namelen == 1 && ep[ISO_DR_NAME] == 1) {
				strlcpy(dep->d_name, "..", sizeof(dep->d_name));
				dep->d_namlen = 2;
				error = iso_uiodir(idp, dep, idp->id_curroff);
			} else {
				// Raw names keep their version and default names lose it. An associated file gets
				// its '=' here, the mark iso_shipdir looks for.
				isofntrans(ep + ISO_DR_NAME, namelen, dep->d_name, &nl,
				    imp->im_nametype == ISONAME_RAW,
				    !(imp->im_opts & CD9660MNT_NOCASE),
				    ep[ISO_DR_FLAGS] & ISO_FILE_ASSOC, (int)imp->im_joliet);
				dep->d_namlen = nl;
				if (!cd9660_name_usable(imp, ep, dep->d_name, nl, false))
					break;
				// Only default names can collide after losing their versions, so only they are
				// merged.
				if (imp->im_nametype == ISONAME_DEFAULT)
					error = iso_shipdir(idp);
				else
					error = iso_uiodir(idp, dep, idp->id_curroff);
			}
			break;
		}
		if (error)
			break;
	}
	// A negative value means that the buffer is full, which is success for the caller.
	if (error < 0)
		error = 0;
	// The loop sends a pending entry only when another name follows, so after the last record up
	// to two are left over.
	if (error == 0 && offset >= endsearch && imp->im_nametype == ISONAME_DEFAULT) {
		// Both pending entries go out, the associated one first.
		if (idp->id_assoc.d_namlen != 0 &&
		    (error = iso_uiodir(idp, &idp->id_assoc, idp->id_assoc_off)) == 0)
			idp->id_assoc.d_namlen = 0;
		// Not tried when the associated entry failed to fit: sending this one would move the
		// resume point, and the other could be missed.
		if (error == 0 && idp->id_current.d_namlen != 0)
			error = iso_uiodir(idp, &idp->id_current, idp->id_current_off);
		if (error < 0)
			error = 0;
	}
out:
	if (bp != nullptr)
		brelse(bp, 0);
	// The caller gets an array of exactly the number of cookies used, because kmem memory must be
	// freed with the size it was allocated with. On an error or an empty result it gets a null
	// pointer and a count of 0.
	if (ap->a_ncookies != nullptr) {
		const int used = ncookies - idp->id_ncookies;
		if (error == 0 && used > 0) {
			off_t *exact = (off_t *)kmem_alloc((size_t)used * sizeof(off_t), KM_SLEEP);
			memcpy(exact, cookies, (size_t)used * sizeof(off_t));
			*ap->a_cookies = exact;
			*ap->a_ncookies = used;
		} else {
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		}
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
	}
	// Set explicitly, because uiomove advanced it by the bytes copied out, while a directory
	// position counts bytes of records on the disc.
	uio->uio_offset = idp->id_uio_off;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = idp->id_eof;
	kmem_free(idp, sizeof(*idp));
	return error;
}

// Link targets exist only as Rock Ridge fields, so with other name types the answer is EINVAL. The
// target is taken from the link's directory record, which the file number locates.
int
cd9660_readlink(void *v)
{
	struct vop_readlink_args *ap = (struct vop_readlink_args *)v;
	struct cd9660_node *ip = VTOI_ISO(ap->a_vp);
	struct cd9660_mnt *imp = ip->i_mnt;
	struct uio *uio = ap->a_uio;
	if (imp->im_nametype != ISONAME_RR)
		return EINVAL;
	struct buf *bp;
	// The upper bits of the number are the logical block and the lower bits the byte within it:
	// 61540 with 2048-byte blocks gives block 30, which is device block 120, and byte 100.
	int error = bread(imp->im_devvnode,
	    (daddr_t)((ip->i_number >> imp->im_blkshift) << (imp->im_blkshift - DEV_BSHIFT)),
	    (int)imp->im_blksize, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		return EINVAL;
	}
	const uint32_t off = (uint32_t)(ip->i_number & (imp->im_blksize - 1));
	const uint8_t *dirp = (const uint8_t *)bp->b_data + off;
	// The first test makes sure that the fixed part lies in the block, so the length byte may be
	// read by the tests after it.
	if (off + ISO_DR_MIN > imp->im_blksize || off + dirp[ISO_DR_LENGTH] > imp->im_blksize ||
	    dirp[ISO_DR_LENGTH] < ISO_DR_MIN) {
		brelse(bp, 0);
		return EINVAL;
	}
	char *symname = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	uint16_t symlen = 0;
	const int ok = cd9660_rrip_getsymname(dirp, symname, &symlen, imp);
	// The target is in symname by now, so the buffer is no longer needed, whether or not the
	// parsing succeeded.
	brelse(bp, 0);
	if (!ok) {
		kmem_free(symname, MAXPATHLEN);
		return EINVAL;
	}
	// A target longer than the caller's buffer is cut without an error, and no terminating zero is
	// added.
	error = uiomove(symname, MIN((size_t)symlen, (size_t)uio->uio_resid), uio);
	kmem_free(symname, MAXPATHLEN);
	return error;
}

// genfs_eopnotsupp is called for its side effect of releasing the vnodes passed to the operation.
// Its own error is dropped in favour of EROFS, which tells the user why.
int
cd9660_link(void *v)
{
	(void)genfs_eopnotsupp(v);
	return EROFS;
}

// Releases its arguments in the same way as cd9660_link.
int
cd9660_symlink(void *v)
{
	(void)genfs_eopnotsupp(v);
	return EROFS;
}

// Turns a file's block number into a device block and passes the request to the device. Every path
// that does not reach the device calls biodone itself, or a waiter on the buffer would sleep
// forever.
int
cd9660_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	struct vnode *vp = ap->a_vp;
	struct cd9660_node *ip = VTOI_ISO(vp);
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("cd9660_strategy: spec");
	// Equal numbers mean that the buffer has not been translated yet.
	if (bp->b_blkno == bp->b_lblkno) {
		int error = VOP_BMAP(vp, bp->b_lblkno, nullptr, &bp->b_blkno, nullptr);
		if (error) {
			bp->b_error = error;
			biodone(bp);
			return error;
		}
		// A block number of -1 means that no device block stands behind this one, so it reads as
		// zeros.
		if (bp->b_blkno == -1)
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
	}
	if (bp->b_blkno == -1) {
		biodone(bp);
		return 0;
	}
	return VOP_STRATEGY(ip->i_devvnode, bp);
}

int
cd9660_print(void *)
{
	printf("tag VT_ISOFS, isofs vnode\n");
	return 0;
}

// The answers are constants, except for the name length, which depends on the mount's name type.
// Names not listed give EINVAL.
int
cd9660_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;
	switch (ap->a_name) {
	case 1:		// link max
		*retval = 1;
		return 0;
	case 4:		// name max
		*retval = VTOI_ISO(ap->a_vp)->i_mnt->im_nametype == ISONAME_RR ? 255 : 37;
		return 0;
	case 5:		// path max
		*retval = 1024;
		return 0;
	case 6:		// pipe buffer
		*retval = 512;
		return 0;
	case 7:		// chown restricted
	case 8:		// no truncation
	case 10:	// synchronous I/O
		*retval = 1;
		return 0;
	case 11:	// file-size bits
		*retval = 32;
		return 0;
	default:
		return EINVAL;
	}
}

// Operations on files, directories and links. An operation not listed falls to the default entry,
// and the pair of null pointers ends the table. Open, close and fsync have nothing to do, and page
// requests go through the generic code, which comes back to cd9660_bmap and cd9660_strategy for
// the blocks.
const struct vnodeopv_entry_desc cd9660_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, cd9660_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, genfs_nullop},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, cd9660_read},
	{&vop_write_desc, genfs_eopnotsupp},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, cd9660_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, cd9660_symlink},
	{&vop_readdir_desc, cd9660_readdir},
	{&vop_readlink_desc, cd9660_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, cd9660_bmap},
	{&vop_strategy_desc, cd9660_strategy},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, cd9660_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// Operations on device nodes found on the volume. Attributes, access checks and the node's life
// cycle belong to this file system, while data transfer goes to the device. Operations on names
// make no sense for a device and lead to genfs_badop.
const struct vnodeopv_entry_desc cd9660_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, spec_ioctl},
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
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, cd9660_spec_pass},
	{&vop_putpages_desc, cd9660_spec_pass},
	{nullptr, nullptr},
};

// Operations on named pipes, divided in the same way: the node is handled here and the data by the
// fifo layer through vn_fifo_bypass.
const struct vnodeopv_entry_desc cd9660_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, vn_fifo_bypass},
	{&vop_create_desc, vn_fifo_bypass},
	{&vop_mknod_desc, vn_fifo_bypass},
	{&vop_open_desc, vn_fifo_bypass},
	{&vop_close_desc, vn_fifo_bypass},
	{&vop_access_desc, cd9660_access},
	{&vop_getattr_desc, cd9660_getattr},
	{&vop_setattr_desc, cd9660_setattr},
	{&vop_read_desc, vn_fifo_bypass},
	{&vop_write_desc, vn_fifo_bypass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, vn_fifo_bypass},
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
	{&vop_inactive_desc, cd9660_inactive},
	{&vop_reclaim_desc, cd9660_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, vn_fifo_bypass},
	{&vop_strategy_desc, vn_fifo_bypass},
	{&vop_print_desc, cd9660_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, vn_fifo_bypass},
	{&vop_advlock_desc, vn_fifo_bypass},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, vn_fifo_bypass},
	{nullptr, nullptr},
};

} // namespace

// The three vectors are null until attaching the file system builds them from the tables above.
vop_t *cd9660_vnodeop_p;
vop_t *cd9660_specop_p;
vop_t *cd9660_fifoop_p;
// Each description joins a vector's address to its table; cd9660_vnodeopv_descs hands all three to
// the attach code.
const struct vnodeopv_desc cd9660_vnodeop_opv_desc = {&cd9660_vnodeop_p, cd9660_vnodeop_entries};
const struct vnodeopv_desc cd9660_specop_opv_desc = {&cd9660_specop_p, cd9660_specop_entries};
const struct vnodeopv_desc cd9660_fifoop_opv_desc = {&cd9660_fifoop_p, cd9660_fifoop_entries};
