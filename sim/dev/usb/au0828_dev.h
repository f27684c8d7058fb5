// The AU0828 bridge (0x2040:0x7200): vendor requests 0xc0/0x00 read and
// 0x40/0x01 write a register (value = byte, index = register); GPIO at
// 0x000-0x003, capture control at 0x100, an I2C master at 0x200-0x209 with
// I2C targets behind it, and, while 0x608 holds 0x90, a transport stream
// on bulk IN 2 (interface 3): the bytes given, then null packets, in
// bursts of 58658 bytes. Interface
// 0 alternate 5 has an isochronous IN endpoint of 3 x 1024 bytes, sending
// the packets given while 0x100 holds 0xb3 (capture running), then empty
// ones. queue_frame() queues a 720x480 UYVY frame as the bridge sends it:
// the even field in headerless packets, the odd field behind a header,
// then a frame-complete header. A bridge made with a lower last
// alternate has no alternate 5.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class Au0828Dev : public ScriptDev {
public:
	explicit Au0828Dev(uint8_t last_alt = 5);

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake setup(int ep, const uint8_t req[8]) override;
	void queue_frame(const uint8_t *uyvy);

	std::array<uint8_t, 0x1000> regs{};
	std::vector<uint32_t> writes;		// register << 8 | value, in order
	std::vector<I2cTarget *> targets;
	std::vector<uint8_t> stream;		// sent first on bulk IN
	uint64_t stream_pos = 0;
	std::deque<Bytes> iso_packets;		// sent on isochronous IN 1
	static constexpr size_t FRAME_BYTES = 1440 * 480;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	enum : uint8_t { ST_READ = 0x01, ST_NAK = 0x02, ST_WROTE = 0x04, ST_BUSY = 0x10 };
	void i2c_command(uint8_t cmd);
	I2cTarget *target_ = nullptr;	// within a transaction
	bool reading_ = false;
	std::vector<uint8_t> fifo_;
};

} // namespace sim::usb
