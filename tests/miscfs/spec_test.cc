// Special-device vnodes over the test block device: open counts shared by
// a device's vnodes, block reads and writes through the cache, and the
// dead operations a revoked vnode gets.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/event.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

namespace {

int bmaj, cmaj;

void
boot(void)
{
	bio_boot(8192);
	tbd_devsw(&bmaj, &cmaj);
}

int
rdwr(struct vnode *vp, enum uio_rw rw, void *buf, size_t len, off_t off)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	return rw == UIO_READ ? VOP_READ(vp, &uio, 0, curlwp->l_cred) :
	    VOP_WRITE(vp, &uio, 0, curlwp->l_cred);
}

} // namespace

KTEST(specfs, a_block_device_opens_through_one_vnode_at_a_time)
{
	boot();
	struct vnode *v1, *v2;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &v1) == 0);
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &v2) == 0);
	KT_EXPECT(vspecnode(v1)->sn_dev == vspecnode(v2)->sn_dev);
	KT_EXPECT_EQ(VOP_OPEN(v1, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VOP_OPEN(v2, FREAD, curlwp->l_cred), EBUSY);
	KT_EXPECT_EQ(tbd_opens, 1);
	KT_EXPECT_EQ(VOP_CLOSE(v1, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_closes, 1);
	KT_EXPECT_EQ(VOP_OPEN(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VOP_CLOSE(v2, FREAD, curlwp->l_cred), 0);

	struct vnode *none = v1;
	KT_EXPECT_EQ(bdevvp(NODEV, &none), 0);
	KT_EXPECT(none == nullptr);
}

KTEST(specfs, only_the_last_close_of_a_character_device_reaches_the_driver)
{
	boot();
	struct vnode *v1, *v2;
	KT_ASSERT(cdevvp(makedev(cmaj, 3), &v1) == 0);
	KT_ASSERT(cdevvp(makedev(cmaj, 3), &v2) == 0);
	KT_EXPECT_EQ(VOP_OPEN(v1, FREAD | FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(VOP_OPEN(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_opens, 2);
	KT_EXPECT_EQ(VOP_CLOSE(v1, FREAD | FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_closes, 0);
	KT_EXPECT_EQ(VOP_CLOSE(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_closes, 1);
}

KTEST(specfs, a_block_read_inside_a_block_reads_the_whole_block)
{
	boot();
	for (int i = 0; i < 4096; i++)
		tbd_disk[i] = (uint8_t)(i * 7 + 3);
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD, curlwp->l_cred) == 0);
	static uint8_t out[100];
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), 1000), 0);
	KT_EXPECT_EQ(tbd_reads, 1);
	KT_EXPECT_EQ(tbd_last_blkno, 0);
	KT_EXPECT_EQ(tbd_last_bcount, 2048);
	KT_EXPECT_EQ(memcmp(out, tbd_disk + 1000, sizeof(out)), 0);
	// Again from the cache.
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), 1100), 0);
	KT_EXPECT_EQ(tbd_reads, 1);
	KT_EXPECT_EQ(memcmp(out, tbd_disk + 1100, sizeof(out)), 0);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), -1), EINVAL);
}

KTEST(specfs, an_aligned_block_write_does_not_read_and_starts_at_once)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD | FWRITE, curlwp->l_cred) == 0);
	static uint8_t blk[2048];
	memset(blk, 0xa5, sizeof(blk));
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, blk, sizeof(blk), 2048), 0);
	KT_EXPECT_EQ(tbd_reads, 0);
	KT_EXPECT_EQ(tbd_started_writes, 1);
	KT_EXPECT_EQ(tbd_last_blkno, 4);
	thread_sleep(2);
	KT_EXPECT_EQ(tbd_disk[2048], 0xa5);
	KT_EXPECT_EQ(tbd_disk[4095], 0xa5);

	// A piece of a block is read first and left as a delayed write; the
	// last close writes it.
	memset(blk, 0x3c, 10);
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, blk, 10, 100), 0);
	KT_EXPECT_EQ(tbd_reads, 1);
	KT_EXPECT_EQ(tbd_started_writes, 1);
	KT_EXPECT_EQ(tbd_disk[100], 0);
	KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_started_writes, 2);
	KT_EXPECT_EQ(tbd_disk[100], 0x3c);
	KT_EXPECT_EQ(tbd_disk[110], 0);
	KT_EXPECT_EQ(tbd_closes, 1);
}

