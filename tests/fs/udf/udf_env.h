// UDF tests over a memory disk: volumes mkudffs made and the test writer
// filled, mounts on the disk's block vnode, walks through the vnode
// operations. The disk answers the label query with its sector size, and
// the MMC queries from a scripted disc when one is set.
#ifndef _TESTS_FS_UDF_UDF_ENV_H_
#define _TESTS_FS_UDF_UDF_ENV_H_

#include "sys/types.h"
#include "fs/udf/udf.h"

struct mount;
struct vnode;

constexpr uint64_t UDF_ENV_DISK = 48 * 1024 * 1024;
extern uint8_t udf_env_disk[UDF_ENV_DISK];
extern uint32_t udf_env_secsize;
// What the label query reports: the image's size after udf_env_mkimage.
extern uint64_t udf_env_disksize;
// A scripted disc: the disc information and its tracks (1-based).
struct udf_env_disc {
	struct mmc_disc_info di;
	struct mmc_track_info tracks[8];
};
extern struct udf_env_disc *udf_env_mmc;
// Device reads seen, for the tests of how buffers are split.
struct udf_env_io {
	int64_t blkno;
	int bcount;
};
extern struct udf_env_io udf_env_log[64];
extern int udf_env_nlog;
// Device writes seen.
extern struct udf_env_io udf_env_writes[256];
extern int udf_env_nwrites;
// Writes touching this 512-byte block fail with EIO (-1: none).
extern int64_t udf_env_fail_write;
// Reads touching this 512-byte block fail with EIO (-1: none).
extern int64_t udf_env_fail_read;
// MMC requests seen: operations by number (and track), write parameters
// as 1000 + track (and track mode); write parameters for this track refused.
struct udf_env_mmcop {
	int op, arg;
};
extern struct udf_env_mmcop udf_env_mmclog[16];
extern int udf_env_nmmclog;
extern int udf_env_refuse_track;
// Writes that succeed before every further one fails with EIO (-1: no
// limit); an MMC operation the disc refuses with EIO (-1: none).
extern int64_t udf_env_write_budget;
extern int udf_env_fail_mmcop;
// Track information requests refused with EIO.
extern bool udf_env_refuse_trackinfo;

void	udf_env_boot(void);
// What the kernel printed since the last clear.
extern char udf_env_console[8192];
void	udf_env_console_clear(void);
// Runs udf_img.py OUT ARGS; the image is at the start of the disk.
uint64_t udf_env_mkimage(const char *args, char *manifest = nullptr, char *info = nullptr);
// udfinfo's output for the first size bytes of the disk; 0 when it ran.
int	udf_env_udfinfo(uint64_t size, char *info, size_t len);
// The tree checker's report for the first size bytes of the disk in
// blocks of bs bytes: the tree, its problems, the leaked blocks; 0 when
// it found no problem.
int	udf_env_tree(uint64_t size, uint32_t bs, char *out, size_t len);
void	udf_env_args(struct udf_args *);
int	udf_env_mount(struct mount **, bool rdonly = true, struct udf_args *args = nullptr);
int	udf_env_unmount(struct mount *);
int	udf_env_lookup(struct vnode *dvp, const char *name, struct vnode **);
int	udf_env_namei(struct mount *, const char *path, struct vnode **);
long	udf_env_readall(struct vnode *, char *buf, size_t len);
// The tree under the root as manifest lines, sorted.
int	udf_env_listing(struct vnode *root, char *out, size_t outlen);
// A value from udfinfo's output ("numfiles=..."), -1 when absent.
long	udf_env_info(const char *info, const char *key);

#endif
