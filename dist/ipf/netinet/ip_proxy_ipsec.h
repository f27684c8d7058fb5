// The IPsec proxy: ESP opened and kept alive beside a translated IKE
// exchange, the exchange's packets known by their cookies.

#ifndef DIST_IPF_NETINET_IP_PROXY_IPSEC_H
#define DIST_IPF_NETINET_IP_PROXY_IPSEC_H

#include "dist/ipf/netinet/ip_proxy.h"
#include "dist/ipf/netinet/ip_nat.h"

struct ipstate;

struct ipsec_info {
	uint8_t ic_icookie[8];
	uint8_t ic_rcookie[8];
	int ic_rckset;		// the responder cookie is known
	struct ipnat ic_rule;	// the ESP session's own rule
	struct nat *ic_nat;
	struct ipstate *ic_state;
};

extern int ipsec_proxy_ttl;
extern struct frentry ipsecfr;

int	ippr_ipsec_init(void);
void	ippr_ipsec_fini(void);
int	ippr_ipsec_new(struct fr_info *, struct ap_session *, struct nat *);
void	ippr_ipsec_del(struct ap_session *);
int	ippr_ipsec_inout(struct fr_info *, struct ap_session *, struct nat *);
int	ippr_ipsec_match(struct fr_info *, struct ap_session *, struct nat *);

#endif
