// The journal over the test block device: replay of hand-built logs, the
// writer's records, commits and log-space reclamation, and replay of what
// the writer left when its home writes were lost.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/sysctl.h"
#include "sys/dkio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/wapbl.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/kern/bio/wapbl_golden.inc"

namespace {

constexpr int B = 512;
constexpr int LOGBLKS = 256;			// 128 KiB at device block 0
constexpr int64_t CIRC_OFF = 2 * B;
constexpr int64_t CIRC_SIZE = (LOGBLKS - 2) * B;
constexpr int64_t CIRC_END = CIRC_OFF + CIRC_SIZE;
constexpr daddr_t HOME = 2048;			// file-system blocks live from here

void
put_header(int slot, uint32_t gen, int64_t head, int64_t tail)
{
	struct wapbl_wc_header *wc = (struct wapbl_wc_header *)(tbd_disk + slot * B);
	memset(wc, 0, B);
	wc->wc_type = WAPBL_WC_HEADER;
	wc->wc_len = B;
	wc->wc_generation = gen;
	wc->wc_version = 1;
	wc->wc_log_dev_bshift = 9;
	wc->wc_fs_dev_bshift = 9;
	wc->wc_head = head;
	wc->wc_tail = tail;
	wc->wc_circ_off = CIRC_OFF;
	wc->wc_circ_size = CIRC_SIZE;
}

// A cursor writing records into the circular area of tbd_disk.
struct logw {
	int64_t off;
	void
	put(const void *data, size_t len)
	{
		const uint8_t *p = (const uint8_t *)data;
		while (len > 0) {
			size_t n = MIN(len, (size_t)(CIRC_END - off));
			memcpy(tbd_disk + off, p, n);
			p += n;
			len -= n;
			off += (int64_t)n;
			if (off == CIRC_END)
				off = CIRC_OFF;
		}
	}
	// A block record of n one-block entries, each filled with its byte.
	void
	blocks(int n, const daddr_t *blk, const uint8_t *fill, int32_t badlen = 0,
	    int32_t dlen = B)
	{
		uint8_t rec[B];
		memset(rec, 0, B);
		struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)rec;
		struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
		wc->wc_type = WAPBL_WC_BLOCKS;
		wc->wc_len = badlen != 0 ? badlen : B + n * B;
		wc->wc_blkcount = n;
		for (int i = 0; i < n && i < wapbl_blocks_per_record(B); i++) {
			ent[i].wc_daddr = blk[i];
			ent[i].wc_dlen = dlen;
		}
		put(rec, B);
		for (int i = 0; i < n && i < wapbl_blocks_per_record(B); i++) {
			uint8_t data[B];
			memset(data, fill[i], B);
			put(data, B);
		}
	}
	void
	revoke(int n, const daddr_t *blk)
	{
		uint8_t rec[B];
		memset(rec, 0, B);
		struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)rec;
		struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
		wc->wc_type = WAPBL_WC_REVOCATIONS;
		wc->wc_len = B;
		wc->wc_blkcount = n;
		for (int i = 0; i < n; i++) {
			ent[i].wc_daddr = blk[i];
			ent[i].wc_dlen = B;
		}
		put(rec, B);
	}
	void
	inodes(bool clear, int n, const uint32_t *ino)
	{
		uint8_t rec[B];
		memset(rec, 0, B);
		struct wapbl_wc_inodelist *wc = (struct wapbl_wc_inodelist *)rec;
		struct wapbl_wc_inode *ent = (struct wapbl_wc_inode *)(wc + 1);
		wc->wc_type = WAPBL_WC_INODES;
		wc->wc_len = B;
		wc->wc_inocnt = (uint32_t)n;
		wc->wc_clear = clear ? 1 : 0;
		for (int i = 0; i < n; i++) {
			ent[i].wc_inumber = ino[i];
			ent[i].wc_imode = 0100644;
		}
		put(rec, B);
	}
};

// The byte a replay shows for device block blk (0 = none logged).
int
replayed(struct wapbl_replay *wr, daddr_t blk)
{
	if (!wapbl_replay_can_read(wr, blk, B))
		return 0;
	uint8_t data[B];
	memset(data, 0, B);
	if (wapbl_replay_read(wr, data, blk, B) != 0)
		return -1;
	return data[0];
}

int
replay(struct wapbl_replay **wrp)
{
	struct vnode *vp = bio_vnode();
	return wapbl_replay_start(wrp, vp, 0, LOGBLKS, B);
}

void
replay_close(struct wapbl_replay *wr)
{
	wapbl_replay_stop(wr);
	wapbl_replay_free(wr);
}

// The test process's usage record (the environment's process has none).
struct pstats *
proc_stats(void)
{
	static struct pstats ps;
	struct proc *p = curlwp->l_proc;
	if (p->p_stats == nullptr)
		p->p_stats = &ps;
	return p->p_stats;
}

// One transaction in the log at off: block HOME+0 filled with fill.
int64_t
one_transaction(int64_t off, uint8_t fill)
{
	logw w{off};
	daddr_t blk[] = {HOME};
	uint8_t f[] = {fill};
	w.blocks(1, blk, f);
	w.inodes(true, 0, nullptr);
	return w.off;
}

} // namespace

KTEST(wapbl, the_valid_slot_with_the_larger_generation_is_replayed)
{
	bio_boot(8192);
	// Each slot points at its own transaction; which one shows says which
	// header was chosen. A slot marked bad is garbage with a large generation.
	static const struct {
		uint32_t gen0, gen1;
		bool bad0, bad1;
		int want;			// fill seen, or -EFTYPE
	} cases[] = {
		{4, 5, false, false, 2},
		{5, 4, false, false, 1},
		{7, 7, false, false, 1},
		{0xffffffffu, 0, false, false, 1},
		{3, 9, false, true, 1},		// garbage slot 1 with a larger generation
		{9, 3, true, false, 2},		// torn slot 0, good slot 1
		{1, 2, true, true, -EFTYPE},
	};
	for (const auto &c : cases) {
		memset(tbd_disk, 0, LOGBLKS * B);
		int64_t t0 = CIRC_OFF, h0 = one_transaction(t0, 1);
		int64_t t1 = h0, h1 = one_transaction(t1, 2);
		put_header(0, c.gen0, h0, t0);
		put_header(1, c.gen1, h1, t1);
		if (c.bad0)
			memset(tbd_disk, 0xa5, B);
		if (c.bad1) {
			struct wapbl_wc_header *wc = (struct wapbl_wc_header *)(tbd_disk + B);
			wc->wc_circ_size = CIRC_SIZE * 4;	// beyond the log
		}
		struct wapbl_replay *wr = nullptr;
		int error = replay(&wr);
		if (c.want < 0) {
			KT_EXPECT_EQ(error, -c.want);
			continue;
		}
		KT_ASSERT(error == 0);
		KT_EXPECT_EQ(replayed(wr, HOME), c.want);
		replay_close(wr);
	}
}

// Slot 1's transaction sits at the end of the area; each header field at
// its bound decides whether slot 1 (fill 2) or the older slot 0 (fill 1)
// is replayed.
KTEST(wapbl, records_and_header_fields_at_the_end_of_the_area)
{
	bio_boot(8192);
	static const struct {
		const char *what;
		int64_t tail;
		bool head_at_end;	// the head left at the end instead of wrapped
		int64_t circ_size;
		int want;
	} cases[] = {
		{"data block ends the area", CIRC_END - 2 * B, false, CIRC_SIZE, 2},
		{"last record ends the area", CIRC_END - 3 * B, false, CIRC_SIZE, 2},
		{"head one past the area", CIRC_END - 3 * B, true, CIRC_SIZE, 1},
		{"area one block past the log", CIRC_END - 2 * B, false, CIRC_SIZE + B, 1},
		{"tail one past the area", CIRC_END, false, CIRC_SIZE, 1},
	};
	for (const auto &c : cases) {
		memset(tbd_disk, 0, LOGBLKS * B);
		const int64_t t0 = CIRC_OFF + 20 * B, h0 = one_transaction(t0, 1);
		put_header(0, 1, h0, t0);
		const int64_t t1 = c.tail == CIRC_END ? CIRC_END - 2 * B : c.tail;
		int64_t h1 = one_transaction(t1, 2);
		if (c.head_at_end) {
			KT_EXPECT_EQ(h1, CIRC_OFF);
			h1 = CIRC_END;
		}
		put_header(1, 2, h1, c.tail);
		((struct wapbl_wc_header *)(tbd_disk + B))->wc_circ_size = c.circ_size;
		struct wapbl_replay *wr = nullptr;
		int error = replay(&wr);
		if (error != 0)
			ktest_fail_strings(__FILE__, __LINE__, "replay failed", c.what, "");
		if (error != 0)
			continue;
		if (replayed(wr, HOME) != c.want)
			ktest_fail_strings(__FILE__, __LINE__, "wrong slot replayed", c.what, "");
		replay_close(wr);
	}
}

