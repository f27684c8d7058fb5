// tmpfs directories: entries, attach and detach with their link counts and
// events, lookup, whiteouts, offsets and the directory read, and the
// creation of a file with its entry.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/dirent.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

// Builds, searches, lists and changes a directory's queue of entries. An entry starts out charged
// to the mount and unattached; attaching it gives it a node and puts it on the queue, detaching it
// undoes that but leaves the entry for the caller to free. Link counts, directory size, pending
// times and events change together in those two steps, which rely on the directory vnode's lock.
// Reads hand out "." first, then "..", then the queue in order, with offsets made from entry
// addresses and the last resume point remembered in the directory node.
int
tmpfs_alloc_dirent(struct tmpfs_mnt *tmp, const char *name, uint16_t len,
    struct tmpfs_dirent **de)
{
	struct tmpfs_dirent *nde = tmpfs_dirent_get(tmp);
	if (nde == nullptr)
		return ENOSPC;
	nde->td_name = tmpfs_strname_alloc(tmp, len);
	if (nde->td_name == nullptr) {
		// The record was charged before the name, so it is given back here; tmpfs_free_dirent
		// would also try to free the name that was never obtained.
		tmpfs_dirent_put(tmp, nde);
		return ENOSPC;
	}
	nde->td_namelen = len;
	memcpy(nde->td_name, name, len);
	nde->td_node = nullptr;
	*de = nde;
	return 0;
}

void
tmpfs_free_dirent(struct tmpfs_mnt *tmp, struct tmpfs_dirent *de)
{
	// The charge is recomputed from td_namelen, so the length must still be the one used at
	// allocation: a 33-byte name takes and returns 64 bytes.
	tmpfs_strname_free(tmp, de->td_name, de->td_namelen);
	tmpfs_dirent_put(tmp, de);
}

// The directory vnode is locked.
void
tmpfs_dir_attach(struct vnode *dvp, struct tmpfs_dirent *de, struct tmpfs_node *node)
{
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp);
	long events = NOTE_WRITE;

	de->td_node = node;
	// A whiteout is a marker value and not a pointer, so it has no link count or hint to touch.
	if (node != TMPFS_NODE_WHITEOUT) {
		KASSERT(node->tn_links < TMPFS_LINK_MAX);
		node->tn_entry_hint = de;
		node->tn_links++;
	}
	TAILQ_INSERT_TAIL(&dnode->tn_spec.tn_dir.tn_dirents, de, td_link);
	// The size counts entries, not name bytes: three entries make 60, whiteouts included.
	dnode->tn_size += TMPFS_DIRENT_SIZE;
	dnode->tn_status |= TN_TIMES;
	tmpfs_setsize(dvp, dnode->tn_size);

	if (node != TMPFS_NODE_WHITEOUT && node->tn_type == VDIR) {
		node->tn_spec.tn_dir.tn_parent = dnode;
		dnode->tn_links++;	// the child's ".."
		events |= NOTE_LINK;
	}
	tmpfs_knote(dvp, events);
}

// The directory vnode is locked.
void
tmpfs_dir_detach(struct vnode *dvp, struct tmpfs_dirent *de)
{
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp);
	struct tmpfs_node *node = de->td_node;
	long events = NOTE_WRITE;

	if (node != TMPFS_NODE_WHITEOUT) {
		de->td_node = nullptr;
		node->tn_entry_hint = nullptr;
		KASSERT(node->tn_links > 0);
		node->tn_links--;
		// tn_links is already lowered, so dropping the last link reports NOTE_DELETE and any other
		// NOTE_LINK.
		if (node->tn_vnode != nullptr)
			tmpfs_knote(node->tn_vnode,
			    node->tn_links == 0 ? NOTE_DELETE : NOTE_LINK);
		if (node->tn_type == VDIR) {
			node->tn_spec.tn_dir.tn_parent = nullptr;
			KASSERT(dnode->tn_links > 0);
			dnode->tn_links--;
			events |= NOTE_LINK;
		}
	}
	// The remembered resume point must not outlive its entry, which the caller may free next; a
	// later read would otherwise follow a dangling pointer.
	if (dnode->tn_spec.tn_dir.tn_readdir_lastp == de) {
		dnode->tn_spec.tn_dir.tn_readdir_lastn = 0;
		dnode->tn_spec.tn_dir.tn_readdir_lastp = nullptr;
	}
	TAILQ_REMOVE(&dnode->tn_spec.tn_dir.tn_dirents, de, td_link);
	dnode->tn_size -= TMPFS_DIRENT_SIZE;
	dnode->tn_status |= TN_TIMES;
	tmpfs_setsize(dvp, dnode->tn_size);
	tmpfs_knote(dvp, events);
}

