// I/O statistics: busy time over overlapping transfers, the name lists and
// the exported records.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/iostat.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"

namespace {

void
advance_us(uint64_t us)
{
	hw_delay_ns(us * 1000);
}

} // namespace

KTEST(iostat, overlapping_transfers_count_busy_time_once)
{
	disk_boot(false);
	struct io_stats *st = iostat_alloc(IOSTAT_DISK, nullptr, "wd0");
	iostat_busy(st);
	advance_us(1000);
	iostat_busy(st);
	advance_us(2000);
	iostat_unbusy(st, 4096, 1);
	KT_EXPECT(iostat_isbusy(st));
	advance_us(1500);
	iostat_unbusy(st, 512, 0);
	KT_EXPECT(!iostat_isbusy(st));
	uint64_t busy_us = (uint64_t)st->io_time.sec * 1000000 + (uint64_t)st->io_time.usec;
	KT_EXPECT_GE(busy_us, 4500u);
	KT_EXPECT_LT(busy_us, 4600u);
	KT_EXPECT_EQ(st->io_rxfer, 1u);
	KT_EXPECT_EQ(st->io_wxfer, 1u);
	KT_EXPECT_EQ(st->io_rbytes, 4096u);
	KT_EXPECT_EQ(st->io_wbytes, 512u);
	// A call with nothing transferred counts no transfer.
	iostat_busy(st);
	iostat_unbusy(st, 0, 1);
	KT_EXPECT_EQ(st->io_rxfer, 1u);
	KT_EXPECT(iostat_find("wd0") == st);
	iostat_free(st);
	KT_EXPECT(iostat_find("wd0") == nullptr);
}

KTEST(iostat, name_lists_and_records)
{
	disk_boot(false);
	struct io_stats *d = iostat_alloc(IOSTAT_DISK, nullptr, "wd0");
	struct io_stats *t = iostat_alloc(IOSTAT_TAPE, nullptr, "st0");
	d->io_rxfer = 3;
	d->io_wbytes = 1024;
	char buf[64];
	size_t len = 0;
	KT_EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, nullptr, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 4u);
	len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0");
	KT_EXPECT_EQ(len, 3u);
	len = sizeof(buf);
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0 st0");
	KT_EXPECT_EQ(len, 7u);
	// The second name does not fit with its terminator.
	len = 6;
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_STREQ(buf, "wd0");
	int one = 1;
	KT_EXPECT_EQ(sysctl_hw_iostatnames(nullptr, 0, buf, &len, &one, 4, nullptr, nullptr,
	    nullptr), EPERM);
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
	KT_EXPECT_EQ(recs[0].rxfer, 3u);
	KT_EXPECT_EQ(recs[0].bytes, 1024u);
	KT_EXPECT_EQ(recs[0].wbytes, 1024u);
	KT_EXPECT_STREQ(recs[1].name, "st0");
	// Names only, 16 bytes each.
	char names[32];
	len = sizeof(names);
	KT_EXPECT_EQ(sysctl_hw_iostats(nullptr, 0, names, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 32u);
	KT_EXPECT_STREQ(names + 16, "st0");
	// Too small for one record: nothing, no error.
	len = 50;
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, recs, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 0u);
	len = 0;
	KT_EXPECT_EQ(sysctl_hw_iostats(&size, 1, nullptr, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct io_sysctl));
	iostat_free(t);
	iostat_free(d);
}