KTEST(wapbl, an_empty_log_replays_nothing)
{
	bio_boot(8192);
	memset(tbd_disk, 0, LOGBLKS * B);
	put_header(0, 0, 0, 0);
	put_header(1, 1, 0, 0);
	struct wapbl_replay *wr = nullptr;
	// One transfer reads both header slots, charged as block input.
	struct pstats *ps = proc_stats();
	const int32_t inblock = ps->p_ru.ru_inblock;
	KT_ASSERT(replay(&wr) == 0);
	KT_EXPECT_EQ(ps->p_ru.ru_inblock - inblock, 1);
	KT_EXPECT(wapbl_replay_isopen1(wr));
	KT_EXPECT_EQ(wr->wr_blkhashcnt, 0);
	KT_EXPECT(!wapbl_replay_can_read(wr, HOME, 8 * B));
	KT_EXPECT_EQ(wr->wr_inodescnt, 0);
	replay_close(wr);
}

KTEST(wapbl, the_later_copy_wins_revoked_blocks_are_skipped_and_writes_go_home)
{
	bio_boot(8192);
	memset(tbd_disk, 0, sizeof(tbd_disk));
	logw w{CIRC_OFF};
	daddr_t b1[] = {HOME, HOME + 1, HOME + 2};
	uint8_t f1[] = {0x11, 0x12, 0x13};
	w.blocks(3, b1, f1);
	daddr_t b2[] = {HOME + 1};
	uint8_t f2[] = {0x22};
	w.blocks(1, b2, f2);
	daddr_t rv[] = {HOME + 2};
	w.revoke(1, rv);
	w.inodes(true, 0, nullptr);
	put_header(0, 3, w.off, CIRC_OFF);
	put_header(1, 2, 0, 0);

	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	KT_EXPECT_EQ(replayed(wr, HOME), 0x11);
	KT_EXPECT_EQ(replayed(wr, HOME + 1), 0x22);
	KT_EXPECT_EQ(replayed(wr, HOME + 2), 0);
	KT_EXPECT(wapbl_replay_can_read(wr, HOME - 1, 2 * B));
	KT_EXPECT(!wapbl_replay_can_read(wr, HOME + 2, 4 * B));

	// A range read overlays only the logged blocks.
	uint8_t data[4 * B];
	memset(data, 0x77, sizeof(data));
	KT_EXPECT_EQ(wapbl_replay_read(wr, data, HOME, 4 * B), 0);
	KT_EXPECT_EQ(data[0], 0x11);
	KT_EXPECT_EQ(data[B], 0x22);
	KT_EXPECT_EQ(data[2 * B], 0x77);

	struct vnode *dev = bio_vnode();
	KT_EXPECT_EQ(wapbl_replay_write(wr, dev), 0);
	KT_EXPECT_EQ(tbd_disk[HOME * B], 0x11);
	KT_EXPECT_EQ(tbd_disk[(HOME + 1) * B + B - 1], 0x22);
	KT_EXPECT_EQ(tbd_disk[(HOME + 2) * B], 0);
	replay_close(wr);
}

KTEST(wapbl, a_record_wrapping_the_area_is_read_in_two_pieces)
{
	bio_boot(8192);
	memset(tbd_disk, 0, LOGBLKS * B);
	// The record block is the last of the area; its data starts over at
	// the circular offset.
	int64_t tail = CIRC_END - B;
	logw w{tail};
	daddr_t b[] = {HOME, HOME + 5};
	uint8_t f[] = {0x31, 0x32};
	w.blocks(2, b, f);
	w.inodes(true, 0, nullptr);
	KT_EXPECT_EQ(w.off, CIRC_OFF + 3 * B);
	put_header(0, 6, w.off, tail);
	put_header(1, 5, 0, 0);
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	KT_EXPECT_EQ(replayed(wr, HOME), 0x31);
	KT_EXPECT_EQ(replayed(wr, HOME + 5), 0x32);
	replay_close(wr);
}

KTEST(wapbl, only_the_last_cleared_inode_list_survives)
{
	bio_boot(8192);
	memset(tbd_disk, 0, LOGBLKS * B);
	logw w{CIRC_OFF};
	uint32_t i1[] = {10, 11, 12};
	w.inodes(true, 3, i1);
	int64_t second = w.off;
	uint32_t i2[] = {20};
	w.inodes(true, 1, i2);
	uint32_t i3[] = {21, 22};
	w.inodes(false, 2, i3);
	put_header(0, 1, w.off, CIRC_OFF);
	put_header(1, 0, 0, 0);
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	KT_ASSERT(wr->wr_inodescnt == 3);
	KT_EXPECT_EQ(wr->wr_inodes[0].wr_inumber, 20u);
	KT_EXPECT_EQ(wr->wr_inodes[2].wr_inumber, 22u);
	KT_EXPECT_EQ(wr->wr_inodestail, second);
	KT_EXPECT_EQ(wr->wr_inodeshead, w.off);
	replay_close(wr);
}

KTEST(wapbl, crafted_records_fail_the_replay_with_eftype)
{
	bio_boot(8192);
	enum { LEN_BEYOND, LEN_PARTIAL, COUNT_OVER, DLEN_PARTIAL, BAD_TYPE, HEAD_SKIPPED };
	static const int cases[] = {LEN_BEYOND, LEN_PARTIAL, COUNT_OVER, DLEN_PARTIAL, BAD_TYPE,
	    HEAD_SKIPPED};
	for (int c : cases) {
		memset(tbd_disk, 0, LOGBLKS * B);
		logw w{CIRC_OFF};
		daddr_t b[40];
		uint8_t f[40];
		for (int i = 0; i < 40; i++) {
			b[i] = HOME + i;
			f[i] = (uint8_t)i;
		}
		int64_t head;
		switch (c) {
		case LEN_BEYOND:
			w.blocks(1, b, f, (int32_t)CIRC_SIZE * 2);
			head = w.off;
			break;
		case LEN_PARTIAL:
			w.blocks(1, b, f, 2 * B + 100);
			head = w.off;
			break;
		case COUNT_OVER:
			w.blocks(40, b, f, 2 * B);
			head = w.off;
			break;
		case DLEN_PARTIAL:
			w.blocks(1, b, f, 0, 300);
			head = w.off;
			break;
		case BAD_TYPE:
			w.inodes(true, 0, nullptr);
			((struct wapbl_wc_null *)(tbd_disk + CIRC_OFF))->wc_type = 0x12345678;
			head = w.off;
			break;
		default:
			// A record claiming more than lies between tail and head.
			w.blocks(3, b, f);
			head = CIRC_OFF + 2 * B;
			break;
		}
		put_header(0, 1, head, CIRC_OFF);
		put_header(1, 0, 0, 0);
		struct wapbl_replay *wr = nullptr;
		KT_EXPECT_EQ(replay(&wr), EFTYPE);
	}
}

namespace {

// One record of any shape: n entries of dlen bytes at HOME + i (inodes:
// n inode entries), then ndata data blocks, the k-th filled with 0x11 * (k + 1).
void
raw_record(logw &w, uint32_t type, int32_t len, int32_t n, int32_t dlen, int ndata)
{
	uint8_t rec[B];
	memset(rec, 0, B);
	struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)rec;
	wc->wc_type = type;
	wc->wc_len = len;
	wc->wc_blkcount = n;
	if (type == WAPBL_WC_INODES) {
		struct wapbl_wc_inode *ent = (struct wapbl_wc_inode *)(rec + 16);
		for (int i = 0; i < n && i < wapbl_inodes_per_record(B); i++) {
			ent[i].wc_inumber = (uint32_t)(100 + i);
			ent[i].wc_imode = 0100644;
		}
	} else {
		struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
		for (int i = 0; i < n && i < wapbl_blocks_per_record(B); i++) {
			ent[i].wc_daddr = HOME + i;
			ent[i].wc_dlen = dlen;
		}
	}
	w.put(rec, B);
	for (int k = 0; k < ndata; k++) {
		uint8_t data[B];
		memset(data, 0x11 * (k + 1), B);
		w.put(data, B);
	}
}

} // namespace

