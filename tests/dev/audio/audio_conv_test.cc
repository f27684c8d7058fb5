// The converters on their own: the G.711 tables against python's audioop,
// the rate and channel converter against a transcription of its loop, the
// choice of hardware format and converters, and the encoding sets.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "tests/dev/audio/audio_oracle.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

namespace {

// Stands at the head of the chain in place of a real source: run_filter puts the input bytes into
// the stream itself, so the filter under test has nothing further upstream to pull from.
struct stream_fetcher nullf = {null_fetcher_fetch_to};

// Passes the request's address as an integer through the test hook. The answer comes back in the
// same record: the bytes in rq->out, their count in rq->outlen. The callers take 0 as success.
int
ask_oracle(struct audio_oracle_req *rq)
{
	return (int)hw_test_hook("audio_oracle", (int64_t)(uintptr_t)rq);
}

// Reads one decimal number and moves *pp past it and the blanks after it, so repeated calls walk a
// list: on "-32124 0" the first call gives -32124 and leaves *pp at the 0. Where no digit stands,
// the result is 0, as it is at the terminating NUL, so the text must end in one. Overflow is not
// checked.
int
parse_int(const char **pp)
{
	const char *p = *pp;
	int sign = 1, v = 0;
	if (*p == '-')
		sign = -1, p++;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (*p++ - '0');
	// The separators go now, because the sign test at the top expects the next number to start
	// right at *pp.
	while (*p == ' ' || *p == '\n')
		p++;
	*pp = p;
	return sign * v;
}

// Shared by the tests that ask the oracle. Each request overwrites it, so a result has to be
// compared before the next one is asked for.
uint8_t oracle_out[1 << 20];

// Runs filter f over in (as its input stream holds it) until it stops
// producing, collecting what it made.
size_t
run_filter(struct stream_filter *f, const struct audio_params *from,
    const struct audio_params *to, const uint8_t *in, size_t inlen, uint8_t *out, size_t cap)
{
	struct audio_stream src, dst;
	// Both streams are rings of their own, so input longer than a ring is fed in several rounds of
	// the loop below.
	KT_EXPECT(audio_stream_ctor(&src, from, 65536) == 0);
	KT_EXPECT(audio_stream_ctor(&dst, to, 65536) == 0);
	// The fetcher and the input stream must be in place before the first fetch_to, which takes its
	// data through them.
	f->set_fetcher(f, &nullf);
	f->set_inputbuffer(f, &src);
	size_t fed = 0, got = 0;
	for (;;) {
		// Fills the input ring as far as it has space. Going byte by byte leaves the wrap at the
		// ring's end to audio_stream_add_inp.
		while (fed < inlen && audio_stream_get_space(&src) > 0) {
			*src.inp = in[fed++];
			audio_stream_add_inp(&src, 1);
		}
		// Asks for up to a whole output ring. A filter that makes less, or nothing, still returns
		// 0; only a nonzero result is a failure, and the loop stops there with what has been
		// collected so far.
		if (f->fetch_to(nullptr, (struct stream_fetcher *)f, &dst,
		    (int)(dst.end - dst.start)) != 0) {
			KT_EXPECT(false);
			break;
		}
		// An empty output alone does not end the run, as more input may still be waiting. It ends
		// once all input is fed, or when the input ring is still full after a fetch, since the
		// filter then takes nothing and another round would change nothing.
		if (dst.used == 0 && (fed == inlen || audio_stream_get_space(&src) == 0))
			break;
		// Empties dst before the next fetch. The caller sizes out for the whole result, because
		// the loop ends only when a fetch leaves dst empty.
		while (dst.used > 0 && got < cap) {
			out[got++] = *dst.outp;
			audio_stream_add_outp(&dst, 1);
		}
	}
	audio_stream_dtor(&src);
	audio_stream_dtor(&dst);
	return got;
}

// One conversion: rates and channel counts on both sides, with one encoding, sample size (prec)
// and count of significant bits (valid) shared by the two, as aurateconv accepts no other pairing.
struct rate_case {
	u_int from_rate, to_rate, cin, cout, prec, valid, enc;
};

// Covers raising and lowering the rate, by whole factors (8000 to 48000) and by uneven ones (22050
// to 8000), channel changes at an unchanged rate, 16, 24 and 32-bit samples, and both byte orders.
const rate_case rate_cases[] = {
	{8000, 48000, 2, 2, 16, 16, AUDIO_ENCODING_SLINEAR_LE},
	{48000, 8000, 2, 2, 16, 16, AUDIO_ENCODING_SLINEAR_LE},
	{8000, 8000, 1, 4, 16, 16, AUDIO_ENCODING_SLINEAR_LE},
	{8000, 8000, 6, 2, 16, 16, AUDIO_ENCODING_SLINEAR_LE},
	{48000, 8000, 2, 1, 16, 16, AUDIO_ENCODING_SLINEAR_LE},
	{8000, 44100, 1, 2, 24, 24, AUDIO_ENCODING_SLINEAR_BE},
	{8000, 48000, 2, 2, 32, 24, AUDIO_ENCODING_SLINEAR_LE},
	{22050, 8000, 3, 3, 32, 32, AUDIO_ENCODING_SLINEAR_BE},
};

// 7200 bytes, a whole number of frames for each case above: 600 frames of 12 bytes, 900 of 8, 2400
// of 3.
uint8_t rate_in[3 * 4 * 600];
// The largest result is that of 8000 to 44100 Hz, mono to stereo at 24 bits: 2400 input frames
// become about 13230 of 6 bytes, some 79 KB, which fits in these 128 KB.
uint8_t rate_out[1 << 17];

} // namespace

