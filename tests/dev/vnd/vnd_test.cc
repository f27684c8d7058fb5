// The vnode disk over files of a mounted FFS. A file wholly allocated is
// served by mapping its blocks onto the file system's device; a sparse
// one by file reads and writes. What the unit reads and writes is
// compared with the file read and written directly; compressed images
// are made by hand with python's zlib (gen_vndz_cases.py).
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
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
#include "uvm/uvm_vnode.h"
#include "dev/vnd/vndvar.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"
#include "tests/dev/vnd/vndz_cases.h"

struct cfdriver vnd_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "vnd", DV_DISK, 0, nullptr};
extern const struct bdevsw vnd_bdevsw;
extern const struct cdevsw vnd_cdevsw;
void vndattach(int);

namespace {

int bmaj = -1, cmaj = -1;
struct mount *mp;
struct vnode *root;

void
boot(void)
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	ffs_env_boot();
	prop_kern_init();
	strlcpy(ffs_env_ptype, "ffs", sizeof(ffs_env_ptype));
	long fslen = ffs_host_mkimage("ufs2", 3, false, ffs_env_disk, FFS_ENV_DISK);
	KT_ASSERT(fslen > 0);
	ffs_env_disklen = (uint64_t)fslen;
	KT_ASSERT_EQ(config_cfdriver_attach(&vnd_cd), 0);
	vndattach(0);
	KT_ASSERT_EQ(devsw_attach("vnd", &vnd_bdevsw, &bmaj, &vnd_cdevsw, &cmaj), 0);
	KT_ASSERT_EQ(ffs_env_mount(true, &mp), 0);
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	proc_cwdi(curproc)->cwdi_cdir = root;
}

uint8_t
pat(uint64_t off, int salt)
{
	return (uint8_t)(off * 7 + (off >> 9) * 13 + (uint64_t)salt);
}

// The file's size set first, then its bytes written. Without a page
// cache the file system keeps the size on the inode only: the vnode is
// told it as the page cache would be.
int
fill(const char *path, const uint8_t *data, uint64_t from, uint64_t len, uint64_t size)
{
	int fd;
	int error = fd_open(path, O_CREAT | O_RDWR | O_TRUNC, 0644, &fd);
	if (error)
		return error;
	struct vnode *vp = (struct vnode *)fd_getfile((unsigned)fd)->f_data;
	fd_putfile((unsigned)fd);
	struct vattr va;
	vattr_null(&va);
	va.va_size = size;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_SETATTR(vp, &va, curlwp->l_cred);
	VOP_UNLOCK(vp);
	uvm_vnp_setsize(vp, (off_t)size);
	size_t resid = 0;
	if (error == 0 && len > 0)
		error = vn_rdwr(UIO_WRITE, vp, (void *)data, (int)len, (off_t)from, UIO_SYSSPACE, 0,
		    curlwp->l_cred, &resid, curlwp);
	(void)uclose(fd);
	return error != 0 ? error : resid != 0 ? EIO : 0;
}

// A file of len bytes of the pattern; a sparse one holds only its last
// sector.
int
mkfile(const char *path, uint64_t len, int salt, bool sparse = false)
{
	uint8_t *b = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	for (uint64_t i = 0; i < len; i++)
		b[i] = pat(i, salt);
	uint64_t from = sparse ? len - DEV_BSIZE : 0;
	int error = fill(path, b + from, from, len - from, len);
	kmem_free(b, len);
	return error;
}

// The file's vnode, referenced, unlocked.
struct vnode *
filevp(const char *path)
{
	vn_lock(root, LK_EXCLUSIVE | LK_RETRY);
	struct vnode *vp = nullptr;
	int error = ffs_env_lookup(root, path, &vp);
	VOP_UNLOCK(root);
	if (error)
		return nullptr;
	VOP_UNLOCK(vp);
	return vp;
}

// Bytes of the file read directly.
int
readfile(const char *path, uint64_t off, void *ubuf, size_t len)
{
	struct vnode *vp = filevp(path);
	if (vp == nullptr)
		return ENOENT;
	// Blocks the unit wrote to the device directly are read again.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	int error = vinvalbuf(vp, V_SAVE, curlwp->l_cred, curlwp, false, 0);
	VOP_UNLOCK(vp);
	size_t resid = 0;
	if (error == 0)
		error = vn_rdwr(UIO_READ, vp, ubuf, (int)len, (off_t)off, UIO_SYSSPACE, 0,
		    curlwp->l_cred, &resid, curlwp);
	vrele(vp);
	return error != 0 ? error : resid != 0 ? EIO : 0;
}

