// Vnode operations of the SMB file system: names, attributes, opening and
// closing on the server, data straight to and from the server, listings.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "sys/buf.h"
#include "uvm/uvm_object.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_smb.h"
#include "fs/smbfs/smbfs.h"

// Implements the vnode operations for files and directories on an SMB server and publishes them in
// smbfs_vnodeop_entries. Lookups go through the name cache first and then ask the server;
// attributes come from a per-node cache that operations drop when it may be out of date. A node
// has one server handle, n_fid, valid while NOPEN is set and shared by its openers; a regular file
// keeps it until smbfs_inactive, so that mapped pages can still be written. Reads and writes
// bypass the page cache, and n_pgmtime records which modification second the cached pages belong
// to.
vop_t *smbfs_vnodeop_p;

namespace {

// Directory offsets are counted in units of this size, so smbfs_readvnode can turn an offset into
// an entry index by division. The assertion pins the size that callers see.
constexpr int DIRENT_SIZE = (int)sizeof(struct dirent);
static_assert(DIRENT_SIZE == 528);
// Access modes for smbfs_smb_open; the two differ in the 0x2 bit alone.
constexpr int OPEN_RW = 0x42, OPEN_RO = 0x40;

struct smb_vc *
vcof(struct vnode *vp)
{
	return SSTOVC(VTOSMB(vp)->n_mount->sm_share);
}

struct smb_share *
ssof(struct vnode *vp)
{
	return VTOSMB(vp)->n_mount->sm_share;
}

// Names the server would take apart or refuse.
int
smbfs_pathcheck(struct smb_vc *vcp, const char *name, size_t nmlen)
{
	static const char badchars[] = "*/\\:<>;?";
	static const char badchars83[] = " +|,[]=";
	// Dialects older than LANMAN 2.0 know 8.3 names, hence at most 12 bytes: eight, a dot and
	// three.
	if (vcp->vc_sopt.sv_proto < SMB_DIALECT_LANMAN2_0) {
		if (nmlen > 12)
			return ENAMETOOLONG;
		const char *dot = nullptr;
		int dots = 0;
		for (size_t i = 0; i < nmlen; i++)
			if (name[i] == '.') {
				dots++;
				dot = name + i;
			}
		if (dots != 1 || dot == name || dot - name > 8)
			return ENOENT;
		for (size_t i = 0; i < nmlen; i++)
			if (strchr(badchars83, name[i]) != nullptr)
				return ENOENT;
	}
	// These characters separate path components, act as wildcards or are refused in names. A zero
	// byte would pass for the end of the path, which smbfs_fullpath marks with one.
	for (size_t i = 0; i < nmlen; i++)
		if (name[i] == 0 || strchr(badchars, name[i]) != nullptr)
			return ENOENT;
	return 0;
}

// Takes a node whose name no longer exists on the server out of the hash, so that a new lookup of
// that name cannot find it. NGONE makes smbfs_inactive ask for the vnode to be recycled. The
// bucket is computed from n_name, so the name must still be the one the node was entered under; a
// node that is not in the chain is left as it is.
void
smbfs_nodegone(struct smbnode *np)
{
	struct smbmount *smp = np->n_mount;
	np->n_flag |= NGONE;
	mutex_enter(&smp->sm_hashlock);
	// pp points at the link that leads to the current node, so removing the head of the chain
	// needs no special case.
	struct smbnode **pp = &smp->sm_hash[smbfs_hash(np->n_name, np->n_nmlen) & smp->sm_hashmask];
	for (; *pp != nullptr; pp = &(*pp)->n_hnext)
		if (*pp == np) {
			*pp = np->n_hnext;
			break;
		}
	np->n_hnext = nullptr;
	mutex_exit(&smp->sm_hashlock);
}

// Ends a directory listing kept between reads. The pointer is cleared so that a second call does
// nothing and the next listing starts a new search.
void
closesearch(struct smbnode *np, struct smb_cred *scred)
{
	if (np->n_dirseq != nullptr) {
		smbfs_findclose(np->n_dirseq, scred);
		np->n_dirseq = nullptr;
	}
}

// A directory's handle on the server (kept for change notification).
void
closedir_onserver(struct vnode *vp, struct smb_cred *scred)
{
	struct smbnode *np = VTOSMB(vp);
	if (vp->v_type != VDIR || (np->n_flag & NOPEN) == 0)
		return;
	closesearch(np, scred);
	(void)smbfs_smb_close(ssof(vp), np->n_fid, &np->n_mtime, scred);
	// Cleared whatever the server answered: from here on n_fid must not be used.
	np->n_flag &= ~NOPEN;
}

// A name found in the name cache, trusted while the server shows the
// vnode with the same type and modification second as when it was
// entered. Negative entries are never trusted: the server may have the
// name by now. Returns -1 when the server must be asked.
int
smbfs_cachedname(struct vnode *dvp, struct vnode **vpp, struct componentname *cnp)
{
	// Three outcomes are told apart: negative for no entry, ENOENT for a name remembered as
	// absent, and zero for a vnode returned locked and referenced in *vpp.
	int error = cache_lookup(dvp, vpp, cnp);
	if (error < 0)
		return -1;
	if (error == ENOENT) {
		cache_purge1(dvp, cnp, 0);
		return -1;
	}
	if (error)
		return error;
	struct vnode *vp = *vpp;
	if ((error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred)) != 0) {
		vput(vp);
		*vpp = nullptr;
		return error;
	}
	struct smbnode *np = VTOSMB(vp);
	struct vattr va;
	const bool gotattr = VOP_GETATTR(vp, &va, cnp->cn_cred) == 0;
	// Read after VOP_GETATTR, so that the type is compared with the latest attributes the node
	// has.
	const bool isdir = (np->n_dosattr & SMB_FA_DIR) != 0;
	const bool typeok = (vp->v_type == VDIR) == isdir;
	// n_ctime was stamped when the name was entered. With n_ctime 1000 and a file since modified
	// at 1005, the entry is dropped and the server is asked.
	if (gotattr && typeok && va.va_ctime.tv_sec == np->n_ctime)
		return 0;
	// A vnode of the wrong kind is revoked by smbfs_nget when the server
	// has answered.
	cache_purge(vp);
	*vpp = nullptr;
	// Released after the purge, which still needs the reference to the vnode.
	vput(vp);
	return -1;
}

