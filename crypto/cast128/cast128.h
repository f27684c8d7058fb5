// CAST-128: 64-bit blocks, keys of 40 to 128 bits, 12 or 16 rounds.
#ifndef _CRYPTO_CAST128_CAST128_H_
#define _CRYPTO_CAST128_CAST128_H_

#include "sys/types.h"

// The 16 masking subkeys, then the 16 rotation subkeys, in round order.
struct cast_key {
	uint32_t xkey[32];
	int rounds;
};
static_assert(sizeof(struct cast_key) == 132);

extern const uint32_t cast_sbox1[256], cast_sbox2[256], cast_sbox3[256], cast_sbox4[256];
extern const uint32_t cast_sbox5[256], cast_sbox6[256], cast_sbox7[256], cast_sbox8[256];

// Key bytes past 16 are ignored; a shorter key is zero-extended.
void	cast128_setkey(struct cast_key *key, const uint8_t *rawkey, int keybytes);
void	cast128_encrypt(const struct cast_key *key, const uint8_t *in, uint8_t *out);
void	cast128_decrypt(const struct cast_key *key, const uint8_t *in, uint8_t *out);

#endif
