#ifndef _NET_IF_GIF_H_
#define _NET_IF_GIF_H_

// Generic IP-in-IP tunnel interfaces (gifN): the unit record, the tunnel
// requests and the calls between the interface and its outer families.

#include "sys/types.h"
#include "sys/queue.h"
#include "net/if.h"
#include "net/route.h"

struct encaptab;

enum : int { IFT_GIF = 0xf0, GIF_MTU = 1280, GIF_MTU_MIN = 1280, GIF_MTU_MAX = 8192 };
enum : int { MAX_GIF_NEST = 1 };

enum : u_long {
	SIOCGIFPSRCADDR = 0xc0906947,
	SIOCGIFPDSTADDR = 0xc0906948,
	SIOCGIFPSRCADDR_IN6 = 0xc1206947,
	SIOCGIFPDSTADDR_IN6 = 0xc1206948,
	SIOCGLIFPHYADDR = 0xc118694b,
};

struct gif_softc {
	struct ifnet gif_if;
	struct sockaddr *gif_psrc;
	struct sockaddr *gif_pdst;
	struct route_cache gif_ro;
	const struct encaptab *encap_cookie4;
	const struct encaptab *encap_cookie6;
	LIST_ENTRY(gif_softc) gif_list;
	void	*gif_si;
};

extern LIST_HEAD(gif_softc_head, gif_softc) gif_softc_list;

void	gifattach(int);
int	gif_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void	gif_input(struct mbuf *, int, struct ifnet *);
int	gif_ioctl(struct ifnet *, u_long, void *);
int	gif_set_tunnel(struct ifnet *, const struct sockaddr *, const struct sockaddr *);
void	gif_delete_tunnel(struct ifnet *);

// The IPv4 outer family (netinet/in_gif.cc).
int	in_gif_output(struct ifnet *, int, struct mbuf *);
void	in_gif_input(struct mbuf *, ...);
int	in_gif_attach(struct gif_softc *);
int	in_gif_detach(struct gif_softc *);

// The steps both outer families share (netinet/in_gif.cc). The class of
// the inner packet (protocol and traffic class) before wrapping; the
// tunnel's route, freeing m when there is none or it leads back into the
// tunnel; whether a tunnel takes packets (of an outer family, AF_UNSPEC for
// any); the ingress filter for the outer source peer; the unwrapped inner
// packet (proto) handed to the interface with the outer ECN marks
// (EPROTONOSUPPORT for an inner protocol there is none of); the claim on
// the encapsulation dispatcher and its release.
struct protosw;
int	gif_inner_class(struct mbuf **, int, uint8_t *, uint8_t *);
bool	gif_route_ok(struct gif_softc *, struct mbuf *);
bool	gif_input_ready(const struct gif_softc *, int);
bool	gif_ingress_ok(const struct gif_softc *, const struct mbuf *, const struct sockaddr *);
int	gif_decap(struct gif_softc *, struct mbuf *, int, uint8_t);
int	gif_encap_attach(struct gif_softc *, int, const struct sockaddr *,
	    const struct protosw *, const struct encaptab **);
int	gif_encap_detach(struct gif_softc *, const struct encaptab **);

// The IPv6 outer family (netinet6/in6_gif.cc), in kernels with IPv6.
int	in6_gif_output(struct ifnet *, int, struct mbuf *);
int	in6_gif_input(struct mbuf **, int *, int);
int	in6_gif_attach(struct gif_softc *);
int	in6_gif_detach(struct gif_softc *);
void	*in6_gif_ctlinput(int, const struct sockaddr *, void *);

#endif
