// A high-speed USB video-class camera (1.1): a camera terminal through a
// processing unit to a USB streaming output; one streaming interface with
// uncompressed YUY2 at 320x240, 640x480 (the default) and 1280x720 and
// MJPEG at 640x480. It answers the probe and commit controls and streams
// YUY2 frames of a known pattern, each payload behind a 2-byte header
// whose frame bit toggles per frame and whose end bit ends one: over
// isochronous IN 1 (alternates of 512, 3 x 1024 and 0 bytes a microframe)
// or, in the bulk variant, over bulk IN 2 in payloads of 16384 bytes.
#pragma once

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class UvcDev : public ScriptDev {
public:
	explicit UvcDev(bool bulk, bool output_header = false);

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	// Byte k of frame f of what the camera sends.
	static uint8_t pixel(uint32_t f, uint32_t k) { return (uint8_t)(k * 3 + k / 1280 + f * 17); }

	Bytes probe, commit;		// what SET_CUR last brought
	int alt = 0;
	uint32_t frame_size = 640 * 480 * 2;
	uint32_t payload_max;		// what GET_CUR of the probe offers
	uint32_t frames_sent = 0;
	uint16_t sharpness = 3;
	std::vector<Bytes> control_sets;	// SET_CUR to the control interface
	// A streaming-interface request stalled: type << 16 | request << 8 |
	// control selector; 0 for none.
	uint32_t refuse = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	// The next payload of at most max bytes, header included.
	void next_payload(uint32_t max, Bytes *p);
	bool bulk_;
	uint32_t frame_pos_ = 0;
	Bytes pending_;		// a bulk payload not yet all sent
	size_t pending_pos_ = 0;
};

} // namespace sim::usb
