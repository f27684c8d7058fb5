// Path-name lookup: path buffers, the walk over components with roots,
// mount points, "..", symbolic links (and their magic tokens) and trailing
// slashes, and the locking and reference rules of its results.

#include "sys/types.h"
#include "sys/ktrace.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "kern/vfs_getcwd.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syslog.h"
#include "sys/uio.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"

// Kernel tracing, where the image has it: the names looked up.
#pragma weak ktrace_on
#pragma weak ktr_namei

struct namei_simple_flags_type {
	int nsf_flags;
};
// Callers pass the address of one of these four records rather than raw flag bits, and
// namei_simple_convert_flags compares addresses, so a copy of a record would be rejected.
static const struct namei_simple_flags_type ns_nn = {0}, ns_nt = {TRYEMULROOT},
    ns_fn = {FOLLOW}, ns_ft = {FOLLOW | TRYEMULROOT};
const namei_simple_flags_t NSM_NOFOLLOW_NOEMULROOT = &ns_nn, NSM_NOFOLLOW_TRYEMULROOT = &ns_nt,
    NSM_FOLLOW_NOEMULROOT = &ns_fn, NSM_FOLLOW_TRYEMULROOT = &ns_ft;

// With *ep set, hashes up to that end; with *ep null, stops at a slash or the terminator and
// stores the end there, which is how the walk finds a component's length. For "a" the loop gives
// 5381 * 33 + 97 = 177670, and the result is 177670 + 5552 = 183222.
uint32_t
namei_hash(const char *name, const char **ep)
{
	uint32_t hash = 5381;
	if (*ep != nullptr) {
		for (; name < *ep; name++)
			hash = hash * 33 + *(const uint8_t *)name;
	} else {
		for (; *name != '\0' && *name != '/'; name++)
			hash = hash * 33 + *(const uint8_t *)name;
		*ep = name;
	}
	return hash + (hash >> 5);
}

// The path bytes are left unset; the caller must fill in a terminated string before a lookup uses
// them.
struct pathbuf *
pathbuf_create_raw(void)
{
	struct pathbuf *pb = (struct pathbuf *)kmem_alloc(sizeof(*pb), KM_SLEEP);
	pb->pb_path = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
	if (pb->pb_path == nullptr) {
		kmem_free(pb, sizeof(*pb));
		return nullptr;
	}
	pb->pb_pathcopy = nullptr;
	pb->pb_pathcopyuses = 0;
	return pb;
}

// Takes over buf without copying. It must come from pnbuf_cache and hold MAXPATHLEN bytes, because
// pathbuf_destroy returns it to that cache and a followed link is written into it.
struct pathbuf *
pathbuf_assimilate(char *buf)
{
	struct pathbuf *pb = (struct pathbuf *)kmem_alloc(sizeof(*pb), KM_SLEEP);
	pb->pb_path = buf;
	pb->pb_pathcopy = nullptr;
	pb->pb_pathcopyuses = 0;
	return pb;
}

struct pathbuf *
pathbuf_create(const char *path)
{
	struct pathbuf *pb = pathbuf_create_raw();
	if (pb == nullptr)
		return nullptr;
	// A longer path is cut to MAXPATHLEN - 1 characters without an error, unlike a user path,
	// where the error of copyinstr is passed on.
	strlcpy(pb->pb_path, path, MAXPATHLEN);
	return pb;
}

int
pathbuf_copyin(const char *upath, struct pathbuf **pbp)
{
	struct pathbuf *pb = pathbuf_create_raw();
	if (pb == nullptr)
		return ENOMEM;
	size_t done;
	int error = copyinstr(upath, pb->pb_path, MAXPATHLEN, &done);
	if (error != 0) {
		// On failure the buffer is released here and *pbp is left untouched, so the caller has
		// nothing to destroy.
		pathbuf_destroy(pb);
		return error;
	}
	*pbp = pb;
	return 0;
}

int
pathbuf_maybe_copyin(const char *path, enum uio_seg seg, struct pathbuf **pbp)
{
	if (seg == UIO_USERSPACE)
		return pathbuf_copyin(path, pbp);
	*pbp = pathbuf_create(path);
	return *pbp == nullptr ? ENOMEM : 0;
}

