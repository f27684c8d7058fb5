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
