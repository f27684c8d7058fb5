#ifndef _MISCFS_FIFOFS_FIFO_H_
#define _MISCFS_FIFOFS_FIFO_H_

// Named pipes: a pair of connected local stream sockets behind a FIFO
// vnode, made on its first open and freed on its last close.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/vnode.h"

struct socket;

struct fifoinfo {
	struct socket *fi_readsock;
	struct socket *fi_writesock;
	kcondvar_t fi_rcv;		// "fiford": readers waiting for a writer
	int	fi_readers;
	kcondvar_t fi_wcv;		// "fifowr": writers waiting for a reader
	int	fi_writers;
};

extern vop_t *fifo_vnodeop_p;
extern const struct vnodeopv_desc fifo_vnodeop_opv_desc;

int	fifo_lookup(void *);
int	fifo_open(void *);
int	fifo_close(void *);
int	fifo_read(void *);
int	fifo_write(void *);
int	fifo_ioctl(void *);
int	fifo_poll(void *);
int	fifo_kqfilter(void *);
int	fifo_inactive(void *);
int	fifo_bmap(void *);
int	fifo_print(void *);
int	fifo_pathconf(void *);

#endif
