// The terminal side of the 16550-family UART: opening and closing the
// line, its parameters and flow control, the soft interrupt that feeds the
// line discipline, output starts and the modem commands.

#include "sys/types.h"
#include "sys/timetc.h"
#include "sys/timepps.h"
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
#include "sys/syslog.h"
#include "sys/tty.h"
#include "sys/bus.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"

// Connects a 16550-family port to the terminal layer through the port's com_softc and its tty.
// Received bytes wait in a ring that comsoft drains into the line discipline; output runs point
// straight into the tty's output queue, are started by comstart and retired by comsoft. Register
// values are built up in softc fields first and then loaded, at once or after a running
// transmission has been parked. Fields shared with the hardware interrupt are changed at
// splserial, while output starts take tty_lock. The first open configures the port, and the last
// close or a failed first open shuts it down.
extern int hz;


// A carrier edge, from the hardware interrupt: captured as a pulse when
// the line's capture mode asks for it.
void
com_pps_carrier(struct com_softc *sc, bool on)
{
	if ((sc->sc_pps_state.ppsparam.mode & (PPS_CAPTUREASSERT | PPS_CAPTURECLEAR)) == 0)
		return;
	// The timestamp is taken first and then filed under its edge; both steps need
	// timecounter_lock, which also covers the ioctl side.
	mutex_spin_enter(&timecounter_lock);
	pps_capture(&sc->sc_pps_state);
	pps_event(&sc->sc_pps_state, on ? PPS_CAPTUREASSERT : PPS_CAPTURECLEAR);
	mutex_spin_exit(&timecounter_lock);
}

namespace {

// Units 0 to 7 can be looked up. A port with a higher unit still attaches but is not entered in
// com_units, so opening it gives ENXIO.
constexpr int COM_MAXUNITS = 8;
constexpr uint32_t COMDIALOUT_MASK = 0x80000;

struct com_softc *com_units[COM_MAXUNITS];

// The low 19 bits of the minor number are the unit and the next bit marks the dial-out device:
// minor 0x80001 is unit 1, dial-out. Both devices share one softc and one tty.
inline int
COMUNIT(dev_t dev)
{
	return (int)(minor(dev) & 0x7ffff);
}

// Needs both the power state and the attachment flag: com_power_off clears the first, com_detach
// the second.
inline bool
COM_ISALIVE(const struct com_softc *sc)
{
	return sc->sc_enabled && (sc->sc_hwflags & COM_HW_DEV_OK);
}

inline bool
ISLOCAL(const struct com_softc *sc, const struct tty *tp)
{
	return (tp->t_cflag & CLOCAL) || (sc->sc_swflags & TIOCFLAG_SOFTCAR);
}

// Applies a register change now, or at the next transmit-ready interrupt
// while a transmission runs. At splserial.
void
com_regs_change(struct com_softc *sc)
{
	// A change is already waiting and will load the current softc fields, so newer values need no
	// extra work. Going on would copy the zeroed sc_tbc over sc_heldtbc and lose the rest of the
	// parked run.
	if (sc->sc_heldchange)
		return;
	if (sc->sc_tx_busy) {
		// Parks the run: with 40 bytes left, sc_heldtbc becomes 40 and sc_tbc 0, so no further
		// byte is sent under the old parameters.
		sc->sc_heldtbc = sc->sc_tbc;
		sc->sc_tbc = 0;
		sc->sc_heldchange = true;
	} else {
		com_loadchannelregs(sc);
	}
}

// Raises or drops the lines that comparam assigned to modem control: DTR alone with CRTSCTS, DTR
// and RTS without flow control. With MDMBUF the mask is 0 and nothing happens, because DTR then
// belongs to flow control.
void
com_modem(struct com_softc *sc, int onoff)
{
	if (sc->sc_mcr_dtr == 0)
		return;
	if (onoff)
		sc->sc_mcr |= sc->sc_mcr_dtr;
	else
		sc->sc_mcr &= (uint8_t)~sc->sc_mcr_dtr;
	sc->sc_mcr_active = sc->sc_mcr;
	CSR_WRITE_1(&sc->sc_regs, COM_REG_MCR, sc->sc_mcr_active);
}

// The break bit lives in sc_lcr, and comparam carries it over, so changing line parameters during
// a break does not end it.
void
com_break(struct com_softc *sc, int onoff)
{
	if (onoff)
		sc->sc_lcr |= LCR_SBREAK;
	else
		sc->sc_lcr &= (uint8_t)~LCR_SBREAK;
	com_regs_change(sc);
}

void
com_iflush(struct com_softc *sc)
{
	// The bound keeps a chip whose ready bit never clears from holding the CPU here at splserial.
	for (int n = 0; n < 50000 && (CSR_READ_1(&sc->sc_regs, COM_REG_LSR) & LSR_RXRDY); n++)
		(void)CSR_READ_1(&sc->sc_regs, COM_REG_RXDATA);
}

void
com_config(struct com_softc *sc)
{
	struct com_regs *regsp = &sc->sc_regs;
	// Turns the interrupt sources off, then reads the identification register to dismiss one that
	// is already pending.
	CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_type == COM_TYPE_PXA2x0 ? IER_EUART : 0);
	(void)CSR_READ_1(regsp, COM_REG_IIR);
	if (sc->sc_hwflags & COM_HW_CONSOLE)
		com_console_softc = sc;
	// A console or debugger port must receive even while nobody has it open, so its receive
	// interrupt and modem lines come up here. comopen later replaces the interrupt mask with a
	// fuller one.
	if (sc->sc_hwflags & (COM_HW_CONSOLE | COM_HW_KGDB)) {
		sc->sc_ier = IER_ERXRDY;
		if (sc->sc_type == COM_TYPE_PXA2x0)
			sc->sc_ier |= IER_EUART | IER_ERXTOUT;
		CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_ier);
		sc->sc_mcr |= MCR_DTR | MCR_RTS;
		sc->sc_mcr_active = sc->sc_mcr;
		CSR_WRITE_1(regsp, COM_REG_MCR, sc->sc_mcr_active);
	}
}

