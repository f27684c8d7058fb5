/*
 * Paces audio output in virtual time and optionally records it. An IISFIFO write goes to sample(),
 * which extends the playing time and appends to the WAV file when a path is set. dma_ready()
 * refuses output until play_end() and schedules played_out(), which then asks the DMA controller
 * to run the waiting channels. finish() fills in the header last, when the byte count is known.
 */
#include "sim/soc/s3c24x0/s3c2440_i2s.h"

#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"
#include "sim/soc/s3c24x0/s3c24x0.h"

namespace sim::s3c24x0 {

namespace {

constexpr uint32_t IISCON = 0x00, IISMOD = 0x04, IISPSR = 0x08, IISFCON = 0x0C,
    IISFIFO = 0x10;
constexpr uint32_t CON_ON = 0x01, CON_TXDMA = 0x20, CON_RXDMA = 0x10;
constexpr uint32_t MOD_16BIT = 0x08, MOD_384FS = 0x04;
// The controller's request source on each channel (none: 0xff).
constexpr unsigned kOutSource[4] = {5, 0xff, 0, 0xff};
constexpr unsigned kInSource[4] = {0xff, 2, 1, 0xff};
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

void
put16(uint8_t *p, uint16_t v)
{
	memcpy(p, &v, 2);
}

} // namespace

I2s::I2s(Soc &s) : soc_(s)
{
	if (const char *e = board_option("i2s-wav"))
		path_ = e;
}

I2s::~I2s()
{
	if (wake_ != 0)
		soc_.m.clock.cancel(wake_);
	finish();
}

// The division rounds down and the nearest table rate wins, the lower on a tie. PCLK 50 MHz, 384
// fs and a prescaler field of 2 give 43402, so 44100.
uint32_t
I2s::rate() const
{
	const uint32_t fs = (mod & MOD_384FS) ? 384 : 256;
	const uint64_t want = soc_.pclk() / ((uint64_t)fs * ((psr & 0x1f) + 1));
	uint32_t best = kRates[0];
	for (uint32_t r : kRates)
		if ((r > want ? r - want : want - r) < (best > want ? best - want : want - best))
			best = r;
	return best;
}

bool
I2s::dma_ready(unsigned c, unsigned src)
{
	if (c >= 4 || (con & CON_ON) == 0)
		return false;
	if (src == kInSource[c] && (con & CON_RXDMA))
		return true;
	if (src != kOutSource[c] || (con & CON_TXDMA) == 0)
		return false;
	const uint64_t now = soc_.m.clock.now();
	if (now >= play_end())
		return true;
	// One event serves all waiting channels; a nonzero id means it is already scheduled.
	if (wake_ == 0)
		wake_ = soc_.m.clock.schedule_in(play_end() - now, [this] { played_out(); });
	return false;
}

// The output channels that wait for room run now.
void
I2s::played_out()
{
	// Cleared first: a channel run in this loop may write new samples, and dma_ready() must then
	// be able to schedule the next wake-up.
	wake_ = 0;
	for (unsigned c = 0; c < 4; c++) {
		const Dmac::Ch &ch = soc_.dmac.ch[c];
		// The channel must be on (bit 1) and set for hardware requests (DCON bit 23).
		if ((ch.dmasktrig & 2) && (ch.dcon & (1u << 23)) && dma_ready(c, (ch.dcon >> 24) & 7))
			soc_.dmac.request(c);
	}
}

bool
I2s::read(uint32_t off, uint32_t, uint32_t *val)
{
	switch (off) {
	case IISCON: *val = con; return true;
	case IISMOD: *val = mod; return true;
	case IISPSR: *val = psr; return true;
	case IISFCON: *val = fcon; return true;
	case IISFIFO: *val = 0; return true;	// silence in
	}
	return false;
}

bool
I2s::write(uint32_t off, uint32_t width, uint32_t val)
{
	switch (off) {
	case IISCON: con = val; return true;
	case IISMOD: mod = val; return true;
	case IISPSR: psr = val; return true;
	case IISFCON: fcon = val; return true;
	case IISFIFO: sample(width, val); return true;
	}
	return false;
}

// The header's sizes wait for the end; the format is fixed by the first
// sample.
void
I2s::sample(uint32_t width, uint32_t v)
{
	samples_out++;
	const uint64_t now = soc_.m.clock.now();
	// After a gap the playing time restarts from now, so silence is not counted as time already
	// played.
	if (now >= play_end()) {
		play_start_ = now;
		played_ps_ = 0;
	}
	const uint32_t bytes = (mod & MOD_16BIT) ? 2 : 1;
	// Picoseconds keep the fraction that whole nanoseconds would lose per sample. One 16-bit
	// sample of a stereo pair at 44100 Hz adds 11337868 ps.
	played_ps_ += 1000000000000ull * (width < bytes ? width : bytes) / (rate() * 2ull * bytes);
	if (path_.empty())
		return;
	if (wav_ == nullptr) {
		wav_ = fopen(path_.c_str(), "wb");
		if (wav_ == nullptr)
			soc_.m.fatal("i2s: cannot create %s", path_.c_str());
		bits_ = (mod & MOD_16BIT) ? 16 : 8;
		// These 44 zero bytes hold the header's place until finish() seeks back and overwrites
		// them.
		uint8_t h[44] = {};
		fwrite(h, 1, sizeof(h), wav_);
	}
	const uint32_t n = width < bits_ / 8 ? width : bits_ / 8;
	fwrite(&v, 1, n, wav_);
	bytes_ += n;
}

void
I2s::finish()
{
	if (wav_ == nullptr)
		return;
	const uint32_t channels = 2, block = channels * bits_ / 8;
	uint8_t h[44];
	memcpy(h, "RIFF", 4);
	// The RIFF size counts what follows its own field: 1000 data bytes give 1036 here and 1000 in
	// the data chunk.
	put32(h + 4, 36 + bytes_);
	memcpy(h + 8, "WAVEfmt ", 8);
	put32(h + 16, 16);
	put16(h + 20, 1);
	put16(h + 22, (uint16_t)channels);
	put32(h + 24, rate());
	put32(h + 28, rate() * block);
	put16(h + 32, (uint16_t)block);
	put16(h + 34, (uint16_t)bits_);
	memcpy(h + 36, "data", 4);
	put32(h + 40, bytes_);
	fseek(wav_, 0, SEEK_SET);
	fwrite(h, 1, sizeof(h), wav_);
	fclose(wav_);
	// A null handle makes a later call, such as the destructor's, return at once.
	wav_ = nullptr;
}

} // namespace sim::s3c24x0