void
pathbuf_destroy(struct pathbuf *pb)
{
	// Users of the string copy must have put it back by now, as this function does not free the
	// copy.
	KASSERT(pb->pb_pathcopyuses == 0);
	pool_cache_put(pnbuf_cache, pb->pb_path);
	kmem_free(pb, sizeof(*pb));
}

void
pathbuf_copystring(const struct pathbuf *pb, char *buf, size_t len)
{
	strlcpy(buf, pb->pb_path, len);
}

// The first user makes the copy and later ones share it by count. It keeps the path as it was at
// that first call, even when following a link has since rewritten pb_path.
const char *
pathbuf_stringcopy_get(struct pathbuf *pb)
{
	if (pb->pb_pathcopyuses == 0) {
		pb->pb_pathcopy = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
		strlcpy(pb->pb_pathcopy, pb->pb_path, MAXPATHLEN);
	}
	pb->pb_pathcopyuses++;
	return pb->pb_pathcopy;
}

void
pathbuf_stringcopy_put(struct pathbuf *pb, const char *str)
{
	KASSERT(str == pb->pb_pathcopy && pb->pb_pathcopyuses > 0);
	if (--pb->pb_pathcopyuses == 0) {
		pool_cache_put(pnbuf_cache, pb->pb_pathcopy);
		pb->pb_pathcopy = nullptr;
	}
}

namespace {

// Expands the magic tokens of a link's text in place; the new length or
// an error.
int
symlink_magic(struct proc *p, char *cp, size_t *len)
{
	// The result is built in a second buffer because a value may be longer than its token and
	// would overwrite text not yet read.
	char *tmp = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
	size_t i = 0, o = 0;
	const size_t n = *len;
	kauth_cred_t cred = curlwp->l_cred;
	int error = 0;

	while (i < n) {
		if (cp[i] != '@') {
			if (o >= MAXPATHLEN - 1) {
				error = ENAMETOOLONG;
				break;
			}
			tmp[o++] = cp[i++];
			continue;
		}
		// A token: @name up to a slash or the end, or @{name}.
		size_t start = i + 1, end;
		bool braces = start < n && cp[start] == '{';
		size_t after;
		if (braces) {
			start++;
			end = start;
			while (end < n && cp[end] != '}')
				end++;
			if (end >= n) {
				braces = false;
				end = start - 1;
			}
			after = end + 1;
		}
		if (!braces) {
			end = start;
			while (end < n && cp[end] != '/')
				end++;
			after = end;
		}
		// In "@machine/bin", start is 1 and end and after are 8, so the slash is kept. In
		// "@{ostype}x", start is 2, end is 8 and after is 9, which skips the closing brace.
		const size_t tl = end - start;
		char num[16];
		const char *val = nullptr;
		auto is = [&](const char *name) {
			// The length must match too, so "machine" does not match a token that reads
			// "machine_arch", whatever the order of the tests.
			return strlen(name) == tl && memcmp(cp + start, name, tl) == 0;
		};
		if (is("machine_arch"))
			val = machine_arch;
		else if (is("machine"))
			val = machine;
		else if (is("hostname"))
			val = hostname;
		else if (is("osrelease"))
			val = osrelease;
		else if (is("emul"))
			val = p->p_emul != nullptr ? p->p_emul->e_name : "zorvex";
		else if (is("kernel_ident"))
			val = kernel_ident;
		else if (is("domainname"))
			val = domainname;
		else if (is("ostype"))
			val = ostype;
		else if (is("uid") || is("ruid") || is("gid") || is("rgid")) {
			u_int id = is("uid") ? kauth_cred_geteuid(cred)
			    : is("ruid") ? kauth_cred_getuid(cred)
			    : is("gid") ? kauth_cred_getegid(cred) : kauth_cred_getgid(cred);
			snprintf(num, sizeof(num), "%u", id);
			val = num;
		}
		// An unknown token is copied as it stands, with its "@" and braces.
		const char *src = val != nullptr ? val : cp + i;
		const size_t sl = val != nullptr ? strlen(val) : after - i;
		// Keeps o below MAXPATHLEN. The text is not terminated here; follow_link appends the rest
		// of the path, which brings the terminator.
		if (o + sl >= MAXPATHLEN) {
			error = ENAMETOOLONG;
			break;
		}
		memcpy(tmp + o, src, sl);
		o += sl;
		i = after;
	}
	if (error == 0) {
		memcpy(cp, tmp, o);
		*len = o;
	}
	pool_cache_put(pnbuf_cache, tmp);
	return error;
}

// State of one pass of the walk, made afresh for each root tried. slashes counts those skipped
// after the current component, and rdonly is the RDONLY bit of the caller's flags.
struct namei_state {
	struct nameidata *ndp;
	struct componentname *cnp;
	int	docache;	// MAKEENTRY for the last component
	int	rdonly;
	int	slashes;
	bool	neverfollow;
	bool	inhibitmagic;
	bool	noretry;	// the error may not be retried at the real root
};

// Lock a directory for the walk.
void
lockdir(struct vnode *vp)
{
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
}

// Releases found (locked unless it is dir) and dir (locked).
void
release_pair(struct vnode *dir, struct vnode *found)
{
	// When both are the same vnode there are two references but one lock, so the first release
	// must leave the lock for the vput of dir.
	if (found != nullptr) {
		if (found == dir)
			vrele(found);
		else
			vput(found);
	}
	if (dir != nullptr)
		vput(dir);
}

// Whether dir (locked) lies under the process's root; the test walks
// ".." itself, so dir is unlocked meanwhile.
bool
dotdot_under_root(struct nameidata *ndp, struct vnode *dir)
{
	VOP_UNLOCK(dir);
	bool under = vn_isunder(dir, ndp->ni_rootdir, curlwp);
	lockdir(dir);
	return under;
}

// Looks up one component in searchdir, which comes in locked and referenced. *newsearchdir_ret is
// set on errors too, locked, and takes the place of searchdir, which may have been released. On
// success a null *found_ret means that the last name does not exist but may be created. If both
// results are the same vnode, it carries two references and one lock.
int
lookup_once(struct namei_state *st, struct vnode *searchdir, struct vnode **newsearchdir_ret,
    struct vnode **found_ret)
{
	struct nameidata *ndp = st->ndp;
	struct componentname *cnp = st->cnp;
	struct vnode *foundobj;
	int error;

