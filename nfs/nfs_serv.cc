// The server's procedures: one routine per NFS procedure, each decoding
// its arguments, resolving handles and names, working through the VFS and
// building its reply for version 2 or 3.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/dirent.h"
#include "sys/buf.h"
#include "sys/uio.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "kern/vfs_syscalls.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_srv.h"

// Serves NFS version 2 and 3 requests against local file systems. A typical handler decodes its
// arguments through a struct srv cursor, turns the file handle into a vnode, calls the VFS and
// writes the answer through the same struct. Arguments that end early set a flag, which handlers
// test so they can release what they hold and drop the request. Decoding has to be finished before
// srv_reply, because that frees the request. The last part holds writes for a short time per
// socket, merges neighbouring ones and answers them later from queues guarded by nfsd_lock.
uint32_t nfsrv_writeverf[2];
// When false, nfsrv_read goes straight to read_clusters and copies. When true, copying is still
// the fallback if read_loan answers EBUSY.
bool nfsd_use_loan = true;

namespace {

// Selectors that nfsrv_pathconf hands to VOP_PATHCONF, so the values must agree with what the file
// systems' pathconf code expects.
enum : int { PC_LINK_MAX = 1, PC_NAME_MAX = 4, PC_CHOWN_RESTRICTED = 7, PC_NO_TRUNC = 8 };
// Records of this type are left out of directory replies by readdir_common, just like records
// whose file number is 0.
constexpr int DT_WHT = 14;

// The state of one procedure: the request, its position, the reply.
struct srv {
	// Owns the request chain through nd_mrep until srv_reply or srv_drop frees it and clears the
	// pointer, so a later cleanup cannot free it twice.
	struct nfsrv_request *nd;
	struct nfssvc_sock *slp;
	struct lwp *l;
	// Picks the wire format of the whole reply. nfsrv_noop clears it to get a reply without a body
	// whatever version the client used.
	bool	v3;
	// The parse position, an mbuf and a byte pointer inside it. The two move together and are
	// meaningless once the request has been freed.
	struct mbuf *md;
	char	*dpos;
	// Head of the reply and the mbuf now being filled. Both stay null until srv_reply has made the
	// header, so nothing can be built before that.
	struct mbuf *mreq, *mb;
	char	*bpos;
	// Sticky: once a decode runs out of data it stays set. It is tested before the error value,
	// since a truncated request is dropped, not answered.
	bool	truncated;
};

// Allocates nothing and takes no references, so a handler may return right after it without
// cleanup. gathered_reply also uses it merely to build a reply, with a null lwp and a request that
// is already consumed.
void
srv_begin(struct srv *s, struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l)
{
	s->nd = nd;
	s->slp = slp;
	s->l = l;
	s->v3 = (nd->nd_flag & ND_NFSV3) != 0;
	s->md = nd->nd_md;
	s->dpos = nd->nd_dpos;
	s->mreq = s->mb = nullptr;
	s->bpos = nullptr;
	s->truncated = false;
}

// Returns a pointer to that many consecutive words, still in network byte order, and moves the
// position past them. A null return also sets the truncated flag, so callers can test either one.
uint32_t *
dissect(struct srv *s, int words)
{
	uint32_t *tl = (uint32_t *)nfsm_dissect(&s->md, &s->dpos, words * NFSX_UNSIGNED);
	if (tl == nullptr)
		s->truncated = true;
	return tl;
}

// Drops a request whose arguments ended early: no reply.
int
srv_drop(struct srv *s)
{
	// The caller must already have given up its vnodes and lookup state. Clearing nd_mrep marks
	// the chain as gone for whoever handles the request next.
	m_freem(s->nd->nd_mrep);
	s->nd->nd_mrep = nullptr;
	return EBADRPC;
}

// The reply header with the status; true when the body is to follow.
bool
srv_reply(struct srv *s, int siz, int error, struct mbuf **mrq)
{
	// The status is also left in the request itself, beyond the encoded header, for code that
	// looks at nd_repstat afterwards.
	s->nd->nd_repstat = error;
	// A version 2 failure is a bare status, so no room is asked for a body that will not follow.
	if (error && !s->v3)
		siz = 0;
	nfs_rephead(siz, s->nd, s->slp, error, 0, &s->mreq, &s->mb, &s->bpos);
	// From here on pointers obtained from dissect are dead. Handlers copy offsets, lengths and
	// flags into locals before they reply.
	m_freem(s->nd->nd_mrep);
	s->nd->nd_mrep = nullptr;
	*mrq = s->mreq;
	// Version 3 failures still carry attributes, so a true result does not mean success: callers
	// append the attribute part and then check error themselves before adding the success fields.
	// A version 2 error, or EBADRPC in either version, ends with the header.
	if (error && (!s->v3 || error == EBADRPC))
		return false;
	// An authentication refusal has no NFS body.
	if (error & NFSERR_AUTHERR)
		return false;
	return true;
}

// Reserves words at the end of the reply and advances the build position. The words are not
// cleared here, so the caller has to fill each one it asks for.
uint32_t *
build(struct srv *s, int words)
{
	return (uint32_t *)nfsm_build(&s->mb, &s->bpos, words * NFSX_UNSIGNED);
}

void
put32(struct srv *s, uint32_t v)
{
	*build(s, 1) = htonl(v);
}

// High word first, as XDR wants it: 0x100000002 goes out as the words 1 and 2.
void
put64(struct srv *s, uint64_t v)
{
	uint32_t *tl = build(s, 2);
	tl[0] = htonl((uint32_t)(v >> 32));
	tl[1] = htonl((uint32_t)v);
}

// The size differs by version, and nfsm_srvfattr fills the reserved area by the flags in the
// request, not by s->v3, so the two have to agree when this is called.
void
fattr(struct srv *s, const struct vattr *va)
{
	uint32_t *fp = build(s, (s->v3 ? NFSX_V3FATTR : NFSX_V2FATTR) / NFSX_UNSIGNED);
	nfsm_srvfattr(s->nd, va, fp);
}

// An optional attribute block: a nonzero err writes the single word 0 and never looks at va, which
// is why callers without attributes may pass 1 and nullptr.
void
postopattr(struct srv *s, int err, const struct vattr *va)
{
	if (err) {
		put32(s, 0);
		return;
	}
	put32(s, 1);
	fattr(s, va);
}

// Lets a client tell whether its cached copy was current before the operation. The part before is
// short: a flag, an 8-byte size and two 8-byte times, 28 bytes in all, while the part after is a
// full optional attribute block. Handlers start their result variables at 1, so whatever was never
// fetched is sent as absent.
void
wcc(struct srv *s, int beforeerr, const struct vattr *before, int aftererr,
    const struct vattr *after)
{
	if (beforeerr) {
		put32(s, 0);
	} else {
		put32(s, 1);
		put64(s, before->va_size);
		uint32_t *tl = build(s, 4);
		tl[0] = htonl((uint32_t)before->va_mtime.tv_sec);
		tl[1] = htonl((uint32_t)before->va_mtime.tv_nsec);
		tl[2] = htonl((uint32_t)before->va_ctime.tv_sec);
		tl[3] = htonl((uint32_t)before->va_ctime.tv_nsec);
	}
	postopattr(s, aftererr, after);
}

void
putfh(struct srv *s, const struct nfsrvfh *fh)
{
	nfsm_srvfhtom(&s->mb, &s->bpos, fh, s->v3);
}

// The handle of the request: 0, EBADRPC for a bad length (answered),
// or a dropped request (s->truncated).
int
getfh(struct srv *s, struct nfsrvfh *fh)
{
	// Two outcomes are kept apart: a handle of bad length comes back as an error to be answered,
	// while missing bytes set the flag and lead to a drop.
	bool trunc;
	int error = nfsm_srvmtofh(&s->md, &s->dpos, s->v3, fh, &trunc);
	if (trunc)
		s->truncated = true;
	return error;
}

// A name's length: ENAMETOOLONG above 255 (answered, status alone).
int
getnamelen(struct srv *s, uint32_t *len)
{
	// When the word is missing this returns EBADRPC with the flag set, so callers test the flag
	// first. A length of 255 passes and 256 gives ENAMETOOLONG; the name's bytes are left unread
	// for srv_namei.
	uint32_t *tl = dissect(s, 1);
	if (tl == nullptr)
		return EBADRPC;
	*len = ntohl(*tl);
	return *len > NAME_MAX ? ENAMETOOLONG : 0;
}

// With lock true the vnode comes back locked and is given up with vput. With lock false it is only
// referenced and needs vrele, as in nfsrv_link. On an error there is nothing to release.
int
fhtovp(struct srv *s, struct nfsrvfh *fh, bool lock, struct vnode **vpp, int *rdonly,
    bool pub = false)
{
	return nfsrv_fhtovp(fh, lock, vpp, s->nd->nd_cr, s->slp, s->nd->nd_nam, rdonly,
	    s->nd->nd_flag & (ND_KERBNICK | ND_KERBFULL), pub);
}

// Reads the name from the request at the current position and looks it up. `dirp` can be set even
// when the lookup fails, and then carries a reference the caller must drop; the path buffer stays
// in ndp until nd_release.
int
srv_namei(struct srv *s, struct nameidata *ndp, struct nfsrvfh *fh, uint32_t len,
    struct vnode **dirp, bool pub = false)
{
	bool trunc;
	int error = nfs_namei(ndp, fh, len, s->slp, s->nd->nd_nam, &s->md, &s->dpos, dirp, s->l,
	    s->nd->nd_flag & (ND_KERBNICK | ND_KERBFULL), pub, &trunc);
	if (trunc)
		s->truncated = true;
	return error;
}

// The zeroing matters: it leaves ni_pathbuf null, so nd_release can be called after a lookup that
// failed before it made a buffer.
void
nd_prepare(struct nameidata *ndp, enum nameiop op, int flags, kauth_cred_t cred)
{
	memset(ndp, 0, sizeof(*ndp));
	ndp->ni_cnd.cn_nameiop = op;
	ndp->ni_cnd.cn_flags = flags;
	ndp->ni_cnd.cn_cred = cred;
}

// Clearing the pointer makes a second call harmless. It must come after the last use of the
// component name, since VOP_ABORTOP and the naming operations still receive ni_cnd.
void
nd_release(struct nameidata *ndp)
{
	if (ndp->ni_pathbuf != nullptr) {
		pathbuf_destroy(ndp->ni_pathbuf);
		ndp->ni_pathbuf = nullptr;
	}
}

// Gives up a create, delete or rename lookup that returned its parent
// locked (and perhaps the result).
void
abort_lookup(struct nameidata *ndp)
{
	// The file system is told first, while the parent is still held. If parent and result are the
	// same vnode there are two references but one lock, so one release is a plain vrele and the
	// vput of ni_vp drops the lock along with the other reference.
	VOP_ABORTOP(ndp->ni_dvp, &ndp->ni_cnd);
	if (ndp->ni_dvp == ndp->ni_vp)
		vrele(ndp->ni_dvp);
	else
		vput(ndp->ni_dvp);
	if (ndp->ni_vp != nullptr)
		vput(ndp->ni_vp);
	ndp->ni_dvp = ndp->ni_vp = nullptr;
}

// The same for a lookup that returned only its parent locked.
void
abort_nolock(struct nameidata *ndp)
{
	VOP_ABORTOP(ndp->ni_dvp, &ndp->ni_cnd);
	// Here a result that differs from the parent is referenced but not locked and gets vrele; vput
	// on it would release a lock nobody took. When both are the same vnode, the parent's lock is
	// dropped through ni_vp.
	if (ndp->ni_dvp == ndp->ni_vp) {
		vrele(ndp->ni_dvp);
		vput(ndp->ni_vp);
	} else {
		vput(ndp->ni_dvp);
		if (ndp->ni_vp != nullptr)
			vrele(ndp->ni_vp);
	}
	ndp->ni_dvp = ndp->ni_vp = nullptr;
}

// Bytes at the build position, zero-padded to a word, in clusters.
void
putbytes(struct srv *s, const void *p, uint32_t len)
{
	// Copies in pieces because names may not fit the current mbuf. For a 5-byte name the padded
	// size is 8. With 8 bytes free one pass writes 5 bytes and 3 zeros; with only 4 free, the
	// first pass writes 4 and a new mbuf takes the last byte and 3 zeros.
	const char *c = (const char *)p;
	const uint32_t padded = nfsm_rndup(len);
	uint32_t done = 0;
	while (done < padded) {
		if (M_TRAILINGSPACE(s->mb) < NFSX_UNSIGNED) {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			if (padded - done > (uint32_t)MLEN)
				m_clget(n, M_WAIT);
			n->m_len = 0;
			s->mb->m_next = n;
			s->mb = n;
		}
		// Rounding the room down to whole words keeps the build position aligned for the words
		// that follow, and keeps the padding in the same piece as the last data byte.
		const uint32_t room = (uint32_t)M_TRAILINGSPACE(s->mb) & ~3u;
		const uint32_t n = MIN(room, padded - done);
		char *dst = mtod(s->mb, char *) + s->mb->m_len;
		const uint32_t data = done < len ? MIN(n, len - done) : 0;
		memcpy(dst, c + done, data);
		memset(dst + data, 0, n - data);
		s->mb->m_len += (int)n;
		// nfsm_build continues from bpos, so it must follow the length updated just above;
		// otherwise the next word would overwrite these bytes.
		s->bpos = dst + n;
		done += n;
	}
}

// The caller must hold a reference but not the lock, since the lock is taken here. Each naming
// handler therefore calls it after the operation has let go of the parent.
int
dirattr(struct vnode *dirp, struct vattr *va, kauth_cred_t cred)
{
	vn_lock(dirp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(dirp, va, cred);
	VOP_UNLOCK(dirp);
	return error;
}

// The directory's attributes just after a lookup that may have left it
// locked as the parent.
int
dirattr_after(struct vnode *dirp, const struct nameidata *ndp, int lookuperr, struct vattr *va,
    kauth_cred_t cred)
{
	// A successful lookup with this directory as its parent has left it locked; locking it again
	// through dirattr would wait on ourselves.
	if (lookuperr == 0 && ndp->ni_dvp == dirp)
		return VOP_GETATTR(dirp, va, cred);
	return dirattr(dirp, va, cred);
}

// Either sign is enough: a sender address kept with the request itself, or a datagram socket
// behind it. The socket pointers are checked because slp or its socket may be absent.
bool
is_datagram(struct srv *s)
{
	return s->nd->nd_nam2 != nullptr ||
	    (s->slp != nullptr && s->slp->ns_so != nullptr && s->slp->ns_so->so_type == SOCK_DGRAM);
}

int
maxxfer(struct srv *s)
{
	if (!s->v3)
		return NFS_V2MAXDATA;
	// Limits both reads and directory replies, and agrees with the sizes nfsrv_fsinfo advertises.
	// 61440 is 60 times 1024, so rounding a smaller count up to 1024 in readdir_common stays
	// within it.
	return is_datagram(s) ? 61440 : NFS_MAXDATA;
}

// A sattr3 into `va`; false when the request ended.
bool
get_sattr3(struct srv *s, struct vattr *va)
{
	uint32_t *tl;
	if ((tl = dissect(s, 1)) == nullptr)
		return false;
	// Each field is a flag word followed by the value only when the flag is set. Fields not sent
	// keep the VNOVAL that vattr_null gave them, so the caller must have run that first.
	if (*tl == nfs_true) {
		if ((tl = dissect(s, 1)) == nullptr)
			return false;
		va->va_mode = ntohl(*tl) & 07777;
	}
	if ((tl = dissect(s, 1)) == nullptr)
		return false;
	if (*tl == nfs_true) {
		if ((tl = dissect(s, 1)) == nullptr)
			return false;
		va->va_uid = ntohl(*tl);
	}
	if ((tl = dissect(s, 1)) == nullptr)
		return false;
	if (*tl == nfs_true) {
		if ((tl = dissect(s, 1)) == nullptr)
			return false;
		va->va_gid = ntohl(*tl);
	}
	if ((tl = dissect(s, 1)) == nullptr)
		return false;
	if (*tl == nfs_true) {
		if ((tl = dissect(s, 2)) == nullptr)
			return false;
		va->va_size = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
	}
	for (int which = 0; which < 2; which++) {
		if ((tl = dissect(s, 1)) == nullptr)
			return false;
		struct timespec *ts = which == 0 ? &va->va_atime : &va->va_mtime;
		// A selector other than 1 or 2 has no data behind it and leaves the time alone, so nothing
		// more may be consumed.
		switch (ntohl(*tl)) {
		case 1:
			getnanotime(ts);
			va->va_vaflags |= 1;	// set to now
			break;
		case 2:
			if ((tl = dissect(s, 2)) == nullptr)
				return false;
			ts->tv_sec = ntohl(tl[0]);
			ts->tv_nsec = ntohl(tl[1]);
			// The access time comes first in the loop and may have set the flag. An explicit
			// modification time takes it back, so that the pair is not treated as a plain "now"
			// request.
			if (which == 1)
				va->va_vaflags &= ~1u;
			break;
		default:
			break;
		}
	}
	return true;
}

// The version-2 sattr: what a field of -1 leaves alone.
bool
get_sattr2(struct srv *s, struct vattr *va, uint32_t *modep, uint32_t *sizep)
{
	uint32_t *sp = dissect(s, 8);
	if (sp == nullptr)
		return false;
	// The raw words are handed out as well, because nfsrv_create needs the file type bits that the
	// mask below removes and reads the size word as a device number for special files.
	if (modep != nullptr)
		*modep = ntohl(sp[0]);
	if (sizep != nullptr)
		*sizep = ntohl(sp[3]);
	// Only the low 16 bits are compared, so both 0xffff and 0xffffffff mean that the mode is left
	// alone.
	if ((ntohl(sp[0]) & 0xffff) != 0xffff)
		va->va_mode = ntohl(sp[0]) & 07777;
	if (sp[1] != nfs_xdrneg1)
		va->va_uid = ntohl(sp[1]);
	if (sp[2] != nfs_xdrneg1)
		va->va_gid = ntohl(sp[2]);
	if (sp[3] != nfs_xdrneg1)
		va->va_size = ntohl(sp[3]);
	if (sp[4] != nfs_xdrneg1) {
		va->va_atime.tv_sec = ntohl(sp[4]);
		va->va_atime.tv_nsec = 0;
	}
	if (sp[6] != nfs_xdrneg1) {
		va->va_mtime.tv_sec = ntohl(sp[6]);
		// Version 2 carries microseconds: 250000 becomes 250000000 nanoseconds. An all-ones
		// fraction counts as zero.
		va->va_mtime.tv_nsec = sp[7] == 0xffffffffu ? 0 : (long)ntohl(sp[7]) * 1000;
	}
	return true;
}

// Procedures.

int
nfsrv_null(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l, struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	(void)srv_reply(&s, 0, NFSERR_RETVOID, mrq);
	return 0;
}

int
nfsrv_noop(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l, struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	const int error = nd->nd_repstat != 0 ? nd->nd_repstat : EPROCUNAVAIL;
	// Without a version 3 form srv_reply returns no body, which suits a call whose reply layout is
	// unknown. A status already put in the request wins over EPROCUNAVAIL.
	s.v3 = false;
	(void)srv_reply(&s, 0, error, mrq);
	return 0;
}

int
nfsrv_getattr(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va;
	int rdonly;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		(void)srv_reply(&s, 0, error, mrq);
		return 0;
	}
	error = VOP_GETATTR(vp, &va, nd->nd_cr);
	// The lock and reference go before the reply is built, as the attributes are by then in a
	// local copy.
	vput(vp);
	if (srv_reply(&s, NFSX_V3FATTR, error, mrq) && error == 0)
		fattr(&s, &va);
	return 0;
}

int
nfsrv_setattr(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va, preat;
	int rdonly, preat_ret = 1, postat_ret = 1;
	bool guard = false;
	struct timespec guardtime = {};
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error) {
		(void)srv_reply(&s, 0, error, mrq);
		return 0;
	}
	// All the arguments, the guard included, are read before the vnode is fetched, so that a
	// truncated request can be dropped without anything to unlock.
	vattr_null(&va);
	if (s.v3) {
		if (!get_sattr3(&s, &va))
			return srv_drop(&s);
		uint32_t *tl = dissect(&s, 1);
		if (tl == nullptr)
			return srv_drop(&s);
		guard = *tl == nfs_true;
		if (guard) {
			if ((tl = dissect(&s, 2)) == nullptr)
				return srv_drop(&s);
			guardtime.tv_sec = ntohl(tl[0]);
			guardtime.tv_nsec = ntohl(tl[1]);
		}
	} else if (!get_sattr2(&s, &va, nullptr, nullptr)) {
		return srv_drop(&s);
	}
	error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, 2 * NFSX_UNSIGNED, error, mrq))
			wcc(&s, 1, nullptr, 1, nullptr);
		return 0;
	}
	if (s.v3) {
		error = preat_ret = VOP_GETATTR(vp, &preat, nd->nd_cr);
		// The client may demand that the file still has the change time it last saw. Both seconds
		// and nanoseconds must match, and the vnode stays locked from this test until VOP_SETATTR,
		// so no other change slips in between.
		if (error == 0 && guard && (preat.va_ctime.tv_sec != guardtime.tv_sec ||
		    preat.va_ctime.tv_nsec != guardtime.tv_nsec))
			error = NFSERR_NOT_SYNC;
		if (error) {
			vput(vp);
			if (srv_reply(&s, NFSX_V3WCCDATA, error, mrq))
				wcc(&s, preat_ret, &preat, 1, nullptr);
			return 0;
		}
	}
	// Without a size change only a read-only export or mount is refused here, and permission for
	// the other attributes is left to VOP_SETATTR. A size change is a truncation, so it needs
	// write access and is refused for a directory.
	if (va.va_size == (uint64_t)VNOVAL) {
		if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY))
			error = EROFS;
	} else if (vp->v_type == VDIR) {
		error = EISDIR;
	} else {
		error = nfsrv_access(vp, VWRITE, nd->nd_cr, rdonly, l, 0);
	}
	if (error == 0) {
		error = VOP_SETATTR(vp, &va, nd->nd_cr);
		// va is reused for the resulting attributes, fetched even when the change failed because a
		// version 3 reply reports them in both cases.
		postat_ret = VOP_GETATTR(vp, &va, nd->nd_cr);
		if (error == 0)
			error = postat_ret;
	}
	vput(vp);
	if (!srv_reply(&s, NFSX_V3WCCDATA, error, mrq))
		return 0;
	if (s.v3)
		wcc(&s, preat_ret, &preat, postat_ret, &va);
	else
		fattr(&s, &va);
	return 0;
}

