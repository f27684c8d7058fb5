// IPCP and IPv6CP: both ends' IPv4 addresses and the DNS servers, the
// interface identifiers; the interface's address and MTU while IPCP is up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/endian.h"
#include "sys/timevar.h"
#include "sys/time.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/if_spppvar.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/scope6_var.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"

namespace {

// Negotiates the network-layer settings of a PPP link, with one set of callbacks for IPv4 and one
// for IPv6, each gathered in a const table at the end. Opening reads the interface's addresses and
// chooses the options to ask for; the scr callbacks build Configure-Requests from those option
// bits. Naks and Rejects change the bits and, for IPv4, the stored values that the next request
// uses. The peer's own request is walked twice, first for form and then for values. Agreed IPv4
// values wait in sp->ipcp until sppp_ipcp_tlu writes them to the interface, and sppp_ipcp_close
// takes them back.
void sppp_ipcp_up(struct sppp *sp) { sppp_up_event(&ipcp, sp); }
void sppp_ipcp_down(struct sppp *sp) { sppp_down_event(&ipcp, sp); }
void sppp_ipcp_open(struct sppp *);
void sppp_ipcp_close(struct sppp *);
void sppp_ipcp_TO(void *arg) { sppp_to_event(&ipcp, (struct sppp *)arg); }
int sppp_ipcp_RCR(struct sppp *, const uint8_t *, int);
void sppp_ipcp_RCN_rej(struct sppp *, const uint8_t *, int);
void sppp_ipcp_RCN_nak(struct sppp *, const uint8_t *, int);
void sppp_ipcp_tlu(struct sppp *);
void sppp_ipcp_tld(struct sppp *) {}
// The started mask lives in the LCP state and holds one bit per protocol, so this and
// sppp_ipcp_tlf must use the same index.
void sppp_ipcp_tls(struct sppp *sp) { sp->lcp.started |= 1u << IDX_IPCP; }
void sppp_ipcp_tlf(struct sppp *sp) { sp->lcp.started &= ~(1u << IDX_IPCP); }
void sppp_ipcp_scr(struct sppp *);

void sppp_ipv6cp_up(struct sppp *sp) { sppp_up_event(&ipv6cp, sp); }
void sppp_ipv6cp_down(struct sppp *sp) { sppp_down_event(&ipv6cp, sp); }
void sppp_ipv6cp_open(struct sppp *);
void sppp_ipv6cp_close(struct sppp *sp) { sppp_close_event(&ipv6cp, sp); }
void sppp_ipv6cp_TO(void *arg) { sppp_to_event(&ipv6cp, (struct sppp *)arg); }
int sppp_ipv6cp_RCR(struct sppp *, const uint8_t *, int);
void sppp_ipv6cp_RCN_rej(struct sppp *, const uint8_t *, int);
void sppp_ipv6cp_RCN_nak(struct sppp *, const uint8_t *, int);
// IPv6CP leaves the interface's addresses and MTU alone. The hook is the one sppp_ipcp_tlu calls
// too, so it runs once for each protocol that comes up and must cope with a second call.
void sppp_ipv6cp_tlu(struct sppp *sp)
{
	if (sp->ncp_up_hook != nullptr)
		(*sp->ncp_up_hook)(sp);
}
void sppp_ipv6cp_tld(struct sppp *) {}
void sppp_ipv6cp_tls(struct sppp *sp) { sp->lcp.started |= 1u << IDX_IPV6CP; }
void sppp_ipv6cp_tlf(struct sppp *sp) { sp->lcp.started &= ~(1u << IDX_IPV6CP); }
void sppp_ipv6cp_scr(struct sppp *);

constexpr char IPCP_MALFORMED[] = "malicious IPCP option received, dropping";
constexpr char IPV6CP_MALFORMED[] = "received malicious IPCPv6 option, dropping";

// Shared by both option-name functions, so a returned hex name lasts only until the next unlisted
// option is named. The longest text, 0x with eight digits, needs 11 bytes with its NUL.
char opt_buf[12];
// Four three-digit parts, three dots and the NUL fill exactly 16 bytes. Each call overwrites the
// last result, so one log call can print only one address.
char quad_buf[16];

// The DNS options 129 and 131 have no name here and are logged as 0x81 and 0x83.
const char *
sppp_ipcp_opt_name(int opt)
{
	switch (opt) {
	case 1: return "addresses";
	case 2: return "compression";
	case 3: return "address";
	}
	snprintf(opt_buf, sizeof(opt_buf), "0x%x", opt);
	return opt_buf;
}

const char *
sppp_ipv6cp_opt_name(int opt)
{
	switch (opt) {
	case 1: return "ifid";
	case 2: return "compression";
	}
	snprintf(opt_buf, sizeof(opt_buf), "0x%x", opt);
	return opt_buf;
}

const char *
sppp_dotted_quad(uint32_t a)
{
	snprintf(quad_buf, sizeof(quad_buf), "%d.%d.%d.%d", (int)(a >> 24), (int)((a >> 16) & 0xff),
	    (int)((a >> 8) & 0xff), (int)(a & 0xff));
	return quad_buf;
}

// Reports the first link-local address on the interface. All zeros means that none was found,
// which sppp_ipv6cp_open takes as a reason not to start. The peer pointer may be null, own may
// not.
void
sppp_get_ip6_addrs(struct sppp *sp, struct in6_addr *own, struct in6_addr *peer)
{
	memset(own, 0, sizeof(*own));
	if (peer != nullptr)
		memset(peer, 0, sizeof(*peer));
	struct ifaddr *ifa;
	IFADDR_FOREACH(ifa, &sp->if_) {
		// The cast below holds only for an AF_INET6 entry, so the family has to be checked first.
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6)
			continue;
		const struct in6_ifaddr *ia = (const struct in6_ifaddr *)ifa;
		if (!in6_is_linklocal(&ia->ia_addr.sin6_addr))
			continue;
		if (!in6_is_unspecified(&ia->ia_addr.sin6_addr))
			*own = ia->ia_addr.sin6_addr;
		if (peer != nullptr && !in6_is_unspecified(&ia->ia_dstaddr.sin6_addr))
			*peer = ia->ia_dstaddr.sin6_addr;
		return;
	}
}

