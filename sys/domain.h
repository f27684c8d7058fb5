#ifndef _SYS_DOMAIN_H_
#define _SYS_DOMAIN_H_

// Protocol domains: one static record per address family, its protocol
// switch, and the family's hooks for routing, interfaces, socket
// addresses and passed rights.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/link_set.h"

struct protosw;
struct mbuf;
struct lwp;
struct ifnet;
struct ifqueue;
struct route_cache;

struct domain {
	int	dom_family;
	const char *dom_name;
	void	(*dom_init)(void);
	int	(*dom_externalize)(struct mbuf *, struct lwp *, int);
	void	(*dom_dispose)(struct mbuf *);
	const struct protosw *dom_protosw;
	const struct protosw *dom_protoswNPROTOSW;
	int	(*dom_rtattach)(void **, int);
	int	dom_rtoffset;
	int	dom_maxrtkey;
	void	*(*dom_ifattach)(struct ifnet *);
	void	(*dom_ifdetach)(struct ifnet *, void *);
	const void *(*dom_sockaddr_const_addr)(const struct sockaddr *, socklen_t *);
	void	*(*dom_sockaddr_addr)(struct sockaddr *, socklen_t *);
	int	(*dom_sockaddr_cmp)(const struct sockaddr *, const struct sockaddr *);
	struct sockaddr *(*dom_sockaddr_externalize)(struct sockaddr *, socklen_t,
		    const struct sockaddr *);
	const struct sockaddr *dom_sa_any;
	struct ifqueue *dom_ifqueues[2];
	STAILQ_ENTRY(domain) dom_link;
	u_long	dom_mowner[11];
	u_int	dom_sa_cmpofs;
	u_int	dom_sa_cmplen;
	LIST_HEAD(, route_cache) dom_rtcache;
};

// A domain joins the start-up's list where it is defined.
#define DOMAIN_DEFINE(name) __link_set_add_data(domains, name)

STAILQ_HEAD(domainhead, domain);
extern struct domainhead domains;
extern struct domain *domain_array[AF_MAX];
extern u_int pffasttimo_now, pfslowtimo_now;
extern int max_hdr, max_datalen;

#define DOMAIN_FOREACH(dom) STAILQ_FOREACH(dom, &domains, dom_link)

// Attaches the protocol domains; true at start-up.
void	domaininit(bool);
void	domain_attach(struct domain *);
struct domain *pffinddomain(int);
const struct protosw *pffindtype(int, int);
const struct protosw *pffindproto(int, int, int);
void	pfctlinput(int, const struct sockaddr *);
void	pfctlinput2(int, const struct sockaddr *, void *);

#endif