// Each count and length of a record one below, at and one above its
// bound: at the bound the log replays, past it the replay fails.
KTEST(wapbl, record_fields_at_their_bounds)
{
	bio_boot(8192);
	constexpr int NB = wapbl_blocks_per_record(B), NI = wapbl_inodes_per_record(B);
	KT_ASSERT_EQ(NB, 31);
	KT_ASSERT_EQ(NI, 62);
	static const struct {
		uint32_t type;
		int32_t len, n, dlen;
		int ndata;
		int headcut;		// head this many bytes short of the record's end, or past it
		int want;
	} cases[] = {
		{WAPBL_WC_BLOCKS, B, 0, 0, 0, 0, 0},
		{WAPBL_WC_BLOCKS, B, NB, 0, 0, 0, 0},
		{WAPBL_WC_BLOCKS, B, NB + 1, 0, 0, 0, EFTYPE},
		{WAPBL_WC_BLOCKS, B, -1, 0, 0, 0, EFTYPE},
		{WAPBL_WC_BLOCKS, 3 * B, 1, -B, 2, 0, EFTYPE},
		{WAPBL_WC_BLOCKS, 3 * B, 2, B, 2, 0, 0},
		{WAPBL_WC_BLOCKS, 2 * B, 2, B, 1, 0, EFTYPE},	// entries beyond its length
		{WAPBL_WC_BLOCKS, 3 * B, 1, B, 2, 0, EFTYPE},	// a block it does not account for
		{WAPBL_WC_BLOCKS, 3 * B, 1, 2 * B, 2, 0, 0},
		{WAPBL_WC_REVOCATIONS, B, 0, B, 0, 0, 0},
		{WAPBL_WC_REVOCATIONS, B, NB, B, 0, 0, 0},
		{WAPBL_WC_REVOCATIONS, B, NB + 1, B, 0, 0, EFTYPE},
		{WAPBL_WC_REVOCATIONS, B, -1, B, 0, 0, EFTYPE},
		{WAPBL_WC_REVOCATIONS, B, 1, -B, 0, 0, EFTYPE},
		{WAPBL_WC_REVOCATIONS, B, 1, B + 1, 0, 0, EFTYPE},
		{WAPBL_WC_INODES, B, NI, 0, 0, 0, 0},
		{WAPBL_WC_INODES, B, NI + 1, 0, 0, 0, EFTYPE},
		{WAPBL_WC_INODES, 0, 0, 0, 0, 0, EFTYPE},
		{WAPBL_WC_INODES, -B, 0, 0, 0, 0, EFTYPE},
		{WAPBL_WC_INODES, 2 * B, 0, 0, 1, 0, EFTYPE},	// longer than it is
		{WAPBL_WC_INODES, B, 0, 0, 0, 1, EFTYPE},	// head inside the record
		{WAPBL_WC_INODES, B, 0, 0, 0, -100, EFTYPE},	// a stub after it
	};
	for (const auto &c : cases) {
		memset(tbd_disk, 0, LOGBLKS * B);
		logw w{CIRC_OFF};
		raw_record(w, c.type, c.len, c.n, c.dlen, c.ndata);
		put_header(0, 1, w.off - c.headcut, CIRC_OFF);
		put_header(1, 0, 0, 0);
		struct wapbl_replay *wr = nullptr;
		void (*old)(int) = v_putc;
		v_putc = [](int) {};
		int error = replay(&wr);
		v_putc = old;
		KT_EXPECT_EQ(error, c.want);
		if (error != 0)
			continue;
		if (c.type == WAPBL_WC_BLOCKS && c.ndata == 2) {
			// Both blocks, at their own addresses.
			KT_EXPECT_EQ(replayed(wr, HOME), 0x11);
			KT_EXPECT_EQ(replayed(wr, HOME + 1), 0x22);
		}
		if (c.type == WAPBL_WC_INODES)
			KT_EXPECT_EQ(wr->wr_inodescnt, c.n);
		replay_close(wr);
	}
	// A revocation of both blocks of a two-block entry.
	memset(tbd_disk, 0, LOGBLKS * B);
	logw w{CIRC_OFF};
	raw_record(w, WAPBL_WC_BLOCKS, 4 * B, 3, B, 3);
	raw_record(w, WAPBL_WC_REVOCATIONS, B, 1, 2 * B, 0);
	put_header(0, 1, w.off, CIRC_OFF);
	put_header(1, 0, 0, 0);
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT_EQ(replay(&wr), 0);
	KT_EXPECT_EQ(replayed(wr, HOME), 0);
	KT_EXPECT_EQ(replayed(wr, HOME + 1), 0);
	KT_EXPECT_EQ(replayed(wr, HOME + 2), 0x33);
	replay_close(wr);
	// Entries past a record's count are not its own.
	memset(tbd_disk, 0, LOGBLKS * B);
	w = logw{CIRC_OFF};
	raw_record(w, WAPBL_WC_BLOCKS, 3 * B, 2, B, 2);
	int64_t rev = w.off;
	raw_record(w, WAPBL_WC_REVOCATIONS, B, 2, B, 0);
	((struct wapbl_wc_blocklist *)(tbd_disk + rev))->wc_blkcount = 1;
	put_header(0, 1, w.off, CIRC_OFF);
	KT_ASSERT_EQ(replay(&wr), 0);
	KT_EXPECT_EQ(replayed(wr, HOME), 0);
	KT_EXPECT_EQ(replayed(wr, HOME + 1), 0x22);
	replay_close(wr);
}

KTEST(wapbl, a_log_written_by_an_independent_writer_replays_as_it_expects)
{
	bio_boot(8192);
	memset(tbd_disk, 0, sizeof(tbd_disk));
	for (const auto &g : wapbl_golden_log)
		memcpy(tbd_disk + g.sector * B, g.data, B);
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	KT_EXPECT_EQ(wr->wr_generation, 9u);
	for (const auto &e : wapbl_golden_expect)
		KT_EXPECT_EQ(replayed(wr, e.blk), e.fill);
	KT_ASSERT(wr->wr_inodescnt == (int)(sizeof(wapbl_golden_inodes) / sizeof(uint32_t)));
	for (int i = 0; i < wr->wr_inodescnt; i++)
		KT_EXPECT_EQ(wr->wr_inodes[i].wr_inumber, wapbl_golden_inodes[i]);
	struct vnode *dev = bio_vnode();
	KT_EXPECT_EQ(wapbl_replay_write(wr, dev), 0);
	for (const auto &e : wapbl_golden_expect)
		KT_EXPECT_EQ(tbd_disk[e.blk * B + B - 1], e.fill);
	replay_close(wr);
}

// The writer.

namespace {

constexpr daddr_t WLOGBLKS = 256;
bool drop_home;
int log_writes, crossings, home_writes;

// Log transfers are checked against 64 KiB device boundaries; home writes
// can be lost as in a crash.
void
rec_strategy(struct buf *bp)
{
	if (!(bp->b_flags & B_READ)) {
		if (bp->b_blkno < WLOGBLKS) {
			log_writes++;
			if ((bp->b_blkno % 128) * 512 + bp->b_bcount > 65536)
				crossings++;
		} else {
			home_writes++;
			if (drop_home) {
				bp->b_resid = 0;
				biodone(bp);
				return;
			}
		}
	}
	tbd_strategy(bp);
}

struct mount wmount;

struct wapbl *
start(struct vnode **vpp, int *errorp = nullptr, size_t count = WLOGBLKS)
{
	memset(tbd_disk, 0, sizeof(tbd_disk));
	struct vnode *vp = bio_vnode(rec_strategy);
	struct wapbl *wl = nullptr;
	int error = wapbl_start(&wl, &wmount, vp, 0, count, B, nullptr, nullptr, nullptr);
	if (errorp != nullptr)
		*errorp = error;
	if (error != 0)
		return nullptr;
	wmount.mnt_wapbl = wl;
	wmount.mnt_wapbl_op = &wapbl_ops;
	vp->v_mount = &wmount;
	*vpp = vp;
	return wl;
}

void
stop(struct wapbl *wl, struct vnode *vp)
{
	KT_EXPECT_EQ(wapbl_stop(wl, 0), 0);
	wmount.mnt_wapbl = nullptr;
	vp->v_mount = nullptr;
}

void
log_block(struct vnode *vp, daddr_t blk, uint8_t fill)
{
	struct buf *bp = getblk(vp, blk, B, 0, 0);
	memset(bp->b_data, fill, B);
	bdwrite(bp);
}

// Finds child name under the node at name[0..len) and returns its number.
int
wapbl_sysctl_child(int *name, u_int len, const char *child)
{
	static struct sysctlnode nodes[64];
	size_t sz = sizeof(nodes);
	name[len] = CTL_QUERY;
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(name, len + 1, nodes, &sz, &q, sizeof(q), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < sz / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, child) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

// Sets vfs.wapbl.<leaf> through the sysctl tree.
int
wapbl_sysctl(const char *leaf, int value)
{
	int name[4] = {CTL_VFS};
	if ((name[1] = wapbl_sysctl_child(name, 1, "wapbl")) < 0)
		return ENOENT;
	if ((name[2] = wapbl_sysctl_child(name, 2, leaf)) < 0)
		return ENOENT;
	return old_sysctl(name, 3, nullptr, nullptr, &value, sizeof(value), nullptr);
}

struct wapbl_state
state(struct wapbl *wl)
{
	struct wapbl_state ws;
	wapbl_getstate(wl, &ws);
	return ws;
}

} // namespace

KTEST(wapbl, a_log_under_64k_is_refused_and_a_new_log_holds_both_generations)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	int error = 0;
	KT_EXPECT(start(&vp, &error, 127) == nullptr);
	KT_EXPECT_EQ(error, ENOSPC);

	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);
	const struct wapbl_wc_header *s0 = (const struct wapbl_wc_header *)tbd_disk;
	const struct wapbl_wc_header *s1 = (const struct wapbl_wc_header *)(tbd_disk + B);
	KT_EXPECT_EQ(s0->wc_type, WAPBL_WC_HEADER);
	KT_EXPECT_EQ(s1->wc_type, WAPBL_WC_HEADER);
	KT_EXPECT_EQ(s0->wc_generation, 0u);
	KT_EXPECT_EQ(s1->wc_generation, 1u);
	KT_EXPECT_EQ(s0->wc_circ_off, CIRC_OFF);
	KT_EXPECT_EQ(s0->wc_circ_size, CIRC_SIZE);
	KT_EXPECT_EQ(s0->wc_head, 0);
	stop(wl, vp);
}

