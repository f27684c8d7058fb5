/*
 * Lays out the contract between the audio layer and its hardware drivers. A driver supplies an
 * audio_hw_if table and an opaque handle, and its set_params entry receives two filter lists that
 * converter factories can be put into. Conversion is pull-driven: a fetch_to routine is given the
 * destination stream, and a filter holds pointers to its predecessor and its source buffer. Ring
 * streams pair their two pointers with a byte count, and the inline helpers move pointer and count
 * together. Those helpers take no lock, so callers must serialise access to a stream.
 */
#ifndef _DEV_AUDIO_IF_H_
#define _DEV_AUDIO_IF_H_

// The audio driver interface: formats, the driver's operation table,
// streams and the stream filters with which drivers convert between the
// program's format and the hardware's.

#include "sys/types.h"
#include "sys/audioio.h"
#include "sys/device.h"

struct audio_softc;
struct kmutex;
struct lwp;
struct uio;

struct audio_params {
	u_int sample_rate;
	u_int encoding;
	u_int precision;
	u_int validbits;
	u_int channels;
};
typedef struct audio_params audio_params_t;
// Five 4-byte fields with no padding. Adding or widening a field breaks the build here instead of
// silently changing the layout.
static_assert(sizeof(struct audio_params) == 20);

extern const struct audio_params audio_default;

enum : int { AUDIO_MAX_CHANNELS = 12, AUDIO_MAX_FILTERS = 8, AU_RING_SIZE = 65536 };

// A circular byte buffer in one format.
struct audio_stream {
	size_t bufsize;
	uint8_t *start;
	uint8_t *end;
	uint8_t *inp;
	uint8_t *outp;
	// Tells a full ring from an empty one: inp equals outp in both cases, so the pointers alone
	// cannot decide it.
	int used;
	struct audio_params param;
};
typedef struct audio_stream audio_stream_t;

inline int
audio_stream_get_space(const struct audio_stream *s)
{
	return (int)(s->end - s->start) - s->used;
}

inline int
audio_stream_get_used(const struct audio_stream *s)
{
	return s->used;
}

// Wraps with a single subtraction, so n must not be negative or exceed the ring size. In a
// 100-byte ring, offset 90 plus 20 gives 110, which wraps to offset 10. A result equal to end
// wraps to start, so the returned pointer can be dereferenced.
inline uint8_t *
audio_stream_add_ptr(const struct audio_stream *s, uint8_t *p, int n)
{
	p += n;
	if (p >= s->end)
		p -= s->end - s->start;
	return p;
}

// Producer side: accounts for n bytes put at inp. Nothing is checked here, so n must fit in
// audio_stream_get_space() beforehand or used grows past the ring size.
inline void
audio_stream_add_inp(struct audio_stream *s, int n)
{
	s->inp = audio_stream_add_ptr(s, s->inp, n);
	s->used += n;
}

// Consumer side: releases n bytes at outp for reuse. n must not exceed audio_stream_get_used(), or
// used goes negative and the space calculation reports more room than the ring has.
inline void
audio_stream_add_outp(struct audio_stream *s, int n)
{
	s->outp = audio_stream_add_ptr(s, s->outp, n);
	s->used -= n;
}

int	audio_stream_ctor(struct audio_stream *, const struct audio_params *, int);
void	audio_stream_dtor(struct audio_stream *);

// Anything whose first word is a fetch routine.
struct stream_fetcher {
	int	(*fetch_to)(struct audio_softc *, struct stream_fetcher *, struct audio_stream *, int);
};
typedef struct stream_fetcher stream_fetcher_t;

