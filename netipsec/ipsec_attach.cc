// IPsec's place in start-up, the net.inet.ipsec and net.inet6.ipsec6
// trees, and the ICMP notices about packets an SA sent.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/initstep.h"
#include "sys/sysctl.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"

// Connects IPsec to the rest of the kernel in three ways. At start-up ipsec_attach calls the
// attach routine of each transform that is linked in. The setup routines build the sysctl trees,
// whose handlers check new defaults before storing them or serve counter snapshots. The ctlinput
// routines take ICMP errors, find the SA that the quoted SPI names and pass too-big notices on to
// path MTU discovery. The default levels live in variables shared with ipsec_get_reqlevel.
int ip4_ah_cleartos = 1;
int ip4_ah_offsetmask = 0;
int ip4_ipsec_dfbit = 2;
int ip4_ipsec_ecn = 0;
int ip6_ipsec_ecn = 0;

// The transforms' attach routines; each registers its transform.
#pragma weak ah_attach
#pragma weak esp_attach
#pragma weak ipcomp_attach
#pragma weak ipe4_attach

namespace {

enum { NET = 4, INET = 2, INET6 = 24, IPSEC6 = 51 };
// Each number is both a node's place in the tree and the case sysctl_fast_ipsec checks it by, so
// one handler serves the IPv4 and IPv6 nodes alike.
enum { DEF_POLICY = 2, ESP_TRANS = 3, ESP_NET = 4, AH_TRANS = 5, AH_NET = 6 };

// The sysctl nodes need a plain int to work on; sysctl_fast_ipsec copies an accepted value into
// the policy structures.
int ipsec_policy_type_v4 = IPSEC_POLICY_NONE, ipsec_policy_type_v6 = IPSEC_POLICY_NONE;

int
sysctl_fast_ipsec(SYSCTLFN_ARGS)
{
	int *var = (int *)rnode->sysctl_data;
	int t = *var;
	struct sysctlnode node = *rnode;
	// The lookup works on a copy of the node that points at t, so a refused value never reaches
	// the live variable.
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A read ends here, before the checks, which concern new values only.
	if (error || newp == nullptr)
		return error;
	switch (rnode->sysctl_num) {
	case DEF_POLICY:
		if (t != IPSEC_POLICY_DISCARD && t != IPSEC_POLICY_NONE)
			return EINVAL;
		break;
	case ESP_TRANS:
	case ESP_NET:
	case AH_TRANS:
	case AH_NET:
		// Unique is refused here although fix_level would let it stand: as a system default only
		// use and require can be set.
		if (t != IPSEC_LEVEL_USE && t != IPSEC_LEVEL_REQUIRE)
			return EINVAL;
		break;
	default:
		return EINVAL;
	}
	// Sockets keep cached policy decisions, which may rest on the old default.
	ipsec_invalpcbcacheall();
	*var = t;
	// The address tells which family's default policy was written. The levels need no such copy,
	// since their readers use the variables directly.
	if (var == &ipsec_policy_type_v4)
		ip4_def_policy.policy = (u_int)t;
	else if (var == &ipsec_policy_type_v6)
		ip6_def_policy.policy = (u_int)t;
	return 0;
}

// The counters a statistics node returns: an array of 64-bit counters,
// the layout a reader sees.
struct ipsec_stats_array {
	uint64_t v[IPSEC_NSTATS];
};
struct ah_stats_array {
	uint64_t v[AH_NSTATS];
};
struct esp_stats_array {
	uint64_t v[ESP_NSTATS];
};
struct ipcomp_stats_array {
	uint64_t v[IPCOMP_NSTATS];
};
struct ipip_stats_array {
	uint64_t v[IPIP_NSTATS];
};
// Readers depend on these sizes, so a changed counter count stops the build here: 276 ESP counters
// must give 2208 bytes.
static_assert(sizeof(ipsec_stats_array) == 16 * 8);
static_assert(sizeof(ah_stats_array) == 35 * 8);
static_assert(sizeof(esp_stats_array) == 276 * 8);
static_assert(sizeof(ipcomp_stats_array) == 25 * 8);
static_assert(sizeof(ipip_stats_array) == 10 * 8);

// Serves a snapshot of the counters; writes (the IPv6 node takes them)
// change nothing.
int
stats_lookup(SYSCTLFN_ARGS, uint64_t (*get)(int), uint64_t *st, int n)
{
	(void)newp;
	(void)newlen;
	// Counters are fetched one at a time, so the snapshot need not show a single instant.
	for (int i = 0; i < n; i++)
		st[i] = get(i);
	// The buffer is on the caller's stack and ends with the call, so only a private copy of the
	// node may point at it.
	struct sysctlnode node = *rnode;
	node.sysctl_data = st;
	node.sysctl_size = (size_t)n * sizeof(uint64_t);
	return sysctl_lookup(name, namelen, oldp, oldlenp, nullptr, 0, oname, l, &node);
}

int
sysctl_ipsecstats(SYSCTLFN_ARGS)
{
	struct ipsec_stats_array st;
	return stats_lookup(SYSCTLFN_CALL(rnode), ipsecstat_get, st.v, IPSEC_NSTATS);
}

int
sysctl_ahstats(SYSCTLFN_ARGS)
{
	struct ah_stats_array st;
	return stats_lookup(SYSCTLFN_CALL(rnode), ahstat_get, st.v, AH_NSTATS);
}

int
sysctl_espstats(SYSCTLFN_ARGS)
{
	struct esp_stats_array st;
	return stats_lookup(SYSCTLFN_CALL(rnode), espstat_get, st.v, ESP_NSTATS);
}

int
sysctl_ipcompstats(SYSCTLFN_ARGS)
{
	struct ipcomp_stats_array st;
	return stats_lookup(SYSCTLFN_CALL(rnode), ipcompstat_get, st.v, IPCOMP_NSTATS);
}

int
sysctl_ipipstats(SYSCTLFN_ARGS)
{
	struct ipip_stats_array st;
	return stats_lookup(SYSCTLFN_CALL(rnode), ipipstat_get, st.v, IPIP_NSTATS);
}

void
stats_node(const struct sysctlnode **parent, const char *nm, sysctlfn fn)
{
	// CTL_CREATE lets the sysctl layer choose the number, so readers find the node by name. It
	// carries no data pointer because the handler supplies the data.
	sysctl_createv(nullptr, 0, parent, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, nm, nullptr,
	    fn, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
}

void
int_node(const struct sysctlnode **parent, const char *nm, int num, int *var, bool handled)
{
	// With handled set, num must be one of DEF_POLICY to AH_NET, or every write gets EINVAL.
	// Without it the standard lookup stores any integer unchecked.
	sysctl_createv(nullptr, 0, parent, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    nm, nullptr, handled ? sysctl_fast_ipsec : nullptr, 0, var, 0, num, CTL_EOL);
}

} // namespace

void
sysctl_net_inet_fast_ipsec_setup(void)
{
	// Each pointer stays null unless its node is made, and the children of a missing node are
	// skipped.
	const struct sysctlnode *esp = nullptr, *ah = nullptr, *ipsec = nullptr;
	const struct sysctlnode *ipip = nullptr, *ipcomp = nullptr;
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, &ipip, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipip", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, IPPROTO_IPV4, CTL_EOL);
	if (ipip != nullptr)
		stats_node(&ipip, "ipip_stats", sysctl_ipipstats);
	sysctl_createv(nullptr, 0, nullptr, &esp, CTLFLAG_PERMANENT, CTLTYPE_NODE, "esp", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, IPSEC_PROTO_ESP, CTL_EOL);
	if (esp != nullptr) {
		// The same variable appears again as esp_trans_deflev under ipsec. Both nodes use the same
		// handler and number, so a write through either meets the same check.
		int_node(&esp, "trans_deflev", ESP_TRANS, &ip4_esp_trans_deflev, true);
		int_node(&esp, "net_deflev", ESP_NET, &ip4_esp_net_deflev, true);
		stats_node(&esp, "esp_stats", sysctl_espstats);
	}
	sysctl_createv(nullptr, 0, nullptr, &ah, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ah", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, IPSEC_PROTO_AH, CTL_EOL);
	if (ah != nullptr) {
		int_node(&ah, "cleartos", 8, &ip4_ah_cleartos, false);
		int_node(&ah, "offsetmask", 9, &ip4_ah_offsetmask, false);
		int_node(&ah, "trans_deflev", AH_TRANS, &ip4_ah_trans_deflev, true);
		int_node(&ah, "net_deflev", AH_NET, &ip4_ah_net_deflev, true);
		stats_node(&ah, "ah_stats", sysctl_ahstats);
	}
	sysctl_createv(nullptr, 0, nullptr, &ipcomp, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipcomp",
	    nullptr, nullptr, 0, nullptr, 0, NET, INET, IPSEC_PROTO_IPCOMP, CTL_EOL);
	if (ipcomp != nullptr)
		stats_node(&ipcomp, "ipcomp_stats", sysctl_ipcompstats);
	sysctl_createv(nullptr, 0, nullptr, &ipsec, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipsec", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET, CTL_CREATE, CTL_EOL);
	if (ipsec == nullptr)
		return;
	int_node(&ipsec, "def_policy", DEF_POLICY, &ipsec_policy_type_v4, true);
	int_node(&ipsec, "esp_trans_deflev", ESP_TRANS, &ip4_esp_trans_deflev, true);
	int_node(&ipsec, "esp_net_deflev", ESP_NET, &ip4_esp_net_deflev, true);
	int_node(&ipsec, "ah_trans_deflev", AH_TRANS, &ip4_ah_trans_deflev, true);
	int_node(&ipsec, "ah_net_deflev", AH_NET, &ip4_ah_net_deflev, true);
	int_node(&ipsec, "ah_cleartos", 8, &ip4_ah_cleartos, false);
	int_node(&ipsec, "ah_offsetmask", 9, &ip4_ah_offsetmask, false);
	int_node(&ipsec, "dfbit", 10, &ip4_ipsec_dfbit, false);
	int_node(&ipsec, "ecn", 11, &ip4_ipsec_ecn, false);
	// One debug variable serves both families; the ipsec6 tree shows it too.
	int_node(&ipsec, "debug", 12, &ipsec_debug, false);
	stats_node(&ipsec, "ipsecstats", sysctl_ipsecstats);
}

void
sysctl_net_inet6_fast_ipsec6_setup(void)
{
	const struct sysctlnode *ipsec6 = nullptr;
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, NET, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET6, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, &ipsec6, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipsec6", nullptr,
	    nullptr, 0, nullptr, 0, NET, INET6, IPSEC6, CTL_EOL);
	if (ipsec6 == nullptr)
		return;
	// Made by hand because stats_node can give neither the fixed number 1 nor the write flag. The
	// counters are those of net.inet.ipsec.ipsecstats, not a separate IPv6 set.
	sysctl_createv(nullptr, 0, &ipsec6, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRUCT, "stats", nullptr, sysctl_ipsecstats, 0, nullptr, 0, 1, CTL_EOL);
	int_node(&ipsec6, "def_policy", DEF_POLICY, &ipsec_policy_type_v6, true);
	int_node(&ipsec6, "esp_trans_deflev", ESP_TRANS, &ip6_esp_trans_deflev, true);
	int_node(&ipsec6, "esp_net_deflev", ESP_NET, &ip6_esp_net_deflev, true);
	int_node(&ipsec6, "ah_trans_deflev", AH_TRANS, &ip6_ah_trans_deflev, true);
	int_node(&ipsec6, "ah_net_deflev", AH_NET, &ip6_ah_net_deflev, true);
	int_node(&ipsec6, "ecn", 11, &ip6_ipsec_ecn, false);
	int_node(&ipsec6, "debug", 12, &ipsec_debug, false);
	// The ESP and IPcomp numbers, and an assigned one for AH, reach the same node.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS, CTLTYPE_NODE,
	    "esp6", nullptr, nullptr, IPSEC6, nullptr, 0, NET, INET6, IPSEC_PROTO_ESP, CTL_EOL);
	// For an alias, the argument after the handler is the number of the sibling it stands for,
	// here 51, the ipsec6 node.
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS, CTLTYPE_NODE,
	    "ipcomp6", nullptr, nullptr, IPSEC6, nullptr, 0, NET, INET6, IPSEC_PROTO_IPCOMP, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS, CTLTYPE_NODE,
	    "ah6", nullptr, nullptr, IPSEC6, nullptr, 0, NET, INET6, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(ipsec_sysctl_setup, "net.inet.ipsec and net.inet6.ipsec6")
{
	(void)clog;
	sysctl_net_inet_fast_ipsec_setup();
	sysctl_net_inet6_fast_ipsec6_setup();
}

void
ipsec_attach(void)
{
	ipsec_policy_type_v4 = ipsec_policy_type_v6 = IPSEC_POLICY_NONE;
	// A weak routine that is not linked in has a null address, and calling it would crash; the
	// test leaves that transform out.
	if (&ah_attach != nullptr)
		ah_attach();
	if (&esp_attach != nullptr)
		esp_attach();
	if (&ipcomp_attach != nullptr)
		ipcomp_attach();
	if (&ipe4_attach != nullptr)
		ipe4_attach();
}
INIT_STEP(ipsec_attach);

namespace {

// Trusts an IPv4 notice about a packet sent under an SA of this host.
void
ipsec4_ctlinput(int cmd, const struct sockaddr *sa, void *v, u_int proto, int spioff)
{
	const struct ip *ip = (const struct ip *)v;
	// The length must match before the address is copied as a sockaddr_in below.
	if (sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return;
	if (cmd >= 21 || cmd != PRC_MSGSIZE || !ip_mtudisc || ip == nullptr)
		return;
	if (ip_v(ip) != 4)
		return;
	uint32_t spi;
	// The SPI follows the quoted IP header, whose length counts 4-byte words. With a header length
	// of 5 it lies at offset 20 for ESP and 24 for AH.
	memcpy(&spi, (const char *)ip + ip_hl(ip) * 4 + spioff, sizeof(spi));
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	memcpy(&dst, sa, sizeof(struct sockaddr_in));
	struct secasvar *sav = KEY_ALLOCSA(&dst, proto, spi, 0, 0);
	// A notice quoting an SPI with no SA toward this address changes nothing.
	if (sav == nullptr)
		return;
	// A dying SA may still carry traffic, so its notices count as well. The quoted header follows
	// the 8-byte ICMP header, hence the step back from v.
	if (sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING)
		icmp_mtudisc((struct icmp *)((char *)v - 8), ip->ip_dst);
	// Gives back the reference KEY_ALLOCSA took, whether or not the notice was used.
	KEY_FREESAV(&sav);
}

// An IPv6 too-big notice is handed on in any case; an SPI naming a live SA
// toward the address only vouches for it.
void
ipsec6_ctlinput(int cmd, const struct sockaddr *sa, void *d, u_int proto)
{
	if (sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return;
	// The cast also turns away negative commands: -1 becomes a very large number.
	if ((unsigned)cmd >= 21)
		return;
	struct icmp6_notify_args *ip6cp = (struct icmp6_notify_args *)d;
	if (ip6cp == nullptr || ip6cp->ip6c_m == nullptr || ip6cp->ip6c_ip6 == nullptr)
		return;
	if (proto == IPSEC_PROTO_ESP) {
		// The transports hear of it too; with nothing quoted, this
		// routine's own turn in that round does nothing.
		struct icmp6_notify_args bare;
		// Zeroing leaves ip6c_m null, so the nested call returns at the test above and cannot
		// start another round.
		memset(&bare, 0, sizeof(bare));
		bare.ip6c_src = ip6cp->ip6c_src;
		pfctlinput2(cmd, sa, &bare);
	}
	const int hlen = proto == IPSEC_PROTO_AH ? 12 : 8;
	struct mbuf *m = ip6cp->ip6c_m;
	const int off = ip6cp->ip6c_off;
	// The part of the header to be read must lie within the packet: for ESP at offset 40, at least
	// 48 bytes are needed.
	if (off < 0 || m->m_pkthdr.len < off + hlen)
		return;
	uint8_t h[12];
	// The bytes may be spread over several mbufs, so they are copied out; h has room for the
	// longer AH case.
	m_copydata(m, off, hlen, h);
	// Other errors end here, though for ESP the transports have already been told.
	if (cmd != PRC_MSGSIZE)
		return;
	uint32_t spi;
	// In AH the SPI comes after four bytes of next header, length and reserved field; ESP begins
	// with it.
	memcpy(&spi, h + (proto == IPSEC_PROTO_AH ? 4 : 0), sizeof(spi));
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	memcpy(&dst, sa, sizeof(struct sockaddr_in6));
	int valid = 0;
	struct secasvar *sav = KEY_ALLOCSA(&dst, proto, spi, 0, 0);
	if (sav != nullptr) {
		if (sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING)
			valid = 1;
		KEY_FREESAV(&sav);
	}
	// Called even with valid at 0, so the receiver must weigh an unconfirmed notice itself.
	icmp6_mtudisc_update(ip6cp, valid);
}

} // namespace

void *
ah4_ctlinput(int cmd, const struct sockaddr *sa, void *v)
{
	// The last argument is the SPI's offset within the security header, 4 for AH and 0 for ESP.
	ipsec4_ctlinput(cmd, sa, v, IPSEC_PROTO_AH, 4);
	return nullptr;
}

void *
esp4_ctlinput(int cmd, const struct sockaddr *sa, void *v)
{
	ipsec4_ctlinput(cmd, sa, v, IPSEC_PROTO_ESP, 0);
	return nullptr;
}

void *
ah6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	ipsec6_ctlinput(cmd, sa, d, IPSEC_PROTO_AH);
	return nullptr;
}

void *
esp6_ctlinput(int cmd, const struct sockaddr *sa, void *d)
{
	// Unlike AH, this protocol value also sends the error round to the transports.
	ipsec6_ctlinput(cmd, sa, d, IPSEC_PROTO_ESP);
	return nullptr;
}