// A port powered only while open goes off after its last close.
void
com_power_off(struct com_softc *sc)
{
	// A port without a disable hook stays enabled after close, so its next open needs no enable
	// hook. This must follow com_shutdown, which still writes to the registers.
	if (sc->disable != nullptr && sc->sc_enabled) {
		sc->disable(sc);
		sc->sc_enabled = false;
	}
}

// Quiesces the line after the last close or a failed first open. The caller must not be in
// interrupt context, since the hang-up path sleeps.
void
com_shutdown(struct com_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	int s = splserial();
	// Marks the input as blocked so that com_hwiflow can hold off the sender; the next first open
	// clears the flags.
	sc->sc_rx_flags |= RX_IBUF_BLOCKED;
	com_hwiflow(sc);
	com_break(sc, 0);
	splx(s);
	// Modem lines stay down for hz ticks, one second, so that the far end notices the hang-up. The
	// interrupt level is restored before sleeping.
	if (tp->t_cflag & HUPCL) {
		s = splserial();
		com_modem(sc, 0);
		splx(s);
		(void)kpause("ttycls", false, hz, nullptr);
	}
	s = splserial();
	// The console keeps its receive interrupt after close; other ports keep at most the unit
	// enable bit.
	if (sc->sc_hwflags & COM_HW_CONSOLE) {
		sc->sc_ier = IER_ERXRDY;
		if (sc->sc_type == COM_TYPE_PXA2x0)
			sc->sc_ier |= IER_ERXTOUT | IER_EUART;
	} else {
		sc->sc_ier = sc->sc_type == COM_TYPE_PXA2x0 ? IER_EUART : 0;
	}
	CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, sc->sc_ier);
	splx(s);
}

// Reports receive losses in batches. comsoft arms the callout 60 seconds ahead when sc_errors
// leaves 0, and zeroing it here lets the next error arm it again, so the log gets at most one line
// a minute per port.
void
comdiag(void *arg)
{
	struct com_softc *sc = (struct com_softc *)arg;
	int s = splserial();
	u_int overflows = sc->sc_overflows, floods = sc->sc_floods;
	sc->sc_overflows = sc->sc_floods = sc->sc_errors = 0;
	splx(s);
	log(LOG_WARNING, "%s: %d silo overflow%s, %d ibuf flood%s\n", sc->sc_xname,
	    overflows, overflows == 1 ? "" : "s", floods, floods == 1 ? "" : "s");
}

// Only DTR and RTS can be set; other request bits are ignored. TIOCMSET replaces just those two:
// sc_mcr 0x0b with DTR requested becomes 0x09, which keeps the interrupt enable bit.
int
tiocm_to_com(struct com_softc *sc, u_long how, int ttybits)
{
	uint8_t bits = 0;
	if (ttybits & TIOCM_DTR)
		bits |= MCR_DTR;
	if (ttybits & TIOCM_RTS)
		bits |= MCR_RTS;
	switch (how) {
	case TIOCMBIC:
		sc->sc_mcr &= (uint8_t)~bits;
		break;
	case TIOCMBIS:
		sc->sc_mcr |= bits;
		break;
	case TIOCMSET:
		sc->sc_mcr = (uint8_t)((sc->sc_mcr & ~(MCR_DTR | MCR_RTS)) | bits);
		break;
	}
	com_regs_change(sc);
	return 0;
}

