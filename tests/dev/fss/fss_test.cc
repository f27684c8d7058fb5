// The file-system snapshot device over a mounted FFS: a copy-on-write unit
// with its backing store on a character device, and a persistent unit
// whose snapshot file the file system made itself. What the unit reads is
// checked by our checker and The Sleuth Kit.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/filedesc.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "kern/vfs_syscalls.h"
#include "dev/fss/fssvar.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"

struct cfdriver fss_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "fss", DV_DISK, 0, nullptr};
extern const struct bdevsw fss_bdevsw;
extern const struct cdevsw fss_cdevsw;
void fssattach(int);

namespace {

constexpr size_t OUTLEN = 1 << 20;
char *out;
char report[8192];
long fslen;
struct disk ffd_disk;

// A memory character device for the backing store.
constexpr size_t BSLEN = 2 << 20;
uint8_t *bsmem;

int
bs_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
bs_rw(dev_t, struct uio *uio, int)
{
	if (uio->uio_offset < 0 || (uint64_t)uio->uio_offset + uio->uio_resid > BSLEN)
		return EIO;
	return uiomove(bsmem + uio->uio_offset, uio->uio_resid, uio);
}

const struct cdevsw bs_cdevsw = {bs_open, bs_open, bs_rw, bs_rw, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_OTHER};

int
put(const char *path, const char *text)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR | O_TRUNC, 0644, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	size_t resid;
	error = vn_rdwr(UIO_WRITE, vp, (void *)text, (int)strlen(text), 0, UIO_SYSSPACE, 0,
	    curlwp->l_cred, &resid, curlwp);
	(void)uclose(fd);
	return error;
}

dev_t fssdev;

// The unit's first len bytes through its strategy routine.
int
read_unit(uint8_t *buf, size_t len)
{
	for (size_t off = 0; off < len; off += 65536) {
		struct buf *bp = getiobuf(nullptr, true);
		bp->b_flags = B_READ;
		bp->b_cflags = BC_BUSY;
		bp->b_dev = fssdev;
		bp->b_data = buf + off;
		bp->b_bcount = bp->b_bufsize = (int)MIN((size_t)65536, len - off);
		bp->b_blkno = (daddr_t)(off / DEV_BSIZE);
		fss_bdevsw.d_strategy(bp);
		int error = biowait(bp);
		putiobuf(bp);
		if (error)
			return error;
	}
	return 0;
}

int
check_image(const uint8_t *img, const char *tool, const char *args)
{
	int r = ffs_host_check(img, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	return (int)ffs_host_tsk(img, (size_t)fslen, tool, args, out, OUTLEN);
}

} // namespace

