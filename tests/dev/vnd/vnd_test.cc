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

namespace {

struct disklabel lab;

// The unit's label as DIOCGDINFO and DIOCGDEFAULTLABEL give it.
void
expect_label(const char *what, const struct disklabel &l, uint32_t secsize, uint32_t nsect,
    uint32_t ntrk, uint32_t ncyl, uint32_t secperunit)
{
	if (l.d_secsize != secsize || l.d_nsectors != nsect || l.d_ntracks != ntrk ||
	    l.d_ncylinders != ncyl || l.d_secperunit != secperunit ||
	    l.d_secpercyl != nsect * ntrk)
		ktest_fail_values(__FILE__, __LINE__, what, (long)l.d_secperunit,
		    (long)(l.d_nsectors * 1000000 + l.d_ntracks * 1000 + l.d_ncylinders));
	KT_EXPECT_EQ(l.d_magic, DISKMAGIC);
	KT_EXPECT_EQ(l.d_magic2, DISKMAGIC);
	KT_EXPECT_EQ(dkcksum(&l), 0);
	KT_EXPECT_EQ(l.d_partitions[RAW_PART].p_offset, 0u);
	KT_EXPECT_EQ(l.d_partitions[RAW_PART].p_size, secperunit);
}

void
expect_geometry_info(int unit, uint64_t spu, uint32_t secsize, uint16_t nsect, uint16_t ntrk,
    uint64_t ncyl)
{
	char name[8];
	snprintf(name, sizeof(name), "vnd%d", unit);
	struct disk *dk = disk_find(name);
	KT_ASSERT(dk != nullptr);
	KT_ASSERT(dk->dk_info != nullptr);
	prop_dictionary_t g = (prop_dictionary_t)prop_dictionary_get(dk->dk_info, "geometry");
	KT_ASSERT(g != nullptr);
	uint64_t v64 = 0;
	uint32_t v32 = 0;
	uint16_t v16 = 0;
	KT_EXPECT(prop_dictionary_get_uint64(g, "sectors-per-unit", &v64));
	KT_EXPECT_EQ(v64, spu);
	KT_EXPECT(prop_dictionary_get_uint32(g, "sector-size", &v32));
	KT_EXPECT_EQ(v32, secsize);
	KT_EXPECT(prop_dictionary_get_uint16(g, "sectors-per-track", &v16));
	KT_EXPECT_EQ(v16, nsect);
	KT_EXPECT(prop_dictionary_get_uint16(g, "tracks-per-cylinder", &v16));
	KT_EXPECT_EQ(v16, ntrk);
	KT_EXPECT(prop_dictionary_get_uint64(g, "cylinders-per-unit", &v64));
	KT_EXPECT_EQ(v64, ncyl);
	KT_EXPECT_EQ(dk->dk_blkshift, secsize == 1024 ? 1 : 0);
}

} // namespace