// Answers from the softc's copies without touching the chip, so the input lines are as of the last
// stored modem status. TIOCM_LE reflects whether receive interrupts are enabled.
int
com_to_tiocm(struct com_softc *sc)
{
	int ttybits = 0;
	uint8_t m = sc->sc_mcr;
	if (m & MCR_DTR)
		ttybits |= TIOCM_DTR;
	if (m & MCR_RTS)
		ttybits |= TIOCM_RTS;
	m = sc->sc_msr;
	if (m & MSR_DCD)
		ttybits |= TIOCM_CD;
	if (m & MSR_CTS)
		ttybits |= TIOCM_CTS;
	if (m & MSR_DSR)
		ttybits |= TIOCM_DSR;
	if (m & (MSR_RI | MSR_TERI))
		ttybits |= TIOCM_RI;
	if (sc->sc_ier & IER_ERXRDY)
		ttybits |= TIOCM_LE;
	return ttybits;
}

} // namespace

struct com_softc *
com_lookup(int unit)
{
	return unit >= 0 && unit < COM_MAXUNITS ? com_units[unit] : nullptr;
}

void
com_tty_attach(struct com_softc *sc)
{
	// If the ring cannot be allocated, the tty is released and sc_rbuf stays null, which comopen
	// checks before using the port.
	struct tty *tp = tty_alloc();
	tp->t_oproc = comstart;
	tp->t_param = comparam;
	tp->t_hwiflow = comhwiflow;
	tp->t_softc = sc;
	// Each slot takes two bytes, the character and its line status: 2048 slots need 4096 bytes.
	// sc_rbavail counts slots, while the get and put pointers move by bytes.
	sc->sc_rbuf = (uint8_t *)kmem_alloc(com_rbuf_size * 2, KM_NOSLEEP);
	if (sc->sc_rbuf == nullptr) {
		aprint_error("%s: unable to allocate ring buffer\n", sc->sc_xname);
		tty_free(tp);
		return;
	}
	sc->sc_tty = tp;
	sc->sc_ebuf = sc->sc_rbuf + com_rbuf_size * 2;
	sc->sc_rbget = sc->sc_rbput = sc->sc_rbuf;
	sc->sc_rbavail = com_rbuf_size;
	tty_attach(tp);
	if (sc->sc_hwflags & COM_HW_CONSOLE)
		tp->t_dev = sc->sc_dev;
	callout_init(&sc->sc_diag_callout, CALLOUT_MPSAFE);
	callout_setfunc(&sc->sc_diag_callout, comdiag, sc);
	sc->sc_si = softint_establish(SOFTINT_SERIAL, comsoft, sc);
	if (sc->sc_unit >= 0 && sc->sc_unit < COM_MAXUNITS)
		com_units[sc->sc_unit] = sc;
	// Comes last because it may enable receive interrupts on a console, and by then the ring, tty
	// and soft interrupt must exist.
	com_config(sc);
}

// Line parameters.

