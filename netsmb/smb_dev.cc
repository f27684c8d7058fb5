// The nsmb character device: each open minor holds at most one circuit and
// one share, set up and used through ioctl requests.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/conf.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/syslog.h"
#include "sys/intr.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/module.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_dev.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_smb.h"
#include "netsmb/smb_subr.h"
#include "sys/device.h"

MALLOC_DEFINE(M_NSMBDEV, "NETSMBDEV", "NET/SMB device");

extern const struct cdevsw nsmb_cdevsw;
void	nsmbattach(int);
void	nsmbdetach(void);
int	nsmb_modcmd(int, void *);

namespace {

constexpr int NSMB_PER_COUNT = 4;
constexpr int NSMBFL_OPEN = 0x0001;
constexpr size_t SMB_MAXADDRLEN = 8192;
constexpr size_t SMB_MAXT2NAME = 128;

struct smb_dev {
	int	sd_level;
	struct smb_vc *sd_vc;
	struct smb_share *sd_share;
	int	sd_flags;
};

struct smb_dev **smb_devtbl;
int smb_ndev;

struct smb_dev *
sdp_of(dev_t dev, int *error)
{
	const uint32_t m = minor(dev);
	if (smb_devtbl == nullptr || m >= (uint32_t)smb_ndev) {
		*error = ENXIO;
		return nullptr;
	}
	struct smb_dev *sdp = smb_devtbl[m];
	if (sdp == nullptr) {
		*error = ENXIO;
		return nullptr;
	}
	if ((sdp->sd_flags & NSMBFL_OPEN) == 0) {
		*error = EBADF;
		return nullptr;
	}
	*error = 0;
	return sdp;
}

// A fixed-size string of a record ends inside its field.
bool
terminated(const char *s, size_t size)
{
	return memchr(s, '\0', size) != nullptr;
}

// A NetBIOS address from user space: its own length byte may not claim
// more than was handed in with it.
int
smb_usr_getaddr(uint32_t uaddr, uint32_t len, struct sockaddr **sapp)
{
	if (len > SMB_MAXADDRLEN)
		return ENOMEM;
	struct sockaddr *sap =
	    (struct sockaddr *)smb_memdupin((const void *)(uintptr_t)uaddr, len);
	if (sap == nullptr)
		return ENOMEM;
	if (len < 1 || sap->sa_len > len) {
		smb_memfree(sap);
		return EINVAL;
	}
	*sapp = sap;
	return 0;
}

int
smb_usr_vc2spec(struct smbioc_ossn *dp, struct smb_vcspec *spec)
{
	memset(spec, 0, sizeof(*spec));
	if (!terminated(dp->ioc_srvname, sizeof(dp->ioc_srvname)) ||
	    !terminated(dp->ioc_localcs, sizeof(dp->ioc_localcs)) ||
	    !terminated(dp->ioc_servercs, sizeof(dp->ioc_servercs)) ||
	    !terminated(dp->ioc_user, sizeof(dp->ioc_user)) ||
	    !terminated(dp->ioc_workgroup, sizeof(dp->ioc_workgroup)) ||
	    !terminated(dp->ioc_password, sizeof(dp->ioc_password)))
		return EINVAL;
	if (dp->ioc_user[0] == '\0' || dp->ioc_server == 0)
		return EINVAL;
	if (dp->ioc_localcs[0] == '\0') {
		log(LOG_ERR, "no local charset ?\n");
		return EINVAL;
	}
	int error = smb_usr_getaddr(dp->ioc_server, dp->ioc_svlen, &spec->sap);
	if (error)
		return error;
	if (dp->ioc_local != 0) {
		error = smb_usr_getaddr(dp->ioc_local, dp->ioc_lolen, &spec->lap);
		if (error) {
			smb_memfree(spec->sap);
			spec->sap = nullptr;
			return error;
		}
	}
	spec->srvname = dp->ioc_srvname;
	spec->pass = dp->ioc_password;
	spec->domain = dp->ioc_workgroup;
	spec->username = dp->ioc_user;
	spec->mode = (mode_t)dp->ioc_mode;
	spec->rights = (mode_t)dp->ioc_rights;
	spec->owner = (uid_t)dp->ioc_owner;
	spec->group = (gid_t)dp->ioc_group;
	spec->localcs = dp->ioc_localcs;
	spec->servercs = dp->ioc_servercs;
	if (dp->ioc_opt & SMBVOPT_SINGLESHARE)
		spec->flags |= SMBV_PRIVATE | SMBV_SINGLESHARE;
	else if (dp->ioc_opt & SMBVOPT_PRIVATE)
		spec->flags |= SMBV_PRIVATE;
	return 0;
}

void
smb_usr_freespec(struct smb_vcspec *spec)
{
	if (spec->sap != nullptr)
		smb_memfree(spec->sap);
	if (spec->lap != nullptr)
		smb_memfree(spec->lap);
}

int
smb_usr_share2spec(struct smbioc_oshare *dp, struct smb_sharespec *spec)
{
	memset(spec, 0, sizeof(*spec));
	if (!terminated(dp->ioc_share, sizeof(dp->ioc_share)) ||
	    !terminated(dp->ioc_password, sizeof(dp->ioc_password)))
		return EINVAL;
	spec->name = dp->ioc_share;
	spec->pass = dp->ioc_password;
	spec->mode = (mode_t)dp->ioc_mode;
	spec->rights = (mode_t)dp->ioc_rights;
	spec->owner = (uid_t)dp->ioc_owner;
	spec->group = (gid_t)dp->ioc_group;
	spec->stype = dp->ioc_stype;
	return 0;
}

int
smb_usr_opensession(struct smbioc_ossn *dp, struct smb_cred *scred, struct smb_vc **vcpp)
{
	struct smb_vcspec spec;
	int error = smb_usr_vc2spec(dp, &spec);
	if (error)
		return error;
	if (dp->ioc_opt & SMBVOPT_CREATE)
		spec.flags |= SMBV_CREATE;
	error = smb_sm_lookup(&spec, nullptr, scred, vcpp);
	smb_usr_freespec(&spec);
	return error;
}

int
smb_usr_openshare(struct smb_vc *vcp, struct smbioc_oshare *dp, struct smb_cred *scred,
    struct smb_share **sspp)
{
	struct smb_sharespec shspec;
	int error = smb_usr_share2spec(dp, &shspec);
	if (error)
		return error;
	error = smb_vc_lock(vcp);
	if (error)
		return error;
	error = smb_vc_lookupshare(vcp, &shspec, scred, sspp);
	if (error == ENOENT && (dp->ioc_opt & SMBSOPT_CREATE)) {
		struct smb_share *ssp;
		error = smb_share_create(vcp, &shspec, scred, &ssp);
		if (error == 0) {
			error = smb_smb_treeconnect(ssp, scred);
			if (error)
				smb_share_put(ssp, scred);
			else
				*sspp = ssp;
		}
	}
	smb_vc_unlock(vcp);
	return error;
}

bool
smb_usr_refused_cmd(uint8_t cmd)
{
	return cmd == 0x31 || cmd == SMB_COM_TRANSACTION2 || cmd == SMB_COM_TRANSACTION2_SECONDARY ||
	    (cmd >= 0x70 && cmd <= 0x75);
}

int
smb_usr_simplerequest(struct smb_share *ssp, struct smbioc_rq *dp, struct smb_cred *scred)
{
	if (smb_usr_refused_cmd(dp->ioc_cmd))
		return EPERM;
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), dp->ioc_cmd, scred, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	error = mb_put_mem(mbp, (const char *)(uintptr_t)dp->ioc_twords, (size_t)dp->ioc_twc * 2,
	    MB_COPY_USER);
	if (error)
		goto bad;
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	error = mb_put_mem(mbp, (const char *)(uintptr_t)dp->ioc_tbytes, dp->ioc_tbc, MB_COPY_USER);
	if (error)
		goto bad;
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	if (error)
		goto bad;
	{
		struct mdchain *mdp;
		smb_rq_getreply(rqp, &mdp);
		uint8_t wc;
		uint16_t bc;
		char *rp = (char *)(uintptr_t)dp->ioc_rpbuf;
		if ((error = md_get_uint8(mdp, &wc)) != 0)
			goto bad;
		dp->ioc_rwc = wc;
		const int wlen = wc * 2;
		if (wlen > dp->ioc_rpbufsz) {
			error = EBADRPC;
			goto bad;
		}
		if ((error = md_get_mem(mdp, rp, (size_t)wlen, MB_COPY_USER)) != 0)
			goto bad;
		if ((error = md_get_uint16le(mdp, &bc)) != 0)
			goto bad;
		if (wlen + bc > dp->ioc_rpbufsz) {
			error = EBADRPC;
			goto bad;
		}
		dp->ioc_rbc = bc;
		error = md_get_mem(mdp, rp + wlen, bc, MB_COPY_USER);
	}
bad:
	smb_rq_done(rqp);
	return error;
}

