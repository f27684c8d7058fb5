// The Orion SoC's gigabit Ethernet unit: the unit registers (PHY address,
// SMI management register, unit interrupts, six DRAM windows through which
// every descriptor and buffer address is translated), one port (its
// configuration, MAC address, SDMA, serial control, status, queue commands,
// current descriptors, interrupt causes and masks) and the port's
// destination address filter. Frames leave through `tx` and arrive through
// receive(); a PHY model sits on the SMI bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/uio.h>

#include "sim/dev/mv_phy.h"
#include "sim/machine/machine.h"

namespace sim::orion {

class Gbe : public Device {
public:
	static constexpr uint32_t kBase = 0xF1070000;
	static constexpr uint32_t kSize = 0x4000;
	static constexpr uint32_t kPort = 0x2400, kFilter = 0x3400;
	// SMI operations take this long in virtual time.
	static constexpr uint64_t kSmiNs = 2000;

	explicit Gbe(Machine &m);
	const char *name() const override { return "gbe"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	// Presets the MAC address registers as the boot loader does.
	void set_mac(const uint8_t mac[6]);

	// A frame (without CRC) from the wire; false when it was not taken.
	bool receive(const uint8_t *frame, size_t len);
	// Frames (without CRC) the port sends.
	std::function<void(const uint8_t *, size_t)> tx;
	// When set, frames the port need not change past their headers leave
	// here in pieces, as they lie in memory, instead of through tx.
	std::function<void(const struct iovec *, int)> txv;
	std::function<void(bool)> irq;

	MvPhy phy;

	// Counters and injected faults for tests.
	uint64_t rx_frames = 0, rx_filtered = 0, rx_no_desc = 0, rx_off = 0;
	uint64_t tx_frames = 0, dma_errors = 0, smi_ops = 0;
	uint32_t smi_last = 0;		// the last value written to the SMI register
	bool tx_stall = false;		// the transmit engine takes no descriptor
	bool smi_stuck_busy = false;	// the SMI register stays busy
	bool smi_no_valid = false;	// a read completes without read-valid

	uint32_t unit_regs[0x2400 / 4] = {};	// 0x2000-0x23ff as written
	uint32_t port[0x400 / 4] = {};
	uint32_t filter[0x400 / 4] = {};
	uint32_t cause = 0, ext_cause = 0;

	// The host address of bus range [addr, addr + len) through the
	// windows, or nullptr.
	uint8_t *dma_ptr(uint32_t addr, uint32_t len) const;
	bool rx_enabled() const { return rx_active_; }
	bool tx_active() const { return tx_active_; }
	bool link_up() const { return phy.link(); }

private:
	uint32_t smi_read();
	void smi_write(uint32_t val);
	void kick_tx();
	void run_tx();
	bool accept(const uint8_t *da) const;
	void update_irq();

	Machine &m_;
	uint32_t smi_ = 0;
	uint64_t smi_done_ = 0;
	bool smi_pending_ = false;
	bool tx_active_ = false, rx_active_ = false;
	uint64_t tx_event_ = 0;
	// Kept across frames: a heap allocation per frame sent showed.
	std::vector<uint8_t> tx_frame_;
	std::vector<uint8_t *> tx_descs_;
	std::vector<struct iovec> tx_segs_, tx_iov_;
};

// The gigabit Ethernet unit's filter hash of a multicast address:
// CRC-8 with polynomial x^8 + x^2 + x + 1, most significant bit first.
uint8_t gbe_crc8(const uint8_t addr[6]);
// The Ethernet frame check sequence of a frame.
uint32_t gbe_fcs(const uint8_t *p, size_t len);

// The fields of a TCP segment that the host link's bookkeeping reads;
// addresses in 16 bytes, an IPv4 one in the first four.
struct TcpSegment {
	uint8_t src[16], dst[16];
	uint16_t sport, dport;
	uint32_t seq, ack;
	uint8_t flags;
	uint32_t len;		// sequence space: data, SYN and FIN
};
constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10;
// The TCP segment in the frame p (len bytes, its first n in p), if any.
bool tcp_segment(const uint8_t *p, size_t n, size_t len, bool tun, TcpSegment *t);

// A host TAP device that carries the port's frames.
class TapLink {
public:
	~TapLink();
	bool open(const std::string &name, std::string *err);
	void send(const uint8_t *p, size_t len);
	// One frame in pieces.
	void sendv(const struct iovec *iov, int n);
	// Takes every frame waiting on the device.
	void drain();
	int fd() const { return fd_; }

	std::function<void(const uint8_t *, size_t)> deliver;
	// A TUN device (raw IP packets) in place of a TAP, set before open.
	bool tun = false;
	// Frames sent since the last answer received: the host owes one (a
	// frame to a group, only briefly; see HostOwed). A bare TCP
	// acknowledgement is no answer: a peer that acknowledges a
	// request before its slow reply (a server syncing to disk) would let
	// the board's clock run ahead of it into its time-outs.
	HostOwed owed;
	// The wall time to wait for the host after each frame sent, before
	// any jump, in deterministic time (--tap-wait); 0: the host owes this
	// board nothing (a test whose peer is silent by design).
	unsigned wait_ms = 5;
	Clock::IdleWait idle_wait();

private:
	int fd_ = -1;
	uint64_t last_send_ms_ = 0;
	uint64_t last_recv_ms_ = 0;
	// The board's TCP connections with data not yet acknowledged: what
	// the peer acknowledged and the end of what the board sent, since
	// when the peer has acknowledged nothing, and whether the board has
	// stopped waiting for it.
	struct Unacked {
		uint8_t local[16], remote[16];
		uint16_t lport, rport;
		uint32_t snd_una, snd_max;
		uint64_t since_ms;
		bool given_up;
	};
	std::vector<Unacked> unacked_;
	static constexpr size_t kUnackedMax = 32;
	bool tcp_sent(const TcpSegment &t);
	void tcp_received(const TcpSegment &t);
	bool tcp_owed(uint64_t now);
	// The bookkeeping of the frame p about to go out (n bytes of its
	// head in p, len in all); false with no device.
	bool sending(const uint8_t *p, size_t n, size_t len);
	bool to_group(const uint8_t *p, size_t len) const;
	// The head of a frame sent in pieces, for the bookkeeping.
	std::array<uint8_t, 192> head_{};
	// Host memory: drain runs on whatever kernel stack is current (the
	// idle thread's, a few KiB), too small for a whole frame buffer.
	std::vector<uint8_t> buf_;
};

// The board's TAP (m.board.tap) as a device model's cable: frames the
// host sends go to deliver, and *tx is set to send the model's; watched as
// the machine's clock mode wants. Returns the link, or null (with *err)
// when the device cannot be opened.
std::shared_ptr<TapLink> tap_connect(Machine &m, const std::string &name,
    std::function<void(const uint8_t *, size_t)> deliver,
    std::function<void(const uint8_t *, size_t)> *tx, std::string *err, bool tun = false);
// The board's TAP device (--tap) as a model's cable: frames from the host
// go to deliver, *tx is set to send to it; false without a TAP.
bool tap_attach(Machine &m, std::function<void(const uint8_t *, size_t)> deliver,
    std::function<void(const uint8_t *, size_t)> *tx);

// Creates the unit on the Orion model's interrupt 21, with its PHY at SMI
// address 8, the MAC preset from the board (all zeros: none) and, when the
// board names one, the TAP device as its cable.
// irq: the unit's summary source on the main controller.
Gbe *attach_gbe(Machine &m, unsigned irq = 21);

} // namespace sim::orion
