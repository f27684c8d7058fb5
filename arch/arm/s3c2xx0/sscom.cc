// The Samsung S3C2xx0 UARTs as terminals and as the console. The hard
// interrupts (the ports' receive, transmit and error sub-sources) move
// bytes between the 16-byte FIFOs and the ring or the transmit run; the
// soft interrupt hands them to the line discipline. Terminal semantics
// stay in the tty layer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/tty.h"
#include "sys/syslog.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/cons.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/sscomvar.h"

// Output starts in sscomstart, which aims a run at bytes still in the terminal's output queue;
// sscomtxintr feeds the rest to the FIFO, and sscomsoft drops what was sent and starts the next
// run. Input goes from sscomrxintr into a ring of character and error pairs that sscomsoft empties
// into the line discipline. The softc holds the state these share, with splserial keeping the hard
// handlers out, and its shadow fields keep register values until a running transmission lets them
// be loaded. The console routines poll the same port through their own tag and handle, so they
// work before the port attaches.
extern int hz;

// Sizes count ring entries of two bytes, and both marks are compared with the free entries, not
// the used ones: input is blocked when fewer than 512 are free and released once 1536 are free
// again.
const u_int sscom_rbuf_size = 2048;
const u_int sscom_rbuf_hiwat = 512;
const u_int sscom_rbuf_lowat = 1536;

namespace {

constexpr int SSCOM_MAXUNITS = 3;
constexpr int SSCOM_READAHEAD = 20;
enum : int {
	TIOCFLAG_SOFTCAR = 0x01,
	TIOCFLAG_CLOCAL = 0x02,
	TIOCFLAG_CRTSCTS = 0x04,
	TIOCFLAG_MDMBUF = 0x08,
};

// Filled by sscom_attach_subr once the ring buffer exists; a unit whose attachment failed stays
// null, and sscom_lookup hands that null on.
struct sscom_softc *sscom_units[SSCOM_MAXUNITS];

bus_space_tag_t sscomconstag;
bus_space_handle_t sscomconsioh;
int sscomconsunit = -1;
int sscomconsrate;
tcflag_t sscomconscflag;
int sscomconsattached;
struct cnm_state sscom_cnm_state;
// Keys that sscomcnputc found waiting while it printed, oldest first; sscomcngetc returns these
// before it looks at the port.
int sscom_readahead[SSCOM_READAHEAD];
int sscom_readaheadcount;

int sscomcngetc(dev_t);
void sscomcnputc(dev_t, int);
void sscomcnpollc(dev_t, int);

struct consdev sscomcons = {
	nullptr, nullptr, sscomcngetc, sscomcnputc, sscomcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

inline uint8_t
rd1(struct sscom_softc *sc, bus_size_t r)
{
	return bus_space_read_1(sc->sc_iot, sc->sc_ioh, r);
}

inline uint16_t
rd2(struct sscom_softc *sc, bus_size_t r)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, r);
}

inline void
wr1(struct sscom_softc *sc, bus_size_t r, uint8_t v)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, r, v);
}

inline void
wr2(struct sscom_softc *sc, bus_size_t r, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, r, v);
}

// Whether the key completes the magic sequence: such a key is the
// console layer's, not input.
bool
magic_check(dev_t dev, int key)
{
	// The answer is worked out before cn_check_magic runs, because that call moves cnm_state on
	// and the entry for this key could no longer be looked up.
	bool done = false;
	if (cn_isconsole(dev) && sscom_cnm_state.cnm_magic != nullptr) {
		const u_short e = sscom_cnm_state.cnm_magic[sscom_cnm_state.cnm_state];
		done = key == (e & CNC_KEYMASK) && (e >> CNS_SHIFT) == CNS_TERM;
	}
	cn_check_magic(dev, key, &sscom_cnm_state);
	return done;
}

bool
sscom_alive(const struct sscom_softc *sc)
{
	return sc != nullptr && (sc->sc_hwflags & SSCOM_HW_DEV_OK) != 0;
}

// Writes just the RTS bit of the shadow; DTR lives in sc_umcon alone and does not reach the
// register.
void
sscom_set_modem_control(struct sscom_softc *sc)
{
	wr1(sc, SSCOM_UMCON, sc->sc_umcon & UMCON_RTS);
}

// CTS is the one line read from the port. DCD and DSR are reported as on, so with this routine
// carrier does not appear to change.
int
sscom_read_modem_status(struct sscom_softc *sc)
{
	return (rd1(sc, SSCOM_UMSTAT) & UMSTAT_CTS) | MSTS_DCD | MSTS_DSR;
}

// SSCOM_HW_RXINT records that receive is meant to be on, which lets sscomcnpollc mask the source
// for a while and then restore the right state.
void
rx_on(struct sscom_softc *sc)
{
	sscom_unmask_rx(sc);
	sc->sc_hwflags |= SSCOM_HW_RXINT;
}

void
rx_off(struct sscom_softc *sc)
{
	sscom_mask_rx(sc);
	sc->sc_hwflags &= ~SSCOM_HW_RXINT;
}

void
tx_on(struct sscom_softc *sc)
{
	sscom_unmask_tx(sc);
	sc->sc_hwflags |= SSCOM_HW_TXINT;
}

void
tx_off(struct sscom_softc *sc)
{
	sscom_mask_tx(sc);
	sc->sc_hwflags &= ~SSCOM_HW_TXINT;
}

// The bound on the reads keeps a port that reports ready without end from hanging the kernel.
void
sscom_iflush(struct sscom_softc *sc)
{
	for (int n = 0; n < 49999 && (rd2(sc, SSCOM_UTRSTAT) & UTRSTAT_RXREADY); n++)
		(void)rd1(sc, SSCOM_URXH);
}

