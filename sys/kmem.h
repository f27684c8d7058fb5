#ifndef _SYS_KMEM_H_
#define _SYS_KMEM_H_

// Variable-sized kernel memory. The caller gives the size again at free.

#include "sys/types.h"

typedef unsigned int km_flag_t;

enum : km_flag_t {
	KM_SLEEP = 0x1,		// may sleep; never fails
	KM_NOSLEEP = 0x2,	// may fail
};

void	*kmem_alloc(size_t, km_flag_t);
void	*kmem_zalloc(size_t, km_flag_t);
void	kmem_free(void *, size_t);
void	*kmem_intr_alloc(size_t, km_flag_t);
void	*kmem_intr_zalloc(size_t, km_flag_t);
void	kmem_intr_free(void *, size_t);
size_t	kmem_roundup_size(size_t);
char	*kmem_asprintf(const char *, ...) __printflike(1, 2);
void	kmem_init(void);

#endif
