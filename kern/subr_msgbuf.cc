// The message buffer: the ring of logged characters that survives a warm
// reboot.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/msgbuf.h"
#include "kern/subr_log.h"

struct kern_msgbuf *msgbufp;
int msgbufenabled;
int msgbufmapped;

void
initmsgbuf(void *bf, size_t bufsize)
{
	if (bufsize < MSGBUF_HDRSIZE + 4)
		return;
	struct kern_msgbuf *mbp = (struct kern_msgbuf *)bf;
	int32_t size = (int32_t)(bufsize - MSGBUF_HDRSIZE);

	// A record of the same size with sane indexes is the previous boot's.
	if (mbp->msg_magic != MSG_MAGIC || mbp->msg_bufs != size ||
	    mbp->msg_bufx < 0 || mbp->msg_bufx >= size ||
	    mbp->msg_bufr < 0 || mbp->msg_bufr >= size) {
		memset(bf, 0, bufsize);
		mbp->msg_magic = MSG_MAGIC;
		mbp->msg_bufs = size;
	}
	msgbufp = mbp;
	msgbufenabled = 1;
	msgbufmapped = 1;
}

void
logputchar(int c)
{
	log_lock_enter();
	struct kern_msgbuf *mbp = msgbufp;
	if (msgbufenabled) {
		if (mbp->msg_magic != MSG_MAGIC) {
			// Clobbered: leave it alone from now on.
			msgbufenabled = 0;
		} else {
			mbp->msg_bufc[mbp->msg_bufx++] = (char)c;
			if (mbp->msg_bufx < 0 || mbp->msg_bufx >= mbp->msg_bufs)
				mbp->msg_bufx = 0;
			if (mbp->msg_bufx == mbp->msg_bufr) {
				if (++mbp->msg_bufr >= mbp->msg_bufs)
					mbp->msg_bufr = 0;
			}
		}
	}
	log_lock_exit();
}

int
msgbuf_unread(const struct kern_msgbuf *mbp)
{
	int n = mbp->msg_bufx - mbp->msg_bufr;
	if (n < 0)
		n += mbp->msg_bufs;
	return n;
}