int
comparam(struct tty *tp, struct termios *t)
{
	struct com_softc *sc = (struct com_softc *)tp->t_softc;
	if (!COM_ISALIVE(sc))
		return EIO;
	// Despite the name this is the baud-rate divisor; zero or a negative result means the chip
	// cannot produce the rate.
	int ospeed = comspeed(t->c_ospeed, sc->sc_frequency, sc->sc_type);
	if (ospeed <= 0)
		return EINVAL;
	// An input rate of 0 means the same as the output rate. The chip has one divisor, so split
	// rates are refused.
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	// Carrier must not matter on these ports, and closing them must not drop the modem lines. The
	// caller's termios is altered to show this.
	if ((sc->sc_swflags & TIOCFLAG_SOFTCAR) || (sc->sc_hwflags & COM_HW_CONSOLE)) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~HUPCL;
	}
	// Nothing to do when rate and flags are unchanged. comopen zeroes both stored speeds to get
	// past this test.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag && sc->sc_ospeed != 0)
		return 0;

	uint8_t lcr = (uint8_t)(cflag2lcr(t->c_cflag) | (sc->sc_lcr & LCR_SBREAK));
	int s = splserial();
	sc->sc_lcr = lcr;
	// A zero mask makes comsoft ignore carrier changes, and makes the l_modem call below report
	// carrier as present.
	sc->sc_msr_dcd = (t->c_cflag & (CLOCAL | MDMBUF)) ? 0 : MSR_DCD;
	// Chooses the lines for each role. With CRTSCTS, RTS throttles the sender and CTS gates our
	// output; with MDMBUF, DTR and DCD take those roles; otherwise nothing is gated and both
	// outputs act as modem control.
	if (t->c_cflag & CRTSCTS) {
		sc->sc_mcr_dtr = MCR_DTR;
		sc->sc_mcr_rts_flow = MCR_RTS;
		sc->sc_msr_cts = MSR_CTS;
		sc->sc_efr = 0xc0;
	} else if (t->c_cflag & MDMBUF) {
		sc->sc_mcr_dtr = 0;
		sc->sc_mcr_rts_flow = MCR_DTR;
		sc->sc_msr_cts = MSR_DCD;
		sc->sc_efr = 0;
	} else {
		sc->sc_mcr_rts_flow = 0;
		sc->sc_mcr_dtr = MCR_DTR | MCR_RTS;
		sc->sc_msr_cts = 0;
		sc->sc_efr = 0;
	}
	sc->sc_msr_mask = sc->sc_msr_cts | sc->sc_msr_dcd;
	// The divisor is split over two 8-bit registers: 384 (0x180) gives 0x80 low and 0x01 high.
	sc->sc_dlbl = (uint8_t)ospeed;
	sc->sc_dlbh = (uint8_t)(ospeed >> 8);
	// At 1200 baud or less each byte interrupts, so slow input is not held back. Up to 38400 the
	// trigger of 8 saves interrupts; above that, 4 leaves 12 of 16 places free while the interrupt
	// is served.
	if (sc->sc_type == COM_TYPE_HAYESP)
		sc->sc_fifo = FIFO_ENABLE | FIFO_TRIGGER_8 | 0x08;
	else if (sc->sc_hwflags & COM_HW_FIFO)
		sc->sc_fifo = FIFO_ENABLE | (t->c_ospeed <= 1200 ? FIFO_TRIGGER_1 :
		    t->c_ospeed <= 38400 ? FIFO_TRIGGER_8 : FIFO_TRIGGER_4);
	else
		sc->sc_fifo = 0;

	tp->t_ispeed = t->c_ospeed;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	sc->sc_ospeed = sc->sc_ispeed = t->c_ospeed;
	sc->sc_cflag = t->c_cflag;
	// Called only once all the fields are set, since the load takes its values from the softc.
	com_regs_change(sc);

	if (t->c_cflag & CHWFLOW) {
		sc->sc_r_hiwat = com_rbuf_hiwat;
		sc->sc_r_lowat = com_rbuf_lowat;
	} else {
		sc->sc_r_hiwat = 0;
		sc->sc_r_lowat = 0;
		if (sc->sc_rx_flags & RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= ~RX_TTY_OVERFLOWED;
			if (sc->sc_si != nullptr)
				softint_schedule(sc->sc_si);
		}
		if (sc->sc_rx_flags & (RX_TTY_BLOCKED | RX_IBUF_BLOCKED)) {
			sc->sc_rx_flags &= ~(RX_TTY_BLOCKED | RX_IBUF_BLOCKED);
			com_hwiflow(sc);
		}
	}
	splx(s);

	(void)(*tp->t_ldisc->l_modem)(tp, (sc->sc_msr & MSR_DCD) || sc->sc_msr_dcd == 0);
	// Output held by the former flow control would stay stuck, because comsoft no longer acts on
	// the gating line. comstart is entered with tty_lock held, as on its other paths.
	if (!(t->c_cflag & CHWFLOW) && sc->sc_tx_stopped) {
		sc->sc_tx_stopped = false;
		mutex_spin_enter(&tty_lock);
		comstart(tp);
		mutex_spin_exit(&tty_lock);
	}
	return 0;
}

int
comhwiflow(struct tty *tp, int block)
{
	struct com_softc *sc = (struct com_softc *)tp->t_softc;
	// Returning 0 tells the terminal layer that no line is available to throttle the sender; 1
	// means the request was carried out.
	if (!COM_ISALIVE(sc) || sc->sc_mcr_rts_flow == 0)
		return 0;
	int s = splserial();
	if (block) {
		sc->sc_rx_flags |= RX_TTY_BLOCKED;
	} else {
		// comsoft stopped with characters still in the ring when the tty was full. It had already
		// cleared sc_rx_ready, so the flag must be set again or the soft interrupt would skip
		// them.
		if (sc->sc_rx_flags & RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= ~RX_TTY_OVERFLOWED;
			sc->sc_rx_ready = true;
			if (sc->sc_si != nullptr)
				softint_schedule(sc->sc_si);
		}
		sc->sc_rx_flags &= ~RX_TTY_BLOCKED;
	}
	com_hwiflow(sc);
	splx(s);
	return 1;
}

