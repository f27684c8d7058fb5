// The NFS client's vnode operation vectors. The file operations proper
// (lookup, read, write, directories) join these tables as they are
// built; until then a vnode answers attributes and its life cycle only.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_vnops.h"

#pragma weak fifo_vnodeop_p

vop_t *nfsv2_vnodeop_p;
vop_t *spec_nfsv2nodeop_p;
vop_t *fifo_nfsv2nodeop_p;

void
nfsm_fhtom(struct mbuf **mbp, char **bposp, struct nfsnode *np, bool v3)
{
	if (v3) {
		(void)nfsm_strtom(mbp, bposp, (const char *)np->n_handle, np->n_handlelen,
		    NFSX_V3FHMAX);
	} else {
		memcpy(nfsm_build(mbp, bposp, NFSX_V2FH), np->n_handle, NFSX_V2FH);
	}
}

// One GETATTR call; the reply's attributes go to the cache.
int
nfs_getattr_rpc(struct vnode *vp, kauth_cred_t cred, struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_GETATTR, NFSX_UNSIGNED + np->n_handlelen, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	nfsstats.rpccnt[NFSPROC_GETATTR]++;
	struct mbuf *mrep, *md;
	char *dpos;
	int error = nfs_request(np, mreq, NFSPROC_GETATTR, l, cred, &mrep, &md, &dpos, nullptr);
	if (error != 0) {
		if (error & NFSERR_RETERR) {
			m_freem(mrep);
			error &= ~NFSERR_RETERR;
		}
		return error;
	}
	error = nfsm_loadattrcache(&vp, &md, &dpos, nullptr, 0);
	m_freem(mrep);
	return error;
}

namespace {

int
nfs_getattr_op(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	struct vnode *vp = ap->a_vp;
	nfs_delayedtruncate(vp);
	if (nfs_getattrcache(vp, ap->a_vap) == 0)
		return 0;
	int error = nfs_getattr_rpc(vp, ap->a_cred, curlwp);
	if (error == 0)
		error = nfs_getattrcache(vp, ap->a_vap);
	if (error == ENOENT) {
		// Caching disabled: the attributes just loaded are the answer.
		*ap->a_vap = *VTONFS(vp)->n_attrs;
		error = 0;
	}
	return error;
}

int
nfs_fifo_bypass(void *v)
{
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	if (&fifo_vnodeop_p == nullptr || fifo_vnodeop_p == nullptr)
		return EOPNOTSUPP;
	return fifo_vnodeop_p[desc->vdesc_offset](v);
}

const struct vnodeopv_entry_desc nfsv2_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

const struct vnodeopv_entry_desc spec_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_strategy_desc, spec_strategy},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{nullptr, nullptr},
};

const struct vnodeopv_entry_desc fifo_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, nfs_fifo_bypass},
	{&vop_close_desc, nfs_fifo_bypass},
	{&vop_read_desc, nfs_fifo_bypass},
	{&vop_write_desc, nfs_fifo_bypass},
	{&vop_poll_desc, nfs_fifo_bypass},
	{&vop_kqfilter_desc, nfs_fifo_bypass},
	{&vop_getattr_desc, nfs_getattr_op},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{nullptr, nullptr},
};

const struct vnodeopv_desc nfsv2_vnodeop_opv_desc = {&nfsv2_vnodeop_p, nfsv2_vnodeop_entries};
const struct vnodeopv_desc spec_nfsv2nodeop_opv_desc = {&spec_nfsv2nodeop_p,
    spec_nfsv2nodeop_entries};
const struct vnodeopv_desc fifo_nfsv2nodeop_opv_desc = {&fifo_nfsv2nodeop_p,
    fifo_nfsv2nodeop_entries};

} // namespace

const struct vnodeopv_desc *const nfs_vnodeopv_descs[] = {
	&nfsv2_vnodeop_opv_desc,
	&spec_nfsv2nodeop_opv_desc,
	&fifo_nfsv2nodeop_opv_desc,
	nullptr,
};
