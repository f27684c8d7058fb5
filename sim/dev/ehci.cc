/*
 * Register writes change the controller's state and arm one clock event; when it fires, a pass
 * walks the asynchronous ring and then the periodic frame list in simulated memory, runs what it
 * finds against the functions on the ports and writes the results back. A null from mem travels up
 * as false until a walk turns it into a host system error, which halts the controller. Transfers
 * leave their causes in usbsts, and the interrupt line follows at the end of the pass. The
 * tick_id_ field keeps a second event from being armed while one is pending.
 */
#include "sim/dev/ehci.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/dev/usb/usb_spec.h"

namespace sim {

namespace {

// STS_CAUSES covers the low six bits of usbsts: those usbintr can enable and a write of 1 clears.
// The halted and schedule bits above them are state that the model sets itself, so a status write
// leaves them alone.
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

// Eight microframes of 125000 ns make one frame of 1000000 ns, which is why frindex >> 3 is a
// frame number.
constexpr uint64_t kMicroframeNs = 125000, kFrameNs = 1000000;

// qTD token bits.
constexpr uint32_t TD_PING = 0x01,
	TD_XACTERR = 0x08,
	TD_BABBLE = 0x10,
	TD_BUFERR = 0x20,
	TD_HALTED = 0x40,
	TD_ACTIVE = 0x80,
	TD_IOC = 0x8000,
	TD_TOGGLE = 0x80000000u,
	STS_INT = 0x1,
	STS_ERRINT = 0x2;

// iTD transaction-word bits.
constexpr uint32_t ITD_ACTIVE = 0x80000000u, ITD_BUFERR = 0x40000000, ITD_BABBLE = 0x20000000,
	ITD_XACTERR = 0x10000000, ITD_IOC = 0x8000;

// The count is 15 bits wide because bit 31 above it is the data toggle. A token of 0x02000080 is
// active with 0x200 = 512 bytes to go.
inline uint32_t td_bytes(uint32_t t) { return (t >> 16) & 0x7fff; }
inline uint32_t td_pid(uint32_t t) { return (t >> 8) & 3; }
inline uint32_t td_cerr(uint32_t t) { return (t >> 10) & 3; }
inline uint32_t td_cpage(uint32_t t) { return (t >> 12) & 7; }

} // namespace

Ehci::Ehci(Machine &m, int nports) : m_(m)
{
	// The mask limits the count to 15, the same as kMaxPorts, so a port number up to the count
	// stays inside the per-port arrays. It must be set before reset, which takes the power bit
	// from it.
	hcsparams = (uint32_t)(nports & 0xf) | 0x10;	// port power control
	reset();
}

// A pass already armed is not cancelled here; tick finds the run bit clear and returns without
// walking anything.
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
		// With port power control the ports come up unpowered and the driver has to set PP;
		// without it they are powered from the start.
		uint32_t v = (hcsparams & 0x10) ? 0 : PS_PP;
		// A device stays attached across a controller reset. It shows up again as a fresh connect
		// change with the port disabled, so the driver has to reset and enumerate it anew.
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

// FRINDEX is not counted by a timer but brought up to date when it is needed. After 1300000 ns it
// gains 10 microframes and run_since_ moves on by 1250000 ns; the 50000 ns left over count towards
// the next call, so frequent reads lose no time. While halted only the base time moves, so a later
// start does not count the pause.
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
	// The old speed and line state are cleared first, as the new device may differ from the last
	// one. The enable bit is not set here; that takes a port reset.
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
	// The enable change is reported only if the port was enabled, while the connect change is
	// reported in either case.
	if (v & PS_PE)
		v |= PS_PEC;
	portsc[port] = (v & ~(PS_CS | PS_PE | PS_LS)) | PS_CSC;
	usbsts |= STS_PCD;
	update_irq();
}

// The port keeps a plain pointer, so the caller owns fn and must keep it alive while it is
// plugged. It must not be null, as its speed is read here.
void
Ehci::plug(int port, usb::Function *fn)
{
	if (port < 1 || port > kMaxPorts)
		return;
	port_fn[port] = fn;
	connect(port, fn->speed);
	schedule_tick();
}

void
Ehci::unplug(int port)
{
	if (port < 1 || port > kMaxPorts)
		return;
	port_fn[port] = nullptr;
	disconnect(port);
}

