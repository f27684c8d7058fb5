// The PrimeCell UARTs (PL010, PL011) as terminals and as the console. The
// hard interrupt only moves bytes between the UART and the ring or the
// transmit run under the unit's spin lock; the soft interrupt hands them
// to the line discipline. Terminal semantics stay in the tty layer.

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
#include "sys/timetc.h"
#include "sys/poll.h"
#include "sys/tty.h"
#include "sys/syslog.h"
#include "sys/bus.h"
#include "dev/cons.h"
#include "dev/ic/plcomreg.h"
#include "dev/ic/plcomvar.h"

// Runs the UARTs with interrupts for terminals and by polling for the console. Input goes from
// plcomintr into a ring of byte and error pairs, and plcomsoft feeds it to the line discipline.
// Output starts in plcomstart, which points at a stretch of the terminal's own queue; plcomintr
// sends it in chunks and plcomsoft removes it and starts the next. Line settings that change
// during a run are held until plcomintr reaches its end. The unit lock sc_lock guards the register
// copies and the counts shared with the interrupt, and plcom_alive gates the entry points until
// attachment has finished.
extern int hz;

// Both marks count free ring entries, not used ones. The far end is held off when fewer than 512
// are free and let go once at least 1536 are; the gap keeps the line from flapping.
u_int plcom_rbuf_hiwat = 512;
u_int plcom_rbuf_lowat = 1536;
int plcomcnspeed = 115200;
tcflag_t plcomcnmode = CREAD | CS8 | HUPCL;

struct plcom_softc *plcom_console_softc;