// The first member has the same type as the one in stream_fetcher, which lets a filter's address
// stand in for a fetcher when filters are chained. Keep fetch_to first.
struct stream_filter {
	int	(*fetch_to)(struct audio_softc *, struct stream_fetcher *, struct audio_stream *, int);
	void	(*dtor)(struct stream_filter *);
	void	(*set_fetcher)(struct stream_filter *, struct stream_fetcher *);
	void	(*set_inputbuffer)(struct stream_filter *, struct audio_stream *);
	struct stream_fetcher *prev;
	struct audio_stream *src;
};
typedef struct stream_filter stream_filter_t;

// The AUCONV_DECL functions below have exactly this signature, so their names can be stored
// directly as a list entry's factory.
typedef struct stream_filter *(*stream_filter_factory_t)(struct audio_softc *,
    const struct audio_params *, const struct audio_params *);

// Storage is a fixed array of AUDIO_MAX_FILTERS entries, so a conversion chain cannot have more
// stages than that. The three routines are reached through the list itself, which lets a driver
// edit a list knowing only this type.
struct stream_filter_list {
	void	(*append)(struct stream_filter_list *, stream_filter_factory_t,
		    const struct audio_params *);
	void	(*prepend)(struct stream_filter_list *, stream_filter_factory_t,
		    const struct audio_params *);
	void	(*set)(struct stream_filter_list *, int, stream_filter_factory_t,
		    const struct audio_params *);
	int	req_size;
	struct {
		stream_filter_factory_t factory;
		struct audio_params param;
	} filters[AUDIO_MAX_FILTERS];
};
typedef struct stream_filter_list stream_filter_list_t;

void	stream_filter_list_append(struct stream_filter_list *, stream_filter_factory_t,
	    const struct audio_params *);
void	stream_filter_list_prepend(struct stream_filter_list *, stream_filter_factory_t,
	    const struct audio_params *);
void	stream_filter_list_set(struct stream_filter_list *, int, stream_filter_factory_t,
	    const struct audio_params *);
void	stream_filter_list_init(struct stream_filter_list *);
void	stream_filter_set_fetcher(struct stream_filter *, struct stream_fetcher *);
void	stream_filter_set_inputbuffer(struct stream_filter *, struct audio_stream *);
int	null_fetcher_fetch_to(struct audio_softc *, struct stream_fetcher *,
	    struct audio_stream *, int);

typedef int (*auconv_fetch_t)(struct audio_softc *, struct stream_fetcher *,
    struct audio_stream *, int);
struct stream_filter *auconv_nocontext_filter_factory(auconv_fetch_t);
void	auconv_nocontext_filter_dtor(struct stream_filter *);

// The driver's operation table.
struct audio_hw_if {
	int	(*open)(void *, int);
	void	(*close)(void *);
	int	(*drain)(void *);
	int	(*query_encoding)(void *, struct audio_encoding *);
	int	(*set_params)(void *, int, int, struct audio_params *, struct audio_params *,
		    struct stream_filter_list *, struct stream_filter_list *);
	int	(*round_blocksize)(void *, int, int, const struct audio_params *);
	// Optional: the mixer tests it for null before calling it after control writes. dev_ioctl is
	// tested in the same way.
	int	(*commit_settings)(void *);
	int	(*init_output)(void *, void *, int);
	int	(*init_input)(void *, void *, int);
	int	(*start_output)(void *, void *, int, void (*)(void *), void *);
	int	(*start_input)(void *, void *, int, void (*)(void *), void *);
	int	(*halt_output)(void *);
	int	(*halt_input)(void *);
	int	(*speaker_ctl)(void *, int);
	int	(*getdev)(void *, struct audio_device *);
	int	(*setfd)(void *, int);
	// The mixer calls set_port, get_port, query_devinfo and getdev without a null test, so a
	// driver whose mixer is used must supply all four.
	int	(*set_port)(void *, struct mixer_ctrl *);
	int	(*get_port)(void *, struct mixer_ctrl *);
	// Returns 0 while the index names a control. The mixer counts up from 0 and stops at the first
	// failure, so control numbers must have no gaps or the later controls go unseen.
	int	(*query_devinfo)(void *, struct mixer_devinfo *);
	void	*(*allocm)(void *, int, size_t);
	void	(*freem)(void *, void *, size_t);
	size_t	(*round_buffersize)(void *, int, size_t);
	paddr_t	(*mappage)(void *, void *, off_t, int);
	int	(*get_props)(void *);
	int	(*trigger_output)(void *, void *, void *, int, void (*)(void *), void *,
		    const struct audio_params *);
	int	(*trigger_input)(void *, void *, void *, int, void (*)(void *), void *,
		    const struct audio_params *);
	int	(*dev_ioctl)(void *, u_long, void *, int, struct lwp *);
	void	(*get_locks)(void *, struct kmutex **, struct kmutex **);
};

