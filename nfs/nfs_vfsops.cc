// The "nfs" file-system type: the mount call and its arguments, the
// mount record, FSINFO, statistics, the root vnode, unmount, file
// handles and the diskless root mount.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/sysctl.h"
#include "sys/module.h"
#include "sys/buf.h"
#include "sys/iostat.h"
#include "kern/kern_subr.h"
#include "miscfs/genfs/genfs.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_vnops.h"
#include "nfs/nfsdiskless.h"

// Ties the NFS client to the VFS layer through the nfs_vfsops table. nfs_mount copies the user's
// arguments in and calls mountnfs, as nfs_mountroot does for a diskless root; mountnfs builds the
// nfsmount, lets nfs_decode_args apply sizes, timeouts and socket options, and fetches the root
// vnode, which nm_vnode keeps referenced until nfs_unmount. Transfer sizes are settled in two
// steps: from the arguments at mount time, then from the server's limits when nfs_fsinfo runs. A
// negative nfs_niothreads means that no thread count has been set yet; the first mount then asks
// for 4.
int nfs_niothreads = -1;
int nfs_commitsize;
// Numbers the statistics entries (nfs0, nfs1). It goes up with each successful mount and is not
// lowered at unmount, so names are not reused until it wraps.
u_int nfs_mount_count;

namespace {

// NFS timer ticks per second, the unit of nm_timeo. With hz 100 and nfs_ticks 2 it is 50.
int
nfs_hz(void)
{
	return hz / nfs_ticks;
}

// Position of the lowest set bit, which for a power of two is its logarithm: 32768 gives 15, but
// 24576 gives 13. Zero is caught first because __builtin_ctz is undefined for it.
int
lowbit_shift(int v)
{
	if (v <= 0)
		return -1;
	return __builtin_ctz((unsigned)v);
}

// Must be called again whenever nm_rsize or nm_wsize changes. The smaller one counts: 32768 and
// 8192 give a shift of 13.
void
nfs_set_bshift(struct nfsmount *nmp)
{
	if (nmp->nm_mountp != nullptr)
		nmp->nm_mountp->mnt_fs_bshift = lowbit_shift(MIN(nmp->nm_rsize, nmp->nm_wsize));
}

int
nfs_start(struct mount *, int)
{
	return 0;
}

int
nfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

// Undoes the set-up in mountnfs. It leaves nm_nam and nm_stats alone, so callers deal with those
// first, and no thread may still be waiting on the locks and condition variables destroyed here.
void
nfs_free_mount(struct nfsmount *nmp)
{
	if (nmp->nm_so != nullptr)
		nfs_disconnect(nmp);
	cv_destroy(&nmp->nm_rcvcv);
	cv_destroy(&nmp->nm_sndcv);
	cv_destroy(&nmp->nm_disconcv);
	cv_destroy(&nmp->nm_iodqcv);
	nfs_nickfree(nmp);
	cv_destroy(&nmp->nm_authcv);
	mutex_destroy(&nmp->nm_lock);
	rw_destroy(&nmp->nm_verflock);
	rw_destroy(&nmp->nm_nodetreelock);
	kmem_free(nmp, sizeof(*nmp));
}

} // namespace