// Rewrite the first IPv4 address in place: routes out, new values, in again.
void
set_ip_addrs(struct sppp *sp, uint32_t own, uint32_t peer, bool restore_peer, u_long req)
{
	struct ifnet *ifp = &sp->if_;
	struct in_ifaddr *ia = in_ifp_first(ifp);
	if (ia == nullptr)
		return;
	// The new address is prepared in a copy because in_ifscrub must still find the old one in ia.
	// The destination address is changed in ia itself, which is why that happens only after the
	// scrub and before in_ifinit.
	struct sockaddr_in sin = ia->ia_addr;
	in_ifscrub(ifp, ia);
	// This value, passed by sppp_ipcp_tlu, puts negotiated addresses in; the other branch serves
	// sppp_ipcp_close and takes them out. An address of 0 here means "leave as it is".
	if (req == 0x8040691a) {
		if (own != 0)
			sin.sin_addr.s_addr = htonl(own);
		// The old destination is saved only when it is really replaced, and in network order, so
		// that the other branch can put it back without conversion.
		if (peer != 0 && htonl(peer) != ia->ia_dstaddr.sin_addr.s_addr) {
			sp->ipcp.saved_peer_addr = ia->ia_dstaddr.sin_addr.s_addr;
			ia->ia_dstaddr.sin_addr.s_addr = htonl(peer);
		}
	} else {
		if (own == 0)
			sin.sin_addr.s_addr = 0;
		if (restore_peer)
			ia->ia_dstaddr.sin_addr.s_addr = sp->ipcp.saved_peer_addr;
	}
	const int error = in_ifinit(ifp, ia, &sin, 0);
	// On failure the hooks below are not run, so listeners hear only of addresses that in_ifinit
	// accepted.
	if (error != 0) {
		sppp_dlog(sp, "%s: sppp_set_ip_addrs: in_ifinit  failed, error=%d\n", ifp->if_xname,
		    error);
		return;
	}
	// The request travels where a packet would.
	pfil_run_hooks(&if_pfil, (struct mbuf **)req, ifp, PFIL_IFADDR);
}