int
nfsrv_lookup(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh, nfh;
	struct nameidata ni;
	struct vnode *dirp = nullptr, *vp = nullptr;
	struct vattr va, dirattrs;
	int dirattr_ret = 1;
	uint32_t len;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = getnamelen(&s, &len);
	if (s.truncated)
		return srv_drop(&s);
	if (error) {
		// A version-3 failure keeps its (empty) directory attributes.
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	// The public handle lets a client look up names without mounting first; it brings the index
	// file and the mount check below into play.
	const bool pub = nfs_ispublicfh(&fh);
	nd_prepare(&ni, LOOKUP, LOCKLEAF, nd->nd_cr);
	error = srv_namei(&s, &ni, &fh, len, &dirp, pub);
	if (s.truncated) {
		if (dirp != nullptr)
			vrele(dirp);
		if (error == 0)
			vput(ni.ni_vp);
		nd_release(&ni);
		return srv_drop(&s);
	}
	if (error == 0) {
		vp = ni.ni_vp;
		if (pub) {
			if (vp->v_type == VDIR && nfs_pub.np_index != nullptr) {
				struct pathbuf *ipb = pathbuf_create(nfs_pub.np_index);
				if (ipb != nullptr) {
					struct nameidata ind;
					nd_prepare(&ind, LOOKUP, LOCKLEAF, nd->nd_cr);
					ind.ni_pathbuf = ipb;
					// The index lookup starts in this directory and does its own locking, so our
					// lock is dropped first and taken again if the index name is not found. In
					// that case the directory itself remains the answer.
					VOP_UNLOCK(vp);
					if (lookup_for_nfsd(&ind, vp, 1) == 0) {
						// The index file is the answer; its directory
						// gives the directory attributes.
						vrele(dirp);
						// The directory's reference moves from vp to dirp and is dropped with it
						// below; nothing is released twice.
						dirp = vp;
						vp = ind.ni_vp;
					} else {
						vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
					}
					pathbuf_destroy(ipb);
				}
			}
			// A lookup from the public handle must end on the public file system. Leaving it by
			// way of a mount point or a link is answered with EPERM.
			if (vp->v_mount != nfs_pub.np_mount) {
				vput(vp);
				vp = nullptr;
				error = EPERM;
			}
		}
	}
	if (dirp != nullptr) {
		// If the name resolved to the directory itself, such as ".", it is already locked and is
		// queried directly; otherwise dirattr takes the lock.
		if (s.v3)
			dirattr_ret = vp == dirp ? VOP_GETATTR(dirp, &dirattrs, nd->nd_cr) :
			    dirattr(dirp, &dirattrs, nd->nd_cr);
		vrele(dirp);
	}
	nd_release(&ni);
	if (error) {
		if (srv_reply(&s, NFSX_V3POSTOPATTR, error, mrq))
			postopattr(&s, dirattr_ret, &dirattrs);
		return 0;
	}
	// Done while the vnode is still locked, so the handle and the attributes describe the same
	// state.
	error = nfsrv_composefh(vp, &nfh, s.v3);
	if (error == 0)
		error = VOP_GETATTR(vp, &va, nd->nd_cr);
	vput(vp);
	if (!srv_reply(&s, NFSX_V3FHMAX + 2 * NFSX_V3POSTOPATTR, error, mrq))
		return 0;
	if (error) {
		postopattr(&s, dirattr_ret, &dirattrs);
		return 0;
	}
	// The version 2 reply is the handle and the file's attributes; version 3 marks the attributes
	// as optional and adds those of the directory.
	putfh(&s, &nfh);
	if (s.v3) {
		postopattr(&s, 0, &va);
		postopattr(&s, dirattr_ret, &dirattrs);
	} else {
		fattr(&s, &va);
	}
	return 0;
}

int
nfsrv3_access(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va;
	int rdonly;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	// The mask is read before the vnode is looked up, so a request that ends here holds nothing.
	// The pointer stays usable because the request is not freed until srv_reply.
	uint32_t *tl = error == 0 ? dissect(&s, 1) : nullptr;
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	const uint32_t want = ntohl(*tl);
	uint32_t got = 0;
	// Bits are granted by trying the matching access check. With a mask of 0x1f on a directory the
	// client may read and search but not write, 0x3 is returned: one refused write check withholds
	// 0x4, 0x8 and 0x10 together.
	if ((want & 0x1) && nfsrv_access(vp, VREAD, nd->nd_cr, rdonly, l, 0) == 0)
		got |= 0x1;
	if (vp->v_type == VDIR) {
		if ((want & 0x1c) && nfsrv_access(vp, VWRITE, nd->nd_cr, rdonly, l, 0) == 0)
			got |= want & 0x1c;
		if ((want & 0x2) && nfsrv_access(vp, VEXEC, nd->nd_cr, rdonly, l, 0) == 0)
			got |= 0x2;
	} else {
		// For other files, bits 0x4 and 0x8 share one write check and 0x20 depends on execute
		// permission. The directory bits 0x2 and 0x10 are never granted here, even if asked for.
		if ((want & 0xc) && nfsrv_access(vp, VWRITE, nd->nd_cr, rdonly, l, 0) == 0)
			got |= want & 0xc;
		if ((want & 0x20) && nfsrv_access(vp, VEXEC, nd->nd_cr, rdonly, l, 0) == 0)
			got |= 0x20;
	}
	// A refused permission is not an error of the call. The status is 0 and the refusal shows as
	// missing bits.
	const int getret = VOP_GETATTR(vp, &va, nd->nd_cr);
	vput(vp);
	(void)srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_UNSIGNED, 0, mrq);
	postopattr(&s, getret, &va);
	put32(&s, got);
	return 0;
}

