/*
 * Describes a socket as the kernel holds it: its state and lock, the queues of connections on a
 * listener, and one buffer for each direction. File operations, option calls and message calls all
 * work on this one record; outgoing data enters through so_send and incoming data leaves through
 * so_receive. The buffer counters feed sbspace, which tells how much more a buffer may take. The
 * records shared with programs have fixed layouts held by static_asserts, so a change to one of
 * them breaks existing binaries.
 */
#ifndef _SYS_SOCKETVAR_H_
#define _SYS_SOCKETVAR_H_

// Socket buffers: queues of records (chains of mbufs linked through
// m_nextpkt) with byte and storage accounting against two limits.

#include "sys/types.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/select.h"

struct mbuf;
struct sockaddr;
struct socket;
struct uidinfo;
struct protosw;
struct lwp;
struct uio;
struct file;
struct knote;
struct stat;
struct kauth_cred;

// Field order matters. Everything above sb_cc (the registrations, the owner pointers and the
// condition variable) survives a wholesale clearing, while the limits, flags and timeout below it
// are zeroed along with the data pointers. A new field that must outlive such a clearing belongs
// above sb_cc.
struct sockbuf {
	struct selinfo sb_sel;	// select/poll and kqueue registrations
	void	*sb_mowner;
	struct socket *sb_so;
	kcondvar_t sb_cv;
	// Zeroed when the buffer is emptied wholesale: from here on.
	u_long	sb_cc;
	// Limit on sb_cc, the bytes of data held.
	u_long	sb_hiwat;
	u_long	sb_mbcnt;
	// Limit on sb_mbcnt, the storage taken by the mbufs themselves. It is separate from sb_hiwat
	// because many tiny mbufs use much memory while holding few bytes.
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

// Bits of so_state, which is a short. With SS_ISABORTING below, the values in use leave 0x1000 and
// 0x4000 free; 0x8000 does not fit the signed 16-bit type.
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

enum : short {
	// Shares the so_state number space and fills the gap between 0x0040 and 0x0100, so it can be
	// set beside the other bits.
	SS_ISABORTING = 0x0080,
};

struct accept_filter;
// What one socket keeps of its accept filter: the filter, the argument pointer for its callback
// and the argument string.
struct so_accf {
	struct accept_filter *so_accept_filter;
	void	*so_accept_filter_arg;
	char	*so_accept_filter_str;
};

TAILQ_HEAD(soqhead, socket);

struct socket {
	// A pointer, not an embedded mutex, so that several sockets can share one lock and solockreset
	// can switch a socket to another. Whoever waited for the old mutex must check that so_lock
	// still names it before relying on it; that is the job of solockretry.
	kmutex_t *so_lock;
	kcondvar_t so_cv;
	short	so_type;
	short	so_options;
	u_short	so_linger;
	short	so_state;
	void	*so_pcb;
	const struct protosw *so_proto;
	// The listener this socket was created from while it still waits to be accepted.
	struct socket *so_head;
	// Says which of the head's two queues, so_q0 or so_q, holds this socket. so_qe is a single
	// link, so a socket can be on only one of them at a time and must be removed before it is
	// moved.
	struct soqhead *so_onq;
	// On a listener, connections still being set up; so_q holds those ready to be accepted.
	// so_q0len and so_qlen count them and have to change together with the queues.
	struct soqhead so_q0;
	struct soqhead so_q;
	TAILQ_ENTRY(socket) so_qe;
	short	so_q0len;
	short	so_qlen;
	short	so_qlimit;
	short	so_timeo;
	u_short	so_error;
	u_short	so_aborting;
	pid_t	so_pgid;
	u_long	so_oobmark;
	struct sockbuf so_snd;
	struct sockbuf so_rcv;
	// Has the same signature as an accept filter's accf_callback, so a filter's callback can be
	// installed here, with so_upcallarg as its second argument.
	void	(*so_upcall)(struct socket *, void *, int, int);
	void	*so_upcallarg;
	// Same signature as sosend; so_receive likewise matches soreceive. Going through these
	// pointers lets a socket use a different transfer routine.
	int	(*so_send)(struct socket *, struct sockaddr *, struct uio *, struct mbuf *,
		    struct mbuf *, int, struct lwp *);
	int	(*so_receive)(struct socket *, struct mbuf **, struct uio *, struct mbuf **,
		    struct mbuf **, int *);
	void	*so_mowner;
	struct uidinfo *so_uidinfo;
	gid_t	so_egid;
	pid_t	so_cpid;
	struct so_accf *so_accf;
	struct kauth_cred *so_cred;
};

// Socket-level options (level SOL_SOCKET) and the option flags of so_options.
constexpr int SOL_SOCKET = 0xffff;
// Two kinds of value share this list. Those up to SO_TIMESTAMP that are single bits can be kept in
// so_options; the run from 0x1001 to 0x100c is plain numbers and must be compared whole. For
// example, SO_SNDBUF (0x1001) would test true against both SO_ACCEPTFILTER (0x1000) and SO_DEBUG
// (0x0001).
enum : int {
	SO_DEBUG = 0x0001, SO_ACCEPTCONN = 0x0002, SO_REUSEADDR = 0x0004, SO_KEEPALIVE = 0x0008,
	SO_DONTROUTE = 0x0010, SO_BROADCAST = 0x0020, SO_USELOOPBACK = 0x0040, SO_LINGER = 0x0080,
	SO_OOBINLINE = 0x0100, SO_REUSEPORT = 0x0200, SO_OTIMESTAMP = 0x0400,
	SO_NOSIGPIPE = 0x0800, SO_ACCEPTFILTER = 0x1000, SO_TIMESTAMP = 0x2000,
	SO_SNDBUF = 0x1001, SO_RCVBUF = 0x1002, SO_SNDLOWAT = 0x1003, SO_RCVLOWAT = 0x1004,
	SO_OSNDTIMEO = 0x1005, SO_ORCVTIMEO = 0x1006, SO_ERROR = 0x1007, SO_TYPE = 0x1008,
	SO_OVERFLOWED = 0x1009, SO_NOHEADER = 0x100a, SO_SNDTIMEO = 0x100b, SO_RCVTIMEO = 0x100c,
};
constexpr int SCM_RIGHTS = 1, SCM_OTIMESTAMP = 2, SCM_CREDS = 4, SCM_TIMESTAMP = 8;

// Socket types' flag bits.
constexpr int SOCK_CLOEXEC = 0x10000000, SOCK_NONBLOCK = 0x20000000,
    SOCK_NOSIGPIPE = 0x40000000, SOCK_FLAGS_MASK = 0xf0000000;

// Message flags of send and receive.
enum : int {
	MSG_OOB = 0x1, MSG_PEEK = 0x2, MSG_DONTROUTE = 0x4, MSG_EOR = 0x8, MSG_TRUNC = 0x10,
	MSG_CTRUNC = 0x20, MSG_WAITALL = 0x40, MSG_DONTWAIT = 0x80, MSG_NOSIGNAL = 0x400,
	MSG_CMSG_CLOEXEC = 0x800, MSG_NBIO = 0x1000,
	// Masking with this keeps the low 24 bits. The four flags after it start at 0x01000000, so the
	// mask strips them from a program's flags and only kernel code can set them.
	MSG_USERFLAGS = 0x00ffffff, MSG_NAMEMBUF = 0x01000000, MSG_CONTROLMBUF = 0x02000000,
	MSG_IOVUSRSPACE = 0x04000000, MSG_LENUSRSPACE = 0x08000000,
};

// The message header as user programs lay it out (32-bit words).
struct msghdr {
	// User addresses are stored as 32-bit numbers, not pointers, so the size stays 28 bytes
	// whatever the kernel's pointer width.
	uint32_t msg_name;
	uint32_t msg_namelen;
	uint32_t msg_iov;
	int32_t	msg_iovlen;
	uint32_t msg_control;
	uint32_t msg_controllen;
	int32_t	msg_flags;
};
static_assert(sizeof(struct msghdr) == 28);

// The linger record of SO_LINGER and the two time layouts of the timeouts.
struct linger {
	int32_t	l_onoff;
	int32_t	l_linger;
};
static_assert(sizeof(struct linger) == 8);
// Packed to 4-byte alignment: with a 64-bit tv_sec aligned to 8, the record would be padded from
// 12 to 16 bytes and no longer match what programs pass.
struct sotimeval {
	int64_t	tv_sec;
	int32_t	tv_usec;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct sotimeval) == 12);
