// I/O statistics: busy time over overlapping transfers, the name lists and
// the exported records.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/iostat.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// Moves the board's clock forward without real waiting, in microseconds where hw_delay_ns takes
// nanoseconds.
void
advance_us(uint64_t us)
{
	hw_delay_ns(us * 1000);
}

} // namespace

// The first transfer runs from 0 to 3000 us and the second from 1000 to 4500. Busy time is the
// union, 4500 us, not the 6500 that adding both durations would give.
KTEST(iostat, overlapping_transfers_count_busy_time_once)
{
	disk_boot(false);
	struct io_stats *st = iostat_alloc(IOSTAT_DISK, nullptr, "wd0");
	iostat_busy(st);
	advance_us(1000);
	iostat_busy(st);
	advance_us(2000);
	// The last argument is the direction: 1 counts 4096 bytes as a read, and the later 0 counts
	// 512 as a write. One transfer is still outstanding, so the device stays busy.
	iostat_unbusy(st, 4096, 1);
	KT_EXPECT(iostat_isbusy(st));
	advance_us(1500);
	iostat_unbusy(st, 512, 0);
	KT_EXPECT(!iostat_isbusy(st));
	uint64_t busy_us = (uint64_t)st->io_time.sec * 1000000 + (uint64_t)st->io_time.usec;
	KT_EXPECT_GE(busy_us, 4500u);
	// The 100 us of slack allows for clock time spent in the calls themselves.
	KT_EXPECT_LT(busy_us, 4600u);
	KT_EXPECT_EQ(st->io_rxfer, 1u);
	KT_EXPECT_EQ(st->io_wxfer, 1u);
	KT_EXPECT_EQ(st->io_rbytes, 4096u);
	KT_EXPECT_EQ(st->io_wbytes, 512u);
	// A call with nothing transferred counts no transfer.
	iostat_busy(st);
	// Ends the busy period with zero bytes, so the read count must stay at 1.
	iostat_unbusy(st, 0, 1);
	KT_EXPECT_EQ(st->io_rxfer, 1u);
	KT_EXPECT(iostat_find("wd0") == st);
	iostat_free(st);
	KT_EXPECT(iostat_find("wd0") == nullptr);
}

KTEST(iostat, name_lists_and_records)
{
	disk_boot(false);
	// Allocation order is the order of the name lists and records below: wd0 first, then st0.
	struct io_stats *d = iostat_alloc(IOSTAT_DISK, nullptr, "wd0");
	struct io_stats *t = iostat_alloc(IOSTAT_TAPE, nullptr, "st0");
	d->io_rxfer = 3;
	d->io_wbytes = 1024;
	char buf[64];
	size_t len = 0;
	// A null buffer asks for the size needed, 4 bytes for "wd0" with its terminator. The copying
	// call below reports 3, the length without it.
	KT_EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, nullptr, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 4u);
	len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0");
	KT_EXPECT_EQ(len, 3u);
	len = sizeof(buf);
	// This list includes the tape, which the disk name list leaves out; 7 is two three-letter
	// names and one space.
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0 st0");
	KT_EXPECT_EQ(len, 7u);
	// The second name does not fit with its terminator.
	len = 6;
	// The filler shows that the call writes the terminator itself. "wd0 st0" needs 8 bytes and 6
	// are offered, so the second name is left out whole rather than cut short.
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0");
	int one = 1;
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, &one, 4, nullptr, nullptr,
	    nullptr), EPERM);
	// A trailing name component is an error for the name lists, whereas for sysctl_hw_iostats it
	// gives the record size.
	int extra = 3;
	KT_EXPECT_EQ(sysctl_hw_disknames(&extra, 1, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), EINVAL);

	struct io_sysctl recs[2];
	int size = sizeof(struct io_sysctl);
	len = sizeof(recs);
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct io_sysctl));
	KT_EXPECT_STREQ(recs[0].name, "wd0");
	KT_EXPECT_EQ(recs[0].xfer, 3u);
	// xfer and bytes are sums of reads and writes; with one side zero they equal the other side.
	KT_EXPECT_EQ(recs[0].rxfer, 3u);
	KT_EXPECT_EQ(recs[0].bytes, 1024u);
	KT_EXPECT_EQ(recs[0].wbytes, 1024u);
	KT_EXPECT_STREQ(recs[1].name, "st0");
	// Names only, 16 bytes each.
	char names[32];
	len = sizeof(names);
	// Without a record size in the name, the call returns fixed-width names instead of records, so
	// st0 starts at byte 16.
	KT_EXPECT_EQ(sysctl_hw_iostats(nullptr, 0, names, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 32u);
	KT_EXPECT_STREQ(names + 16, "st0");
	// Too small for one record: nothing, no error.
	len = 50;
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 0u);
	// A null buffer again asks for the size, here of both full records.
	len = 0;
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, nullptr, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct io_sysctl));
	iostat_free(t);
	iostat_free(d);
}

