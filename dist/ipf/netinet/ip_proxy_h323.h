// The H.323 and H.245 proxies: a call's setup names the port of its
// control channel, for which a rule is added whose sessions run the
// "h245" proxy; that one opens the media channels the control channel
// announces.

#ifndef DIST_IPF_NETINET_IP_PROXY_H323_H
#define DIST_IPF_NETINET_IP_PROXY_H323_H

#include "dist/ipf/netinet/ip_proxy.h"

extern struct frentry h323_fr;

// The most rules one call may add; every later announcement is ignored.
constexpr int H323_MAXRULES = 8;

int	ippr_h323_init(void);
void	ippr_h323_fini(void);
int	ippr_h323_new(struct fr_info *, struct ap_session *, struct nat *);
void	ippr_h323_del(struct ap_session *);
int	ippr_h323_in(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_h245_new(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_h245_out(struct fr_info *, struct ap_session *, struct nat *);
int	find_port(uint32_t, const uint8_t *, int, int *, uint16_t *);

#endif
