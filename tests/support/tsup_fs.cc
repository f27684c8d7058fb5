/*
 * Backs block devices with byte arrays and calls vnode operations directly, without descriptors or
 * system calls. Attached disks sit in a fixed table, which the strategy and ioctl callbacks search
 * by major number. The tree listing gathers a directory's names, looks each one up, reads and
 * hashes its data, then goes down into subdirectories. Credentials come from curlwp, so it must
 * have them before any lookup or read. A device mount made here is taken down by the matching
 * unmount helper.
 */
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
#include "sys/dirent.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/stat.h"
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
	// The block number is checked before it is multiplied, so a huge one cannot overflow; -1 marks
	// it as out of range. On a 4096-byte disk of 512-byte blocks, block 8 still passes as offset
	// 4096, and the length test below then refuses any transfer that isn't empty.
	const int64_t off = bp->b_blkno >= 0 && (uint64_t)bp->b_blkno <= nblk ?
	    bp->b_blkno * DEV_BSIZE : -1;
	// The test's own check goes first, so its error wins over the EIO below.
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
		// A write that take_write turned down also ends here, with no error and nothing left over,
		// so the caller takes it as done.
		bp->b_resid = 0;
	}
	// Failed requests are completed too, or whoever waits for the buffer would sleep on.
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
	// -1 asks devsw_attach to choose the major numbers and write them back here.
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
	// No namei runs here to set the flags. The name is always the last component, and file systems
	// look at ISDOTDOT to take the parent's lock in the right order.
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
		// Only slashes were left, so "a/b/" ends at b and "/" at the root.
		if (n == 0)
			break;
		memcpy(comp, path, n);
		comp[n] = 0;
		path += n;
		struct vnode *nvp;
		error = tsup_lookup(vp, comp, &nvp);
		// A "." component returns the same vnode with a second reference but still one lock, so
		// only the reference is dropped; vput would unlock the node about to be used. After a
		// failure nvp is not looked at and the directory is released in full.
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
	// With no bytes the hash stays at this start value, so an empty file is listed as 811c9dc5.
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ b[i]) * 16777619u;
	return h;
}

namespace {

constexpr int LIST_LINES = 256, LIST_LINELEN = 256, LIST_FILE = 512 * 1024;

struct listing {
	char	(*lines)[LIST_LINELEN];
	int	nlines;
	const char *skip;
	tsup_line_fn *line;
};

int
list_dir(struct listing *l, struct vnode *dvp, const char *path, int depth)
{
	static char dbuf[2048];
	off_t off = 0;
	int eof = 0, error = 0;
	// Every name first: lookups below reuse dbuf.
	char (*names)[256] = (char (*)[256])kmem_alloc(LIST_LINES * 256, KM_SLEEP);
	int nnames = 0;
	while (!eof && error == 0) {
		size_t got;
		if ((error = tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, &eof)) != 0)
			break;
		// Without this, a directory that returns nothing and never reports its end would loop
		// forever.
		if (got == 0 && !eof) {
			error = EIO;
			break;
		}
		for (size_t p = 0; p < got;) {
			struct dirent *d = (struct dirent *)(dbuf + p);
			p += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0 ||
			    nnames == LIST_LINES)
				continue;
			if (path[0] == 0 && l->skip != nullptr && strcasecmp(d->d_name, l->skip) == 0)
				continue;
			strlcpy(names[nnames++], d->d_name, 256);
		}
	}
	char *file = (char *)kmem_alloc(LIST_FILE, KM_SLEEP);
	for (int i = 0; i < nnames && error == 0; i++) {
		struct vnode *vp;
		if ((error = tsup_lookup(dvp, names[i], &vp)) != 0)
			break;
		// A damaged tree may name the directory itself.
		if (vp == dvp || l->nlines == LIST_LINES) {
			vrele(vp);
			continue;
		}
		struct vattr va;
		error = VOP_GETATTR(vp, &va, curlwp->l_cred);
		char child[256];
		snprintf(child, sizeof(child), "%s/%s", path, names[i]);
		// Devices, sockets and other types are listed as regular files.
		const uint32_t type = va.va_type == VDIR ? S_IFDIR : va.va_type == VLNK ? S_IFLNK :
		    S_IFREG;
		char content[LIST_LINELEN];
		if (va.va_type == VDIR)
			strlcpy(content, "-", sizeof(content));
		else {
			// One byte is held back for the NUL put after a link's target. A longer file is hashed
			// over its first 524287 bytes only.
			const long n = tsup_readall(vp, file, LIST_FILE - 1);
			if (n < 0) {
				// The failing node still gets its line, such as "error5"; the error then ends the
				// loop.
				error = (int)-n;
				snprintf(content, sizeof(content), "error%ld", -n);
			} else if (va.va_type == VLNK) {
				file[n] = 0;
				strlcpy(content, file, sizeof(content));
			} else
				snprintf(content, sizeof(content), "%08x", tsup_fnv(file, (size_t)n));
		}
		(*l->line)(l->lines[l->nlines++], LIST_LINELEN, child, &va, type, content);
		// The child stays locked while it is listed, so vput comes after. A depth of 1 lists only
		// the directory's own entries.
		if (va.va_type == VDIR && error == 0 && depth > 1)
			error = list_dir(l, vp, child, depth - 1);
		vput(vp);
	}
	kmem_free(file, LIST_FILE);
	kmem_free(names, LIST_LINES * 256);
	return error;
}

} // namespace

