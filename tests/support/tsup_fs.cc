#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"

namespace {

constexpr int MEMDISKS = 8;
struct {
	int	bmaj;
	struct tsup_memdisk *md;
} memdisks[MEMDISKS];
int nmemdisks;

struct tsup_memdisk *
memdisk_of(dev_t dev)
{
	const int maj = (int)major(dev);
	for (int i = 0; i < nmemdisks; i++)
		if (memdisks[i].bmaj == maj)
			return memdisks[i].md;
	return nullptr;
}

void
memdisk_strategy(struct buf *bp)
{
	struct tsup_memdisk *md = memdisk_of(bp->b_dev);
	const bool reading = (bp->b_flags & B_READ) != 0;
	const uint64_t len = *md->lenp;
	const uint64_t nblk = len / DEV_BSIZE;
	const int64_t off = bp->b_blkno >= 0 && (uint64_t)bp->b_blkno <= nblk ?
	    bp->b_blkno * DEV_BSIZE : -1;
	int error = md->check != nullptr ? (*md->check)(bp) : 0;
	if (error == 0 && (off < 0 || (uint64_t)off + (uint64_t)bp->b_bcount > len ||
	    (!reading && md->readonly)))
		error = EIO;
	if (error) {
		bp->b_error = error;
		bp->b_resid = bp->b_bcount;
	} else {
		if (reading) {
			memcpy(bp->b_data, md->data + off, (size_t)bp->b_bcount);
			if (md->reads != nullptr)
				(*md->reads)++;
		} else if (md->take_write == nullptr || (*md->take_write)(bp->b_blkno, bp->b_bcount)) {
			memcpy(md->data + off, bp->b_data, (size_t)bp->b_bcount);
			if (md->writes != nullptr)
				(*md->writes)++;
		}
		bp->b_resid = 0;
	}
	biodone(bp);
}

int
memdisk_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
memdisk_ioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	struct tsup_memdisk *md = memdisk_of(dev);
	return md != nullptr && md->ioctl != nullptr ? (*md->ioctl)(dev, cmd, data) : ENOTTY;
}

const struct bdevsw memdisk_bdevsw = {memdisk_open, memdisk_open, memdisk_strategy,
    memdisk_ioctl, nullptr, nullptr, D_DISK};
const struct cdevsw memdisk_cdevsw = {memdisk_open, memdisk_open, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, D_OTHER};

} // namespace

int
tsup_memdisk_attach(struct tsup_memdisk *md, const char *name)
{
	int bmaj = -1, cmaj = -1;
	KASSERT(nmemdisks < MEMDISKS);
	KASSERT(devsw_attach(name, &memdisk_bdevsw, &bmaj, &memdisk_cdevsw, &cmaj) == 0);
	memdisks[nmemdisks++] = {bmaj, md};
	return bmaj;
}

int
tsup_readdir(struct vnode *dvp, void *buf, size_t len, off_t *off, size_t *got, int *eof,
    off_t **cookies, int *ncookies)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = *off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int seen = 0;
	const int error = VOP_READDIR(dvp, &uio, curlwp->l_cred, eof != nullptr ? eof : &seen,
	    cookies, ncookies);
	*off = uio.uio_offset;
	if (got != nullptr)
		*got = len - (size_t)uio.uio_resid;
	return error;
}

int
tsup_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_flags = ISLASTCN | (strcmp(name, "..") == 0 ? ISDOTDOT : 0);
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	return VOP_LOOKUP(dvp, vpp, &cn);
}

int
tsup_namei(struct mount *mp, const char *path, struct vnode **vpp)
{
	struct vnode *vp;
	int error = VFS_ROOT(mp, &vp);
	if (error)
		return error;
	char comp[256];
	while (*path != 0) {
		while (*path == '/')
			path++;
		size_t n = 0;
		while (path[n] != 0 && path[n] != '/')
			n++;
		if (n == 0)
			break;
		memcpy(comp, path, n);
		comp[n] = 0;
		path += n;
		struct vnode *nvp;
		error = tsup_lookup(vp, comp, &nvp);
		if (error == 0 && nvp == vp)
			vrele(vp);
		else
			vput(vp);
		if (error)
			return error;
		vp = nvp;
	}
	*vpp = vp;
	return 0;
}

long
tsup_readall(struct vnode *vp, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int error = vp->v_type == VLNK ? VOP_READLINK(vp, &uio, curlwp->l_cred) :
	    VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -(long)error : (long)(len - (size_t)uio.uio_resid);
}

uint32_t
tsup_fnv(const void *p, size_t n)
{
	const uint8_t *b = (const uint8_t *)p;
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ b[i]) * 16777619u;
	return h;
}
