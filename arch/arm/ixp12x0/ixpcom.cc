// The IXP12x0's UART as a terminal and as the console. The hard interrupt
// moves bytes between the FIFOs and the ring or the transmit window; the
// soft interrupt hands them to the line discipline. The whole line set-up,
// the interrupt enables and the divisor included, lives in one control
// register that the interrupt masking rewrites too: ixpcom_cr holds what
// the driver set, and every write leaves out what the masking suppresses.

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
#include "sys/bus.h"
#include "dev/cons.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"
#include "arch/arm/ixp12x0/ixpcomvar.h"

// Drives the UART from two sides that share the softc at splserial. For output, ixpcomstart points
// the transmit window at the first run of the terminal's queue, ixpcomintr feeds it to the FIFO,
// and ixpcomsoft drops the sent bytes and starts the next run. For input, ixpcomintr fills a ring
// of two-byte entries that ixpcomsoft empties. The console routines poll the registers through
// their own handle, so they work before the device attaches.
uint32_t ixpcom_cr;
uint32_t ixpcom_imask;
struct ixpcom_softc *ixpcom_sc;

namespace {

constexpr uint32_t IE_BITS = CR_RIE | CR_XIE;
// What a parameter change keeps of the control register: the enable,
// the break and the interrupt enables.
constexpr uint32_t CR_KEEP = 0xFC00FF91;
// UART enable, the CR_DSS bits that cflag2cr gives for CS8, and divisor 5: 230400 / (5 + 1) =
// 38400 baud.
constexpr uint32_t CR_ATTACH = 0x000500E0;
constexpr u_int IFLUSH_MAX = 50000;

enum : uint8_t {
	RX_TTY_BLOCKED = 0x01,
	RX_TTY_OVERFLOWED = 0x02,
	// The ring is full and CR_RIE is off; ixpcomsoft turns it on again once it has freed entries.
	RX_IBUF_OVERFLOWED = 0x08,
};

// The console's own way to the registers, usable while there is no softc. The speed and flags are
// kept for ixpcomopen, which applies them at the first open of the console port.
struct ixpcom_cons {
	bus_space_tag_t	iot;
	bus_space_handle_t ioh;
	bus_addr_t	baseaddr;
	int		ospeed;
	tcflag_t	cflag;
	bool		attached;
} ixpcomcn_sc;

struct cnm_state ixpcom_cnm_state;

int ixpcomcngetc(dev_t);
void ixpcomcnputc(dev_t, int);
void ixpcomcnpollc(dev_t, int);

struct consdev ixpcomcons = {
	nullptr, nullptr, ixpcomcngetc, ixpcomcnputc, ixpcomcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

inline uint32_t
rd(struct ixpcom_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

// IXPCOM_HW_DEV_OK is set as the last step of ixpcom_attach_subr, so a port whose ring could not
// be allocated fails this test.
bool
ixpcom_alive(const struct ixpcom_softc *sc)
{
	return sc != nullptr && (sc->sc_hwflags & IXPCOM_HW_DEV_OK) != 0;
}

// Whether the key completes the magic sequence: such a key is the
// console layer's, not input.
bool
magic_check(dev_t dev, int key)
{
	bool done = false;
	if (cn_isconsole(dev) && ixpcom_cnm_state.cnm_magic != nullptr) {
		// Read before cn_check_magic, which moves cnm_state on. The low bits hold the key expected
		// and the bits from CNS_SHIFT what follows it; keys in the middle of a sequence therefore
		// still count as input.
		const u_short e = ixpcom_cnm_state.cnm_magic[ixpcom_cnm_state.cnm_state];
		done = key == (e & CNC_KEYMASK) && (e >> CNS_SHIFT) == CNS_TERM;
	}
	cn_check_magic(dev, key, &ixpcom_cnm_state);
	return done;
}

// The interrupt enables come from sc_ie, whatever ixpcom_cr held. While the controller masks the
// UART, ixpcom_imask keeps both enables out of the register, but ixpcom_cr still records them, so
// unmasking restores them. Callers keep the UART interrupt out.
void
ixpcom_set_cr(struct ixpcom_softc *sc)
{
	ixpcom_cr = (ixpcom_cr & ~IE_BITS) | sc->sc_ie;
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, IXPCOM_CR, ixpcom_cr & ~ixpcom_imask);
}

// A control-register change now, or at the next transmit interrupt while
// a transmission runs (the byte in flight goes out as it started). The
// change waits in the softc: ixpcom_cr is what the register holds, which
// the interrupt masking writes back at any time.
void
ixpcom_cr_change(struct ixpcom_softc *sc, uint32_t cr)
{
	if (sc->sc_tx_busy) {
		// Emptying the window stops the FIFO being fed until the change is made. Only the first
		// waiting change saves the length; a second would save the 0 put here and lose the rest of
		// the run.
		if (!sc->sc_heldchange) {
			sc->sc_heldtbc = sc->sc_tbc;
			sc->sc_tbc = 0;
			sc->sc_heldchange = true;
		}
		sc->sc_heldcr = cr;
		return;
	}
	ixpcom_cr = cr;
	ixpcom_set_cr(sc);
}

// What the next change starts from: the one waiting, if any.
uint32_t
ixpcom_next_cr(const struct ixpcom_softc *sc)
{
	// Changes made during one transmission thus add up: a break set first survives a parameter
	// change that follows, since CR_KEEP includes CR_BRK.
	return sc->sc_heldchange ? sc->sc_heldcr : ixpcom_cr;
}

void
ixpcom_iflush(struct ixpcom_softc *sc)
{
	u_int n = 0;
	// The limit ends the loop when input never pauses; ixpcomopen calls this at splserial and
	// would otherwise hang there.
	while ((rd(sc, IXPCOM_SR) & SR_RXR) && n++ < IFLUSH_MAX)
		(void)rd(sc, IXPCOM_DR);
	if (n >= IFLUSH_MAX)
		printf("%s: com_iflush timeout %02x\n", device_xname(sc->sc_dev),
		    rd(sc, IXPCOM_SR) & 0xff);
}

// Sends what the FIFO takes from the transmit window.
void
ixpcom_filltx(struct ixpcom_softc *sc)
{
	// sc_tba points into the terminal's own queue, and how far it has moved tells ixpcomsoft how
	// many bytes to drop.
	while (sc->sc_tbc > 0 && (rd(sc, IXPCOM_SR) & SR_TXR)) {
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, IXPCOM_DR, *sc->sc_tba);
		sc->sc_tba++;
		sc->sc_tbc--;
	}
}

void
ixpcom_break(struct ixpcom_softc *sc, bool onoff)
{
	const uint32_t cr = ixpcom_next_cr(sc);
	ixpcom_cr_change(sc, onoff ? cr | CR_BRK : cr & ~CR_BRK);
}

// The break and both interrupt enables go off, but CR_UE stays. A port without a disable hook
// remains enabled, as ixpcom_attach_subr left it.
void
ixpcom_shutdown(struct ixpcom_softc *sc)
{
	const int s = splserial();
	ixpcom_cr &= ~CR_BRK;
	sc->sc_ie = 0;
	ixpcom_set_cr(sc);
	if (sc->disable != nullptr) {
		if (!sc->enabled)
			panic("ixpcom_shutdown: not enabled?");
		(*sc->disable)(sc);
		sc->enabled = false;
	}
	splx(s);
}

struct ixpcom_softc *
ixpcom_lookup(dev_t dev)
{
	// The bit above the unit, 0x80000, is the dial-out flag that ixpcomopen hands to ttyopen.
	// Minors 0 and 0x80000 are thus the same port, and other units find none.
	return (minor(dev) & 0x7FFFF) == 0 ? ixpcom_sc : nullptr;
}

void ixpcomsoft(void *arg);
int ixpcomparam(struct tty *, struct termios *);
void ixpcomstart(struct tty *);
int ixpcomhwiflow(struct tty *, int);

} // namespace

