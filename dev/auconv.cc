// Streams, filter lists, the simple linear converters, the encoding sets
// drivers report and the choice of a hardware format with its converters.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/audio_if.h"
#include "dev/auconv_step.h"

// Sets up the buffers and filters of audio conversion and chooses which hardware format serves a
// request. auconv_set_converter searches a driver's format table and appends the converters it
// needs to a stream_filter_list, which must have been through stream_filter_list_init because the
// appending goes by its function pointer. The linear converters share one factory and differ in
// their fetch function, which has auconv_step bring bytes from the previous fetcher and change
// them sample by sample. From the same format table auconv_create_encodings derives the set that
// auconv_query_encoding reads by index.
int
audio_stream_ctor(struct audio_stream *s, const struct audio_params *p, int size)
{
	uint8_t *buf = (uint8_t *)kmem_alloc((size_t)size, KM_SLEEP);
	if (buf == nullptr)
		return ENOMEM;
	const int frame = (int)(p->channels * ((p->precision + 7) / 8));
	// The ring must wrap on a whole frame. Six channels of 16 bits make 12-byte frames, so of
	// 65536 bytes 65532 are used; bufsize keeps the full size for kmem_free. A zero frame would
	// divide by zero and is left out.
	const int usable = frame > 0 ? size - size % frame : size;
	s->bufsize = (size_t)size;
	s->start = buf;
	s->end = buf + usable;
	s->inp = s->outp = buf;
	s->used = 0;
	s->param = *p;
	return 0;
}

// Clearing the record makes start null, so a second call frees nothing.
void
audio_stream_dtor(struct audio_stream *s)
{
	if (s->start != nullptr)
		kmem_free(s->start, s->bufsize);
	memset(s, 0, sizeof(*s));
}

// A full list drops the filter with a message; the caller gets no error.
void
stream_filter_list_append(struct stream_filter_list *l, stream_filter_factory_t f,
    const struct audio_params *p)
{
	if (l->req_size >= AUDIO_MAX_FILTERS) {
		printf("%s: increase AUDIO_MAX_FILTERS in sys/dev/audio_if.h\n",
		    "stream_filter_list_append");
		return;
	}
	l->filters[l->req_size].factory = f;
	l->filters[l->req_size].param = *p;
	l->req_size++;
}

void
stream_filter_list_prepend(struct stream_filter_list *l, stream_filter_factory_t f,
    const struct audio_params *p)
{
	if (l->req_size >= AUDIO_MAX_FILTERS) {
		printf("%s: increase AUDIO_MAX_FILTERS in sys/dev/audio_if.h\n",
		    "stream_filter_list_prepend");
		return;
	}
	for (int i = l->req_size; i > 0; i--)
		l->filters[i] = l->filters[i - 1];
	l->filters[0].factory = f;
	l->filters[0].param = *p;
	l->req_size++;
}

// Writing past the current end stretches the list: index 3 on an empty list gives req_size 4, with
// entries 0 to 2 still as stream_filter_list_init zeroed them.
void
stream_filter_list_set(struct stream_filter_list *l, int i, stream_filter_factory_t f,
    const struct audio_params *p)
{
	if (i < 0 || i >= AUDIO_MAX_FILTERS) {
		printf("%s: invalid index: %d\n", "stream_filter_list_set", i);
		return;
	}
	l->filters[i].factory = f;
	l->filters[i].param = *p;
	if (l->req_size < i + 1)
		l->req_size = i + 1;
}

void
stream_filter_list_init(struct stream_filter_list *l)
{
	memset(l, 0, sizeof(*l));
	l->append = stream_filter_list_append;
	l->prepend = stream_filter_list_prepend;
	l->set = stream_filter_list_set;
}

void
stream_filter_set_fetcher(struct stream_filter *f, struct stream_fetcher *p)
{
	f->prev = p;
}

void
stream_filter_set_inputbuffer(struct stream_filter *f, struct audio_stream *s)
{
	f->src = s;
}

// Reports success without adding any data to the destination.
int
null_fetcher_fetch_to(struct audio_softc *, struct stream_fetcher *, struct audio_stream *, int)
{
	return 0;
}

// Frees exactly one struct stream_filter, so it suits only filters that carry no larger context,
// such as those of the factory below.
void
auconv_nocontext_filter_dtor(struct stream_filter *f)
{
	kmem_free(f, sizeof(*f));
}