struct sotimeval50 {
	int32_t	tv_sec;
	int32_t	tv_usec;
};
static_assert(sizeof(struct sotimeval50) == 8);

// The option container of setsockopt and getsockopt.
struct sockopt {
	int	sopt_level;
	int	sopt_name;
	size_t	sopt_size;
	void	*sopt_data;
	// Four bytes, enough to hold an int-sized value inside the container itself.
	uint8_t	sopt_buf[4];
};

extern kmutex_t *softnet_lock;
extern int somaxconn;
extern int somaxkva;
extern const struct fileops socketops;

// Lock discipline.
void	solock(struct socket *);
void	sounlock(struct socket *);
bool	solocked(const struct socket *);
// Takes two sockets because an operation on a connected pair needs both covered by the lock.
bool	solocked2(const struct socket *, const struct socket *);
void	solockretry(struct socket *, kmutex_t *);
void	solockreset(struct socket *, kmutex_t *);
void	sosetlock(struct socket *);

// Waiting, wake-ups and connection state.
int	sbwait(struct sockbuf *);
int	sblock(struct sockbuf *, int);
void	sbunlock(struct sockbuf *);
int	sowait(struct socket *, bool, int);
void	sowakeup(struct socket *, struct sockbuf *, int);
void	sorwakeup(struct socket *);
void	sowwakeup(struct socket *);
void	sohasoutofband(struct socket *);
void	soisconnecting(struct socket *);
void	soisconnected(struct socket *);
void	soisdisconnecting(struct socket *);
void	soisdisconnected(struct socket *);
void	socantsendmore(struct socket *);
void	socantrcvmore(struct socket *);
void	soqinsque(struct socket *, struct socket *, int);
int	soqremque(struct socket *, int);
struct socket *sonewconn(struct socket *, int);