// For the interrupt masking, which passes a value with the suppressed enables already taken out;
// ixpcom_cr must not be changed here, or unmasking could not bring them back.
void
ixpcom_write_cr(uint32_t v)
{
	if (ixpcom_sc != nullptr)
		bus_space_write_4(ixpcom_sc->sc_iot, ixpcom_sc->sc_ioh, IXPCOM_CR, v);
}

// Character sizes other than CS8 leave the size bits clear. CS8 with PARENB gives 0x62.
uint32_t
cflag2cr(tcflag_t cflag)
{
	uint32_t cr = 0;
	if (cflag & PARENB)
		cr |= CR_PE;
	if (cflag & PARODD)
		cr |= CR_OES;
	if (cflag & CSTOPB)
		cr |= CR_SBS;
	if ((cflag & CSIZE) == CS8)
		cr |= CR_DSS;
	return cr;
}

// The field holds the divisor less one: 9600 gives 230400 / 9600 - 1 = 23, or 0x00170000. A result
// of 0 also stands for 230400 baud, so ixpcomparam rejects speeds out of range and handles speed 0
// itself before calling.
uint32_t
ixpcom_speed_bits(int speed)
{
	if (speed <= 0 || speed > (int)IXPCOM_FREQ)
		return 0;
	return ((IXPCOM_FREQ / (uint32_t)speed - 1) << CR_BRD_SHIFT) & CR_BRD_MASK;
}

