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
	struct unpcbid unp_connid;
};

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
