// The S3C2440's I2S controller (0x55000000): IISCON, IISMOD, IISPSR,
// IISFCON and the FIFO. With the interface on (IISCON bit 0) and the
// transmit DMA requested (bit 5), the DMA controller's output channels
// are ready and every FIFO write is a sample, played at the sample rate:
// while the samples written have not all played out the output channels
// wait, and they are asked again when the last one has; the receive side
// reads silence. The i2s-wav option names a WAV file that takes the
// samples written, two channels of IISMOD's width, at the standard rate
// nearest to what the prescaler gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/machine/machine.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t I2S_BASE = 0x55000000u, I2S_SIZE = 0x14;

struct Soc;

struct I2s : Device {
	explicit I2s(Soc &s);
	~I2s() override;
	const char *name() const override { return "s3c2440-i2s"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Whether channel c's request source src is this unit's and asks now.
	bool dma_ready(unsigned c, unsigned src);
	// The rate the WAV header carries.
	uint32_t rate() const;
	// Writes the WAV file's header with its sizes and closes it.
	void finish();

	uint32_t con = 0, mod = 0, psr = 0, fcon = 0;
	uint64_t samples_out = 0;	// FIFO writes taken

private:
	void sample(uint32_t width, uint32_t v);
	void played_out();
	uint64_t play_end() const { return play_start_ + played_ps_ / 1000; }
	Soc &soc_;
	// The samples in play: from play_start_ (ns), played_ps_ of them.
	uint64_t play_start_ = 0, played_ps_ = 0;
	uint64_t wake_ = 0;	// the event that asks the waiting channels
	std::string path_;
	FILE *wav_ = nullptr;
	uint32_t bytes_ = 0;
	uint32_t bits_ = 16;
};

} // namespace sim::s3c24x0
