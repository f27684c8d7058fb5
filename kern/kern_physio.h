// Raw device I/O: transfers straight between a device and user memory.
#ifndef _KERN_KERN_PHYSIO_H_
#define _KERN_KERN_PHYSIO_H_

#include "sys/types.h"
#include "sys/param.h"	// MAXPHYS

struct buf;
struct uio;

int	physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *),
	    struct uio *);
void	minphys(struct buf *);

// The machine's mapping of a transfer's user pages into kernel space.
int	vmapbuf(struct buf *, vsize_t);
void	vunmapbuf(struct buf *, vsize_t);

#endif
