#ifndef _NET_RAW_CB_H_
#define _NET_RAW_CB_H_

// Raw protocol control blocks: sockets that receive copies of packets
// chosen by family, protocol and addresses.

#include "sys/types.h"
#include "sys/queue.h"

struct socket;
struct sockaddr;
struct mbuf;

struct sockproto {
	uint16_t sp_family;
	uint16_t sp_protocol;
};

struct rawcb {
	LIST_ENTRY(rawcb) rcb_list;
	struct socket *rcb_socket;
	const struct sockaddr *rcb_faddr;
	const struct sockaddr *rcb_laddr;
	struct sockproto rcb_proto;
};
LIST_HEAD(rawcbhead, rawcb);

extern struct rawcbhead rawcb;
extern u_long raw_sendspace, raw_recvspace;

void	raw_init(void);
// Links a block whose socket, protocol and addresses the caller has set.
void	raw_link(struct rawcb *);
void	raw_unlink(struct rawcb *);
struct lwp;
// The socket's control block (so_pcb) is set by the protocol beforehand.
int	raw_attach(struct socket *, int);
// Frees the block (kmem, sizeof(struct rawcb)) and the socket when it has
// no file left; returns with the network lock held again.
void	raw_detach(struct rawcb *);
void	raw_disconnect(struct rawcb *);
int	raw_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
	    struct lwp *);
void	raw_input(struct mbuf *, const struct sockproto *, const struct sockaddr *,
	    const struct sockaddr *);
void	*raw_ctlinput(int, const struct sockaddr *, void *);
void	raw_setsockaddr(const struct rawcb *, struct mbuf *);
void	raw_setpeeraddr(const struct rawcb *, struct mbuf *);

#endif
