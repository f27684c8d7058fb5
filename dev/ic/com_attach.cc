// The 16550-family UART's attachment as a device: identification of the
// chip and the console's device number.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/conf.h"
#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"

// The terminal side, in images that have the terminal layer.
__attribute__((weak)) void com_tty_attach(struct com_softc *);

static int
com_cmajor(void)
{
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name != nullptr && strcmp(devsw_conv[i].d_name, "com") == 0)
			return devsw_conv[i].d_cmajor;
	}
	return -1;
}

// Attachment of a port found by autoconfiguration. The terminal side
// (tty, soft interrupt, receive interrupts) joins when the terminal layer
// exists; until then the console port keeps its polled input.

void
com_attach_subr(struct com_softc *sc)
{
	struct com_regs *regsp = &sc->sc_regs;
	const char *fifo_msg = nullptr;

	sc->sc_ier = sc->sc_type == COM_TYPE_PXA2x0 ? IER_EUART : 0;
	CSR_WRITE_1(regsp, COM_REG_IER, sc->sc_ier);

	const bool console = regsp->cr_iot == comcons_info.regs.cr_iot &&
	    regsp->cr_iobase == comcons_info.regs.cr_iobase;
	if (console) {
		comconsattached = 1;
		if (cn_tab == nullptr &&
		    comcnattach1(regsp, comcons_info.rate, comcons_info.frequency,
			comcons_info.type, comcons_info.cflag) != 0)
			printf("can't re-init serial console @%lx\n", (u_long)regsp->cr_iobase);
		delay(10000);
		sc->sc_hwflags |= COM_HW_CONSOLE;
		sc->sc_swflags |= TIOCFLAG_SOFTCAR;
	}

	switch (sc->sc_type) {
	case COM_TYPE_HAYESP:
		break;
	case COM_TYPE_AU1x00:
		sc->sc_fifolen = 16;
		fifo_msg = "Au1X00 UART, working fifo";
		break;
	case COM_TYPE_OMAP:
		sc->sc_fifolen = 64;
		fifo_msg = "OMAP UART, working fifo";
		break;
	case COM_TYPE_16650:
		// Its FIFO works: the line parameters must enable it, or all
		// but the first of the 16 bytes the driver loads at once are lost.
		sc->sc_hwflags |= COM_HW_FIFO;
		sc->sc_fifolen = 16;
		fifo_msg = "ns16650, no ERS, working fifo";
		break;
	default:
		sc->sc_fifolen = 1;
		CSR_WRITE_1(regsp, COM_REG_FIFO,
		    FIFO_ENABLE | FIFO_RCV_RST | FIFO_XMT_RST | FIFO_TRIGGER_14);
		delay(100);
		if ((CSR_READ_1(regsp, COM_REG_IIR) & IIR_FIFO_MASK) != IIR_FIFO_MASK) {
			fifo_msg = "ns8250 or ns16450, no fifo";
		} else if ((CSR_READ_1(regsp, COM_REG_IIR) & IIR_FIFO_MASK) != IIR_FIFO_MASK) {
			fifo_msg = "ns16550, broken fifo";
		} else {
			sc->sc_hwflags |= COM_HW_FIFO;
			sc->sc_fifolen = 16;
			fifo_msg = "ns16550a, working fifo";
		}
		CSR_WRITE_1(regsp, COM_REG_FIFO, 0);
		break;
	}
	if (fifo_msg != nullptr) {
		delay(10);
		aprint_normal(": %s\n", fifo_msg);
	}
	if ((sc->sc_hwflags & COM_HW_TXFIFO_DISABLE) != 0) {
		sc->sc_fifolen = 1;
		aprint_normal("%s: txfifo disabled\n", sc->sc_xname);
	}

	if ((sc->sc_hwflags & COM_HW_NOIEN) == 0)
		sc->sc_mcr |= MCR_IENABLE;

	if (console) {
		sc->sc_dev = com_console_dev()->cn_dev = makedev((uint32_t)com_cmajor(), (uint32_t)sc->sc_unit);
		aprint_normal("%s: console\n", sc->sc_xname);
	}

	sc->sc_enabled = true;
	if (console)
		sc->sc_mcr |= MCR_DTR | MCR_RTS;
	if (com_tty_attach != nullptr)
		com_tty_attach(sc);
	sc->sc_hwflags |= COM_HW_DEV_OK;
}