int
ixpcomcnprobe(void)
{
	return CN_REMOTE;
}

// The caller has already mapped the registers. Both interrupt enables stay clear, as the console
// polls: 115200 baud with CS8 writes 0x000100E0.
int
ixpcomcnattach(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t ioh, int ospeed,
    tcflag_t cflag)
{
	cn_tab = &ixpcomcons;
	cn_init_magic(&ixpcom_cnm_state);
	cn_set_magic(CNS_BREAK_STR);
	ixpcomcn_sc.iot = iot;
	ixpcomcn_sc.ioh = ioh;
	ixpcomcn_sc.baseaddr = iobase;
	ixpcomcn_sc.ospeed = ospeed;
	ixpcomcn_sc.cflag = cflag;
	ixpcom_cr = cflag2cr(cflag) | ixpcom_speed_bits(ospeed) | CR_UE;
	bus_space_write_4(iot, ioh, IXPCOM_CR, ixpcom_cr & ~ixpcom_imask);
	return 0;
}

void
ixpcom_attach_subr(struct ixpcom_softc *sc)
{
	// From here on the interrupt masking writes this port's control register through
	// ixpcom_write_cr.
	ixpcom_sc = sc;
	// The same tag and base address mean that this is the port the console already uses.
	const bool console = sc->sc_iot == ixpcomcn_sc.iot &&
	    sc->sc_baseaddr == ixpcomcn_sc.baseaddr;
	if (console) {
		ixpcomcn_sc.attached = true;
		ixpcom_cr = (ixpcom_cr & ~CR_BRD_MASK) | ixpcom_speed_bits(ixpcomcn_sc.ospeed);
		delay(10000);
		sc->sc_hwflags |= IXPCOM_HW_CONSOLE;
		sc->sc_swflags |= IXPCOM_SW_SOFTCAR;
	}

	struct tty *tp = tty_alloc();
	tp->t_oproc = ixpcomstart;
	tp->t_param = ixpcomparam;
	tp->t_hwiflow = ixpcomhwiflow;
	tp->t_softc = sc;
	// Each entry takes two bytes, the data and the status bits received with it, so sc_ebuf lies
	// twice the ring size on while sc_rbavail counts entries.
	sc->sc_rbuf = (uint8_t *)kmem_alloc(IXPCOM_RING_SIZE * 2, KM_NOSLEEP);
	if (sc->sc_rbuf == nullptr) {
		printf("%s: unable to allocate ring buffer\n", device_xname(sc->sc_dev));
		tty_free(tp);
		return;
	}
	sc->sc_tty = tp;
	sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
	sc->sc_rbavail = IXPCOM_RING_SIZE;
	sc->sc_ebuf = sc->sc_rbuf + IXPCOM_RING_SIZE * 2;

	// Only the recorded value changes here; the register follows when the driver or the interrupt
	// masking next writes it.
	ixpcom_cr = CR_ATTACH;
	sc->sc_ie = 0;
	tty_attach(tp);
	if (console) {
		const int maj = cdevsw_lookup_major(&ixpcom_cdevsw);
		// The terminal and the console record get the same number, by which cn_isconsole knows the
		// port.
		tp->t_dev = ixpcomcons.cn_dev = makedev((uint32_t)maj, 0);
		printf("%s: console\n", device_xname(sc->sc_dev));
	}
	sc->sc_si = softint_establish(SOFTINT_SERIAL, ixpcomsoft, sc);
	if (sc->enable == nullptr)
		sc->enabled = true;
	// Set once the terminal, the ring and the soft interrupt exist, since open and the interrupt
	// handler take it as leave to use them.
	sc->sc_hwflags |= IXPCOM_HW_DEV_OK;
}

