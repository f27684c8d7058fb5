// The PXA2x0's AC'97 controller (0x40500000, source 14) with its primary
// codec on the link. The link runs while the global control's cold-reset
// release is set; the codec then reports ready in every frame. One access channel: a
// read of the codec access register claims it. A codec register write
// ends with command done, a read with status done (or a read time-out
// when the codec does not answer). The PCM-out data register takes one
// stereo frame (left in the low half) per word; while the link runs the
// controller asks for one burst of 32 bytes (eight frames) on DMA request
// line 12, and again once the codec has played them at its front DAC's
// rate. Given a WAV path, the
// frames go there at the end, at the rate the codec's front DAC was set
// to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dev/ac97_codec.h"
#include "sim/machine/machine.h"

namespace sim::pxa2x0 {

inline constexpr uint32_t AC97_BASE = 0x40500000u, AC97_SIZE = 0x400;
inline constexpr unsigned IRQ_AC97 = 14, DMA_AC97_PCM_OUT = 12;

enum : uint32_t {
	AC97_POCR = 0x00, AC97_PICR = 0x04, AC97_GCR = 0x0c, AC97_POSR = 0x10,
	AC97_PISR = 0x14, AC97_GSR = 0x1c, AC97_CAR = 0x20, AC97_PCDR = 0x40,
	AC97_CODEC = 0x200,
	AC97_GCR_COLD_RST = 0x2, AC97_GCR_WARM_RST = 0x4,
	AC97_GSR_PIINT = 0x20, AC97_GSR_POINT = 0x40, AC97_GSR_PCR = 0x100,
	AC97_GSR_RDCS = 0x8000, AC97_GSR_SDONE = 0x40000, AC97_GSR_CDONE = 0x80000,
	AC97_SR_FIFOE = 0x10, AC97_CR_FEIE = 0x8,
};

struct PxaAc97 : Device {
	// irq: the controller's interrupt; request: DMA request line 12.
	PxaAc97(Machine &m, std::function<void(bool)> irq, std::function<void(bool)> request)
	    : m_(m), irq_(std::move(irq)), request_(std::move(request)) {}
	~PxaAc97() override;
	// The frames so far to wav_path, once (a board's run end or the
	// model's destruction, whichever comes first).
	void write_wav();
	const char *name() const override { return "pxa2x0-ac97"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// The PCM-out FIFO ran dry (or over, for PCM in).
	void fifo_error(bool out);

	Ac97Codec codec;
	bool codec_answers = true;	// false: the codec never comes ready
	std::vector<uint32_t> pcm_out;	// every frame the DMA wrote
	std::string wav_path;		// empty: no WAV file
	uint64_t bad_accesses = 0;	// codec accesses without the channel claimed

	// Frames in one DMA burst.
	static constexpr unsigned BURST_FRAMES = 8;

private:
	void update();
	void link(bool on);
	Machine &m_;
	std::function<void(bool)> irq_, request_;
	unsigned burst_frames_ = 0;	// frames of the current burst taken
	uint64_t ask_ev_ = 0;		// the next burst's request, or 0
	uint32_t pocr_ = 0, picr_ = 0, gcr_ = 0, posr_ = 0, pisr_ = 0, gsr_ = 0;
	bool claimed_ = false;
};

} // namespace sim::pxa2x0
