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

void	encap_init(void);
const struct encaptab *encap_attach(int, int, const struct sockaddr *, const struct sockaddr *,
	    const struct sockaddr *, const struct sockaddr *, const struct protosw *, void *);
const struct encaptab *encap_attach_func(int, int, int (*)(struct mbuf *, int, int, void *),
	    const struct protosw *, void *);
int	encap_detach(const struct encaptab *);
void	encap4_input(struct mbuf *, ...);
void	*encap_getarg(struct mbuf *);

enum : int { ECN_ALLOWED = 1, ECN_FORBIDDEN = 0, ECN_NOCARE = -1 };
void	ip_ecn_ingress(int, uint8_t *, const uint8_t *);
void	ip_ecn_egress(int, const uint8_t *, uint8_t *);
void	ip6_ecn_ingress(int, uint32_t *, const uint32_t *);
void	ip6_ecn_egress(int, const uint32_t *, uint32_t *);

#endif
