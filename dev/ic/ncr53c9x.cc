// The NCR 53C9x SCSI core: attachment and reset, the adapter interface,
// the command queue scheduled onto the bus (untagged and tagged), selection,
// completion with automatic REQUEST SENSE, aborts, timeouts and the idle-LUN
// sweeper; then the interrupt-driven phase machine with the message
// protocol and the synchronous and wide negotiations. The front end gives
// the register access and the transfer engine through its glue table.

#include "dev/ic/ncr53c9xvar.h"

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/scsiio.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/ic/ncr53c9xreg.h"
#include "dev/scsipi/scsiconf.h"

// Runs SCSI commands on the chip as a state machine driven by interrupts. A request becomes an ecb
// on ready_list; ncr53c9x_sched picks one its LUN can take, makes it sc_nexus and selects the
// target, and ncr53c9x_intr follows the bus phases until ncr53c9x_done hands the transfer back.
// When a target disconnects, the ecb rests in its LUN record, by tag or as the untagged command,
// and reselection finds it there. sc_lock guards this state, sc_state tells which events are
// expected, and ncr53c9x_init with a bus reset is the last resort.
const char *const ncr53c9x_variant_names[NCR_VARIANT_MAX] = {
	"ESP100", "ESP100A", "ESP200", "NCR53C94", "NCR53C96", "ESP406", "FAS408", "FAS216",
	"AM53C974", "FAS366/HME", "NCR53C90 (86C01)",
};