// Output.

void
comstart(struct tty *tp)
{
	struct com_softc *sc = (struct com_softc *)tp->t_softc;
	if (!COM_ISALIVE(sc))
		return;
	int s = spltty();
	// TTYS_BUSY allows one run at a time; comsoft clears it when the run is done and starts the
	// next.
	if (tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED) || sc->sc_tx_stopped ||
	    !ttypull(tp)) {
		splx(s);
		return;
	}
	// The run is the contiguous part of the queue, so wrapped data needs a second run. The bytes
	// stay in the queue while being sent, and comsoft removes them afterwards.
	int n = ndqb(&tp->t_outq, 0);
	int ss = splserial();
	sc->sc_tba = tp->t_outq.cl_first;
	sc->sc_tbc = n;
	tp->t_state |= TTYS_BUSY;
	sc->sc_tx_busy = true;
	sc->sc_tx_flushed = false;
	if (!(sc->sc_ier & IER_ETXRDY)) {
		sc->sc_ier |= IER_ETXRDY;
		CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, sc->sc_ier);
	}
	// The console's polled output may still be draining: a FIFO's worth
	// goes in only when the FIFO is empty, else the ready interrupt
	// starts the transfer.
	if (!(sc->sc_hwflags & COM_HW_NO_TXPRELOAD) &&
	    (CSR_READ_1(&sc->sc_regs, COM_REG_LSR) & LSR_TXRDY)) {
		// With 40 bytes and a FIFO of 16, 16 go out now, leaving sc_tbc at 24 and sc_tba 16 bytes
		// further on.
		int k = n < (int)sc->sc_fifolen ? n : (int)sc->sc_fifolen;
		for (int i = 0; i < k; i++)
			CSR_WRITE_1(&sc->sc_regs, COM_REG_TXDATA, sc->sc_tba[i]);
		sc->sc_tbc -= k;
		sc->sc_tba += k;
	}
	splx(ss);
	splx(s);
}

namespace {

void
com_cnput(void *arg, int c)
{
	com_polled_putc((struct com_regs *)arg, c);
}

} // namespace

// Before a kernel line on the console: sends what the port's terminal has
// queued while its output runs, so that the line does not land inside a
// program's. The run under way is the driver's own at splserial; the rest
// of the queue needs the terminal lock, and while that is held (by the
// context the console interrupted) the run alone goes first. A stopped or
// flow-controlled port, or one whose parameters change after the run,
// keeps its bytes. At splserial.
void
com_tty_cndrain(struct com_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	if (!tty_cnrunning(tp) || !COM_ISALIVE(sc) || sc->sc_heldchange || sc->sc_tx_stopped)
		return;
	struct com_regs *regsp = &sc->sc_regs;
	// Count and pointer advance together, so the bytes sent here are not sent again when the
	// interrupt continues the run.
	for (; sc->sc_tbc > 0; sc->sc_tbc--)
		com_polled_putc(regsp, *sc->sc_tba++);
	(void)tty_cndrain(tp, sc->sc_tba, &sc->sc_tx_flushed, com_cnput, regsp);
}

void
comstop(struct tty *tp, int flag)
{
	struct com_softc *sc = (struct com_softc *)tp->t_softc;
	int s = splserial();
	if (tp->t_state & TTYS_BUSY) {
		// Both counts go to zero, or a run parked for a register change would resume after the
		// stop. TTYS_BUSY stays set until comsoft sees the run complete.
		sc->sc_tbc = 0;
		sc->sc_heldtbc = 0;
		// On a plain stop the unsent bytes remain queued and comsoft removes only those sent. On a
		// flush the queue is emptied by others, and this flag makes comsoft leave it alone.
		if (!(tp->t_state & TTYS_STOPPED))
			sc->sc_tx_flushed = true;
	}
	splx(s);
}

// The soft interrupt.

