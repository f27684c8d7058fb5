/*
 * Keeps one register array that control requests read and write, lets writes to a few registers
 * drive an I2C transaction, and serves queued video packets and an endless byte stream on two IN
 * endpoints. standard() answers register reads, while setup() carries out the writes. For I2C, the
 * address and data bytes must be written before the command register, because i2c_command() runs
 * at once and leaves its result in regs for a later read.
 */
#include "sim/dev/usb/au0828_dev.h"

#include <algorithm>

namespace sim::usb {

namespace {

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint8_t
null_packet_byte(uint64_t i)
{
	static const uint8_t head[4] = {0x47, 0x1f, 0xff, 0x10};
	const uint64_t k = i % 188;
	return k < 4 ? head[k] : 0xff;
}

} // namespace

Au0828Dev::Au0828Dev(uint8_t last_alt)
{
	speed = High;
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x40, 0x20, 0x00, 0x72, 0x00, 0x01, 0, 0, 0,
	    1};
	// Interfaces 0 (alternate 0 without bandwidth, 1-4 of one 1024-byte
	// packet, 5 of three), 1 and 2 (audio control and streaming, no
	// endpoints) and 3.
	config_desc = {9, 2, (uint8_t)(52 + 16 * last_alt), 0, 4, 1, 0, 0x80, 250,
	    9, 4, 0, 0, 0, 0xff, 0, 0, 0};
	for (uint8_t alt = 1; alt <= last_alt; alt++) {
		// Bits 11 and 12 of wMaxPacketSize count extra transactions per microframe, so 0x1400
		// means three of 1024 bytes and 0x0400 means one.
		const uint8_t hi = alt == 5 ? 0x14 : 0x04;
		config_desc.insert(config_desc.end(), {9, 4, 0, alt, 1, 0xff, 0, 0, 0,
		    7, 5, 0x81, 1, 0x00, hi, 1});
	}
	config_desc.insert(config_desc.end(), {
	    9, 4, 1, 0, 0, 1, 1, 0, 0,
	    9, 4, 2, 0, 0, 1, 2, 0, 0,
	    9, 4, 3, 0, 1, 0xff, 0, 0, 0,
	    7, 5, 0x82, 2, 0x00, 0x02, 0});
	strings[0] = {4, 3, 0x09, 0x04};
}

bool
Au0828Dev::standard(const uint8_t req[8], Bytes *answer)
{
	if (req[0] == 0xc0 && req[1] == 0x00) {
		*answer = {regs[word(req + 4) & 0xfff]};
		// Fetching the received byte drops its ready flag, so a poll of 0x201 reports each byte
		// once.
		if ((word(req + 4) & 0xfff) == 0x209)
			regs[0x201] &= (uint8_t)~ST_READ;
		return true;
	}
	// Only accepted here; setup() stores the value and acts on it.
	if (req[0] == 0x40 && req[1] == 0x01)
		return true;
	return ScriptDev::standard(req, answer);
}

void
Au0828Dev::i2c_command(uint8_t cmd)
{
	I2cTarget *t = nullptr;
	for (I2cTarget *c : targets)
		if (c->i2c_addr() == regs[0x203] >> 1)
			t = c;
	const bool read = (cmd & 0x20) != 0;
	const bool more = (cmd & 0x40) != 0;
	uint8_t st = 0;
	// A command that follows a held one in the same direction continues the transaction; a change
	// of direction starts again without a stop, as a repeated start.
	if (target_ == nullptr || reading_ != read) {
		target_ = t != nullptr && t->i2c_start(read) ? t : nullptr;
		reading_ = read;
	}
	if (target_ == nullptr) {
		st |= ST_NAK;
	} else if (!read) {
		bool ack = true;
		// After the first refused byte the rest are not sent, and the whole write reports ST_NAK.
		for (uint8_t b : fifo_)
			ack = ack && target_->i2c_write(b);
		st |= ack ? ST_WROTE : ST_NAK;
	} else {
		regs[0x209] = target_->i2c_read();
		st |= ST_READ;
	}
	fifo_.clear();
	if (!more && target_ != nullptr) {
		target_->i2c_stop();
		target_ = nullptr;
	}
	regs[0x201] = st;
}

Handshake
Au0828Dev::setup(int ep, const uint8_t req[8])
{
	const Handshake h = ScriptDev::setup(ep, req);
	if (ep != 0 || req[0] != 0x40 || req[1] != 0x01)
		return h;
	// A write has no data stage: the value travels in the request.
	const uint16_t reg = word(req + 4) & 0xfff;
	const uint8_t val = req[2];
	writes.push_back((uint32_t)(reg << 8 | val));
	regs[reg] = val;
	if (reg == 0x205)
		fifo_.push_back(val);
	else if (reg == 0x200)
		i2c_command(val);
	return h;
}

void
Au0828Dev::queue_frame(const uint8_t *uyvy)
{
	constexpr size_t W = 1440, LINES = 480, PKT = 3072;
	for (size_t field = 0; field < 2; field++) {
		Bytes data;
		for (size_t line = field; line < LINES; line += 2)
			data.insert(data.end(), uyvy + line * W, uyvy + (line + 1) * W);
		for (size_t off = 0; off < data.size();) {
			Bytes p;
			if (field == 1 && off == 0)
				p = {0x80, 0, 0, 0, 0, 0, 0, 0};
			else
				p = {0x00, 0, 0, 0};
			// A field is 240 * 1440 = 345600 bytes, so field 0 fills 112 packets of 3068 data
			// bytes and a last one of 1984.
			const size_t k = std::min(PKT - p.size(), data.size() - off);
			p.insert(p.end(), data.begin() + (long)off, data.begin() + (long)(off + k));
			off += k;
			iso_packets.push_back(p);
		}
	}
	iso_packets.push_back({0xc0, 0, 0, 0, 0, 0, 0, 0});
}

Handshake
Au0828Dev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep == 1) {
		*len = 0;
		if (regs[0x100] != 0xb3 || iso_packets.empty())
			return Handshake::Ack;
		const Bytes p = iso_packets.front();
		iso_packets.pop_front();
		for (size_t i = 0; i < p.size() && i < max; i++)
			buf[(*len)++] = p[i];
		return Handshake::Ack;
	}
	if (ep != 2)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (regs[0x608] != 0x90)
		return Handshake::Nak;
	// The bridge sends the stream in bursts of 58658 bytes, each ending on
	// a short packet.
	constexpr uint64_t BURST = 58658;
	// Stopping at the burst's end makes the short packet: with 512-byte reads, 114 full ones reach
	// 58368 and the next returns 290.
	max = (uint32_t)std::min<uint64_t>(max, BURST - stream_pos % BURST);
	for (uint32_t i = 0; i < max; i++, stream_pos++)
		buf[i] = stream_pos < stream.size() ? stream[stream_pos] :
		    null_packet_byte(stream_pos - stream.size());
	*len = max;
	return Handshake::Ack;
}

} // namespace sim::usb
