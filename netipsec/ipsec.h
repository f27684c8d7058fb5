#ifndef _NETIPSEC_IPSEC_H_
#define _NETIPSEC_IPSEC_H_

// The policy engine's side shared with IPv4 and IPv6: system defaults and
// request levels.

#include "sys/types.h"
#include "netipsec/keydb.h"

extern int ip4_esp_trans_deflev, ip4_esp_net_deflev, ip4_ah_trans_deflev, ip4_ah_net_deflev;
extern int ip6_esp_trans_deflev, ip6_esp_net_deflev, ip6_ah_trans_deflev, ip6_ah_net_deflev;
extern struct secpolicy ip4_def_policy, ip6_def_policy;

// Use (1) or require (2); defaults outside 1-3 are first set to 2.
u_int	ipsec_get_reqlevel(const struct ipsecrequest *);

#endif