// Applies arguments to a new mount or to a live one. Fields without their flag bit keep their
// value, which is why mountnfs fills in defaults beforehand. adjsock collects the changes that
// need a new socket.
void
nfs_decode_args(struct nfsmount *nmp, struct nfs_args *argp, struct lwp *)
{
	mutex_enter(softnet_lock);
	// A stream socket has to be connected, and translated cookies exist for version 3 alone, so
	// flags that contradict this are dropped before they are compared or stored.
	if (argp->sotype == SOCK_STREAM)
		argp->flags &= ~NFSMNT_NOCONN;
	if ((argp->flags & NFSMNT_NFSV3) == 0)
		argp->flags &= ~NFSMNT_XLATECOOKIE;
	// Compared with the old flags, so this has to come before nm_flag is overwritten. Newly asking
	// for a reserved port needs a new socket, giving one up does not; a change of NFSMNT_NOCONN
	// counts both ways.
	bool adjsock = ((argp->flags & NFSMNT_RESVPORT) && !(nmp->nm_flag & NFSMNT_RESVPORT)) ||
	    ((nmp->nm_flag ^ argp->flags) & NFSMNT_NOCONN) != 0;
	nmp->nm_flag = argp->flags;
	mutex_exit(softnet_lock);

	if ((argp->flags & NFSMNT_TIMEO) && argp->timeo > 0) {
		// The argument is in tenths of a second, rounded to the nearest tick. At 50 ticks a
		// second, 30 becomes (1500 + 5) / 10 = 150 ticks, or 3 s, and is then held between the
		// minimum and maximum.
		nmp->nm_timeo = (argp->timeo * nfs_hz() + 5) / 10;
		if (nmp->nm_timeo < NFS_MINTIMEO_SEC * nfs_hz())
			nmp->nm_timeo = NFS_MINTIMEO_SEC * nfs_hz();
		else if (nmp->nm_timeo > NFS_MAXTIMEO_SEC * nfs_hz())
			nmp->nm_timeo = NFS_MAXTIMEO_SEC * nfs_hz();
	}
	if ((argp->flags & NFSMNT_RETRANS) && argp->retrans > 1) {
		nmp->nm_retry = argp->retrans;
		if (nmp->nm_retry > NFS_MAXREXMIT)
			nmp->nm_retry = NFS_MAXREXMIT;
	}
	// Largest transfer the protocol version and socket type allow. It caps the read, write and
	// directory sizes below, whether they were given now or set earlier.
	int maxio;
	if (argp->flags & NFSMNT_NFSV3)
		maxio = argp->sotype == SOCK_DGRAM ? NFS_MAXDGRAMDATA * 15 / 8 : NFS_MAXDATA;
	else
		maxio = NFS_V2MAXDATA;
	if ((argp->flags & NFSMNT_WSIZE) && argp->wsize > 0) {
		const int osize = nmp->nm_wsize;
		// Rounded down to a multiple of NFS_FABLKSIZE (512): 10000 becomes 9728. A size below 512
		// would become 0 and is raised to one block.
		nmp->nm_wsize = argp->wsize & ~(NFS_FABLKSIZE - 1);
		if (nmp->nm_wsize <= 0)
			nmp->nm_wsize = NFS_FABLKSIZE;
		adjsock |= nmp->nm_wsize != osize;
	}
	if (nmp->nm_wsize > maxio)
		nmp->nm_wsize = maxio;
	if (nmp->nm_wsize > NFS_MAXDATA)
		nmp->nm_wsize = NFS_MAXDATA;
	if ((argp->flags & NFSMNT_RSIZE) && argp->rsize > 0) {
		const int osize = nmp->nm_rsize;
		nmp->nm_rsize = argp->rsize & ~(NFS_FABLKSIZE - 1);
		if (nmp->nm_rsize <= 0)
			nmp->nm_rsize = NFS_FABLKSIZE;
		adjsock |= nmp->nm_rsize != osize;
	}
	if (nmp->nm_rsize > maxio)
		nmp->nm_rsize = maxio;
	if (nmp->nm_rsize > NFS_MAXDATA)
		nmp->nm_rsize = NFS_MAXDATA;
	if ((argp->flags & NFSMNT_READDIRSIZE) && argp->readdirsize > 0) {
		nmp->nm_readdirsize = argp->readdirsize & ~(NFS_DIRBLKSIZ - 1);
		if (nmp->nm_readdirsize < NFS_DIRBLKSIZ)
			nmp->nm_readdirsize = NFS_DIRBLKSIZ;
		if (nmp->nm_readdirsize > NFS_MAXREADDIRSIZE)
			nmp->nm_readdirsize = NFS_MAXREADDIRSIZE;
	} else if (argp->flags & NFSMNT_RSIZE) {
		// With a read size but no directory size given, directory reads follow the read size.
		nmp->nm_readdirsize = nmp->nm_rsize;
	}
	if (nmp->nm_readdirsize > maxio)
		nmp->nm_readdirsize = maxio;
	// Unlike the sizes above, values out of range here are ignored rather than clamped, so the old
	// setting stays.
	if ((argp->flags & NFSMNT_MAXGRPS) && argp->maxgrouplist >= 0 &&
	    argp->maxgrouplist <= NFS_MAXGRPS)
		nmp->nm_numgrps = argp->maxgrouplist;
	if ((argp->flags & NFSMNT_READAHEAD) && argp->readahead >= 0 &&
	    argp->readahead <= NFS_MAXRAHEAD)
		nmp->nm_dirreadahead = argp->readahead;
	if ((argp->flags & NFSMNT_DEADTHRESH) && argp->deadthresh >= 1 &&
	    argp->deadthresh <= NFS_MAXDEADTHRESH)
		nmp->nm_deadthresh = argp->deadthresh;
	adjsock |= (nmp->nm_sotype != argp->sotype || nmp->nm_soproto != argp->proto);
	nmp->nm_sotype = argp->sotype;
	nmp->nm_soproto = argp->proto;
	// On a first mount there is no socket yet and this is skipped; mountnfs connects by itself. On
	// an update the old socket is closed, and a datagram mount tries once a second until it is
	// connected again, so the update can block for as long as that fails.
	if (nmp->nm_so != nullptr && adjsock) {
		nfs_safedisconnect(nmp);
		if (nmp->nm_sotype == SOCK_DGRAM) {
			while (nfs_connect(nmp, nullptr, curlwp) != 0) {
				printf("nfs_args: retrying connect\n");
				(void)kpause("nfscn3", false, hz, nullptr);
			}
		}
	}
}

