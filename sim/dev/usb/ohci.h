// An OpenHCI 1.0 host controller as its driver programs it: the revision
// (settable), control with its functional states, list enables and the
// interrupt-routing bit an emulated SMM driver holds until an ownership
// change request (answered after a settable delay, or never), command
// status with a host controller reset that clears after a settable number
// of reads (or never), write-1-to-clear interrupt causes on a level line,
// the HCCA and list heads, the frame registers counting milliseconds of
// virtual time while operational, and the root hub's descriptor, status
// and port registers with their change bits. While operational it walks,
// once a frame, the HCCA's interrupt tree with its isochronous tail and
// the control and bulk lists, moving general and isochronous TDs' data to
// and from the functions on its enabled ports with the data toggles, the
// condition codes (a test can inject one), short packets and halts; the
// retired TDs go on the done queue, written to the HCCA newest first.
// Every general TD it retires is logged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/dev/usb/function.h"

namespace sim {

class Ohci {
public:
	static constexpr int kMaxPorts = 15;

	Ohci(Machine &m, int nports);

	// Power on again: registers as found (the routing bit as smm_owned
	// says), ports with what is plugged in, logs and counts emptied.
	void power_on();
	// The number of ports HcRhDescriptorA reports (0 to the model's).
	void set_ports(int n) { rh_desc_a = (rh_desc_a & ~0xffu) | (uint32_t)std::clamp(n, 0, nports_); }
	// A change on a port's connection, as a device's would make.
	void connect_change(int port);

	// Register access (32-bit words only).
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);

	// A function on a port (low speed when its speed says so), or none.
	void plug(int port, usb::Function *fn);
	void unplug(int port);

	// Bus-master access: host bytes for [addr, addr + len), or null.
	std::function<uint8_t *(uint32_t addr, uint32_t len)> dma;
	std::function<void(bool)> irq;

	// Set before the driver starts.
	uint32_t revision = 0x10;
	bool smm_owned = false;		// control's routing bit set at power-up
	int smm_release_ms = 3;		// after an ownership request; -1 never
	int reset_reads = 1;		// HCR reads as set this often; -1 for ever
	int port_reset_ms = 10;		// a port's reset lasts this long; -1 for ever
	uint32_t rh_desc_a, rh_desc_b = 0;
	// Descriptors and the HCCA in big-endian words, as a controller on a
	// big-endian bus reads them.
	bool big_endian = false;
	// The condition code the next general TD retires with instead of its
	// transfer's, once (0 none), after inject_skip TDs retire as they are.
	uint32_t inject_cc = 0;
	uint32_t inject_skip = 0;
	// Isochronous frames (bit n: frame n of the transfer, its TDs taken as
	// eight frames each) it lets pass without a transaction, their status
	// words left as the driver wrote them (not accessed).
	uint32_t skip_iso_frames = 0;
	uint32_t iso_tds_retired = 0;

	uint32_t control = 0, cmdstatus = 0, intrstatus = 0, intrenable = 0;
	uint32_t hcca = 0, ctrl_head = 0, ctrl_cur = 0, bulk_head = 0, bulk_cur = 0;
	uint32_t done_head = 0, fm_interval = 0x27782edf, periodic_start = 0, ls_threshold = 0x628;
	uint32_t rh_status = 0;
	uint32_t portsc[kMaxPorts + 1] = {};
	usb::Function *port_fn[kMaxPorts + 1] = {};
	unsigned resets = 0, ownership_requests = 0;
	// Reads of control while an ownership request waits for the SMM, of
	// command status while the reset still shows, of HcRhDescriptorA, of
	// the port registers.
	unsigned ownership_polls = 0, reset_polls = 0, rh_desc_a_reads = 0, port_reads = 0;
	uint64_t frames_run = 0;

	struct TdLog {
		uint32_t ed, td, flags, cbp, be, end_flags, end_cbp;
	};
	std::vector<TdLog> td_log;
	// Every transaction, for a capture: the ED, address, endpoint | 0x80
	// for IN, PID 0 OUT 1 IN 2 SETUP, handshake, bytes.
	std::function<void(uint32_t, uint8_t, uint8_t, int, usb::Handshake, const uint8_t *,
	    uint32_t)> on_transaction;
	// And every general TD that completes a transfer or ends it early,
	// in the words of a qTD token for the capture: 0x40 halted (0x08 no
	// answer), 0x8000 interrupt on completion, bytes left from bit 16.
	std::function<void(uint32_t, bool, uint32_t)> on_retire;

private:
	void reset();
	void update_irq();
	uint32_t frame_number();
	void schedule_tick();
	void tick();
	void frame();
	bool rd(uint32_t pa, uint32_t *v);
	bool wr(uint32_t pa, uint32_t v);
	void port_write(int n, uint32_t val);
	void status_change();
	usb::Function *route(uint8_t addr, bool *low);
	// Runs an ED's TDs; true when it had work.
	bool run_ed(uint32_t ed, bool periodic, uint32_t *budget);
	bool run_itd(uint32_t ed, uint32_t edw[4], uint32_t td);
	void retire(uint32_t td, uint32_t flags);
	void unrecoverable();

	Machine &m_;
	int nports_;
	uint64_t run_since_ = 0;
	uint32_t fm_base_ = 0;
	uint32_t last_frame_ = 0;
	uint64_t tick_id_ = 0;
	int reset_left_ = 0;
	int wb_delay_ = 7;		// frames until the done queue is written back
	bool busy_ = false;
	// TDs taken but not retired, as first found.
	std::map<uint32_t, TdLog> open_tds_;
};

// A controller on a SoC's bus: its registers at the window, DMA straight
// into the machine's RAM.
class OhciMmio : public Device {
public:
	OhciMmio(Machine &m, int nports);
	const char *name() const override { return "ohci"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return hc.read(off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return hc.write(off, width, val);
	}
	Ohci hc;
	std::unique_ptr<usb::Function> root_fn[Ohci::kMaxPorts + 1];
};

// The board's USB devices of unit 0 ("0.PORT=SPEC", sim/dev/usb/usb_spec.h)
// on the controller's root ports, at full speed, kept in root_fn; and the
// test hooks under "ohci0". With `units` > 1 the other units' entries are
// left for the board's other controllers.
void ohci_plug_board_devices(Machine &m, Ohci &hc, int nports,
    std::unique_ptr<usb::Function> *root_fn, int units = 1);

} // namespace sim
