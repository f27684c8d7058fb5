// Kernel side of the USB bulk benchmark: the whole DE2120 boot, then passes
// of 64 MiB of bulk IN through ugen0's endpoint 1 (read ahead in 64 KiB
// requests into a 1 MiB ring) and of 64 MiB of raw wd0 reads in 64 KiB
// buffers, each phase bracketed by the host's clock through test hooks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/uio.h"
#include "kern/init_main.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/usb/ugen.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"

extern int hz;
extern const struct cdevsw ugen_cdevsw;

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors;
constexpr uint32_t kChunk = 65536;
constexpr uint64_t kTotal = 64u << 20;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

void
usb_phase(void *buf)
{
	const dev_t ep1 = makedev(72, 1);
	if (ugen_cdevsw.d_open(ep1, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open of ugen0.01 failed");
	struct usb_bulk_ra_wb_opt opt = {1u << 20, kChunk};
	int32_t on = 1;
	if (ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD_OPT, &opt, FREAD, nullptr) != 0 ||
	    ugen_cdevsw.d_ioctl(ep1, UGENIOC_READ_AHEAD, &on, FREAD, nullptr) != 0)
		bench_escape("read-ahead refused");
	const int64_t passes = hw_test_hook("bench_passes", 0);
	hw_test_hook("bench_start", 0);
	for (uint64_t done = 0; done < kTotal * (uint64_t)passes; done += kChunk) {
		struct iovec iov = {buf, kChunk};
		struct uio uio;
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = 0;
		uio.uio_resid = (int)kChunk;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		if (ugen_cdevsw.d_read(ep1, &uio, 0) != 0 || uio.uio_resid != 0)
			bench_errors++;
	}
	hw_test_hook("bench_stop", 0);
	ugen_cdevsw.d_close(ep1, FREAD, S_IFCHR, nullptr);
}

void
wd_phase(struct wd_softc *wd, void *buf)
{
	const dev_t raw = makedev(16, RAW_PART);
	if (wd_cdevsw.d_open(raw, FREAD, S_IFCHR, nullptr) != 0)
		bench_escape("open of wd0 failed");
	const int chunk = kChunk / 512;
	const int64_t passes = hw_test_hook("bench_passes", 1);
	hw_test_hook("bench_start", 1);
	for (int64_t pass = 0; pass < passes; pass++) {
		for (uint64_t blk = 0; blk + chunk <= wd->sc_capacity && blk * 512 < kTotal;
		    blk += chunk) {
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
	hw_test_hook("bench_stop", 1);
}

void
bench_thread(void *)
{
	struct wd_softc *wd = nullptr;
	bool ugen = false;
	for (int i = 0; i < 60 * hz && (wd == nullptr || !ugen); i++) {
		device_t dev = device_find_by_xname("wd0");
		if (dev != nullptr && config_pending == 0)
			wd = (struct wd_softc *)device_private(dev);
		ugen = device_find_by_xname("ugen0") != nullptr;
		if (wd == nullptr || !ugen)
			tsleep(&wd, 0, "benchwait", 1);
	}
	if (wd == nullptr || !ugen)
		bench_escape("no wd0 or ugen0");
	// Page-aligned: a 64 KiB buffer off a page boundary takes a DMA
	// segment more than the SATA controller's map holds.
	void *buf = kmem_alloc(kChunk + PAGE_SIZE, KM_SLEEP);
	void *aligned = (void *)(((uintptr_t)buf + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	usb_phase(aligned);
	wd_phase(wd, aligned);
	kmem_free(buf, kChunk + PAGE_SIZE);
	bench_escape("done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "ugenbench");
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
const char *
ugen_bench_run(int64_t *errors)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	return bench_end;
}
