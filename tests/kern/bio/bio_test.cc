// The buffer cache: waiting for a held block, the cache-size knob,
// completion through the bio soft interrupt, nested transfers and the
// buffer dump.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/buf.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/lwp.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

namespace {

char outbuf[512];
size_t outlen;

void
capture(int c)
{
	if (outlen < sizeof(outbuf) - 1)
		outbuf[outlen++] = (char)c;
}

struct waiter {
	struct vnode *vp;
	daddr_t blkno;
	struct buf *got;
	int got_oflags;
	volatile bool done;
};

void
waiter_main(void *arg)
{
	struct waiter *w = (struct waiter *)arg;
	w->got = getblk(w->vp, w->blkno, 2048, 0, 0);
	w->got_oflags = w->got->b_oflags;
	w->done = true;
	kthread_exit(0);
}

void
start_waiter(struct waiter *w)
{
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, waiter_main, w, nullptr,
	    "waiter") == 0);
	thread_sleep(2);
}

} // namespace

KTEST(bio, getblk_of_a_held_block_waits_and_looks_it_up_again)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	memset(tbd_disk + 7 * 512, 0x5a, 2048);

	struct buf *bp;
	KT_ASSERT(bio_read(vp, 7, 2048, &bp) == 0);
	KT_EXPECT_EQ(((uint8_t *)bp->b_data)[0], 0x5a);
	struct waiter w = {vp, 7, nullptr, 0, false};
	start_waiter(&w);
	KT_EXPECT(!w.done);
	KT_EXPECT(bp->b_cflags & BC_WANTED);
	brelse(bp, 0);
	thread_sleep(2);
	KT_ASSERT(w.done);
	// The same buffer, contents kept.
	KT_EXPECT(w.got == bp);
	KT_EXPECT(w.got_oflags & BO_DONE);
	KT_EXPECT(bp->b_cflags & BC_BUSY);

	// The holder invalidates it while the waiter sleeps: the waiter gets a
	// buffer without contents.
	struct waiter w2 = {vp, 7, nullptr, 0, false};
	start_waiter(&w2);
	KT_EXPECT(!w2.done);
	brelse(bp, BC_INVAL);
	thread_sleep(2);
	KT_ASSERT(w2.done);
	KT_EXPECT_EQ(w2.got_oflags & (BO_DONE | BO_DELWRI), 0);
	KT_EXPECT_EQ(w2.got->b_lblkno, 7);
	brelse(w2.got, 0);
}

KTEST(bio, vm_bufcache_is_forced_into_5_to_95)
{
	bio_boot(8192);
	v_putc = capture;
	struct {
		int set, error, stored;
		const char *message;
	} const cases[] = {
		{3, 0, 5, "forcing bufcache 3 -> 5\n"},
		{101, EINVAL, 5, ""},
		{100, 0, 95, "forcing bufcache 100 -> 95\n"},
		{40, 0, 40, ""},
	};
	for (const auto &c : cases) {
		outlen = 0;
		KT_EXPECT_EQ(bio_sysctl_vm("bufcache", nullptr, &c.set), c.error);
		outbuf[outlen] = '\0';
		KT_EXPECT_STREQ(outbuf, c.message);
		int v = -1;
		KT_EXPECT_EQ(bio_sysctl_vm("bufcache", &v, nullptr), 0);
		KT_EXPECT_EQ(v, c.stored);
	}
	// 40 % of 32 MiB, whole pages; the low mark an eighth of it.
	KT_EXPECT_EQ(bufmem_hiwater, (u_int)(8192 * 4096 / 100 * 40) & ~4095u);
	KT_EXPECT_EQ(bufmem_lowater, bufmem_hiwater / 8);
	int lo = (int)bufmem_hiwater - 8;
	KT_EXPECT_EQ(bio_sysctl_vm("bufmem_lowater", nullptr, &lo), EINVAL);
}

KTEST(bio, lowering_the_high_mark_releases_buffers)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	for (int i = 0; i < 64; i++) {
		struct buf *bp;
		KT_ASSERT(bio_read(vp, i * 16, 8192, &bp) == 0);
		brelse(bp, 0);
	}
	KT_EXPECT_EQ(bufmem, 64u * 8192);
	int lo = 16 * 1024, hi = 128 * 1024, v = 0;
	KT_EXPECT_EQ(bio_sysctl_vm("bufmem_lowater", nullptr, &lo), 0);
	KT_EXPECT_EQ(bufmem, 64u * 8192);
	KT_EXPECT_EQ(bio_sysctl_vm("bufmem_hiwater", nullptr, &hi), 0);
	KT_EXPECT(bufmem <= bufmem_hiwater + 2048);
	KT_EXPECT_EQ(bio_sysctl_vm("bufmem", &v, nullptr), 0);
	KT_EXPECT_EQ((u_int)v, bufmem);
}

KTEST(bio, device_interrupts_complete_through_the_soft_interrupt)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	tbd_latency_ns = 5000000;
	const uint64_t t0 = hw_clock_ns();
	struct buf *bp;
	KT_ASSERT(bio_read(vp, 0, 1024, &bp) == 0);
	KT_EXPECT(bp->b_oflags & BO_DONE);
	KT_EXPECT_EQ(tbd_intr_depth_seen, 1);
	KT_EXPECT(tbd_last_done_ns - t0 >= 5000000);
	brelse(bp, 0);

	// An asynchronous transfer without a completion routine is released
	// by its completion.
	bp = getblk(vp, 40, 1024, 0, 0);
	bp->b_flags |= B_READ | B_ASYNC;
	tbd_strategy(bp);
	thread_sleep(2);
	KT_EXPECT(bp->b_oflags & BO_DONE);
	KT_EXPECT_EQ(bp->b_cflags & BC_BUSY, 0);
	mutex_enter(&bufcache_lock);
	KT_EXPECT(incore(vp, 40) == bp);
	mutex_exit(&bufcache_lock);
}