KTEST(wapbl, a_flush_commits_then_writes_home_and_empties_the_log)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);

	// Nothing to commit and no waiting: no writer lock.
	uint64_t locks = state(wl).ws_flush_writer_locks;
	KT_EXPECT_EQ(wapbl_flush(wl, 0), 0);
	KT_EXPECT_EQ(state(wl).ws_flush_writer_locks, locks);

	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	log_block(vp, HOME, 0x41);
	log_block(vp, HOME + 3, 0x42);
	// A synchronous write of a journaled buffer is only delayed.
	struct buf *bp = getblk(vp, HOME + 4, B, 0, 0);
	memset(bp->b_data, 0x43, B);
	KT_EXPECT_EQ(bwrite(bp), 0);
	wapbl_end(wl);
	KT_EXPECT_EQ(state(wl).ws_bufcount, 3);
	KT_EXPECT_EQ(home_writes, 0);

	// Every log transfer is charged to the flushing process as block
	// output; the home writes go through the buffer cache, not the log.
	struct pstats *ps = proc_stats();
	const int32_t oublock = ps->p_ru.ru_oublock, inblock = ps->p_ru.ru_inblock;
	const int logw = log_writes;
	int ioctls = bio_ioctls;
	KT_EXPECT_EQ(wapbl_flush(wl, 1), 0);
	KT_EXPECT(log_writes > logw);
	KT_EXPECT_EQ(ps->p_ru.ru_oublock - oublock, log_writes - logw);
	KT_EXPECT_EQ(ps->p_ru.ru_inblock, inblock);
	KT_EXPECT(bio_ioctls - ioctls >= 2);
	KT_EXPECT_EQ(bio_last_ioctl, DIOCSYNCCACHE);
	struct wapbl_state ws = state(wl);
	KT_EXPECT_EQ(ws.ws_bufcount, 0);
	KT_EXPECT_EQ(ws.ws_head, 0);
	KT_EXPECT_EQ(ws.ws_tail, 0);
	KT_EXPECT_EQ(home_writes, 3);
	KT_EXPECT_EQ(tbd_disk[HOME * B], 0x41);
	KT_EXPECT_EQ(tbd_disk[(HOME + 4) * B], 0x43);
	KT_EXPECT_EQ(crossings, 0);
	// The records went to the log: the first block record names the blocks.
	const struct wapbl_wc_blocklist *rec = (const struct wapbl_wc_blocklist *)(tbd_disk + CIRC_OFF);
	KT_EXPECT_EQ(rec->wc_type, WAPBL_WC_BLOCKS);
	KT_EXPECT_EQ(rec->wc_blkcount, 3);
	KT_EXPECT_EQ(rec->wc_len, 4 * B);

	// Without the cache tunable (vfs.wapbl.flush_disk_cache) no cache
	// flush is sent.
	KT_ASSERT_EQ(wapbl_sysctl("flush_disk_cache", 0), 0);
	KT_EXPECT_EQ(wapbl_flush_disk_cache, 0);
	ioctls = bio_ioctls;
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	log_block(vp, HOME, 0x44);
	wapbl_end(wl);
	KT_EXPECT_EQ(wapbl_flush(wl, 1), 0);
	KT_EXPECT_EQ(bio_ioctls, ioctls);
	wapbl_flush_disk_cache = 1;
	stop(wl, vp);
}

KTEST(wapbl, registered_inodes_stay_in_the_log_and_stop_refuses_them)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	log_block(vp, HOME, 0x51);
	wapbl_register_inode(wl, 77, 0100600);
	wapbl_register_inode(wl, 77, 0100600);
	wapbl_end(wl);
	KT_EXPECT_EQ(wapbl_flush(wl, 1), 0);
	struct wapbl_state ws = state(wl);
	KT_EXPECT_EQ(ws.ws_inohashcnt, 1);
	KT_EXPECT(ws.ws_head != 0 && ws.ws_tail != 0);
	KT_EXPECT_EQ(ws.ws_reserved_bytes, (size_t)B);
	KT_EXPECT_EQ(wapbl_stop(wl, 0), EBUSY);

	// What a replay of this log finds: the inode, no blocks.
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	KT_EXPECT_EQ(wr->wr_blkhashcnt, 0);
	KT_ASSERT(wr->wr_inodescnt == 1);
	KT_EXPECT_EQ(wr->wr_inodes[0].wr_inumber, 77u);
	replay_close(wr);

	wapbl_unregister_inode(wl, 77, 0100600);
	stop(wl, vp);
}

KTEST(wapbl, transactions_around_the_log_end_replay_when_home_writes_are_lost)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);
	constexpr int N = 20;
	const int64_t txlen = N * B + B + B;
	bool wrapped = false;
	int t;
	for (t = 1; t < 100 && !wrapped; t++) {
		struct wapbl_state ws = state(wl);
		int64_t start_off = ws.ws_head != 0 ? ws.ws_head : CIRC_OFF;
		if (start_off + txlen > CIRC_END) {
			wrapped = true;
			drop_home = true;
		}
		KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
		for (int i = 0; i < N; i++)
			log_block(vp, HOME + i, (uint8_t)t);
		wapbl_end(wl);
		KT_ASSERT(wapbl_flush(wl, 0) == 0);
	}
	KT_ASSERT(wrapped);
	const int last = t - 1;
	KT_EXPECT(last > 2);
	KT_EXPECT_EQ(crossings, 0);

	struct wapbl_replay *wr = nullptr;
	KT_ASSERT(replay(&wr) == 0);
	for (int i = 0; i < N; i++)
		KT_EXPECT_EQ(replayed(wr, HOME + i), last);
	struct vnode *dev = bio_vnode();
	KT_EXPECT_EQ(wapbl_replay_write(wr, dev), 0);
	KT_EXPECT_EQ(tbd_disk[(HOME + N - 1) * B], (uint8_t)last);
	replay_close(wr);
	drop_home = false;
	stop(wl, vp);
}

KTEST(wapbl, a_full_deallocation_list_refuses_more_instead_of_stopping)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);
	const int lim = state(wl).ws_dealloclim;
	KT_ASSERT(lim >= 2);
	for (int i = 0; i < lim; i++)
		KT_EXPECT(wapbl_try_register_deallocation(wl, HOME + i, B));
	KT_EXPECT(!wapbl_try_register_deallocation(wl, HOME + lim, B));
	KT_EXPECT_EQ(state(wl).ws_dealloccnt, lim);
	wapbl_discard(wl);
	KT_EXPECT_EQ(state(wl).ws_dealloccnt, 0);
	stop(wl, vp);
}

// The writer's geometry from the log's size and the file system's block:
// the circular area after the two headers, and a deallocation list of
// half the log's buffers in file-system blocks, never under two.
KTEST(wapbl, the_writers_area_and_deallocation_limit_follow_the_log_size)
{
	bio_boot(8192);
	static const struct {
		size_t count;
		uint32_t bsize;		// the mount's block size (0: none said, 8 KiB)
		int64_t circ;
		int lim;
	} cases[] = {
		{128, 4096, 126 * B, 7},	// 61440 bytes of buffers
		{128, 0, 126 * B, 3},
		{128, 8192, 126 * B, 3},
		{128, 16384, 126 * B, 2},
		{128, 65536, 126 * B, 2},
		{129, 8192, 127 * B, 3},
		{144, 8192, 142 * B, 4},	// 69632 bytes
		{130, 4096, 128 * B, 8},	// 65536 bytes: whole pages
	};
	for (const auto &c : cases) {
		wmount.mnt_stat.f_bsize = c.bsize;
		struct vnode *vp = nullptr;
		struct wapbl *wl = start(&vp, nullptr, c.count);
		KT_ASSERT(wl != nullptr);
		struct wapbl_state ws = state(wl);
		KT_EXPECT_EQ(ws.ws_circ_off, 2 * B);
		KT_EXPECT_EQ(ws.ws_circ_size, c.circ);
		KT_EXPECT_EQ(ws.ws_dealloclim, c.lim);
		for (int i = 0; i < c.lim; i++)
			KT_EXPECT(wapbl_try_register_deallocation(wl, HOME + i, B));
		KT_EXPECT(!wapbl_try_register_deallocation(wl, HOME + c.lim, B));
		wapbl_discard(wl);
		stop(wl, vp);
	}
	wmount.mnt_stat.f_bsize = 0;
}

