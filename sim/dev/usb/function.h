// A USB function as a host controller model sees it on the wire: it
// answers the token packets addressed to it with data and a handshake.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::usb {

enum class Handshake { Ack, Nak, Stall, XactErr, Babble };
enum Speed : int { Full = 0, Low = 1, High = 2 };

class Function {
public:
	virtual ~Function() = default;

	// A bus reset on the function's port: back to the default address.
	virtual void bus_reset() { address = 0; }
	// The function that answers addr: this one, or one behind it (a hub).
	virtual Function *route(uint8_t addr) { return addr == address ? this : nullptr; }
	// One transaction each; in() fills at most max bytes.
	virtual Handshake setup(int ep, const uint8_t req[8]) = 0;
	virtual Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) = 0;
	virtual Handshake out(int ep, const uint8_t *buf, uint32_t len) = 0;
	virtual bool is_hub() const { return false; }

	int speed = High;
	uint8_t address = 0;
	// Takes the function off its port ms milliseconds later (0: as soon
	// as the port's controller can see it), as a hand pulling the plug
	// would; set by whoever holds the port. A test asks
	// for it with the vendor request 0x40/0xfe (1 ms) or 0x40/0xfd (wValue
	// ms).
	std::function<void(uint32_t ms)> pull;
	// Takes the function off its port and plugs it in again a moment
	// later, as a device does that re-enumerates once its firmware runs.
	std::function<void()> replug;
};

} // namespace sim::usb
