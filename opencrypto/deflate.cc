// Deflate and gzip: output gathered in geometrically growing buffers, then
// handed out as one.

#include "opencrypto/deflate.h"
#include "opencrypto/xform.h"
#include "opencrypto/cryptodev.h"
#include "opencrypto/zlib/zlib_glue.h"
#include "sys/systm.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"

// Compresses or expands a whole buffer in one call, as raw Deflate or with a gzip header and
// trailer. Both entry points estimate the output size, open a stream and let zrun step it, while
// zbufs_add supplies a buffer twice as large whenever the last one is full. The pieces are then
// joined into one allocation for the caller, though deflate_global hands over a lone buffer as it
// is. A failure while running ends the stream, frees the buffers and returns 0.
const uint8_t gzip_header[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};

void *
ocf_zalloc(void *, unsigned items, unsigned size)
{
	// The division avoids a product that wraps in 32 bits: with size 16, up to 268435455 items
	// pass.
	if (size != 0 && items > 0xffffffffu / size)
		return nullptr;
	return malloc((unsigned long)items * size, M_CRYPTO_DATA, M_NOWAIT);
}

void
ocf_zfree(void *, void *addr)
{
	free(addr, M_CRYPTO_DATA);
}

namespace {

// The first n entries of buf are owned allocations; size is the capacity of each, not the bytes
// written.
struct zbufs {
	uint8_t	*buf[ZBUF];
	uint32_t size[ZBUF];
	uint32_t n;
};

void
zbufs_free(zbufs *z)
{
	for (uint32_t i = 0; i < z->n; i++)
		free(z->buf[i], M_CRYPTO_DATA);
	z->n = 0;
}

bool
zbufs_add(zbufs *z, uint32_t size, zglue_stream *s)
{
	// These limits also bound the total: doubling from 100 stops after ten buffers, the last of
	// 51200 bytes, with 102300 in all.
	if (z->n == ZBUF || size > DEFLATE_MAX_BUF || size == 0)
		return false;
	uint8_t *b = (uint8_t *)malloc(size, M_CRYPTO_DATA, M_NOWAIT);
	if (b == nullptr)
		return false;
	z->buf[z->n] = b;
	z->size[z->n] = size;
	z->n++;
	zglue_output(s, b, size);
	return true;
}

// Runs the stream to its end into the buffers; false on any failure.
bool
zrun(zglue_stream *s, zbufs *z, int decomp, bool gzip)
{
	for (;;) {
		int r = zglue_step(s);
		if (r == ZGLUE_STREAM_END)
			return true;
		if (decomp) {
			if (r != ZGLUE_OK && r != ZGLUE_BUF_ERROR)
				return false;
			if (r == ZGLUE_BUF_ERROR) {
				// No progress: the data ended early, unless input or
				// output space remain.
				if (zglue_avail_in(s) != 0 && zglue_avail_out(s) != 0)
					return false;
				if (gzip && zglue_avail_out(s) == 0)
					return false;
				if (zglue_avail_out(s) != 0)
					return true;
			}
			if (zglue_avail_in(s) == 0 && zglue_avail_out(s) != 0)
				return true;
		} else if (r != ZGLUE_OK)
			return false;
		// The index z->n - 1 is valid because both callers add the first buffer before the run.
		if (zglue_avail_out(s) == 0 &&
		    !zbufs_add(z, 2 * z->size[z->n - 1], s))
			return false;
	}
}

uint32_t
first_size(uint32_t want)
{
	// Caller-sized: never above the per-buffer limit of the growth.
	if (want > DEFLATE_MAX_BUF)
		want = DEFLATE_MAX_BUF;
	// Zero becomes 1 because zbufs_add refuses an empty buffer.
	return want ? want : 1;
}

} // namespace

