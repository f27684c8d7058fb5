// The one file that includes zlib's header. It holds no logic of its own:
// every call forwards to zlib, whose memory comes from the caller's
// allocator.

#include <zlib.h>

#include "opencrypto/zlib/zlib_glue.h"

// Keeps a z_stream together with the allocator it was opened with, behind an opaque handle for
// inflate or deflate. A caller opens the stream, sets input and output, steps it and ends it; a
// restart lets the same memory serve another stream. The direction is fixed at opening and selects
// the zlib call for stepping, restarting and ending.
struct zglue_stream {
	z_stream z;
	int	decompress;
	zglue_free_fn free_fn;
	void	*opaque;
};

extern "C" {

int
zglue_init(zglue_stream **out, int decompress, int window_bits, zglue_alloc_fn alloc_fn,
    zglue_free_fn free_fn, void *opaque)
{
	zglue_stream *s = (zglue_stream *)alloc_fn(opaque, 1, sizeof(zglue_stream));
	if (s == nullptr)
		return ZGLUE_ERROR;
	*s = zglue_stream{};
	s->z.zalloc = alloc_fn;
	s->z.zfree = free_fn;
	s->z.opaque = opaque;
	s->decompress = decompress;
	s->free_fn = free_fn;
	s->opaque = opaque;
	int r = decompress ? inflateInit2(&s->z, window_bits)
	    : deflateInit2(&s->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
		Z_DEFAULT_STRATEGY);
	// zlib releases its own state when set-up fails, so just the wrapper is left to free; *out
	// stays unwritten.
	if (r != Z_OK) {
		free_fn(opaque, s);
		return ZGLUE_ERROR;
	}
	*out = s;
	return ZGLUE_OK;
}

void
zglue_input(zglue_stream *s, const uint8_t *p, uint32_t n)
{
	s->z.next_in = (Bytef *)p;
	s->z.avail_in = n;
}

void
zglue_output(zglue_stream *s, uint8_t *p, uint32_t n)
{
	s->z.next_out = p;
	s->z.avail_out = n;
}

int
zglue_step(zglue_stream *s)
{
	// Z_FINISH means the input set must be the last of the stream: ZGLUE_OK from deflate says the
	// output filled up and another step with fresh room is needed.
	int r = s->decompress ? inflate(&s->z, Z_SYNC_FLUSH) : deflate(&s->z, Z_FINISH);
	switch (r) {
	case Z_OK:
		return ZGLUE_OK;
	case Z_STREAM_END:
		return ZGLUE_STREAM_END;
	case Z_BUF_ERROR:
		return ZGLUE_BUF_ERROR;
	}
	return ZGLUE_ERROR;
}

int
zglue_reset(zglue_stream *s)
{
	return inflateReset(&s->z) == Z_OK ? ZGLUE_OK : ZGLUE_ERROR;
}

int
zglue_finish(zglue_stream *s)
{
	switch (inflate(&s->z, Z_FINISH)) {
	case Z_OK:
		return ZGLUE_OK;
	case Z_STREAM_END:
		return ZGLUE_STREAM_END;
	case Z_BUF_ERROR:
		return ZGLUE_BUF_ERROR;
	}
	return ZGLUE_ERROR;
}

const char *zglue_msg(const zglue_stream *s) { return s->z.msg; }
uint32_t zglue_avail_in(const zglue_stream *s) { return s->z.avail_in; }
uint32_t zglue_avail_out(const zglue_stream *s) { return s->z.avail_out; }
uint32_t zglue_total_out(const zglue_stream *s) { return (uint32_t)s->z.total_out; }

void
zglue_end(zglue_stream *s)
{
	// zlib's state hangs off the z_stream inside s, so it has to go before s itself.
	if (s->decompress)
		inflateEnd(&s->z);
	else
		deflateEnd(&s->z);
	s->free_fn(s->opaque, s);
}

uint32_t
zglue_crc32(uint32_t crc, const uint8_t *p, uint32_t n)
{
	return (uint32_t)crc32(crc, p, n);
}

int
zglue_deflate(zglue_stream *s, int flush)
{
	return deflate(&s->z, flush == 2 ? Z_SYNC_FLUSH : Z_NO_FLUSH);
}

int
zglue_inflate(zglue_stream *s, int flush)
{
	// Unlike zglue_step, hands back zlib's own code, so values outside the ZGLUE_ set, such as
	// Z_DATA_ERROR, can reach the caller.
	return inflate(&s->z, flush == 2 ? Z_SYNC_FLUSH : Z_NO_FLUSH);
}

int
zglue_restart(zglue_stream *s)
{
	return (s->decompress ? inflateReset(&s->z) : deflateReset(&s->z)) == Z_OK ? ZGLUE_OK
										: ZGLUE_ERROR;
}

int
zglue_inflate_incomp(zglue_stream *s, const uint8_t *p, uint32_t n, int window_bits)
{
	// window_bits must be positive here, since it is a shift count; 15 gives a 32768-byte window.
	const uint32_t wsize = 1u << window_bits;
	uint8_t *win = (uint8_t *)s->z.zalloc(s->z.opaque, 1, 2 * wsize);
	if (win == nullptr)
		return Z_MEM_ERROR;
	uInt have = 0;
	int r = inflateGetDictionary(&s->z, win, &have);
	if (r == Z_OK) {
		// Keep the newest window's worth of history and the new bytes.
		uint32_t keep = have;
		const uint8_t *src = p;
		uint32_t add = n;
		if (add >= wsize) {
			src = p + (add - wsize);
			add = wsize;
			keep = 0;
		} else if (keep + add > wsize) {
			// With a 32768-byte window, 32768 bytes of history and 100 new ones, drop is 100: the
			// oldest 100 go, keep becomes 32668 and the total is again 32768.
			const uint32_t drop = keep + add - wsize;
			// Source and target overlap; copying upwards reads each byte before it is overwritten.
			for (uint32_t i = 0; i + drop < keep; i++)
				win[i] = win[i + drop];
			keep -= drop;
		}
		for (uint32_t i = 0; i < add; i++)
			win[keep + i] = src[i];
		r = inflateSetDictionary(&s->z, win, keep + add);
	}
	s->z.zfree(s->z.opaque, win);
	return r;
}

}