struct audio_attach_args {
	int type;
	const void *hwif;
	void *hdl;
};
enum : int { AUDIODEV_TYPE_AUDIO = 0, AUDIODEV_TYPE_MIDI = 1, AUDIODEV_TYPE_OPL = 2,
	AUDIODEV_TYPE_MPU = 3 };

// A driver's supported-format entry.
struct audio_format {
	void *driver_data;
	int32_t mode;
	u_int encoding;
	u_int validbits;
	u_int precision;
	u_int channels;
	u_int channel_mask;
	u_int frequency_type;
	u_int frequency[16];
};
enum : int { AUFMT_INVALIDATE_MODE = -1 };

struct audio_encoding_set {
	int size;
	int capacity;
	// Trailing array declared with one element: a set holding more needs an allocation larger than
	// sizeof the struct.
	struct audio_encoding items[1];
};

device_t audio_attach_mi(const struct audio_hw_if *, void *, device_t);
int	audioprint(void *, const char *);
// audio_pint and audio_rint have the callback type that the start and trigger entries above
// accept.
void	audio_pint(void *);
void	audio_rint(void *);
int	audio_check_params(struct audio_params *);
void	audio_fill_silence(const struct audio_params *, uint8_t *, int);
extern int audio_blk_ms;
extern const char *const audio_encoding_names[19];

int	auconv_set_converter(const struct audio_format *, int, int, const struct audio_params *,
	    int, struct stream_filter_list *);
int	auconv_create_encodings(const struct audio_format *, int, struct audio_encoding_set **);
int	auconv_delete_encodings(struct audio_encoding_set *);
int	auconv_query_encoding(const struct audio_encoding_set *, struct audio_encoding *);
void	auconv_normalize_encoding(u_int *, u_int);
bool	auconv_rateconv_supportable(u_int, u_int, u_int);

// The stateless converters and the rate converter, as factories.
#define AUCONV_DECL(name) struct stream_filter *name(struct audio_softc *, \
	const struct audio_params *, const struct audio_params *)
AUCONV_DECL(change_sign8);
AUCONV_DECL(change_sign16);
AUCONV_DECL(swap_bytes);
AUCONV_DECL(swap_bytes_change_sign16);
AUCONV_DECL(linear8_to_linear16);
AUCONV_DECL(linear16_to_linear8);
AUCONV_DECL(mulaw_to_linear8);
AUCONV_DECL(mulaw_to_linear16);
AUCONV_DECL(linear8_to_mulaw);
AUCONV_DECL(linear16_to_mulaw);
AUCONV_DECL(alaw_to_linear8);
AUCONV_DECL(alaw_to_linear16);
AUCONV_DECL(linear8_to_alaw);
AUCONV_DECL(linear16_to_alaw);
AUCONV_DECL(aurateconv);
#undef AUCONV_DECL

// Declared as references to arrays, so the bounds stay part of the type. With 256 entries, an
// 8-bit code can index a table without a range check.
extern const uint8_t (&mulawtolin16)[256][2];
extern const uint8_t (&alawtolin16)[256][2];
extern const uint8_t (&lintomulaw)[256];
extern const uint8_t (&lintoalaw)[256];

#endif
