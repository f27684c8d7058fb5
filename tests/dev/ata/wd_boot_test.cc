// The disk stack on the whole booted DE2120 image: block requests of the
// ATA disk driver through the Marvell controller's EDMA engine and its PIO
// path, the 28/48-bit switch-over, a lost completion, request slots, and
// the raw-command and cache controls, against the SATA model.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/errno.h"
#include "sys/ataio.h"
#include "kern/init_main.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "sys/buf.h"
#include "sys/disklabel.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "sys/disk.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/vmparam.h"
#include "tests/runner/ktest.h"

extern int hz;

void	wd_boot_escape(const char *why);

namespace {

void *boot_jb[5];
const char *volatile boot_end = "";
struct wd_softc *wd;

// One block request through the controller, waited for.
int
bio(uint64_t blk, int nblks, void *buf, bool reading)
{
	struct ata_bio *ab = &wd->sc_wdc_bio;
	ab->flags = ATA_LBA28 | (reading ? ATA_READING : 0);
	if (blk + (uint64_t)nblks > wd->sc_capacity28)
		ab->flags |= ATA_LBA48_ADDR;
	ab->start_block = (int64_t)blk;
	ab->blocks_done = 0;
	ab->byte_count = nblks * 512;
	ab->buffer = buf;
	ab->result = -1;
	int s = splbio();
	int rv = wd->atabus->ata_bio(wd->drvp, ab);
	if (rv != ATACMD_DONE && rv != ATACMD_PENDING) {
		splx(s);
		return -1;
	}
	// Nothing wakes a request sent without a buffer: look every tick.
	while (!(ab->flags & ATA_FINISHED))
		tsleep(ab, 0, "wdtest", 1);
	splx(s);
	return ab->result;
}

void	fill(uint8_t *p, size_t n, uint8_t seed);
void	buffer_tests(uint8_t *out, uint8_t *in);
void	raw_tests(uint8_t *out, uint8_t *in);
void	atacmd_tests(uint8_t *out, uint8_t *in);
bool	in_image(int64_t sector, const uint8_t *p, size_t n);

// One buffer through wd's strategy on the raw partition, waited for; the
// error, with the residual in *resid.
int
strat(int64_t blk, int nbytes, void *data, bool reading, int *resid = nullptr,
    int part = RAW_PART)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = makedev(16, (uint32_t)(0 * 8 + part));
	bp->b_flags = reading ? B_READ : B_WRITE;
	bp->b_blkno = blk;
	bp->b_bcount = bp->b_bufsize = nbytes;
	bp->b_data = data;
	wdstrategy(bp);
	int error = biowait(bp);
	if (resid != nullptr)
		*resid = bp->b_resid;
	putiobuf(bp);
	return error;
}

// The drive's commands from the n-th on.
int
cmds_since(int64_t n, uint8_t *out, int max)
{
	int k = 0;
	for (int64_t i = n; i < hw_test_hook("sata_ncmds", 0) && k < max; i++)
		out[k++] = (uint8_t)hw_test_hook("sata_cmd_at", i);
	return k;
}

