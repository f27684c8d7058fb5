// The narrow face of zlib that the deflate transforms use: plain types and
// C linkage, so that kernel code never sees zlib's (host) header. All of
// zlib's memory comes from the allocator given at set-up.
#ifndef _OPENCRYPTO_ZLIB_ZLIB_GLUE_H_
#define _OPENCRYPTO_ZLIB_ZLIB_GLUE_H_

#include <stdint.h>

extern "C" {

struct zglue_stream;

enum : int {
	ZGLUE_OK = 0,
	ZGLUE_STREAM_END = 1,
	ZGLUE_BUF_ERROR = -5,
	ZGLUE_ERROR = -2,
};

typedef void *(*zglue_alloc_fn)(void *opaque, unsigned items, unsigned size);
typedef void (*zglue_free_fn)(void *opaque, void *addr);

// Raw deflate streams (negative window bits); level, method, memory level
// and strategy are zlib's defaults. Answers ZGLUE_OK or ZGLUE_ERROR.
int	zglue_init(struct zglue_stream **, int decompress, int window_bits, zglue_alloc_fn,
	    zglue_free_fn, void *opaque);
void	zglue_input(struct zglue_stream *, const uint8_t *, uint32_t);
void	zglue_output(struct zglue_stream *, uint8_t *, uint32_t);
// One inflate with sync flush or deflate with finish.
int	zglue_step(struct zglue_stream *);
// Inflate back to a fresh stream, and one inflate with finish: the vnode
// disk's compressed blocks, each one whole zlib stream.
int	zglue_reset(struct zglue_stream *);
int	zglue_finish(struct zglue_stream *);
// zlib's message for the last error, or none.
const char *zglue_msg(const struct zglue_stream *);
uint32_t zglue_avail_in(const struct zglue_stream *);
uint32_t zglue_avail_out(const struct zglue_stream *);
uint32_t zglue_total_out(const struct zglue_stream *);
void	zglue_end(struct zglue_stream *);
uint32_t zglue_crc32(uint32_t crc, const uint8_t *, uint32_t);

// PPP's packet framing over a raw stream. Deflate flush 0 (none) or 2 (a
// sync flush: all input out, the history kept; the caller drops the
// 00 00 FF FF of the empty stored block it ends with). Inflate flush 0 or
// 2 (the caller appends that 00 00 FF FF again).
int	zglue_deflate(struct zglue_stream *, int flush);
int	zglue_inflate(struct zglue_stream *, int flush);
// Deflate or inflate back to a fresh stream, history gone.
int	zglue_restart(struct zglue_stream *);
// Appends bytes that travelled uncompressed to the inflate history
// (between blocks only).
int	zglue_inflate_incomp(struct zglue_stream *, const uint8_t *, uint32_t, int window_bits);

}

#endif
