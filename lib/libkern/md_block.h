#ifndef _LIB_LIBKERN_MD_BLOCK_H_
#define _LIB_LIBKERN_MD_BLOCK_H_

#include "sys/types.h"

// The 64-byte block feeding shared by MD4, MD5 and SHA-1: adds
// len bytes to the 64-bit bit count (count[0] low word), completes and
// compresses a partly filled buffer, compresses whole blocks straight from
// the data and keeps the tail in the buffer.
typedef void md_block_transform_t(uint32_t *state, const uint8_t block[64]);

void	md_block_update(uint32_t count[2], uint32_t *state, uint8_t buffer[64],
	    const uint8_t *data, size_t len, md_block_transform_t *transform);

// Appends the 0x80 pad and the 64-bit bit count (little- or big-endian)
// that end the message, leaving the final state.
void	md_block_pad(uint32_t count[2], uint32_t *state, uint8_t buffer[64],
	    md_block_transform_t *transform, bool big_endian);

#endif