namespace {

constexpr int PLCOM_MAXUNITS = 4;
// Software flags (the flag ioctls).
enum : int {
	TIOCFLAG_SOFTCAR = 0x01,
	TIOCFLAG_CLOCAL = 0x02,
	TIOCFLAG_CRTSCTS = 0x04,
	TIOCFLAG_MDMBUF = 0x08,
};
constexpr uint32_t PLCOMDIALOUT_MASK = 0x80000;

struct plcom_softc *plcom_units[PLCOM_MAXUNITS];

// The console's own copy of its port and settings.
struct {
	struct plcom_instance pi;
	int rate, frequency;
	tcflag_t cflag;
	int unit;
	bool attached;
} plcomcons_info;

int plcomcngetc(dev_t);
void plcomcnputc(dev_t, int);
void plcomcnpollc(dev_t, int);

struct consdev plcomcons = {
	nullptr, nullptr, plcomcngetc, plcomcnputc, plcomcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

struct cnm_state plcom_cnm_state;

// Byte registers of a port that takes only 32-bit accesses are read and
// written as the word that holds them.
inline uint32_t
pread(const struct plcom_instance *pi, bus_size_t reg)
{
	// A register at offset 5 is read as the word at 4 shifted right by 8. The bytes above it in
	// the word come along in the result.
	if (pi->pi_flags & PLC_FLAG_32BIT_ACCESS)
		return bus_space_read_4(pi->pi_iot, pi->pi_ioh, reg & ~3u) >> ((reg & 3) * 8);
	return bus_space_read_1(pi->pi_iot, pi->pi_ioh, reg);
}

inline void
pwrite(const struct plcom_instance *pi, bus_size_t reg, uint32_t v)
{
	if (pi->pi_flags & PLC_FLAG_32BIT_ACCESS) {
		if ((reg & 3) == 0) {
			bus_space_write_4(pi->pi_iot, pi->pi_ioh, reg, v);
			return;
		}
		// The neighbours in the word are preserved by reading it first: a write of 0x12 at offset
		// 5 replaces bits 8 to 15 of the word at 4. An offset on a word boundary takes the branch
		// above and stores the whole value without a read.
		const bus_size_t w = reg & ~3u;
		const u_int sh = (reg & 3) * 8;
		uint32_t x = bus_space_read_4(pi->pi_iot, pi->pi_ioh, w);
		x = (x & ~(0xffu << sh)) | ((v & 0xff) << sh);
		bus_space_write_4(pi->pi_iot, pi->pi_ioh, w, x);
		return;
	}
	bus_space_write_1(pi->pi_iot, pi->pi_ioh, reg, (uint8_t)v);
}

inline void
pwrite4(const struct plcom_instance *pi, bus_size_t reg, uint32_t v)
{
	bus_space_write_4(pi->pi_iot, pi->pi_ioh, reg, v);
}

inline uint32_t
pread4(const struct plcom_instance *pi, bus_size_t reg)
{
	return bus_space_read_4(pi->pi_iot, pi->pi_ioh, reg);
}

uint8_t
cflag2lcr(tcflag_t cflag)
{
	uint8_t lcr = 0;
	switch (cflag & CSIZE) {
	case CS5: lcr |= PL01X_LCR_5BITS; break;
	case CS6: lcr |= PL01X_LCR_6BITS; break;
	case CS7: lcr |= PL01X_LCR_7BITS; break;
	case CS8: lcr |= PL01X_LCR_8BITS; break;
	}
	// PARENB alone gives even parity, which needs EPS; with PARODD the enable bit stands alone.
	// The FIFO bit isn't part of the result, so whoever writes the register adds it.
	if (cflag & PARENB)
		lcr |= (cflag & PARODD) ? PL01X_LCR_PEN : PL01X_LCR_PEN | PL01X_LCR_EPS;
	if (cflag & CSTOPB)
		lcr |= PL01X_LCR_STP2;
	return lcr;
}

// PL010: the rounded ratio x of frequency / 16 to speed, refused when the
// speed it gives is more than 3.0 % off (in tenths of a percent); the
// 12-bit register takes x - 1.
int
pl010comspeed(long speed, long frequency)
{
	if (speed <= 0)
		return -1;
	// Doubling, adding one and halving rounds to the nearest. At 14745600 Hz and 115200 baud x is
	// 8 and 7 is returned; at 1843200 Hz and 76800 baud x is 2, the real speed is 25 % low, and
	// the rate is refused.
	const long x = ((frequency / 16) * 2 / speed + 1) / 2;
	if (x <= 0)
		return -1;
	const int64_t err =
	    (((int64_t)frequency * 1000 / 16) * 2 / ((int64_t)speed * x) + 1) / 2 - 1000;
	if (err > 30 || err < -30)
		return -1;
	return x - 1 <= 0xfff ? (int)(x - 1) : -1;
}

// PLCOM_HW_DEV_OK is set as the last step of attachment, so an interrupt or a call that comes
// earlier finds the port not alive and leaves it alone.
bool
plcom_alive(const struct plcom_softc *sc)
{
	return sc->enabled && (sc->sc_hwflags & PLCOM_HW_DEV_OK);
}

// The UART takes up a new divisor when its line control register is written, so that write has to
// follow this call, as it does in both callers.
void
plcom_load_divisor(const struct plcom_instance *pi, uint32_t div)
{
	if (pi->pi_type == PLCOM_TYPE_PL011) {
		// The divisor is fixed point with six fraction bits: 833 is stored as 13 and 1.
		pwrite4(pi, pl011com_ibrd, div >> 6);
		pwrite4(pi, pl011com_fbrd, div & 0x3f);
	} else {
		pwrite(pi, plcom_dlbl, div & 0xff);
		pwrite(pi, plcom_dlbh, (div >> 8) & 0xff);
	}
}

// Sets up a port polled: off, divisor, line, on; no interrupts.
int
plcominit(const struct plcom_instance *pi, int rate, int frequency, tcflag_t cflag)
{
	if (pi->pi_type == PLCOM_TYPE_PL011) {
		// The speed is checked before a register is touched, so a refused rate leaves the port
		// running as it was.
		const int div = pl011comspeed(rate, frequency);
		if (div < 0)
			return EINVAL;
		pwrite4(pi, pl011com_cr, 0);
		plcom_load_divisor(pi, (uint32_t)div);
		pwrite4(pi, pl011com_lcrh, cflag2lcr(cflag) | PL01X_LCR_FEN);
		pwrite4(pi, pl011com_imsc, 0);
		pwrite4(pi, pl011com_icr, 0x7ff);
		pwrite4(pi, pl011com_cr, PL011_CR_UARTEN | PL011_CR_TXE | PL011_CR_RXE |
		    PL011_CR_DTR | PL011_CR_RTS);
		return 0;
	}
	if (pi->pi_type != PLCOM_TYPE_PL010)
		return EINVAL;
	const int div = pl010comspeed(rate, frequency);
	if (div < 0)
		return EINVAL;
	pwrite(pi, plcom_cr, 0);
	plcom_load_divisor(pi, (uint32_t)div);
	pwrite(pi, plcom_lcr, cflag2lcr(cflag) | PL01X_LCR_FEN);
	pwrite(pi, plcom_cr, PL010_CR_UARTEN);
	return 0;
}

int
plcomcngetc(dev_t dev)
{
	const struct plcom_instance *pi = &plcomcons_info.pi;
	int s = splserial();
	// This waits without a time limit until a key arrives.
	while (pread(pi, plcom_fr) & PL01X_FR_RXFE)
		continue;
	const int c = (int)(pread(pi, plcom_dr) & 0xff);
	// In the debugger the keys are its own input, so they aren't matched against the sequence that
	// enters it.
	if (!db_active)
		cn_check_magic(dev, c, &plcom_cnm_state);
	splx(s);
	return c;
}

// The next console character starts a line.
bool plcom_cn_linestart = true;

void
plcom_polled_putc(const struct plcom_instance *pi, int c)
{
	// After 150000 polls the byte is written even if the FIFO still reads full, so a stuck
	// transmitter can cost a character but can't hang the kernel's output.
	for (int timo = 150000; (pread(pi, plcom_fr) & PL01X_FR_TXFF) && --timo > 0;)
		continue;
	pwrite(pi, plcom_dr, (uint8_t)c);
}

void
plcom_cnput(void *arg, int c)
{
	plcom_polled_putc((const struct plcom_instance *)arg, c);
}

// Before a kernel line on the console: sends what the port's terminal has
// queued while its output runs, so that the line does not land inside a
// program's: the run under way, then, when the terminal lock is free, the
// rest of the queue. A stopped or flow-controlled port, or one whose
// parameters change after the run, keeps its bytes. At splserial.
void
plcom_cndrain(struct plcom_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	// The lock is only tried, because the message may come from code that already holds it;
	// waiting would then deadlock. If it is taken, the queued bytes simply stay for the interrupt
	// path.
	if (!tty_cnrunning(tp) || !plcom_alive(sc) || !mutex_tryenter(&sc->sc_lock))
		return;
	if (sc->sc_heldchange || sc->sc_tx_stopped) {
		mutex_spin_exit(&sc->sc_lock);
		return;
	}
	const struct plcom_instance *pi = &sc->sc_pi;
	// Pointer and count advance together, so the next transmit interrupt finds the run used up and
	// ends it as usual, and plcomsoft still works out from sc_tba how much to remove.
	for (; sc->sc_tbc > 0; sc->sc_tbc--)
		plcom_polled_putc(pi, *sc->sc_tba++);
	// The unit lock is dropped before the terminal's queue is handled: plcomstart takes it with
	// tty_lock held, so the terminal lock comes first in the order.
	mutex_spin_exit(&sc->sc_lock);
	(void)tty_cndrain(tp, sc->sc_tba, &sc->sc_tx_flushed, plcom_cnput, (void *)pi);
}

void
plcomcnputc(dev_t, int c)
{
	int s = splserial();
	// A kernel line goes out after the bytes a program has already
	// written to the console's terminal, never inside one of its lines.
	struct plcom_softc *sc = plcom_console_softc;
	// Draining needs locks and a consistent terminal queue, neither of which can be counted on
	// after a panic or inside the debugger.
	if (plcom_cn_linestart && sc != nullptr && panicstr == nullptr && !db_active)
		plcom_cndrain(sc);
	plcom_cn_linestart = c == '\n' || c == '\r';
	plcom_polled_putc(&plcomcons_info.pi, c);
	splx(s);
}

// A polled read takes the console's keys itself. The receive interrupt
// would take those arriving while it echoes the last one and, with no
// terminal open, drop them, so it is off until the read ends.
void
plcomcnpollc(dev_t, int on)
{
	struct plcom_softc *sc = plcom_console_softc;
	if (sc == nullptr || !sc->enabled)
		return;
	int s = splserial();
	// Only the hardware register is masked. sc_imsc and sc_cr keep the enabled state, so writing
	// them back at the end of the read restores it.
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011)
		pwrite4(&sc->sc_pi, pl011com_imsc,
		    on ? sc->sc_imsc & ~(uint32_t)(PL011_INT_RX | PL011_INT_RT) : sc->sc_imsc);
	else
		pwrite(&sc->sc_pi, plcom_cr,
		    on ? sc->sc_cr & ~(uint32_t)(PL010_CR_RIE | PL010_CR_RTIE) : sc->sc_cr);
	splx(s);
}

int plcomparam(struct tty *, struct termios *);
void plcomstart(struct tty *);
int plcomhwiflow(struct tty *, int);

// The control register with the modem-control outputs in it.
void
plcom_set_cr(struct plcom_softc *sc)
{
	struct plcom_instance *pi = &sc->sc_pi;
	if (pi->pi_type == PLCOM_TYPE_PL011) {
		// The PL011 has DTR and RTS at bits 10 and 11 of its control register, hence the shift by
		// ten. Its interrupt enables live in a separate register and aren't affected.
		sc->sc_cr = (sc->sc_cr & ~(PL011_CR_DTR | PL011_CR_RTS)) |
		    (uint32_t)sc->sc_mcr_active << 10;
		pwrite4(pi, pl011com_cr, sc->sc_cr);
	} else {
		pwrite(pi, plcom_cr, sc->sc_cr);
		// The PL010's control register doesn't carry these outputs, so they go to a hook supplied
		// by the board; with no hook the change stays in the software copy.
		if (sc->sc_set_mcr != nullptr)
			sc->sc_set_mcr(sc->sc_set_mcr_arg, device_unit(sc->sc_dev), sc->sc_mcr_active);
	}
}

// The PL010 keeps its interrupt enables in the control register, so sc_cr has to hold the complete
// value, the UART enable included, whenever this runs.
void
plcom_set_intr(struct plcom_softc *sc)
{
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011)
		pwrite4(&sc->sc_pi, pl011com_imsc, sc->sc_imsc);
	else
		pwrite(&sc->sc_pi, plcom_cr, sc->sc_cr);
}

void
plcom_rx_intr(struct plcom_softc *sc, bool on)
{
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011) {
		if (on)
			sc->sc_imsc |= PL011_INT_RX | PL011_INT_RT;
		else
			sc->sc_imsc &= ~(PL011_INT_RX | PL011_INT_RT);
	} else {
		if (on)
			sc->sc_cr |= PL010_CR_RIE | PL010_CR_RTIE;
		else
			sc->sc_cr &= ~(PL010_CR_RIE | PL010_CR_RTIE);
	}
	plcom_set_intr(sc);
}

