// The sample-rate and channel converter for signed linear audio: equal
// rates copy, lower output rates drop input frames, higher ones
// interpolate linearly between the last two input frames with an 8-bit
// fraction.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"

namespace {

struct aurateconv_state {
	struct stream_filter base;
	struct audio_params from;
	struct audio_params to;
	u_int count;
	int32_t prev[AUDIO_MAX_CHANNELS];
	int32_t next[AUDIO_MAX_CHANNELS];
};

// Masks with the top 0 to 32 bits set.
constexpr uint32_t
top_bits(int n)
{
	return n == 0 ? 0 : (uint32_t)(0xffffffffu << (32 - n));
}

int32_t
read_sample(const struct audio_stream *s, uint8_t **pp, u_int prec)
{
	const int k = (int)(prec / 8);
	uint8_t b[4];
	for (int i = 0; i < k; i++) {
		b[i] = **pp;
		*pp = audio_stream_add_ptr(s, *pp, 1);
	}
	uint32_t v = 0;
	if (s->param.encoding == AUDIO_ENCODING_SLINEAR_LE)
		for (int i = k - 1; i >= 0; i--)
			v = (v << 8) | b[i];
	else
		for (int i = 0; i < k; i++)
			v = (v << 8) | b[i];
	// Sign-extend from the sample's width.
	const int shift = 32 - 8 * k;
	return (int32_t)(v << shift) >> shift;
}

void
write_sample(const struct audio_stream *s, uint8_t **pp, u_int prec, int32_t val)
{
	const int k = (int)(prec / 8);
	const uint32_t v = (uint32_t)val;
	for (int i = 0; i < k; i++) {
		const int byte = s->param.encoding == AUDIO_ENCODING_SLINEAR_LE ? i : k - 1 - i;
		**pp = (uint8_t)(v >> (8 * byte));
		*pp = audio_stream_add_ptr(s, *pp, 1);
	}
}

void
read_frame(struct audio_stream *src, const struct audio_params *p, int32_t *frame)
{
	uint8_t *q = src->outp;
	for (u_int c = 0; c < p->channels; c++)
		frame[c] = read_sample(src, &q, p->precision);
	audio_stream_add_outp(src, (int)(p->channels * p->precision / 8));
}

void
write_frame(struct audio_stream *dst, const struct audio_params *from,
    const struct audio_params *to, const int32_t *frame)
{
	int32_t out[AUDIO_MAX_CHANNELS] = {};
	const u_int cin = from->channels, cout = to->channels;
	if (cin == 2 && cout == 1) {
		out[0] = (int32_t)(((int64_t)frame[0] + frame[1]) / 2);
	} else if (cout >= cin) {
		for (u_int c = 0; c < cin; c++)
			out[c] = frame[c];
		if (cin == 1 && cout > 1)
			out[1] = frame[0];
	} else {
		for (u_int c = 0; c < cout; c++)
			out[c] = frame[c];
	}
	uint8_t *q = dst->inp;
	for (u_int c = 0; c < cout; c++)
		write_sample(dst, &q, to->precision, out[c]);
	audio_stream_add_inp(dst, (int)(cout * to->precision / 8));
}

int
aurateconv_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	struct aurateconv_state *rc = (struct aurateconv_state *)self;
	struct audio_stream *src = rc->base.src;
	const int m = (int)(rc->to.channels * rc->to.precision / 8);
	const int n = (int)(rc->from.channels * rc->from.precision / 8);
	if (m <= 0 || n <= 0 || rc->to.sample_rate == 0 || rc->from.sample_rate == 0)
		return 0;
	int w = wanted - wanted % m;
	if (w < m)
		w = m;
	uint64_t frames = (uint64_t)(w / m) * rc->from.sample_rate / rc->to.sample_rate;
	if (frames < 1)
		frames = 1;
	const uint64_t asked = frames * (uint64_t)n;
	int error = rc->base.prev->fetch_to(sc, rc->base.prev, src,
	    asked > (uint64_t)INT32_MAX ? INT32_MAX : (int)asked);
	if (error != 0)
		return error;
	int len = (int)(dst->end - dst->start);
	len -= len % m;
	const int limit = MIN(w, len);
	const u_int enc = rc->from.encoding, prec = rc->from.precision;
	if ((enc != AUDIO_ENCODING_SLINEAR_LE && enc != AUDIO_ENCODING_SLINEAR_BE) ||
	    (prec != 16 && prec != 24 && prec != 32)) {
		printf("%s: internal error: unsupported encoding: enc=%u prec=%u\n",
		    "aurateconv_fetch_to", enc, prec);
		return 0;
	}
	const u_int fr = rc->from.sample_rate, tr = rc->to.sample_rate;
	int32_t frame[AUDIO_MAX_CHANNELS];
	while (dst->used < limit) {
		if (fr == tr) {
			if (src->used < n)
				break;
			read_frame(src, &rc->from, frame);
			write_frame(dst, &rc->from, &rc->to, frame);
		} else if (tr < fr) {
			if (src->used < n)
				break;
			read_frame(src, &rc->from, frame);
			rc->count += tr;
			if (rc->count >= fr) {
				rc->count -= fr;
				write_frame(dst, &rc->from, &rc->to, frame);
			}
		} else {
			if (rc->count >= tr) {
				if (src->used < n)
					break;
				rc->count -= tr;
				memcpy(rc->prev, rc->next, sizeof(rc->prev));
				read_frame(src, &rc->from, rc->next);
			}
			const uint32_t ratio = (uint32_t)(((uint64_t)rc->count * 256) / tr);
			for (u_int c = 0; c < rc->from.channels; c++) {
				const int64_t v = ((int64_t)rc->next[c] * ratio +
				    (int64_t)rc->prev[c] * (256 - ratio)) >> 8;
				frame[c] = prec == 32 ?
				    (int32_t)((uint32_t)v & top_bits((int)rc->to.validbits)) : (int32_t)v;
			}
			write_frame(dst, &rc->from, &rc->to, frame);
			rc->count += fr;
		}
	}
	return 0;
}

