/*
 * Models the controller's registers, root hub ports and the once-a-millisecond walk of the
 * driver's descriptor lists in memory. Register writes change state and arm a clock event; the
 * event runs tick, which calls frame for the frames due, and frame hands descriptors to run_ed and
 * run_itd, which move data to and from the plugged functions. Finished TDs are chained through
 * retire onto done_head until frame delivers the chain in the HCCA. Causes gather in intrstatus
 * and reach the line through update_irq. The end of the code plugs in the board's devices and sets
 * up test hooks.
 */
#include "sim/dev/usb/ohci.h"

#include <algorithm>
#include <string>

#include "sim/dev/usb/ether_dev.h"
#include "sim/dev/usb/usb_pcap.h"
#include "sim/dev/usb/usb_spec.h"

namespace sim {

namespace {

// INT_ALL leaves out INT_MIE, so the master enable has to be tested on its own. PS_CHANGES covers
// bits 16 to 20, one more than the four change bits named here.
constexpr uint32_t CTL_CBSR = 0x3, CTL_PLE = 0x4, CTL_IE = 0x8, CTL_CLE = 0x10, CTL_BLE = 0x20,
	CTL_HCFS = 0xc0, CTL_OPER = 0x80, CTL_IR = 0x100, CTL_RWC = 0x200, CTL_RWE = 0x400,
	CS_HCR = 0x1, CS_CLF = 0x2, CS_BLF = 0x4, CS_OCR = 0x8,
	INT_SO = 0x1, INT_WDH = 0x2, INT_SF = 0x4, INT_RD = 0x8, INT_UE = 0x10, INT_FNO = 0x20,
	INT_RHSC = 0x40, INT_OC = 0x40000000, INT_MIE = 0x80000000u, INT_ALL = 0x4000007f,
	PS_CCS = 0x1, PS_PES = 0x2, PS_PSS = 0x4, PS_PRS = 0x10, PS_PPS = 0x100, PS_LSDA = 0x200,
	PS_CSC = 0x10000, PS_PESC = 0x20000, PS_PSSC = 0x40000, PS_PRSC = 0x100000,
	PS_CHANGES = 0x1f0000;

// ED and TD words.
constexpr uint32_t ED_SKIP = 0x4000, ED_LOWSPEED = 0x2000, ED_ISO = 0x8000, ED_HALTED = 0x1,
	ED_TOGGLECARRY = 0x2, TD_ROUNDING = 0x40000, TD_TOGGLE_TD = 0x02000000;

// Condition codes.
constexpr uint32_t CC_NOERROR = 0, CC_STALL = 4, CC_NOTRESPONDING = 5, CC_DATAOVERRUN = 8,
	CC_DATAUNDERRUN = 9;

// One frame is one millisecond of the machine's clock, so the settings given in milliseconds are
// multiplied by this too.
constexpr uint64_t kFrameNs = 1000000;
// Bytes a full-speed frame carries on the control and bulk lists.
constexpr uint32_t kFrameBytes = 1500;

} // namespace

Ohci::Ohci(Machine &m, int nports) : m_(m), nports_(std::clamp(nports, 0, kMaxPorts))
{
	// The low byte is the port count: set_ports can replace it, but a register write leaves it
	// alone.
	rh_desc_a = (uint32_t)nports_ | 0x200 | 0x02000000;
	reset();
}

// Clearing the functional state stops the frames: a tick still pending returns without work.
// Ports, logs and counters are left as they are.
void
Ohci::reset()
{
	control &= CTL_IR | CTL_RWC;
	cmdstatus = 0;
	intrstatus = 0;
	intrenable = 0;
	hcca = ctrl_head = ctrl_cur = bulk_head = bulk_cur = done_head = 0;
	fm_interval = 0x27782edf;
	periodic_start = 0;
	fm_base_ = 0;
	// 7 means that no retired TD has asked for a write-back; frame counts down only 1 to 6.
	wb_delay_ = 7;
	update_irq();
}

void
Ohci::power_on()
{
	// The routing bit goes in before reset(), which keeps it while clearing most of control.
	control = smm_owned ? CTL_IR : 0;
	reset();
	rh_status = 0;
	// A plugged device shows as connected with its change bit set, but not enabled; the driver
	// must reset or enable the port before route() will use it.
	for (int n = 1; n <= kMaxPorts; n++)
		portsc[n] = port_fn[n] != nullptr ? PS_CCS | PS_CSC |
		    (port_fn[n]->speed == usb::Low ? PS_LSDA : 0) : 0;
	td_log.clear();
	open_tds_.clear();
	resets = ownership_requests = 0;
	ownership_polls = reset_polls = rh_desc_a_reads = port_reads = 0;
	inject_cc = inject_skip = 0;
	last_frame_ = 0;
}

void
Ohci::connect_change(int port)
{
	if (port < 1 || port > nports_)
		return;
	portsc[port] |= PS_CSC;
	status_change();
}

// The line is a level worked out afresh from the registers, so this must follow a change to either
// of them. With intrstatus 0x2 it is high for intrenable 0x80000002 and low for 0x2.
void
Ohci::update_irq()
{
	if (irq)
		irq((intrenable & INT_MIE) && (intrstatus & intrenable & INT_ALL));
}

// Frozen at fm_base_ unless operational; otherwise the base plus whole milliseconds run. From base
// 100, 5.7 ms later gives 105. The count is wider than the 16 bits the driver sees.
uint32_t
Ohci::frame_number()
{
	if ((control & CTL_HCFS) != CTL_OPER)
		return fm_base_;
	return fm_base_ + (uint32_t)((m_.clock.now() - run_since_) / kFrameNs);
}

// The port keeps the bare pointer, so the function must outlive its stay here. Its speed is copied
// into the port status now and must be set beforehand.
void
Ohci::plug(int port, usb::Function *fn)
{
	if (port < 1 || port > kMaxPorts)
		return;
	port_fn[port] = fn;
	portsc[port] = (portsc[port] & ~PS_LSDA) | PS_CCS | PS_CSC |
	    (fn->speed == usb::Low ? PS_LSDA : 0);
	status_change();
}

void
Ohci::unplug(int port)
{
	if (port < 1 || port > kMaxPorts)
		return;
	port_fn[port] = nullptr;
	// An enabled port that loses its device reports an enable change as well as the connection
	// change. Power, earlier changes and a reset in progress stay in the register.
	uint32_t v = portsc[port];
	if (v & PS_PES)
		v |= PS_PESC;
	portsc[port] = (v & ~(PS_CCS | PS_PES | PS_PSS | PS_LSDA)) | PS_CSC;
	status_change();
}

void
Ohci::status_change()
{
	intrstatus |= INT_RHSC;
	update_irq();
}

// Used when descriptor or data memory can't be reached. Dropping the operational state is what
// ends the loops in tick and in the control and bulk walk.
void
Ohci::unrecoverable()
{
	intrstatus |= INT_UE;
	control &= ~CTL_HCFS;
	update_irq();
}

bool
Ohci::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x00: *val = revision; return true;
	case 0x04:
		if (cmdstatus & CS_OCR)
			ownership_polls++;
		*val = control;
		return true;
	case 0x08:
		if (cmdstatus & CS_HCR)
			reset_polls++;
		// With reset_left_ at 1, the first read still shows the bit and the second clears it and
		// shows it clear. A negative count never clears it.
		if ((cmdstatus & CS_HCR) && reset_left_ >= 0) {
			if (reset_left_ == 0)
				cmdstatus &= ~CS_HCR;
			else
				reset_left_--;
		}
		*val = cmdstatus;
		return true;
	case 0x0c: *val = intrstatus; return true;
	case 0x10: case 0x14: *val = intrenable; return true;
	case 0x18: *val = hcca; return true;
	case 0x1c: *val = 0; return true;
	case 0x20: *val = ctrl_head; return true;
	case 0x24: *val = ctrl_cur; return true;
	case 0x28: *val = bulk_head; return true;
	case 0x2c: *val = bulk_cur; return true;
	case 0x30: *val = done_head; return true;
	case 0x34: *val = fm_interval; return true;
	// No position within a frame is modelled, so the time remaining reads as the whole interval.
	case 0x38: *val = fm_interval & 0x3fff; return true;
	case 0x3c: *val = frame_number() & 0xffff; return true;
	case 0x40: *val = periodic_start; return true;
	case 0x44: *val = ls_threshold; return true;
	case 0x48:
		rh_desc_a_reads++;
		*val = rh_desc_a;
		return true;
	case 0x4c: *val = rh_desc_b; return true;
	case 0x50: *val = rh_status; return true;
	default: break;
	}
	// Port registers start at 0x54 and ports count from 1: 0x58 gives port 2.
	const int n = (int)(off - 0x54) / 4 + 1;
	if (off >= 0x54 && n <= nports_) {
		port_reads++;
		*val = portsc[n];
		return true;
	}
	return false;
}