KTEST(specfs, revoking_one_of_two_open_vnodes_closes_the_driver_with_the_other)
{
	boot();
	struct vnode *v1, *v2;
	KT_ASSERT(cdevvp(makedev(cmaj, 2), &v1) == 0);
	KT_ASSERT(cdevvp(makedev(cmaj, 2), &v2) == 0);
	KT_ASSERT(VOP_OPEN(v1, FREAD, curlwp->l_cred) == 0);
	KT_ASSERT(VOP_OPEN(v1, FREAD, curlwp->l_cred) == 0);
	KT_ASSERT(VOP_OPEN(v2, FREAD, curlwp->l_cred) == 0);
	spec_node_revoke(v1);
	KT_EXPECT(vspecnode(v1)->sn_gone);
	KT_EXPECT_EQ(tbd_closes, 0);
	KT_EXPECT_EQ(VOP_OPEN(v1, FREAD, curlwp->l_cred), EBADF);
	KT_EXPECT_EQ(VOP_CLOSE(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_closes, 1);
}

KTEST(specfs, a_cleaned_device_vnode_gets_the_dead_operations)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(cdevvp(makedev(cmaj, 1), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD, curlwp->l_cred) == 0);
	vref(vp);
	vrevoke(vp);
	// The open it held was closed, and the node left the device's chain.
	KT_EXPECT_EQ(tbd_closes, 1);
	KT_EXPECT(vp->v_specnode == nullptr);
	struct vnode *found;
	KT_EXPECT(!vfinddev(makedev(cmaj, 1), VCHR, &found));
	KT_EXPECT(vp->v_op == dead_vnodeop_p);
	static uint8_t out[8];
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), 0), EIO);
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, out, sizeof(out), 0), EIO);
	KT_EXPECT_EQ(VOP_OPEN(vp, FREAD, curlwp->l_cred), ENXIO);
	KT_EXPECT_EQ(VOP_IOCTL(vp, 0, nullptr, 0, curlwp->l_cred), EBADF);
	KT_EXPECT_EQ(VOP_POLL(vp, 0x45), 0x45);
	// A revoked terminal reads as end of file.
	vp->v_vflag |= VV_ISTTY;
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), 0), 0);
	vrele(vp);
}

KTEST(specfs, revoking_an_open_block_device_writes_its_delayed_blocks_and_closes_it)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD | FWRITE, curlwp->l_cred) == 0);
	static uint8_t piece[16];
	memset(piece, 0x4d, sizeof(piece));
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, piece, sizeof(piece), 4096 + 8), 0);
	KT_EXPECT_EQ(tbd_started_writes, 0);
	vref(vp);
	vrevoke(vp);
	KT_EXPECT_EQ(tbd_disk[4096 + 8], 0x4d);
	KT_EXPECT_EQ(tbd_closes, 1);
	KT_EXPECT(LIST_EMPTY(&vp->v_cleanblkhd) && LIST_EMPTY(&vp->v_dirtyblkhd));
	vrele(vp);
}

namespace {

u_long ioctl_cmd;
void *ioctl_data;
int ioctl_flag;

int
rec_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
rec_ioctl(dev_t, u_long cmd, void *data, int flag, struct lwp *)
{
	ioctl_cmd = cmd;
	ioctl_data = data;
	ioctl_flag = flag;
	return 0;
}

const struct bdevsw rec_bdevsw = {rec_open, rec_open, nullptr, rec_ioctl, nullptr, nullptr,
	D_DISK};
const struct cdevsw rec_cdevsw = {rec_open, rec_open, nullptr, nullptr, rec_ioctl, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_OTHER};

} // namespace

KTEST(specfs, an_ioctl_reaches_the_driver_with_its_command_data_and_flags)
{
	boot();
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("rec", &rec_bdevsw, &b, &rec_cdevsw, &c), 0);
	struct vnode *bvp, *cvp;
	KT_ASSERT(bdevvp(makedev(b, 0), &bvp) == 0);
	KT_ASSERT(cdevvp(makedev(c, 0), &cvp) == 0);
	int arg = 0;
	struct vnode *const vps[] = {bvp, cvp};
	for (struct vnode *vp : vps) {
		ioctl_cmd = 0;
		ioctl_data = nullptr;
		ioctl_flag = 0;
		KT_EXPECT_EQ(VOP_IOCTL(vp, 0x40046601, &arg, FREAD | FWRITE, curlwp->l_cred), 0);
		KT_EXPECT_EQ(ioctl_cmd, 0x40046601ul);
		KT_EXPECT(ioctl_data == &arg);
		KT_EXPECT_EQ(ioctl_flag, FREAD | FWRITE);
	}
}

