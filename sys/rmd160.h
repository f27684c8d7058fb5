/*
 * Hashes a message fed in pieces: RMD160Init, then RMD160Update for each piece, then RMD160Final
 * for the digest.
 */
#ifndef _SYS_RMD160_H_
#define _SYS_RMD160_H_

#include "sys/types.h"

constexpr size_t RMD160_DIGEST_LENGTH = 20;
constexpr size_t RMD160_BLOCK_LENGTH = 64;

typedef struct {
	// Five 32-bit words match the 20-byte digest.
	uint32_t state[5];
	uint64_t count;		// bits
	uint8_t	buffer[RMD160_BLOCK_LENGTH];
} RMD160_CTX;

void	RMD160Init(RMD160_CTX *);
void	RMD160Update(RMD160_CTX *, const uint8_t *, size_t);
void	RMD160Transform(uint32_t[5], const uint8_t[64]);
void	RMD160Final(uint8_t[RMD160_DIGEST_LENGTH], RMD160_CTX *);

#endif
