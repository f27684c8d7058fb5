// The join an 802.11b card's firmware runs by itself as an
// infrastructure station: a probe on each channel in turn, 20 ms apart,
// open-system authentication with the network that answers with the
// wanted name (scanning again when it does not answer within 50 ms),
// then association. The card learns of the end through joined, and of a
// refused association (6) or a network that sent it away (2) through
// lost, after which it scans again.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class StaJoin {
public:
	enum class Link { Idle, Scanning, Auth, Assoc, Joined };
	std::function<void(std::vector<uint8_t>)> send;
	std::function<void(unsigned)> tune;
	std::function<void(uint64_t, std::function<void()>)> after;
	std::function<std::vector<uint8_t>()> ssid, mac;
	std::function<std::vector<unsigned>()> channels;
	std::function<uint8_t()> capinfo;	// the association request's low byte
	std::function<void()> joined;
	std::function<void(uint16_t)> lost;

	Link link = Link::Idle;
	uint8_t bssid[6] = {};
	unsigned channel = 0;
	uint64_t scans = 0;

	bool ready() const { return send && tune && after; }
	void start();
	void stop();
	// A management frame addressed to the station or to all.
	void heard(const std::vector<uint8_t> &f);

private:
	void step(uint64_t gen);
	void mgmt(uint8_t subtype, const std::vector<uint8_t> &body);
	std::vector<uint8_t> ies() const;
	uint64_t gen_ = 0;
	size_t idx_ = 0;
	uint16_t seq_ = 0;
};

} // namespace sim