// The answers that need no driver: the configuration values by name (an
// unknown name refused), a block maps to itself with the longest run a
// transfer allows, a block device polls as a plain file and takes no
// event filter, and maps when it is a disk.
KTEST(specfs, pathconf_bmap_poll_and_filters_answer_without_the_driver)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	struct {
		int name;
		int error;
		register_t value;
	} const conf[] = {{0, EINVAL, -1}, {1, 0, 32767}, {2, 0, 255}, {3, 0, 255}, {4, EINVAL, -1},
		{5, EINVAL, -1}, {6, 0, 512}, {7, 0, 1}, {8, EINVAL, -1}, {9, 0, 255}, {10, 0, 1},
		{11, EINVAL, -1}};
	for (const auto &c : conf) {
		register_t v = -1;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), c.error);
		KT_EXPECT_EQ(v, c.value);
	}
	struct vnode *mapped = nullptr;
	daddr_t bn = -1;
	int run = -1;
	KT_EXPECT_EQ(VOP_BMAP(vp, 77, &mapped, &bn, &run), 0);
	KT_EXPECT(mapped == vp);
	KT_EXPECT_EQ(bn, 77);
	KT_EXPECT_EQ(run, 127);
	KT_EXPECT_EQ(VOP_BMAP(vp, 5, nullptr, nullptr, nullptr), 0);
	KT_EXPECT_EQ(VOP_POLL(vp, 0x1 | 0x2 | 0x4 | 0x40), 0x1 | 0x4 | 0x40);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	KT_EXPECT_EQ(VOP_KQFILTER(vp, &kn), EOPNOTSUPP);
	vrele(vp);
}

// Opens of one vnode and of two vnodes of a device count on the vnode
// and on the device; every open of a character device reaches its
// driver, only the last close does; after it the counts are back at 0.
KTEST(specfs, repeated_opens_count_on_the_vnode_and_the_device_until_the_last_close)
{
	boot();
	struct vnode *v1, *v2;
	KT_ASSERT(cdevvp(makedev(cmaj, 5), &v1) == 0);
	KT_ASSERT(cdevvp(makedev(cmaj, 5), &v2) == 0);
	struct specdev *sd = vspecnode(v1)->sn_dev;
	KT_ASSERT(sd == vspecnode(v2)->sn_dev);
	for (int i = 1; i <= 3; i++) {
		KT_EXPECT_EQ(VOP_OPEN(v1, FREAD, curlwp->l_cred), 0);
		KT_EXPECT_EQ(vspecnode(v1)->sn_opencnt, (u_int)i);
		KT_EXPECT_EQ(sd->sd_opencnt, (u_int)i);
		KT_EXPECT_EQ(tbd_opens, i);
	}
	KT_EXPECT_EQ(VOP_OPEN(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(vspecnode(v2)->sn_opencnt, 1u);
	KT_EXPECT_EQ(sd->sd_opencnt, 4u);
	for (int i = 2; i >= 0; i--) {
		KT_EXPECT_EQ(VOP_CLOSE(v1, FREAD, curlwp->l_cred), 0);
		KT_EXPECT_EQ(vspecnode(v1)->sn_opencnt, (u_int)i);
		KT_EXPECT_EQ(sd->sd_opencnt, (u_int)i + 1);
		KT_EXPECT_EQ(tbd_closes, 0);
	}
	KT_EXPECT_EQ(VOP_CLOSE(v2, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(sd->sd_opencnt, 0u);
	KT_EXPECT_EQ(vspecnode(v2)->sn_opencnt, 0u);
	KT_EXPECT_EQ(tbd_closes, 1);
	// A character device syncs without its driver.
	KT_EXPECT_EQ(VOP_FSYNC(v1, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(tbd_opens, 4);
}

// Block writes of nothing and at a negative offset do no I/O; a write
// across a block boundary reads the two blocks it changes in part, writes
// the one it fills to its end and leaves the other to the close.
KTEST(specfs, block_writes_of_nothing_or_before_the_device_do_no_io)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD | FWRITE, curlwp->l_cred) == 0);
	static uint8_t blk[2048];
	memset(blk, 0x77, sizeof(blk));
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, blk, 0, 0), 0);
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, blk, 10, -1), EINVAL);
	KT_EXPECT_EQ(rdwr(vp, UIO_READ, blk, 0, 0), 0);
	KT_EXPECT_EQ(tbd_reads, 0);
	KT_EXPECT_EQ(tbd_started_writes, 0);
	KT_EXPECT_EQ(tbd_disk[0], 0);
	memset(blk, 0x77, sizeof(blk));
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, blk, 100, 2000), 0);
	KT_EXPECT_EQ(tbd_reads, 2);
	// The first block, written to its end, starts at once; the second
	// waits for the close.
	KT_EXPECT_EQ(tbd_started_writes, 1);
	KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, curlwp->l_cred), 0);
	KT_EXPECT_EQ(tbd_started_writes, 2);
	KT_EXPECT_EQ(tbd_disk[1999], 0);
	KT_EXPECT_EQ(tbd_disk[2000], 0x77);
	KT_EXPECT_EQ(tbd_disk[2047], 0x77);
	KT_EXPECT_EQ(tbd_disk[2048], 0x77);
	KT_EXPECT_EQ(tbd_disk[2099], 0x77);
	KT_EXPECT_EQ(tbd_disk[2100], 0);
}

