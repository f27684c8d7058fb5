// The memory disk of the UDF tests and the walks.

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
#include "fs/udf/udf.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/runner/ktest_console.h"
#include "tests/fs/udf/udf_img.h"
#include "tests/fs/udf/udf_env.h"

uint8_t udf_env_disk[UDF_ENV_DISK];
char udf_env_console[8192];
uint32_t udf_env_secsize = 512;
uint64_t udf_env_disksize = UDF_ENV_DISK;
struct udf_env_disc *udf_env_mmc = nullptr;
struct udf_env_io udf_env_log[64];
int udf_env_nlog;
struct udf_env_io udf_env_writes[256];
int udf_env_nwrites;

namespace {

struct vnode *devvp;
struct disklabel label;
size_t console_len;

// The console's lines go to the host and are kept for the tests.
void
env_putc(int c)
{
	if (console_len < sizeof(udf_env_console) - 1) {
		udf_env_console[console_len++] = (char)c;
		udf_env_console[console_len] = 0;
	}
	ktest_console::putc(c);
}

} // namespace

int64_t udf_env_fail_write = -1;
int64_t udf_env_fail_read = -1;
int64_t udf_env_write_budget = -1;
int udf_env_fail_mmcop = -1;
bool udf_env_refuse_trackinfo;
struct udf_env_mmcop udf_env_mmclog[16];
int udf_env_nmmclog;
int udf_env_refuse_track = -1;

