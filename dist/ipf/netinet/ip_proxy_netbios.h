// The NetBIOS datagram proxy: the source a datagram names in its own
// header is the translated one.

#ifndef DIST_IPF_NETINET_IP_PROXY_NETBIOS_H
#define DIST_IPF_NETINET_IP_PROXY_NETBIOS_H

#include "dist/ipf/netinet/ip_proxy.h"

extern struct frentry netbiosfr;

int	ippr_netbios_init(void);
void	ippr_netbios_fini(void);
int	ippr_netbios_out(struct fr_info *, struct ap_session *, struct nat *);

#endif