void
plcom_tx_intr(struct plcom_softc *sc, bool on)
{
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011) {
		if (on)
			sc->sc_imsc |= PL011_INT_TX;
		else
			sc->sc_imsc &= ~PL011_INT_TX;
	} else {
		if (on)
			sc->sc_cr |= PL010_CR_TIE;
		else
			sc->sc_cr &= ~PL010_CR_TIE;
	}
	plcom_set_intr(sc);
}

void
plcom_loadchannelregs(struct plcom_softc *sc)
{
	struct plcom_instance *pi = &sc->sc_pi;
	plcom_load_divisor(pi, sc->sc_ratediv);
	pwrite(pi, pi->pi_type == PLCOM_TYPE_PL011 ? pl011com_lcrh : plcom_lcr,
	    sc->sc_lcr | (sc->sc_fifo ? (uint32_t)PL01X_LCR_FEN : 0u));
	// sc_mcr is the state asked for and sc_mcr_active the one on the wires. They can differ while
	// a change is held, and this is where they meet again.
	sc->sc_mcr_active = sc->sc_mcr;
	plcom_set_cr(sc);
	plcom_set_intr(sc);
}

// A change now, or when the running transmission ends.
void
plcom_regs_change(struct plcom_softc *sc)
{
	// A change already held needs no more work, since the load reads the latest sc_ fields when it
	// happens. Going on would also overwrite the saved count with the zero put in sc_tbc.
	if (sc->sc_heldchange)
		return;
	if (sc->sc_tx_busy) {
		// Zeroing the count makes the run look finished. With 100 bytes left, sc_heldtbc becomes
		// 100; the next transmit interrupt loads the registers and puts the 100 back, and sc_tba
		// still points at the first unsent byte.
		sc->sc_heldtbc = sc->sc_tbc;
		sc->sc_tbc = 0;
		sc->sc_heldchange = true;
	} else {
		plcom_loadchannelregs(sc);
	}
}

void
plcom_modem(struct plcom_softc *sc, int onoff)
{
	// There is no hang-up line when DTR serves as flow control, as under MDMBUF.
	if (sc->sc_mcr_dtr == 0)
		return;
	if (onoff)
		sc->sc_mcr |= sc->sc_mcr_dtr;
	else
		sc->sc_mcr &= (uint8_t)~sc->sc_mcr_dtr;
	// While a change is held, only the wanted state moves; plcom_loadchannelregs brings it to the
	// wires later.
	if (!sc->sc_heldchange) {
		sc->sc_mcr_active = sc->sc_mcr;
		plcom_set_cr(sc);
	}
}

void
plcom_hwiflow(struct plcom_softc *sc)
{
	if (sc->sc_mcr_rts == 0)
		return;
	// Either reason is enough to drop the line, and it rises only when both are gone. The active
	// copy is changed even during a held change, because holding off the far end can't wait for
	// the output to finish.
	if (sc->sc_rx_flags & (PLCOM_RX_TTY_BLOCKED | PLCOM_RX_IBUF_BLOCKED)) {
		sc->sc_mcr &= (uint8_t)~sc->sc_mcr_rts;
		sc->sc_mcr_active &= (uint8_t)~sc->sc_mcr_rts;
	} else {
		sc->sc_mcr |= sc->sc_mcr_rts;
		sc->sc_mcr_active |= sc->sc_mcr_rts;
	}
	plcom_set_cr(sc);
}

// A receiver that never runs dry (a stuck line) is given up on, and said.
// A carrier edge stamped as a pulse when the capture mode asks for that
// edge. Under the unit lock.
void
plcom_pps_carrier(struct plcom_softc *sc, bool on)
{
	// timecounter_lock is taken inside the unit lock, here as in plcomioctl; the reverse order
	// elsewhere could deadlock.
	mutex_spin_enter(&timecounter_lock);
	if (sc->sc_pps_state.ppsparam.mode & (on ? PPS_CAPTUREASSERT : PPS_CAPTURECLEAR)) {
		pps_capture(&sc->sc_pps_state);
		pps_event(&sc->sc_pps_state, on ? PPS_CAPTUREASSERT : PPS_CAPTURECLEAR);
	}
	mutex_spin_exit(&timecounter_lock);
}

// A fresh capture, both carrier edges allowed, none asked for yet.
void
plcom_pps_reset(struct plcom_softc *sc)
{
	mutex_spin_enter(&timecounter_lock);
	memset(&sc->sc_pps_state, 0, sizeof(sc->sc_pps_state));
	sc->sc_pps_state.ppscap = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR;
	pps_init(&sc->sc_pps_state);
	mutex_spin_exit(&timecounter_lock);
}

void
plcom_iflush(struct plcom_softc *sc)
{
	// The bound matters because plcomopen calls this with the spin lock held.
	constexpr int PLCOM_IFLUSH_READS = 50000;
	int n = 0;
	u_int c = 0xffff;
	for (; n < PLCOM_IFLUSH_READS && !(pread(&sc->sc_pi, plcom_fr) & PL01X_FR_RXFE); n++)
		c = pread(&sc->sc_pi, plcom_dr) & 0xff;
	if (n == PLCOM_IFLUSH_READS)
		aprint_error(": %s timeout %02x\n", "plcom_iflush", c);
}

void
plcomdiag(void *arg)
{
	struct plcom_softc *sc = (struct plcom_softc *)arg;
	mutex_spin_enter(&sc->sc_lock);
	// The counters are copied and cleared under the lock and logged after it, since the log may
	// print through this very port. Clearing sc_errors lets the next error schedule a new report,
	// so errors are summed up over a minute instead of being logged one by one.
	const u_int overflows = sc->sc_overflows, floods = sc->sc_floods;
	sc->sc_overflows = 0;
	sc->sc_floods = 0;
	sc->sc_errors = 0;
	mutex_spin_exit(&sc->sc_lock);
	log(LOG_WARNING, "%s: %u silo overflow%s, %u ibuf flood%s\n", device_xname(sc->sc_dev),
	    overflows, overflows == 1 ? "" : "s", floods, floods == 1 ? "" : "s");
}

void
plcom_shutdown(struct plcom_softc *sc)
{
	struct tty *tp = sc->sc_tty;
	mutex_spin_enter(&sc->sc_lock);
	// Marking the ring as blocked drops the flow-control line, if one is in use, so the far end
	// stops sending before the port goes down.
	sc->sc_rx_flags |= PLCOM_RX_IBUF_BLOCKED;
	plcom_hwiflow(sc);
	sc->sc_lcr &= (uint8_t)~PL01X_LCR_BRK;
	plcom_pps_reset(sc);
	plcom_regs_change(sc);
	mutex_spin_exit(&sc->sc_lock);
	// DTR stays low for a second so that the far end notices the hang-up. The lock is released
	// around the wait because kpause sleeps.
	if (tp->t_cflag & HUPCL) {
		mutex_spin_enter(&sc->sc_lock);
		plcom_modem(sc, 0);
		mutex_spin_exit(&sc->sc_lock);
		(void)kpause("plcomcls", false, hz, nullptr);
	}
	mutex_spin_enter(&sc->sc_lock);
	// The console keeps receiving; another port is switched off, with
	// its receive enables left for the next open.
	const bool console = (sc->sc_hwflags & PLCOM_HW_CONSOLE) != 0;
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011) {
		sc->sc_cr = (sc->sc_cr & ~(uint32_t)PL011_CR_UARTEN) | PL011_CR_TXE | PL011_CR_RXE |
		    (console ? (uint32_t)PL011_CR_UARTEN : 0u);
		sc->sc_imsc = PL011_INT_RX | PL011_INT_RT;
		plcom_set_cr(sc);
	} else {
		sc->sc_cr = PL010_CR_RIE | PL010_CR_RTIE | (console ? (uint32_t)PL010_CR_UARTEN : 0u);
	}
	plcom_set_intr(sc);
	mutex_spin_exit(&sc->sc_lock);
	// A port without the hook stays marked as enabled and can be opened again without being
	// powered up.
	if (sc->disable != nullptr) {
		if (!sc->enabled)
			panic("plcom_shutdown: not enabled?");
		(*sc->disable)(sc);
		sc->enabled = false;
	}
}