// Builds the mount and returns its root vnode referenced but unlocked. nam belongs to this
// function from the call on: it ends up in nm_nam or is freed, also on error, so callers must not
// touch it afterwards. argp->fh must already be a kernel address.
int
mountnfs(struct nfs_args *argp, struct mount *mp, struct mbuf *nam, const char *pth,
    const char *hst, struct vnode **vpp, struct lwp *l)
{
	if (nfs_niothreads < 0)
		(void)nfs_set_niothreads(4);
	if (mp->mnt_flag & MNT_UPDATE) {
		m_freem(nam);
		return 0;
	}
	struct nfsmount *nmp = (struct nfsmount *)kmem_zalloc(sizeof(*nmp), KM_SLEEP);
	mutex_init(&nmp->nm_lock, MUTEX_DEFAULT, IPL_NONE);
	rw_init(&nmp->nm_verflock);
	rw_init(&nmp->nm_nodetreelock);
	cv_init(&nmp->nm_rcvcv, "nfsrcv");
	cv_init(&nmp->nm_sndcv, "nfssnd");
	cv_init(&nmp->nm_disconcv, "nfsdis");
	nfs_nickinit(nmp);
	cv_init(&nmp->nm_iodqcv, "nfsaio");
	TAILQ_INIT(&nmp->nm_iodqueue);
	nfs_rbtinit(nmp);
	// Attached before any vnode is made, since code that starts from mp finds the nfsmount through
	// mnt_data.
	mp->mnt_data = nmp;
	vfs_getnewfsid(mp);
	nmp->nm_mountp = mp;
	int error;
	struct nfsnode *np = nullptr;
	struct vattr attrs;

	// Version-2 handles have one fixed size; version-3 handles vary and carry their length.
	if ((argp->flags & NFSMNT_NFSV3) == 0 && argp->fhsize != NFSX_V2FH) {
		error = EINVAL;
		goto bad;
	}
	// Defaults first, then nfs_decode_args overrides those the caller has set.
	nmp->nm_timeo = NFS_TIMEO_SEC * nfs_hz();
	nmp->nm_retry = NFS_RETRANS;
	nmp->nm_wsize = NFS_WSIZE;
	nmp->nm_rsize = NFS_RSIZE;
	nmp->nm_readdirsize = NFS_READDIRSIZE;
	nmp->nm_numgrps = NFS_MAXGRPS;
	nmp->nm_dirreadahead = NFS_DEFRAHEAD;
	nmp->nm_deadthresh = NFS_MAXDEADTHRESH;
	// 4 GB - 1 until nfs_fsinfo learns the server's own limit.
	nmp->nm_maxfsize = 0xffffffffull;
	strlcpy(mp->mnt_stat.f_mntfromname, hst, sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntonname, pth, sizeof(mp->mnt_stat.f_mntonname));
	strlcpy(mp->mnt_stat.f_fstypename, "nfs", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(nmp->nm_hostname, hst, sizeof(nmp->nm_hostname));
	nmp->nm_nam = nam;
	nmp->nm_sotype = argp->sotype;
	nmp->nm_soproto = argp->proto;
	nfs_decode_args(nmp, argp, l);
	mp->mnt_fs_bshift = lowbit_shift(MIN(nmp->nm_rsize, nmp->nm_wsize));
	mp->mnt_dev_bshift = 9;
	mp->mnt_stat.f_namemax = 255;

	// Datagram sockets are connected right away so that a failure here fails the mount; nothing is
	// connected at this point for a stream.
	if (nmp->nm_sotype == SOCK_DGRAM) {
		error = nfs_connect(nmp, nullptr, l);
		if (error != 0)
			goto bad;
	}
	mp->mnt_stat.f_iosize = NFS_IOSIZE;
	error = nfs_nget1(mp, (const uint8_t *)(uintptr_t)argp->fh, argp->fhsize, &np, 0);
	if (error != 0)
		goto bad;
	*vpp = NFSTOV(np);
	// Asking for the attributes shows whether the handle is usable before the mount is accepted.
	// They also give the owner used for the directory read below.
	error = VOP_GETATTR(*vpp, &attrs, l != nullptr ? l->l_cred : NOCRED);
	if (error != 0) {
		vput(*vpp);
		goto bad;
	}
	nmp->nm_vnode = *vpp;
	// A root whose type is still unknown is taken to be a directory.
	if ((*vpp)->v_type == VNON)
		(*vpp)->v_type = VDIR;
	(*vpp)->v_vflag |= VV_ROOT;
	if ((nmp->nm_flag & NFSMNT_NFSV3) && (*vpp)->v_type == VDIR) {
		// Read as the root's owner, whom its mode lets read it.
		kauth_cred_t cr = kauth_cred_alloc();
		kauth_cred_setuid(cr, attrs.va_uid);
		kauth_cred_seteuid(cr, attrs.va_uid);
		kauth_cred_setsvuid(cr, attrs.va_uid);
		kauth_cred_setgid(cr, attrs.va_gid);
		kauth_cred_setegid(cr, attrs.va_gid);
		kauth_cred_setsvgid(cr, attrs.va_gid);
		(void)nfs_cookieheuristic(*vpp, &nmp->nm_iflag, l, cr);
		kauth_cred_free(cr);
	}
	// Just the lock is dropped. The reference stays behind in nm_vnode and is the one use that
	// nfs_unmount allows for.
	VOP_UNLOCK(*vpp);
	{
		char name[IOSTATNAMELEN];
		snprintf(name, sizeof(name), "nfs%u", nfs_mount_count++);
		// Allocated after the last step that can fail, so the error path has no statistics to
		// free.
		nmp->nm_stats = iostat_alloc(IOSTAT_NFS, nmp, name);
	}
	return 0;
// nm_nam is cleared because nam is freed here through the local pointer; this also covers failures
// from before nm_nam was set.
bad:
	nmp->nm_nam = nullptr;
	nfs_free_mount(nmp);
	mp->mnt_data = nullptr;
	m_freem(nam);
	return error;
}

namespace {

} // namespace

// What a mount reports back: the numbers as an update would take them.
void
nfs_getargs(struct nfsmount *nmp, struct nfs_args *args)
{
	args->version = NFS_ARGSVERSION;
	args->sotype = nmp->nm_sotype;
	args->proto = nmp->nm_soproto;
	// Handle and host name are reported as 0; the server address is copied out separately by
	// nfs_mount.
	args->fh = 0;
	args->fhsize = 0;
	args->flags = nmp->nm_flag;
	args->wsize = nmp->nm_wsize;
	args->rsize = nmp->nm_rsize;
	args->readdirsize = nmp->nm_readdirsize;
	// Tenths of a second, as the update reads them.
	args->timeo = (nmp->nm_timeo * 10 + nfs_hz() / 2) / nfs_hz();
	args->retrans = nmp->nm_retry;
	args->maxgrouplist = nmp->nm_numgrps;
	args->readahead = nmp->nm_dirreadahead;
	args->leaseterm = 0;
	args->deadthresh = nmp->nm_deadthresh;
	args->hostname = 0;
}

namespace {

// Handles three requests told apart by mount flags: reporting the arguments, changing a live mount
// and making a new one. Reporting comes before the version and flag checks because it fills in
// args rather than reading settings from it.
int
nfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct nfs_args *args = (struct nfs_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	struct nfsmount *nmp = VFSTONFS(mp);
	if (mp->mnt_flag & MNT_GETARGS) {
		if (nmp == nullptr)
			return EIO;
		if (args->addr != 0) {
			struct mbuf *m = nmp->nm_nam;
			const int error = copyout(mtod(m, void *), (void *)(uintptr_t)args->addr,
			    (size_t)m->m_len);
			if (error != 0)
				return error;
			args->addrlen = m->m_len;
		} else {
			args->addrlen = 0;
		}
		nfs_getargs(nmp, args);
		*data_len = sizeof(*args);
		return 0;
	}
	if (args->version != NFS_ARGSVERSION)
		return EPROGMISMATCH;
	if (args->flags & (NFSMNT_REFUSED100 | NFSMNT_KERB))
		return EPROGUNAVAIL;
	if (mp->mnt_flag & MNT_UPDATE) {
		if (nmp == nullptr)
			return EIO;
		// The protocol version and cookie translation cannot change on a live mount, so these two
		// bits are taken from the mount whatever the caller passed.
		args->flags = (args->flags & ~(NFSMNT_NFSV3 | NFSMNT_XLATECOOKIE)) |
		    (nmp->nm_flag & (NFSMNT_NFSV3 | NFSMNT_XLATECOOKIE));
		nfs_decode_args(nmp, args, l);
		return 0;
	}
	// Both lengths are checked before any copy: the handle goes into a fixed array on the stack,
	// the address into a single mbuf. An address needs at least 2 bytes, for its length and
	// family.
	if (args->fhsize < 0 || args->fhsize > NFSX_V3FHMAX)
		return EINVAL;
	if (args->addrlen < 2 || args->addrlen > MLEN)
		return EINVAL;
	uint8_t nfh[NFSX_V3FHMAX];
	int error = 0;
	if (args->fhsize > 0)
		error = copyin((const void *)(uintptr_t)args->fh, nfh, (size_t)args->fhsize);
	if (error != 0)
		return error;
	// Zeroed, and filled to one byte less than their size, so the strings are terminated in any
	// case.
	char *pth = (char *)kmem_zalloc(NFS_MNAMELEN, KM_SLEEP);
	char *hst = (char *)kmem_zalloc(NFS_HNAMELEN, KM_SLEEP);
	size_t len;
	error = copyinstr(path, pth, NFS_MNAMELEN - 1, &len);
	if (error == 0)
		error = copyinstr((const char *)(uintptr_t)args->hostname, hst, NFS_HNAMELEN - 1, &len);
	struct mbuf *nam = nullptr;
	if (error == 0) {
		nam = m_get(M_WAIT, MT_SONAME);
		nam->m_len = args->addrlen;
		error = copyin((const void *)(uintptr_t)args->addr, mtod(nam, void *),
		    (size_t)args->addrlen);
		if (error == 0)
			mtod(nam, struct sockaddr *)->sa_len = (uint8_t)args->addrlen;
	}
	if (error == 0) {
		// A private copy, so that fh can point at the kernel's copy of the handle without changing
		// the caller's arguments.
		struct nfs_args a = *args;
		a.fh = (uint32_t)(uintptr_t)nfh;
		struct vnode *vp;
		error = mountnfs(&a, mp, nam, pth, hst, &vp, l);
		// mountnfs has taken the mbuf over, even if it failed; clearing the pointer prevents a
		// second free below.
		nam = nullptr;
	}
	if (nam != nullptr)
		m_freem(nam);
	kmem_free(pth, NFS_MNAMELEN);
	kmem_free(hst, NFS_HNAMELEN);
	return error;
}

int
nfs_root(struct mount *mp, struct vnode **vpp)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct vnode *vp = nmp->nm_vnode;
	// Referenced before the lock, which may sleep; if locking fails the reference is given back.
	vref(vp);
	const int error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0) {
		vrele(vp);
		return error;
	}
	*vpp = vp;
	return 0;
}

