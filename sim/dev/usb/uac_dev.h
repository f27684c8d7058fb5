// A high-speed USB audio function (class 1.0): an input terminal of USB
// streaming type through a feature unit (master mute, per-channel
// volume) to a speaker, and a microphone and a line input through a
// mixer and a selector to a USB streaming output terminal. Streaming
// interface 1 plays on isochronous OUT 1, interface 2 records on
// isochronous IN 2; both 16-bit stereo PCM at 44.1 and 48 kHz, alternate
// 0 with no endpoint. What it plays goes into a WAV file (when given a
// path) and a buffer; what it records comes from a WAV file's samples,
// or a ramp, a millisecond's worth each frame at the rate last set.
#pragma once

#include <map>
#include <string>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class UacDev : public ScriptDev {
public:
	UacDev(uint16_t vendor, uint16_t product);
	~UacDev() override;

	// Starts the play WAV at path; false when it cannot be written.
	bool play_to(const std::string &path);
	// Takes the record samples from a WAV file; false when unreadable.
	bool record_from(const std::string &path);

	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	Bytes played;			// every byte OUT 1 took
	std::map<int, int> alt;		// by interface number
	std::map<int, uint32_t> rate;	// by endpoint address, from SET_CUR
	// Control values by (unit << 16 | selector << 8 | channel).
	std::map<uint32_t, int> cur;
	uint64_t frames_out = 0, frames_in = 0;
	uint32_t empty_out = 0;		// OUT transactions while alternate 0
	Bytes source;			// what recording sends
	size_t source_pos = 0;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void write_wav_sizes();
	int wav_fd_ = -1;
	uint32_t in_residue_ = 0;
};

} // namespace sim::usb