int
tsup_listing(struct vnode *root, int depth, const char *skip, tsup_line_fn *line, char *out,
    size_t outlen)
{
	struct listing l = {
		(char (*)[LIST_LINELEN])kmem_zalloc(LIST_LINES * LIST_LINELEN, KM_SLEEP), 0, skip,
		line};
	const int error = list_dir(&l, root, "", depth);
	// An insertion sort over whole lines, which begin with the path. As '-' sorts before '/',
	// "/a-b" comes ahead of "/a/b". Lines gathered before an error are sorted and returned too.
	for (int i = 1; i < l.nlines; i++)
		for (int j = i; j > 0 && strcmp(l.lines[j - 1], l.lines[j]) > 0; j--) {
			char t[LIST_LINELEN];
			memcpy(t, l.lines[j], LIST_LINELEN);
			memcpy(l.lines[j], l.lines[j - 1], LIST_LINELEN);
			memcpy(l.lines[j - 1], t, LIST_LINELEN);
		}
	out[0] = 0;
	for (int i = 0; i < l.nlines; i++)
		strlcat(out, l.lines[i], outlen);
	kmem_free(l.lines, LIST_LINES * LIST_LINELEN);
	return error;
}

void
tsup_line_brief(char *line, size_t len, const char *path, const struct vattr *va, uint32_t type,
    const char *content)
{
	// Type and permissions share one octal number: a directory of mode 0755 prints as 40755, a
	// file of mode 0644 as 100644.
	snprintf(line, len, "%s %o %lld %s\n", path, type | (uint32_t)va->va_mode,
	    va->va_type == VDIR ? 0LL : (long long)va->va_size, content);
}

int
tsup_mount_dev(struct vfsops *fs, struct vnode *devvp, int mode, int mntflag,
    int (*mountfs)(struct vnode *, struct mount *, void *), void *arg, struct mount **mpp)
{
	// The new mount comes back busy, so each way out that destroys it calls vfs_unbusy first.
	struct mount *mp = vfs_mountalloc(fs, nullptr);
	mp->mnt_flag = mntflag;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, mode, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		// This reference is for the mounted file system. It is dropped here only if mountfs fails;
		// after a success it stays.
		vref(devvp);
		error = (*mountfs)(devvp, mp, arg);
		if (error) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, mode, NOCRED);
			VOP_UNLOCK(devvp);
			vrele(devvp);
		}
	}
	if (error) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		*mpp = nullptr;
		return error;
	}
	*mpp = mp;
	return 0;
}

int
tsup_unmount_dev(struct mount *mp, struct vnode *devvp, int (*unmount)(struct mount *, int))
{
	const int error = (*unmount)(mp, 0);
	// A refused unmount leaves mp as it was, still the caller's.
	if (error)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	return 0;
}