int
nfs_unmount(struct mount *mp, int mntflags)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct vnode *vp = nmp->nm_vnode;
	int error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0)
		return error;
	// One use is the mount's own reference from mountnfs. Any more means somebody holds the root,
	// which just a forced unmount overrides.
	if ((mntflags & MNT_FORCE) == 0 && vp->v_usecount > 1) {
		VOP_UNLOCK(vp);
		return EBUSY;
	}
	// The root is left out of the flush because this function still holds it locked; it goes
	// separately through vgone.
	error = vflush(mp, vp, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error != 0) {
		VOP_UNLOCK(vp);
		return error;
	}
	nmp->nm_iflag |= NFSMNT_DISMNT;
	// vgone takes the vnode's lock itself.
	VOP_UNLOCK(vp);
	vgone(vp);
	// No I/O thread may still be working for the mount.
	mutex_enter(&nmp->nm_lock);
	// Waits until no thread is assigned to the mount and its queue is empty; they use the nfsmount
	// that is freed below.
	while (nmp->nm_bufqiods > 0 || nmp->nm_iodqlen > 0)
		cv_wait(&nmp->nm_iodqcv, &nmp->nm_lock);
	mutex_exit(&nmp->nm_lock);
	// Only now no transfer can count in the statistics.
	if (nmp->nm_stats != nullptr) {
		iostat_free(nmp->nm_stats);
		nmp->nm_stats = nullptr;
	}
	nfs_disconnect(nmp);
	m_freem(nmp->nm_nam);
	nmp->nm_nam = nullptr;
	nfs_free_mount(nmp);
	mp->mnt_data = nullptr;
	return 0;
}