// Finds one path component in dvp and returns its vnode locked. EJUSTRETURN tells the caller that
// the last component is absent but may be created, for CREATE and for a rename target.
int
smbfs_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	struct vnode *dvp = ap->a_dvp, **vpp = ap->a_vpp;
	struct componentname *cnp = ap->a_cnp;
	const bool islast = (cnp->cn_flags & ISLASTCN) != 0;
	const enum nameiop op = cnp->cn_nameiop;
	*vpp = nullptr;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred);
	if (error)
		return error;
	// A create on a read-only mount is not stopped here; it gets its EROFS from the VWRITE check
	// further down, through smbfs_access.
	if (islast && (dvp->v_mount->mnt_flag & MNT_RDONLY) && (op == DELETE || op == RENAME))
		return EROFS;
	const char *name = cnp->cn_nameptr;
	const int nmlen = (int)cnp->cn_namelen;
	const bool isdot = nmlen == 1 && name[0] == '.';
	const bool isdotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	if (op == CREATE || op == DELETE || op == RENAME) {
		if (!isdot && !isdotdot &&
		    (error = smbfs_pathcheck(vcof(dvp), name, (size_t)nmlen)) != 0)
			return error;
	}
	struct smbnode *dnp = VTOSMB(dvp);
	if (isdotdot && dnp->n_parent == nullptr) {
		// The root is its own parent.
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	if (isdot) {
		if (islast && op == RENAME)
			return EISDIR;
		// dvp is already locked by the caller, so the same vnode needs one more reference and no
		// second lock.
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	struct smb_cred scred = {curlwp, cnp->cn_cred};
	struct smbfattr fattr;
	if (isdotdot) {
		// Locks are taken from parent to child. Holding the child while waiting for its parent
		// could deadlock with a thread walking down, so dvp is unlocked for the call and locked
		// again afterwards, as the caller expects.
		VOP_UNLOCK(dvp);
		error = smbfs_nget(dvp->v_mount, dvp, "..", 2, nullptr, vpp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		return error;
	}
	// Zero is a valid hit and a positive value a final error; just -1 goes on to the server.
	if ((error = smbfs_cachedname(dvp, vpp, cnp)) >= 0)
		return error;
	error = smbfs_smb_lookup(dnp, name, nmlen, &fattr, &scred);
	if (error == ENOENT) {
		if (islast && (op == CREATE || op == RENAME)) {
			error = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred);
			return error ? error : EJUSTRETURN;
		}
		cache_enter(dvp, nullptr, cnp);
		return ENOENT;
	}
	if (error)
		return error;
	// A name about to be renamed or deleted is not entered in the name cache, as the entry would
	// be stale at once.
	if (islast && op == RENAME) {
		if ((error = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred)) != 0)
			return error;
		return smbfs_nget(dvp->v_mount, dvp, name, nmlen, &fattr, vpp);
	}
	error = smbfs_nget(dvp->v_mount, dvp, name, nmlen, &fattr, vpp);
	if (error || (islast && op == DELETE))
		return error;
	struct smbnode *np = VTOSMB(*vpp);
	// The stamp that smbfs_cachedname compares; it must be set before the entry can be found.
	np->n_ctime = np->n_mtime.tv_sec;
	cache_enter(dvp, *vpp, cnp);
	return 0;
}

