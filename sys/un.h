/*
 * Defines the address and peer identity of local sockets, their kernel state, and the record in
 * which they are listed to programs. A control block points to its socket and to the peer it is
 * connected to; blocks sharing a peer are chained from that peer's unp_refs through their own
 * unp_nextref. The user-visible records have fixed-width fields and asserted sizes, while unpcb
 * holds host pointers and stays in the kernel.
 */
#ifndef _SYS_UN_H_
#define _SYS_UN_H_

// Local-domain socket addresses (user-visible) and the protocol control
// block of local sockets.

#include "sys/types.h"
#include "sys/time.h"

struct sockaddr_un {
	uint8_t	sun_len;
	uint8_t	sun_family;
	char	sun_path[104];
};
static_assert(sizeof(struct sockaddr_un) == 106);

// Options of level 0 on local sockets.
constexpr int LOCAL_CREDS = 1, LOCAL_CONNWAIT = 2, LOCAL_PEEREID = 3;

struct unpcbid {
	int32_t	unp_pid;
	uint32_t unp_euid;
	uint32_t unp_egid;
};
static_assert(sizeof(struct unpcbid) == 12);

struct socket;
struct vnode;
struct mbuf;
struct lwp;
struct sockopt;
struct domain;

struct unpcb {
	struct socket *unp_socket;
	struct vnode *unp_vnode;
	uint64_t unp_ino;
	struct unpcb *unp_conn;
	struct unpcb *unp_refs;
	struct unpcb *unp_nextref;
	struct sockaddr_un *unp_addr;
	size_t	unp_addrlen;
	kmutex_t *unp_streamlock;
	u_long	unp_cc;
	u_long	unp_mbcnt;
	struct timespec unp_ctime;
	int	unp_flags;
	// Meaningful only once UNP_EIDSVALID is set in unp_flags.
	struct unpcbid unp_connid;
};

// The record of a pcblist node (user-visible; pointers widened to 64 bits).
struct kinfo_pcb {
	uint64_t ki_pcbaddr;
	uint64_t ki_ppcbaddr;
	uint64_t ki_sockaddr;
	uint32_t ki_family;
	uint32_t ki_type;
	uint32_t ki_protocol;
	uint32_t ki_pflags;
	uint32_t ki_sostate;
	uint32_t ki_prstate;
	uint32_t ki_tstate;
	uint32_t ki_tflags;
	uint64_t ki_rcvq;
	uint64_t ki_sndq;
	// Starts at 72: three 8-byte and eight 4-byte fields, then two more 8-byte ones. Two 264-byte
	// areas bring ki_inode to 600 with no padding, and five 8-byte fields end at 640.
	uint8_t	ki_s[264];
	uint8_t	ki_d[264];
	uint64_t ki_inode;
	uint64_t ki_vnode;
	uint64_t ki_conn;
	uint64_t ki_refs;
	uint64_t ki_nextref;
};
static_assert(sizeof(struct kinfo_pcb) == 640);
static_assert(__builtin_offsetof(struct kinfo_pcb, ki_s) == 72);
static_assert(__builtin_offsetof(struct kinfo_pcb, ki_inode) == 600);

enum : int {
	UNP_WANTCRED = 0x1, UNP_CONNWAIT = 0x2, UNP_EIDSVALID = 0x4, UNP_EIDSBIND = 0x8,
	UNP_BUSY = 0x10,
};

extern u_int unp_rights;
extern struct domain unixdomain;

int	uipc_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
int	uipc_ctloutput(int, struct socket *, struct sockopt *);
void	uipc_init(void);
int	unp_externalize(struct mbuf *, struct lwp *, int);
void	unp_dispose(struct mbuf *);
int	unp_connect2(struct socket *, struct socket *, int);

#endif
