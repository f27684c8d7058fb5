// Kernel side of the disk-read benchmark: the whole DE2120 boot, then
// sequential reads of wd0 in 64 KiB buffers through the disk driver's
// strategy, bracketed by the host's clock through test hooks.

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
#include "kern/init_main.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"

extern int hz;

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

void
bench_thread(void *)
{
	struct wd_softc *wd = nullptr;
	for (int i = 0; i < 60 * hz && wd == nullptr; i++) {
		device_t dev = device_find_by_xname("wd0");
		if (dev != nullptr && config_pending == 0)
			wd = (struct wd_softc *)device_private(dev);
		else
			tsleep(&wd, 0, "wdwait", 1);
	}
	if (wd == nullptr)
		bench_escape("no wd0");
	const int chunk = 128;	// sectors: 64 KiB
	void *buf = kmem_alloc(chunk * 512, KM_SLEEP);
	const dev_t raw = makedev(16, RAW_PART);
	if (wd_cdevsw.d_open(raw, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open of wd0 failed");
	// Passes enough for a phase no clock tick decides.
	int64_t passes = hw_test_hook("bench_passes", 0);
	hw_test_hook("bench_start", 0);
	for (int64_t pass = 0; pass < passes; pass++) {
		for (uint64_t blk = 0; blk + chunk <= wd->sc_capacity; blk += chunk) {
			struct buf *bp = getiobuf(nullptr, true);
			bp->b_dev = raw;
			bp->b_flags = B_READ;
			bp->b_blkno = (daddr_t)blk;
			bp->b_bcount = bp->b_bufsize = chunk * 512;
			bp->b_data = buf;
			wdstrategy(bp);
			if (biowait(bp) != 0)
				bench_errors++;
			putiobuf(bp);
		}
	}
	hw_test_hook("bench_stop", 0);
	kmem_free(buf, chunk * 512);
	bench_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "wdbench");
}

} // namespace

// Boots the image and runs the reads; "done" or how it ended otherwise.
const char *
wd_bench_run(int64_t *errors)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	return bench_end;
}