// Drops stale pages of a regular file, then makes sure the node has a server handle. The attribute
// cache is emptied on the way out, so the next query sees the server's state.
int
smbfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	if (vp->v_type != VREG && vp->v_type != VDIR) {
		printf("%s: open eacces vtype=%d\n", "smbfs_open", vp->v_type);
		return EACCES;
	}
	struct smb_cred scred = {curlwp, ap->a_cred};
	if (vp->v_type == VREG) {
		// Cached pages of a file the server changed are stale.
		int error = 0;
		struct vattr va;
		// With local changes pending, the pages are written back and dropped first, and the cached
		// attributes after them, so that VOP_GETATTR fetches the modification time that follows
		// the write-back.
		if (np->n_flag & NMODIFIED) {
			if ((error = smbfs_vinvalbuf(vp, V_SAVE, ap->a_cred, curlwp, true)) != 0)
				return error;
			smbfs_attr_cacheremove(np);
			if ((error = VOP_GETATTR(vp, &va, ap->a_cred)) != 0)
				return error;
			np->n_pgmtime = va.va_mtime.tv_sec;
		} else {
			if ((error = VOP_GETATTR(vp, &va, ap->a_cred)) != 0)
				return error;
			// The pages belong to another version of the file: with n_pgmtime 500 and a server
			// time of 507 they are dropped, and 507 is remembered. Changes within the same second
			// are not seen by this test.
			if (va.va_mtime.tv_sec != np->n_pgmtime) {
				if (vp->v_uobj.uo_npages != 0 &&
				    (error = smbfs_vinvalbuf(vp, V_SAVE, ap->a_cred, curlwp, true)) != 0)
					return error;
				np->n_pgmtime = va.va_mtime.tv_sec;
			}
		}
	}
	// The handle of an earlier open is reused; opening again would overwrite n_fid and lose the
	// old handle.
	if (np->n_flag & NOPEN) {
		smbfs_attr_cacheremove(np);
		return 0;
	}
	if (vp->v_type == VDIR) {
		// Opened on the server only where change notification can use it.
		if (vcof(vp)->vc_sopt.sv_caps & SMB_CAP_NT_SMBS) {
			// A refusal is no error for the caller, because listings use a search of their own and
			// do not need this handle.
			if (smbfs_smb_ntcreatex(np, &scred) == 0)
				np->n_flag |= NOPEN;
		}
		smbfs_attr_cacheremove(np);
		return 0;
	}
	// Read/write is tried even for a reader, since later openers share the handle. If that fails,
	// a reader settles for read-only, while a caller who wants to write gets EACCES whatever the
	// server's error was.
	const bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	int error = smbfs_smb_open(np, rdonly ? OPEN_RO : OPEN_RW, &scred);
	if (error && !rdonly) {
		if (ap->a_mode & FWRITE)
			error = EACCES;
		else
			error = smbfs_smb_open(np, OPEN_RO, &scred);
	}
	if (error == 0)
		np->n_flag |= NOPEN;
	smbfs_attr_cacheremove(np);
	return error;
}

int
smbfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	if (vp->v_type == VREG) {
		// Pages stored through a mapping go to the server now.
		mutex_enter(vp->v_interlock);
		// VOP_PUTPAGES is entered with the interlock held and releases it. PGO_ALLPAGES makes the
		// zero offsets mean the whole file.
		return VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES);
	}
	if (vp->v_type == VDIR) {
		struct smb_cred scred = {curlwp, ap->a_cred};
		closesearch(np, &scred);
		// Kept open on the server while another opener may be watching it.
		if ((np->n_flag & NOPEN) && vp->v_usecount <= 1 &&
		    (vcof(vp)->vc_sopt.sv_caps & SMB_CAP_NT_SMBS)) {
			(void)smbfs_smb_close(ssof(vp), np->n_fid, &np->n_mtime, &scred);
			np->n_flag &= ~NOPEN;
		}
		smbfs_attr_cacheremove(np);
	}
	// Regular files stay open on the server until inactive.
	return 0;
}

// Runs when the last use of the vnode is gone, and closes what smbfs_close left open. It receives
// the vnode locked and must unlock it.
int
smbfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	struct smb_cred scred = {curlwp, curlwp->l_cred};
	closesearch(np, &scred);
	if (np->n_flag & NOPEN) {
		if (vp->v_type == VREG) {
			// The pages go out before the close, while n_fid can still carry them.
			mutex_enter(vp->v_interlock);
			(void)VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_ALLPAGES);
		}
		// The close also carries n_mtime, which the server may take as the file's time;
		// smbfs_setattr keeps that field current for this reason.
		if (vp->v_type == VREG || (vcof(vp)->vc_sopt.sv_caps & SMB_CAP_NT_SMBS))
			(void)smbfs_smb_close(ssof(vp), np->n_fid, &np->n_mtime, &scred);
		np->n_flag &= ~NOPEN;
		smbfs_attr_cacheremove(np);
	}
	*ap->a_recycle = (np->n_flag & NGONE) != 0;
	VOP_UNLOCK(vp);
	return 0;
}