// The port is switched off through UCON while divisor and line format change, and switched on
// again last. Bytes still in the receive FIFO are thrown away first, so callers should not reload
// without need.
void
sscom_loadchannelregs(struct sscom_softc *sc)
{
	sscom_iflush(sc);
	wr2(sc, SSCOM_UCON, 0);
	wr2(sc, SSCOM_UBRDIV, sc->sc_ubrdiv);
	wr1(sc, SSCOM_ULCON, sc->sc_ulcon);
	sc->sc_set_modem_control(sc);
	wr2(sc, SSCOM_UCON, sc->sc_ucon);
}

// A change now, or when the running transmission has drained.
void
sscom_regs_change(struct sscom_softc *sc)
{
	// A change already waiting takes in this one too: the registers are loaded from the softc when
	// it is applied, so the newest values win and the saved count must not be overwritten with the
	// zero now in sc_tbc.
	if (sc->sc_heldchange)
		return;
	if (sc->sc_tx_busy) {
		// Parking the count leaves the transmit interrupt nothing to feed, so the FIFO can drain;
		// apply_held_change puts the count back.
		sc->sc_heldtbc = sc->sc_tbc;
		sc->sc_tbc = 0;
		sc->sc_heldchange = true;
	} else {
		sscom_loadchannelregs(sc);
	}
}

// With sc_mcr_rts zero no line throttles input and nothing is done. Either blocking reason alone
// holds the line down, so it rises again when both the terminal and the ring have let go.
void
sscom_hwiflow(struct sscom_softc *sc)
{
	if (sc->sc_mcr_rts == 0)
		return;
	if (sc->sc_rx_flags & (SSCOM_RX_TTY_BLOCKED | SSCOM_RX_IBUF_BLOCKED)) {
		sc->sc_umcon &= (uint8_t)~sc->sc_mcr_rts;
		sc->sc_mcr_active &= (uint8_t)~sc->sc_mcr_rts;
	} else {
		sc->sc_umcon |= sc->sc_mcr_rts;
		sc->sc_mcr_active |= sc->sc_mcr_rts;
	}
	sc->sc_set_modem_control(sc);
}

void
sscom_modem(struct sscom_softc *sc, int onoff)
{
	if (onoff)
		sc->sc_umcon |= UMCON_DTR;
	else
		sc->sc_umcon &= (uint8_t)~UMCON_DTR;
	sscom_regs_change(sc);
}

// Clearing sc_errors lets the next error schedule this callout again, so a burst of errors gives
// one log line a minute. The counters are copied and cleared at splserial, and the slow log call
// comes after.
void
sscomdiag(void *arg)
{
	struct sscom_softc *sc = (struct sscom_softc *)arg;
	const int s = splserial();
	const u_int overflows = sc->sc_overflows, floods = sc->sc_floods;
	sc->sc_overflows = 0;
	sc->sc_floods = 0;
	sc->sc_errors = 0;
	splx(s);
	log(LOG_WARNING, "%s: %d silo overflow%s, %d ibuf flood%s\n", device_xname(sc->sc_dev),
	    (int)overflows, overflows == 1 ? "" : "s", (int)floods, floods == 1 ? "" : "s");
}

// The low seven bits pick the unit; bit 0x80 is left for sscomopen, so minors 1 and 0x81 name the
// same port.
int
SSCOMUNIT(dev_t dev)
{
	return (int)(minor(dev) & 0x7f);
}

struct sscom_softc *
sscom_lookup(dev_t dev)
{
	const int unit = SSCOMUNIT(dev);
	return unit < SSCOM_MAXUNITS ? sscom_units[unit] : nullptr;
}

void sscomsoft(void *arg);
int sscomparam(struct tty *, struct termios *);
void sscomstart(struct tty *);
int sscomhwiflow(struct tty *, int);

// Sends what fits in the FIFO from the transmit run.
void
sscom_fill_fifo(struct sscom_softc *sc)
{
	// With 10 bytes in the FIFO and 40 left in the run, 6 are written, sc_tbc falls to 34 and
	// sc_tba moves on by 6. Callers test UFSTAT_TXFULL first.
	const u_int inq = (rd2(sc, SSCOM_UFSTAT) & UFSTAT_TXCOUNT) >> 4;
	u_int n = 16 - inq;
	if (n > sc->sc_tbc)
		n = sc->sc_tbc;
	if (n > 0)
		(*sc->sc_iot->bs_wm_1)(sc->sc_iot->bs_cookie, sc->sc_ioh, SSCOM_UTXH, sc->sc_tba, n);
	sc->sc_tbc -= n;
	sc->sc_tba += n;
}

// A held change, once the transmit FIFO is empty.
void
apply_held_change(struct sscom_softc *sc, uint16_t ufstat)
{
	// Both the count and the full flag must be clear, so a full FIFO is not taken for an empty one
	// whatever its count reads. Loading earlier would change the line format under bytes still
	// waiting to go out.
	if (sc->sc_heldchange && (ufstat & (UFSTAT_TXCOUNT | UFSTAT_TXFULL)) == 0) {
		sscom_loadchannelregs(sc);
		sc->sc_heldchange = false;
		sc->sc_tbc = sc->sc_heldtbc;
		sc->sc_heldtbc = 0;
	}
}

} // namespace

// Returns the divisor register value, or -1 when the speed is not positive or cannot be met within
// 3 percent. At 50000000 Hz and 115200 baud, x rounds to 27, the error is 5 thousandths and 26 is
// returned; 921600 gives x = 3, an error of 130, and -1.
int
sscomspeed(long speed, long frequency)
{
	if (speed <= 0)
		return -1;
	const long x = ((frequency / 16) + speed / 2) / speed;
	if (x <= 0)
		return -1;
	// The error is kept in thousandths, and the 64-bit types hold the clock times 1000, which
	// would overflow 32 bits.
	const int64_t num = (int64_t)frequency * 1000 / 16;
	const int64_t den = (int64_t)speed * x;
	const int64_t err = (num + den / 2) / den - 1000;
	if (err < -30 || err > 30)
		return -1;
	return (int)(x - 1);
}