int
smb_usr_t2request(struct smb_share *ssp, struct smbioc_t2rq *dp, struct smb_cred *scred)
{
	if (dp->ioc_setupcnt > 3 || dp->ioc_setupcnt < 0)
		return EINVAL;
	struct smb_t2rq *t2p;
	int error = smb_t2_alloc(SSTOCP(ssp), dp->ioc_setup[0], scred, &t2p);
	if (error)
		return error;
	char *name = nullptr;
	if (dp->ioc_setupcnt > 1) {
		t2p->t2_setupcount = (uint16_t)dp->ioc_setupcnt;
		t2p->t2_setupdata = dp->ioc_setup;
	}
	if (dp->ioc_name != 0) {
		name = (char *)malloc(SMB_MAXT2NAME, M_SMBSTR, M_WAITOK);
		size_t done;
		if (copyinstr((const void *)(uintptr_t)dp->ioc_name, name, SMB_MAXT2NAME, &done) != 0) {
			error = ENOMEM;
			goto out;
		}
		t2p->t_name = name;
	}
	t2p->t2_maxscount = 0;
	t2p->t2_maxpcount = dp->ioc_rparamcnt;
	t2p->t2_maxdcount = dp->ioc_rdatacnt;
	if (dp->ioc_tparamcnt != 0) {
		if ((error = mb_init(&t2p->t2_tparam)) != 0 ||
		    (error = mb_put_mem(&t2p->t2_tparam, (const char *)(uintptr_t)dp->ioc_tparam,
			 dp->ioc_tparamcnt, MB_COPY_USER)) != 0)
			goto out;
	}
	if (dp->ioc_tdatacnt != 0) {
		if ((error = mb_init(&t2p->t2_tdata)) != 0 ||
		    (error = mb_put_mem(&t2p->t2_tdata, (const char *)(uintptr_t)dp->ioc_tdata,
			 dp->ioc_tdatacnt, MB_COPY_USER)) != 0)
			goto out;
	}
	error = smb_t2_request(t2p);
	if (error)
		goto out;
	{
		struct mdchain *mdp = &t2p->t2_rparam;
		int len = mdp->md_top != nullptr ? m_length(mdp->md_top) : 0;
		if (len > dp->ioc_rparamcnt) {
			error = EMSGSIZE;
			goto out;
		}
		if (len != 0 &&
		    (error = md_get_mem(mdp, (char *)(uintptr_t)dp->ioc_rparam, (size_t)len,
			 MB_COPY_USER)) != 0)
			goto out;
		dp->ioc_rparamcnt = (uint16_t)len;
		mdp = &t2p->t2_rdata;
		len = mdp->md_top != nullptr ? m_length(mdp->md_top) : 0;
		if (len > dp->ioc_rdatacnt) {
			error = EMSGSIZE;
			goto out;
		}
		if (len != 0 &&
		    (error = md_get_mem(mdp, (char *)(uintptr_t)dp->ioc_rdata, (size_t)len,
			 MB_COPY_USER)) != 0)
			goto out;
		dp->ioc_rdatacnt = (uint16_t)len;
	}
out:
	if (name != nullptr)
		free(name, M_SMBSTR);
	smb_t2_done(t2p);
	return error;
}

