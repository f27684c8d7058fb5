/*
 * Plays the device side of USB transfers from canned data. On endpoint 0, setup() picks an answer
 * from the rules or from standard() and sets the stage; in() and out() then carry that stage
 * through to its status. Other endpoints work from their entries in eps, where halts and injected
 * handshakes come before data. setup() has to run before any endpoint 0 data moves, since it
 * resets the answer, position and NAK count.
 */
#include "sim/dev/usb/script_dev.h"

#include <algorithm>

namespace sim::usb {

namespace {

// USB sends 16-bit fields low byte first: 0x40 0x00 reads as 64.
uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

// Drops a control transfer in progress and an address not yet taken; rules, endpoint queues and
// halts survive the reset.
void
ScriptDev::bus_reset()
{
	Function::bus_reset();
	configuration = 0;
	stage_ = Stage::Idle;
	pending_address_ = -1;
}

bool
ScriptDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2);
	if (type == 0x80 && r == 6) {
		// The high byte of value is the descriptor type, the low byte its index: 0x0302 asks for
		// string 2.
		switch (value >> 8) {
		case 1: *answer = device_desc; return !device_desc.empty();
		case 2: *answer = config_desc; return !config_desc.empty();
		case 3: {
			auto it = strings.find((uint8_t)value);
			if (it == strings.end())
				return false;
			*answer = it->second;
			return true;
		}
		default: return false;
		}
	}
	if (type == 0x00 && r == 5) {
		// Only noted here; in() applies it at the status stage, which the host still sends to the
		// old address.
		pending_address_ = value & 0x7f;
		return true;
	}
	if (type == 0x00 && r == 9) {
		configuration = (uint8_t)value;
		return true;
	}
	if (type == 0x80 && r == 8) {
		*answer = {configuration};
		return true;
	}
	if ((type & 0x9f) == 0x80 && r == 0) {
		*answer = {0, 0};
		return true;
	}
	if (type == 0x02 && r == 1 && value == 0) {
		auto it = eps.find(word(req + 4) & 0xff);
		if (it != eps.end())
			it->second.halted = false;
		return true;
	}
	if (type == 0x01 && r == 11)
		return true;	// SET_INTERFACE
	// Request 0xfe pulls the plug with 1, 0xfd with the request's value; without a pull callback
	// both fall through and stall.
	if (type == 0x40 && (r == 0xfe || r == 0xfd) && pull) {
		pull(r == 0xfe ? 1 : value);
		return true;
	}
	return false;
}

// Acks even a refused request: the STALL waits in stage_hs_ for the next stage.
Handshake
ScriptDev::setup(int, const uint8_t req[8])
{
	requests.emplace_back(req, req + 8);
	request_data.emplace_back();
	wlength_ = word(req + 6);
	answer_.clear();
	pos_ = 0;
	naks_ = 0;
	stage_hs_ = Handshake::Ack;
	pending_address_ = -1;
	bool ok = false;
	// The first match wins, so order matters. A rule with times at 0 is spent and lets later rules
	// match; a negative count never runs down.
	for (auto &rule : rules) {
		if (rule.type != req[0] || rule.request != req[1] ||
		    (rule.value >= 0 && rule.value != word(req + 2)) || rule.times == 0)
			continue;
		if (rule.times > 0)
			rule.times--;
		answer_ = rule.data;
		naks_ = rule.naks;
		stage_hs_ = rule.hs;
		ok = true;
		break;
	}
	// A matching rule keeps standard() from running, so a replaced request has none of its usual
	// effects, such as setting the configuration.
	if (!ok && !standard(req, &answer_))
		stage_hs_ = Handshake::Stall;
	if (answer_.size() > wlength_ && !overrun)
		answer_.resize(wlength_);
	// With no data stage the status is an IN, whatever direction the request names.
	if (wlength_ == 0)
		stage_ = Stage::StatusIn;
	else
		stage_ = (req[0] & 0x80) ? Stage::DataIn : Stage::DataOut;
	return Handshake::Ack;
}

