#ifndef _SYS_MSGBUF_H_
#define _SYS_MSGBUF_H_

// The kernel message buffer: a ring of logged characters in memory that
// the board reserves at boot, laid out to survive a warm reboot.

#include "sys/types.h"

enum : int32_t { MSG_MAGIC = 0x063061 };

struct kern_msgbuf {
	int32_t	msg_magic;
	int32_t	msg_bufx;	// write index
	int32_t	msg_bufr;	// read index
	int32_t	msg_bufs;	// size of msg_bufc
	char	msg_bufc[1];	// the ring (msg_bufs bytes)
};
static_assert(offsetof(struct kern_msgbuf, msg_bufx) == 4);
static_assert(offsetof(struct kern_msgbuf, msg_bufr) == 8);
static_assert(offsetof(struct kern_msgbuf, msg_bufs) == 12);
static_assert(offsetof(struct kern_msgbuf, msg_bufc) == 16);

// Bytes of the record in front of the ring.
inline constexpr size_t MSGBUF_HDRSIZE = offsetof(struct kern_msgbuf, msg_bufc);

extern struct kern_msgbuf *msgbufp;
extern int msgbufenabled;
extern int msgbufmapped;
extern int log_open;		// the log device has its reader

void	initmsgbuf(void *, size_t);
void	logputchar(int);
void	loginit(void);
void	logwakeup(void);
// Unread bytes in the ring.
int	msgbuf_unread(const struct kern_msgbuf *);

#endif