// Decides from the owner, group and modes given at mount time, without asking the server, which
// may still refuse the operation itself. With a directory mode of 0755, an ordinary caller other
// than the owner may list and search but not write.
int
smbfs_access(void *v)
{
	struct vop_access_args *ap = (struct vop_access_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbmount *smp = VTOSMB(vp)->n_mount;
	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	const mode_t mode = vp->v_type == VDIR ? smp->sm_args.dir_mode : smp->sm_args.file_mode;
	return genfs_can_access(vp->v_type, mode & ALLPERMS, smp->sm_args.uid, smp->sm_args.gid,
	    (mode_t)ap->a_mode, ap->a_cred);
}

int
smbfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	// Answered from the node's cache when possible; otherwise the node itself is looked up on the
	// server, which a null name asks for.
	if (smbfs_attr_cachelookup(vp, ap->a_vap) == 0)
		return 0;
	struct smb_cred scred = {curlwp, ap->a_cred};
	struct smbfattr fattr;
	int error = smbfs_smb_lookup(np, nullptr, 0, &fattr, &scred);
	if (error)
		return error;
	// The server's size may lag behind writes through the open file: the
	// node keeps its own, the answer carries the server's when larger (a
	// file grown by another client).
	const uint64_t srvsize = fattr.fa_size;
	// Suppose n_size is 8192. If the server says 4096, the answer is 8192, as our writes are
	// ahead. If it says 12288, the node keeps 8192 but the caller is told 12288.
	const bool keep = vp->v_type == VREG && (np->n_flag & NOPEN);
	if (keep)
		fattr.fa_size = np->n_size;
	// The fresh attributes are entered and read back, so a_vap is filled by the same code as on a
	// cache hit.
	smbfs_attr_cacheenter(vp, &fattr);
	error = smbfs_attr_cachelookup(vp, ap->a_vap);
	if (error == 0 && keep && srvsize > ap->a_vap->va_size)
		ap->a_vap->va_size = ap->a_vap->va_bytes = srvsize;
	return error;
}

// Sends new modification and access times by the form the dialect has.
int
smbfs_settimes(struct vnode *vp, struct vattr *vap, kauth_cred_t cred)
{
	struct smbnode *np = VTOSMB(vp);
	struct smb_vc *vcp = vcof(vp);
	struct smb_cred scred = {curlwp, cred};
	// VNOVAL marks a time the caller does not want changed; it is passed on as a null pointer.
	const struct timespec *mtime = vap->va_mtime.tv_sec != VNOVAL ? &vap->va_mtime : nullptr;
	const struct timespec *atime = vap->va_atime.tv_sec != VNOVAL ? &vap->va_atime : nullptr;
	const bool nt = (vcp->vc_sopt.sv_caps & SMB_CAP_NT_SMBS) != 0;
	const int proto = vcp->vc_sopt.sv_proto;
	// With an open handle the times are set through it. For dialects before LANMAN 1.0 nothing is
	// sent here: smbfs_setattr stores the time in n_mtime, and the later close delivers it.
	if (np->n_flag & NOPEN) {
		if (nt)
			return smbfs_smb_setfattrNT(np, 0, mtime, atime, &scred);
		if (proto >= SMB_DIALECT_LANMAN1_0)
			return smbfs_smb_setftime(np, mtime, atime, &scred);
		return 0;
	}
	if (vcp->obj.co_flags & SMBV_WIN95) {
		// These servers take a new write time from the CLOSE.
		int error = smbfs_smb_open(np, OPEN_RW, &scred);
		if (error)
			return error;
		if (mtime != nullptr)
			np->n_mtime = *mtime;
		return smbfs_smb_close(ssof(vp), np->n_fid, mtime, &scred);
	}
	// No handle is open, so the remaining forms name the file by path. The oldest one takes a
	// modification time but no access time.
	if (nt)
		return smbfs_smb_setpattrNT(np, 0, mtime, atime, &scred);
	if (proto < SMB_DIALECT_LANMAN2_0)
		return smbfs_smb_setpattr(np, 0, mtime, &scred);
	return smbfs_smb_setptime2(np, mtime, atime, 0, &scred);
}