	*found_ret = nullptr;
	if ((cnp->cn_flags & ISDOTDOT) != 0) {
		for (;;) {
			// At a root, ".." is the directory itself. The extra reference pays for returning it
			// as both parent and result.
			if (searchdir == ndp->ni_rootdir || searchdir == rootvnode) {
				vref(searchdir);
				*newsearchdir_ret = searchdir;
				*found_ret = searchdir;
				return 0;
			}
			if (ndp->ni_rootdir != rootvnode && !dotdot_under_root(ndp, searchdir)) {
				// Its current directory was moved out of its root:
				// ".." must not lead further out.
				struct proc *p = curproc;
				log(LOG_WARNING, "chrooted pid %d uid %d (%s) detected outside of its "
				    "chroot\n", p->p_pid, (int)kauth_cred_geteuid(curlwp->l_cred),
				    p->p_comm);
				vput(searchdir);
				searchdir = ndp->ni_rootdir;
				// One reference for the search directory and one for the result.
				vref(searchdir);
				vref(searchdir);
				lockdir(searchdir);
				*newsearchdir_ret = searchdir;
				*found_ret = searchdir;
				return 0;
			}
			// The root of a mounted file system has its parent outside it, so ".." is looked up
			// from the covered directory. The loop repeats, as that directory may itself be a
			// root.
			if ((searchdir->v_vflag & VV_ROOT) == 0 ||
			    (cnp->cn_flags & NOCROSSMOUNT) != 0)
				break;
			struct vnode *tdp = searchdir->v_mount->mnt_vnodecovered;
			vref(tdp);
			vput(searchdir);
			lockdir(tdp);
			searchdir = tdp;
		}
	}
	*newsearchdir_ret = searchdir;

