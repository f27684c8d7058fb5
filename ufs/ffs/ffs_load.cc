// Bringing a file system's superblock and summary area into memory, with
// every group header checked before anything relies on its maps, and
// writing them back: the device-facing half of mount and unmount.
#include "ufs/ffs/ffs_extern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

// Also releases a half-finished load: ffs_fsload zeroes fl first, so parts not reached are null.
// fl_maxclust and fl_cgdirs point into the summary allocation and are not freed separately. The
// final memset makes a second call harmless.
void
ffs_fsfree(struct ffs_fsload *fl)
{
	if (fl->fl_summary != nullptr)
		kmem_free(fl->fl_summary, fl->fl_sumalloc);
	if (fl->fl_oldsave != nullptr)
		kmem_free(fl->fl_oldsave, sizeof(*fl->fl_oldsave));
	if (fl->fl_fs != nullptr)
		kmem_free(fl->fl_fs, (size_t)fl->fl_sbbytes);
	memset(fl, 0, sizeof(*fl));
}

namespace {

// The summary area in pieces of a block, the last one short.
int
sumio(const struct ffs_dev *dev, struct ffs_fsload *fl, bool write)
{
	struct ffs_superblock *fs = fl->fl_fs;
	// Counted in fragments, rounded up. With 2048-byte fragments, 8 to a block, 20480 bytes are 10
	// fragments: one piece of 16384 bytes, then one of 4096.
	int64_t n = (fs->fs_sumbytes + fs->fs_fragsize - 1) / fs->fs_fragsize;
	uint8_t *p = fl->fl_summary;
	for (int64_t i = 0; i < n; i += fs->fs_frag) {
		size_t len = (size_t)fs->fs_bsize;
		if (i + fs->fs_frag > n)
			len = (size_t)((n - i) * fs->fs_fragsize);
		int64_t off = ffs_fsbtodb(fs, fs->fs_sumaddr + i) * FFS_DEVBSIZE;
		int error = write ? dev->fd_write(dev->fd_arg, off, p, len) :
		    dev->fd_read(dev->fd_arg, off, p, len);
		if (error != 0)
			return error;
		p += len;
	}
	return 0;
}

// Reads each group header in turn into one scratch buffer and stops at the first that cannot be
// read or fails ffs_cgvalidate.
int
check_groups(const struct ffs_dev *dev, struct ffs_fsload *fl)
{
	struct ffs_superblock *fs = fl->fl_fs;
	size_t len = (size_t)fs->fs_cgbytes;
	uint8_t *cg = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	int error = 0;
	for (int32_t g = 0; g < fs->fs_ncgs && error == 0; g++) {
		int64_t off = ffs_fsbtodb(fs, ffs_cgtod(fs, fl->fl_version, g)) * FFS_DEVBSIZE;
		error = dev->fd_read(dev->fd_arg, off, cg, len);
		if (error == 0)
			error = ffs_cgvalidate(fs, fl->fl_version, cg, g);
	}
	kmem_free(cg, len);
	return error;
}

}	// namespace

// On success fl owns its allocations until ffs_fsfree or ffs_fsclose; on failure everything is
// released and fl is zeroed.
int
ffs_fsload(const struct ffs_dev *dev, int flags, const char *devpath, const char *mntpath,
    struct ffs_fsload *fl)
{
	memset(fl, 0, sizeof(*fl));
	uint8_t *buf = (uint8_t *)kmem_alloc(FFS_MAXSBBYTES, KM_SLEEP);
	int64_t off;
	int error = ffs_sbsearch(dev->fd_read, dev->fd_arg, buf, &fl->fl_version, &off);
	if (error != 0) {
		kmem_free(buf, FFS_MAXSBBYTES);
		return error;
	}
	struct ffs_superblock *fs = (struct ffs_superblock *)buf;
	// The search needs a buffer of the largest size; what is kept is just fs_sbbytes long, and
	// fl_sbbytes remembers that for freeing and writing.
	fl->fl_sbbytes = fs->fs_sbbytes;
	fl->fl_fs = (struct ffs_superblock *)kmem_alloc((size_t)fl->fl_sbbytes, KM_SLEEP);
	memcpy(fl->fl_fs, buf, (size_t)fl->fl_sbbytes);
	kmem_free(buf, FFS_MAXSBBYTES);
	fs = fl->fl_fs;

	// An old layout is converted before the checks below read it. The save area lets ffs_sbwrite
	// put the old form back.
	if (ffs_sb_isold(fs, fl->fl_version)) {
		fl->fl_oldsave = (struct ffs_oldsbsave *)kmem_alloc(sizeof(*fl->fl_oldsave), KM_SLEEP);
		ffs_oldfscompat_read(fs, fl->fl_oldsave, off);
	}
	if ((fs->fs_flags & ~FS_KNOWNFLAGS) != 0) {
		printf("%s: unknown ufs flags: 0x%08x%s\n", mntpath, fs->fs_flags,
		    (flags & FFS_LOAD_FORCE) ? "" : ", not mounting");
		if ((flags & FFS_LOAD_FORCE) == 0) {
			ffs_fsfree(fl);
			return EINVAL;
		}
	}
	if (fs->fs_pendblks != 0 || fs->fs_pendinos != 0) {
		fs->fs_pendblks = 0;
		fs->fs_pendinos = 0;
	}
	// Nothing below trusts the geometry before this.
	if ((error = ffs_sbvalidate(fs, fl->fl_version)) != 0 ||
	    (error = check_groups(dev, fl)) != 0) {
		ffs_fsfree(fl);
		return error;
	}

