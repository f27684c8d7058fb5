#ifndef _SYS_MD5_H_
#define _SYS_MD5_H_

#include "sys/types.h"

constexpr size_t MD5_DIGEST_LENGTH = 16;
constexpr size_t MD5_BLOCK_LENGTH = 64;

typedef struct {
	uint32_t state[4];
	uint32_t count[2];	// bits: low, high
	uint8_t	buffer[MD5_BLOCK_LENGTH];
} MD5_CTX;

void	MD5Init(MD5_CTX *);
void	MD5Update(MD5_CTX *, const uint8_t *, size_t);
void	MD5Transform(uint32_t[4], const uint8_t[64]);
// The digest buffer must not be null; the context is cleared.
void	MD5Final(uint8_t[MD5_DIGEST_LENGTH], MD5_CTX *);

#endif
