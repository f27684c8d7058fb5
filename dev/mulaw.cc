// The G.711 companded encodings to and from 8- and 16-bit linear audio.
// The tables are made at compile time from the standard's decoder and
// reference encoder; linear-to-companded conversion uses only the most
// significant byte of a sample.

#include "sys/types.h"
#include "dev/audio_if.h"
#include "dev/auconv_step.h"

namespace {

// Builds conversion tables at compile time and serves them to audio streams. The scalar decoders
// and encoders run only to fill the four tables, and static assertions pin a few entries. At run
// time a fetcher passes auconv_step a small function that converts one sample by table lookup, and
// the factories at the end wrap each fetcher in a filter. Both kinds of table work on unsigned
// samples, so the fetchers flip the top bit wherever the stream is signed.
constexpr int
ulaw_decode(uint8_t u)
{
	const int v = (uint8_t)~u;
	// Code 0x00 inverts to 0xff: t is 0x78 + 0x84 = 252, shifted left by 7 to 32256, and the
	// result is 132 - 32256 = -32124.
	int t = ((v & 0x0f) << 3) + 0x84;
	t <<= (v & 0x70) >> 4;
	return (v & 0x80) ? 0x84 - t : t - 0x84;
}

constexpr int
alaw_decode(uint8_t a)
{
	const int v = a ^ 0x55;
	int t = (v & 0x0f) << 4;
	const int seg = (v & 0x70) >> 4;
	if (seg == 0)
		t += 8;
	else
		t = (t + 0x108) << (seg - 1);
	return (v & 0x80) ? t : -t;
}

constexpr int
segment(int val, const int *ends)
{
	// The ends are inclusive and ascending, so the first one not below val names the segment; 8
	// means val lies past them all.
	for (int i = 0; i < 8; i++)
		if (val <= ends[i])
			return i;
	return 8;
}

constexpr uint8_t
ulaw_encode(int pcm)
{
	constexpr int uend[8] = {0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff, 0x1fff};
	int v = pcm >> 2;
	int mask = 0xff;
	if (v < 0) {
		v = -v;
		mask = 0x7f;
	}
	// Clipping to 8159 makes the biased value 8192, one past the last end. Segment 8 then yields
	// the extreme code, 0x80 for positive and 0x00 for negative input.
	if (v > 8159)
		v = 8159;
	v += 0x84 >> 2;
	const int seg = segment(v, uend);
	if (seg >= 8)
		return (uint8_t)(0x7f ^ mask);
	return (uint8_t)(((seg << 4) | ((v >> (seg + 1)) & 0xf)) ^ mask);
}

constexpr uint8_t
alaw_encode(int pcm)
{
	constexpr int aend[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};
	int v = pcm >> 3;
	int mask = 0xd5;
	if (v < 0) {
		mask = 0x55;
		// Subtracting one folds -4096 onto 4095, so 16-bit input stays within the last segment
		// end.
		v = -v - 1;
	}
	const int seg = segment(v, aend);
	if (seg >= 8)
		return (uint8_t)(0x7f ^ mask);
	int a = seg << 4;
	// Segments 0 and 1 share a step size, hence the same shift. For pcm 256, v is 32, seg is 1 and
	// a is 0x10, giving code 0xc5.
	a |= seg < 2 ? (v >> 1) & 0xf : (v >> seg) & 0xf;
	return (uint8_t)(a ^ mask);
}

struct lin16_table {
	uint8_t t[256][2];
};

constexpr lin16_table
make_lin16(int (*dec)(uint8_t))
{
	lin16_table r{};
	for (int i = 0; i < 256; i++) {
		// The bias makes the sample unsigned: -32124 becomes 644, or 0x0284, stored as 0x02 then
		// 0x84.
		const int u = dec((uint8_t)i) + 32768;
		r.t[i][0] = (uint8_t)(u >> 8);
		r.t[i][1] = (uint8_t)u;
	}
	return r;
}

struct comp_table {
	uint8_t t[256];
};

constexpr comp_table
make_comp(uint8_t (*enc)(int))
{
	comp_table r{};
	// The index is an unsigned high byte with the low byte taken as zero, so 128 stands for
	// silence and 0 for -32768.
	for (int i = 0; i < 256; i++)
		r.t[i] = enc((i - 128) * 256);
	return r;
}

constexpr lin16_table ulaw16 = make_lin16(ulaw_decode);
constexpr lin16_table alaw16 = make_lin16(alaw_decode);
constexpr comp_table ulawc = make_comp(ulaw_encode);
constexpr comp_table alawc = make_comp(alaw_encode);
static_assert(ulaw16.t[0][0] == 0x02 && ulaw16.t[0][1] == 0x84);
static_assert(ulaw_decode(0xff) == 0 && ulaw_decode(0x7f) == 0 && ulaw_decode(0x80) == 32124);
static_assert(alaw_decode(0x55) == -8 && alaw_decode(0xd5) == 8);
static_assert(ulawc.t[128] == 0xff && alawc.t[128] == 0xd5);

template <const lin16_table &Tab>
int
comp_to_linear8(struct audio_softc *sc, struct stream_fetcher *self, struct audio_stream *dst,
    int wanted)
{
	return auconv_step<1, 1>(sc, self, dst, wanted, wanted,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *d) {
		    const uint8_t hi = Tab.t[in[0]][0];
		    out[0] = d->param.encoding == AUDIO_ENCODING_ULINEAR_LE ? hi : hi ^ 0x80;
	    });
}