// The word length goes in as 0 to 3 for 5 to 8 bits. PARODD counts only together with PARENB: CS7
// with both gives 2 combined with the odd parity bits.
uint8_t
cflag2lcr(tcflag_t cflag)
{
	uint8_t l = 0;
	switch (cflag & CSIZE) {
	case CS5: l = 0; break;
	case CS6: l = 1; break;
	case CS7: l = 2; break;
	default: l = 3; break;
	}
	if (cflag & CSTOPB)
		l |= ULCON_STOP2;
	if (cflag & PARENB)
		l |= (cflag & PARODD) ? ULCON_PARITY_ODD : ULCON_PARITY_EVEN;
	return l;
}

// Holds true only until the console's port attaches; from then on the softc carries
// SSCOM_HW_CONSOLE instead. The handle is stored only on a match and when the caller passed a
// place for it.
int
sscom_is_console(bus_space_tag_t iot, int unit, bus_space_handle_t *ioh)
{
	if (!sscomconsattached && iot == sscomconstag && unit == sscomconsunit) {
		if (ioh != nullptr)
			*ioh = sscomconsioh;
		return 1;
	}
	return 0;
}

void
sscom_attach_subr(struct sscom_softc *sc)
{
	callout_init(&sc->sc_diag_callout, 0);
	callout_setfunc(&sc->sc_diag_callout, sscomdiag, sc);
	sc->sc_ucon = UCON_DEFAULT;
	if (sc->sc_set_modem_control == nullptr)
		sc->sc_set_modem_control = sscom_set_modem_control;
	if (sc->sc_read_modem_status == nullptr)
		sc->sc_read_modem_status = sscom_read_modem_status;
	sscom_mask_rx(sc);
	sscom_mask_tx(sc);
	sc->sc_hwflags &= ~(SSCOM_HW_RXINT | SSCOM_HW_TXINT);

	const bool console = sc->sc_unit == sscomconsunit;
	// The console port takes over the mapping that sscom_cnattach made, which the polled routines
	// keep using. Characters already printed get a bounded time to leave before the FIFO and
	// control registers are rewritten.
	if (console) {
		sscomconsattached = 1;
		sc->sc_iot = sscomconstag;
		sc->sc_ioh = sscomconsioh;
		for (int n = 0; n < 1500000 && !(rd2(sc, SSCOM_UTRSTAT) & UTRSTAT_TXEMPTY); n++)
			continue;
		sc->sc_hwflags |= SSCOM_HW_CONSOLE;
		sc->sc_swflags |= TIOCFLAG_SOFTCAR;
	}
	wr1(sc, SSCOM_UFCON, UFCON_DEFAULT);
	wr1(sc, SSCOM_UCON, UCON_DEFAULT & 0xff);

	struct tty *tp = tty_alloc();
	tp->t_oproc = sscomstart;
	tp->t_param = sscomparam;
	tp->t_hwiflow = sscomhwiflow;
	tp->t_softc = sc;
	sc->sc_rbuf = (uint8_t *)kmem_alloc(sscom_rbuf_size * 2, KM_NOSLEEP);
	// Returning here leaves SSCOM_HW_DEV_OK clear, so the handlers ignore the port and opens fail
	// with ENXIO.
	if (sc->sc_rbuf == nullptr) {
		printf("%s: unable to allocate ring buffer\n", device_xname(sc->sc_dev));
		tty_free(tp);
		return;
	}
	sc->sc_tty = tp;
	sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
	sc->sc_rbavail = sscom_rbuf_size;
	sc->sc_ebuf = sc->sc_rbuf + sscom_rbuf_size * 2;
	tty_attach(tp);
	if (sc->sc_unit >= 0 && sc->sc_unit < SSCOM_MAXUNITS)
		sscom_units[sc->sc_unit] = sc;

	if (console) {
		const int maj = cdevsw_lookup_major(&sscom_cdevsw);
		// The console's device number is set now and not at the first open, since sscomrxintr
		// passes t_dev to magic_check even while no terminal is open.
		tp->t_dev = sscomcons.cn_dev = makedev((uint32_t)maj, (uint32_t)sc->sc_unit);
		printf("%s: console (major=%d)\n", device_xname(sc->sc_dev), maj);
	}
	sc->sc_si = softint_establish(SOFTINT_SERIAL, sscomsoft, sc);

	const int s = splserial();
	if (console) {
		wr2(sc, SSCOM_UCON, UCON_DEFAULT);
		sc->sc_umcon = UMCON_DTR | UMCON_RTS;
		sc->sc_set_modem_control(sc);
		rx_on(sc);
		tx_off(sc);
	} else {
		rx_off(sc);
		tx_off(sc);
	}
	splx(s);
	// Set last: sscom_alive turns the interrupt handlers and terminal entry points away until the
	// ring, the terminal and the soft interrupt exist.
	sc->sc_hwflags |= SSCOM_HW_DEV_OK;
}

namespace {

// Validates the request before touching any state, so a refused one leaves the port as it was. An
// input speed of zero means the same as the output speed; a different one is refused, as there is
// one divisor.
int
sscomparam(struct tty *tp, struct termios *t)
{
	struct sscom_softc *sc = (struct sscom_softc *)tp->t_softc;
	if (!sscom_alive(sc))
		return EIO;
	const int ospeed = sscomspeed(t->c_ospeed, sc->sc_frequency);
	if (ospeed < 0)
		return EINVAL;
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	if ((sc->sc_swflags & TIOCFLAG_SOFTCAR) || (sc->sc_hwflags & SSCOM_HW_CONSOLE)) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~HUPCL;
	}
	// An unchanged request must stop here, because loading the registers would discard received
	// bytes. sscomopen zeroes t_ospeed to get past this test.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;

