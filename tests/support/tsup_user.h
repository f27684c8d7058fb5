// Test support: kernel pages that the MMU reaches at user addresses, for
// system calls whose arguments are user addresses (copyin and copyout walk
// coarse tables of the test's own). The caller brings zeroed kernel pages
// and their physical addresses.
#ifndef _TESTS_SUPPORT_TSUP_USER_H_
#define _TESTS_SUPPORT_TSUP_USER_H_

#include "sys/types.h"

// The page at physical address l2pa becomes the coarse table of uva's
// megabyte, its first-level entry in domain dom (replacing what was there).
void	tsup_user_table(vaddr_t uva, paddr_t l2pa, uint32_t dom);

// The page at physical address pa appears at uva, user read/write, through
// l2, the table of uva's megabyte.
void	tsup_user_page(uint32_t *l2, vaddr_t uva, paddr_t pa);

// uva's megabyte unmapped again.
void	tsup_user_unmap(vaddr_t uva);

// The TLB forgets what it held, after changes.
void	tsup_user_flush(void);

#endif