dev_t
bdev(int unit, int part = RAW_PART)
{
	return makedev((uint32_t)bmaj, (uint32_t)(unit * MAXPARTITIONS + part));
}

dev_t
cdev(int unit, int part = RAW_PART)
{
	return makedev((uint32_t)cmaj, (uint32_t)(unit * MAXPARTITIONS + part));
}

int
ioctl(int unit, u_long cmd, void *data, int flag = FREAD | FWRITE, int part = RAW_PART)
{
	return vnd_cdevsw.d_ioctl(cdev(unit, part), cmd, data, flag, curlwp);
}

struct vnd_config vc;

// Opens the unit's raw character device and configures it on the file,
// as the control program does, then closes it again.
int
configure(int unit, const char *path, uint32_t flags, const struct vnd_geometry *g = nullptr,
    u_long cmd = VNDIOC_CONFIGURE)
{
	memset(&vc, 0, sizeof(vc));
	vc.vc_file = ustr(path);
	vc.vc_flags = flags;
	if (g != nullptr)
		vc.vc_geom = *g;
	vc.vc_size = 0x5a5a5a5a5a5aull;
	int error = vnd_cdevsw.d_open(cdev(unit), FREAD | FWRITE, S_IFCHR, curlwp);
	if (error)
		return error;
	error = ioctl(unit, cmd, &vc);
	KT_EXPECT_EQ(vnd_cdevsw.d_close(cdev(unit), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	return error;
}

int
unconfigure(int unit, uint32_t flags = 0)
{
	int error = vnd_cdevsw.d_open(cdev(unit), FREAD | FWRITE, S_IFCHR, curlwp);
	if (error)
		return error;
	struct vnd_config uc;
	memset(&uc, 0, sizeof(uc));
	uc.vc_flags = flags;
	error = ioctl(unit, VNDIOC_UNCONFIGURE, &uc);
	KT_EXPECT_EQ(vnd_cdevsw.d_close(cdev(unit), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	return error;
}

// A request through the unit's strategy: its error, and its residue.
int
xfer(dev_t dev, daddr_t blkno, void *data, int bcount, bool read, int *resid = nullptr)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_flags = read ? B_READ : B_WRITE;
	bp->b_cflags = BC_BUSY;
	bp->b_dev = dev;
	bp->b_data = data;
	bp->b_bcount = bp->b_bufsize = bcount;
	bp->b_blkno = blkno;
	bp->b_resid = -1;
	vnd_bdevsw.d_strategy(bp);
	int error = biowait(bp);
	if (resid != nullptr)
		*resid = bp->b_resid;
	putiobuf(bp);
	return error;
}

// Opens and closes a partition so that the label is read.
void
touch(int unit)
{
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(unit), FREAD, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_close(bdev(unit), FREAD, S_IFBLK, curlwp), 0);
}

void
expect_pattern(const char *what, const uint8_t *b, uint64_t off, size_t len, int salt)
{
	for (size_t i = 0; i < len; i++)
		if (b[i] != pat(off + i, salt)) {
			ktest_fail_values(__FILE__, __LINE__, what, (long)(off + i), b[i]);
			return;
		}
}

alignas(8) uint8_t ubuf[72 * 1024];
alignas(8) uint8_t fbuf[64 * 1024];

} // namespace

// Reads and writes at the unit's bounds, through both ways of serving a
// request: block mapping on a wholly written file, file reads and writes
// on a sparse one.
KTEST(vnd, reads_and_writes_at_the_bounds_reach_the_file)
{
	boot();
	for (int sparse = 0; sparse < 2; sparse++) {
		const char *name = sparse ? "sparse" : "plain";
		const uint64_t len = 128 * DEV_BSIZE;
		KT_ASSERT_EQ(mkfile(name, len, 1 + sparse, sparse), 0);
		KT_ASSERT_EQ(configure(0, name, 0), 0);
		KT_EXPECT_EQ(vc.vc_osize, (uint32_t)len);
		KT_EXPECT_EQ(vc.vc_size, len);
		static const struct {
			daddr_t blkno;
			int bcount, error, resid;
		} cases[] = {
			{0, DEV_BSIZE, 0, 0},
			{1, 3 * DEV_BSIZE, 0, 0},
			{127, DEV_BSIZE, 0, 0},
			{100, 28 * DEV_BSIZE, 0, 0},
			{0, 128 * DEV_BSIZE, 0, 0},
			{8, 17 * DEV_BSIZE, 0, 0},		// across file-system blocks
			{127, 2 * DEV_BSIZE, 0, 0},		// cut at the end
			{128, DEV_BSIZE, 0, DEV_BSIZE},		// at the end: nothing
			{129, DEV_BSIZE, EINVAL, DEV_BSIZE},	// past it
			{0, DEV_BSIZE + 1, EINVAL, DEV_BSIZE + 1},	// part of a sector
			{0, DEV_BSIZE - 1, EINVAL, DEV_BSIZE - 1},
			{5, 0, 0, 0},
		};
		touch(0);
		for (const auto &c : cases) {
			memset(ubuf, 0xee, sizeof(ubuf));
			int resid = -2;
			KT_EXPECT_EQ(xfer(bdev(0), c.blkno, ubuf, c.bcount, true, &resid), c.error);
			KT_EXPECT_EQ(resid, c.resid);
			if (c.error == 0 && c.resid == 0) {
				long got = c.bcount;
				if (c.blkno * DEV_BSIZE + got > (long)len)
					got = (long)len - c.blkno * DEV_BSIZE;
				if (sparse) {
					// Only the last sector was written.
					for (long i = 0; i < got; i++) {
						uint64_t o = (uint64_t)c.blkno * DEV_BSIZE + (uint64_t)i;
						uint8_t want = o >= len - DEV_BSIZE ? pat(o, 2) : 0;
						if (ubuf[i] != want) {
							ktest_fail_values(__FILE__, __LINE__, "sparse",
							    (long)o, ubuf[i]);
							break;
						}
					}
				} else {
					expect_pattern("read", ubuf, (uint64_t)c.blkno * DEV_BSIZE,
					    (size_t)got, 1);
				}
				KT_EXPECT_EQ(ubuf[got], 0xee);
			}
		}
		// Writes at both ends land in the file where the block numbers say.
		static const struct {
			daddr_t blkno;
			int blks;
		} writes[] = {{0, 1}, {127, 1}, {9, 7}, {60, 20}};
		for (const auto &w : writes) {
			for (int i = 0; i < w.blks * DEV_BSIZE; i++)
				ubuf[i] = (uint8_t)(w.blkno + i * 3 + 0x40);
			KT_EXPECT_EQ(xfer(bdev(0), w.blkno, ubuf, w.blks * DEV_BSIZE, false), 0);
			memset(fbuf, 0, sizeof(fbuf));
			KT_ASSERT_EQ(readfile(name, (uint64_t)w.blkno * DEV_BSIZE, fbuf,
			    (size_t)(w.blks * DEV_BSIZE)), 0);
			KT_EXPECT_EQ(memcmp(fbuf, ubuf, (size_t)(w.blks * DEV_BSIZE)), 0);
			// The unit reads back what it wrote.
			memset(fbuf, 0, sizeof(fbuf));
			KT_EXPECT_EQ(xfer(bdev(0), w.blkno, fbuf, w.blks * DEV_BSIZE, true), 0);
			KT_EXPECT_EQ(memcmp(fbuf, ubuf, (size_t)(w.blks * DEV_BSIZE)), 0);
		}
		// The sectors around the last write are untouched.
		KT_ASSERT_EQ(readfile(name, 59 * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
		if (!sparse)
			expect_pattern("before", fbuf, 59 * DEV_BSIZE, DEV_BSIZE, 1);
		KT_ASSERT_EQ(readfile(name, 80 * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
		if (!sparse)
			expect_pattern("after", fbuf, 80 * DEV_BSIZE, DEV_BSIZE, 1);
		KT_EXPECT_EQ(unconfigure(0), 0);
		// Unconfigured: requests fail.
		KT_EXPECT_EQ(xfer(bdev(0), 0, ubuf, DEV_BSIZE, true), ENXIO);
	}
}