int
smb_usr_rw(struct smb_share *ssp, struct smbioc_rw *dp, enum uio_rw rw, struct smb_cred *scred,
    struct lwp *l)
{
	struct iovec iov;
	iov.iov_base = (void *)(uintptr_t)dp->ioc_base;
	iov.iov_len = (size_t)(dp->ioc_cnt < 0 ? 0 : dp->ioc_cnt);
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = dp->ioc_offset;
	const int want = (int)iov.iov_len;
	uio.uio_resid = want;
	uio.uio_rw = rw;
	uio.uio_vmspace = l->l_proc->p_vmspace;
	const int error = rw == UIO_READ ? smb_read(ssp, dp->ioc_fh, &uio, scred) :
					   smb_write(ssp, dp->ioc_fh, &uio, scred);
	dp->ioc_cnt = want - uio.uio_resid;
	return error;
}

int
smb_usr_setflags(struct smb_dev *sdp, struct smbioc_flags *fl, struct smb_cred *scred)
{
	if (fl->ioc_level == SMBL_VC && (fl->ioc_mask & SMBV_PERMANENT)) {
		struct smb_vc *vcp = sdp->sd_vc;
		if (vcp == nullptr)
			return ENOTCONN;
		int error = smb_vc_get(vcp, scred);
		if (error)
			return error;
		if (fl->ioc_flags & SMBV_PERMANENT) {
			if ((vcp->obj.co_flags & SMBV_PERMANENT) == 0) {
				vcp->obj.co_flags |= SMBV_PERMANENT;
				smb_vc_ref(vcp);
			}
		} else if (vcp->obj.co_flags & SMBV_PERMANENT) {
			vcp->obj.co_flags &= ~SMBV_PERMANENT;
			smb_vc_rele(vcp, scred);
			smb_vc_lock(vcp);
		}
		smb_vc_put(vcp, scred);
		return 0;
	}
	if (fl->ioc_level == SMBL_SHARE && (fl->ioc_mask & SMBS_PERMANENT)) {
		struct smb_share *ssp = sdp->sd_share;
		if (ssp == nullptr)
			return ENOTCONN;
		int error = smb_share_get(ssp, scred);
		if (error)
			return error;
		if (fl->ioc_flags & SMBS_PERMANENT) {
			if ((ssp->obj.co_flags & SMBS_PERMANENT) == 0) {
				ssp->obj.co_flags |= SMBS_PERMANENT;
				smb_share_ref(ssp);
			}
		} else if (ssp->obj.co_flags & SMBS_PERMANENT) {
			ssp->obj.co_flags &= ~SMBS_PERMANENT;
			smb_share_rele(ssp, scred);
			smb_share_lock(ssp);
		}
		smb_share_put(ssp, scred);
		return 0;
	}
	return EINVAL;
}

