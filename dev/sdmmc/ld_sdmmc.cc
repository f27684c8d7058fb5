// SD/MMC memory functions as logical disks: each request becomes a task
// of the card's bus thread, failed by a timer when the thread has not
// taken it within a second (a card gone with requests waiting).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/callout.h"
#include "sys/kthread.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/ld/ldvar.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

struct ld_sdmmc_softc;

struct ld_sdmmc_task {
	struct sdmmc_task task;
	struct ld_sdmmc_softc *task_sc;
	struct buf *task_bp;
	callout_t task_restart_ch;
};

struct ld_sdmmc_softc {
	struct ld_softc sc_ld;
	int	 sc_hwunit;
	struct sdmmc_function *sc_sf;
	struct ld_sdmmc_task sc_task;
};

void	ld_sdmmc_doattach(void *);
void	ld_sdmmc_dobio(void *);
void	ld_sdmmc_timeout(void *);
int	ld_sdmmc_start(struct ld_softc *, struct buf *);
int	ld_sdmmc_dump(struct ld_softc *, void *, int, int);

int
ld_sdmmc_match(device_t parent, cfdata_t, void *aux)
{
	struct sdmmc_softc *sdmsc = (struct sdmmc_softc *)device_private(parent);
	const struct sdmmc_attach_args *sa = (const struct sdmmc_attach_args *)aux;
	// A combined card's I/O functions are not its disk.
	if (sa != nullptr && sa->sf != nullptr && sdmmc_io_function(sa->sf))
		return 0;
	return (sdmsc->sc_flags & SMF_MEM_MODE) != 0;
}

void
ld_sdmmc_attach(device_t, device_t self, void *aux)
{
	struct ld_sdmmc_softc *sc = (struct ld_sdmmc_softc *)device_private(self);
	struct sdmmc_attach_args *sa = (struct sdmmc_attach_args *)aux;
	struct ld_softc *ld = &sc->sc_ld;

	ld->sc_dv = self;
	aprint_normal(": <%s>\n", sa->sf->cid.pnm);
	aprint_naive("\n");
	callout_init(&sc->sc_task.task_restart_ch, CALLOUT_MPSAFE);
	sc->sc_hwunit = 0;
	sc->sc_sf = sa->sf;
	ld->sc_flags = LDF_ENABLED;
	ld->sc_secperunit = (uint64_t)sc->sc_sf->csd.capacity;
	ld->sc_secsize = SDMMC_SECTOR_SIZE;
	ld->sc_maxxfer = MAXPHYS;
	ld->sc_maxqueuecnt = 1;
	ld->sc_dump = ld_sdmmc_dump;
	ld->sc_start = ld_sdmmc_start;
	// The disk's own attach waits for interrupts and the bus thread;
	// root waits for it.
	config_pending_incr();
	struct lwp *l;
	if (kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, ld_sdmmc_doattach, sc, &l,
	    "%sattach", device_xname(self)) != 0) {
		aprint_error_dev(self, "couldn't create thread\n");
		config_pending_decr();
	}
}

void
ld_sdmmc_doattach(void *arg)
{
	struct ld_sdmmc_softc *sc = (struct ld_sdmmc_softc *)arg;
	struct ld_softc *ld = &sc->sc_ld;
	struct sdmmc_softc *ssc = sc->sc_sf->sc;
	ldattach(ld);
	aprint_normal_dev(ld->sc_dv, "%d-bit width, bus clock", sc->sc_sf->width);
	const u_int clk = ssc->sc_busclk;
	if (clk < 1000)
		aprint_normal(" %u KHz\n", clk);
	else
		aprint_normal(" %u.%03u MHz\n", clk / 1000, clk % 1000);
	config_pending_decr();
	kthread_exit(0);
}

int
ld_sdmmc_detach(device_t dev, int flags)
{
	struct ld_sdmmc_softc *sc = (struct ld_sdmmc_softc *)device_private(dev);
	int error = ldbegindetach(&sc->sc_ld, flags);
	if (error != 0)
		return error;
	ldenddetach(&sc->sc_ld);
	callout_halt(&sc->sc_task.task_restart_ch, nullptr);
	callout_destroy(&sc->sc_task.task_restart_ch);
	return 0;
}

int
ld_sdmmc_start(struct ld_softc *ld, struct buf *bp)
{
	struct ld_sdmmc_softc *sc = (struct ld_sdmmc_softc *)ld;
	struct ld_sdmmc_task *task = &sc->sc_task;
	task->task_sc = sc;
	task->task_bp = bp;
	sdmmc_init_task(&task->task, ld_sdmmc_dobio, task);
	callout_reset(&task->task_restart_ch, hz, ld_sdmmc_timeout, task);
	sdmmc_add_task(sc->sc_sf->sc, &task->task);
	return 0;
}

void
ld_sdmmc_dobio(void *arg)
{
	struct ld_sdmmc_task *task = (struct ld_sdmmc_task *)arg;
	struct ld_sdmmc_softc *sc = task->task_sc;
	struct buf *bp = task->task_bp;
	callout_stop(&task->task_restart_ch);
	if (bp->b_rawblkno < sc->sc_sf->csd.capacity) {
		int s = splbio();
		int error = (bp->b_flags & B_READ) ?
		    sdmmc_mem_read_block(sc->sc_sf, (uint32_t)bp->b_rawblkno, (u_char *)bp->b_data,
			(size_t)bp->b_bcount) :
		    sdmmc_mem_write_block(sc->sc_sf, (uint32_t)bp->b_rawblkno, (u_char *)bp->b_data,
			(size_t)bp->b_bcount);
		splx(s);
		if (error != 0) {
			bp->b_error = EIO;
			bp->b_resid = bp->b_bcount;
		} else {
			bp->b_resid = 0;
		}
	} else {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
	}
	lddone(&sc->sc_ld, bp);
}

void
ld_sdmmc_timeout(void *arg)
{
	struct ld_sdmmc_task *task = (struct ld_sdmmc_task *)arg;
	struct ld_sdmmc_softc *sc = task->task_sc;
	int s = splbio();
	// Only a request the bus thread has not taken is ours to end.
	if (sdmmc_task_cancel(sc->sc_sf->sc, &task->task)) {
		struct buf *bp = task->task_bp;
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		splx(s);
		lddone(&sc->sc_ld, bp);
		return;
	}
	splx(s);
}

int
ld_sdmmc_dump(struct ld_softc *ld, void *data, int blkno, int blkcnt)
{
	struct ld_sdmmc_softc *sc = (struct ld_sdmmc_softc *)ld;
	return sdmmc_mem_write_block(sc->sc_sf, (uint32_t)blkno, (u_char *)data,
	    (size_t)blkcnt * (size_t)ld->sc_secsize);
}

} // namespace

struct cfattach ld_sdmmc_ca = {
	"ld_sdmmc", {nullptr, nullptr}, sizeof(struct ld_sdmmc_softc), DEV_PRIV_SEPARATE,
	ld_sdmmc_match, ld_sdmmc_attach, ld_sdmmc_detach, nullptr, nullptr, nullptr,
};