// The geometry made up from the size, or given and checked against it;
// the default label and the one read on the first open.
KTEST(vnd, geometry_and_labels_follow_the_size_and_the_given_geometry)
{
	boot();
	static const struct {
		uint32_t sectors;
		uint32_t nsect, ntrk, ncyl;
	} made[] = {
		{128, 1, 1, 128},
		{2047, 1, 1, 2047},
		{2048, 32, 64, 1},
		{4095, 32, 64, 1},
		{6144, 32, 64, 3},
	};
	for (const auto &m : made) {
		KT_ASSERT_EQ(mkfile("geom", (uint64_t)m.sectors * DEV_BSIZE, 3, true), 0);
		KT_ASSERT_EQ(configure(0, "geom", 0), 0);
		KT_EXPECT_EQ(vc.vc_osize, m.sectors * DEV_BSIZE);
		memset(&lab, 0xee, sizeof(lab));
		KT_ASSERT_EQ(ioctl(0, DIOCGDEFAULTLABEL, &lab), 0);
		expect_label("made", lab, DEV_BSIZE, m.nsect, m.ntrk, m.ncyl, m.sectors);
		expect_geometry_info(0, (uint64_t)m.nsect * m.ntrk * m.ncyl, DEV_BSIZE,
		    (uint16_t)m.nsect, (uint16_t)m.ntrk, m.ncyl);
		KT_EXPECT_EQ(unconfigure(0), 0);
	}

	KT_ASSERT_EQ(mkfile("geom", 128 * DEV_BSIZE, 3), 0);
	// The default label, field by field.
	KT_ASSERT_EQ(configure(0, "geom", 0), 0);
	memset(&lab, 0xee, sizeof(lab));
	KT_ASSERT_EQ(ioctl(0, DIOCGDEFAULTLABEL, &lab), 0);
	KT_EXPECT(strncmp(lab.d_typename, "vnd", sizeof(lab.d_typename)) == 0);
	KT_EXPECT(strncmp(lab.d_packname, "fictitious", sizeof(lab.d_packname)) == 0);
	KT_EXPECT_EQ(lab.d_type, 12);
	KT_EXPECT_EQ(lab.d_rpm, 3600);
	KT_EXPECT_EQ(lab.d_interleave, 1);
	KT_EXPECT_EQ(lab.d_flags, 0u);
	KT_EXPECT_EQ(lab.d_npartitions, RAW_PART + 1);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_fstype, FS_UNUSED);
	KT_EXPECT_EQ(lab.d_partitions[0].p_size, 0u);
	// The file holds no label: the first open makes one with every
	// partition over the whole unit.
	touch(0);
	memset(&lab, 0xee, sizeof(lab));
	KT_ASSERT_EQ(ioctl(0, DIOCGDINFO, &lab), 0);
	expect_label("read", lab, DEV_BSIZE, 1, 1, 128, 128);
	KT_EXPECT_EQ(lab.d_npartitions, MAXPARTITIONS);
	KT_EXPECT(strncmp(lab.d_packname, "default label", sizeof(lab.d_packname)) == 0);
	for (int i = 0; i < MAXPARTITIONS; i++) {
		if (i == RAW_PART)
			continue;
		KT_EXPECT_EQ(lab.d_partitions[i].p_offset, 0u);
		KT_EXPECT_EQ(lab.d_partitions[i].p_size, 128u);
		KT_EXPECT_EQ(lab.d_partitions[i].p_fstype, FS_FFS);
	}
	{
		struct partinfo pi;
		KT_ASSERT_EQ(ioctl(0, DIOCGPARTREF, &pi, FREAD, 0), 0);
		KT_EXPECT_EQ(pi.part->p_size, 128u);
		KT_EXPECT(pi.part == &pi.disklab->d_partitions[0]);
	}
	KT_EXPECT_EQ(unconfigure(0), 0);

	// A geometry given: each field at and past its bound.
	static const struct {
		struct vnd_geometry g;
		int error;
		uint32_t secperunit;
	} given[] = {
		{{512, 4, 2, 16}, 0, 128},
		{{512, 4, 2, 17}, EINVAL, 0},
		{{512, 128, 1, 1}, 0, 128},
		{{512, 129, 1, 1}, EINVAL, 0},
		{{1024, 4, 2, 8}, 0, 64},
		{{1024, 4, 2, 9}, EINVAL, 0},
		{{511, 4, 2, 8}, EINVAL, 0},
		{{256, 4, 2, 8}, EINVAL, 0},
		{{768, 4, 2, 8}, EINVAL, 0},
		{{1536, 2, 1, 1}, 0, 42},
		{{512, 0, 2, 16}, EINVAL, 0},
		{{512, 4, 0, 16}, EINVAL, 0},
		{{512, 4, 2, 0}, EINVAL, 0},
		{{512, 0x10000, 0x10000, 1}, EINVAL, 0},
	};
	for (const auto &c : given) {
		KT_EXPECT_EQ(configure(0, "geom", VNDCF_GEOMETRY, &c.g), c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(ioctl(0, DIOCGDINFO, &lab), ENXIO);
			continue;
		}
		KT_ASSERT_EQ(ioctl(0, DIOCGDEFAULTLABEL, &lab), 0);
		expect_label("given", lab, c.g.vng_secsize, c.g.vng_nsectors, c.g.vng_ntracks,
		    c.g.vng_ncylinders, c.secperunit);
		expect_geometry_info(0, (uint64_t)c.g.vng_nsectors * c.g.vng_ntracks *
		    c.g.vng_ncylinders, c.g.vng_secsize, (uint16_t)c.g.vng_nsectors,
		    (uint16_t)c.g.vng_ntracks, c.g.vng_ncylinders);
		KT_EXPECT_EQ(unconfigure(0), 0);
	}

	// Sectors of 1024 bytes: block numbers stay in units of 512, the
	// byte count a whole number of sectors.
	const struct vnd_geometry g2 = {1024, 4, 2, 8};
	KT_ASSERT_EQ(configure(0, "geom", VNDCF_GEOMETRY, &g2), 0);
	touch(0);
	KT_EXPECT_EQ(xfer(bdev(0), 2, ubuf, 1024, true), 0);
	expect_pattern("1024", ubuf, 1024, 1024, 3);
	KT_EXPECT_EQ(xfer(bdev(0), 126, ubuf, 2048, true), 0);
	expect_pattern("1024 end", ubuf, 126 * DEV_BSIZE, 1024, 3);
	KT_EXPECT_EQ(xfer(bdev(0), 2, ubuf, 512, true), EINVAL);
	KT_EXPECT_EQ(xfer(bdev(0), 2, ubuf, 1536, true), EINVAL);
	for (int i = 0; i < 2048; i++)
		ubuf[i] = (uint8_t)(i * 11 + 1);
	KT_EXPECT_EQ(xfer(bdev(0), 8, ubuf, 2048, false), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);
	KT_ASSERT_EQ(readfile("geom", 8 * DEV_BSIZE, fbuf, 2048), 0);
	KT_EXPECT_EQ(memcmp(fbuf, ubuf, 2048), 0);
	KT_ASSERT_EQ(readfile("geom", 7 * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
	expect_pattern("1024 before", fbuf, 7 * DEV_BSIZE, DEV_BSIZE, 3);
	KT_ASSERT_EQ(readfile("geom", 12 * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
	expect_pattern("1024 after", fbuf, 12 * DEV_BSIZE, DEV_BSIZE, 3);
}

// A label set and written: partitions at their offsets, the label sector
// kept from writes unless allowed, the label read back from the file on
// the next configuration, swap sizes.
KTEST(vnd, a_label_set_and_written_places_the_partitions)
{
	boot();
	KT_ASSERT_EQ(mkfile("lab", 128 * DEV_BSIZE, 4), 0);
	KT_ASSERT_EQ(configure(0, "lab", 0), 0);
	touch(0);
	KT_ASSERT_EQ(ioctl(0, DIOCGDINFO, &lab), 0);
	lab.d_npartitions = 4;
	for (int i = 0; i < MAXPARTITIONS; i++)
		if (i != RAW_PART)
			lab.d_partitions[i] = {};
	// Size, offset, type.
	lab.d_partitions[0] = {30, 16, 0, FS_FFS, 0, 0};
	lab.d_partitions[1] = {8, 0, 0, FS_SWAP, 0, 0};
	lab.d_partitions[3] = {28, 100, 0, FS_FFS, 0, 0};
	lab.d_checksum = 0;
	lab.d_checksum = dkcksum(&lab);
	// Setting the label needs the unit open for writing; set, it stays in
	// memory.
	KT_EXPECT_EQ(ioctl(0, DIOCSDINFO, &lab, FREAD), EBADF);
	KT_EXPECT_EQ(ioctl(0, DIOCSDINFO, &lab), 0);
	KT_ASSERT_EQ(readfile("lab", LABELSECTOR * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
	expect_pattern("set only", fbuf, LABELSECTOR * DEV_BSIZE, DEV_BSIZE, 4);
	// Written, it replaces the label found on the medium.
	KT_EXPECT_EQ(ioctl(0, DIOCWDINFO, &lab), ESRCH);
	memset(ubuf, 0, DEV_BSIZE);
	memcpy(ubuf, &lab, sizeof(lab));
	KT_ASSERT_EQ(xfer(bdev(0), LABELSECTOR, ubuf, DEV_BSIZE, false), 0);
	lab.d_partitions[0].p_size = 32;
	lab.d_checksum = 0;
	lab.d_checksum = dkcksum(&lab);
	KT_EXPECT_EQ(ioctl(0, DIOCWDINFO, &lab, FREAD), EBADF);
	KT_EXPECT_EQ(ioctl(0, DIOCWDINFO, &lab), 0);
	KT_ASSERT_EQ(readfile("lab", LABELSECTOR * DEV_BSIZE, fbuf, DEV_BSIZE), 0);
	{
		struct disklabel on;
		memcpy(&on, fbuf, sizeof(on));
		KT_EXPECT_EQ(on.d_magic, DISKMAGIC);
		KT_EXPECT_EQ(on.d_partitions[0].p_size, 32u);
		KT_EXPECT_EQ(on.d_partitions[0].p_offset, 16u);
	}

	// Partition a: its block 0 is the file's sector 16, its end at 32.
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0, 0), FREAD, S_IFBLK, curlwp), 0);
	static const struct {
		int part;
		daddr_t blkno;
		int blks, error, resid;
		daddr_t at;
	} cases[] = {
		{0, 0, 1, 0, 0, 16},
		{0, 31, 1, 0, 0, 47},
		{0, 30, 4, 0, 0, 46},	// cut at the end: two sectors
		{0, 32, 1, 0, DEV_BSIZE, 0},
		{0, 33, 1, EINVAL, DEV_BSIZE, 0},
		{3, 0, 1, 0, 0, 100},
		{3, 27, 1, 0, 0, 127},
		{3, 28, 1, 0, DEV_BSIZE, 0},
	};
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0, 3), FREAD, S_IFBLK, curlwp), 0);
	for (const auto &c : cases) {
		memset(ubuf, 0xee, sizeof(ubuf));
		int resid = -2;
		KT_EXPECT_EQ(xfer(bdev(0, c.part), c.blkno, ubuf, c.blks * DEV_BSIZE, true, &resid),
		    c.error);
		KT_EXPECT_EQ(resid, c.resid);
		if (c.error == 0 && c.resid == 0)
			expect_pattern("partition", ubuf, (uint64_t)c.at * DEV_BSIZE, DEV_BSIZE, 4);
	}
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0, 3), FREAD, S_IFBLK, curlwp), 0);
	// The swap partition's size; none for the others, none for a unit not
	// configured.
	KT_EXPECT_EQ(vnd_bdevsw.d_psize(bdev(0, 1)), 8);
	KT_EXPECT_EQ(vnd_bdevsw.d_psize(bdev(0, 0)), -1);
	KT_EXPECT_EQ(vnd_bdevsw.d_psize(bdev(3, 1)), -1);
	// A partition past the label's count cannot be opened.
	KT_EXPECT_EQ(vnd_bdevsw.d_open(bdev(0, 4), FREAD, S_IFBLK, curlwp), ENXIO);
	KT_EXPECT_EQ(vnd_bdevsw.d_open(bdev(0, 7), FREAD, S_IFBLK, curlwp), ENXIO);

	// Partition b starts at sector 0 and holds the label sector: writes
	// there are refused unless the label may be written.
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0, 1), FREAD, S_IFBLK, curlwp), 0);
	memset(ubuf, 0x33, DEV_BSIZE);
	KT_EXPECT_EQ(xfer(bdev(0, 1), LABELSECTOR, ubuf, DEV_BSIZE, false), EROFS);
	KT_EXPECT_EQ(xfer(bdev(0, 1), 2, ubuf, DEV_BSIZE, false), 0);
	int on = 1, off = 0;
	KT_EXPECT_EQ(ioctl(0, DIOCWLABEL, &on, FREAD), EBADF);
	KT_EXPECT_EQ(ioctl(0, DIOCWLABEL, &on), 0);
	KT_EXPECT_EQ(xfer(bdev(0, 1), 0, ubuf, DEV_BSIZE, false), 0);
	KT_EXPECT_EQ(ioctl(0, DIOCWLABEL, &off), 0);
	KT_EXPECT_EQ(xfer(bdev(0, 1), 0, ubuf, 2 * DEV_BSIZE, false), EROFS);
	KT_EXPECT_EQ(ioctl(0, DIOCKEEPLABEL, &on, FREAD), EBADF);
	KT_EXPECT_EQ(ioctl(0, DIOCKEEPLABEL, &on), 0);
	KT_EXPECT_EQ(ioctl(0, DIOCKEEPLABEL, &off), 0);
	KT_EXPECT_EQ(ioctl(0, DIOCSYNCCACHE, &on), 0);
	KT_EXPECT_EQ(ioctl(0, 0x20006699, &on), ENOTTY);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0, 1), FREAD, S_IFBLK, curlwp), 0);

	// Busy: another partition open, or the raw one open both ways.
	KT_EXPECT_EQ(unconfigure(0), EBUSY);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0, 0), FREAD, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), EBUSY);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);

	// Configured again: the label comes from the file.
	KT_ASSERT_EQ(configure(0, "lab", 0), 0);
	touch(0);
	memset(&lab, 0, sizeof(lab));
	KT_ASSERT_EQ(ioctl(0, DIOCGDINFO, &lab), 0);
	KT_EXPECT_EQ(lab.d_npartitions, 4);
	KT_EXPECT_EQ(lab.d_partitions[0].p_offset, 16u);
	KT_EXPECT_EQ(lab.d_partitions[0].p_size, 32u);
	KT_EXPECT_EQ(lab.d_partitions[1].p_fstype, FS_SWAP);
	// Forced, a unit with a partition open goes all the same.
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0, 0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), EBUSY);
	KT_EXPECT_EQ(unconfigure(0, VNDCF_FORCE), 0);
	// The instance went with the raw partition's close: the last close of
	// a unit not configured detaches it.
	KT_EXPECT_EQ(device_lookup_private(&vnd_cd, 0), nullptr);
	KT_EXPECT_EQ(xfer(bdev(0, 0), 0, ubuf, DEV_BSIZE, true), ENXIO);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0, 0), FREAD, S_IFBLK, curlwp), ENXIO);
}

