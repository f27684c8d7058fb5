#ifndef _NETINET_IP_ENCAP_H_
#define _NETINET_IP_ENCAP_H_

// The tunnel demultiplexer for protocols 4 and 41, and the ECN copying
// rules of encapsulation.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/radix.h"

struct mbuf;
struct sockaddr;
struct protosw;

// A tunnel's claim: an address pair hung in a radix tree, or a scoring
// function.
struct encaptab {
	struct radix_tree_node nodes[2];
	LIST_ENTRY(encaptab) chain;
	int af;
	int proto;		// negative: any
	struct sockaddr *addrpack;
	struct sockaddr *maskpack;
	struct sockaddr *src, *srcmask;	// local end (the packet's destination)
	struct sockaddr *dst, *dstmask;	// remote end (the packet's source)
	int (*func)(struct mbuf *, int, int, void *);
	const struct protosw *psw;
	void *arg;
};

// The IPv4 address key: the radix length byte, a pad byte, local, remote.
struct ip_pack4 {
	uint8_t p_len;
	uint8_t p_pad;
	uint8_t p_src[16];
	uint8_t p_dst[16];
};
static_assert(sizeof(struct ip_pack4) == 34);

// The IPv6 key: the radix length byte, three pad bytes, local, remote.
struct ip_pack6 {
	uint8_t p_len;
	uint8_t p_pad[3];
	uint8_t p_src[28];
	uint8_t p_dst[28];
};
static_assert(sizeof(struct ip_pack6) == 60);

// Shared with the IPv6 half of the dispatcher (netinet6/ip6_encap.cc).
LIST_HEAD(encaptab_head, encaptab);
extern struct encaptab_head encaptab_list;
extern struct radix_head *encap_head6;
int	encap_mask_matchlen(const struct sockaddr *);
int	encap_deliver(struct encaptab *, struct mbuf *, int, int);

void	encap_init(void);
const struct encaptab *encap_attach(int, int, const struct sockaddr *, const struct sockaddr *,
	    const struct sockaddr *, const struct sockaddr *, const struct protosw *, void *);
const struct encaptab *encap_attach_func(int, int, int (*)(struct mbuf *, int, int, void *),
	    const struct protosw *, void *);
int	encap_detach(const struct encaptab *);
void	encap4_input(struct mbuf *, ...);
void	*encap_getarg(struct mbuf *);

// The IPv6 half, with IPv6 (netinet6/ip6_encap.cc).
enum : int { ENCAP_INBOUND = 0, ENCAP_OUTBOUND = 1 };
int	encap6_input(struct mbuf **, int *, int);
struct encaptab *encap6_lookup(struct mbuf *, int, int, int);
void	*encap6_ctlinput(int, const struct sockaddr *, void *);

enum : int { ECN_ALLOWED = 1, ECN_FORBIDDEN = 0, ECN_NOCARE = -1 };
void	ip_ecn_ingress(int, uint8_t *, const uint8_t *);
void	ip_ecn_egress(int, const uint8_t *, uint8_t *);
void	ip6_ecn_ingress(int, uint32_t *, const uint32_t *);
void	ip6_ecn_egress(int, const uint32_t *, uint32_t *);

#endif