int
nfsrv_readlink(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va;
	int rdonly, getret = 1;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	// The link is read into the cluster that goes into the reply.
	struct mbuf *lm = m_get(M_WAIT, MT_DATA);
	// A plain mbuf is too small for a path of MAXPATHLEN bytes, so storage of cluster size is
	// attached before the read.
	m_clget(lm, M_WAIT);
	struct iovec iov = {mtod(lm, char *), MAXPATHLEN};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = MAXPATHLEN;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	if (vp->v_type != VLNK)
		error = s.v3 ? EINVAL : ENXIO;
	else
		error = VOP_READLINK(vp, &uio, nd->nd_cr);
	getret = VOP_GETATTR(vp, &va, nd->nd_cr);
	vput(vp);
	// If the vnode is no link, or nothing was read, the residual is untouched and the length is 0.
	const int len = MAXPATHLEN - uio.uio_resid;
	if (srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_UNSIGNED + len, error, mrq)) {
		if (s.v3)
			postopattr(&s, getret, &va);
		if (error == 0) {
			put32(&s, (uint32_t)len);
			lm->m_len = len;
			// The target is padded with zeros to whole words, but the count word sent before it
			// has the true length: 5 bytes are announced as 5 and occupy 8.
			memset(mtod(lm, char *) + len, 0, nfsm_rndup(len) - len);
			lm->m_len = (int)nfsm_rndup(len);
			s.mb->m_next = lm;
			s.mb = lm;
			s.bpos = mtod(lm, char *) + lm->m_len;
			// The reply owns the mbuf now; clearing the pointer keeps the m_freem below from
			// freeing it. On the other paths that call gives it back.
			lm = nullptr;
		}
	}
	m_freem(lm);
	return 0;
}

// Loans the file's pages under [off, off + cnt) into an mbuf, mapped
// read-only: no copy of the data. EBUSY when the caller is to copy.
int
read_loan(struct vnode *vp, uint64_t off, uint32_t cnt, struct nfssvc_sock *slp,
    struct mbuf **mp)
{
	*mp = nullptr;
	// Loans work on whole pages. With 4096-byte pages, 3000 bytes at offset 5000 give a page
	// offset of 4096 and an end rounded from 8000 to 8192, so one page is mapped and the data
	// start 904 bytes into it.
	const voff_t pgoff = (voff_t)trunc_page(off);
	const vsize_t len = (vsize_t)(round_page(off + cnt) - (uint64_t)pgoff);
	const int npages = (int)(len >> PAGE_SHIFT);
	KASSERT(npages <= M_EXT_MAXPAGES);
	// The address range is reserved first. If none is to be had the caller copies instead, and no
	// page has been loaned yet that would have to be returned.
	const vaddr_t kva = sokvaalloc((vaddr_t)pgoff, len);
	if (kva == 0)
		return EBUSY;
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	struct vm_page *pgs[M_EXT_MAXPAGES];
	int error = uvm_loanuobjpages(&vp->v_uobj, pgoff, npages, pgs);
	if (error) {
		sokvafree(kva, len);
		m_free(m);
		return error;
	}
	for (int i = 0; i < npages; i++)
		pmap_kenter_pa(kva + ((vaddr_t)i << PAGE_SHIFT), VM_PAGE_TO_PHYS(pgs[i]),
		    VM_PROT_READ, 0);
	pmap_update(pmap_kernel());
	// The mbuf covers just the requested bytes within the mapping. soloanfree is its release
	// routine, so pages and address range stay in use until the reply has been sent and freed.
	m_extadd(m, (void *)(kva + (vaddr_t)(off & PAGE_MASK)), cnt, soloanfree,
	    slp != nullptr ? slp->ns_so : nullptr);
	m->m_flags |= M_EXT_PAGES | M_EXT_ROMAP;
	// The pages are recorded in the mbuf because the release routine has to return exactly these,
	// long after this function has ended.
	for (int i = 0; i < npages; i++)
		m->m_ext.ext_pgs[i] = pgs[i];
	m->m_len = (int)cnt;
	*mp = m;
	return 0;
}

// Reads [off, off + cnt) straight into mbuf clusters; the residual is
// trimmed from the chain's end.
int
read_clusters(struct vnode *vp, uint64_t off, uint32_t cnt, kauth_cred_t cred,
    struct mbuf **mp, uint32_t *gotp)
{
	// Builds a chain whose lengths add up to cnt, one cluster at a time, so the file system can
	// read into memory that goes out as the reply without a second copy. cnt must be above zero.
	struct mbuf *top = nullptr, *last = nullptr;
	int n = 0;
	for (uint32_t left = cnt; left > 0; n++) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		m_clget(m, M_WAIT);
		m->m_len = (int)MIN(left, (uint32_t)MCLBYTES);
		left -= (uint32_t)m->m_len;
		if (last != nullptr)
			last->m_next = m;
		else
			top = m;
		last = m;
	}
	struct iovec *iov = (struct iovec *)kmem_alloc((size_t)n * sizeof(*iov), KM_SLEEP);
	struct mbuf *m = top;
	for (int i = 0; i < n; i++, m = m->m_next) {
		if (m == nullptr)
			panic("nfsrv_read iov");
		iov[i].iov_base = mtod(m, void *);
		iov[i].iov_len = (size_t)m->m_len;
	}
	struct uio uio = {};
	uio.uio_iov = iov;
	uio.uio_iovcnt = n;
	uio.uio_offset = (off_t)off;
	uio.uio_resid = (int)cnt;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = VOP_READ(vp, &uio, IO_NODELOCKED, cred);
	kmem_free(iov, (size_t)n * sizeof(*iov));
	*gotp = cnt - (uint32_t)uio.uio_resid;
	// A negative count makes m_adj cut from the end: with 8192 asked for and 5000 read, 3192 bytes
	// are removed.
	if (*gotp < cnt)
		m_adj(top, -(int)(cnt - *gotp));
	*mp = top;
	return error;
}

int
nfsrv_read(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l, struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va;
	int rdonly, getret = 1;
	uint64_t off;
	uint32_t *tl;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (s.v3) {
		if ((tl = dissect(&s, 2)) == nullptr)
			return srv_drop(&s);
		off = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
	} else {
		if ((tl = dissect(&s, 1)) == nullptr)
			return srv_drop(&s);
		off = ntohl(*tl);
	}
	if ((tl = dissect(&s, 1)) == nullptr)
		return srv_drop(&s);
	uint32_t reqlen = ntohl(*tl);
	// Larger requests are cut, not refused; the client sees the smaller count in the reply and can
	// ask for the rest.
	if (reqlen > (uint32_t)maxxfer(&s))
		reqlen = (uint32_t)maxxfer(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	if (vp->v_type != VREG) {
		error = s.v3 ? EINVAL : vp->v_type == VDIR ? EISDIR : EACCES;
	} else {
		error = nfsrv_access(vp, VREAD, nd->nd_cr, rdonly, l, 1);
		// Execute permission is enough to read, since a client has to fetch a program's contents
		// in order to run it.
		if (error)
			error = nfsrv_access(vp, VEXEC, nd->nd_cr, rdonly, l, 1);
	}
	getret = VOP_GETATTR(vp, &va, nd->nd_cr);
	if (error == 0)
		error = getret;
	if (error) {
		vput(vp);
		if (srv_reply(&s, NFSX_V3POSTOPATTR, error, mrq))
			postopattr(&s, getret, &va);
		return 0;
	}
	uint32_t cnt;
	// The size is that of the locked file. For a file of 10000 bytes, 4096 asked at 8192 gives
	// 1808, and an offset at or past the end gives 0, a successful read of nothing.
	if (off >= va.va_size)
		cnt = 0;
	else if (off + reqlen > va.va_size)
		cnt = (uint32_t)(va.va_size - off);
	else
		cnt = reqlen;
	struct mbuf *loaned = nullptr;	// the data, loaned or read
	uint32_t got = 0;
	if (cnt > 0 && nfsd_use_loan) {
		error = read_loan(vp, off, cnt, slp, &loaned);
		// EBUSY is a request to copy, not a failure. Clearing it leads into the read_clusters
		// branch; other errors go back to the client.
		if (error == EBUSY)
			error = 0;
		if (error == 0 && loaned != nullptr) {
			got = cnt;
			getret = VOP_GETATTR(vp, &va, nd->nd_cr);
			error = getret;
		}
	}
	if (error == 0 && cnt > 0 && loaned == nullptr) {
		error = read_clusters(vp, off, cnt, nd->nd_cr, &loaned, &got);
		// Attributes are taken again after the read, as the reply should show the file as reading
		// has left it. Above they were needed for the size.
		getret = VOP_GETATTR(vp, &va, nd->nd_cr);
		if (error == 0)
			error = getret;
	}
	vput(vp);
	if (srv_reply(&s, NFSX_V3POSTOPATTR + 3 * NFSX_UNSIGNED + (int)nfsm_rndup(got), error,
	    mrq)) {
		if (error) {
			postopattr(&s, getret, &va);
		} else {
			if (s.v3) {
				postopattr(&s, 0, &va);
				put32(&s, got);
				// The end-of-file flag compares the end of what was really read with the size.
				// Reading 1808 bytes at 8192 of a 10000-byte file sets it.
				put32(&s, off + got >= va.va_size ? 1 : 0);
			} else {
				fattr(&s, &va);
			}
			put32(&s, got);
			if (loaned != nullptr && got > 0) {
				// The data go behind the header as they are; the
				// padding follows (in a buffer of its own behind
				// loaned pages).
				s.mb->m_next = loaned;
				s.mb = loaned;
				// A copied read may be a chain of several clusters, so the last one is found
				// before the padding is appended.
				while (s.mb->m_next != nullptr)
					s.mb = s.mb->m_next;
				s.bpos = mtod(s.mb, char *) + s.mb->m_len;
				// Ownership has passed to the reply, so the final m_freem gets null. If the read
				// failed or nothing was sent, it frees the data here.
				loaned = nullptr;
				const int pad = (int)nfsm_rndup(got) - (int)got;
				if (pad > 0)
					memset(nfsm_build(&s.mb, &s.bpos, pad), 0, (size_t)pad);
			}
		}
	}
	m_freem(loaned);
	return 0;
}

bool	trim_to_data(struct nfsrv_request *, struct mbuf *, char *, int);
int	write_mbufs(struct vnode *, struct mbuf *, uint64_t, int, int, kauth_cred_t);

int
nfsrv_write(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	// There is nothing to decode or answer, and the null reply tells the caller so.
	if (nd->nd_mrep == nullptr) {
		*mrq = nullptr;
		return 0;
	}
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr va, forat;
	int rdonly, forat_ret = 1, aftat_ret = 1;
	uint64_t off;
	int stable = 2;
	uint32_t *tl;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (s.v3) {
		if ((tl = dissect(&s, 5)) == nullptr)
			return srv_drop(&s);
		off = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
		// The default of 2 set above stays for version 2, whose writes must be on stable storage
		// before the answer; version 3 clients choose.
		stable = (int)ntohl(tl[3]);
		tl += 4;
	} else {
		if ((tl = dissect(&s, 4)) == nullptr)
			return srv_drop(&s);
		off = ntohl(tl[1]);
		tl += 3;
	}
	const uint32_t len = ntohl(*tl);
	// The request chain is cut down to the data, which the file system
	// takes from the mbufs themselves.
	if (error == 0 && (len > NFS_MAXDATA || !trim_to_data(nd, s.md, s.dpos, (int)len)))
		error = EIO;
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, 2 * NFSX_UNSIGNED, error, mrq))
			wcc(&s, 1, nullptr, 1, nullptr);
		return 0;
	}
	// Fetched before the write under the same lock, so the client can tell its own change from
	// someone else's.
	if (s.v3)
		forat_ret = VOP_GETATTR(vp, &forat, nd->nd_cr);
	if (vp->v_type != VREG)
		error = s.v3 ? EINVAL : vp->v_type == VDIR ? EISDIR : EACCES;
	else
		error = nfsrv_access(vp, VWRITE, nd->nd_cr, rdonly, l, 1);
	if (error) {
		vput(vp);
		if (srv_reply(&s, NFSX_V3WCCDATA, error, mrq))
			wcc(&s, forat_ret, &forat, 1, nullptr);
		return 0;
	}
	if (len > 0)
		error = write_mbufs(vp, s.md, off, (int)len, stable, nd->nd_cr);
	aftat_ret = VOP_GETATTR(vp, &va, nd->nd_cr);
	vput(vp);
	if (error == 0)
		error = aftat_ret;
	if (!srv_reply(&s, NFSX_V3WCCDATA + 4 * NFSX_UNSIGNED, error, mrq))
		return 0;
	if (s.v3) {
		wcc(&s, forat_ret, &forat, aftat_ret, &va);
		if (error == 0) {
			put32(&s, len);
			// A request that was not level 0 was written with IO_SYNC in write_mbufs, so level 2
			// is reported even if the client asked for 1.
			put32(&s, stable == 0 ? 0 : 2);
			uint32_t *vf = build(&s, 2);
			vf[0] = nfsrv_writeverf[0];
			vf[1] = nfsrv_writeverf[1];
		}
	} else {
		fattr(&s, &va);
	}
	return 0;
}

// The reply of the procedures that make a name.
void
made_reply(struct srv *s, int error, struct mbuf **mrq, const struct nfsrvfh *fh,
    const struct vattr *va, int dirfor_ret, const struct vattr *dirfor, int diraft_ret,
    const struct vattr *diraft, bool v2_status_only)
{
	// Version 2 failures return here, so in the version 2 branch below the handle and the
	// attributes have been filled in, unless the reply is a status alone.
	if (!srv_reply(s, NFSX_V3FHMAX + NFSX_V3POSTOPATTR + NFSX_V3WCCDATA, error, mrq))
		return;
	if (s->v3) {
		if (error == 0) {
			put32(s, 1);
			putfh(s, fh);
			postopattr(s, 0, va);
		}
		wcc(s, dirfor_ret, dirfor, diraft_ret, diraft);
	} else if (!v2_status_only) {
		putfh(s, fh);
		fattr(s, va);
	}
}