// A linear scan that compares lengths first, since stored names have no terminator. Whiteouts
// match too, so callers must check td_node before using it as a node.
struct tmpfs_dirent *
tmpfs_dir_lookup_name(struct tmpfs_node *node, const char *name, size_t len)
{
	struct tmpfs_dirent *de;

	KASSERT(node->tn_type == VDIR);
	node->tn_status |= TN_ACCESSED;
	TAILQ_FOREACH(de, &node->tn_spec.tn_dir.tn_dirents, td_link) {
		if (de->td_namelen == len && memcmp(de->td_name, name, len) == 0)
			return de;
	}
	return nullptr;
}

struct tmpfs_dirent *
tmpfs_dir_lookup(struct tmpfs_node *node, struct componentname *cnp)
{
	return tmpfs_dir_lookup_name(node, cnp->cn_nameptr, cnp->cn_namelen);
}

// The entry that last attached a node, when it is the node's only one.
struct tmpfs_dirent *
tmpfs_dir_cached(struct tmpfs_node *node)
{
	// With two or more links the hint names just one of several entries, so it is withheld. It can
	// also be null here, because detach clears it.
	if (node->tn_type == VDIR || node->tn_links < 2)
		return node->tn_entry_hint;
	return nullptr;
}

uint8_t
tmpfs_dtype(const struct tmpfs_dirent *de)
{
	if (de->td_node == TMPFS_NODE_WHITEOUT)
		return DT_WHT;
	switch (de->td_node->tn_type) {
	case VFIFO: return DT_FIFO;
	case VCHR: return DT_CHR;
	case VDIR: return DT_DIR;
	case VBLK: return DT_BLK;
	case VREG: return DT_REG;
	case VLNK: return DT_LNK;
	case VSOCK: return DT_SOCK;
	default: panic("tmpfs_dtype: type %d", (int)de->td_node->tn_type);
	}
}

// One record into the uio: 0, an error, or -1 when it does not fit.
static int
tmpfs_dir_putrec(struct dirent *dent, uint64_t fileno, uint8_t type,
    const char *name, uint16_t namlen, struct uio *uio)
{
	dent->d_fileno = fileno;
	dent->d_type = type;
	dent->d_namlen = namlen;
	memcpy(dent->d_name, name, namlen);
	dent->d_name[namlen] = '\0';
	dent->d_reclen = _DIRENT_RECLEN(namlen);
	// The tail up to the record length is zero, never stale bytes.
	memset(dent->d_name + namlen + 1, 0,
	    dent->d_reclen - offsetof(struct dirent, d_name) - namlen - 1);
	// A record is copied whole or not at all, and -1 leaves the uio untouched.
	if (dent->d_reclen > uio->uio_resid)
		return -1;
	return uiomove(dent, dent->d_reclen, uio);
}

static int
tmpfs_dir_getdot(struct tmpfs_node *node, struct uio *uio, bool dotdot)
{
	struct dirent *dent = (struct dirent *)kmem_zalloc(sizeof(*dent), KM_SLEEP);
	struct tmpfs_node *target = dotdot ? node->tn_spec.tn_dir.tn_parent : node;
	off_t next = (off_t)TMPFS_DIRCOOKIE_DOTDOT;
	if (dotdot) {
		struct tmpfs_dirent *first = TAILQ_FIRST(&node->tn_spec.tn_dir.tn_dirents);
		// After ".." comes the first entry's cookie, or the end marker when the directory is
		// empty.
		next = first != nullptr ? (off_t)tmpfs_dircookie(first) :
		    (off_t)TMPFS_DIRCOOKIE_EOF;
	}
	off_t offset = uio->uio_offset;
	// One string serves both names: length 1 yields "." and length 2 yields "..".
	int error = tmpfs_dir_putrec(dent, target->tn_fileid, DT_DIR,
	    "..", dotdot ? 2 : 1, uio);
	if (error == 0)
		uio->uio_offset = next;
	else if (error == -1)
		uio->uio_offset = offset;
	node->tn_status |= TN_ACCESSED;
	kmem_free(dent, sizeof(*dent));
	return error;
}

int
tmpfs_dir_getdotdent(struct tmpfs_node *node, struct uio *uio)
{
	KASSERT(uio->uio_offset == (off_t)TMPFS_DIRCOOKIE_DOT);
	return tmpfs_dir_getdot(node, uio, false);
}

int
tmpfs_dir_getdotdotdent(struct tmpfs_node *node, struct uio *uio)
{
	KASSERT(uio->uio_offset == (off_t)TMPFS_DIRCOOKIE_DOTDOT);
	// Detach clears the parent of a removed directory, so callers must rule that case out first.
	KASSERT(node->tn_spec.tn_dir.tn_parent != nullptr);
	return tmpfs_dir_getdot(node, uio, true);
}

struct tmpfs_dirent *
tmpfs_dir_lookupbycookie(struct tmpfs_node *node, off_t cookie)
{
	struct tmpfs_dirent *de;

	// Sequential reads resume here without a scan. The pointer test matters because a cleared
	// cache holds 0, which is also a possible cookie argument.
	if ((uint64_t)cookie == node->tn_spec.tn_dir.tn_readdir_lastn &&
	    node->tn_spec.tn_dir.tn_readdir_lastp != nullptr)
		return node->tn_spec.tn_dir.tn_readdir_lastp;
	TAILQ_FOREACH(de, &node->tn_spec.tn_dir.tn_dirents, td_link) {
		if (tmpfs_dircookie(de) == (uint64_t)cookie)
			return de;
	}
	return nullptr;
}

