#include "sim/dev/usb/pseye_dev.h"

#include <algorithm>

namespace sim::usb {

namespace {

constexpr uint32_t FRAME = 640 * 480 * 2, PACKET = 2048, HEADER = 12;

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

} // namespace

PsEyeDev::PsEyeDev()
{
	speed = High;
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x15, 0x14, 0x00, 0x20, 0x00, 0x01, 1, 2, 0,
	    1};
	config_desc = {9, 2, 25, 0, 1, 1, 0, 0x80, 250,
	    9, 4, 0, 0, 1, 0xff, 0, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0};
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = {10, 3, 'S', 0, 'o', 0, 'n', 0, 'y', 0};
	strings[2] = {16, 3, 'P', 0, 'S', 0, ' ', 0, 'E', 0, 'y', 0, 'e', 0, '!', 0};
	regs[0xe0] = 0x09;
}

bool
PsEyeDev::standard(const uint8_t req[8], Bytes *answer)
{
	if (req[0] == 0xc0 && req[1] == 1) {
		*answer = {regs[word(req + 4) & 0xff]};
		return true;
	}
	if (req[0] == 0x40 && req[1] == 1)
		return true;	// the data stage carries the value
	return ScriptDev::standard(req, answer);
}

Handshake
PsEyeDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (ep != 0 || requests.empty())
		return h;
	const Bytes &q = requests.back();
	const Bytes &d = request_data.back();
	if (q[0] != 0x40 || q[1] != 1 || d.size() != 1)
		return h;
	const uint8_t reg = q[4];
	regs[reg] = d[0];
	if (reg == 0xf5 && d[0] == 0x37) {
		sensor[regs[0xf2]] = regs[0xf3];
		sccb_writes.emplace_back(regs[0xf2], regs[0xf3]);
		regs[0xf6] = 0x00;
	}
	if (reg == 0xe0) {
		packet_.clear();
		packet_pos_ = 0;
		frame_pos_ = 0;
	}
	return h;
}

void
PsEyeDev::next_packet()
{
	const uint32_t n = std::min(PACKET - HEADER, FRAME - frame_pos_);
	const bool eof = frame_pos_ + n == FRAME;
	uint8_t flags = 0x04 | (eof ? 0x02 : 0);
	if (error_packet == 0)
		flags |= 0x40;
	if (error_packet >= 0)
		error_packet--;
	packet_.assign({(uint8_t)HEADER, flags, (uint8_t)frames_sent, (uint8_t)(frames_sent >> 8),
	    (uint8_t)(frames_sent >> 16), (uint8_t)(frames_sent >> 24), 0, 0, 0, 0, 0, 0});
	for (uint32_t i = 0; i < n; i++)
		packet_.push_back(pixel(frames_sent, frame_pos_ + i));
	packet_pos_ = 0;
	frame_pos_ += n;
	if (eof) {
		frame_pos_ = 0;
		frames_sent++;
	}
}

Handshake
PsEyeDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 1)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	if (regs[0xe0] != 0x00)
		return Handshake::Nak;
	if (packet_pos_ >= packet_.size())
		next_packet();
	const uint32_t n = std::min<uint32_t>(max, (uint32_t)(packet_.size() - packet_pos_));
	std::copy(packet_.begin() + (long)packet_pos_, packet_.begin() + (long)(packet_pos_ + n),
	    buf);
	packet_pos_ += n;
	*len = n;
	return Handshake::Ack;
}

} // namespace sim::usb
