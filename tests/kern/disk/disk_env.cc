/*
 * Boots a small kernel environment and gives tests a RAM-backed disk with a scripted console.
 * disk_boot comes first: it registers the "wd" driver and fills in the major numbers that
 * tdisk_dev builds device numbers from. tdisk_attach then creates units, and tdisk_rw sends one
 * buffer through a strategy routine and waits for it. In tdisk_strategy a request is
 * bounds-checked, moved to its partition, tested against the injected error block and copied to or
 * from sc_data. Console output gathers in one buffer until console_take empties it.
 */
#include "tests/kern/disk/disk_env.h"
#include "tests/kern/proc/proc_env.h"
#include "sys/buf.h"
#include "kern/kern_physio.h"
#include "uvm/uvm_extern.h"
#include "sys/conf.h"
#include "sys/disklabel.h"
#include "sys/iostat.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "sys/timetc.h"
#include "tests/runner/clock_standin.h"
#include "sys/fstrans.h"
#include "sys/mutex.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

int tdisk_bmajor = -1;

static int tdisk_cmajor = -1;

// The DE2120's SoC registers, where its timer lives.
static constexpr bus_addr_t SOC_REGBASE = 0xF1000000;

// The console: what is printed is kept, what is read comes from the test.
static char cons_out[16384], cons_taken[16384];
// Stays at or below 16383, since tcons_putc drops characters once one byte is left; console_take
// needs that byte for its terminator.
static size_t cons_outlen;
static const char *cons_in;

static int
tcons_getc(dev_t)
{
	// Unset or used-up input reads as a newline, so a prompt takes its default instead of waiting
	// forever.
	if (cons_in == nullptr || *cons_in == '\0')
		return '\n';
	return *cons_in++;
}

static void
tcons_putc(dev_t, int c)
{
	// Line ends as the program wrote them.
	if (c != '\r' && cons_outlen + 1 < sizeof(cons_out))
		cons_out[cons_outlen++] = (char)c;
}

static void tcons_pollc(dev_t, int) {}

static struct consdev tcons = {nullptr, nullptr, tcons_getc, tcons_putc, tcons_pollc, nullptr,
	nullptr, nullptr, 0, 0};

// wd_cd comes from the DE2120 tables.
extern struct cfdriver wd_cd;
static int tdisk_match(device_t, cfdata_t, void *) { return 1; }
static void tdisk_attach_dev(device_t, device_t, void *) {}
static struct cfattach tdisk_ca = {"wd", {}, sizeof(struct tdisk_softc), 0, tdisk_match,
	tdisk_attach_dev, nullptr, nullptr, nullptr, nullptr};

static struct tdisk_softc *
tdisk_lookup(dev_t dev)
{
	// Eight minors belong to each unit: minor 12 is unit 1, partition 4. Callers turn a null
	// result into ENXIO.
	return (struct tdisk_softc *)device_lookup_private(&wd_cd, (int)(minor(dev) / 8));
}

static int
tdisk_open(dev_t dev, int, int, struct lwp *)
{
	struct tdisk_softc *sc = tdisk_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_opens++;
	return 0;
}