Handshake
ScriptDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	if (ep != 0) {
		Endpoint &e = eps[ep | 0x80];
		// With stall_after at 2, two packets pass and the third try halts; NAKs don't count.
		if (e.stall_after >= 0 && e.in_packets >= (uint32_t)e.stall_after)
			e.halted = true;
		if (e.halted)
			return Handshake::Stall;
		if (!e.inject.empty()) {
			Handshake h = e.inject.front();
			e.inject.pop_front();
			if (h == Handshake::Stall)
				e.halted = true;
			return h;
		}
		if ((ep | 0x80) == stream_in) {
			const uint32_t n = std::min(max, stream_len);
			// Packet 1 starts 01 00 00 00, and its byte 4 is 1 * 7 + 4 = 11.
			for (uint32_t i = 0; i < n; i++)
				buf[i] = i < 4 ? (uint8_t)(stream_seq >> (8 * i)) :
				    (uint8_t)(stream_seq * 7 + i);
			stream_seq++;
			*len = n;
			e.in_packets++;
			return Handshake::Ack;
		}
		if (e.in.empty() && (ep | 0x80) == endless_in) {
			for (uint32_t i = 0; i < max; i++)
				buf[i] = (uint8_t)(endless_sent + i);
			endless_sent += max;
			*len = max;
			e.in_packets++;
			return Handshake::Ack;
		}
		if (e.in.empty())
			return Handshake::Nak;
		Bytes &front = e.in.front();
		// One packet per call: 100 bytes with max 64 go as 64, then 36.
		const uint32_t n = std::min<uint32_t>(max, (uint32_t)front.size());
		std::copy(front.begin(), front.begin() + n, buf);
		front.erase(front.begin(), front.begin() + n);
		*len = n;
		// A transfer ends with a short packet; an exact multiple ends here.
		if (front.empty())
			e.in.pop_front();
		e.in_packets++;
		return Handshake::Ack;
	}
	switch (stage_) {
	case Stage::DataIn: {
		if (naks_ > 0) {
			naks_--;
			return Handshake::Nak;
		}
		if (stage_hs_ != Handshake::Ack)
			return stage_hs_;
		// 18 bytes with max 8 go as 8, 8 and 2; after that the packets are empty.
		const uint32_t n = std::min<uint32_t>(max, (uint32_t)(answer_.size() - pos_));
		std::copy(answer_.begin() + (long)pos_, answer_.begin() + (long)(pos_ + n), buf);
		pos_ += n;
		*len = n;
		return Handshake::Ack;
	}
	// An IN during DataOut means the host has sent its data and wants the status.
	case Stage::DataOut:
	case Stage::StatusIn:
		if (stage_hs_ != Handshake::Ack)
			return stage_hs_;
		stage_ = Stage::Idle;
		if (pending_address_ >= 0)
			address = (uint8_t)pending_address_;
		pending_address_ = -1;
		return Handshake::Ack;
	default:
		return Handshake::Stall;
	}
}

Handshake
ScriptDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != 0) {
		Endpoint &e = eps[ep];
		if (e.stall_after >= 0 && e.out_packets >= (uint32_t)e.stall_after)
			e.halted = true;
		if (e.halted)
			return Handshake::Stall;
		if (!e.inject.empty()) {
			Handshake h = e.inject.front();
			e.inject.pop_front();
			if (h == Handshake::Stall)
				e.halted = true;
			return h;
		}
		// Runs packets together, so their bounds are lost here.
		e.out.insert(e.out.end(), buf, buf + len);
		e.out_packets++;
		// Packet for packet, so a short OUT packet comes back short.
		if (ep == echo_out)
			eps[echo_in].in.emplace_back(buf, buf + len);
		return Handshake::Ack;
	}
	switch (stage_) {
	case Stage::DataOut:
		if (stage_hs_ != Handshake::Ack)
			return stage_hs_;
		answer_.insert(answer_.end(), buf, buf + len);
		// setup() added the entry that back() names.
		request_data.back().insert(request_data.back().end(), buf, buf + len);
		return Handshake::Ack;
	case Stage::DataIn:
		// The status stage of a read.
		stage_ = Stage::Idle;
		return Handshake::Ack;
	default:
		return Handshake::Stall;
	}
}

} // namespace sim::usb
