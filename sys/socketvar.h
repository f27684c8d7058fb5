#ifndef _SYS_SOCKETVAR_H_
#define _SYS_SOCKETVAR_H_

// Socket buffers: queues of records (chains of mbufs linked through
// m_nextpkt) with byte and storage accounting against two limits.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/mutex.h"

struct mbuf;
struct sockaddr;
struct socket;
struct uidinfo;

struct sockbuf {
	void	*sb_sel;	// select/poll and kqueue registrations: with select
	void	*sb_mowner;
	struct socket *sb_so;
	kcondvar_t sb_cv;
	// Zeroed when the buffer is emptied wholesale: from here on.
	u_long	sb_cc;
	u_long	sb_hiwat;
	u_long	sb_mbcnt;
	u_long	sb_mbmax;
	long	sb_lowat;
	struct mbuf *sb_mb;
	struct mbuf *sb_mbtail;
	struct mbuf *sb_lastrecord;
	int	sb_flags;
	int	sb_timo;
	u_long	sb_overflowed;
};

enum : int {
	SB_LOCK = 0x01,
	SB_NOTIFY = 0x04,
	SB_ASYNC = 0x10,
	SB_UPCALL = 0x20,
	SB_NOINTR = 0x40,
	SB_KNOTE = 0x100,
	SB_AUTOSIZE = 0x800,
};

enum : short {
	SS_NOFDREF = 0x0001,
	SS_ISCONNECTED = 0x0002,
	SS_ISCONNECTING = 0x0004,
	SS_ISDISCONNECTING = 0x0008,
	SS_CANTSENDMORE = 0x0010,
	SS_CANTRCVMORE = 0x0020,
	SS_RCVATMARK = 0x0040,
	SS_RESTARTSYS = 0x0100,
	SS_ISCONFIRMING = 0x0200,
	SS_MORETOCOME = 0x0400,
	SS_ISDISCONNECTED = 0x0800,
	SS_NBIO = 0x2000,
};

// The socket record: what the buffers need of it so far.
struct socket {
	kmutex_t *so_lock;
	kcondvar_t so_cv;
	short	so_type;
	short	so_state;
	struct sockbuf so_snd;
	struct sockbuf so_rcv;
	struct uidinfo *so_uidinfo;
};

// The control-message header (user-visible).
struct cmsghdr {
	uint32_t cmsg_len;
	int32_t cmsg_level;
	int32_t cmsg_type;
};
static_assert(sizeof(struct cmsghdr) == 12);
#define CMSG_ALIGN(n)	(((n) + 3) & ~3u)
#define CMSG_SPACE(l)	(sizeof(struct cmsghdr) + CMSG_ALIGN(l))
#define CMSG_LEN(l)	(sizeof(struct cmsghdr) + (l))

extern u_long sb_max_adj;
extern int sock_loan_thresh;

inline long
sbspace(const struct sockbuf *sb)
{
	long a = (long)sb->sb_hiwat - (long)sb->sb_cc;
	long b = (long)sb->sb_mbmax - (long)sb->sb_mbcnt;
	return a < b ? a : b;
}

bool	sb_notify(const struct sockbuf *);
void	sballoc(struct sockbuf *, struct mbuf *);
void	sbfree(struct sockbuf *, struct mbuf *);
int	sb_max_set(u_long);
int	sbreserve(struct sockbuf *, u_long, struct socket *);
void	sbrelease(struct sockbuf *, struct socket *);
int	soreserve(struct socket *, u_long, u_long);
void	sbappend(struct sockbuf *, struct mbuf *);
void	sbappendstream(struct sockbuf *, struct mbuf *);
void	sbappendrecord(struct sockbuf *, struct mbuf *);
int	sbappendaddr(struct sockbuf *, const struct sockaddr *, struct mbuf *, struct mbuf *);
int	sbappendaddrchain(struct sockbuf *, const struct sockaddr *, struct mbuf *);
int	sbappendcontrol(struct sockbuf *, struct mbuf *, struct mbuf *);
void	sbinsertoob(struct sockbuf *, struct mbuf *);
void	sbcompress(struct sockbuf *, struct mbuf *, struct mbuf *);
struct mbuf *sbcreatecontrol(void *, int, int, int);
void	sbdrop(struct sockbuf *, int);
void	sbdroprecord(struct sockbuf *);
void	sbflush(struct sockbuf *);

#endif