struct stream_filter *
auconv_nocontext_filter_factory(auconv_fetch_t fetch)
{
	struct stream_filter *f = (struct stream_filter *)kmem_zalloc(sizeof(*f), KM_NOSLEEP);
	if (f == nullptr)
		return nullptr;
	f->fetch_to = fetch;
	f->dtor = auconv_nocontext_filter_dtor;
	f->set_fetcher = stream_filter_set_fetcher;
	f->set_inputbuffer = stream_filter_set_inputbuffer;
	return f;
}

namespace {

// Signed and unsigned samples differ by half the range, which flipping the top bit adds or
// removes: signed 0x00 becomes unsigned 0x80. The same step serves both directions.
int
change_sign8_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<1, 1>(sc, self, dst, wanted, wanted,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *) {
		    out[0] = in[0] ^ 0x80;
	    });
}

// The last count given to auconv_step is the number of source bytes to ask for, rounded up to a
// whole sample: 5 wanted bytes ask for 6. The sign bit sits in the high byte, at index 1 in
// little-endian order; source and destination share that order, so the destination's encoding is
// enough.
int
change_sign16_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<2, 2>(sc, self, dst, wanted, (wanted + 1) & ~1,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *d) {
		    out[0] = in[0], out[1] = in[1];
		    out[auconv_is_le(d->param.encoding) ? 1 : 0] ^= 0x80;
	    });
}

int
swap_bytes_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<2, 2>(sc, self, dst, wanted, (wanted + 1) & ~1,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *) {
		    out[0] = in[1], out[1] = in[0];
	    });
}

// The high byte is flipped at its new place: big-endian signed 12 34 becomes little-endian
// unsigned 34 92.
int
swap_bytes_change_sign16_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<2, 2>(sc, self, dst, wanted, (wanted + 1) & ~1,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *, const audio_stream *d) {
		    if (auconv_is_le(d->param.encoding))
			    out[0] = in[1], out[1] = in[0] ^ 0x80;
		    else
			    out[0] = in[1] ^ 0x80, out[1] = in[0];
	    });
}

// The source byte becomes the high byte and the low one is zero, so half as many source bytes are
// needed. Unsigned 0x40 to signed little-endian gives 00 C0, which is -16384, or (64 - 128) * 256.
int
linear8_to_linear16_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<1, 2>(sc, self, dst, wanted, (wanted + 1) / 2,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *s, const audio_stream *d) {
		    const bool flip = auconv_is_signed(s->param.encoding) !=
			auconv_is_signed(d->param.encoding);
		    const uint8_t b = flip ? in[0] ^ 0x80 : in[0];
		    if (auconv_is_le(d->param.encoding))
			    out[0] = 0, out[1] = b;
		    else
			    out[0] = b, out[1] = 0;
	    });
}

// Keeps the high byte and drops the low one without rounding: signed little-endian 34 12 becomes
// unsigned 0x92.
int
linear16_to_linear8_fetch_to(struct audio_softc *sc, struct stream_fetcher *self,
    struct audio_stream *dst, int wanted)
{
	return auconv_step<2, 1>(sc, self, dst, wanted, wanted * 2,
	    [](const uint8_t *in, uint8_t *out, const audio_stream *s, const audio_stream *d) {
		    const bool flip = auconv_is_signed(s->param.encoding) !=
			auconv_is_signed(d->param.encoding);
		    const uint8_t b = auconv_is_le(s->param.encoding) ? in[1] : in[0];
		    out[0] = flip ? b ^ 0x80 : b;
	    });
}

} // namespace