// The configured address pair decides what is open to negotiation. A peer address of 0 means there
// is nothing to run IPCP on, and no open event is sent. Results of an earlier negotiation are
// cleared first, or the first request would repeat them.
void
sppp_ipcp_open(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	sp->ipcp.flags &= ~0x0fu;
	sp->ipcp.req_own_addr = sp->ipcp.req_peer_addr = 0;
	sp->dns_addrs[0] = sp->dns_addrs[1] = 0;
	uint32_t own, peer;
	sppp_get_ip_addrs(sp, &own, &peer, nullptr);
	if (peer == 0) {
		sppp_dlog(sp, "%s: ipcp_open(): no IP interface\n", ifp->if_xname);
		return;
	}
	// Without an address of our own we ask for one: option 3 goes into the request, and the flag
	// lets ipcp_nak_opt adopt what the peer offers.
	if (own == 0) {
		sp->ipcp.flags |= IPCP_MYADDR_DYN;
		sp->ipcp.options |= 1u << 3;
	}
	// The value 1 is a marker rather than a real peer address: it lets ipcp_rcr_values accept any
	// nonzero address the peer names.
	if (peer == 1)
		sp->ipcp.flags |= IPCP_HISADDR_DYN;
	sppp_open_event(&ipcp, sp);
}

void
sppp_ipcp_close(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	sppp_close_event(&ipcp, sp);
	// Only the negotiated side is undone. For our address, 0 means clear it and 1 means keep it,
	// since set_ip_addrs merely tests for 0 here. With only the peer's address dynamic, the call
	// passes 1 and restores the saved destination.
	if (sp->ipcp.flags & (IPCP_MYADDR_DYN | IPCP_HISADDR_DYN))
		set_ip_addrs(sp, (sp->ipcp.flags & IPCP_MYADDR_DYN) ? 0 : 1, 0,
		    (sp->ipcp.flags & IPCP_HISADDR_DYN) != 0, 0x80906919);
	// Zero means sppp_ipcp_tlu never lowered the MTU. Clearing the field afterwards keeps a second
	// close from overwriting an MTU set in the meantime.
	if (sp->saved_mtu != 0) {
		ifp->if_mtu = sp->saved_mtu;
		sp->saved_mtu = 0;
		sppp_dlog(sp, "%s: resetting MTU to %llu bytes\n", ifp->if_xname,
		    (unsigned long long)ifp->if_mtu);
	}
}

void
sppp_ipcp_scr(struct sppp *sp)
{
	// Room for exactly three options of six bytes: our address and two DNS servers. A further
	// option needs a larger array.
	uint8_t opt[18];
	int i = 0;
	if (sp->ipcp.options & (1u << 3)) {
		uint32_t own;
		// Once a Nak has given us an address, the request must repeat that one, because the
		// interface does not carry it until sppp_ipcp_tlu.
		if (sp->ipcp.flags & IPCP_MYADDR_SEEN)
			own = sp->ipcp.req_own_addr;
		else
			sppp_get_ip_addrs(sp, &own, nullptr, nullptr);
		opt[i++] = 3;
		opt[i++] = 6;
		be32enc(opt + i, own);
		i += 4;
	}
	// The first request carries zeros, which asks the peer for a server. Its Nak fills dns_addrs,
	// and the next request sends that value back for the peer to acknowledge.
	if (sp->dns_query & 1) {
		opt[i++] = 129;
		opt[i++] = 6;
		be32enc(opt + i, sp->dns_addrs[0]);
		i += 4;
	}
	if (sp->dns_query & 2) {
		opt[i++] = 131;
		opt[i++] = 6;
		be32enc(opt + i, sp->dns_addrs[1]);
		i += 4;
	}
	// The identifier is the low byte of a running counter, so 255 is followed by 0. It is kept
	// because the peer's answer carries the same identifier.
	sp->conf_id[IDX_IPCP] = (uint8_t)++sp->seq[IDX_IPCP];
	sppp_cp_send(sp, PPP_IPCP, CONF_REQ, sp->conf_id[IDX_IPCP], i, opt);
}