KTEST(audio_codec, g711_tables_decode_and_encode_as_audioop)
{
	thread_boot();
	struct audio_oracle_req rq = {};
	strlcpy(rq.cmd, "g711", sizeof(rq.cmd));
	rq.out = oracle_out;
	// One byte is held back so that the terminator written after the call fits even when the
	// answer fills the buffer. parse_int needs it to stop.
	rq.outcap = sizeof(oracle_out) - 1;
	KT_ASSERT_EQ(ask_oracle(&rq), 0);
	oracle_out[rq.outlen] = '\0';
	const char *p = (const char *)oracle_out;
	int bad = 0;
	// The oracle's text is read strictly in sequence: 256 mu-law decodings, 256 A-law decodings,
	// then 256 pairs of encodings. Reordering these loops would compare the wrong numbers.
	for (int i = 0; i < 256; i++) {
		const int want = parse_int(&p);
		// A table entry holds the sample high byte first, offset by 32768 to be unsigned. Entry
		// 0x00 is 0x02, 0x84: 0x0284 is 644, and 644 - 32768 = -32124.
		const int got = (mulawtolin16[i][0] << 8 | mulawtolin16[i][1]) - 32768;
		bad += got != want;
	}
	for (int i = 0; i < 256; i++) {
		const int want = parse_int(&p);
		const int got = (alawtolin16[i][0] << 8 | alawtolin16[i][1]) - 32768;
		bad += got != want;
	}
	// Here the numbers alternate, mu-law and then A-law for one index, so the two reads must stay
	// separate statements in this order.
	for (int i = 0; i < 256; i++) {
		bad += lintomulaw[i] != parse_int(&p);
		bad += lintoalaw[i] != parse_int(&p);
	}
	// Mismatches are counted over all 1024 comparisons, giving one failure with a total instead of
	// one for each entry.
	KT_EXPECT_EQ(bad, 0);
	// Fixed values that do not depend on the oracle. They also pin the byte order inside an entry,
	// which the sums above take for granted.
	KT_EXPECT_EQ(mulawtolin16[0x00][0], 0x02);
	KT_EXPECT_EQ(mulawtolin16[0x00][1], 0x84);
	KT_EXPECT_EQ((alawtolin16[0x55][0] << 8 | alawtolin16[0x55][1]) - 32768, -8);
}

