// Name lookup in an ISO 9660 directory: Rock Ridge names, or plain and
// Joliet identifiers (the last of several matching versions wins),
// associated files asked for with a leading '='.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/cd9660/cd9660.h"

namespace {

// A record's number: its byte address on the device.
uint64_t
recaddr(const struct cd9660_node *dp, uint32_t offset)
{
	const struct cd9660_mnt *imp = dp->i_mnt;
	// The cast comes before the shift so that addresses past 4 GB do not wrap. Start block 20 with
	// a shift of 11 and offset 100 gives 40960 + 100 = 41060.
	return ((uint64_t)dp->i_start << imp->im_blkshift) + offset;
}

} // namespace

// Asks the name cache first, then scans the records from the hint in i_diroff and wraps round
// once, then turns the record found into a vnode through cd9660_vget_internal. On success *vpp is
// referenced, and a miss is cached as well.
int
cd9660_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *vdp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	kauth_cred_t cred = cnp->cn_cred;
	const int flags = cnp->cn_flags;
	const int nameiop = cnp->cn_nameiop;
	struct cd9660_node *dp = VTOI_ISO(vdp);
	struct cd9660_mnt *imp = dp->i_mnt;
	const uint32_t bmask = imp->im_blksize - 1;
	int error;

	*vpp = nullptr;
	if (vdp->v_type != VDIR)
		return ENOTDIR;
	error = VOP_ACCESS(vdp, VEXEC, cred);
	if (error)
		return error;
	// The file system cannot be changed, so these fail before any scan; a missing name for CREATE
	// gets the same error at the end.
	if ((flags & ISLASTCN) && (nameiop == DELETE || nameiop == RENAME))
		return EROFS;
	error = cache_lookup(vdp, vpp, cnp);
	if (error >= 0)
		return error;

	const char *name = cnp->cn_nameptr;
	size_t len = cnp->cn_namelen;
	int wantassoc = 0;
	if (imp->im_nametype != ISONAME_RR && len > 0 && name[0] == '=') {
		wantassoc = 1;
		name++;
		len--;
	}

	// Start at the hint when it helps, and then go round once.
	uint32_t offset, endsearch = dp->i_size;
	int numdirpasses;
	// With size 6144 and hint 2500 the passes cover 2500 to 6144, then 0 to 2500.
	if (nameiop != LOOKUP || dp->i_diroff == 0 || dp->i_diroff > dp->i_size) {
		offset = 0;
		numdirpasses = 1;
	} else {
		offset = dp->i_diroff;
		numdirpasses = 2;
	}
	struct buf *bp = nullptr;
	// The loop reads a block only on reaching its boundary, so a start inside a block needs that
	// block loaded here.
	if ((offset & bmask) != 0) {
		error = cd9660_blkatoff(vdp, offset, nullptr, &bp);
		if (error)
			return error;
	}
	uint64_t ino = 0;
	uint32_t saveoffset = 0;
	const uint8_t *ep;
	char altname[256];
	uint16_t namelen;
	bool found = false;

