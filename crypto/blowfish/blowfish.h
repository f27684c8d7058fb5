// Blowfish: 64-bit blocks, 16 rounds, keys of up to 72 bytes.
#ifndef _CRYPTO_BLOWFISH_BLOWFISH_H_
#define _CRYPTO_BLOWFISH_BLOWFISH_H_

#include "sys/types.h"

// Gives the Blowfish key table and its routines. BF_set_key fills a BF_KEY once, and the other
// routines take it as const, so one table serves both directions.
constexpr int BF_ROUNDS = 16;
enum : int { BF_DECRYPT = 0, BF_ENCRYPT = 1 };
typedef uint32_t BF_LONG;

typedef struct bf_key_st {
	BF_LONG	P[BF_ROUNDS + 2];
	// Four 256-entry tables end to end, starting at 0, 256, 512 and 768.
	BF_LONG	S[4 * 256];
} BF_KEY;
static_assert(sizeof(BF_KEY) == 4168);

extern const BF_KEY bf_init;

void	BF_set_key(BF_KEY *, int len, const uint8_t *data);
void	BF_encrypt(BF_LONG *data, const BF_KEY *);
void	BF_decrypt(BF_LONG *data, const BF_KEY *);
void	BF_ecb_encrypt(const uint8_t *in, uint8_t *out, const BF_KEY *, int enc);
void	BF_cbc_encrypt(const uint8_t *in, uint8_t *out, long length, const BF_KEY *,
	    uint8_t *ivec, int enc);

#endif
