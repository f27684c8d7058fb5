#ifndef _SYS_MD4_H_
#define _SYS_MD4_H_

#include "sys/types.h"

constexpr size_t MD4_DIGEST_LENGTH = 16;
constexpr size_t MD4_BLOCK_LENGTH = 64;

typedef struct {
	uint32_t state[4];
	uint32_t count[2];	// bits: low, high
	uint8_t	buffer[MD4_BLOCK_LENGTH];
} MD4_CTX;

void	MD4Init(MD4_CTX *);
void	MD4Update(MD4_CTX *, const uint8_t *, size_t);
void	MD4Transform(uint32_t[4], const uint8_t[64]);
// The digest buffer must not be null; the context is cleared.
void	MD4Final(uint8_t[MD4_DIGEST_LENGTH], MD4_CTX *);

#endif
