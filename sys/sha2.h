/*
 * Callers run Init on a context, feed it bytes through any number of Update calls, then take the
 * digest from Final; hashing again needs a fresh Init. Transform is the compression step that
 * folds one block into the running state. The starting values and round constants sit in shared
 * read-only tables.
 */
#ifndef _SYS_SHA2_H_
#define _SYS_SHA2_H_

// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-2) as incremental
// contexts. The final step clears the context.

#include "sys/types.h"
#include "sys/endian.h"

constexpr size_t SHA224_BLOCK_LENGTH = 64;
constexpr size_t SHA224_DIGEST_LENGTH = 28;
constexpr size_t SHA256_BLOCK_LENGTH = 64;
constexpr size_t SHA256_DIGEST_LENGTH = 32;
constexpr size_t SHA384_BLOCK_LENGTH = 128;
constexpr size_t SHA384_DIGEST_LENGTH = 48;
constexpr size_t SHA512_BLOCK_LENGTH = 128;
constexpr size_t SHA512_DIGEST_LENGTH = 64;

typedef struct _SHA256_CTX {
	uint32_t state[8];
	uint64_t bitcount;
	uint8_t	buffer[SHA256_BLOCK_LENGTH];
} SHA256_CTX;
// SHA-224 is SHA-256 with other starting values and a digest cut to 7 of the 8 state words (28 of
// 32 bytes), so one context layout serves both.
typedef SHA256_CTX SHA224_CTX;

typedef struct _SHA512_CTX {
	uint64_t state[8];
	// SHA-512 padding ends in a 128-bit message length, hence two words.
	uint64_t bitcount[2];	// low, high
	uint8_t	buffer[SHA512_BLOCK_LENGTH];
} SHA512_CTX;
typedef SHA512_CTX SHA384_CTX;

int	SHA224_Init(SHA224_CTX *);
int	SHA224_Update(SHA224_CTX *, const uint8_t *, size_t);
void	SHA224_Transform(SHA224_CTX *, const uint32_t *);
int	SHA224_Final(uint8_t *, SHA224_CTX *);

int	SHA256_Init(SHA256_CTX *);
int	SHA256_Update(SHA256_CTX *, const uint8_t *, size_t);
void	SHA256_Transform(SHA256_CTX *, const uint32_t *);
int	SHA256_Final(uint8_t *, SHA256_CTX *);

int	SHA384_Init(SHA384_CTX *);
int	SHA384_Update(SHA384_CTX *, const uint8_t *, size_t);
void	SHA384_Transform(SHA384_CTX *, const uint64_t *);
int	SHA384_Final(uint8_t *, SHA384_CTX *);

int	SHA512_Init(SHA512_CTX *);
int	SHA512_Update(SHA512_CTX *, const uint8_t *, size_t);
void	SHA512_Transform(SHA512_CTX *, const uint64_t *);
int	SHA512_Final(uint8_t *, SHA512_CTX *);

extern const uint32_t sha256_initial_hash_value[8];
extern const uint32_t sha224_initial_hash_value[8];
extern const uint64_t sha512_initial_hash_value[8];
extern const uint64_t sha384_initial_hash_value[8];
extern const uint32_t K256[64];
extern const uint64_t K512[80];

#endif
