// Server file handles and names: a handle from a request becomes a vnode
// after the export, port and credential checks; a vnode becomes a handle;
// a name in a request becomes a lookup.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/socket.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/lwp.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "nfs/nfs.h"
#include "nfs/nfs_srv.h"

bool
nfs_ispublicfh(const struct nfsrvfh *fh)
{
	if (fh->nsfh_size == 0)
		return true;
	if (fh->nsfh_size != NFSX_V2FH)
		return false;
	for (int i = 0; i < NFSX_V2FH; i++)
		if (fh->nsfh_raw[i] != 0)
			return false;
	return true;
}

int
nfsm_srvmtofh(struct mbuf **mdp, char **dposp, bool v3, struct nfsrvfh *fh, bool *truncated)
{
	*truncated = false;
	uint32_t size = NFSX_V2FH;
	if (v3) {
		uint32_t *tl = (uint32_t *)nfsm_dissect(mdp, dposp, NFSX_UNSIGNED);
		if (tl == nullptr) {
			*truncated = true;
			return EBADRPC;
		}
		size = ntohl(*tl);
		if (size > NFSX_V3FHMAX || (size > 0 && size < FHANDLE_SIZE_MIN))
			return EBADRPC;
	}
	fh->nsfh_size = size;
	if (size == 0)
		return 0;
	const uint32_t padded = nfsm_rndup(size);
	void *p = nfsm_dissect(mdp, dposp, (int)padded);
	if (p == nullptr) {
		*truncated = true;
		return EBADRPC;
	}
	memcpy(fh->nsfh_raw, p, size);
	return 0;
}

void
nfsm_srvfhtom(struct mbuf **mbp, char **bposp, const struct nfsrvfh *fh, bool v3)
{
	if (v3) {
		uint32_t *tl = (uint32_t *)nfsm_build(mbp, bposp, NFSX_UNSIGNED);
		*tl = htonl(fh->nsfh_size);
	}
	void *p = nfsm_build(mbp, bposp, (int)nfsm_rndup(fh->nsfh_size));
	memcpy(p, fh->nsfh_raw, fh->nsfh_size);
}

int
nfsrv_fhtovp(struct nfsrvfh *nsfh, bool lockflag, struct vnode **vpp, kauth_cred_t cred,
    struct nfssvc_sock *, struct mbuf *nam, int *rdonlyp, int kerbflag, bool pubflag)
{
	*vpp = nullptr;
	const struct fhandle *fhp = nsfh_fh(nsfh);
	if (nfs_ispublicfh(nsfh)) {
		if (!pubflag || !nfs_pub.np_valid)
			return ESTALE;
		fhp = nfs_pub.np_handle;
	}
	struct mount *mp;
	int exflags;
	kauth_cred_t credanon;
	int error = netexport_check(&fhp->fh_fsid, nam, &mp, &exflags, &credanon);
	if (error)
		return error;
	struct vnode *vp;
	error = mp->mnt_op->vfs_fhtovp(mp, (void *)&fhp->fh_fid, &vp);
	if (error)
		return error;
	if (!(exflags & (MNT_EXNORESPORT | MNT_EXPUBLIC)) && nam != nullptr) {
		const struct sockaddr *sa = mtod(nam, const struct sockaddr *);
		uint16_t port = 0;
		bool checked = false;
		if (sa->sa_family == AF_INET) {
			port = ntohs(((const struct sockaddr_in *)sa)->sin_port);
			checked = true;
		} else if (sa->sa_family == AF_INET6) {
			port = ntohs(((const struct sockaddr_in6 *)sa)->sin6_port);
			checked = true;
		}
		if (checked && port >= IPPORT_RESERVED) {
			vput(vp);
			return NFSERR_AUTHERR | AUTH_TOOWEAK;
		}
	}
	if (((exflags & MNT_EXKERB) != 0) != (kerbflag != 0)) {
		vput(vp);
		return NFSERR_AUTHERR | AUTH_TOOWEAK;
	}
	if (!(exflags & MNT_EXKERB) &&
	    (kauth_cred_geteuid(cred) == 0 || (exflags & MNT_EXPORTANON)))
		kauth_cred_clone(credanon, cred);
	*rdonlyp = (exflags & MNT_EXRDONLY) ? 1 : 0;
	if (!lockflag)
		VOP_UNLOCK(vp);
	*vpp = vp;
	return 0;
}

int
nfsrv_composefh(struct vnode *vp, struct nfsrvfh *nsfh, bool v3)
{
	size_t size = NFSX_V3FHMAX;
	int error = vfs_composefh(vp, nsfh_fh(nsfh), &size);
	const size_t max = v3 ? NFSX_V3FHMAX : NFSX_V2FH;
	if (size > max)
		return EOPNOTSUPP;
	if (error)
		return error;
	if (!v3 && size < NFSX_V2FH) {
		memset(nsfh->nsfh_raw + size, 0, NFSX_V2FH - size);
		size = NFSX_V2FH;
	}
	if (size % 4 != 0)
		return EOPNOTSUPP;
	nsfh->nsfh_size = (unsigned)size;
	return 0;
}

