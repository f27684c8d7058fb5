// The ext2 tests' disk: a memory image behind a block driver, images
// made by mke2fs, e2fsck and debugfs run over it by the host.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "sys/hw.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/ufs/ext2fs/ext2_img.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

uint8_t ext2_env_disk[EXT2_ENV_DISKMAX];
uint64_t ext2_env_disklen = EXT2_ENV_DISK;

int ext2_env_reads, ext2_env_writes, ext2_env_cacheflushes;

namespace {

// The drive's cache flush is only counted.
int
e2d_ioctl(dev_t, u_long cmd, void *)
{
	if (cmd != DIOCSYNCCACHE)
		return ENOTTY;
	ext2_env_cacheflushes++;
	return 0;
}

// The test disk: any number of requests may be outstanding.
struct tsup_memdisk e2d = {ext2_env_disk, &ext2_env_disklen, false, nullptr, nullptr, e2d_ioctl,
    &ext2_env_reads, &ext2_env_writes};

} // namespace

dev_t
ext2_env_attach(void)
{
	const int bmaj = tsup_memdisk_attach(&e2d, "e2d");
	KASSERT(ext2fs_modcmd(0, nullptr) == 0);
	return makedev((uint32_t)bmaj, 0);
}

int
ext2_env_mkimage(const char *opts, bool fill, char *listing, size_t listlen)
{
	struct ext2_img_req r = {opts, ext2_env_disk, ext2_env_disklen, fill, listing, listlen};
	return (int)hw_test_hook("ext2_mkimage", (int64_t)(uintptr_t)&r);
}

struct ext2_superblock *
ext2_env_sb(void)
{
	return (struct ext2_superblock *)(ext2_env_disk + E2_SBOFF);
}

int
ext2_env_fsck(char *out, size_t outlen)
{
	struct ext2_img_req r = {"", ext2_env_disk, ext2_env_disklen, 0, out, outlen};
	return (int)hw_test_hook("ext2_fsck", (int64_t)(uintptr_t)&r);
}

int
ext2_env_debugfs(const char *req, char *out, size_t outlen)
{
	struct ext2_img_req r = {req, ext2_env_disk, ext2_env_disklen, 0, out, outlen};
	return (int)hw_test_hook("ext2_debugfs", (int64_t)(uintptr_t)&r);
}

