// AES-XCBC-MAC: CBC-MAC with the three derived keys.
#ifndef _OPENCRYPTO_XCBC_MAC_H_
#define _OPENCRYPTO_XCBC_MAC_H_

#include "crypto/rijndael/rijndael.h"

// Declares the context of AES-XCBC-MAC and its init, loop and result calls, used in that order.
constexpr int AES_XCBC_MAC_BLOCKLEN = 16;
constexpr int AES_XCBC_MAC_KEYLEN = 16;

typedef struct aesxcbc_ctx {
	uint8_t	e[AES_XCBC_MAC_BLOCKLEN];
	uint8_t	buf[AES_XCBC_MAC_BLOCKLEN];
	// Runs from 0 to 16; 16 is a full block held back until more data or the result call.
	uint32_t buflen;
	uint32_t r_k1s[4 * (RIJNDAEL_MAXNR + 1)];
	uint32_t r_k2s[4 * (RIJNDAEL_MAXNR + 1)];
	uint32_t r_k3s[4 * (RIJNDAEL_MAXNR + 1)];
	int	r_nr;
	uint8_t	k2[AES_XCBC_MAC_BLOCKLEN];
	uint8_t	k3[AES_XCBC_MAC_BLOCKLEN];
} aesxcbc_ctx;
// Three schedules of 240 bytes plus 72 bytes of other fields.
static_assert(sizeof(aesxcbc_ctx) == 792);

int	aes_xcbc_mac_init(void *, const uint8_t *, uint16_t);
int	aes_xcbc_mac_loop(void *, const uint8_t *, uint16_t);
void	aes_xcbc_mac_result(uint8_t *, void *);

#endif