// The low bits written are commands, not the new state. The result is built in v while portsc[n]
// keeps the old value for the comparison at the end.
void
Ohci::port_write(int n, uint32_t val)
{
	uint32_t v = portsc[n];
	// Acknowledged changes go first, so that a change caused by the same write survives it.
	v &= ~(val & PS_CHANGES);
	if (val & 0x1)
		v &= ~PS_PES;
	if (val & 0x2) {
		// Enabling or resetting an empty port only raises the connection change, which tells the
		// driver that the device is gone.
		if (v & PS_CCS)
			v |= PS_PES;
		else
			v |= PS_CSC;
	}
	if ((val & 0x4) && (v & PS_CCS))
		v |= PS_PSS;
	// Resume completes at once, with its change bit set in the same write.
	if ((val & 0x8) && (v & PS_PSS))
		v = (v & ~PS_PSS) | PS_PSSC;
	if (val & 0x100)
		v |= PS_PPS;
	if (val & 0x200)
		v &= ~PS_PPS;
	if (val & 0x10) {
		if (!(v & PS_CCS)) {
			v |= PS_CSC;
		} else if (!(v & PS_PRS)) {
			v |= PS_PRS;
			// The function sees the reset when it begins; the port is enabled only when the timer
			// fires. A further reset request while PS_PRS is set starts no second timer.
			if (port_fn[n] != nullptr)
				port_fn[n]->bus_reset();
			if (port_reset_ms >= 0)
				m_.clock.schedule_in((uint64_t)port_reset_ms * kFrameNs, [this, n] {
					// The port may have changed during the delay, so its state is read again: a
					// finished or cancelled reset is ignored, and a device unplugged meanwhile
					// leaves the port disabled.
					if (!(portsc[n] & PS_PRS))
						return;
					portsc[n] = (portsc[n] & ~PS_PRS) | PS_PRSC |
					    ((portsc[n] & PS_CCS) ? PS_PES : 0);
					status_change();
					schedule_tick();
				});
		}
	}
	// Only change bits that were not set before raise the cause, so acknowledging one change while
	// others remain doesn't interrupt again.
	if ((v & PS_CHANGES) & ~(portsc[n] & PS_CHANGES))
		intrstatus |= INT_RHSC;
	portsc[n] = v;
	update_irq();
	schedule_tick();
}