int
PLCOMUNIT(dev_t dev)
{
	// The low 19 bits are the unit and the next one marks the dial-out device: minor 0x80001 is
	// unit 1 opened for dialling out.
	return (int)(minor(dev) & 0x7ffff);
}

void plcomsoft(void *arg);

} // namespace

int
pl011comspeed(long speed, long frequency)
{
	if (speed <= 0 || frequency <= 0)
		return -1;
	// frequency / (16 * speed) with its 6-bit fraction rounded to the
	// nearest; a fraction that rounds up to 64 carries into the integer.
	const int64_t step = 16 * (int64_t)speed;
	// At 24000000 Hz and 115200 baud the integer part is 13 and rem is 38400. rem * 8 / speed is
	// twice the fraction in 64ths, here 2, which rounds to 1; the result is 13 * 64 + 1 = 833.
	const int64_t rem = frequency % step;
	const int64_t div = (frequency / step << 6) + (rem * 8 / speed + 1) / 2;
	// The integer part must fit its 16-bit register and can't be zero, so speeds too high or too
	// low for the clock are refused.
	if ((div >> 6) <= 0 || (div >> 6) > 0xffff)
		return -1;
	return (int)div;
}

struct plcom_softc *
plcom_lookup(int unit)
{
	return unit >= 0 && unit < PLCOM_MAXUNITS ? plcom_units[unit] : nullptr;
}

int
plcomcnattach(struct plcom_instance *pi, int rate, int frequency, tcflag_t cflag, int unit)
{
	if (pi->pi_type != PLCOM_TYPE_PL010 && pi->pi_type != PLCOM_TYPE_PL011)
		return EINVAL;
	// The default size is also stored in the caller's structure, before the copy is made, so both
	// agree on what is mapped.
	if (pi->pi_size == 0)
		pi->pi_size = pi->pi_type == PLCOM_TYPE_PL011 ? 4096 : 256;
	plcomcons_info.pi = *pi;
	// A handle that is already set is used as it is; otherwise the mapping goes into the console's
	// copy and the caller's handle stays zero.
	if (plcomcons_info.pi.pi_ioh == 0 &&
	    bus_space_map(pi->pi_iot, pi->pi_iobase, pi->pi_size, 0, &plcomcons_info.pi.pi_ioh) != 0)
		return ENOMEM;
	const int res = plcominit(&plcomcons_info.pi, rate, frequency, cflag);
	if (res)
		return res;
	// The console switches over only after the port has been set up, so a refused speed leaves the
	// previous console in place.
	cn_tab = &plcomcons;
	cn_init_magic(&plcom_cnm_state);
	cn_set_magic(CNS_BREAK_STR);
	plcomcons_info.rate = rate;
	plcomcons_info.frequency = frequency;
	plcomcons_info.cflag = cflag;
	plcomcons_info.unit = unit;
	return 0;
}

// Whether (iot, iobase) is the console's port, before a unit has taken it
// over; its handle then comes with the answer.
int
plcom_is_console(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t *ioh)
{
	if (plcomcons_info.attached || iot == nullptr || iot != plcomcons_info.pi.pi_iot ||
	    iobase != plcomcons_info.pi.pi_iobase)
		return 0;
	if (ioh != nullptr)
		*ioh = plcomcons_info.pi.pi_ioh;
	return 1;
}

void
plcomcndetach(void)
{
	struct plcom_instance *pi = &plcomcons_info.pi;
	if (pi->pi_iot != nullptr && pi->pi_ioh != 0)
		bus_space_unmap(pi->pi_iot, pi->pi_ioh, pi->pi_size);
	// With the tag cleared, a second call skips the unmapping and plcom_is_console no longer
	// matches.
	pi->pi_iot = nullptr;
	plcomcons_info.pi.pi_iobase = 0;
	plcomcons_info.pi.pi_ioh = 0;
	plcom_console_softc = nullptr;
	if (cn_tab == &plcomcons)
		cn_tab = nullptr;
}

void
plcom_attach_subr(struct plcom_softc *sc)
{
	struct plcom_instance *pi = &sc->sc_pi;

	if (pi->pi_type != PLCOM_TYPE_PL010 && pi->pi_type != PLCOM_TYPE_PL011) {
		aprint_error("Unknown plcom type: %d\n", pi->pi_type);
		return;
	}
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_HIGH);
	callout_init(&sc->sc_diag_callout, 0);
	callout_setfunc(&sc->sc_diag_callout, plcomdiag, sc);
	// With no hook to power it, the port counts as enabled from the start; otherwise plcomopen
	// sets this after the hook succeeds.
	if (sc->enable == nullptr)
		sc->enabled = true;

	const bool console = cn_tab == &plcomcons && pi->pi_iot == plcomcons_info.pi.pi_iot &&
	    pi->pi_iobase == plcomcons_info.pi.pi_iobase;
	if (console) {
		sc->sc_hwflags |= PLCOM_HW_CONSOLE;
		plcom_console_softc = sc;
		delay(1000);
	}
	// A length of 1 makes the transmit paths send a single byte per interrupt.
	sc->sc_fifolen = (sc->sc_hwflags & PLCOM_HW_TXFIFO_DISABLE) ? 1 :
	    pi->pi_type == PLCOM_TYPE_PL011 ? PL011_FIFOLEN : PL010_FIFOLEN;
	sc->sc_fifo = true;
	sc->sc_hwflags |= PLCOM_HW_FIFO;
	aprint_normal(": %s\n", pi->pi_type == PLCOM_TYPE_PL011 ? "PL011" : "PL010");
	if (sc->sc_hwflags & PLCOM_HW_TXFIFO_DISABLE)
		aprint_normal_dev(sc->sc_dev, "txfifo disabled\n");

	const int unit = device_unit(sc->sc_dev);
	if (unit >= 0 && unit < PLCOM_MAXUNITS)
		plcom_units[unit] = sc;

	struct tty *tp = tty_alloc();
	tp->t_oproc = plcomstart;
	tp->t_param = plcomparam;
	tp->t_hwiflow = plcomhwiflow;
	tp->t_softc = sc;
	sc->sc_rbuf = (uint8_t *)kmem_alloc(plcom_rbuf_size * 2, KM_NOSLEEP);
	// KM_NOSLEEP may fail. The unit is then already in the table, but with sc_rbuf null and
	// PLCOM_HW_DEV_OK unset plcomopen answers ENXIO.
	if (sc->sc_rbuf == nullptr) {
		aprint_error_dev(sc->sc_dev, "unable to allocate ring buffer\n");
		tty_free(tp);
		return;
	}
	sc->sc_tty = tp;
	// Each entry is two bytes, the character and its error bits, so the buffer is twice
	// plcom_rbuf_size long while sc_rbavail counts entries. sc_ebuf is one past the end, where the
	// pointers wrap.
	sc->sc_ebuf = sc->sc_rbuf + plcom_rbuf_size * 2;
	sc->sc_rbget = sc->sc_rbput = sc->sc_rbuf;
	sc->sc_rbavail = plcom_rbuf_size;
	tty_attach(tp);

	if (console) {
		const int maj = cdevsw_lookup_major(&plcom_cdevsw);
		tp->t_dev = plcomcons.cn_dev = makedev((uint32_t)maj, (uint32_t)unit);
		aprint_normal_dev(sc->sc_dev, "console\n");
		plcomcons_info.attached = true;
	}
	// The handler must exist before the receive interrupt is enabled below, since plcomintr
	// schedules it.
	sc->sc_si = softint_establish(SOFTINT_SERIAL, plcomsoft, sc);

	// The console keeps its line as set up and takes input by interrupt.
	mutex_spin_enter(&sc->sc_lock);
	if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011) {
		// The control register is read back, not rebuilt, so a console keeps the enables plcominit
		// gave it.
		sc->sc_cr = pread4(pi, pl011com_cr);
		sc->sc_imsc = console ? PL011_INT_RX | PL011_INT_RT : 0;
		pwrite4(pi, pl011com_icr, 0x7ff);
	} else {
		sc->sc_cr = PL010_CR_UARTEN | (console ? PL010_CR_RIE | PL010_CR_RTIE : 0);
	}
	if (console) {
		sc->sc_mcr = sc->sc_mcr_active = PL01X_MCR_DTR | PL01X_MCR_RTS;
		sc->sc_lcr = cflag2lcr(plcomcons_info.cflag);
	}
	plcom_set_intr(sc);
	mutex_spin_exit(&sc->sc_lock);
	sc->sc_hwflags |= PLCOM_HW_DEV_OK;
}