// Indexed by the file type number in the request; MKNOD then accepts the four special kinds and
// refuses the rest.
const enum vtype nv3tov_type[8] = {VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO};

// The shared start of CREATE, MKDIR, SYMLINK and MKNOD: the directory
// handle, the name and the create lookup. False when the procedure is
// finished (replied or dropped: `*ret`).
struct mkctx {
	// Carried from mk_begin to mk_end. Between the two, the handler must let go of the parent in
	// ni, through the operation or an abort, but keep dirp and the path buffer, which mk_end
	// releases.
	struct nfsrvfh dfh;
	struct nameidata ni;
	struct vnode *dirp;
	struct vattr dirfor, diraft;
	// Nonzero until the fetch has worked, which made_reply encodes as absent attributes.
	int dirfor_ret, diraft_ret;
};

// On true the caller holds dirp, the locked parent and perhaps an existing entry, locked only if
// the flags contain LOCKLEAF. On false these have been released and the caller returns `*ret` at
// once.
bool
mk_begin(struct srv *s, struct mkctx *c, int flags, struct mbuf **mrq, int *ret)
{
	uint32_t len;
	c->dirp = nullptr;
	c->dirfor_ret = c->diraft_ret = 1;
	*ret = 0;
	int error = getfh(s, &c->dfh);
	if (s->truncated) {
		*ret = srv_drop(s);
		return false;
	}
	if (error == 0)
		error = getnamelen(s, &len);
	if (s->truncated) {
		*ret = srv_drop(s);
		return false;
	}
	if (error) {
		if (srv_reply(s, 0, error, mrq) && s->v3)
			wcc(s, 1, nullptr, 1, nullptr);
		return false;
	}
	nd_prepare(&c->ni, CREATE, flags, s->nd->nd_cr);
	error = srv_namei(s, &c->ni, &c->dfh, len, &c->dirp);
	// Must happen before the abort or the operation changes the directory, and needs dirattr_after
	// because the parent may be locked by now.
	if (s->v3 && c->dirp != nullptr)
		c->dirfor_ret = dirattr_after(c->dirp, &c->ni, error, &c->dirfor, s->nd->nd_cr);
	if (s->truncated) {
		// The abort has to fit the flags the lookup was made with: abort_lookup unlocks the entry,
		// abort_nolock merely drops its reference.
		if (error == 0 && (flags & LOCKLEAF))
			abort_lookup(&c->ni);
		else if (error == 0)
			abort_nolock(&c->ni);
		if (c->dirp != nullptr)
			vrele(c->dirp);
		nd_release(&c->ni);
		*ret = srv_drop(s);
		return false;
	}
	if (error) {
		if (c->dirp != nullptr)
			vrele(c->dirp);
		nd_release(&c->ni);
		if (srv_reply(s, NFSX_V3WCCDATA, error, mrq))
			wcc(s, c->dirfor_ret, &c->dirfor, 1, nullptr);
		return false;
	}
	return true;
}

// The end of the procedures that make a name: the directory's
// attributes, the releases and the reply.
void
mk_end(struct srv *s, struct mkctx *c, int error, struct vnode *vp, struct mbuf **mrq,
    bool v2_status_only)
{
	struct nfsrvfh fh;
	struct vattr va;
	// vp, if given, is locked and is consumed here. A null vp with no error is allowed only when
	// the reply is a status alone, as for a version 2 SYMLINK, because fh and va are then left
	// unset.
	if (error == 0 && vp != nullptr) {
		error = nfsrv_composefh(vp, &fh, s->v3);
		if (error == 0)
			error = VOP_GETATTR(vp, &va, s->nd->nd_cr);
	}
	if (vp != nullptr)
		vput(vp);
	// Comes after the vput, since vp may be the directory itself and dirattr takes its lock.
	if (s->v3)
		c->diraft_ret = dirattr(c->dirp, &c->diraft, s->nd->nd_cr);
	vrele(c->dirp);
	nd_release(&c->ni);
	made_reply(s, error, mrq, &fh, &va, c->dirfor_ret, &c->dirfor, c->diraft_ret, &c->diraft,
	    v2_status_only);
}

int
nfsrv_create(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct mkctx c;
	int ret;
	if (!mk_begin(&s, &c, LOCKPARENT | LOCKLEAF, mrq, &ret))
		return ret;
	struct vattr va;
	vattr_null(&va);
	// 0 creates or reuses a file, 1 fails if the name exists, and 2 is an exclusive create
	// identified by the verifier. Version 2 requests keep 0.
	int how = 0;
	uint32_t verf[2] = {};
	int error = 0;
	bool have_size = false;
	uint32_t v2mode = 0, v2size = 0;
	if (s.v3) {
		uint32_t *tl = dissect(&s, 1);
		if (tl == nullptr)
			goto drop;
		how = (int)ntohl(*tl);
		// The error is only noted here; the existing vnode is released in the common branch below.
		// The attributes can stay unread because nothing after them is needed.
		if (how == 1 && c.ni.ni_vp != nullptr) {
			error = EEXIST;
		} else if (how == 0 || how == 1) {
			if (!get_sattr3(&s, &va))
				goto drop;
			have_size = va.va_size != (uint64_t)VNOVAL;
		} else if (how == 2) {
			if ((tl = dissect(&s, 2)) == nullptr)
				goto drop;
			verf[0] = tl[0];
			verf[1] = tl[1];
		}
		// A mode the client did not send becomes 0, so that VNOVAL is not handed to the file
		// system as permission bits.
		if (va.va_mode == (mode_t)VNOVAL)
			va.va_mode = 0;
		va.va_type = VREG;
	} else {
		if (!get_sattr2(&s, &va, &v2mode, &v2size))
			goto drop;
		// Ownership and times sent by a version 2 client are discarded; the file system sets them
		// for the new file. The size is put back below for regular files only.
		va.va_uid = (uid_t)VNOVAL;
		va.va_gid = (gid_t)VNOVAL;
		va.va_atime.tv_sec = va.va_mtime.tv_sec = VNOVAL;
		va.va_size = (uint64_t)VNOVAL;
		// Indexed by the top four bits of the version 2 mode. Octal 0100644 is 0x81a4, whose top
		// digit 8 selects VREG; a type of 0 falls back to VREG below.
		static const enum vtype iftovt[16] = {VNON, VFIFO, VCHR, VNON, VDIR, VNON, VBLK,
		    VNON, VREG, VNON, VLNK, VNON, VSOCK, VNON, VNON, VBAD};
		va.va_type = iftovt[(v2mode >> 12) & 0xf];
		if (va.va_type == VNON)
			va.va_type = VREG;
		va.va_mode = v2mode & 07777;
		if (va.va_type == VREG && v2size != 0xffffffffu) {
			va.va_size = (uint64_t)(int64_t)(int32_t)v2size;
			have_size = true;
		}
	}
	{
		struct vnode *vp = c.ni.ni_vp;
		if (vp != nullptr) {
			// An existing name: at most a truncation.
			VOP_ABORTOP(c.ni.ni_dvp, &c.ni.ni_cnd);
			// The parent is no longer needed for an existing file. If the name was the directory
			// itself, only a reference goes, because the lock is still needed through vp.
			if (c.ni.ni_dvp == vp)
				vrele(c.ni.ni_dvp);
			else
				vput(c.ni.ni_dvp);
			// Only a size that was really sent truncates the file, and write permission is checked
			// first. The exclusive form never changes an existing file.
			if (error == 0 && how != 2 && have_size) {
				error = nfsrv_access(vp, VWRITE, nd->nd_cr,
				    (c.ni.ni_cnd.cn_flags & RDONLY) != 0, l, 0);
				if (error == 0) {
					struct vattr sva;
					vattr_null(&sva);
					sva.va_size = va.va_size;
					error = VOP_SETATTR(vp, &sva, nd->nd_cr);
				}
			}
			if (error == 0 && how == 2) {
				struct vattr cur;
				error = VOP_GETATTR(vp, &cur, nd->nd_cr);
				// A repeated exclusive create has to succeed if the first one made the file. The
				// verifier was stored in the access time, so equal words mean the same request and
				// different ones mean EEXIST.
				if (error == 0 && ((uint32_t)htonl((uint32_t)cur.va_atime.tv_sec) != verf[0] ||
				    (uint32_t)htonl((uint32_t)cur.va_atime.tv_nsec) != verf[1]))
					error = EEXIST;
			}
			if (error) {
				vput(vp);
				vp = nullptr;
			}
			mk_end(&s, &c, error, vp, mrq, false);
			return 0;
		}
		if (error) {
			abort_lookup(&c.ni);
			mk_end(&s, &c, error, nullptr, mrq, false);
			return 0;
		}
		if (va.va_type == VREG || va.va_type == VSOCK) {
			error = VOP_CREATE(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va);
			if (error == 0 && how == 2) {
				struct vattr xva;
				vattr_null(&xva);
				xva.va_atime.tv_sec = (time_t)ntohl(verf[0]);
				xva.va_atime.tv_nsec = (long)ntohl(verf[1]);
				error = VOP_SETATTR(vp, &xva, nd->nd_cr);
			}
		} else if (!s.v3 && (va.va_type == VCHR || va.va_type == VBLK ||
		    va.va_type == VFIFO)) {
			// Version 2 has no type of its own for a FIFO: a character device without a size word
			// stands for one. It needs no device privilege, so the check below is skipped.
			if (va.va_type == VCHR && v2size == 0xffffffffu)
				va.va_type = VFIFO;
			if (va.va_type != VFIFO)
				error = kauth_authorize_system(nd->nd_cr, KAUTH_SYSTEM_MKNOD, 0, nullptr,
				    nullptr, nullptr);
			if (error) {
				abort_lookup(&c.ni);
			} else {
				// For special files the size word of version 2 carries the device number.
				va.va_rdev = (dev_t)v2size;
				error = VOP_MKNOD(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va);
			}
		} else {
			abort_lookup(&c.ni);
			error = ENXIO;
		}
		if (error)
			vp = nullptr;
		mk_end(&s, &c, error, vp, mrq, false);
		return 0;
	}
drop:
	// Reached only while the create lookup is still held in full, so parent and entry are unlocked
	// before the request is dropped.
	abort_lookup(&c.ni);
	vrele(c.dirp);
	nd_release(&c.ni);
	return srv_drop(&s);
}

int
nfsrv_mknod(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct mkctx c;
	int ret;
	if (!mk_begin(&s, &c, LOCKPARENT | LOCKLEAF, mrq, &ret))
		return ret;
	struct vattr va;
	vattr_null(&va);
	int error = 0;
	struct vnode *vp = nullptr;
	uint32_t *tl = dissect(&s, 1);
	// The lookup's locks are held throughout the decoding, so running out of data goes by way of
	// the label, not straight to srv_drop.
	if (tl == nullptr)
		goto drop;
	va.va_type = nv3tov_type[ntohl(*tl) & 7];
	if (va.va_type != VCHR && va.va_type != VBLK && va.va_type != VSOCK &&
	    va.va_type != VFIFO) {
		abort_lookup(&c.ni);
		mk_end(&s, &c, NFSERR_BADTYPE, nullptr, mrq, false);
		return 0;
	}
	if (!get_sattr3(&s, &va))
		goto drop;
	if (va.va_mode == (mode_t)VNOVAL)
		va.va_mode = 0;
	if (va.va_type == VCHR || va.va_type == VBLK) {
		if ((tl = dissect(&s, 2)) == nullptr)
			goto drop;
		// Packs major and minor into a device number: the low 8 bits of the minor sit below the
		// major, its upper 12 bits above. Major 8 with minor 300 (0x12c) gives 0x800, 0x2c and
		// 0x100000, together 0x10082c. Larger values would run into each other and get EINVAL.
		const uint32_t maj = ntohl(tl[0]), mnr = ntohl(tl[1]);
		if (maj > 0xfff || mnr > 0xfffff)
			error = EINVAL;
		else
			va.va_rdev = (dev_t)((maj << 8) | (mnr & 0xff) | ((mnr & 0xfff00) << 12));
	}
	if (error == 0 && c.ni.ni_vp != nullptr)
		error = EEXIST;
	if (error == 0 && (va.va_type == VCHR || va.va_type == VBLK))
		error = kauth_authorize_system(nd->nd_cr, KAUTH_SYSTEM_MKNOD, 0, nullptr, nullptr,
		    nullptr);
	// One exit for bad numbers, an existing name and a missing privilege: the lookup is given up
	// before mk_end, which locks the directory again.
	if (error) {
		abort_lookup(&c.ni);
		mk_end(&s, &c, error, nullptr, mrq, false);
		return 0;
	}
	if (va.va_type == VSOCK)
		error = VOP_CREATE(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va);
	else
		error = VOP_MKNOD(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va);
	if (error)
		vp = nullptr;
	mk_end(&s, &c, error, vp, mrq, false);
	return 0;
drop:
	abort_lookup(&c.ni);
	vrele(c.dirp);
	nd_release(&c.ni);
	return srv_drop(&s);
}

