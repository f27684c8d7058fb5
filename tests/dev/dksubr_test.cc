// The generic disk-driver routines on a small pseudo-disk whose medium is
// a test disk's memory: opening by partition, labels, sizes, the queue
// strategy switch and the common ioctls.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "dev/dkvar.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/disklabel.h"
#include "sys/dkio.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "lib/libkern/libkern.h"

namespace {


struct dk_unitstate unit;
struct tdisk_softc *medium;
bool busy;		// the start routine refuses while set
// Requests in the order the start routine took them, for checking the queue's order. Refused ones
// are not recorded.
struct buf *started[8];
int nstarted;

int t_open(dev_t, int, int, struct lwp *) { return 0; }
int t_close(dev_t, int, int, struct lwp *) { return 0; }

// Label I/O goes to the medium's raw partition.
void
t_strategy(struct buf *bp)
{
	// The buffer belongs to the caller, so its own device number is put back once the medium has
	// been called.
	dev_t dev = bp->b_dev;
	bp->b_dev = tdisk_dev(0, RAW_PART);
	tdisk_strategy(bp);
	bp->b_dev = dev;
}

// Returning nonzero makes the generic code keep the request queued. An accepted one goes to
// b_rawblkno, the address with the partition offset added: block 10 of a partition at 64 is sector
// 74.
int
t_start(struct dk_unitstate *, struct buf *bp)
{
	if (busy)
		return 1;
	// Past eight a request is still served but no longer recorded.
	if (nstarted < 8)
		started[nstarted++] = bp;
	bp->b_blkno = bp->b_rawblkno;
	t_strategy(bp);
	return 0;
}

// The number and the name reappear in the default label as d_type and d_typename, and the name
// also in the label warnings.
const struct dk_intf t_intf = {17, "tpd", t_open, t_close, t_strategy, t_start};

// Builds a 2048-sector unit over a test disk of the same size. The geometry agrees with it: 32 * 4
// * 16 = 2048. Without the configured flag, only the raw partition opens.
void
setup(bool configured)
{
	disk_boot(true);
	medium = tdisk_attach(0, 2048, 512);
	dk_sc_init(&unit, nullptr, "tpd0");
	disk_init(&unit.sc_dkdev, unit.sc_unitname, nullptr);
	disk_attach(&unit.sc_dkdev);
	bufq_alloc(&unit.sc_queue, "disksort", BUFQ_SORT_RAWBLOCK);
	unit.sc_size = 2048;
	unit.sc_geom = {512, 32, 4, 16};
	if (configured)
		unit.sc_flags |= DK_CONFIGURED;
}

// The partition is the minor number itself, which makes these the partitions of unit 0.
dev_t
pdev(int part)
{
	return makedev(200, (uint32_t)part);
}

// Puts a label straight into sector 1 of the medium, past the driver, so it takes effect only when
// the label is next read. Partition 0 covers sectors 64 to 1063 and partition 1 sectors 1064 to
// 1563. A count of 9 yields a label that is reported as corrupted.
void
write_label(int npart)
{
	struct disklabel lab;
	memset(&lab, 0, sizeof(lab));
	lab.d_magic = lab.d_magic2 = DISKMAGIC;
	lab.d_secsize = 512;
	lab.d_nsectors = 32;
	lab.d_ntracks = 4;
	lab.d_secpercyl = 128;
	lab.d_secperunit = 2048;
	lab.d_npartitions = (uint16_t)npart;
	lab.d_partitions[0] = {1000, 64, 0, FS_FFS, 0, 0};
	lab.d_partitions[1] = {500, 1064, 0, FS_SWAP, 0, 0};
	lab.d_partitions[RAW_PART] = {2048, 0, 0, FS_UNUSED, 0, 0};
	// Computed last, over the finished label with its checksum field still zero. Any field changed
	// afterwards would spoil it.
	lab.d_checksum = dkcksum(&lab);
	memcpy(medium->sc_data + 512, &lab, sizeof(lab));
}

} // namespace

