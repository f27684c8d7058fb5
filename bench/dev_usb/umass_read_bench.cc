// Kernel side of the mass-storage benchmark: the whole DE2120 boot, then
// passes of 64 MiB of raw sd0 reads (the Bulk-Only disk model over the
// image) and of raw wd0 reads (the SATA disk model over the same image),
// 64 KiB a request, each phase bracketed by the host's clock; the command
// wrappers the sd phase sent are counted by the driver's tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "kern/init_main.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/scsipi/sdvar.h"
#include "dev/usb/umassvar.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"

extern int hz;
extern const struct cdevsw sd_cdevsw;

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors, bench_commands;
constexpr uint32_t kChunk = 65536;
constexpr uint64_t kTotal = 64u << 20;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

// Passes over the first 64 MiB of a raw partition through strategy.
void
raw_phase(int which, dev_t raw, void (*strategy)(struct buf *), uint64_t capacity, void *buf)
{
	const int chunk = kChunk / 512;
	const int64_t passes = hw_test_hook("bench_passes", which);
	hw_test_hook("bench_start", which);
	for (int64_t pass = 0; pass < passes; pass++) {
		for (uint64_t blk = 0; blk + chunk <= capacity && blk * 512 < kTotal; blk += chunk) {
			struct buf *bp = getiobuf(nullptr, true);
			bp->b_dev = raw;
			bp->b_flags = B_READ;
			bp->b_blkno = (daddr_t)blk;
			bp->b_bcount = bp->b_bufsize = chunk * 512;
			bp->b_data = buf;
			strategy(bp);
			if (biowait(bp) != 0)
				bench_errors++;
			putiobuf(bp);
		}
	}
	hw_test_hook("bench_stop", which);
}

void
bench_thread(void *)
{
	struct wd_softc *wd = nullptr;
	struct sd_private *sd = nullptr;
	for (int i = 0; i < 60 * hz && (wd == nullptr || sd == nullptr); i++) {
		device_t w = device_find_by_xname("wd0"), s = device_find_by_xname("sd0");
		if (w != nullptr && s != nullptr && config_pending == 0) {
			wd = (struct wd_softc *)device_private(w);
			sd = (struct sd_private *)device_private(s);
		}
		if (wd == nullptr || sd == nullptr)
			tsleep(&wd, 0, "benchwait", 1);
	}
	if (wd == nullptr || sd == nullptr)
		bench_escape("no wd0 or sd0");
	const dev_t sdraw = makedev(24, RAW_PART), wdraw = makedev(16, RAW_PART);
	if (sd_cdevsw.d_open(sdraw, FREAD, S_IFCHR, nullptr) != 0 ||
	    wd_cdevsw.d_open(wdraw, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open of sd0 or wd0 failed");
	// Page-aligned, as the SATA controller's map wants.
	void *buf = kmem_alloc(kChunk + PAGE_SIZE, KM_SLEEP);
	void *aligned = (void *)(((uintptr_t)buf + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	const uint32_t tag0 = umass_next_tag;
	raw_phase(0, sdraw, sdstrategy, sd->params.disksize512, aligned);
	bench_commands = (int64_t)(umass_next_tag - tag0);
	raw_phase(1, wdraw, wdstrategy, wd->sc_capacity, aligned);
	kmem_free(buf, kChunk + PAGE_SIZE);
	bench_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "umassbench");
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
const char *
umass_bench_run(int64_t *errors, int64_t *commands)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	*commands = bench_commands;
	return bench_end;
}
