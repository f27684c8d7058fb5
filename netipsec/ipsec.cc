// What the policy engine shares with the packet paths: the system default
// levels and policies, and the level a transform request resolves to.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"

// Resolves the level of a transform request against the system defaults. ipsec_get_reqlevel
// selects the four defaults of the request's address family, has fix_level repair them in place,
// and then looks at the request itself. The sysctl handlers write these same variables, so a new
// default counts from the next call on.
int ip4_esp_trans_deflev = IPSEC_LEVEL_USE;
int ip4_esp_net_deflev = IPSEC_LEVEL_USE;
int ip4_ah_trans_deflev = IPSEC_LEVEL_USE;
int ip4_ah_net_deflev = IPSEC_LEVEL_USE;
int ip6_esp_trans_deflev = IPSEC_LEVEL_USE;
int ip6_esp_net_deflev = IPSEC_LEVEL_USE;
int ip6_ah_trans_deflev = IPSEC_LEVEL_USE;
int ip6_ah_net_deflev = IPSEC_LEVEL_USE;
struct secpolicy ip4_def_policy;
struct secpolicy ip6_def_policy;

namespace {

void
fix_level(int *lev, const char *name)
{
	// The repair is stored, so a bad value is logged once: 7 becomes 2, and the next call finds a
	// valid level.
	if (*lev == IPSEC_LEVEL_USE || *lev == IPSEC_LEVEL_REQUIRE || *lev == IPSEC_LEVEL_UNIQUE)
		return;
	log(LOG_INFO, "fixed system default level %s:%d->%d\n", name, *lev, IPSEC_LEVEL_REQUIRE);
	*lev = IPSEC_LEVEL_REQUIRE;
}

} // namespace

u_int
ipsec_get_reqlevel(const struct ipsecrequest *isr)
{
	KASSERT(isr != nullptr && isr->sp != nullptr);
	const struct secpolicyindex *idx = &isr->sp->index;
	// Only the source family is switched on below, so the destination must share it.
	KASSERT(idx->src.sa.sa_family == idx->dst.sa.sa_family);
	int *esp_trans, *esp_net, *ah_trans, *ah_net;
	switch (idx->src.sa.sa_family) {
	case AF_INET:
		fix_level(&ip4_esp_trans_deflev, "ip4_esp_trans_deflev");
		fix_level(&ip4_esp_net_deflev, "ip4_esp_net_deflev");
		fix_level(&ip4_ah_trans_deflev, "ip4_ah_trans_deflev");
		fix_level(&ip4_ah_net_deflev, "ip4_ah_net_deflev");
		esp_trans = &ip4_esp_trans_deflev;
		esp_net = &ip4_esp_net_deflev;
		ah_trans = &ip4_ah_trans_deflev;
		ah_net = &ip4_ah_net_deflev;
		break;
	case AF_INET6:
		fix_level(&ip6_esp_trans_deflev, "ip6_esp_trans_deflev");
		fix_level(&ip6_esp_net_deflev, "ip6_esp_net_deflev");
		fix_level(&ip6_ah_trans_deflev, "ip6_ah_trans_deflev");
		fix_level(&ip6_ah_net_deflev, "ip6_ah_net_deflev");
		esp_trans = &ip6_esp_trans_deflev;
		esp_net = &ip6_esp_net_deflev;
		ah_trans = &ip6_ah_trans_deflev;
		ah_net = &ip6_ah_net_deflev;
		break;
	default:
		panic("key_get_reqlevel: unknown af %u", idx->src.sa.sa_family);
	}
	switch (isr->level) {
	case IPSEC_LEVEL_DEFAULT:
		switch (isr->saidx.proto) {
		case IPSEC_PROTO_ESP:
			// Any mode but tunnel takes the transport default.
			return (u_int)(isr->saidx.mode == IPSEC_MODE_TUNNEL ? *esp_net : *esp_trans);
		case IPSEC_PROTO_AH:
			return (u_int)(isr->saidx.mode == IPSEC_MODE_TUNNEL ? *ah_net : *ah_trans);
		case IPSEC_PROTO_IPCOMP:
			// IPcomp has no default variable; left at default, it is used when possible but not
			// demanded.
			return IPSEC_LEVEL_USE;
		default:
			panic("ipsec_get_reqlevel: Illegal protocol defined %u", isr->saidx.proto);
		}
	case IPSEC_LEVEL_USE:
	case IPSEC_LEVEL_REQUIRE:
		return isr->level;
	case IPSEC_LEVEL_UNIQUE:
		// Unique is as binding as require. The answer drops the difference, so a caller that needs
		// it must read isr->level.
		return IPSEC_LEVEL_REQUIRE;
	default:
		panic("ipsec_get_reqlevel: Illegal IPsec level %u", isr->level);
	}
}
