// An ATAPI tape drive on the whole booted DE2120 image against the drive
// model: st attaches through the ATAPI front-end, records and the closing
// filemarks reach the tape, the drive is polled for seek complete after
// every command, and a drive that never completes its seek times out.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/mtio.h"
#include "kern/init_main.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atavar.h"
#include "dev/scsipi/stvar.h"
#include "tests/runner/ktest.h"

extern int hz;
extern struct cfdriver st_cd;

void	atapi_tape_escape(const char *why);

namespace {

void *boot_jb[5];
const char *volatile boot_end = "";
int write_err[2] = {-1, -1}, close_err = -1, read_err = -1, tur_err = -1, comp_err = -1;
int64_t items = -1, fm[2] = {-1, -1}, pos = -1, pad = -1, pad_nonzero = -1, second = -1;
bool same = false, poll_dsc = false, blk_fixed = false;

int
rw(struct buf *bp, uint8_t *data, bool reading, dev_t dev)
{
	bp = getiobuf(nullptr, true);
	bp->b_dev = dev;
	bp->b_flags = reading ? B_READ : B_WRITE;
	bp->b_blkno = 0;
	bp->b_bcount = bp->b_bufsize = 1024;
	bp->b_data = data;
	ststrategy(bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

void
run_tests(void *)
{
	struct st_private *st = nullptr;
	for (int i = 0; i < 60 * hz && st == nullptr; i++) {
		if (config_pending == 0)
			st = (struct st_private *)device_lookup_private(&st_cd, 0);
		if (st == nullptr)
			tsleep(&st, 0, "stwait", 1);
	}
	if (st == nullptr)
		atapi_tape_escape("no st0");
	struct scsipi_periph *periph = st->sc_periph;
	struct ata_channel *chp = (struct ata_channel *)((char *)periph->periph_bus -
	    offsetof(struct ata_channel, ch_scsipi_chan));
	poll_dsc = (chp->ch_drive[periph->periph_tgt].drv_flags & DRV_POLL_DSC) != 0;

	const dev_t rew = makedev(25, 0);
	if (stopen(rew, FREAD | FWRITE, S_IFCHR, nullptr) != 0)
		atapi_tape_escape("open of st0 failed");
	blk_fixed = st->blksize == 1024;
	auto *buf = (uint8_t *)kmem_zalloc(1024, KM_SLEEP);
	for (int r = 0; r < 2; r++) {
		memset(buf, 0x40 + r, 1024);
		// The second record's drive asks for 10 bytes more than there are.
		hw_test_hook("tape_write_excess", r == 1 ? 10 : 0);
		write_err[r] = rw(nullptr, buf, false, rew);
	}
	hw_test_hook("tape_write_excess", 0);
	pad = hw_test_hook("tape_pad_bytes", 0);
	pad_nonzero = hw_test_hook("tape_pad_nonzero", 0);
	second = hw_test_hook("tape_byte", (1 << 16) | 1023);
	close_err = stclose(rew, FREAD | FWRITE, S_IFCHR, nullptr);
	items = hw_test_hook("tape_items", 0);
	fm[0] = hw_test_hook("tape_filemark", 2);
	fm[1] = hw_test_hook("tape_filemark", 3);
	pos = hw_test_hook("tape_pos", 0);

	if (stopen(rew, FREAD, S_IFCHR, nullptr) != 0)
		atapi_tape_escape("second open of st0 failed");
	memset(buf, 0, 1024);
	read_err = rw(nullptr, buf, true, rew);
	same = true;
	for (int i = 0; i < 1024; i++)
		same = same && buf[i] == hw_test_hook("tape_byte", i);
	// An ATAPI drive has no compression control.
	struct mtop op = {MTCOMPR, 0, 1};
	comp_err = stioctl(rew, MTIOCOPER, &op, FREAD, nullptr);
	(void)stclose(rew, FREAD, S_IFCHR, nullptr);
	kmem_free(buf, 1024);

	// A drive that never completes its seek: the command times out.
	hw_test_hook("tape_never_dsc", 1);
	tur_err = scsipi_test_unit_ready(periph, 0);
	hw_test_hook("tape_never_dsc", 0);
	atapi_tape_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, run_tests, nullptr, nullptr, "sttest");
}

} // namespace

void
atapi_tape_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(atapi_tape, records_filemarks_and_seek_complete_on_the_booted_board)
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
	KT_EXPECT(strstr(buf, "st0 at atapibus0 drive 0: <ZRVX simulated tape, ZRVX0001, 1.0> "
	    "tape removable\n") != nullptr);
	KT_EXPECT(poll_dsc);
	KT_EXPECT(blk_fixed);
	KT_EXPECT_EQ(write_err[0], 0);
	KT_EXPECT_EQ(write_err[1], 0);
	// The surplus is filled with five zero words after the record.
	KT_EXPECT(strstr(buf, "wdc_atapi_intr: warning: write only 1024 of 1034 requested bytes\n") !=
	    nullptr);
	KT_EXPECT_EQ(pad, 10);
	KT_EXPECT_EQ(pad_nonzero, 0);
	KT_EXPECT_EQ(second, 0x41);
	KT_EXPECT_EQ(close_err, 0);
	// Two records and the two filemarks that end the data at density 0;
	// rewound.
	KT_EXPECT_EQ(items, 4);
	KT_EXPECT_EQ(fm[0], 1);
	KT_EXPECT_EQ(fm[1], 1);
	KT_EXPECT_EQ(pos, 0);
	KT_EXPECT_EQ(read_err, 0);
	KT_EXPECT(same);
	KT_EXPECT_EQ(comp_err, ENODEV);
	KT_EXPECT(strstr(buf, "mvsata0:0:0: wait_for_dsc failed\n") != nullptr);
	KT_EXPECT_EQ(tur_err, EIO);
}
