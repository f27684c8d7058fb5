#ifndef _NETINET_TCP_SYNCACHE_H_
#define _NETINET_TCP_SYNCACHE_H_

// Half-open connections of listening sockets: one entry per SYN, answered
// with SYN|ACK, until the handshake's ACK turns it into a socket.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "netinet6/in6.h"
#include "net/route.h"

struct mbuf;
struct socket;
struct tcpcb;
struct tcp_opt_info;

enum : uint8_t {
	SCF_UNREACH = 0x01, SCF_TIMESTAMP = 0x02, SCF_DEAD = 0x04, SCF_SACK_PERMIT = 0x08,
	SCF_ECN_PERMIT = 0x10,
};

// An address of either family, as the cache keeps the two ends.
union syn_cache_sa {
	struct sockaddr sa;
	struct sockaddr_in sin;
	struct sockaddr_in6 sin6;
};

struct syn_cache {
	TAILQ_ENTRY(syn_cache) sc_bucketq;
	callout_t sc_timer;
	struct route_cache sc_route;	// the SYN|ACK's, handed to the connection
	union syn_cache_sa sc_src;	// the peer
	union syn_cache_sa sc_dst;	// us
	uint32_t sc_hash;
	uint32_t sc_timebase;
	uint32_t sc_timestamp;
	u_int	sc_rxtcur;
	u_int	sc_rxttot;
	u_short	sc_rxtshift;
	u_long	sc_win;
	tcp_seq	sc_iss, sc_irs;
	uint8_t	sc_flags;
	struct mbuf *sc_ipopts;
	uint16_t sc_peermaxseg, sc_ourmaxseg;
	uint8_t	sc_request_r_scale : 4, sc_requested_s_scale : 4;
	struct tcpcb *sc_tp;
	TAILQ_ENTRY(syn_cache) sc_tpq;
};

TAILQ_HEAD(syn_cache_headq, syn_cache);
struct syn_cache_head {
	struct syn_cache_headq sch_bucket;
	u_short	sch_length;
};

extern int tcp_syn_cache_size, tcp_syn_cache_limit, tcp_syn_bucket_limit;
extern u_long syn_cache_count;
extern struct pool syn_cache_pool;

void	syn_cache_init(void);
int	syn_cache_add(struct sockaddr *, struct sockaddr *, struct tcphdr *, u_int,
	    struct socket *, struct mbuf *, const uint8_t *, int, struct tcp_opt_info *);
struct socket *syn_cache_get(struct sockaddr *, struct sockaddr *, struct tcphdr *, u_int,
	    u_int, struct socket *, struct mbuf *);
void	syn_cache_reset(struct sockaddr *, struct sockaddr *, struct tcphdr *);
void	syn_cache_unreach(const struct sockaddr *, const struct sockaddr *, struct tcphdr *);
void	syn_cache_cleanup(struct tcpcb *);
struct syn_cache *syn_cache_lookup(const struct sockaddr *, const struct sockaddr *,
	    struct syn_cache_head **);
// A socket returned by syn_cache_get when the segment was used or freed.
#define SYN_CACHE_CONSUMED ((struct socket *)(intptr_t)-1)

#endif