searchloop:
	while (offset < endsearch) {
		if ((offset & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			bp = nullptr;
			error = cd9660_blkatoff(vdp, offset, nullptr, &bp);
			if (error)
				return error;
		}
		ep = (const uint8_t *)bp->b_data + (offset & bmask);
		const uint32_t reclen = ep[ISO_DR_LENGTH];
		// A zero length marks the unused tail of a block: from offset 2000 with 2048-byte blocks
		// the scan resumes at 2048.
		if (reclen == 0) {
			offset = (offset & ~bmask) + imp->im_blksize;
			continue;
		}
		if (reclen < ISO_DR_MIN || (offset & bmask) + reclen > imp->im_blksize)
			break;
		const uint32_t nl = ep[ISO_DR_NAMELEN];
		if (ISO_DR_NAME + nl > reclen)
			break;
		// A directory is numbered by where its data begins, so that its entry in the parent, its
		// own "." and a child's ".." can agree on one number; a file is numbered by its record.
		const uint64_t own = (ep[ISO_DR_FLAGS] & ISO_FILE_DIR) ? isodirino(ep, imp) :
		    recaddr(dp, offset);
		const bool dotrec = cd9660_dotrec(ep, offset, (const uint8_t *)bp->b_data);

		if (imp->im_nametype == ISONAME_RR) {
			// This default stands unless a CL or PL entry replaces it with the real place of a
			// moved directory.
			dp->i_ino = own;
			cd9660_rrip_getname(ep, altname, &namelen, &dp->i_ino, imp);
			bool match = namelen == len &&
			    ((imp->im_opts & CD9660MNT_RRCASEINS) ?
			    strncasecmp(name, altname, len) == 0 : memcmp(name, altname, len) == 0);
			if (match && namelen > 0 &&
			    cd9660_name_usable(imp, ep, altname, namelen, dotrec)) {
				ino = dp->i_ino;
				saveoffset = offset;
				found = true;
				goto done;
			}
		} else {
			if (!(ep[ISO_DR_FLAGS] & ISO_FILE_ASSOC) == !wantassoc) {
				bool match;
				if (len == 1 && name[0] == '.')
					match = nl == 1 && ep[ISO_DR_NAME] == 0 && dotrec;
				else if (len == 2 && name[0] == '.' && name[1] == '.')
					match = nl == 1 && ep[ISO_DR_NAME] == 1 && dotrec;
				else
					match = !(nl == 1 && ep[ISO_DR_NAME] <= 1) &&
					    isofncmp((const uint8_t *)name, len, ep + ISO_DR_NAME, nl,
					    (int)imp->im_joliet) == 0;
				if (match && !(nl == 1 && ep[ISO_DR_NAME] <= 1)) {
					// Only a name that a listing shows is found.
					isofntrans(ep + ISO_DR_NAME, (int)nl, altname, &namelen,
					    imp->im_nametype == ISONAME_RAW,
					    !(imp->im_opts & CD9660MNT_NOCASE),
					    ep[ISO_DR_FLAGS] & ISO_FILE_ASSOC, (int)imp->im_joliet);
					match = cd9660_name_usable(imp, ep, altname, namelen, false);
				}
				if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' &&
				    name[1] == '.')) {
					// The first records are "." and ".."; nothing after.
					if (match) {
						ino = own;
						dp->i_ino = own;
						saveoffset = offset;
						found = true;
						goto done;
					}
					// When the scan began at a hint, this just ends the first pass; the second
					// starts at offset 0, where both records lie.
					if (!(nl == 1 && ep[ISO_DR_NAME] <= 1))
						break;
				} else if (match) {
					// No jump to done yet: a later adjoining match replaces this one, and the
					// first record that differs ends the run.
					ino = own;
					dp->i_ino = own;
					saveoffset = offset;
					found = true;
				} else if (found) {
					goto done;
				}
			} else if (found) {
				goto done;
			}
		}
		offset += reclen;
	}
	if (found)
		goto done;
	if (numdirpasses == 2) {
		numdirpasses--;
		offset = 0;
		endsearch = dp->i_diroff;
		goto searchloop;
	}
	if (bp != nullptr)
		brelse(bp, 0);
	cache_enter(vdp, nullptr, cnp);
	return (nameiop == CREATE || nameiop == RENAME) ? EROFS : ENOENT;

done:
	// The entry's block stays held until its node exists.
	if ((flags & ISLASTCN) && nameiop == LOOKUP)
		dp->i_diroff = saveoffset;
	// The last match may lie in a block the search has left.
	if (bp != nullptr)
		brelse(bp, 0);
	error = cd9660_blkatoff(vdp, saveoffset, nullptr, &bp);
	if (error)
		return error;
	ep = (const uint8_t *)bp->b_data + (saveoffset & bmask);
	{
		const uint64_t own = (ep[ISO_DR_FLAGS] & ISO_FILE_DIR) ? isodirino(ep, imp) :
		    recaddr(dp, saveoffset);
		// A difference comes from a Rock Ridge link, and tells the node code to read the
		// directory's own "." record.
		const int relocated = ino != own;
		struct vnode *tdp;
		// The directory itself is already locked, so it just gains a reference; fetching it from
		// the table would try to lock it again.
		if (ino == dp->i_number) {
			vref(vdp);
			*vpp = vdp;
		} else if (flags & ISDOTDOT) {
			// Waiting for the parent with the child locked could deadlock against a lookup coming
			// down. The relock precedes the error test, so both exits return with vdp locked.
			VOP_UNLOCK(vdp);
			error = cd9660_vget_internal(vdp->v_mount, ino, &tdp, relocated, ep);
			vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY);
			if (error) {
				brelse(bp, 0);
				return error;
			}
			*vpp = tdp;
		} else {
			error = cd9660_vget_internal(vdp->v_mount, ino, &tdp, relocated, ep);
			if (error) {
				brelse(bp, 0);
				return error;
			}
			*vpp = tdp;
		}
	}
	brelse(bp, 0);
	cache_enter(vdp, *vpp, cnp);
	return 0;
}