	cnp->cn_consume = 0;
	error = VOP_LOOKUP(searchdir, &foundobj, cnp);
	if (error != 0) {
		// On a union mount, a name missing from the upper root is looked up again in the directory
		// it covers. The recursion goes down through stacked mounts and reports the layer it ended
		// in as the search directory.
		if (error == ENOENT && (searchdir->v_vflag & VV_ROOT) != 0 &&
		    (searchdir->v_mount->mnt_flag & MNT_UNION) != 0 &&
		    searchdir->v_mount->mnt_vnodecovered != nullptr) {
			struct vnode *tdp = searchdir->v_mount->mnt_vnodecovered;
			vref(tdp);
			vput(searchdir);
			lockdir(tdp);
			*newsearchdir_ret = tdp;
			return lookup_once(st, tdp, newsearchdir_ret, found_ret);
		}
		// EJUSTRETURN is the file system's answer for a missing last name that the operation may
		// create; other errors end the lookup.
		if (error != EJUSTRETURN)
			return error;
		// A missing name with a trailing slash can be created only as a directory, so "new/" gives
		// ENOENT unless CREATEDIR is set.
		if ((cnp->cn_flags & (REQUIREDIR | CREATEDIR)) == REQUIREDIR)
			return ENOENT;
		if (st->rdonly)
			return EROFS;
		return 0;
	}
	if (cnp->cn_consume > 0) {
		ndp->ni_next += cnp->cn_consume;
		cnp->cn_consume = 0;
		if (*ndp->ni_next == '\0')
			cnp->cn_flags |= ISLASTCN;
	}