// Changes size and times. A request to set file flags is refused, and one that touches a read-only
// mount gets EROFS.
int
smbfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vnode *vp = ap->a_vp;
	struct vattr *vap = ap->a_vap;
	struct smbnode *np = VTOSMB(vp);
	const bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	if (vap->va_flags != (u_long)VNOVAL)
		return EOPNOTSUPP;
	if ((vap->va_uid != (uid_t)VNOVAL || vap->va_gid != (gid_t)VNOVAL ||
	     vap->va_mode != (mode_t)VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	     vap->va_atime.tv_sec != VNOVAL) && rdonly)
		return EROFS;
	int error = 0;
	if (vap->va_size != (uint64_t)VNOVAL) {
		if (vp->v_type == VDIR)
			return EISDIR;
		if (vp->v_type != VREG)
			return EINVAL;
		if (rdonly)
			return EROFS;
		struct smb_cred scred = {curlwp, ap->a_cred};
		const uint64_t oldsize = np->n_size;
		// The local size changes before the server is asked and is put back if the server refuses,
		// so node and pages agree with it again.
		np->n_size = vap->va_size;
		smbfs_setsize(vp, np->n_size);
		// A handle opened just for the size change is closed again and NOPEN stays clear, so the
		// node does not appear open.
		const bool wasopen = (np->n_flag & NOPEN) != 0;
		if (!wasopen)
			error = smbfs_smb_open(np, OPEN_RW, &scred);
		if (error == 0) {
			error = smbfs_smb_setfsize(np, vap->va_size, &scred);
			if (!wasopen)
				(void)smbfs_smb_close(ssof(vp), np->n_fid, nullptr, &scred);
		}
		if (error) {
			np->n_size = oldsize;
			smbfs_setsize(vp, oldsize);
		} else {
			// Growing from 100 to 200 reports NOTE_WRITE and NOTE_EXTEND; shrinking from 200 to
			// 100 reports NOTE_WRITE alone.
			VN_KNOTE(vp, (long)NOTE_WRITE | (vap->va_size > oldsize ? (long)NOTE_EXTEND : 0L));
		}
	}
	// Owner, group and mode are the mount's: accepted and kept as they are.
	if (error == 0 && (vap->va_mtime.tv_sec != VNOVAL || vap->va_atime.tv_sec != VNOVAL)) {
		struct smbmount *smp = np->n_mount;
		// Saved now, because *vap is overwritten with the server's attributes before the value is
		// needed for n_mtime.
		const time_t newmtime = vap->va_mtime.tv_sec;
		// genfs_can_chtimes judges by the mount's owner, as smbfs_access does, and kauth has the
		// final say.
		error = kauth_authorize_vnode(ap->a_cred, KAUTH_VNODE_WRITE_TIMES, vp, nullptr,
		    genfs_can_chtimes(vp, vap->va_vaflags, smp->sm_args.uid, ap->a_cred));
		if (error)
			return error;
		error = smbfs_settimes(vp, vap, ap->a_cred);
		// The server's own idea of the times, now.
		smbfs_attr_cacheremove(np);
		struct vattr va;
		if (VOP_GETATTR(vp, &va, ap->a_cred) == 0)
			*vap = va;
		// The CLOSE at inactive carries n_mtime: it must not undo the change.
		if (error == 0 && newmtime != VNOVAL)
			np->n_mtime.tv_sec = newmtime;
		VN_KNOTE(vp, NOTE_ATTRIB);
		return error;
	}
	smbfs_attr_cacheremove(np);
	return error;
}

int
smbfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	if (ap->a_vp->v_type != VREG && ap->a_vp->v_type != VDIR)
		return EPERM;
	return smbfs_readvnode(ap->a_vp, ap->a_uio, ap->a_cred);
}

int
smbfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	if (ap->a_vp->v_type != VREG)
		return EPERM;
	return smbfs_writevnode(ap->a_vp, ap->a_uio, ap->a_cred, ap->a_ioflag);
}

// Uses the same listing code as a read of a directory.
int
smbfs_readdir(void *v)
{
	struct vop_readdir_args *ap = (struct vop_readdir_args *)v;
	if (ap->a_vp->v_type != VDIR)
		return EPERM;
	// No cookies are produced. Count and array are still set, so that the caller does not use
	// uninitialised values.
	if (ap->a_ncookies != nullptr)
		*ap->a_ncookies = 0;
	if (ap->a_cookies != nullptr)
		*ap->a_cookies = nullptr;
	return smbfs_readvnode(ap->a_vp, ap->a_uio, ap->a_cred);
}

int
smbfs_fsync(void *v)
{
	// Writes go through to the server; only pages stored through a
	// mapping wait in the cache.
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VREG)
		return 0;
	// Without FSYNC_WAIT the writes are started but not waited for.
	mutex_enter(vp->v_interlock);
	return VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES |
	    ((ap->a_flags & FSYNC_WAIT) ? PGO_SYNCIO : 0));
}

// Creates the file on the server, looks it up for its attributes and then builds the node; a
// failing step skips those after it. On success the new vnode is returned, and dvp is released on
// both outcomes.
int
smbfs_create(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	int error;
	*ap->a_vpp = nullptr;
	if (ap->a_vap->va_type != VREG) {
		error = EINVAL;
	} else {
		struct smb_cred scred = {curlwp, cnp->cn_cred};
		struct smbnode *dnp = VTOSMB(dvp);
		struct smbfattr fattr;
		error = smbfs_smb_create(dnp, cnp->cn_nameptr, (int)cnp->cn_namelen, &scred);
		if (error == 0)
			error = smbfs_smb_lookup(dnp, cnp->cn_nameptr, (int)cnp->cn_namelen, &fattr,
			    &scred);
		if (error == 0)
			error = smbfs_nget(dvp->v_mount, dvp, cnp->cn_nameptr,
			    (int)cnp->cn_namelen, &fattr, ap->a_vpp);
		if (error == 0) {
			struct smbnode *np = VTOSMB(*ap->a_vpp);
			np->n_ctime = np->n_mtime.tv_sec;
			cache_enter(dvp, *ap->a_vpp, cnp);
			VN_KNOTE(dvp, NOTE_WRITE);
		}
	}
	vput(dvp);
	return error;
}