int
ixpcomintr(void *arg)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)arg;
	if (!ixpcom_alive(sc) || !sc->enabled)
		return 0;
	if (!(ixpcom_cr & CR_UE))
		return 0;
	const uint32_t sr = rd(sc, IXPCOM_SR);
	if (!(sr & (SR_RXR | SR_TXR)))
		return 0;
	const bool is_console = (sc->sc_hwflags & IXPCOM_HW_CONSOLE) != 0;
	const dev_t dev = sc->sc_tty != nullptr ? sc->sc_tty->t_dev : NODEV;

	if ((sr & SR_BRK) && is_console)
		(void)magic_check(dev, CNC_BREAK);

	uint8_t *put = sc->sc_rbput;
	u_int cc = sc->sc_rbavail;
	if (sr & SR_RXR) {
		// A full ring with its interrupt off is no fault: output still
		// interrupts, and what comes in meanwhile waits in the UART until
		// the soft interrupt has made room.
		while (cc > 0 && (rd(sc, IXPCOM_SR) & SR_RXR)) {
			const uint32_t d = rd(sc, IXPCOM_DR);
			bool consumed = false;
			if (is_console)
				consumed = magic_check(dev, (d & DR_BRK) ? CNC_BREAK : (int)(d & 0xff));
			if (!consumed) {
				// A data register value of 0x241 is stored as 0x41, the character, and 0x02, the
				// DR_BRK bit moved down by eight.
				put[0] = (uint8_t)(d & 0xff);
				put[1] = (uint8_t)((d >> 8) & 0xff);
				put += 2;
				if (put >= sc->sc_ebuf)
					put = sc->sc_rbuf;
				cc--;
			}
		}
		// Only now does ixpcomsoft see the new entries: position and free count are worked on in
		// locals and stored together.
		sc->sc_rbput = put;
		sc->sc_rbavail = cc;
		if (!(sc->sc_rx_flags & RX_TTY_OVERFLOWED))
			sc->sc_rx_ready = true;
		if (cc == 0) {
			sc->sc_rx_flags |= RX_IBUF_OVERFLOWED;
			sc->sc_ie &= ~CR_RIE;
			ixpcom_set_cr(sc);
		}
	}

	if (rd(sc, IXPCOM_SR) & SR_TXR) {
		// The new settings go into the register before the window is restored, so the rest of the
		// run is sent with them. If ixpcomstop cleared the saved length meanwhile, the run ends
		// below.
		if (sc->sc_heldchange) {
			ixpcom_cr = sc->sc_heldcr;
			ixpcom_set_cr(sc);
			sc->sc_heldchange = false;
			sc->sc_tbc = sc->sc_heldtbc;
			sc->sc_heldtbc = 0;
		}
		if (sc->sc_tbc > 0) {
			ixpcom_filltx(sc);
		} else {
			// With nothing left to send the enable goes off, or a ready transmitter would go on
			// interrupting. An interrupt for input gets here too while output is idle; sc_tx_busy
			// is false then, so no second completion is reported.
			sc->sc_ie &= ~CR_XIE;
			ixpcom_set_cr(sc);
			if (sc->sc_tx_busy) {
				sc->sc_tx_busy = false;
				sc->sc_tx_done = true;
			}
		}
	}
	softint_schedule(sc->sc_si);
	return 1;
}