namespace {

int fail_open_error;

int
fail_open(dev_t, int, int, struct lwp *)
{
	return fail_open_error;
}

int
nop_close(dev_t, int, int, struct lwp *)
{
	return 0;
}

// The partition a disk driver describes for DIOCGPARTREF (its error, when
// not 0, is the ioctl's answer).
struct partition part_given;
int part_error;

int
part_ioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd != DIOCGPARTREF)
		return ENOTTY;
	if (part_error != 0)
		return part_error;
	static struct disklabel lab;
	struct partinfo *pi = (struct partinfo *)data;
	pi->disklab = &lab;
	pi->part = &part_given;
	return 0;
}

const struct bdevsw part_bdevsw = {nop_close, nop_close, tbd_strategy, part_ioctl, nullptr,
	nullptr, D_DISK};
const struct cdevsw part_cdevsw = {nop_close, nop_close, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_DISK};
const struct bdevsw tape_bdevsw = {nop_close, nop_close, tbd_strategy, nullptr, nullptr,
	nullptr, D_TAPE};
const struct cdevsw tape_cdevsw = {nop_close, nop_close, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_TAPE};
const struct cdevsw lone_cdevsw = {nop_close, nop_close, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_OTHER};
const struct bdevsw failb_bdevsw = {fail_open, nop_close, tbd_strategy, nullptr, nullptr,
	nullptr, D_DISK};
const struct cdevsw failc_cdevsw = {fail_open, nop_close, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, D_TTY};

} // namespace

// The memory devices are major 0, minors 0, 1 and 14, as character
// devices only; nothing next to them is one, and a raw-device check
// refuses them.
KTEST(specfs, the_memory_devices_are_exactly_major_0_minors_0_1_and_14)
{
	boot();
	struct { int maj, min; bool kmem; } const cases[] = {
		{0, 0, true}, {0, 1, true}, {0, 14, true}, {0, 2, false}, {0, 13, false},
		{0, 15, false}, {1, 0, false}, {1, 1, false}, {1, 14, false},
	};
	for (const auto &c : cases) {
		if (iskmemdev(makedev(c.maj, c.min)) != c.kmem)
			printf("iskmemdev(%d, %d) is not %d\n", c.maj, c.min, c.kmem);
		KT_EXPECT_EQ(iskmemdev(makedev(c.maj, c.min)), c.kmem);
	}
	struct vnode *cvp, *bvp;
	KT_ASSERT(cdevvp(makedev(0, 1), &cvp) == 0);
	KT_ASSERT(bdevvp(makedev(0, 1), &bvp) == 0);
	KT_EXPECT(iskmemvp(cvp));
	KT_EXPECT(!iskmemvp(bvp));
	struct vnode *got = cvp;
	KT_EXPECT_EQ(rawdev_mounted(cvp, &got), EINVAL);
	KT_EXPECT(got == nullptr);
	vrele(cvp);
	vrele(bvp);
}