namespace {

// SCSI messages.
enum : uint8_t {
	MSG_CMDCOMPLETE = 0x00, MSG_EXTENDED = 0x01, MSG_SAVEDATAPOINTER = 0x02,
	MSG_RESTOREPOINTERS = 0x03, MSG_DISCONNECT = 0x04, MSG_INITIATOR_DET_ERR = 0x05,
	MSG_ABORT = 0x06, MSG_MESSAGE_REJECT = 0x07, MSG_NOOP = 0x08, MSG_PARITY_ERROR = 0x09,
	MSG_BUS_DEV_RESET = 0x0C, MSG_SIMPLE_QTAG = 0x20, MSG_HEAD_QTAG = 0x21,
	MSG_ORDERED_QTAG = 0x22, MSG_IDENTIFYFLAG = 0x80, MSG_IDENTIFY_DISCFLAG = 0x40,
	// These two are codes for the third byte of an extended message, so MSG_EXT_SDTR can share the
	// value 0x01 with MSG_EXTENDED.
	MSG_EXT_SDTR = 0x01, MSG_EXT_WDTR = 0x03,
};
// The input buffer is allocated one byte longer than this, because on reselection the selection ID
// comes in ahead of the message.
constexpr int NCR_MAX_MSG_LEN = 8;
constexpr int NCR_SENSE_LEN = 32;

struct pool ecb_pool;
bool ecb_pool_ready;

void ncr53c9x_sched(struct ncr53c9x_softc *);
void ncr53c9x_select(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
void ncr53c9x_done(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
void ncr53c9x_dequeue(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
void ncr53c9x_sense(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
void ncr53c9x_abort(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
void ncr53c9x_timeout(void *);
void ncr53c9x_watch(void *);
int ncr53c9x_poll(struct ncr53c9x_softc *, struct scsipi_xfer *, int);
void ncr53c9x_clear(struct ncr53c9x_softc *, int);
void ncr53c9x_update_xfer_mode(struct ncr53c9x_softc *, int);
void ncr53c9x_msgin(struct ncr53c9x_softc *);
int ncr53c9x_reselect(struct ncr53c9x_softc *, int, int, int);
void ncr53c9x_timeout_locked(struct ncr53c9x_softc *, struct ncr53c9x_ecb *);
int ncr53c9x_ioctl(struct scsipi_channel *, u_long, void *, int, struct lwp *);

inline void
NCRCMD(struct ncr53c9x_softc *sc, uint8_t cmd)
{
	// Kept so that the illegal-command report in ncr53c9x_intr can name the command the chip
	// refused.
	sc->sc_lastcmd = cmd;
	NCR_WRITE_REG(sc, NCR_CMD, cmd);
}

inline int
NCRDMA_ISINTR(struct ncr53c9x_softc *sc)
{
	return sc->sc_glue->gl_dma_isintr(sc);
}

inline int
NCRDMA_SETUP(struct ncr53c9x_softc *sc, uint8_t **addr, size_t *len, int datain, size_t *dmasize)
{
	return sc->sc_glue->gl_dma_setup(sc, addr, len, datain, dmasize);
}

inline int
NCRDMA_ISACTIVE(struct ncr53c9x_softc *sc)
{
	return sc->sc_glue->gl_dma_isactive(sc);
}

inline void
NCRDMA_GO(struct ncr53c9x_softc *sc)
{
	sc->sc_glue->gl_dma_go(sc);
}

int
ticks_of(int ms)
{
	// Long times are divided first so that the product stays within an int, at the cost of the
	// fraction of a second. With hz at 100, 1500 ms gives 150 ticks by the short way, and 2000000
	// ms gives 2000 * 100 = 200000 by the long one.
	return ms > 1000000 ? (ms / 1000) * hz : ms * hz / 1000;
}

// The transfer count registers; the third byte on chips with the large
// count and on the FAS366, which also has the extension.
void
ncr53c9x_set_count(struct ncr53c9x_softc *sc, size_t size)
{
	// A size of 0x12345 goes out as 0x45, 0x23 and 0x01. Without the third register the bits above
	// 16 are lost, so the caller must have bounded the size to what the chip can count.
	NCR_WRITE_REG(sc, NCR_TCL, (uint8_t)size);
	NCR_WRITE_REG(sc, NCR_TCM, (uint8_t)(size >> 8));
	if ((sc->sc_cfg2 & NCRCFG2_FE) || sc->sc_rev == NCR_VARIANT_FAS366)
		NCR_WRITE_REG(sc, NCR_TCH, (uint8_t)(size >> 16));
	if (sc->sc_rev == NCR_VARIANT_FAS366)
		NCR_WRITE_REG(sc, NCR_TCX, 0);
}

void
ncr53c9x_flushfifo(struct ncr53c9x_softc *sc)
{
	NCRCMD(sc, NCRCMD_FLUSH);
	if (sc->sc_phase == COMMAND_PHASE || sc->sc_phase == MESSAGE_OUT_PHASE)
		delay(2);
}

// Takes what the FIFO holds into sc_imess and returns the length gathered so far. With how at 0 a
// new message starts; with 1 the bytes are added to those already there, which is how a message
// that arrives one byte per interrupt is put together. The loops stop at nine bytes, the size of
// the buffer, whatever the FIFO count says.
int
ncr53c9x_rdfifo(struct ncr53c9x_softc *sc, int how)
{
	if (how == 0)
		sc->sc_imlen = 0;
	else if (how != 1)
		panic("%s: bad flag", "ncr53c9x_rdfifo");
	int n = NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK;
	uint8_t *ibuf = sc->sc_imess + sc->sc_imlen;
	if (sc->sc_rev == NCR_VARIANT_FAS366) {
		// This chip counts its FIFO in pairs of bytes, so a count of 1 means two reads.
		n *= 2;
		for (int i = 0; i < n && sc->sc_imlen < NCR_MAX_MSG_LEN + 1; i++, sc->sc_imlen++)
			*ibuf++ = NCR_READ_REG(sc, NCR_FIFO);
		if ((sc->sc_espstat2 & NCRFAS_STAT2_ISHUTTLE) && sc->sc_imlen < NCR_MAX_MSG_LEN + 1) {
			// An odd byte is still waiting for its partner. Writing a zero completes the pair; the
			// first read then yields the message byte, and the second only removes the filler.
			NCR_WRITE_REG(sc, NCR_FIFO, 0);
			*ibuf = NCR_READ_REG(sc, NCR_FIFO);
			sc->sc_imlen++;
			(void)NCR_READ_REG(sc, NCR_FIFO);
			ncr53c9x_flushfifo(sc);
		}
	} else {
		for (int i = 0; i < n && sc->sc_imlen < NCR_MAX_MSG_LEN + 1; i++, sc->sc_imlen++)
			*ibuf++ = NCR_READ_REG(sc, NCR_FIFO);
	}
	return (int)sc->sc_imlen;
}

// The FAS366 FIFO works in pairs, so each byte sent is followed by a zero to fill its pair.
void
ncr53c9x_wrfifo(struct ncr53c9x_softc *sc, const uint8_t *p, int len)
{
	for (int i = 0; i < len; i++) {
		NCR_WRITE_REG(sc, NCR_FIFO, p[i]);
		if (sc->sc_rev == NCR_VARIANT_FAS366)
			NCR_WRITE_REG(sc, NCR_FIFO, 0);
	}
}

// Loads the transfer parameters of one target into the chip, which has a single set of these
// registers. It therefore has to run at each selection and reselection, and again when a
// negotiation changes the agreement. Without T_SYNCMODE offset and period are written as zero,
// which means asynchronous transfers.
void
ncr53c9x_setsync(struct ncr53c9x_softc *sc, struct ncr53c9x_tinfo *ti)
{
	uint8_t cfg3 = (uint8_t)(sc->sc_cfg3 | ti->cfg3);
	uint8_t syncoff = 0, synctp = 0;
	if (ti->flags & T_SYNCMODE) {
		syncoff = ti->offset;
		synctp = (uint8_t)ncr53c9x_stp2cpb(sc, ti->period);
		// The period is in the SDTR unit of 4 ns, so 50 stands for 200 ns; at that speed or faster
		// the chip needs its fast SCSI bit.
		if ((sc->sc_features & NCR_F_FASTSCSI) && ti->period <= 50)
			cfg3 |= sc->sc_cfg3_fscsi;
		// With the fast SCSI bit off, this chip takes one less than the clock count in its period
		// register.
		if (sc->sc_rev == NCR_VARIANT_AM53C974 && !(cfg3 & NCRAMDCFG3_FSCSI))
			synctp--;
	}
	if (sc->sc_features & NCR_F_HASCFG3)
		NCR_WRITE_REG(sc, NCR_CFG3, cfg3);
	NCR_WRITE_REG(sc, NCR_SYNCOFF, syncoff);
	NCR_WRITE_REG(sc, NCR_SYNCTP, synctp);
}

// Queues a message for the next message-out phase.
void
ncr53c9x_sched_msgout(struct ncr53c9x_softc *sc, uint16_t m)
{
	NCRCMD(sc, NCRCMD_SETATN);
	sc->sc_flags |= NCR_ATN;
	sc->sc_msgpriq |= m;
}

// LUNs 0 to 7 are looked up directly in an array, others by walking the list. Every record is on
// the list and the low ones are in the array as well, so adding or freeing a record must deal with
// both. Null means that no command has created the record yet, or that it has been freed since.
struct ncr53c9x_linfo *
ncr53c9x_lun(struct ncr53c9x_tinfo *ti, int64_t lun)
{
	if (lun >= 0 && lun < 8)
		return ti->lun[lun];
	struct ncr53c9x_linfo *li;
	LIST_FOREACH(li, &ti->luns, link)
		if (li->lun == lun)
			return li;
	return nullptr;
}

// The caller must have checked that the record holds no untagged command and no tagged ones, since
// the ecbs are found again only through it.
void
ncr53c9x_free_linfo(struct ncr53c9x_tinfo *ti, struct ncr53c9x_linfo *li)
{
	if (li->lun >= 0 && li->lun < 8)
		ti->lun[li->lun] = nullptr;
	LIST_REMOVE(li, link);
	kmem_free(li, sizeof(*li));
}

// Does not sleep and returns null when the pool is empty. The record comes back zeroed, so tag[0]
// is 0, which the rest of the code reads as untagged. The interrupt level is raised to IPL_BIO,
// the level the pool was created with.
struct ncr53c9x_ecb *
ncr53c9x_get_ecb(struct ncr53c9x_softc *)
{
	const int s = splbio();
	struct ncr53c9x_ecb *ecb = (struct ncr53c9x_ecb *)pool_get(&ecb_pool, PR_NOWAIT);
	splx(s);
	if (ecb != nullptr) {
		memset(ecb, 0, sizeof(*ecb));
		ecb->flags |= ECB_ALLOC;
	}
	return ecb;
}

// The ecb must already be off ready_list and out of its LUN record: nothing is unlinked here.
void
ncr53c9x_free_ecb(struct ncr53c9x_softc *, struct ncr53c9x_ecb *ecb)
{
	ecb->flags = 0;
	const int s = splbio();
	pool_put(&ecb_pool, ecb);
	splx(s);
}

} // namespace

// Converts a period in 4 ns units to chip clocks, with sc_freq in MHz, rounding up so that the
// chip never runs faster than agreed. At 40 MHz a period of 25 is 1000 / 250 = 4 clocks exactly. A
// period of 30 gives 1200 / 250 = 4, but 4 clocks are only 25 units, so the result becomes 5.
int
ncr53c9x_stp2cpb(const struct ncr53c9x_softc *sc, int period)
{
	int v = period * sc->sc_freq / 250;
	if (v * 250 / sc->sc_freq < period)
		v++;
	return v;
}

// Derives the clock conversion factor, the clock in steps of 5 MHz rounded up, and the selection
// timeout that depends on it. At 40 MHz f is 44 / 5 = 8, the timeout is 10000000 / 65536 = 152,
// and the factor is written as 8 & 7 = 0, the three-bit form of 8. The frequency must be at least
// 1, or f would be zero and the division would fail.
void
ncr53c9x_clock_factors(int freq, uint8_t *ccf, uint8_t *timeout)
{
	int f = (freq + 4) / 5;
	if (f == 1)
		f = 2;
	// 250 ms in units of 8192 x ccf clock periods.
	*timeout = (uint8_t)(freq * 250000 / (f * 8192));
	*ccf = (uint8_t)(f & 7);
}

// Decides from the first bytes whether a whole message has arrived. Codes below 0x20 other than
// MSG_EXTENDED, and IDENTIFY with its top bit set, are one byte long; 0x20 to 0x2f take two. An
// extended message carries its length in the second byte, not counting the first two: 01 03 01 19
// 0f is complete at 3 + 2 = 5 bytes. One that never completes is stopped by the length limit in
// ncr53c9x_msgin.
bool
ncr53c9x_msg_complete(const uint8_t *m, size_t len)
{
	if (len == 0)
		return false;
	if (len == 1)
		return (m[0] < 0x20 && m[0] != MSG_EXTENDED) || m[0] == 0x55 || (m[0] & 0x80);
	if (len == 2)
		return (m[0] >> 4) == 2;
	return m[0] == MSG_EXTENDED && len == (size_t)m[1] + 2;
}

// Sets up the software state, resets chip and bus, and only then attaches the SCSI bus child, so
// that probing finds a working adapter. An unknown variant, a lack of memory or a refused adapter
// reference ends the attachment early, with neither child nor watchdog started. The front end must
// have filled in the glue table, revision, clock and configuration values before the call.
void
ncr53c9x_attach(struct ncr53c9x_softc *sc)
{
	struct scsipi_adapter *adapt = &sc->sc_adapter;
	struct scsipi_channel *chan = &sc->sc_channel;

	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_BIO);
	callout_init(&sc->sc_watchdog, 0);
	evcnt_attach_dynamic(&sc->sc_intrcnt, EVCNT_TYPE_INTR, nullptr, device_xname(sc->sc_dev),
	    "intr");
	if (sc->sc_rev >= NCR_VARIANT_MAX) {
		aprint_error(": unknown variant %d, devices not attached\n", sc->sc_rev);
		return;
	}
	aprint_normal(": %s, %dMHz, SCSI ID %d\n", ncr53c9x_variant_names[sc->sc_rev], sc->sc_freq,
	    sc->sc_id);
	sc->sc_ntarg = sc->sc_rev == NCR_VARIANT_FAS366 ? 16 : 8;
	// A front end may bring message buffers of its own; the _self flags remember which ones were
	// allocated here, so that detaching frees only those.
	if (sc->sc_omess == nullptr) {
		sc->sc_omess = (uint8_t *)kmem_zalloc(NCR_MAX_MSG_LEN, KM_NOSLEEP);
		sc->sc_omess_self = true;
	}
	if (sc->sc_imess == nullptr) {
		sc->sc_imess = (uint8_t *)kmem_zalloc(NCR_MAX_MSG_LEN + 1, KM_NOSLEEP);
		sc->sc_imess_self = true;
	}
	sc->sc_tinfo = (struct ncr53c9x_tinfo *)kmem_zalloc(
	    (size_t)sc->sc_ntarg * sizeof(sc->sc_tinfo[0]), KM_NOSLEEP);
	if (sc->sc_omess == nullptr || sc->sc_imess == nullptr || sc->sc_tinfo == nullptr) {
		aprint_error("out of memory\n");
		return;
	}
	for (int t = 0; t < sc->sc_ntarg; t++)
		LIST_INIT(&sc->sc_tinfo[t].luns);
	// Treated as an ESP100 from here on. This comes after the line that prints the variant, so the
	// real name is still shown.
	if (sc->sc_rev == NCR_VARIANT_NCR53C90_86C01)
		sc->sc_rev = NCR_VARIANT_ESP100;
	ncr53c9x_clock_factors(sc->sc_freq, &sc->sc_ccf, &sc->sc_timeout);

	adapt->hba_dev = sc->sc_dev;
	adapt->hba_nchan = 1;
	adapt->hba_slots = 256;
	adapt->hba_periph_max = 256;
	adapt->hba_ioctl = ncr53c9x_ioctl;
	chan->chn_hba = adapt;
	chan->chn_btype = &scsi_bustype;
	chan->chn_number = 0;
	chan->chn_targets = sc->sc_ntarg;
	chan->chn_luns = 8;
	chan->chn_own_id = sc->sc_id;

	// Holds the adapter enabled while the chip is reset and the children are probed; the matching
	// scsipi_adapter_delref follows the probe.
	if (scsipi_adapter_addref(adapt) != 0) {
		aprint_error("unable to enable controller\n");
		return;
	}
	if (cfdata_t cf = device_cfdata(sc->sc_dev))
		sc->sc_cfflags = cf->cf_flags;
	// Tells ncr53c9x_init that there are no old commands to fail and that the lists have to be
	// built.
	sc->sc_state = NCR_UNINIT;
	mutex_enter(&sc->sc_lock);
	ncr53c9x_init(sc, 1);
	mutex_exit(&sc->sc_lock);
	sc->sc_child = config_found_ia(sc->sc_dev, "scsi", chan, scsiprint);
	scsipi_adapter_delref(adapt);
	callout_reset(&sc->sc_watchdog, 60 * hz, ncr53c9x_watch, sc);
}

// Shuts down in an order that keeps late requests harmless: sc_dying is set before the commands
// are failed, and ncr53c9x_scsipi_request tests it before it touches sc_tinfo. The child goes
// before the buffers; if it refuses to detach, its error is returned and the buffers, the counter
// and the lock stay in place.
int
ncr53c9x_detach(struct ncr53c9x_softc *sc, int flags)
{
	callout_stop(&sc->sc_watchdog);
	// A card pulled out takes no more commands: those the midlayer
	// still sends while its devices go fail at once.
	sc->sc_dying = true;
	if (sc->sc_tinfo != nullptr) {
		mutex_enter(&sc->sc_lock);
		ncr53c9x_clear(sc, XS_R_DRVFAIL);
		mutex_exit(&sc->sc_lock);
		for (int t = 0; t < sc->sc_ntarg; t++) {
			struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
			while (struct ncr53c9x_linfo *li = LIST_FIRST(&ti->luns))
				ncr53c9x_free_linfo(ti, li);
		}
	}
	if (sc->sc_child != nullptr) {
		const int error = config_detach(sc->sc_child, flags);
		if (error)
			return error;
		sc->sc_child = nullptr;
	}
	if (sc->sc_imess_self && sc->sc_imess != nullptr)
		kmem_free(sc->sc_imess, NCR_MAX_MSG_LEN + 1);
	if (sc->sc_omess_self && sc->sc_omess != nullptr)
		kmem_free(sc->sc_omess, NCR_MAX_MSG_LEN);
	sc->sc_imess = sc->sc_omess = nullptr;
	if (sc->sc_tinfo != nullptr)
		kmem_free(sc->sc_tinfo, (size_t)sc->sc_ntarg * sizeof(sc->sc_tinfo[0]));
	sc->sc_tinfo = nullptr;
	evcnt_detach(&sc->sc_intrcnt);
	mutex_destroy(&sc->sc_lock);
	return 0;
}

// Brings the chip to a known state through a chain of cases in which each richer variant writes
// its extra registers and then falls into the simpler ones. An ESP200, for example, writes CFG3,
// then CFG2, then CFG1 and the clock factor. The feature bits gathered on the way tell the
// selection code what the chip can do. The SCSI bus itself is not reset here.
void
ncr53c9x_reset(struct ncr53c9x_softc *sc)
{
	sc->sc_glue->gl_dma_reset(sc);
	NCRCMD(sc, NCRCMD_RSTCHIP);
	// The chip needs a NOP after a chip reset before it takes other commands.
	NCRCMD(sc, NCRCMD_NOP);
	delay(500);
	switch (sc->sc_rev) {
	case NCR_VARIANT_ESP406:
	case NCR_VARIANT_FAS408:
		NCR_WRITE_REG(sc, NCR_CFG5, sc->sc_cfg5 | NCRCFG5_CRS1);
		NCR_WRITE_REG(sc, NCR_CFG4, sc->sc_cfg4);
		[[fallthrough]];
	case NCR_VARIANT_AM53C974:
	case NCR_VARIANT_FAS216:
	case NCR_VARIANT_NCR53C94:
	case NCR_VARIANT_NCR53C96:
	case NCR_VARIANT_ESP200:
		sc->sc_features |= NCR_F_HASCFG3;
		NCR_WRITE_REG(sc, NCR_CFG3, sc->sc_cfg3);
		[[fallthrough]];
	case NCR_VARIANT_ESP100A:
		sc->sc_features |= NCR_F_SELATN3;
		NCR_WRITE_REG(sc, NCR_CFG2, sc->sc_cfg2);
		[[fallthrough]];
	case NCR_VARIANT_ESP100:
		NCR_WRITE_REG(sc, NCR_CFG1, sc->sc_cfg1);
		NCR_WRITE_REG(sc, NCR_CCF, sc->sc_ccf);
		break;
	case NCR_VARIANT_FAS366:
		sc->sc_features |= NCR_F_HASCFG3 | NCR_F_FASTSCSI | NCR_F_SELATN3;
		// This variant's values replace whatever the front end supplied for CFG2 and CFG3. Since
		// CFG2 becomes zero, ncr53c9x_set_count has to test the revision to know that there is a
		// third count byte.
		sc->sc_cfg3 = 0x81;
		sc->sc_cfg3_fscsi = 0x02;
		sc->sc_cfg2 = 0;
		NCR_WRITE_REG(sc, NCR_CFG3, sc->sc_cfg3);
		NCR_WRITE_REG(sc, NCR_CFG2, sc->sc_cfg2);
		NCR_WRITE_REG(sc, NCR_CFG1, sc->sc_cfg1);
		NCR_WRITE_REG(sc, NCR_CCF, sc->sc_ccf);
		break;
	default:
		printf("%s: unknown revision code, assuming ESP100\n", device_xname(sc->sc_dev));
		NCR_WRITE_REG(sc, NCR_CFG1, sc->sc_cfg1);
		NCR_WRITE_REG(sc, NCR_CCF, sc->sc_ccf);
		break;
	}
	// No offset means asynchronous transfers, until ncr53c9x_setsync loads the parameters of a
	// target.
	NCR_WRITE_REG(sc, NCR_SYNCOFF, 0);
	NCR_WRITE_REG(sc, NCR_TIMEOUT, sc->sc_timeout);
	if (sc->sc_rev == NCR_VARIANT_AM53C974)
		NCR_WRITE_REG(sc, NCR_CFG4, sc->sc_cfg4);
}

// Starts the adapter afresh, at attachment and as the recovery from states the driver can't
// explain. Called with sc_lock held, but failing old commands through ncr53c9x_clear releases and
// retakes it, so callers must not rely on ecbs or state read earlier. With doreset set it resets
// the bus and waits in NCR_SBR for the interrupt that confirms it; with 0 the reset has already
// been seen, and the queue restarts at once.
void
ncr53c9x_init(struct ncr53c9x_softc *sc, int doreset)
{
	// One pool serves all adapters, so the first call creates it and later ones pass by.
	if (!ecb_pool_ready) {
		ecb_pool_ready = true;
		pool_init(&ecb_pool, sizeof(struct ncr53c9x_ecb), 0, 0, 0, "ncr53c9x_ecb", nullptr,
		    IPL_BIO);
		if (pool_prime(&ecb_pool, (int)(PAGE_SIZE / sizeof(struct ncr53c9x_ecb))) != 0)
			printf("WARNING: not enough memory for ncr53c9x_ecb\n");
	}
	if (sc->sc_state == NCR_UNINIT) {
		TAILQ_INIT(&sc->ready_list);
		sc->sc_nexus = nullptr;
		for (int t = 0; t < sc->sc_ntarg; t++) {
			LIST_INIT(&sc->sc_tinfo[t].luns);
			memset(sc->sc_tinfo[t].lun, 0, sizeof(sc->sc_tinfo[t].lun));
		}
	} else {
		ncr53c9x_clear(sc, XS_R_TIMED_OUT);
	}
	ncr53c9x_reset(sc);
	sc->sc_msgpriq = sc->sc_msgout = sc->sc_msgoutq = 0;
	sc->sc_flags = 0;
	sc->sc_phase = sc->sc_prevphase = INVALID_PHASE;
	for (int t = 0; t < sc->sc_ntarg; t++) {
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
		// The configuration flags hold one bit for each target and feature: for target 3, bit 3
		// forbids reselection, bit 11 synchronous transfers and, in the SETMODE request, bit 19
		// tagged commands. Rebuilding the flags here also drops what was agreed with the target,
		// which the bus reset has made void.
		ti->flags = (uint8_t)(((sc->sc_cfflags & (1 << t)) ? T_RSELECTOFF : 0) |
		    ((sc->sc_minsync == 0 || (sc->sc_cfflags & (1 << (t + 8)))) ? T_SYNCHOFF : 0));
		ti->period = (uint8_t)sc->sc_minsync;
		ti->offset = 0;
		ti->cfg3 = 0;
		ncr53c9x_update_xfer_mode(sc, t);
	}
	if (doreset) {
		// In this state the scheduler is not run; ncr53c9x_intr moves on to NCR_IDLE when the chip
		// reports the reset.
		sc->sc_state = NCR_SBR;
		NCRCMD(sc, NCRCMD_RSTSCSI);
	} else {
		sc->sc_state = NCR_IDLE;
		ncr53c9x_sched(sc);
	}
	scsipi_async_event(&sc->sc_channel, SCSIPI_EV_RESET, nullptr);
}

// The entry point for the midlayer. RUN wraps the transfer in an ecb, queues it and starts it if
// the bus is free; the result arrives later through scsipi_done, or, for a polled transfer, before
// this returns. SETMODE records what the target may use, and the negotiation itself takes place at
// a later selection.
void
ncr53c9x_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	struct ncr53c9x_softc *sc =
	    (struct ncr53c9x_softc *)device_private(chan->chn_hba->hba_dev);
	switch (req) {
	case SCSIPI_REQ_RUN: {
		struct scsipi_xfer *xs = (struct scsipi_xfer *)arg;
		struct scsipi_periph *periph = xs->xs_owner;
		const int flags = xs->xs_ctl;
		if (sc->sc_dying) {
			xs->xs_result = XS_R_DRVFAIL;
			scsipi_done(xs);
			return;
		}
		struct ncr53c9x_ecb *ecb = ncr53c9x_get_ecb(sc);
		if (ecb == nullptr) {
			scsipi_printaddr(periph);
			printf("%s: unable to allocate ecb\n", device_xname(sc->sc_dev));
			xs->xs_result = XS_R_NORESOURCE;
			scsipi_done(xs);
			return;
		}
		mutex_enter(&sc->sc_lock);
		ecb->xs = xs;
		ecb->timeout = xs->xs_time_ms;
		if (flags & XS_CTL_DEV_RESET) {
			ecb->flags |= ECB_RESET;
			ecb->clen = 0;
			ecb->dleft = 0;
		} else {
			// At most 16 bytes are copied, the bound set here for the command block.
			const int n = xs->xs_cdblen > 16 ? 16 : xs->xs_cdblen;
			memcpy(ecb->cmd.cmd, xs->xs_cdb, (size_t)n);
			ecb->clen = n;
			ecb->daddr = xs->xs_databuf;
			ecb->dleft = xs->xs_buflen;
		}
		ecb->stat = 0;
		TAILQ_INSERT_TAIL(&sc->ready_list, ecb, chain);
		ecb->flags |= ECB_READY;
		// In other states the ecb just waits: the paths that return to NCR_IDLE run the scheduler
		// themselves.
		if (sc->sc_state == NCR_IDLE)
			ncr53c9x_sched(sc);
		if (flags & XS_CTL_POLLED) {
			// Gives a polled command two chances. The first timeout marks it ECB_ABORT and
			// shortens ecb->timeout to 2000 ms for the second wait; a second timeout finds the
			// mark and resets the bus. The test after this looks at XS_ST_DONE before it reads
			// ecb->flags, because the ecb of a finished transfer has gone back to the pool.
			if (ncr53c9x_poll(sc, xs, ecb->timeout)) {
				ncr53c9x_timeout_locked(sc, ecb);
				if (ncr53c9x_poll(sc, xs, ecb->timeout))
					ncr53c9x_timeout_locked(sc, ecb);
			}
			// The reset keeps a command that still waits for the bus
			// queued; a polled one must not outlive its request.
			if (!(xs->xs_state & XS_ST_DONE) && (ecb->flags & ECB_READY)) {
				TAILQ_REMOVE(&sc->ready_list, ecb, chain);
				ecb->flags &= ~ECB_READY;
				xs->xs_result = XS_R_TIMED_OUT;
				ncr53c9x_free_ecb(sc, ecb);
				mutex_exit(&sc->sc_lock);
				scsipi_done(xs);
				return;
			}
		}
		mutex_exit(&sc->sc_lock);
		return;
	}
	case SCSIPI_REQ_SETMODE: {
		struct scsipi_mode_report *xm = (struct scsipi_mode_report *)arg;
		const int t = xm->mr_target;
		if (t < 0 || t >= sc->sc_ntarg)
			return;
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
		mutex_enter(&sc->sc_lock);
		// Clears the earlier settings first, so a capability missing from this request is
		// withdrawn.
		ti->flags &= (uint8_t)~(T_NEGOTIATE | T_SYNCMODE | T_TAG);
		ti->period = 0;
		ti->offset = 0;
		if ((xm->mr_mode & CAP_TAGGED) && !(sc->sc_cfflags & (1 << (t + 16))))
			ti->flags |= T_TAG;
		if ((xm->mr_mode & CAP_WIDE16) && sc->sc_rev == NCR_VARIANT_FAS366) {
			ti->flags |= T_WIDE;
			ti->width = 1;
		}
		if ((xm->mr_mode & CAP_SYNC) && !(ti->flags & T_SYNCHOFF) && sc->sc_minsync != 0) {
			ti->flags |= T_NEGOTIATE;
			ti->period = (uint8_t)sc->sc_minsync;
		}
		// When synchronous transfers are still to be negotiated the report waits until the
		// target's answer is known; otherwise the mode is final and goes out now.
		if (!(ti->flags & T_NEGOTIATE))
			ncr53c9x_update_xfer_mode(sc, t);
		mutex_exit(&sc->sc_lock);
		return;
	}
	default:
		return;
	}
}

namespace {

// A bus reset is the one request served here; others get ENOTTY. It starts the reset and returns
// without waiting for the interrupt that ends it.
int
ncr53c9x_ioctl(struct scsipi_channel *chan, u_long cmd, void *, int, struct lwp *)
{
	struct ncr53c9x_softc *sc =
	    (struct ncr53c9x_softc *)device_private(chan->chn_hba->hba_dev);
	if (cmd != SCBUS_IOC_RESET)
		return ENOTTY;
	mutex_enter(&sc->sc_lock);
	ncr53c9x_init(sc, 1);
	mutex_exit(&sc->sc_lock);
	return 0;
}

// Stands in for interrupts during a polled transfer: about one round per millisecond, count of
// them, returning 0 once xs is done and 1 when the time is used up. The lock is released around
// ncr53c9x_intr because that function takes it itself. The scheduler is also run when the bus is
// idle, as the command may still be queued behind others.
int
ncr53c9x_poll(struct ncr53c9x_softc *sc, struct scsipi_xfer *xs, int count)
{
	while (count-- > 0) {
		if (NCRDMA_ISINTR(sc)) {
			mutex_exit(&sc->sc_lock);
			ncr53c9x_intr(sc);
			mutex_enter(&sc->sc_lock);
		}
		if (xs->xs_state & XS_ST_DONE)
			return 0;
		if (sc->sc_state == NCR_IDLE)
			ncr53c9x_sched(sc);
		delay(1000);
	}
	return 1;
}

// Tells the midlayer what the target does at present, not what was asked for. Tagged queuing is
// reported only if reselection is allowed as well, the same condition ncr53c9x_sched applies
// before it uses a tag.
void
ncr53c9x_update_xfer_mode(struct ncr53c9x_softc *sc, int t)
{
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
	struct scsipi_mode_report xm;
	xm.mr_target = t;
	xm.mr_mode = 0;
	xm.mr_period = 0;
	xm.mr_offset = 0;
	if (ti->flags & T_SYNCMODE) {
		xm.mr_mode |= CAP_SYNC;
		xm.mr_period = ti->period;
		xm.mr_offset = ti->offset;
	}
	if (ti->width)
		xm.mr_mode |= CAP_WIDE16;
	if ((ti->flags & (T_RSELECTOFF | T_TAG)) == T_TAG)
		xm.mr_mode |= CAP_TAGGED;
	scsipi_async_event(&sc->sc_channel, SCSIPI_EV_XFER_MODE, &xm);
}

// Starts at most one command, and panics unless the state is NCR_IDLE. It walks ready_list in
// order and skips commands whose LUN can't take them now, so a busy LUN does not hold up the
// others. A LUN runs either one untagged command alone or several tagged ones; REQUEST SENSE
// counts as untagged. Commands passed over stay queued for the next call.
void
ncr53c9x_sched(struct ncr53c9x_softc *sc)
{
	if (sc->sc_state != NCR_IDLE)
		panic("%s: not IDLE (state=%d)", "ncr53c9x_sched", sc->sc_state);
	struct ncr53c9x_ecb *ecb, *next;
	for (ecb = TAILQ_FIRST(&sc->ready_list); ecb != nullptr; ecb = next) {
		// Read before ecb can be replaced by the LUN's untagged command below.
		next = TAILQ_NEXT(ecb, chain);
		struct scsipi_periph *periph = ecb->xs->xs_owner;
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];
		const int64_t lun = periph->periph_lunno;
		int tag = 0;
		if ((ti->flags & T_TAG) && !(ti->flags & T_RSELECTOFF) && !(ecb->flags & ECB_SENSE))
			tag = ecb->xs->xs_tagmsg;
		struct ncr53c9x_linfo *li = ncr53c9x_lun(ti, lun);
		if (li == nullptr) {
			li = (struct ncr53c9x_linfo *)kmem_zalloc(sizeof(*li), KM_NOSLEEP);
			if (li == nullptr)
				continue;
			// A new record goes on the list and, for LUNs 0 to 7, into the array too, as
			// ncr53c9x_lun expects.
			li->lun = lun;
			LIST_INSERT_HEAD(&ti->luns, li, link);
			if (lun >= 0 && lun < 8)
				ti->lun[lun] = li;
		}
		li->last_used = time_uptime;
		if (tag == 0) {
			// The claim is made even if tagged commands are still running. It keeps further tagged
			// commands from starting, so the LUN drains and the untagged one gets its turn instead
			// of waiting for ever.
			if (li->untagged == nullptr)
				li->untagged = ecb;
			// The LUN's untagged command goes first, alone.
			if (li->busy || li->used)
				continue;
			ecb = li->untagged;
			li->busy = LUN_UNTAGGED;
		} else {
			// A tagged command waits behind an untagged one.
			if (li->untagged != nullptr)
				continue;
			// The tag number is the index under which a reselecting target names the command, so
			// it must be unique among the LUN's commands in progress.
			li->queued[ecb->xs->xs_tagnum] = ecb;
			ecb->tag[0] = (uint8_t)tag;
			ecb->tag[1] = ecb->xs->xs_tagnum;
			li->used++;
		}
		if (ecb->flags & ECB_READY) {
			TAILQ_REMOVE(&sc->ready_list, ecb, chain);
			ecb->flags &= ~ECB_READY;
		}
		sc->sc_nexus = ecb;
		ncr53c9x_select(sc, ecb);
		break;
	}
}

// Begins the selection and returns; the outcome arrives in ncr53c9x_intr. REQUEST SENSE goes
// without ATN, hence without messages. Other commands send an IDENTIFY first: with the tag bytes
// if the chip has SELATN3, or stopping after the IDENTIFY when a negotiation or a tag has to
// follow by message out. The bytes go by DMA where the chip selects that way, except after a stop,
// and through the FIFO otherwise.
void
ncr53c9x_select(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	struct scsipi_periph *periph = ecb->xs->xs_owner;
	const int target = periph->periph_tgt;
	const int lun = periph->periph_lunno;
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[target];

	sc->sc_state = NCR_SELECTING;
	// Polled commands get no timer, since ncr53c9x_poll does their counting.
	if (!(ecb->xs->xs_ctl & XS_CTL_POLLED))
		callout_reset(&ecb->xs->xs_timer, ticks_of(ecb->timeout), ncr53c9x_timeout, ecb);
	if (sc->sc_rev == NCR_VARIANT_FAS366) {
		NCRCMD(sc, NCRCMD_FLUSH);
		NCR_WRITE_REG(sc, NCR_SELID, (uint8_t)(target | 0x10));
	} else {
		NCR_WRITE_REG(sc, NCR_SELID, (uint8_t)target);
	}
	ncr53c9x_setsync(sc, ti);

	if (ecb->flags & ECB_SENSE) {
		if (sc->sc_features & NCR_F_DMASELECT) {
			sc->sc_cmdlen = (size_t)ecb->clen;
			sc->sc_cmdp = ecb->cmd.cmd;
			size_t dmasize = sc->sc_cmdlen;
			NCRDMA_SETUP(sc, &sc->sc_cmdp, &sc->sc_cmdlen, 0, &dmasize);
			// The count must be in the registers before the DMA form of NOP, which makes the chip
			// load its counter from them.
			ncr53c9x_set_count(sc, dmasize);
			if (sc->sc_rev != NCR_VARIANT_FAS366)
				NCRCMD(sc, NCRCMD_NOP | NCRCMD_DMA);
			NCRCMD(sc, NCRCMD_SELNATN | NCRCMD_DMA);
			NCRDMA_GO(sc);
		} else {
			ncr53c9x_wrfifo(sc, ecb->cmd.cmd, ecb->clen);
			NCRCMD(sc, NCRCMD_SELNATN);
		}
		return;
	}

	const int tiflags = ti->flags;
	uint8_t *cmd;
	int clen;
	uint8_t selcmd;
	if (ecb->tag[0] && (sc->sc_features & NCR_F_SELATN3) && !(tiflags & T_NEGOTIATE)) {
		// The three message bytes lie directly before the command in ecb->cmd, so both go out as
		// one run: 9 bytes for a 6-byte command. For LUN 2 the IDENTIFY is 0x80 | 0x40 | 2 = 0xc2.
		ecb->cmd.msg[0] = (uint8_t)(MSG_IDENTIFYFLAG | MSG_IDENTIFY_DISCFLAG | lun);
		ecb->cmd.msg[1] = ecb->tag[0];
		ecb->cmd.msg[2] = ecb->tag[1];
		cmd = ecb->cmd.msg;
		clen = ecb->clen + 3;
		selcmd = NCRCMD_SELATN3;
		sc->sc_msgout = SEND_TAG;
		sc->sc_flags |= NCR_ATN;
	} else {
		const uint8_t identify = (uint8_t)(MSG_IDENTIFYFLAG | lun |
		    ((tiflags & T_RSELECTOFF) ? 0 : MSG_IDENTIFY_DISCFLAG));
		// Placed in the last message byte so that it touches the command and one run of clen + 1
		// bytes covers both.
		ecb->cmd.msg[2] = identify;
		cmd = &ecb->cmd.msg[2];
		clen = ecb->clen + 1;
		if ((tiflags & T_NEGOTIATE) || ecb->tag[0])
			selcmd = NCRCMD_SELATNS;
		else
			selcmd = NCRCMD_SELATN;
	}
	if ((sc->sc_features & NCR_F_DMASELECT) && selcmd != NCRCMD_SELATNS) {
		sc->sc_cmdlen = (size_t)clen;
		sc->sc_cmdp = cmd;
		size_t dmasize = sc->sc_cmdlen;
		NCRDMA_SETUP(sc, &sc->sc_cmdp, &sc->sc_cmdlen, 0, &dmasize);
		ncr53c9x_set_count(sc, dmasize);
		if (sc->sc_rev != NCR_VARIANT_FAS366)
			NCRCMD(sc, NCRCMD_NOP | NCRCMD_DMA);
		NCRCMD(sc, (uint8_t)(selcmd | NCRCMD_DMA));
		NCRDMA_GO(sc);
		return;
	}
	// Select with ATN and stop sends the IDENTIFY only; the command
	// waits for the command phase.
	if (selcmd == NCRCMD_SELATNS)
		ncr53c9x_wrfifo(sc, cmd, 1);
	else
		ncr53c9x_wrfifo(sc, cmd, clen);
	NCRCMD(sc, selcmd);
}

// Ends a command, or turns it into a REQUEST SENSE if it failed with CHECK CONDITION. Needs
// sc_lock, and releases it around scsipi_done: on return the ecb is gone and the state may have
// changed, because another command may have been started here. A result the caller has already
// set, such as XS_R_NOTARGET or XS_R_TIMED_OUT, is passed on unchanged.
void
ncr53c9x_done(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	struct scsipi_xfer *xs = ecb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];
	const int64_t lun = periph->periph_lunno;

	if (!(xs->xs_ctl & XS_CTL_POLLED))
		callout_stop(&xs->xs_timer);
	if (xs->xs_result == XS_R_OK) {
		xs->xs_status_byte = ecb->stat;
		if (ecb->flags & ECB_ABORT) {
			xs->xs_result = XS_R_TIMED_OUT;
		} else if (ecb->flags & ECB_SENSE) {
			xs->xs_result = XS_R_HAVE_SENSE;
		} else if ((ecb->stat & 0x3E) == SCSI_CHECK) {
			// The remaining count is saved now, since the sense command reuses ecb->dleft. The
			// same ecb comes back here with ECB_SENSE set and then ends as XS_R_HAVE_SENSE.
			xs->xs_leftover = ecb->dleft;
			ncr53c9x_sense(sc, ecb);
			return;
		} else {
			xs->xs_leftover = ecb->dleft;
		}
		if (xs->xs_status_byte == SCSI_QUEUE_FULL || xs->xs_status_byte == SCSI_BUSY)
			xs->xs_result = XS_R_TARGET_BUSY;
	}
	ncr53c9x_dequeue(sc, ecb);
	if (ecb == sc->sc_nexus) {
		sc->sc_nexus = nullptr;
		// While ncr53c9x_clear is failing commands, no new one may start, so the state is left
		// alone and the scheduler is not run.
		if (sc->sc_state != NCR_CLEANING) {
			sc->sc_state = NCR_IDLE;
			ncr53c9x_sched(sc);
		}
	}
	if (xs->xs_result == XS_R_NOTARGET) {
		struct ncr53c9x_linfo *li = ncr53c9x_lun(ti, lun);
		// Nobody answered at this address, so a record without other commands is dropped.
		if (li != nullptr && li->untagged == nullptr && li->used == 0)
			ncr53c9x_free_linfo(ti, li);
	}
	ncr53c9x_free_ecb(sc, ecb);
	ti->cmds++;
	mutex_exit(&sc->sc_lock);
	scsipi_done(xs);
	mutex_enter(&sc->sc_lock);
}

// Takes the ecb out of the places where it may be: the LUN's untagged claim, its tag slot and
// ready_list. An empty tag slot is accepted, as others may have cleared it; a slot holding a
// different ecb means that two commands share a tag, and panics. The used count falls only when a
// slot is really emptied.
void
ncr53c9x_dequeue(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	struct scsipi_periph *periph = ecb->xs->xs_owner;
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];
	const int64_t lun = periph->periph_lunno;
	struct ncr53c9x_linfo *li = ncr53c9x_lun(ti, lun);
	if (li == nullptr)
		panic("%s: lun %llx for ecb %p does not exist", "ncr53c9x_dequeue",
		    (unsigned long long)lun, (void *)ecb);
	if (li->untagged == ecb) {
		li->busy = 0;
		li->untagged = nullptr;
	}
	if (ecb->tag[0] && li->queued[ecb->tag[1]] != nullptr) {
		if (li->queued[ecb->tag[1]] != ecb)
			panic("%s: slot %d for lun %llx has %p instead of ecb %p\n",
			    "ncr53c9x_dequeue", ecb->tag[1], (unsigned long long)lun,
			    (void *)li->queued[ecb->tag[1]], (void *)ecb);
		li->queued[ecb->tag[1]] = nullptr;
		li->used--;
	}
	if (ecb->flags & ECB_READY) {
		ecb->flags &= ~ECB_READY;
		TAILQ_REMOVE(&sc->ready_list, ecb, chain);
	}
}

// Reuses the failed command's ecb to fetch the sense data, which the target keeps only until the
// next command to that LUN. The command is built as 03, LUN << 5, 0, 0, 32, 0, so LUN 2 puts 0x40
// in the second byte. If the ecb still owns the bus it is selected again right away; otherwise it
// goes to the head of the queue.
void
ncr53c9x_sense(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	struct scsipi_xfer *xs = ecb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];
	const int64_t lun = periph->periph_lunno;