// Clearing the run bit is what ends the work: tick skips the periodic walk after a failed
// asynchronous one, and schedule_tick arms nothing until the driver sets the bit again.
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
	// Port registers start at 0x44 for port 1, so (0x44 - 0x40) / 4 gives index 1; entry 0 of the
	// array has no register.
	default: return portsc[(off - 0x40) / 4];
	}
}

void
Ehci::port_write(int n, uint32_t val)
{
	uint32_t v = portsc[n];
	const uint32_t old = v;
	// Change bits are cleared by writing 1, so a driver that writes back what it read also
	// acknowledges the changes it saw.
	v &= ~(val & PS_W1C);
	if (hcsparams & 0x10)
		v = (v & ~PS_PP) | (val & PS_PP);
	// A resume ends when software clears FPR; the port then leaves suspend.
	const bool resumed = (old & PS_FPR) && !(val & PS_FPR);
	v = (v & ~(PS_PO | PS_PIC | PS_SUSP | PS_FPR)) | (val & (PS_PO | PS_PIC | PS_SUSP | PS_FPR));
	// Clearing FPR ends the suspend even when the same write still carries SUSP, which the line
	// above has just copied in.
	if (resumed)
		v &= ~PS_SUSP;
	// Software can disable a port, never enable it.
	if (!(val & PS_PE))
		v &= ~PS_PE;
	if (val & PS_PR) {
		// The function hears of a reset once, on the write that takes PR from clear to set.
		// Further writes with PR set only keep the port in reset and disabled.
		if (!(old & PS_PR) && port_fn[n] != nullptr)
			port_fn[n]->bus_reset();
		v = (v | PS_PR) & ~PS_PE;
	} else if ((old & PS_PR) && port_reset[n] == Reset::Held) {
		v |= PS_PR;
	} else if ((old & PS_PR) && port_reset[n] == Reset::Disabled) {
		v &= ~PS_PR;
	} else if (old & PS_PR) {
		// The reset ends; the embedded translator enables every speed,
		// ports shared with companions high speed only.
		v &= ~PS_PR;
		if ((v & PS_CS) && (!on_owner || port_speed[n] == usb::High))
			v = (v | PS_PE) & ~PS_LS;
		else if (v & PS_CS)
			v &= ~PS_LS;
	}
	// The exclusive or picks out a change of owner, so writing the same PO value again does not
	// move the device twice.
	if (on_owner && ((old ^ v) & PS_PO)) {
		// The device goes to the companion's port and back.
		if (v & PS_PO)
			v = (v & ~(PS_CS | PS_PE | PS_LS)) | PS_CSC;
		else if (port_fn[n] != nullptr)
			v |= PS_CS | PS_CSC;
		// The new state is stored before the callback runs, so code called from there sees the
		// port as it now is.
		portsc[n] = v;
		on_owner(n, (v & PS_PO) != 0);
		schedule_tick();
		return;
	}
	portsc[n] = v;
	schedule_tick();
}