// Every field of the exported record from its own source field (each
// value distinct, so a neighbour read shows); records shorter than the
// full one at their own stride; writes refused.
KTEST(iostat, each_record_field_comes_from_its_own_counter_and_writes_are_refused)
{
	disk_boot(false);
	struct io_stats *d = iostat_alloc(IOSTAT_DISK, nullptr, "wd0");
	struct io_stats *t = iostat_alloc(IOSTAT_TAPE, nullptr, "st0");
	// The counters are set directly, not through iostat_busy, so each exported value is known
	// exactly. The sums stay distinct too: 3 + 50 = 53 transfers and 1000 + 20000 = 21000 bytes.
	d->io_busy = 2;
	d->io_rxfer = 3;
	d->io_wxfer = 50;
	d->io_seek = 7;
	d->io_rbytes = 1000;
	d->io_wbytes = 20000;
	d->io_attachtime = {11, 12};
	d->io_timestamp = {13, 14};
	d->io_time = {15, 16};
	struct io_sysctl recs[2];
	int size = sizeof(struct io_sysctl);
	size_t len = sizeof(recs);
	KT_ASSERT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	const struct io_sysctl &r = recs[0];
	const struct {
		const char *field;
		uint64_t got, want;
	} fields[] = {
		{"busy", (uint64_t)r.busy, 2}, {"xfer", r.xfer, 53}, {"seek", r.seek, 7},
		{"bytes", r.bytes, 21000}, {"rxfer", r.rxfer, 3}, {"wxfer", r.wxfer, 50},
		{"rbytes", r.rbytes, 1000}, {"wbytes", r.wbytes, 20000},
		{"attachtime_sec", r.attachtime_sec, 11}, {"attachtime_usec", r.attachtime_usec, 12},
		{"timestamp_sec", r.timestamp_sec, 13}, {"timestamp_usec", r.timestamp_usec, 14},
		{"time_sec", r.time_sec, 15}, {"time_usec", r.time_usec, 16},
	};
	for (const auto &f : fields) {
		if (f.got != f.want) {
			// The expectation is the same source line for every field, so the note tells which one
			// failed.
			hw_test_note(f.field);
			KT_EXPECT_EQ(f.got, f.want);
		}
	}

	// A caller that knows only the first 40 bytes gets 40 a record.
	uint8_t shorter[2 * 40 + 8];
	// The buffer is 88 bytes: two 40-byte records and 8 bytes of guard. The filler must survive at
	// byte 80, which shows that nothing is written past the second record.
	memset(shorter, 0xee, sizeof(shorter));
	size = 40;
	len = sizeof(shorter);
	KT_ASSERT_EQ(sysctl_hw_iostats(&size, 1, shorter, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 80u);
	// Short records must be exact prefixes of the full ones fetched above, with the second at byte
	// 40 rather than at the full record's size.
	KT_EXPECT(memcmp(shorter, &recs[0], 40) == 0);
	KT_EXPECT(memcmp(shorter + 40, &recs[1], 40) == 0);
	KT_EXPECT_EQ(shorter[80], 0xee);
	// Exactly room for one: one.
	size = sizeof(struct io_sysctl);
	len = sizeof(struct io_sysctl);
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, sizeof(struct io_sysctl));
	// One byte short of two records still yields one: only whole records are copied, and the
	// length is rounded down to match.
	len = 2 * sizeof(struct io_sysctl) - 1;
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, sizeof(struct io_sysctl));

	// Writes to any of the three are refused and change nothing.
	struct io_sysctl nw;
	// An accepted write of this zeroed record could clear the counters, so io_rxfer still being 3
	// shows that it was not applied.
	memset(&nw, 0, sizeof(nw));
	len = sizeof(recs);
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, &nw, sizeof(nw), nullptr, nullptr,
	    nullptr), EPERM);
	KT_EXPECT_EQ(d->io_rxfer, 3u);
	char buf[64];
	len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, "x", 2, nullptr, nullptr,
	    nullptr), EPERM);
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, "x", 2, nullptr, nullptr,
	    nullptr), EPERM);
	iostat_free(t);
	iostat_free(d);
}

// The disk environment's delay() waits on the board's clock, as drivers'
// settle times expect.
KTEST(disk_env, delay_advances_the_board_clock)
{
	disk_boot(false);
	// From a single microsecond to two seconds, so that both rounding on short waits and drift on
	// long ones would show.
	static const unsigned waits_us[] = {1, 250, 10000, 2000000};
	for (unsigned us : waits_us) {
		const uint64_t t0 = hw_clock_ns();
		delay(us);
		const uint64_t waited = hw_clock_ns() - t0;
		KT_EXPECT_GE(waited, (uint64_t)us * 1000);
		// The allowed overshoot is a fixed 100 us, whatever the length of the wait.
		KT_EXPECT_LT(waited, (uint64_t)us * 1000 + 100000);
	}
}