int
nsmb_dev_open(dev_t dev, int, int, struct lwp *)
{
	const uint32_t m = minor(dev);
	if (smb_devtbl == nullptr || m >= (uint32_t)smb_ndev)
		return ENXIO;
	const int s = splnet();
	struct smb_dev *sdp = smb_devtbl[m];
	if (sdp != nullptr && (sdp->sd_flags & NSMBFL_OPEN)) {
		splx(s);
		return EBUSY;
	}
	if (sdp == nullptr) {
		sdp = (struct smb_dev *)smb_zmalloc(sizeof(*sdp), M_NSMBDEV);
		smb_devtbl[m] = sdp;
	}
	memset(sdp, 0, sizeof(*sdp));
	sdp->sd_level = -1;
	sdp->sd_flags |= NSMBFL_OPEN;
	splx(s);
	return 0;
}

int
nsmb_dev_close(dev_t dev, int, int, struct lwp *l)
{
	int error;
	struct smb_dev *sdp = sdp_of(dev, &error);
	if (sdp == nullptr)
		return error;
	struct smb_cred scred = {l, l->l_cred};
	if (sdp->sd_share != nullptr) {
		if (smb_share_lock(sdp->sd_share) == 0)
			smb_share_rele(sdp->sd_share, &scred);
	}
	if (sdp->sd_vc != nullptr) {
		if (smb_vc_lock(sdp->sd_vc) == 0)
			smb_vc_rele(sdp->sd_vc, &scred);
	}
	const int s = splnet();
	smb_devtbl[minor(dev)] = nullptr;
	splx(s);
	free(sdp, M_NSMBDEV);
	return 0;
}