// A raw-device check looks at every partition of the disk behind the
// device and at none of the next or the previous disk's: a mount on the
// first or last partition is EBUSY, one a disk away is not; a device that
// is no disk or has no block twin is EINVAL. The block vnode of the same
// device goes out when there is one.
KTEST(specfs, a_raw_device_is_busy_only_by_mounts_on_its_own_disk)
{
	boot();
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("part", &part_bdevsw, &b, &part_cdevsw, &c), 0);
	struct vnode *cvp, *bvp;
	KT_ASSERT(cdevvp(makedev(c, 9), &cvp) == 0);
	struct vnode *got = cvp;
	KT_EXPECT_EQ(rawdev_mounted(cvp, &got), 0);
	KT_EXPECT(got == nullptr);
	KT_ASSERT(bdevvp(makedev(b, 9), &bvp) == 0);
	KT_EXPECT_EQ(rawdev_mounted(cvp, &got), 0);
	KT_EXPECT(got == bvp);
	got = nullptr;
	KT_EXPECT_EQ(rawdev_mounted(bvp, &got), 0);
	KT_EXPECT(got == bvp);
	KT_EXPECT_EQ(rawdev_mounted(cvp, nullptr), 0);
	static struct mount fake;
	struct { int minor; int want; } const mounts[] = {
		{7, 0}, {8, EBUSY}, {9, EBUSY}, {12, EBUSY}, {15, EBUSY}, {16, 0}, {17, 0},
	};
	for (const auto &m : mounts) {
		struct vnode *pvp;
		KT_ASSERT(bdevvp(makedev(b, m.minor), &pvp) == 0);
		v_specmountpoint(pvp) = &fake;
		const int e = rawdev_mounted(cvp, nullptr);
		if (e != m.want)
			printf("mount on minor %d: %d, want %d\n", m.minor, e, m.want);
		KT_EXPECT_EQ(e, m.want);
		KT_EXPECT_EQ(rawdev_mounted(bvp, nullptr), m.want);
		v_specmountpoint(pvp) = nullptr;
		vrele(pvp);
	}
	KT_EXPECT_EQ(rawdev_mounted(cvp, nullptr), 0);
	vrele(cvp);
	vrele(bvp);

	int tb = -1, tc = -1;
	KT_ASSERT_EQ(devsw_attach("tape", &tape_bdevsw, &tb, &tape_cdevsw, &tc), 0);
	int lb = -1, lc = -1;
	KT_ASSERT_EQ(devsw_attach("lone", nullptr, &lb, &lone_cdevsw, &lc), 0);
	struct vnode *tcvp, *tbvp, *lcvp;
	KT_ASSERT(cdevvp(makedev(tc, 0), &tcvp) == 0);
	KT_ASSERT(bdevvp(makedev(tb, 0), &tbvp) == 0);
	KT_ASSERT(cdevvp(makedev(lc, 0), &lcvp) == 0);
	KT_EXPECT_EQ(rawdev_mounted(tcvp, nullptr), EINVAL);
	KT_EXPECT_EQ(rawdev_mounted(tbvp, nullptr), EINVAL);
	KT_EXPECT_EQ(rawdev_mounted(lcvp, nullptr), EINVAL);
	// A disk maps, a tape does not.
	KT_EXPECT_EQ(VOP_MMAP(tbvp, 1, curlwp->l_cred), EINVAL);
	struct vnode *dvp;
	KT_ASSERT(bdevvp(makedev(b, 0), &dvp) == 0);
	KT_EXPECT_EQ(VOP_MMAP(dvp, 1, curlwp->l_cred), 0);
	vrele(dvp);
	vrele(tcvp);
	vrele(tbvp);
	vrele(lcvp);
}

