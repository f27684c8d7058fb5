// A host TAP (or TUN) device as a simulated board's network cable: frames
// both ways, and in deterministic time the bookkeeping of what the host
// owes the board, so that an idle board's clock waits for a late answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/uio.h>

#include "sim/machine/machine.h"

namespace sim {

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

// A host TAP device that carries a model's frames.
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

} // namespace sim