// A node with dirty buffers or pages; a lazy sync leaves them to the syncer.
static bool
nfs_sync_dirty(struct vnode *vp, int waitfor)
{
	return waitfor != MNT_LAZY &&
	    (!LIST_EMPTY(&vp->v_dirtyblkhd) || (vp->v_iflag & VI_ONWORKLST) != 0);
}

int
nfs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	return vfs_sync_dirty(mp, waitfor, cred, nfs_sync_dirty);
}

// Packs a handle as a 2-byte total length, 2 zero bytes and the handle itself, so a 32-byte
// version-2 handle takes 36. If the buffer is too small, the needed size is returned with E2BIG so
// the caller can try again.
int
nfs_vptofh(struct vnode *vp, void *fidp, size_t *fh_size)
{
	struct nfsnode *np = VTONFS(vp);
	const size_t need = (size_t)np->n_handlelen + 4;
	if (*fh_size < need) {
		*fh_size = need;
		return E2BIG;
	}
	uint8_t *p = (uint8_t *)fidp;
	const uint16_t l16 = (uint16_t)need;
	memcpy(p, &l16, 2);
	p[2] = p[3] = 0;
	memcpy(p + 4, np->n_handle, (size_t)np->n_handlelen);
	*fh_size = need;
	return 0;
}

// Reverse of nfs_vptofh. The length includes the 4-byte header and must be a multiple of 4, so
// version 3 accepts 8 to 68 and version 2 exactly 36. On success the vnode is returned locked and
// referenced.
int
nfs_fhtovp(struct mount *mp, void *fidp, struct vnode **vpp)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	uint16_t len;
	memcpy(&len, fidp, 2);
	if (len < 4 || (len & 3) != 0)
		return EINVAL;
	if (nmp->nm_flag & NFSMNT_NFSV3) {
		if (len < 5 || len > NFSX_V3FHMAX + 4)
			return EINVAL;
	} else if (len != NFSX_V2FH + 4) {
		return EINVAL;
	}
	struct nfsnode *np;
	int error = nfs_nget1(mp, (const uint8_t *)fidp + 4, len - 4, &np, 0);
	if (error != 0)
		return error;
	struct vattr va;
	// Nodes are made from the handle bytes alone; asking for the attributes is what can reject a
	// stale handle.
	error = VOP_GETATTR(NFSTOV(np), &va, kauth_cred_get());
	if (error != 0) {
		vput(NFSTOV(np));
		return error;
	}
	*vpp = NFSTOV(np);
	return 0;
}

