#ifndef _SYS_HASH_H_
#define _SYS_HASH_H_

// Hash tables: bucket arrays of a power-of-two count; the caller gets the
// mask (count - 1).

#include "sys/types.h"

enum : int {
	HASH_LIST = 0,
	HASH_SLIST = 1,
	HASH_TAILQ = 2,
};

void	*hashinit(u_int, int, bool, u_long *);
void	hashdone(void *, int, u_long);

// The string hash of directory hashes: h = h * 33 + byte from 5381, then
// folded; stops at a NUL or after len bytes.
constexpr uint32_t HASH32_STR_INIT = 5381;
inline uint32_t
hash32_strn(const void *buf, size_t len, uint32_t h)
{
	const uint8_t *s = (const uint8_t *)buf;
	for (; len > 0 && *s != 0; len--)
		h = h * 33 + *s++;
	return h + (h >> 5);
}

#endif
