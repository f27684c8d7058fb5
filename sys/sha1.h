#ifndef _SYS_SHA1_H_
#define _SYS_SHA1_H_

#include "sys/types.h"

constexpr size_t SHA1_DIGEST_LENGTH = 20;
constexpr size_t SHA1_BLOCK_LENGTH = 64;

typedef struct {
	uint32_t state[5];
	uint32_t count[2];	// bits: low, high
	uint8_t	buffer[SHA1_BLOCK_LENGTH];
} SHA1_CTX;

void	SHA1Init(SHA1_CTX *);
void	SHA1Update(SHA1_CTX *, const uint8_t *, size_t);
void	SHA1Transform(uint32_t[5], const uint8_t[64]);
// Leaves the context in its padded state.
void	SHA1Final(uint8_t[SHA1_DIGEST_LENGTH], SHA1_CTX *);

#endif