	memset(ecb->cmd.cmd, 0, sizeof(ecb->cmd.cmd));
	ecb->cmd.cmd[0] = 0x03;
	ecb->cmd.cmd[1] = (uint8_t)(periph->periph_lunno << 5);
	ecb->cmd.cmd[4] = NCR_SENSE_LEN;
	ecb->daddr = xs->xs_sensebuf;
	ecb->clen = 6;
	ecb->dleft = NCR_SENSE_LEN;
	ecb->flags |= ECB_SENSE;
	ecb->timeout = 1000;
	ti->senses++;
	struct ncr53c9x_linfo *li = ncr53c9x_lun(ti, lun);
	if (li != nullptr && li->busy)
		li->busy = 0;
	// Must come before the tag is zeroed, because ncr53c9x_dequeue needs it to find the slot. The
	// ecb is then entered as the LUN's untagged command, which holds back tagged ones until the
	// sense data is in.
	ncr53c9x_dequeue(sc, ecb);
	if (li != nullptr) {
		li->untagged = ecb;
		li->busy = LUN_SENSE;
	}
	ecb->tag[0] = ecb->tag[1] = 0;
	if (ecb == sc->sc_nexus) {
		ncr53c9x_select(sc, ecb);
	} else {
		TAILQ_INSERT_HEAD(&sc->ready_list, ecb, chain);
		ecb->flags |= ECB_READY;
		if (sc->sc_state == NCR_IDLE)
			ncr53c9x_sched(sc);
	}
}

