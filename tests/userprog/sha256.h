// SHA-256 (FIPS 180-4) for the freestanding test programs.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct sha256 {
	uint32_t h[8];
	uint64_t len;		// bytes hashed so far
	uint8_t block[64];
	uint32_t used;		// bytes waiting in block
};

void sha256_init(struct sha256 *);
void sha256_update(struct sha256 *, const void *, size_t);
void sha256_final(struct sha256 *, uint8_t digest[32]);
