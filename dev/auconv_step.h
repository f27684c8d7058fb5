#ifndef _DEV_AUCONV_STEP_H_
#define _DEV_AUCONV_STEP_H_

// The common step of the stateless converters: ask the upstream for the
// input, then convert whole samples while the destination is below its
// limit and a whole input sample is buffered.

#include "dev/audio_if.h"

template <int IN, int OUT, typename Conv>
int
auconv_step(struct audio_softc *sc, struct stream_fetcher *self, struct audio_stream *dst,
    int wanted, int asked, Conv conv)
{
	struct stream_filter *f = (struct stream_filter *)self;
	struct audio_stream *src = f->src;
	int error = f->prev->fetch_to(sc, f->prev, src, asked);
	if (error != 0)
		return error;
	int limit = wanted;
	const int len = (int)(dst->end - dst->start);
	if (limit > len)
		limit = len;
	limit -= limit % OUT;
	while (dst->used < limit && src->used >= IN) {
		uint8_t in[IN], out[OUT];
		uint8_t *p = src->outp;
		for (int i = 0; i < IN; i++) {
			in[i] = *p;
			p = audio_stream_add_ptr(src, p, 1);
		}
		conv(in, out, src, dst);
		p = dst->inp;
		for (int i = 0; i < OUT; i++) {
			*p = out[i];
			p = audio_stream_add_ptr(dst, p, 1);
		}
		audio_stream_add_outp(src, IN);
		audio_stream_add_inp(dst, OUT);
	}
	return 0;
}

inline bool
auconv_is_le(u_int enc)
{
	return enc == AUDIO_ENCODING_SLINEAR_LE || enc == AUDIO_ENCODING_ULINEAR_LE;
}

inline bool
auconv_is_signed(u_int enc)
{
	return enc == AUDIO_ENCODING_SLINEAR_LE || enc == AUDIO_ENCODING_SLINEAR_BE;
}

inline bool
auconv_is_linear(u_int enc)
{
	return enc >= AUDIO_ENCODING_SLINEAR_LE && enc <= AUDIO_ENCODING_ULINEAR_BE;
}

#endif
