// The block-request engine of task-file controllers on the booted DE2120:
// a plain task-file controller model (sim/dev/taskfile_ctlr) is attached as
// a generic channel, the bus probes it and the ATA disk driver attaches on
// it; buffers go through the disk driver and the engine's PIO paths, single
// and multiple, interrupt-driven and polled, against the host's image, with
// a bad sector (the driver's retries, then EIO), a lost interrupt,
// requests killed by a channel reset and by the disk's detach, and two
// channels on one queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bus.h"
#include "sys/disklabel.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/fcntl.h"
#include "kern/init_main.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/ic/wdcvar.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

extern int hz;

void	wdc_boot_escape(const char *why);

namespace {

constexpr bus_addr_t kBase = 0xF10C0000;
constexpr int kIrq = 26;

void *boot_jb[5];
const char *volatile boot_end = "";

struct wdc_ctlr tf_wdc;
struct wdc_regset tf_regs[2];
struct ata_channel tf_chan, tf_chan1;
struct ata_channel *tf_chans[2] = {&tf_chan, &tf_chan1};
struct ata_xferq tf_queue;	// both channels': one command at a time
struct wd_softc *wd, *wd1;
dev_t raw;

void
fill(uint8_t *p, size_t n, uint8_t seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(seed + i * 13 + (i >> 9));
}

bool
in_image(int64_t sector, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (hw_test_hook("img_byte", sector * 512 + (int64_t)i) != p[i])
			return false;
	return true;
}

// One buffer through the disk driver's strategy, waited for.
int
strat(int64_t blk, int nbytes, void *data, bool reading, int *resid = nullptr)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = raw;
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

// A block request of our own straight to the engine.
int
submit(struct ata_bio *ab, int64_t blk, int nblks, void *buf, uint16_t flags,
    struct wd_softc *on = nullptr)
{
	struct wd_softc *w = on != nullptr ? on : wd;
	memset(ab, 0, sizeof(*ab));
	ab->flags = (uint16_t)(ATA_LBA28 | flags);
	ab->multi_count = w->sc_wdc_bio.multi_count;
	ab->label = w->sc_dk.dk_label;
	ab->start_block = blk;
	ab->byte_count = nblks * 512;
	ab->buffer = buf;
	ab->result = -1;
	for (auto &b : ab->bad_blocks)
		b = -1;
	return wdc_ata_bio(w->drvp, ab);
}

void
wait_finished(struct ata_bio *ab)
{
	while (!(ab->flags & ATA_FINISHED))
		tsleep(ab, 0, "wdctest", 1);
}

int
count_cmds(int64_t from, uint8_t cmd)
{
	int n = 0;
	for (int64_t i = from; i < hw_test_hook("tf_ncmds", 0); i++)
		n += hw_test_hook("tf_cmd_at", i) == cmd;
	return n;
}

// The channel as a controller driver would describe it.
void
attach_channel()
{
	device_t parent = device_find_by_xname("mvsata0");
	KT_ASSERT(parent != nullptr);
	bus_space_tag_t t = &mvsoc_bs_tag;
	for (int c = 0; c < 2; c++) {
		bus_space_handle_t ioh;
		KT_ASSERT(bus_space_map(t, kBase + 0x20 * (bus_addr_t)c, 0x10, 0, &ioh) == 0);
		struct wdc_regset *wr = &tf_regs[c];
		wr->cmd_iot = wr->ctl_iot = t;
		wr->cmd_baseioh = ioh;
		wr->cmd_ios = 8;
		for (int i = 0; i < 8; i++)
			KT_ASSERT(bus_space_subregion(t, ioh, (bus_size_t)i, i == 0 ? 2 : 1,
			    &wr->cmd_iohs[i]) == 0);
		KT_ASSERT(bus_space_subregion(t, ioh, 8, 1, &wr->ctl_ioh) == 0);
		wr->ctl_ios = 1;
	}
	tf_wdc.regs = tf_regs;
	tf_wdc.sc_atac.ac_dev = parent;	// stands in for a controller device
	tf_wdc.sc_atac.ac_caps = AC_DATA16;
	tf_wdc.sc_atac.ac_pio_max = 4;
	tf_wdc.sc_atac.ac_channel_list = tf_chans;
	tf_wdc.sc_atac.ac_channel_count = 2;
	for (int c = 0; c < 2; c++) {
		struct ata_channel *chp = tf_chans[c];
		chp->ch_number = c;
		chp->ch_ctlr = &tf_wdc.sc_atac;
		chp->ch_ndrive = 2;
		chp->ch_queue = &tf_queue;
		wdc_init_shadow_regs(chp);
		KT_ASSERT(intr_establish(kIrq + c, IPL_BIO, IST_LEVEL, wdcintr, chp) != nullptr);
	}
	// The queue is set up once, by the first channel's attachment.
	wdcattach(&tf_chan);
	KT_ASSERT(tf_chan.atabus_dev != nullptr);
	for (int i = 0; i < 60 * hz; i++) {
		if (tf_chan.ch_drive[0].drv_softc != nullptr && config_pending == 0)
			break;
		tsleep(&wd, 0, "wdcwait", 1);
	}
	wdcattach(&tf_chan1);
	for (int i = 0; i < 60 * hz; i++) {
		if (tf_chan1.ch_drive[0].drv_softc != nullptr && config_pending == 0)
			break;
		tsleep(&wd, 0, "wdcwait", 1);
	}
	KT_ASSERT(tf_chan.ch_drive[0].drv_softc != nullptr);
	KT_ASSERT(tf_chan1.ch_drive[0].drv_softc != nullptr);
	wd = (struct wd_softc *)device_private(tf_chan.ch_drive[0].drv_softc);
	wd1 = (struct wd_softc *)device_private(tf_chan1.ch_drive[0].drv_softc);
	raw = makedev(16, (uint32_t)(device_unit(wd->sc_dev) * 8 + RAW_PART));
}

void
run_tests(void *)
{
	attach_channel();
	if (wd == nullptr)
		wdc_boot_escape("no disk on the channel");
	KT_EXPECT(wd->atabus == &wdc_ata_bustype);
	KT_EXPECT_EQ(wd->sc_capacity, 16384u);
	KT_EXPECT(!(wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA)));
	KT_EXPECT_EQ(tf_chan.ch_drive[1].drv_flags, 0);	// nobody on drive 1
	KT_ASSERT(wd_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, nullptr) == 0);
	KT_EXPECT_EQ(wd->sc_wdc_bio.multi_count, 16);

	const size_t big = 64 * 512;
	uint8_t *out = (uint8_t *)kmem_alloc(big, KM_SLEEP);
	uint8_t *in = (uint8_t *)kmem_alloc(big, KM_SLEEP);

	// 40 sectors by interrupts: one WRITE MULTIPLE of 40 in chunks of 16,
	// 16 and 8; the image holds them; READ MULTIPLE brings them back.
	fill(out, 40 * 512, 1);
	int64_t n0 = hw_test_hook("tf_ncmds", 0);
	int64_t i0 = hw_test_hook("tf_interrupts", 0);
	KT_EXPECT_EQ(strat(100, 40 * 512, out, false), 0);
	KT_EXPECT_EQ(count_cmds(n0, WDCC_WRITEMULTI), 1);
	KT_EXPECT_EQ(hw_test_hook("tf_interrupts", 0) - i0, 3);	// one per chunk
	KT_EXPECT(in_image(100, out, 40 * 512));
	memset(in, 0, big);
	n0 = hw_test_hook("tf_ncmds", 0);
	KT_EXPECT_EQ(strat(100, 40 * 512, in, true), 0);
	KT_EXPECT_EQ(count_cmds(n0, WDCC_READMULTI), 1);
	KT_EXPECT(memcmp(in, out, 40 * 512) == 0);
	// One sector: READ/WRITE SECTORS.
	fill(out, 512, 7);
	n0 = hw_test_hook("tf_ncmds", 0);
	KT_EXPECT_EQ(strat(16383, 512, out, false), 0);
	KT_EXPECT(in_image(16383, out, 512));
	KT_EXPECT_EQ(strat(16383, 512, in, true), 0);
	KT_EXPECT(memcmp(in, out, 512) == 0);
	KT_EXPECT_EQ(count_cmds(n0, WDCC_WRITE), 1);
	KT_EXPECT_EQ(count_cmds(n0, WDCC_READ), 1);

	// Polled: done before the call returns.
	struct ata_bio ab, ab2;
	fill(out, 20 * 512, 9);
	KT_EXPECT_EQ(submit(&ab, 3000, 20, out, ATA_POLLED), ATACMD_DONE);
	KT_EXPECT(ab.flags & ATA_FINISHED);
	KT_EXPECT_EQ(ab.result, ATABIO_OK);
	KT_EXPECT_EQ(ab.byte_count, 0);
	KT_EXPECT_EQ(ab.blocks_done, 20);
	KT_EXPECT(in_image(3000, out, 20 * 512));
	memset(in, 0, big);
	KT_EXPECT_EQ(submit(&ab, 3000, 20, in, ATA_POLLED | ATA_READING), ATACMD_DONE);
	KT_EXPECT(memcmp(in, out, 20 * 512) == 0);

	// A bad sector: the engine reports the drive's error, the disk driver
	// retries (whole, then sector by sector) and fails the buffer.
	hw_test_hook("tf_bad", 5003);
	KT_EXPECT_EQ(submit(&ab, 5000, 8, in, ATA_READING), ATACMD_PENDING);
	wait_finished(&ab);
	KT_EXPECT_EQ(ab.result, ATABIO_ERROR);
	KT_EXPECT_EQ(ab.reg_error, WDCE_UNC);
	KT_EXPECT_EQ(ab.byte_count, 8 * 512);	// the one chunk of 8 failed whole
	int resid = -1;
	n0 = hw_test_hook("tf_ncmds", 0);
	KT_EXPECT_EQ(strat(5000, 8 * 512, in, true, &resid), EIO);
	KT_EXPECT_EQ(resid, 5 * 512);	// sector by sector, three came
	KT_EXPECT_GE(count_cmds(n0, WDCC_READMULTI) + count_cmds(n0, WDCC_READ), 3);
	hw_test_hook("tf_unbad", 5003);
	KT_EXPECT_EQ(strat(5000, 8 * 512, in, true, &resid), 0);
	KT_EXPECT_EQ(resid, 0);

	// A lost interrupt ends by the channel timeout as a timeout.
	hw_test_hook("tf_drop_irq", 1);
	int64_t t0 = hw_test_hook("tf_now_ms", 0);
	KT_EXPECT_EQ(submit(&ab, 200, 4, in, ATA_READING), ATACMD_PENDING);
	wait_finished(&ab);
	KT_EXPECT_EQ(ab.result, ATABIO_TIMEOUT);
	KT_EXPECT_GE(hw_test_hook("tf_now_ms", 0) - t0, 9990);

	// A reset kills the running request and the one queued behind it.
	hw_test_hook("tf_drop_irq", 1);
	int s = splbio();
	KT_EXPECT_EQ(submit(&ab, 200, 4, in, ATA_READING), ATACMD_PENDING);
	KT_EXPECT_EQ(submit(&ab2, 300, 4, in, ATA_READING), ATACMD_PENDING);
	tsleep(&ab, 0, "wdctest", hz / 10);
	KT_EXPECT(!(ab.flags & ATA_FINISHED));
	ata_reset_channel(&tf_chan, ATREQ_SLEEP);
	splx(s);
	KT_EXPECT(ab.flags & ATA_FINISHED);
	KT_EXPECT_EQ(ab.result, ATABIO_RESET);
	KT_EXPECT_EQ(ab.reg_error, WDCE_ABRT);
	KT_EXPECT(ab2.flags & ATA_FINISHED);
	KT_EXPECT_EQ(ab2.result, ATABIO_RESET);
	// The channels share their queue: a request of the second channel
	// waits behind the first's, which a reset of the first channel kills;
	// the second channel's stays queued, then runs.
	KT_ASSERT(wd_cdevsw.d_open(makedev(16, (uint32_t)(device_unit(wd1->sc_dev) * 8 + RAW_PART)),
	    FREAD, S_IFCHR, nullptr) == 0);
	uint8_t *in1 = (uint8_t *)kmem_zalloc(4 * 512, KM_SLEEP);
	// The reset left the drive to be set up, whose commands would take the
	// dropped interrupt: one request first.
	KT_EXPECT_EQ(strat(0, 512, in, true), 0);
	hw_test_hook("tf_drop_irq", 1);
	s = splbio();
	KT_EXPECT_EQ(submit(&ab, 200, 4, in, ATA_READING), ATACMD_PENDING);
	KT_EXPECT_EQ(submit(&ab2, 300, 4, in1, ATA_READING, wd1), ATACMD_PENDING);
	tsleep(&ab, 0, "wdctest", hz / 10);
	KT_EXPECT(tf_queue.queue_active != nullptr && tf_queue.queue_active->c_chan == &tf_chan);
	KT_EXPECT(!(ab2.flags & ATA_FINISHED));
	ata_reset_channel(&tf_chan, ATREQ_SLEEP);
	KT_EXPECT_EQ(ab.result, ATABIO_RESET);
	KT_EXPECT(!(ab2.flags & ATA_FINISHED) || ab2.result == ATABIO_OK);
	splx(s);
	wait_finished(&ab2);
	KT_EXPECT_EQ(ab2.result, ATABIO_OK);
	kmem_free(in1, 4 * 512);
	KT_EXPECT_EQ(wd_cdevsw.d_close(makedev(16, (uint32_t)(device_unit(wd1->sc_dev) * 8 +
	    RAW_PART)), FREAD, S_IFCHR, nullptr), 0);

	// After the reset the drive is set up again and serves.
	memset(in, 0, big);
	KT_EXPECT_EQ(strat(100, 40 * 512, in, true), 0);
	fill(out, 40 * 512, 1);
	KT_EXPECT(memcmp(in, out, 40 * 512) == 0);

	// The disk departs with a request queued behind a running one: the
	// queued one is killed, the running one ends as the drive gone.
	KT_EXPECT_EQ(wd_cdevsw.d_close(raw, FREAD | FWRITE, S_IFCHR, nullptr), 0);
	hw_test_hook("tf_drop_irq", 1);
	s = splbio();
	KT_EXPECT_EQ(submit(&ab, 200, 4, in, ATA_READING), ATACMD_PENDING);
	KT_EXPECT_EQ(submit(&ab2, 300, 4, in, ATA_READING), ATACMD_PENDING);
	splx(s);
	KT_EXPECT_EQ(config_detach(wd->sc_dev, DETACH_FORCE), 0);
	KT_EXPECT(ab2.flags & ATA_FINISHED);
	KT_EXPECT_EQ(ab2.result, ATABIO_NO_DEVICE);
	KT_EXPECT_EQ(ab2.reg_error, WDCE_ABRT);
	KT_EXPECT(ab.flags & ATA_FINISHED);
	KT_EXPECT_EQ(ab.result, ATABIO_NO_DEVICE);
	KT_EXPECT_EQ(wd_cdevsw.d_open(raw, FREAD, S_IFCHR, nullptr), ENXIO);

	kmem_free(out, big);
	kmem_free(in, big);
	wdc_boot_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, run_tests, nullptr, nullptr, "wdctest");
}

// A run that outlives the limit the kernel side set ends by the watch.
void
outlive(void *)
{
	hw_test_hook("boot.limit", 3);
	for (;;)
		(void)kpause("outlive", false, hz, nullptr);
}

void
trace_outlive(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, outlive, nullptr, nullptr, "outlive");
}

} // namespace

void
wdc_boot_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(wdc_boot, block_requests_on_a_generic_task_file_channel)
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
	KT_EXPECT(strstr(buf, "lost interrupt") != nullptr);
}

KTEST(wdc_boot, a_run_past_the_limit_it_set_ends_by_the_watch)
{
	kernel_main_trace = trace_outlive;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	KT_EXPECT_STREQ(boot_end, "no end after 3 s");
}