// The writer's records read back as a reader must take them: the header
// slot of the larger generation, then each record from its tail to its
// head around the circular area, every field and the zeros after the
// entries checked.

namespace {

constexpr int MAXENT = 128;

struct logview {
	struct wapbl_wc_header h;
	int slot;
	int nblk, blkrecs;
	int64_t blk[MAXENT];
	int32_t blen[MAXENT];
	int bfill[MAXENT];		// the byte filling that block's data, -1 if not one
	int blkrec_count[8];
	int nrev, revrecs;
	int64_t rev[MAXENT];
	int32_t rlen[MAXENT];
	int nino, inorecs;
	uint32_t ino[MAXENT], imode[MAXENT];
	uint32_t iclear[8];
	int ends_at_head;
	int zeros_ok;			// the bytes after each record's entries are zero
};

// Bytes of the circular area from log offset off (the log starts at
// device block 0, so log offsets are device byte offsets).
void
circ_copy(const struct wapbl_wc_header &h, int64_t off, void *dst, size_t len)
{
	uint8_t *d = (uint8_t *)dst;
	const int64_t end = h.wc_circ_off + h.wc_circ_size;
	while (len > 0) {
		if (off >= end)
			off = h.wc_circ_off;
		size_t n = MIN(len, (size_t)(end - off));
		memcpy(d, tbd_disk + off, n);
		d += n;
		len -= n;
		off += (int64_t)n;
	}
}

bool
zero_from(const uint8_t *p, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		if (p[i] != 0)
			return false;
	return true;
}

void
read_log(struct logview *v, size_t bs)
{
	memset(v, 0, sizeof(*v));
	v->zeros_ok = 1;
	struct wapbl_wc_header a, b;
	memcpy(&a, tbd_disk, sizeof(a));
	memcpy(&b, tbd_disk + bs, sizeof(b));
	v->slot = b.wc_generation > a.wc_generation ? 1 : 0;
	v->h = v->slot ? b : a;
	if (!zero_from(tbd_disk + v->slot * bs, sizeof(a), bs))
		v->zeros_ok = 0;
	const int64_t end = v->h.wc_circ_off + v->h.wc_circ_size;
	int64_t off = v->h.wc_tail;
	static uint8_t rec[4096], data[4096];
	for (int n = 0; off != 0 && off != v->h.wc_head && n < 16; n++) {
		circ_copy(v->h, off, rec, bs);
		const struct wapbl_wc_null *wn = (const struct wapbl_wc_null *)rec;
		if (wn->wc_type == WAPBL_WC_BLOCKS || wn->wc_type == WAPBL_WC_REVOCATIONS) {
			const struct wapbl_wc_blocklist *wc = (const struct wapbl_wc_blocklist *)rec;
			const struct wapbl_wc_block *ent = (const struct wapbl_wc_block *)(wc + 1);
			const bool blocks = wc->wc_type == WAPBL_WC_BLOCKS;
			if (wc->wc_unused != 0 || !zero_from(rec, 16 + 16 * (size_t)wc->wc_blkcount, bs))
				v->zeros_ok = 0;
			if (blocks && v->blkrecs < 8)
				v->blkrec_count[v->blkrecs] = wc->wc_blkcount;
			if (blocks)
				v->blkrecs++;
			else
				v->revrecs++;
			int64_t doff = off + (int64_t)bs;
			for (int i = 0; i < wc->wc_blkcount && i < MAXENT; i++) {
				if (ent[i].wc_unused != 0)
					v->zeros_ok = 0;
				if (!blocks) {
					if (v->nrev < MAXENT) {
						v->rev[v->nrev] = ent[i].wc_daddr;
						v->rlen[v->nrev++] = ent[i].wc_dlen;
					}
					continue;
				}
				if (v->nblk >= MAXENT || ent[i].wc_dlen <= 0 ||
				    ent[i].wc_dlen > (int32_t)sizeof(data))
					return;
				circ_copy(v->h, doff >= end ? doff - v->h.wc_circ_size : doff, data,
				    (size_t)ent[i].wc_dlen);
				doff += ent[i].wc_dlen;
				int fill = data[0];
				for (int k = 1; k < ent[i].wc_dlen; k++)
					if (data[k] != data[0])
						fill = -1;
				v->blk[v->nblk] = ent[i].wc_daddr;
				v->blen[v->nblk] = ent[i].wc_dlen;
				v->bfill[v->nblk++] = fill;
			}
		} else if (wn->wc_type == WAPBL_WC_INODES) {
			const struct wapbl_wc_inodelist *wc = (const struct wapbl_wc_inodelist *)rec;
			const struct wapbl_wc_inode *ent = (const struct wapbl_wc_inode *)(wc + 1);
			if (!zero_from(rec, 16 + 8 * (size_t)wc->wc_inocnt, bs))
				v->zeros_ok = 0;
			if (v->inorecs < 8)
				v->iclear[v->inorecs] = wc->wc_clear;
			v->inorecs++;
			for (uint32_t i = 0; i < wc->wc_inocnt && v->nino < MAXENT; i++) {
				v->ino[v->nino] = ent[i].wc_inumber;
				v->imode[v->nino++] = ent[i].wc_imode;
			}
		} else
			return;
		off += wn->wc_len;
		if (off >= end)
			off -= v->h.wc_circ_size;
	}
	v->ends_at_head = off == v->h.wc_head;
}

void
log_sized(struct vnode *vp, daddr_t blk, int size, uint8_t fill)
{
	struct buf *bp = getblk(vp, blk, size, 0, 0);
	memset(bp->b_data, fill, (size_t)size);
	bdwrite(bp);
}

} // namespace