void
nfs_vfs_init(void)
{
	nfs_init();
	nfs_node_init();
	nfs_kqinit();
	nfs_iodinit();
	// One sixteenth of physical memory, in bytes: 65536 pages of 4 KB (256 MB) shifted left by 8
	// give 16 MB.
	nfs_commitsize = (int)(physmem << (PAGE_SHIFT - 4));
}

void
nfs_vfs_done(void)
{
	nfs_node_done();
	nfs_kqfini();
	nfs_iodfini();
}

} // namespace

// Asks a version-3 server for its limits and fits the transfer sizes to them. Returns the server's
// status, or an error when no usable reply came. NFSMNT_HAVEFSINFO is set on success alone, so
// after a failure nfs_statvfs asks again.
int
nfs_fsinfo(struct nfsmount *nmp, struct vnode *vp, kauth_cred_t cred, struct lwp *l)
{
	struct nfsnode *np = VTONFS(vp);
	nfsstats.rpccnt[NFSPROC_FSINFO]++;
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_FSINFO, NFSX_UNSIGNED + np->n_handlelen, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, true);
	struct mbuf *mrep, *md;
	char *dpos;
	int error = nfs_request(np, mreq, NFSPROC_FSINFO, l, cred, &mrep, &md, &dpos, nullptr);
	int status = 0;
	if (error != 0) {
		// With NFSERR_RETERR set, the server did answer and the other bits are its status: the
		// reply still has to be parsed and freed. Without it there is no reply to free.
		if ((error & NFSERR_RETERR) == 0)
			return error;
		status = error & ~NFSERR_RETERR;
	}
	uint32_t *tl = (uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
	if (tl == nullptr) {
		m_freem(mrep);
		return EBADRPC;
	}
	// A nonzero word means that attributes follow. They can accompany an error status too and must
	// be consumed before the body can be read.
	if (*tl != 0) {
		error = nfsm_loadattrcache(&vp, &md, &dpos, nullptr, 0);
		if (error != 0) {
			m_freem(mrep);
			return error;
		}
	}
	if (status == 0) {
		tl = (uint32_t *)nfsm_dissect(&md, &dpos, NFSX_V3FSINFO);
		if (tl == nullptr) {
			m_freem(mrep);
			return EBADRPC;
		}
		const uint32_t rtmax = ntohl(tl[0]), rtpref = ntohl(tl[1]);
		const uint32_t wtmax = ntohl(tl[3]), wtpref = ntohl(tl[4]);
		const uint32_t dtpref = ntohl(tl[6]);
		const uint64_t maxfsize = ((uint64_t)ntohl(tl[7]) << 32) | ntohl(tl[8]);
		auto roundup512 = [](uint32_t v) { return (int)((v + NFS_FABLKSIZE - 1) &
		    ~(uint32_t)(NFS_FABLKSIZE - 1)); };
		// Values under 512 are kept as they are, since rounding down would make them 0: 4000
		// becomes 3584, 300 stays 300. The preferred sizes are rounded up instead, 1000 to 1024.
		auto rounddown512 = [](uint32_t v) {
			return v < (uint32_t)NFS_FABLKSIZE ? (int)v :
			    (int)(v & ~(uint32_t)(NFS_FABLKSIZE - 1)); };
		// A preference can shrink the size but not raise it, and it yields to a size the user
		// gave. The maximum that follows binds in either case: from 32768, wtpref 8192 gives 8192,
		// then wtmax 4000 gives 3584.
		if (wtpref >= (uint32_t)NFS_FABLKSIZE && wtpref < (uint32_t)nmp->nm_wsize &&
		    (nmp->nm_flag & NFSMNT_WSIZE) == 0)
			nmp->nm_wsize = roundup512(wtpref);
		if (wtmax > 0 && wtmax < (uint32_t)nmp->nm_wsize)
			nmp->nm_wsize = rounddown512(wtmax);
		if (rtpref >= (uint32_t)NFS_FABLKSIZE && rtpref < (uint32_t)nmp->nm_rsize &&
		    (nmp->nm_flag & NFSMNT_RSIZE) == 0)
			nmp->nm_rsize = roundup512(rtpref);
		if (rtmax > 0 && rtmax < (uint32_t)nmp->nm_rsize)
			nmp->nm_rsize = rounddown512(rtmax);
		if (dtpref >= (uint32_t)NFS_FABLKSIZE && dtpref < (uint32_t)nmp->nm_readdirsize)
			nmp->nm_readdirsize = roundup512(dtpref);
		// Directory replies are reads too, so the server's read maximum limits them as well.
		if (rtmax > 0 && rtmax < (uint32_t)nmp->nm_readdirsize)
			nmp->nm_readdirsize = rounddown512(rtmax);
		// The client's own ceiling is 1 TB - 1. A smaller limit from the server replaces it, and 0
		// counts as no answer.
		nmp->nm_maxfsize = (1ull << 40) - 1;
		if (maxfsize > 0 && maxfsize < nmp->nm_maxfsize)
			nmp->nm_maxfsize = maxfsize;
		nfs_set_bshift(nmp);
		nmp->nm_iflag |= NFSMNT_HAVEFSINFO;
	}
	m_freem(mrep);
	return status;
}