// Marks the command and, if it is connected, raises ATN so that the abort message goes out in the
// next message-out phase. A disconnected command can't be reached now: ncr53c9x_reselect sees the
// mark when its target comes back and sends the abort then.
void
ncr53c9x_abort(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	ecb->timeout = 2000;
	ecb->flags |= ECB_ABORT;
	if (ecb == sc->sc_nexus) {
		if (sc->sc_state == NCR_CONNECTED)
			ncr53c9x_sched_msgout(sc, SEND_ABORT);
		if (!(ecb->xs->xs_ctl & XS_CTL_POLLED))
			callout_reset(&ecb->xs->xs_timer, ticks_of(ecb->timeout), ncr53c9x_timeout,
			    ecb);
	} else if (sc->sc_state == NCR_IDLE) {
		ncr53c9x_sched(sc);
	}
}

struct ncr53c9x_softc *
ecb_softc(struct ncr53c9x_ecb *ecb)
{
	return (struct ncr53c9x_softc *)device_private(
	    ecb->xs->xs_owner->periph_bus->chn_hba->hba_dev);
}

// Works in two steps. The first timeout sets the result and asks for an abort; if the command
// times out again with ECB_ABORT set, the bus is reset. Called with the lock held, from the timer
// and from the polled path.
void
ncr53c9x_timeout_locked(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb)
{
	struct scsipi_xfer *xs = ecb->xs;
	struct scsipi_periph *periph = xs->xs_owner;
	struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[periph->periph_tgt];

	scsipi_printaddr(periph);
	printf("%s: timed out [ecb %p (flags 0x%x, dleft %x, stat %x)], "
	    "<state %d, nexus %p, phase(l %x, c %x, p %x), resid %lx, msg(q %x,o %x) %s>",
	    device_xname(sc->sc_dev), (void *)ecb, ecb->flags, ecb->dleft, ecb->stat,
	    sc->sc_state, (void *)sc->sc_nexus, NCR_READ_REG(sc, NCR_STAT), sc->sc_phase,
	    sc->sc_prevphase, (long)sc->sc_dleft, sc->sc_msgpriq, sc->sc_msgout,
	    NCRDMA_ISACTIVE(sc) ? "DMA active" : "");
	if (ecb->flags & ECB_ABORT) {
		printf(" AGAIN\n");
		ncr53c9x_init(sc, 1);
	} else {
		printf("\n");
		xs->xs_result = XS_R_TIMED_OUT;
		ncr53c9x_abort(sc, ecb);
		if (ecb == sc->sc_nexus && (ti->flags & T_SYNCMODE) &&
		    (sc->sc_phase == DATA_OUT_PHASE || sc->sc_phase == DATA_IN_PHASE)) {
			scsipi_printaddr(periph);
			printf("sync negotiation disabled\n");
			// This bit is what ncr53c9x_init reads when it rebuilds the target's flags, so the
			// target stays asynchronous after later resets as well.
			sc->sc_cfflags |= 1 << (periph->periph_tgt + 8);
			ncr53c9x_update_xfer_mode(sc, periph->periph_tgt);
		}
	}
}