int
nfsrv_mkdir(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct mkctx c;
	int ret;
	// No LOCKLEAF here, so an existing entry is not locked and the aborts below are abort_nolock.
	if (!mk_begin(&s, &c, LOCKPARENT, mrq, &ret))
		return ret;
	struct vattr va;
	vattr_null(&va);
	if (s.v3) {
		if (!get_sattr3(&s, &va))
			goto drop;
		if (va.va_mode == (mode_t)VNOVAL)
			va.va_mode = 0;
	} else {
		uint32_t *tl = dissect(&s, 1);
		if (tl == nullptr)
			goto drop;
		va.va_mode = ntohl(*tl) & 07777;
	}
	va.va_type = VDIR;
	{
		struct vnode *vp = nullptr;
		int error;
		// An existing name is refused whatever its type. Only VOP_MKDIR itself takes the parent
		// over; without that call the abort has to release it.
		if (c.ni.ni_vp != nullptr) {
			abort_nolock(&c.ni);
			error = EEXIST;
		} else {
			error = VOP_MKDIR(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va);
			if (error)
				vp = nullptr;
		}
		mk_end(&s, &c, error, vp, mrq, false);
		return 0;
	}
drop:
	abort_nolock(&c.ni);
	vrele(c.dirp);
	nd_release(&c.ni);
	return srv_drop(&s);
}

int
nfsrv_symlink(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct mkctx c;
	int ret;
	if (!mk_begin(&s, &c, LOCKPARENT, mrq, &ret))
		return ret;
	struct vattr va;
	vattr_null(&va);
	char *target = nullptr;
	uint32_t tlen = 0;
	int error = 0;
	uint32_t *tl;
	if (s.v3) {
		if (!get_sattr3(&s, &va))
			goto drop;
		if (va.va_mode == (mode_t)VNOVAL)
			va.va_mode = 0;
	}
	if ((tl = dissect(&s, 1)) == nullptr)
		goto drop;
	tlen = ntohl(*tl);
	if (tlen > MAXPATHLEN) {
		// In version 2 the attributes follow the target, so an overlong one leaves the rest
		// unparsable and the request is dropped. Version 3 has read them already and can answer
		// with an error.
		if (!s.v3)
			goto drop;
		error = ENAMETOOLONG;
	} else {
		// One byte more than the length for the terminator VOP_SYMLINK's string needs. The same
		// size must be given to kmem_free on each path, as the allocator is told sizes.
		target = (char *)kmem_alloc(tlen + 1, KM_SLEEP);
		struct iovec iov = {target, tlen};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)tlen;
		// The direction is seen from the buffer: UIO_READ makes the copy go from the request's
		// mbufs into target.
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		if (nfsm_mbuftouio(&s.md, &uio, (int)tlen, &s.dpos) != 0) {
			kmem_free(target, tlen + 1);
			target = nullptr;
			goto drop;
		}
		target[tlen] = '\0';
		if (!s.v3) {
			uint32_t mode;
			struct vattr ign;
			vattr_null(&ign);
			// Only the mode is used from the version 2 attributes; the rest is decoded into a
			// throwaway to get past it.
			if (!get_sattr2(&s, &ign, &mode, nullptr)) {
				kmem_free(target, tlen + 1);
				target = nullptr;
				goto drop;
			}
			va.va_mode = mode & 0xffff;
		}
	}
	va.va_type = VLNK;
	if (error == 0 && c.ni.ni_vp != nullptr)
		error = EEXIST;
	{
		struct vnode *vp = nullptr;
		if (error) {
			abort_nolock(&c.ni);
		} else {
			error = VOP_SYMLINK(c.ni.ni_dvp, &vp, &c.ni.ni_cnd, &va, target);
			if (error)
				vp = nullptr;
		}
		if (target != nullptr)
			kmem_free(target, tlen + 1);
		// The version 2 reply is a status alone, so the new link's vnode is released here and
		// mk_end has no handle to make from it.
		if (!s.v3 && vp != nullptr) {
			vput(vp);
			vp = nullptr;
		}
		mk_end(&s, &c, error, vp, mrq, true);
		return 0;
	}
drop:
	abort_nolock(&c.ni);
	vrele(c.dirp);
	nd_release(&c.ni);
	return srv_drop(&s);
}

// REMOVE and RMDIR.
int
remove_common(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq, bool isdir)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct mkctx c;
	uint32_t len;
	// This path does not use mk_begin, so it sets the same starting values: no directory yet, and
	// both attribute results absent.
	c.dirp = nullptr;
	c.dirfor_ret = c.diraft_ret = 1;
	int error = getfh(&s, &c.dfh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = getnamelen(&s, &len);
	if (s.truncated)
		return srv_drop(&s);
	if (error) {
		const bool v3 = s.v3;
		if (srv_reply(&s, 0, error, mrq) && v3)
			wcc(&s, 1, nullptr, 1, nullptr);
		return 0;
	}
	nd_prepare(&c.ni, DELETE, LOCKPARENT | LOCKLEAF, nd->nd_cr);
	error = srv_namei(&s, &c.ni, &c.dfh, len, &c.dirp);
	if (s.truncated) {
		if (error == 0)
			abort_lookup(&c.ni);
		if (c.dirp != nullptr)
			vrele(c.dirp);
		nd_release(&c.ni);
		return srv_drop(&s);
	}
	// REMOVE fetches the directory's attributes before only when the name
	// was found; RMDIR whenever it has the directory.
	if (s.v3 && c.dirp != nullptr && (error == 0 || isdir)) {
		if (error == 0 && c.ni.ni_dvp == c.ni.ni_vp)
			c.dirfor_ret = VOP_GETATTR(c.dirp, &c.dirfor, nd->nd_cr);
		else if (error == 0 && c.ni.ni_dvp == c.dirp)
			c.dirfor_ret = VOP_GETATTR(c.dirp, &c.dirfor, nd->nd_cr);
		else
			c.dirfor_ret = dirattr(c.dirp, &c.dirfor, nd->nd_cr);
	}
	const bool lookup_failed = error != 0;
	if (error == 0) {
		struct vnode *vp = c.ni.ni_vp;
		// The type and mount checks come before the file system is called. Removing "." through
		// RMDIR shows as parent and entry being one vnode and gets EINVAL; the root of a mounted
		// file system is busy in both procedures.
		if (isdir) {
			if (vp->v_type != VDIR)
				error = ENOTDIR;
			else if (c.ni.ni_dvp == vp)
				error = EINVAL;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
		} else {
			if (vp->v_type == VDIR)
				error = EPERM;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
		}
		// Either the abort or the file system's operation gives up parent and entry, never both.
		// After this only dirp and the path buffer are still held.
		if (error)
			abort_lookup(&c.ni);
		else if (isdir)
			error = VOP_RMDIR(c.ni.ni_dvp, vp, &c.ni.ni_cnd);
		else
			error = VOP_REMOVE(c.ni.ni_dvp, vp, &c.ni.ni_cnd);
	}
	nd_release(&c.ni);
	if (c.dirp != nullptr) {
		// An RMDIR whose lookup failed answers without the after part.
		if (s.v3 && !(isdir && lookup_failed))
			c.diraft_ret = dirattr(c.dirp, &c.diraft, nd->nd_cr);
		vrele(c.dirp);
	}
	if (srv_reply(&s, NFSX_V3WCCDATA, error, mrq) && s.v3)
		wcc(&s, c.dirfor_ret, &c.dirfor, c.diraft_ret, &c.diraft);
	return 0;
}

int
nfsrv_remove(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	return remove_common(nd, slp, l, mrq, false);
}

int
nfsrv_rmdir(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	return remove_common(nd, slp, l, mrq, true);
}

int
nfsrv_rename(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh ffh, tfh;
	struct nameidata fromnd, tond;
	struct vnode *fdirp = nullptr, *tdirp = nullptr;
	struct vattr fdirfor, fdiraft, tdirfor, tdiraft;
	int fdirfor_ret = 1, fdiraft_ret = 1, tdirfor_ret = 1, tdiraft_ret = 1;
	uint32_t len, len2;
	struct mount *lockedfs = nullptr;
	struct vnode *fvp = nullptr, *fdvp = nullptr;
	int error = getfh(&s, &ffh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = getnamelen(&s, &len);
	if (s.truncated)
		return srv_drop(&s);
	if (error) {
		const bool v3 = s.v3;
		if (srv_reply(&s, 0, error, mrq) && v3) {
			wcc(&s, 1, nullptr, 1, nullptr);
			wcc(&s, 1, nullptr, 1, nullptr);
		}
		return 0;
	}
	// Resolving the first handle may change the credential's user, for example by an export's
	// mapping. The original id is kept so that the second handle is judged from the same start.
	const uid_t saved_uid = kauth_cred_geteuid(nd->nd_cr);
	// The source entry is returned unlocked with only its parent locked, and INRELOOKUP announces
	// that relookup will run on it later.
	nd_prepare(&fromnd, DELETE, LOCKPARENT | INRELOOKUP, nd->nd_cr);
	memset(&tond, 0, sizeof(tond));
	error = srv_namei(&s, &fromnd, &ffh, len, &fdirp);
	if (s.truncated) {
		if (error == 0)
			abort_nolock(&fromnd);
		if (fdirp != nullptr)
			vrele(fdirp);
		nd_release(&fromnd);
		return srv_drop(&s);
	}
	if (error) {
		if (fdirp != nullptr)
			vrele(fdirp);
		nd_release(&fromnd);
		if (srv_reply(&s, 2 * NFSX_V3WCCDATA, error, mrq) && s.v3) {
			wcc(&s, 1, nullptr, 1, nullptr);
			wcc(&s, 1, nullptr, 1, nullptr);
		}
		return 0;
	}
	// From here on the failure labels rely on these two: fdvp is referenced, fvp is referenced or
	// null, and neither is locked when a label is reached.
	fdvp = fromnd.ni_dvp;
	fvp = fromnd.ni_vp;
	if (s.v3) {
		if (fdvp == fdirp)
			fdirfor_ret = VOP_GETATTR(fdirp, &fdirfor, nd->nd_cr);
		else
			fdirfor_ret = dirattr(fdirp, &fdirfor, nd->nd_cr);
	}
	// Source parent and vnode unlocked, both referenced, for the target's
	// lookup.
	VOP_UNLOCK(fdvp);
	{
		struct mount *fs = fvp->v_mount;
		// Renames in one file system are serialized, where it offers that lock, before the two
		// parents are taken. lockedfs remembers the mount so that each way out unlocks it once.
		if (fs->mnt_op->vfs_renamelock_enter != nullptr)
			fs->mnt_op->vfs_renamelock_enter(fs);
		lockedfs = fs;
	}
	{
		const char *nm = fromnd.ni_cnd.cn_nameptr;
		const size_t nl = fromnd.ni_cnd.cn_namelen;
		if ((nl == 1 && nm[0] == '.') || (nl == 2 && nm[0] == '.' && nm[1] == '.'))
			error = EINVAL;
	}
	if (error == 0) {
		// The entry may have changed while nothing was locked, so the old result is dropped and
		// the name is looked up again under the rename lock. A name that vanished in between fails
		// here.
		vrele(fvp);
		fvp = nullptr;
		vn_lock(fdvp, LK_EXCLUSIVE | LK_RETRY);
		error = relookup(fdvp, &fvp, &fromnd.ni_cnd, 0);
		if (error) {
			VOP_UNLOCK(fdvp);
			fvp = nullptr;
		} else {
			// Source vnodes go back to being referenced and unlocked, since the target's lookup
			// may need to lock the same directory. If entry and parent are one vnode there is a
			// single lock to drop.
			VOP_UNLOCK(fvp);
			if (fvp != fdvp)
				VOP_UNLOCK(fdvp);
		}
	}
	if (error)
		goto abort_source;
	error = getfh(&s, &tfh);
	if (s.truncated)
		goto drop_source;
	if (error == 0) {
		uint32_t *tl = dissect(&s, 1);
		if (tl == nullptr)
			goto drop_source;
		// The second name is decoded only now, after the whole source side; that is why a request
		// that ends here still has source references to release.
		len2 = ntohl(*tl);
		if (!s.v3 && len2 > NAME_MAX)
			goto drop_source;
	}
	if (error)
		goto abort_source;
	// Must precede the second lookup, which resolves the target's handle with this credential.
	kauth_cred_seteuid(nd->nd_cr, saved_uid);
	nd_prepare(&tond, RENAME, LOCKPARENT | LOCKLEAF | NOCACHE | INRELOOKUP, nd->nd_cr);
	error = srv_namei(&s, &tond, &tfh, len2, &tdirp);
	// Taken right after the lookup, while the target directory is still unchanged; the fetch
	// allows for it being locked as the parent.
	if (s.v3 && tdirp != nullptr)
		tdirfor_ret = dirattr_after(tdirp, &tond, error, &tdirfor, nd->nd_cr);
	if (s.truncated) {
		if (error == 0)
			abort_lookup(&tond);
		nd_release(&tond);
		if (tdirp != nullptr)
			vrele(tdirp);
		goto drop_source;
	}
	if (error) {
		if (tdirp != nullptr)
			vrele(tdirp);
		tdirp = nullptr;
		nd_release(&tond);
		goto abort_source;
	}
	{
		struct vnode *tvp = tond.ni_vp, *tdvp = tond.ni_dvp;
		// An existing target must be of the same kind as the source. Version 3 and version 2 get
		// different codes for the same refusal: a directory over a file is EEXIST in one and
		// EISDIR in the other.
		if (tvp != nullptr) {
			if (fvp->v_type == VDIR && tvp->v_type != VDIR)
				error = s.v3 ? EEXIST : EISDIR;
			else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
				error = s.v3 ? EEXIST : ENOTDIR;
			else if (tvp->v_type == VDIR && tvp->v_mountedhere != nullptr)
				error = s.v3 ? EXDEV : ENOTEMPTY;
		}
		// A rename cannot cross file systems or move a directory that something is mounted on.
		if (error == 0 && ((fvp->v_type == VDIR && fvp->v_mountedhere != nullptr) ||
		    fvp->v_mount != tdvp->v_mount))
			error = s.v3 ? EXDEV : ENOTEMPTY;
		// The directory being moved may not be its own new parent.
		if (error == 0 && fvp == tdvp)
			error = s.v3 ? EINVAL : ENOTEMPTY;
		bool nothing = false;
		// Source and target are the same entry: same vnode, same directory and same name. That is
		// a success with nothing to do, whereas two different names linked to one file still go to
		// VOP_RENAME.
		if (error == 0 && fvp == tvp && fdvp == tdvp &&
		    fromnd.ni_cnd.cn_namelen == tond.ni_cnd.cn_namelen &&
		    memcmp(fromnd.ni_cnd.cn_nameptr, tond.ni_cnd.cn_nameptr,
		    fromnd.ni_cnd.cn_namelen) == 0)
			nothing = true;
		if (error == 0 && !nothing) {
			error = VOP_RENAME(fdvp, fvp, &fromnd.ni_cnd, tdvp, tvp, &tond.ni_cnd);
		} else {
			// VOP_RENAME takes over all four vnodes. When it is not called, the target side is
			// aborted and the source's two references are dropped by hand.
			abort_lookup(&tond);
			VOP_ABORTOP(fdvp, &fromnd.ni_cnd);
			vrele(fdvp);
			vrele(fvp);
		}
		// Nulls mark the references as consumed. The rename lock is released only now that the
		// operation or the aborts are done.
		fdvp = fvp = nullptr;
		if (lockedfs->mnt_op->vfs_renamelock_exit != nullptr)
			lockedfs->mnt_op->vfs_renamelock_exit(lockedfs);
		lockedfs = nullptr;
		nd_release(&tond);
		if (s.v3)
			tdiraft_ret = dirattr(tdirp, &tdiraft, nd->nd_cr);
		vrele(tdirp);
		tdirp = nullptr;
	}
	goto done;
abort_source:
	if (lockedfs != nullptr && lockedfs->mnt_op->vfs_renamelock_exit != nullptr)
		lockedfs->mnt_op->vfs_renamelock_exit(lockedfs);
	// Source side only: a failed target lookup has already released its own state before jumping
	// here. fvp is null if the second lookup of the source failed.
	lockedfs = nullptr;
	VOP_ABORTOP(fdvp, &fromnd.ni_cnd);
	vrele(fdvp);
	if (fvp != nullptr)
		vrele(fvp);
done:
	if (s.v3)
		fdiraft_ret = dirattr(fdirp, &fdiraft, nd->nd_cr);
	vrele(fdirp);
	nd_release(&fromnd);
	if (srv_reply(&s, 2 * NFSX_V3WCCDATA, error, mrq) && s.v3) {
		// The reply has two blocks, source directory first, in the failure cases as well; an
		// unfetched part is marked absent.
		wcc(&s, fdirfor_ret, &fdirfor, fdiraft_ret, &fdiraft);
		wcc(&s, tdirfor_ret, &tdirfor, tdiraft_ret, &tdiraft);
	}
	return 0;
drop_source:
	// The same releases as for a failure with an answer, but the request is dropped, so no
	// attributes are fetched.
	if (lockedfs != nullptr && lockedfs->mnt_op->vfs_renamelock_exit != nullptr)
		lockedfs->mnt_op->vfs_renamelock_exit(lockedfs);
	VOP_ABORTOP(fdvp, &fromnd.ni_cnd);
	vrele(fdvp);
	if (fvp != nullptr)
		vrele(fvp);
	vrele(fdirp);
	nd_release(&fromnd);
	return srv_drop(&s);
}

int
nfsrv_link(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l, struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct mkctx c;
	struct vnode *vp;
	struct vattr va;
	int rdonly, getret = 1;
	uint32_t len;
	c.dirp = nullptr;
	c.dirfor_ret = c.diraft_ret = 1;
	// A directory is refused before any lookup, and the path buffer is
	// released on every path.
	memset(&c.ni, 0, sizeof(c.ni));
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = getfh(&s, &c.dfh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = getnamelen(&s, &len);
	if (s.truncated)
		return srv_drop(&s);
	if (error) {
		const bool v3 = s.v3;
		if (srv_reply(&s, 0, error, mrq) && v3) {
			postopattr(&s, 1, nullptr);
			wcc(&s, 1, nullptr, 1, nullptr);
		}
		return 0;
	}
	// Taken without a lock, because the lookup of the new name locks its own directory and could
	// meet this vnode. It is released with vrele.
	error = fhtovp(&s, &fh, false, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_V3WCCDATA, error, mrq) && s.v3) {
			postopattr(&s, 1, nullptr);
			wcc(&s, 1, nullptr, 1, nullptr);
		}
		return 0;
	}
	if (vp->v_type == VDIR) {
		error = EPERM;
	} else {
		// Zeroed before this point too, so nd_release at the end is harmless when a directory was
		// refused and no lookup took place.
		nd_prepare(&c.ni, CREATE, LOCKPARENT, nd->nd_cr);
		error = srv_namei(&s, &c.ni, &c.dfh, len, &c.dirp);
		if (s.truncated) {
			if (error == 0) {
				abort_nolock(&c.ni);
			}
			if (c.dirp != nullptr)
				vrele(c.dirp);
			nd_release(&c.ni);
			vrele(vp);
			return srv_drop(&s);
		}
		if (s.v3 && c.dirp != nullptr)
			c.dirfor_ret = dirattr_after(c.dirp, &c.ni, error, &c.dirfor, nd->nd_cr);
		if (error == 0) {
			// The new name must be free and lie in the file's own file system. Both refusals give
			// the parent back through the abort; VOP_LINK does so itself.
			if (c.ni.ni_vp != nullptr)
				error = EEXIST;
			else if (c.ni.ni_dvp->v_mount != vp->v_mount)
				error = EXDEV;
			if (error) {
				abort_nolock(&c.ni);
			} else {
				error = VOP_LINK(c.ni.ni_dvp, vp, &c.ni.ni_cnd);
			}
		}
	}
	if (s.v3) {
		// Attributes are fetched after the link, so the count already includes the new name. The
		// lock is needed because this vnode was only referenced.
		vn_lock(vp, LK_SHARED | LK_RETRY);
		getret = VOP_GETATTR(vp, &va, nd->nd_cr);
		VOP_UNLOCK(vp);
	}
	if (c.dirp != nullptr) {
		if (s.v3)
			c.diraft_ret = dirattr(c.dirp, &c.diraft, nd->nd_cr);
		vrele(c.dirp);
	}
	vrele(vp);
	nd_release(&c.ni);
	if (srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_V3WCCDATA, error, mrq) && s.v3) {
		postopattr(&s, getret, &va);
		wcc(&s, c.dirfor_ret, &c.dirfor, c.diraft_ret, &c.diraft);
	}
	return 0;
}