// The factories ignore their parameters, since the fetch functions read the encodings from the
// streams at each call.
#define AUCONV_FACTORY(name) \
	struct stream_filter *name(struct audio_softc *, const struct audio_params *, \
	    const struct audio_params *) \
	{ \
		return auconv_nocontext_filter_factory(name##_fetch_to); \
	}
AUCONV_FACTORY(change_sign8)
AUCONV_FACTORY(change_sign16)
AUCONV_FACTORY(swap_bytes)
AUCONV_FACTORY(swap_bytes_change_sign16)
AUCONV_FACTORY(linear8_to_linear16)
AUCONV_FACTORY(linear16_to_linear8)
#undef AUCONV_FACTORY

void
auconv_normalize_encoding(u_int *enc, u_int prec)
{
	// Gives each format one name, so that encodings can be compared with a plain equality: no
	// stated byte order means little-endian, and 8-bit samples, having no byte order, are
	// little-endian too.
	if (*enc == AUDIO_ENCODING_SLINEAR)
		*enc = AUDIO_ENCODING_SLINEAR_LE;
	else if (*enc == AUDIO_ENCODING_ULINEAR)
		*enc = AUDIO_ENCODING_ULINEAR_LE;
	if (prec == 8) {
		if (*enc == AUDIO_ENCODING_SLINEAR_BE)
			*enc = AUDIO_ENCODING_SLINEAR_LE;
		else if (*enc == AUDIO_ENCODING_ULINEAR_BE)
			*enc = AUDIO_ENCODING_ULINEAR_LE;
	}
}

bool
auconv_rateconv_supportable(u_int enc, u_int prec, u_int valid)
{
	if (enc != AUDIO_ENCODING_SLINEAR_LE && enc != AUDIO_ENCODING_SLINEAR_BE)
		return false;
	return (prec == 16 || prec == 24 || prec == 32) && prec >= valid;
}

namespace {

// One way to serve a request: the three numbers describe the hardware format, while the table's
// name tells the requested one. play converts from the request to the hardware, record the other
// way. A precision of 0 ends a table.
struct conv_row {
	u_int encoding, validbits, precision;
	stream_filter_factory_t play, record;
};

constexpr u_int SLE = AUDIO_ENCODING_SLINEAR_LE, SBE = AUDIO_ENCODING_SLINEAR_BE,
    ULE = AUDIO_ENCODING_ULINEAR_LE, UBE = AUDIO_ENCODING_ULINEAR_BE;

// Rows are tried from the top, so 16-bit hardware is preferred to 8-bit. The 8-bit rows name
// little-endian only, because auconv_normalize_encoding folds the other order into it.
const conv_row mulaw_table[] = {
	{SLE, 16, 16, mulaw_to_linear16, linear16_to_mulaw},
	{SBE, 16, 16, mulaw_to_linear16, linear16_to_mulaw},
	{ULE, 16, 16, mulaw_to_linear16, linear16_to_mulaw},
	{UBE, 16, 16, mulaw_to_linear16, linear16_to_mulaw},
	{SLE, 8, 8, mulaw_to_linear8, linear8_to_mulaw},
	{ULE, 8, 8, mulaw_to_linear8, linear8_to_mulaw},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row alaw_table[] = {
	{SLE, 16, 16, alaw_to_linear16, linear16_to_alaw},
	{SBE, 16, 16, alaw_to_linear16, linear16_to_alaw},
	{ULE, 16, 16, alaw_to_linear16, linear16_to_alaw},
	{UBE, 16, 16, alaw_to_linear16, linear16_to_alaw},
	{SLE, 8, 8, alaw_to_linear8, linear8_to_alaw},
	{ULE, 8, 8, alaw_to_linear8, linear8_to_alaw},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row s8_table[] = {
	{SLE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{SBE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{ULE, 8, 8, change_sign8, change_sign8},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row u8_table[] = {
	{SLE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{SBE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{SLE, 8, 8, change_sign8, change_sign8},
	{ULE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{UBE, 16, 16, linear8_to_linear16, linear16_to_linear8},
	{0, 0, 0, nullptr, nullptr},
};
// Swapping bytes and flipping the sign each undo themselves, so both directions use the same
// converter.
const conv_row s16le_table[] = {
	{SBE, 16, 16, swap_bytes, swap_bytes},
	{ULE, 16, 16, change_sign16, change_sign16},
	{UBE, 16, 16, swap_bytes_change_sign16, swap_bytes_change_sign16},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row s16be_table[] = {
	{SLE, 16, 16, swap_bytes, swap_bytes},
	{UBE, 16, 16, change_sign16, change_sign16},
	{ULE, 16, 16, swap_bytes_change_sign16, swap_bytes_change_sign16},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row u16le_table[] = {
	{SLE, 16, 16, change_sign16, change_sign16},
	{UBE, 16, 16, swap_bytes, swap_bytes},
	{SBE, 16, 16, swap_bytes_change_sign16, swap_bytes_change_sign16},
	{0, 0, 0, nullptr, nullptr},
};
const conv_row u16be_table[] = {
	{SBE, 16, 16, change_sign16, change_sign16},
	{ULE, 16, 16, swap_bytes, swap_bytes},
	{SLE, 16, 16, swap_bytes_change_sign16, swap_bytes_change_sign16},
	{0, 0, 0, nullptr, nullptr},
};

// A frequency_type of 0 means a range with both ends included; otherwise it is the number of
// single rates, of which at most 16 are looked at.
bool
rate_listed(const struct audio_format *f, u_int rate)
{
	if (f->frequency_type == 0)
		return f->frequency[0] <= rate && rate <= f->frequency[1];
	for (u_int i = 0; i < f->frequency_type && i < 16; i++)
		if (f->frequency[i] == rate)
			return true;
	return false;
}

// Compares all but the rate. The table's encoding is normalized here, while the one in p must
// already be. A negative mode disables an entry, and AC3 ignores precision and channels.
bool
same_shape(const struct audio_format *f, int mode, const struct audio_params *p)
{
	if (f->mode < 0 || (f->mode & mode) == 0)
		return false;
	u_int enc = f->encoding;
	auconv_normalize_encoding(&enc, f->precision);
	if (enc != p->encoding)
		return false;
	if (p->encoding == AUDIO_ENCODING_AC3)
		return true;
	return f->validbits == p->validbits && f->precision == p->precision &&
	    f->channels == p->channels;
}

int
exact_match(const struct audio_format *formats, int nformats, int mode,
    const struct audio_params *p)
{
	for (int i = 0; i < nformats; i++)
		if (same_shape(&formats[i], mode, p) && rate_listed(&formats[i], p->sample_rate))
			return i;
	return -1;
}

// Finds a hardware rate for the shape in hw and leaves it in hw->sample_rate, which returns to the
// wanted rate on failure. An exact rate wins, then the smallest whole multiple, then the nearer
// end of what the hardware offers. Wanting 8000 with 44100 and 48000 listed steps through 16000,
// 24000, 32000 and 40000 to 48000; wanting 11025 finds no multiple and gets the maximum, 48000.
int
auconv_rateconv_check_rates(const struct audio_format *formats, int nformats, int mode,
    const struct audio_params *want, struct audio_params *hw)
{
	int i = exact_match(formats, nformats, mode, hw);
	if (i >= 0)
		return i;
	u_int maxrate = 0, minrate = UINT32_MAX;
	bool any = false;
	for (int k = 0; k < nformats; k++) {
		const struct audio_format *f = &formats[k];
		if (!same_shape(f, mode, hw))
			continue;
		any = true;
		if (f->frequency_type == 0) {
			maxrate = MAX(maxrate, f->frequency[1]);
			minrate = MIN(minrate, f->frequency[0]);
		} else {
			for (u_int j = 0; j < f->frequency_type && j < 16; j++) {
				maxrate = MAX(maxrate, f->frequency[j]);
				minrate = MIN(minrate, f->frequency[j]);
			}
		}
	}
	// A zero rate would keep every multiple at 0 and the loop below would never end.
	if (!any || want->sample_rate == 0)
		return -1;
	// The multiples stop where a 32-bit rate would overflow.
	const uint64_t rate = want->sample_rate;
	for (uint64_t m = 2; m * rate <= maxrate && m * rate <= UINT32_MAX; m++) {
		hw->sample_rate = (u_int)(m * rate);
		i = exact_match(formats, nformats, mode, hw);
		if (i >= 0)
			return i;
	}
	hw->sample_rate = want->sample_rate < minrate ? minrate : maxrate;
	i = exact_match(formats, nformats, mode, hw);
	if (i >= 0)
		return i;
	hw->sample_rate = want->sample_rate;
	return -1;
}

// Tries the wanted channel count, then larger ones upwards, and only for stereo falls back to
// mono. Failed attempts put the wanted rate back in hw, so each starts afresh. The list is touched
// only on success.
int
auconv_rateconv_check_channels(const struct audio_format *formats, int nformats, int mode,
    const struct audio_params *want, struct stream_filter_list *list)
{
	struct audio_params hw = *want;
	int i = auconv_rateconv_check_rates(formats, nformats, mode, want, &hw);
	for (u_int ch = want->channels + 1; i < 0 && ch <= AUDIO_MAX_CHANNELS; ch++) {
		hw.channels = ch;
		i = auconv_rateconv_check_rates(formats, nformats, mode, want, &hw);
	}
	if (i < 0 && want->channels == 2) {
		hw.channels = 1;
		i = auconv_rateconv_check_rates(formats, nformats, mode, want, &hw);
	}
	if (i < 0)
		return -1;
	list->append(list, aurateconv, &hw);
	return i;
}

const conv_row *
table_for(const struct audio_params *p)
{
	switch (p->encoding) {
	case AUDIO_ENCODING_ULAW:
		return mulaw_table;
	case AUDIO_ENCODING_ALAW:
		return alaw_table;
	case AUDIO_ENCODING_SLINEAR_LE:
	case AUDIO_ENCODING_SLINEAR_BE:
		if (p->precision == 8)
			return s8_table;
		if (p->precision == 16)
			return p->encoding == SLE ? s16le_table : s16be_table;
		return nullptr;
	case AUDIO_ENCODING_ULINEAR_LE:
	case AUDIO_ENCODING_ULINEAR_BE:
		if (p->precision == 8)
			return u8_table;
		if (p->precision == 16)
			return p->encoding == ULE ? u16le_table : u16be_table;
		return nullptr;
	default:
		return nullptr;
	}
}

} // namespace

// Returns the index of the chosen format, or -1, and appends up to two filters, the rate converter
// ahead of the encoding one. For playing mono mulaw at 8000 Hz on hardware with only 16-bit signed
// little-endian stereo at 48000, the list gets aurateconv with the hardware's parameters, then
// mulaw_to_linear16 with 16-bit mono at 8000.
int
auconv_set_converter(const struct audio_format *formats, int nformats, int mode,
    const struct audio_params *param, int rateconv, struct stream_filter_list *list)
{
	struct audio_params req = *param;
	auconv_normalize_encoding(&req.encoding, req.precision);
	int i = exact_match(formats, nformats, mode, &req);
	if (i >= 0)
		return i;
	if (rateconv && auconv_rateconv_supportable(req.encoding, req.precision, req.validbits)) {
		i = auconv_rateconv_check_channels(formats, nformats, mode, &req, list);
		if (i >= 0)
			return i;
	}
	const conv_row *t = table_for(&req);
	if (t == nullptr)
		return -1;
	for (const conv_row *r = t; r->precision != 0; r++) {
		struct audio_params hw = req;
		hw.encoding = r->encoding;
		hw.validbits = r->validbits;
		hw.precision = r->precision;
		i = exact_match(formats, nformats, mode, &hw);
		if (i >= 0) {
			list->append(list, mode == AUMODE_PLAY ? r->play : r->record, &hw);
			return i;
		}
	}
	if (!rateconv)
		return -1;
	// Second pass, now letting rate and channels differ too; rows whose encoding the rate
	// converter cannot handle, such as unsigned ones, are skipped.
	for (const conv_row *r = t; r->precision != 0; r++) {
		if (!auconv_rateconv_supportable(r->encoding, r->precision, r->validbits))
			continue;
		struct audio_params hw = req;
		hw.encoding = r->encoding;
		hw.validbits = r->validbits;
		hw.precision = r->precision;
		i = auconv_rateconv_check_channels(formats, nformats, mode, &hw, list);
		if (i >= 0) {
			list->append(list, mode == AUMODE_PLAY ? r->play : r->record, &hw);
			return i;
		}
	}
	return -1;
}

// Encoding names, by value.
const char *const audio_encoding_names[19] = {
	nullptr, "mulaw", "alaw", nullptr, nullptr, "adpcm", "slinear_le", "slinear_be",
	"ulinear_le", "ulinear_be", "slinear", "ulinear", "mpeg_l1_stream", "mpeg_l1_packets",
	"mpeg_l1_system", "mpeg_l2_stream", "mpeg_l2_packets", "mpeg_l2_system", "ac3",
};

namespace {

constexpr int ENC_STEP = 10;

// The structure already contains the first entry, so a capacity of 10 adds room for nine.
size_t
set_bytes(int capacity)
{
	return sizeof(struct audio_encoding_set) +
	    (size_t)(capacity - 1) * sizeof(struct audio_encoding);
}

// Adds (enc, prec) unless present; a native addition clears the emulated
// flag of an entry already there.
int
enc_add(struct audio_encoding_set **setp, int *cap, u_int enc, u_int prec, bool emulated)
{
	struct audio_encoding_set *set = *setp;
	for (int i = 0; i < set->size; i++) {
		struct audio_encoding *e = &set->items[i];
		if ((u_int)e->encoding == enc && (u_int)e->precision == prec) {
			if (!emulated)
				e->flags &= ~(int32_t)AUDIO_ENCODINGFLAG_EMULATED;
			return 0;
		}
	}
	// The old set is released only after the copy. If the allocation fails, it stays with the
	// caller, who frees it.
	if (set->size == *cap) {
		struct audio_encoding_set *n =
		    (struct audio_encoding_set *)kmem_zalloc(set_bytes(*cap + ENC_STEP), KM_NOSLEEP);
		if (n == nullptr)
			return ENOMEM;
		memcpy(n, set, set_bytes(*cap));
		kmem_free(set, set_bytes(*cap));
		*cap += ENC_STEP;
		*setp = set = n;
	}
	struct audio_encoding *e = &set->items[set->size++];
	memset(e, 0, sizeof(*e));
	// enc indexes the name table, where slots 0, 3 and 4 are null; the caller passes only values
	// that have a name.
	strlcpy(e->name, audio_encoding_names[enc], sizeof(e->name));
	e->encoding = (int32_t)enc;
	e->precision = (int32_t)prec;
	e->flags = emulated ? (int32_t)AUDIO_ENCODINGFLAG_EMULATED : 0;
	return 0;
}

} // namespace

// Lists what the hardware does natively and what converters can add. One 16-bit linear format
// yields six entries: itself, its three sign and byte-order variants, and 8-bit mulaw and alaw,
// all but the first marked emulated. An unknown encoding is printed and skipped. On failure the
// output pointer is not written.
int
auconv_create_encodings(const struct audio_format *formats, int nformats,
    struct audio_encoding_set **out)
{
	int cap = ENC_STEP;
	struct audio_encoding_set *set =
	    (struct audio_encoding_set *)kmem_zalloc(set_bytes(cap), KM_NOSLEEP);
	if (set == nullptr)
		return ENOMEM;
	static const u_int others[4][4] = {
		{SLE, SBE, ULE, UBE}, {SBE, SLE, ULE, UBE}, {ULE, SBE, SLE, UBE}, {UBE, SBE, ULE, SLE},
	};
	int error = 0;
	for (int i = 0; i < nformats && error == 0; i++) {
		const struct audio_format *f = &formats[i];
		if (f->mode < 0)
			continue;
		const u_int enc = f->encoding, prec = f->precision;
		if (enc == AUDIO_ENCODING_ULAW || enc == AUDIO_ENCODING_ALAW ||
		    enc == AUDIO_ENCODING_ADPCM || (enc >= 12 && enc <= 18)) {
			error = enc_add(&set, &cap, enc, prec, false);
		} else if (auconv_is_linear(enc)) {
			// The rows stand in the order of the encoding values from SLE on, and each begins with
			// its own encoding, so only k = 0 is native.
			const u_int *row = others[enc - SLE];
			for (int k = 0; k < 4 && error == 0; k++)
				error = enc_add(&set, &cap, row[k], prec, k != 0);
			if (prec == 8 || prec == 16) {
				if (error == 0)
					error = enc_add(&set, &cap, AUDIO_ENCODING_ULAW, 8, true);
				if (error == 0)
					error = enc_add(&set, &cap, AUDIO_ENCODING_ALAW, 8, true);
			}
		} else {
			printf("%s: invalid encoding value for audio_format: %d\n",
			    "auconv_create_encodings", (int)enc);
		}
	}
	if (error != 0) {
		kmem_free(set, set_bytes(cap));
		return error;
	}
	// auconv_delete_encodings computes the size to free from this, so it must match the last
	// allocation.
	set->capacity = cap;
	*out = set;
	return 0;
}

int
auconv_delete_encodings(struct audio_encoding_set *set)
{
	if (set != nullptr)
		kmem_free(set, set_bytes(set->capacity));
	return 0;
}

// The caller puts a position in ae->index and gets the other fields filled in; counting up from 0
// until EINVAL lists the whole set.
int
auconv_query_encoding(const struct audio_encoding_set *set, struct audio_encoding *ae)
{
	// The index is the caller's: a negative one is as unknown as a large one.
	if (ae->index < 0 || ae->index >= set->size)
		return EINVAL;
	const struct audio_encoding *e = &set->items[ae->index];
	strlcpy(ae->name, e->name, sizeof(ae->name));
	ae->encoding = e->encoding;
	ae->precision = e->precision;
	ae->flags = e->flags;
	return 0;
}
