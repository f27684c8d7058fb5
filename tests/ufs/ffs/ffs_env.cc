/*
 * Serves a file system image held in memory as a block device and mounts FFS on it. The device
 * callbacks work on globals that tests may also set, so a test can steer reads, writes and the
 * reported partition type while a mount is live. Booting comes first, because it obtains the
 * buffer and the device vnode; loading then fills the buffer, and mounting uses that vnode.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/ufs/ffs/ffs_image.h"
#include "sys/dkio.h"
#include "sys/disk.h"
#include "tests/ufs/ffs/ffs_env.h"

uint8_t *ffs_env_disk;
uint64_t ffs_env_disklen;
char ffs_env_ptype[32];
int ffs_env_reads, ffs_env_writes;
bool (*ffs_env_write_filter)(int64_t blkno, int bcount);
int64_t ffs_env_bad_read = -1;

namespace {

struct vnode *devvp;

// The disk's wedge description, when a test gives it a partition type.
int
ffd_ioctl(dev_t, u_long cmd, void *data)
{
	if (cmd != DIOCGWEDGEINFO || ffs_env_ptype[0] == '\0')
		return ENOTTY;
	struct dkwedge_desc *dkw = (struct dkwedge_desc *)data;
	memset(dkw, 0, sizeof(*dkw));
	strlcpy(dkw->dkw_devname, "ffd0", sizeof(dkw->dkw_devname));
	strlcpy(dkw->dkw_parent, "ffd0", sizeof(dkw->dkw_parent));
	// The size is given in DEV_BSIZE units, not bytes.
	dkw->dkw_size = ffs_env_disklen / DEV_BSIZE;
	strlcpy(dkw->dkw_ptype, ffs_env_ptype, sizeof(dkw->dkw_ptype));
	return 0;
}

bool
ffd_take_write(int64_t blkno, int bcount)
{
	return ffs_env_write_filter == nullptr || ffs_env_write_filter(blkno, bcount);
}

int
ffd_check(struct buf *bp)
{
	// The default of -1 lies below block 0, so no read fails until a test sets a block.
	if ((bp->b_flags & B_READ) == 0 || ffs_env_bad_read < bp->b_blkno)
		return 0;
	// The end is exclusive: with 512-byte blocks, an 8192-byte read at block 16 covers 16 to 31,
	// so 31 fails it and 32 does not.
	return ffs_env_bad_read < bp->b_blkno + bp->b_bcount / DEV_BSIZE ? EIO : 0;
}

struct tsup_memdisk ffd = {nullptr, &ffs_env_disklen, false, ffd_check, ffd_take_write, ffd_ioctl,
    &ffs_env_reads, &ffs_env_writes};

// The names are the file system's before it reads its superblock.
int
ffs_mountfs_named(struct vnode *dev, struct mount *mp, void *)
{
	strlcpy(mp->mnt_stat.f_mntfromname, "/dev/ffd0", sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	return ffs_mountfs(dev, mp, curlwp);
}

} // namespace

void
ffs_env_boot(void)
{
	bio_boot_nodevice(8192);
	// A buffer from an earlier boot is reused.
	if (ffs_env_disk == nullptr)
		ffs_env_disk = (uint8_t *)ffs_host_alloc(FFS_ENV_DISK);
	ffd.data = ffs_env_disk;
	const int bmaj = tsup_memdisk_attach(&ffd, "ffd");
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	KASSERT(vfs_attach(&ffs_vfsops) == 0);
}

bool
ffs_env_load(const char *kind)
{
	size_t len;
	uint8_t *img = ffs_host_image(kind, &len);
	// Returning here leaves the previous image and its length in place.
	if (img == nullptr || len > FFS_ENV_DISK) {
		ffs_host_image_free(img);
		return false;
	}
	// Clears the whole buffer, so nothing of a longer earlier image survives behind a shorter one.
	memset(ffs_env_disk, 0, FFS_ENV_DISK);
	memcpy(ffs_env_disk, img, len);
	ffs_env_disklen = len;
	ffs_host_image_free(img);
	return true;
}

struct ffs_superblock *
ffs_env_sb(const char *kind)
{
	return (struct ffs_superblock *)(ffs_env_disk + (kind[3] == '2' ? 65536 : 8192));
}

struct vnode *
ffs_env_devvp(void)
{
	return devvp;
}

int
ffs_env_mount(bool rw, struct mount **mpp, int mntflags)
{
	const int error = tsup_mount_dev(&ffs_vfsops, devvp, rw ? FREAD | FWRITE : FREAD,
	    (rw ? 0 : MNT_RDONLY) | mntflags, ffs_mountfs_named, nullptr, mpp);
	if (error == 0)
		ffs_set_mntpath(*mpp, "/mnt");
	return error;
}

int
ffs_env_unmount(struct mount *mp, int mntflags)
{
	int error = ffs_unmount(mp, mntflags);
	// On an error the mount is neither unbusied nor destroyed, so mp is still the caller's.
	if (error)
		return error;
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
	return 0;
}