bool
Ohci::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x04: {
		const uint32_t was = control & CTL_HCFS, now = val & CTL_HCFS;
		// Both steps must come before control is replaced, since frame_number() goes by the old
		// state. The count then resumes from where it stopped.
		if (was == CTL_OPER && now != CTL_OPER)
			fm_base_ = frame_number();
		if (was != CTL_OPER && now == CTL_OPER)
			run_since_ = m_.clock.now();
		// Only the SMM driver changes the routing bit.
		control = (val & (CTL_CBSR | CTL_PLE | CTL_IE | CTL_CLE | CTL_BLE | CTL_HCFS | CTL_RWC |
		    CTL_RWE)) | (control & CTL_IR);
		schedule_tick();
		return true;
	}
	case 0x08:
		// The reset takes effect at once and only its bit lingers for the driver to poll. The bit
		// is set after reset(), which zeroes cmdstatus; other bits of the same write are dropped.
		if (val & CS_HCR) {
			resets++;
			reset();
			cmdstatus = CS_HCR;
			reset_left_ = reset_reads;
			return true;
		}
		// Writing zeros here clears nothing: frame drops the list-filled bits, and the handover
		// ends the ownership request.
		cmdstatus |= val & (CS_CLF | CS_BLF | CS_OCR);
		if (val & CS_OCR) {
			ownership_requests++;
			// The handover comes later, with its own interrupt cause; a negative delay leaves the
			// request pending. When the routing bit is already clear the request ends at once and
			// raises no cause.
			if ((control & CTL_IR) && smm_release_ms >= 0)
				m_.clock.schedule_in((uint64_t)smm_release_ms * kFrameNs, [this] {
					control &= ~CTL_IR;
					cmdstatus &= ~CS_OCR;
					intrstatus |= INT_OC;
					update_irq();
				});
			else if (!(control & CTL_IR))
				cmdstatus &= ~CS_OCR;
		}
		schedule_tick();
		return true;
	case 0x0c:
		intrstatus &= ~val;
		update_irq();
		return true;
	case 0x10:
		intrenable |= val & (INT_ALL | INT_MIE);
		// A port change still pending raises the status change again
		// once it is enabled, as while it stays unanswered.
		if (val & INT_RHSC)
			for (int n = 1; n <= nports_; n++)
				if (portsc[n] & PS_CHANGES)
					intrstatus |= INT_RHSC;
		update_irq();
		return true;
	case 0x14:
		intrenable &= ~val;
		update_irq();
		return true;
	// Low address bits are dropped: the HCCA lies on a 256-byte boundary, the list heads on 16
	// bytes.
	case 0x18: hcca = val & ~0xffu; return true;
	case 0x20: ctrl_head = val & ~0xfu; return true;
	case 0x24: ctrl_cur = val & ~0xfu; return true;
	case 0x28: bulk_head = val & ~0xfu; return true;
	case 0x2c: bulk_cur = val & ~0xfu; return true;
	case 0x34: fm_interval = val; return true;
	case 0x40: periodic_start = val & 0x3fff; return true;
	case 0x44: ls_threshold = val & 0xfff; return true;
	case 0x48: rh_desc_a = (rh_desc_a & 0xff) | (val & 0xff001f00u); return true;
	case 0x4c: rh_desc_b = val; return true;
	case 0x50:
		// If one write asks for both, power ends up off because the clearing loop runs second.
		if (val & 0x10000)
			for (int n = 1; n <= nports_; n++)
				portsc[n] |= PS_PPS;
		if (val & 0x1)
			for (int n = 1; n <= nports_; n++)
				portsc[n] &= ~PS_PPS;
		rh_status &= ~(val & 0x20000);
		return true;
	default: break;
	}
	const int n = (int)(off - 0x54) / 4 + 1;
	if (off >= 0x54 && n <= nports_) {
		port_write(n, val);
		return true;
	}
	return false;
}

