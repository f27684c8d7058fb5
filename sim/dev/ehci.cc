#include "sim/dev/ehci.h"

namespace sim {

namespace {

constexpr uint32_t CMD_RS = 0x1,
	CMD_HCRESET = 0x2,
	CMD_FLS = 0xc,
	CMD_PSE = 0x10,
	CMD_ASE = 0x20,
	CMD_IAAD = 0x40,
	STS_CAUSES = 0x3f,
	STS_PCD = 0x4,
	STS_HSE = 0x10,
	STS_IAA = 0x20,
	STS_HCH = 0x1000,
	STS_PSS = 0x4000,
	STS_ASS = 0x8000,
	PS_CS = 0x1,
	PS_CSC = 0x2,
	PS_PE = 0x4,
	PS_PEC = 0x8,
	PS_OCA = 0x10,
	PS_OCC = 0x20,
	PS_FPR = 0x40,
	PS_SUSP = 0x80,
	PS_PR = 0x100,
	PS_LS = 0xc00,
	PS_PP = 0x1000,
	PS_PO = 0x2000,
	PS_PIC = 0xc000,
	PS_W1C = PS_CSC | PS_PEC | PS_OCC,
	PS_SPEED_SHIFT = 26;

constexpr uint64_t kMicroframeNs = 125000;

} // namespace

Ehci::Ehci(Machine &m, int nports) : m_(m)
{
	hcsparams = (uint32_t)(nports & 0xf) | 0x10;	// port power control
	reset();
}

void
Ehci::reset()
{
	usbcmd = 0x00080000 | fls_reset << 2;	// ITC 8 microframes
	usbsts = STS_HCH;
	usbintr = 0;
	frindex = 0;
	ctrldsseg = periodic = async = 0;
	configflag = 0;
	for (int n = 1; n <= kMaxPorts; n++) {
		uint32_t v = (hcsparams & 0x10) ? 0 : PS_PP;
		if (portsc[n] & PS_CS)
			v |= PS_CS | PS_CSC | (uint32_t)port_speed[n] << PS_SPEED_SHIFT |
			    (port_speed[n] == 1 ? 1u << 10 : 0);
		portsc[n] = v;
	}
	update_irq();
}

void
Ehci::update_irq()
{
	if (irq)
		irq((usbsts & usbintr & STS_CAUSES) != 0);
}

void
Ehci::sync_frindex()
{
	const uint64_t now = m_.clock.now();
	if (usbcmd & CMD_RS) {
		const uint64_t n = (now - run_since_) / kMicroframeNs;
		frindex = (frindex + (uint32_t)n) & 0x3fff;
		run_since_ += n * kMicroframeNs;
	} else {
		run_since_ = now;
	}
}

void
Ehci::connect(int port, int speed)
{
	if (port < 1 || port > kMaxPorts)
		return;
	port_speed[port] = speed;
	uint32_t v = portsc[port] & ~(PS_LS | 3u << PS_SPEED_SHIFT);
	v |= PS_CS | PS_CSC | (uint32_t)speed << PS_SPEED_SHIFT;
	if (speed == 1)
		v |= 1u << 10;	// K state: low speed
	portsc[port] = v;
	usbsts |= STS_PCD;
	update_irq();
}

void
Ehci::disconnect(int port)
{
	if (port < 1 || port > kMaxPorts)
		return;
	uint32_t v = portsc[port];
	if (v & PS_PE)
		v |= PS_PEC;
	portsc[port] = (v & ~(PS_CS | PS_PE | PS_LS)) | PS_CSC;
	usbsts |= STS_PCD;
	update_irq();
}

void
Ehci::system_error()
{
	usbcmd &= ~CMD_RS;
	usbsts |= STS_HSE | STS_HCH;
	update_irq();
}

uint32_t
Ehci::op_read(uint32_t off)
{
	switch (off) {
	case 0x00: return usbcmd;
	case 0x04: return usbsts;
	case 0x08: return usbintr;
	case 0x0c: sync_frindex(); return frindex;
	case 0x10: return ctrldsseg;
	case 0x14: return periodic;
	case 0x18: return async;
	case 0x40: return configflag;
	default: return portsc[(off - 0x40) / 4];
	}
}

void
Ehci::port_write(int n, uint32_t val)
{
	uint32_t v = portsc[n];
	const uint32_t old = v;
	v &= ~(val & PS_W1C);
	if (hcsparams & 0x10)
		v = (v & ~PS_PP) | (val & PS_PP);
	// A resume ends when software clears FPR; the port then leaves suspend.
	const bool resumed = (old & PS_FPR) && !(val & PS_FPR);
	v = (v & ~(PS_PO | PS_PIC | PS_SUSP | PS_FPR)) | (val & (PS_PO | PS_PIC | PS_SUSP | PS_FPR));
	if (resumed)
		v &= ~PS_SUSP;
	// Software can disable a port, never enable it.
	if (!(val & PS_PE))
		v &= ~PS_PE;
	if (val & PS_PR) {
		v = (v | PS_PR) & ~PS_PE;
	} else if ((old & PS_PR) && port_reset[n] == Reset::Held) {
		v |= PS_PR;
	} else if ((old & PS_PR) && port_reset[n] == Reset::Disabled) {
		v &= ~PS_PR;
	} else if (old & PS_PR) {
		// The reset ends; the embedded translator enables every speed.
		v &= ~PS_PR;
		if (v & PS_CS)
			v = (v | PS_PE) & ~PS_LS;
	}
	portsc[n] = v;
}

bool
Ehci::op_write(uint32_t off, uint32_t val)
{
	switch (off) {
	case 0x00:
		sync_frindex();
		if (val & CMD_HCRESET) {
			resets++;
			reset();
			return true;
		}
		usbcmd = (val & ~(CMD_FLS | CMD_IAAD)) | (usbcmd & CMD_FLS);
		if (val & CMD_RS)
			usbsts &= ~STS_HCH;
		else
			usbsts |= STS_HCH;
		usbsts = (usbsts & ~(STS_PSS | STS_ASS)) | ((val & CMD_PSE) ? STS_PSS : 0) |
		    ((val & CMD_ASE) ? STS_ASS : 0);
		if ((val & CMD_IAAD) && (val & CMD_RS)) {
			// The next pass over the asynchronous list rings the doorbell.
			doorbells++;
			usbsts |= STS_IAA;
		}
		update_irq();
		return true;
	case 0x04:
		usbsts &= ~(val & STS_CAUSES);
		update_irq();
		return true;
	case 0x08:
		usbintr = val & STS_CAUSES;
		update_irq();
		return true;
	case 0x0c:
		frindex = val & 0x3fff;
		return true;
	case 0x10: ctrldsseg = val; return true;
	case 0x14: periodic = val & ~0xfffu; return true;
	case 0x18: async = val & ~0x1fu; return true;
	case 0x40: configflag = val & 1; return true;
	default:
		port_write((int)(off - 0x40) / 4, val);
		return true;
	}
}

bool
Ehci::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off == 0 && width == 1) {
		*val = kCapLength;
		return true;
	}
	if (off == 2 && width == 2) {
		*val = 0x0100;
		return true;
	}
	if (width != 4 && !(width == 2 && off == kCapLength + 0x08))
		return false;
	switch (off) {
	case 0x00: *val = 0x01000000 | kCapLength; return true;
	case 0x04: *val = hcsparams; return true;
	case 0x08: *val = hccparams; return true;
	default: break;
	}
	if (off < kCapLength)
		return false;
	const uint32_t o = off - kCapLength;
	const int nports = (int)(hcsparams & 0xf);
	if (o <= 0x18 || o == 0x40 || (o > 0x40 && o <= 0x40 + 4u * (uint32_t)nports &&
	    (o & 3) == 0)) {
		*val = op_read(o);
		if (width == 2)
			*val &= 0xffff;
		return true;
	}
	return false;
}

bool
Ehci::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 && !(width == 2 && off == kCapLength + 0x08))
		return false;
	if (off < kCapLength)
		return false;
	const uint32_t o = off - kCapLength;
	const int nports = (int)(hcsparams & 0xf);
	if (o <= 0x18 || o == 0x40 || (o > 0x40 && o <= 0x40 + 4u * (uint32_t)nports &&
	    (o & 3) == 0))
		return op_write(o, val);
	return false;
}

} // namespace sim
