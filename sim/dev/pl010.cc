#include "sim/dev/pl010.h"

namespace sim {

Pl010::Pl010(Machine &m, const char *name, uint64_t clock_hz, Backend backend)
	: Pl011(m, name, clock_hz, backend)
{
	Pl011::cr = 0;
	ris = INT_TX;
}

bool
Pl010::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 1 && width != 4)
		return false;
	switch (off) {
	case DR:
		return Pl011::read(Pl011::DR, 4, val);
	case RSR:
		return Pl011::read(Pl011::RSR, 4, val);
	case FR:
		return Pl011::read(Pl011::FR, 4, val);
	case LCR_H:
		*val = lcr_h;
		return true;
	case LCR_M:
		*val = lcr_m;
		return true;
	case LCR_L:
		*val = lcr_l;
		return true;
	case CR:
		*val = cr010;
		return true;
	case IIR:
		// The PL011's receive, transmit and time-out bits, three places
		// up from these.
		*val = ((ris & imsc) >> 3) & (IIR_RX | IIR_TX | IIR_RT);
		return true;
	case ILPR:
		*val = 0;
		return true;
	}
	return false;
}

bool
Pl010::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 1 && width != 4)
		return false;
	switch (off) {
	case DR:
		Pl011::write(Pl011::DR, 4, val);
		// Never full: the transmit interrupt stands again at once.
		ris |= INT_TX;
		update_irq();
		return true;
	case RSR:
		return Pl011::write(Pl011::RSR, 4, val);
	case LCR_M:
		lcr_m = val & 0x0f;
		return true;
	case LCR_L:
		lcr_l = val & 0xff;
		return true;
	case LCR_H:
		// The divisor takes effect with the line control's write.
		ibrd = divisor() + 1;
		fbrd = 0;
		return Pl011::write(Pl011::LCR_H, 4, val & 0x7f);
	case CR:
		cr010 = val & 0x7f;
		imsc = val & (INT_RX | INT_TX | INT_RT);
		Pl011::cr = (val & CR_UARTEN) ? (Pl011::CR_UARTEN | CR_TXE | CR_RXE) : 0;
		update_irq();
		rx_kick();
		return true;
	case IIR:
		// The modem-status clear: the lines never change here.
		return true;
	case ILPR:
		return true;
	}
	return false;
}

} // namespace sim
