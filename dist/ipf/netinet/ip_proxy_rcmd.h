// The rcmd proxy: the port a remote-command client names for the
// server's second connection is opened in advance.

#ifndef DIST_IPF_NETINET_IP_PROXY_RCMD_H
#define DIST_IPF_NETINET_IP_PROXY_RCMD_H

#include "dist/ipf/netinet/ip_proxy.h"

extern struct frentry rcmdfr;

int	ippr_rcmd_init(void);
void	ippr_rcmd_fini(void);
int	ippr_rcmd_new(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_rcmd_in(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_rcmd_out(struct fr_info *, struct ap_session *, struct nat *);
uint16_t ipf_rcmd_atoi(const char *);

#endif
