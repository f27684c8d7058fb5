// GHASH and the GCM tag over AES, for AES-GCM and AES-GMAC.
#ifndef _OPENCRYPTO_GMAC_H_
#define _OPENCRYPTO_GMAC_H_

#include "crypto/rijndael/rijndael.h"

constexpr int GMAC_BLOCK_LEN = 16;
constexpr int GMAC_DIGEST_LEN = 16;

typedef struct _GHASH_CTX {
	uint32_t H[4];	// hash subkey
	uint32_t S[4];	// running state
	uint32_t Z[4];	// state between calls
} GHASH_CTX;

typedef struct _AES_GMAC_CTX {
	GHASH_CTX ghash;
	uint32_t K[4 * (RIJNDAEL_MAXNR + 1)];
	uint8_t	J[GMAC_BLOCK_LEN];	// salt, IV, counter
	int	rounds;
} AES_GMAC_CTX;
static_assert(sizeof(AES_GMAC_CTX) == 308);

void	ghash_gfmul(const uint32_t *H, const uint32_t *X, uint32_t *result);
void	ghash_update(GHASH_CTX *, const uint8_t *, size_t);

void	AES_GMAC_Init(AES_GMAC_CTX *);
void	AES_GMAC_Setkey(AES_GMAC_CTX *, const uint8_t *, uint16_t);
void	AES_GMAC_Reinit(AES_GMAC_CTX *, const uint8_t *, uint16_t);
int	AES_GMAC_Update(AES_GMAC_CTX *, const uint8_t *, uint16_t);
void	AES_GMAC_Final(uint8_t[GMAC_DIGEST_LEN], AES_GMAC_CTX *);

#endif
