// Raw I/O: how a request is cut into transfers, refused offsets, and the
// residual count after a failed transfer. The user pages are kernel
// memory here (see disk_env).

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "kern/kern_physio.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"


namespace {

// Drives physio with a strategy routine that completes each transfer at once from a medium held in
// memory. run issues one read and returns its error and residual count, while strat notes the
// transfer sizes for the tests to compare. setup has to come before run, because strat copies out
// of medium. fail_blkno picks the transfer that fails, and -1 matches none.
int sizes[16], nsizes;
daddr_t fail_blkno = -1;
uint8_t *medium;

void
strat(struct buf *bp)
{
	if (nsizes < 16)
		sizes[nsizes++] = bp->b_bcount;
	if (bp->b_blkno == fail_blkno) {
		// Half of it done.
		bp->b_error = EIO;
		// Set before the copy below, whose length is b_bcount less b_resid: a failed 64 KiB read
		// still delivers its first 32 KiB.
		bp->b_resid = bp->b_bcount / 2;
	} else
		bp->b_resid = 0;
	if (bp->b_flags & B_READ)
		memcpy(bp->b_data, medium + bp->b_blkno * 512, (size_t)(bp->b_bcount - bp->b_resid));
	biodone(bp);
}

int
run(size_t len, off_t off, struct buf *obp, int *resid)
{
	nsizes = 0;
	uint8_t *user = (uint8_t *)kmem_zalloc(len, KM_SLEEP);
	struct iovec iov = {user, len};
	struct uio uio = {&iov, 1, off, (int)len, UIO_READ, nullptr};
	int error = physio(strat, obp, 0, B_READ, minphys, &uio);
	*resid = uio.uio_resid;
	if (error == 0 && *resid == 0)
		KT_EXPECT_EQ(memcmp(user, medium + off, len), 0);
	kmem_free(user, len);
	return error;
}

void
setup(void)
{
	disk_boot(false);
	medium = (uint8_t *)kmem_alloc(1 << 20, KM_SLEEP);
	// i * 13 repeats every 256 bytes, so the sector number is added to tell neighbouring sectors
	// apart: sector 0 starts with 0, sector 1 with 1.
	for (int i = 0; i < (1 << 20); i++)
		medium[i] = (uint8_t)(i * 13 + (i >> 9));
}

} // namespace

KTEST(physio, request_cut_at_maxphys)
{
	setup();
	int resid = -1;
	KT_EXPECT_EQ(run(200 * 1024, 4096, nullptr, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_ASSERT_EQ(nsizes, 4);
	int want[] = {65536, 65536, 65536, 8192};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(sizes[i], want[i]);
}

KTEST(physio, unaligned_offset_refused_before_any_transfer)
{
	setup();
	int resid = -1;
	KT_EXPECT_EQ(run(4096, 100, nullptr, &resid), EINVAL);
	KT_EXPECT_EQ(nsizes, 0);
	KT_EXPECT_EQ(resid, 4096);
}

KTEST(physio, failure_ends_the_request_where_it_failed)
{
	setup();
	int resid = -1;
	fail_blkno = 128;	// the second transfer: half of it done
	KT_EXPECT_EQ(run(192 * 1024, 0, nullptr, &resid), EIO);
	// The variable is shared by the tests, so it goes back to -1 before the next one runs.
	fail_blkno = -1;
	// 64 KiB of the first transfer and 32 KiB of the second are done, which leaves 96 KiB.
	KT_EXPECT_EQ(resid, 192 * 1024 - (64 * 1024 + 32 * 1024));
}

KTEST(physio, with_a_callers_buffer)
{
	setup();
	struct buf *obp = getiobuf(nullptr, true);
	int resid = -1;
	KT_EXPECT_EQ(run(100 * 1024, 512, obp, &resid), 0);
	// 100 KiB goes out as 64 KiB and 36 KiB.
	KT_EXPECT_EQ(nsizes, 2);
	KT_EXPECT_EQ(obp->b_cflags & BC_BUSY, 0);
	KT_EXPECT_EQ(obp->b_flags & (B_PHYS | B_RAW), 0);
	KT_EXPECT(obp->b_iodone == nullptr);
	putiobuf(obp);
}
