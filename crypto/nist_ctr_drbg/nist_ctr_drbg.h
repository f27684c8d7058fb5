// CTR_DRBG with AES-128 and the derivation function. The state belongs to
// the caller.
#ifndef _CRYPTO_NIST_CTR_DRBG_NIST_CTR_DRBG_H_
#define _CRYPTO_NIST_CTR_DRBG_NIST_CTR_DRBG_H_

#include "crypto/rijndael/rijndael.h"

constexpr int NIST_BLOCK_OUTLEN_BYTES = 16;
constexpr int NIST_KEYLEN_BYTES = 16;
constexpr int NIST_SEEDLEN_BYTES = NIST_BLOCK_OUTLEN_BYTES + NIST_KEYLEN_BYTES;
constexpr uint32_t NIST_CTR_DRBG_RESEED_INTERVAL = 0x7ffffffe;

typedef struct {
	uint32_t reseed_counter;	// first, so callers may read and set it
	rijndael_ctx ctx;
	uint32_t pad;
	uint8_t	V[NIST_BLOCK_OUTLEN_BYTES];
} NIST_CTR_DRBG;
static_assert(sizeof(NIST_CTR_DRBG) == 512);

int	nist_ctr_initialize(void);
int	nist_ctr_drbg_instantiate(NIST_CTR_DRBG *, const void *entropy, int entropylen,
	    const void *nonce, int noncelen, const void *pers, int perslen);
int	nist_ctr_drbg_reseed(NIST_CTR_DRBG *, const void *entropy, int entropylen,
	    const void *add, int addlen);
int	nist_ctr_drbg_generate(NIST_CTR_DRBG *, void *out, int outlen, const void *add,
	    int addlen);
int	nist_ctr_drbg_destroy(NIST_CTR_DRBG *);

#endif