// The first pass over a Configure-Request of a protocol that takes one
// option: that option, well formed and not taken already, stays; anything
// else goes back in a Configure-Reject.
void
ncp_rcr_check(struct sppp *sp, struct sppp_opt_reply *r, const uint8_t *p, int left,
    const char *name, int type, int optlen, bool taken)
{
	sppp_dappend(sp, " %s", name);
	bool ok = false;
	if (p[0] == type) {
		// The length must match exactly, not just be large enough: the second pass reads the value
		// at fixed offsets without checking again.
		ok = left >= optlen && p[1] == optlen && !taken;
		if (!ok)
			sppp_dappend(sp, " [invalid]");
	} else
		sppp_dappend(sp, " [rej]");
	if (!ok)
		sppp_opt_reply_add(r, p, p[1]);
}

// What a Configure-Request makes us send back, and the peer's address as
// agreed so far.
struct ipcp_reply {
	struct sppp_opt_reply out;
	uint32_t hisaddr;
};

// Nothing is passed as already taken, so a repeated address option survives this pass and each
// copy is judged by ipcp_rcr_values.
int
ipcp_rcr_check(struct sppp *sp, const uint8_t *p, int left, void *arg)
{
	struct ipcp_reply *r = (struct ipcp_reply *)arg;
	ncp_rcr_check(sp, &r->out, p, left, sppp_ipcp_opt_name(p[0]), 3, 6, false);
	return 0;
}

// Second pass: an address we do not agree to goes back in a Configure-Nak
// with the one we want.
int
ipcp_rcr_values(struct sppp *sp, const uint8_t *p, int, void *arg)
{
	struct ipcp_reply *r = (struct ipcp_reply *)arg;
	if (p[0] != 3)
		return 0;
	const uint32_t desired = be32dec(p + 2);
	// Two ways to agree: the peer names the address we expect, or its address is dynamic and it
	// names any but 0. A peer that sends 0 while we expect a fixed address gets that address in a
	// Nak, and its next request then matches and is accepted.
	if (desired == r->hisaddr || (desired != 0 && (sp->ipcp.flags & IPCP_HISADDR_DYN))) {
		sppp_dappend(sp, " %s [ack]", sppp_dotted_quad(r->hisaddr));
		sp->ipcp.req_peer_addr = desired;
		sp->ipcp.flags |= IPCP_HISADDR_SEEN;
		r->hisaddr = desired;
	} else {
		if (desired == 0)
			sppp_dappend(sp, " [addr requested]");
		else
			sppp_dappend(sp, " %s [not agreed]", sppp_dotted_quad(desired));
		// The peer's option is copied for its type and length bytes, then its four address bytes
		// are replaced by the ones we want.
		memcpy(r->out.buf + r->out.len, p, 6);
		be32enc(r->out.buf + r->out.len + 2, r->hisaddr);
		r->out.len += 6;
	}
	return 0;
}

