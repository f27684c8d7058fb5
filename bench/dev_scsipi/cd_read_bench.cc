// Kernel side of the CD-read benchmark: the whole DE2120 boot, then
// sequential 64 KiB reads of the same image through wd0's and cd0's raw
// partitions, each bracketed by the host's clock through test hooks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "kern/init_main.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"

extern int hz;
extern const struct cdevsw wd_cdevsw, cd_cdevsw;
void	wdstrategy(struct buf *);
void	cdstrategy(struct buf *);

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors;
uint64_t bench_bytes;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

void
read_all(const struct cdevsw *sw, void (*strat)(struct buf *), dev_t raw, int64_t which)
{
	const int chunk = 65536;
	void *buf = kmem_alloc(chunk, KM_SLEEP);
	if (sw->d_open(raw, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open failed");
	// Passes enough for a phase no clock tick decides.
	int64_t passes = hw_test_hook("bench_passes", which);
	hw_test_hook("bench_start", which);
	for (int64_t pass = 0; pass < passes; pass++) {
		for (uint64_t off = 0; off + chunk <= bench_bytes; off += chunk) {
			struct buf *bp = getiobuf(nullptr, true);
			bp->b_dev = raw;
			bp->b_flags = B_READ;
			bp->b_blkno = (daddr_t)(off / 512);
			bp->b_bcount = bp->b_bufsize = chunk;
			bp->b_data = buf;
			strat(bp);
			if (biowait(bp) != 0)
				bench_errors++;
			putiobuf(bp);
		}
	}
	hw_test_hook("bench_stop", which);
	(void)sw->d_close(raw, FREAD, S_IFCHR, nullptr);
	kmem_free(buf, chunk);
}

void
bench_thread(void *)
{
	bool ready = false;
	for (int i = 0; i < 60 * hz && !ready; i++) {
		ready = device_find_by_xname("wd0") != nullptr &&
		    device_find_by_xname("cd0") != nullptr && config_pending == 0;
		if (!ready)
			tsleep(&ready, 0, "cdwait", 1);
	}
	if (!ready)
		bench_escape("no wd0 or cd0");
	bench_bytes = (uint64_t)hw_test_hook("bench_bytes", 0);
	read_all(&wd_cdevsw, wdstrategy, makedev(16, RAW_PART), 0);
	read_all(&cd_cdevsw, cdstrategy, makedev(26, RAW_PART), 1);
	bench_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "cdbench");
}

} // namespace

// Boots the image and runs the reads; "done" or how it ended otherwise.
const char *
cd_bench_run(int64_t *errors)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	return bench_end;
}
