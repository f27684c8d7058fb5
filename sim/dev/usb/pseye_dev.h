// The PlayStation Eye (0x1415:0x2000): an OV534 bridge whose registers a
// vendor request reads and writes, its SCCB master writing the sensor's
// registers (command 0x37 at 0xf5, status 0 at 0xf6), and, while 0xe0
// holds 0, a stream of YUY2 640x480 frames on bulk IN 1 in 2048-byte
// packets behind 12-byte headers (time stamp = frame number, the end bit
// on a frame's last, shorter packet).
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class PsEyeDev : public ScriptDev {
public:
	PsEyeDev();

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	static uint8_t pixel(uint32_t f, uint32_t k) { return (uint8_t)(k * 5 + f * 29 + k / 640); }

	std::array<uint8_t, 256> regs{};
	std::array<uint8_t, 256> sensor{};
	std::vector<std::pair<uint8_t, uint8_t>> sccb_writes;
	uint32_t frames_sent = 0;
	int error_packet = -1;		// the packet (from now) that carries the error bit

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void next_packet();
	Bytes packet_;
	size_t packet_pos_ = 0;
	uint32_t frame_pos_ = 0;
};

} // namespace sim::usb
