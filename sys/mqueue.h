// Message queues: the debugger's listing.
#ifndef _SYS_MQUEUE_H_
#define _SYS_MQUEUE_H_

void	mqueue_print_list(void (*)(const char *, ...));

#endif