namespace {

int
ixpcomparam(struct tty *tp, struct termios *t)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)tp->t_softc;
	if (!ixpcom_alive(sc) || !sc->enabled)
		return EIO;
	// One divisor serves both directions, so an input speed must be 0 or equal to the output
	// speed.
	if (t->c_ispeed && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	if (t->c_ospeed < 0 || t->c_ospeed > (int)IXPCOM_FREQ)
		return EINVAL;
	// Such a port ignores carrier and does not hang up on last close, whatever the caller asked
	// for.
	if ((sc->sc_swflags & IXPCOM_SW_SOFTCAR) || (sc->sc_hwflags & IXPCOM_HW_CONSOLE)) {
		t->c_cflag |= CLOCAL;
		t->c_cflag &= ~HUPCL;
	}
	// Nothing changed, so the register is left alone. ixpcomopen sets t_ospeed to 0 first to get
	// past this test.
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;

	const int s = splserial();
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	// Speed 0 hangs up: the line keeps its divisor.
	const uint32_t cr = ixpcom_next_cr(sc);
	uint32_t brd = cr & CR_BRD_MASK;
	if (t->c_ospeed != 0)
		brd = ixpcom_speed_bits(t->c_ospeed);
	// From 0x000500E0 to 9600 baud with CS8 and PARENB: 0x80 is kept, the divisor adds 0x00170000
	// and the flags 0x62, giving 0x001700E2.
	ixpcom_cr_change(sc, (cr & CR_KEEP & ~CR_BRD_MASK) | brd | cflag2cr(t->c_cflag));
	splx(s);

	(void)(*tp->t_ldisc->l_modem)(tp, t->c_ospeed != 0);
	if (!(t->c_cflag & CHWFLOW) && sc->sc_tx_stopped) {
		sc->sc_tx_stopped = false;
		mutex_spin_enter(&tty_lock);
		ixpcomstart(tp);
		mutex_spin_exit(&tty_lock);
	}
	return 0;
}

int
ixpcomhwiflow(struct tty *, int)
{
	return 0;
}

// Sends nothing itself: enabling the transmit interrupt makes ixpcomintr fetch the first bytes.
// TTYS_BUSY allows one run at a time, and it lasts until ixpcomsoft has seen the run end.
void
ixpcomstart(struct tty *tp)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)tp->t_softc;
	if (!ixpcom_alive(sc) || !sc->enabled)
		return;
	const int s = spltty();
	if ((tp->t_state & (TTYS_BUSY | TTYS_TIMEOUT | TTYS_STOPPED)) || sc->sc_tx_stopped ||
	    !ttypull(tp)) {
		splx(s);
		return;
	}
	// Only the bytes that lie together from cl_first. If the queue wraps round its buffer, the
	// rest goes out as the next run. They stay queued while being sent, because the window points
	// at them.
	const int n = ndqb(&tp->t_outq, 0);
	sc->sc_tba = tp->t_outq.cl_first;
	sc->sc_tbc = (u_int)n;
	const int s2 = splserial();
	tp->t_state |= TTYS_BUSY;
	sc->sc_tx_busy = true;
	sc->sc_tx_flushed = false;
	if (!(sc->sc_ie & CR_XIE)) {
		sc->sc_ie |= CR_XIE;
		ixpcom_set_cr(sc);
	}
	splx(s2);
	splx(s);
}

void
ixpcomstop(struct tty *tp, int)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)tp->t_softc;
	const int s = splserial();
	if (tp->t_state & TTYS_BUSY) {
		// The saved length goes too, or a waiting parameter change would bring the stopped run
		// back. The next transmit interrupt finds the window empty and completes the run as usual.
		sc->sc_tbc = 0;
		sc->sc_heldtbc = 0;
		// The queue is emptied behind the run: its end must not drop
		// the run's length again from whatever is queued by then.
		sc->sc_tx_flushed = true;
	}
	splx(s);
}