int
tmpfs_dir_getdents(struct tmpfs_node *node, struct uio *uio, off_t *cntp)
{
	if ((uint64_t)uio->uio_offset == TMPFS_DIRCOOKIE_EOF)
		return 0;
	struct tmpfs_dirent *de = tmpfs_dir_lookupbycookie(node, uio->uio_offset);
	// The entry behind this offset is no longer queued, or the offset never named one.
	if (de == nullptr)
		return EINVAL;

	struct dirent *dent = (struct dirent *)kmem_zalloc(sizeof(*dent), KM_SLEEP);
	int error;
	// If two of three records fit, the count rises by two, the third gives -1 and the offset
	// becomes the third's cookie. Callers must therefore expect -1 even after records were copied.
	// If the space runs out exactly after the second, the result is 0 with the same offset.
	do {
		// A whiteout has no node to take a file number from, so it reports 1.
		uint64_t fileno = de->td_node == TMPFS_NODE_WHITEOUT ? 1 :
		    de->td_node->tn_fileid;
		error = tmpfs_dir_putrec(dent, fileno, tmpfs_dtype(de), de->td_name,
		    de->td_namelen, uio);
		if (error)
			break;
		(*cntp)++;
		de = TAILQ_NEXT(de, td_link);
	} while (de != nullptr && uio->uio_resid > 0);
	kmem_free(dent, sizeof(*dent));

	if (de == nullptr) {
		uio->uio_offset = (off_t)TMPFS_DIRCOOKIE_EOF;
		node->tn_spec.tn_dir.tn_readdir_lastn = 0;
		node->tn_spec.tn_dir.tn_readdir_lastp = nullptr;
	} else {
		// This replaces the byte count uiomove added to the offset; after a failed copy, de is
		// still the entry that failed, so the next read retries it.
		uio->uio_offset = (off_t)tmpfs_dircookie(de);
		node->tn_spec.tn_dir.tn_readdir_lastn = tmpfs_dircookie(de);
		node->tn_spec.tn_dir.tn_readdir_lastp = de;
	}
	node->tn_status |= TN_ACCESSED;
	return error;
}

// Creates a node and its entry in dvp (locked, referenced), which is
// released on every path; the new vnode comes back locked.
int
tmpfs_alloc_file(struct vnode *dvp, struct vnode **vpp, struct vattr *vap,
    struct componentname *cnp, char *target)
{
	struct tmpfs_mnt *tmp = VFS_TO_TMPFS(dvp->v_mount);
	struct tmpfs_node *dnode = VP_TO_TMPFS_DIR(dvp), *node;
	struct tmpfs_dirent *de, *wde;
	int error;

	*vpp = nullptr;
	// A new directory adds a link to its parent through "..", and attach does not check the
	// parent's limit itself.
	if (vap->va_type == VDIR && dnode->tn_links >= TMPFS_LINK_MAX) {
		error = EMLINK;
		goto out;
	}
	// This bound also keeps the later cast to uint16_t from cutting the length.
	if (cnp->cn_namelen > TMPFS_MAXNAMLEN) {
		error = ENAMETOOLONG;
		goto out;
	}
	error = tmpfs_alloc_node(tmp, vap->va_type, kauth_cred_geteuid(cnp->cn_cred),
	    dnode->tn_group, vap->va_mode, target, vap->va_rdev, &node);
	if (error)
		goto out;
	error = tmpfs_alloc_dirent(tmp, cnp->cn_nameptr, (uint16_t)cnp->cn_namelen, &de);
	if (error) {
		tmpfs_free_node(tmp, node);
		goto out;
	}
	mutex_enter(&node->tn_vnode_lock);
	error = tmpfs_vnode_get(dvp->v_mount, node, vpp);
	if (error) {
		tmpfs_free_dirent(tmp, de);
		tmpfs_free_node(tmp, node);
		goto out;
	}
	// The old whiteout goes only after everything that can fail has succeeded, so an error leaves
	// it in place. It goes before the attach so that the name is never queued twice.
	if (cnp->cn_flags & ISWHITEOUT) {
		wde = tmpfs_dir_lookup(dnode, cnp);
		KASSERT(wde != nullptr && wde->td_node == TMPFS_NODE_WHITEOUT);
		tmpfs_dir_detach(dvp, wde);
		tmpfs_free_dirent(tmp, wde);
	}
	tmpfs_dir_attach(dvp, de, node);
	if (cnp->cn_flags & ISWHITEOUT)
		node->tn_flags |= TMPFS_UF_OPAQUE;
out:
	vput(dvp);
	return error;
}