	const int s = splserial();
	sc->sc_ulcon = cflag2lcr(t->c_cflag);
	// With CLOCAL or MDMBUF, carrier changes are left out of the mask and do not reach the
	// discipline as a hangup.
	sc->sc_msr_dcd = (t->c_cflag & (CLOCAL | MDMBUF)) ? 0 : (uint8_t)MSTS_DCD;
	// sc_mcr_rts names the output line that throttles input, and sc_msr_cts the status bit that
	// gates transmission. CRTSCTS uses RTS and CTS, while MDMBUF uses DTR and DCD for the same two
	// roles.
	if (t->c_cflag & CRTSCTS) {
		sc->sc_mcr_dtr = UMCON_DTR;
		sc->sc_mcr_rts = UMCON_RTS;
		sc->sc_msr_cts = MSTS_CTS;
	} else if (t->c_cflag & MDMBUF) {
		sc->sc_mcr_dtr = 0;
		sc->sc_mcr_rts = UMCON_DTR;
		sc->sc_msr_cts = MSTS_DCD;
	} else {
		// RTS follows DTR in the shadow.
		sc->sc_mcr_dtr = UMCON_DTR | UMCON_RTS;
		sc->sc_mcr_rts = 0;
		sc->sc_msr_cts = 0;
	}
	sc->sc_msr_mask = sc->sc_msr_cts | sc->sc_msr_dcd;
	if (ospeed != 0)
		sc->sc_umcon |= sc->sc_mcr_dtr;
	else
		sc->sc_umcon &= (uint8_t)~sc->sc_mcr_dtr;
	sc->sc_ubrdiv = (uint16_t)ospeed;
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	sscom_regs_change(sc);
	if (t->c_cflag & CHWFLOW) {
		sc->sc_r_hiwat = sscom_rbuf_hiwat;
		sc->sc_r_lowat = sscom_rbuf_lowat;
	} else {
		// Zero marks switch the throttling off: the unsigned free count cannot be below 0, so
		// sscomrxintr does not block, and it is at least 0 at every drain, so a ring that
		// overflowed takes input again at once.
		sc->sc_r_hiwat = 0;
		sc->sc_r_lowat = 0;
		if (sc->sc_rx_flags & SSCOM_RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= (uint8_t)~SSCOM_RX_TTY_OVERFLOWED;
			softint_schedule(sc->sc_si);
		}
		if (sc->sc_rx_flags & (SSCOM_RX_TTY_BLOCKED | SSCOM_RX_IBUF_BLOCKED)) {
			sc->sc_rx_flags &= (uint8_t)~(SSCOM_RX_TTY_BLOCKED | SSCOM_RX_IBUF_BLOCKED);
			sscom_hwiflow(sc);
		}
	}
	splx(s);

	(void)(*tp->t_ldisc->l_modem)(tp, (sc->sc_msts & MSTS_DCD) != 0);
	// Output stopped by a flow control line would otherwise wait for a change that no longer
	// counts once flow control is off. tty_lock is held around the start, as in sscomsoft.
	if (!(t->c_cflag & CHWFLOW) && sc->sc_tx_stopped) {
		sc->sc_tx_stopped = false;
		mutex_spin_enter(&tty_lock);
		sscomstart(tp);
		mutex_spin_exit(&tty_lock);
	}
	return 0;
}

// Returns 0 when no line can throttle the sender, which tells the caller that the block had no
// effect.
int
sscomhwiflow(struct tty *tp, int block)
{
	struct sscom_softc *sc = (struct sscom_softc *)tp->t_softc;
	if (!sscom_alive(sc) || sc->sc_mcr_rts == 0)
		return 0;
	const int s = splserial();
	if (block) {
		sc->sc_rx_flags |= SSCOM_RX_TTY_BLOCKED;
	} else {
		// sscomsoft gave up with characters still in the ring, so releasing the block must set
		// sc_rx_ready itself; no new character may come to do it.
		if (sc->sc_rx_flags & SSCOM_RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= (uint8_t)~SSCOM_RX_TTY_OVERFLOWED;
			sc->sc_rx_ready = true;
			softint_schedule(sc->sc_si);
		}
		sc->sc_rx_flags &= (uint8_t)~SSCOM_RX_TTY_BLOCKED;
	}
	sscom_hwiflow(sc);
	splx(s);
	return 1;
}

void
sscomstart(struct tty *tp)
{
	struct sscom_softc *sc = (struct sscom_softc *)tp->t_softc;
	if (!sscom_alive(sc))
		return;
	const int s = spltty();
	if ((tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED)) || sc->sc_tx_stopped ||
	    !ttypull(tp)) {
		splx(s);
		return;
	}
	// ndqb gives the bytes that lie in one piece from cl_first, so a queue that wraps goes out in
	// two runs. They stay queued until sscomsoft removes them, and sc_tba points into the queue
	// meanwhile.
	const int n = ndqb(&tp->t_outq, 0);
	sc->sc_tba = tp->t_outq.cl_first;
	sc->sc_tbc = (u_int)n;
	const int s2 = splserial();
	tp->t_state |= TTYS_BUSY;
	sc->sc_tx_busy = true;
	sc->sc_tx_flushed = false;
	if (!(rd2(sc, SSCOM_UFSTAT) & UFSTAT_TXFULL))
		sscom_fill_fifo(sc);
	// Needed even if the whole run fitted in the FIFO, as it is the transmit interrupt that finds
	// the count at zero and reports the run done.
	if (!(sc->sc_hwflags & SSCOM_HW_TXINT))
		tx_on(sc);
	splx(s2);
	splx(s);
}