void
aurateconv_dtor(struct stream_filter *f)
{
	kmem_free(f, sizeof(struct aurateconv_state));
}

} // namespace

struct stream_filter *
aurateconv(struct audio_softc *, const struct audio_params *from, const struct audio_params *to)
{
#ifdef DIAGNOSTIC
	if (from->encoding != to->encoding || from->precision != to->precision ||
	    from->validbits != to->validbits) {
		printf("%s: encoding/precision must not be changed\n", "aurateconv");
		return nullptr;
	}
	if ((from->encoding != AUDIO_ENCODING_SLINEAR_LE &&
	    from->encoding != AUDIO_ENCODING_SLINEAR_BE) ||
	    (from->precision != 16 && from->precision != 24 && from->precision != 32)) {
		printf("%s: encoding/precision must be SLINEAR_LE 16/24/32bit, "
		    "or SLINEAR_BE 16/24/32bit", "aurateconv");
		return nullptr;
	}
	if (from->channels < 1 || from->channels > AUDIO_MAX_CHANNELS || to->channels < 1 ||
	    to->channels > AUDIO_MAX_CHANNELS) {
		printf("%s: invalid channels: from=%u to=%u\n", "aurateconv", from->channels,
		    to->channels);
		return nullptr;
	}
	if (from->sample_rate == 0 || to->sample_rate == 0) {
		printf("%s: invalid sampling rate: from=%u to=%u\n", "aurateconv",
		    from->sample_rate, to->sample_rate);
		return nullptr;
	}
	if (from->sample_rate == to->sample_rate && from->channels == to->channels)
		printf("%s: no conversion\n", "aurateconv");
#endif
	// Without the checks above, a bad format must still not reach the
	// loop: a zero rate divides, a channel count past the frames overruns.
	if (from->channels < 1 || from->channels > AUDIO_MAX_CHANNELS || to->channels < 1 ||
	    to->channels > AUDIO_MAX_CHANNELS || from->sample_rate == 0 || to->sample_rate == 0)
		return nullptr;
	struct aurateconv_state *rc = (struct aurateconv_state *)kmem_zalloc(sizeof(*rc), KM_SLEEP);
	rc->base.fetch_to = aurateconv_fetch_to;
	rc->base.dtor = aurateconv_dtor;
	rc->base.set_fetcher = stream_filter_set_fetcher;
	rc->base.set_inputbuffer = stream_filter_set_inputbuffer;
	rc->from = *from;
	rc->to = *to;
	if (to->sample_rate > from->sample_rate)
		rc->count = from->sample_rate + to->sample_rate;
	return &rc->base;
}