int
smbfs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct smbnode *np = VTOSMB(vp);
	int error;
	// A count of one is the caller's own reference. An open handle or another user blocks the
	// removal before the server is asked.
	if (vp->v_type == VDIR || (np->n_flag & NOPEN) || vp->v_usecount > 1) {
		error = EPERM;
	} else {
		struct smb_cred scred = {curlwp, ap->a_cnp->cn_cred};
		error = smbfs_smb_delete(np, &scred);
		if (error == 0) {
			// Done after the server has agreed, so a refused delete leaves the node and its cached
			// names usable.
			smbfs_nodegone(np);
			cache_purge(vp);
			VN_KNOTE(vp, NOTE_DELETE);
			VN_KNOTE(dvp, NOTE_WRITE);
		}
	}
	vput(vp);
	// When both are the same vnode there are two references but one lock, which the vput above has
	// already released.
	if (dvp == vp)
		vrele(dvp);
	else
		vput(dvp);
	return error;
}

int
smbfs_mkdir(void *v)
{
	struct vop_mkdir_args *ap = (struct vop_mkdir_args *)v;
	struct vnode *dvp = ap->a_dvp;
	struct componentname *cnp = ap->a_cnp;
	const char *name = cnp->cn_nameptr;
	const int len = (int)cnp->cn_namelen;
	int error;
	*ap->a_vpp = nullptr;
	// Both names exist in any directory, so the server need not be asked.
	if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
		error = EEXIST;
	} else {
		struct smb_cred scred = {curlwp, cnp->cn_cred};
		struct smbnode *dnp = VTOSMB(dvp);
		struct smbfattr fattr;
		error = smbfs_smb_mkdir(dnp, name, len, &scred);
		if (error == 0)
			error = smbfs_smb_lookup(dnp, name, len, &fattr, &scred);
		if (error == 0)
			error = smbfs_nget(dvp->v_mount, dvp, name, len, &fattr, ap->a_vpp);
		// NOTE_LINK is added because a new subdirectory refers back to its parent.
		if (error == 0)
			VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
	}
	vput(dvp);
	return error;
}

int
smbfs_rmdir(void *v)
{
	struct vop_rmdir_args *ap = (struct vop_rmdir_args *)v;
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	int error;
	// An attempt to remove "." itself: one reference is dropped with vrele, the other together
	// with the lock.
	if (dvp == vp) {
		vrele(dvp);
		vput(dvp);
		return EINVAL;
	}
	struct smb_cred scred = {curlwp, ap->a_cnp->cn_cred};
	struct smbnode *np = VTOSMB(vp);
	// The server will not remove a directory this client holds open.
	closedir_onserver(vp, &scred);
	error = smbfs_smb_rmdir(np, &scred);
	if (error == 0) {
		smbfs_nodegone(np);
		// The parent's contents changed, so its cached attributes no longer hold.
		VTOSMB(dvp)->n_flag |= NMODIFIED;
		smbfs_attr_cacheremove(VTOSMB(dvp));
		VN_KNOTE(dvp, NOTE_WRITE | NOTE_LINK);
		VN_KNOTE(vp, NOTE_DELETE);
	}
	// Names are purged after a failure too; the cost is one more question to the server.
	cache_purge(dvp);
	cache_purge(vp);
	vput(vp);
	vput(dvp);
	return error;
}

// Moves fvp to a new name in tdvp, removing an existing target first. tdvp and tvp arrive locked
// and referenced, fdvp and fvp referenced only, and the exits all pass through out to release them
// accordingly.
int
smbfs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *fvp = ap->a_fvp, *tvp = ap->a_tvp, *fdvp = ap->a_fdvp, *tdvp = ap->a_tdvp;
	struct componentname *tcnp = ap->a_tcnp;
	int error = 0;
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto out;
	}
	if (tvp != nullptr && tvp->v_usecount > 1) {
		error = EBUSY;
		goto out;
	}
	{
		struct smb_cred scred = {curlwp, tcnp->cn_cred};
		// The SMB rename request does not replace an existing name, so the target is deleted
		// beforehand. If source and target are the same vnode this is skipped, as it would delete
		// the file being renamed.
		if (tvp != nullptr && tvp != fvp) {
			struct smbnode *tnp = VTOSMB(tvp);
			closedir_onserver(tvp, &scred);
			// closedir_onserver has closed a directory's handle, so NOPEN still set here means a
			// regular file that is in use.
			if (tnp->n_flag & NOPEN) {
				error = EBUSY;
				goto out;
			}
			error = tvp->v_type == VDIR ? smbfs_smb_rmdir(tnp, &scred) :
			    smbfs_smb_delete(tnp, &scred);
			if (error)
				goto out;
			smbfs_nodegone(tnp);
			VN_KNOTE(tdvp, NOTE_WRITE);
			VN_KNOTE(tvp, NOTE_DELETE);
			cache_purge(tvp);
		}
		closedir_onserver(fvp, &scred);
		error = smbfs_smb_rename(VTOSMB(fvp), VTOSMB(tdvp), tcnp->cn_nameptr,
		    (int)tcnp->cn_namelen, &scred);
		if (error == 0) {
			// The node is hashed under its old name and its path is built from it. It is retired
			// instead of being renamed, and a lookup of the new name builds a fresh node.
			smbfs_nodegone(VTOSMB(fvp));
			// The old name is gone on the server.
			cache_purge(fvp);
			VN_KNOTE(fdvp, NOTE_WRITE);
			VN_KNOTE(fvp, NOTE_RENAME);
			if (fvp->v_type == VDIR) {
				// For a directory, the names cached in its old parent are dropped too, and those
				// in the new parent if a directory was replaced there.
				cache_purge(fdvp);
				if (tvp != nullptr && tvp->v_type == VDIR)
					cache_purge(tdvp);
			}
		}
		// Dropped after a failed rename as well, since the target may already have been removed.
		smbfs_attr_cacheremove(VTOSMB(fdvp));
		smbfs_attr_cacheremove(VTOSMB(tdvp));
	}