void
comsoft(void *arg)
{
	struct com_softc *sc = (struct com_softc *)arg;
	struct tty *tp = sc->sc_tty;
	if (!COM_ISALIVE(sc) || tp == nullptr)
		return;

	if (sc->sc_rx_ready) {
		// Cleared before the ring is examined, so that a character arriving from here on can raise
		// it again.
		sc->sc_rx_ready = false;
		int (*rint)(int, struct tty *) = tp->t_ldisc->l_rint;
		uint8_t *get = sc->sc_rbget;
		u_int cc, scc;
		int s = splserial();
		// Takes the number of filled slots once; later arrivals wait for the next pass. cc counts
		// down as slots are consumed, and scc keeps the starting value.
		scc = cc = com_rbuf_size - sc->sc_rbavail;
		splx(s);
		if (cc == com_rbuf_size) {
			sc->sc_floods++;
			if (sc->sc_errors++ == 0)
				callout_schedule(&sc->sc_diag_callout, 60 * hz);
		}
		// No one has the line open, so the input is dropped by skipping all filled slots. One
		// subtraction is enough for the wrap, as cc is at most a full ring: offset 4000 plus 100
		// slots is 4200, which becomes 104.
		if (!(tp->t_state & TTYS_ISOPEN)) {
			get += cc * 2;
			if (get >= sc->sc_ebuf)
				get -= com_rbuf_size * 2;
			cc = 0;
		} else {
			while (cc > 0) {
				int code = get[0];
				uint8_t lsr = get[1];
				if (lsr & (LSR_OE | LSR_BI | LSR_FE | LSR_PE)) {
					if (lsr & LSR_OE) {
						sc->sc_overflows++;
						if (sc->sc_errors++ == 0)
							callout_schedule(&sc->sc_diag_callout, 60 * hz);
					}
					// A break is passed up as a framing error, so the line discipline sees TTY_FE
					// for both.
					if (lsr & (LSR_BI | LSR_FE))
						code |= TTY_FE;
					if (lsr & LSR_PE)
						code |= TTY_PE;
				}
				if ((*rint)(code, tp) == -1) {
					// The terminal asked for input to stop, so the refused character and those
					// after it stay in the ring until comhwiflow unblocks and reschedules.
					if (sc->sc_rx_flags & RX_TTY_BLOCKED) {
						sc->sc_rx_flags |= RX_TTY_OVERFLOWED;
						break;
					}
					// Nowhere to keep the rest.
					get += cc * 2;
					if (get >= sc->sc_ebuf)
						get -= com_rbuf_size * 2;
					cc = 0;
					break;
				}
				get += 2;
				if (get >= sc->sc_ebuf)
					get = sc->sc_rbuf;
				cc--;
			}
		}
		if (cc != scc) {
			// The consumed slots are handed back: with 300 at the start and 100 left, sc_rbavail
			// grows by 200. The pointer moves before the space is announced.
			sc->sc_rbget = get;
			s = splserial();
			cc = sc->sc_rbavail += scc - cc;
			// With flow control, 1536 free slots are needed before the sender is released, so the
			// line does not toggle at each character. Without it the mark is 0 and the test always
			// passes.
			if (cc >= sc->sc_r_lowat) {
				if (sc->sc_rx_flags & RX_IBUF_OVERFLOWED) {
					sc->sc_rx_flags &= ~RX_IBUF_OVERFLOWED;
					sc->sc_ier |= IER_ERXRDY;
					CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, sc->sc_ier);
				}
				if (sc->sc_rx_flags & RX_IBUF_BLOCKED) {
					sc->sc_rx_flags &= ~RX_IBUF_BLOCKED;
					com_hwiflow(sc);
				}
			}
			splx(s);
		}
	}

	if (sc->sc_st_check) {
		int s = splserial();
		// The accumulated changes, the status and the flag are taken as one unit at splserial, so
		// an edge arriving later is kept for the next pass.
		uint8_t delta = sc->sc_msr_delta;
		sc->sc_msr_delta = 0;
		uint8_t msr = sc->sc_msr;
		sc->sc_st_check = false;
		splx(s);
		if (delta & sc->sc_msr_dcd)
			(void)(*tp->t_ldisc->l_modem)(tp, (msr & MSR_DCD) != 0);
		// The gating line is CTS or, with MDMBUF, carrier. sc_tx_stopped must be cleared before
		// the restart, because comstart refuses to run while it is set.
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
		mutex_spin_enter(&tty_lock);
		// The busy bit has to go before l_start, or comstart would return without sending the
		// rest.
		tp->t_state &= ~TTYS_BUSY;
		// Normally the distance from the queue's head to sc_tba is the number of bytes sent, and
		// that many are removed. After a flush that distance no longer describes the queue, so
		// removal is skipped once.
		if (sc->sc_tx_flushed)
			sc->sc_tx_flushed = false;
		else
			ndflush(&tp->t_outq, (int)(sc->sc_tba - tp->t_outq.cl_first));
		(*tp->t_ldisc->l_start)(tp);
		mutex_spin_exit(&tty_lock);
	}
}