namespace {

int
plcomparam(struct tty *tp, struct termios *t)
{
	struct plcom_softc *sc = (struct plcom_softc *)tp->t_softc;
	if (!plcom_alive(sc))
		return EIO;
	// The UART has one divisor for both directions, so an input speed must be zero or equal to the
	// output speed.
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	// Speed 0 hangs up: carrier (DTR and RTS) off, the divisor as it is.
	if (t->c_ospeed == 0) {
		mutex_spin_enter(&sc->sc_lock);
		sc->sc_mcr &= (uint8_t)~(PL01X_MCR_DTR | PL01X_MCR_RTS);
		if (!sc->sc_heldchange) {
			sc->sc_mcr_active = sc->sc_mcr;
			plcom_set_cr(sc);
		}
		mutex_spin_exit(&sc->sc_lock);
		tp->t_ospeed = 0;
		tp->t_ispeed = 0;
		tp->t_cflag = t->c_cflag;
		return 0;
	}
	const int div = sc->sc_pi.pi_type == PLCOM_TYPE_PL011 ?
	    pl011comspeed(t->c_ospeed, sc->sc_frequency) :
	    pl010comspeed(t->c_ospeed, sc->sc_frequency);
	if (div < 0)
		return EINVAL;
	// The caller's settings are altered so that loss of carrier or a last close doesn't hang up a
	// console or a soft-carrier line.
	if ((sc->sc_swflags & TIOCFLAG_SOFTCAR) || (sc->sc_hwflags & PLCOM_HW_CONSOLE)) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~HUPCL;
	}
	// Unchanged settings skip the reload, which would otherwise disturb the line. plcomopen zeroes
	// sc_ratediv to get past this test.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag && sc->sc_ratediv != 0)
		return 0;

	// A break in progress is part of the line register and has to survive a change of format.
	const uint8_t lcr = (uint8_t)(cflag2lcr(t->c_cflag) | (sc->sc_lcr & PL01X_LCR_BRK));
	mutex_spin_enter(&sc->sc_lock);
	sc->sc_lcr = lcr;
	// With CLOCAL or MDMBUF, zero here means that carrier changes aren't reported to the line
	// discipline.
	sc->sc_msr_dcd = (t->c_cflag & (CLOCAL | MDMBUF)) ? 0 : (uint8_t)PL01X_FR_DCD;
	// The flags choose what each line does. CRTSCTS uses RTS to hold off input and CTS to gate
	// output; MDMBUF uses DTR and DCD for the same, leaving no hang-up line. Otherwise DTR and RTS
	// rise and fall together as the modem control and nothing gates output.
	if (t->c_cflag & CRTSCTS) {
		sc->sc_mcr_dtr = PL01X_MCR_DTR;
		sc->sc_mcr_rts = PL01X_MCR_RTS;
		sc->sc_msr_cts = PL01X_FR_CTS;
	} else if (t->c_cflag & MDMBUF) {
		sc->sc_mcr_dtr = 0;
		sc->sc_mcr_rts = PL01X_MCR_DTR;
		sc->sc_msr_cts = PL01X_FR_DCD;
	} else {
		sc->sc_mcr_dtr = PL01X_MCR_DTR | PL01X_MCR_RTS;
		sc->sc_mcr_rts = 0;
		sc->sc_msr_cts = 0;
	}
	sc->sc_msr_mask = sc->sc_msr_cts | sc->sc_msr_dcd;
	// A speed after a hang-up brings the carrier back.
	if (tp->t_ospeed == 0)
		sc->sc_mcr |= sc->sc_mcr_dtr;
	sc->sc_ratediv = (uint32_t)div;
	tp->t_ispeed = t->c_ospeed;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	plcom_regs_change(sc);
	if (t->c_cflag & CHWFLOW) {
		sc->sc_r_hiwat = plcom_rbuf_hiwat;
		sc->sc_r_lowat = plcom_rbuf_lowat;
	} else {
		// Zero marks switch ring flow control off: the free count can't be below 0, so input is
		// never blocked, and it always satisfies the release test.
		sc->sc_r_hiwat = 0;
		sc->sc_r_lowat = 0;
		if (sc->sc_rx_flags & PLCOM_RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= (uint8_t)~PLCOM_RX_TTY_OVERFLOWED;
			softint_schedule(sc->sc_si);
		}
		if (sc->sc_rx_flags & (PLCOM_RX_TTY_BLOCKED | PLCOM_RX_IBUF_BLOCKED)) {
			sc->sc_rx_flags &= (uint8_t)~(PLCOM_RX_TTY_BLOCKED | PLCOM_RX_IBUF_BLOCKED);
			plcom_hwiflow(sc);
		}
	}
	mutex_spin_exit(&sc->sc_lock);

	(void)(*tp->t_ldisc->l_modem)(tp, (sc->sc_msr & PL01X_FR_DCD) || sc->sc_msr_dcd == 0);
	// Once flow control is off, plcomsoft no longer watches the line that would clear this flag,
	// so stopped output has to be restarted here.
	if (!(t->c_cflag & CHWFLOW) && sc->sc_tx_stopped) {
		sc->sc_tx_stopped = false;
		mutex_spin_enter(&tty_lock);
		plcomstart(tp);
		mutex_spin_exit(&tty_lock);
	}
	return 0;
}

int
plcomhwiflow(struct tty *tp, int block)
{
	struct plcom_softc *sc = (struct plcom_softc *)tp->t_softc;
	// Zero tells the terminal layer that no hardware line can hold the sender off; 1 means the
	// request was carried out.
	if (!plcom_alive(sc) || sc->sc_mcr_rts == 0)
		return 0;
	mutex_spin_enter(&sc->sc_lock);
	if (block) {
		sc->sc_rx_flags |= PLCOM_RX_TTY_BLOCKED;
	} else {
		// Input that the line discipline refused is still in the ring. Without this push it would
		// wait there until another character arrived.
		if (sc->sc_rx_flags & PLCOM_RX_TTY_OVERFLOWED) {
			sc->sc_rx_flags &= (uint8_t)~PLCOM_RX_TTY_OVERFLOWED;
			sc->sc_rx_ready = true;
			softint_schedule(sc->sc_si);
		}
		sc->sc_rx_flags &= (uint8_t)~PLCOM_RX_TTY_BLOCKED;
	}
	plcom_hwiflow(sc);
	mutex_spin_exit(&sc->sc_lock);
	return 1;
}

