#ifndef _SYS_PROTOSW_H_
#define _SYS_PROTOSW_H_

// Protocol switch entries and the user-request codes of pr_usrreq.

#include "sys/types.h"

struct domain;
struct socket;
struct sockopt;
struct mbuf;
struct lwp;
struct sockaddr;

struct protosw {
	int	pr_type;
	struct domain *pr_domain;
	short	pr_protocol;
	short	pr_flags;
	void	(*pr_input)(struct mbuf *, ...);
	int	(*pr_output)(struct mbuf *, ...);
	void	*(*pr_ctlinput)(int, const struct sockaddr *, void *);
	int	(*pr_ctloutput)(int, struct socket *, struct sockopt *);
	int	(*pr_usrreq)(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
		    struct lwp *);
	void	(*pr_init)(void);
	void	(*pr_fasttimo)(void);
	void	(*pr_slowtimo)(void);
	void	(*pr_drain)(void);
};

enum : short {
	PR_ATOMIC = 0x01,
	PR_ADDR = 0x02,
	PR_CONNREQUIRED = 0x04,
	PR_WANTRCVD = 0x08,
	PR_RIGHTS = 0x10,
	PR_LISTEN = 0x20,
	PR_LASTHDR = 0x40,
	PR_ABRTACPTDIS = 0x80,
	PR_PURGEIF = 0x100,
};

enum : int {
	USRREQ_ATTACH = 0,
	USRREQ_DETACH = 1,
	USRREQ_BIND = 2,
	USRREQ_LISTEN = 3,
	USRREQ_CONNECT = 4,
	USRREQ_ACCEPT = 5,
	USRREQ_DISCONNECT = 6,
	USRREQ_SHUTDOWN = 7,
	USRREQ_RCVD = 8,
	USRREQ_SEND = 9,
	USRREQ_ABORT = 10,
	USRREQ_CONTROL = 11,
	USRREQ_SENSE = 12,
	USRREQ_RCVOOB = 13,
	USRREQ_SENDOOB = 14,
	USRREQ_SOCKADDR = 15,
	USRREQ_PEERADDR = 16,
	USRREQ_CONNECT2 = 17,
	USRREQ_PURGEIF = 22,
};

// Control commands raised through pfctlinput.
enum : int {
	PRC_IFDOWN = 0,
	PRC_MSGSIZE = 5,
	PRC_REDIRECT_HOST = 15,
};

#endif
