// The rate converter as the audio class runs it: a filter between two
// 64 KiB streams, asked for two 50 ms blocks of 48000 Hz stereo at a time.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "tests/kern/mem/mem_fixture.h"
#include "bench/dev_audio/audio_work.h"

namespace {

// The filter's upstream fetcher. The loop in audio_bench_upsample fills the source stream by hand,
// so the filter has no real stage behind it to pull from.
struct stream_fetcher nullf = {null_fetcher_fetch_to};
constexpr struct audio_params from = {8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
constexpr struct audio_params to = {48000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2};
// Bytes in 50 ms of output: 48000 frames/s * 4 bytes a frame * 0.05 s = 9600. Each fetch asks for
// two of these, 19200 bytes, well inside the 64 KiB stream.
constexpr int kBlock = 9600;

} // namespace

void
audio_bench_setup(void)
{
	mem_fixture_init();
}

unsigned long
audio_bench_upsample(const unsigned char *in, unsigned long len)
{
	struct audio_stream src, dst;
	(void)audio_stream_ctor(&src, &from, 65536);
	(void)audio_stream_ctor(&dst, &to, 65536);
	struct stream_filter *f = aurateconv(nullptr, &from, &to);
	f->set_fetcher(f, &nullf);
	f->set_inputbuffer(f, &src);
	unsigned long fed = 0, made = 0;
	for (;;) {
		while (fed < len && audio_stream_get_space(&src) > 0) {
			// The stream is a ring and memcpy can't wrap, so a copy stops at the buffer's end; the
			// next turn of the loop fills what is free at its start.
			const int room = MIN(audio_stream_get_space(&src), (int)(src.end - src.inp));
			const int n = (int)MIN((unsigned long)room, len - fed);
			memcpy(src.inp, in + fed, (size_t)n);
			audio_stream_add_inp(&src, n);
			fed += (unsigned long)n;
		}
		(void)f->fetch_to(nullptr, (struct stream_fetcher *)f, &dst, 2 * kBlock);
		// The output is emptied after every fetch, so used counts this fetch alone, and zero with
		// all input fed means the converter has run dry.
		if (dst.used == 0)
			break;
		made += (unsigned long)dst.used;
		audio_stream_add_outp(&dst, dst.used);
	}
	f->dtor(f);
	audio_stream_dtor(&src);
	audio_stream_dtor(&dst);
	return made;
}
