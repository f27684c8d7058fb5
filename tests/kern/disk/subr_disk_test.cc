// The disk record's checks: partition bounds, the label sector, the error
// message of a failed transfer, the raw-partition repair, detaching.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/buf.h"
#include "sys/disklabel.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// Checks the disk helpers against labels and requests built by hand, with a test disk attached
// where a record or real reads are needed. simple_label fills a small consistent label and mkbuf a
// request, which the tests pass to the bounds, message and conversion routines. Results come back
// in the return value, in the request's own fields and, for diskerr, as console text. The macro
// takes the console text once and then compares it, since taking it twice could lose it.
#define KT_EXPECT_CONSOLE(want)                                              \
	do {                                                                 \
		const char *out_ = console_take();                           \
		KT_EXPECT_STREQ(out_, want);                                 \
	} while (0)

// A label of one partition 'a' of 100 sectors at 16, the raw partition
// covering the 1000-sector unit.
void
simple_label(struct disklabel *lp)
{
	memset(lp, 0, sizeof(*lp));
	lp->d_magic = lp->d_magic2 = DISKMAGIC;
	lp->d_secsize = 512;
	lp->d_nsectors = 10;
	lp->d_ntracks = 2;
	// Follows from the two fields above: 10 sectors on each of 2 tracks. The cylinder numbers
	// expected further down rest on it.
	lp->d_secpercyl = 20;
	lp->d_secperunit = 1000;
	lp->d_npartitions = 3;
	lp->d_partitions[0] = {100, 16, 0, FS_FFS, 0, 0};
	lp->d_partitions[RAW_PART] = {1000, 0, 0, FS_UNUSED, 0, 0};
	// Computed last, over a label whose checksum field is still zero. Storing the XOR of the words
	// makes the XOR of the whole label 0, and a field changed afterwards would break that.
	lp->d_checksum = dkcksum(lp);
}

// Hands out the same static buffer each time, so a new call wipes the request before it. A test
// has to finish with one request before making the next.
struct buf *
mkbuf(dev_t dev, daddr_t blkno, int bcount, bool read)
{
	static struct buf b;
	memset(&b, 0, sizeof(b));
	b.b_dev = dev;
	b.b_blkno = blkno;
	b.b_bcount = bcount;
	b.b_flags = read ? B_READ : B_WRITE;
	return &b;
}

} // namespace

KTEST(disk, checksum_is_the_xor_of_the_label_words)
{
	struct disklabel lab;
	simple_label(&lab);
	KT_EXPECT_EQ(dkcksum(&lab), 0);
	// Words past the partition table do not count.
	lab.d_partitions[5].p_size = 77;
	KT_EXPECT_EQ(dkcksum(&lab), 0);
	// Counting six partitions takes in entry 5, and its 77 upsets the sum.
	KT_EXPECT_NE(dkcksum_sized(&lab, 6), 0);
	lab.d_secsize ^= 0x0100;
	// One flipped bit in one word shows up as that same bit in the XOR.
	KT_EXPECT_EQ(dkcksum(&lab), 0x0100);
}