// Each converter of the tables on a few samples, every byte order.
KTEST(audio_codec, companded_and_linear_converters_by_encoding)
{
	thread_boot();
	// A converter's factory, the formats on its two sides, and the literal bytes that go in and
	// must come out. The lengths count bytes, not samples.
	struct conv_case {
		stream_filter_factory_t f;
		u_int from_enc, from_prec, to_enc, to_prec;
		uint8_t in[4];
		int inlen;
		uint8_t want[4];
		int wantlen;
	};
	constexpr u_int MU = AUDIO_ENCODING_ULAW, AL = AUDIO_ENCODING_ALAW,
	    SLE = AUDIO_ENCODING_SLINEAR_LE, SBE = AUDIO_ENCODING_SLINEAR_BE,
	    ULE = AUDIO_ENCODING_ULINEAR_LE, UBE = AUDIO_ENCODING_ULINEAR_BE;
	// Encoding looks at the high byte alone: 0x007f has high byte 0 and so encodes as 0xff, just
	// as 0 does. A sign change flips the top bit, 0x1234 to 0x9234, in whichever byte holds it.
	// Widening puts the 8-bit sample in the high byte and clears the low one.
	const conv_case cases[] = {
		// mu-law 0x00 is -32124 = 0x8284, 0xff is 0.
		{mulaw_to_linear16, MU, 8, SLE, 16, {0x00, 0xff}, 2, {0x84, 0x82, 0x00, 0x00}, 4},
		{mulaw_to_linear16, MU, 8, SBE, 16, {0x00}, 1, {0x82, 0x84}, 2},
		{mulaw_to_linear16, MU, 8, ULE, 16, {0xff}, 1, {0x00, 0x80}, 2},
		{mulaw_to_linear16, MU, 8, UBE, 16, {0x80}, 1, {0xfd, 0x7c}, 2},
		{mulaw_to_linear8, MU, 8, ULE, 8, {0xff, 0x7f}, 2, {0x80, 0x80}, 2},
		{mulaw_to_linear8, MU, 8, SLE, 8, {0xff}, 1, {0x00}, 1},
		{alaw_to_linear16, AL, 8, SLE, 16, {0x55, 0xd5}, 2, {0xf8, 0xff, 0x08, 0x00}, 4},
		{linear16_to_mulaw, SLE, 16, MU, 8, {0x00, 0x00, 0x7f, 0x00}, 4, {0xff, 0xff}, 2},
		{linear16_to_alaw, SBE, 16, AL, 8, {0x00, 0x12}, 2, {0xd5}, 1},
		{linear8_to_mulaw, ULE, 8, MU, 8, {0x80}, 1, {0xff}, 1},
		{linear8_to_alaw, SLE, 8, AL, 8, {0x00}, 1, {0xd5}, 1},
		{change_sign8, SLE, 8, ULE, 8, {0x00, 0x7f}, 2, {0x80, 0xff}, 2},
		{change_sign16, SLE, 16, ULE, 16, {0x34, 0x12}, 2, {0x34, 0x92}, 2},
		{change_sign16, SBE, 16, UBE, 16, {0x12, 0x34}, 2, {0x92, 0x34}, 2},
		{swap_bytes, SLE, 16, SBE, 16, {0x34, 0x12}, 2, {0x12, 0x34}, 2},
		{swap_bytes_change_sign16, SLE, 16, UBE, 16, {0x34, 0x12}, 2, {0x92, 0x34}, 2},
		{swap_bytes_change_sign16, SBE, 16, ULE, 16, {0x12, 0x34}, 2, {0x34, 0x92}, 2},
		{linear8_to_linear16, SLE, 8, SLE, 16, {0x12}, 1, {0x00, 0x12}, 2},
		{linear8_to_linear16, ULE, 8, SBE, 16, {0x92}, 1, {0x12, 0x00}, 2},
		{linear16_to_linear8, SBE, 16, ULE, 8, {0x12, 0x34}, 2, {0x92}, 1},
		{linear16_to_linear8, SLE, 16, SLE, 8, {0x34, 0x12}, 2, {0x12}, 1},
		// A-law 0x55 is -8 (0x7ff8 unsigned), 0xd5 is 8, 0xaa and 0x2a
		// the ends, +-32256.
		{alaw_to_linear8, AL, 8, ULE, 8, {0x55, 0xd5}, 2, {0x7f, 0x80}, 2},
		{alaw_to_linear8, AL, 8, SLE, 8, {0x55, 0xd5, 0xaa, 0x2a}, 4, {0xff, 0x00, 0x7e, 0x82}, 4},
		{alaw_to_linear16, AL, 8, SBE, 16, {0x55}, 1, {0xff, 0xf8}, 2},
		{alaw_to_linear16, AL, 8, ULE, 16, {0x55}, 1, {0xf8, 0x7f}, 2},
		{alaw_to_linear16, AL, 8, UBE, 16, {0xd5}, 1, {0x80, 0x08}, 2},
		{alaw_to_linear16, AL, 8, SLE, 16, {0xaa, 0x2a}, 2, {0x00, 0x7e, 0x00, 0x82}, 4},
		{mulaw_to_linear8, MU, 8, SLE, 8, {0x00, 0x80}, 2, {0x82, 0x7d}, 2},
		// Linear to companded by each encoding's most significant byte.
		{linear16_to_mulaw, ULE, 16, MU, 8, {0x00, 0x80}, 2, {0xff}, 1},
		{linear16_to_mulaw, UBE, 16, MU, 8, {0x80, 0x00}, 2, {0xff}, 1},
		{linear16_to_mulaw, SBE, 16, MU, 8, {0x80, 0x00}, 2, {0x00}, 1},
		{linear16_to_mulaw, SLE, 16, MU, 8, {0x00, 0x7f}, 2, {0x80}, 1},
		{linear16_to_alaw, SLE, 16, AL, 8, {0x00, 0x7f, 0x00, 0x80}, 4, {0xaa, 0x2a}, 2},
		{linear16_to_alaw, ULE, 16, AL, 8, {0x00, 0x80}, 2, {0xd5}, 1},
		{linear8_to_alaw, ULE, 8, AL, 8, {0x80, 0x00}, 2, {0xd5, 0x2a}, 2},
		{linear8_to_alaw, SLE, 8, AL, 8, {0x80}, 1, {0x2a}, 1},
		{linear8_to_mulaw, SLE, 8, MU, 8, {0x7f, 0x80}, 2, {0x80, 0x00}, 2},
	};
	for (const conv_case &c : cases) {
		// Mono at one rate on both sides, with all bits valid, so encoding and precision are the
		// only things that can differ.
		const struct audio_params from = {8000, c.from_enc, c.from_prec, c.from_prec, 1};
		const struct audio_params to = {8000, c.to_enc, c.to_prec, c.to_prec, 1};
		struct stream_filter *f = c.f(nullptr, &from, &to);
		KT_ASSERT(f != nullptr);
		// Twice the longest expected result, so a converter that makes too much shows up in the
		// count. Zeroed so that a short result is compared against known bytes.
		uint8_t out[8] = {};
		const size_t n = run_filter(f, &from, &to, c.in, (size_t)c.inlen, out, sizeof(out));
		f->dtor(f);
		KT_EXPECT_EQ(n, (size_t)c.wantlen);
		KT_EXPECT(memcmp(out, c.want, (size_t)c.wantlen) == 0);
	}
}

