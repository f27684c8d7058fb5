#ifndef _SYS_MQUEUE_H_
#define _SYS_MQUEUE_H_

// The message-queue workers under the send and receive calls of every
// release; a timeout is an absolute real time, or none to wait for ever.

#include "sys/types.h"

struct timespec;

int	mq_send1(int, const char *, size_t, u_int, struct timespec *);
int	mq_recv1(int, char *, size_t, uint32_t *, struct timespec *, ssize_t *);

// The debugger's listing.
void	mqueue_print_list(void (*)(const char *, ...));

#endif