	// Cross into file systems mounted on what was found.
	struct mount *mp;
	while (foundobj->v_type == VDIR && (mp = foundobj->v_mountedhere) != nullptr &&
	    (cnp->cn_flags & NOCROSSMOUNT) == 0) {
		error = vfs_busy(mp, nullptr);
		if (error != 0) {
			if (foundobj == searchdir)
				vrele(foundobj);
			else
				vput(foundobj);
			return error;
		}
		// searchdir is unlocked but keeps its reference while the mounted root is fetched, so that
		// no lock on the lower directory is held across VFS_ROOT. The busy reference on mp keeps
		// the file system from being unmounted meanwhile.
		if (searchdir != foundobj)
			VOP_UNLOCK(searchdir);
		if (searchdir == foundobj)
			vput(foundobj);
		else
			vput(foundobj);
		struct vnode *tdp;
		error = VFS_ROOT(mp, &tdp);
		vfs_unbusy(mp, false, nullptr);
		if (error != 0) {
			// The caller releases the search directory with vput, so it must be locked again even
			// on failure.
			lockdir(searchdir);
			return error;
		}
		if (tdp->v_type == VDIR && (cnp->cn_flags & ISLASTCN) == 0) {
			// The root is the new search directory as well. Not for
			// the last component: its parent stays the directory
			// that names the mount point, so that creating, deleting
			// or renaming a mount point is refused.
			vrele(searchdir);
			vref(tdp);
			searchdir = tdp;
			*newsearchdir_ret = tdp;
		} else {
			// VFS_ROOT returned the root locked. It is unlocked and both are taken again in the
			// order parent, then child, which the walk uses elsewhere; locking the parent while
			// holding the child could deadlock.
			VOP_UNLOCK(tdp);
			lockdir(searchdir);
			lockdir(tdp);
		}
		foundobj = tdp;
	}
	*found_ret = foundobj;
	return 0;
}

// Follows the link foundobj (locked) from searchdir (locked): the path
// becomes the link's text followed by the rest. On success the link is
// released and *searchdirp is where the new path starts, locked.
int
follow_link(struct namei_state *st, struct vnode **searchdirp, struct vnode *foundobj)
{
	struct nameidata *ndp = st->ndp;
	struct componentname *cnp = st->cnp;
	int error;

	// On the error returns below, both vnodes stay locked and referenced for the caller to
	// release.
	if (st->neverfollow)
		return EINVAL;
	// The count covers the whole walk, not one component, so it also ends links that lead back to
	// themselves.
	if (ndp->ni_loopcnt++ >= MAXSYMLINKS)
		return ELOOP;
	if ((foundobj->v_mount->mnt_flag & MNT_SYMPERM) != 0) {
		error = VOP_ACCESS(foundobj, VEXEC, cnp->cn_cred);
		if (error != 0)
			return error;
	}
	char *cp = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
	struct iovec aiov = {cp, MAXPATHLEN};
	struct uio auio = {&aiov, 1, 0, MAXPATHLEN, UIO_READ, nullptr};
	uio_setup_sysspace(&auio);
	error = VOP_READLINK(foundobj, &auio, cnp->cn_cred);
	size_t linklen = (size_t)(MAXPATHLEN - auio.uio_resid);
	// An empty link names nothing.
	if (error == 0 && linklen == 0)
		error = ENOENT;
	if (error == 0 && !st->inhibitmagic && vfs_magiclinks)
		error = symlink_magic(curproc, cp, &linklen);
	// ni_next still points at the slashes after the link's name; the count includes the
	// terminator.
	const size_t rest = strlen(ndp->ni_next) + 1;
	if (error == 0 && linklen + rest >= MAXPATHLEN)
		error = ENAMETOOLONG;
	if (error != 0) {
		pool_cache_put(pnbuf_cache, cp);
		return error;
	}
	// The joined path is built in cp first, because ni_next points into ni_pnbuf, which the second
	// copy overwrites.
	memcpy(cp + linklen, ndp->ni_next, rest);
	memcpy(ndp->ni_pnbuf, cp, linklen + rest);
	pool_cache_put(pnbuf_cache, cp);
	ndp->ni_pathlen = linklen + rest;
	ndp->ni_next = ndp->ni_pnbuf;
	vput(foundobj);

	if (ndp->ni_pnbuf[0] == '/') {
		// An absolute link stays under the emulation root if the walk has one, except that text
		// starting with "/../" leaves it. Clearing ni_erootdir then also rules out a second try at
		// the real root.
		struct vnode *root = ndp->ni_rootdir;
		if (ndp->ni_erootdir != nullptr && strncmp(ndp->ni_pnbuf, "/../", 4) != 0)
			root = ndp->ni_erootdir;
		else
			ndp->ni_erootdir = nullptr;
		vput(*searchdirp);
		vref(root);
		lockdir(root);
		*searchdirp = root;
		while (*ndp->ni_next == '/')
			ndp->ni_next++;
		ndp->ni_pathlen = strlen(ndp->ni_next) + 1;
	}
	return 0;
}

// Walks ni_pnbuf from startdir and consumes the caller's reference to it. The loop holds searchdir
// locked between components. On success the results go to ni_vp and ni_dvp, locked as LOCKLEAF and
// LOCKPARENT ask; on failure nothing stays held.
int
namei_walk(struct namei_state *st, struct vnode *startdir)
{
	struct nameidata *ndp = st->ndp;
	struct componentname *cnp = st->cnp;
	struct vnode *searchdir = startdir;	// referenced
	struct vnode *foundobj = nullptr;
	int error;

	lockdir(searchdir);
	ndp->ni_next = ndp->ni_pnbuf;
	while (*ndp->ni_next == '/')
		ndp->ni_next++;
	if (*ndp->ni_next == '\0') {
		// "/" alone: the start directory, with no parent.
		cnp->cn_flags |= ISLASTCN;
		cnp->cn_nameptr = ndp->ni_next;
		cnp->cn_namelen = 0;
		foundobj = searchdir;
		searchdir = nullptr;
		goto finish;
	}
	for (;;) {
		// A directory without a mount no longer belongs to a file system, so there is nothing to
		// search; a retry is ruled out.
		if (searchdir->v_mount == nullptr) {
			st->noretry = true;
			vput(searchdir);
			return ENOENT;
		}
		cnp->cn_nameptr = ndp->ni_next;
		const char *ep = nullptr;
		cnp->cn_hash = namei_hash(cnp->cn_nameptr, &ep);
		cnp->cn_namelen = (size_t)(ep - cnp->cn_nameptr);
		if (cnp->cn_namelen > NAME_MAX) {
			vput(searchdir);
			return ENAMETOOLONG;
		}
		st->slashes = 0;
		// For "a//b" this leaves ep at "b" with slashes at 2. The count is needed again if the
		// component is a link.
		while (*ep == '/') {
			ep++;
			st->slashes++;
		}
		if (st->slashes > 0)
			cnp->cn_flags |= REQUIREDIR;
		else
			cnp->cn_flags &= ~REQUIREDIR;
		ndp->ni_next = ep;
		ndp->ni_pathlen = strlen(ep) + 1;
		// Names in the middle of a path are entered in the name cache; for the last one docache
		// decides.
		if (*ep != '\0') {
			cnp->cn_flags |= MAKEENTRY;
			cnp->cn_flags &= ~ISLASTCN;
		} else {
			cnp->cn_flags = (cnp->cn_flags & ~MAKEENTRY) | ISLASTCN | st->docache;
		}
		if (cnp->cn_namelen == 2 && cnp->cn_nameptr[0] == '.' && cnp->cn_nameptr[1] == '.')
			cnp->cn_flags |= ISDOTDOT;
		else
			cnp->cn_flags &= ~ISDOTDOT;

		struct vnode *newsearchdir;
		error = lookup_once(st, searchdir, &newsearchdir, &foundobj);
		searchdir = newsearchdir;
		if (error != 0) {
			// lookup_once may have moved to another directory, so the one it returned is released,
			// not the one passed in.
			vput(searchdir);
			return error;
		}
		if (foundobj == nullptr)
			break;
		// A link in the middle of a path, or with a slash after it, is followed even without
		// FOLLOW, since the slash set REQUIREDIR.
		if (foundobj->v_type == VLNK &&
		    (cnp->cn_flags & (FOLLOW | REQUIREDIR)) != 0) {
			// Gives the slashes back so that they separate the link's text from the rest. In
			// "b//c" with b leading to "x", ni_next moves back from "c" to "//c" and the new path
			// is "x//c".
			ndp->ni_next -= st->slashes;
			if (foundobj == searchdir) {
				vrele(foundobj);
				vput(searchdir);
				return ENOTDIR;
			}
			error = follow_link(st, &searchdir, foundobj);
			if (error != 0) {
				st->noretry = true;
				release_pair(searchdir, foundobj);
				return error;
			}
			foundobj = nullptr;
			if (*ndp->ni_next == '\0') {
				// The link was "/": the result is where it led.
				cnp->cn_flags |= ISLASTCN;
				foundobj = searchdir;
				searchdir = nullptr;
				break;
			}
			continue;
		}
		if (foundobj->v_type != VDIR && (cnp->cn_flags & REQUIREDIR) != 0) {
			release_pair(searchdir, foundobj);
			return ENOTDIR;
		}
		if ((cnp->cn_flags & ISLASTCN) != 0)
			break;
		// The old directory is released and the found one takes its place, still locked. If they
		// are the same, vrele drops the spare reference and keeps the lock.
		if (foundobj == searchdir)
			vrele(searchdir);
		else
			vput(searchdir);
		searchdir = foundobj;
		foundobj = nullptr;
	}

finish:
	// A walk that ends on the emulation root itself yields the process's root instead, with no
	// parent.
	if (foundobj != nullptr && foundobj == ndp->ni_erootdir) {
		if (searchdir != nullptr)
			release_pair(searchdir, foundobj);
		else
			vput(foundobj);
		searchdir = nullptr;
		foundobj = ndp->ni_rootdir;
		vref(foundobj);
		lockdir(foundobj);
	}
	// Changing a name needs a parent in the same file system. There is none for a root or the
	// start directory, and at a mount point the result lies in another mount.
	if (cnp->cn_nameiop != LOOKUP &&
	    (searchdir == nullptr ||
	     (foundobj != nullptr && searchdir->v_mount != foundobj->v_mount))) {
		if (searchdir != nullptr)
			release_pair(searchdir, foundobj);
		else
			vput(foundobj);
		switch (cnp->cn_nameiop) {
		case CREATE:
			return EEXIST;
		case DELETE:
		case RENAME:
			return EBUSY;
		default:
			panic("Invalid nameiop\n");
		}
	}
	// CREATE is not refused here: a missing name has already failed with EROFS in lookup_once, and
	// an existing one is returned to the caller.
	if (st->rdonly && (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)) {
		if (searchdir != nullptr)
			release_pair(searchdir, foundobj);
		else
			vput(foundobj);
		return EROFS;
	}
	if (searchdir != nullptr && (cnp->cn_flags & LOCKPARENT) == 0) {
		if (searchdir == foundobj)
			vrele(searchdir);
		else
			vput(searchdir);
		searchdir = nullptr;
	}
	// If the result is also the returned parent, their one lock stays held for LOCKPARENT.
	if (foundobj != nullptr && (cnp->cn_flags & LOCKLEAF) == 0 && foundobj != searchdir)
		VOP_UNLOCK(foundobj);
	ndp->ni_vp = foundobj;
	ndp->ni_dvp = searchdir;
	return 0;
}

// Sets up the start directory and roots and runs the walk, at most twice: a failed first pass
// under the emulation root is repeated from the real root. With forcedstart the walk begins there
// even for a path with a leading slash, and the system root replaces the process's root.
int
namei_tryemulroot(struct nameidata *ndp, struct vnode *forcedstart, bool neverfollow,
    bool inhibitmagic)
{
	struct componentname *cnp = &ndp->ni_cnd;
	const char *savepath = nullptr;
	int error;

	if (cnp->cn_cred == nullptr)
		cnp->cn_cred = curlwp->l_cred;
	// Following a link rewrites the path buffer, so a second pass needs the original text.
	if ((cnp->cn_flags & TRYEMULROOT) != 0)
		savepath = pathbuf_stringcopy_get(ndp->ni_pathbuf);
	const int callerflags = cnp->cn_flags;
	for (;;) {
		struct namei_state st = {ndp, cnp, 0, 0, 0, neverfollow, inhibitmagic, false};
		ndp->ni_vp = ndp->ni_dvp = nullptr;
		ndp->ni_pnbuf = ndp->ni_pathbuf->pb_path;
		ndp->ni_pathlen = strlen(ndp->ni_pnbuf) + 1;
		ndp->ni_loopcnt = 0;
		// A length of 1 is the terminator alone: an empty path is an error, not the current
		// directory.
		if (ndp->ni_pathlen == 1) {
			error = ENOENT;
			break;
		}
		// ktrace_on is a weak symbol, so its address is tested before its value is read.
		if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_namei != nullptr)
			ktr_namei(ndp->ni_pnbuf, ndp->ni_pathlen - 1);
		// The start directory.
		struct cwdinfo *cwdi = proc_cwdi(curproc);
		struct vnode *startdir;
		rw_enter(&cwdi->cwdi_lock, RW_READER);
		ndp->ni_rootdir = (cwdi->cwdi_rdir == nullptr || (cnp->cn_flags & NOCHROOT) != 0)
		    ? rootvnode : cwdi->cwdi_rdir;
		if (forcedstart != nullptr)
			ndp->ni_rootdir = rootvnode;
		struct vnode *erootdir = nullptr;
		if ((cnp->cn_flags & TRYEMULROOT) != 0 && forcedstart == nullptr) {
			// With EMULROOTSET the caller has supplied ni_erootdir; otherwise the process's own is
			// used, unless the path opens with "/../".
			if ((cnp->cn_flags & EMULROOTSET) != 0)
				erootdir = ndp->ni_erootdir;
			else if (strncmp(ndp->ni_pnbuf, "/../", 4) != 0)
				erootdir = cwdi->cwdi_edir;
		}
		if (forcedstart != nullptr) {
			startdir = forcedstart;
			ndp->ni_erootdir = nullptr;
		} else if (ndp->ni_pnbuf[0] == '/') {
			startdir = erootdir != nullptr ? erootdir : ndp->ni_rootdir;
			ndp->ni_erootdir = erootdir;
		} else {
			startdir = cwdi->cwdi_cdir != nullptr ? cwdi->cwdi_cdir : ndp->ni_rootdir;
			ndp->ni_erootdir = nullptr;
		}
		// The reference must be taken before the lock is dropped, or a change of directory in
		// another thread could release the vnode first.
		vref(startdir);
		rw_exit(&cwdi->cwdi_lock);

		// A name about to be deleted is not worth entering in the cache.
		st.docache = ((cnp->cn_flags & NOCACHE) != 0 || cnp->cn_nameiop == DELETE)
		    ? 0 : MAKEENTRY;
		st.rdonly = cnp->cn_flags & RDONLY;
		error = namei_walk(&st, startdir);
		// Relative paths have no emulation root and so end here after one pass. The retry clears
		// TRYEMULROOT, which ends the loop the next time.
		if (error == 0 || st.noretry || ndp->ni_erootdir == nullptr ||
		    (cnp->cn_flags & TRYEMULROOT) == 0)
			break;
		// Not found under the emulation root: the real root's turn.
		cnp->cn_flags = callerflags & ~TRYEMULROOT;
		strlcpy(ndp->ni_pathbuf->pb_path, savepath, MAXPATHLEN);
		ndp->ni_erootdir = nullptr;
	}
	if (savepath != nullptr)
		pathbuf_stringcopy_put(ndp->ni_pathbuf, savepath);
	if (error != 0)
		ndp->ni_vp = ndp->ni_dvp = nullptr;
	return error;
}