KTEST(dksubr, unconfigured_unit)
{
	setup(false);
	// The raw partition has to open before there is a configuration, since the ioctl that sets one
	// up needs an open device.
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(RAW_PART), FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), ENXIO);
	uint8_t buf[512];
	KT_EXPECT_EQ(tdisk_rw([](struct buf *bp) { dk_strategy(&t_intf, &unit, bp); }, pdev(RAW_PART),
	    0, buf, 512, true, nullptr), ENXIO);
	KT_EXPECT_EQ(dk_size(&t_intf, &unit, pdev(1)), -1);
	KT_EXPECT_EQ(dk_dump(&t_intf, &unit, pdev(1), 0, buf, 512), ENXIO);
}

KTEST(dksubr, label_and_partitions)
{
	setup(true);
	// Without a label on the medium: the default label as it is.
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), ENXIO);
	// The label in memory is rewritten in place by later opens, so lp shows the result of each
	// one.
	struct disklabel *lp = unit.sc_dkdev.dk_label;
	KT_EXPECT_EQ(memcmp(lp->d_packname, "fictitious", 11), 0);
	// With an unreadable one: the default label with an FFS raw partition.
	write_label(9);
	// Asks for the message about the bad label. The console is emptied first so that the
	// comparison sees this open's output alone.
	unit.sc_flags |= DK_LABELWARN;
	(void)console_take();
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), ENXIO);
	const char *out = console_take();
	KT_EXPECT_STREQ(out, "tpd0: disk label corrupted\n");
	KT_EXPECT_EQ(lp->d_partitions[RAW_PART].p_fstype, FS_FFS);
	KT_EXPECT_EQ(memcmp(lp->d_packname, "default label", 13), 0);
	// A label summed together with its own checksum gives 0, so the substitute label is itself a
	// valid one.
	KT_EXPECT_EQ(dkcksum(lp), 0);

	write_label(3);
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), 0);
	// Bit 0 stands for partition 0. The close further down has to clear it again.
	KT_EXPECT_EQ(unit.sc_dkdev.dk_openmask, 1);
	KT_EXPECT_EQ(lp->d_partitions[0].p_offset, 64u);
	uint8_t buf[1024];
	// Block 10 of partition 0 lies at medium sector 64 + 10 = 74. The two sectors are filled there
	// directly and then read through the partition.
	for (int i = 0; i < 1024; i++)
		medium->sc_data[(64 + 10) * 512 + i] = (uint8_t)(i + 1);
	KT_EXPECT_EQ(tdisk_rw([](struct buf *bp) { dk_strategy(&t_intf, &unit, bp); }, pdev(0), 10,
	    buf, 1024, true, nullptr), 0);
	KT_EXPECT_EQ(memcmp(buf, medium->sc_data + 74 * 512, 1024), 0);
	// The label sector is protected in a partition unless made writable;
	// the raw partition is not checked.
	write_label(3);
	// With its usual offset of 64 the partition never reaches the label in sector 1. Moving it to
	// 0 in memory makes block 1 of the partition that very sector.
	unit.sc_dkdev.dk_label->d_partitions[0].p_offset = 0;
	KT_EXPECT_EQ(tdisk_rw([](struct buf *bp) { dk_strategy(&t_intf, &unit, bp); }, pdev(0), 1,
	    buf, 512, false, nullptr), EROFS);
	unit.sc_flags |= DK_LABELWRITABLE;
	KT_EXPECT_EQ(tdisk_rw([](struct buf *bp) { dk_strategy(&t_intf, &unit, bp); }, pdev(0), 1,
	    buf, 512, false, nullptr), 0);
	unit.sc_flags &= ~DK_LABELWRITABLE;
	KT_EXPECT_EQ(tdisk_rw([](struct buf *bp) { dk_strategy(&t_intf, &unit, bp); },
	    pdev(RAW_PART), 1, buf, 512, false, nullptr), 0);
	unit.sc_dkdev.dk_label->d_partitions[0].p_offset = 64;
	KT_EXPECT_EQ(dk_close(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), 0);
	KT_EXPECT_EQ(unit.sc_dkdev.dk_openmask, 0);

	// A wedge on the disk keeps the partitions shut, not the raw one.
	unit.sc_dkdev.dk_nwedges = 1;
	// Partition 0 opened a moment ago, so the EBUSY comes from the wedge count alone.
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(0), FREAD, S_IFBLK, curlwp), EBUSY);
	KT_EXPECT_EQ(dk_open(&t_intf, &unit, pdev(RAW_PART), FREAD, S_IFBLK, curlwp), 0);
	unit.sc_dkdev.dk_nwedges = 0;
}

