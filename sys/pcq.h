#ifndef _SYS_PCQ_H_
#define _SYS_PCQ_H_

// Producer/consumer queue: a fixed ring of pointers with any number of
// lock-free producers and one consumer. n slots hold n - 1 items.

#include "sys/types.h"
#include "sys/kmem.h"

typedef struct pcq pcq_t;

pcq_t	*pcq_create(size_t, km_flag_t);
void	pcq_destroy(pcq_t *);
size_t	pcq_maxitems(pcq_t *);
bool	pcq_put(pcq_t *, void *);
void	*pcq_get(pcq_t *);
void	*pcq_peek(pcq_t *);

#endif