// Cuts the run short by zeroing its counts; the next transmit interrupt then completes it. When
// the terminal is merely stopped, the unsent bytes stay queued for later. Otherwise this is a
// flush, and sc_tx_flushed keeps sscomsoft from removing bytes by a pointer into a queue that has
// been emptied.
void
sscomstop(struct tty *tp, int)
{
	struct sscom_softc *sc = (struct sscom_softc *)tp->t_softc;
	const int s = splserial();
	if (tp->t_state & TTYS_BUSY) {
		sc->sc_tbc = 0;
		sc->sc_heldtbc = 0;
		if (!(tp->t_state & TTYS_STOPPED))
			sc->sc_tx_flushed = true;
	}
	splx(s);
}

void
sscomsoft(void *arg)
{
	struct sscom_softc *sc = (struct sscom_softc *)arg;
	struct tty *tp = sc->sc_tty;
	if (!sscom_alive(sc) || tp == nullptr)
		return;

	if (sc->sc_rx_ready) {
		// Cleared before the ring is looked at, so a character stored during the loop sets it
		// again and gets another pass.
		sc->sc_rx_ready = false;
		int (*rint)(int, struct tty *) = tp->t_ldisc->l_rint;
		uint8_t *get = sc->sc_rbget;
		u_int scc, cc;
		scc = cc = sscom_rbuf_size - sc->sc_rbavail;
		if (cc == sscom_rbuf_size) {
			sc->sc_floods++;
			if (sc->sc_errors++ == 0)
				callout_schedule(&sc->sc_diag_callout, 60 * hz);
		}
		while (cc > 0) {
			int code = get[0];
			const uint8_t err = get[1];
			if (err & UERSTAT_OVERRUN) {
				sc->sc_overflows++;
				if (sc->sc_errors++ == 0)
					callout_schedule(&sc->sc_diag_callout, 60 * hz);
			}
			if (err & (UERSTAT_FRAME | UERSTAT_BREAK))
				code |= TTY_FE;
			if (err & UERSTAT_PARITY)
				code |= TTY_PE;
			// A refusal while the terminal has blocked input keeps the rest in the ring for
			// sscomhwiflow to resume.
			if ((*rint)(code, tp) == -1) {
				if (sc->sc_rx_flags & SSCOM_RX_TTY_BLOCKED) {
					sc->sc_rx_flags |= SSCOM_RX_TTY_OVERFLOWED;
					break;
				}
				// Without a block the whole remainder is dropped. At byte offset 4000 with 100
				// entries left, 4200 passes the end at 4096 and wraps to 104.
				get += cc * 2;
				if (get >= sc->sc_ebuf)
					get -= sscom_rbuf_size * 2;
				cc = 0;
				break;
			}
			get += 2;
			if (get >= sc->sc_ebuf)
				get = sc->sc_rbuf;
			cc--;
		}
		if (cc != scc) {
			sc->sc_rbget = get;
			// sscomrxintr takes from sc_rbavail while this adds to it, so the update needs
			// splserial. With 600 entries waiting and 100 left over, 500 are returned and the free
			// count goes from 1448 to 1948, above the low mark, which lifts a block.
			const int s = splserial();
			cc = sc->sc_rbavail += scc - cc;
			if (cc >= sc->sc_r_lowat) {
				if (sc->sc_rx_flags & SSCOM_RX_IBUF_OVERFLOWED) {
					sc->sc_rx_flags &= (uint8_t)~SSCOM_RX_IBUF_OVERFLOWED;
					rx_on(sc);
					sc->sc_ucon |= UCON_ERRINT;
					wr2(sc, SSCOM_UCON, sc->sc_ucon);
				}
				if (sc->sc_rx_flags & SSCOM_RX_IBUF_BLOCKED) {
					sc->sc_rx_flags &= (uint8_t)~SSCOM_RX_IBUF_BLOCKED;
					sscom_hwiflow(sc);
				}
			}
			splx(s);
		}
	}

	if (sc->sc_st_check) {
		sc->sc_st_check = false;
		// Status and accumulated changes are taken together at splserial. If a line changed twice
		// since the last pass, the bit is still in delta and the latest level decides.
		const int s = splserial();
		const uint8_t delta = sc->sc_msr_delta;
		sc->sc_msr_delta = 0;
		const uint8_t msr = sc->sc_msts;
		splx(s);
		if (delta & sc->sc_msr_dcd)
			(void)(*tp->t_ldisc->l_modem)(tp, (msr & MSTS_DCD) != 0);
		if (delta & sc->sc_msr_cts) {
			if (msr & sc->sc_msr_cts) {
				sc->sc_tx_stopped = false;
				mutex_spin_enter(&tty_lock);
				(*tp->t_ldisc->l_start)(tp);
				mutex_spin_exit(&tty_lock);
			} else {
				sc->sc_tx_stopped = true;
			}
		}
	}

	if (sc->sc_tx_done) {
		sc->sc_tx_done = false;
		// Busy must be cleared and the sent bytes removed before l_start: sscomstart refuses a
		// busy terminal, and bytes left at the head of the queue would go out twice.
		mutex_spin_enter(&tty_lock);
		tp->t_state &= ~TTYS_BUSY;
		if (sc->sc_tx_flushed)
			sc->sc_tx_flushed = false;
		else
			ndflush(&tp->t_outq, (int)(sc->sc_tba - tp->t_outq.cl_first));
		(*tp->t_ldisc->l_start)(tp);
		mutex_spin_exit(&tty_lock);
	}
}