// Buffers through the driver: round trips, the size limit, retries with
// their single-sector attempts, an error that is not one, and the split
// of the firmware quirk.
void
buffer_tests(uint8_t *out, uint8_t *in)
{
	int resid = -1;
	fill(out, 32 * 512, 3);
	KT_EXPECT_EQ(strat(5000, 32 * 512, out, false, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	memset(in, 0, 32 * 512);
	KT_EXPECT_EQ(strat(5000, 32 * 512, in, true), 0);
	KT_EXPECT(memcmp(in, out, 32 * 512) == 0);

	uint8_t *most = (uint8_t *)kmem_alloc(255 * 512, KM_SLEEP);
	KT_EXPECT_EQ(strat(0, 255 * 512, most, true), 0);
	kmem_free(most, 255 * 512);
	// Bad requests end before the drive sees them.
	int64_t n0 = hw_test_hook("sata_ncmds", 0);
	struct {
		int64_t blk;
		int bytes;
		int error;
	} bad[] = {
		{0, 256 * 512, EINVAL},
		{0, 100, EINVAL},
		{-1, 512, EINVAL},
	};
	for (auto &c : bad) {
		KT_EXPECT_EQ(strat(c.blk, c.bytes, in, true, &resid), c.error);
		KT_EXPECT_EQ(resid, c.bytes);
	}
	KT_EXPECT_EQ(strat(0, 0, in, true, &resid), 0);
	KT_EXPECT_EQ(hw_test_hook("sata_ncmds", 0), n0);
	// Beyond the end of the disk: nothing moved, no error.
	KT_EXPECT_EQ(strat((int64_t)wd->sc_capacity, 512, in, true, &resid), 0);
	KT_EXPECT_EQ(resid, 512);

	// A sector that always fails: four whole attempts by DMA, the fifth
	// and sixth sector by sector, then EIO.
	hw_test_hook("sata_bad", 6000);
	n0 = hw_test_hook("sata_ncmds", 0);
	int64_t t0 = hw_test_hook("sata_now_ms", 0);
	KT_EXPECT_EQ(strat(6000, 8 * 512, in, true, &resid), EIO);
	KT_EXPECT_EQ(resid, 8 * 512);
	// Every attempt ends by its own completion, none by the 10 s timeout:
	// the drive resets between them leave the queues and the device's
	// interrupt working.
	KT_EXPECT_LE(hw_test_hook("sata_now_ms", 0) - t0, 5000);
	uint8_t c[64];
	int nc = cmds_since(n0, c, 64), dma = 0, single = 0;
	for (int i = 0; i < nc; i++) {
		dma += c[i] == WDCC_READDMA;
		single += c[i] == WDCC_READ;
	}
	KT_EXPECT_EQ(dma, 4);
	KT_EXPECT_EQ(single, 2);
	KT_EXPECT_EQ(c[nc - 1], WDCC_READ);
	hw_test_hook("sata_unbad", 6000);
	// The sector failing once: the retry succeeds.
	fill(out, 8 * 512, 5);
	KT_EXPECT_EQ(strat(6100, 8 * 512, out, false), 0);
	hw_test_hook("sata_lose", 1);
	memset(in, 0, 8 * 512);
	KT_EXPECT_EQ(strat(6100, 8 * 512, in, true), 0);
	KT_EXPECT(memcmp(in, out, 8 * 512) == 0);

	// Error register 0x20 (media changed) alone: one attempt, success.
	hw_test_hook("sata_bad_as", (int64_t)0x20 << 40 | 6200);
	n0 = hw_test_hook("sata_ncmds", 0);
	KT_EXPECT_EQ(strat(6200, 512, in, true), 0);
	KT_EXPECT_EQ(hw_test_hook("sata_ncmds", 0), n0 + 1);
	hw_test_hook("sata_unbad", 6200);

	// The quirk: a 16-sector write goes as two 8-sector writes, a 31-sector
	// one as 15 + 16 is itself bad, so 14 + 17; reads and other sizes whole.
	wd->sc_quirks = WD_QUIRK_SPLIT_MOD15_WRITE;
	struct {
		int sectors;
		bool reading;
		int first, second;	// second 0: not split
	} sp[] = {
		{16, false, 8, 8},
		{31, false, 14, 17},
		{16, true, 16, 0},
		{17, false, 17, 0},
	};
	for (auto &t : sp) {
		fill(out, (size_t)t.sectors * 512, (uint8_t)t.sectors);
		n0 = hw_test_hook("sata_ncmds", 0);
		if (t.reading)
			KT_EXPECT_EQ(strat(7000, t.sectors * 512, in, true), 0);
		else
			KT_EXPECT_EQ(strat(7000, t.sectors * 512, out, false, &resid), 0);
		int64_t sent = hw_test_hook("sata_ncmds", 0) - n0;
		KT_EXPECT_EQ(sent, t.second ? 2 : 1);
		if (t.second) {
			KT_EXPECT_EQ(hw_test_hook("sata_dma_count", 1), t.first);
			KT_EXPECT_EQ(hw_test_hook("sata_dma_count", 0), t.second);
		} else {
			KT_EXPECT_EQ(hw_test_hook("sata_dma_count", 0), t.first);
		}
		if (!t.reading) {
			memset(in, 0, (size_t)t.sectors * 512);
			KT_EXPECT_EQ(strat(7000, t.sectors * 512, in, true), 0);
			KT_EXPECT(memcmp(in, out, (size_t)t.sectors * 512) == 0);
		}
	}
	// A failing second half fails the whole write with its residual.
	hw_test_hook("sata_bad", 7008);
	KT_EXPECT_EQ(strat(7000, 16 * 512, out, false, &resid), EIO);
	KT_EXPECT_EQ(resid, 8 * 512);
	hw_test_hook("sata_unbad", 7008);
	// ...a failing first half with the second half's too.
	hw_test_hook("sata_bad", 7000);
	KT_EXPECT_EQ(strat(7000, 16 * 512, out, false, &resid), EIO);
	KT_EXPECT_EQ(resid, 16 * 512);
	hw_test_hook("sata_unbad", 7000);
	wd->sc_quirks = 0;
	// After the last drive reset a PIO read completes by the device's
	// interrupt at once.
	t0 = hw_test_hook("sata_now_ms", 0);
	KT_EXPECT_EQ(strat(7000, 8 * 512, in, true), 0);
	KT_EXPECT_LE(hw_test_hook("sata_now_ms", 0) - t0, 1000);
}

// Whether the host's image holds these bytes at this sector.
bool
in_image(int64_t sector, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (hw_test_hook("img_byte", sector * 512 + (int64_t)i) != p[i])
			return false;
	return true;
}

// Opening and closing with the disk label: the default label of a blank
// disk, the label made from an MBR, partitions through the device switch.
void
label_tests(uint8_t *out, uint8_t *in)
{
	const dev_t raw = makedev(16, RAW_PART), e = makedev(16, 4), f = makedev(16, 5);
	const struct bdevsw *bdev = bdevsw_lookup(e);
	KT_EXPECT(bdev == &wd_bdevsw);
	KT_EXPECT(cdevsw_lookup(raw) == &wd_cdevsw);
	// Closed, the disk takes no buffers.
	KT_EXPECT_EQ(strat(0, 512, in, true), EIO);

	KT_EXPECT_EQ(wd_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	struct disklabel lab;
	KT_EXPECT_EQ(wdioctl(raw, DIOCGDINFO, &lab, FREAD, nullptr), 0);
	KT_EXPECT_EQ(lab.d_secsize, 512u);
	KT_EXPECT_EQ(lab.d_npartitions, 3);
	KT_EXPECT_EQ(lab.d_secperunit, (uint32_t)wd->sc_capacity);
	KT_EXPECT(strncmp(lab.d_typename, "Zorvex simulated", 16) == 0);
	KT_EXPECT(strncmp(lab.d_packname, "fictitious", 16) == 0);
	int bits = 0;
	KT_EXPECT_EQ(wdioctl(raw, DIOCGCACHEMODE, &bits, FREAD, nullptr), 0);
	// The cache controls take a read-only descriptor.
	KT_EXPECT_EQ(wdioctl(raw, DIOCSYNCCACHE, &bits, FREAD, nullptr), 0);
	KT_EXPECT_EQ(wdioctl(raw, DIOCSYNCCACHE, &bits, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(wdioctl(raw, DIOCGCACHEMODE, &bits, FREAD, nullptr), 0);
	KT_EXPECT_EQ(wdioctl(raw, DIOCSCACHEMODE, &bits, FREAD, nullptr), 0);
	atacmd_tests(out, in);
	KT_EXPECT_EQ(wdioctl(raw, 0x20006699, &bits, FWRITE, nullptr), ENOTTY);
	// A bad-sector table: {cylinder, track << 8 | sector} as sectors.
	static struct dkbad bt;
	memset(&bt, 0xff, sizeof(bt));
	bt.bt_bad[0] = {2, 3 << 8 | 4};
	bt.bt_bad[1] = {0, 7};
	KT_EXPECT_EQ(wdioctl(raw, WD_DIOCSETBADSECT, &bt, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(wdioctl(raw, WD_DIOCSETBADSECT, &bt, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(wd->sc_wdc_bio.bad_blocks[0], 2 * 16 * 63 + 3 * 63 + 4);
	KT_EXPECT_EQ(wd->sc_wdc_bio.bad_blocks[1], 7);
	KT_EXPECT_EQ(wd->sc_wdc_bio.bad_blocks[2], -1);
	KT_EXPECT_EQ(wd->sc_wdc_bio.bad_blocks[126], -1);

	buffer_tests(out, in);
	raw_tests(out, in);

	// An MBR with one FAT partition at 2048 of 8192 sectors, written to
	// the disk; the host's image has it.
	memset(out, 0, 512);
	uint8_t *pe = out + 446;
	pe[4] = 0x0c;
	pe[8] = 0x00, pe[9] = 0x08;		// start 2048
	pe[12] = 0x00, pe[13] = 0x20;		// size 8192
	out[510] = 0x55, out[511] = 0xAA;
	KT_EXPECT_EQ(strat(0, 512, out, false), 0);
	KT_EXPECT(in_image(0, out, 512));
	KT_EXPECT_EQ(wd_cdevsw.d_close(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	KT_EXPECT_EQ(strat(0, 512, in, true), EIO);

	// The label read at the next open makes partition e of the MBR's.
	KT_EXPECT_EQ(bdev->d_open(e, FREAD | FWRITE, S_IFBLK, nullptr), 0);
	KT_EXPECT_EQ(wdioctl(e, DIOCGDINFO, &lab, FREAD, nullptr), 0);
	KT_EXPECT(strncmp(lab.d_typename, "fictitious-MBR", 16) == 0);
	KT_EXPECT_EQ(lab.d_partitions[4].p_offset, 2048u);
	KT_EXPECT_EQ(lab.d_partitions[4].p_size, 8192u);
	KT_EXPECT_EQ(bdev->d_open(f, FREAD, S_IFBLK, nullptr), ENXIO);
	KT_EXPECT_EQ(bdev->d_psize(e), -1);
	// Blocks of e land 2048 sectors in, in the host's image too.
	fill(out, 16 * 512, 77);
	KT_EXPECT_EQ(strat(10, 16 * 512, out, false, nullptr, 4), 0);
	KT_EXPECT(in_image(2048 + 10, out, 16 * 512));
	memset(in, 0, 16 * 512);
	KT_EXPECT_EQ(strat(10, 16 * 512, in, true, nullptr, 4), 0);
	KT_EXPECT(memcmp(in, out, 16 * 512) == 0);
	// The partition's end: a request beyond it moves nothing; one across
	// it is cut to what lies inside.
	int resid = -1;
	KT_EXPECT_EQ(strat(8192, 512, in, true, &resid, 4), 0);
	KT_EXPECT_EQ(resid, 512);
	fill(out, 4 * 512, 91);
	KT_EXPECT_EQ(strat(8190, 4 * 512, out, false, &resid, 4), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT(in_image(2048 + 8190, out, 2 * 512));
	KT_EXPECT(!in_image(2048 + 8192, out + 2 * 512, 512));
	KT_EXPECT_EQ(bdev->d_close(e, FREAD | FWRITE, S_IFBLK, nullptr), 0);

	// A crash dump: polled, into the partition, checked against its end
	// and the sector size.
	fill(out, 8 * 512, 55);
	KT_EXPECT_EQ(bdev->d_dump(e, 100, out, 8 * 512), 0);
	KT_EXPECT(in_image(2048 + 100, out, 8 * 512));
	// A failed dump leaves the dump running: later calls are refused.
	KT_EXPECT_EQ(bdev->d_dump(e, 8190, out, 4 * 512), EINVAL);
	KT_EXPECT_EQ(bdev->d_dump(e, 100, out, 8 * 512), EFAULT);
}

// The queue strategy and wedges through wd's ioctls, then the disk's
// departure.
void
wedge_and_detach_tests(uint8_t *in)
{
	const dev_t raw = makedev(16, RAW_PART), e = makedev(16, 4);
	KT_ASSERT(wd_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, nullptr) == 0);
	struct disk_bufq_req dbr;
	memset(&dbr, 0, sizeof(dbr));
	KT_EXPECT_EQ(wdioctl(raw, DIOCGBUFQSTRATEGY, &dbr, FREAD, nullptr), 0);
	char first[32];
	strlcpy(first, dbr.dbr_name, sizeof(first));
	KT_EXPECT(first[0] != '\0');
	strlcpy(dbr.dbr_name, "fcfs", sizeof(dbr.dbr_name));
	KT_EXPECT_EQ(wdioctl(raw, DIOCSBUFQSTRATEGY, &dbr, FREAD, nullptr), EBADF);
	dbr.dbr_param = 0x1000;
	KT_EXPECT_EQ(wdioctl(raw, DIOCSBUFQSTRATEGY, &dbr, FWRITE, nullptr), EINVAL);
	dbr.dbr_param = 0;
	KT_EXPECT_EQ(wdioctl(raw, DIOCSBUFQSTRATEGY, &dbr, FWRITE, nullptr), 0);
	strlcpy(dbr.dbr_name, "no such queue", sizeof(dbr.dbr_name));
	KT_EXPECT(wdioctl(raw, DIOCSBUFQSTRATEGY, &dbr, FWRITE, nullptr) != 0);
	memset(&dbr, 0, sizeof(dbr));
	KT_EXPECT_EQ(wdioctl(raw, DIOCGBUFQSTRATEGY, &dbr, FREAD, nullptr), 0);
	KT_EXPECT_STREQ(dbr.dbr_name, "fcfs");
	KT_EXPECT_EQ(strat(0, 512, in, true), 0);	// the new queue serves
	strlcpy(dbr.dbr_name, first, sizeof(dbr.dbr_name));
	KT_EXPECT_EQ(wdioctl(raw, DIOCSBUFQSTRATEGY, &dbr, FWRITE, nullptr), 0);

	struct partinfo pi;
	KT_EXPECT_EQ(wdioctl(raw, DIOCGPARTREF, &pi, FREAD, nullptr), 0);
	KT_EXPECT(pi.disklab == wd->sc_dk.dk_label);
	KT_EXPECT(pi.part == &wd->sc_dk.dk_label->d_partitions[RAW_PART]);

	// A wedge: a writer adds it under this disk, it is counted, the
	// disk's partitions are busy while it stands, and it goes again.
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof(dkw));
	strlcpy((char *)dkw.dkw_wname, "scratch", sizeof(dkw.dkw_wname));
	dkw.dkw_offset = 20000;
	dkw.dkw_size = 4096;
	strlcpy(dkw.dkw_ptype, DKW_PTYPE_FFS, sizeof(dkw.dkw_ptype));
	KT_EXPECT_EQ(wdioctl(raw, DIOCADDWEDGE, &dkw, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(wdioctl(raw, DIOCADDWEDGE, &dkw, FWRITE, nullptr), 0);
	KT_EXPECT_STREQ(dkw.dkw_parent, "wd0");
	// What a file system learns of the disk below its device vnode: the
	// wedge's size and description, and partition e's from the label.
	struct vnode *vp;
	uint64_t nsec = 0;
	unsigned secsize = 0;
	struct dkwedge_desc info;
	const dev_t dk0 = makedev(168, 0);
	KT_ASSERT(bdevsw_lookup(dk0)->d_open(dk0, FREAD, S_IFBLK, nullptr) == 0);
	KT_ASSERT(bdevvp(dk0, &vp) == 0);
	KT_EXPECT_EQ(getdisksize(vp, &nsec, &secsize), 0);
	KT_EXPECT_EQ(nsec, 4096u);
	KT_EXPECT_EQ(secsize, 512u);
	KT_EXPECT_EQ(getdiskinfo(vp, &info), 0);
	KT_EXPECT_STREQ(info.dkw_ptype, "ffs");
	KT_EXPECT_EQ(info.dkw_offset, 20000);
	vrele(vp);
	KT_EXPECT_EQ(bdevsw_lookup(dk0)->d_close(dk0, FREAD, S_IFBLK, nullptr), 0);
	struct dkwedge_listreq req = {0, 0, 0, 0};
	KT_EXPECT_EQ(wdioctl(raw, DIOCLISTWEDGES, &req, FREAD, nullptr), 0);
	KT_EXPECT_EQ(req.dkwl_nwedges, 1u);
	KT_EXPECT_EQ(req.dkwl_ncopied, 0u);
	KT_EXPECT_EQ(wd_bdevsw.d_open(e, FREAD, S_IFBLK, nullptr), EBUSY);
	KT_EXPECT_EQ(wdioctl(raw, DIOCDELWEDGE, &dkw, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(wdioctl(raw, DIOCLISTWEDGES, &req, FREAD, nullptr), 0);
	KT_EXPECT_EQ(req.dkwl_nwedges, 0u);
	KT_EXPECT_EQ(wd_bdevsw.d_open(e, FREAD, S_IFBLK, nullptr), 0);
	KT_ASSERT(bdevvp(e, &vp) == 0);
	KT_EXPECT_EQ(getdisksize(vp, &nsec, &secsize), 0);
	KT_EXPECT_EQ(nsec, 8192u);
	KT_EXPECT_EQ(secsize, 512u);
	KT_EXPECT_EQ(getdiskinfo(vp, &info), 0);
	KT_EXPECT_STREQ(info.dkw_devname, "wd0e");
	KT_EXPECT_STREQ(info.dkw_parent, "wd0");
	KT_EXPECT_STREQ(info.dkw_ptype, "msdos");	// the MBR's FAT partition
	KT_EXPECT_EQ(info.dkw_offset, 2048);
	KT_EXPECT_EQ(info.dkw_size, 8192u);
	// Reads through the device vnode go by the partition's FFS block
	// when the label gives one (8 fragments of 1024 bytes), else 2048.
	char byte;
	size_t resid;
	vn_lock(vp, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(vn_rdwr(UIO_READ, vp, &byte, 1, 4096, UIO_SYSSPACE, IO_NODELOCKED, curlwp->l_cred,
	    &resid, curlwp), 0);
	KT_EXPECT_EQ(hw_test_hook("sata_dma_count", 0), 4);	// sectors read for it
	struct partition *pe = &wd->sc_dk.dk_label->d_partitions[4];
	const uint8_t fstype = pe->p_fstype;
	pe->p_fstype = FS_FFS;
	pe->p_frag = 8;
	pe->p_fsize = 1024;
	KT_EXPECT_EQ(vn_rdwr(UIO_READ, vp, &byte, 1, 3 * 8192, UIO_SYSSPACE, IO_NODELOCKED,
	    curlwp->l_cred, &resid, curlwp), 0);
	KT_EXPECT_EQ(hw_test_hook("sata_dma_count", 0), 16);
	pe->p_fstype = fstype;
	VOP_UNLOCK(vp);
	vrele(vp);
	KT_EXPECT_EQ(wd_bdevsw.d_close(e, FREAD, S_IFBLK, nullptr), 0);
	KT_EXPECT_EQ(wd_cdevsw.d_close(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);

	// Detached, the unit is gone: opens find nothing.
	KT_EXPECT_EQ(config_detach(wd->sc_dev, DETACH_FORCE), 0);
	KT_EXPECT_EQ(wd_cdevsw.d_open(raw, FREAD, S_IFCHR, nullptr), ENXIO);
	wd = nullptr;
}

// One raw transfer through wd's character switch between the disk and a
// process's memory; the error, with the residual in *resid.
int
raw_rw(struct vmspace *vm, int64_t blk, vaddr_t uva, size_t len, bool reading, int *resid)
{
	struct iovec iov = {(void *)uva, len};
	struct uio uio = {&iov, 1, blk * 512, (int)len, reading ? UIO_READ : UIO_WRITE, vm};
	const dev_t raw = makedev(16, RAW_PART);
	int error = reading ? wd_cdevsw.d_read(raw, &uio, 0) : wd_cdevsw.d_write(raw, &uio, 0);
	*resid = uio.uio_resid;
	return error;
}

// Raw reads and writes through a process's pages: the disk's sectors read
// into a buffer that spans a page boundary, written back elsewhere from
// it, and found there by the block path.
void
raw_tests(uint8_t *out, uint8_t *in)
{
	struct vmspace *vm = uvmspace_alloc(PAGE_SIZE, VM_MAXUSER_ADDRESS, false);
	vaddr_t uva = 0x100000;
	KT_ASSERT(uvm_map(&vm->vm_map, &uva, 3 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)) == 0);
	// The transfer runs as this thread's process: give it the space.
	struct vmspace *saved = curproc->p_vmspace;
	curproc->p_vmspace = vm;

	const size_t len = 12 * 512;
	const vaddr_t start = uva + PAGE_SIZE - 1000;
	fill(out, len, 29);
	KT_EXPECT_EQ(strat(7000, (int)len, out, false), 0);
	int resid = -1;
	KT_EXPECT_EQ(raw_rw(vm, 7000, start, len, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	KT_EXPECT_EQ(raw_rw(vm, 7100, start, len, false, &resid), 0);
	KT_EXPECT_EQ(resid, 0);
	memset(in, 0, len);
	KT_EXPECT_EQ(strat(7100, (int)len, in, true), 0);
	KT_EXPECT(memcmp(in, out, len) == 0);
	KT_EXPECT(in_image(7100, out, len));
	// Raw transfers start on a sector.
	{
		struct iovec iov = {(void *)start, 512};
		struct uio uio = {&iov, 1, 7000 * 512 + 1, 512, UIO_READ, vm};
		KT_EXPECT_EQ(wd_cdevsw.d_read(makedev(16, RAW_PART), &uio, 0), EINVAL);
	}

	curproc->p_vmspace = saved;
	uvmspace_free(vm);
}

// Gives this thread's process the space and loads its table: a thread
// that stays on the CPU has no previous one to compare with.
void
switch_space(struct vmspace *vm)
{
	pmap_deactivate(curlwp);
	curproc->p_vmspace = vm;
	pmap_previous_active_lwp = nullptr;
	pmap_activate(curlwp);
}

// WD_IOC_ATACMD through wdioctl, with the data in a process's pages.
void
atacmd_tests(uint8_t *out, uint8_t *in)
{
	const dev_t raw = makedev(16, RAW_PART);
	struct vmspace *vm = uvmspace_alloc(PAGE_SIZE, VM_MAXUSER_ADDRESS, false);
	vaddr_t uva = 0x200000;
	KT_ASSERT(uvm_map(&vm->vm_map, &uva, 20 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW)) == 0);
	struct vmspace *saved = curproc->p_vmspace;
	switch_space(vm);
	// Resident and mapped: this thread takes no user page faults.
	KT_ASSERT(uvm_vslock(vm, (void *)uva, 20 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) == 0);

	// IDENTIFY into 256 bytes: the start of the 512, from a reader.
	struct atareq rq;
	memset(&rq, 0, sizeof(rq));
	rq.flags = ATACMD_READ;
	rq.command = WDCC_IDENTIFY;
	rq.databuf = (uint32_t)uva;
	rq.datalen = 256;
	rq.timeout = 1000;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_OK);
	uint16_t id[256];
	memset(id, 0, sizeof(id));
	KT_ASSERT(copyin((void *)uva, id, 256) == 0);
	KT_EXPECT_EQ(id[60], wd->sc_params[60]);
	KT_EXPECT_EQ(id[61], 0x0FFFu);
	KT_EXPECT_EQ(id[47], wd->sc_params[47]);
	// All 512 through physio, into a buffer across a page boundary.
	rq.databuf = (uint32_t)(uva + PAGE_SIZE - 100);
	rq.datalen = 512;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_OK);
	memset(id, 0, sizeof(id));
	KT_ASSERT(copyin((void *)(uva + PAGE_SIZE - 100), id, 512) == 0);
	KT_EXPECT_EQ(id[100] | (uint32_t)id[101] << 16, (uint32_t)wd->sc_capacity);

	// A reader may not write a sector or stand the drive by; a writer may,
	// and the sector reaches the host's image.
	fill(out, 512, 123);
	KT_ASSERT(copyout(out, (void *)uva, 512) == 0);
	memset(&rq, 0, sizeof(rq));
	rq.flags = ATACMD_WRITE | ATACMD_LBA;
	rq.command = WDCC_WRITE;
	rq.sec_count = 1;
	rq.sec_num = 9000 & 0xff;
	rq.cylinder = 9000 >> 8;
	rq.databuf = (uint32_t)uva;
	rq.datalen = 512;
	rq.timeout = 1000;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD, nullptr), EBADF);
	KT_EXPECT(!in_image(9000, out, 512));
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD | FWRITE, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_OK);
	KT_EXPECT(in_image(9000, out, 512));
	memset(&rq, 0, sizeof(rq));
	rq.command = WDCC_STANDBY_IMMED;
	rq.timeout = 200;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD, nullptr), EBADF);
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_OK);
	// The drive's error in the record, with the call itself a success.
	memset(&rq, 0, sizeof(rq));
	rq.command = 0x77;
	rq.timeout = 5;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FWRITE, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_ERROR);
	KT_EXPECT_EQ(rq.error, WDCE_ABRT);
	// The registers read back: CHECK POWER MODE from a reader.
	memset(&rq, 0, sizeof(rq));
	rq.flags = ATACMD_READREG;
	rq.command = WDCC_CHECK_PWR;
	rq.timeout = 1000;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FREAD, nullptr), 0);
	KT_EXPECT_EQ(rq.retsts, ATACMD_OK);
	KT_EXPECT_EQ(rq.sec_count, 0x00);		// standing by
	KT_EXPECT(rq.command & WDCS_DRDY);		// the status register
	// Limits: no time limit, more than physio moves at once (split), a
	// buffer no request owns.
	memset(&rq, 0, sizeof(rq));
	rq.flags = ATACMD_READ;
	rq.command = WDCC_READ;
	rq.sec_count = 1;
	rq.databuf = (uint32_t)uva;
	rq.datalen = 512;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FWRITE, nullptr), EINVAL);
	rq.timeout = 1000;
	rq.sec_count = 129;
	rq.datalen = 129 * 512;
	KT_EXPECT_EQ(wdioctl(raw, WD_IOC_ATACMD, &rq, FWRITE, nullptr), EIO);
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_bcount = 512;
	bp->b_data = in;
	wdioctlstrategy(bp);
	KT_EXPECT_EQ(bp->b_error, EINVAL);
	putiobuf(bp);

	uvm_vsunlock(vm, (void *)uva, 20 * PAGE_SIZE);
	switch_space(saved);
	uvmspace_free(vm);
}

void
fill(uint8_t *p, size_t n, uint8_t seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(seed + i * 7 + (i >> 9));
}

void
run_tests(void *)
{
	for (int i = 0; i < 60 * hz; i++) {
		device_t dev = device_find_by_xname("wd0");
		if (dev != nullptr && config_pending == 0) {
			wd = (struct wd_softc *)device_private(dev);
			break;
		}
		tsleep(&wd, 0, "wdwait", 1);
	}
	if (wd == nullptr) {
		KT_EXPECT(wd != nullptr);
		wd_boot_escape("no wd0");
	}
	KT_EXPECT_EQ(wd->sc_capacity, (1ull << 28) + 64);
	KT_EXPECT_EQ(wd->sc_capacity28, 0x0FFFFFFFu);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);

	const size_t big = 200 * 512;
	uint8_t *out = (uint8_t *)kmem_alloc(big, KM_SLEEP);
	uint8_t *in = (uint8_t *)kmem_alloc(big, KM_SLEEP);

	// A round trip by EDMA, with 28-bit commands; consecutive requests
	// take consecutive request slots.
	fill(out, 16 * 512, 1);
	KT_EXPECT_EQ(bio(100, 16, out, false), ATABIO_OK);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_WRITEDMA);
	memset(in, 0, 16 * 512);
	KT_EXPECT_EQ(bio(100, 16, in, true), ATABIO_OK);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_READDMA);
	KT_EXPECT(memcmp(in, out, 16 * 512) == 0);
	KT_EXPECT_EQ(hw_test_hook("sata_tag", 0), (hw_test_hook("sata_tag", 1) + 1) % 32);

	// The switch-over: a request ending at sector 268435455 is 28-bit,
	// one ending beyond it 48-bit.
	struct {
		uint64_t blk;
		uint8_t wr, rd;
	} sw[] = {
		{268435454, WDCC_WRITEDMA, WDCC_READDMA},
		{268435455, WDCC_WRITEDMA_EXT, WDCC_READDMA_EXT},
		{(1ull << 28) + 63, WDCC_WRITEDMA_EXT, WDCC_READDMA_EXT},
	};
	for (auto &c : sw) {
		fill(out, 512, (uint8_t)c.blk);
		KT_EXPECT_EQ(bio(c.blk, 1, out, false), ATABIO_OK);
		KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), c.wr);
		memset(in, 0, 512);
		KT_EXPECT_EQ(bio(c.blk, 1, in, true), ATABIO_OK);
		KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), c.rd);
		KT_EXPECT(memcmp(in, out, 512) == 0);
	}
	// Beyond the end the drive refuses.
	KT_EXPECT_EQ(bio((1ull << 28) + 64, 1, in, true), ATABIO_ERROR);

	// A buffer the data map cannot take (more than 64 KiB) goes by PIO with
	// EDMA stopped; EDMA runs again afterwards.
	fill(out, big, 9);
	KT_EXPECT_EQ(bio(1000, 200, out, false), ATABIO_OK);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_WRITEMULTI);
	memset(in, 0, big);
	KT_EXPECT_EQ(bio(1000, 200, in, true), ATABIO_OK);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_READMULTI);
	KT_EXPECT(memcmp(in, out, big) == 0);
	// What PIO wrote, EDMA reads back.
	memset(in, 0, 8 * 512);
	KT_EXPECT_EQ(bio(1100, 8, in, true), ATABIO_OK);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_READDMA);
	KT_EXPECT(memcmp(in, out + 100 * 512, 8 * 512) == 0);

	// A bad sector ends the request with the drive's error.
	hw_test_hook("sata_bad", 2000);
	KT_EXPECT_EQ(bio(1996, 8, in, true), ATABIO_ERROR);

	// A lost completion ends after 10 s of virtual time (the callout's
	// 1000 ticks, the first of them partial) as a timeout; the port's hard
	// reset rebuilds the queue and the next request runs.
	hw_test_hook("sata_lose", 1);
	int64_t t0 = hw_test_hook("sata_now_ms", 0);
	KT_EXPECT_EQ(bio(100, 16, in, true), ATABIO_TIMEOUT);
	int64_t waited = hw_test_hook("sata_now_ms", 0) - t0;
	KT_EXPECT_GE(waited, 9990);
	KT_EXPECT_LE(waited, 10100);
	memset(in, 0, 16 * 512);
	fill(out, 16 * 512, 1);
	KT_EXPECT_EQ(bio(100, 16, in, true), ATABIO_OK);
	KT_EXPECT(memcmp(in, out, 16 * 512) == 0);

	// The write cache: on, switched off, flushed.
	int bits = 0;
	KT_EXPECT_EQ(wd_getcache(wd, &bits), 0);
	KT_EXPECT_EQ(bits, DKCACHE_READ | DKCACHE_WRITE | DKCACHE_WCHANGE);
	KT_EXPECT_EQ(wd_setcache(wd, DKCACHE_WRITE), EOPNOTSUPP);
	KT_EXPECT_EQ(wd_setcache(wd, DKCACHE_READ), 0);
	KT_EXPECT_EQ(wd_getcache(wd, &bits), 0);
	KT_EXPECT_EQ(bits, DKCACHE_READ | DKCACHE_WCHANGE);
	int64_t flushes = hw_test_hook("sata_flushes", 0);
	KT_EXPECT_EQ(wd_flushcache(wd, ATREQ_SLEEP), 0);
	KT_EXPECT_EQ(hw_test_hook("sata_flushes", 0), flushes + 1);
	KT_EXPECT_EQ(hw_test_hook("sata_last_cmd", 0), WDCC_FLUSHCACHE_EXT);

	label_tests(out, in);
	wedge_and_detach_tests(in);

	kmem_free(out, big);
	kmem_free(in, big);
	wd_boot_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, run_tests, nullptr, nullptr, "wdtest");
}

} // namespace

void
wd_boot_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(wd_boot, block_requests_raw_commands_and_the_cache_on_the_booted_board)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	static char buf[32768];
	uint32_t n = hw_test_console_read(buf, sizeof(buf) - 1);
	buf[n] = '\0';
	hw_test_note(buf);
	KT_EXPECT_STREQ(boot_end, "done");
	KT_EXPECT(strstr(buf, "physio split wd ioctl request... cannot proceed\n") != nullptr);
	KT_EXPECT(strstr(buf, "wdioctlstrategy: No matching ioctl request found in queue\n") !=
	    nullptr);
}
