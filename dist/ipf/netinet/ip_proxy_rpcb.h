// The RPC bind proxy: calls to the binding service remembered by their
// transaction ids, and the replies' ports opened behind a redirect.

#ifndef DIST_IPF_NETINET_IP_PROXY_RPCB_H
#define DIST_IPF_NETINET_IP_PROXY_RPCB_H

#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_nat.h"

constexpr int RPCB_MAXREQS = 32;
constexpr int RPCB_MAXMSG = 888;
constexpr int RPCB_MAXLIST = 3;	// entries of an address list

enum : int {
	RPCB_RES_PMAP = 0,	// version 2 GETPORT
	RPCB_RES_STRING = 1,	// GETADDR
	RPCB_RES_LIST = 2,	// GETADDRLIST
};

struct rpcb_request {
	struct rpcb_request *rq_next;
	struct rpcb_request **rq_pnext;
	uint32_t rq_xid;
	int rq_type;
	int rq_ref;		// 1 while pending
	int rq_proto;
};

struct rpcb_session {
	kmutex_t rb_lock;	// rb_list, the requests' references, rpcbcnt
	struct rpcb_request *rb_list;
};

extern int rpcbcnt;
extern struct frentry rpcbfr;

int	ippr_rpcb_init(void);
void	ippr_rpcb_fini(void);
int	ippr_rpcb_new(struct fr_info *, struct ap_session *, struct nat *);
void	ippr_rpcb_del(struct ap_session *);
int	ippr_rpcb_in(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_rpcb_out(struct fr_info *, struct ap_session *, struct nat *);

#endif