KTEST(dksubr, label_check_warnings)
{
	setup(true);
	write_label(3);
	// Smaller than the label claims. Partition b ends at 1064 + 500 = 1564 and c at 2048, both
	// past 1500, while a ends at 1064 and draws no warning.
	unit.sc_size = 1500;
	unit.sc_flags |= DK_LABELCHECK;
	(void)console_take();
	dk_getdisklabel(&t_intf, &unit, pdev(0));
	const char *out = console_take();
	KT_EXPECT_STREQ(out,
	    "WARNING: tpd0: total sector size in disklabel (2048) != the size of tpd (1500)\n"
	    "WARNING: tpd0: end of partition `b' exceeds the size of tpd (1500)\n"
	    "WARNING: tpd0: end of partition `c' exceeds the size of tpd (1500)\n");
}

KTEST(dksubr, default_label_and_size)
{
	setup(true);
	struct disklabel lab;
	dk_getdefaultlabel(&t_intf, &unit, &lab);
	KT_EXPECT_EQ(lab.d_npartitions, 3);
	KT_EXPECT_EQ(memcmp(lab.d_packname, "fictitious", 11), 0);
	// Four bytes, so the terminating zero is compared as well.
	KT_EXPECT_EQ(memcmp(lab.d_typename, "tpd", 4), 0);
	KT_EXPECT_EQ(lab.d_type, 17);
	KT_EXPECT_EQ(lab.d_secpercyl, 128u);
	KT_EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, 2048u);
	KT_EXPECT_EQ(lab.d_partitions[0].p_size, 0u);
	KT_EXPECT_EQ(dkcksum(&lab), 0);

	// A swap partition of 1000 sectors of 2048 bytes: 4000 blocks.
	struct disklabel *lp = unit.sc_dkdev.dk_label;
	// Sizes are reported in 512-byte blocks, so each 2048-byte sector counts as four.
	lp->d_secsize = 2048;
	lp->d_npartitions = 3;
	lp->d_partitions[1] = {1000, 0, 0, FS_SWAP, 0, 0};
	lp->d_partitions[0] = {1000, 0, 0, FS_FFS, 0, 0};
	KT_EXPECT_EQ(dk_size(&t_intf, &unit, pdev(1)), 4000);
	// The same 1000 sectors, but not of the swap type, so no size is given.
	KT_EXPECT_EQ(dk_size(&t_intf, &unit, pdev(0)), -1);
	unit.sc_flags |= DK_DUMPABLE;
	uint8_t buf[512];
	KT_EXPECT_EQ(dk_dump(&t_intf, &unit, pdev(1), 0, buf, 512), ENXIO);
	// A dump is refused until this flag is set, even on a dumpable unit. The EFAULT that follows
	// shows the call got past that check. The flag is global and is cleared again afterwards.
	dk_dumping = 1;
	KT_EXPECT_EQ(dk_dump(&t_intf, &unit, pdev(1), 0, buf, 512), EFAULT);
	dk_dumping = 0;
}

