// What the USB radio models share: the frame check sequence they append,
// their string descriptors, and the queue of bulk-in transfers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/dev/ether_crc.h"
#include "sim/dev/usb/function.h"

namespace sim::usb {

// A string descriptor of s.
inline std::vector<uint8_t>
radio_string(const char *s)
{
	std::vector<uint8_t> d = {0, 3};
	for (; *s != '\0'; s++) {
		d.push_back((uint8_t)*s);
		d.push_back(0);
	}
	d[0] = (uint8_t)d.size();
	return d;
}

// Transfers waiting for the bulk-in pipe, read a packet at a time: each
// ends with a short packet, or with an empty one when it fills whole
// packets.
struct RadioInQueue {
	std::deque<std::vector<uint8_t>> q;
	bool zlp = false;
	bool started = false;	// the front transfer has begun

	// Whether the next packet begins a transfer.
	bool at_start() const { return !zlp && !q.empty() && !started; }

	Handshake take(uint8_t *buf, uint32_t max, uint32_t *len)
	{
		*len = 0;
		if (zlp) {
			zlp = false;
			return Handshake::Ack;
		}
		if (q.empty())
			return Handshake::Nak;
		std::vector<uint8_t> &f = q.front();
		const uint32_t n = std::min<uint32_t>(max, (uint32_t)f.size());
		std::copy(f.begin(), f.begin() + n, buf);
		f.erase(f.begin(), f.begin() + n);
		*len = n;
		started = true;
		if (f.empty()) {
			q.pop_front();
			started = false;
			zlp = n == max;
		}
		return Handshake::Ack;
	}
};

} // namespace sim::usb
