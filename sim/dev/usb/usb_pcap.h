// A capture of a host controller's USB traffic for tshark: pcap link type
// 220 (usbmon records with their 64-byte header). The controller model
// reports each transaction and each retired qTD; a transfer's submission
// and completion are written when it ends, the submission carrying the
// SETUP packet and the OUT data, the completion the IN data and status.
// An iTD's pass is one isochronous transfer with a descriptor a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/dev/ehci.h"
#include "sim/dev/usb/function.h"

namespace sim::usb {

class Pcap {
public:
	~Pcap();
	bool open(const std::string &path, std::string *err);

	void transaction(uint16_t bus, uint32_t qh, uint8_t addr, uint8_t ep, int pid, Handshake hs,
	    const uint8_t *data, uint32_t len);
	// A qTD left the hardware with this token; periodic: from the frame list.
	void retire(uint16_t bus, uint32_t qh, bool periodic, uint32_t token, uint64_t now_ns);
	// An iTD ran these transactions (after their transaction calls): one
	// isochronous submission and completion with a descriptor each.
	void iso(uint16_t bus, uint32_t itd, uint8_t addr, uint8_t ep, uint32_t frame,
	    const std::vector<Ehci::IsoFrame> &frames, uint64_t now_ns);

private:
	struct Urb {
		bool control = false;
		uint8_t setup[8] = {};
		uint8_t ep = 0, addr = 0;
		std::vector<uint8_t> out, in;
	};
	void record(const Urb &u, bool periodic, char type, int32_t status, uint64_t now_ns);
	void emit(const void *hdr, const void *descs, size_t desc_bytes,
	    const std::vector<uint8_t> &data);

	FILE *f_ = nullptr;
	std::map<std::pair<uint16_t, uint32_t>, Urb> urbs_;
	uint64_t next_id_ = 1, cur_id_ = 0;
	uint16_t bus_ = 0;
};

} // namespace sim::usb