// Life cycle.
struct socket *soget(bool);
void	soput(struct socket *);
int	socreate(int, struct socket **, int, int, struct lwp *, struct socket *);
int	fsocreate(int, struct socket **, int, int, struct lwp *, int *);
int	sofamily(const struct socket *);
struct mbuf *getsombuf(struct socket *, int);
int	sobind(struct socket *, struct mbuf *, struct lwp *);
int	solisten(struct socket *, int, struct lwp *);
int	soaccept(struct socket *, struct mbuf *);
int	soconnect(struct socket *, struct mbuf *, struct lwp *);
int	soconnect2(struct socket *, struct socket *);
int	sodisconnect(struct socket *);
int	soshutdown(struct socket *, int);
void	sorflush(struct socket *);
void	sorestart(struct socket *);
int	soabort(struct socket *);
void	sofree(struct socket *);
int	soclose(struct socket *);

// Options.
void	sockopt_init(struct sockopt *, int, int, size_t);
// Call once for each sockopt_init, on error paths too, so that storage behind sopt_data is not
// leaked.
void	sockopt_destroy(struct sockopt *);
int	sockopt_set(struct sockopt *, const void *, size_t);
int	sockopt_setint(struct sockopt *, int);
int	sockopt_get(const struct sockopt *, void *, size_t);
int	sockopt_getint(const struct sockopt *, int *);
int	sockopt_setmbuf(struct sockopt *, struct mbuf *);
struct mbuf *sockopt_getmbuf(const struct sockopt *);
int	sosetopt(struct socket *, struct sockopt *);
int	sogetopt(struct socket *, struct sockopt *);
int	so_setsockopt(struct lwp *, struct socket *, int, int, const void *, size_t);

// Data transfer.
int	sosend(struct socket *, struct sockaddr *, struct uio *, struct mbuf *, struct mbuf *,
	    int, struct lwp *);
int	soreceive(struct socket *, struct mbuf **, struct uio *, struct mbuf **, struct mbuf **,
	    int *);