// Block I/O goes in blocks of an FFS partition's block size (fragments
// times fragment size) and of 2048 bytes for anything else: another type,
// no fragments, no fragment size, a driver that cannot describe the
// partition. The block read is the aligned one holding the offset.
KTEST(specfs, block_io_uses_an_ffs_partitions_block_else_2048_bytes)
{
	boot();
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("part", &part_bdevsw, &b, &part_cdevsw, &c), 0);
	for (int i = 0; i < 16384; i++)
		tbd_disk[i] = (uint8_t)(i * 13 + 5);
	// 200 bytes at 5000: one block of each size, two of 1024 bytes.
	struct {
		uint8_t fstype, frag;
		uint32_t fsize;
		int error, bcount, reads;
		int64_t blkno;	// of the last block read
	} const cases[] = {
		{FS_FFS, 8, 1024, 0, 8192, 1, 0},
		{FS_FFS, 2, 2048, 0, 4096, 1, 8},
		{FS_FFS, 1, 1024, 0, 1024, 2, 10},
		{FS_FFS, 0, 1024, 0, 2048, 1, 8},
		{FS_FFS, 8, 0, 0, 2048, 1, 8},
		{FS_MSDOS, 8, 1024, 0, 2048, 1, 8},
		{FS_LFS, 8, 1024, 0, 2048, 1, 8},
		{FS_FFS, 8, 1024, EIO, 2048, 1, 8},
	};
	int minor = 0;
	for (const auto &k : cases) {
		part_given = {};
		part_given.p_fstype = k.fstype;
		part_given.p_frag = k.frag;
		part_given.p_fsize = k.fsize;
		part_error = k.error;
		struct vnode *vp;
		KT_ASSERT(bdevvp(makedev(b, minor++), &vp) == 0);
		KT_ASSERT(VOP_OPEN(vp, FREAD, curlwp->l_cred) == 0);
		tbd_reads = 0;
		static uint8_t out[200];
		KT_EXPECT_EQ(rdwr(vp, UIO_READ, out, sizeof(out), 5000), 0);
		if (tbd_last_bcount != k.bcount || tbd_last_blkno != k.blkno)
			printf("type %d frag %d fsize %u: %d bytes at %lld\n", k.fstype, k.frag,
			    k.fsize, tbd_last_bcount, (long long)tbd_last_blkno);
		KT_EXPECT_EQ(tbd_reads, k.reads);
		KT_EXPECT_EQ(tbd_last_bcount, k.bcount);
		KT_EXPECT_EQ(tbd_last_blkno, k.blkno);
		KT_EXPECT_EQ(memcmp(out, tbd_disk + 5000, sizeof(out)), 0);
		KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD, curlwp->l_cred), 0);
		vrele(vp);
	}
	part_error = 0;
}

// A driver's refused open leaves no count behind on either kind: the
// block device opens again at once (no EBUSY), and after a good open and
// close every count is 0. A terminal's open marks its vnode a terminal.
KTEST(specfs, a_refused_open_leaves_no_count_and_a_terminal_is_marked)
{
	boot();
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("fail", &failb_bdevsw, &b, &failc_cdevsw, &c), 0);
	struct vnode *bvp, *cvp;
	KT_ASSERT(bdevvp(makedev(b, 0), &bvp) == 0);
	KT_ASSERT(cdevvp(makedev(c, 0), &cvp) == 0);
	struct vnode *const vps[] = {bvp, cvp};
	for (struct vnode *vp : vps) {
		struct specnode *sn = vspecnode(vp);
		struct specdev *sd = sn->sn_dev;
		fail_open_error = ENXIO;
		for (int i = 0; i < 2; i++) {
			KT_EXPECT_EQ(VOP_OPEN(vp, FREAD, curlwp->l_cred), ENXIO);
			KT_EXPECT_EQ(sn->sn_opencnt, 0u);
			KT_EXPECT_EQ(sd->sd_opencnt, 0u);
			KT_EXPECT(sd->sd_bdevvp == nullptr);
		}
		fail_open_error = 0;
		KT_EXPECT_EQ(VOP_OPEN(vp, FREAD | FWRITE, curlwp->l_cred), 0);
		KT_EXPECT_EQ(sn->sn_opencnt, 1u);
		KT_EXPECT_EQ(sd->sd_opencnt, 1u);
		KT_EXPECT(sd->sd_bdevvp == (vp->v_type == VBLK ? vp : nullptr));
		KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, curlwp->l_cred), 0);
		KT_EXPECT_EQ(sn->sn_opencnt, 0u);
		KT_EXPECT_EQ(sd->sd_opencnt, 0u);
		KT_EXPECT(sd->sd_bdevvp == nullptr);
	}
	KT_EXPECT((cvp->v_vflag & VV_ISTTY) != 0);
	KT_EXPECT((bvp->v_vflag & VV_ISTTY) == 0);
	struct vnode *tvp;
	KT_ASSERT(cdevvp(makedev(cmaj, 0), &tvp) == 0);
	KT_ASSERT(VOP_OPEN(tvp, FREAD, curlwp->l_cred) == 0);
	KT_EXPECT((tvp->v_vflag & VV_ISTTY) == 0);
	KT_EXPECT_EQ(VOP_CLOSE(tvp, FREAD, curlwp->l_cred), 0);
	vrele(tvp);
	vrele(bvp);
	vrele(cvp);
}