// Keeps at most one event pending, with tick_id_ nonzero meanwhile. While it declines to arm, no
// frames run and no start-of-frame causes appear, though frame_number() goes on counting; whatever
// may bring work must therefore call it.
void
Ohci::schedule_tick()
{
	if (tick_id_ != 0 || (control & CTL_HCFS) != CTL_OPER)
		return;
	// With nothing on an enabled port nothing can answer; an idle machine
	// keeps its jumps long.
	bool any = false;
	for (int n = 1; n <= nports_; n++)
		any = any || (port_fn[n] != nullptr && (portsc[n] & PS_PES));
	// Retired TDs still have to reach the driver even when the last device has gone.
	if (!any && done_head == 0)
		return;
	// An idle schedule is looked at every fourth frame, and tick makes up the frames between.
	tick_id_ = m_.clock.schedule_in(busy_ ? kFrameNs : 4 * kFrameNs, [this] {
		// Cleared first, or the schedule_tick() at the end of tick would take this event for a
		// pending one.
		tick_id_ = 0;
		tick();
	});
}

void
Ohci::tick()
{
	if ((control & CTL_HCFS) != CTL_OPER)
		return;
	const uint32_t now = frame_number();
	// Last frame 100 and now 104 runs 101 to 104. A gap of zero, above 8, or wrapped because the
	// count restarted runs just the current frame.
	uint32_t n = now - last_frame_;
	if (n == 0 || n > 8)
		n = 1;
	busy_ = false;
	for (uint32_t k = n; k > 0 && (control & CTL_HCFS) == CTL_OPER; k--) {
		last_frame_ = now - k + 1;
		frame();
	}
	last_frame_ = now;
	update_irq();
	schedule_tick();
}

// Fails on a misaligned address or one without memory. The word is put together bytewise, whatever
// the host's order: bytes 12 34 56 78 read as 0x78563412, or 0x12345678 with big_endian.
bool
Ohci::rd(uint32_t pa, uint32_t *v)
{
	const uint8_t *p = dma ? dma(pa, 4) : nullptr;
	if (p == nullptr || (pa & 3) != 0)
		return false;
	*v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
	if (big_endian)
		*v = __builtin_bswap32(*v);
	return true;
}

bool
Ohci::wr(uint32_t pa, uint32_t v)
{
	uint8_t *p = dma ? dma(pa, 4) : nullptr;
	if (p == nullptr || (pa & 3) != 0)
		return false;
	if (big_endian)
		v = __builtin_bswap32(v);
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
	return true;
}

// Asks only ports that are enabled and not suspended. The speed reported is the root port's, and
// *low is written only when a function is found.
usb::Function *
Ohci::route(uint8_t addr, bool *low)
{
	for (int n = 1; n <= nports_; n++) {
		if (port_fn[n] == nullptr || (portsc[n] & (PS_PES | PS_PSS)) != PS_PES)
			continue;
		if (usb::Function *f = port_fn[n]->route(addr)) {
			*low = (portsc[n] & PS_LSDA) != 0;
			return f;
		}
	}
	return nullptr;
}

void
Ohci::frame()
{
	frames_run++;
	const uint32_t fn = last_frame_;
	if (hcca != 0 && !wr(hcca + 0x80, fn & 0xffff)) {
		unrecoverable();
		return;
	}
	intrstatus |= INT_SF;
	// True whenever bit 15 of the frame number flips, every 32768 frames.
	if ((fn & 0x7fff) == 0)
		intrstatus |= INT_FNO;
	if ((control & CTL_PLE) && hcca != 0) {
		uint32_t ed;
		// The table has 32 entries, one per frame in turn: frame 37 uses entry 5, at hcca + 20.
		if (!rd(hcca + 4 * (fn % 32), &ed)) {
			unrecoverable();
			return;
		}
		uint32_t budget = ~0u;
		// The bound ends the walk even if the driver's links form a loop.
		for (int i = 0; i < 128 && ed != 0; i++) {
			uint32_t w0;
			if (!rd(ed, &w0)) {
				unrecoverable();
				return;
			}
			// Without CTL_IE an isochronous ED is passed over, but the walk still follows its
			// link.
			if (!(w0 & ED_ISO) || (control & CTL_IE))
				(void)run_ed(ed, true, &budget);
			if (!rd(ed + 12, &ed)) {
				unrecoverable();
				return;
			}
			ed &= ~0xfu;
		}
	}
	// Control and bulk share this budget, control first. run_ed charges at least 8 bytes per
	// transaction, so refused and empty packets use it up too.
	uint32_t budget = kFrameBytes;
	struct List {
		uint32_t enable, filled, head;
	} lists[2] = {{CTL_CLE, CS_CLF, ctrl_head}, {CTL_BLE, CS_BLF, bulk_head}};
	for (const List &l : lists) {
		if (!(control & l.enable) || !(cmdstatus & l.filled))
			continue;
		// The bit is dropped before the walk and set again if an ED had work, so an empty list
		// isn't walked again until the driver sets it.
		cmdstatus &= ~l.filled;
		bool work = false;
		uint32_t ed = l.head;
		for (int i = 0; i < 256 && ed != 0 && budget > 0; i++) {
			// run_ed stands left of the || so that it still runs once work is true.
			work = run_ed(ed, false, &budget) || work;
			if ((control & CTL_HCFS) != CTL_OPER)
				return;
			if (!rd(ed + 12, &ed)) {
				unrecoverable();
				return;
			}
			ed &= ~0xfu;
		}
		if (work)
			cmdstatus |= l.filled;
	}
	// The done queue goes out when the shortest delay asked has passed.
	if (done_head != 0 && wb_delay_ == 0 && !(intrstatus & INT_WDH) && hcca != 0) {
		// Bit 0 of the aligned head is free to say that other enabled causes are pending. The
		// queue is held while INT_WDH is set, so a head the driver hasn't acknowledged isn't
		// overwritten.
		const uint32_t others = (intrstatus & intrenable & INT_ALL & ~INT_WDH) ? 1 : 0;
		if (!wr(hcca + 0x84, done_head | others)) {
			unrecoverable();
			return;
		}
		done_head = 0;
		wb_delay_ = 7;
		intrstatus |= INT_WDH;
	} else if (wb_delay_ > 0 && wb_delay_ < 7) {
		// A TD asking for a delay of 2 leaves this at 1 in its own frame and 0 in the next, and is
		// delivered in the one after.
		wb_delay_--;
	}
	if (done_head != 0)
		busy_ = true;
}