int
nfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	struct vnode *vp = nmp->nm_vnode;
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = (nmp->nm_flag & NFSMNT_NFSV3) != 0;
	struct lwp *l = curlwp;
	// A fresh credential, not the caller's, so the result does not depend on who asks.
	kauth_cred_t cred = kauth_cred_alloc();
	// The first call on a version-3 mount also fetches the limits. A failure is ignored here; the
	// sizes then stay as they were.
	if (v3 && (nmp->nm_iflag & NFSMNT_HAVEFSINFO) == 0)
		(void)nfs_fsinfo(nmp, vp, cred, l);
	nfsstats.rpccnt[NFSPROC_FSSTAT]++;
	char *bpos;
	struct mbuf *mreq = nfsm_reqh(np, NFSPROC_FSSTAT, NFSX_UNSIGNED + np->n_handlelen, &bpos);
	struct mbuf *mb = mreq;
	nfsm_fhtom(&mb, &bpos, np, v3);
	struct mbuf *mrep = nullptr, *md;
	char *dpos;
	int error = nfs_request(np, mreq, NFSPROC_FSSTAT, l, cred, &mrep, &md, &dpos, nullptr);
	int status = 0;
	if (error != 0 && (error & NFSERR_RETERR) == 0) {
		kauth_cred_free(cred);
		return error;
	}
	if (error != 0)
		status = error & ~NFSERR_RETERR;
	uint32_t *tl;
	// In version 3 optional attributes stand before the result, even with an error status; version
	// 2 has none, so its status can be used directly.
	if (v3) {
		tl = (uint32_t *)nfsm_dissect(&md, &dpos, NFSX_UNSIGNED);
		if (tl != nullptr && *tl != 0)
			error = nfsm_loadattrcache(&vp, &md, &dpos, nullptr, 0);
		else
			error = tl == nullptr ? EBADRPC : 0;
		if (error == 0)
			error = status;
	} else {
		error = status;
	}
	if (error != 0) {
		if (mrep != nullptr && mrep->m_next != nullptr)
			printf("nfs_vfsops: nfs_statvfs would lose buffers\n");
		m_freem(mrep);
		kauth_cred_free(cred);
		return error;
	}
	tl = (uint32_t *)nfsm_dissect(&md, &dpos, v3 ? NFSX_V3STATFS : NFSX_V2STATFS);
	if (tl == nullptr) {
		m_freem(mrep);
		kauth_cred_free(cred);
		return EBADRPC;
	}
	sbp->f_flag = (u_long)nmp->nm_flag;
	sbp->f_iosize = (u_long)MIN(nmp->nm_rsize, nmp->nm_wsize);
	sbp->f_bsize = NFS_FABLKSIZE;
	// Joins two network-order words, high half first, into a 64-bit number.
	auto hyper = [](const uint32_t *p) {
		return (int64_t)(((uint64_t)ntohl(p[0]) << 32) | ntohl(p[1]));
	};
	if (v3) {
		sbp->f_frsize = NFS_FABLKSIZE;
		// Version 3 counts bytes, which become 512-byte blocks here: 1 GB is 2097152 blocks.
		sbp->f_blocks = (uint64_t)(hyper(&tl[0]) / NFS_FABLKSIZE);
		sbp->f_bfree = (uint64_t)(hyper(&tl[2]) / NFS_FABLKSIZE);
		// A negative figure is reported as 0, so f_bresvd then equals all the free blocks.
		const int64_t avail = hyper(&tl[4]);
		sbp->f_bavail = avail < 0 ? 0 : (uint64_t)(avail / NFS_FABLKSIZE);
		sbp->f_bresvd = sbp->f_bfree - sbp->f_bavail;
		sbp->f_files = (uint64_t)hyper(&tl[6]);
		sbp->f_ffree = (uint64_t)hyper(&tl[8]);
		sbp->f_favail = sbp->f_ffree;
		sbp->f_fresvd = 0;
	} else {
		// Version 2 counts in the server's own block size and has no file counts, so those are 0.
		// The 32-bit numbers are sign-extended: 0xfffffff0 becomes -16 before it is stored as
		// unsigned.
		sbp->f_frsize = ntohl(tl[1]);
		sbp->f_blocks = (uint64_t)(int64_t)(int32_t)ntohl(tl[2]);
		sbp->f_bfree = (uint64_t)(int64_t)(int32_t)ntohl(tl[3]);
		sbp->f_bavail = (uint64_t)(int64_t)(int32_t)ntohl(tl[4]);
		sbp->f_bresvd = 0;
		sbp->f_files = sbp->f_ffree = sbp->f_favail = sbp->f_fresvd = 0;
	}
	sbp->f_namemax = 255;
	copy_statvfs_info(sbp, mp);
	m_freem(mrep);
	kauth_cred_free(cred);
	return 0;
}

