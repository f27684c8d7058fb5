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

#endif