KTEST(disk, bounds_of_a_partition)
{
	disk_boot(false);
	struct tdisk_softc *sc = tdisk_attach(0, 1000, 512);
	simple_label(sc->sc_dk.dk_label);
	dev_t a = tdisk_dev(0, 0), c = tdisk_dev(0, RAW_PART);
	// rv is 1 to go on with the transfer, 0 when nothing is left to transfer and -1 on an error.
	// Partition a has 100 sectors, so 8 sectors from block 96 are cut to 4, or 2048 bytes. On
	// partition c, a write of blocks 0 and 1 is refused, while one of block 2 passes: block 1 is
	// the protected one.
	struct {
		dev_t dev;
		daddr_t blkno;
		int bcount;
		bool read;
		int wlabel;
		int rv, error, resid, bcount_after;
	} cases[] = {
		{a, 0, 4096, true, 0, 1, 0, 0, 4096},
		{a, 100, 4096, true, 0, 0, 0, 4096, 4096},	// at the end: nothing
		{a, 96, 4096, true, 0, 1, 0, 0, 2048},		// crossing: cut
		{a, 101, 512, true, 0, -1, EINVAL, 0, 512},	// past it
		{a, 99, 100, true, 0, 1, 0, 0, 100},		// a short tail counts as a block
		{c, 0, 1024, false, 0, -1, EROFS, 0, 1024},	// over the label sector
		{c, 1, 512, true, 0, 1, 0, 0, 512},		// reading it is fine
		{c, 1, 512, false, 1, 1, 0, 0, 512},		// writable label
		{c, 2, 512, false, 0, 1, 0, 0, 512},
	};
	for (auto &t : cases) {
		struct buf *bp = mkbuf(t.dev, t.blkno, t.bcount, t.read);
		KT_EXPECT_EQ(bounds_check_with_label(&sc->sc_dk, bp, t.wlabel), t.rv);
		KT_EXPECT_EQ(bp->b_error, t.error);
		// The residual count is compared just for the end-of-partition case, where the whole
		// request of 4096 bytes is left over.
		if (t.rv == 0)
			KT_EXPECT_EQ(bp->b_resid, t.resid);
		KT_EXPECT_EQ(bp->b_bcount, t.bcount_after);
	}
	// The sort cylinder of a request in partition a.
	struct buf *bp = mkbuf(a, 30, 512, true);
	KT_EXPECT_EQ(bounds_check_with_label(&sc->sc_dk, bp, 0), 1);
	// The partition's offset is added before dividing: block 30 is sector 46 of the unit, in
	// cylinder 2.
	KT_EXPECT_EQ(bp->b_cylinder, (30 + 16) / 20);
	// Without geometry every request fails.
	sc->sc_dk.dk_label->d_secpercyl = 0;
	bp = mkbuf(a, 0, 512, true);
	KT_EXPECT_EQ(bounds_check_with_label(&sc->sc_dk, bp, 0), -1);
	KT_EXPECT_EQ(bp->b_error, EINVAL);
}

KTEST(disk, bounds_of_the_medium)
{
	struct buf *bp = mkbuf(0, 8, 4096, true);
	// Blocks count in units of the 2048-byte sector here: 4096 bytes from block 8 fill blocks 8
	// and 9 and just fit a medium of 10.
	KT_EXPECT_EQ(bounds_check_with_mediasize(bp, 2048, 10), 1);
	KT_EXPECT_EQ(bp->b_bcount, 4096);
	bp = mkbuf(0, 9, 4096, true);
	KT_EXPECT_EQ(bounds_check_with_mediasize(bp, 2048, 10), 1);
	KT_EXPECT_EQ(bp->b_bcount, 2048);
	bp = mkbuf(0, 10, 4096, true);
	KT_EXPECT_EQ(bounds_check_with_mediasize(bp, 2048, 10), 0);
	KT_EXPECT_EQ(bp->b_resid, 4096);
	bp = mkbuf(0, 11, 4096, true);
	// Past the end the result is 0 with b_error set, unlike the label check, which returns -1 for
	// such a request.
	KT_EXPECT_EQ(bounds_check_with_mediasize(bp, 2048, 10), 0);
	KT_EXPECT_EQ(bp->b_error, EINVAL);
}

KTEST(disk, diskerr_text)
{
	disk_boot(false);
	(void)console_take();
	struct disklabel lab;
	simple_label(&lab);
	dev_t dev = makedev(16, 0 * 8 + 0);
	struct buf *bp = mkbuf(dev, 100, 4096, true);
	diskerr(bp, "wd", "hard error", -1, 3, nullptr);
	// The fifth argument counts sectors already done: 100 + 3 = 103 failed. 4096 bytes are 8
	// sectors, hence the range 100-107. Without a label the position on the unit is left out.
	KT_EXPECT_CONSOLE("wd0a: hard error reading fsbn 103 of 100-107");
	diskerr(bp, "wd", "hard error", -1, 3, &lab);
	// Sector 103 + 16 = 119: cylinder 5, remainder 19: track 1, sector 9.
	KT_EXPECT_CONSOLE("wd0a: hard error reading fsbn 103 of 100-107 (wd0 bn 119; cn 5 tn 1 sn 9)");
	bp = mkbuf(makedev(16, 1 * 8 + 4), 7, 512, false);
	diskerr(bp, "wd", "timeout", -1, -1, &lab);
	// Minor 12 is unit 1, partition 4, printed as wd1e. That entry of the label is zero, so the
	// offset adds nothing to block 7. A single sector prints no range.
	KT_EXPECT_CONSOLE("wd1e: timeout writing fsbn 7 (wd1 bn 7; cn 0 tn 0 sn 7)");
	bp = mkbuf(dev, 100, 4096, true);
	diskerr(bp, "wd", "hard error", -1, -1, &lab);
	// With -1 the failing sector is unknown, so the whole range is printed and the label goes
	// unused.
	KT_EXPECT_CONSOLE("wd0a: hard error reading fsbn 100-107");
}