int
nfs_mountroot(void)
{
	if (root_device == nullptr || device_class(root_device) != DV_IFNET)
		return ENODEV;
	struct lwp *l = curlwp;
	// A clock still in its first minute is moved to 60 s before the network is used; setrootfstime
	// below supplies a time taken from the root file system.
	if (time_second < 60) {
		struct timespec ts = {};
		ts.tv_sec = 60;
		tc_setclock(&ts);
	}
	struct nfs_diskless *nd = (struct nfs_diskless *)kmem_zalloc(sizeof(*nd), KM_SLEEP);
	int error = nfs_boot_init(nd, l);
	if (error != 0) {
		kmem_free(nd, sizeof(*nd));
		return error;
	}
	struct mount *mp;
	error = vfs_rootmountalloc("nfs", "/", &mp);
	if (error != 0) {
		nfs_boot_cleanup(nd, l);
		kmem_free(nd, sizeof(*nd));
		return error;
	}
	mp->mnt_flag &= ~MNT_RDONLY;
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	if (m == nullptr)
		panic("nfs_mountroot: mget soname for %s", nd->root.host);
	// The mbuf holds just the server's address and passes to mountnfs, which frees it on failure;
	// hence no m_freem in the error path.
	memcpy(mtod(m, void *), &nd->root.server, sizeof(nd->root.server));
	m->m_len = nd->root.server.sa_len;
	struct nfs_args args = nd->root.args;
	struct vnode *vp;
	error = mountnfs(&args, mp, m, "/", nd->root.host, &vp, l);
	if (error != 0) {
		// Undone in reverse order: the mount record first, then the network set-up, then nd.
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		printf("nfs_mountroot: mount %s failed: %d\n", "/", error);
		nfs_boot_cleanup(nd, l);
		kmem_free(nd, sizeof(*nd));
		return error;
	}
	printf("root on %s\n", nd->root.host);
	// Made visible on the mount list after mountnfs has succeeded, so others do not find a
	// half-built root.
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	vfs_unbusy(mp, false, nullptr);
	struct vattr attr;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_GETATTR(vp, &attr, l->l_cred);
	VOP_UNLOCK(vp);
	if (error != 0)
		panic("nfs_mountroot: getattr for root");
	printf("nfs_mountroot: root mode %o uid %u size %llu\n", (unsigned)attr.va_mode,
	    (unsigned)attr.va_uid, (unsigned long long)attr.va_size);
	setrootfstime(attr.va_atime.tv_sec);
	// nfs_boot_cleanup is left out on success, as the mounted root depends on the network set-up
	// that nfs_boot_init made.
	kmem_free(nd, sizeof(*nd));
	return 0;
}

namespace {

struct sysctllog *nfs_clog;

// Works on a copy of the node that points at a local value, so a write does not change
// nfs_niothreads directly but goes through nfs_set_niothreads. A plain read ends after the lookup.
int
sysctl_vfs_nfs_iothreads(SYSCTLFN_ARGS)
{
	int val = nfs_niothreads;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &val;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return nfs_set_niothreads(val);
}

// Builds vfs.nfs with its two leaves. The nodes are recorded in nfs_clog, which nfs_modcmd uses to
// remove them. Parents must be created before their children.
void
nfs_sysctl_create(void)
{
	sysctl_createv(&nfs_clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(&nfs_clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "nfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 2, CTL_EOL);
	sysctl_createv(&nfs_clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRUCT, "nfsstats", nullptr, nullptr, 0, &nfsstats, sizeof(nfsstats),
	    CTL_VFS, 2, 1, CTL_EOL);
	sysctl_createv(&nfs_clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "iothreads", nullptr, sysctl_vfs_nfs_iothreads, 0, &nfs_niothreads, 0,
	    CTL_VFS, 2, 2, CTL_EOL);
}

} // namespace

// Entry points the VFS layer calls for this type. Null marks operations without an implementation
// here; rename locking is the generic genfs one.
struct vfsops nfs_vfsops = {
	.vfs_name = "nfs",
	.vfs_min_mount_data = sizeof(struct nfs_args),
	.vfs_mount = nfs_mount,
	.vfs_start = nfs_start,
	.vfs_unmount = nfs_unmount,
	.vfs_root = nfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = nfs_statvfs,
	.vfs_sync = nfs_sync,
	.vfs_vget = nfs_vget,
	.vfs_fhtovp = nfs_fhtovp,
	.vfs_vptofh = nfs_vptofh,
	.vfs_init = nfs_vfs_init,
	.vfs_reinit = nullptr,
	.vfs_done = nfs_vfs_done,
	.vfs_mountroot = nfs_mountroot,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = nfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Command 0 attaches the file system, 1 detaches it, others give ENOTTY. Detaching comes before
// the sysctl teardown, so a refused detach leaves the nodes in place.
int
nfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&nfs_vfsops);
		if (error != 0)
			return error;
		nfs_sysctl_create();
		return 0;
	case 1:
		error = vfs_detach(&nfs_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&nfs_clog);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(nfs, "nfs", nfs_vfsops, nullptr, nfs_modcmd);