KTEST(audio_rate, converter_output_equals_the_transcription)
{
	thread_boot();
	for (const rate_case &c : rate_cases) {
		const struct audio_params from = {c.from_rate, c.enc, c.prec, c.valid, c.cin};
		const struct audio_params to = {c.to_rate, c.enc, c.prec, c.valid, c.cout};
		const size_t frame = c.cin * c.prec / 8;
		// Cuts the input to whole frames, as a trailing part of a frame could not be converted.
		const size_t inlen = (sizeof(rate_in) / frame) * frame;
		// A generator with a fixed seed, restarted for each case: every run sees the same bytes,
		// and a failing case can be repeated alone. Bits 16 to 23 are used because the low bits of
		// such a generator repeat after a short period.
		uint32_t x = 12345;
		for (size_t i = 0; i < inlen; i++) {
			x = x * 1103515245 + 12345;
			rate_in[i] = (uint8_t)(x >> 16);
		}
		struct stream_filter *f = aurateconv(nullptr, &from, &to);
		KT_ASSERT(f != nullptr);
		const size_t got = run_filter(f, &from, &to, rate_in, inlen, rate_out, sizeof(rate_out));
		f->dtor(f);
		struct audio_oracle_req rq = {};
		strlcpy(rq.cmd, "rate", sizeof(rq.cmd));
		rq.nargs = 7;
		// The order here is the oracle's argument order. The last entry is 1 for big-endian
		// samples and 0 for little-endian ones.
		const uint32_t args[7] = {c.from_rate, c.to_rate, c.cin, c.cout, c.prec, c.valid,
			c.enc == AUDIO_ENCODING_SLINEAR_BE};
		memcpy(rq.args, args, sizeof(args));
		rq.in = rate_in;
		rq.inlen = (uint32_t)inlen;
		rq.out = oracle_out;
		rq.outcap = sizeof(oracle_out);
		KT_ASSERT_EQ(ask_oracle(&rq), 0);
		KT_EXPECT_EQ(got, (size_t)rq.outlen);
		// The lengths were checked just before. Comparing only the shorter one keeps a mismatch
		// from bringing in bytes left by an earlier case.
		KT_EXPECT(memcmp(rate_out, oracle_out, MIN(got, (size_t)rq.outlen)) == 0);
	}
}