int
namei_simple_convert_flags(namei_simple_flags_t sflags)
{
	if (sflags == NSM_NOFOLLOW_NOEMULROOT || sflags == NSM_NOFOLLOW_TRYEMULROOT ||
	    sflags == NSM_FOLLOW_NOEMULROOT || sflags == NSM_FOLLOW_TRYEMULROOT)
		return sflags->nsf_flags;
	panic("namei_simple_convert_flags: bogus sflags\n");
}

// Destroys pb whether or not the lookup succeeds. The vnode returned is referenced but not locked,
// as none of the four flag records has LOCKLEAF, and *vpp is left alone on an error.
int
namei_simple(struct pathbuf *pb, namei_simple_flags_t sflags, struct vnode **vpp)
{
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, namei_simple_convert_flags(sflags), pb);
	int error = namei(&nd);
	pathbuf_destroy(pb);
	if (error == 0)
		*vpp = nd.ni_vp;
	return error;
}

} // namespace

int
namei(struct nameidata *ndp)
{
	return namei_tryemulroot(ndp, nullptr, false, false);
}

// Starts at the given directory, leaves magic tokens in links unexpanded and, with neverfollow
// set, answers EINVAL at a link it would have to follow.
int
lookup_for_nfsd(struct nameidata *ndp, struct vnode *startdir, int neverfollow)
{
	ndp->ni_cnd.cn_flags &= ~TRYEMULROOT;
	return namei_tryemulroot(ndp, startdir, neverfollow != 0, true);
}