// The device.

int
comopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	if (sc == nullptr || !(sc->sc_hwflags & COM_HW_DEV_OK) || sc->sc_rbuf == nullptr ||
	    (!sc->sc_enabled && sc->enable == nullptr))
		return ENXIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;

	// Set-up runs only for the first opener. If another is open or waiting for carrier, the line
	// keeps its parameters and the ring its contents.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		if (!sc->sc_enabled) {
			if (sc->enable(sc) != 0)
				return EIO;
			sc->sc_enabled = true;
		}
		int s = splserial();
		com_config(sc);
		sc->sc_ier = IER_ERXRDY | IER_ERLS;
		if (!ISLOCAL(sc, tp))
			sc->sc_ier |= IER_EMSC;
		if (sc->sc_type == COM_TYPE_PXA2x0)
			sc->sc_ier |= IER_EUART | IER_ERXTOUT;
		CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, sc->sc_ier);
		// Reads the starting modem status, so that comparam can give the line discipline the
		// present carrier state before any edge occurs.
		sc->sc_msr = CSR_READ_1(&sc->sc_regs, COM_REG_MSR);
		// A fresh pulse capture, both carrier edges allowed.
		mutex_spin_enter(&timecounter_lock);
		memset(&sc->sc_pps_state, 0, sizeof(sc->sc_pps_state));
		sc->sc_pps_state.ppscap = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR;
		pps_init(&sc->sc_pps_state);
		mutex_spin_exit(&timecounter_lock);
		splx(s);

		struct termios t = {};
		// The console keeps the rate and flags it was brought up with, so its output stays
		// readable across an open.
		if (sc->sc_hwflags & COM_HW_CONSOLE) {
			t.c_ospeed = comcons_info.rate;
			t.c_cflag = comcons_info.cflag;
		} else {
			t.c_ospeed = 9600;
			t.c_cflag = CREAD | CS8 | HUPCL;
		}
		t.c_ispeed = t.c_ospeed;
		if (sc->sc_swflags & TIOCFLAG_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & TIOCFLAG_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & TIOCFLAG_MDMBUF)
			t.c_cflag |= MDMBUF;
		// Force the registers to be loaded.
		tp->t_ospeed = 0;
		sc->sc_ospeed = 0;
		(void)comparam(tp, &t);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		ttychars(tp);
		ttsetwater(tp);

		s = splserial();
		com_modem(sc, 1);
		// Ring pointers, free count and receive flags are reset together with the chip's stale
		// input, at splserial so that no interrupt stores a character halfway through.
		sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
		sc->sc_rbavail = com_rbuf_size;
		com_iflush(sc);
		sc->sc_rx_flags = 0;
		com_hwiflow(sc);
		splx(s);
	}

	int error = ttyopen(tp, (minor(dev) & COMDIALOUT_MASK) != 0, (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	// Undoes the set-up only when nobody else has the line open or is waiting for it.
	if (error && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		com_shutdown(sc);
		com_power_off(sc);
	}
	return error;
}

int
comclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	// An opener still waiting for carrier keeps the port powered and configured.
	if (COM_ISALIVE(sc) && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		com_shutdown(sc);
		com_power_off(sc);
	}
	return 0;
}

int
com_detach(struct com_softc *sc, int)
{
	const int s = splserial();
	// Goes first, so that COM_ISALIVE fails and reads, writes and new output are refused during
	// the rest of the teardown.
	sc->sc_hwflags &= ~COM_HW_DEV_OK;
	splx(s);
	if (sc->sc_unit >= 0 && sc->sc_unit < COM_MAXUNITS && com_units[sc->sc_unit] == sc)
		com_units[sc->sc_unit] = nullptr;
	if (com_console_softc == sc)
		com_console_softc = nullptr;
	struct tty *tp = sc->sc_tty;
	// Reporting carrier loss hangs up the open line.
	if (tp != nullptr && (tp->t_state & TTYS_ISOPEN))
		(*tp->t_ldisc->l_modem)(tp, 0);
	if (sc->sc_enabled && sc->disable != nullptr) {
		sc->disable(sc);
		sc->sc_enabled = false;
	}
	return 0;
}