// A vnode by file number, where the file system can give one.
int
vget_ino(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	// READDIRPLUS depends on this operation; a file system without it yields EOPNOTSUPP, which
	// readdir_common turns into NFSERR_NOTSUPP.
	if (mp->mnt_op->vfs_vget == nullptr)
		return EOPNOTSUPP;
	return mp->mnt_op->vfs_vget(mp, ino, vpp);
}

// READDIR and READDIRPLUS share the reading.
int
readdir_common(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq, bool plus)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr at;
	int rdonly, getret = 1;
	uint64_t off;
	uint32_t *tl;
	uint32_t siz, maxcount = 0;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (s.v3) {
		// READDIRPLUS sends one word more: siz limits the directory information, maxcount the
		// whole reply.
		if ((tl = dissect(&s, plus ? 6 : 5)) == nullptr)
			return srv_drop(&s);
		off = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
		siz = ntohl(tl[4]);
		if (plus)
			maxcount = ntohl(tl[5]);
	} else {
		if ((tl = dissect(&s, 2)) == nullptr)
			return srv_drop(&s);
		off = ntohl(tl[0]);
		siz = ntohl(tl[1]);
	}
	// Both the client's counts are cut to the largest transfer, so the
	// reply always fits in one record.
	const uint32_t xfer = (uint32_t)maxxfer(&s);
	if (siz > xfer)
		siz = xfer;
	if (maxcount > xfer)
		maxcount = xfer;
	const uint32_t cnt = plus ? maxcount : siz;
	// The read buffer is a multiple of 1024: a count of 1000 becomes 1024, and 0 becomes 1024
	// below so that something can be read. How much is sent is still limited by cnt.
	uint32_t fullsiz = (siz + 1023) & ~1023u;
	if (fullsiz > xfer)
		fullsiz = xfer;
	if (fullsiz == 0)
		fullsiz = 1024;
	if (error == 0) {
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
		if (error == 0 && vp->v_type != VDIR) {
			// The error reply below does not know about a vnode, so it is released here.
			vput(vp);
			error = ENOTDIR;
		}
	}
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	if (s.v3 || plus) {
		error = getret = VOP_GETATTR(vp, &at, nd->nd_cr);
	}
	if (error == 0)
		error = nfsrv_access(vp, VEXEC, nd->nd_cr, 0, l, 0);
	if (error) {
		vput(vp);
		if (srv_reply(&s, NFSX_V3POSTOPATTR, error, mrq))
			postopattr(&s, getret, &at);
		return 0;
	}
	// The buffer allocation may sleep and the loop takes the lock itself for each pass, so only
	// the reference is kept.
	VOP_UNLOCK(vp);
	char *rbuf = (char *)kmem_alloc(fullsiz, KM_SLEEP);
	off_t *cookies = nullptr;
	int ncookies = 0;
	int eofflag = 0;
	uint32_t resid;
again:
	{
		struct iovec iov = {rbuf, fullsiz};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = (off_t)off;
		uio.uio_resid = (int)fullsiz;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		eofflag = 0;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_READDIR(vp, &uio, nd->nd_cr, &eofflag, &cookies, &ncookies);
		// Kept for a further pass: if a whole buffer holds nothing to send, reading goes on from
		// here.
		off = (uint64_t)uio.uio_offset;
		resid = (uint32_t)uio.uio_resid;
		// Records without cookies cannot be sent; no records need none
		// (the end of the directory).
		if (error == 0 && cookies == nullptr && resid != fullsiz)
			error = EPERM;
		if (s.v3 || plus) {
			getret = VOP_GETATTR(vp, &at, nd->nd_cr);
			if (error == 0)
				error = getret;
		}
		VOP_UNLOCK(vp);
		// Tries lookup by file number on the directory itself, so that a file system without it
		// gives an error and not an empty list. The answer comes back locked, which is why the
		// directory had to be unlocked just before.
		if (error == 0 && plus && getret == 0) {
			struct vnode *nvp;
			int verr = vget_ino(vp->v_mount, at.va_fileid, &nvp);
			if (verr == 0)
				vput(nvp);
			else
				error = verr == EOPNOTSUPP ? (int)NFSERR_NOTSUPP : (int)EIO;
		}
	}
	if (error) {
		vrele(vp);
		kmem_free(rbuf, fullsiz);
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		if (srv_reply(&s, NFSX_V3POSTOPATTR, error, mrq))
			postopattr(&s, getret, &at);
		return 0;
	}
	// Nothing was read, so this is the end of the directory: the reply has no entries and the end
	// flag set.
	if (resid == fullsiz) {
		vrele(vp);
		kmem_free(rbuf, fullsiz);
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		(void)srv_reply(&s, NFSX_V3POSTOPATTR + 4 * NFSX_UNSIGNED, 0, mrq);
		if (s.v3) {
			postopattr(&s, getret, &at);
			put64(&s, at.va_filerev);
		}
		put32(&s, 0);
		put32(&s, 1);
		return 0;
	}
	// Leading records that are never sent.
	char *cpos = rbuf, *cend = rbuf + (fullsiz - resid);
	int ci = 0;
	// Records and cookies advance together, one cookie for each record. Skipping here, before the
	// header exists, makes it possible to read again if the whole buffer turns out to be unused.
	while (cpos < cend && ci < ncookies) {
		const struct dirent *dp = (const struct dirent *)cpos;
		if (dp->d_fileno != 0 && dp->d_type != DT_WHT)
			break;
		cpos += dp->d_reclen;
		ci++;
	}
	if (cpos >= cend || ci >= ncookies) {
		// The array is freed by the count the file system gave, and both are reset before the next
		// pass supplies new ones.
		kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		cookies = nullptr;
		ncookies = 0;
		goto again;
	}
	(void)srv_reply(&s, (int)cnt, 0, mrq);
	if (s.v3) {
		postopattr(&s, getret, &at);
		put64(&s, at.va_filerev);
	}
	uint32_t len = plus ? 104 : 12, dirlen = 104;
	while (cpos < cend && ci < ncookies) {
		const struct dirent *dp = (const struct dirent *)cpos;
		const off_t cookie = cookies[ci];
		cpos += dp->d_reclen;
		ci++;
		// Unused records inside the buffer are passed over too, and cost nothing against the size
		// limits because they are skipped before the counting.
		if (dp->d_fileno == 0 || dp->d_type == DT_WHT)
			continue;
		const uint32_t nlen = dp->d_namlen;
		const uint32_t rlen = nfsm_rndup(nlen);
		struct nfsrvfh efh;
		struct vattr eva;
		if (plus) {
			struct vnode *nvp;
			// An entry whose file is gone or cannot be described is left out of the list, and the
			// listing goes on.
			if (vget_ino(vp->v_mount, dp->d_fileno, &nvp) != 0)
				continue;
			const bool ok = nfsrv_composefh(nvp, &efh, true) == 0 &&
			    VOP_GETATTR(nvp, &eva, nd->nd_cr) == 0;
			vput(nvp);
			if (!ok)
				continue;
			// Handles count at their real size beyond 28 bytes.
			const uint32_t fhextra = efh.nsfh_size > 28 ? efh.nsfh_size - 28 : 0;
			// 148 is 24 bytes of entry fields without the name, 4 and 84 for flag and attributes,
			// and 4, 4 and 28 for flag, length and handle. An 8-character name with a 28-byte
			// handle counts 156 here and 32 towards dirlen.
			len += 148 + rlen + fhextra;
			dirlen += 24 + rlen;
			// The entry that would go over the limit is not sent. Clearing the end flag makes the
			// client return with the cookie of the last entry it got.
			if (len > cnt || dirlen > fullsiz) {
				eofflag = 0;
				break;
			}
		} else {
			// Flag, file number, name length and cookie are 16 bytes in version 2; version 3 has 8
			// more, as file number and cookie are twice as wide. A 5-character name counts 24 or
			// 32.
			len += 16 + rlen + (s.v3 ? 8 : 0);
			if (len > cnt) {
				eofflag = 0;
				break;
			}
		}
		put32(&s, 1);
		if (s.v3)
			put64(&s, dp->d_fileno);
		else
			put32(&s, (uint32_t)dp->d_fileno);
		put32(&s, nlen);
		putbytes(&s, dp->d_name, nlen);
		if (s.v3)
			put64(&s, (uint64_t)cookie);
		else
			put32(&s, (uint32_t)cookie);
		if (plus) {
			put32(&s, 1);
			fattr(&s, &eva);
			put32(&s, 1);
			putfh(&s, &efh);
		}
	}
	vrele(vp);
	// The word 0 ends the list of entries, each of which was preceded by a 1.
	put32(&s, 0);
	put32(&s, eofflag ? 1 : 0);
	kmem_free(rbuf, fullsiz);
	kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
	return 0;
}