void
ncr53c9x_timeout(void *arg)
{
	struct ncr53c9x_ecb *ecb = (struct ncr53c9x_ecb *)arg;
	struct ncr53c9x_softc *sc = ecb_softc(ecb);
	mutex_enter(&sc->sc_lock);
	ncr53c9x_timeout_locked(sc, ecb);
	mutex_exit(&sc->sc_lock);
}

void
ncr53c9x_watch(void *arg)
{
	struct ncr53c9x_softc *sc = (struct ncr53c9x_softc *)arg;
	ncr53c9x_sweep(sc, time_uptime);
	callout_reset(&sc->sc_watchdog, 60 * hz, ncr53c9x_watch, sc);
}

// Sets a result before calling ncr53c9x_done, so that the status is not examined and no REQUEST
// SENSE is started.
void
ncr53c9x_clear_ecb(struct ncr53c9x_softc *sc, struct ncr53c9x_ecb *ecb, int result)
{
	ecb->xs->xs_result = result;
	ecb->flags |= ECB_ABORT;
	ncr53c9x_done(sc, ecb);
}

// Fails the commands that have reached a LUN record or the bus: first the nexus, then for each LUN
// the untagged one and the 256 tag slots. The state NCR_CLEANING keeps ncr53c9x_done from
// scheduling meanwhile; the caller has to set the next state.
void
ncr53c9x_clear(struct ncr53c9x_softc *sc, int result)
{
	sc->sc_state = NCR_CLEANING;
	sc->sc_msgify = 0;
	if (struct ncr53c9x_ecb *ecb = sc->sc_nexus)
		ncr53c9x_clear_ecb(sc, ecb, result);
	// A detaching adapter also fails the commands still waiting for the
	// bus; a re-initialisation keeps them for the restarted queue.
	if (sc->sc_dying)
		while (struct ncr53c9x_ecb *ecb = TAILQ_FIRST(&sc->ready_list))
			ncr53c9x_clear_ecb(sc, ecb, result);
	for (int t = 0; t < sc->sc_ntarg; t++) {
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
		struct ncr53c9x_linfo *li;
		LIST_FOREACH(li, &ti->luns, link) {
			if (struct ncr53c9x_ecb *ecb = li->untagged) {
				// Cleared before completion, as ncr53c9x_done gives the ecb back to the pool and
				// no pointer to it may remain.
				li->untagged = nullptr;
				li->busy = 0;
				ncr53c9x_clear_ecb(sc, ecb, result);
			}
			for (int i = 0; i < 256; i++) {
				if (struct ncr53c9x_ecb *ecb = li->queued[i]) {
					// The slot and its count are settled here, and the zeroed tag makes
					// ncr53c9x_dequeue skip that part, so used is not lowered twice.
					li->queued[i] = nullptr;
					li->used--;
					ecb->tag[0] = 0;
					ncr53c9x_clear_ecb(sc, ecb, result);
				}
			}
			li->used = 0;
		}
	}
}

} // namespace

// Frees LUN records that have had no command for more than 600 seconds and hold none now: one last
// used at 1000 goes once now is past 1600. The next scheduled command creates the record again.
// Takes the lock itself, so it must be called without it.
void
ncr53c9x_sweep(struct ncr53c9x_softc *sc, int64_t now)
{
	mutex_enter(&sc->sc_lock);
	for (int t = 0; t < sc->sc_ntarg; t++) {
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[t];
		struct ncr53c9x_linfo *li = LIST_FIRST(&ti->luns);
		while (li != nullptr) {
			struct ncr53c9x_linfo *next = LIST_NEXT(li, link);
			if (li->last_used < now - 600 && li->untagged == nullptr && li->used == 0)
				ncr53c9x_free_linfo(ti, li);
			li = next;
		}
	}
	mutex_exit(&sc->sc_lock);
}

// ---- The interrupt side: phases and messages.