// Returns 1 when the request was acknowledged, 0 when a Reject or Nak went out, and -1 when the
// options could not be parsed and nothing was sent. A Reject takes precedence: values are not
// looked at until every option is acceptable in form.
int
sppp_ipcp_RCR(struct sppp *sp, const uint8_t *h, int len)
{
	struct ifnet *ifp = &sp->if_;
	const uint8_t ident = h[1];
	const uint8_t *opts = h + 4;
	const int olen = len - 4;
	// Static, which keeps 2048 bytes off the kernel stack. The reply is built and sent within one
	// call, so calls must not overlap.
	static uint8_t buf[2048];
	struct ipcp_reply r = {{buf, 0}, 0};

	sppp_dlog(sp, "%s: ipcp parse opts:", ifp->if_xname);
	if (sppp_cp_walk_opts(sp, opts, olen, ipcp_rcr_check, &r, nullptr) == SPPP_OPTS_MALFORMED) {
		addlog("%s: %s\n", ifp->if_xname, IPCP_MALFORMED);
		return -1;
	}
	if (r.out.len > 0) {
		sppp_dappend(sp, " send conf-rej\n");
		sppp_cp_send(sp, PPP_IPCP, CONF_REJ, ident, r.out.len, buf);
		return 0;
	}
	sppp_dappend(sp, "\n");
	// An address agreed in an earlier request outranks the interface's, which sppp_ipcp_tlu has
	// perhaps not updated yet.
	if (sp->ipcp.flags & IPCP_HISADDR_SEEN)
		r.hisaddr = sp->ipcp.req_peer_addr;
	else
		sppp_get_ip_addrs(sp, nullptr, &r.hisaddr, nullptr);
	sppp_dlog(sp, "%s: ipcp parse opt values: ", ifp->if_xname);
	(void)sppp_cp_walk_opts(sp, opts, olen, ipcp_rcr_values, &r, nullptr);
	// An acknowledgement returns the options exactly as received. An empty option list is enough
	// once the peer's address is known from an earlier request.
	if (r.out.len == 0 && (sp->ipcp.flags & IPCP_HISADDR_SEEN)) {
		sppp_dappend(sp, " send conf-ack\n");
		sppp_cp_send(sp, PPP_IPCP, CONF_ACK, ident, olen, opts);
		return 1;
	}
	// Nothing was objectionable, but the peer has never named its address. A Nak with an address
	// option it did not send prompts it to include one.
	if (r.out.len == 0) {
		sppp_dappend(sp, " still need hisaddr");
		buf[0] = 3;
		buf[1] = 6;
		be32enc(buf + 2, r.hisaddr);
		r.out.len = 6;
	}
	sppp_dappend(sp, " send conf-nak\n");
	sppp_cp_send(sp, PPP_IPCP, CONF_NAK, ident, r.out.len, buf);
	return 0;
}

int
ipcp_nak_opt(struct sppp *sp, const uint8_t *p, int left, void *)
{
	sppp_dappend(sp, " %s", sppp_ipcp_opt_name(p[0]));
	// A value of the wrong size is logged by name and otherwise ignored, so the four-byte read
	// below stays within the option.
	if (left < 6 || p[1] != 6)
		return 0;
	const uint32_t w = be32dec(p + 2);
	switch (p[0]) {
	case 3:
		sp->ipcp.options |= 1u << 3;
		sppp_dappend(sp, " [wantaddr %s]", sppp_dotted_quad(w));
		// With a fixed address the peer's wish is only logged. Option 3 is switched on in either
		// case, so the next request states our address.
		if (sp->ipcp.flags & IPCP_MYADDR_DYN) {
			sppp_dappend(sp, " [agree]");
			sp->ipcp.flags |= IPCP_MYADDR_SEEN;
			sp->ipcp.req_own_addr = w;
		}
		break;
	case 129:
		sp->dns_addrs[0] = w;
		break;
	case 131:
		sp->dns_addrs[1] = w;
		break;
	default:
		break;
	}
	return 0;
}

// A rejected option must not be asked for again, so its bit is cleared and sppp_ipcp_scr leaves it
// out from then on.
int
ipcp_rej_opt(struct sppp *sp, const uint8_t *p, int, void *)
{
	sppp_dappend(sp, " %s", sppp_ipcp_opt_name(p[0]));
	switch (p[0]) {
	case 3:
		sp->ipcp.options &= ~(1u << 3);
		break;
	case 129:
		sp->dns_query &= ~1u;
		break;
	case 131:
		sp->dns_query &= ~2u;
		break;
	default:
		break;
	}
	return 0;
}

void
sppp_ipcp_RCN_nak(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "ipcp", "nak", h, len, ipcp_nak_opt, IPCP_MALFORMED);
}

void
sppp_ipcp_RCN_rej(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "ipcp", "rej", h, len, ipcp_rej_opt, IPCP_MALFORMED);
}