KTEST(disk, convertdisklabel_makes_a_raw_partition)
{
	disk_boot(false);
	struct tdisk_softc *sc = tdisk_attach(0, 1000, 512);
	struct disklabel lab;
	memset(&lab, 0, sizeof(lab));
	lab.d_secsize = 512;
	lab.d_secpercyl = 20;
	lab.d_npartitions = 2;
	lab.d_partitions[0] = {100, 16, 0, FS_FFS, 0, 0};
	lab.d_partitions[1] = {50, 116, 0, FS_SWAP, 0, 0};
	struct buf *bp = getiobuf(nullptr, true);
	uint8_t sector[512];
	// The conversion reads the disk's last sector through this buffer, so it needs memory for one
	// sector and the device number of the unit.
	bp->b_data = sector;
	bp->b_dev = tdisk_dev(0, RAW_PART);
	KT_EXPECT(convertdisklabel(&lab, tdisk_strategy, bp, 1000) == nullptr);
	// Two partitions leave the raw slot, index 2, outside the table, so the count grows to 3 to
	// take it in.
	KT_EXPECT_EQ(lab.d_npartitions, 3);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, 1000u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_offset, 0u);
	KT_EXPECT_EQ(lab.d_partitions[1].p_size, 50u);

	// Partition d at 0 is taken as the raw partition.
	memset(&lab, 0, sizeof(lab));
	lab.d_secsize = 512;
	lab.d_npartitions = 4;
	lab.d_partitions[2] = {10, 5, 0, FS_FFS, 0, 0};
	lab.d_partitions[3] = {1000, 0, 0, FS_UNUSED, 0, 0};
	KT_EXPECT(convertdisklabel(&lab, tdisk_strategy, bp, 1000) == nullptr);
	// The two entries change places: the whole-disk entry moves from slot 3 to slot 2, and the
	// 10-sector partition to slot 3, so neither is lost.
	KT_EXPECT_EQ(lab.d_partitions[2].p_size, 1000u);
	KT_EXPECT_EQ(lab.d_partitions[3].p_size, 10u);

	// A full table has no room; an unreadable last sector no trust.
	memset(&lab, 0, sizeof(lab));
	lab.d_secsize = 512;
	lab.d_npartitions = 8;
	KT_EXPECT_STREQ(convertdisklabel(&lab, tdisk_strategy, bp, 1000),
	    "no raw partition and partition table is full");
	// The table is still full, yet the geometry message comes back: the size is judged before the
	// room in the table.
	KT_EXPECT_STREQ(convertdisklabel(&lab, tdisk_strategy, bp, 0),
	    "no raw partition and disk reports bad geometry");
	// Sector 999 is the last of the 1000, the one read to see whether the reported size is real.
	sc->sc_fail_blkno = 999;
	KT_EXPECT_STREQ(convertdisklabel(&lab, tdisk_strategy, bp, 1000),
	    "no raw partition and disk reports bad geometry");
	putiobuf(bp);
}

KTEST(disk, begindetach_and_find)
{
	disk_boot(false);
	struct tdisk_softc *sc = tdisk_attach(0, 100, 512);
	KT_EXPECT(disk_find("wd0") == &sc->sc_dk);
	KT_EXPECT(disk_find("wd1") == nullptr);
	KT_EXPECT_EQ(disk_begindetach(&sc->sc_dk, nullptr, sc->sc_dev, 0), 0);
	sc->sc_dk.dk_openmask = 1;
	KT_EXPECT_EQ(disk_begindetach(&sc->sc_dk, nullptr, sc->sc_dev, 0), EBUSY);
	// Force gets past the open partition that gave EBUSY just before.
	KT_EXPECT_EQ(disk_begindetach(&sc->sc_dk, nullptr, sc->sc_dev, DETACH_FORCE), 0);
	// The error of the last-close callback is passed on even when the detach is forced.
	KT_EXPECT_EQ(disk_begindetach(&sc->sc_dk, [](device_t) { return 5; }, sc->sc_dev,
	    DETACH_FORCE), 5);
	disk_blocksize(&sc->sc_dk, 2048);
	// 2048 is 4 blocks of 512 bytes, a shift of 2, and 1 << 11 bytes.
	KT_EXPECT_EQ(sc->sc_dk.dk_blkshift, 2);
	KT_EXPECT_EQ(sc->sc_dk.dk_byteshift, 11);
}