namespace {

void
second_biodone(void *arg)
{
	biodone((struct buf *)arg);
}

} // namespace

KTEST(bio, a_short_child_fails_the_nested_master_and_a_second_completion_panics)
{
	bio_boot(8192);
	static uint8_t data[4096];
	struct buf *mbp = getiobuf(nullptr, true);
	mbp->b_data = data;
	mbp->b_bcount = mbp->b_resid = 4096;
	mbp->b_flags = B_READ;
	mbp->b_blkno = 0;
	for (int i = 0; i < 2; i++) {
		struct buf *bp = getiobuf(nullptr, true);
		nestiobuf_setup(mbp, bp, i * 2048, 2048);
		bp->b_blkno = i * 4;
		KT_EXPECT(bp->b_flags & B_ASYNC);
		KT_EXPECT(bp->b_data == data + i * 2048);
		if (i == 0)
			tbd_short = 100;
		tbd_strategy(bp);
		thread_sleep(3);
	}
	KT_EXPECT_EQ(biowait(mbp), EIO);
	KT_EXPECT_EQ(mbp->b_resid, 4096);
	KT_EXPECT_EQ(tbd_intrs, 2);

	const char *msg = panic_catch(second_biodone, mbp);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT_STREQ(msg, "biodone2 already");
}

KTEST(bio, a_hole_counts_toward_the_master)
{
	bio_boot(8192);
	static uint8_t data[4096];
	struct buf *mbp = getiobuf(nullptr, true);
	mbp->b_data = data;
	mbp->b_bcount = mbp->b_resid = 4096;
	mbp->b_flags = B_READ;
	struct buf *bp = getiobuf(nullptr, true);
	nestiobuf_setup(mbp, bp, 0, 1024);
	tbd_strategy(bp);
	nestiobuf_done(mbp, 3072, 0);
	KT_EXPECT_EQ(biowait(mbp), 0);
	KT_EXPECT_EQ(mbp->b_resid, 0);
	putiobuf(mbp);
}

KTEST(bio, kern_buf_sizes_and_dumps_the_free_buffers)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	for (int i = 0; i < 3; i++) {
		struct buf *bp;
		KT_ASSERT(bio_read(vp, 100 + i * 4, 2048, &bp) == 0);
		brelse(bp, 0);
	}
	int name[6] = {CTL_KERN, 76, 0, 0, 104, 0x7fffffff};
	size_t len = 0;
	KT_EXPECT_EQ(old_sysctl(name, 6, nullptr, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 3 * 104 + 20 * sizeof(struct buf));

	static uint8_t out[3 * 104];
	len = sizeof(out);
	KT_EXPECT_EQ(old_sysctl(name, 6, out, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 3u * 104);
	uint64_t lblk, bufsize;
	memcpy(&bufsize, out + 16, 8);
	memcpy(&lblk, out + 96, 8);
	KT_EXPECT_EQ(bufsize, 2048u);
	KT_EXPECT_EQ(lblk, 100u);
	int bad[6] = {CTL_KERN, 76, 1, 0, 104, 1};
	KT_EXPECT_EQ(old_sysctl(bad, 6, nullptr, &len, nullptr, 0, nullptr), EINVAL);
}

// The free buffers by 4 KiB class per queue: 2048 bytes count in class 0,
// 8192 in class 2; an invalidated buffer goes to the age queue.
KTEST(bio, bufstats_counts_each_queue_by_size_class)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	const struct {
		int64_t blk;
		int size, flags;
	} bufs[] = {
		{200, 2048, 0}, {204, 2048, 0}, {208, 8192, 0}, {240, 4096, BC_INVAL},
	};
	for (const auto &b : bufs) {
		struct buf *bp;
		KT_ASSERT(bio_read(vp, b.blk, b.size, &bp) == 0);
		brelse(bp, b.flags);
	}
	v_putc = capture;
	outlen = 0;
	vfs_bufstats();
	outbuf[outlen] = '\0';
	KT_EXPECT_STREQ(outbuf, "LOCKED: total-0\nLRU: total-3, 0-2, 8192-1\nAGE: total-1, 4096-1\n");
}

// A file's indirect blocks are one span of pointers apart (256, 1024 or
// 2048 blocks for 1, 4 or 8 KiB blocks); its data blocks one apart. An
// eighth of the table's worth of either takes no chain more than three
// times: a lookup at every block map walks one or two headers.
KTEST(bio, bufhash_spreads_a_files_blocks_at_every_indirect_span)
{
	bio_boot(32768);
	struct vnode *vp = bio_vnode();
	const u_long chains = bufhash + 1;
	static uint8_t load[1 << 16];
	KT_ASSERT(chains >= 1024 && chains <= sizeof(load));
	const struct {
		int64_t first, span;
	} runs[] = {
		// Data; then the first indirect blocks under the double and
		// the triple indirect block, at each span.
		{0, 1}, {12, 1}, {-268, -256}, {-(12 + 256 + 65536 + 1), -256}, {-1036, -1024},
		{-(12 + 1024 + 1048576 + 1), -1024}, {-2060, -2048},
		{-(12 + 2048 + 2048 * 2048 + 1), -2048},
	};
	for (const auto &r : runs) {
		memset(load, 0, sizeof(load));
		int busiest = 0;
		for (u_long i = 0; i < chains / 8; i++) {
			const u_long c = bufhash_index(vp, r.first + (int64_t)i * r.span);
			KT_ASSERT(c < chains);
			load[c]++;
			busiest = MAX(busiest, (int)load[c]);
		}
		KT_EXPECT_LE(busiest, 3);
	}
}