// Overwrites the TD's next pointer with the old queue head, so callers must have read that pointer
// already. An error asks for delivery at once; a delay of 7 asks for none, and the TD waits until
// another one's request carries it out.
void
Ohci::retire(uint32_t td, uint32_t flags)
{
	(void)wr(td + 8, done_head);
	done_head = td;
	const int di = (int)((flags >> 21) & 7);
	const uint32_t cc = flags >> 28;
	if (cc != CC_NOERROR)
		wb_delay_ = 0;
	else if (di < 7)
		wb_delay_ = std::min(wb_delay_, di);
}

// A TD refused with a NAK still counts as work, which is what gets its list walked again in the
// next frame. Skipped, halted and empty EDs don't count.
bool
Ohci::run_ed(uint32_t ed, bool periodic, uint32_t *budget)
{
	uint32_t w[4];
	for (int i = 0; i < 4; i++)
		if (!rd(ed + 4 * (uint32_t)i, &w[i])) {
			unrecoverable();
			return false;
		}
	if ((w[0] & ED_SKIP) || (w[2] & ED_HALTED))
		return false;
	const uint32_t tail = w[1] & ~0xfu;
	uint32_t head = w[2];
	if ((head & ~0xfu) == tail)
		return false;
	busy_ = true;
	if (w[0] & ED_ISO)
		return run_itd(ed, w, head & ~0x1fu);
	const uint8_t addr = w[0] & 0x7f;
	const int ep = (int)((w[0] >> 7) & 0xf);
	// A packet size of zero would never advance a TD's data, so it is taken as 1.
	const uint32_t mps = std::max<uint32_t>((w[0] >> 16) & 0x7ff, 1);
	bool low = false;
	usb::Function *fn = route(addr, &low);
	if (fn != nullptr && low != ((w[0] & ED_LOWSPEED) != 0))
		fn = nullptr;	// the wrong signalling rate reaches nobody
	// The data toggle is carried between TDs in bit 1 of the ED's head word, beside the halted
	// bit.
	uint32_t toggle_carry = (head >> 1) & 1;
	while ((head & ~0xfu) != tail && !(head & ED_HALTED) && *budget > 0) {
		const uint32_t td = head & ~0xfu;
		uint32_t t[4];
		for (int i = 0; i < 4; i++)
			if (!rd(td + 4 * (uint32_t)i, &t[i])) {
				unrecoverable();
				return true;
			}
		uint32_t flags = t[0], cbp = t[1];
		const uint32_t next = t[2] & ~0xfu, be = t[3];
		const uint32_t dir = (w[0] >> 11) & 3;
		// The ED's direction decides when it is 1 or 2; otherwise the TD's own field does.
		const int pid = dir == 1 ? 0 : dir == 2 ? 1 : (int)((flags >> 19) & 3) == 0 ? 2 :
		    (int)((flags >> 19) & 3) == 1 ? 0 : 1;	// 0 OUT, 1 IN, 2 SETUP
		uint32_t tog = (flags & TD_TOGGLE_TD) ? (flags >> 24) & 1 : toggle_carry;
		// The bytes left and where the n-th of them lies: the buffer may
		// cross one page boundary.
		uint32_t first = 0, left = 0;
		// A zero buffer pointer means an empty packet. For a buffer from 0x1ff0 to 0x500f, first
		// is 0x10 and left is 0x20: byte 0x0f lies at 0x1fff and byte 0x10 at 0x5000.
		if (cbp != 0) {
			if ((cbp ^ be) & ~0xfffu) {
				first = 0x1000 - (cbp & 0xfff);
				left = first + (be & 0xfff) + 1;
			} else {
				left = be >= cbp ? be - cbp + 1 : 0;
				first = left;
			}
		}
		auto at = [&](uint32_t i) { return i < first ? cbp + i : (be & ~0xfffu) + (i - first); };
		uint32_t moved = 0, cc = CC_NOERROR;
		uint32_t ec = (flags >> 26) & 3;
		bool retired = false, wait = false;
		// emplace keeps an existing entry, so a TD that takes several frames is logged as first
		// found, not as partly advanced. It is copied because the map's entry is erased before
		// logging.
		const TdLog entry = open_tds_.emplace(td, TdLog{ed, td, flags, cbp, be, 0, 0}).first->second;
		for (;;) {
			uint8_t data[1024];
			const uint32_t want = std::min(left - moved, std::min<uint32_t>(mps, sizeof(data)));
			uint32_t len = 0;
			usb::Handshake hs = usb::Handshake::XactErr;
			bool dmaerr = false;
			auto copy = [&](bool to_ram, uint32_t n) {
				for (uint32_t i = 0; i < n; i++) {
					uint8_t *p = dma ? dma(at(moved + i), 1) : nullptr;
					if (p == nullptr)
						return false;
					if (to_ram)
						*p = data[i];
					else
						data[i] = *p;
				}
				return true;
			};
			if (pid == 1) {
				// The device is offered a full packet rather than the room left, so that excess
				// shows: 13 bytes with room for 10 become Babble and none are stored.
				if (fn != nullptr)
					hs = fn->in(ep, data, mps, &len);
				if (hs == usb::Handshake::Ack && len > left - moved)
					hs = usb::Handshake::Babble;
			} else {
				len = pid == 2 ? std::min(want, 8u) : want;
				dmaerr = !copy(false, len);
				if (!dmaerr && fn != nullptr)
					hs = pid == 2 ? fn->setup(ep, data) : fn->out(ep, data, len);
			}
			if (dmaerr) {
				unrecoverable();
				return true;
			}
			if (on_transaction)
				on_transaction(ed, addr, (uint8_t)(ep | (pid == 1 ? 0x80 : 0)), pid == 2 ? 2 :
				    pid, hs, data, len);
			*budget -= std::min(*budget, std::max(len, 8u));
			if (hs == usb::Handshake::Ack) {
				if (pid == 1 && len > 0 && !copy(true, len)) {
					unrecoverable();
					return true;
				}
				moved += len;
				tog ^= 1;
				ec = 0;
				// With 64-byte packets and room for 100, a 20-byte answer ends the TD early.
				// Unless the TD allows rounding, that is an underrun, which halts the ED.
				const bool shrt = pid == 1 && len < mps && moved < left;
				if (moved >= left || shrt) {
					if (shrt && !(flags & TD_ROUNDING))
						cc = CC_DATAUNDERRUN;
					retired = true;
					break;
				}
				if (*budget == 0 || periodic) {
					// The TD stays at the head with its buffer pointer and toggle advanced; a
					// periodic ED moves one packet per frame.
					wait = true;
					break;
				}
				continue;
			}
			if (hs == usb::Handshake::Nak) {
				wait = true;
				break;
			}
			if (hs == usb::Handshake::Stall) {
				cc = CC_STALL;
			} else if (hs == usb::Handshake::Babble) {
				cc = CC_DATAOVERRUN;
			} else if (++ec < 3) {
				// The error count is kept in the TD across frames, and an acknowledged packet
				// resets it. The third failure in a row retires the TD.
				wait = true;
				break;
			} else {
				cc = CC_NOTRESPONDING;
			}
			retired = true;
			break;
		}
		// Zero tells the driver that the buffer was used up; otherwise this is the address of the
		// first byte not moved.
		const uint32_t ncbp = moved >= left ? 0 : at(moved);
		// Only retiring TDs count here, after their data has moved. With inject_skip at 2, the
		// third one takes the injected code.
		if (retired && inject_cc != 0 && inject_skip > 0) {
			inject_skip--;
		} else if (retired && inject_cc != 0) {
			cc = inject_cc & 0xf;
			inject_cc = 0;
		}
		flags = (flags & ~(0xfu << 28 | 3u << 26 | 1u << 24)) | (retired ? cc : 0xeu) << 28 |
		    (ec & 3) << 26 | tog << 24;
		// A TD that stays queued keeps the condition code it was found with.
		if (!retired)
			flags = (flags & ~(0xfu << 28)) | (t[0] & (0xfu << 28));
		toggle_carry = tog;
		if (!wr(td, flags) || !wr(td + 4, ncbp)) {
			unrecoverable();
			return true;
		}
		if (wait) {
			head = (head & ~0x3u) | toggle_carry << 1;
			break;
		}
		open_tds_.erase(td);
		td_log.push_back(entry);
		td_log.back().end_flags = flags;
		td_log.back().end_cbp = ncbp;
		retire(td, flags);
		if (on_retire) {
			const uint32_t di = (flags >> 21) & 7;
			// For the capture, the bytes left go from bit 16 up: 20 of 100 moved gives 80 << 16.
			uint32_t token = (left - std::min(moved, left)) << 16;
			if (cc != CC_NOERROR)
				token |= 0x40 | (cc == CC_NOTRESPONDING ? 0x08 : 0);
			if (di != 7)
				token |= 0x8000;
			on_retire(ed, periodic, token);
		}
		// An error sets the halted bit, which ends this loop and keeps the ED idle until the
		// driver clears it.
		head = next | (cc != CC_NOERROR ? ED_HALTED : 0) | toggle_carry << 1;
		if (periodic)
			break;
	}
	if (!wr(ed + 8, head))
		unrecoverable();
	return true;
}