int
sscomopen(dev_t dev, int flag, int, struct lwp *l)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	if (sc == nullptr || !(sc->sc_hwflags & SSCOM_HW_DEV_OK) || sc->sc_rbuf == nullptr)
		return ENXIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;

	const int s = spltty();
	// Just the first opener sets up the line; later opens, or one while another waits for carrier,
	// keep the settings in force.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		const int s2 = splserial();
		rx_on(sc);
		tx_on(sc);
		sc->sc_msts = (uint8_t)sc->sc_read_modem_status(sc);
		splx(s2);

		struct termios t = {};
		t.c_ispeed = 0;
		if (sc->sc_hwflags & SSCOM_HW_CONSOLE) {
			t.c_ospeed = sscomconsrate;
			t.c_cflag = sscomconscflag;
		} else {
			t.c_ospeed = 9600;
			t.c_cflag = CREAD | CS8 | HUPCL;
		}
		if (sc->sc_swflags & TIOCFLAG_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & TIOCFLAG_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & TIOCFLAG_MDMBUF)
			t.c_cflag |= MDMBUF;
		// Makes the speeds differ, so that sscomparam loads the registers even when the same
		// settings were used before.
		tp->t_ospeed = 0;
		(void)sscomparam(tp, &t);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		ttychars(tp);
		ttsetwater(tp);

		// Pointers and free count describe one ring and are reset together, out of the receive
		// interrupt's reach. Clearing the flags before sscom_hwiflow lets it raise the throttling
		// line again.
		const int s3 = splserial();
		sscom_modem(sc, 1);
		sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
		sc->sc_rbavail = sscom_rbuf_size;
		sscom_iflush(sc);
		sc->sc_rx_flags = 0;
		sscom_hwiflow(sc);
		splx(s3);
	}
	splx(s);

	int error = ttyopen(tp, (minor(dev) & 0x80) != 0, (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	return error;
}

int
sscomclose(dev_t dev, int flag, int, struct lwp *)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	return 0;
}

int
sscomread(dev_t dev, struct uio *uio, int flag)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	if (!sscom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_read)(sc->sc_tty, uio, flag);
}

int
sscomwrite(dev_t dev, struct uio *uio, int flag)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	if (!sscom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_write)(sc->sc_tty, uio, flag);
}

int
sscompoll(dev_t dev, int events, struct lwp *l)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	if (!sscom_alive(sc))
		return POLLHUP;
	return (*sc->sc_tty->t_ldisc->l_poll)(sc->sc_tty, events, l);
}

struct tty *
sscomtty(dev_t dev)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	return sc != nullptr ? sc->sc_tty : nullptr;
}

// The discipline is asked first, then the tty layer, and EPASSTHROUGH from both brings the command
// here. The switch runs at splserial because the interrupt handlers change sc_ucon and sc_umcon
// too.
int
sscomioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct sscom_softc *sc = sscom_lookup(dev);
	if (!sscom_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	int error = (*tp->t_ldisc->l_ioctl)(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	error = ttioctl(tp, cmd, data, flag, l);
	if (error != EPASSTHROUGH)
		return error;
	if (cmd == TIOCSFLAGS &&
	    kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_PRIVSET, tp) != 0)
		return EPERM;

	error = 0;
	const int s = splserial();
	switch (cmd) {
	case TIOCSBRK:
		// The break is kept in sc_ucon, so a register reload for another reason does not end it.
		sc->sc_ucon |= UCON_SBREAK;
		sscom_regs_change(sc);
		break;
	case TIOCCBRK:
		sc->sc_ucon &= (uint16_t)~UCON_SBREAK;
		sscom_regs_change(sc);
		break;
	case TIOCSDTR:
		sscom_modem(sc, 1);
		break;
	case TIOCCDTR:
		sscom_modem(sc, 0);
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		sc->sc_swflags = *(int *)data;
		break;
	case TIOCMBIS:
	case TIOCMBIC:
	case TIOCMSET: {
		const int bits = *(int *)data;
		uint8_t m = 0;
		if (bits & TIOCM_DTR)
			m |= UMCON_DTR;
		if (bits & TIOCM_RTS)
			m |= UMCON_RTS;
		if (cmd == TIOCMBIS)
			sc->sc_umcon |= m;
		else if (cmd == TIOCMBIC)
			sc->sc_umcon &= (uint8_t)~m;
		else
			sc->sc_umcon = (uint8_t)((sc->sc_umcon & ~(UMCON_DTR | UMCON_RTS)) | m);
		sscom_regs_change(sc);
		break;
	}
	case TIOCMGET: {
		// DTR is only the shadow's: it is never reported.
		int bits = 0;
		if (sc->sc_umcon & UMCON_RTS)
			bits |= TIOCM_RTS;
		const uint8_t msr = sc->sc_msts;
		if (msr & MSTS_DCD)
			bits |= TIOCM_CD;
		if (msr & MSTS_DSR)
			bits |= TIOCM_DSR;
		if (msr & MSTS_CTS)
			bits |= TIOCM_CTS;
		if (sc->sc_ucon != 0)
			bits |= TIOCM_LE;
		*(int *)data = bits;
		break;
	}
	default:
		error = EPASSTHROUGH;
		break;
	}
	splx(s);
	return error;
}