namespace {

// Sends one message per call. sc_msgpriq holds a bit for each message still wanted, sc_msgout the
// one being sent and sc_msgoutq those sent during this phase. If bytes of the current message are
// left over from the last transfer, only these are sent; otherwise the next message is built in
// sc_omess.
void
ncr53c9x_msgout(struct ncr53c9x_softc *sc)
{
	struct ncr53c9x_ecb *ecb = sc->sc_nexus;
	struct ncr53c9x_tinfo *ti = nullptr;
	if (ecb != nullptr)
		ti = &sc->sc_tinfo[ecb->xs->xs_owner->periph_tgt];

	if (sc->sc_flags & NCR_ATN) {
		if (sc->sc_prevphase != MESSAGE_OUT_PHASE) {
			ncr53c9x_flushfifo(sc);
			sc->sc_msgoutq = 0;
			sc->sc_omlen = 0;
		} else if (sc->sc_omlen > 0) {
			goto go;
		}
	} else {
		if (sc->sc_prevphase == MESSAGE_OUT_PHASE) {
			// ATN is down, yet the target stays in message out: it asks for the messages again.
			// Everything sent in this phase is queued anew.
			ncr53c9x_sched_msgout(sc, sc->sc_msgoutq);
			ncr53c9x_flushfifo(sc);
			sc->sc_msgoutq = 0;
			sc->sc_omlen = 0;
		} else {
			printf("%s at line %d: unexpected MESSAGE OUT phase\n",
			    device_xname(sc->sc_dev), __LINE__);
			if (sc->sc_omlen > 0)
				goto go;
		}
	}
	{
		// The lowest message bit still to send.
		const uint16_t q = sc->sc_msgpriq;
		// With q at 0x0a this picks 0x02 and leaves 0x08 for the next round. With no bit set the
		// result is 0, and the default case sends a NOOP, since the target expects some byte.
		sc->sc_msgout = (uint16_t)(q & -q);
		sc->sc_msgpriq &= (uint16_t)~sc->sc_msgout;
		sc->sc_msgoutq |= sc->sc_msgout;
		sc->sc_omp = sc->sc_omess;
		sc->sc_omlen = 1;
		switch (sc->sc_msgout) {
		case SEND_DEV_RESET:
			sc->sc_flags |= NCR_ABORTING;
			sc->sc_omess[0] = MSG_BUS_DEV_RESET;
			if (ti != nullptr) {
				// A reset target forgets the synchronous agreement, so it is dropped here too and
				// negotiated again unless that is switched off.
				ti->flags &= (uint8_t)~T_SYNCMODE;
				ncr53c9x_update_xfer_mode(sc, ecb->xs->xs_owner->periph_tgt);
				if (!(ti->flags & T_SYNCHOFF))
					ti->flags |= T_NEGOTIATE;
			}
			break;
		case SEND_PARITY_ERROR:
			sc->sc_omess[0] = MSG_PARITY_ERROR;
			break;
		case SEND_INIT_DET_ERR:
			sc->sc_omess[0] = MSG_INITIATOR_DET_ERR;
			break;
		case SEND_REJECT:
			sc->sc_omess[0] = MSG_MESSAGE_REJECT;
			break;
		case SEND_IDENTIFY:
			if (sc->sc_state != NCR_CONNECTED || ecb == nullptr) {
				printf("%s at line %d: no nexus\n", device_xname(sc->sc_dev), __LINE__);
				sc->sc_omess[0] = MSG_NOOP;
				break;
			}
			sc->sc_omess[0] =
			    (uint8_t)(MSG_IDENTIFYFLAG | ecb->xs->xs_owner->periph_lunno);
			break;
		case SEND_ABORT:
			sc->sc_flags |= NCR_ABORTING;
			sc->sc_omess[0] = MSG_ABORT;
			break;
		case SEND_WDTR:
			sc->sc_omess[0] = MSG_EXTENDED;
			// The length byte counts what follows it, here the code and the width, so four bytes
			// are sent in all; the SDTR below has length 3 and five bytes.
			sc->sc_omess[1] = 2;
			sc->sc_omess[2] = MSG_EXT_WDTR;
			sc->sc_omess[3] = ti != nullptr ? ti->width : 0;
			sc->sc_omlen = 4;
			break;
		case SEND_SDTR:
			sc->sc_omess[0] = MSG_EXTENDED;
			sc->sc_omess[1] = 3;
			sc->sc_omess[2] = MSG_EXT_SDTR;
			sc->sc_omess[3] = ti != nullptr ? ti->period : 0;
			sc->sc_omess[4] = ti != nullptr ? ti->offset : 0;
			sc->sc_omlen = 5;
			// Without NCR_SYNCHNEGO this is our answer to a negotiation the target began, and the
			// agreement holds from now on. When we began it, ncr53c9x_msgin switches over after
			// the target's answer.
			if (ti != nullptr && !(sc->sc_flags & NCR_SYNCHNEGO)) {
				ti->flags |= T_SYNCMODE;
				ncr53c9x_setsync(sc, ti);
			}
			break;
		case SEND_TAG:
			if (sc->sc_state != NCR_CONNECTED || ecb == nullptr) {
				printf("%s at line %d: no nexus\n", device_xname(sc->sc_dev), __LINE__);
				sc->sc_omess[0] = MSG_NOOP;
				break;
			}
			sc->sc_omess[0] = ecb->tag[0];
			sc->sc_omess[1] = ecb->tag[1];
			sc->sc_omlen = 2;
			break;
		default:
			sc->sc_flags &= (uint8_t)~NCR_ATN;
			sc->sc_omess[0] = MSG_NOOP;
			break;
		}
		sc->sc_omp = sc->sc_omess;
	}
go:
	if (sc->sc_rev == NCR_VARIANT_FAS366) {
		ncr53c9x_flushfifo(sc);
		ncr53c9x_wrfifo(sc, sc->sc_omp, (int)sc->sc_omlen);
		NCRCMD(sc, NCRCMD_TRANS);
	} else {
		size_t size = sc->sc_omlen < (size_t)sc->sc_maxxfer ? sc->sc_omlen :
		    (size_t)sc->sc_maxxfer;
		NCRDMA_SETUP(sc, &sc->sc_omp, &sc->sc_omlen, 0, &size);
		ncr53c9x_set_count(sc, size);
		NCRCMD(sc, NCRCMD_NOP | NCRCMD_DMA);
		NCRCMD(sc, NCRCMD_TRANS | NCRCMD_DMA);
		NCRDMA_GO(sc);
	}
}

// Finds the command a returning target wants to continue. The first call comes with the IDENTIFY
// alone; if the LUN has no active untagged command, the state becomes NCR_IDENTIFIED and a second
// call brings the tag. Returns 0 in both of these cases, and 1 when no command fits and an abort
// or device reset has been queued.
int
ncr53c9x_reselect(struct ncr53c9x_softc *sc, int message, int tagtype, int tagid)
{
	int target;
	if (sc->sc_rev == NCR_VARIANT_FAS366) {
		target = sc->sc_selid;
	} else {
		const uint8_t selid = (uint8_t)(sc->sc_selid & ~(1 << sc->sc_id));
		// Exactly one target besides us: none names nobody to resume.
		if (selid == 0 || (selid & (selid - 1))) {
			printf("%s: reselect with invalid selid %02x; sending DEVICE RESET\n",
			    device_xname(sc->sc_dev), selid);
			ncr53c9x_sched_msgout(sc, SEND_DEV_RESET);
			return 1;
		}
		// The ID byte has one bit for each device on the bus. With our ID at 7, 0x88 becomes 0x08
		// after masking, and the target is 4 - 1 = 3.
		target = __builtin_ffs(selid) - 1;
	}
	const int lun = message & 7;
	struct ncr53c9x_ecb *ecb = nullptr;
	struct ncr53c9x_linfo *li = nullptr;
	if (target < sc->sc_ntarg) {
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[target];
		li = ncr53c9x_lun(ti, lun);
	}
	if (li != nullptr) {
		if (li->untagged != nullptr && li->busy) {
			ecb = li->untagged;
		} else if (tagtype != MSG_SIMPLE_QTAG) {
			sc->sc_state = NCR_IDENTIFIED;
			return 0;
		} else {
			ecb = li->queued[tagid];
		}
	}
	if (ecb == nullptr) {
		printf("%s: reselect from target %d lun %d tag %x:%x with no nexus; sending ABORT\n",
		    device_xname(sc->sc_dev), target, lun, tagtype, tagid);
		ncr53c9x_sched_msgout(sc, SEND_ABORT);
		return 1;
	}
	sc->sc_state = NCR_CONNECTED;
	sc->sc_nexus = ecb;
	ncr53c9x_setsync(sc, &sc->sc_tinfo[target]);
	if (ecb->flags & ECB_RESET)
		ncr53c9x_sched_msgout(sc, SEND_DEV_RESET);
	else if (ecb->flags & ECB_ABORT)
		ncr53c9x_sched_msgout(sc, SEND_ABORT);
	// Reselection implies a restore of the data pointers, so the transfer goes on from the values
	// last saved in the ecb.
	sc->sc_dp = ecb->daddr;
	sc->sc_dleft = ecb->dleft;
	return 0;
}

// Called for each arrival of message bytes; acts once a whole message is there and until then only
// acknowledges. What a message means depends on sc_state: an IDENTIFY after reselection, a tag
// after that, or the messages of a connected command. Replies are queued and sent in a later
// message-out phase.
void
ncr53c9x_msgin(struct ncr53c9x_softc *sc)
{
	if (sc->sc_imlen == 0) {
		printf("%s: msgin: no msg byte available\n", device_xname(sc->sc_dev));
		return;
	}
	if (sc->sc_prevphase != MESSAGE_IN_PHASE && sc->sc_state != NCR_RESELECTED) {
		printf("%s: phase change, dropping message, prev %d, state %d\n",
		    device_xname(sc->sc_dev), sc->sc_prevphase, sc->sc_state);
		sc->sc_flags &= (uint8_t)~NCR_DROP_MSGI;
		sc->sc_imlen = 0;
	}
	// After an overlong message the remaining bytes are acknowledged and thrown away, until a
	// change of phase clears the flag.
	if (sc->sc_flags & NCR_DROP_MSGI) {
		NCRCMD(sc, NCRCMD_MSGOK);
		printf("<dropping msg byte %x>", sc->sc_imess[sc->sc_imlen - 1]);
		return;
	}
	if (sc->sc_imlen >= NCR_MAX_MSG_LEN) {
		ncr53c9x_sched_msgout(sc, SEND_REJECT);
		sc->sc_flags |= NCR_DROP_MSGI;
		NCRCMD(sc, NCRCMD_MSGOK);
		return;
	}
	const uint8_t *pb = sc->sc_imess;
	size_t len = sc->sc_imlen;
	if (sc->sc_state == NCR_RESELECTED) {
		// Skips the selection ID that was read into the buffer ahead of the message.
		pb++;
		len--;
	}
	if (!ncr53c9x_msg_complete(pb, len)) {
		NCRCMD(sc, NCRCMD_MSGOK);
		return;
	}
	uint8_t m[NCR_MAX_MSG_LEN + 1];
	memcpy(m, pb, len);
	sc->sc_imlen = 0;

	struct ncr53c9x_ecb *ecb = sc->sc_nexus;
	switch (sc->sc_state) {
	case NCR_IDENTIFIED:
		if (m[0] != MSG_SIMPLE_QTAG || sc->sc_msgify == 0) {
			printf("%s: TAG reselect without IDENTIFY; MSG %x; sending DEVICE RESET\n",
			    device_xname(sc->sc_dev), m[0]);
			ncr53c9x_sched_msgout(sc, SEND_DEV_RESET);
			break;
		}
		(void)ncr53c9x_reselect(sc, sc->sc_msgify, m[0], len > 1 ? m[1] : 0);
		break;
	case NCR_RESELECTED:
		if (!(m[0] & MSG_IDENTIFYFLAG)) {
			printf("%s: reselect without IDENTIFY; MSG %x; sending DEVICE RESET\n",
			    device_xname(sc->sc_dev), m[0]);
			ncr53c9x_sched_msgout(sc, SEND_DEV_RESET);
			break;
		}
		// Remembered for the tag message that may follow. Zero serves as none, which is
		// unambiguous because an IDENTIFY has its top bit set.
		sc->sc_msgify = m[0];
		(void)ncr53c9x_reselect(sc, sc->sc_msgify, 0, 0);
		break;
	case NCR_CONNECTED: {
		struct scsipi_periph *periph = ecb->xs->xs_owner;
		const int target = periph->periph_tgt;
		struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[target];
		switch (m[0]) {
		case MSG_CMDCOMPLETE:
			if (sc->sc_dleft < 0) {
				scsipi_printaddr(periph);
				printf("%s: got %ld extra bytes\n", device_xname(sc->sc_dev),
				    -(long)sc->sc_dleft);
				sc->sc_dleft = 0;
			}
			// A target may disconnect after the last data without saving the pointers, and
			// reselection then loads an old count. ECB_TENTATIVE_DONE records that nothing was
			// left at that moment, so the remainder is taken as 0; a new data phase clears the
			// flag.
			ecb->dleft = (ecb->flags & ECB_TENTATIVE_DONE) ? 0 : (int)sc->sc_dleft;
			if (!(ecb->flags & ECB_SENSE))
				ecb->xs->xs_leftover = ecb->dleft;
			sc->sc_state = NCR_CMDCOMPLETE;
			break;
		case MSG_MESSAGE_REJECT:
			switch (sc->sc_msgout) {
			case SEND_TAG: {
				printf("%s: tagged queuing rejected: target %d\n",
				    device_xname(sc->sc_dev), target);
				NCRCMD(sc, NCRCMD_FLUSH);
				delay(1);
				// The target takes no tags, so the running command is moved from its tag slot to
				// the untagged place and continues without one.
				ti->flags &= (uint8_t)~T_TAG;
				struct ncr53c9x_linfo *li = ncr53c9x_lun(ti, periph->periph_lunno);
				if (li != nullptr) {
					if (ecb->tag[0] && li->queued[ecb->tag[1]] != nullptr) {
						li->queued[ecb->tag[1]] = nullptr;
						li->used--;
					}
					ecb->tag[0] = ecb->tag[1] = 0;
					li->untagged = ecb;
					li->busy = LUN_UNTAGGED;
				}
				break;
			}
			case SEND_SDTR:
				printf("%s: sync transfer rejected: target %d\n",
				    device_xname(sc->sc_dev), target);
				// The target refuses to negotiate: transfers stay asynchronous and the offer is
				// not repeated with the next command.
				sc->sc_flags &= (uint8_t)~NCR_SYNCHNEGO;
				ti->flags &= (uint8_t)~(T_NEGOTIATE | T_SYNCMODE);
				ncr53c9x_setsync(sc, ti);
				ncr53c9x_update_xfer_mode(sc, target);
				break;
			case SEND_WDTR:
				printf("%s: wide transfer rejected: target %d\n",
				    device_xname(sc->sc_dev), target);
				ti->flags &= (uint8_t)~(T_WIDE | T_WDTRSENT);
				ti->width = 0;
				break;
			case SEND_INIT_DET_ERR:
				ncr53c9x_sched_msgout(sc, SEND_ABORT);
				break;
			default:
				break;
			}
			break;
		case MSG_NOOP:
		case MSG_SIMPLE_QTAG:
		case MSG_HEAD_QTAG:
		case MSG_ORDERED_QTAG:
			break;
		case MSG_DISCONNECT:
			ti->dconns++;
			sc->sc_state = NCR_DISCONNECT;
			if (sc->sc_dleft == 0)
				ecb->flags |= ECB_TENTATIVE_DONE;
			break;
		case MSG_SAVEDATAPOINTER:
			ecb->daddr = sc->sc_dp;
			ecb->dleft = (int)sc->sc_dleft;
			break;
		case MSG_RESTOREPOINTERS:
			sc->sc_dp = ecb->daddr;
			sc->sc_dleft = ecb->dleft;
			break;
		case MSG_EXTENDED:
			if (len >= 3 && m[2] == MSG_EXT_SDTR) {
				if (m[1] != 3) {
					ncr53c9x_sched_msgout(sc, SEND_REJECT);
					break;
				}
				ti->period = m[3];
				ti->offset = m[4];
				ti->flags &= (uint8_t)~T_NEGOTIATE;
				// Offset 0 means asynchronous, and a period above 124, or 496 ns, is treated the
				// same way. If the target began the negotiation it still gets a reply, with offset
				// 0.
				if (sc->sc_minsync == 0 || ti->offset == 0 || ti->period > 124) {
					ti->flags &= (uint8_t)~T_SYNCMODE;
					if (!(sc->sc_flags & NCR_SYNCHNEGO)) {
						ti->offset = 0;
						ncr53c9x_sched_msgout(sc, SEND_SDTR);
					}
				} else {
					// Stores the period the chip will really use: at 40 MHz, 30 becomes 5 clocks,
					// and these are 5 * 250 / 40 = 31.
					const int p = ncr53c9x_stp2cpb(sc, ti->period);
					ti->period = (uint8_t)(p * 250 / sc->sc_freq);
					if (sc->sc_flags & NCR_SYNCHNEGO) {
						ti->flags |= T_SYNCMODE;
					} else {
						// The target asked: our answer is the
						// slowest of the two, at most 15 deep.
						if (ti->period < sc->sc_minsync)
							ti->period = (uint8_t)sc->sc_minsync;
						if (ti->offset > 15)
							ti->offset = 15;
						// Stays off until ncr53c9x_msgout sends the answer; data before that still
						// moves asynchronously.
						ti->flags &= (uint8_t)~T_SYNCMODE;
						ncr53c9x_sched_msgout(sc, SEND_SDTR);
					}
				}
				ncr53c9x_update_xfer_mode(sc, target);
				sc->sc_flags &= (uint8_t)~NCR_SYNCHNEGO;
				ncr53c9x_setsync(sc, ti);
				break;
			}
			if (len >= 3 && m[2] == MSG_EXT_WDTR) {
				// Its width byte is only there at length 2.
				if (m[1] != 2) {
					ncr53c9x_sched_msgout(sc, SEND_REJECT);
					break;
				}
				if (m[3] == 1) {
					// Kept with the target rather than in sc_cfg3, so ncr53c9x_setsync merges it
					// only when this target is on the bus.
					ti->cfg3 |= 0x40;
					ti->width = 1;
					ncr53c9x_setsync(sc, ti);
				} else {
					ti->width = 0;
				}
				// A reply is due only if the target spoke first; if our own WDTR went out, this
				// message was the answer to it.
				if (!(ti->flags & T_WDTRSENT))
					ncr53c9x_sched_msgout(sc, SEND_WDTR);
				ti->flags &= (uint8_t)~(T_WIDE | T_WDTRSENT);
				break;
			}
			scsipi_printaddr(periph);
			printf("%s: unrecognized MESSAGE EXTENDED; sending REJECT\n",
			    device_xname(sc->sc_dev));
			ncr53c9x_sched_msgout(sc, SEND_REJECT);
			break;
		default:
			scsipi_printaddr(periph);
			printf("%s: unrecognized MESSAGE; sending REJECT\n", device_xname(sc->sc_dev));
			ncr53c9x_sched_msgout(sc, SEND_REJECT);
			break;
		}
		break;
	}
	default:
		printf("%s: unexpected MESSAGE IN; sending DEVICE RESET\n", device_xname(sc->sc_dev));
		ncr53c9x_sched_msgout(sc, SEND_DEV_RESET);
		break;
	}
	// ATN has to be up before the message byte is acknowledged, or the target would see no request
	// and go on to another phase.
	if (sc->sc_msgpriq)
		NCRCMD(sc, NCRCMD_SETATN);
	NCRCMD(sc, NCRCMD_MSGOK);
	sc->sc_flags &= (uint8_t)~NCR_DROP_MSGI;
	sc->sc_imlen = 0;
}

void
flush_if_full(struct ncr53c9x_softc *sc)
{
	if (NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK) {
		NCRCMD(sc, NCRCMD_FLUSH);
		delay(1);
	}
}

} // namespace

