/*
 * Models the controller's registers, the pacing of PCM-out bursts and the WAV capture.
 * Codec-window accesses go on to the codec while the link is up; the rest act on the private
 * registers. PCM words gather in pcm_out, and a full burst drops the DMA request until a clock
 * event raises it again. The FIFO error bits and their enables feed update, which derives the
 * interrupt level.
 */
#include "sim/soc/pxa2x0/pxa2x0_ac97.h"

#include <cstdio>

namespace sim::pxa2x0 {

namespace {

// Appends the low n bytes of v, lowest first, as WAV fields need: 0x1234 with n = 2 gives 34 12.
void
put(std::vector<uint8_t> &b, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		b.push_back((uint8_t)(v >> 8 * i));
}

} // namespace

PxaAc97::~PxaAc97()
{
	// The pending event's callback holds this object, so it must go before the object does.
	if (ask_ev_ != 0)
		m_.clock.cancel(ask_ev_);
	write_wav();
}

void
PxaAc97::write_wav()
{
	if (wav_path.empty())
		return;
	const uint32_t rate = codec.read(0x2c), bytes = (uint32_t)pcm_out.size() * 4;
	std::vector<uint8_t> h;
	for (char c : std::string("RIFF"))
		h.push_back((uint8_t)c);
	// The RIFF size leaves out the first 8 of the header's 44 bytes: 8 frames are 32 data bytes,
	// so 68 here.
	put(h, 36 + bytes, 4);
	for (char c : std::string("WAVEfmt "))
		h.push_back((uint8_t)c);
	put(h, 16, 4);
	put(h, 1, 2);		// PCM
	put(h, 2, 2);		// channels
	put(h, rate, 4);
	put(h, rate * 4, 4);
	put(h, 4, 2);		// bytes a frame
	put(h, 16, 2);		// bits a sample
	for (char c : std::string("data"))
		h.push_back((uint8_t)c);
	put(h, bytes, 4);
	for (uint32_t f : pcm_out)
		put(h, f, 4);
	if (FILE *f = fopen(wav_path.c_str(), "wb")) {
		fwrite(h.data(), 1, h.size(), f);
		fclose(f);
	}
	// The empty path turns a later call, the destructor's included, into a no-op.
	wav_path.clear();
}

void
PxaAc97::update()
{
	gsr_ &= ~(AC97_GSR_POINT | AC97_GSR_PIINT);
	if ((posr_ & AC97_SR_FIFOE) && (pocr_ & AC97_CR_FEIE))
		gsr_ |= AC97_GSR_POINT;
	if ((pisr_ & AC97_SR_FIFOE) && (picr_ & AC97_CR_FEIE))
		gsr_ |= AC97_GSR_PIINT;
	irq_((gsr_ & (AC97_GSR_POINT | AC97_GSR_PIINT)) != 0);
}

void
PxaAc97::fifo_error(bool out)
{
	(out ? posr_ : pisr_) |= AC97_SR_FIFOE;
	update();
}

void
PxaAc97::link(bool on)
{
	if (ask_ev_ != 0)
		m_.clock.cancel(ask_ev_);
	ask_ev_ = 0;
	burst_frames_ = 0;
	request_(on);
}

bool
PxaAc97::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off % 4 != 0)
		return false;
	// Codec registers lie at twice their own address: offset 0x258 is register 0x2c.
	if (off >= AC97_CODEC && off < AC97_CODEC + 0x100) {
		if (!claimed_)
			bad_accesses++;
		if (!(gcr_ & AC97_GCR_COLD_RST) || !codec_answers) {
			gsr_ |= AC97_GSR_RDCS | AC97_GSR_SDONE;
			*val = 0;
			return true;
		}
		*val = codec.read((uint8_t)((off - AC97_CODEC) / 2));
		gsr_ |= AC97_GSR_SDONE;
		return true;
	}
	switch (off) {
	case AC97_POCR: *val = pocr_; return true;
	case AC97_PICR: *val = picr_; return true;
	case AC97_GCR: *val = gcr_; return true;
	case AC97_POSR: *val = posr_; return true;
	case AC97_PISR: *val = pisr_; return true;
	case AC97_GSR:
		// The codec tags every frame on a running link with its ready
		// mark, so a cleared ready comes straight back.
		*val = gsr_ | ((gcr_ & AC97_GCR_COLD_RST) && codec_answers ? (uint32_t)AC97_GSR_PCR : 0u);
		return true;
	case AC97_CAR:
		*val = claimed_ ? 1 : 0;
		claimed_ = true;
		return true;
	case AC97_PCDR: *val = 0; return true;
	default: return false;
	}
}

bool
PxaAc97::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off % 4 != 0)
		return false;
	if (off >= AC97_CODEC && off < AC97_CODEC + 0x100) {
		if (!claimed_)
			bad_accesses++;
		if ((gcr_ & AC97_GCR_COLD_RST) && codec_answers)
			codec.write((uint8_t)((off - AC97_CODEC) / 2), (uint16_t)val);
		gsr_ |= AC97_GSR_CDONE;
		return true;
	}
	switch (off) {
	case AC97_POCR: pocr_ = val & AC97_CR_FEIE; break;
	case AC97_PICR: picr_ = val & AC97_CR_FEIE; break;
	case AC97_POSR: posr_ &= ~val; break;
	case AC97_PISR: pisr_ &= ~val; break;
	// The two interrupt bits are left out since update derives them; clearing the FIFO error in
	// POSR or PISR drops them.
	case AC97_GSR: gsr_ &= ~(val & ~(AC97_GSR_POINT | AC97_GSR_PIINT)); break;
	case AC97_CAR:
		if (val == 0)
			claimed_ = false;
		break;
	case AC97_PCDR:
		pcm_out.push_back(val);
		if (++burst_frames_ == BURST_FRAMES && (gcr_ & AC97_GCR_COLD_RST)) {
			// The FIFO is full until the codec has played the burst.
			burst_frames_ = 0;
			request_(false);
			uint32_t rate = codec.read(0x2c);
			rate = rate != 0 ? rate : 48000;
			// Eight frames at 48000 Hz hold the next request off for 166666 ns.
			ask_ev_ = m_.clock.schedule_in(BURST_FRAMES * 1000000000ull / rate, [this] {
				// Cleared before the request, which may write the next burst from inside the call
				// and store a new event here.
				ask_ev_ = 0;
				request_(true);
			});
		}
		return true;
	case AC97_GCR: {
		const bool was_on = gcr_ & AC97_GCR_COLD_RST;
		gcr_ = val;
		const bool on = val & AC97_GCR_COLD_RST;
		if (on && !was_on) {
			codec.reset();
			claimed_ = false;
		}
		// Rewriting GCR with the same reset bit must not restart the link, which would cancel a
		// pending burst.
		if (on != was_on)
			link(on);
		break;
	}
	default: return false;
	}
	update();
	return true;
}

} // namespace sim::pxa2x0