out:
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

// Serves link and symlink alike, as the table below shows. genfs_eopnotsupp releases the vnodes
// passed with the operation, which a bare return would leak.
int
smbfs_link(void *v)
{
	(void)genfs_eopnotsupp(v);
	return EOPNOTSUPP;
}

int
smbfs_print(void *v)
{
	struct vop_print_args {
		const struct vnodeop_desc *a_desc;
		struct vnode *a_vp;
	} *ap = (struct vop_print_args *)v;
	struct smbnode *np = VTOSMB(ap->a_vp);
	printf("tag VT_SMBFS, name = %.*s, parent = %p, open = %d\n", (int)np->n_nmlen,
	    np->n_name, np->n_parent, (np->n_flag & NOPEN) != 0);
	return 0;
}

int
smbfs_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	register_t *retval = ap->a_retval;
	switch (ap->a_name) {
	case 1:		// link max
		*retval = 0;
		return 0;
	case 4:		// name max
		*retval = (register_t)ap->a_vp->v_mount->mnt_stat.f_namemax;
		return 0;
	case 5:		// path max
		*retval = 800;
		return 0;
	case 6:		// pipe buffer
		*retval = 512;
		return 0;
	case 10:	// synchronous I/O
		*retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

// Pairs of operation and function, ended by a null pair. An operation not listed falls to the
// default entry, vn_default_error.
const struct vnodeopv_entry_desc smbfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, smbfs_lookup},
	{&vop_create_desc, smbfs_create},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, smbfs_open},
	{&vop_close_desc, smbfs_close},
	{&vop_access_desc, smbfs_access},
	{&vop_getattr_desc, smbfs_getattr},
	{&vop_setattr_desc, smbfs_setattr},
	{&vop_read_desc, smbfs_read},
	{&vop_write_desc, smbfs_write},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, smbfs_kqfilter},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_seek_desc, genfs_seek},
	{&vop_fsync_desc, smbfs_fsync},
	{&vop_remove_desc, smbfs_remove},
	{&vop_link_desc, smbfs_link},
	{&vop_rename_desc, smbfs_rename},
	{&vop_mkdir_desc, smbfs_mkdir},
	{&vop_rmdir_desc, smbfs_rmdir},
	{&vop_symlink_desc, smbfs_link},
	{&vop_readdir_desc, smbfs_readdir},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, smbfs_inactive},
	{&vop_reclaim_desc, smbfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_print_desc, smbfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, smbfs_pathconf},
	{&vop_advlock_desc, smbfs_advlock},
	{&vop_strategy_desc, smbfs_strategy},
	{&vop_getpages_desc, smbfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

} // namespace

// Ties the table to smbfs_vnodeop_p, the vector the kernel fills in from it when the file system
// is attached.
const struct vnodeopv_desc smbfs_vnodeop_opv_desc = {&smbfs_vnodeop_p, smbfs_vnodeop_entries};