template <const lin16_table &Tab>
int
comp_to_linear16(struct audio_softc *sc, struct stream_fetcher *self, struct audio_stream *dst,
    int wanted)
{
	if (!auconv_is_linear(dst->param.encoding))
		return 0;
	// Each input byte makes two output bytes, so the request is halved and rounded up: 5 wanted
	// bytes ask for 3.
	return auconv_step<1, 2>(sc, self, dst, wanted, (wanted + 1) / 2,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *d) {
		    const uint8_t hi = Tab.t[in[0]][0], lo = Tab.t[in[0]][1];
		    switch (d->param.encoding) {
		    case AUDIO_ENCODING_SLINEAR_LE:
			    out[0] = lo, out[1] = hi ^ 0x80;
			    break;
		    case AUDIO_ENCODING_SLINEAR_BE:
			    out[0] = hi ^ 0x80, out[1] = lo;
			    break;
		    case AUDIO_ENCODING_ULINEAR_LE:
			    out[0] = lo, out[1] = hi;
			    break;
		    default:
			    out[0] = hi, out[1] = lo;
			    break;
		    }
	    });
}

template <const comp_table &Tab>
int
linear8_to_comp(struct audio_softc *sc, struct stream_fetcher *self, struct audio_stream *dst,
    int wanted)
{
	return auconv_step<1, 1>(sc, self, dst, wanted, wanted,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *s, const audio_stream *) {
		    const bool u = s->param.encoding == AUDIO_ENCODING_ULINEAR_LE;
		    out[0] = Tab.t[u ? in[0] : in[0] ^ 0x80];
	    });
}

template <const comp_table &Tab>
int
linear16_to_comp(struct audio_softc *sc, struct stream_fetcher *self, struct audio_stream *dst,
    int wanted)
{
	// The fetcher pointer is taken as the filter that holds it, to reach the source encoding
	// before any data is fetched.
	struct stream_filter *f = (struct stream_filter *)self;
	if (!auconv_is_linear(f->src->param.encoding))
		return 0;
	return auconv_step<2, 1>(sc, self, dst, wanted, wanted * 2,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *s, const audio_stream *) {
		    const u_int e = s->param.encoding;
		    uint8_t msb = auconv_is_le(e) ? in[1] : in[0];
		    // Signed silence has high byte 0x00, which must become 0x80 to hit the table's middle
		    // entry.
		    if (auconv_is_signed(e))
			    msb ^= 0x80;
		    out[0] = Tab.t[msb];
	    });
}

} // namespace

const uint8_t (&mulawtolin16)[256][2] = ulaw16.t;
const uint8_t (&alawtolin16)[256][2] = alaw16.t;
const uint8_t (&lintomulaw)[256] = ulawc.t;
const uint8_t (&lintoalaw)[256] = alawc.t;

// The factories ignore their audio parameters because the fetchers read the encodings from the
// streams on each call.
#define AUCONV_FACTORY(name, fetch) \
	struct stream_filter *name(struct audio_softc *, const struct audio_params *, \
	    const struct audio_params *) \
	{ \
		return auconv_nocontext_filter_factory(fetch); \
	}
AUCONV_FACTORY(mulaw_to_linear8, comp_to_linear8<ulaw16>)
AUCONV_FACTORY(mulaw_to_linear16, comp_to_linear16<ulaw16>)
AUCONV_FACTORY(alaw_to_linear8, comp_to_linear8<alaw16>)
AUCONV_FACTORY(alaw_to_linear16, comp_to_linear16<alaw16>)
AUCONV_FACTORY(linear8_to_mulaw, linear8_to_comp<ulawc>)
AUCONV_FACTORY(linear16_to_mulaw, linear16_to_comp<ulawc>)
AUCONV_FACTORY(linear8_to_alaw, linear8_to_comp<alawc>)
AUCONV_FACTORY(linear16_to_alaw, linear16_to_comp<alawc>)