// Only each entry's data byte goes to the discipline.
void
ixpcomsoft(void *arg)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)arg;
	struct tty *tp = sc->sc_tty;
	if (!ixpcom_alive(sc) || tp == nullptr)
		return;

	if (sc->sc_rx_ready) {
		// Cleared before the free count is read: an entry that arrives later sets it again and is
		// not forgotten.
		sc->sc_rx_ready = false;
		int (*rint)(int, struct tty *) = tp->t_ldisc->l_rint;
		uint8_t *get = sc->sc_rbget;
		u_int scc, cc;
		scc = cc = IXPCOM_RING_SIZE - sc->sc_rbavail;
		while (cc > 0) {
			if ((*rint)(get[0], tp) == -1) {
				if (sc->sc_rx_flags & RX_TTY_BLOCKED) {
					sc->sc_rx_flags |= RX_TTY_OVERFLOWED;
					break;
				}
				// The discipline refused a byte, so the remaining entries are dropped by moving
				// past them. In a ring of 8, five entries from position 6 lead to 11, which wraps
				// to 3.
				get += cc * 2;
				if (get >= sc->sc_ebuf)
					get -= IXPCOM_RING_SIZE * 2;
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
			// The interrupt handler lowers sc_rbavail as this raises it, so the addition needs
			// splserial; sc_rbget is not used by the handler.
			const int s = splserial();
			sc->sc_rbavail += scc - cc;
			if (sc->sc_rx_flags & RX_IBUF_OVERFLOWED) {
				sc->sc_rx_flags &= (uint8_t)~RX_IBUF_OVERFLOWED;
				sc->sc_ie |= CR_RIE;
				ixpcom_set_cr(sc);
			}
			splx(s);
		}
	}

	if (sc->sc_tx_done) {
		sc->sc_tx_done = false;
		mutex_spin_enter(&tty_lock);
		// Cleared before l_start, since ixpcomstart returns at once while the terminal is busy.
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
ixpcomopen(dev_t dev, int flag, int, struct lwp *l)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	if (sc == nullptr || !(sc->sc_hwflags & IXPCOM_HW_DEV_OK) || sc->sc_rbuf == nullptr)
		return ENXIO;
	struct tty *tp = sc->sc_tty;
	if (kauth_authorize_device_tty(l->l_cred, KAUTH_DEVICE_TTY_OPEN, tp) != 0)
		return EBUSY;

	const int s = spltty();
	// The set-up is for the first opener; later ones, or one while another waits for carrier,
	// leave the line as it is.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0) {
		tp->t_dev = dev;
		const int s2 = splserial();
		if (sc->enable != nullptr && !sc->enabled) {
			if ((*sc->enable)(sc) != 0) {
				splx(s2);
				splx(s);
				printf("%s: device enable failed\n", device_xname(sc->sc_dev));
				return EIO;
			}
			sc->enabled = true;
		}
		sc->sc_ie |= CR_RIE;
		ixpcom_set_cr(sc);
		splx(s2);

		struct termios t = {};
		t.c_ispeed = 0;
		if (sc->sc_hwflags & IXPCOM_HW_CONSOLE) {
			t.c_ospeed = ixpcomcn_sc.ospeed;
			t.c_cflag = ixpcomcn_sc.cflag;
		} else {
			t.c_ospeed = 9600;
			t.c_cflag = CREAD | CS8 | HUPCL;
		}
		if (sc->sc_swflags & IXPCOM_SW_CLOCAL)
			t.c_cflag |= CLOCAL;
		if (sc->sc_swflags & IXPCOM_SW_CRTSCTS)
			t.c_cflag |= CRTSCTS;
		if (sc->sc_swflags & IXPCOM_SW_MDMBUF)
			t.c_cflag |= MDMBUF;
		tp->t_ospeed = 0;
		(void)ixpcomparam(tp, &t);
		tp->t_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL;
		tp->t_oflag = OPOST | ONLCR | OXTABS;
		tp->t_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
		ttychars(tp);
		ttsetwater(tp);

		const int s3 = splserial();
		// Whatever arrived before this point, in the ring or in the UART, is discarded, so the
		// first reader gets no stale input.
		sc->sc_rbput = sc->sc_rbget = sc->sc_rbuf;
		sc->sc_rbavail = IXPCOM_RING_SIZE;
		ixpcom_iflush(sc);
		sc->sc_rx_flags = 0;
		splx(s3);
	}
	splx(s);

	int error = ttyopen(tp, (minor(dev) & 0x80000) != 0, (flag & TTY_FNONBLOCK) != 0);
	if (error == 0)
		error = (*tp->t_ldisc->l_open)(dev, tp);
	// A failed open shuts the port down only if nobody else has it open or waits for it, and never
	// when it is the console, which the kernel still writes to.
	if (error != 0 && !(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0 &&
	    !(sc->sc_hwflags & IXPCOM_HW_CONSOLE))
		ixpcom_shutdown(sc);
	return error;
}

int
ixpcomclose(dev_t dev, int flag, int, struct lwp *)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	struct tty *tp = sc->sc_tty;
	if (!(tp->t_state & TTYS_ISOPEN))
		return 0;
	(*tp->t_ldisc->l_close)(tp, flag);
	ttyclose(tp);
	// ttyclose has cleared the open state; a waiting opener still needs the port running.
	if (!(tp->t_state & TTYS_ISOPEN) && tp->t_waitopen == 0 &&
	    !(sc->sc_hwflags & IXPCOM_HW_CONSOLE))
		ixpcom_shutdown(sc);
	return 0;
}