uint32_t
deflate_global(uint8_t *data, uint32_t size, int decomp, uint8_t **out, int size_hint)
{
	zbufs z = {};
	zglue_stream *s;
	uint32_t want = size;
	if (decomp) {
		// Guesses a fourfold expansion, saturating rather than wrapping; 1000 input bytes with a
		// hint of 6000 give 6000.
		want = size > 0xffffffffu / 4 ? 0xffffffffu : 4 * size;
		if (size_hint > 0 && (uint32_t)size_hint > want)
			want = size_hint;
	}
	if (zglue_init(&s, decomp, decomp ? window_inflate : window_deflate, ocf_zalloc, ocf_zfree,
	    nullptr) != ZGLUE_OK)
		return 0;
	zglue_input(s, data, size);
	if (!zbufs_add(&z, first_size(want), s) || !zrun(s, &z, decomp, false)) {
		zglue_end(s);
		zbufs_free(&z);
		return 0;
	}
	uint32_t total = zglue_total_out(s);
	zglue_end(s);
	if (z.n == 1) {
		*out = z.buf[0];
		return total;
	}
	uint8_t *res = (uint8_t *)malloc(total ? total : 1, M_CRYPTO_DATA, M_NOWAIT);
	if (res == nullptr) {
		zbufs_free(&z);
		return 0;
	}
	uint32_t off = 0;
	for (uint32_t i = 0; i < z.n; i++) {
		// Only the last buffer can be partly filled: sizes 100 and 200 with a total of 250 copy
		// 100, then 150.
		uint32_t n = total - off < z.size[i] ? total - off : z.size[i];
		memcpy(res + off, z.buf[i], n);
		off += n;
	}
	zbufs_free(&z);
	*out = res;
	return total;
}

uint32_t
gzip_global(uint8_t *data, uint32_t size, int decomp, uint8_t **out)
{
	zbufs z = {};
	zglue_stream *s;
	uint32_t crc = 0, isize = 0, want;
	const uint8_t *in = data;
	uint32_t inlen = size;

	if (decomp) {
		// 19 is the 10-byte header, the 8-byte trailer and at least one byte of data, which the
		// trailer reads below rely on. The header must match byte for byte, so one with optional
		// fields is refused.
		if (size < 19 || memcmp(data, gzip_header, sizeof(gzip_header)) != 0)
			return 0;
		crc = le32dec(data + size - 8);
		isize = le32dec(data + size - 4);
		want = isize;
		in = data + sizeof(gzip_header);
		inlen = size - 18;
	} else {
		want = size;
		crc = zglue_crc32(0, data, size);
	}
	if (zglue_init(&s, decomp, decomp ? window_inflate : window_deflate, ocf_zalloc, ocf_zfree,
	    nullptr) != ZGLUE_OK) {
		printf("deflateInit2() failed\n");
		return 0;
	}
	zglue_input(s, in, inlen);
	if (!zbufs_add(&z, first_size(want), s) || !zrun(s, &z, decomp, true)) {
		zglue_end(s);
		zbufs_free(&z);
		return 0;
	}
	uint32_t total = zglue_total_out(s);
	zglue_end(s);

	uint32_t extra = decomp ? 0 : 18;
	// The sum cannot wrap: doubling sizes capped at 1000000 keep total below 2000000.
	uint8_t *res = (uint8_t *)malloc(total + extra ? total + extra : 1, M_CRYPTO_DATA, M_NOWAIT);
	if (res == nullptr) {
		zbufs_free(&z);
		return 0;
	}
	uint8_t *p = res;
	if (!decomp) {
		memcpy(p, gzip_header, sizeof(gzip_header));
		p += sizeof(gzip_header);
	}
	uint32_t off = 0, ocrc = 0;
	for (uint32_t i = 0; i < z.n; i++) {
		uint32_t n = total - off < z.size[i] ? total - off : z.size[i];
		memcpy(p + off, z.buf[i], n);
		if (decomp)
			ocrc = zglue_crc32(ocrc, z.buf[i], n);
		off += n;
	}
	zbufs_free(&z);
	if (decomp) {
		if (ocrc != crc || total != isize) {
			free(res, M_CRYPTO_DATA);
			return 0;
		}
		*out = res;
		return total;
	}
	le32enc(p + total, crc);
	le32enc(p + total + 4, size);
	*out = res;
	return total + 18;
}