void
sppp_ipcp_tlu(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	uint32_t own, peer;
	sppp_get_ip_addrs(sp, &own, &peer, nullptr);
	// Both bits are needed: the address must be open to negotiation and an answer must have
	// arrived. Otherwise the interface's own value is written back.
	if ((sp->ipcp.flags & (IPCP_MYADDR_DYN | IPCP_MYADDR_SEEN)) ==
	    (IPCP_MYADDR_DYN | IPCP_MYADDR_SEEN))
		own = sp->ipcp.req_own_addr;
	if ((sp->ipcp.flags & (IPCP_HISADDR_DYN | IPCP_HISADDR_SEEN)) ==
	    (IPCP_HISADDR_DYN | IPCP_HISADDR_SEEN))
		peer = sp->ipcp.req_peer_addr;
	set_ip_addrs(sp, own, peer, false, 0x8040691a);
	// The MTU is only ever lowered here. With an MTU of 1500 and a peer MRU of 1492, 1500 is saved
	// for sppp_ipcp_close and 1492 is set; with an MRU of 1500 nothing changes.
	if (ifp->if_mtu > sp->lcp.peer_mru) {
		sp->saved_mtu = ifp->if_mtu;
		ifp->if_mtu = sp->lcp.peer_mru;
		sppp_dlog(sp, "%s: setting MTU to %llu bytes\n", ifp->if_xname,
		    (unsigned long long)ifp->if_mtu);
	}
	if (sp->ncp_up_hook != nullptr)
		(*sp->ncp_up_hook)(sp);
}

// The identifier comes from a link-local address, so without one there is nothing to offer and the
// protocol is not opened.
void
sppp_ipv6cp_open(struct sppp *sp)
{
	struct ifnet *ifp = &sp->if_;
	sp->ipv6cp.flags &= ~IPV6CP_MYIFID_DYN;
	struct in6_addr own;
	sppp_get_ip6_addrs(sp, &own, nullptr);
	if (in6_is_unspecified(&own)) {
		sppp_dlog(sp, "%s: ipv6cp_open(): no IPv6 interface\n", ifp->if_xname);
		return;
	}
	sp->ipv6cp.flags |= IPV6CP_MYIFID_DYN;
	sp->ipv6cp.options |= 1u << 1;
	sppp_open_event(&ipv6cp, sp);
}

void
sppp_ipv6cp_scr(struct sppp *sp)
{
	// One option of two header bytes and eight identifier bytes fills this exactly.
	uint8_t opt[10];
	int i = 0;
	if (sp->ipv6cp.options & (1u << 1)) {
		struct in6_addr own;
		sppp_get_ip6_addrs(sp, &own, nullptr);
		opt[i++] = 1;
		opt[i++] = 10;
		// Only the lower half of the address is sent; both ends know the link-local prefix.
		memcpy(opt + i, &own.s6_addr[8], 8);
		i += 8;
	}
	sp->conf_id[IDX_IPV6CP] = (uint8_t)++sp->seq[IDX_IPV6CP];
	sppp_cp_send(sp, PPP_IPV6CP, CONF_REQ, sp->conf_id[IDX_IPV6CP], i, opt);
}

// What a Configure-Request makes us send back, the reply's type, and what
// we have to go on.
struct ipv6cp_reply {
	struct sppp_opt_reply out;
	bool seen_ifid;
	int type;
	struct in6_addr own;
	struct in6_addr suggest;
};

int
ipv6cp_rcr_check(struct sppp *sp, const uint8_t *p, int left, void *arg)
{
	struct ipv6cp_reply *r = (struct ipv6cp_reply *)arg;
	// The flag is passed before it is set, so the first identifier option can pass and a second
	// one is rejected. The value pass therefore meets one at most, and a single reply type is
	// enough for the packet.
	ncp_rcr_check(sp, &r->out, p, left, sppp_ipv6cp_opt_name(p[0]), 1, 10, r->seen_ifid);
	if (p[0] == 1)
		r->seen_ifid = true;
	return 0;
}