KTEST(wapbl, the_writers_records_from_tail_to_head_field_by_field_across_the_log_end)
{
	static const struct {
		int bs;			// the log's block
		int nbuf;		// buffers a transaction, each one log block
		int blkrecs;		// block records they take
	} cases[] = {
		{512, 40, 2},		// 31 entries a record, then 9
		{2048, 8, 1},
	};
	bio_boot(8192);
	for (const auto &c : cases) {
		memset(tbd_disk, 0, sizeof(tbd_disk));
		const size_t count = 65536 / (size_t)c.bs;
		struct vnode *vp = bio_vnode(rec_strategy);
		struct wapbl *wl = nullptr;
		KT_ASSERT_EQ(wapbl_start(&wl, &wmount, vp, 0, count, (size_t)c.bs, nullptr, nullptr,
		    nullptr), 0);
		wmount.mnt_wapbl = wl;
		wmount.mnt_wapbl_op = &wapbl_ops;
		vp->v_mount = &wmount;
		const int64_t circ_off = 2 * c.bs, circ_size = 65536 - 2 * c.bs;
		const int bph = wapbl_blocks_per_record(c.bs);
		const int64_t txlen = (int64_t)c.nbuf * c.bs + (int64_t)c.blkrecs * c.bs + c.bs + c.bs;
		int shift = 0;
		while ((1 << shift) < c.bs)
			shift++;
		int64_t tail = circ_off;
		for (int t = 1; t <= 4; t++) {
			KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
			const daddr_t base = HOME + t * 256;
			for (int i = 0; i < c.nbuf; i++)
				log_sized(vp, base + i * (c.bs / B), c.bs, (uint8_t)(t * 50 + i));
			for (int j = 0; j < 3; j++)
				wapbl_register_deallocation(wl, HOME + 4096 + t * 16 + j, c.bs * (j + 1));
			wapbl_register_inode(wl, (ino_t)(t * 10), 0100600);
			wapbl_end(wl);
			KT_ASSERT_EQ(wapbl_flush(wl, 0), 0);

			struct logview v;
			read_log(&v, (size_t)c.bs);
			int64_t head = tail + txlen;
			if (head >= circ_off + circ_size)
				head -= circ_size;
			KT_EXPECT_EQ(v.h.wc_type, WAPBL_WC_HEADER);
			KT_EXPECT_EQ(v.h.wc_len, c.bs);
			KT_EXPECT_EQ(v.h.wc_checksum, 0u);
			KT_EXPECT_EQ(v.h.wc_generation, (uint32_t)t);
			KT_EXPECT_EQ(v.slot, t % 2);
			KT_EXPECT_EQ(v.h.wc_version, WAPBL_VERSION);
			KT_EXPECT_EQ(v.h.wc_log_dev_bshift, (uint32_t)shift);
			KT_EXPECT_EQ(v.h.wc_fs_dev_bshift, (uint32_t)shift);
			KT_EXPECT_EQ(v.h.wc_fsid[0], 0);
			KT_EXPECT_EQ(v.h.wc_fsid[1], 0);
			KT_EXPECT_EQ(v.h.wc_circ_off, circ_off);
			KT_EXPECT_EQ(v.h.wc_circ_size, circ_size);
			KT_EXPECT_EQ(v.h.wc_tail, tail);
			KT_EXPECT_EQ(v.h.wc_head, head);
			struct wapbl_state ws = state(wl);
			KT_EXPECT_EQ(ws.ws_head, head);
			KT_EXPECT_EQ(ws.ws_tail, tail);
			KT_EXPECT_EQ(ws.ws_generation, (uint32_t)t + 1);
			KT_EXPECT(v.ends_at_head);
			KT_EXPECT(v.zeros_ok);

			// Every logged block once, with its own data.
			KT_EXPECT_EQ(v.blkrecs, c.blkrecs);
			for (int r = 0; r < c.blkrecs && r < 8; r++)
				KT_EXPECT_EQ(v.blkrec_count[r], MIN(bph, c.nbuf - r * bph));
			KT_ASSERT_EQ(v.nblk, c.nbuf);
			bool seen[64] = {};
			for (int k = 0; k < v.nblk; k++) {
				const int i = (int)((v.blk[k] - base) / (c.bs / B));
				KT_ASSERT(i >= 0 && i < c.nbuf && v.blk[k] == base + i * (c.bs / B));
				KT_EXPECT(!seen[i]);
				seen[i] = true;
				KT_EXPECT_EQ(v.blen[k], c.bs);
				KT_EXPECT_EQ(v.bfill[k], t * 50 + i);
			}
			// The deallocations in their order, then the inodes, the first
			// record clearing the list before it.
			KT_EXPECT_EQ(v.revrecs, 1);
			KT_ASSERT_EQ(v.nrev, 3);
			for (int j = 0; j < 3; j++) {
				KT_EXPECT_EQ(v.rev[j], HOME + 4096 + t * 16 + j);
				KT_EXPECT_EQ(v.rlen[j], c.bs * (j + 1));
			}
			KT_EXPECT_EQ(v.inorecs, 1);
			KT_EXPECT_EQ(v.iclear[0], 1u);
			KT_ASSERT_EQ(v.nino, t);
			for (int k = 0; k < v.nino; k++) {
				KT_EXPECT_EQ(v.ino[k] % 10, 0u);
				KT_EXPECT(v.ino[k] >= 10 && v.ino[k] <= (uint32_t)t * 10);
				KT_EXPECT_EQ(v.imode[k], 0100600u);
			}
			// Once its home writes are done, the next commit frees this
			// transaction.
			for (int k = 0; k < 1000 && state(wl).ws_reclaimable_bytes < (size_t)txlen; k++)
				(void)kpause("whome", false, 1, nullptr);
			KT_EXPECT_EQ(state(wl).ws_reclaimable_bytes, (size_t)txlen);
			tail = head;
		}
		// The third transaction ran past the end of the area and the
		// fourth's commit took the tail past it too; the reader takes
		// exactly the fourth.
		KT_EXPECT(circ_off + 3 * txlen > circ_off + circ_size);
		KT_EXPECT_EQ(crossings, 0);
		struct wapbl_replay *wr = nullptr;
		KT_ASSERT_EQ(wapbl_replay_start(&wr, bio_vnode(), 0, count, (size_t)c.bs), 0);
		static uint8_t got[2048];
		for (int i = 0; i < c.nbuf; i++) {
			const daddr_t b4 = HOME + 4 * 256 + i * (c.bs / B);
			KT_EXPECT(wapbl_replay_can_read(wr, b4, c.bs));
			KT_EXPECT(!wapbl_replay_can_read(wr, b4 - 512, c.bs));
			memset(got, 0, sizeof(got));
			KT_EXPECT_EQ(wapbl_replay_read(wr, got, b4, c.bs), 0);
			KT_EXPECT(got[0] == 4 * 50 + i && got[c.bs - 1] == 4 * 50 + i);
		}
		KT_EXPECT_EQ(wr->wr_inodescnt, 4);
		replay_close(wr);
		for (int t = 1; t <= 4; t++)
			wapbl_unregister_inode(wl, (ino_t)(t * 10), 0100600);
		stop(wl, vp);
	}
}

// Each field of the newer header one below, at and one above what the log
// allows: an acceptable slot 1 (generation 2) shows its transaction (fill
// 2), a refused one leaves the older slot 0 (fill 1).
KTEST(wapbl, every_header_field_at_its_bounds_decides_the_slot)
{
	bio_boot(8192);
	enum { TYPE, VERSION, LEN, CIRC_OFFSET, LOG_SHIFT, FS_SHIFT, FS_SHIFT_64K, CIRC, HEAD, TAIL };
	static const struct {
		int field;
		int64_t value;
		int want;
	} cases[] = {
		{TYPE, WAPBL_WC_HEADER + 1, 1},
		{TYPE, WAPBL_WC_BLOCKS, 1},
		{VERSION, 0, 1},
		{VERSION, 2, 1},
		{LEN, B - 1, 1},
		{LEN, B + 1, 1},
		{LEN, 2 * B, 1},
		{CIRC_OFFSET, CIRC_OFF - B, 1},
		{CIRC_OFFSET, CIRC_OFF + B, 1},
		{LOG_SHIFT, 8, 1},
		{LOG_SHIFT, 10, 1},
		{LOG_SHIFT, 41, 1},		// 41 & 31 is 9, still refused
		{FS_SHIFT, 8, 1},
		{FS_SHIFT, 9, 2},
		{FS_SHIFT, 16, 1},		// the area is no whole number of 64 KiB
		{FS_SHIFT, 17, 1},
		// 64 KiB blocks over an area of one: accepted, but no record of
		// 512-byte blocks is then whole.
		{FS_SHIFT_64K, 16, -1},
		{CIRC, 0, 1},
		{CIRC, -B, 1},
		{CIRC, 6 * B, 1},		// the head would be the area's end
		{CIRC, 7 * B, 2},
		{CIRC, CIRC_SIZE - 1, 1},
		{CIRC, CIRC_SIZE, 2},
		{CIRC, CIRC_SIZE + B, 1},	// one block past the log
		{HEAD, 0, 1},			// head without a tail
		{HEAD, CIRC_OFF - 1, 1},
		{HEAD, CIRC_END, 1},
		{HEAD, CIRC_END - 1, -1},	// inside: accepted, but no record ends there
		{TAIL, 0, 1},
		{TAIL, CIRC_OFF - 1, 1},
		{TAIL, CIRC_END, 1},
	};
	for (const auto &c : cases) {
		memset(tbd_disk, 0, LOGBLKS * B);
		const int64_t t0 = CIRC_OFF, h0 = one_transaction(t0, 1);
		const int64_t t1 = h0, h1 = one_transaction(t1, 2);
		put_header(0, 1, h0, t0);
		put_header(1, 2, h1, t1);
		struct wapbl_wc_header *wc = (struct wapbl_wc_header *)(tbd_disk + B);
		switch (c.field) {
		case TYPE:
			wc->wc_type = (uint32_t)c.value;
			break;
		case VERSION:
			wc->wc_version = (uint32_t)c.value;
			break;
		case LEN:
			wc->wc_len = (int32_t)c.value;
			break;
		case CIRC_OFFSET:
			wc->wc_circ_off = c.value;
			break;
		case LOG_SHIFT:
			wc->wc_log_dev_bshift = (uint32_t)c.value;
			break;
		case FS_SHIFT:
			wc->wc_fs_dev_bshift = (uint32_t)c.value;
			break;
		case FS_SHIFT_64K:
			wc->wc_fs_dev_bshift = (uint32_t)c.value;
			wc->wc_circ_size = 65536;
			break;
		case CIRC:
			wc->wc_circ_size = c.value;
			break;
		case HEAD:
			wc->wc_head = c.value;
			if (c.value == 0)
				wc->wc_tail = t1;
			break;
		case TAIL:
			wc->wc_tail = c.value;
			break;
		}
		struct wapbl_replay *wr = nullptr;
		const int error = replay(&wr);
		char what[48];
		snprintf(what, sizeof(what), "field %d value %lld", c.field, (long long)c.value);
		if (c.want < 0) {
			if (error == 0) {
				ktest_fail_strings(__FILE__, __LINE__, "replay accepted", what, "");
				replay_close(wr);
			}
			continue;
		}
		if (error != 0) {
			ktest_fail_strings(__FILE__, __LINE__, "replay failed", what, "");
			continue;
		}
		if (replayed(wr, HOME) != c.want)
			ktest_fail_strings(__FILE__, __LINE__, "wrong slot replayed", what, "");
		replay_close(wr);
	}
}