	bool ronly = (flags & FFS_LOAD_RDONLY) != 0;
	fs->fs_ronly = ronly ? 1 : 0;
	// The shift keeps the earlier state: a clean 1 becomes 2, in use but clean before, while 0
	// stays 0. A 2 left by a mount that never closed becomes 4, so the bit tested below is gone
	// and the warning appears. A journaled file system with that bit set is not shifted.
	if (!ronly && !((fs->fs_flags & FS_DOWAPBL) && (fs->fs_clean & 2))) {
		fs->fs_clean = (uint8_t)(fs->fs_clean << 1);
		fs->fs_modified = 1;
	}

	size_t ncg = (size_t)fs->fs_ncgs;
	// One allocation holds three arrays: the summary, a 4-byte entry per group if clusters are
	// tracked, and one byte per group. With 100 groups and 2048 summary bytes that is 2048 + 400 +
	// 100 = 2548.
	fl->fl_sumalloc = (size_t)fs->fs_sumbytes + (fs->fs_clustsumsize > 0 ? 4 * ncg : 0) + ncg;
	fl->fl_summary = (uint8_t *)kmem_zalloc(fl->fl_sumalloc, KM_SLEEP);
	if ((error = sumio(dev, fl, false)) != 0) {
		ffs_fsfree(fl);
		return error;
	}
	fl->fl_sumarray = (struct ffs_grpsum *)fl->fl_summary;
	uint8_t *p = fl->fl_summary + fs->fs_sumbytes;
	if (fs->fs_clustsumsize > 0) {
		fl->fl_maxclust = (int32_t *)p;
		for (size_t i = 0; i < ncg; i++)
			fl->fl_maxclust[i] = fs->fs_clustsumsize;
		p += 4 * ncg;
	}
	fl->fl_cgdirs = p;
	if (fs->fs_avgfilesz <= 0)
		fs->fs_avgfilesz = 16384;
	if (fs->fs_avgfilesperdir <= 0)
		fs->fs_avgfilesperdir = 64;

	fs->fs_flags &= ~FS_HASSOFTDEP;
	if (fs->fs_modified) {
		fs->fs_modified = 0;
		if ((fs->fs_clean & 2) == 0) {
			printf("%s: file system not clean (fs_clean=%#x); please fsck(8)\n",
			    devpath, fs->fs_clean);
			printf("%s: lost blocks %lld files %d\n", devpath,
			    (long long)fs->fs_pendblks, fs->fs_pendinos);
		}
		// The in-use mark reaches the disk at once.
		if ((error = ffs_sumwrite(dev, fl)) != 0 || (error = ffs_sbwrite(dev, fl)) != 0) {
			ffs_fsfree(fl);
			return error;
		}
	}
	return 0;
}

// Writes a private copy, so that dropping the in-core flags and restoring an old layout do not
// disturb the superblock in use.
int
ffs_sbwrite(const struct ffs_dev *dev, struct ffs_fsload *fl)
{
	struct ffs_superblock *fs = fl->fl_fs;
	size_t len = (size_t)fl->fl_sbbytes;
	uint8_t *copy = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	uint32_t incore = fs->fs_flags & FS_INCORE;
	// Cleared just long enough to take the copy, then put back.
	fs->fs_flags &= ~FS_INCORE;
	memcpy(copy, fs, len);
	fs->fs_flags |= incore;
	if (fl->fl_oldsave != nullptr)
		ffs_oldfscompat_write((struct ffs_superblock *)copy, fl->fl_oldsave);
	// The byte offset is rounded down to a device block boundary.
	int error = dev->fd_write(dev->fd_arg, fs->fs_sbloc / FFS_DEVBSIZE * FFS_DEVBSIZE, copy, len);
	kmem_free(copy, len);
	return error;
}

int
ffs_sumwrite(const struct ffs_dev *dev, struct ffs_fsload *fl)
{
	return sumio(dev, fl, true);
}

// Frees fl whatever the writes return, so the caller must not use it afterwards.
int
ffs_fsclose(const struct ffs_dev *dev, struct ffs_fsload *fl, bool ronly)
{
	int error = 0;
	struct ffs_superblock *fs = fl->fl_fs;
	if (!ronly) {
		error = ffs_sumwrite(dev, fl);
		// The clean mark is written only after the summary has reached the device, and only if the
		// file system was clean when mounted; otherwise the mark on disk stays as it was.
		if (error == 0 && (fs->fs_clean & 2)) {
			fs->fs_modified = 0;
			fs->fs_clean = 1;
			error = ffs_sbwrite(dev, fl);
		}
	}
	ffs_fsfree(fl);
	return error;
}