int
nsmb_dev_ioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *l)
{
	int error;
	struct smb_dev *sdp = sdp_of(dev, &error);
	if (sdp == nullptr)
		return error;
	struct smb_cred scred = {l, l->l_cred};
	switch (cmd) {
	case SMBIOC_OPENSESSION: {
		if (sdp->sd_vc != nullptr)
			return EISCONN;
		struct smb_vc *vcp = nullptr;
		error = smb_usr_opensession((struct smbioc_ossn *)data, &scred, &vcp);
		if (error)
			return error;
		if (vcp != nullptr) {
			sdp->sd_vc = vcp;
			smb_vc_unlock(vcp);
			sdp->sd_level = SMBL_VC;
		}
		return 0;
	}
	case SMBIOC_OPENSHARE: {
		if (sdp->sd_share != nullptr)
			return EISCONN;
		if (sdp->sd_vc == nullptr)
			return ENOTCONN;
		struct smb_share *ssp = nullptr;
		error = smb_usr_openshare(sdp->sd_vc, (struct smbioc_oshare *)data, &scred, &ssp);
		if (error)
			return error;
		sdp->sd_share = ssp;
		smb_share_unlock(ssp);
		sdp->sd_level = SMBL_SHARE;
		return 0;
	}
	case SMBIOC_LOOKUP: {
		if (sdp->sd_vc != nullptr || sdp->sd_share != nullptr)
			return EISCONN;
		struct smbioc_lookup *dp = (struct smbioc_lookup *)data;
		if (dp->ioc_level != SMBL_VC && dp->ioc_level != SMBL_SHARE)
			return EINVAL;
		struct smb_vcspec spec;
		struct smb_sharespec shspec, *shp = nullptr;
		error = smb_usr_vc2spec(&dp->ioc_ssn, &spec);
		if (error)
			return error;
		if (dp->ioc_flags & SMBLK_CREATE)
			spec.flags |= SMBV_CREATE;
		if (dp->ioc_level == SMBL_SHARE) {
			error = smb_usr_share2spec(&dp->ioc_sh, &shspec);
			if (error) {
				smb_usr_freespec(&spec);
				return error;
			}
			shp = &shspec;
		}
		struct smb_vc *vcp = nullptr;
		error = smb_sm_lookup(&spec, shp, &scred, &vcp);
		smb_usr_freespec(&spec);
		if (error)
			return error;
		if (vcp != nullptr) {
			sdp->sd_vc = vcp;
			smb_vc_unlock(vcp);
			sdp->sd_level = SMBL_VC;
		}
		if (shp != nullptr && spec.ssp != nullptr) {
			sdp->sd_share = spec.ssp;
			smb_share_unlock(spec.ssp);
			sdp->sd_level = SMBL_SHARE;
		}
		return 0;
	}
	case SMBIOC_SETFLAGS:
		return smb_usr_setflags(sdp, (struct smbioc_flags *)data, &scred);
	case SMBIOC_REQUEST:
		if (sdp->sd_share == nullptr)
			return ENOTCONN;
		return smb_usr_simplerequest(sdp->sd_share, (struct smbioc_rq *)data, &scred);
	case SMBIOC_T2RQ:
		if (sdp->sd_share == nullptr)
			return ENOTCONN;
		return smb_usr_t2request(sdp->sd_share, (struct smbioc_t2rq *)data, &scred);
	case SMBIOC_READ:
	case SMBIOC_WRITE:
		if (sdp->sd_share == nullptr)
			return ENOTCONN;
		return smb_usr_rw(sdp->sd_share, (struct smbioc_rw *)data,
		    cmd == SMBIOC_READ ? UIO_READ : UIO_WRITE, &scred, l);
	default:
		return ENODEV;
	}
}