// Second pass: an identifier that is ours too, or none, is refused or
// answered with one of our making.
int
ipv6cp_rcr_values(struct sppp *sp, const uint8_t *p, int, void *arg)
{
	struct ipv6cp_reply *r = (struct ipv6cp_reply *)arg;
	struct ifnet *ifp = &sp->if_;
	if (p[0] != 1)
		return 0;
	struct in6_addr desired;
	// The eight received bytes are put behind a link-local prefix so that the log can print a full
	// address. The scope set below does not affect the comparison, which uses only the lower half.
	memset(&desired, 0, sizeof(desired));
	desired.s6_addr[0] = 0xfe;
	desired.s6_addr[1] = 0x80;
	memcpy(&desired.s6_addr[8], p + 2, 8);
	uint32_t zone = 0;
	(void)in6_setscope(&desired, ifp, &zone);
	const bool collision = memcmp(&desired.s6_addr[8], &r->own.s6_addr[8], 8) == 0;
	static const uint8_t zero[8] = {};
	const bool none = memcmp(p + 2, zero, 8) == 0;
	// Four cases: an identifier that is nonzero and not ours is accepted; zero when ours is zero
	// too is rejected, as we have nothing to derive one from; a clash with ours, or zero when ours
	// is not, gets a Nak with a suggestion.
	if (!collision && !none) {
		sppp_dappend(sp, " %s [%s]", ip6_sprintf(&desired), sppp_cp_type_name(CONF_ACK));
	} else if (collision && none) {
		r->type = CONF_REJ;
		memcpy(r->out.buf + r->out.len, p, 10);
		memset(r->out.buf + r->out.len + 2, 0, 8);
		r->out.len += 10;
		sppp_dappend(sp, " %s [%s]", ip6_sprintf(&desired), sppp_cp_type_name(r->type));
	} else {
		r->type = CONF_NAK;
		struct in6_addr *suggest = &r->suggest;
		*suggest = r->own;
		// Clears the universal bit of the interface identifier, marking the suggestion as locally
		// made rather than derived from a hardware address.
		suggest->s6_addr[8] &= ~0x02;
		struct timeval tv;
		microtime(&tv);
		const uint8_t a = (uint8_t)tv.tv_usec, b = (uint8_t)tv.tv_sec;
		// XOR with two zero bytes would change nothing and could suggest our own identifier, so
		// the bytes are inverted instead. In the other branch at least one byte is nonzero, and
		// the last two bytes always end up different from ours.
		if (a == 0 && b == 0) {
			suggest->s6_addr[14] = (uint8_t)~suggest->s6_addr[14];
			suggest->s6_addr[15] = (uint8_t)~suggest->s6_addr[15];
		} else {
			suggest->s6_addr[14] ^= a;
			suggest->s6_addr[15] ^= b;
		}
		memcpy(r->out.buf + r->out.len, p, 10);
		memcpy(r->out.buf + r->out.len + 2, &suggest->s6_addr[8], 8);
		r->out.len += 10;
		sppp_dappend(sp, " %s [%s]", ip6_sprintf(&desired), sppp_cp_type_name(r->type));
	}
	return 0;
}

// Same results as sppp_ipcp_RCR, but a request without any option is acknowledged, since the peer
// need not name an identifier.
int
sppp_ipv6cp_RCR(struct sppp *sp, const uint8_t *h, int len)
{
	struct ifnet *ifp = &sp->if_;
	const uint8_t ident = h[1];
	const uint8_t *opts = h + 4;
	const int olen = len - 4;
	static uint8_t buf[2048];
	struct ipv6cp_reply r;
	memset(&r, 0, sizeof(r));
	r.out.buf = buf;

	sppp_dlog(sp, "%s: ipv6cp parse opts:", ifp->if_xname);
	if (sppp_cp_walk_opts(sp, opts, olen, ipv6cp_rcr_check, &r, nullptr) ==
	    SPPP_OPTS_MALFORMED) {
		addlog("%s: %s\n", ifp->if_xname, IPV6CP_MALFORMED);
		return -1;
	}
	if (r.out.len > 0) {
		sppp_dappend(sp, " send conf-rej\n");
		sppp_cp_send(sp, PPP_IPV6CP, CONF_REJ, ident, r.out.len, buf);
		return 0;
	}
	sppp_dappend(sp, "\n");
	sppp_get_ip6_addrs(sp, &r.own, nullptr);
	sppp_dlog(sp, "%s: ipv6cp parse opt values: ", ifp->if_xname);
	// Set before the value pass, which changes it only when it objects.
	r.type = CONF_ACK;
	(void)sppp_cp_walk_opts(sp, opts, olen, ipv6cp_rcr_values, &r, nullptr);
	if (r.out.len == 0 && r.type == CONF_ACK) {
		sppp_dappend(sp, " send %s\n", sppp_cp_type_name(r.type));
		sppp_cp_send(sp, PPP_IPV6CP, CONF_ACK, ident, olen, opts);
		return 1;
	}
	sppp_dappend(sp, " send %s suggest %s\n", sppp_cp_type_name(r.type), ip6_sprintf(&r.suggest));
	sppp_cp_send(sp, PPP_IPV6CP, (uint8_t)r.type, ident, r.out.len, buf);
	return 0;
}

