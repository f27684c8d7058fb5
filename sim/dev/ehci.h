// An EHCI host controller as its driver programs it: the capability
// registers (version 1.00, a settable port count with port power control
// and no companions), the command and status registers with their
// reset, run/halt, schedule-enable and doorbell behaviour, write-1-to-
// clear causes on a level interrupt line, FRINDEX counting 8 per
// millisecond while running, the list bases, CONFIGFLAG, and the ports
// with their reset, suspend and change bits. A cleared port reset enables
// the port for every speed, as a controller with an embedded transaction
// translator does. While running it walks the asynchronous ring (at each
// interrupt threshold while transfers move data) and, once a frame, the frame
// list's iTDs and interrupt queue heads in RAM, moving
// qTDs' and iTDs' data to and from the functions on its enabled ports;
// every qTD it takes from memory and every iTD transaction is logged. Offsets are from the capability registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/dev/usb/function.h"

namespace sim {

class Ehci {
public:
	static constexpr uint32_t kCapLength = 0x40;
	static constexpr int kMaxPorts = 15;

	Ehci(Machine &m, int nports);

	// Register access; false for a register the driver must not touch.
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);

	// A device on a port (speed 0 full, 1 low, 2 high), or none.
	void connect(int port, int speed);
	void disconnect(int port);
	// A function on a port (its speed is the port's), or none.
	void plug(int port, usb::Function *fn);
	void unplug(int port);
	// A host system error, as a bad DMA address gives.
	void system_error();
	// How a port's reset ends: normally (the port enabled), never (PR
	// stays set), or with the port left disabled.
	enum class Reset { Normal, Held, Disabled };
	Reset port_reset[kMaxPorts + 1] = {};
	// Registers a test sets before the driver starts.
	uint32_t hcsparams;
	uint32_t hccparams = 0;
	uint32_t fls_reset = 0;		// USBCMD.FLS after a reset
	bool never_runs = false;	// HCHalted stays set whatever USBCMD says

	std::function<void(bool)> irq;
	// Set where companions share the ports: a device below high speed
	// stays disabled after its reset, and a change of the port's owner
	// goes here (port, true when the companion takes it).
	std::function<void(int, bool)> on_owner;
	// Bus address to memory, for a controller behind a bridge's window;
	// unset, bus addresses are the machine's RAM.
	std::function<uint8_t *(uint32_t, uint32_t)> dma;
	unsigned resets = 0;
	unsigned doorbells = 0;

	uint32_t usbcmd = 0, usbsts = 0, usbintr = 0, frindex = 0;
	uint32_t ctrldsseg = 0, periodic = 0, async = 0, configflag = 0;
	uint32_t portsc[kMaxPorts + 1] = {};
	int port_speed[kMaxPorts + 1] = {};
	usb::Function *port_fn[kMaxPorts + 1] = {};

	// One qTD the controller fetched: where, the queue head's endpoint
	// characteristics, the token it found and the one it left.
	struct QtdLog {
		uint32_t qh, qtd, endp, token, buf0, end_token;
	};
	std::vector<QtdLog> qtd_log;
	// One iTD transaction the controller ran: the iTD, the frame-list slot
	// it was found in, the microframe, the word before and after.
	struct ItdLog {
		uint32_t itd, frame, uframe, word, end_word;
	};
	std::vector<ItdLog> itd_log;
	// Walks of the schedules so far (one each interrupt threshold while
	// transfers move data, one a frame while they wait, one each 4 frames
	// while none is queued).
	uint64_t walks = 0;
	// For a capture: every transaction (queue head, address, endpoint |
	// 0x80 for IN, PID 0 OUT 1 IN 2 SETUP, handshake, bytes), and every qTD
	// leaving the hardware (queue head, from the frame list, its token).
	std::function<void(uint32_t, uint8_t, uint8_t, int, usb::Handshake, const uint8_t *,
	    uint32_t)> on_transaction;
	std::function<void(uint32_t, bool, uint32_t)> on_retire;
	// And every iTD's pass over its active transactions (the iTD, address,
	// endpoint | 0x80 for IN, frame-list slot, each transaction's length
	// asked, length moved and whether it ended in error), after the
	// transactions themselves.
	struct IsoFrame {
		uint32_t want, len;
		bool error;
	};
	std::function<void(uint32_t, uint8_t, uint8_t, uint32_t, const std::vector<IsoFrame> &)>
	    on_iso;

private:
	void reset();
	void update_irq();
	void sync_frindex();
	uint32_t op_read(uint32_t off);
	bool op_write(uint32_t off, uint32_t val);
	void port_write(int n, uint32_t val);
	void schedule_tick();
	void tick();
	void walk_async();
	void walk_periodic();
	bool walk_frame(uint32_t frame);
	// Runs the queue head's transfers; false when its memory is not RAM.
	bool run_qh(uint32_t qh, bool periodic);
	// Runs an iTD's active transactions; false when its memory is not RAM.
	bool run_itd(uint32_t itd, uint32_t frame);
	uint8_t *mem(uint32_t pa, uint32_t len);
	bool rd(uint32_t pa, uint32_t *v);
	bool wr(uint32_t pa, uint32_t v);
	bool move(uint32_t qh, uint32_t *ov, uint8_t *data, uint32_t n, bool to_ram);
	usb::Function *route(uint8_t addr);

	Machine &m_;
	uint64_t run_since_ = 0;	// virtual time FRINDEX last advanced to
	uint64_t tick_id_ = 0;		// the pending frame event, 0 when none
	uint32_t last_frame_ = 0;	// the frame the periodic walk last reached
	bool busy_ = false;		// the last walk found a transfer running
	bool moved_ = false;		// and a transaction of it not NAKed
};

// The board's USB devices of controller `unit` ("UNIT.PORT=SPEC") on its
// root ports at high speed (at full speed with "@full" after SPEC);
// root_fn keeps them, by port.
void ehci_plug_board_devices(Machine &m, Ehci &hc, std::unique_ptr<usb::Function> *root_fn,
    int unit);

} // namespace sim