static int
tdisk_close(dev_t dev, int, int, struct lwp *)
{
	struct tdisk_softc *sc = tdisk_lookup(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_opens--;
	return 0;
}

void
tdisk_strategy(struct buf *bp)
{
	struct tdisk_softc *sc = tdisk_lookup(bp->b_dev);
	if (sc == nullptr) {
		bp->b_error = ENXIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	sc->sc_strategies++;
	int part = (int)(minor(bp->b_dev) & 7);
	int64_t blkno = bp->b_blkno;
	struct disklabel *lp = sc->sc_dk.dk_label;
	// The raw partition, and partitions past the label's count, address the whole medium from
	// block 0 and are checked against its size alone.
	bool labelled = part != RAW_PART && lp->d_npartitions > part;
	int ok = labelled ? bounds_check_with_label(&sc->sc_dk, bp, 0) :
	    bounds_check_with_mediasize(bp, 512, sc->sc_nsect * (uint64_t)sc->sc_secsize / 512);
	if (ok <= 0 || bp->b_error != 0) {
		// A zero result without an error is a transfer at the end of the medium: it succeeds with
		// nothing moved, so the residue is the full count.
		if (ok == 0 && bp->b_error == 0)
			bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	// Label offsets count sectors of sc_secsize bytes, blkno counts 512-byte blocks: offset 16
	// with 2048-byte sectors adds 64. This follows the bounds check, which works on the
	// partition-relative block in the buffer.
	if (labelled)
		blkno += lp->d_partitions[part].p_offset * (sc->sc_secsize / 512);
	// sc_fail_blkno is a 512-byte block of the medium, not of the partition. A 1024-byte request
	// at block 8 covers 8 and 9, so 9 fails it and 10 does not. A failed request copies nothing.
	if (sc->sc_fail_blkno >= 0 && blkno <= sc->sc_fail_blkno &&
	    sc->sc_fail_blkno < blkno + bp->b_bcount / 512) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
		biodone(bp);
		return;
	}
	uint8_t *p = sc->sc_data + blkno * 512;
	if (bp->b_flags & B_READ)
		memcpy(bp->b_data, p, (size_t)bp->b_bcount);
	else {
		memcpy(p, bp->b_data, (size_t)bp->b_bcount);
		sc->sc_writes++;
	}
	bp->b_resid = 0;
	biodone(bp);
}

static int
tdisk_psize(dev_t)
{
	return -1;
}

static const struct bdevsw tdisk_bdevsw = {tdisk_open, tdisk_close, tdisk_strategy, nullptr,
	nullptr, tdisk_psize, D_DISK};
static const struct cdevsw tdisk_cdevsw = {tdisk_open, tdisk_close, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, D_DISK};

extern struct cfattach wd_ca;
extern const struct bdevsw wd_bdevsw;
extern const struct cdevsw wd_cdevsw;

void
disk_boot(bool wedges)
{
	proc_boot(false);
	// delay() is the SoC timer's busy wait: without the timer it
	// returned at once, and a driver's settle time took none. Attached
	// before the console is captured, which its line would join.
	mvsoc_bootstrap(SOC_REGBASE);
	orion_getclks(SOC_REGBASE);
	static struct mvsoctmr_softc tmr;
	mvsoctmr_attach_common(&tmr, nullptr, "mvsoctmr0", &mvsoc_bs_tag, SOC_REGBASE, 0x20300,
	    MVSOCTMR_SIZE);
	cn_tab = &tcons;
	prop_kern_init();
	config_init();
	devsw_init();
	iostat_init();
	// I/O statistics time transfers on the timecounters.
	inittimecounter();
	tc_init(&ktest_machine_timecounter);
	// The test disk stands in for the configuration's own ATA disk.
	(void)config_cfattach_detach("wd", &wd_ca);
	KASSERT(config_cfattach_attach("wd", &tdisk_ca) == 0);
	(void)devsw_detach(&wd_bdevsw, &wd_cdevsw);
	KASSERT(devsw_attach("wd", &tdisk_bdevsw, &tdisk_bmajor, &tdisk_cdevsw, &tdisk_cmajor) == 0);
	// Wedges reach their parents through device vnodes and I/O buffers.
	mutex_obj_init();
	vfsinit();
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	if (wedges)
		dkwedge_init();
}

struct tdisk_softc *
tdisk_attach(int unit, uint64_t nsect, int secsize)
{
	// Static because an attached device keeps using its cfdata; the array limits unit to 0 through
	// 7.
	static struct cfdata cfs[8];
	struct cfdata *cf = &cfs[unit];
	cf->cf_name = "wd";
	cf->cf_atname = "wd";
	cf->cf_unit = (short)unit;
	cf->cf_fstate = FSTATE_STARRED;
	device_t dev = config_attach_pseudo(cf);
	KASSERT(dev != nullptr);
	struct tdisk_softc *sc = (struct tdisk_softc *)device_private(dev);
	sc->sc_dev = dev;
	sc->sc_nsect = nsect;
	sc->sc_secsize = secsize;
	// Zero would be a real block and make transfers at the start of the medium fail.
	sc->sc_fail_blkno = -1;
	sc->sc_data = (uint8_t *)kmem_zalloc(nsect * (size_t)secsize, KM_SLEEP);
	disk_init(&sc->sc_dk, device_xname(dev), nullptr);
	disk_blocksize(&sc->sc_dk, secsize);
	disk_attach(&sc->sc_dk);
	// The label exists only once disk_attach has run, so its size is set last.
	sc->sc_dk.dk_label->d_secperunit = (uint32_t)nsect;
	return sc;
}

dev_t
tdisk_dev(int unit, int part)
{
	return makedev((uint32_t)tdisk_bmajor, (uint32_t)(unit * 8 + part));
}

int
tdisk_rw(void (*strat)(struct buf *), dev_t dev, daddr_t blkno, void *data, int len,
    bool read, int *resid)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_dev = dev;
	bp->b_blkno = blkno;
	bp->b_bcount = bp->b_bufsize = len;
	bp->b_data = data;
	bp->b_flags = read ? B_READ : B_WRITE;
	strat(bp);
	int error = biowait(bp);
	// The residue must be read before putiobuf gives the buffer back.
	if (resid != nullptr)
		*resid = bp->b_resid;
	putiobuf(bp);
	return error;
}

void
console_input(const char *text)
{
	// Only the pointer is kept, so text must stay valid until the console has read it.
	cons_in = text;
}

// The result lives in a static buffer that the next call overwrites, so finish with it, or copy
// it, before taking more output.
const char *
console_take(void)
{
	memcpy(cons_taken, cons_out, cons_outlen);
	cons_taken[cons_outlen] = '\0';
	cons_outlen = 0;
	return cons_taken;
}
