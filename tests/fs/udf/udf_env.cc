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

// Backs a block device with an array in memory, so that UDF can be mounted on it and made to meet
// chosen failures. udf_env_boot attaches the device and resets the failure controls,
// udf_env_mkimage has the host fill the array, and udf_env_mount mounts it. Transfers pass through
// udfd_check, which logs them and may refuse them, and udfd_ioctl answers for the disk or for an
// optical disc. Tests steer both through the globals, which they set after the boot because it
// clears most of them.
uint8_t udf_env_disk[UDF_ENV_DISK];
char udf_env_console[8192];
uint32_t udf_env_secsize = 512;
uint64_t udf_env_disksize = UDF_ENV_DISK;
// Null means a plain disk. Otherwise the test owns the disc description, and writes to a
// sequential disc update its tracks in place.
struct udf_env_disc *udf_env_mmc = nullptr;
struct udf_env_io udf_env_log[64];
// Logging stops silently at 64 entries. udf_env_boot leaves this count and udf_env_nwrites alone,
// so a test that wants a log from a given point zeroes them there.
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
	// The last byte is kept for the terminator. Once the buffer is full, output still reaches the
	// host but is no longer stored.
	if (console_len < sizeof(udf_env_console) - 1) {
		udf_env_console[console_len++] = (char)c;
		udf_env_console[console_len] = 0;
	}
	ktest_console::putc(c);
}

} // namespace

// For this and the read counterpart, -1 is off and other values name a DEV_BSIZE block; a transfer
// that touches it fails.
int64_t udf_env_fail_write = -1;
int64_t udf_env_fail_read = -1;
// Counts write requests, not blocks: with 2, two writes pass and the third fails. -1 means no
// limit.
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
	// The block may lie anywhere in the transfer. With 512-byte blocks, 2048 bytes at block 100
	// cover 100 to 103, so 103 fails it and 104 does not.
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
		// b_blkno counts DEV_BSIZE units but tracks count sectors. With 512-byte units and
		// 2048-byte sectors, block 40 is byte 20480, sector 10. A partly filled last sector counts
		// as a whole one.
		const uint64_t sector = (uint64_t)off / udf_env_secsize;
		const uint32_t n = (uint32_t)((bp->b_bcount + udf_env_secsize - 1) / udf_env_secsize);
		struct mmc_track_info *hit = nullptr;
		for (int t = 0; t < udf_env_mmc->di.num_tracks && t < 8; t++) {
			struct mmc_track_info *ti = &udf_env_mmc->tracks[t];
			if (sector >= ti->track_start && sector < (uint64_t)ti->track_start + ti->track_size)
				hit = ti;
		}
		// The write has to start exactly at the next writable address and fit in the free blocks;
		// a refused one leaves the track as it was.
		if (hit == nullptr || !(hit->flags & MMC_TRACKINFO_NWA_VALID) ||
		    sector != hit->next_writable || hit->free_blocks < n) {
			off_nwa = true;
		} else if (!failing || spent) {
			// A write failed by udf_env_fail_write does not get here, but one past the budget
			// does. With the address at 100, 16 sectors move it to 116 and make 115 the last
			// recorded.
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

// Without a disc the MMC commands fall through to ENOTTY, as unknown ones do.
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
		// Track numbers start at 1 and the array is indexed from 0; the limit of 8 holds even if
		// the disc claims more tracks.
		if (ti->tracknr < 1 || ti->tracknr > 8 || ti->tracknr > udf_env_mmc->di.num_tracks)
			return EINVAL;
		memcpy(ti, &udf_env_mmc->tracks[ti->tracknr - 1], sizeof(*ti));
		return 0;
	}
	if (cmd == UDF_MMC_SETUP_WRITEPARAMS && udf_env_mmc != nullptr) {
		const struct mmc_writeparams *wp = (const struct mmc_writeparams *)data;
		// Set-up calls share the log with operations, and the added 1000 tells them apart: track 2
		// is logged as 1002. The entry is made before the answer, so refused calls show up too.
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
	// Partition 2 spans the whole disk and matches the minor number opened in udf_env_boot. Its
	// size is in sectors, so it follows udf_env_secsize and udf_env_disksize. The caller gets
	// pointers into the static label, which the next call rewrites.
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

// "path mode size links fileid uid gid mtime birthtime content".
void
udf_line(char *line, size_t len, const char *path, const struct vattr *va, uint32_t type,
    const char *content)
{
	// File type and permission bits are printed as one octal number, and at most 127 characters of
	// the content.
	snprintf(line, len, "%s %o %lld %u %llu %u %u %lld %lld %.127s\n", path,
	    type | (uint32_t)va->va_mode, (long long)va->va_size, (unsigned)va->va_nlink,
	    (unsigned long long)va->va_fileid, (unsigned)va->va_uid, (unsigned)va->va_gid,
	    (long long)va->va_mtime.tv_sec, (long long)va->va_birthtime.tv_sec, content);
}

// Gives udf_mountfs the untyped argument that tsup_mount_dev passes on.
int
udf_mountfs_args(struct vnode *dev, struct mount *mp, void *args)
{
	return udf_mountfs(dev, mp, (struct udf_args *)args);
}

} // namespace