int
nsmb_dev_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
nsmb_dev_stop(struct tty *, int)
{
}

paddr_t
nsmb_dev_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

const struct cdevsw nsmb_cdevsw = {
	nsmb_dev_open, nsmb_dev_close, nsmb_dev_rw, nsmb_dev_rw, nsmb_dev_ioctl, nsmb_dev_stop,
	nullptr, seltrue, nsmb_dev_mmap, seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(nsmb, nullptr, &nsmb_cdevsw);

void
nsmbattach(int count)
{
	if (smb_devtbl != nullptr)
		return;
	// One unit stands for a table of four minors.
	smb_ndev = (count > 0 ? count : 1) * NSMB_PER_COUNT;
	smb_devtbl = (struct smb_dev **)smb_zmalloc(sizeof(*smb_devtbl) * (size_t)smb_ndev,
	    M_NSMBDEV);
	smb_sm_init();
	smb_rqpool_init();
}

void
nsmbdetach(void)
{
	if (smb_devtbl == nullptr)
		return;
	smb_rqpool_fini();
	smb_sm_done();
	free(smb_devtbl, M_NSMBDEV);
	smb_devtbl = nullptr;
	smb_ndev = 0;
}

int
smb_dev2share(int fd, int, struct smb_cred *scred, struct smb_share **sspp)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	dev_t dev = NODEV;
	if (fp->f_type == DTYPE_VNODE && (fp->f_flag & (FREAD | FWRITE)) != 0) {
		struct vnode *vp = (struct vnode *)fp->f_data;
		if (vp != nullptr && vp->v_type == VCHR && vp->v_specnode != nullptr)
			dev = v_rdev(vp);
	}
	fd_putfile((unsigned)fd);
	if (dev == NODEV)
		return EBADF;
	int error;
	struct smb_dev *sdp = sdp_of(dev, &error);
	if (sdp == nullptr)
		return error;
	struct smb_share *ssp = sdp->sd_share;
	if (ssp == nullptr)
		return ENOTCONN;
	if ((error = smb_share_get(ssp, scred)) != 0)
		return error;
	*sspp = ssp;
	return 0;
}

int
nsmb_modcmd(int cmd, void *)
{
	int bmajor = -1, cmajor = -1, error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		nsmbattach(1);
		error = devsw_attach("nsmb", nullptr, &bmajor, &nsmb_cdevsw, &cmajor);
		// The board's own switch may hold it already.
		if (error == EEXIST)
			return 0;
		if (error)
			nsmbdetach();
		return error;
	case MODULE_CMD_FINI:
		error = devsw_detach(nullptr, &nsmb_cdevsw);
		if (error == 0)
			nsmbdetach();
		return error;
	default:
		return ENOTTY;
	}
}

namespace {

const modinfo_t nsmb_modinfo = {__zorvex_version, MODULE_CLASS_DRIVER, nsmb_modcmd, "nsmb",
    nullptr};

const modinfo_t *const nsmb_modules[] __section("link_set_modules") __used
    __attribute__((__retain__, __aligned__(sizeof(void *)))) = {
	&nsmb_modinfo,
};

} // namespace

// Its record among the pseudo-devices.
PSEUDO_DEVICE(nsmb);