bool
Ehci::op_write(uint32_t off, uint32_t val)
{
	switch (off) {
	case 0x00:
		// The elapsed microframes must be counted under the old run bit. If usbcmd changed first,
		// a write that stops the controller would lose the time since the last count.
		sync_frindex();
		if (val & CMD_HCRESET) {
			resets++;
			reset();
			return true;
		}
		// The frame list size keeps the value it had at reset whatever the driver writes, and IAAD
		// is never stored, so it reads back clear.
		usbcmd = (val & ~(CMD_FLS | CMD_IAAD)) | (usbcmd & CMD_FLS);
		if ((val & CMD_RS) && !never_runs)
			usbsts &= ~STS_HCH;
		else
			usbsts |= STS_HCH;
		// The schedule status bits follow the enable bits within the same write, so a driver
		// polling for them after the write finds them settled.
		usbsts = (usbsts & ~(STS_PSS | STS_ASS)) | ((val & CMD_PSE) ? STS_PSS : 0) |
		    ((val & CMD_ASE) ? STS_ASS : 0);
		if ((val & CMD_IAAD) && (val & CMD_RS)) {
			// The next pass over the asynchronous list rings the doorbell.
			doorbells++;
			usbsts |= STS_IAA;
		}
		update_irq();
		schedule_tick();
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
	// Queue heads are 32-byte aligned. Masking here gives async the same form as the masked links
	// in walk_async, which compares the two to see that the ring has closed.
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
	// Apart from the two narrow capability reads above, accesses are 32 bits wide, with one
	// exception: the interrupt enable register also takes 16 bits, enough for its six cause bits.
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
	// The port range depends on the port count: with 4 ports the last register is at 0x40 + 16 =
	// 0x50, and 0x54 is refused.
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

// Arms the next pass if the controller runs, a schedule is enabled and none is pending. Whatever
// can make these conditions true, such as a command write or a port leaving reset, has to call
// this, or the walks never start.
void
Ehci::schedule_tick()
{
	if (tick_id_ != 0 || !(usbcmd & CMD_RS) || !(usbcmd & (CMD_ASE | CMD_PSE)))
		return;
	// With no function on an enabled port nothing can answer, and a
	// machine without one keeps its idle jumps long.
	bool any = false;
	for (int n = 1; n <= kMaxPorts; n++)
		any = any || (port_fn[n] != nullptr && (portsc[n] & PS_PE));
	if (!any)
		return;
	// After a pass that moved data, the next at the interrupt threshold
	// the driver set (in microframes): a completion reaches the driver no
	// sooner, and the transfer it queues in its handler waits no longer.
	// A pass once a frame held a driver with one transfer in flight to one
	// a millisecond. Transfers that only NAK are tried once a frame.
	const uint64_t itc = std::max<uint64_t>((usbcmd >> 16) & 0xff, 1);
	// With the reset threshold of 8 the first case gives 8 * 125000 ns = 1 ms, with a threshold of
	// 1 it gives 125 us. A threshold of 0 counts as 1, so the delay is never zero.
	const uint64_t ns = moved_ ? itc * kMicroframeNs : busy_ ? kFrameNs : 4 * kFrameNs;
	tick_id_ = m_.clock.schedule_in(ns, [this] {
		// The id is cleared before the pass, because tick ends in schedule_tick, which would
		// otherwise take this event as still pending and arm nothing.
		tick_id_ = 0;
		tick();
	});
}

void
Ehci::tick()
{
	// The driver may have stopped the controller after this event was armed.
	if (!(usbcmd & CMD_RS))
		return;
	sync_frindex();
	walks++;
	// Both flags describe the coming pass alone: the walks set them and schedule_tick below picks
	// its delay from them.
	busy_ = false;
	moved_ = false;
	walk_async();
	if (usbcmd & CMD_RS)
		walk_periodic();
	update_irq();
	schedule_tick();
}

uint8_t *
Ehci::mem(uint32_t pa, uint32_t len)
{
	if (dma)
		return dma(pa, len);
	return m_.ram.contains(pa, len) ? m_.ram.host(pa) : nullptr;
}

bool
Ehci::rd(uint32_t pa, uint32_t *v)
{
	// Schedule words are 32-bit aligned and little-endian; a misaligned address fails like one
	// outside memory. Building the value from bytes keeps it independent of the host's byte order.
	const uint8_t *p = (pa & 3) == 0 ? mem(pa, 4) : nullptr;
	if (p == nullptr)
		return false;
	*v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
	return true;
}

bool
Ehci::wr(uint32_t pa, uint32_t v)
{
	uint8_t *p = (pa & 3) == 0 ? mem(pa, 4) : nullptr;
	if (p == nullptr)
		return false;
	const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	std::copy(b, b + 4, p);
	return true;
}

usb::Function *
Ehci::route(uint8_t addr)
{
	const int nports = (int)(hcsparams & 0xf);
	for (int n = 1; n <= nports; n++) {
		// The comparison asks for enabled and not suspended in one step: a suspended port has both
		// bits set and is passed over.
		if (port_fn[n] == nullptr || (portsc[n] & (PS_PE | PS_SUSP)) != PS_PE)
			continue;
		if (usb::Function *f = port_fn[n]->route(addr))
			return f;
	}
	return nullptr;
}

void
Ehci::walk_async()
{
	if (!(usbcmd & CMD_ASE) || async == 0)
		return;
	uint32_t qh = async;
	// The limit ends a pass over a ring that never leads back to its first queue head.
	for (int i = 0; i < 256; i++) {
		uint32_t link;
		// The link is read after the queue head has run, so the walk follows memory as it stands
		// then.
		if (!run_qh(qh, false) || !rd(qh, &link)) {
			system_error();
			return;
		}
		if ((link & 1) || ((link >> 1) & 3) != 1)
			return;
		qh = link & ~0x1fu;
		if (qh == async)
			return;
	}
}

void
Ehci::walk_periodic()
{
	if (!(usbcmd & CMD_PSE))
		return;
	// A size field of 0 gives 1024 entries, 1 gives 512 and 2 gives 256.
	const uint32_t entries = 1024u >> ((usbcmd & CMD_FLS) >> 2);
	// Every frame since the last walk, each once.
	const uint32_t now = frindex >> 3;
	// A frame number has 11 bits, as frindex has 14, so the difference is taken modulo 0x800. From
	// frame 0x7fe to frame 1 it is 3: frames 0x7ff, 0 and 1.
	uint32_t frames = (now - last_frame_) & 0x7ff;
	// After a gap longer than the list, one full turn visits each slot once; more would only
	// repeat slots.
	if (frames == 0 || frames > entries)
		frames = frames == 0 ? 0 : entries;
	for (uint32_t k = frames; k > 0; k--) {
		// The subtraction may wrap below zero, but entries is a power of two, so the remainder
		// still names the right slot: frame 1 less 2 gives slot 1023 of 1024.
		if (!walk_frame((now - k + 1) % entries))
			return;
	}
	last_frame_ = now;
}

bool
Ehci::walk_frame(uint32_t frame)
{
	uint32_t link;
	if (!rd(periodic + 4 * frame, &link)) {
		system_error();
		return false;
	}
	for (int i = 0; i < 512 && !(link & 1); i++) {
		const uint32_t type = (link >> 1) & 3, pa = link & ~0x1fu;
		uint32_t caps = 0;
		// The low byte of this word is the queue head's start mask. A queue head with a zero mask
		// is not run, but its link is still followed.
		if (type == 1 && !rd(pa + 8, &caps)) {
			system_error();
			return false;
		}
		if (type == 0 && !run_itd(pa, frame)) {
			system_error();
			return false;
		}
		if (type == 1 && (caps & 0xff) != 0 && !run_qh(pa, true)) {
			system_error();
			return false;
		}
		if ((type != 0 && type != 1) || !rd(pa, &link)) {
			system_error();
			return false;
		}
	}
	return true;
}

// Moves n bytes between a transaction and the buffer the overlay's
// current page and offset point at, then advances them.
bool
Ehci::move(uint32_t, uint32_t *ov, uint8_t *data, uint32_t n, bool to_ram)
{
	// The page number and offset become one position across the five buffer pages. With page 1,
	// offset 0xf00 and 512 bytes, 256 go to the end of the page in ov[4] and 256 to the start of
	// the one in ov[5], leaving page 2, offset 0x100.
	uint32_t pos = td_cpage(ov[2]) * 4096 + (ov[3] & 0xfff);
	for (uint32_t done = 0; done < n;) {
		const uint32_t pg = pos / 4096, off = pos % 4096;
		if (pg > 4)
			return false;
		const uint32_t pa = (ov[3 + pg] & ~0xfffu) + off;
		const uint32_t c = std::min(n - done, 4096 - off);
		uint8_t *p = mem(pa, c);
		if (p == nullptr)
			return false;
		if (to_ram)
			std::copy(data + done, data + done + c, p);
		else
			std::copy(p, p + c, data + done);
		m_.dma_bytes += c;
		done += c;
		pos += c;
	}
	ov[2] = (ov[2] & ~(7u << 12)) | std::min(pos / 4096, 4u) << 12;
	// The upper bits of ov[3] are still the address of page 0, so only the offset below them is
	// replaced.
	ov[3] = (ov[3] & ~0xfffu) | (pos & 0xfff);
	return true;
}

bool
Ehci::run_qh(uint32_t qh, bool periodic)
{
	// The overlay copies the qTD layout: ov[0] the next pointer, ov[1] the alternate, ov[2] the
	// token, ov[3] to ov[7] the buffer pages. The word before it, at qh + 12, holds the address of
	// the current qTD.
	uint32_t endp, ov[8];
	if (!rd(qh + 4, &endp))
		return false;
	for (int i = 0; i < 8; i++)
		if (!rd(qh + 16 + 4 * (uint32_t)i, &ov[i]))
			return false;
	const uint8_t addr = endp & 0x7f;
	const int ep = (int)((endp >> 8) & 0xf);
	// A packet size of 0 counts as 1, so that an OUT transfer makes progress. The 11-bit maximum,
	// 2047, fits the 2048-byte buffer below.
	const uint32_t mps = std::max((endp >> 16) & 0x7ff, 1u);
	auto save = [&] {
		for (int i = 0; i < 8; i++)
			if (!wr(qh + 16 + 4 * (uint32_t)i, ov[i]))
				return false;
		return true;
	};
	// At most 64 rounds are made for one queue head in a pass, so a qTD list that loops cannot
	// hold the simulation.
	for (int guard = 0; guard < 64; guard++) {
		if (ov[2] & TD_HALTED)
			return true;
		if (!(ov[2] & TD_ACTIVE)) {
			// Fetch the next qTD into the overlay.
			const uint32_t next = ov[0];
			if (next & 1)
				return true;
			uint32_t q[8];
			for (int i = 0; i < 8; i++)
				if (!rd((next & ~0x1fu) + 4 * (uint32_t)i, &q[i]))
					return false;
			// An inactive qTD is not ready yet. The queue head stays as it is and looks at the
			// same pointer again in the next pass.
			if (!(q[2] & TD_ACTIVE))
				return true;
			uint32_t tok = q[2];
			if (!(endp & 0x4000))	// toggle kept by the queue head
				tok = (tok & ~TD_TOGGLE) | (ov[2] & TD_TOGGLE);
			tok = (tok & ~TD_PING) | (ov[2] & TD_PING);
			std::copy(q, q + 8, ov);
			ov[2] = tok;
			if (!wr(qh + 12, next & ~0x1fu) || !save())
				return false;
			qtd_log.push_back({qh, next & ~0x1fu, endp, q[2], q[3], 0});
		}
		uint32_t cur;
		// The current qTD is read back from memory because the transfer may have been taken up in
		// an earlier pass and left on a NAK.
		if (!rd(qh + 12, &cur))
			return false;
		busy_ = true;
		const uint32_t pid = td_pid(ov[2]);
		usb::Function *fn = route(addr);
		bool retire = false, shrt = false;
		while (!retire) {
			const uint32_t bytes = td_bytes(ov[2]);
			uint8_t data[2048];
			uint32_t len = 0;
			// This result stands when no function answers the address, so an absent device looks
			// like a failed transaction and uses up the error count.
			usb::Handshake hs = usb::Handshake::XactErr;
			uint8_t epa = (uint8_t)ep;
			if (pid == 2) {
				len = std::min(bytes, 8u);
				if (!move(qh, ov, data, len, false))
					goto buferr;
				if (fn != nullptr)
					hs = fn->setup(ep, data);
			} else if (pid == 1) {
				epa |= 0x80;
				if (fn != nullptr)
					hs = fn->in(ep, data, mps, &len);
				// A function that returns more than the qTD has room for has babbled, and none of
				// its data is stored.
				if (hs == usb::Handshake::Ack && len > std::min(bytes, mps))
					hs = usb::Handshake::Babble;
			} else {
				len = std::min(bytes, mps);
				if (!move(qh, ov, data, len, false))
					goto buferr;
				if (fn != nullptr)
					hs = fn->out(ep, data, len);
			}
			if (on_transaction)
				on_transaction(qh, addr, epa, (int)pid, hs, data, len);
			moved_ = moved_ || hs != usb::Handshake::Nak;
			switch (hs) {
			case usb::Handshake::Ack:
				if (pid == 1 && len > 0 && !move(qh, ov, data, len, true))
					goto buferr;
				ov[2] = (ov[2] & ~(0x7fffu << 16)) | (bytes - len) << 16;
				ov[2] ^= TD_TOGGLE;
				// A good transaction refills the error count, so only failures in a row add up to
				// a halt.
				ov[2] |= 3u << 10;
				// With 512-byte packets and 1000 bytes wanted, a full packet leaves 488 and the
				// loop goes on; a reply of 100 then leaves 388 and retires the qTD as a short
				// read.
				shrt = pid == 1 && len < mps && bytes - len > 0;
				retire = bytes - len == 0 || shrt || (pid == 1 && len < mps);
				break;
			case usb::Handshake::Nak:
				// The qTD stays active with its progress in the saved overlay, so the next pass
				// resumes it at the same byte.
				return save();
			case usb::Handshake::Stall:
				ov[2] = (ov[2] & ~TD_ACTIVE) | TD_HALTED;
				retire = true;
				break;
			case usb::Handshake::Babble:
				ov[2] = (ov[2] & ~TD_ACTIVE) | TD_HALTED | TD_BABBLE;
				retire = true;
				break;
			case usb::Handshake::XactErr:
				// A count of 3 allows two retries, made at once in this loop; the third failure in
				// a row halts the queue. A count of 0 halts at the first.
				if (td_cerr(ov[2]) > 1) {
					ov[2] -= 1u << 10;
				} else {
					ov[2] = (ov[2] & ~(TD_ACTIVE | 3u << 10)) | TD_HALTED | TD_XACTERR;
					retire = true;
				}
				break;
			}
			continue;
		buferr:
			// A data buffer outside memory halts this queue alone, while an unreadable queue head
			// or qTD returns false and stops the whole controller.
			ov[2] = (ov[2] & ~TD_ACTIVE) | TD_HALTED | TD_BUFERR;
			retire = true;
		}
		ov[2] &= ~TD_ACTIVE;
		if (!wr(cur + 8, ov[2]))
			return false;
		// The search runs from the newest entry because drivers reuse qTD addresses, and an older
		// entry with the same address must keep its own end token.
		for (auto it = qtd_log.rbegin(); it != qtd_log.rend(); ++it)
			if (it->qtd == cur) {
				it->end_token = ov[2];
				break;
			}
		if (on_retire)
			on_retire(qh, periodic, ov[2]);
		if ((ov[2] & TD_IOC) || shrt)
			usbsts |= STS_INT;
		if (ov[2] & TD_HALTED) {
			usbsts |= STS_ERRINT;
			return save();
		}
		// A short read goes on at the alternate next qTD when there is one.
		if (shrt && !(ov[1] & 1))
			ov[0] = ov[1];
		// With the active bit clear in the saved overlay, the next round fetches the qTD that
		// ov[0] points at.
		if (!save())
			return false;
	}
	return true;
}

// One frame of an iTD: each active transaction word moves its bytes
// between the function and the pages its buffer pointers name (IN: up to
// the word's length, which is left as what came), then goes inactive.
bool
Ehci::run_itd(uint32_t itd, uint32_t frame)
{
	uint32_t w[16];
	for (int i = 0; i < 16; i++)
		if (!rd(itd + 4 * (uint32_t)i, &w[i]))
			return false;
	// w[0] the link, w[1..8] the transactions, w[9..15] the buffer pointers.
	const uint8_t addr = w[9] & 0x7f;
	const int ep = (int)((w[9] >> 8) & 0xf);
	const bool in = (w[10] >> 11) & 1;
	const uint32_t mps = w[10] & 0x7ff;
	const uint32_t mult = std::max(w[11] & 3, 1u);
	usb::Function *fn = route(addr);
	std::vector<IsoFrame> frames;
	for (int j = 0; j < 8; j++) {
		uint32_t t = w[1 + j];
		if (!(t & ITD_ACTIVE))
			continue;
		busy_ = true;
		// The length asked for is kept apart from what arrives, since both go to the on_iso
		// callback.
		const uint32_t want = (t >> 16) & 0xfff;
		const uint32_t pg = (t >> 12) & 7, off = t & 0xfff;
		uint8_t data[3 * 1024];
		uint32_t len = 0;
		usb::Handshake hs = usb::Handshake::XactErr;
		// The bytes at the transaction's start, on into the next page.
		auto span = [&](bool to_ram) {
			for (uint32_t done = 0; done < len;) {
				// A transaction may run past its page: 256 bytes at offset 0xf80 put 128 on page
				// pg and 128 at the start of the next. There are seven buffer pointers, so page 6
				// is the last.
				const uint32_t p = pg + (off + done) / 4096, o = (off + done) % 4096;
				if (p > 6)
					return false;
				const uint32_t pa = (w[9 + p] & ~0xfffu) + o;
				const uint32_t c = std::min(len - done, 4096 - o);
				uint8_t *h = mem(pa, c);
				if (h == nullptr)
					return false;
				if (to_ram)
					std::copy(data + done, data + done + c, h);
				else
					std::copy(h, h + c, data + done);
				m_.dma_bytes += c;
				done += c;
			}
			return true;
		};
		bool buferr = false;
		if (in) {
			// The function may fill no more than the driver asked for, the packets of one
			// microframe can carry, and the local buffer holds.
			const uint32_t max = std::min<uint32_t>(std::min(want, mps * mult), sizeof(data));
			if (fn != nullptr)
				hs = fn->in(ep, data, max, &len);
			if (hs != usb::Handshake::Ack)
				len = 0;
			buferr = len > 0 && !span(true);
		} else {
			len = std::min<uint32_t>(want, sizeof(data));
			buferr = !span(false);
			if (!buferr && fn != nullptr)
				hs = fn->out(ep, data, len);
		}
		if (on_transaction)
			on_transaction(itd, addr, (uint8_t)(ep | (in ? 0x80 : 0)), in ? 1 : 0, hs, data,
			    len);
		// Isochronous data is not retried: the word goes inactive whether the transaction worked
		// or not. A NAK sets no error bit, and an IN then shows a length of 0.
		t &= ~ITD_ACTIVE;
		if (in)
			t = (t & ~(0xfffu << 16)) | len << 16;
		if (buferr)
			t |= ITD_BUFERR;
		else if (hs == usb::Handshake::Babble)
			t |= ITD_BABBLE;
		else if (hs == usb::Handshake::XactErr || hs == usb::Handshake::Stall)
			t |= ITD_XACTERR;
		if (!wr(itd + 4 + 4 * (uint32_t)j, t))
			return false;
		itd_log.push_back({itd, frame, (uint32_t)j, w[1 + j], t});
		if (t & ITD_IOC)
			usbsts |= STS_INT;
		if (t & (ITD_BUFERR | ITD_BABBLE | ITD_XACTERR))
			usbsts |= STS_ERRINT;
		frames.push_back({want, in ? len : want,
		    (t & (ITD_BUFERR | ITD_BABBLE | ITD_XACTERR)) != 0});
	}
	if (on_iso && !frames.empty())
		on_iso(itd, addr, (uint8_t)(ep | (in ? 0x80 : 0)), frame, frames);
	return true;
}

void
ehci_plug_board_devices(Machine &m, Ehci &hc, std::unique_ptr<usb::Function> *root_fn,
    int unit)
{
	const int nports = (int)(hc.hcsparams & 0xf);
	for (const std::string &entry : m.board.usb) {
		const size_t eq = entry.find('=');
		std::vector<int> path;
		// Entries that do not parse as a two-part path or that name another controller are skipped
		// quietly; a bad port on this controller is fatal.
		if (eq == std::string::npos || !usb::parse_port_path(entry.substr(0, eq), &path) ||
		    path.size() != 2 || path[0] != unit)
			continue;
		if (path[1] < 1 || path[1] > nports)
			m.fatal("--usb %s: PORT is %d.PORT (root ports 1-%d)", entry.c_str(), unit,
			    nports);
		std::string spec = entry.substr(eq + 1), err;
		const bool full = spec.size() > 5 && spec.compare(spec.size() - 5, 5, "@full") == 0;
		if (full)
			spec.resize(spec.size() - 5);
		std::unique_ptr<usb::Function> fn = usb::make_function(spec, &err);
		if (fn == nullptr)
			m.fatal("--usb %s: %s", entry.c_str(), err.c_str());
		// The speed must be set before plug, which copies it into the port.
		fn->speed = full ? usb::Full : usb::High;
		hc.plug(path[1], fn.get());
		// Moving the pointer leaves the function at the same address, so the one given to plug
		// stays valid. The array is indexed by port number and needs nports + 1 entries. If a port
		// is named twice, the old function is destroyed only after the port points at the new one.
		root_fn[path[1]] = std::move(fn);
	}
}

} // namespace sim