int
nfsrv_comparefh(const struct nfsrvfh *a, const struct nfsrvfh *b)
{
	if (a->nsfh_size != b->nsfh_size)
		return (int)a->nsfh_size - (int)b->nsfh_size;
	return memcmp(a->nsfh_raw, b->nsfh_raw, a->nsfh_size);
}

int
nfs_namei(struct nameidata *ndp, struct nfsrvfh *nsfh, uint32_t len, struct nfssvc_sock *slp,
    struct mbuf *nam, struct mbuf **mdp, char **dposp, struct vnode **retdirp, struct lwp *,
    int kerbflag, bool pubflag, bool *truncated)
{
	*retdirp = nullptr;
	*truncated = false;
	ndp->ni_pathbuf = nullptr;
	if (len >= MAXPATHLEN)
		return ENAMETOOLONG;
	if (len == 0)
		return EACCES;
	// The path buffer comes from the lookup's own pool and is handed to
	// the lookup as it stands.
	char *buf = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
	int error = 0;
	struct vnode *dp = nullptr;
	int rdonly;
	struct pathbuf *pb = nullptr;
	{
		struct mbuf *md = *mdp;
		char *fromcp = *dposp;
		int rem = (int)(mtod(md, char *) + md->m_len - fromcp);
		for (uint32_t i = 0; i < len; i++) {
			while (rem == 0) {
				md = md->m_next;
				if (md == nullptr) {
					*truncated = true;
					error = EBADRPC;
					goto out;
				}
				fromcp = mtod(md, char *);
				rem = md->m_len;
			}
			const char c = *fromcp++;
			rem--;
			if (c == '\0' || (c == '/' && !pubflag)) {
				error = EACCES;
				goto out;
			}
			buf[i] = c;
		}
		buf[len] = '\0';
		*mdp = md;
		*dposp = fromcp;
		const int pad = (int)(nfsm_rndup(len) - len);
		if (pad > 0) {
			if (rem >= pad) {
				*dposp += pad;
			} else if ((error = nfs_adv(mdp, dposp, pad, rem)) != 0) {
				*truncated = true;
				goto out;
			}
		}
	}
	error = nfsrv_fhtovp(nsfh, false, &dp, ndp->ni_cnd.cn_cred, slp, nam, &rdonly, kerbflag,
	    pubflag);
	if (error)
		goto out;
	if (dp->v_type != VDIR) {
		vrele(dp);
		dp = nullptr;
		error = ENOTDIR;
		goto out;
	}
	if (rdonly)
		ndp->ni_cnd.cn_flags |= RDONLY;
	*retdirp = dp;
	if (pubflag) {
		// A WebNFS path: the native-path byte, then %xx escapes.
		char *out = (char *)pool_cache_get(pnbuf_cache, PR_WAITOK);
		const unsigned char *in = (const unsigned char *)buf;
		size_t o = 0;
		if (*in >= 0x80) {
			if (*in != 0x80) {
				error = EIO;
			}
			in++;
		}
		while (error == 0 && *in != '\0') {
			if (*in == '%') {
				if (in[1] == '\0' || in[2] == '\0') {
					error = ENOENT;
					break;
				}
				auto hex = [](unsigned char c) -> unsigned {
					return c >= 'a' ? c - 'a' + 10u : c >= 'A' ? c - 'A' + 10u : c - '0';
				};
				out[o++] = (char)((hex(in[1]) << 4) + hex(in[2]));
				in += 3;
			} else {
				out[o++] = (char)*in++;
			}
		}
		out[o] = '\0';
		if (error) {
			pool_cache_put(pnbuf_cache, out);
			vrele(dp);
			*retdirp = nullptr;
			goto out;
		}
		pool_cache_put(pnbuf_cache, buf);
		buf = out;
	}
	pb = pathbuf_assimilate(buf);
	if (pb == nullptr) {
		error = ENOMEM;
		goto out;
	}
	ndp->ni_pathbuf = pb;
	{
		struct vnode *startdir = dp;
		if (pubflag && buf[0] == '/')
			startdir = rootvnode;
		if (!pubflag)
			ndp->ni_cnd.cn_flags |= NOCROSSMOUNT;
		error = lookup_for_nfsd(ndp, startdir, !pubflag);
	}
	if (error) {
		pathbuf_destroy(pb);
		ndp->ni_pathbuf = nullptr;
	}
	return error;
out:
	pool_cache_put(pnbuf_cache, buf);
	return error;
}

int
nfsrv_access(struct vnode *vp, int flags, kauth_cred_t cred, int rdonly, struct lwp *,
    int override)
{
	if (flags & VWRITE) {
		if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY)) {
			switch (vp->v_type) {
			case VREG:
			case VDIR:
			case VLNK:
				return EROFS;
			default:
				break;
			}
		}
		if (vp->v_iflag & VI_TEXT)
			return ETXTBSY;
	}
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, cred);
	if (error)
		return error;
	error = VOP_ACCESS(vp, flags, cred);
	if (error == EACCES && override && kauth_cred_geteuid(cred) == va.va_uid)
		error = 0;
	return error;
}
