// Faults a USB radio model plays for tests, each once and counted from
// 1: the Nth bulk-in transfer halts its endpoint at its start (until the
// driver clears it), the Nth bulk-out transfer likewise, and the Nth
// received frame states 4000 bytes where its length goes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace sim::usb {

struct RadioFaults {
	unsigned rx_stall_at = 0, tx_stall_at = 0, rx_long_at = 0;
	bool in_halted = false, out_halted = false;
	unsigned rx_xfers = 0, tx_xfers = 0, rx_frames = 0;

	// One option "rxstall=N", "txstall=N" or "rxlong=N"; false for any
	// other.
	bool option(const std::string &opt)
	{
		const size_t eq = opt.find('=');
		if (eq == std::string::npos)
			return false;
		char *end = nullptr;
		const unsigned long n = strtoul(opt.c_str() + eq + 1, &end, 0);
		if (n == 0 || *end != '\0')
			return false;
		const std::string key = opt.substr(0, eq);
		if (key == "rxstall")
			rx_stall_at = (unsigned)n;
		else if (key == "txstall")
			tx_stall_at = (unsigned)n;
		else if (key == "rxlong")
			rx_long_at = (unsigned)n;
		else
			return false;
		return true;
	}

	// A CLEAR_FEATURE(ENDPOINT_HALT) request for endpoint address ep.
	void clear(const uint8_t req[8], uint8_t in_ep, uint8_t out_ep)
	{
		if (req[0] != 0x02 || req[1] != 1 || req[2] != 0 || req[3] != 0)
			return;
		if (req[4] == in_ep)
			in_halted = false;
		if (req[4] == out_ep)
			out_halted = false;
	}

	// At the start of a bulk-in or bulk-out transfer: whether it halts.
	bool stall_rx() { return ++rx_xfers == rx_stall_at && (in_halted = true); }
	bool stall_tx() { return ++tx_xfers == tx_stall_at && (out_halted = true); }
	// For each received frame: whether it states the long length.
	bool long_frame() { return ++rx_frames == rx_long_at; }
};

// The options after the model's name in SPEC ("name:opt:opt"), each
// taken by take; false with err set for one it refuses.
template <class F>
bool
radio_options(const std::string &spec, std::string *err, F take)
{
	for (size_t at = spec.find(':'); at != std::string::npos;) {
		const size_t next = spec.find(':', at + 1);
		const std::string opt = spec.substr(at + 1, next == std::string::npos ? next : next - at - 1);
		if (!take(opt)) {
			*err = "unknown option \"" + opt + "\" in " + spec;
			return false;
		}
		at = next;
	}
	return true;
}

} // namespace sim::usb
