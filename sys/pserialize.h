#ifndef _SYS_PSERIALIZE_H_
#define _SYS_PSERIALIZE_H_

// Passive serialisation: lock-free readers (soft interrupts blocked, no
// sleeping), and a writer's wait until no reader can still see what it
// unlinked.

#include "sys/types.h"

typedef struct pserialize *pserialize_t;

void	pserialize_init(void);
pserialize_t pserialize_create(void);
void	pserialize_destroy(pserialize_t);
int	pserialize_read_enter(void);
void	pserialize_read_exit(int);
void	pserialize_perform(pserialize_t);
void	pserialize_switchpoint(void);

#endif
