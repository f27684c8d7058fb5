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

}

#endif