namespace {

struct fileref {
	u_int use;
	int write;
};

struct fileref
refs(const char *path)
{
	struct vnode *vp = filevp(path);
	KT_EXPECT(vp != nullptr);
	if (vp == nullptr)
		return {0, -1};
	// Less the reference taken here.
	struct fileref r = {vp->v_usecount - 1, vp->v_writecount};
	vrele(vp);
	return r;
}

// The unit as VNDIOC_QUERY reports it: -1 asks for the unit of the device.
int
query(int unit, int32_t ask, struct vnd_unitinfo *ui)
{
	memset(ui, 0xee, sizeof(*ui));
	ui->ui_unit = ask;
	return ioctl(unit, VNDIOC_QUERY, ui, FREAD);
}

} // namespace

// Configuration refused and allowed by the open mode, the unit's state
// and the file; the file's references given back each time; the units
// reported by the three query records.
KTEST(vnd, configuration_refusals_references_and_queries)
{
	boot();
	KT_ASSERT_EQ(mkfile("ref", 64 * DEV_BSIZE, 5), 0);
	KT_ASSERT_EQ(do_sys_mkdir("adir", 0755, UIO_SYSSPACE), 0);
	const struct fileref r0 = refs("ref");

	// A unit not yet opened has no instance; the queries still answer
	// for units within the driver's table.
	struct vnd_config xc;
	memset(&xc, 0, sizeof(xc));
	KT_EXPECT_EQ(ioctl(6, DIOCGDINFO, &lab), ENXIO);
	KT_EXPECT_EQ(ioctl(6, VNDIOC_CONFIGURE, &xc), ENXIO);

	KT_ASSERT_EQ(vnd_cdevsw.d_open(cdev(1), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	// Without the write mode nothing that changes the unit is taken.
	xc.vc_file = ustr("ref");
	static const u_long needwrite[] = {VNDIOC_CONFIGURE, VNDIOC_CONFIGURE_OLD,
		VNDIOC_UNCONFIGURE, VNDIOC_UNCONFIGURE_OLD, DIOCSDINFO, DIOCWDINFO, DIOCWLABEL,
		DIOCKEEPLABEL, DIOCADDWEDGE, DIOCDELWEDGE};
	for (u_long cmd : needwrite)
		KT_EXPECT_EQ(ioctl(1, cmd, &xc, FREAD), EBADF);
	// Not configured.
	static const u_long needconf[] = {DIOCGDINFO, DIOCGDEFAULTLABEL, DIOCWLABEL, DIOCSYNCCACHE,
		DIOCKEEPLABEL, DIOCGPARTREF, VNDIOC_UNCONFIGURE, VNDIOC_UNCONFIGURE_OLD, DIOCSDINFO,
		DIOCWDINFO};
	for (u_long cmd : needconf)
		KT_EXPECT_EQ(ioctl(1, cmd, &lab), ENXIO);
	KT_EXPECT_EQ(xfer(bdev(1), 0, ubuf, DEV_BSIZE, true), ENXIO);
	KT_EXPECT_EQ(vnd_bdevsw.d_psize(bdev(1)), -1);
	// Only the raw partition opens on a unit not configured.
	KT_EXPECT_EQ(vnd_bdevsw.d_open(bdev(1, 0), FREAD, S_IFBLK, curlwp), ENXIO);
	{
		struct vnd_unitinfo ui;
		KT_ASSERT_EQ(query(1, -1, &ui), 0);
		KT_EXPECT_EQ(ui.ui_unit, 1);
		KT_EXPECT_EQ(ui.ui_dev, 0u);
		KT_EXPECT_EQ(ui.ui_ino, 0u);
	}

	// Refused configurations leave the unit free and the file closed.
	static const struct {
		const char *path;
		uint32_t flags;
		int error;
	} bad[] = {
		{"nosuch", 0, ENOENT},
		{"adir", 0, EISDIR},
		{"adir", VNDCF_READONLY, EOPNOTSUPP},
		{"ref", VNDCF_COMPRESSED, EINVAL},	// no compressed header
	};
	for (const auto &b : bad) {
		memset(&xc, 0, sizeof(xc));
		xc.vc_file = ustr(b.path);
		xc.vc_flags = b.flags;
		KT_EXPECT_EQ(ioctl(1, VNDIOC_CONFIGURE, &xc), b.error);
		KT_EXPECT_EQ(ioctl(1, DIOCGDINFO, &lab), ENXIO);
		const struct fileref r = refs("ref");
		KT_EXPECT_EQ(r.use, r0.use);
		KT_EXPECT_EQ(r.write, r0.write);
	}

	// Configured: one reference more, one writer more; the queries name
	// the file by its file system and number.
	struct vattr va;
	{
		struct vnode *vp = filevp("ref");
		vn_lock(vp, LK_SHARED | LK_RETRY);
		KT_ASSERT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		VOP_UNLOCK(vp);
		vrele(vp);
	}
	for (int round = 0; round < 3; round++) {
		memset(&xc, 0, sizeof(xc));
		xc.vc_file = ustr("ref");
		xc.vc_size = 0x1234;
		// The old record has no 64-bit size.
		KT_ASSERT_EQ(ioctl(1, round == 1 ? VNDIOC_CONFIGURE_OLD : VNDIOC_CONFIGURE, &xc), 0);
		KT_EXPECT_EQ(xc.vc_osize, 64u * DEV_BSIZE);
		KT_EXPECT_EQ(xc.vc_size, round == 1 ? 0x1234u : 64u * DEV_BSIZE);
		KT_EXPECT_EQ(ioctl(1, VNDIOC_CONFIGURE, &xc), EBUSY);
		const struct fileref r = refs("ref");
		KT_EXPECT_EQ(r.use, r0.use + 1);
		KT_EXPECT_EQ(r.write, r0.write + 1);

		struct vnd_unitinfo ui;
		KT_ASSERT_EQ(query(1, -1, &ui), 0);
		KT_EXPECT_EQ(ui.ui_unit, 1);
		KT_EXPECT_EQ(ui.ui_dev, va.va_fsid);
		KT_EXPECT_EQ(ui.ui_ino, va.va_fileid);
		// Asked from another unit's device.
		KT_ASSERT_EQ(vnd_cdevsw.d_open(cdev(2), FREAD, S_IFCHR, curlwp), 0);
		KT_ASSERT_EQ(query(2, 1, &ui), 0);
		KT_EXPECT_EQ(ui.ui_unit, 1);
		KT_EXPECT_EQ(ui.ui_ino, va.va_fileid);
		KT_ASSERT_EQ(query(2, -1, &ui), 0);
		KT_EXPECT_EQ(ui.ui_unit, 2);
		KT_EXPECT_EQ(ui.ui_ino, 0u);
		KT_EXPECT_EQ(vnd_cdevsw.d_close(cdev(2), FREAD, S_IFCHR, curlwp), 0);
		KT_EXPECT_EQ(query(1, -2, &ui), EINVAL);
		KT_EXPECT_EQ(query(1, vnd_cd.cd_ndevs, &ui), ENXIO);
		// The older records, field by field.
		struct vnd_unitinfo_old uo;
		memset(&uo, 0xee, sizeof(uo));
		uo.ui_unit = 1;
		KT_ASSERT_EQ(ioctl(1, VNDIOC_QUERY_OLD, &uo, FREAD), 0);
		KT_EXPECT_EQ(uo.ui_unit, 1);
		KT_EXPECT_EQ(uo.ui_dev, (uint32_t)va.va_fsid);
		KT_EXPECT_EQ(uo.ui_ino, va.va_fileid);
		struct vnd_unitinfo_oldest ut;
		memset(&ut, 0xee, sizeof(ut));
		ut.ui_unit = -1;
		KT_ASSERT_EQ(ioctl(1, VNDIOC_QUERY_OLDEST, &ut, FREAD), 0);
		KT_EXPECT_EQ(ut.ui_unit, 1);
		KT_EXPECT_EQ(ut.ui_dev, (uint32_t)va.va_fsid);
		KT_EXPECT_EQ(ut.ui_ino, (uint32_t)va.va_fileid);

		struct vnd_config uc;
		memset(&uc, 0, sizeof(uc));
		KT_ASSERT_EQ(ioctl(1, round == 2 ? VNDIOC_UNCONFIGURE_OLD : VNDIOC_UNCONFIGURE, &uc),
		    0);
		const struct fileref r2 = refs("ref");
		KT_EXPECT_EQ(r2.use, r0.use);
		KT_EXPECT_EQ(r2.write, r0.write);
		KT_ASSERT_EQ(query(1, -1, &ui), 0);
		KT_EXPECT_EQ(ui.ui_ino, 0u);
	}

	// Read-only: no writer taken, writes refused, reads served.
	memset(&xc, 0, sizeof(xc));
	xc.vc_file = ustr("ref");
	xc.vc_flags = VNDCF_READONLY;
	KT_ASSERT_EQ(ioctl(1, VNDIOC_CONFIGURE, &xc), 0);
	{
		const struct fileref r = refs("ref");
		KT_EXPECT_EQ(r.use, r0.use + 1);
		KT_EXPECT_EQ(r.write, r0.write);
	}
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(1), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(xfer(bdev(1), 3, ubuf, DEV_BSIZE, false), EACCES);
	KT_EXPECT_EQ(xfer(bdev(1), 3, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("read-only", ubuf, 3 * DEV_BSIZE, DEV_BSIZE, 5);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(1), FREAD, S_IFBLK, curlwp), 0);
	struct vnd_config uc;
	memset(&uc, 0, sizeof(uc));
	KT_ASSERT_EQ(ioctl(1, VNDIOC_UNCONFIGURE, &uc), 0);
	// Writable again after a read-only configuration.
	memset(&xc, 0, sizeof(xc));
	xc.vc_file = ustr("ref");
	KT_ASSERT_EQ(ioctl(1, VNDIOC_CONFIGURE, &xc), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(1), FREAD, S_IFBLK, curlwp), 0);
	memset(ubuf, 0x5c, DEV_BSIZE);
	KT_EXPECT_EQ(xfer(bdev(1), 3, ubuf, DEV_BSIZE, false), 0);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(1), FREAD, S_IFBLK, curlwp), 0);
	KT_ASSERT_EQ(ioctl(1, VNDIOC_UNCONFIGURE, &uc), 0);
	const struct fileref r = refs("ref");
	KT_EXPECT_EQ(r.use, r0.use);
	KT_EXPECT_EQ(r.write, r0.write);
	KT_EXPECT_EQ(vnd_cdevsw.d_close(cdev(1), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(device_lookup_private(&vnd_cd, 1), nullptr);
	struct sys_rmdir_args ra = {ustr("adir")};
	register_t rv[2];
	KT_EXPECT_EQ(sys_rmdir(curlwp, &ra, rv), 0);
}

namespace {

alignas(8) uint8_t zimg[4096];
size_t zlen;

void
put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

void
set_offset(int i, uint64_t off)
{
	put_be32(zimg + 136 + 8 * i, (uint32_t)(off >> 32));
	put_be32(zimg + 136 + 8 * i + 4, (uint32_t)off);
}

// The made image, its blocks moved so that block 1 takes len1 bytes.
void
zreset(uint32_t len1 = vndz_offsets[2] - vndz_offsets[1])
{
	memset(zimg, 0, sizeof(zimg));
	memcpy(zimg, vndz_image, vndz_offsets[2]);
	const uint32_t len2 = vndz_offsets[3] - vndz_offsets[2];
	const uint32_t at2 = vndz_offsets[1] + len1;
	memcpy(zimg + at2, vndz_image + vndz_offsets[2], len2);
	set_offset(2, at2);
	set_offset(3, at2 + len2);
	zlen = at2 + len2;
}

uint8_t
zdata(uint64_t i)
{
	return (uint8_t)(i * 5 + i / VNDZ_BLK);
}

} // namespace

// Compressed images: the header and the offset table at and past each
// bound, the blocks inflated and a damaged one refused, no writes.
KTEST(vnd, compressed_images_are_checked_and_inflated)
{
	boot();
	const uint32_t blk = VNDZ_BLK, o0 = vndz_offsets[0], o1 = vndz_offsets[1];
	const uint32_t o3 = vndz_offsets[3];
	static const struct {
		const char *what;
		int field;	// 0: block size, 1: block count, 2..5: table entry, 6: file length
		uint64_t value;
		int error;
	} cases[] = {
		{"as made", -1, 0, 0},
		{"block size 0", 0, 0, EINVAL},
		{"block size 768", 0, 768, EINVAL},
		{"block size 1536", 0, 1536, 0},
		{"block size 1 MiB", 0, 1 << 20, 0},
		{"block size 1 MiB + 512", 0, (1 << 20) + 512, EINVAL},
		{"no blocks", 1, 0, EINVAL},
		{"one block fewer", 1, 2, 0},
		{"one block more", 1, 4, EINVAL},
		{"table into the header", 2, o0 - 1, EINVAL},
		{"table past its place", 2, o0 + 1, 0},
		{"end past the file", 5, o3 + 1, EINVAL},
		{"end short of the file", 5, o3 - 1, 0},
		{"empty block", 3, o0, EINVAL},
		{"block backwards", 3, o0 - 1, EINVAL},
		{"file cut in the table", 6, o0 - 1, EINVAL},
		{"file cut in the header", 6, 100, EIO},
	};
	for (const auto &c : cases) {
		zreset();
		size_t len = zlen;
		if (c.field == 0)
			put_be32(zimg + 128, (uint32_t)c.value);
		else if (c.field == 1)
			put_be32(zimg + 132, (uint32_t)c.value);
		else if (c.field >= 2 && c.field <= 5)
			set_offset(c.field - 2, c.value);
		else if (c.field == 6)
			len = (size_t)c.value;
		KT_ASSERT_EQ(fill("z", zimg, 0, len, len), 0);
		const struct fileref r0 = refs("z");
		int error = configure(0, "z", VNDCF_COMPRESSED);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.what, error, c.error);
		if (error == 0) {
			uint32_t bs = c.field == 0 ? (uint32_t)c.value : blk;
			uint32_t n = c.field == 1 ? (uint32_t)c.value : 3;
			KT_EXPECT_EQ(vc.vc_osize, bs * n);
			KT_EXPECT_EQ(vc.vc_size, (uint64_t)bs * n);
			KT_EXPECT_EQ(unconfigure(0), 0);
		}
		const struct fileref r = refs("z");
		KT_EXPECT_EQ(r.use, r0.use);
		KT_EXPECT_EQ(r.write, r0.write);
	}

	// A block size of 0 is refused even when every block would fit the
	// room it leaves (64 bytes).
	zreset();
	put_be32(zimg + 128, 0);
	set_offset(1, o0 + 10);
	set_offset(2, o0 + 20);
	set_offset(3, o0 + 30);
	KT_ASSERT_EQ(fill("z", zimg, 0, o0 + 30, o0 + 30), 0);
	KT_EXPECT_EQ(configure(0, "z", VNDCF_COMPRESSED), EINVAL);

	// The largest block allowed: its size plus an eighth and 64 bytes.
	const uint32_t maxblk = blk + blk / 8 + 64;
	zreset(maxblk + 1);
	KT_ASSERT_EQ(fill("z", zimg, 0, zlen, zlen), 0);
	KT_EXPECT_EQ(configure(0, "z", VNDCF_COMPRESSED), EINVAL);
	zreset(maxblk);
	KT_ASSERT_EQ(fill("z", zimg, 0, zlen, zlen), 0);
	KT_ASSERT_EQ(configure(0, "z", VNDCF_COMPRESSED), 0);
	KT_EXPECT_EQ(vc.vc_osize, 3 * blk);
	touch(0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	// The whole unit, then sectors one at a time from the end (each one
	// another block than the one cached), then across block edges.
	memset(ubuf, 0xee, sizeof(ubuf));
	KT_EXPECT_EQ(xfer(bdev(0), 0, ubuf, (int)(3 * blk), true), 0);
	for (uint32_t i = 0; i < 3 * blk; i++)
		if (ubuf[i] != zdata(i)) {
			ktest_fail_values(__FILE__, __LINE__, "inflated", (long)i, ubuf[i]);
			break;
		}
	KT_EXPECT_EQ(ubuf[3 * blk], 0xee);
	for (int s = 5; s >= 0; s--) {
		memset(ubuf, 0, DEV_BSIZE);
		KT_EXPECT_EQ(xfer(bdev(0), s, ubuf, DEV_BSIZE, true), 0);
		for (int i = 0; i < DEV_BSIZE; i++)
			if (ubuf[i] != zdata((uint64_t)s * DEV_BSIZE + (uint64_t)i)) {
				ktest_fail_values(__FILE__, __LINE__, "sector", s, i);
				break;
			}
	}
	static const struct {
		daddr_t blkno;
		int blks;
	} across[] = {{1, 2}, {3, 2}, {1, 4}, {5, 1}, {0, 1}};
	for (const auto &a : across) {
		memset(ubuf, 0, sizeof(ubuf));
		KT_EXPECT_EQ(xfer(bdev(0), a.blkno, ubuf, a.blks * DEV_BSIZE, true), 0);
		for (int i = 0; i < a.blks * DEV_BSIZE; i++)
			if (ubuf[i] != zdata((uint64_t)a.blkno * DEV_BSIZE + (uint64_t)i)) {
				ktest_fail_values(__FILE__, __LINE__, "across", a.blkno, i);
				break;
			}
	}
	int resid = 0;
	KT_EXPECT_EQ(xfer(bdev(0), 6, ubuf, DEV_BSIZE, true, &resid), 0);
	KT_EXPECT_EQ(resid, DEV_BSIZE);
	// Read-only.
	KT_EXPECT_EQ(xfer(bdev(0), 0, ubuf, DEV_BSIZE, false), EACCES);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);

	// Blocks far into a sparse file: offsets of 16 MiB and more take the
	// table's every byte.
	{
		zreset();
		const uint64_t far = 1 << 24;
		const uint32_t len0 = o1 - o0;
		for (int i = 0; i < 4; i++)
			set_offset(i, far + vndz_offsets[i] - o0);
		KT_ASSERT_EQ(fill("z", zimg, 0, o0, far + zlen - o0), 0);
		struct vnode *vp = filevp("z");
		KT_ASSERT(vp != nullptr);
		size_t resid = 0;
		KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, (void *)(vndz_image + o0), (int)(zlen - o0),
		    (off_t)far, UIO_SYSSPACE, 0, curlwp->l_cred, &resid, curlwp), 0);
		vrele(vp);
		(void)len0;
		KT_ASSERT_EQ(configure(0, "z", VNDCF_COMPRESSED), 0);
		KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
		memset(ubuf, 0, sizeof(ubuf));
		KT_EXPECT_EQ(xfer(bdev(0), 0, ubuf, (int)(3 * blk), true), 0);
		for (uint32_t i = 0; i < 3 * blk; i++)
			if (ubuf[i] != zdata(i)) {
				ktest_fail_values(__FILE__, __LINE__, "far", (long)i, ubuf[i]);
				break;
			}
		KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
		KT_EXPECT_EQ(unconfigure(0), 0);
	}

	// A damaged block fails each time it is asked for; the others read.
	zreset();
	zimg[vndz_offsets[2] + 4] ^= 0x55;
	zimg[vndz_offsets[2] + 5] ^= 0xaa;
	KT_ASSERT_EQ(fill("z", zimg, 0, zlen, zlen), 0);
	KT_ASSERT_EQ(configure(0, "z", VNDCF_COMPRESSED), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(xfer(bdev(0), 4, ubuf, DEV_BSIZE, true, &resid), EBADMSG);
	KT_EXPECT_EQ(resid, DEV_BSIZE);
	KT_EXPECT_EQ(xfer(bdev(0), 2, ubuf, DEV_BSIZE, true), 0);
	KT_EXPECT_EQ(ubuf[0], zdata(2 * DEV_BSIZE));
	KT_EXPECT_EQ(xfer(bdev(0), 5, ubuf, DEV_BSIZE, true), EBADMSG);
	KT_EXPECT_EQ(xfer(bdev(0), 1, ubuf, DEV_BSIZE, true), 0);
	KT_EXPECT_EQ(ubuf[0], zdata(DEV_BSIZE));
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);

	// The unit takes a plain file, writable, after a compressed one.
	KT_ASSERT_EQ(mkfile("z", 16 * DEV_BSIZE, 6), 0);
	KT_ASSERT_EQ(configure(0, "z", 0), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(xfer(bdev(0), 1, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("plain after", ubuf, DEV_BSIZE, DEV_BSIZE, 6);
	KT_EXPECT_EQ(xfer(bdev(0), 1, ubuf, DEV_BSIZE, false), 0);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);
	(void)o1;
}

// Requests through the descriptor the unit was configured by, before any
// other open has read the label; data the file system still held in its
// cache is on the device before the unit maps blocks to it.
KTEST(vnd, requests_right_after_configuration)
{
	boot();
	KT_ASSERT_EQ(mkfile("early", 32 * DEV_BSIZE, 7), 0);
	{
		struct vnode *vp = filevp("early");
		KT_ASSERT(vp != nullptr);
		memset(ubuf, 0xa7, DEV_BSIZE);
		size_t resid = 0;
		KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, ubuf, DEV_BSIZE, 5 * DEV_BSIZE, UIO_SYSSPACE, 0,
		    curlwp->l_cred, &resid, curlwp), 0);
		vrele(vp);
	}
	KT_ASSERT_EQ(vnd_cdevsw.d_open(cdev(0), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	memset(&vc, 0, sizeof(vc));
	vc.vc_file = ustr("early");
	KT_ASSERT_EQ(ioctl(0, VNDIOC_CONFIGURE, &vc), 0);
	KT_EXPECT_EQ(xfer(bdev(0), 3, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("early", ubuf, 3 * DEV_BSIZE, DEV_BSIZE, 7);
	memset(ubuf, 0, DEV_BSIZE);
	KT_EXPECT_EQ(xfer(bdev(0), 5, ubuf, DEV_BSIZE, true), 0);
	KT_EXPECT_EQ(ubuf[0], 0xa7);
	KT_EXPECT_EQ(ubuf[DEV_BSIZE - 1], 0xa7);
	KT_EXPECT_EQ(xfer(bdev(0), 6, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("early after", ubuf, 6 * DEV_BSIZE, DEV_BSIZE, 7);
	struct vnd_config uc;
	memset(&uc, 0, sizeof(uc));
	KT_EXPECT_EQ(ioctl(0, VNDIOC_UNCONFIGURE, &uc), 0);
	KT_EXPECT_EQ(vnd_cdevsw.d_close(cdev(0), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

namespace {

// The device block (in sectors) under the file's byte offset.
int64_t
devblock(const char *path, off_t off)
{
	struct vnode *vp = filevp(path);
	if (vp == nullptr)
		return -1;
	int bsize = (int)vp->v_mount->mnt_stat.f_iosize;
	struct vnode *devvp;
	daddr_t nbn = -1;
	int nra = 0;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	int error = VOP_BMAP(vp, off / bsize, &devvp, &nbn, &nra);
	VOP_UNLOCK(vp);
	vrele(vp);
	return error != 0 || nbn == -1 ? -1 : nbn + (off % bsize) / DEV_BSIZE;
}

} // namespace

// Mapped requests over a hole of a file otherwise allocated fail whole;
// a file whose first sector cannot be read is refused.
KTEST(vnd, holes_and_unreadable_files)
{
	boot();
	const int bsize = (int)root->v_mount->mnt_stat.f_iosize;
	struct vnode *vp;
	// Thirteen blocks, the sixth left out: the indirect block makes up
	// the allocation the hole takes, so the blocks are mapped.
	const uint64_t len = 13 * (uint64_t)bsize;
	uint8_t *b = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	for (uint64_t i = 0; i < len; i++)
		b[i] = pat(i, 8);
	KT_ASSERT_EQ(fill("holey", b, 0, 5 * (uint64_t)bsize, len), 0);
	vp = filevp("holey");
	KT_ASSERT(vp != nullptr);
	size_t resid = 0;
	KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, b + 6 * bsize, (int)(len - 6 * (uint64_t)bsize),
	    (off_t)(6 * bsize), UIO_SYSSPACE, 0, curlwp->l_cred, &resid, curlwp), 0);
	struct vattr va;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	VOP_UNLOCK(vp);
	vrele(vp);
	kmem_free(b, len);
	KT_ASSERT(va.va_bytes >= va.va_size);
	KT_ASSERT_EQ(devblock("holey", 5 * bsize), -1);

	KT_ASSERT_EQ(configure(0, "holey", 0), 0);
	KT_ASSERT_EQ(vnd_bdevsw.d_open(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	const daddr_t spb = bsize / DEV_BSIZE;
	int r = 0;
	KT_EXPECT_EQ(xfer(bdev(0), 4 * spb, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("before the hole", ubuf, 4 * (uint64_t)bsize, DEV_BSIZE, 8);
	KT_EXPECT_EQ(xfer(bdev(0), 5 * spb + 1, ubuf, DEV_BSIZE, true, &r), EIO);
	KT_EXPECT_EQ(r, DEV_BSIZE);
	// A request running into the hole fails as a whole.
	KT_EXPECT_EQ(xfer(bdev(0), 5 * spb - 1, ubuf, 2 * DEV_BSIZE, true, &r), EIO);
	KT_EXPECT_EQ(r, 2 * DEV_BSIZE);
	KT_EXPECT_EQ(xfer(bdev(0), 6 * spb, ubuf, DEV_BSIZE, true), 0);
	expect_pattern("after the hole", ubuf, 6 * (uint64_t)bsize, DEV_BSIZE, 8);
	KT_EXPECT_EQ(vnd_bdevsw.d_close(bdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);

	// The first sector unreadable: refused, the file given back.
	KT_ASSERT_EQ(mkfile("bad", 32 * DEV_BSIZE, 9), 0);
	KT_ASSERT_EQ(readfile("bad", 0, fbuf, DEV_BSIZE), 0);
	vp = filevp("bad");
	KT_ASSERT(vp != nullptr);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_ASSERT_EQ(vinvalbuf(vp, V_SAVE, curlwp->l_cred, curlwp, false, 0), 0);
	VOP_UNLOCK(vp);
	vrele(vp);
	const struct fileref r0 = refs("bad");
	ffs_env_bad_read = devblock("bad", 0);
	KT_ASSERT(ffs_env_bad_read >= 0);
	KT_EXPECT_EQ(configure(0, "bad", 0), EIO);
	ffs_env_bad_read = -1;
	const struct fileref r1 = refs("bad");
	KT_EXPECT_EQ(r1.use, r0.use);
	KT_EXPECT_EQ(r1.write, r0.write);
	KT_EXPECT_EQ(configure(0, "bad", 0), 0);
	KT_EXPECT_EQ(unconfigure(0), 0);
}