int
ixpcomread(dev_t dev, struct uio *uio, int flag)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	if (!ixpcom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_read)(sc->sc_tty, uio, flag);
}

int
ixpcomwrite(dev_t dev, struct uio *uio, int flag)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	if (!ixpcom_alive(sc))
		return EIO;
	return (*sc->sc_tty->t_ldisc->l_write)(sc->sc_tty, uio, flag);
}

int
ixpcompoll(dev_t dev, int events, struct lwp *l)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	if (!ixpcom_alive(sc))
		return POLLHUP;
	return (*sc->sc_tty->t_ldisc->l_poll)(sc->sc_tty, events, l);
}

struct tty *
ixpcomtty(dev_t dev)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	return sc != nullptr ? sc->sc_tty : nullptr;
}

int
ixpcomioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ixpcom_softc *sc = ixpcom_lookup(dev);
	if (!ixpcom_alive(sc))
		return EIO;
	struct tty *tp = sc->sc_tty;
	// The line discipline is asked first, then the terminal layer; EPASSTHROUGH means the command
	// was not theirs and leaves it to the driver.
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
		ixpcom_break(sc, true);
		break;
	case TIOCCBRK:
		ixpcom_break(sc, false);
		break;
	case TIOCGFLAGS:
		*(int *)data = sc->sc_swflags;
		break;
	case TIOCSFLAGS:
		// The flags are only stored. Soft carrier counts from the next parameter change, the
		// others from the next first open.
		sc->sc_swflags = *(int *)data;
		break;
	default:
		error = EPASSTHROUGH;
		break;
	}
	splx(s);
	return error;
}

int
ixpcomcngetc(dev_t)
{
	// At splhigh ixpcomintr cannot take the byte between the status poll and the read.
	const int s = splhigh();
	while (!(bus_space_read_4(ixpcomcn_sc.iot, ixpcomcn_sc.ioh, IXPCOM_SR) & SR_RXR))
		continue;
	const int c = (int)(bus_space_read_4(ixpcomcn_sc.iot, ixpcomcn_sc.ioh, IXPCOM_DR) & 0xff);
	splx(s);
	return c;
}

// The next console character starts a line.
bool ixpcom_cn_linestart = true;

