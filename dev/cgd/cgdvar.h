// The encrypted disk: the configuration record, its ioctls and the cipher
// routine records.
#ifndef _DEV_CGD_CGDVAR_H_
#define _DEV_CGD_CGDVAR_H_

#include "sys/types.h"

struct cgd_ioctl {
	uint32_t ci_disk;	// user address of the component path
	uint32_t ci_flags;
	uint32_t ci_unit;
	uint32_t ci_size;
	uint32_t ci_alg;	// user address of the cipher name
	uint32_t ci_ivmethod;	// user address of the IV-method name
	uint32_t ci_keylen;	// bits
	uint32_t ci_key;	// user address of the key
	int32_t	ci_blocksize;	// bits, -1 for the cipher's default
};
static_assert(sizeof(struct cgd_ioctl) == 36);
static_assert(__builtin_offsetof(struct cgd_ioctl, ci_alg) == 16);
static_assert(__builtin_offsetof(struct cgd_ioctl, ci_blocksize) == 32);

inline constexpr u_long CGDIOCCONFIG = 0xc0244612;
inline constexpr u_long CGDIOCUNCONFIG = 0x80244613;

enum : int { CGD_CIPHER_DECRYPT = 1, CGD_CIPHER_ENCRYPT = 2 };

// A cipher: key schedule from the key (the block size in bits in and
// out), its destruction, and CBC over a run of whole blocks with the
// chaining value updated in place.
struct cryptfuncs {
	void	*(*cf_init)(size_t keylen, const void *key, size_t *blocksize);
	void	(*cf_destroy)(void *);
	void	(*cf_cipher)(void *, void *dst, const void *src, size_t len, uint8_t *iv, int dir);
};

const struct cryptfuncs *cryptfuncs_find(const char *);

// Clears key material; the stores are not optimised away.
inline void
explicit_memset(void *p, int c, size_t n)
{
	volatile uint8_t *q = (volatile uint8_t *)p;
	while (n-- > 0)
		*q++ = (uint8_t)c;
}

#endif