KTEST(fss, copy_on_write_and_persistent_units_present_the_frozen_file_system)
{
	ffs_env_boot();
	prop_kern_init();
	disk_init(&ffd_disk, "ffd0", nullptr);
	disk_attach(&ffd_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	bsmem = (uint8_t *)kmem_zalloc(BSLEN, KM_SLEEP);
	uint8_t *img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	KT_ASSERT_EQ(config_cfdriver_attach(&fss_cd), 0);
	fssattach(0);
	int bmaj = -1, cmaj = -1, bsb = -1, bsc = -1;
	KT_ASSERT_EQ(devsw_attach("fss", &fss_bdevsw, &bmaj, &fss_cdevsw, &cmaj), 0);
	KT_ASSERT_EQ(devsw_attach("bs", nullptr, &bsb, &bs_cdevsw, &bsc), 0);
	fssdev = makedev((uint32_t)bmaj, 0);
	// The character device is always ready, for poll and for kqueue.
	{
		struct knote kn;
		memset(&kn, 0, sizeof(kn));
		kn.kn_filter = EVFILT_READ;
		KT_EXPECT_EQ(cdev_kqfilter(makedev((uint32_t)cmaj, 0), &kn), 0);
		KT_EXPECT(kn.kn_fop != nullptr);
		kn.kn_filter = EVFILT_VNODE;
		KT_EXPECT_EQ(cdev_kqfilter(makedev((uint32_t)cmaj, 0), &kn), EINVAL);
	}

	struct mount *mp;
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *oldcwd = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	register_t rv[2];
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "bs", S_IFCHR | 0600, makedev((uint32_t)bsc, 0), rv,
	    UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(put("keep", "before\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);

	KT_ASSERT_EQ(fss_bdevsw.d_open(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	struct fss_config fc = {ustr("."), ustr("bs"), 0, 0};
	// Configuring and clearing need the unit open for writing; so does
	// changing its flags.
	static const u_long needwrite[] = {FSS_IOC_CONFIG, FSS_IOC_CLEAR, FSS_IOC_SETUFLAGS};
	for (u_long cmd : needwrite)
		KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, cmd, &fc, FREAD, curlwp), EPERM);
	struct fss_status st;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, 0x20004699, &st, FREAD, curlwp), EINVAL);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &fc, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &fc, FREAD | FWRITE, curlwp), EBUSY);
	// The unit's thread, named after it, runs at the block-I/O priority.
	{
		struct lwp *t = nullptr, *l;
		LIST_FOREACH(l, &alllwp, l_list)
			if (l->l_name != nullptr && strcmp(l->l_name, "fss0") == 0)
				t = l;
		KT_ASSERT(t != nullptr);
		KT_EXPECT_EQ(t->l_priority, 123);
	}

	// The file system moves on; twice over the same blocks.
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(put("keep", "after, and longer\n"), 0);
		KT_EXPECT_EQ(put("new", "new\n"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		KT_ASSERT_EQ(read_unit(img, (size_t)fslen), 0);
		KT_ASSERT(check_image(img, "fls", "-r -p -u") > 0);
		KT_EXPECT(strstr(out, "\tkeep\n") != nullptr);
		KT_EXPECT(strstr(out, "\tnew\n") == nullptr);
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
		KT_EXPECT_EQ(st.fs_csize, 65536u);
		KT_EXPECT_EQ(st.fs_mntsize, (int64_t)((fslen + 65535) / 65536));
		static int64_t first;
		if (i == 0)
			first = st.fs_bssize;
		// Each cluster is saved once.
		KT_EXPECT(st.fs_bssize > 1);
		KT_EXPECT_EQ(st.fs_bssize, first);
	}
	KT_EXPECT(strcmp(st.fs_mount, mp->mnt_stat.f_mntonname) == 0);
	// Writes to the unit are refused.
	{
		struct buf *bp = getiobuf(nullptr, true);
		bp->b_flags = 0;
		bp->b_cflags = BC_BUSY;
		bp->b_dev = fssdev;
		bp->b_data = img;
		bp->b_bcount = bp->b_bufsize = DEV_BSIZE;
		bp->b_blkno = 0;
		fss_bdevsw.d_strategy(bp);
		KT_EXPECT_EQ(biowait(bp), EROFS);
		putiobuf(bp);
	}
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);

	// Configurations that fail leave the unit free for the next.
	{
		KT_ASSERT_EQ(do_sys_mkdir("adir", 0755, UIO_SYSSPACE), 0);
		static const struct {
			const char *mount, *backing;
			uint32_t csize;
			int error;
		} bad[] = {
			{"keep", "bs", 0, EINVAL},		// not the root of a mount
			{"nosuch", "bs", 0, ENOENT},
			{".", "nosuch", 0, ENOENT},
			{".", "adir", 0, EISDIR},
			{".", "bs", 0x80000001u, EINVAL},	// no cluster shift below 32
		};
		for (const auto &b : bad) {
			struct fss_config xc = {ustr(b.mount), ustr(b.backing), b.csize, 0};
			KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &xc, FREAD | FWRITE,
			    curlwp), b.error);
			KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
		}
		struct sys_rmdir_args ra = {ustr("adir")};
		register_t rrv[2];
		KT_EXPECT_EQ(sys_rmdir(curlwp, &ra, rrv), 0);
	}
	// The cluster: the requested size rounded up to a power of two of at
	// least a sector; the saved clusters start after the indirect ones,
	// four bytes an entry.
	{
		static const struct {
			uint32_t csize, want;
		} sizes[] = {{1, 512}, {512, 512}, {513, 1024}, {4096, 4096}, {4097, 8192},
			{65535, 65536}};
		for (const auto &z : sizes) {
			struct fss_config zc = {ustr("."), ustr("bs"), z.csize, 0};
			KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &zc, FREAD | FWRITE,
			    curlwp), 0);
			KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
			KT_EXPECT_EQ(st.fs_csize, z.want);
			const int64_t ncl = (fslen + z.want - 1) / z.want;
			KT_EXPECT_EQ(st.fs_mntsize, ncl);
			KT_EXPECT_EQ(st.fs_bssize, (int64_t)((4 * ncl) / z.want) + 1);
			// The older status record carries the same geometry.
			struct fss_status120 o;
			memset(&o, 0xee, sizeof(o));
			KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET120, &o, FREAD, curlwp), 0);
			KT_EXPECT_EQ(o.fs_csize, z.want);
			KT_EXPECT_EQ(o.fs_mntsize, st.fs_mntsize);
			KT_EXPECT_EQ(o.fs_bssize, st.fs_bssize);
			KT_EXPECT_EQ(o.fs_sec, (int32_t)st.fs_sec);
			KT_EXPECT_EQ(o.fs_usec, st.fs_usec);
			KT_EXPECT(strcmp(o.fs_mount, st.fs_mount) == 0);
			KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE,
			    curlwp), 0);
		}
		// The short configuration record has no flags word.
		struct fss_config sc12 = {ustr("."), ustr("bs"), 4096, FSS_UNCONFIGURE_ON_CLOSE};
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG12, &sc12, FREAD | FWRITE,
		    curlwp), 0);
		uint32_t f12 = 0xffff;
		KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GETUFLAGS, &f12, FREAD, curlwp), 0);
		KT_EXPECT_EQ(f12, 0u);
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
		KT_EXPECT_EQ(st.fs_csize, 4096u);
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE,
		    curlwp), 0);
	}

	// Clusters of 128 KiB: each saved cluster is read from the device in
	// two transfers.
	{
		struct fss_config bc = {ustr("."), ustr("bs"), 131072, 0};
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &bc, FREAD | FWRITE, curlwp),
		    0);
		KT_EXPECT_EQ(put("keep", "after, and longer still\n"), 0);
		KT_EXPECT_EQ(put("later", "later\n"), 0);
		KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
		KT_ASSERT_EQ(read_unit(img, (size_t)fslen), 0);
		KT_ASSERT(check_image(img, "fls", "-r -p -u") > 0);
		KT_EXPECT(strstr(out, "\tnew\n") != nullptr);
		KT_EXPECT(strstr(out, "\tlater\n") == nullptr);
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
		KT_EXPECT_EQ(st.fs_csize, 131072u);
		KT_EXPECT(st.fs_bssize > 1);
		KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE,
		    curlwp), 0);
	}

	// Persistent: the backing store is a file of the same file system.
	KT_EXPECT_EQ(put("psnap", ""), 0);
	struct fss_config pc = {ustr("."), ustr("psnap"), 0, 0};
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &pc, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(put("keep", "third\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	KT_ASSERT_EQ(read_unit(img, (size_t)fslen), 0);
	KT_ASSERT(check_image(img, "fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tnew\n") != nullptr);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	KT_EXPECT_EQ(st.fs_csize, 0u);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE, curlwp), 0);
	// The file stays a snapshot after the unit lets it go.
	struct vnode *pvp;
	KT_ASSERT_EQ(ffs_env_lookup(root, "psnap", &pvp), 0);
	KT_EXPECT(VTOI(pvp)->i_flags & SF_SNAPSHOT);
	vput(pvp);
	// Configured to go with the last close, the unit is unconfigured and
	// detached by it.
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &fc, FREAD | FWRITE, curlwp), 0);
	uint32_t uf = FSS_UNCONFIGURE_ON_CLOSE, got = 0;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_SETUFLAGS, &uf, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GETUFLAGS, &got, FREAD, curlwp), 0);
	KT_EXPECT_EQ(got, uf);
	KT_EXPECT_EQ(fss_bdevsw.d_close(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(device_lookup_private(&fss_cd, 0), nullptr);

	// A unit whose file system goes away (the unmount hooks run) is
	// broken: reads fail, the file system's writes are no longer copied,
	// and it can still be cleared.
	KT_ASSERT_EQ(fss_bdevsw.d_open(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &fc, FREAD | FWRITE, curlwp), 0);
	KT_ASSERT_EQ(read_unit(img, 65536), 0);
	vfs_hooks_unmount(mp);
	KT_EXPECT_EQ(read_unit(img, 65536), ENXIO);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	const int64_t saved = st.fs_bssize;
	KT_EXPECT_EQ(put("keep", "fourth, a good deal longer than before\n"), 0);
	KT_EXPECT_EQ(put("newer", "newer\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, curlwp->l_cred), 0);
	KT_ASSERT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	KT_EXPECT_EQ(st.fs_bssize, saved);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_close(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(device_lookup_private(&fss_cd, 0), nullptr);

	KT_EXPECT_EQ(do_sys_unlink("psnap", UIO_SYSSPACE), 0);
	cwdi->cwdi_cdir = oldcwd;
	vrele(root);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(img, (size_t)fslen);
	kmem_free(bsmem, BSLEN);
	kmem_free(out, OUTLEN);
}