void
plcomstart(struct tty *tp)
{
	struct plcom_softc *sc = (struct plcom_softc *)tp->t_softc;
	if (!plcom_alive(sc))
		return;
	int s = spltty();
	// One run at a time: TTYS_BUSY stays set until plcomsoft has removed the last run from the
	// queue. ttypull returns zero when there is nothing to send.
	if (tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED) || sc->sc_tx_stopped ||
	    !ttypull(tp)) {
		splx(s);
		return;
	}
	// Only bytes that lie together at the head of the queue are taken; where the queue's storage
	// breaks, the rest forms the next run.
	const int n = ndqb(&tp->t_outq, 0);
	mutex_spin_enter(&sc->sc_lock);
	// sc_tba points into the terminal's queue itself, so the bytes must stay there until the run
	// is over.
	sc->sc_tba = tp->t_outq.cl_first;
	sc->sc_tbc = (u_int)n;
	tp->t_state |= TTYS_BUSY;
	sc->sc_tx_busy = true;
	sc->sc_tx_flushed = false;
	// The first chunk goes in now; the transmit interrupt asks for the
	// rest.
	plcom_tx_intr(sc, true);
	// With a FIFO length of 16 and 100 bytes queued, 16 go in here and 84 are left for the
	// interrupt.
	const u_int k = sc->sc_tbc < sc->sc_fifolen ? sc->sc_tbc : sc->sc_fifolen;
	for (u_int i = 0; i < k; i++)
		pwrite(&sc->sc_pi, plcom_dr, sc->sc_tba[i]);
	sc->sc_tbc -= k;
	sc->sc_tba += k;
	mutex_spin_exit(&sc->sc_lock);
	splx(s);
}

void
plcomstop(struct tty *tp, int flag)
{
	struct plcom_softc *sc = (struct plcom_softc *)tp->t_softc;
	mutex_spin_enter(&sc->sc_lock);
	if (tp->t_state & TTYS_BUSY) {
		// Clearing both counts ends the run at the next transmit interrupt, even when a held
		// change had put the remainder aside.
		sc->sc_tbc = 0;
		sc->sc_heldtbc = 0;
		// A flush, unlike a stop, discards the queue, so plcomsoft must not remove the sent bytes
		// from it again. After a stop it removes those already sent and the rest stay queued.
		if (!(tp->t_state & TTYS_STOPPED))
			sc->sc_tx_flushed = true;
	}
	mutex_spin_exit(&sc->sc_lock);
}

void
plcomsoft(void *arg)
{
	struct plcom_softc *sc = (struct plcom_softc *)arg;
	struct tty *tp = sc->sc_tty;
	if (!plcom_alive(sc) || tp == nullptr)
		return;

	if (sc->sc_rx_ready) {
		sc->sc_rx_ready = false;
		int (*rint)(int, struct tty *) = tp->t_ldisc->l_rint;
		uint8_t *get = sc->sc_rbget;
		mutex_spin_enter(&sc->sc_lock);
		u_int scc, cc;
		// The used count is fixed under the lock. Entries the interrupt adds during the loop lie
		// beyond it and set sc_rx_ready again, so the loop itself can run without the lock.
		scc = cc = plcom_rbuf_size - sc->sc_rbavail;
		mutex_spin_exit(&sc->sc_lock);
		if (cc == plcom_rbuf_size) {
			sc->sc_floods++;
			if (sc->sc_errors++ == 0)
				callout_schedule(&sc->sc_diag_callout, 60 * hz);
		}
		// With nobody to read it, the input is dropped by moving the read pointer past it, with
		// the same wrap as below.
		if (!(tp->t_state & TTYS_ISOPEN)) {
			get += cc * 2;
			if (get >= sc->sc_ebuf)
				get -= plcom_rbuf_size * 2;
			cc = 0;
		} else {
			while (cc > 0) {
				int code = get[0];
				const uint8_t rsr = get[1];
				// An overrun is only counted, since the byte beside it is still good. Break and
				// framing errors both reach the line discipline as TTY_FE.
				if (rsr & (RSR_OE | RSR_BE | RSR_FE | RSR_PE)) {
					if (rsr & RSR_OE) {
						sc->sc_overflows++;
						if (sc->sc_errors++ == 0)
							callout_schedule(&sc->sc_diag_callout, 60 * hz);
					}
					if (rsr & (RSR_BE | RSR_FE))
						code |= TTY_FE;
					if (rsr & RSR_PE)
						code |= TTY_PE;
				}
				// A refusal while the terminal is blocking input keeps this entry and those after
				// it for plcomhwiflow to push later. Without such a block, the remaining entries
				// are thrown away.
				if ((*rint)(code, tp) == -1) {
					if (sc->sc_rx_flags & PLCOM_RX_TTY_BLOCKED) {
						sc->sc_rx_flags |= PLCOM_RX_TTY_OVERFLOWED;
						break;
					}
					get += cc * 2;
					if (get >= sc->sc_ebuf)
						get -= plcom_rbuf_size * 2;
					cc = 0;
					break;
				}
				get += 2;
				if (get >= sc->sc_ebuf)
					get = sc->sc_rbuf;
				cc--;
			}
		}
		// Space goes back to the interrupt only after the entries have been used. If 100 were
		// taken and 40 remain, sc_rbavail grows by 60.
		if (cc != scc) {
			sc->sc_rbget = get;
			mutex_spin_enter(&sc->sc_lock);
			cc = sc->sc_rbavail += scc - cc;
			if (cc >= sc->sc_r_lowat) {
				// A ring that filled up had its receive interrupt turned off in plcomintr; with
				// enough space again, it goes back on.
				if (sc->sc_rx_flags & PLCOM_RX_IBUF_OVERFLOWED) {
					sc->sc_rx_flags &= (uint8_t)~PLCOM_RX_IBUF_OVERFLOWED;
					plcom_rx_intr(sc, true);
				}
				if (sc->sc_rx_flags & PLCOM_RX_IBUF_BLOCKED) {
					sc->sc_rx_flags &= (uint8_t)~PLCOM_RX_IBUF_BLOCKED;
					plcom_hwiflow(sc);
				}
			}
			mutex_spin_exit(&sc->sc_lock);
		}
	}

	if (sc->sc_st_check) {
		mutex_spin_enter(&sc->sc_lock);
		// The changes are taken and cleared in one locked step, so that an edge arriving
		// afterwards raises a new check.
		const uint8_t delta = sc->sc_msr_delta;
		sc->sc_msr_delta = 0;
		const uint8_t msr = sc->sc_msr;
		sc->sc_st_check = false;
		mutex_spin_exit(&sc->sc_lock);
		if (delta & sc->sc_msr_dcd)
			(void)(*tp->t_ldisc->l_modem)(tp, (msr & PL01X_FR_DCD) != 0);
		if (delta & sc->sc_msr_cts) {
			// The level decides, not the number of edges: if the line dropped and came back before
			// this ran, output just starts again.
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
		tp->t_state &= ~TTYS_BUSY;
		// Without a flush, the distance sc_tba has moved from the head of the queue is what was
		// sent, and that much is removed. Clearing TTYS_BUSY first lets l_start begin the next
		// run.
		if (sc->sc_tx_flushed)
			sc->sc_tx_flushed = false;
		else
			ndflush(&tp->t_outq, (int)(sc->sc_tba - tp->t_outq.cl_first));
		(*tp->t_ldisc->l_start)(tp);
		mutex_spin_exit(&tty_lock);
	}
}

int
plcomopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	if (sc == nullptr || !(sc->sc_hwflags & PLCOM_HW_DEV_OK) || sc->sc_rbuf == nullptr)
		return ENXIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;

	// The port is set up only for the first opener; later ones, and those waiting for carrier,
	// share its settings.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		// A board that powers the port gets its hook before the first use.
		if (sc->enable != nullptr) {
			if ((*sc->enable)(sc) != 0) {
				printf("%s: device enable failed\n", device_xname(sc->sc_dev));
				return EIO;
			}
			sc->enabled = true;
		}
		mutex_spin_enter(&sc->sc_lock);
		if (sc->sc_pi.pi_type == PLCOM_TYPE_PL011) {
			sc->sc_imsc = PL011_INT_RX | PL011_INT_RT;
			sc->sc_cr |= PL011_CR_UARTEN | PL011_CR_TXE | PL011_CR_RXE;
		} else {
			sc->sc_cr = PL010_CR_UARTEN | PL010_CR_RIE | PL010_CR_RTIE;
		}
		plcom_set_cr(sc);
		plcom_set_intr(sc);
		// The current line state is the reference for the edges plcomintr detects and gives
		// plcomparam the carrier level to report.
		sc->sc_msr = (uint8_t)pread(&sc->sc_pi, plcom_fr);
		plcom_pps_reset(sc);
		mutex_spin_exit(&sc->sc_lock);

		struct termios t = {};
		// A console reopens with the rate and format it was attached with, so its boot messages
		// and its terminal use the same line settings.
		if (sc->sc_hwflags & PLCOM_HW_CONSOLE) {
			t.c_ospeed = plcomcons_info.rate;
			t.c_cflag = plcomcons_info.cflag;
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
		sc->sc_ratediv = 0;
		(void)plcomparam(tp, &t);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		ttychars(tp);
		ttsetwater(tp);

		mutex_spin_enter(&sc->sc_lock);
		plcom_modem(sc, 1);
		// Ring and FIFO are emptied together, so the new opener doesn't receive input from before
		// the open.
		sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
		sc->sc_rbavail = plcom_rbuf_size;
		plcom_iflush(sc);
		sc->sc_rx_flags = 0;
		plcom_hwiflow(sc);
		mutex_spin_exit(&sc->sc_lock);
	}

	int error = ttyopen(tp, (minor(dev) & PLCOMDIALOUT_MASK) != 0, (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	// A failed open shuts the port only if no one else has it open or is waiting in open for
	// carrier.
	if (error && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		plcom_shutdown(sc);
	return error;
}

int
plcomclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	if (plcom_alive(sc) && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0)
		plcom_shutdown(sc);
	return 0;
}

int
plcomread(dev_t dev, struct uio *uio, int flag)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	// A port switched off by its last close also ends here, since its disable hook clears the
	// enabled state.
	if (sc == nullptr || !plcom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_read)(sc->sc_tty, uio, flag);
}

int
plcomwrite(dev_t dev, struct uio *uio, int flag)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	if (sc == nullptr || !plcom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_write)(sc->sc_tty, uio, flag);
}