namespace {

int fsync_answer, fsync_calls, fsync_flags;

int
fake_fsync(struct vnode *, int flags)
{
	fsync_calls++;
	fsync_flags = flags;
	return fsync_answer;
}

} // namespace

// An fsync of a block device a file system is mounted on is that file
// system's when it has one: its answer is the fsync's, and only its
// "not supported" sends the device's own delayed blocks to the disk.
KTEST(specfs, an_fsync_of_a_mounted_block_device_asks_its_file_system_first)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(bdevvp(makedev(bmaj, 0), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD | FWRITE, curlwp->l_cred) == 0);
	static struct vfsops ops;
	ops.vfs_fsync = fake_fsync;
	static struct mount fake;
	fake.mnt_op = &ops;
	v_specmountpoint(vp) = &fake;
	static uint8_t piece[8];
	memset(piece, 0x5e, sizeof(piece));
	KT_EXPECT_EQ(rdwr(vp, UIO_WRITE, piece, sizeof(piece), 512), 0);
	struct { int answer, want; bool written; } const cases[] = {
		{0, 0, false}, {EIO, EIO, false}, {EOPNOTSUPP, 0, true},
	};
	for (const auto &k : cases) {
		fsync_answer = k.answer;
		fsync_calls = 0;
		KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), k.want);
		KT_EXPECT_EQ(fsync_calls, 1);
		KT_EXPECT_EQ(fsync_flags, FSYNC_WAIT);
		KT_EXPECT_EQ(tbd_disk[512] == 0x5e, k.written);
	}
	v_specmountpoint(vp) = nullptr;
	KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, curlwp->l_cred), 0);
	vrele(vp);
}

// A revoked vnode's operations: attributes and anything unnamed are
// EBADF, a block map EIO, a transfer ends at once with EIO and nothing
// done, a page request EFAULT (giving up the object lock unless it was
// a locked request), a sync and a close do nothing; it still locks as a
// vnode does.
KTEST(specfs, a_revoked_vnodes_operations_by_value)
{
	boot();
	struct vnode *vp;
	KT_ASSERT(cdevvp(makedev(cmaj, 6), &vp) == 0);
	KT_ASSERT(VOP_OPEN(vp, FREAD, curlwp->l_cred) == 0);
	vref(vp);
	vrevoke(vp);
	KT_ASSERT(vp->v_op == dead_vnodeop_p);
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), EBADF);
	KT_EXPECT_EQ(VOP_ACCESS(vp, VREAD, curlwp->l_cred), EBADF);
	struct vnode *mapped = nullptr;
	daddr_t bn = 77;
	KT_EXPECT_EQ(VOP_BMAP(vp, 3, &mapped, &bn, nullptr), EIO);
	KT_EXPECT_EQ(bn, 77);
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_flags = B_READ;
	bp->b_bcount = 1024;
	bp->b_resid = 0;
	bp->b_error = 0;
	bp->b_blkno = 0;
	static uint8_t data[1024];
	bp->b_data = data;
	const int reads = tbd_reads;
	KT_EXPECT_EQ(VOP_STRATEGY(vp, bp), EIO);
	KT_EXPECT_EQ(bp->b_error, EIO);
	KT_EXPECT_EQ(bp->b_resid, 1024);
	KT_EXPECT_EQ(biowait(bp), EIO);
	KT_EXPECT_EQ(tbd_reads, reads);
	putiobuf(bp);
	int count = 1;
	struct vm_page *pg = nullptr;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, &pg, &count, 0, 1, 0, 0), EFAULT);
	KT_EXPECT(!mutex_owned(vp->v_interlock));
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, &pg, &count, 0, 1, 0, PGO_LOCKED), EFAULT);
	KT_EXPECT(mutex_owned(vp->v_interlock));
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);
	KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD, curlwp->l_cred), 0);
	KT_EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(vp), LK_EXCLUSIVE);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(VOP_ISLOCKED(vp), 0);
	KT_EXPECT_EQ(VOP_PRINT(vp), 0);
	vrele(vp);
}
