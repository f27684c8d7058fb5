// The simulated air: 802.11 frames among radio endpoints on virtual time.
// A frame is heard by every other live endpoint tuned to the sender's
// frequency, with the rate it went at and the sender's signal. A unicast
// frame whose receiver is live on that frequency is acknowledged; one
// whose receiver is absent, asleep or elsewhere is sent again up to the
// sender's retry limit, with the retry bit set, and then reported lost.
// Group-addressed frames are never acknowledged nor retried.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::wlan {

// What a receiver learns with a frame (and what the capture records).
struct RxInfo {
	uint16_t freq = 0;	// MHz
	uint8_t rate = 0;	// 500 kb/s units
	int8_t signal_dbm = 0;
	uint64_t time_ns = 0;	// end of the frame, virtual
};

// The end of one transmission: acknowledged or not, and the retries
// spent (0 for a frame acknowledged at once or a group frame).
struct TxResult {
	bool acked = false;
	unsigned retries = 0;
};

// A radiotap capture (pcap link type 127): time, flags, rate, channel
// and signal before each frame, without its FCS.
class Pcap {
public:
	~Pcap();
	bool open(const std::string &path, std::string *err);
	void write(const uint8_t *frame, size_t len, const RxInfo &info);
	bool is_open() const { return f_ != nullptr; }

private:
	FILE *f_ = nullptr;
};

class Air {
public:
	struct Endpoint {
		uint8_t addr[6] = {};
		uint16_t freq = 0;
		bool live = false;	// tuned in: hears frames and acknowledges
		int8_t signal_dbm = -40;	// how others hear this one
		std::function<void(const std::vector<uint8_t> &, const RxInfo &)> receive;
	};

	explicit Air(Clock &clock) : clock_(clock) {}
	Endpoint *join();
	// Only once none of the endpoint's frames is on the air.
	void leave(Endpoint *ep);

	// Starts one exchange; done runs (in virtual time) once the frame was
	// acknowledged or its retries are spent. An endpoint sends one frame
	// at a time; the caller waits for done.
	void transmit(Endpoint *from, std::vector<uint8_t> frame, uint8_t rate, unsigned retry_limit,
	    std::function<void(TxResult)> done);

	// The time one attempt of len bytes at rate occupies the air.
	static uint64_t airtime_ns(size_t len, uint8_t rate);

	bool open_pcap(const std::string &path, std::string *err) { return pcap_.open(path, err); }

	// Links the air to a host peer listening on a Unix datagram socket at
	// path, which plays access points and stations of its own. The peer
	// declares them when greeted, hears every frame on their frequencies,
	// is told each one's TBTT, and sends frames as they; it ends each
	// answer with a done message, so the exchange keeps to virtual time
	// whatever the peer's speed.
	bool open_peer(const std::string &path, std::string *err);
	~Air();

	uint64_t frames_sent = 0;	// attempts, retries included
	uint64_t frames_lost = 0;	// unicast frames never acknowledged

private:
	void attempt(Endpoint *from, std::shared_ptr<std::vector<uint8_t>> frame, uint8_t rate,
	    unsigned retry, unsigned retry_limit, std::function<void(TxResult)> done);
	Endpoint *receiver(const Endpoint *from, const uint8_t *addr1) const;

	void peer_send(uint8_t kind, const RxInfo &info, const uint8_t *data, size_t len);
	void peer_take();
	void peer_tbtt(Endpoint *ap, uint32_t tu);

	Clock &clock_;
	std::vector<std::unique_ptr<Endpoint>> endpoints_;
	Pcap pcap_;
	int peer_fd_ = -1;
	std::vector<Endpoint *> peer_eps_;
};

// The board's air, made on first use with the board's capture and peer
// (--wlan-pcap, --wlan-peer); every radio model of the board shares it.
Air &board_air(Machine &m);

} // namespace sim::wlan