int
plcompoll(dev_t dev, int events, struct lwp *l)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	if (sc == nullptr || !plcom_alive(sc))
		return POLLHUP;
	return (*sc->sc_tty->t_ldisc->l_poll)(sc->sc_tty, events, l);
}

struct tty *
plcomtty(dev_t dev)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	return sc != nullptr ? sc->sc_tty : nullptr;
}

int
plcomioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct plcom_softc *sc = plcom_lookup(PLCOMUNIT(dev));
	if (sc == nullptr)
		return ENXIO;
	if (!plcom_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	// Line discipline and terminal layer each get the command first; EPASSTHROUGH means that it
	// wasn't theirs.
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
	mutex_spin_enter(&sc->sc_lock);
	switch (cmd) {
	case TIOCSBRK:
		sc->sc_lcr |= PL01X_LCR_BRK;
		plcom_regs_change(sc);
		break;
	case TIOCCBRK:
		sc->sc_lcr &= (uint8_t)~PL01X_LCR_BRK;
		plcom_regs_change(sc);
		break;
	case TIOCSDTR:
		plcom_modem(sc, 1);
		break;
	case TIOCCDTR:
		plcom_modem(sc, 0);
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		// Most of these flags take effect at the next first open, when plcomopen turns them into
		// control flags.
		sc->sc_swflags = *(int *)data;
		break;
	case TIOCMGET: {
		int bits = 0;
		// The outputs are reported as they are on the wires, which may lag behind sc_mcr while a
		// change is held.
		if (sc->sc_mcr_active & PL01X_MCR_DTR)
			bits |= TIOCM_DTR;
		if (sc->sc_mcr_active & PL01X_MCR_RTS)
			bits |= TIOCM_RTS;
		const uint8_t msr = sc->sc_msr;
		if (msr & PL01X_FR_DCD)
			bits |= TIOCM_CD;
		if (msr & PL01X_FR_CTS)
			bits |= TIOCM_CTS;
		if (msr & PL01X_FR_DSR)
			bits |= TIOCM_DSR;
		*(int *)data = bits | TIOCM_LE;
		break;
	}
	case TIOCMSET:
	case TIOCMBIS:
	case TIOCMBIC: {
		const int arg = *(int *)data;
		uint8_t bits = 0;
		if (arg & TIOCM_DTR)
			bits |= PL01X_MCR_DTR;
		if (arg & TIOCM_RTS)
			bits |= PL01X_MCR_RTS;
		// TIOCMSET replaces both outputs, while the other two set or clear just the ones named:
		// with DTR on, TIOCMBIS of RTS leaves both on and TIOCMSET of RTS turns DTR off.
		if (cmd == TIOCMSET)
			sc->sc_mcr = (uint8_t)((sc->sc_mcr & ~(PL01X_MCR_DTR | PL01X_MCR_RTS)) | bits);
		else if (cmd == TIOCMBIS)
			sc->sc_mcr |= bits;
		else
			sc->sc_mcr &= (uint8_t)~bits;
		if (!sc->sc_heldchange) {
			sc->sc_mcr_active = sc->sc_mcr;
			plcom_set_cr(sc);
		}
		break;
	}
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
		// Capture switches to the carrier's rising edge; the answer is
		// the last one, in seconds and microseconds.
		mutex_spin_enter(&timecounter_lock);
		sc->sc_pps_state.ppsparam.mode =
		    (sc->sc_pps_state.ppsparam.mode & ~PPS_CAPTURECLEAR) | PPS_CAPTUREASSERT;
		const struct pps_time t = sc->sc_pps_state.ppsinfo.assert_tu;
		mutex_spin_exit(&timecounter_lock);
		struct dcd_timestamp *ts = (struct dcd_timestamp *)data;
		// The seconds come in two halves: a high part of 1 and a low part of 5 make 4294967301.
		// The cast to unsigned keeps the high half from being sign-extended before the shift.
		ts->tv_sec = (int64_t)((uint64_t)(uint32_t)t.sec_hi << 32 | t.sec_lo);
		// Division truncates, so 1999 ns is reported as 1 us.
		ts->tv_usec = t.nsec / 1000;
		break;
	}
	default:
		error = EPASSTHROUGH;
		break;
	}
	mutex_spin_exit(&sc->sc_lock);
	return error;
}

} // namespace

