// The kernel message buffer's unread text, for tests that look for what
// the kernel logged.
#ifndef _TESTS_SUPPORT_TSUP_MSGBUF_H_
#define _TESTS_SUPPORT_TSUP_MSGBUF_H_

#include "sys/types.h"
#include "sys/msgbuf.h"
#include "lib/libkern/libkern.h"

// Copies up to max - 1 bytes of it into out, NUL-terminated; their count.
inline int
tsup_msgbuf_text(char *out, int max)
{
	const struct kern_msgbuf *mbp = msgbufp;
	int n = 0;
	for (int i = mbp->msg_bufr; i != mbp->msg_bufx && n < max - 1;
	    i = (i + 1) % mbp->msg_bufs)
		out[n++] = mbp->msg_bufc[i];
	out[n] = '\0';
	return n;
}

// Whether want is in it (buffers of the tests are a few KiB at most).
inline bool
tsup_msgbuf_has(const char *want)
{
	static char out[8192];
	tsup_msgbuf_text(out, (int)sizeof(out));
	return strstr(out, want) != nullptr;
}

#endif