KTEST(dksubr, queue_strategy_switch_keeps_the_order)
{
	setup(true);
	write_label(3);
	// Each start is refused, so the three requests pile up in the queue.
	busy = true;
	static struct buf bufs[3];
	daddr_t blks[] = {30, 10, 20};
	for (int i = 0; i < 3; i++) {
		struct buf *bp = getiobuf(nullptr, true);
		// Copies a properly set up buffer and returns the original at once. The copy's condition
		// variable is then initialised anew, as it must not share the state of the returned one.
		bufs[i] = *bp;
		putiobuf(bp);
		bufs[i].b_dev = pdev(RAW_PART);
		bufs[i].b_blkno = blks[i];
		bufs[i].b_bcount = 512;
		bufs[i].b_flags = B_READ;
		bufs[i].b_data = medium->sc_data;	// any buffer will do
		cv_init(&bufs[i].b_done, "biowait");
		dk_strategy(&t_intf, &unit, &bufs[i]);
	}
	struct disk_bufq_req req;
	memset(&req, 0, sizeof(req));
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCGBUFQSTRATEGY, &req, FREAD,
	    curlwp), 0);
	KT_EXPECT_STREQ(req.dbr_name, "disksort");
	strlcpy(req.dbr_name, "fcfs", sizeof(req.dbr_name));
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCSBUFQSTRATEGY, &req, FREAD,
	    curlwp), EBADF);
	// The switch happens with three requests waiting, so they have to be moved to the new queue
	// and not dropped.
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCSBUFQSTRATEGY, &req, FWRITE,
	    curlwp), 0);
	strlcpy(req.dbr_name, "nosuch", sizeof(req.dbr_name));
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCSBUFQSTRATEGY, &req, FWRITE,
	    curlwp), ENOENT);
	// The unknown name must leave the strategy chosen before it in place.
	KT_EXPECT_STREQ(bufq_getstrategyname(unit.sc_queue), "fcfs");
	busy = false;
	nstarted = 0;
	// One completion call drains the queue for as long as the start routine accepts, so all three
	// requests start here.
	dk_iodone(&t_intf, &unit);
	KT_ASSERT_EQ(nstarted, 3);
	// The order disksort held them in (each refused start put its request
	// back) carried over.
	KT_EXPECT_EQ(started[0]->b_rawblkno, 20);
	// The order 20, 30, 10 is neither the order of arrival (30, 10, 20) nor ascending, so a switch
	// that sorted the requests again or used their arrival would be noticed.
	KT_EXPECT_EQ(started[1]->b_rawblkno, 30);
	KT_EXPECT_EQ(started[2]->b_rawblkno, 10);
}

KTEST(dksubr, common_ioctls)
{
	setup(true);
	write_label(3);
	int on = 1;
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(0), DIOCWLABEL, &on, FREAD, curlwp), EBADF);
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(0), DIOCWLABEL, &on, FWRITE, curlwp), 0);
	KT_EXPECT(unit.sc_flags & DK_LABELWRITABLE);
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(0), 0x12345678, &on, FWRITE, curlwp), ENOTTY);

	// Writing a label goes over the one on the medium.
	struct disklabel lab;
	memcpy(&lab, medium->sc_data + 512, sizeof(lab));
	lab.d_partitions[0].p_size = 900;
	// The checksum field is part of the sum, so it must be zero while the new value is computed.
	lab.d_checksum = 0;
	lab.d_checksum = dkcksum(&lab);
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(0), DIOCWDINFO, &lab, FWRITE, curlwp), 0);
	struct disklabel back;
	// Read from the medium itself, to see that the label was written out. The ioctl after it
	// checks the copy in memory.
	memcpy(&back, medium->sc_data + 512, sizeof(back));
	KT_EXPECT_EQ(back.d_partitions[0].p_size, 900u);
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(0), DIOCGDINFO, &back, FREAD, curlwp), 0);
	KT_EXPECT_EQ(back.d_partitions[0].p_size, 900u);

	struct partinfo pi;
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(1), DIOCGPARTREF, &pi, FREAD, curlwp), 0);
	// The caller gets a pointer into the label in memory and not a copy, so later label changes
	// show through it.
	KT_EXPECT(pi.part == &unit.sc_dkdev.dk_label->d_partitions[1]);

	// Wedge ioctls name the disk they were issued to as the parent.
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof(dkw));
	// A wrong parent on purpose: the driver must replace it with its own name, and does so even
	// though the request then fails.
	strlcpy(dkw.dkw_parent, "wd0", sizeof(dkw.dkw_parent));
	strlcpy((char *)dkw.dkw_wname, "w", sizeof(dkw.dkw_wname));
	dkw.dkw_offset = 0;
	dkw.dkw_size = 10;
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCADDWEDGE, &dkw, FREAD, curlwp),
	    EBADF);
	// tpd0 has no block driver of its own name, so no raw device.
	KT_EXPECT_EQ(dk_ioctl(&t_intf, &unit, pdev(RAW_PART), DIOCADDWEDGE, &dkw, FWRITE, curlwp),
	    ENXIO);
	KT_EXPECT_STREQ(dkw.dkw_parent, "tpd0");
}