const struct cdevsw plcom_cdevsw = {
	plcomopen, plcomclose, plcomread, plcomwrite, plcomioctl, plcomstop, plcomtty,
	plcompoll, nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(plcom, nullptr, &plcom_cdevsw);

// At 10 us a try, this limits the wait with the lock held to about 40 us per interrupt.
constexpr int PLCOM_STUCK_RX_RESETS = 4;

// Moves what the UART has into the ring and feeds the transmit run.
int
plcomintr(void *arg)
{
	struct plcom_softc *sc = (struct plcom_softc *)arg;
	struct plcom_instance *pi = &sc->sc_pi;
	if (!plcom_alive(sc))
		return 0;
	mutex_spin_enter(&sc->sc_lock);
	const bool pl011 = pi->pi_type == PLCOM_TYPE_PL011;
	uint32_t iir = pl011 ? pread4(pi, pl011com_mis) : pread(pi, plcom_iir);
	// Returning 0 says the interrupt wasn't this port's, which matters on a shared line.
	if (iir == 0) {
		mutex_spin_exit(&sc->sc_lock);
		return 0;
	}
	const uint32_t rx_bits = pl011 ? (uint32_t)(PL011_INT_RX | PL011_INT_RT | PL011_INT_OE) :
	    (uint32_t)(PL010_IIR_RX | PL010_IIR_RT);
	const uint32_t tx_bits = pl011 ? (uint32_t)PL011_INT_TX : (uint32_t)PL010_IIR_TX;
	const uint32_t ms_bits = pl011 ? (uint32_t)PL011_INT_MSMASK : (uint32_t)PL010_IIR_MS;
	// The sources are acknowledged before they are served, so an event that arrives during the
	// work raises a new interrupt.
	if (pl011)
		pwrite4(pi, pl011com_icr, iir);

	// A receive interrupt with nothing to take (the FIFO empty, or the
	// ring full) is one the UART holds by mistake: it is cleared by
	// turning the UART off for 10 us. A few tries per call, not forever.
	const uint32_t rx_bit = pl011 ? (uint32_t)PL011_INT_RX : (uint32_t)PL010_IIR_RX;
	for (int reset = 0; reset < PLCOM_STUCK_RX_RESETS && (iir & rx_bit) &&
	    ((pread(pi, plcom_fr) & PL01X_FR_RXFE) || sc->sc_rbavail == 0);
	    reset++) {
		if (pl011)
			pwrite4(pi, pl011com_cr, 0);
		else
			pwrite(pi, plcom_cr, 0);
		delay(10);
		plcom_set_cr(sc);
		iir = pl011 ? pread4(pi, pl011com_mis) : pread(pi, plcom_iir);
		if (pl011)
			pwrite4(pi, pl011com_icr, iir);
	}

	if (iir & rx_bits) {
		uint8_t *put = sc->sc_rbput;
		u_int cc = sc->sc_rbavail;
		while (cc > 0 && !(pread(pi, plcom_fr) & PL01X_FR_RXFE)) {
			uint32_t dr = pl011 ? pread4(pi, plcom_dr) : pread(pi, plcom_dr);
			// The PL011 delivers the error bits with the data: 0x141 is the byte 0x41 with error
			// bits 0x1. The PL010 has a separate status register, read after the byte and cleared
			// by a write so that the error isn't charged to the next one.
			uint8_t rsr = pl011 ? (uint8_t)((dr >> 8) & 0xf) : (uint8_t)pread(pi, plcom_rsr);
			if (!pl011 && rsr != 0)
				pwrite(pi, plcom_rsr, 0);
			// A break on the console goes only to the check for the debugger sequence. It takes no
			// ring entry, so cc stays as it is.
			if ((rsr & RSR_BE) && (sc->sc_hwflags & PLCOM_HW_CONSOLE)) {
				cn_check_magic(sc->sc_tty->t_dev, CNC_BREAK, &plcom_cnm_state);
				continue;
			}
			if (sc->sc_hwflags & PLCOM_HW_CONSOLE)
				cn_check_magic(sc->sc_tty->t_dev, (int)(dr & 0xff), &plcom_cnm_state);
			put[0] = (uint8_t)dr;
			put[1] = rsr;
			put += 2;
			if (put >= sc->sc_ebuf)
				put = sc->sc_rbuf;
			cc--;
		}
		sc->sc_rbput = put;
		sc->sc_rbavail = cc;
		// While the terminal refuses input there is no point in waking plcomsoft for more;
		// plcomhwiflow sets the flag when the block ends.
		if (!(sc->sc_rx_flags & PLCOM_RX_TTY_OVERFLOWED))
			sc->sc_rx_ready = true;
		// Close to full: hold the far end off; full: stop taking input
		// (what still comes is lost in the FIFO, counted as overruns).
		if (!(sc->sc_rx_flags & PLCOM_RX_IBUF_BLOCKED) && cc < sc->sc_r_hiwat) {
			sc->sc_rx_flags |= PLCOM_RX_IBUF_BLOCKED;
			plcom_hwiflow(sc);
		}
		if (cc == 0) {
			sc->sc_rx_flags |= PLCOM_RX_IBUF_OVERFLOWED;
			plcom_rx_intr(sc, false);
		}
	}

	if (iir & ms_bits) {
		const uint8_t msr = (uint8_t)pread(pi, plcom_fr) &
		    (PL01X_FR_CTS | PL01X_FR_DSR | PL01X_FR_DCD);
		// The exclusive-or leaves the lines that changed since the last look, so a pulse too short
		// to be seen here makes no difference.
		const uint8_t delta = msr ^ sc->sc_msr;
		sc->sc_msr = msr;
		if (delta & PL01X_FR_DCD)
			plcom_pps_carrier(sc, (msr & PL01X_FR_DCD) != 0);
		if (delta & sc->sc_msr_mask) {
			// Changes add up until plcomsoft collects them, so two interrupts before it runs don't
			// lose the first one's lines.
			sc->sc_msr_delta |= delta;
			sc->sc_st_check = true;
		}
		if (!pl011)
			pwrite(pi, plcom_iir, 0);
	}

	if (iir & tx_bits) {
		// The shortened run has ended, so the new settings are loaded now and the saved count
		// comes back. The test below then goes on with the remaining bytes in the same interrupt.
		if (sc->sc_heldchange) {
			plcom_loadchannelregs(sc);
			sc->sc_heldchange = false;
			sc->sc_tbc = sc->sc_heldtbc;
			sc->sc_heldtbc = 0;
		}
		if (sc->sc_tbc > 0) {
			const u_int n = sc->sc_tbc < sc->sc_fifolen ? sc->sc_tbc : sc->sc_fifolen;
			for (u_int i = 0; i < n; i++)
				pwrite(pi, plcom_dr, sc->sc_tba[i]);
			sc->sc_tbc -= n;
			sc->sc_tba += n;
		} else if (sc->sc_tx_busy) {
			// With no bytes left the transmit interrupt is turned off, or it would keep firing;
			// plcomstart enables it for the next run.
			plcom_tx_intr(sc, false);
			sc->sc_tx_busy = false;
			sc->sc_tx_done = true;
		} else {
			plcom_tx_intr(sc, false);
		}
	}
	mutex_spin_exit(&sc->sc_lock);
	// One soft interrupt covers whichever of the three kinds of work is pending, since plcomsoft
	// checks each flag.
	if (sc->sc_rx_ready || sc->sc_st_check || sc->sc_tx_done)
		softint_schedule(sc->sc_si);
	return 1;
}
