// A scriptable USB device: it answers the standard requests from its
// descriptor bytes, lets a test replace the answer to any control request
// (data, a short answer, STALL, NAKs first), and keeps for each other
// endpoint a queue of IN transfers, the OUT bytes it took, and handshakes
// to give instead of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/dev/usb/function.h"

namespace sim::usb {

class ScriptDev : public Function {
public:
	using Bytes = std::vector<uint8_t>;

	// A replaced answer: requests matching type, request and (unless
	// negative) value get data (cut to wLength), or the handshake.
	struct Rule {
		uint8_t type = 0, request = 0;
		int value = -1;
		Bytes data;
		Handshake hs = Handshake::Ack;
		int naks = 0;		// NAKs before the data stage answers
		int times = -1;		// matches left; negative: always
	};

	struct Endpoint {
		std::deque<Bytes> in;	// IN transfers the device has ready
		Bytes out;		// what OUT transactions brought
		std::deque<Handshake> inject;	// handshakes before the next data
		bool halted = false;	// STALL until CLEAR_FEATURE(ENDPOINT_HALT)
		int stall_after = -1;	// packets before the endpoint halts
		uint32_t in_packets = 0, out_packets = 0;
	};

	ScriptDev() = default;

	void bus_reset() override;
	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	Bytes device_desc;
	Bytes config_desc;		// the whole configuration, all its descriptors
	std::map<uint8_t, Bytes> strings;	// by index; 0: the language list
	std::vector<Rule> rules;
	std::map<int, Endpoint> eps;	// by endpoint address (0x81 IN 1, 0x02 OUT 2)
	uint8_t configuration = 0;
	std::vector<Bytes> requests;	// every SETUP packet seen
	std::vector<Bytes> request_data;	// and the OUT data stage of each
	// An OUT endpoint whose bytes come back on an IN endpoint (loopback).
	int echo_out = -1, echo_in = -1;
	// An IN endpoint that always has full packets ready (a data source).
	int endless_in = -1;
	uint64_t endless_sent = 0;
	// Control reads answered whole, past the wLength asked (an overrun).
	bool overrun = false;
	// An IN endpoint that hands out a numbered packet of stream_len bytes
	// in every transaction (an isochronous source): the number as 4 bytes,
	// little-endian, then bytes (number * 7 + offset) & 0xff.
	int stream_in = -1;
	uint32_t stream_len = 0, stream_seq = 0;

protected:
	virtual bool standard(const uint8_t req[8], Bytes *answer);

private:
	enum class Stage { Idle, DataIn, DataOut, StatusIn, StatusOut };
	Stage stage_ = Stage::Idle;
	Bytes answer_;
	size_t pos_ = 0;
	uint16_t wlength_ = 0;
	int naks_ = 0;
	Handshake stage_hs_ = Handshake::Ack;
	int pending_address_ = -1;
};

} // namespace sim::usb
