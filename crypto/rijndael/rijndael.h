// AES (Rijndael with 128-bit blocks): the round-key core, the context layer
// that the software driver, CCMP and the CTR_DRBG use, and the block-and-mode
// layer of the encrypted-disk driver.
#ifndef _CRYPTO_RIJNDAEL_RIJNDAEL_H_
#define _CRYPTO_RIJNDAEL_RIJNDAEL_H_

#include "sys/types.h"

// Declares the AES interface in three layers that share the same round-key format. The core
// functions work on bare word arrays and a round count. rijndael_ctx keeps schedules for both
// directions, so one key setup serves encryption and decryption. keyInstance and cipherInstance
// add a direction, a mode and an IV for work on longer buffers.
constexpr int RIJNDAEL_MAXKC = 256 / 32;
constexpr int RIJNDAEL_MAXKB = 256 / 8;
constexpr int RIJNDAEL_MAXNR = 14;

int	rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
int	rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
void	rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16]);
void	rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]);

typedef struct {
	int	decrypt;	// not used by these routines
	int	Nr;
	// Sized for the longest key: 14 rounds need 15 round keys of 4 words, 60 in all. Shorter keys
	// leave the tail unused.
	uint32_t ek[4 * (RIJNDAEL_MAXNR + 1)];
	uint32_t dk[4 * (RIJNDAEL_MAXNR + 1)];
} rijndael_ctx;
// Two 4-byte ints and two 240-byte schedules.
static_assert(sizeof(rijndael_ctx) == 488);

void	rijndael_set_key(rijndael_ctx *, const u_char *, int);
void	rijndael_decrypt(const rijndael_ctx *, const u_char *, u_char *);
void	rijndael_encrypt(const rijndael_ctx *, const u_char *, u_char *);

// Block-and-mode layer.
enum : int {
	DIR_ENCRYPT = 0,
	DIR_DECRYPT = 1,
	MODE_ECB = 1,
	MODE_CBC = 2,
	MODE_CFB1 = 3,
	// Success is positive and errors are negative, so callers can tell an error from a returned
	// length by its sign.
	RIJNDAEL_TRUE = 1,
	BAD_KEY_DIR = -1,
	BAD_KEY_MAT = -2,
	BAD_KEY_INSTANCE = -3,
	BAD_CIPHER_MODE = -4,
	BAD_CIPHER_STATE = -5,
	BAD_DATA = -8,
};
constexpr int MAX_KEY_SIZE = 64;
constexpr int MAX_IV_SIZE = 16;

typedef struct {
	uint8_t	direction;
	int	keyLen;		// bits
	char	keyMaterial[MAX_KEY_SIZE + 4];
	int	Nr;
	uint32_t rk[4 * (RIJNDAEL_MAXNR + 1)];	// for the key's direction
	uint32_t ek[4 * (RIJNDAEL_MAXNR + 1)];	// always encryption (CFB1)
} keyInstance;
// The direction byte is padded to 4, followed by 4 for keyLen, 68 for the material, 4 for Nr and
// twice 240 for the schedules.
static_assert(sizeof(keyInstance) == 560);

typedef struct {
	uint8_t	IV[MAX_IV_SIZE];
	uint8_t	mode;
} cipherInstance;

int	rijndael_makeKey(keyInstance *, uint8_t direction, int keyLen, const char *keyMaterial);
int	rijndael_cipherInit(cipherInstance *, uint8_t mode, const char *IV);
int	rijndael_blockEncrypt(cipherInstance *, keyInstance *, const uint8_t *input, int inputLen,
	    uint8_t *outBuffer);
int	rijndael_padEncrypt(cipherInstance *, keyInstance *, const uint8_t *input, int inputOctets,
	    uint8_t *outBuffer);
int	rijndael_blockDecrypt(cipherInstance *, keyInstance *, const uint8_t *input, int inputLen,
	    uint8_t *outBuffer);
int	rijndael_padDecrypt(cipherInstance *, keyInstance *, const uint8_t *input, int inputOctets,
	    uint8_t *outBuffer);

#endif
