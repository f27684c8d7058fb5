// Camellia: 128-bit blocks, 128-, 192- and 256-bit keys.
#ifndef _CRYPTO_CAMELLIA_CAMELLIA_H_
#define _CRYPTO_CAMELLIA_CAMELLIA_H_

#include "sys/types.h"

// Offers Camellia at three levels. The context calls keep the key size next to the subkeys, the
// Camellia_ calls take size and table separately, and the lower-case size-specific routines work
// on bare word arrays. At each level the table must be set up before blocks are processed, with
// the same key size.
constexpr int CAMELLIA_BLOCK_SIZE = 16;
// 34 subkeys of two words, as the 256-bit layout needs; a 128-bit key fills just the first 52
// words.
constexpr int CAMELLIA_TABLE_WORD_LEN = 68;
typedef uint32_t KEY_TABLE_TYPE[CAMELLIA_TABLE_WORD_LEN];

typedef struct {
	int	bits;
	KEY_TABLE_TYPE subkey;
} camellia_ctx;
static_assert(sizeof(camellia_ctx) == 276);

extern const uint32_t camellia_sp1110[256];
extern const uint32_t camellia_sp0222[256];
extern const uint32_t camellia_sp3033[256];
extern const uint32_t camellia_sp4404[256];

void	camellia_set_key(camellia_ctx *, const u_char *, int bits);
void	camellia_encrypt(const camellia_ctx *, const u_char *, u_char *);
void	camellia_decrypt(const camellia_ctx *, const u_char *, u_char *);

void	Camellia_Ekeygen(int keyBitLength, const unsigned char *rawKey, KEY_TABLE_TYPE);
void	Camellia_EncryptBlock(int keyBitLength, const unsigned char *plaintext,
	    const KEY_TABLE_TYPE, unsigned char *ciphertext);
void	Camellia_DecryptBlock(int keyBitLength, const unsigned char *ciphertext,
	    const KEY_TABLE_TYPE, unsigned char *plaintext);

void	camellia_setup128(const unsigned char *key, uint32_t *subkey);
// Builds the 256-bit layout, so its table goes with camellia_encrypt256 and camellia_decrypt256.
void	camellia_setup192(const unsigned char *key, uint32_t *subkey);
void	camellia_setup256(const unsigned char *key, uint32_t *subkey);
void	camellia_encrypt128(const uint32_t *subkey, uint32_t *io);
void	camellia_decrypt128(const uint32_t *subkey, uint32_t *io);
void	camellia_encrypt256(const uint32_t *subkey, uint32_t *io);
void	camellia_decrypt256(const uint32_t *subkey, uint32_t *io);

#endif