// Blocks at splserial until a key comes. Keys from the readahead have already been through
// magic_check in sscomcnputc and are not checked again.
int
sscomcngetc(dev_t dev)
{
	const int s = splserial();
	if (sscom_readaheadcount > 0) {
		const int c = sscom_readahead[0];
		for (int i = 1; i < sscom_readaheadcount; i++)
			sscom_readahead[i - 1] = sscom_readahead[i];
		sscom_readaheadcount--;
		splx(s);
		return c;
	}
	while (!(bus_space_read_2(sscomconstag, sscomconsioh, SSCOM_UTRSTAT) & UTRSTAT_RXREADY))
		continue;
	const int c = bus_space_read_1(sscomconstag, sscomconsioh, SSCOM_URXH);
	(void)bus_space_read_1(sscomconstag, sscomconsioh, SSCOM_UERSTAT);
	if (dev == sscomcons.cn_dev)
		(void)magic_check(dev, c);
	splx(s);
	return c;
}

// The next console character starts a line.
bool sscom_cn_linestart = true;

void
sscom_polled_putc(void *, int c)
{
	// After the bounded wait the byte is written regardless, so a stuck transmitter costs a
	// character and not the system.
	for (int timo = 150000; timo > 0 &&
	     (bus_space_read_2(sscomconstag, sscomconsioh, SSCOM_UFSTAT) & UFSTAT_TXFULL); timo--)
		continue;
	bus_space_write_1(sscomconstag, sscomconsioh, SSCOM_UTXH, (uint8_t)c);
}

// Before a kernel line on the console: sends what the port's terminal has
// queued while its output runs, so that the line does not land inside a
// program's: the run under way, then, when the terminal lock is free, the
// rest of the queue. A stopped or flow-controlled port, or one whose
// parameters change after the run, keeps its bytes. At splserial.
void
sscom_cndrain(struct sscom_softc *sc)
{
	if (!sscom_alive(sc) || !tty_cnrunning(sc->sc_tty) || sc->sc_heldchange ||
	    sc->sc_tx_stopped)
		return;
	// Count and pointer move together, so the transmit interrupt later finds the run finished and
	// these bytes are not sent again.
	for (; sc->sc_tbc > 0; sc->sc_tbc--)
		sscom_polled_putc(nullptr, *sc->sc_tba++);
	(void)tty_cndrain(sc->sc_tty, sc->sc_tba, &sc->sc_tx_flushed, sscom_polled_putc, nullptr);
}

void
sscomcnputc(dev_t dev, int c)
{
	const int s = splserial();
	// At most one waiting key is taken per character printed, so typing during long output does
	// not pile up in the FIFO. With 20 keys held, further ones stay in the port.
	if (sscom_readaheadcount < SSCOM_READAHEAD &&
	    (bus_space_read_2(sscomconstag, sscomconsioh, SSCOM_UTRSTAT) & UTRSTAT_RXREADY)) {
		const int cin = bus_space_read_1(sscomconstag, sscomconsioh, SSCOM_URXH);
		(void)bus_space_read_1(sscomconstag, sscomconsioh, SSCOM_UERSTAT);
		(void)magic_check(dev, cin);
		sscom_readahead[sscom_readaheadcount++] = cin;
	}
	// A kernel line goes out after the bytes a program has already
	// written to the console's terminal, never inside one of its lines.
	if (sscom_cn_linestart && sscomconsattached && sscomconsunit >= 0 &&
	    sscomconsunit < SSCOM_MAXUNITS && panicstr == nullptr && !db_active)
		sscom_cndrain(sscom_units[sscomconsunit]);
	// Updated after the test above, so queued terminal output is let in before the first character
	// of a kernel line and not in its middle.
	sscom_cn_linestart = c == '\n' || c == '\r';
	sscom_polled_putc(nullptr, c);
	splx(s);
}

// A polled read takes the console's keys itself. The receive and error
// interrupts would take those arriving while it echoes the last one and,
// with no terminal open, drop them, so they are off until the read ends.
void
sscomcnpollc(dev_t, int on)
{
	if (!sscomconsattached || sscomconsunit < 0 || sscomconsunit >= SSCOM_MAXUNITS)
		return;
	struct sscom_softc *sc = sscom_units[sscomconsunit];
	if (!sscom_alive(sc))
		return;
	const int s = splserial();
	// Neither SSCOM_HW_RXINT nor sc_ucon is changed here, which is what lets the other branch
	// restore the state from before the poll.
	if (on) {
		sscom_mask_rx(sc);
		wr2(sc, SSCOM_UCON, sc->sc_ucon & (uint16_t)~UCON_ERRINT);
	} else {
		if (sc->sc_hwflags & SSCOM_HW_RXINT)
			sscom_unmask_rx(sc);
		wr2(sc, SSCOM_UCON, sc->sc_ucon);
	}
	splx(s);
}

} // namespace