// One frame of the isochronous TD at the ED's head: the packet of this
// frame, if it falls within the TD's frames; the TD retires after its last.
bool
Ohci::run_itd(uint32_t ed, uint32_t edw[4], uint32_t td)
{
	uint32_t w[8];
	for (int i = 0; i < 8; i++)
		if (!rd(td + 4 * (uint32_t)i, &w[i])) {
			unrecoverable();
			return true;
		}
	const uint8_t addr = edw[0] & 0x7f;
	const int ep = (int)((edw[0] >> 7) & 0xf);
	const bool in = ((edw[0] >> 11) & 3) == 2;
	// The signed 16-bit difference survives wrap-around: frame 0x10002 against a start of 0xfffe
	// gives 4. A negative result means that the TD's first frame is still to come.
	const int16_t rel = (int16_t)(uint16_t)(last_frame_ - (w[0] & 0xffff));
	const uint32_t fc = (w[0] >> 24) & 7;
	// The next pointer was loaded into w[2] earlier, so it is intact after retire() overwrites it
	// in memory. Writing the head without its low bits means an isochronous error doesn't halt the
	// ED.
	auto retire_itd = [&](uint32_t cc) {
		w[0] = (w[0] & ~(0xfu << 28)) | cc << 28;
		if (!wr(td, w[0])) {
			unrecoverable();
			return;
		}
		retire(td, w[0]);
		(void)wr(ed + 8, w[2] & ~0x1fu);
		iso_tds_retired++;
	};
	if (rel < 0)
		return true;
	if ((uint32_t)rel > fc) {
		retire_itd(CC_DATAOVERRUN);
		return true;
	}
	// Each offset word is 16 bits in the descriptors' order: the first of
	// a pair is the low half of a little-endian word, the high of a big.
	auto half = [&](uint32_t i) { return 16 * ((i & 1) ^ (big_endian ? 1u : 0u)); };
	auto psw = [&](uint32_t i) { return (w[4 + i / 2] >> half(i)) & 0xffff; };
	// Bit 12 picks the buffer's second page and the bits above it are dropped: 0xe010 becomes
	// 0x10, 0xf010 becomes 0x1010.
	auto lin = [&](uint32_t o) { return ((o & 0x1000) ? 0x1000u : 0u) + (o & 0xfff); };
	const uint32_t bp0 = w[1] & ~0xfffu, be = w[3];
	const uint32_t start = lin(psw((uint32_t)rel));
	// A packet ends where the next begins, so offsets 0xe000 and 0xe0c0 give 192 bytes; the last
	// one ends at the buffer's end.
	const uint32_t end = (uint32_t)rel == fc ?
	    ((be & ~0xfffu) != bp0 ? 0x1000u : 0u) + (be & 0xfff) + 1 : lin(psw((uint32_t)rel + 1));
	const uint32_t want = end > start ? std::min(end - start, 1023u) : 0;
	auto at = [&](uint32_t l) { return l >= 0x1000 ? (be & ~0xfffu) + (l & 0xfff) : bp0 + l; };
	// The frame's place in the transfer: eight to a TD before it.
	const uint32_t nth = 8 * iso_tds_retired + (uint32_t)rel;
	// Even a skipped frame retires the TD if it is its last, or the queue would stall behind it.
	if (nth < 32 && (skip_iso_frames >> nth & 1) != 0) {
		if ((uint32_t)rel == fc)
			retire_itd(CC_NOERROR);
		return true;
	}
	uint8_t data[1024];
	uint32_t len = 0;
	bool low = false;
	usb::Function *fn = route(addr, &low);
	usb::Handshake hs = usb::Handshake::XactErr;
	if (in) {
		if (fn != nullptr)
			hs = fn->in(ep, data, want, &len);
		if (hs != usb::Handshake::Ack)
			len = 0;
		for (uint32_t i = 0; i < len; i++) {
			uint8_t *p = dma ? dma(at(start + i), 1) : nullptr;
			if (p == nullptr) {
				unrecoverable();
				return true;
			}
			*p = data[i];
		}
	} else {
		len = want;
		for (uint32_t i = 0; i < len; i++) {
			const uint8_t *p = dma ? dma(at(start + i), 1) : nullptr;
			if (p == nullptr) {
				unrecoverable();
				return true;
			}
			data[i] = *p;
		}
		if (fn != nullptr)
			hs = fn->out(ep, data, len);
	}
	if (on_transaction)
		on_transaction(ed, addr, (uint8_t)(ep | (in ? 0x80 : 0)), in ? 1 : 0, hs, data, len);
	const uint32_t cc = hs == usb::Handshake::Ack ? CC_NOERROR : hs == usb::Handshake::Stall ?
	    CC_STALL : CC_NOTRESPONDING;
	// The packet's offset is replaced by its status: 192 bytes received give 0x00c0, no answer
	// gives 0x5000. The other half of the word, which belongs to the neighbouring packet, is kept.
	const uint32_t word = cc << 12 | (in ? len : 0);
	const uint32_t wi = 4 + (uint32_t)rel / 2, sh = half((uint32_t)rel);
	w[wi] = (w[wi] & ~(0xffffu << sh)) | word << sh;
	if (!wr(td + 4 * wi, w[wi])) {
		unrecoverable();
		return true;
	}
	// The TD itself retires without error whatever its packets did; their failures are in the
	// status words.
	if ((uint32_t)rel == fc)
		retire_itd(CC_NOERROR);
	return true;
}