// Handles one interrupt, then looks briefly for the next. It latches the chip's status, deals with
// bus resets, chip errors and DMA, then with disconnects, then with the event sc_state expects,
// and finally with the phase the target asks for. Returns 0 if the chip has no interrupt pending
// and 1 otherwise.
int
ncr53c9x_intr(void *arg)
{
	struct ncr53c9x_softc *sc = (struct ncr53c9x_softc *)arg;
	const char *name = device_xname(sc->sc_dev);
	if (!NCRDMA_ISINTR(sc))
		return 0;
	mutex_enter(&sc->sc_lock);
again:
	// Status and step are read before NCR_INTR, because reading that register clears the interrupt
	// and the others with it.
	sc->sc_espstat = NCR_READ_REG(sc, NCR_STAT);
	sc->sc_espstep = NCR_READ_REG(sc, NCR_STEP) & 0x07;
	if (sc->sc_rev == NCR_VARIANT_FAS366)
		sc->sc_espstat2 = NCR_READ_REG(sc, NCR_STAT2);
	sc->sc_espintr = NCR_READ_REG(sc, NCR_INTR);
	if (sc->sc_glue->gl_clear_latched_intr != nullptr)
		sc->sc_glue->gl_clear_latched_intr(sc);
	sc->sc_phase = (sc->sc_espintr & NCRINTR_DIS) ? BUSFREE_PHASE :
	    (sc->sc_espstat & NCRSTAT_PHASE);
	sc->sc_intrcnt.ev_count++;

	if (sc->sc_espintr & NCRINTR_SBR) {
		flush_if_full(sc);
		// A reset nobody here asked for fails the running commands and restarts without another
		// reset; the expected one only opens the bus to the queue.
		if (sc->sc_state != NCR_SBR) {
			printf("%s: SCSI bus reset\n", name);
			ncr53c9x_init(sc, 0);
		} else {
			if (sc->sc_nexus != nullptr)
				panic("%s: nexus in reset state", name);
			sc->sc_state = NCR_IDLE;
			ncr53c9x_sched(sc);
		}
		goto out;
	}
	if (sc->sc_espstat & NCRSTAT_GE) {
		flush_if_full(sc);
		if ((sc->sc_state == NCR_CONNECTED || sc->sc_state == NCR_SELECTING) &&
		    sc->sc_nexus != nullptr) {
			sc->sc_nexus->xs->xs_result = XS_R_TIMED_OUT;
			ncr53c9x_done(sc, sc->sc_nexus);
		}
		goto out;
	}
	if (sc->sc_espintr & NCRINTR_ILL) {
		// Set after an ESP100 reselection, where one such interrupt is expected; it is ignored
		// once.
		if (sc->sc_flags & NCR_EXPECT_ILLCMD) {
			sc->sc_flags &= (uint8_t)~NCR_EXPECT_ILLCMD;
			goto out;
		}
		printf("%s: illegal command: 0x%x (state %d, phase %x, prevphase %x)\n", name,
		    sc->sc_lastcmd, sc->sc_state, sc->sc_phase, sc->sc_prevphase);
		flush_if_full(sc);
		ncr53c9x_init(sc, 1);
		goto out;
	}
	sc->sc_flags &= (uint8_t)~NCR_EXPECT_ILLCMD;

	if (NCRDMA_ISACTIVE(sc)) {
		// The front end settles its side first. If it still reports an active transfer, more
		// interrupts will follow and the phase is not acted on yet.
		if (sc->sc_glue->gl_dma_intr(sc) == -1) {
			printf("%s: DMA error; resetting\n", name);
			ncr53c9x_init(sc, 1);
			goto out;
		}
		if (NCRDMA_ISACTIVE(sc))
			goto out;
		if (!(sc->sc_espstat & NCRSTAT_TC) && sc->sc_state != NCR_SELECTING) {
			if (sc->sc_prevphase == MESSAGE_OUT_PHASE) {
				if (sc->sc_phase != MESSAGE_IN_PHASE)
					printf("%s: !TC on MSG OUT [intr %x, stat %x, step %d] "
					    "prevphase %x, resid %lx\n", name, sc->sc_espintr,
					    sc->sc_espstat, sc->sc_espstep, sc->sc_prevphase,
					    (long)sc->sc_omlen);
			} else if (sc->sc_dleft == 0) {
				printf("%s: !TC on DATA XFER [intr %x, stat %x, step %d] "
				    "prevphase %x, resid %x\n", name, sc->sc_espintr, sc->sc_espstat,
				    sc->sc_espstep, sc->sc_prevphase,
				    (unsigned)(NCR_READ_REG(sc, NCR_TCL) |
				    NCR_READ_REG(sc, NCR_TCM) << 8));
			}
		}
	}
	if (sc->sc_espstat & NCRSTAT_PE) {
		printf("%s: SCSI bus parity error\n", name);
		// sc_prevphase is the phase whose bytes have just come in: a damaged message gets its own
		// reply, other damage the general initiator error.
		ncr53c9x_sched_msgout(sc, sc->sc_prevphase == MESSAGE_IN_PHASE ?
		    SEND_PARITY_ERROR : SEND_INIT_DET_ERR);
	}

	if (sc->sc_espintr & NCRINTR_DIS) {
		sc->sc_msgify = 0;
		if (NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK)
			NCRCMD(sc, NCRCMD_FLUSH);
		// Allows targets to reselect us again, which disconnected commands depend on.
		NCRCMD(sc, NCRCMD_ENSEL);
		switch (sc->sc_state) {
		case NCR_RESELECTED:
			sc->sc_state = NCR_IDLE;
			ncr53c9x_sched(sc);
			goto out;
		case NCR_SELECTING: {
			struct ncr53c9x_ecb *ecb = sc->sc_nexus;
			// A disconnect during selection means that no target answered. The idle records of the
			// target are freed, starting over from the list head each time because the freed one
			// can't be followed; this command's own record still holds it and is left to
			// ncr53c9x_done.
			ecb->xs->xs_result = XS_R_NOTARGET;
			struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[ecb->xs->xs_owner->periph_tgt];
			struct ncr53c9x_linfo *li = LIST_FIRST(&ti->luns);
			while (li != nullptr) {
				if (li->untagged == nullptr && li->used == 0) {
					ncr53c9x_free_linfo(ti, li);
					li = LIST_FIRST(&ti->luns);
				} else {
					li = LIST_NEXT(li, link);
				}
			}
			ncr53c9x_done(sc, ecb);
			goto out;
		}
		case NCR_CONNECTED: {
			struct ncr53c9x_ecb *ecb = sc->sc_nexus;
			// The target went away in the middle of the negotiation, so it is not tried again with
			// the next command.
			if (sc->sc_flags & NCR_SYNCHNEGO) {
				sc->sc_flags &= (uint8_t)~NCR_SYNCHNEGO;
				sc->sc_tinfo[ecb->xs->xs_owner->periph_tgt].flags &=
				    (uint8_t)~(T_NEGOTIATE | T_SYNCMODE);
			}
			// After an abort or device reset message the target is meant to leave the bus, so this
			// is the regular end of the command.
			if (sc->sc_flags & NCR_ABORTING) {
				ecb->xs->xs_result = XS_R_TIMED_OUT;
				ncr53c9x_done(sc, ecb);
				goto out;
			}
			printf("%s: unexpected disconnect [state %d, intr %x, stat %x, "
			    "phase(c %x, p %x)]; ", name, sc->sc_state, sc->sc_espintr,
			    sc->sc_espstat, sc->sc_phase, sc->sc_prevphase);
			// If even the sense command is cut off, another one could repeat without end, so the
			// bus is reset instead.
			if (ecb->flags & ECB_SENSE) {
				printf("resetting\n");
				ncr53c9x_init(sc, 1);
				goto out;
			}
			printf("sending REQUEST SENSE\n");
			if (!(ecb->xs->xs_ctl & XS_CTL_POLLED))
				callout_stop(&ecb->xs->xs_timer);
			ncr53c9x_sense(sc, ecb);
			goto out;
		}
		case NCR_DISCONNECT:
			// The command is only parked: its LUN record still points to it, and the bus is free
			// for another.
			sc->sc_nexus = nullptr;
			sc->sc_state = NCR_IDLE;
			ncr53c9x_sched(sc);
			goto out;
		case NCR_CMDCOMPLETE:
			ncr53c9x_done(sc, sc->sc_nexus);
			goto out;
		default:
			break;
		}
	}

	switch (sc->sc_state) {
	case NCR_SBR:
		printf("%s: waiting for SCSI Bus Reset to happen\n", name);
		goto out;
	case NCR_RESELECTED:
		printf("%s: unhandled reselect continuation, state %d, intr %02x\n", name,
		    sc->sc_state, sc->sc_espintr);
		ncr53c9x_init(sc, 1);
		goto out;
	case NCR_IDENTIFIED:
		if (sc->sc_phase == MESSAGE_IN_PHASE)
			goto msgin;
		{
			const int n = NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK;
			printf("%s: target didn't send tag: %d bytes in fifo\n", name, n);
			for (int i = 0; i < n; i++)
				printf("[%d] ", NCR_READ_REG(sc, NCR_FIFO));
		}
		ncr53c9x_init(sc, 1);
		goto out;
	case NCR_IDLE:
	case NCR_SELECTING: {
		struct ncr53c9x_ecb *ecb = sc->sc_nexus;
		if (sc->sc_espintr & NCRINTR_RESEL) {
			sc->sc_msgpriq = sc->sc_msgout = sc->sc_msgoutq = 0;
			sc->sc_flags = 0;
			// A target took the bus before our selection got through. The waiting command gives up
			// its LUN claim, so that the scheduler can claim it again, and returns to the head of
			// the queue.
			if (sc->sc_state == NCR_SELECTING && ecb != nullptr) {
				if (!(ecb->xs->xs_ctl & XS_CTL_POLLED))
					callout_stop(&ecb->xs->xs_timer);
				ncr53c9x_dequeue(sc, ecb);
				TAILQ_INSERT_HEAD(&sc->ready_list, ecb, chain);
				ecb->flags |= ECB_READY;
				sc->sc_nexus = nullptr;
			}
			sc->sc_state = NCR_RESELECTED;
			if (sc->sc_phase != MESSAGE_IN_PHASE) {
				printf("%s: target didn't identify\n", name);
				ncr53c9x_init(sc, 1);
				goto out;
			}
			int nfifo;
			if (sc->sc_rev == NCR_VARIANT_ESP100) {
				nfifo = NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK;
				if (nfifo >= 2) {
					sc->sc_imess[0] = NCR_READ_REG(sc, NCR_FIFO);
					sc->sc_imess[1] = NCR_READ_REG(sc, NCR_FIFO);
					sc->sc_imlen = 2;
				}
				if (nfifo != 2)
					ncr53c9x_flushfifo(sc);
				sc->sc_flags |= NCR_EXPECT_ILLCMD;
				if (nfifo < 2)
					nfifo = -1;
				else
					nfifo = 2;
			} else {
				nfifo = ncr53c9x_rdfifo(sc, 0);
			}
			if (nfifo != 2) {
				printf("%s: RESELECT: %d bytes in FIFO! [intr %x, stat %x, step %d, "
				    "prevphase %x]\n", name, nfifo, sc->sc_espintr, sc->sc_espstat,
				    sc->sc_espstep, sc->sc_prevphase);
				ncr53c9x_init(sc, 1);
				goto out;
			}
			// Two bytes came with the reselection: the ID first, then the IDENTIFY, which
			// ncr53c9x_msgin now evaluates.
			sc->sc_selid = sc->sc_imess[0];
			ncr53c9x_msgin(sc);
			if (sc->sc_state != NCR_CONNECTED && sc->sc_state != NCR_IDENTIFIED) {
				printf("%s: identify failed, state %d, intr %02x\n", name,
				    sc->sc_state, sc->sc_espintr);
				ncr53c9x_init(sc, 1);
				goto out;
			}
			goto shortcut;
		}
		if ((sc->sc_espintr & (NCRINTR_FC | NCRINTR_BS)) == (NCRINTR_FC | NCRINTR_BS)) {
			if (ecb == nullptr)
				panic("%s: no nexus", "ncr53c9x_intr");
			struct ncr53c9x_tinfo *ti = &sc->sc_tinfo[ecb->xs->xs_owner->periph_tgt];
			// The step register tells how far the selection sequence got.
			switch (sc->sc_espstep) {
			case 0:
				NCRCMD(sc, NCRCMD_RSTATN);
				break;
			case 1:
				if (!(ti->flags & T_NEGOTIATE) && ecb->tag[0] == 0) {
					printf("%s: step 1 & !NEG\n", name);
					ncr53c9x_init(sc, 1);
					goto out;
				}
				if (sc->sc_phase != MESSAGE_OUT_PHASE) {
					printf("%s: !MSGOUT\n", name);
					ncr53c9x_init(sc, 1);
					goto out;
				}
				if (ti->flags & T_WIDE) {
					ti->flags |= T_WDTRSENT;
					ncr53c9x_sched_msgout(sc, SEND_WDTR);
				}
				if (ti->flags & T_NEGOTIATE) {
					ti->period = (uint8_t)sc->sc_minsync;
					// The offer: the chip's fastest period and an offset of 15. NCR_SYNCHNEGO
					// marks that we began, which decides how the answer is read.
					ti->offset = 15;
					sc->sc_flags |= NCR_SYNCHNEGO;
					ncr53c9x_sched_msgout(sc, (uint16_t)(SEND_SDTR |
					    (ecb->tag[0] ? SEND_TAG : 0)));
				} else {
					ncr53c9x_sched_msgout(sc, SEND_TAG);
				}
				break;
			case 2:
				ncr53c9x_flushfifo(sc);
				break;
			case 3: {
				const size_t left = (sc->sc_features & NCR_F_DMASELECT) ?
				    sc->sc_cmdlen : (size_t)(NCR_READ_REG(sc, NCR_FFLAG) & NCR_FIFO_MASK);
				// The target left the command phase before it had taken all the command bytes, so
				// it can't execute what was meant and is told to abort.
				if (left != 0) {
					printf("(%s:%d:%d): selection failed; %d left in FIFO "
					    "[intr %x, stat %x, step %d]\n", name,
					    ecb->xs->xs_owner->periph_tgt, ecb->xs->xs_owner->periph_lunno,
					    (int)left, sc->sc_espintr, sc->sc_espstat, sc->sc_espstep);
					ncr53c9x_flushfifo(sc);
					ncr53c9x_sched_msgout(sc, SEND_ABORT);
					goto out;
				}
				break;
			}
			case 4:
				if ((sc->sc_features & NCR_F_DMASELECT) && sc->sc_cmdlen != 0)
					printf("(%s:%d:%d): select; %lu left in DMA buffer "
					    "[intr %x, stat %x, step %d]\n", name,
					    ecb->xs->xs_owner->periph_tgt, ecb->xs->xs_owner->periph_lunno,
					    (unsigned long)sc->sc_cmdlen, sc->sc_espintr, sc->sc_espstat,
					    sc->sc_espstep);
				break;
			default:
				break;
			}
			// Ensures that a message-out phase right after this begins a new message instead of
			// resuming an older one.
			sc->sc_prevphase = INVALID_PHASE;
			sc->sc_dp = ecb->daddr;
			sc->sc_dleft = ecb->dleft;
			sc->sc_state = NCR_CONNECTED;
			break;
		}
		printf("%s: unexpected status after select: [intr %x, stat %x, step %x]\n", name,
		    sc->sc_espintr, sc->sc_espstat, sc->sc_espstep);
		NCRCMD(sc, NCRCMD_FLUSH);
		delay(1);
		ncr53c9x_init(sc, 1);
		goto out;
	}
	case NCR_CONNECTED:
		// The command-complete sequence started in the status phase has delivered its bytes. The
		// last two are status and message; with COMMAND COMPLETE the state becomes
		// NCR_CMDCOMPLETE, and the ecb is finished when the target leaves the bus.
		if (sc->sc_flags & NCR_ICCS) {
			sc->sc_flags &= (uint8_t)~NCR_ICCS;
			if (!(sc->sc_espintr & (NCRINTR_FC | NCRINTR_BS)))
				printf("%s: ICCS: : [intr %x, stat %x, step %x]\n", name,
				    sc->sc_espintr, sc->sc_espstat, sc->sc_espstep);
			const int n = ncr53c9x_rdfifo(sc, 0);
			if (n < 2)
				printf("%s: can't get status, only %d bytes\n", name, n);
			struct ncr53c9x_ecb *ecb = sc->sc_nexus;
			// A lone byte is the status: the target left for message in
			// only after the sequence had stopped, and its message comes
			// through the message-in phase.
			if (n == 1)
				ecb->stat = sc->sc_imess[0];
			else if (n >= 2)
				ecb->stat = sc->sc_imess[n - 2];
			if (n >= 2 && sc->sc_imess[n - 1] == MSG_CMDCOMPLETE) {
				ecb->dleft = (ecb->flags & ECB_TENTATIVE_DONE) ? 0 : (int)sc->sc_dleft;
				if (!(ecb->flags & ECB_SENSE))
					ecb->xs->xs_leftover = ecb->dleft;
				sc->sc_state = NCR_CMDCOMPLETE;
			} else if (n >= 2) {
				printf("%s: STATUS_PHASE: msg %d\n", name, sc->sc_imess[n - 1]);
			}
			sc->sc_imlen = 0;
			NCRCMD(sc, NCRCMD_MSGOK);
			goto shortcut;
		}
		if (sc->sc_nexus == nullptr)
			panic("%s: no nexus", name);
		break;
	default:
		printf("%s: invalid state: %d [intr %x, phase(c %x, p %x)]\n", name, sc->sc_state,
		    sc->sc_espintr, sc->sc_phase, sc->sc_prevphase);
		ncr53c9x_init(sc, 1);
		goto out;
	}

	// The phase of the connected nexus.
	{
		struct ncr53c9x_ecb *ecb;
		ecb = sc->sc_nexus;
		switch (sc->sc_phase) {
		case MESSAGE_OUT_PHASE:
			ncr53c9x_msgout(sc);
			sc->sc_prevphase = MESSAGE_OUT_PHASE;
			goto out;
		case MESSAGE_IN_PHASE:
msgin:
			// Each message byte costs two interrupts: bus service, where the transfer is started,
			// and function complete, when the byte is in the FIFO. Bytes after the first are
			// appended, which the previous phase shows.
			if (sc->sc_espintr & NCRINTR_BS) {
				if (sc->sc_rev != NCR_VARIANT_FAS366 ||
				    !(sc->sc_espstat2 & NCRFAS_STAT2_EMPTY))
					ncr53c9x_flushfifo(sc);
				sc->sc_flags |= NCR_WAITI;
				NCRCMD(sc, NCRCMD_TRANS);
			} else if (sc->sc_espintr & NCRINTR_FC) {
				if (!(sc->sc_flags & NCR_WAITI))
					printf("%s: MSGIN: unexpected FC bit: [intr %x, stat %x, "
					    "step %x]\n", name, sc->sc_espintr, sc->sc_espstat,
					    sc->sc_espstep);
				sc->sc_flags &= (uint8_t)~NCR_WAITI;
				(void)ncr53c9x_rdfifo(sc, sc->sc_prevphase == MESSAGE_IN_PHASE ? 1 : 0);
				ncr53c9x_msgin(sc);
			} else {
				printf("%s: MSGIN: weird bits: [intr %x, stat %x, step %x]\n", name,
				    sc->sc_espintr, sc->sc_espstat, sc->sc_espstep);
			}
			sc->sc_prevphase = MESSAGE_IN_PHASE;
			goto shortcut;
		case COMMAND_PHASE:
			flush_if_full(sc);
			if (sc->sc_features & NCR_F_DMASELECT) {
				sc->sc_cmdlen = (size_t)ecb->clen;
				sc->sc_cmdp = ecb->cmd.cmd;
				size_t size = sc->sc_cmdlen;
				NCRDMA_SETUP(sc, &sc->sc_cmdp, &sc->sc_cmdlen, 0, &size);
				ncr53c9x_set_count(sc, size);
				NCRCMD(sc, NCRCMD_NOP | NCRCMD_DMA);
				NCRCMD(sc, NCRCMD_TRANS | NCRCMD_DMA);
				NCRDMA_GO(sc);
			} else {
				ncr53c9x_wrfifo(sc, ecb->cmd.cmd, ecb->clen);
				NCRCMD(sc, NCRCMD_TRANS);
			}
			sc->sc_prevphase = COMMAND_PHASE;
			goto out;
		case DATA_OUT_PHASE:
		case DATA_IN_PHASE: {
			const bool in = sc->sc_phase == DATA_IN_PHASE;
			if (!in || sc->sc_rev == NCR_VARIANT_ESP100)
				NCRCMD(sc, NCRCMD_FLUSH);
			size_t size = (size_t)sc->sc_dleft < (size_t)sc->sc_maxxfer ?
			    (size_t)sc->sc_dleft : (size_t)sc->sc_maxxfer;
			// As a size_t a negative remainder would look huge and be cut to sc_maxxfer, so it is
			// set to zero here.
			if (sc->sc_dleft < 0)
				size = 0;
			NCRDMA_SETUP(sc, &sc->sc_dp, (size_t *)&sc->sc_dleft, in ? 1 : 0, &size);
			ecb->flags &= ~ECB_TENTATIVE_DONE;
			ncr53c9x_set_count(sc, size);
			NCRCMD(sc, NCRCMD_NOP | NCRCMD_DMA);
			// With nothing left to move the chip pads the transfer, so a target that wants more
			// data than the command has can finish its phase.
			NCRCMD(sc, size == 0 ? (uint8_t)(NCRCMD_TRPAD | NCRCMD_DMA) :
			    (uint8_t)(NCRCMD_TRANS | NCRCMD_DMA));
			NCRDMA_GO(sc);
			sc->sc_prevphase = sc->sc_phase;
			goto out;
		}
		case STATUS_PHASE:
			// The next interrupt is handled by the NCR_ICCS branch above, which reads the bytes
			// this command collects.
			sc->sc_flags |= NCR_ICCS;
			NCRCMD(sc, NCRCMD_ICCS);
			sc->sc_prevphase = STATUS_PHASE;
			goto shortcut;
		case INVALID_PHASE:
			goto out;
		default:
			printf("%s: unexpected bus phase; resetting\n", name);
			ncr53c9x_init(sc, 1);
			goto out;
		}
	}

// Waits up to about 50 / sc_freq microseconds: at 25 MHz the quotient is 2 and the chip is looked
// at three times. The lock stays held when the loop jumps back, as the label lies after the point
// where it is taken.
shortcut:
	// The target is often already at its next phase: take it in this
	// pass.
	for (int i = 0; i <= 50 / (sc->sc_freq > 0 ? sc->sc_freq : 1); i++) {
		if (NCRDMA_ISINTR(sc))
			goto again;
		delay(1);
	}
out:
	mutex_exit(&sc->sc_lock);
	return 1;
}