// Suspended, the UART raises no interrupt; one pending is read away.
// A card's UART switched off answers nothing, so it is left alone.
bool
com_suspend(device_t self, const pmf_qual_t *)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	if (!COM_ISALIVE(sc))
		return true;
	CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, 0);
	(void)CSR_READ_1(&sc->sc_regs, COM_REG_IIR);
	return true;
}

bool
com_resume(device_t self, const pmf_qual_t *)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	if (!COM_ISALIVE(sc))
		return true;
	const int s = splserial();
	// The softc fields hold the wanted settings, so they can be loaded again after the chip lost
	// them.
	com_loadchannelregs(sc);
	splx(s);
	return true;
}

// At shutdown the FIFO is turned off, so that what comes next finds the
// UART as after reset.
bool
com_cleanup(device_t self, int)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	if (COM_ISALIVE(sc) && (sc->sc_hwflags & COM_HW_FIFO))
		CSR_WRITE_1(&sc->sc_regs, COM_REG_FIFO, 0);
	return true;
}

int
comread(dev_t dev, struct uio *uio, int flag)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	if (sc == nullptr || !COM_ISALIVE(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_read)(sc->sc_tty, uio, flag);
}

int
comwrite(dev_t dev, struct uio *uio, int flag)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	if (sc == nullptr || !COM_ISALIVE(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_write)(sc->sc_tty, uio, flag);
}

int
compoll(dev_t dev, int events, struct lwp *l)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	// poll returns an event mask rather than an error number, so a dead port shows up as a
	// hang-up.
	if (sc == nullptr || !COM_ISALIVE(sc))
		return POLLHUP;
	return (*sc->sc_tty->t_ldisc->l_poll)(sc->sc_tty, events, l);
}

struct tty *
comtty(dev_t dev)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	return sc != nullptr ? sc->sc_tty : nullptr;
}

int
comioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct com_softc *sc = com_lookup(COMUNIT(dev));
	if (sc == nullptr)
		return ENXIO;
	if (!COM_ISALIVE(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	// The line discipline gets the command first, then the generic tty code, then the driver;
	// EPASSTHROUGH means not handled and moves it on.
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
	int s = splserial();
	switch (cmd) {
	case TIOCSBRK:
		com_break(sc, 1);
		break;
	case TIOCCBRK:
		com_break(sc, 0);
		break;
	case TIOCSDTR:
		com_modem(sc, 1);
		break;
	case TIOCCDTR:
		com_modem(sc, 0);
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		// Storing the flags does not touch the line. The CLOCAL, CRTSCTS and MDMBUF flags are
		// applied by the next first open, the soft-carrier flag by the next comparam.
		sc->sc_swflags = *(int *)data;
		break;
	case TIOCMSET:
	case TIOCMBIS:
	case TIOCMBIC:
		tiocm_to_com(sc, cmd, *(int *)data);
		break;
	case TIOCMGET:
		*(int *)data = com_to_tiocm(sc);
		break;
	case PPS_IOC_CREATE:
	case PPS_IOC_DESTROY:
	case PPS_IOC_GETPARAMS:
	case PPS_IOC_SETPARAMS:
	case PPS_IOC_GETCAP:
	case PPS_IOC_FETCH:
		mutex_spin_enter(&timecounter_lock);
		error = pps_ioctl(cmd, data, &sc->sc_pps_state);
		mutex_spin_exit(&timecounter_lock);
		break;
	case TIOCDCDTIMESTAMP: {
		// The last carrier assert, in seconds and microseconds.
		mutex_spin_enter(&timecounter_lock);
		// Copied under the lock so that seconds and nanoseconds belong to the same edge; the
		// conversion then runs without it.
		const struct pps_time t = sc->sc_pps_state.ppsinfo.assert_tu;
		mutex_spin_exit(&timecounter_lock);
		struct dcd_timestamp *ts = (struct dcd_timestamp *)data;
		// The seconds are joined from a high and a low 32-bit half, and nanoseconds are cut to
		// microseconds: 1,500,999 becomes 1500.
		ts->tv_sec = (int64_t)((uint64_t)(uint32_t)t.sec_hi << 32 | t.sec_lo);
		ts->tv_usec = t.nsec / 1000;
		break;
	}
	default:
		error = EPASSTHROUGH;
		break;
	}
	splx(s);
	return error;
}

// The initialisers are positional, so their order must match the members of cdevsw.
const struct cdevsw com_cdevsw = {
	comopen, comclose, comread, comwrite, comioctl, comstop, comtty, compoll,
	nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(com, nullptr, &com_cdevsw);