int
nfsrv_readdir(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	return readdir_common(nd, slp, l, mrq, false);
}

int
nfsrv_readdirplus(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	return readdir_common(nd, slp, l, mrq, true);
}

int
nfsrv_statfs(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr at;
	int rdonly, getret = 1;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	// Allocated rather than put on the kernel stack, and zeroed, since it is a large structure; it
	// is freed after the reply in the error case too.
	struct statvfs *sf = (struct statvfs *)kmem_zalloc(sizeof(*sf), KM_SLEEP);
	error = VFS_STATVFS(vp->v_mount, sf);
	getret = VOP_GETATTR(vp, &at, nd->nd_cr);
	vput(vp);
	if (srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_V3STATFS, error, mrq)) {
		if (s.v3)
			postopattr(&s, getret, &at);
		if (error == 0) {
			if (s.v3) {
				// Version 3 counts bytes and version 2 counts blocks, so fragments are multiplied
				// out here: 1000 fragments of 4096 are sent as 4096000.
				put64(&s, sf->f_blocks * sf->f_frsize);
				put64(&s, sf->f_bfree * sf->f_frsize);
				put64(&s, sf->f_bavail * sf->f_frsize);
				put64(&s, sf->f_files);
				put64(&s, sf->f_ffree);
				put64(&s, sf->f_ffree);
				put32(&s, 0);
			} else {
				put32(&s, 61440);
				put32(&s, (uint32_t)sf->f_frsize);
				put32(&s, (uint32_t)sf->f_blocks);
				put32(&s, (uint32_t)sf->f_bfree);
				put32(&s, (uint32_t)sf->f_bavail);
			}
		}
	}
	kmem_free(sf, sizeof(*sf));
	return 0;
}

int
nfsrv_fsinfo(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr at;
	int rdonly, getret = 1;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	struct statvfs *sf = (struct statvfs *)kmem_zalloc(sizeof(*sf), KM_SLEEP);
	(void)VFS_STATVFS(vp->v_mount, sf);
	getret = VOP_GETATTR(vp, &at, nd->nd_cr);
	vput(vp);
	// The same limit that maxxfer applies to version 3 transfers. If the two differed, clients
	// would be promised sizes that nfsrv_read then cuts.
	const uint32_t pref = is_datagram(&s) ? 61440 : NFS_MAXDATA;
	(void)srv_reply(&s, NFSX_V3POSTOPATTR + NFSX_V3FSINFO, 0, mrq);
	postopattr(&s, getret, &at);
	put32(&s, pref);
	put32(&s, pref);
	put32(&s, NFS_FABLKSIZE);
	put32(&s, pref);
	put32(&s, pref);
	put32(&s, NFS_FABLKSIZE);
	put32(&s, pref);
	// 2 to the power of 31 fragments, less one byte: with 4096-byte fragments the largest file
	// size is 8796093022207.
	put64(&s, 0x80000000ull * sf->f_frsize - 1);
	put32(&s, 0);
	put32(&s, 1);
	put32(&s, 0x1b);
	kmem_free(sf, sizeof(*sf));
	return 0;
}

int
nfsrv_pathconf(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr at;
	int rdonly, getret = 1;
	register_t linkmax = 0, namemax = 0, chownres = 0, notrunc = 0;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, NFSX_UNSIGNED, error, mrq))
			postopattr(&s, 1, nullptr);
		return 0;
	}
	error = VOP_PATHCONF(vp, PC_LINK_MAX, &linkmax);
	// Each query runs only if the one before worked, so a single failure decides the status and no
	// partial values are sent.
	if (error == 0)
		error = VOP_PATHCONF(vp, PC_NAME_MAX, &namemax);
	if (error == 0)
		error = VOP_PATHCONF(vp, PC_CHOWN_RESTRICTED, &chownres);
	if (error == 0)
		error = VOP_PATHCONF(vp, PC_NO_TRUNC, &notrunc);
	getret = VOP_GETATTR(vp, &at, nd->nd_cr);
	vput(vp);
	if (srv_reply(&s, NFSX_V3POSTOPATTR + 6 * NFSX_UNSIGNED, error, mrq)) {
		postopattr(&s, getret, &at);
		if (error == 0) {
			put32(&s, (uint32_t)linkmax);
			put32(&s, (uint32_t)namemax);
			// The order on the wire is not the order of the queries: truncation comes before the
			// chown restriction.
			put32(&s, (uint32_t)notrunc);
			put32(&s, (uint32_t)chownres);
			put32(&s, 0);
			put32(&s, 1);
		}
	}
	return 0;
}

int
nfsrv_commit(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	struct nfsrvfh fh;
	struct vnode *vp;
	struct vattr bfor, aft;
	int rdonly, for_ret = 1, aft_ret = 1;
	int error = getfh(&s, &fh);
	if (s.truncated)
		return srv_drop(&s);
	uint32_t *tl = dissect(&s, 3);
	if (tl == nullptr)
		return srv_drop(&s);
	const uint64_t off = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
	const uint32_t cnt = ntohl(tl[2]);
	if (error == 0)
		error = fhtovp(&s, &fh, true, &vp, &rdonly);
	if (error) {
		if (srv_reply(&s, 2 * NFSX_UNSIGNED, error, mrq))
			wcc(&s, 1, nullptr, 1, nullptr);
		return 0;
	}
	for_ret = VOP_GETATTR(vp, &bfor, nd->nd_cr);
	const uint64_t size = for_ret == 0 ? bfor.va_size : 0;
	// A count of 0 means up to the end of the file. For a file of 10000 bytes, offset 4096 with
	// count 0 flushes 4096 to 10000. A sum that wraps round or passes the end is cut to the size
	// as well.
	uint64_t end = cnt != 0 ? off + cnt : size;
	if (end < off || end > size)
		end = size;
	if (off < size)
		error = VOP_FSYNC(vp, nd->nd_cr, FSYNC_WAIT, (off_t)off, (off_t)end);
	aft_ret = VOP_GETATTR(vp, &aft, nd->nd_cr);
	vput(vp);
	if (srv_reply(&s, NFSX_V3WCCDATA + 2 * NFSX_UNSIGNED, error, mrq)) {
		wcc(&s, for_ret, &bfor, aft_ret, &aft);
		if (error == 0) {
			uint32_t *vf = build(&s, 2);
			// The same two words that write replies carry, copied without byte swapping. A client
			// compares them and sends its unstable writes again if they have changed.
			vf[0] = nfsrv_writeverf[0];
			vf[1] = nfsrv_writeverf[1];
		}
	}
	return 0;
}

} // namespace

// Write gathering.

namespace {

// The hash chain of a handle's pending writes.
struct nfsrv_reqlist *
wdelayhash(struct nfssvc_sock *slp, const struct nfsrvfh *fh)
{
	// Mixes all bytes of the handle, so writes to one file share a chain. Different files can
	// still collide, so the chain's users compare handles.
	uint32_t h = 5381;
	for (unsigned i = 0; i < fh->nsfh_size; i++)
		h = h * 257 + fh->nsfh_raw[i];
	h *= 257;
	return &slp->ns_wdelayhashtbl[h % NFS_WDELAYHASHSIZ];
}

bool
samecred(kauth_cred_t a, kauth_cred_t b)
{
	// A merged write goes to the file system under one credential, so user and groups must match.
	// Groups are compared by position: the same set in another order counts as different.
	if (kauth_cred_geteuid(a) != kauth_cred_geteuid(b))
		return false;
	const u_int n = kauth_cred_ngroups(a);
	if (n != kauth_cred_ngroups(b))
		return false;
	for (u_int i = 0; i < n; i++)
		if (kauth_cred_group(a, i) != kauth_cred_group(b, i))
			return false;
	return true;
}

// True if nd begins at or before the leader's end and belongs to the same file. The leader must
// not start after nd, which the offset order of the hash chain provides.
bool
contiguous(const struct nfsrv_request *leader, const struct nfsrv_request *nd)
{
	return leader->nd_eoff >= nd->nd_off && leader->nd_fh.nsfh_size == nd->nd_fh.nsfh_size &&
	    memcmp(leader->nd_fh.nsfh_raw, nd->nd_fh.nsfh_raw, nd->nd_fh.nsfh_size) == 0;
}

// Cuts the request chain down to the write's data: `len` bytes from the
// parse position. False when the request holds fewer.
bool
trim_to_data(struct nfsrv_request *nd, struct mbuf *md, char *dpos, int len)
{
	// Headers stay in the chain but count for nothing: mbufs before the data get length 0, and the
	// one holding the position is moved up to it. Users of the chain can then start at nd_mrep.
	for (struct mbuf *m = nd->nd_mrep; m != md; m = m->m_next)
		m->m_len = 0;
	const int skip = (int)(dpos - mtod(md, char *));
	md->m_data = mtod(md, char *) + skip;
	md->m_len -= skip;
	int left = len;
	struct mbuf *m = md;
	for (;;) {
		// Cuts the end, which drops padding as well. With mbufs of 1000 and 2000 bytes and len
		// 2500, the first leaves 1500, the second is shortened to 1500 and what follows is freed.
		if (m->m_len >= left) {
			m->m_len = left;
			m_freem(m->m_next);
			m->m_next = nullptr;
			return true;
		}
		left -= m->m_len;
		if (m->m_next == nullptr)
			return false;
		m = m->m_next;
	}
}

// One write of the mbufs' data to the vnode.
int
write_mbufs(struct vnode *vp, struct mbuf *mp, uint64_t off, int len, int stable,
    kauth_cred_t cred)
{
	// Counts only mbufs with data, because trim_to_data leaves empty ones behind; the second loop
	// must skip the same ones or the array would overflow.
	int n = 0;
	for (struct mbuf *m = mp; m != nullptr; m = m->m_next)
		if (m->m_len > 0)
			n++;
	if (n == 0 || len == 0)
		return 0;
	struct iovec *iov = (struct iovec *)kmem_alloc((size_t)n * sizeof(*iov), KM_SLEEP);
	int i = 0;
	for (struct mbuf *m = mp; m != nullptr; m = m->m_next) {
		if (m->m_len == 0)
			continue;
		iov[i].iov_base = mtod(m, void *);
		iov[i].iov_len = (size_t)m->m_len;
		i++;
	}
	struct uio uio = {};
	uio.uio_iov = iov;
	uio.uio_iovcnt = n;
	uio.uio_offset = (off_t)off;
	// Must equal the sum of the mbuf lengths, which holds because the chain was trimmed to this
	// count.
	uio.uio_resid = len;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	// Level 0 may stay in memory until a COMMIT; other levels wait for the disk. The vnode is
	// already locked by the caller, which the flag states.
	const int ioflags = stable == 0 ? IO_NODELOCKED : IO_SYNC | IO_NODELOCKED;
	const int error = VOP_WRITE(vp, &uio, ioflags, cred);
	nfsstats.srvvop_writes++;
	kmem_free(iov, (size_t)n * sizeof(*iov));
	return error;
}

// The reply of one finished gathered write.
void
gathered_reply(struct nfsrv_request *nd, struct nfssvc_sock *slp, int error, int for_ret,
    const struct vattr *forat, int aft_ret, const struct vattr *va, int stable)
{
	// The data must have been written and released before there is a reply; a chain still present
	// would mean that an unwritten request is being answered.
	if (nd->nd_mrep != nullptr)
		panic("nfsrv_write: nd_mrep not free");
	struct srv s;
	srv_begin(&s, nd, slp, nullptr);
	struct mbuf *mreq;
	if (srv_reply(&s, NFSX_V3WCCDATA + 4 * NFSX_UNSIGNED + NFSX_V2FATTR, error, &mreq)) {
		if (s.v3) {
			wcc(&s, for_ret, forat, aft_ret, va);
			if (error == 0) {
				// Each client call is told its own length, though the data went out as part of a
				// larger write.
				put32(&s, (uint32_t)nd->nd_len);
				put32(&s, stable == 0 ? 0 : 2);
				uint32_t *vf = build(&s, 2);
				vf[0] = nfsrv_writeverf[0];
				vf[1] = nfsrv_writeverf[1];
			}
		} else {
			fattr(&s, va);
		}
	}
	// Kept in the request. A set nd_mreq is what marks an entry of the time queue as answered.
	nd->nd_mreq = mreq;
}

// Decodes a WRITE into the request's gathering fields; the error (EIO)
// of a request that cannot be written.
int
gather_decode(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l)
{
	struct srv s;
	srv_begin(&s, nd, slp, l);
	if (nd->nd_mrep == nullptr)
		return EIO;
	int error = getfh(&s, &nd->nd_fh);
	// Truncation and a bad handle alike become EIO here, as nfsrv_writegather replies to such
	// requests instead of dropping them.
	if (error != 0 || s.truncated)
		return EIO;
	uint32_t *tl;
	if (s.v3) {
		if ((tl = dissect(&s, 5)) == nullptr)
			return EIO;
		nd->nd_off = ((uint64_t)ntohl(tl[0]) << 32) | ntohl(tl[1]);
		nd->nd_stable = (int)ntohl(tl[3]);
		tl += 4;
	} else {
		if ((tl = dissect(&s, 4)) == nullptr)
			return EIO;
		nd->nd_off = ntohl(tl[1]);
		tl += 3;
	}
	const int32_t len = (int32_t)ntohl(*tl);
	// The signed type makes lengths of 2 GB and more negative, so they are caught by the first
	// test.
	if (len < 0 || len > NFS_MAXDATA)
		return EIO;
	nd->nd_len = len;
	// The end is exclusive: 8192 bytes at 8192 end at 16384, and a following write at 16384
	// touches it.
	nd->nd_eoff = nd->nd_off + (uint64_t)len;
	if (!trim_to_data(nd, s.md, s.dpos, len))
		return EIO;
	return 0;
}

// Writes one due leader and makes the replies of it and its merged
// requests; they go back to the head of the time queue, due at once.
void
gather_write(struct nfsrv_request *nd, struct nfssvc_sock *slp, struct lwp *l)
{
	// nd has been taken off the time queue and the hash chain by the caller, so no new request can
	// be merged into it while it is written without nfsd_lock.
	struct vnode *vp = nullptr;
	struct vattr forat, va;
	int rdonly, for_ret = 1, aft_ret = 1;
	nd->nd_nam = nd->nd_nam2 != nullptr ? nd->nd_nam2 : slp->ns_nam;
	int error = nfsrv_fhtovp(&nd->nd_fh, true, &vp, nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & (ND_KERBNICK | ND_KERBFULL), false);
	const bool v3 = (nd->nd_flag & ND_NFSV3) != 0;
	if (error == 0) {
		if (v3)
			for_ret = VOP_GETATTR(vp, &forat, nd->nd_cr);
		if (vp->v_type != VREG)
			error = v3 ? EINVAL : vp->v_type == VDIR ? EISDIR : EACCES;
		else
			error = nfsrv_access(vp, VWRITE, nd->nd_cr, rdonly, l, 1);
	}
	// The span from nd_off to nd_eoff covers merged requests too, so one VOP_WRITE serves all of
	// them.
	if (error == 0 && nd->nd_eoff > nd->nd_off)
		error = write_mbufs(vp, nd->nd_mrep, nd->nd_off, (int)(nd->nd_eoff - nd->nd_off),
		    nd->nd_stable, nd->nd_cr);
	// Must be freed and cleared before gathered_reply, which panics on a request that still has
	// its chain.
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	if (vp != nullptr) {
		aft_ret = VOP_GETATTR(vp, &va, nd->nd_cr);
		vput(vp);
		if (error == 0)
			error = aft_ret;
	}
	// Merged requests share the leader's result, its attributes and its stability level, but each
	// gets a reply of its own.
	struct nfsrv_request *swp;
	LIST_FOREACH(swp, &nd->nd_coalesce, nd_tq)
		gathered_reply(swp, slp, error, for_ret, &forat, aft_ret, &va, nd->nd_stable);
	gathered_reply(nd, slp, error, for_ret, &forat, aft_ret, &va, nd->nd_stable);
	mutex_enter(&nfsd_lock);
	while ((swp = LIST_FIRST(&nd->nd_coalesce)) != nullptr) {
		LIST_REMOVE(swp, nd_tq);
		// Time 0 sorts before everything waiting, so inserting at the head keeps the queue in
		// order. nd_tq linked the request into the leader's list until now, hence the removal
		// first.
		swp->nd_time = 0;
		LIST_INSERT_HEAD(&slp->ns_tq, swp, nd_tq);
	}
	nd->nd_time = 0;
	LIST_INSERT_HEAD(&slp->ns_tq, nd, nd_tq);
	mutex_exit(&nfsd_lock);
}

} // namespace

