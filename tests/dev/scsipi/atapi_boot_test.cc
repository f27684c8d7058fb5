// The ATAPI stack on the whole booted DE2120 image against the CD drive
// model: the drive's refused PIO mode, data chunks longer than the command
// moves, and raw reads through cd0 compared with the medium.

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
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "kern/init_main.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atavar.h"
#include "dev/scsipi/cdvar.h"
#include "tests/runner/ktest.h"

extern int hz;
extern struct cfdriver cd_cd;

void	atapi_boot_escape(const char *why);

namespace {

void *boot_jb[5];
const char *volatile boot_end = "";
int pio_mode = -1;
int read_error = -1, read_resid = -1;
bool read_same = false;

void
run_tests(void *)
{
	struct cd_private *cd = nullptr;
	for (int i = 0; i < 60 * hz && cd == nullptr; i++) {
		if (config_pending == 0)
			cd = (struct cd_private *)device_lookup_private(&cd_cd, 0);
		if (cd == nullptr)
			tsleep(&cd, 0, "cdwait", 1);
	}
	if (cd == nullptr)
		atapi_boot_escape("no cd0");
	struct scsipi_periph *periph = cd->sc_periph;
	struct ata_channel *chp = (struct ata_channel *)((char *)periph->periph_bus -
	    offsetof(struct ata_channel, ch_scsipi_chan));
	pio_mode = chp->ch_drive[periph->periph_tgt].drv_pio_mode;

	dev_t raw = makedev(26, RAW_PART);
	if (cdopen(raw, FREAD, S_IFCHR, nullptr) != 0)
		atapi_boot_escape("open of cd0 failed");
	const int len = 3 * 2048;
	auto *buf = (uint8_t *)kmem_zalloc(len, KM_SLEEP);
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = raw;
	bp->b_flags = B_READ;
	bp->b_blkno = 5 * 4;	// device block 5
	bp->b_bcount = bp->b_bufsize = len;
	bp->b_data = buf;
	cdstrategy(bp);
	read_error = biowait(bp);
	read_resid = bp->b_resid;
	putiobuf(bp);
	read_same = true;
	for (int i = 0; i < len; i++)
		read_same = read_same && buf[i] == hw_test_hook("img_byte", 5 * 2048 + i);
	kmem_free(buf, len);
	(void)cdclose(raw, FREAD, S_IFCHR, nullptr);
	atapi_boot_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, run_tests, nullptr, nullptr, "cdtest");
}

} // namespace

void
atapi_boot_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(atapi_boot, refused_pio_mode_excess_bytes_and_raw_reads_on_the_booted_board)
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
	// PIO 4 refused at the probe: the drive goes on at 3.
	KT_EXPECT_EQ(pio_mode, 3);
	KT_EXPECT(strstr(buf, "cd0 at atapibus0 drive 0: <ZRVX simulated CD-ROM, ZRVX0001, 1.0> "
	    "cdrom removable\n") != nullptr);
	// Each chunk offers 4 bytes more than the command moves: they are read
	// and dropped, with the warning.
	KT_EXPECT(strstr(buf, "wdc_atapi_intr: warning: reading only 6144 of 6148 bytes\n") !=
	    nullptr);
	KT_EXPECT_EQ(read_error, 0);
	KT_EXPECT_EQ(read_resid, 0);
	KT_EXPECT(read_same);
}