// Reading and writing go straight to the server at the caller's offset.
int
smbfs_readvnode(struct vnode *vp, struct uio *uio, kauth_cred_t cred)
{
	struct smbnode *np = VTOSMB(vp);
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	struct smb_cred scred = {curlwp, cred};
	if (vp->v_type == VREG) {
		// Without NOPEN, n_fid does not name a handle.
		if ((np->n_flag & NOPEN) == 0)
			return EBADF;
		// A page-in must not throw away the pages it fills.
		if (np->n_pagein == 0) {
			// An ordinary read checks the pages' age as smbfs_open does, and writes back and drops
			// them if the file has changed. The write-back also brings data stored through a
			// mapping to the server before it is read from there.
			struct vattr va;
			int error;
			if (np->n_flag & NMODIFIED)
				smbfs_attr_cacheremove(np);
			if ((error = VOP_GETATTR(vp, &va, cred)) != 0)
				return error;
			if (va.va_mtime.tv_sec != np->n_pgmtime) {
				if (vp->v_uobj.uo_npages != 0 &&
				    (error = smbfs_vinvalbuf(vp, V_SAVE, cred, curlwp, true)) != 0)
					return error;
				np->n_pgmtime = va.va_mtime.tv_sec;
			}
		}
		return smb_read(ssof(vp), np->n_fid, uio, &scred);
	}
	// A listing: one 528-byte entry per slot; "." and ".." first, then the
	// server's entries from index 2.
	if (uio->uio_resid < DIRENT_SIZE)
		return EINVAL;
	// For example, offset 1584 and room for 2000 bytes give entry index 3 and three entries; the
	// remaining 416 bytes stay unused.
	int offset = (int)(uio->uio_offset / DIRENT_SIZE);
	int count = (int)(uio->uio_resid / DIRENT_SIZE);
	struct dirent de;
	int error = 0;
	while (count > 0 && offset < 2) {
		memset(&de, 0, sizeof(de));
		de.d_type = DT_DIR;
		de.d_reclen = DIRENT_SIZE;
		if (offset == 0) {
			de.d_fileno = np->n_ino;
			de.d_namlen = 1;
			de.d_name[0] = '.';
		} else {
			// The root has no parent node to ask, so its ".." reports the fixed number 2.
			de.d_fileno = np->n_parent != nullptr ? VTOSMB(np->n_parent)->n_ino : 2;
			de.d_namlen = 2;
			de.d_name[0] = de.d_name[1] = '.';
		}
		if ((error = uiomove(&de, DIRENT_SIZE, uio)) != 0)
			return error;
		offset++;
		count--;
	}
	if (count == 0)
		return 0;
	// n_dirofs is the index of the entry the open search delivers next. A reader that continues
	// where it stopped goes on with that search; any other offset needs a new one.
	if (np->n_dirseq == nullptr || np->n_dirofs != offset) {
		closesearch(np, &scred);
		error = smbfs_findopen(np, "*", 1, SMB_FA_SYSTEM | SMB_FA_HIDDEN | SMB_FA_DIR,
		    &scred, &np->n_dirseq);
		if (error)
			return error;
		np->n_dirofs = 2;
		// A new search starts at index 2 and cannot jump, so entries are fetched and dropped up to
		// the wanted one: for index 5, three of them. Running out of entries here is the end of
		// the directory, not an error.
		while (np->n_dirofs < offset) {
			error = smbfs_findnext(np->n_dirseq, offset - np->n_dirofs, &scred);
			if (error) {
				closesearch(np, &scred);
				return error == ENOENT ? 0 : error;
			}
			np->n_dirofs++;
		}
	}
	struct smbfs_fctx *ctx = np->n_dirseq;
	for (; count > 0; count--) {
		error = smbfs_findnext(ctx, count, &scred);
		if (error) {
			if (error == ENOENT)
				error = 0;
			break;
		}
		// Counted before the copy. If uiomove fails, n_dirofs is ahead of the caller's offset, and
		// a retry at that offset starts a new search instead of losing the entry.
		np->n_dirofs++;
		memset(&de, 0, sizeof(de));
		de.d_fileno = ctx->f_attr.fa_ino;
		de.d_reclen = DIRENT_SIZE;
		de.d_type = (ctx->f_attr.fa_attr & SMB_FA_DIR) ? DT_DIR : DT_REG;
		de.d_namlen = (uint16_t)ctx->f_nmlen;
		memcpy(de.d_name, ctx->f_name, (size_t)ctx->f_nmlen);
		if ((error = uiomove(&de, DIRENT_SIZE, uio)) != 0)
			break;
	}
	return error;
}

int
smbfs_writevnode(struct vnode *vp, struct uio *uio, kauth_cred_t cred, int ioflag)
{
	struct smbnode *np = VTOSMB(vp);
	if (uio->uio_offset < 0)
		return EINVAL;
	if ((ioflag & (IO_APPEND | IO_SYNC)) && (np->n_flag & NMODIFIED)) {
		// Cached data the server may not hold go out before the write.
		smbfs_attr_cacheremove(np);
		int error = smbfs_vinvalbuf(vp, V_SAVE, cred, curlwp, true);
		if (error)
			return error;
	}
	// The append position is the node's own idea of the size, so it is taken after the flush
	// above.
	if (ioflag & IO_APPEND)
		uio->uio_offset = (off_t)np->n_size;
	if (uio->uio_resid == 0)
		return 0;
	if ((np->n_flag & NOPEN) == 0)
		return EBADF;
	struct smb_cred scred = {curlwp, cred};
	const ssize_t resid = uio->uio_resid;
	const uint64_t oldsize = np->n_size;
	int error = smb_write(ssof(vp), np->n_fid, uio, &scred);
	// Judged by how far uio_offset moved, so a write that failed half-way still counts for what
	// was sent. With n_size 1000, 500 bytes written at 800 end at 1300, the new size; 100 bytes at
	// 800 leave it at 1000.
	if (uio->uio_offset > 0 && (uint64_t)uio->uio_offset > np->n_size) {
		np->n_size = (uint64_t)uio->uio_offset;
		smbfs_setsize(vp, np->n_size);
	}
	// Watchers are told only if some data went out, even when an error is returned.
	if (uio->uio_resid != resid)
		VN_KNOTE(vp, (long)NOTE_WRITE | (np->n_size > oldsize ? (long)NOTE_EXTEND : 0L));
	return error;
}