OhciMmio::OhciMmio(Machine &m, int nports) : hc(m, nports)
{
	// An address outside RAM yields null, which ends up as an unrecoverable error. The machine
	// must outlive the controller.
	hc.dma = [&m](uint32_t addr, uint32_t len) -> uint8_t * {
		return m.ram.contains(addr, len) ? m.ram.host(addr) : nullptr;
	};
}

void
ohci_plug_board_devices(Machine &m, Ohci &hc, int nports, std::unique_ptr<usb::Function> *root_fn,
    int units)
{
	Ohci *h = &hc;
	if (!m.board.usb_pcap.empty()) {
		// Static, so the hook below needs no capture for it. There is one capture at a time, and a
		// later call replaces it.
		static usb::Pcap *pcap;
		delete pcap;
		pcap = new usb::Pcap();
		std::string err;
		if (!pcap->open(m.board.usb_pcap, &err))
			m.refuse(Machine::kHostIo, "--usb-pcap %s: %s", m.board.usb_pcap.c_str(), err.c_str());
		h->on_transaction = [](uint32_t ed, uint8_t addr, uint8_t ep, int pid,
		    usb::Handshake hs, const uint8_t *data, uint32_t len) {
			pcap->transaction(1, ed, addr, ep, pid, hs, data, len);
		};
		h->on_retire = [&m](uint32_t ed, bool periodic, uint32_t token) {
			pcap->retire(1, ed, periodic, token, m.clock.now());
		};
	}
	for (const std::string &entry : m.board.usb) {
		const size_t eq = entry.find('=');
		std::vector<int> path;
		// With units at 2, an entry for 1.3 is left for another controller; with units at 1 it
		// falls through to the fatal error.
		if (eq != std::string::npos && usb::parse_port_path(entry.substr(0, eq), &path) &&
		    path.size() == 2 && path[0] > 0 && path[0] < units)
			continue;
		if (eq == std::string::npos || !usb::parse_port_path(entry.substr(0, eq), &path) ||
		    path.size() != 2 || path[0] != 0 || path[1] < 1 || path[1] > nports)
			m.fatal("--usb %s: PORT is 0.PORT (root ports 1-%d)", entry.c_str(), nports);
		std::string err;
		std::unique_ptr<usb::Function> fn = usb::make_ether_function(entry.substr(eq + 1), m, &err);
		// A null result with no error text means the first maker didn't recognise the spec; with a
		// text, the failure is final.
		if (fn == nullptr && err.empty())
			fn = usb::make_function(entry.substr(eq + 1), &err);
		if (fn == nullptr)
			m.fatal("--usb %s: %s", entry.c_str(), err.c_str());
		// A USB 1.1 port: everything on it runs at full speed.
		fn->speed = usb::Full;
		const int port = path[1];
		// The unplug waits at least 1 ms, so it doesn't happen inside the device's own call.
		// root_fn still owns the function afterwards.
		fn->pull = [&m, h, port](uint32_t ms) {
			m.clock.schedule_in((uint64_t)(ms == 0 ? 1 : ms) * 1000000,
			    [h, port] { h->unplug(port); });
		};
		// The pointer must be taken before the move empties fn.
		h->plug(port, fn.get());
		root_fn[port] = std::move(fn);
	}
	// This goes through the ordinary register read, so it also advances the poll counters and the
	// reset countdown.
	m.test_hooks["ohci0"] = [h](int64_t off) -> int64_t {
		uint32_t v = 0;
		return h->read((uint32_t)off, 4, &v) ? (int64_t)v : -1;
	};
	m.test_hooks["ohci0.revision"] = [h](int64_t v) -> int64_t {
		h->revision = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ohci0.inject_cc"] = [h](int64_t v) -> int64_t {
		h->inject_cc = (uint32_t)v;
		return 0;
	};
	m.test_hooks["ohci0.tds"] = [h](int64_t) -> int64_t { return (int64_t)h->td_log.size(); };
	// Word w (0 flags, 1 buffer, 2 end, 3 flags left, 4 buffer left) of
	// logged TD i: the argument is i * 8 + w.
	m.test_hooks["ohci0.td"] = [h](int64_t v) -> int64_t {
		// An argument of 19 means TD 2, word 3: the flags it was left with.
		const size_t i = (size_t)(v / 8);
		if (i >= h->td_log.size())
			return -1;
		const Ohci::TdLog &t = h->td_log[i];
		const uint32_t w[] = {t.flags, t.cbp, t.be, t.end_flags, t.end_cbp};
		return (v % 8) < 5 ? (int64_t)w[v % 8] : -1;
	};
}

} // namespace sim