// The device is attached first, since its major number is needed to get devvp, the vnode that
// later mounts use. The console hook goes in near the end, so messages from the boot itself are
// not kept.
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

// Clears the whole array first, so nothing of an earlier image remains behind a shorter one.
// manifest needs room for UDF_IMG_LISTMAX bytes and info for 4096; either may be null. Returns 0
// on failure; on success the disk takes the size of the image.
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

// The host sees what has reached the array, not data still in kernel buffers, so changes must be
// written out first. size must not exceed UDF_ENV_DISK.
int
udf_env_udfinfo(uint64_t size, char *info, size_t len)
{
	struct udf_img_req r = {nullptr, udf_env_disk, size, nullptr, 0, size, info, len};
	return (int)hw_test_hook("udf_info", (int64_t)(uintptr_t)&r);
}

int
udf_env_tree(uint64_t size, uint32_t bs, char *out, size_t len)
{
	char bsz[16];
	// The host pastes args into a command line, so the block size travels as decimal text.
	snprintf(bsz, sizeof(bsz), "%u", bs);
	struct udf_img_req r = {bsz, udf_env_disk, size, nullptr, 0, size, out, len};
	return (int)hw_test_hook("udf_tree", (int64_t)(uintptr_t)&r);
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

// Null args select the defaults of udf_env_args. *mpp is meaningful only when 0 is returned.
int
udf_env_mount(struct mount **mpp, bool rdonly, struct udf_args *args)
{
	struct udf_args def;
	if (args == nullptr) {
		udf_env_args(&def);
		args = &def;
	}
	const int error = tsup_mount_dev(&udf_vfsops, devvp, FREAD, rdonly ? MNT_RDONLY : 0,
	    udf_mountfs_args, args, mpp);
	// A failed mount may leave blocks of the device cached; dropping them makes the next attempt
	// read the disk again.
	if (error) {
		(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
		return error;
	}
	strlcpy((*mpp)->mnt_stat.f_mntonname, "/mnt", sizeof((*mpp)->mnt_stat.f_mntonname));
	return 0;
}

int
udf_env_unmount(struct mount *mp)
{
	return tsup_unmount_dev(mp, devvp, udf_unmount);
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
	return tsup_listing(root, 16, nullptr, udf_line, out, outlen);
}

// Finds key at the start of a line and reads the decimal number after '='. In
// "blocksize=512\nblocks=2048", the key "blocks" skips the first line, where an 's' follows it,
// and yields 2048. A value that does not start with a digit gives 0, a missing key -1.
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