// The writer's and the reader's log parameters at their bounds.
KTEST(wapbl, log_offsets_block_sizes_and_lengths_at_their_bounds)
{
	bio_boot(8192);
	static const struct {
		daddr_t off;
		size_t count, bs;
		int want;
	} starts[] = {
		{-1, 256, 512, EINVAL},
		{0, 256, 256, EINVAL},
		{0, 256, 768, EINVAL},
		{0, 64, 1536, EINVAL},		// a sector multiple, no power of two
		{0, 2, 131072, EINVAL},		// more than the writer's buffer
		{0, 128, 512, 0},		// 64 KiB exactly
		{0, 127, 512, ENOSPC},
		{0, 64, 1024, 0},
		{0, 63, 1024, ENOSPC},
		{0, 4, 65536, 0},
		{8, 128, 512, 0},		// the log a little way in
	};
	for (const auto &s : starts) {
		memset(tbd_disk, 0, sizeof(tbd_disk));
		struct vnode *vp = bio_vnode(rec_strategy);
		struct wapbl *wl = nullptr;
		const int error = wapbl_start(&wl, &wmount, vp, s.off, s.count, s.bs, nullptr,
		    nullptr, nullptr);
		char what[48];
		snprintf(what, sizeof(what), "off %lld count %zu bs %zu", (long long)s.off, s.count,
		    s.bs);
		if (error != s.want)
			ktest_fail_strings(__FILE__, __LINE__, "wapbl_start", what, "");
		if (error != 0)
			continue;
		// Both header slots at the log's offset, the area after them.
		const struct wapbl_wc_header *h0 =
		    (const struct wapbl_wc_header *)(tbd_disk + s.off * B);
		const struct wapbl_wc_header *h1 =
		    (const struct wapbl_wc_header *)(tbd_disk + s.off * B + s.bs);
		KT_EXPECT_EQ(h0->wc_type, WAPBL_WC_HEADER);
		KT_EXPECT_EQ(h1->wc_type, WAPBL_WC_HEADER);
		KT_EXPECT_EQ(h1->wc_generation, 1u);
		KT_EXPECT_EQ(h0->wc_len, (int32_t)s.bs);
		KT_EXPECT_EQ(h0->wc_circ_off, (int64_t)(2 * s.bs));
		KT_EXPECT_EQ(h0->wc_circ_size, (int64_t)((s.count - 2) * s.bs));
		KT_EXPECT_EQ(h0->wc_head, 0);
		KT_EXPECT_EQ(h0->wc_tail, 0);
		if (s.off != 0)
			KT_EXPECT_EQ(*(const uint32_t *)tbd_disk, 0u);
		// The reader takes the same log back, and nothing to replay.
		struct wapbl_replay *wr = nullptr;
		if (2 * s.bs <= 65536) {
			KT_EXPECT_EQ(wapbl_replay_start(&wr, bio_vnode(), s.off, s.count, s.bs), 0);
			if (wr != nullptr) {
				KT_EXPECT_EQ(wr->wr_generation, 1u);
				KT_EXPECT_EQ(wr->wr_inodescnt, 0);
				replay_close(wr);
			}
		} else
			KT_EXPECT_EQ(wapbl_replay_start(&wr, bio_vnode(), s.off, s.count, s.bs),
			    EINVAL);
		wmount.mnt_wapbl = wl;
		vp->v_mount = &wmount;
		stop(wl, vp);
	}
	struct wapbl_replay *wr = nullptr;
	KT_EXPECT_EQ(wapbl_replay_start(&wr, bio_vnode(), -1, 256, 512), EINVAL);
	KT_EXPECT_EQ(wapbl_replay_start(&wr, bio_vnode(), 0, 256, 256), EINVAL);
	KT_EXPECT_EQ(wapbl_replay_start(&wr, bio_vnode(), 0, 256, 768), EINVAL);
	KT_EXPECT(wr == nullptr);
}

// A log whose file-system blocks are larger than its own: a data block
// that starts one log block before the end of the area is read in two
// pieces, the end of the area and then its start, by the replay's reads
// and by its writes home.
KTEST(wapbl, a_data_block_running_past_the_area_end_is_read_in_two_pieces)
{
	bio_boot(8192);
	memset(tbd_disk, 0, LOGBLKS * B);
	constexpr int FSB = 2 * B;
	static_assert(CIRC_SIZE % FSB == 0);
	const int64_t tail = CIRC_END - 2 * B;
	logw w{tail};
	uint8_t rec[B];
	memset(rec, 0, B);
	struct wapbl_wc_blocklist *wc = (struct wapbl_wc_blocklist *)rec;
	struct wapbl_wc_block *ent = (struct wapbl_wc_block *)(wc + 1);
	wc->wc_type = WAPBL_WC_BLOCKS;
	wc->wc_len = B + FSB;
	wc->wc_blkcount = 1;
	ent[0].wc_daddr = HOME;
	ent[0].wc_dlen = FSB;
	w.put(rec, B);
	uint8_t data[FSB];
	memset(data, 0x11, B);
	memset(data + B, 0x22, B);
	w.put(data, FSB);
	KT_EXPECT_EQ(w.off, CIRC_OFF + B);
	w.inodes(true, 0, nullptr);
	put_header(0, 1, w.off, tail);
	((struct wapbl_wc_header *)tbd_disk)->wc_fs_dev_bshift = 10;
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT_EQ(replay(&wr), 0);
	KT_EXPECT(wapbl_replay_can_read(wr, HOME, FSB));
	KT_EXPECT(!wapbl_replay_can_read(wr, HOME + 2, FSB));
	uint8_t got[FSB];
	memset(got, 0, sizeof(got));
	KT_EXPECT_EQ(wapbl_replay_read(wr, got, HOME, FSB), 0);
	KT_EXPECT(memcmp(got, data, FSB) == 0);
	KT_EXPECT_EQ(wapbl_replay_write(wr, bio_vnode()), 0);
	KT_EXPECT(memcmp(tbd_disk + HOME * B, data, FSB) == 0);
	replay_close(wr);
}

// A transaction that needs exactly the space left: the written-home one
// before it is truncated away first (a commit of its own), and the new one
// then starts the area afresh.
KTEST(wapbl, a_transaction_that_exactly_fills_the_free_space_truncates_first)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp, nullptr, 128);
	KT_ASSERT(wl != nullptr);
	const int64_t circ = 126 * B;
	// 40 blocks, two block records and the inode record: 43 log blocks.
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	for (int i = 0; i < 40; i++)
		log_block(vp, HOME + i, (uint8_t)(i + 1));
	wapbl_end(wl);
	KT_ASSERT_EQ(wapbl_flush(wl, 0), 0);
	const int64_t f1 = 43 * B;
	struct wapbl_state ws = state(wl);
	KT_EXPECT_EQ(ws.ws_tail, CIRC_OFF);
	KT_EXPECT_EQ(ws.ws_head, CIRC_OFF + f1);
	KT_EXPECT_EQ(ws.ws_generation, 2u);
	for (int k = 0; k < 1000 && state(wl).ws_reclaimable_bytes < (size_t)f1; k++)
		(void)kpause("whome", false, 1, nullptr);
	KT_ASSERT_EQ(state(wl).ws_reclaimable_bytes, (size_t)f1);
	// 79 blocks, three block records and the inode record: the other 83
	// log blocks exactly.
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	for (int i = 0; i < 79; i++)
		log_block(vp, HOME + 100 + i, (uint8_t)(i + 101));
	wapbl_end(wl);
	KT_ASSERT_EQ(wapbl_flush(wl, 0), 0);
	ws = state(wl);
	KT_EXPECT_EQ(ws.ws_generation, 4u);
	KT_EXPECT_EQ(ws.ws_tail, CIRC_OFF);
	KT_EXPECT_EQ(ws.ws_head, CIRC_OFF + circ - f1);
	struct logview v;
	read_log(&v, B);
	KT_EXPECT_EQ(v.h.wc_generation, 3u);
	KT_EXPECT_EQ(v.h.wc_tail, CIRC_OFF);
	KT_EXPECT_EQ(v.h.wc_head, CIRC_OFF + circ - f1);
	KT_EXPECT(v.ends_at_head);
	KT_EXPECT_EQ(v.blkrecs, 3);
	KT_ASSERT_EQ(v.nblk, 79);
	for (int k = 0; k < v.nblk; k++)
		KT_EXPECT_EQ(v.bfill[k], (int)(v.blk[k] - HOME + 1));
	stop(wl, vp);
}