int
namei_simple_kernel(const char *path, namei_simple_flags_t sflags, struct vnode **vpp)
{
	struct pathbuf *pb = pathbuf_create(path);
	if (pb == nullptr)
		return ENOMEM;
	return namei_simple(pb, sflags, vpp);
}

int
namei_simple_user(const char *path, namei_simple_flags_t sflags, struct vnode **vpp)
{
	struct pathbuf *pb;
	int error = pathbuf_copyin(path, &pb);
	if (error != 0)
		return error;
	return namei_simple(pb, sflags, vpp);
}

// Repeats the lookup of one last component in dvp, using the name and flags already in cnp. dvp's
// own reference is not released here. An empty name or ".." is a caller's error and panics.
int
relookup(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp, int)
{
	if (cnp->cn_namelen == 0)
		panic("relookup: null name");
	if ((cnp->cn_flags & ISDOTDOT) != 0)
		panic("relookup: lookup on dot-dot");
	cnp->cn_flags |= INRELOOKUP;
	int error = VOP_LOOKUP(dvp, vpp, cnp);
	cnp->cn_flags &= ~INRELOOKUP;
	// A name that is missing but may be created counts as success, with a null vnode.
	if (error == EJUSTRETURN) {
		*vpp = nullptr;
		return 0;
	}
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	if ((cnp->cn_flags & RDONLY) != 0 && cnp->cn_nameiop != LOOKUP) {
		// If the result is dvp itself, only the extra reference is dropped, so the caller's lock
		// on dvp survives.
		if (*vpp == dvp)
			vrele(*vpp);
		else
			vput(*vpp);
		*vpp = nullptr;
		return EROFS;
	}
	return 0;
}