// The first output frame of an upsampling interpolates from silence with
// ratio 42, then each input frame gives six output frames; a 32-bit stream
// with 24 valid bits has its interpolated samples' low byte cleared, its
// copied ones not.
KTEST(audio_rate, upsampling_ratio_and_valid_bits)
{
	thread_boot();
	{
		const struct audio_params from = {8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1};
		const struct audio_params to = {48000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1};
		const uint8_t in[4] = {0x00, 0x10, 0x00, 0x10}; // 4096, 4096
		uint8_t out[64];
		struct stream_filter *f = aurateconv(nullptr, &from, &to);
		const size_t n = run_filter(f, &from, &to, in, sizeof(in), out, sizeof(out));
		f->dtor(f);
		// Five frames towards the first input frame, six towards the second.
		KT_EXPECT_EQ(n, (size_t)(11 * 2));
		// Six output frames for each input frame put the steps at 256/6 apart, cut to whole
		// numbers: 42, then 85. From silence to 4096 that gives 672 and 1360.
		KT_EXPECT_EQ(out[0] | out[1] << 8, 4096 * 42 / 256);
		KT_EXPECT_EQ(out[2] | out[3] << 8, 4096 * 85 / 256);
		// Bytes 10 and 11 are the sixth frame, the first between the two input frames. Both are
		// 4096, so any ratio between them gives 4096.
		KT_EXPECT_EQ(out[10] | out[11] << 8, 4096);
	}
	{
		const struct audio_params p32 = {8000, AUDIO_ENCODING_SLINEAR_LE, 32, 24, 1};
		// Two equal little-endian samples of 0x030201ff. The low byte, 0xff, lies outside the 24
		// valid bits and shows whether the converter cleared it.
		const uint8_t in[8] = {0xff, 0x01, 0x02, 0x03, 0xff, 0x01, 0x02, 0x03};
		uint8_t out[32];
		struct stream_filter *f = aurateconv(nullptr, &p32, &p32);
		KT_EXPECT_EQ(run_filter(f, &p32, &p32, in, sizeof(in), out, sizeof(out)), (size_t)8);
		f->dtor(f);
		KT_EXPECT_EQ(out[0], 0xff);
		struct audio_params up = p32;
		up.sample_rate = 16000;
		uint8_t out2[64];
		f = aurateconv(nullptr, &p32, &up);
		const size_t n = run_filter(f, &p32, &up, in, sizeof(in), out2, sizeof(out2));
		f->dtor(f);
		// Doubling the rate gives one frame towards the first input frame and two towards the
		// second: three frames of 4 bytes.
		KT_EXPECT_EQ(n, (size_t)12);
		// Steps from sample to sample, looking at the lowest byte of each.
		for (size_t i = 0; i < n; i += 4)
			KT_EXPECT_EQ(out2[i], 0);
	}
}

KTEST(audio_auconv, hardware_format_and_converters_chosen)
{
	thread_boot();
	constexpr u_int SLE = AUDIO_ENCODING_SLINEAR_LE;
	// The number before the braces says how to read the rates in them: a count of separate rates,
	// or 0 for a range given by its two ends, as the tests of continuous rates use it.
	const struct audio_format s16_and_u8[2] = {
		{nullptr, AUMODE_PLAY, SLE, 16, 16, 1, 0x1, 1, {8000}},
		{nullptr, AUMODE_PLAY, AUDIO_ENCODING_ULINEAR_LE, 8, 8, 1, 0x1, 1, {8000}},
	};
	const struct audio_format stereo[1] = {
		{nullptr, AUMODE_PLAY | AUMODE_RECORD, SLE, 16, 16, 2, 0x3, 2, {44100, 48000}},
	};
	const struct audio_format mono[1] = {
		{nullptr, AUMODE_PLAY, SLE, 16, 16, 1, 0x1, 2, {44100, 48000}},
	};
	struct stream_filter_list l;

	const struct audio_params mulaw = {8000, AUDIO_ENCODING_ULAW, 8, 8, 1};
	stream_filter_list_init(&l);
	// The result is the index of the format chosen, or -1 when none fits. The argument before the
	// list says whether rate and channel conversion may be used. Mu-law takes the 16-bit format
	// although the 8-bit one runs at the same rate.
	KT_EXPECT_EQ(auconv_set_converter(s16_and_u8, 2, AUMODE_PLAY, &mulaw, 0, &l), 0);
	KT_EXPECT_EQ(l.req_size, 1);
	KT_EXPECT(l.filters[0].factory == mulaw_to_linear16);

	const struct audio_params s16st = {8000, SLE, 16, 16, 2};
	stream_filter_list_init(&l);
	KT_EXPECT_EQ(auconv_set_converter(stereo, 1, AUMODE_PLAY, &s16st, 1, &l), 0);
	KT_EXPECT_EQ(l.req_size, 1);
	KT_EXPECT(l.filters[0].factory == aurateconv);
	// 48000 is six times 8000 while 44100 is no multiple of it, so the higher rate is chosen.
	KT_EXPECT_EQ(l.filters[0].param.sample_rate, 48000u);
	KT_EXPECT_EQ(l.filters[0].param.channels, 2u);

	stream_filter_list_init(&l);
	// Stereo at 8000 Hz differs from this hardware in rate and in channels, so without conversion
	// no format is left. With it, the same converter handles both.
	KT_EXPECT_EQ(auconv_set_converter(mono, 1, AUMODE_PLAY, &s16st, 0, &l), -1);
	KT_EXPECT_EQ(auconv_set_converter(mono, 1, AUMODE_PLAY, &s16st, 1, &l), 0);
	KT_EXPECT_EQ(l.filters[0].param.channels, 1u);

	// Hardware of the most channels there are is still found for stereo.
	const struct audio_format widest[1] = {
		{nullptr, AUMODE_PLAY, SLE, 16, 16, AUDIO_MAX_CHANNELS, 0xfff, 2, {44100, 48000}},
	};
	stream_filter_list_init(&l);
	KT_EXPECT_EQ(auconv_set_converter(widest, 1, AUMODE_PLAY, &s16st, 1, &l), 0);
	KT_EXPECT_EQ(l.filters[0].param.channels, (u_int)AUDIO_MAX_CHANNELS);

	// Mu-law on the stereo hardware: the rate converter next to the
	// hardware, the decoder next to the program.
	stream_filter_list_init(&l);
	KT_EXPECT_EQ(auconv_set_converter(stereo, 1, AUMODE_PLAY, &mulaw, 1, &l), 0);
	KT_EXPECT_EQ(l.req_size, 2);
	KT_EXPECT(l.filters[0].factory == aurateconv);
	// A filter's param is the format on its hardware side: 48000 Hz once the rate is converted,
	// still 8000 Hz where the decoder hands over to the rate converter.
	KT_EXPECT_EQ(l.filters[0].param.sample_rate, 48000u);
	KT_EXPECT(l.filters[1].factory == mulaw_to_linear16);
	KT_EXPECT_EQ(l.filters[1].param.sample_rate, 8000u);

	// Rates at the edges stop: 0 finds nothing, near 2^32 no multiple.
	struct bad_case {
		u_int rate;
		int want;
	} bad[] = {{0, -1}, {0xfffffffe, 0}, {0xffffffff, 0}, {1, 0}};
	for (const bad_case &b : bad) {
		struct audio_params p = s16st;
		p.sample_rate = b.rate;
		stream_filter_list_init(&l);
		KT_EXPECT_EQ(auconv_set_converter(stereo, 1, AUMODE_PLAY, &p, 1, &l), b.want);
	}
}

