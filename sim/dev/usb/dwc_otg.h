// A DesignWare USB 2.0 OTG core in host mode, as a driver programs it in
// slave mode: identification and hardware configuration words (settable),
// the global registers with their soft reset and FIFO flushes, the core
// interrupt status with its level bits (receive FIFO, host port, host
// channels) and start of frame, the host port with connect, enable,
// reset, power and speed, and the host channels: a channel enabled with a
// transfer size runs one transaction with the function its address
// names (OUT and SETUP data once its words are in the channel's FIFO),
// start and complete splits answered as a hub's translator would, and
// IN data handed back through the receive status and FIFO. Start of frame
// is raised only while the driver unmasks it, so an idle board does not
// spin; frame numbers follow virtual time in 125 us micro-frames.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/dev/usb/function.h"

namespace sim {

class DwcOtg : public Device {
public:
	static constexpr int kChannels = 16;
	static constexpr uint32_t SIZE = 0x20000;

	explicit DwcOtg(Machine &m);
	~DwcOtg() override;
	const char *name() const override { return "dwc-otg"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// A function on the root port (the model does not keep it), or none.
	void plug(usb::Function *fn);
	void unplug();

	std::function<void(bool)> irq;

	// Set before the driver starts.
	uint32_t snpsid = 0x4f54280a;
	int channels = 8;
	uint32_t fifo_words = 4096;
	// The next IN answer is padded with pattern bytes to this many (0
	// none), once: a device that babbles past its packet.
	uint32_t pad_next_in = 0;
	// The same for the first IN answer from this address (0 none).
	uint8_t pad_addr = 0;
	uint32_t pad_addr_to = 0;
	// Status words the next transactions end with instead of their own
	// (the halt bit always added), one each: a core or a wire gone wrong.
	std::deque<uint32_t> forced_hcint;
	// On standard error: the first split transaction, every channel
	// enabled too early, a transaction whose low-speed bit is not the
	// device's.
	bool trace = false;

	// What the wire saw, for tests: packets by PID and length.
	struct Packet {
		uint8_t addr, ep, pid;	// pid 0 OUT, 1 IN, 2 SETUP
		bool split_start, split_complete;
		uint32_t len;
		usb::Handshake hs;
		uint8_t data_pid = 0;	// the channel's PID field: 0 DATA0, 2 DATA1, 3 SETUP
		uint8_t uframe = 0;	// the microframe it ran in
	};
	std::vector<Packet> log;
	uint64_t sofs = 0;
	uint64_t halts = 0;
	// A channel enabled while it still counted as halting (before two
	// starts of frame): the driver reused it too early.
	uint64_t early_reuse = 0;
	// The bytes of the last setup packet a device took.
	uint8_t last_setup[8] = {};

private:
	struct Channel {
		uint32_t hcchar = 0, hcsplt = 0, hcint = 0, hcintmsk = 0, hctsiz = 0, hcdma = 0;
		bool armed = false;		// enabled, waiting for its FIFO words
		std::vector<uint8_t> tx;
		// The packet of an OUT or SETUP start split, sent to the device
		// at its complete split.
		bool split_pending = false;
		uint32_t split_pid = 0;
		std::vector<uint8_t> split_data;
		uint64_t halted_at_sof = 0;	// sofs when last halted, +1
	};
	void update_irq();
	uint32_t gintsts_now() const;
	uint32_t haint() const;
	void hprt_write(uint32_t v);
	void port_event();
	void channel_char(int n, uint32_t v);
	void run(int n);
	void done(int n, uint32_t bits);
	void sof_tick();
	void arm_sof();
	uint32_t frame_number() const;

	Machine &m_;
	uint32_t gotgctl_ = 0, gahbcfg_ = 0, gusbcfg_ = 0, gintsts_ = 0, gintmsk_ = 0;
	uint32_t grxfsiz_ = 0, gnptxfsiz_ = 0, hptxfsiz_ = 0, pwr_ = 0;
	uint32_t hcfg_ = 0, haintmsk_ = 0, pcgcctl_ = 0, dcfg_ = 0, dctl_ = 0;
	uint32_t diepint_[16] = {};
	// The port.
	usb::Function *fn_ = nullptr;
	bool power_ = false, connect_ = false, det_ = false, enabled_ = false, enchg_ = false,
	    reset_ = false, suspend_ = false;
	Channel ch_[kChannels];
	// Receive FIFO: status words, and the data words each status carries.
	std::deque<uint32_t> rxsts_;
	std::deque<uint32_t> rxdata_;
	bool sof_armed_ = false;
	bool split_seen_ = false;
	bool speed_warned_ = false;
};

} // namespace sim
