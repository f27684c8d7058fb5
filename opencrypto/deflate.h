// One-shot Deflate and gzip over whole buffers.
#ifndef _OPENCRYPTO_DEFLATE_H_
#define _OPENCRYPTO_DEFLATE_H_

#include "sys/types.h"

constexpr int window_inflate = -15;
constexpr int window_deflate = -12;
constexpr uint32_t ZBUF = 10;			// output buffers at most
constexpr uint32_t DEFLATE_MAX_BUF = 1000000;	// bytes per output buffer at most

extern const uint8_t gzip_header[10];

// Result length (the result in *out, M_CRYPTO_DATA memory the caller
// frees), or 0 with nothing returned.
uint32_t deflate_global(uint8_t *, uint32_t, int decomp, uint8_t **out, int size_hint);
uint32_t gzip_global(uint8_t *, uint32_t, int decomp, uint8_t **out);

void	*ocf_zalloc(void *, unsigned, unsigned);
void	ocf_zfree(void *, void *);

#endif
