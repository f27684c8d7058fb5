// The memory disk of the ISO 9660 tests, answering the label query (or
// the CD drive's session query) with a session start, and the walks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"
#include "fs/cd9660/cd9660.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/fs/cd9660/iso_img.h"
#include "tests/fs/cd9660/cd9660_env.h"

uint8_t iso_env_disk[ISO_ENV_DISK];
int64_t iso_env_label_session = 0;
int64_t iso_env_cd_session = -1;

namespace {

struct vnode *devvp;

int
isod_ioctl(dev_t dev, u_long cmd, void *data)
{
	if (cmd == DIOCGDINFO && iso_env_label_session >= 0) {
		struct disklabel *lp = (struct disklabel *)data;
		memset(lp, 0, sizeof(*lp));
		lp->d_npartitions = 8;
		lp->d_partitions[minor(dev) & 7].p_fsize = (uint32_t)iso_env_label_session;
		return 0;
	}
	if (cmd == 0xc0046306 && iso_env_cd_session >= 0) {
		*(int *)data = (int)iso_env_cd_session;
		return 0;
	}
	return ENOTTY;
}

const uint64_t isod_len = ISO_ENV_DISK;
struct tsup_memdisk isod = {iso_env_disk, &isod_len, true, nullptr, nullptr, isod_ioctl, nullptr,
    nullptr};

constexpr int MAXLINES = 256, LINELEN = 200;
char (*lines)[LINELEN];
int nlines;

int
walk(struct vnode *dvp, const char *path, int depth)
{
	static char dbuf[2048];
	off_t off = 0;
	int eof = 0, error = 0;
	char (*names)[256] = (char (*)[256])kmem_alloc(64 * 256, KM_SLEEP);
	int nnames = 0;
	while (!eof && error == 0) {
		size_t got;
		if ((error = tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, &eof)) != 0)
			break;
		if (got == 0 && !eof) {
			error = EIO;
			break;
		}
		for (size_t p = 0; p < got;) {
			struct dirent *d = (struct dirent *)(dbuf + p);
			p += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0 || nnames == 64)
				continue;
			// The relocation directory is the image writer's, not the tree's.
			if (path[0] == 0 && strcasecmp(d->d_name, "rr_moved") == 0)
				continue;
			strlcpy(names[nnames++], d->d_name, 256);
		}
	}
	char *file = (char *)kmem_alloc(512 * 1024, KM_SLEEP);
	for (int i = 0; i < nnames && error == 0; i++) {
		struct vnode *vp;
		error = iso_env_lookup(dvp, names[i], &vp);
		if (error)
			break;
		if (vp == dvp || nlines == MAXLINES) {
			vrele(vp);
			continue;
		}
		struct vattr va;
		error = VOP_GETATTR(vp, &va, curlwp->l_cred);
		char child[256];
		snprintf(child, sizeof(child), "%s/%s", path, names[i]);
		char *line = lines[nlines++];
		uint32_t type = va.va_type == VDIR ? S_IFDIR : va.va_type == VLNK ? S_IFLNK : S_IFREG;
		if (va.va_type == VDIR) {
			snprintf(line, LINELEN, "%s %o 0 -\n", child, type | (uint32_t)va.va_mode);
			if (error == 0 && depth > 1)
				error = walk(vp, child, depth - 1);
		} else {
			long n = iso_env_readall(vp, file, 512 * 1024 - 1);
			if (n < 0)
				error = (int)-n;
			else if (va.va_type == VLNK) {
				file[n] = 0;
				snprintf(line, LINELEN, "%s %o %lld %s\n", child,
				    type | (uint32_t)va.va_mode, (long long)va.va_size, file);
			} else
				snprintf(line, LINELEN, "%s %o %lld %08x\n", child,
				    type | (uint32_t)va.va_mode, (long long)va.va_size,
				    tsup_fnv(file, (size_t)n));
		}
		vput(vp);
	}
	kmem_free(file, 512 * 1024);
	kmem_free(names, 64 * 256);
	return error;
}

} // namespace

void
iso_env_boot(void)
{
	bio_boot_nodevice(8192);
	const int bmaj = tsup_memdisk_attach(&isod, "isod");
	KASSERT(cd9660_modcmd(0, nullptr) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	iso_env_label_session = 0;
	iso_env_cd_session = -1;
}

uint64_t
iso_env_mkimage(const char *kind, const char *opts, char *want, uint64_t at)
{
	memset(iso_env_disk, 0, sizeof(iso_env_disk));
	struct iso_img_req r = {kind, opts, iso_env_disk, ISO_ENV_DISK, at * 2048, want,
		want != nullptr ? (uint64_t)ISO_IMG_LISTMAX : 0, 0};
	if (hw_test_hook("iso_mkimage", (int64_t)(uintptr_t)&r) != 0)
		return 0;
	return r.size;
}

int
iso_env_mount(uint32_t flags, struct mount **mpp, bool rdonly)
{
	struct mount *mp = vfs_mountalloc(&cd9660_vfsops, nullptr);
	mp->mnt_flag = rdonly ? MNT_RDONLY : 0;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, FREAD, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		vref(devvp);
		error = iso_mountfs(devvp, mp, flags);
		if (error) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, FREAD, NOCRED);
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
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	*mpp = mp;
	return 0;
}

int
iso_env_unmount(struct mount *mp)
{
	int error = cd9660_unmount(mp, 0);
	if (error)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	return 0;
}

int
iso_env_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	return tsup_lookup(dvp, name, vpp);
}

int
iso_env_namei(struct mount *mp, const char *path, struct vnode **vpp)
{
	return tsup_namei(mp, path, vpp);
}

long
iso_env_readall(struct vnode *vp, char *buf, size_t len)
{
	return tsup_readall(vp, buf, len);
}

int
iso_env_names(struct vnode *dvp, char *out, size_t outlen)
{
	static char dbuf[2048];
	off_t off = 0;
	int eof = 0;
	out[0] = 0;
	while (!eof) {
		size_t got;
		const int error = tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, &eof);
		if (error)
			return error;
		if (got == 0 && !eof)
			return EIO;
		for (size_t p = 0; p < got;) {
			struct dirent *d = (struct dirent *)(dbuf + p);
			p += d->d_reclen;
			strlcat(out, d->d_name, outlen);
			strlcat(out, "\n", outlen);
		}
	}
	return 0;
}

int
iso_env_listing(struct vnode *root, char *out, size_t outlen)
{
	lines = (char (*)[LINELEN])kmem_zalloc(MAXLINES * LINELEN, KM_SLEEP);
	nlines = 0;
	int error = walk(root, "", 16);
	for (int i = 1; i < nlines; i++)
		for (int j = i; j > 0 && strcmp(lines[j - 1], lines[j]) > 0; j--) {
			char t[LINELEN];
			memcpy(t, lines[j], LINELEN);
			memcpy(lines[j], lines[j - 1], LINELEN);
			memcpy(lines[j - 1], t, LINELEN);
		}
	out[0] = 0;
	for (int i = 0; i < nlines; i++)
		strlcat(out, lines[i], outlen);
	kmem_free(lines, MAXLINES * LINELEN);
	return error;
}

long
iso_env_find(const void *pat, size_t len, long from)
{
	for (long i = from; i + (long)len <= (long)ISO_ENV_DISK; i++)
		if (memcmp(iso_env_disk + i, pat, len) == 0)
			return i;
	return -1;
}
