// A stand-in timer: one down-counter at 1 MHz, one-shot or periodic, with
// a level-sensitive interrupt output held while the expiry is
// unacknowledged, and a free-running count at the same rate.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim {

class TickTimer : public Device {
public:
	enum : uint32_t {
		LOAD = 0x00,	// the period in counts
		COUNT = 0x04,	// counts left (read-only)
		CTRL = 0x08,	// CTRL_EN, CTRL_PERIODIC, CTRL_IE
		STATUS = 0x0c,	// STATUS_EXPIRED; write 1 to acknowledge
		FREE = 0x10,	// counts since power-on, wrapping (read-only)
		SIZE = 0x14,
		CTRL_EN = 0x1,
		CTRL_PERIODIC = 0x2,
		CTRL_IE = 0x4,
		STATUS_EXPIRED = 0x1,
	};
	static constexpr uint64_t kCountNs = 1000;	// 1 MHz

	explicit TickTimer(Machine &m) : m_(m) {}
	~TickTimer() override { stop(); }
	const char *name() const override { return "tick-timer"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	std::function<void(bool)> irq;
	uint32_t load = 0, ctrl = 0, status = 0;
	uint64_t expiries = 0;

private:
	void start();
	void stop();
	void expire();
	void update_irq();
	Machine &m_;
	uint64_t event_ = 0;
	uint64_t deadline_ = 0;
};

} // namespace sim
