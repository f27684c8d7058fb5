/*
 * Polls until both disks are attached, opens their raw partitions, then runs the same read loop on
 * each through its strategy routine, sd first. Both phases share one page-aligned buffer, whose
 * contents are never checked. It sleeps and waits for I/O, so it must run in a thread.
 */
#include "bench/dev_scsipi/sd_wd_read.h"

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/scsipi/sdvar.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/fcntl.h"
#include "sys/stat.h"

extern int hz;
extern const struct cdevsw sd_cdevsw;

namespace {

constexpr uint32_t kChunk = 65536;
constexpr uint64_t kTotal = 64u << 20;

// Passes over the first 64 MiB of a raw partition through strategy.
void
raw_phase(int which, dev_t raw, void (*strategy)(struct buf *), uint64_t capacity, void *buf,
    int64_t *errors)
{
	const int chunk = kChunk / 512;
	// Fetched before bench_start, so that this call stays outside the timed span.
	const int64_t passes = hw_test_hook("bench_passes", which);
	hw_test_hook("bench_start", which);
	for (int64_t pass = 0; pass < passes; pass++) {
		// Blocks are 512 bytes, so a request covers 128 and a full pass makes 1024. A smaller disk
		// ends at its last whole chunk: 300 blocks give reads at 0 and 128 only.
		for (uint64_t blk = 0; blk + chunk <= capacity && blk * 512 < kTotal; blk += chunk) {
			struct buf *bp = getiobuf(nullptr, true);
			bp->b_dev = raw;
			bp->b_flags = B_READ;
			bp->b_blkno = (daddr_t)blk;
			bp->b_bcount = bp->b_bufsize = chunk * 512;
			bp->b_data = buf;
			strategy(bp);
			// Waiting here keeps one request in flight, which lets every request reuse buf.
			if (biowait(bp) != 0)
				(*errors)++;
			putiobuf(bp);
		}
	}
	hw_test_hook("bench_stop", which);
}

} // namespace

const char *
bench_sd_wd_reads(void (*mark)(int when), int64_t *errors)
{
	struct wd_softc *wd = nullptr;
	struct sd_private *sd = nullptr;
	for (int i = 0; i < 60 * hz && (wd == nullptr || sd == nullptr); i++) {
		device_t w = device_find_by_xname("wd0"), s = device_find_by_xname("sd0");
		// Both pointers are set together, and only once no configuration is pending.
		if (w != nullptr && s != nullptr && config_pending == 0) {
			wd = (struct wd_softc *)device_private(w);
			sd = (struct sd_private *)device_private(s);
		}
		if (wd == nullptr || sd == nullptr)
			tsleep(&wd, 0, "benchwait", 1);
	}
	if (wd == nullptr || sd == nullptr)
		return "no wd0 or sd0";
	const dev_t sdraw = makedev(24, RAW_PART), wdraw = makedev(16, RAW_PART);
	if (sd_cdevsw.d_open(sdraw, FREAD, S_IFCHR, nullptr) != 0 ||
	    wd_cdevsw.d_open(wdraw, FREAD, S_IFCHR, nullptr) != 0)
		return "open of sd0 or wd0 failed";
	// Page-aligned, as the disk controllers' maps want.
	void *buf = kmem_alloc(kChunk + PAGE_SIZE, KM_SLEEP);
	// Rounds up within the spare page: with 4096-byte pages, 0x1010 becomes 0x2000.
	void *aligned = (void *)(((uintptr_t)buf + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	if (mark != nullptr)
		mark(0);
	raw_phase(0, sdraw, sdstrategy, sd->params.disksize512, aligned, errors);
	if (mark != nullptr)
		mark(1);
	raw_phase(1, wdraw, wdstrategy, wd->sc_capacity, aligned, errors);
	kmem_free(buf, kChunk + PAGE_SIZE);
	return nullptr;
}