void
ixpcom_polled_putc(void *, int c)
{
	while (!(bus_space_read_4(ixpcomcn_sc.iot, ixpcomcn_sc.ioh, IXPCOM_SR) & SR_TXR))
		continue;
	bus_space_write_4(ixpcomcn_sc.iot, ixpcomcn_sc.ioh, IXPCOM_DR, (uint32_t)(c & 0xff));
}

// Before a kernel line on the console: sends what the port's terminal has
// queued while its output runs, so that the line does not land inside a
// program's: the run under way, then, when the terminal lock is free, the
// rest of the queue. A stopped or flow-controlled port, or one whose
// parameters change after the run, keeps its bytes. At splhigh.
void
ixpcom_cndrain(struct ixpcom_softc *sc)
{
	if (!ixpcom_alive(sc) || !(sc->sc_hwflags & IXPCOM_HW_CONSOLE) || !sc->enabled ||
	    !tty_cnrunning(sc->sc_tty) || sc->sc_heldchange || sc->sc_tx_stopped)
		return;
	// sc_tx_busy stays set with an empty window, so the next transmit interrupt reports the run's
	// end in the ordinary way.
	for (; sc->sc_tbc > 0; sc->sc_tbc--)
		ixpcom_polled_putc(nullptr, *sc->sc_tba++);
	(void)tty_cndrain(sc->sc_tty, sc->sc_tba, &sc->sc_tx_flushed, ixpcom_polled_putc, nullptr);
}

void
ixpcomcnputc(dev_t, int c)
{
	// Keeps the interrupt handler off the transmit window while it is drained. A panic or the
	// debugger skips the drain, as does a console whose port has not attached and so has no
	// terminal.
	const int s = splhigh();
	// A kernel line goes out after the bytes a program has already
	// written to the console's terminal, never inside one of its lines.
	if (ixpcom_cn_linestart && ixpcomcn_sc.attached && panicstr == nullptr && !db_active)
		ixpcom_cndrain(ixpcom_sc);
	ixpcom_cn_linestart = c == '\n' || c == '\r';
	ixpcom_polled_putc(nullptr, c);
	if (c == '\r')
		while (!(bus_space_read_4(ixpcomcn_sc.iot, ixpcomcn_sc.ioh, IXPCOM_SR) & SR_TXE))
			continue;
	splx(s);
}

void
ixpcomcnpollc(dev_t, int)
{
}

} // namespace

const struct cdevsw ixpcom_cdevsw = {
	ixpcomopen, ixpcomclose, ixpcomread, ixpcomwrite, ixpcomioctl, ixpcomstop, ixpcomtty,
	ixpcompoll, nullptr, ttykqfilter, D_TTY,
};
DEVSW_RECORD(ixpcom, nullptr, &ixpcom_cdevsw);

namespace {

int
ixpcom_ixm_match(device_t, cfdata_t cf, void *)
{
	return strcmp(cf->cf_name, "ixpcom") == 0;
}

void
ixpcom_ixm_attach(device_t, device_t self, void *aux)
{
	struct ixpcom_softc *sc = (struct ixpcom_softc *)device_private(self);
	struct ixpsip_attach_args *sa = (struct ixpsip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	sc->sc_baseaddr = sa->sa_addr;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, sa->sa_size, 0, &sc->sc_ioh) != 0) {
		printf(": unable to map device\n");
		return;
	}
	printf(": IXP12x0 UART\n");
	// Comes before the interrupt is established, so that the handler finds a complete softc.
	ixpcom_attach_subr(sc);
	(void)ixp12x0_intr_establish(sa->sa_intr, IPL_SERIAL, ixpcomintr, sc);
}

} // namespace

struct cfattach ixpcom_ixm_ca = {
	"ixpcom_ixm", {nullptr, nullptr}, sizeof(struct ixpcom_softc), DEV_PRIV_SEPARATE,
	ixpcom_ixm_match, ixpcom_ixm_attach, nullptr, nullptr, nullptr, nullptr,
};