int
ipv6cp_nak_opt(struct sppp *sp, const uint8_t *p, int left, void *)
{
	sppp_dappend(sp, " %s", sppp_ipv6cp_opt_name(p[0]));
	if (p[0] == 1 && left >= 10 && p[1] == 10) {
		sp->ipv6cp.options |= 1u << 1;
		struct in6_addr s;
		memset(&s, 0, sizeof(s));
		s.s6_addr[0] = 0xfe;
		s.s6_addr[1] = 0x80;
		memcpy(&s.s6_addr[8], p + 2, 8);
		sppp_dappend(sp, " [suggestaddr %s]", ip6_sprintf(&s));
	}
	return 0;
}

// Clearing the bit makes sppp_ipv6cp_scr send a request without the identifier.
int
ipv6cp_rej_opt(struct sppp *sp, const uint8_t *p, int, void *)
{
	sppp_dappend(sp, " %s", sppp_ipv6cp_opt_name(p[0]));
	if (p[0] == 1)
		sp->ipv6cp.options &= ~(1u << 1);
	return 0;
}

void
sppp_ipv6cp_RCN_nak(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "ipv6cp", "nak", h, len, ipv6cp_nak_opt, IPV6CP_MALFORMED);
}

void
sppp_ipv6cp_RCN_rej(struct sppp *sp, const uint8_t *h, int len)
{
	sppp_cp_rcn_opts(sp, "ipv6cp", "rej", h, len, ipv6cp_rej_opt, nullptr);
}

} // namespace

// The callbacks are matched by position, so their order must follow the fields of sppp_cp; several
// share a signature, and the compiler would not notice a swap between those.
const struct sppp_cp ipcp = {PPP_IPCP, IDX_IPCP, CP_NCP, "ipcp", sppp_ipcp_up, sppp_ipcp_down,
	sppp_ipcp_open, sppp_ipcp_close, sppp_ipcp_TO, sppp_ipcp_RCR, sppp_ipcp_RCN_rej,
	sppp_ipcp_RCN_nak, sppp_ipcp_tlu, sppp_ipcp_tld, sppp_ipcp_tls, sppp_ipcp_tlf,
	sppp_ipcp_scr};
const struct sppp_cp ipv6cp = {PPP_IPV6CP, IDX_IPV6CP, CP_NCP, "ipv6cp", sppp_ipv6cp_up,
	sppp_ipv6cp_down, sppp_ipv6cp_open, sppp_ipv6cp_close, sppp_ipv6cp_TO, sppp_ipv6cp_RCR,
	sppp_ipv6cp_RCN_rej, sppp_ipv6cp_RCN_nak, sppp_ipv6cp_tlu, sppp_ipv6cp_tld, sppp_ipv6cp_tls,
	sppp_ipv6cp_tlf, sppp_ipv6cp_scr};

// Addresses are returned in host order, with 0 for whatever is absent, and any of the three
// pointers may be null. The mask is reported only along with a nonzero address of our own.
void
sppp_get_ip_addrs(struct sppp *sp, uint32_t *own, uint32_t *peer, uint32_t *mask)
{
	uint32_t o = 0, p = 0, k = 0;
	struct in_ifaddr *ia = in_ifp_first(&sp->if_);
	if (ia != nullptr) {
		o = ntohl(ia->ia_addr.sin_addr.s_addr);
		if (ia->ia_dstaddr.sin_family == AF_INET)
			p = ntohl(ia->ia_dstaddr.sin_addr.s_addr);
		if (o != 0)
			k = ntohl(ia->ia_sockmask.sin_addr.s_addr);
	}
	if (own != nullptr)
		*own = o;
	if (peer != nullptr)
		*peer = p;
	if (mask != nullptr)
		*mask = k;
}