namespace {

// The log, failures, write budget and write-once tracks of the medium,
// before the memory disk moves the data.
int
udfd_check(struct buf *bp)
{
	const int64_t off = bp->b_blkno * DEV_BSIZE;
	if (udf_env_nlog < 64)
		udf_env_log[udf_env_nlog++] = {bp->b_blkno, bp->b_bcount};
	if (!(bp->b_flags & B_READ) && udf_env_nwrites < 256)
		udf_env_writes[udf_env_nwrites++] = {bp->b_blkno, bp->b_bcount};
	const int64_t fail = (bp->b_flags & B_READ) ? udf_env_fail_read : udf_env_fail_write;
	bool failing = fail >= 0 && fail >= bp->b_blkno &&
	    fail < bp->b_blkno + bp->b_bcount / DEV_BSIZE;
	// Past its budget the medium takes writes as damage: they fail, and on
	// a write-once disc their blocks are used up all the same.
	bool spent = false;
	if (!(bp->b_flags & B_READ) && udf_env_write_budget >= 0) {
		if (udf_env_write_budget == 0)
			spent = failing = true;
		else
			udf_env_write_budget--;
	}
	// A write-once disc takes writes only at a track's next writable
	// address, which moves on past them.
	bool off_nwa = false;
	if (!(bp->b_flags & B_READ) && udf_env_mmc != nullptr &&
	    (udf_env_mmc->di.mmc_cur & MMC_CAP_SEQUENTIAL) && off >= 0) {
		const uint64_t sector = (uint64_t)off / udf_env_secsize;
		const uint32_t n = (uint32_t)((bp->b_bcount + udf_env_secsize - 1) / udf_env_secsize);
		struct mmc_track_info *hit = nullptr;
		for (int t = 0; t < udf_env_mmc->di.num_tracks && t < 8; t++) {
			struct mmc_track_info *ti = &udf_env_mmc->tracks[t];
			if (sector >= ti->track_start && sector < (uint64_t)ti->track_start + ti->track_size)
				hit = ti;
		}
		if (hit == nullptr || !(hit->flags & MMC_TRACKINFO_NWA_VALID) ||
		    sector != hit->next_writable || hit->free_blocks < n) {
			off_nwa = true;
		} else if (!failing || spent) {
			hit->next_writable += n;
			hit->free_blocks -= n;
			hit->last_recorded = hit->next_writable - 1;
			hit->flags |= MMC_TRACKINFO_LRA_VALID;
			hit->flags &= (uint16_t)~MMC_TRACKINFO_BLANK;
			// An empty last session is incomplete once written to.
			if (hit->sessionnr == udf_env_mmc->di.num_sessions &&
			    udf_env_mmc->di.last_session_state == 0)
				udf_env_mmc->di.last_session_state = 1;
		}
	}
	return failing || off_nwa ? EIO : 0;
}

int
udfd_ioctl(dev_t, u_long cmd, void *data)
{
	if (cmd == UDF_MMC_GET_DISCINFO && udf_env_mmc != nullptr) {
		memcpy(data, &udf_env_mmc->di, sizeof(udf_env_mmc->di));
		return 0;
	}
	if (cmd == UDF_MMC_GET_TRACKINFO && udf_env_mmc != nullptr) {
		if (udf_env_refuse_trackinfo)
			return EIO;
		struct mmc_track_info *ti = (struct mmc_track_info *)data;
		if (ti->tracknr < 1 || ti->tracknr > 8 || ti->tracknr > udf_env_mmc->di.num_tracks)
			return EINVAL;
		memcpy(ti, &udf_env_mmc->tracks[ti->tracknr - 1], sizeof(*ti));
		return 0;
	}
	if (cmd == UDF_MMC_SETUP_WRITEPARAMS && udf_env_mmc != nullptr) {
		const struct mmc_writeparams *wp = (const struct mmc_writeparams *)data;
		if (udf_env_nmmclog < 16)
			udf_env_mmclog[udf_env_nmmclog++] = {1000 + wp->tracknr, wp->track_mode};
		return wp->tracknr == udf_env_refuse_track ? EINVAL : 0;
	}
	if (cmd == UDF_MMC_OPERATION && udf_env_mmc != nullptr) {
		const struct mmc_operation *op = (const struct mmc_operation *)data;
		if (udf_env_nmmclog < 16)
			udf_env_mmclog[udf_env_nmmclog++] = {op->operation, op->tracknr};
		return op->operation == udf_env_fail_mmcop ? EIO : 0;
	}
	if (cmd == DIOCGPARTREF) {
		memset(&label, 0, sizeof(label));
		label.d_secsize = udf_env_secsize;
		label.d_npartitions = 8;
		label.d_partitions[2].p_size = (uint32_t)(udf_env_disksize / udf_env_secsize);
		struct partinfo *pi = (struct partinfo *)data;
		pi->disklab = &label;
		pi->part = &label.d_partitions[2];
		return 0;
	}
	return ENOTTY;
}

const uint64_t udfd_len = UDF_ENV_DISK;
struct tsup_memdisk udfd = {udf_env_disk, &udfd_len, false, udfd_check, nullptr, udfd_ioctl,
    nullptr, nullptr};

constexpr int MAXLINES = 256, LINELEN = 256;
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
			strlcpy(names[nnames++], d->d_name, 256);
		}
	}
	char *file = (char *)kmem_alloc(512 * 1024, KM_SLEEP);
	for (int i = 0; i < nnames && error == 0; i++) {
		struct vnode *vp;
		error = udf_env_lookup(dvp, names[i], &vp);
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
		char content[128];
		if (va.va_type == VDIR) {
			strlcpy(content, "-", sizeof(content));
		} else {
			long n = udf_env_readall(vp, file, 512 * 1024 - 1);
			if (n < 0) {
				error = (int)-n;
				snprintf(content, sizeof(content), "error%ld", -n);
			} else if (va.va_type == VLNK) {
				file[n] = 0;
				strlcpy(content, file, sizeof(content));
			} else
				snprintf(content, sizeof(content), "%08x", tsup_fnv(file, (size_t)n));
		}
		snprintf(line, LINELEN, "%s %o %lld %u %llu %u %u %lld %lld %s\n", child,
		    type | (uint32_t)va.va_mode, (long long)va.va_size, (unsigned)va.va_nlink,
		    (unsigned long long)va.va_fileid, (unsigned)va.va_uid, (unsigned)va.va_gid,
		    (long long)va.va_mtime.tv_sec, (long long)va.va_birthtime.tv_sec, content);
		if (va.va_type == VDIR && error == 0 && depth > 1)
			error = walk(vp, child, depth - 1);
		vput(vp);
	}
	kmem_free(file, 512 * 1024);
	kmem_free(names, 64 * 256);
	return error;
}

} // namespace