// Microseconds of wall-clock time, the unit of nd_time and of the delay added to it.
uint64_t
nfsrv_now_us(void)
{
	struct timeval tv;
	getmicrotime(&tv);
	return (uint64_t)tv.tv_sec * 1000000 + (uint64_t)tv.tv_usec;
}

// Merges nd into owp, which stays queued and will be written for both. Both must be for the same
// file with touching ranges, and nd must be on the hash chain and the time queue, from which it is
// removed here. Its nd_tq link is then reused for the leader's list, so the removal has to come
// first.
void
nfsrvw_coalesce(struct nfsrv_request *owp, struct nfsrv_request *nd)
{
	KASSERT(mutex_owned(&nfsd_lock));
	LIST_REMOVE(nd, nd_hash);
	nd->nd_inhash = false;
	LIST_REMOVE(nd, nd_tq);
	if (owp->nd_eoff < nd->nd_eoff) {
		// A leader that ended before nd begins would leave a hole, and nd's bytes would land at
		// the wrong place in the single write. Callers test contiguous first, so a gap here means
		// broken lists.
		const int64_t overlap = (int64_t)(owp->nd_eoff - nd->nd_off);
		if (overlap < 0)
			panic("nfsrv_coalesce: bad off");
		if (overlap > 0)
			m_adj(nd->nd_mrep, (int)overlap);
		struct mbuf *mp = owp->nd_mrep;
		if (mp == nullptr) {
			owp->nd_mrep = nd->nd_mrep;
		} else {
			while (mp->m_next != nullptr)
				mp = mp->m_next;
			mp->m_next = nd->nd_mrep;
		}
		owp->nd_eoff = nd->nd_eoff;
	} else {
		m_freem(nd->nd_mrep);
	}
	nd->nd_mrep = nullptr;
	// The stronger demand wins: a leader at level 0 that takes in a level 2 write is written at
	// level 2, so no client gets less than it asked for.
	if (nd->nd_stable == 2)
		owp->nd_stable = 2;
	else if (nd->nd_stable == 1 && owp->nd_stable == 0)
		owp->nd_stable = 1;
	LIST_INSERT_HEAD(&owp->nd_coalesce, nd, nd_tq);
	struct nfsrv_request *p;
	// nd may have been a leader itself. Its own merged requests move to owp, because gather_write
	// answers a single level of list.
	while ((p = LIST_FIRST(&nd->nd_coalesce)) != nullptr) {
		LIST_REMOVE(p, nd_tq);
		LIST_INSERT_HEAD(&owp->nd_coalesce, p, nd_tq);
	}
}

// Takes in a new WRITE, if `*ndp` has one, writes what is due and hands back at most one finished
// reply. That reply may belong to an earlier request. With no new request it serves only the
// waiting ones, and null results mean that no reply is ready.
int
nfsrv_writegather(struct nfsrv_request **ndp, struct nfssvc_sock *slp, struct lwp *l,
    struct mbuf **mrq)
{
	struct nfsrv_request *nd = *ndp;
	*ndp = nullptr;
	*mrq = nullptr;
	if (nd != nullptr) {
		LIST_INIT(&nd->nd_coalesce);
		nd->nd_mreq = nullptr;
		nd->nd_stable = 2;
		nd->nd_inhash = false;
		// The moment until which the write may wait for neighbours, in microseconds. It is also
		// the sort key of the time queue.
		nd->nd_time = nfsrv_now_us() + (uint64_t)nfsrvw_procrastinate;
		if (gather_decode(nd, slp, l) != 0) {
			// Even a truncated request is answered.
			m_freem(nd->nd_mrep);
			nd->nd_mrep = nullptr;
			struct srv s;
			srv_begin(&s, nd, slp, l);
			if (srv_reply(&s, 2 * NFSX_UNSIGNED, EIO, &nd->nd_mreq))
				wcc(&s, 1, nullptr, 1, nullptr);
			// The refused request already has its reply, so it is due at once and is skipped by
			// the hashing below.
			nd->nd_time = 0;
		}
		mutex_enter(&nfsd_lock);
		struct nfsrv_request *wp, *owp = nullptr;
		// Keeps the queue sorted by due time, which allows the writing loop and nfsrv_writedue to
		// stop at the first entry that is not due.
		LIST_FOREACH(wp, &slp->ns_tq, nd_tq) {
			if (wp->nd_time >= nd->nd_time)
				break;
			owp = wp;
		}
		if (owp != nullptr)
			LIST_INSERT_AFTER(owp, nd, nd_tq);
		else
			LIST_INSERT_HEAD(&slp->ns_tq, nd, nd_tq);
		if (nd->nd_mreq == nullptr) {
			struct nfsrv_reqlist *wpp = wdelayhash(slp, &nd->nd_fh);
			owp = nullptr;
			wp = LIST_FIRST(wpp);
			// On a chain, requests for one file stand together in order of offset. This loop
			// passes over other files; if the file has none yet, owp ends as the last entry and
			// the new request goes to the tail.
			while (wp != nullptr && nfsrv_comparefh(&nd->nd_fh, &wp->nd_fh) != 0) {
				owp = wp;
				wp = LIST_NEXT(wp, nd_hash);
			}
			// Moves on to the last write of this file that begins before the new one, the only
			// candidate for a leader.
			while (wp != nullptr && wp->nd_off < nd->nd_off &&
			    nfsrv_comparefh(&nd->nd_fh, &wp->nd_fh) == 0) {
				owp = wp;
				wp = LIST_NEXT(wp, nd_hash);
			}
			nd->nd_inhash = true;
			if (owp != nullptr) {
				LIST_INSERT_AFTER(owp, nd, nd_hash);
				// owp may belong to another file, but contiguous compares handles and then ends
				// the loop at once. Each merge moves the leader's end, so a write that did not
				// touch it before may do so now: 0 to 8192 takes in 8192 to 16384 and can then
				// reach one at 16384.
				for (struct nfsrv_request *cand = nd; cand != nullptr &&
				    contiguous(owp, cand); cand = wp) {
					// Read before merging, which takes cand off the chain.
					wp = LIST_NEXT(cand, nd_hash);
					if (samecred(owp->nd_cr, cand->nd_cr))
						nfsrvw_coalesce(owp, cand);
				}
			} else {
				LIST_INSERT_HEAD(wpp, nd, nd_hash);
			}
		}
		mutex_exit(&nfsd_lock);
	}
	// Write what is due.
	for (;;) {
		const uint64_t now = nfsrv_now_us();
		mutex_enter(&nfsd_lock);
		struct nfsrv_request *wp;
		// Picks the first due request without a reply. Entries already answered stand at the head
		// with time 0 and are passed over; the first one not yet due ends the search.
		LIST_FOREACH(wp, &slp->ns_tq, nd_tq) {
			if (wp->nd_time > now) {
				wp = nullptr;
				break;
			}
			if (wp->nd_mreq == nullptr)
				break;
		}
		if (wp == nullptr) {
			mutex_exit(&nfsd_lock);
			break;
		}
		LIST_REMOVE(wp, nd_tq);
		// Off both lists before the lock is dropped, so that no other thread writes it too or
		// merges into it. gather_write takes nfsd_lock itself and must be called without it.
		if (wp->nd_inhash) {
			LIST_REMOVE(wp, nd_hash);
			wp->nd_inhash = false;
		}
		mutex_exit(&nfsd_lock);
		gather_write(wp, slp, l);
	}
	nfs_timer_start();
	mutex_enter(&nfsd_lock);
	struct nfsrv_request *wp;
	// Only one reply is returned for each call. Others stay at the head of the queue with time 0,
	// so nfsrv_writedue reports them and the caller can come back.
	LIST_FOREACH(wp, &slp->ns_tq, nd_tq)
		if (wp->nd_mreq != nullptr)
			break;
	if (wp != nullptr) {
		LIST_REMOVE(wp, nd_tq);
		*ndp = wp;
		*mrq = wp->nd_mreq;
		wp->nd_mreq = nullptr;
	}
	mutex_exit(&nfsd_lock);
	return 0;
}

// The queue is sorted, so its head decides. Finished replies count as due as well, since their
// time is 0. The caller must hold nfsd_lock.
bool
nfsrv_writedue(struct nfssvc_sock *slp)
{
	KASSERT(mutex_owned(&nfsd_lock));
	struct nfsrv_request *wp = LIST_FIRST(&slp->ns_tq);
	return wp != nullptr && wp->nd_time <= nfsrv_now_us();
}

// Empties the queue of a socket that is going away, without writing the data. The lock is held
// only while a request is taken off, not while it is freed.
void
nfsrv_freewrites(struct nfssvc_sock *slp)
{
	for (;;) {
		mutex_enter(&nfsd_lock);
		struct nfsrv_request *wp = LIST_FIRST(&slp->ns_tq);
		if (wp != nullptr) {
			LIST_REMOVE(wp, nd_tq);
			if (wp->nd_inhash) {
				LIST_REMOVE(wp, nd_hash);
				wp->nd_inhash = false;
			}
			// Merged requests are reachable only through their leader, so they go back on the
			// queue and the outer loop frees them like the rest.
			struct nfsrv_request *swp;
			while ((swp = LIST_FIRST(&wp->nd_coalesce)) != nullptr) {
				LIST_REMOVE(swp, nd_tq);
				LIST_INSERT_HEAD(&slp->ns_tq, swp, nd_tq);
			}
		}
		mutex_exit(&nfsd_lock);
		if (wp == nullptr)
			return;
		// The cache stops waiting for an answer that will not come.
		wp->nd_nam = wp->nd_nam2 != nullptr ? wp->nd_nam2 : slp->ns_nam;
		nfsrv_updatecache(wp, 0, nullptr);
		m_freem(wp->nd_mrep);
		m_freem(wp->nd_mreq);
		m_freem(wp->nd_nam2);
		nfsdreq_free(wp);
	}
}

// Indexed by procedure number, so the order is that of the version 3 protocol and must not change.
// The last four slots answer that the procedure is unavailable.
nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS] = {
	nfsrv_null, nfsrv_getattr, nfsrv_setattr, nfsrv_lookup, nfsrv3_access, nfsrv_readlink,
	nfsrv_read, nfsrv_write, nfsrv_create, nfsrv_mkdir, nfsrv_symlink, nfsrv_mknod,
	nfsrv_remove, nfsrv_rmdir, nfsrv_rename, nfsrv_link, nfsrv_readdir, nfsrv_readdirplus,
	nfsrv_statfs, nfsrv_fsinfo, nfsrv_pathconf, nfsrv_commit, nfsrv_noop, nfsrv_noop,
	nfsrv_noop, nfsrv_noop,
};