const struct cdevsw sscom_cdevsw = {
	sscomopen, sscomclose, sscomread, sscomwrite, sscomioctl, sscomstop, sscomtty,
	sscompoll, nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(sscom, nullptr, &sscom_cdevsw);

// Runs without a softc. The port is disabled while it is programmed, and a failed mapping returns
// before any console state is set.
int
sscom_cnattach(bus_space_tag_t iot, const struct sscom_uart_info *config, int rate,
    int frequency, tcflag_t cflag)
{
	bus_space_handle_t ioh;
	if (bus_space_map(iot, config->iobase, SSCOM_SIZE, 0, &ioh) != 0)
		return ENOMEM;
	bus_space_write_2(iot, ioh, SSCOM_UCON, 0);
	bus_space_write_1(iot, ioh, SSCOM_UFCON, UFCON_DEFAULT);
	bus_space_write_2(iot, ioh, SSCOM_UBRDIV, (uint16_t)sscomspeed(rate, frequency));
	bus_space_write_2(iot, ioh, SSCOM_ULCON, cflag2lcr(cflag));
	bus_space_write_2(iot, ioh, SSCOM_UCON, 0x5);
	bus_space_write_2(iot, ioh, SSCOM_UMCON, UMCON_RTS);
	// Tag and handle must be in place before cn_tab points here, as the console routines use them
	// at once. Rate and cflag are kept for the first open of the terminal.
	sscomconsioh = ioh;
	sscomconstag = iot;
	sscomconsunit = config->unit;
	sscomconsrate = rate;
	sscomconscflag = cflag;
	cn_tab = &sscomcons;
	cn_init_magic(&sscom_cnm_state);
	cn_set_magic(CNS_BREAK_STR);
	return 0;
}

void
sscom_cndetach(void)
{
	bus_space_unmap(sscomconstag, sscomconsioh, SSCOM_SIZE);
	sscomconstag = nullptr;
	if (cn_tab == &sscomcons)
		cn_tab = nullptr;
}

int
sscomtxintr(void *arg)
{
	struct sscom_softc *sc = (struct sscom_softc *)arg;
	if (!sscom_alive(sc))
		return 0;
	const uint16_t ufstat = rd2(sc, SSCOM_UFSTAT);
	// Comes before the count is tested, because it can restore a parked count that the same
	// interrupt then goes on sending.
	apply_held_change(sc, ufstat);
	if (!(ufstat & UFSTAT_TXFULL)) {
		if (sc->sc_tbc > 0) {
			sscom_fill_fifo(sc);
		} else {
			// With nothing left to send, the source is masked, or a FIFO with room would keep
			// interrupting. Done is reported while the last bytes may still be in the FIFO.
			tx_off(sc);
			if (sc->sc_tx_busy) {
				sc->sc_tx_busy = false;
				sc->sc_tx_done = true;
			}
		}
	}
	softint_schedule(sc->sc_si);
	return 1;
}

// Serves both the receive and the error interrupt. Stops at an empty FIFO or a full ring,
// whichever comes first.
int
sscomrxintr(void *arg)
{
	struct sscom_softc *sc = (struct sscom_softc *)arg;
	if (!sscom_alive(sc))
		return 0;
	uint16_t ufstat = rd2(sc, SSCOM_UFSTAT);
	uint8_t *put = sc->sc_rbput;
	u_int cc = sc->sc_rbavail;
	const bool is_console = (sc->sc_hwflags & SSCOM_HW_CONSOLE) != 0;
	if ((ufstat & (UFSTAT_RXCOUNT | UFSTAT_RXFULL)) &&
	    !(sc->sc_rx_flags & SSCOM_RX_IBUF_OVERFLOWED)) {
		while (cc > 0 && (ufstat & (UFSTAT_RXCOUNT | UFSTAT_RXFULL))) {
			// The error status belongs to the character at the head of the FIFO, so it is read
			// before URXH takes that character out.
			const uint8_t err = rd1(sc, SSCOM_UERSTAT);
			const uint8_t c = rd1(sc, SSCOM_URXH);
			bool consumed = false;
			if (is_console && sc->sc_tty != nullptr) {
				const dev_t dev = sc->sc_tty->t_dev;
				consumed = (err & UERSTAT_BREAK) ? magic_check(dev, CNC_BREAK) :
				    magic_check(dev, c);
			}
			if (!consumed) {
				put[0] = c;
				put[1] = err;
				put += 2;
				if (put >= sc->sc_ebuf)
					put = sc->sc_rbuf;
				cc--;
			}
			ufstat = rd2(sc, SSCOM_UFSTAT);
		}
		sc->sc_rbput = put;
		sc->sc_rbavail = cc;
		// While the terminal refuses input, new characters gather in the ring without waking the
		// drain; sscomhwiflow restarts it.
		if (!(sc->sc_rx_flags & SSCOM_RX_TTY_OVERFLOWED))
			sc->sc_rx_ready = true;
		if (!(sc->sc_rx_flags & SSCOM_RX_IBUF_BLOCKED) && cc < sc->sc_r_hiwat) {
			sc->sc_rx_flags |= SSCOM_RX_IBUF_BLOCKED;
			sscom_hwiflow(sc);
		}
		// With no room left, the FIFO cannot be emptied and its interrupt would come back without
		// end, so receive and error interrupts go off until sscomsoft has freed entries.
		if (cc == 0) {
			sc->sc_rx_flags |= SSCOM_RX_IBUF_OVERFLOWED;
			rx_off(sc);
			sc->sc_ucon &= (uint16_t)~UCON_ERRINT;
			wr2(sc, SSCOM_UCON, sc->sc_ucon);
		}
	}

	const uint8_t msts = (uint8_t)sc->sc_read_modem_status(sc);
	const uint8_t delta = msts ^ sc->sc_msts;
	sc->sc_msts = msts;
	if (delta & sc->sc_msr_mask) {
		sc->sc_msr_delta |= delta & sc->sc_msr_mask;
		// True when a watched line has dropped, such as CTS going from on to off. The run ends at
		// once, and its unsent bytes stay in the output queue because sscomsoft removes them only
		// up to sc_tba.
		if ((delta & sc->sc_msr_mask & ~msts) != 0) {
			sc->sc_tbc = 0;
			sc->sc_heldtbc = 0;
		}
		sc->sc_st_check = true;
	}
	// Placed after the receive loop because loading the registers discards whatever the receive
	// FIFO holds.
	apply_held_change(sc, rd2(sc, SSCOM_UFSTAT));
	softint_schedule(sc->sc_si);
	return 1;
}

// A console or debugger port stays; any other goes.
int
sscom_detach(device_t self, int)
{
	struct sscom_softc *sc = (struct sscom_softc *)device_private(self);
	if (sc->sc_hwflags & (SSCOM_HW_CONSOLE | SSCOM_HW_KGDB))
		return EBUSY;
	return 0;
}

int
sscom_activate(device_t, devact_t act)
{
	return act == DVACT_DEACTIVATE ? 0 : EOPNOTSUPP;
}
