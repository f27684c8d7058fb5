// The 16550-family UART: line parameters, probing, and the serial console
// (polled input and output, the magic sequence).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "machine/intr.h"
#include "sys/intr.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"

struct comcons_info comcons_info;
int comconsattached;
struct com_softc *com_console_softc;



// A carrier edge for the pulse capture of the terminal side, where the
// image has it.
void	com_pps_carrier(struct com_softc *, bool) __attribute__((weak));
// What the console's terminal has queued, sent ahead of a kernel line,
// where the image has the terminal side.
void	com_tty_cndrain(struct com_softc *) __attribute__((weak));

namespace {

// Characters that arrived while the console was writing, for later reads.
constexpr int READAHEAD_MAX = 20;
int com_readahead[READAHEAD_MAX];
int com_readaheadcount;

struct cnm_state com_cnm_state;

// The next console character starts a line.
bool com_cn_linestart = true;

// A transmitter that never drains delays a console character by at most
// this many status reads.
constexpr int COM_TX_POLLS = 150000;

struct consdev comcons = {
	nullptr, nullptr, comcngetc, comcnputc, comcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

} // namespace

int
comspeed(long speed, long frequency, int type)
{
	int divrnd = (type == COM_TYPE_OMAP && speed > 230400) ? 13 : 16;
	if (speed <= 0)
		return -1;
	long x = 2 * (frequency / divrnd) / speed;
	int divisor = (int)((x + 1) / 2);
	if (divisor <= 0)
		return -1;
	long err = ((2 * (frequency * 1000 / divrnd) / (speed * divisor)) + 1) / 2 - 1000;
	if (err < 0)
		err = -err;
	if (err > 30)
		return -1;
	return divisor;
}

uint8_t
cflag2lcr(tcflag_t cflag)
{
	uint8_t lcr = 0;
	switch (cflag & CSIZE) {
	case CS5: lcr |= LCR_5BITS; break;
	case CS6: lcr |= LCR_6BITS; break;
	case CS7: lcr |= LCR_7BITS; break;
	case CS8: lcr |= LCR_8BITS; break;
	}
	if (cflag & PARENB) {
		lcr |= LCR_PENAB;
		if (!(cflag & PARODD))
			lcr |= LCR_PEVEN;
	}
	if (cflag & CSTOPB)
		lcr |= LCR_STOPB;
	return lcr;
}

int
com_probe_subr(struct com_regs *regs)
{
	CSR_WRITE_1(regs, COM_REG_LCR, LCR_8BITS);
	CSR_WRITE_1(regs, COM_REG_IER, 0);
	if (CSR_READ_1(regs, COM_REG_LCR) != LCR_8BITS)
		return 0;
	if (CSR_READ_1(regs, COM_REG_IIR) & 0x38)
		return 0;
	return 1;
}

int
comprobe1(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	struct com_regs regs;
	com_init_regs_stride(&regs, iot, ioh, 0, 1);
	return com_probe_subr(&regs);
}

int
cominit(struct com_regs *regsp, int rate, int frequency, int type, tcflag_t cflag)
{
	if (bus_space_map(regsp->cr_iot, regsp->cr_iobase, regsp->cr_nports, 0,
	    &regsp->cr_ioh) != 0)
		return ENOMEM;

	int rate_div = comspeed(rate, frequency, type);
	if (rate_div != -1) {
		if (type == COM_TYPE_AU1x00) {
			bus_space_write_2(regsp->cr_iot, regsp->cr_ioh,
			    regsp->cr_map[COM_REG_DLBL], (uint16_t)rate_div);
		} else {
			if (type != COM_TYPE_16650) {
				CSR_WRITE_1(regsp, COM_REG_LCR, LCR_EERS);
				CSR_WRITE_1(regsp, COM_REG_EFR, 0);
			}
			CSR_WRITE_1(regsp, COM_REG_LCR, LCR_DLAB);
			CSR_WRITE_1(regsp, COM_REG_DLBL, (uint8_t)(rate_div & 0xff));
			CSR_WRITE_1(regsp, COM_REG_DLBH, (uint8_t)(rate_div >> 8));
		}
	}
	CSR_WRITE_1(regsp, COM_REG_LCR, cflag2lcr(cflag));
	CSR_WRITE_1(regsp, COM_REG_MCR, MCR_DTR | MCR_RTS);
	CSR_WRITE_1(regsp, COM_REG_FIFO, FIFO_ENABLE | FIFO_RCV_RST | FIFO_XMT_RST | FIFO_TRIGGER_1);
	// A type-2 UART with IER 0 is switched off: the console would go silent.
	CSR_WRITE_1(regsp, COM_REG_IER, type == COM_TYPE_PXA2x0 ? IER_EUART : 0);
	return 0;
}

int
comcnattach1(struct com_regs *regsp, int rate, int frequency, int type, tcflag_t cflag)
{
	comcons_info.regs = *regsp;
	int res = cominit(&comcons_info.regs, rate, frequency, type, cflag);
	if (res)
		return res;

	cn_tab = &comcons;
	cn_init_magic(&com_cnm_state);
	cn_set_magic(CNS_BREAK_STR);

	comcons_info.rate = rate;
	comcons_info.frequency = frequency;
	comcons_info.type = type;
	comcons_info.cflag = cflag;
	return 0;
}

int
comcnattach(bus_space_tag_t iot, bus_addr_t iobase, int rate, int frequency, int type,
    tcflag_t cflag)
{
	struct com_regs regs;
	com_init_regs_stride(&regs, iot, 0, iobase, 1);
	return comcnattach1(&regs, rate, frequency, type, cflag);
}

int
com_common_getc(dev_t dev, struct com_regs *regsp)
{
	int s = splserial();

	if (com_readaheadcount > 0) {
		int c = com_readahead[0];
		for (int i = 1; i < com_readaheadcount; i++)
			com_readahead[i - 1] = com_readahead[i];
		com_readaheadcount--;
		splx(s);
		return c;
	}

	while (!(CSR_READ_1(regsp, COM_REG_LSR) & LSR_RXRDY))
		continue;
	int c = CSR_READ_1(regsp, COM_REG_RXDATA);
	(void)CSR_READ_1(regsp, COM_REG_IIR);
	// A break is never seen here: the single-break sequence is the
	// interrupt handler's to recognise.
	if (!db_active && cn_tab == &comcons)
		cn_check_magic(dev, c, &com_cnm_state);
	splx(s);
	return c;
}

int
comcngetc(dev_t dev)
{
	return com_common_getc(dev, &comcons_info.regs);
}

void
comcnputc(dev_t dev, int c)
{
	struct com_regs *regsp = &comcons_info.regs;
	int s = splserial();

	if (com_readaheadcount < READAHEAD_MAX &&
	    (CSR_READ_1(regsp, COM_REG_LSR) & LSR_RXRDY)) {
		int cin = CSR_READ_1(regsp, COM_REG_RXDATA);
		(void)CSR_READ_1(regsp, COM_REG_IIR);
		if (cn_tab == &comcons)
			cn_check_magic(dev, cin, &com_cnm_state);
		com_readahead[com_readaheadcount++] = cin;
	}

	// A kernel line goes out after the bytes a program has already
	// written to the console's terminal, never inside one of its lines.
	struct com_softc *sc = com_console_softc;
	if (com_cn_linestart && sc != nullptr && com_tty_cndrain != nullptr &&
	    panicstr == nullptr && !db_active)
		com_tty_cndrain(sc);
	com_cn_linestart = c == '\n' || c == '\r';
	com_polled_putc(regsp, c);
	splx(s);
}

// At splserial.
void
com_polled_putc(struct com_regs *regsp, int c)
{
	for (int timo = COM_TX_POLLS;
	    !(CSR_READ_1(regsp, COM_REG_LSR) & LSR_TXRDY) && --timo > 0;)
		continue;
	CSR_WRITE_1(regsp, COM_REG_TXDATA, (uint8_t)c);
	COM_BARRIER(regsp, BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

// A polled read takes the console's keys itself. The receive interrupt
// would take those arriving while it echoes the last one and, with no
// terminal open, drop them, so it is off until the read ends.
void
comcnpollc(dev_t dev, int on)
{
	struct com_softc *sc = com_console_softc;
	if (sc == nullptr || !(sc->sc_hwflags & COM_HW_DEV_OK) || !sc->sc_enabled)
		return;
	int s = splserial();
	uint8_t ier = sc->sc_ier;
	if (on)
		ier &= (uint8_t)~(IER_ERXRDY | IER_ERLS | IER_ERXTOUT);
	CSR_WRITE_1(&sc->sc_regs, COM_REG_IER, ier);
	splx(s);
}

int
com_is_console(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t *ioh)
{
	if (comconsattached)
		return 0;
	if (cn_tab != &comcons || comcons_info.regs.cr_iot != iot ||
	    comcons_info.regs.cr_iobase != iobase)
		return 0;
	if (ioh)
		*ioh = comcons_info.regs.cr_ioh;
	return 1;
}

// The magic-sequence state the receive interrupt shares with the console.
struct cnm_state *
com_console_magic(void)
{
	return &com_cnm_state;
}

// The hard interrupt: moves bytes between the chip and the ring or the
// transmit run and notes status changes; the soft interrupt does the rest.
int
comintr(void *arg)
{
	struct com_softc *sc = (struct com_softc *)arg;
	struct com_regs *regsp = &sc->sc_regs;

	if (!sc->sc_enabled || !(sc->sc_hwflags & COM_HW_DEV_OK))
		return 0;
	int s = splserial();
	uint8_t iir = CSR_READ_1(regsp, COM_REG_IIR);
	if (iir & IIR_NOPEND) {
		splx(s);
		return 0;
	}
	bool console = (sc->sc_hwflags & COM_HW_CONSOLE) != 0;
	uint8_t lsr;
	do {
		for (;;) {
			lsr = CSR_READ_1(regsp, COM_REG_LSR);
			if ((lsr & LSR_BI) && console) {
				// A break on the console is the magic sequence's
				// to see; the condition itself is dropped. On any
				// other port it is received like a character.
				cn_check_magic(sc->sc_dev, CNC_BREAK, &com_cnm_state);
				if (lsr & LSR_RXRDY)
					(void)CSR_READ_1(regsp, COM_REG_RXDATA);
				continue;
			}
			if ((lsr & LSR_RCV_MASK) && sc->sc_rbuf != nullptr &&
			    !(sc->sc_rx_flags & RX_IBUF_OVERFLOWED)) {
				uint8_t *put = sc->sc_rbput;
				u_int cc = sc->sc_rbavail;
				while (cc > 0 && (lsr & LSR_RCV_MASK)) {
					uint8_t c = CSR_READ_1(regsp, COM_REG_RXDATA);
					put[0] = c;
					put[1] = lsr;
					if (console)
						cn_check_magic(sc->sc_dev, c, &com_cnm_state);
					put += 2;
					if (put >= sc->sc_ebuf)
						put = sc->sc_rbuf;
					cc--;
					lsr = CSR_READ_1(regsp, COM_REG_LSR);
				}
				sc->sc_rbput = put;
				sc->sc_rbavail = cc;
				if (!(sc->sc_rx_flags & RX_TTY_OVERFLOWED))
					sc->sc_rx_ready = true;
				if (cc < sc->sc_r_hiwat && !(sc->sc_rx_flags & RX_IBUF_BLOCKED)) {
					sc->sc_rx_flags |= RX_IBUF_BLOCKED;
					com_hwiflow(sc);
				}
				if (cc == 0) {
					sc->sc_rx_flags |= RX_IBUF_OVERFLOWED;
					sc->sc_ier &= (uint8_t)~IER_ERXRDY;
					CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_ier);
				}
			} else if ((iir & (IIR_RXRDY | IIR_TXRDY)) == IIR_RXRDY) {
				(void)CSR_READ_1(regsp, COM_REG_RXDATA);
			} else {
				uint8_t msr = CSR_READ_1(regsp, COM_REG_MSR);
				uint8_t delta = msr ^ sc->sc_msr;
				sc->sc_msr = msr;
				if ((delta & MSR_DCD) != 0 && com_pps_carrier != nullptr)
					com_pps_carrier(sc, (msr & MSR_DCD) != 0);
				if (delta & sc->sc_msr_mask) {
					sc->sc_msr_delta |= delta;
					if ((~msr & sc->sc_msr_mask) != 0) {
						sc->sc_tbc = 0;
						sc->sc_heldtbc = 0;
					}
					sc->sc_st_check = true;
				}
			}
			iir = CSR_READ_1(regsp, COM_REG_IIR);
			if ((iir & IIR_NOPEND) || (iir & IIR_IMASK) == IIR_TXRDY)
				break;
		}

		if (lsr & LSR_TXRDY) {
			if (sc->sc_heldchange) {
				com_loadchannelregs(sc);
				sc->sc_heldchange = false;
				sc->sc_tbc = sc->sc_heldtbc;
				sc->sc_heldtbc = 0;
			}
			if (sc->sc_tbc > 0) {
				int n = sc->sc_tbc < (int)sc->sc_fifolen ? sc->sc_tbc : (int)sc->sc_fifolen;
				for (int i = 0; i < n; i++)
					CSR_WRITE_1(regsp, COM_REG_TXDATA, sc->sc_tba[i]);
				sc->sc_tbc -= n;
				sc->sc_tba += n;
			} else {
				if (sc->sc_ier & IER_ETXRDY) {
					sc->sc_ier &= (uint8_t)~IER_ETXRDY;
					CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_ier);
				}
				if (sc->sc_tx_busy) {
					sc->sc_tx_busy = false;
					sc->sc_tx_done = true;
				}
			}
		}
		iir = CSR_READ_1(regsp, COM_REG_IIR);
	} while (!(iir & IIR_NOPEND));
	splx(s);
	if (sc->sc_si != nullptr)
		softint_schedule(sc->sc_si);
	return 1;
}

void
com_hwiflow(struct com_softc *sc)
{
	if (sc->sc_mcr_rts_flow == 0)
		return;
	if (sc->sc_rx_flags & RX_ANY_BLOCK) {
		sc->sc_mcr &= (uint8_t)~sc->sc_mcr_rts_flow;
		sc->sc_mcr_active &= (uint8_t)~sc->sc_mcr_rts_flow;
	} else {
		sc->sc_mcr |= sc->sc_mcr_rts_flow;
		sc->sc_mcr_active |= sc->sc_mcr_rts_flow;
	}
	CSR_WRITE_1(&sc->sc_regs, COM_REG_MCR, sc->sc_mcr_active);
}

void
com_loadchannelregs(struct com_softc *sc)
{
	struct com_regs *regsp = &sc->sc_regs;
	for (int n = 0; n < 50000 && (CSR_READ_1(regsp, COM_REG_LSR) & LSR_RXRDY); n++)
		(void)CSR_READ_1(regsp, COM_REG_RXDATA);
	CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_type == COM_TYPE_PXA2x0 ? IER_EUART : 0);
	if (sc->sc_hwflags & COM_HW_FLOW) {
		CSR_WRITE_1(regsp, COM_REG_LCR, LCR_EERS);
		CSR_WRITE_1(regsp, COM_REG_EFR, sc->sc_efr);
	}
	CSR_WRITE_1(regsp, COM_REG_LCR, sc->sc_lcr | LCR_DLAB);
	CSR_WRITE_1(regsp, COM_REG_DLBL, sc->sc_dlbl);
	CSR_WRITE_1(regsp, COM_REG_DLBH, sc->sc_dlbh);
	CSR_WRITE_1(regsp, COM_REG_LCR, sc->sc_lcr);
	sc->sc_mcr_active = sc->sc_mcr;
	CSR_WRITE_1(regsp, COM_REG_MCR, sc->sc_mcr_active);
	CSR_WRITE_1(regsp, COM_REG_FIFO, sc->sc_fifo);
	CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_ier);
}

struct consdev *
com_console_dev(void)
{
	return &comcons;
}
