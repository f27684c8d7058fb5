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
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/filedesc.h"
#include "sys/fstrans.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"
#include "dev/fss/fssvar.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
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
// Transfers ending past this many bytes of the store fail.
size_t bslimit = BSLEN;

int
bs_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
bs_rw(dev_t, struct uio *uio, int)
{
	if (uio->uio_offset < 0 || (uint64_t)uio->uio_offset + uio->uio_resid > bslimit)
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

namespace {

struct mount *tmp;
struct vnode *troot;
int fss_cmaj = -1;
uint64_t devlen;			// bytes of the snapshotted device

// The file system of the tests below: the same image on a device extra
// bytes longer than it (filled with 0xa5), mounted read-write with the
// store's node "bs" in its root, the unit open for both kinds of access.
void
boot_unit(uint64_t extra)
{
	ffs_env_boot();
	prop_kern_init();
	disk_init(&ffd_disk, "ffd0", nullptr);
	disk_attach(&ffd_disk);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	fslen = ffs_host_mkimage("ufs2", 3, true, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	devlen = (uint64_t)fslen + extra;
	memset(ffs_env_disk + fslen, 0xa5, (size_t)extra);
	ffs_env_disklen = devlen;
	out = (char *)kmem_alloc(OUTLEN, KM_SLEEP);
	bsmem = (uint8_t *)kmem_zalloc(BSLEN, KM_SLEEP);
	KT_ASSERT_EQ(config_cfdriver_attach(&fss_cd), 0);
	fssattach(0);
	int bmaj = -1, bsb = -1, bsc = -1;
	KT_ASSERT_EQ(devsw_attach("fss", &fss_bdevsw, &bmaj, &fss_cdevsw, &fss_cmaj), 0);
	KT_ASSERT_EQ(devsw_attach("bs", nullptr, &bsb, &bs_cdevsw, &bsc), 0);
	fssdev = makedev((uint32_t)bmaj, 0);
	KT_ASSERT_EQ(ffs_env_mount(true, &tmp), 0);
	KT_ASSERT_EQ(VFS_ROOT(tmp, &troot), 0);
	VOP_UNLOCK(troot);
	proc_cwdi(curproc)->cwdi_cdir = troot;
	register_t rv[2];
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "bs", S_IFCHR | 0600, makedev((uint32_t)bsc, 0), rv,
	    UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(fss_bdevsw.d_open(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
}

int
configure(uint32_t csize, const char *backing = "bs", uint32_t flags = 0)
{
	struct fss_config c = {ustr("."), ustr(backing), csize, flags};
	return fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CONFIG, &c, FREAD | FWRITE, curlwp);
}

int
clear_unit(void)
{
	return fss_bdevsw.d_ioctl(fssdev, FSS_IOC_CLEAR, nullptr, FREAD | FWRITE, curlwp);
}

struct fss_status
status(void)
{
	struct fss_status st;
	memset(&st, 0xee, sizeof(st));
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	return st;
}

// One read of the unit through its strategy routine: its error.
int
read_at(uint64_t off, void *buf, size_t len)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_flags = B_READ;
	bp->b_cflags = BC_BUSY;
	bp->b_dev = fssdev;
	bp->b_data = buf;
	bp->b_bcount = bp->b_bufsize = (int)len;
	bp->b_blkno = (daddr_t)(off / DEV_BSIZE);
	fss_bdevsw.d_strategy(bp);
	int error = biowait(bp);
	// Nothing left over when it worked, everything when it did not.
	KT_EXPECT_EQ(bp->b_resid, error == 0 ? 0 : (int)len);
	putiobuf(bp);
	return error;
}

// What a write of len bytes at off to the snapshotted device runs first.
int
cow(uint64_t off, int len)
{
	struct buf *bp = getiobuf(ffs_env_devvp(), true);
	bp->b_cflags = BC_BUSY;
	bp->b_bcount = bp->b_bufsize = len;
	bp->b_blkno = (daddr_t)(off / DEV_BSIZE);
	int error = fscow_run(bp, true);
	putiobuf(bp);
	return error;
}

// The unit's thread writes one saved cluster before each read it serves:
// after more reads than it has cache slots, every saved one is in the
// store.
void
drain(void)
{
	uint8_t sec[DEV_BSIZE];
	for (int i = 0; i < 40; i++)
		(void)read_at(0, sec, sizeof(sec));
}

void
finish_unit(void)
{
	KT_EXPECT_EQ(fss_bdevsw.d_close(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	vrele(troot);
	KT_ASSERT_EQ(ffs_env_unmount(tmp), 0);
	int r = ffs_host_check(ffs_env_disk, (size_t)fslen, report, sizeof(report));
	if (r != 0)
		hw_test_fail(__FILE__, __LINE__, report);
	kmem_free(bsmem, BSLEN);
	kmem_free(out, OUTLEN);
}

int
shift_of(uint32_t csize)
{
	int s = 0;
	while ((1u << s) < csize)
		s++;
	return s;
}

} // namespace

// Whatever the file system writes after the unit is configured, the unit
// reads back the device as it was, byte for byte. The store holds the
// indirect table (one 32-bit entry a cluster, from byte 0) and then each
// saved cluster once, in the order saved.
KTEST(fss, the_unit_reads_the_device_as_configured_and_the_store_holds_each_cluster_once)
{
	boot_unit(0);
	uint8_t *orig = (uint8_t *)kmem_alloc((size_t)devlen, KM_SLEEP);
	uint8_t *img = (uint8_t *)kmem_alloc((size_t)devlen, KM_SLEEP);
	static const uint32_t sizes[] = {512, 4096, 65536};
	int round = 0;
	for (uint32_t csize : sizes) {
		memset(bsmem, 0, BSLEN);
		KT_ASSERT_EQ(configure(csize), 0);
		const int shift = shift_of(csize);
		const uint32_t ncl = (uint32_t)((devlen + csize - 1) / csize);
		const uint32_t nindir = (uint32_t)(((uint64_t)4 * ncl) >> shift) + 1;
		struct fss_status st = status();
		KT_EXPECT_EQ(st.fs_csize, csize);
		KT_EXPECT_EQ(st.fs_mntsize, (int64_t)ncl);
		KT_EXPECT_EQ(st.fs_bssize, (int64_t)nindir);
		// Nothing saved yet: the unit is the device.
		KT_ASSERT_EQ(read_unit(orig, (size_t)devlen), 0);
		KT_EXPECT(memcmp(orig, ffs_env_disk, (size_t)devlen) == 0);

		char text[64], name[16];
		snprintf(text, sizeof(text), "round %d, a longer line than before\n", round);
		snprintf(name, sizeof(name), "new%d", round);
		KT_EXPECT_EQ(put("keep", text), 0);
		KT_EXPECT_EQ(put(name, text), 0);
		KT_EXPECT_EQ(VFS_SYNC(tmp, MNT_WAIT, curlwp->l_cred), 0);
		uint32_t ndiff = 0;
		for (uint32_t c = 0; c < ncl; c++) {
			const uint64_t o = (uint64_t)c << shift;
			const size_t n = (size_t)MIN((uint64_t)csize, devlen - o);
			ndiff += memcmp(orig + o, ffs_env_disk + o, n) != 0;
		}
		KT_EXPECT(ndiff >= 1);
		for (int pass = 0; pass < 2; pass++) {
			memset(img, 0xee, (size_t)devlen);
			KT_ASSERT_EQ(read_unit(img, (size_t)devlen), 0);
			KT_EXPECT(memcmp(img, orig, (size_t)devlen) == 0);
			drain();
		}
		st = status();
		const int64_t nsaved = st.fs_bssize - nindir;
		KT_EXPECT(nsaved >= (int64_t)ndiff);
		KT_EXPECT(nsaved <= (int64_t)ncl);
		KT_ASSERT((uint64_t)st.fs_bssize << shift <= BSLEN);

		// Each indirect entry written out names a saved cluster holding
		// the old contents; no two name the same one. Every saved cluster
		// holds some old cluster, zeros after the device's end.
		const uint32_t *ent = (const uint32_t *)bsmem;
		uint8_t *seen = (uint8_t *)kmem_zalloc((size_t)st.fs_bssize, KM_SLEEP);
		uint32_t named = 0;
		for (uint32_t c = 0; c < ncl; c++) {
			if (ent[c] == 0)
				continue;
			named++;
			KT_EXPECT(ent[c] >= nindir && ent[c] < (uint32_t)st.fs_bssize);
			if (ent[c] < nindir || ent[c] >= (uint32_t)st.fs_bssize)
				continue;
			KT_EXPECT(!seen[ent[c]]);
			seen[ent[c]] = 1;
			const uint64_t o = (uint64_t)c << shift;
			const size_t n = (size_t)MIN((uint64_t)csize, devlen - o);
			KT_EXPECT(memcmp(bsmem + ((size_t)ent[c] << shift), orig + o, n) == 0);
		}
		for (uint32_t c = ncl; c < (uint32_t)(((uint64_t)nindir << shift) / 4); c++)
			KT_EXPECT_EQ(ent[c], 0u);
		// Sectors as clusters need many indirect clusters (one for each
		// 64 KiB of the device), which the reads above took in and out.
		if (csize == 512)
			KT_EXPECT(named >= 1);
		for (uint32_t b = nindir; b < (uint32_t)st.fs_bssize; b++) {
			const uint8_t *p = bsmem + ((size_t)b << shift);
			bool found = false;
			for (uint32_t c = 0; c < ncl && !found; c++) {
				const uint64_t o = (uint64_t)c << shift;
				const size_t n = (size_t)MIN((uint64_t)csize, devlen - o);
				found = memcmp(p, orig + o, n) == 0;
			}
			KT_EXPECT(found);
		}
		kmem_free(seen, (size_t)st.fs_bssize);
		KT_ASSERT_EQ(clear_unit(), 0);
		round++;
	}
	kmem_free(img, (size_t)devlen);
	kmem_free(orig, (size_t)devlen);
	finish_unit();
}

// A device whose length is not a whole number of clusters: the last
// cluster is short, reads end exactly at the device's end, and a write's
// copy takes every cluster it touches, the short one included, and none
// past the end.
KTEST(fss, the_clusters_a_write_touches_are_saved_once_up_to_the_short_last_one)
{
	constexpr uint32_t CS = 4096;
	boot_unit(3 * CS + 1536);
	KT_ASSERT_EQ(fslen % CS, 0);
	KT_ASSERT_EQ(configure(CS), 0);
	const uint32_t ncl = (uint32_t)((devlen + CS - 1) / CS);
	const uint32_t nindir = (uint32_t)((4 * (uint64_t)ncl) / CS) + 1;
	const uint64_t c0 = (uint64_t)fslen;	// the first cluster past the file system
	struct fss_status st = status();
	KT_EXPECT_EQ(st.fs_mntsize, (int64_t)ncl);
	KT_EXPECT_EQ(st.fs_bssize, (int64_t)nindir);

	uint8_t buf[2 * CS];
	KT_EXPECT_EQ(read_at(devlen - 1536, buf, 1536), 0);
	KT_EXPECT(memcmp(buf, ffs_env_disk + devlen - 1536, 1536) == 0);
	KT_EXPECT_EQ(read_at(devlen - 512, buf, 1024), EINVAL);
	KT_EXPECT_EQ(read_at(devlen, buf, 512), EINVAL);

	// A device read that fails: the read fails, and a copy fails without
	// saving anything.
	ffs_env_bad_read = (int64_t)((c0 + 2 * CS) / DEV_BSIZE) + 3;
	KT_EXPECT_EQ(read_at(c0 + 2 * CS, buf, CS), EIO);
	KT_EXPECT_EQ(cow(c0 + 2 * CS, CS), EIO);
	ffs_env_bad_read = -1;
	drain();
	KT_EXPECT_EQ(status().fs_bssize, (int64_t)nindir);

	// Nothing for an empty write (at the device's start too) or one from
	// the end of the last cluster.
	KT_EXPECT_EQ(cow(0, 0), 0);
	KT_EXPECT_EQ(cow(c0, 0), 0);
	KT_EXPECT_EQ(cow((uint64_t)ncl * CS, CS), 0);
	drain();
	KT_EXPECT_EQ(status().fs_bssize, (int64_t)nindir);
	// Two sectors across a cluster boundary take both clusters.
	KT_EXPECT_EQ(cow(c0 + CS - 512, 1024), 0);
	drain();
	KT_EXPECT_EQ(status().fs_bssize, (int64_t)nindir + 2);
	// A write over the last, short cluster running past the device's
	// end takes it alone; again, nothing more.
	KT_EXPECT_EQ(cow(devlen - 1536, CS), 0);
	KT_EXPECT_EQ(cow(c0 + CS, 512), 0);
	KT_EXPECT_EQ(cow(devlen - 512, 512), 0);
	drain();
	KT_EXPECT_EQ(status().fs_bssize, (int64_t)nindir + 3);
	// In the store in that order, the short one padded with zeros.
	static uint8_t want[2 * CS];
	memset(want, 0xa5, sizeof(want));
	for (int k = 0; k < 2; k++)
		KT_EXPECT(memcmp(bsmem + (size_t)(nindir + k) * CS, want, CS) == 0);
	memset(want + 1536, 0, sizeof(want) - 1536);
	KT_EXPECT(memcmp(bsmem + (size_t)(nindir + 2) * CS, want, CS) == 0);

	// The device changes under the saved clusters; the unit does not.
	memset(ffs_env_disk + c0, 0x5a, (size_t)(devlen - c0));
	memset(want, 0xa5, sizeof(want));
	KT_EXPECT_EQ(read_at(c0, buf, 2 * CS), 0);
	KT_EXPECT(memcmp(buf, want, 2 * CS) == 0);
	KT_EXPECT_EQ(read_at(devlen - 1536, buf, 1536), 0);
	KT_EXPECT(memcmp(buf, want, 1536) == 0);
	// The cluster never saved reads the device as it is now.
	KT_EXPECT_EQ(read_at(c0 + 2 * CS, buf, CS), 0);
	memset(want, 0x5a, sizeof(want));
	KT_EXPECT(memcmp(buf, want, CS) == 0);
	// A read across a saved and an unsaved cluster takes each from its own.
	KT_EXPECT_EQ(read_at(c0 + CS + 512, buf, CS), 0);
	for (size_t i = 0; i < CS; i++)
		if (buf[i] != (i < CS - 512 ? 0xa5 : 0x5a)) {
			KT_EXPECT_EQ(i, (size_t)-1);
			break;
		}

	// A saved cluster still in its cache slot, not yet in the store, is
	// read from the slot, whichever slot it is: one cluster saved and
	// written out first, so that the thread next writes the second slot
	// and leaves the first for the read. Clusters 10 to 12 are in the
	// boot area, which the file system never writes.
	drain();
	const int64_t before = status().fs_bssize;
	static uint8_t oldc[2 * CS], boot[3 * CS];
	memcpy(boot, ffs_env_disk + 10 * CS, sizeof(boot));
	memset(ffs_env_disk + 10 * CS, 0xc3, 3 * CS);
	memcpy(oldc, ffs_env_disk + 11 * CS, sizeof(oldc));
	KT_EXPECT_EQ(cow(10 * CS, CS), 0);
	drain();
	KT_EXPECT_EQ(cow(11 * CS, 2 * CS), 0);
	memset(ffs_env_disk + 11 * CS, 0x5a, 2 * CS);
	KT_EXPECT_EQ(read_at(11 * CS, buf, 2 * CS), 0);
	KT_EXPECT(memcmp(buf, oldc, 2 * CS) == 0);
	drain();
	KT_EXPECT_EQ(read_at(11 * CS, buf, 2 * CS), 0);
	KT_EXPECT(memcmp(buf, oldc, 2 * CS) == 0);
	KT_EXPECT_EQ(status().fs_bssize, before + 3);
	memcpy(ffs_env_disk + 10 * CS, boot, sizeof(boot));
	KT_ASSERT_EQ(clear_unit(), 0);
	finish_unit();
}

// A store that takes no saved cluster breaks the unit: it says so once,
// its reads fail, the file system's writes go on uncopied, and it is
// cleared as any other.
KTEST(fss, a_write_error_on_the_store_breaks_the_unit)
{
	constexpr uint32_t CS = 4096;
	boot_unit(2 * CS);
	KT_ASSERT_EQ(configure(CS), 0);
	const int64_t nindir = status().fs_bssize;
	bslimit = (size_t)nindir * CS;
	uint8_t buf[CS];
	KT_EXPECT_EQ(read_at(0, buf, CS), 0);
	void (*old)(int) = v_putc;
	ktest_console_capture();
	KT_EXPECT_EQ(cow((uint64_t)fslen, CS), 0);
	drain();
	KT_EXPECT_EQ(read_at(0, buf, CS), ENXIO);
	KT_EXPECT_EQ(cow((uint64_t)fslen + CS, CS), 0);
	KT_EXPECT_EQ(put("keep", "written after the break\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(tmp, MNT_WAIT, curlwp->l_cred), 0);
	drain();
	v_putc = old;
	const char *con = ktest_console_captured();
	const char *m = strstr(con, "snapshot invalid: write error on backing store\n");
	KT_EXPECT(m != nullptr);
	if (m != nullptr)
		KT_EXPECT(strstr(m + 1, "snapshot invalid") == nullptr);
	struct fss_status st = status();
	KT_EXPECT_EQ(st.fs_bssize, nindir);
	KT_EXPECT_EQ(clear_unit(), 0);
	KT_EXPECT_EQ(clear_unit(), ENXIO);
	// The unit takes a configuration again, on a store with room.
	bslimit = BSLEN;
	KT_ASSERT_EQ(configure(CS), 0);
	KT_EXPECT_EQ(read_at(0, buf, CS), 0);
	KT_ASSERT_EQ(clear_unit(), 0);
	finish_unit();
}

// The answers of a unit that does not exist or holds nothing, and the
// last of its two kinds of opens ending it.
KTEST(fss, units_never_opened_or_empty_and_the_last_close)
{
	boot_unit(0);
	const dev_t other = makedev(major(fssdev), 3);
	struct fss_status st;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(other, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(fss_bdevsw.d_close(other, FREAD, S_IFBLK, curlwp), ENXIO);
	{
		uint8_t sec[DEV_BSIZE];
		struct buf *bp = getiobuf(nullptr, true);
		bp->b_flags = B_READ;
		bp->b_cflags = BC_BUSY;
		bp->b_dev = other;
		bp->b_data = sec;
		bp->b_bcount = bp->b_bufsize = DEV_BSIZE;
		fss_bdevsw.d_strategy(bp);
		KT_EXPECT_EQ(biowait(bp), ENXIO);
		KT_EXPECT_EQ(bp->b_resid, DEV_BSIZE);
		putiobuf(bp);
		// An open unit without a snapshot has nothing to read.
		KT_EXPECT_EQ(read_at(0, sec, sizeof(sec)), ENXIO);
	}
	KT_EXPECT_EQ(clear_unit(), ENXIO);
	uint32_t uf = 0xffff;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GETUFLAGS, &uf, FREAD, curlwp), 0);
	KT_EXPECT_EQ(uf, 0u);
	KT_EXPECT_EQ(fss_bdevsw.d_dump(fssdev, 0, nullptr, 0), EROFS);
	KT_EXPECT_EQ(fss_bdevsw.d_psize(fssdev), -1);
	KT_EXPECT_EQ(fss_cdevsw.d_poll(makedev((uint32_t)fss_cmaj, 0), POLLIN | POLLRDNORM, curlwp),
	    POLLIN | POLLRDNORM);

	// Open as both; the flag to go with the last close waits for it.
	const dev_t cdev = makedev((uint32_t)fss_cmaj, 0);
	KT_ASSERT_EQ(fss_cdevsw.d_open(cdev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_ASSERT_EQ(configure(0, "bs", FSS_UNCONFIGURE_ON_CLOSE), 0);
	uf = 0;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GETUFLAGS, &uf, FREAD, curlwp), 0);
	KT_EXPECT_EQ(uf, FSS_UNCONFIGURE_ON_CLOSE);
	KT_EXPECT_EQ(fss_cdevsw.d_close(cdev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	KT_EXPECT(device_lookup_private(&fss_cd, 0) != nullptr);
	// Reopened as a character device and closed as a block one: the
	// character open still holds the unit.
	KT_ASSERT_EQ(fss_cdevsw.d_open(cdev, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_close(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	KT_EXPECT_EQ(fss_cdevsw.d_close(cdev, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(device_lookup_private(&fss_cd, 0), nullptr);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	// Without the flag the unit outlives its last close.
	KT_ASSERT_EQ(fss_bdevsw.d_open(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(configure(0), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_close(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_EXPECT(device_lookup_private(&fss_cd, 0) != nullptr);
	KT_ASSERT_EQ(fss_bdevsw.d_open(fssdev, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), 0);
	KT_ASSERT_EQ(clear_unit(), 0);
	finish_unit();
}

// A persistent unit whose snapshot file is unlinked at once: its name is
// gone, its image is whole, its status has no geometry, reads past the
// snapshot's end are zeros, and clearing it frees the file's blocks.
KTEST(fss, a_persistent_unit_on_an_unlinked_snapshot_file)
{
	boot_unit(0);
	KT_EXPECT_EQ(put("keep", "before\n"), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(ffs_env_lookup(troot, "keep", &vp), 0);
	const ino_t keepino = VTOI(vp)->i_number;
	vput(vp);
	KT_EXPECT_EQ(put("psnap", ""), 0);
	KT_ASSERT_EQ(configure(0, "psnap", FSS_UNLINK_BSTORE), 0);
	KT_EXPECT_EQ(ffs_env_lookup(troot, "psnap", &vp), ENOENT);
	struct fss_status st = status();
	KT_EXPECT_EQ(st.fs_csize, 0u);
	KT_EXPECT_EQ(st.fs_mntsize, 0);
	KT_EXPECT_EQ(st.fs_bssize, 0);
	KT_EXPECT(strcmp(st.fs_mount, tmp->mnt_stat.f_mntonname) == 0);
	uint32_t uf = 0;
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GETUFLAGS, &uf, FREAD, curlwp), 0);
	KT_EXPECT_EQ(uf, FSS_UNLINK_BSTORE);
	KT_EXPECT_EQ(put("keep", "changed after the snapshot\n"), 0);
	KT_EXPECT_EQ(put("later", "later\n"), 0);
	KT_EXPECT_EQ(VFS_SYNC(tmp, MNT_WAIT, curlwp->l_cred), 0);
	uint8_t *img = (uint8_t *)kmem_alloc((size_t)fslen, KM_SLEEP);
	KT_ASSERT_EQ(read_unit(img, (size_t)fslen), 0);
	KT_ASSERT(check_image(img, "fls", "-r -p -u") > 0);
	KT_EXPECT(strstr(out, "\tkeep\n") != nullptr);
	KT_EXPECT(strstr(out, "\tlater\n") == nullptr);
	char ino[24];
	snprintf(ino, sizeof(ino), "%llu", (unsigned long long)keepino);
	KT_EXPECT_EQ(ffs_host_tsk(img, (size_t)fslen, "icat", ino, out, OUTLEN), 7);
	KT_EXPECT(memcmp(out, "before\n", 7) == 0);
	uint8_t sec[2 * DEV_BSIZE];
	memset(sec, 0xee, sizeof(sec));
	KT_EXPECT_EQ(read_at((uint64_t)fslen, sec, sizeof(sec)), 0);
	for (size_t i = 0; i < sizeof(sec); i++)
		if (sec[i] != 0) {
			KT_EXPECT_EQ(i, (size_t)-1);
			break;
		}
	KT_ASSERT_EQ(clear_unit(), 0);
	kmem_free(img, (size_t)fslen);
	finish_unit();
}

// A configuration failing at a later step (the device's size unknown, a
// store that is neither a file nor a character device) leaves the unit
// free and the store closed; a copy-on-write store asked to be unlinked
// is, and serves.
KTEST(fss, configurations_failing_late_leave_the_unit_free_and_an_unlinked_store_serves)
{
	boot_unit(0);
	register_t rv[2];
	struct fss_status st;
	// No wedge description: the size of the device cannot be had.
	ffs_env_ptype[0] = '\0';
	KT_EXPECT_EQ(configure(4096), ENOTTY);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	// A block device (another unit of this driver) opens, and is refused.
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "blk", S_IFBLK | 0600, makedev(major(fssdev), 1), rv,
	    UIO_SYSSPACE), 0);
	KT_EXPECT_EQ(configure(4096, "blk"), EINVAL);
	KT_EXPECT_EQ(fss_bdevsw.d_ioctl(fssdev, FSS_IOC_GET, &st, FREAD, curlwp), ENXIO);
	// Its open went with it.
	KT_EXPECT_EQ(device_lookup_private(&fss_cd, 1), nullptr);
	KT_EXPECT_EQ(do_sys_unlink("blk", UIO_SYSSPACE), 0);
	// The store's name goes at once; the unit keeps it open and saves
	// into it.
	struct vnode *vp;
	KT_ASSERT_EQ(ffs_env_lookup(troot, "bs", &vp), 0);
	const dev_t store_dev = v_rdev(vp);
	vput(vp);
	KT_ASSERT_EQ(do_sys_mknod(curlwp, "bs2", S_IFCHR | 0600, store_dev, rv, UIO_SYSSPACE), 0);
	KT_ASSERT_EQ(configure(4096, "bs2", FSS_UNLINK_BSTORE), 0);
	KT_EXPECT_EQ(ffs_env_lookup(troot, "bs2", &vp), ENOENT);
	const int64_t nindir = status().fs_bssize;
	uint8_t sec[DEV_BSIZE];
	KT_EXPECT_EQ(cow(0, DEV_BSIZE), 0);
	drain();
	KT_EXPECT_EQ(status().fs_bssize, nindir + 1);
	KT_EXPECT_EQ(read_at(0, sec, sizeof(sec)), 0);
	KT_EXPECT(memcmp(sec, bsmem + (size_t)nindir * 4096, sizeof(sec)) == 0);
	KT_ASSERT_EQ(clear_unit(), 0);
	finish_unit();
}