namespace {

// A replayed log whose last inode record lists n inodes, and a writer
// started over it.
void
takeover(int n)
{
	static const uint32_t inos[] = {21, 22, 150};
	memset(tbd_disk, 0, LOGBLKS * B);
	logw w{CIRC_OFF + 4 * B};
	const int64_t tail = w.off;
	daddr_t blk[] = {HOME};
	uint8_t fill[] = {7};
	w.blocks(1, blk, fill);
	w.inodes(true, n, inos);
	const int64_t head = w.off;
	put_header(0, 41, head, tail);
	struct wapbl_replay *wr = nullptr;
	KT_ASSERT_EQ(replay(&wr), 0);
	KT_ASSERT_EQ(wr->wr_inodescnt, n);
	struct vnode *vp = bio_vnode(rec_strategy);
	struct wapbl *wl = nullptr;
	KT_ASSERT_EQ(wapbl_start(&wl, &wmount, vp, 0, LOGBLKS, B, wr, nullptr, nullptr), 0);
	replay_close(wr);
	wmount.mnt_wapbl = wl;
	wmount.mnt_wapbl_op = &wapbl_ops;
	vp->v_mount = &wmount;
	struct wapbl_state ws = state(wl);
	struct logview v;
	read_log(&v, B);
	if (n == 0) {
		// Nothing to keep: a fresh log, as if there had been none.
		KT_EXPECT_EQ(ws.ws_inohashcnt, 0);
		KT_EXPECT_EQ(ws.ws_generation, 1u);
		KT_EXPECT_EQ(ws.ws_head, 0);
		KT_EXPECT_EQ(ws.ws_tail, 0);
		KT_EXPECT_EQ(ws.ws_reserved_bytes, 0u);
		KT_EXPECT_EQ(v.h.wc_generation, 1u);
		KT_EXPECT_EQ(v.h.wc_head, 0);
		stop(wl, vp);
		return;
	}
	KT_EXPECT_EQ(ws.ws_inohashcnt, n);
	KT_EXPECT_EQ(ws.ws_generation, 43u);
	KT_EXPECT_EQ(ws.ws_tail, head);
	KT_EXPECT_EQ(ws.ws_head, head + B);
	KT_EXPECT_EQ(ws.ws_reserved_bytes, (size_t)B);
	KT_EXPECT_EQ(ws.ws_reclaimable_bytes, (size_t)B);
	KT_EXPECT_EQ(v.h.wc_generation, 42u);
	KT_EXPECT_EQ(v.slot, 0);
	KT_EXPECT_EQ(v.h.wc_tail, head);
	KT_EXPECT_EQ(v.h.wc_head, head + B);
	KT_EXPECT(v.ends_at_head);
	KT_EXPECT(v.zeros_ok);
	KT_EXPECT_EQ(v.nblk, 0);
	KT_EXPECT_EQ(v.inorecs, 1);
	KT_EXPECT_EQ(v.iclear[0], 1u);
	KT_ASSERT_EQ(v.nino, n);
	bool seen[3] = {};
	for (int k = 0; k < n; k++) {
		KT_EXPECT_EQ(v.imode[k], 0100644u);
		for (int i = 0; i < n; i++)
			seen[i] |= v.ino[k] == inos[i];
	}
	for (int i = 0; i < n; i++)
		KT_EXPECT(seen[i]);
	// Read again, the new log gives the same inodes back and no blocks.
	KT_ASSERT_EQ(replay(&wr), 0);
	KT_EXPECT_EQ(wr->wr_generation, 42u);
	KT_EXPECT_EQ(wr->wr_inodescnt, n);
	KT_EXPECT_EQ(replayed(wr, HOME), 0);
	replay_close(wr);
	for (int i = 0; i < n; i++)
		wapbl_unregister_inode(wl, inos[i], 0100644);
	stop(wl, vp);
}

} // namespace

// A new writer started over a replayed log that still lists open unlinked
// inodes takes them over: the next generation, the same inodes (numbers
// and modes) in one record written where the old list ended, its space
// kept. A list of none leaves a fresh log.
KTEST(wapbl, a_writer_over_a_replayed_log_keeps_its_open_unlinked_inodes)
{
	bio_boot(8192);
	static const int counts[] = {3, 1, 0};
	for (int n : counts)
		takeover(n);
}

namespace {

int64_t bad_read_blk = -1;

// Reads covering bad_read_blk fail.
void
bad_read_strategy(struct buf *bp)
{
	if ((bp->b_flags & B_READ) && bad_read_blk >= bp->b_blkno &&
	    bad_read_blk < bp->b_blkno + bp->b_bcount / B) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	tbd_strategy(bp);
}

} // namespace

// A log the device cannot read back: the replay fails with the device's
// error, at the headers and at any record.
KTEST(wapbl, a_log_that_cannot_be_read_fails_the_replay_with_the_devices_error)
{
	bio_boot(8192);
	memset(tbd_disk, 0, LOGBLKS * B);
	const int64_t t0 = CIRC_OFF, h0 = one_transaction(t0, 1);
	put_header(0, 1, h0, t0);
	static const int64_t bad[] = {1, CIRC_OFF / B, CIRC_OFF / B + 2, -1};
	for (int64_t b : bad) {
		bad_read_blk = b;
		struct wapbl_replay *wr = nullptr;
		const int error = wapbl_replay_start(&wr, bio_vnode(bad_read_strategy), 0, LOGBLKS, B);
		if (b < 0) {
			KT_EXPECT_EQ(error, 0);
			if (error == 0) {
				KT_EXPECT_EQ(replayed(wr, HOME), 1);
				replay_close(wr);
			}
			continue;
		}
		KT_EXPECT_EQ(error, EIO);
		KT_EXPECT(wr == nullptr);
	}
	bad_read_blk = -1;
}

namespace {

char prbuf[4096];
size_t prlen;

void
pr_capture(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	if (prlen < sizeof(prbuf))
		prlen += (size_t)vsnprintf(prbuf + prlen, sizeof(prbuf) - prlen, fmt, ap);
	va_end(ap);
	if (prlen > sizeof(prbuf) - 1)
		prlen = sizeof(prbuf) - 1;
}

bool
printed(const char *want)
{
	if (strstr(prbuf, want) != nullptr)
		return true;
	ktest_fail_strings(__FILE__, __LINE__, "not printed", want, prbuf);
	return false;
}

} // namespace

// The debugger's view of a writer: the geometry, the counts of the open
// transaction, and in full its buffers, deallocations and inodes; and the
// module's answers.
KTEST(wapbl, the_printed_state_names_every_count_with_its_value)
{
	bio_boot(8192);
	struct vnode *vp = nullptr;
	struct wapbl *wl = start(&vp);
	KT_ASSERT(wl != nullptr);
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	log_block(vp, HOME, 1);
	log_block(vp, HOME + 1, 2);
	wapbl_register_deallocation(wl, 3000, 1024);
	wapbl_register_deallocation(wl, 3001, 2048);
	wapbl_register_inode(wl, 5, 0100644);
	wapbl_end(wl);
	prlen = 0;
	prbuf[0] = 0;
	wapbl_print(wl, 0, pr_capture);
	char line[160];
	snprintf(line, sizeof(line), "circ = %lld, header = %lld, head = 0, tail = 0\n",
	    (long long)CIRC_SIZE, (long long)CIRC_OFF);
	printed(line);
	printed("log_dev_bshift = 9, fs_dev_bshift = 9\n");
	printed("bufcount = 2, bufbytes = 1024, bcount = 1024, reclaimable = 0, reserved = 0, "
	    "errcnt = 0\n");
	printed("entries:\n");
	KT_EXPECT(strstr(prbuf, "bufs =") == nullptr);
	KT_ASSERT_EQ(wapbl_flush(wl, 0), 0);
	KT_ASSERT(wapbl_begin(wl, __FILE__, __LINE__) == 0);
	log_block(vp, HOME + 2, 3);
	wapbl_register_deallocation(wl, 3002, 512);
	wapbl_register_deallocation(wl, 3003, 1536);
	wapbl_register_inode(wl, 9, 0100600);
	wapbl_end(wl);
	prlen = 0;
	prbuf[0] = 0;
	wapbl_print(wl, 1, pr_capture);
	const struct wapbl_state ws = state(wl);
	snprintf(line, sizeof(line), "circ = %lld, header = %lld, head = %lld, tail = %lld\n",
	    (long long)CIRC_SIZE, (long long)CIRC_OFF, (long long)ws.ws_head,
	    (long long)ws.ws_tail);
	printed(line);
	KT_EXPECT(ws.ws_head != ws.ws_tail);
	snprintf(line, sizeof(line), "bufcount = 1, bufbytes = 512, bcount = 512, "
	    "reclaimable = %zu, reserved = 512, errcnt = 0\n", ws.ws_reclaimable_bytes);
	printed(line);
	printed("dealloced blks =  3002:512, 3003:1536,\n");
	printed(" 5/0100644,");
	printed(" 9/0100600,");
	printed("bufs = 0x");
	KT_EXPECT_EQ(wapbl_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT_EQ(wapbl_modcmd(MODULE_CMD_FINI, nullptr), EOPNOTSUPP);
	KT_EXPECT_EQ(wapbl_modcmd(99, nullptr), ENOTTY);
	wapbl_unregister_inode(wl, 5, 0100644);
	wapbl_unregister_inode(wl, 9, 0100600);
	stop(wl, vp);
}