void	soloanfree(struct mbuf *, void *, size_t, void *);
// Kernel virtual space for loaned pages, within the sockets' budget (0
// when interrupted or none is left), and its return.
vaddr_t	sokvaalloc(vaddr_t, vsize_t);
void	sokvafree(vaddr_t, vsize_t);
// Test hook: sees each chain sosend hands to its protocol.
extern void (*sosend_hook)(struct socket *, struct mbuf *);

// Readiness.
int	sopoll(struct socket *, int);
// Wait in the kernel until the socket answers one of the events, the time
// (null: none) runs out or a signal arrives.
int	pollsock(struct socket *, const struct timespec *, int);
int	soo_kqfilter(struct file *, struct knote *);

// Socket file operations.
int	soo_read(struct file *, off_t *, struct uio *, struct kauth_cred *, int);
int	soo_write(struct file *, off_t *, struct uio *, struct kauth_cred *, int);
int	soo_ioctl(struct file *, u_long, void *);
int	soo_fcntl(struct file *, u_int, void *);
int	soo_poll(struct file *, int);
int	soo_stat(struct file *, struct stat *);
int	soo_close(struct file *);
void	soo_restart(struct file *);

// Accept filters.
struct accept_filter {
	char	accf_name[16];
	void	(*accf_callback)(struct socket *, void *, int, int);
	void	*(*accf_create)(struct socket *, char *);
	void	(*accf_destroy)(struct socket *);
	SLIST_ENTRY(accept_filter) accf_next;
	// Counts users of the filter; its code and record must stay in place while a socket still
	// refers to them.
	u_int	accf_refcnt;
};
// The record a program passes to choose a filter: a 16-byte name and 240 bytes of argument, 256 in
// all. Both are fixed arrays, so a string in them has to leave room for its terminating null.
struct accept_filter_arg {
	char	af_name[16];
	char	af_arg[256 - 16];
};
static_assert(sizeof(struct accept_filter_arg) == 256);
void	accept_filter_init(void);
int	accept_filt_add(struct accept_filter *);
int	accept_filt_del(struct accept_filter *);
struct accept_filter *accept_filt_get(char *);
int	accept_filt_setopt(struct socket *, const struct sockopt *);
int	accept_filt_getopt(struct socket *, struct sockopt *);
int	accept_filt_clear(struct socket *);

// The control-message header (user-visible).
struct cmsghdr {
	uint32_t cmsg_len;
	int32_t cmsg_level;
	int32_t cmsg_type;
};
static_assert(sizeof(struct cmsghdr) == 12);

// The message calls with the name and control data in packet buffers
// (the old-release calls build them): the send frees both, the receive
// hands them back; control_mbufs_free closes descriptors still in transit.
struct lwp;
struct mbuf;
int	sendmsg_mbufs(struct lwp *, int, struct msghdr *, int, struct mbuf *, struct mbuf *,
	    register_t *);
int	recvmsg_mbufs(struct lwp *, int, struct msghdr *, struct mbuf **, struct mbuf **,
	    register_t *);
void	control_mbufs_free(struct lwp *, struct mbuf *);
// Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8.
#define CMSG_ALIGN(n)	(((n) + 3) & ~3u)
// SPACE is the room a message takes in the buffer, padding included; LEN is the value for
// cmsg_len, without the trailing padding. For 5 bytes of data they give 12 + 8 = 20 and 12 + 5 =
// 17.
#define CMSG_SPACE(l)	(sizeof(struct cmsghdr) + CMSG_ALIGN(l))
#define CMSG_LEN(l)	(sizeof(struct cmsghdr) + (l))

extern u_long sb_max_adj;
extern int sock_loan_thresh;

// Room left is the smaller of the byte room and the storage room, since reaching either limit
// fills the buffer.
inline long
sbspace(const struct sockbuf *sb)
{
	// The casts come before the subtraction so that an overfull buffer gives a negative result
	// instead of a huge unsigned one. With sb_hiwat 100 and sb_cc 120 this is -20, so callers
	// should test for a result above zero, not merely for nonzero.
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
