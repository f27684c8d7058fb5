// Kernel-world side of the UDF strategies benchmark: one file written
// sequentially and read back on a volume of the memory disk, which is a
// plain disk (direct), a sparable volume (read-modify-write) or a CD-R
// (sequential, with its VAT written at unmount).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/udf/udf.h"
#include "tests/fs/udf/udf_env.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
char *bench_buf;
struct udf_env_disc bench_disc;

int
rdwr(struct vnode *vp, bool write, off_t off, size_t *done)
{
	struct iovec iov = {bench_buf, CHUNK};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = CHUNK;
	uio.uio_rw = write ? UIO_WRITE : UIO_READ;
	uio_setup_sysspace(&uio);
	int error = write ? VOP_WRITE(vp, &uio, 0, curlwp->l_cred) :
	    VOP_READ(vp, &uio, 0, curlwp->l_cred);
	*done = CHUNK - (size_t)uio.uio_resid;
	return error;
}

} // namespace

void
udf_bench_boot(void)
{
	udf_env_boot();
	bench_buf = (char *)kmem_alloc(CHUNK, KM_SLEEP);
	for (size_t i = 0; i < CHUNK; i++)
		bench_buf[i] = (char)(i * 13);
}

// The image the host put at the start of the disk; a CD-R recorded up to
// its end when cdr.
void
udf_bench_disk(uint64_t size, bool cdr)
{
	udf_env_secsize = 2048;
	udf_env_disksize = size;
	udf_env_mmc = nullptr;
	if (!cdr)
		return;
	const uint32_t recorded = (uint32_t)(size / 2048), total = (uint32_t)(UDF_ENV_DISK / 2048);
	memset(&bench_disc, 0, sizeof(bench_disc));
	struct mmc_disc_info *di = &bench_disc.di;
	di->mmc_profile = 0x09;
	di->mmc_class = 2;
	di->disc_state = 1;
	di->last_session_state = 1;
	di->mmc_cur = di->mmc_cap = MMC_CAP_SEQUENTIAL | MMC_CAP_RECORDABLE;
	di->last_possible_lba = total - 1;
	di->sector_size = 2048;
	di->num_sessions = di->num_tracks = di->first_track = 1;
	di->first_track_last_session = di->last_track_last_session = 1;
	struct mmc_track_info *ti = &bench_disc.tracks[0];
	ti->tracknr = ti->sessionnr = 1;
	ti->flags = MMC_TRACKINFO_NWA_VALID | MMC_TRACKINFO_LRA_VALID;
	ti->next_writable = recorded;
	ti->free_blocks = total - recorded;
	ti->packet_size = 1;
	ti->track_size = total;
	ti->last_recorded = recorded - 1;
	udf_env_mmc = &bench_disc;
}

// Writes a new file of bytes in 64 KiB requests and unmounts (which syncs
// and closes the volume); the bytes written, -1 on failure.
long
udf_bench_write(long bytes)
{
	struct mount *mp;
	if (udf_env_mount(&mp, false) != 0 || (mp->mnt_flag & MNT_RDONLY))
		return -1;
	struct vnode *root, *vp = nullptr;
	long total = -1;
	if (VFS_ROOT(mp, &root) == 0) {
		struct vattr va;
		vattr_null(&va);
		va.va_type = VREG;
		va.va_mode = 0644;
		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = CREATE;
		cn.cn_flags = ISLASTCN;
		cn.cn_cred = curlwp->l_cred;
		cn.cn_nameptr = "big";
		cn.cn_namelen = 3;
		if (udf_create_node(root, &vp, &va, &cn) != 0)
			vp = nullptr;
		vput(root);
	}
	if (vp != nullptr) {
		for (total = 0; total < bytes; total += CHUNK) {
			size_t n;
			if (rdwr(vp, true, total, &n) != 0 || n != CHUNK) {
				total = -1;
				break;
			}
		}
		vput(vp);
	}
	if (udf_env_unmount(mp) != 0)
		return -1;
	return total;
}

// Reads the file back after a fresh read-only mount; the bytes read.
long
udf_bench_read(void)
{
	struct mount *mp;
	if (udf_env_mount(&mp) != 0)
		return -1;
	struct vnode *vp;
	long total = -1;
	if (udf_env_namei(mp, "/big", &vp) == 0) {
		for (total = 0;; total += CHUNK) {
			size_t n;
			if (rdwr(vp, false, total, &n) != 0) {
				total = -1;
				break;
			}
			if (n < CHUNK) {
				total += (long)n;
				break;
			}
		}
		vput(vp);
	}
	if (udf_env_unmount(mp) != 0)
		return -1;
	return total;
}

// Where the written disc ends: a CD-R's next writable address.
uint64_t
udf_bench_written_end(void)
{
	return udf_env_mmc != nullptr ? (uint64_t)bench_disc.tracks[0].next_writable * 2048 :
	    udf_env_disksize;
}