void
udf_env_boot(void)
{
	bio_boot_nodevice(8192);
	const int bmaj = tsup_memdisk_attach(&udfd, "udfd");
	KASSERT(udf_modcmd(0, nullptr) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 2), &devvp) == 0);
	udf_env_secsize = 512;
	udf_env_mmc = nullptr;
	udf_env_fail_write = -1;
	udf_env_fail_read = -1;
	udf_env_write_budget = -1;
	udf_env_fail_mmcop = -1;
	udf_env_refuse_trackinfo = false;
	udf_env_nmmclog = 0;
	udf_env_refuse_track = -1;
	v_putc = env_putc;
	udf_env_console_clear();
}

void
udf_env_console_clear(void)
{
	console_len = 0;
	udf_env_console[0] = 0;
}

uint64_t
udf_env_mkimage(const char *args, char *manifest, char *info)
{
	memset(udf_env_disk, 0, sizeof(udf_env_disk));
	struct udf_img_req r = {args, udf_env_disk, UDF_ENV_DISK, manifest,
		manifest != nullptr ? (uint64_t)UDF_IMG_LISTMAX : 0, 0, info,
		info != nullptr ? (uint64_t)4096 : 0};
	if (hw_test_hook("udf_mkimage", (int64_t)(uintptr_t)&r) != 0)
		return 0;
	udf_env_disksize = r.size;
	return r.size;
}

int
udf_env_udfinfo(uint64_t size, char *info, size_t len)
{
	struct udf_img_req r = {nullptr, udf_env_disk, size, nullptr, 0, size, info, len};
	return (int)hw_test_hook("udf_info", (int64_t)(uintptr_t)&r);
}

void
udf_env_args(struct udf_args *a)
{
	memset(a, 0, sizeof(*a));
	a->version = 1;
	a->anon_uid = 4242;
	a->anon_gid = 4343;
	a->nobody_uid = 32767;
	a->nobody_gid = 32767;
}

int
udf_env_mount(struct mount **mpp, bool rdonly, struct udf_args *args)
{
	struct udf_args def;
	if (args == nullptr) {
		udf_env_args(&def);
		args = &def;
	}
	struct mount *mp = vfs_mountalloc(&udf_vfsops, nullptr);
	mp->mnt_flag = rdonly ? MNT_RDONLY : 0;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, FREAD, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		vref(devvp);
		error = udf_mountfs(devvp, mp, args);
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
		(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
		return error;
	}
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	*mpp = mp;
	return 0;
}

int
udf_env_unmount(struct mount *mp)
{
	int error = udf_unmount(mp, 0);
	if (error)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	return 0;
}

int
udf_env_lookup(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	return tsup_lookup(dvp, name, vpp);
}

int
udf_env_namei(struct mount *mp, const char *path, struct vnode **vpp)
{
	return tsup_namei(mp, path, vpp);
}

long
udf_env_readall(struct vnode *vp, char *buf, size_t len)
{
	return tsup_readall(vp, buf, len);
}

int
udf_env_listing(struct vnode *root, char *out, size_t outlen)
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
udf_env_info(const char *info, const char *key)
{
	const size_t k = strlen(key);
	for (const char *p = info; p != nullptr && *p != 0;) {
		if (strncmp(p, key, k) == 0 && p[k] == '=') {
			long v = 0;
			for (const char *q = p + k + 1; *q >= '0' && *q <= '9'; q++)
				v = v * 10 + (*q - '0');
			return v;
		}
		p = strchr(p, '\n');
		if (p != nullptr)
			p++;
	}
	return -1;
}