KTEST(audio_auconv, encoding_set_of_one_slinear_le_format)
{
	thread_boot();
	const struct audio_format f[1] = {
		{nullptr, AUMODE_PLAY, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 2, 0x3, 1, {48000}},
	};
	struct audio_encoding_set *set;
	KT_ASSERT_EQ(auconv_create_encodings(f, 1, &set), 0);
	// Flag 0 marks the encoding the hardware takes itself, 1 those reached through a converter.
	// The position in this table is the index a program asks by, so the order is checked too.
	const struct {
		const char *name;
		int prec, flags;
	} want[] = {{"slinear_le", 16, 0}, {"slinear_be", 16, 1}, {"ulinear_le", 16, 1},
		{"ulinear_be", 16, 1}, {"mulaw", 8, 1}, {"alaw", 8, 1}};
	KT_EXPECT_EQ(set->size, 6);
	for (int i = 0; i < 6; i++) {
		struct audio_encoding ae = {};
		ae.index = i;
		KT_EXPECT_EQ(auconv_query_encoding(set, &ae), 0);
		KT_EXPECT_STREQ(ae.name, want[i].name);
		KT_EXPECT_EQ(ae.precision, want[i].prec);
		KT_EXPECT_EQ(ae.flags, want[i].flags);
	}
	// 6 is the first index past the set. The negative ones check that the index is also tested
	// from below.
	const int32_t bad[] = {6, 7, -1, INT32_MIN};
	for (int32_t index : bad) {
		struct audio_encoding ae = {};
		ae.index = index;
		KT_EXPECT_EQ(auconv_query_encoding(set, &ae), EINVAL);
	}
	// The set was made by auconv_create_encodings and is handed back here by its caller.
	KT_EXPECT_EQ(auconv_delete_encodings(set), 0);
}

