// A high-speed USB hub with one transaction translator and 2-10 ports (or
// 255, a crafted hub naming every port a descriptor can):
// the hub class requests (its descriptor, hub and port status, port
// features: power, reset, suspend, enable and the change bits), the
// status-change endpoint that NAKs until something changed, self or bus
// power, and functions (hubs too) on its ports.
#pragma once

#include <memory>
#include <vector>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class Hub : public ScriptDev {
public:
	Hub(int nports, bool self_powered);

	void bus_reset() override;
	Function *route(uint8_t addr) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	bool is_hub() const override { return true; }

	// A function on a port (1-based); the hub keeps it.
	void plug(int port, std::unique_ptr<Function> fn);
	void unplug(int port);
	// A port the hub disabled by itself (an error on it), or one whose
	// enable change comes while it stays enabled.
	void port_error(int port, bool still_enabled);
	// The hub's own changes: bit 0 local power, bit 1 over-current.
	void hub_event(uint8_t changes) { hub_change_ |= changes; }
	Function *child(int port) const { return ports_[(size_t)port].fn.get(); }
	// Port resets that never end (the port stays in reset), the next ones.
	int hung_resets = 0;
	int nports() const { return (int)ports_.size() - 1; }

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	struct Port {
		std::unique_ptr<Function> fn;
		uint16_t status = 0, change = 0;
	};
	std::vector<Port> ports_;
	bool self_powered_;
	uint8_t hub_change_ = 0;
};

} // namespace sim::usb