// Hardware with continuous rate ranges: a rate inside a range is taken
// as it is (both ends included); one outside is converted from its
// smallest multiple inside, else from the nearest end of all the ranges.
KTEST(audio_auconv, continuous_rate_ranges_choose_the_hardware_rate)
{
	thread_boot();
	constexpr u_int SLE = AUDIO_ENCODING_SLINEAR_LE;
	const struct audio_format ranges[2] = {
		{nullptr, AUMODE_PLAY, SLE, 16, 16, 2, 0x3, 0, {8000, 16000}},
		{nullptr, AUMODE_PLAY, SLE, 16, 16, 2, 0x3, 0, {32000, 48000}},
	};
	// nformats says how many of the two ranges are offered. With both, 5000-style doubling takes
	// 20000 to 40000, although 16000 is nearer. 24001 doubled is 48002, just past the top, so it
	// falls to 48000, or to 16000 when only the first range is offered. 3 needs the factor 2667 to
	// reach 8001.
	const struct {
		u_int rate;
		int nformats;
		bool converted;
		u_int hw_rate;
	} cases[] = {
		{8000, 2, false, 8000}, {16000, 2, false, 16000}, {12345, 2, false, 12345},
		{32000, 2, false, 32000}, {48000, 2, false, 48000}, {7999, 2, true, 15998},
		{16001, 2, true, 32002}, {20000, 2, true, 40000}, {24001, 2, true, 48000},
		{48001, 2, true, 48000}, {100, 2, true, 8000}, {24001, 1, true, 16000},
		{5000, 1, true, 10000}, {3, 1, true, 8001},
	};
	for (const auto &c : cases) {
		struct audio_params p = {c.rate, SLE, 16, 16, 2};
		struct stream_filter_list l;
		stream_filter_list_init(&l);
		// The ranges do not overlap, so the hardware rate alone tells which format's index must
		// come back.
		const int want = c.hw_rate <= 16000 ? 0 : 1;
		KT_EXPECT_EQ(auconv_set_converter(ranges, c.nformats, AUMODE_PLAY, &p, 1, &l), want);
		// A rate inside a range needs no filter at all. The list must stay empty, so there is no
		// entry to look at.
		if (!c.converted) {
			KT_EXPECT_EQ(l.req_size, 0);
			continue;
		}
		KT_ASSERT_EQ(l.req_size, 1);
		KT_EXPECT(l.filters[0].factory == aurateconv);
		KT_EXPECT_EQ(l.filters[0].param.sample_rate, c.hw_rate);
	}
	// A narrow range no multiple reaches: its lower end.
	const struct audio_format narrow[1] = {
		{nullptr, AUMODE_PLAY, SLE, 16, 16, 2, 0x3, 0, {8000, 8100}},
	};
	// 5000 doubled overshoots 8100, so the nearer end, 8000, is taken. 9000 is above the range and
	// gets its upper end. 4040 doubled lands inside at 8080.
	const u_int nrates[][2] = {{5000, 8000}, {9000, 8100}, {4040, 8080}};
	for (const auto &n : nrates) {
		struct audio_params p = {n[0], SLE, 16, 16, 2};
		struct stream_filter_list l;
		stream_filter_list_init(&l);
		KT_EXPECT_EQ(auconv_set_converter(narrow, 1, AUMODE_PLAY, &p, 1, &l), 0);
		KT_ASSERT_EQ(l.req_size, 1);
		KT_EXPECT_EQ(l.filters[0].param.sample_rate, n[1]);
	}
	// Without conversion leave, a rate outside is refused.
	struct audio_params p = {7999, SLE, 16, 16, 2};
	struct stream_filter_list l;
	stream_filter_list_init(&l);
	KT_EXPECT_EQ(auconv_set_converter(ranges, 2, AUMODE_PLAY, &p, 0, &l), -1);
	p.sample_rate = 16000;
	KT_EXPECT_EQ(auconv_set_converter(ranges, 2, AUMODE_PLAY, &p, 0, &l), 0);
	p.sample_rate = 32000;
	KT_EXPECT_EQ(auconv_set_converter(ranges, 2, AUMODE_PLAY, &p, 0, &l), 1);
	// One list served all three calls. It is still empty because a refused rate and rates taken as
	// they are add no filter.
	KT_EXPECT_EQ(l.req_size, 0);
}

// The filter list a driver builds: appended at the end, prepended at the
// front, set at an index (growing the list to it), never past its room.
KTEST(audio_auconv, filter_list_append_prepend_and_set)
{
	thread_boot();
	struct stream_filter_list l;
	stream_filter_list_init(&l);
	// Three different rates, so that a param which did not move along with its factory is noticed.
	const struct audio_params a = {1000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1},
	    b = {2000, AUDIO_ENCODING_ULAW, 8, 8, 1}, c = {3000, AUDIO_ENCODING_ALAW, 8, 8, 2};
	l.append(&l, aurateconv, &a);
	l.prepend(&l, mulaw_to_linear16, &b);
	KT_ASSERT_EQ(l.req_size, 2);
	KT_EXPECT(l.filters[0].factory == mulaw_to_linear16);
	KT_EXPECT_EQ(l.filters[0].param.sample_rate, 2000u);
	KT_EXPECT(l.filters[1].factory == aurateconv);
	KT_EXPECT_EQ(l.filters[1].param.sample_rate, 1000u);
	l.prepend(&l, linear16_to_mulaw, &c);
	KT_ASSERT_EQ(l.req_size, 3);
	KT_EXPECT(l.filters[0].factory == linear16_to_mulaw);
	KT_EXPECT(l.filters[1].factory == mulaw_to_linear16);
	KT_EXPECT(l.filters[2].factory == aurateconv);
	KT_EXPECT_EQ(l.filters[2].param.sample_rate, 1000u);
	// The list had three entries. Setting index 5 makes its size 6, the index plus one.
	l.set(&l, 5, aurateconv, &b);
	KT_EXPECT_EQ(l.req_size, 6);
	KT_EXPECT_EQ(l.filters[5].param.sample_rate, 2000u);
	// An index already inside the list is replaced in place and leaves the size alone.
	l.set(&l, 1, aurateconv, &c);
	KT_EXPECT_EQ(l.req_size, 6);
	KT_EXPECT(l.filters[1].factory == aurateconv);
	KT_EXPECT_EQ(l.filters[1].param.channels, 2u);
	// Indexes below 0 or at AUDIO_MAX_FILTERS are ignored. The next call, at index 6, equals the
	// current size and so extends the list by one.
	l.set(&l, -1, mulaw_to_linear16, &a);
	l.set(&l, AUDIO_MAX_FILTERS, mulaw_to_linear16, &a);
	KT_EXPECT_EQ(l.req_size, 6);
	l.set(&l, 6, mulaw_to_linear16, &a);
	KT_EXPECT_EQ(l.req_size, 7);
	l.set(&l, AUDIO_MAX_FILTERS - 1, linear16_to_mulaw, &a);
	KT_EXPECT_EQ(l.req_size, AUDIO_MAX_FILTERS);
	// Full: neither end takes more.
	l.append(&l, mulaw_to_linear16, &c);
	l.prepend(&l, mulaw_to_linear16, &c);
	KT_EXPECT_EQ(l.req_size, AUDIO_MAX_FILTERS);
	// Both ends still hold linear16_to_mulaw. Had either call stored its filter, mulaw_to_linear16
	// would stand at one of them.
	KT_EXPECT(l.filters[0].factory == linear16_to_mulaw);
	KT_EXPECT(l.filters[AUDIO_MAX_FILTERS - 1].factory == linear16_to_mulaw);
	stream_filter_list_init(&l);
	// Fills the list from the front alone. The last round leaves aurateconv in front, as
	// AUDIO_MAX_FILTERS is even and the last i therefore odd.
	for (int i = 0; i < AUDIO_MAX_FILTERS; i++)
		l.prepend(&l, i % 2 ? aurateconv : mulaw_to_linear16, &a);
	KT_EXPECT_EQ(l.req_size, AUDIO_MAX_FILTERS);
	l.prepend(&l, linear16_to_mulaw, &a);
	KT_EXPECT_EQ(l.req_size, AUDIO_MAX_FILTERS);
	KT_EXPECT(l.filters[0].factory == aurateconv);
}

// The rate converter is made only between formats of one signed linear
// encoding and size, 1 to 12 channels and rates above 0 on both sides.
KTEST(audio_rate, the_converter_refuses_formats_it_cannot_convert)
{
	thread_boot();
	constexpr u_int SLE = AUDIO_ENCODING_SLINEAR_LE, SBE = AUDIO_ENCODING_SLINEAR_BE;
	// The first three rows are accepted and reach the limits of 1 and 12 channels. Each later row
	// breaks one condition: byte order, size, valid bits (16 against 15), signedness, an 8-bit or
	// 0-bit sample, then channels and rate outside their limits on either side.
	const struct {
		struct audio_params from, to;
		bool made;
	} cases[] = {
		{{8000, SLE, 16, 16, 2}, {48000, SLE, 16, 16, 2}, true},
		{{8000, SBE, 24, 24, 1}, {44100, SBE, 24, 24, 12}, true},
		{{48000, SLE, 32, 32, 12}, {8000, SLE, 32, 32, 1}, true},
		{{8000, SLE, 16, 16, 2}, {48000, SBE, 16, 16, 2}, false},
		{{8000, SLE, 16, 16, 2}, {48000, SLE, 24, 24, 2}, false},
		{{8000, SLE, 16, 16, 2}, {48000, SLE, 16, 15, 2}, false},
		{{8000, AUDIO_ENCODING_ULINEAR_LE, 16, 16, 2},
		 {48000, AUDIO_ENCODING_ULINEAR_LE, 16, 16, 2}, false},
		{{8000, SLE, 8, 8, 2}, {48000, SLE, 8, 8, 2}, false},
		{{8000, SLE, 0, 0, 2}, {48000, SLE, 0, 0, 2}, false},
		{{8000, SLE, 16, 16, 0}, {48000, SLE, 16, 16, 2}, false},
		{{8000, SLE, 16, 16, 2}, {48000, SLE, 16, 16, 0}, false},
		{{8000, SLE, 16, 16, 13}, {48000, SLE, 16, 16, 2}, false},
		{{8000, SLE, 16, 16, 2}, {48000, SLE, 16, 16, 13}, false},
		{{0, SLE, 16, 16, 2}, {48000, SLE, 16, 16, 2}, false},
		{{8000, SLE, 16, 16, 2}, {0, SLE, 16, 16, 2}, false},
	};
	for (const auto &c : cases) {
		struct stream_filter *f = aurateconv(nullptr, &c.from, &c.to);
		KT_EXPECT_EQ(f != nullptr, c.made);
		// Goes by what was returned, not by what was expected, so a converter made against
		// expectation is still released.
		if (f != nullptr)
			f->dtor(f);
	}
}
