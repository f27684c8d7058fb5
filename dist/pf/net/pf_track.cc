// The state tests of UDP, ICMP and other protocols: the shared lookup,
// peer progress and timeouts, and the translation of the rest of a
// connection, including ICMP errors about it.

#include "dist/pf/net/pf_state.h"
#include "dist/pf/net/pf_nat.h"
#include "dist/pf/net/pf_print.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_norm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "sys/arc4random.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/udp.h"
#include "netinet/ip_icmp.h"
#include "netinet6/ip6.h"
#include "netinet6/icmp6.h"
#include "lib/libkern/libkern.h"

namespace {

// Matches packets against existing connection states and returns a verdict for each protocol.
// pf_test_state picks a tester by protocol; the tester builds a key from the packet, and
// state_lookup answers with one of these four results. Anything but FOUND ends the test through
// lookup_verdict. On FOUND the tester advances the two peer records in the pf_state, refreshes its
// timeout where the protocol's rules allow, and rewrites addresses and ports when the lan and gwy
// sides of the key differ. TCP adds handshake proxying, window checks and sequence modulation,
// which share the seqlo, seqhi, max_win and seqdiff fields of both peers.
enum lookup_result { FOUND, NONE, DROP_IT, PASS_IT };

// Finds the state of a key built the packet's way; a state marked for
// purge is found but its packet dropped.
lookup_result
state_lookup(struct pf_state **state, struct pfi_kif *kif, const struct pf_state_key *key,
    int direction)
{
	*state = nullptr;
	// While the lock flag is set no state is looked up at all, and the packet is treated as one
	// without a state.
	if (pf_state_lock)
		return NONE;
	*state = pf_find_state(kif, key, direction == PF_IN ? PF_EXT_GWY : PF_LAN_EXT);
	// NONE leaves *state null while DROP_IT leaves it set. Both end as PF_DROP, so the pointer is
	// what lets a caller tell "no state" from "state being purged".
	if (*state == nullptr)
		return NONE;
	if ((*state)->timeout == PFTM_PURGE)
		return DROP_IT;
	const struct pf_rule *r = (*state)->rule;
	// The state was routed to rt_kif, but the packet is now leaving by another interface. It
	// passes as it is: no peer progress, no timeout refresh and no translation happen on this
	// path.
	if (direction == PF_OUT && (*state)->rt_kif != nullptr && (*state)->rt_kif != kif &&
	    ((r->rt == PF_ROUTETO && r->direction == PF_OUT) ||
	    (r->rt == PF_REPLYTO && r->direction == PF_IN)))
		return PASS_IT;
	return FOUND;
}

// Fills two of the three hosts of a key: ext and gwy for an incoming packet, lan and ext for an
// outgoing one. The choice must agree with the tree state_lookup searches for that direction,
// PF_EXT_GWY or PF_LAN_EXT. Ports stay in network byte order.
void
make_key(struct pf_state_key *k, const struct pf_pdesc *pd, int direction, uint16_t sport,
    uint16_t dport)
{
	// Clears the side that is not filled in, so the key holds no stack garbage.
	memset(k, 0, sizeof(*k));
	k->af = pd->af;
	k->proto = pd->proto;
	if (direction == PF_IN) {
		pf_addrcpy(&k->ext.addr, pd->src, pd->af);
		pf_addrcpy(&k->gwy.addr, pd->dst, pd->af);
		k->ext.port = sport;
		k->gwy.port = dport;
	} else {
		pf_addrcpy(&k->lan.addr, pd->src, pd->af);
		pf_addrcpy(&k->ext.addr, pd->dst, pd->af);
		k->lan.port = sport;
		k->ext.port = dport;
	}
}

// A state without translation has the same address and port on its lan and gwy sides; a difference
// in either one means packets need rewriting.
bool
translated(const struct pf_state_key *sk)
{
	return !pf_addr_equal(&sk->lan.addr, &sk->gwy.addr, sk->af) || sk->lan.port != sk->gwy.port;
}

// Picks the peer records from the packet's point of view: *src is the sender's, *dst the
// receiver's. s->src belongs to the side that opened the state, so a packet going against the
// key's direction gets them swapped.
void
peers(struct pf_state *s, int direction, struct pf_state_peer **src, struct pf_state_peer **dst)
{
	if (direction == s->state_key->direction) {
		*src = &s->src;
		*dst = &s->dst;
	} else {
		*src = &s->dst;
		*dst = &s->src;
	}
}

inline uint32_t
now()
{
	return (uint32_t)time_second;
}

// A drop the rules may not overturn: the error itself is bad.
int
hard_drop(struct pf_pdesc *pd)
{
	pd->state_drop = 1;
	return PF_DROP;
}

// Must not be given FOUND, which would come out as a drop. PASS_IT is the one result that lets the
// packet through.
int
lookup_verdict(lookup_result r)
{
	return r == PASS_IT ? PF_PASS : PF_DROP;
}

}  // namespace

int
pf_test_state_udp(struct pf_state **state, int direction, struct pfi_kif *kif, struct mbuf *m,
    int off, void *, struct pf_pdesc *pd)
{
	struct udphdr *uh = (struct udphdr *)pd->hdr;
	struct pf_state_key key;
	make_key(&key, pd, direction, uh->uh_sport, uh->uh_dport);
	const lookup_result lr = state_lookup(state, kif, &key, direction);
	if (lr != FOUND)
		return lookup_verdict(lr);
	struct pf_state *s = *state;
	struct pf_state_peer *src, *dst;
	peers(s, direction, &src, &dst);
	// UDP has no handshake, so progress is inferred. A sender becomes SINGLE once seen, and a
	// packet from the other side lifts it to MULTIPLE. With the opener at SINGLE, the first reply
	// makes it MULTIPLE and the replier SINGLE; the opener's next packet makes both MULTIPLE and
	// selects the longer-lived class of timeout.
	if (src->state < PFUDPS_SINGLE)
		src->state = PFUDPS_SINGLE;
	if (dst->state == PFUDPS_SINGLE)
		dst->state = PFUDPS_MULTIPLE;
	s->expire = now();
	s->timeout = src->state == PFUDPS_MULTIPLE && dst->state == PFUDPS_MULTIPLE
	    ? PFTM_UDP_MULTIPLE : PFTM_UDP_SINGLE;
	const struct pf_state_key *sk = s->state_key;
	if (translated(sk)) {
		// An outgoing packet has its source changed from lan to gwy, an incoming one its
		// destination from gwy back to lan. The 1 marks a UDP checksum, where TCP passes 0,
		// because a zero UDP checksum over IPv4 means that none was sent.
		if (direction == PF_OUT)
			pf_change_ap(pd->src, &uh->uh_sport, pd->ip_sum, &uh->uh_sum, &sk->gwy.addr,
			    sk->gwy.port, 1, pd->af);
		else
			pf_change_ap(pd->dst, &uh->uh_dport, pd->ip_sum, &uh->uh_sum, &sk->lan.addr,
			    sk->lan.port, 1, pd->af);
		m_copyback(m, off, sizeof(*uh), uh);
	}
	return PF_PASS;
}

int
pf_test_state_other(struct pf_state **state, int direction, struct pfi_kif *kif,
    struct pf_pdesc *pd)
{
	struct pf_state_key key;
	// These protocols have no ports known here, so both are zero and the state is matched on
	// addresses and protocol alone.
	make_key(&key, pd, direction, 0, 0);
	const lookup_result lr = state_lookup(state, kif, &key, direction);
	if (lr != FOUND)
		return lookup_verdict(lr);
	struct pf_state *s = *state;
	struct pf_state_peer *src, *dst;
	peers(s, direction, &src, &dst);
	if (src->state < PFOTHERS_SINGLE)
		src->state = PFOTHERS_SINGLE;
	if (dst->state == PFOTHERS_SINGLE)
		dst->state = PFOTHERS_MULTIPLE;
	s->expire = now();
	s->timeout = src->state == PFOTHERS_MULTIPLE && dst->state == PFOTHERS_MULTIPLE
	    ? PFTM_OTHER_MULTIPLE : PFTM_OTHER_SINGLE;
	const struct pf_state_key *sk = s->state_key;
	if (translated(sk)) {
		union pf_addr *side = direction == PF_OUT ? pd->src : pd->dst;
		const union pf_addr *to = direction == PF_OUT ? &sk->gwy.addr : &sk->lan.addr;
		// IPv4 needs its header checksum adjusted along with the address. IPv6 has no header
		// checksum, so a plain copy is enough.
		if (pd->af == PF_INET)
			pf_change_a(&side->addr32[0], pd->ip_sum, to->addr32[0], 0);
		else
			pf_addrcpy(side, to, pd->af);
	}
	return PF_PASS;
}

// Handles two kinds of message. Queries and replies are matched by their own addresses and the
// ICMP id, which stands in for a port. Errors are matched by the packet they quote, so they belong
// to the TCP, UDP or ICMP state that caused them, and both the outer and the quoted headers may be
// rewritten.
int
pf_test_state_icmp(struct pf_state **state, int direction, struct pfi_kif *kif, struct mbuf *m,
    int off, void *, struct pf_pdesc *pd, unsigned short *reason)
{
	const uint8_t af = pd->af;
	uint8_t type;
	uint16_t id;
	uint16_t *icsum;
	bool error;
	struct icmp *ih = nullptr;
	struct icmp6_hdr *ih6 = nullptr;
	if (pd->proto == IPPROTO_ICMP) {
		ih = (struct icmp *)pd->hdr;
		type = ih->icmp_type;
		id = ih->icmp_id;
		icsum = &ih->icmp_cksum;
		// The ICMP types that carry a quoted packet: unreachable, source quench, redirect, time
		// exceeded and parameter problem. In ICMPv6 the corresponding errors are types 1 to 4.
		error = type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
	} else {
		ih6 = (struct icmp6_hdr *)pd->hdr;
		type = ih6->icmp6_type;
		id = ih6->icmp6_dataun.icmp6_un_data16[0];
		icsum = &ih6->icmp6_cksum;
		error = type >= 1 && type <= 4;
	}

	if (!error) {
		struct pf_state_key key;
		memset(&key, 0, sizeof(key));
		key.af = af;
		key.proto = pd->proto;
		// The id goes on the gwy or lan side, as the local port would, and ext.port stays zero.
		// The two directions of one exchange therefore meet in the same state.
		if (direction == PF_IN) {
			pf_addrcpy(&key.ext.addr, pd->src, af);
			pf_addrcpy(&key.gwy.addr, pd->dst, af);
			key.gwy.port = id;
		} else {
			pf_addrcpy(&key.lan.addr, pd->src, af);
			pf_addrcpy(&key.ext.addr, pd->dst, af);
			key.lan.port = id;
		}
		const lookup_result lr = state_lookup(state, kif, &key, direction);
		if (lr != FOUND)
			return lookup_verdict(lr);
		struct pf_state *s = *state;
		s->expire = now();
		s->timeout = PFTM_ICMP_ERROR_REPLY;
		const struct pf_state_key *sk = s->state_key;
		if (translated(sk)) {
			union pf_addr *side = direction == PF_OUT ? pd->src : pd->dst;
			const struct pf_state_host *to = direction == PF_OUT ? &sk->gwy : &sk->lan;
			if (af == PF_INET) {
				// The ICMP checksum does not cover the IPv4 addresses, so the address change
				// adjusts the IP checksum, while the id change below adjusts the ICMP one.
				pf_change_a(&side->addr32[0], pd->ip_sum, to->addr.addr32[0], 0);
				// The fixup needs the old id, so it has to come before the id is overwritten.
				ih->icmp_cksum = pf_cksum_fixup(ih->icmp_cksum, ih->icmp_id, to->port, 0);
				ih->icmp_id = to->port;
				m_copyback(m, off, ICMP_MINLEN, ih);
			} else {
				// The ICMPv6 checksum covers a pseudo-header with the addresses, so here the
				// address change goes into icmp6_cksum.
				pf_change_a6(side, &ih6->icmp6_cksum, &to->addr, 0);
				m_copyback(m, off, sizeof(struct icmp6_hdr), ih6);
			}
		}
		return PF_PASS;
	}

	// An error: the quoted packet, which travelled the other way.
	int ipoff2 = off + ICMP_MINLEN, off2 = 0;
	struct ip h2;
	struct ip6_hdr h2_6;
	union pf_addr *qsrc, *qdst;
	uint16_t *q_ipsum = nullptr;
	uint8_t qproto;
	unsigned short action = PF_DROP;
	if (af == PF_INET) {
		if (!pf_pull_hdr(m, ipoff2, &h2, sizeof(h2), &action, reason, PF_INET)) {
			if (pf_status.debug >= PF_DEBUG_MISC)
				printf("pf: ICMP error message too short (ip)\n");
			return hard_drop(pd);
		}
		// A quoted fragment with a non-zero offset does not begin with the transport header, so
		// there are no ports to look a state up by.
		if (ntohs(h2.ip_off) & 0x1fff) {
			pf_reason_count(PFRES_FRAG, reason);
			return hard_drop(pd);
		}
		off2 = ipoff2 + (ip_hl(&h2) << 2);
		qsrc = (union pf_addr *)&h2.ip_src;
		qdst = (union pf_addr *)&h2.ip_dst;
		q_ipsum = &h2.ip_sum;
		qproto = h2.ip_p;
	} else {
		ipoff2 = off + (int)sizeof(struct icmp6_hdr);
		if (!pf_pull_hdr(m, ipoff2, &h2_6, sizeof(h2_6), &action, reason, PF_INET6)) {
			if (pf_status.debug >= PF_DEBUG_MISC)
				printf("pf: ICMP error message too short (ip6)\n");
			return hard_drop(pd);
		}
		qsrc = (union pf_addr *)&h2_6.ip6_src;
		qdst = (union pf_addr *)&h2_6.ip6_dst;
		qproto = h2_6.ip6_nxt;
		off2 = ipoff2 + (int)sizeof(h2_6);
		// Walks the quoted packet's extension headers until qproto is something else, leaving off2
		// at the transport header. Each round moves off2 on by at least 8 bytes, and a header that
		// cannot be read ends the walk with a drop.
		for (bool walking = true; walking;) {
			switch (qproto) {
			// A fragment header in the quote is refused whatever its offset, unlike IPv4, where a
			// first fragment is accepted.
			case 44:
				pf_reason_count(PFRES_FRAG, reason);
				return hard_drop(pd);
			case 0:
			case 43:
			case 60:
			case 51: {
				uint8_t opt[2];
				if (!pf_pull_hdr(m, off2, opt, sizeof(opt), nullptr, reason, PF_INET6)) {
					if (pf_status.debug >= PF_DEBUG_MISC)
						printf("pf: ICMPv6 short opt\n");
					return hard_drop(pd);
				}
				// Header 51 counts its length in 4-byte units less two, the others in 8-byte units
				// less one. A length byte of 4 means (4 + 2) * 4 = 24 bytes for 51; a length byte
				// of 1 means (1 + 1) * 8 = 16 bytes for the rest.
				off2 += qproto == 51 ? (opt[1] + 2) * 4 : (opt[1] + 1) * 8;
				qproto = opt[0];
				break;
			}
			default:
				walking = false;
				break;
			}
		}
	}

	// An error need only quote the first 8 bytes after the IP header, so no more than that is read
	// and written back. For TCP this covers the ports and the sequence number but not the
	// checksum; for UDP it is the whole header.
	union {
		struct tcphdr th;
		struct udphdr uh;
		struct icmp ic;
		struct icmp6_hdr ic6;
		uint8_t b[8];
	} q;
	memset(&q, 0, sizeof(q));
	uint16_t qsport = 0, qdport = 0;
	uint16_t *qport = nullptr, *qsum = nullptr;
	uint8_t qudp = 0;
	int qlen = 8;
	const char *too_short = nullptr;
	switch (qproto) {
	case IPPROTO_TCP:
		too_short = "pf: ICMP error message too short (tcp)\n";
		break;
	case IPPROTO_UDP:
		too_short = "pf: ICMP error message too short (udp)\n";
		break;
	case IPPROTO_ICMP:
		too_short = "pf: ICMP error message too short i(icmp)\n";
		break;
	case IPPROTO_ICMPV6:
		too_short = "pf: ICMP error message too short (icmp6)\n";
		break;
	// With an unknown protocol nothing more is read, the ports stay zero, and the lookup works on
	// addresses and protocol alone.
	default:
		qlen = 0;
		break;
	}
	if (qlen > 0 && !pf_pull_hdr(m, off2, &q, qlen, &action, reason, af)) {
		if (pf_status.debug >= PF_DEBUG_MISC)
			printf("%s", too_short);
		return hard_drop(pd);
	}
	switch (qproto) {
	case IPPROTO_TCP:
		qsport = q.th.th_sport;
		qdport = q.th.th_dport;
		break;
	case IPPROTO_UDP:
		qsport = q.uh.uh_sport;
		qdport = q.uh.uh_dport;
		qsum = &q.uh.uh_sum;
		qudp = 1;
		break;
	case IPPROTO_ICMP:
		qsport = q.ic.icmp_id;
		break;
	case IPPROTO_ICMPV6:
		qsport = q.ic6.icmp6_dataun.icmp6_un_data16[0];
		break;
	default:
		break;
	}

	struct pf_state_key key;
	memset(&key, 0, sizeof(key));
	key.af = af;
	key.proto = qproto;
	// The quoted packet ran against the error, so its addresses trade roles. On input the quoted
	// source is the gwy side and its destination ext; on output the quoted destination is the lan
	// side and its source ext.
	if (direction == PF_IN) {
		pf_addrcpy(&key.ext.addr, qdst, af);
		pf_addrcpy(&key.gwy.addr, qsrc, af);
		key.ext.port = qdport;
		key.gwy.port = qsport;
	} else {
		pf_addrcpy(&key.lan.addr, qdst, af);
		pf_addrcpy(&key.ext.addr, qsrc, af);
		key.lan.port = qdport;
		key.ext.port = qsport;
	}
	const lookup_result lr = state_lookup(state, kif, &key, direction);
	if (lr != FOUND)
		return lookup_verdict(lr);
	struct pf_state *s = *state;
	const struct pf_state_key *sk = s->state_key;
	bool rewritten = false;

	if (qproto == IPPROTO_TCP) {
		struct pf_state_peer *src, *dst;
		// This is the reverse of what peers() gives, because src has to be the sender of the
		// quoted segment and not of the error.
		if (direction == sk->direction) {
			src = &s->dst;
			dst = &s->src;
		} else {
			src = &s->src;
			dst = &s->dst;
		}
		const int dws = src->wscale && dst->wscale ? dst->wscale & PF_WSCALE_MASK : 0;
		// The quoted segment was seen after modulation, so subtracting seqdiff returns the number
		// its sender used. That is the number the window is kept in, and the one the sender must
		// find in the quote to recognise its own segment.
		uint32_t seq = ntohl(q.th.th_seq) - src->seqdiff;
		if (src->seqdiff) {
			pf_change_a(&q.th.th_seq, icsum, htonl(seq), 0);
			rewritten = true;
		}
		// The quoted sequence must lie between seqlo less the receiver's largest window and seqhi.
		// With seqlo 10000, seqhi 20000 and a window of 8000, 2000 to 20000 is accepted. The
		// signed differences keep this right when sequence numbers wrap. An error outside the
		// range is dropped for good.
		if (!((int32_t)(src->seqhi - seq) >= 0 &&
		    (int32_t)(seq - (src->seqlo - ((uint32_t)dst->max_win << dws))) >= 0)) {
			if (pf_status.debug >= PF_DEBUG_MISC) {
				printf("pf: BAD ICMP %d:%d ", type, pd->proto == IPPROTO_ICMP ?
				    ih->icmp_code : ih6->icmp6_code);
				pf_print_host(pd->src, 0, af);
				printf(" -> ");
				pf_print_host(pd->dst, 0, af);
				printf(" state: ");
				pf_print_state(s);
				printf(" seq=%u\n", seq);
			}
			pf_reason_count(PFRES_BADSTATE, reason);
			return hard_drop(pd);
		}
		qport = direction == PF_IN ? &q.th.th_sport : &q.th.th_dport;
	} else if (qproto == IPPROTO_UDP)
		qport = direction == PF_IN ? &q.uh.uh_sport : &q.uh.uh_dport;
	else if (qproto == IPPROTO_ICMP)
		qport = &q.ic.icmp_id;
	else if (qproto == IPPROTO_ICMPV6)
		qport = &q.ic6.icmp6_dataun.icmp6_un_data16[0];

	if (translated(sk)) {
		// On input the quoted source and the outer destination go back to the lan side; on output
		// the quoted destination and the outer source become gwy. Both layers must change
		// together, or the receiver could not tie the error to its own connection.
		const struct pf_state_host *to = direction == PF_IN ? &sk->lan : &sk->gwy;
		union pf_addr *inner = direction == PF_IN ? qsrc : qdst;
		union pf_addr *outer = direction == PF_IN ? pd->dst : pd->src;
		uint8_t qaf = af;
		if (qproto == IPPROTO_ICMP)
			qaf = PF_INET;
		else if (qproto == IPPROTO_ICMPV6)
			qaf = PF_INET6;
		// Takes the adjustments meant for an IPv4 header checksum when the packet is IPv6 and has
		// none.
		uint16_t dummy = 0;
		pf_change_icmp(inner, qport, outer, &to->addr, to->port, qsum,
		    q_ipsum != nullptr ? q_ipsum : &dummy, icsum,
		    pd->ip_sum != nullptr ? pd->ip_sum : &dummy, qudp, qaf);
		rewritten = true;
	}
	// The headers were edited in local copies, so nothing reaches the packet until they are copied
	// back. This also covers a TCP quote where only the sequence number changed.
	if (rewritten) {
		m_copyback(m, off, ICMP_MINLEN, pd->hdr);
		if (af == PF_INET)
			m_copyback(m, ipoff2, sizeof(h2), &h2);
		else
			m_copyback(m, ipoff2, sizeof(h2_6), &h2_6);
		if (qlen > 0)
			m_copyback(m, off2, qlen, &q);
	}
	return PF_PASS;
}

// Returns the window shift from a TCP header's options with PF_WSCALE_FLAG set, or 0 if there is
// none or the header cannot be read. The flag tells an offered shift of 0 apart from no offer.
// th_off is in 4-byte words, so 8 means a 32-byte header with 12 bytes of options.
uint8_t
pf_get_wscale(struct mbuf *m, int off, uint16_t th_off, uint8_t af)
{
	int hlen = th_off << 2;
	uint8_t hdr[60];
	if (hlen <= (int)sizeof(struct tcphdr) || hlen > 60)
		return 0;
	if (!pf_pull_hdr(m, off, hdr, hlen, nullptr, nullptr, af))
		return 0;
	uint8_t wscale = 0;
	const uint8_t *opt = hdr + sizeof(struct tcphdr);
	hlen -= (int)sizeof(struct tcphdr);
	// At least 3 bytes must remain so that opt[2] can be read. For the bytes 1, 3, 3, 7 the first
	// is skipped as padding, then kind 3 yields a shift of 7.
	while (hlen >= 3) {
		switch (opt[0]) {
		case 0:
		case 1:
			opt++;
			hlen--;
			break;
		case 3:
			// TCP allows shifts up to 14, so a larger value is cut to that.
			wscale = (uint8_t)(MIN(opt[2], 14) | PF_WSCALE_FLAG);
			[[fallthrough]];
		default: {
			// A length byte of 0 or 1 counts as 2, so the walk always moves forward. A length
			// beyond the remaining bytes makes hlen negative, which ends the loop.
			const int len = MAX(opt[1], 2);
			hlen -= len;
			opt += len;
			break;
		}
		}
	}
	return wscale;
}

// Returns the MSS in host byte order. An option-less or unreadable header gives 0, while options
// without an MSS give tcp_mssdflt, so callers can see two different "not found" values.
uint16_t
pf_get_mss(struct mbuf *m, int off, uint16_t th_off, uint8_t af)
{
	int hlen = th_off << 2;
	uint8_t hdr[60];
	if (hlen <= (int)sizeof(struct tcphdr) || hlen > 60)
		return 0;
	if (!pf_pull_hdr(m, off, hdr, hlen, nullptr, nullptr, af))
		return 0;
	uint16_t mss = (uint16_t)tcp_mssdflt;
	const uint8_t *opt = hdr + sizeof(struct tcphdr);
	hlen -= (int)sizeof(struct tcphdr);
	while (hlen >= 4) {
		switch (opt[0]) {
		case 0:
		case 1:
			opt++;
			hlen--;
			break;
		case 2:
			// Assembled byte by byte, so neither alignment nor host byte order matters: 0x05 and
			// 0xb4 give 1460.
			mss = (uint16_t)(opt[2] << 8 | opt[3]);
			[[fallthrough]];
		default: {
			const int len = MAX(opt[1], 2);
			hlen -= len;
			opt += len;
			break;
		}
		}
	}
	return mss;
}

// Selective acknowledgements name sequence numbers of the other peer, so when that peer is
// modulated they need its seqdiff subtracted just as th_ack does. The options are written back
// here, but the changed checksum lives in *th, so a non-zero return obliges the caller to write
// the TCP header too.
int
pf_modulate_sack(struct mbuf *m, int off, struct pf_pdesc *pd, struct tcphdr *th,
    struct pf_state_peer *dst)
{
	int hlen = (tcp_off(th) << 2) - (int)sizeof(struct tcphdr);
	uint8_t opts[40];
	// The smallest useful option is 2 bytes of kind and length plus one 8-byte block; 40 is the
	// most a TCP header can hold.
	if (hlen < 10 || hlen > 40)
		return 0;
	if (!pf_pull_hdr(m, off + (int)sizeof(*th), opts, hlen, nullptr, nullptr, pd->af))
		return 0;
	bool copyback = false;
	uint8_t *opt = opts;
	while (hlen >= 10) {
		switch (opt[0]) {
		case 0:
		case 1:
			opt++;
			hlen--;
			break;
		case 5: {
			int olen = opt[1];
			if (olen > hlen)
				olen = hlen;
			if (olen >= 10) {
				// Each block is a start and an end of 4 bytes. A length of 18 gives blocks at
				// offsets 2 and 10; a trailing partial block is left alone. Capping olen at hlen
				// keeps this inside the options that were read.
				for (int i = 2; i + 8 <= olen; i += 8) {
					for (int w = 0; w < 2; w++) {
						uint32_t v;
						memcpy(&v, opt + i + 4 * w, 4);
						pf_change_a(opt + i + 4 * w, &th->th_sum,
						    htonl(ntohl(v) - dst->seqdiff), 0);
					}
					copyback = true;
				}
			}
			[[fallthrough]];
		}
		default: {
			const int len = MAX(opt[1], 2);
			hlen -= len;
			opt += len;
			break;
		}
		}
	}
	if (copyback)
		m_copyback(m, off + (int)sizeof(*th), (tcp_off(th) << 2) - (int)sizeof(*th), opts);
	return copyback;
}

namespace {

// The client's side of a synproxy state: pf itself completes the
// handshake; PF_PASS lets the completing ACK go on to the server's side.
int
synproxy_client(struct pf_state *s, int direction, struct pf_pdesc *pd, const struct tcphdr *th,
    unsigned short *reason)
{
	const uint32_t seq = ntohl(th->th_seq), ack = ntohl(th->th_ack);
	if (direction != s->state_key->direction) {
		pf_reason_count(PFRES_SYNPROXY, reason);
		return PF_SYNPROXY_DROP;
	}
	// A repeated SYN must carry the recorded client number, and it is answered again with the same
	// seqhi. With seqlo 1000 and seqhi 5000 the answer has sequence 5000 and acknowledgement 1001.
	// Its window of 0 keeps the client from sending data before the server is connected.
	if (th->th_flags & TH_SYN) {
		if (seq != s->src.seqlo) {
			pf_reason_count(PFRES_SYNPROXY, reason);
			return PF_DROP;
		}
		pf_send_tcp(s->rule, pd->af, pd->dst, pd->src, th->th_dport, th->th_sport,
		    s->src.seqhi, seq + 1, TH_SYN | TH_ACK, 0, s->src.mss, 0, 1, 0, nullptr, nullptr);
		pf_reason_count(PFRES_SYNPROXY, reason);
		return PF_SYNPROXY_DROP;
	}
	// In the same example the completing ACK must have sequence 1001 and acknowledgement 5001,
	// which shows that the client received the SYN|ACK.
	if (!(th->th_flags & TH_ACK) || ack != s->src.seqhi + 1 || seq != s->src.seqlo + 1) {
		pf_reason_count(PFRES_SYNPROXY, reason);
		return PF_DROP;
	}
	if (s->src_node != nullptr && pf_src_connlimit(s)) {
		pf_reason_count(PFRES_SRCLIMIT, reason);
		return PF_DROP;
	}
	// The caller tests for this state straight after PF_PASS, so the same ACK goes on to trigger
	// the SYN to the server.
	s->src.state = PF_TCPS_PROXY_DST;
	return PF_PASS;
}

// The server's side: open the connection to the server with the client's
// numbers, then splice the two sequence spaces with the modulators.
int
synproxy_server(struct pf_state *s, int direction, struct pf_pdesc *pd, const struct tcphdr *th,
    unsigned short *reason)
{
	const struct pf_state_key *sk = s->state_key;
	// The two ends are chosen by the current packet's direction, so a points from the side it came
	// from and b to the side it is heading for. For the client's ACK b is the server; for the
	// server's SYN|ACK b is the client.
	const struct pf_state_host *a = direction == PF_OUT ? &sk->gwy : &sk->ext;
	const struct pf_state_host *b = direction == PF_OUT ? &sk->ext : &sk->lan;
	const uint32_t seq = ntohl(th->th_seq), ack = ntohl(th->th_ack);
	const uint16_t win = ntohs(th->th_win);
	if (direction == sk->direction) {
		if ((th->th_flags & (TH_SYN | TH_ACK)) != TH_ACK || ack != s->src.seqhi + 1 ||
		    seq != s->src.seqlo + 1) {
			pf_reason_count(PFRES_SYNPROXY, reason);
			return PF_DROP;
		}
		s->src.max_win = MAX(win, (uint16_t)1);
		// A seqhi of 1 means no number has been chosen yet. It is drawn once, so a repeated client
		// ACK resends the SYN with the same number and the server's answer can still be matched.
		if (s->dst.seqhi == 1)
			s->dst.seqhi = htonl(_arc4random());
		pf_send_tcp(s->rule, pd->af, &a->addr, &b->addr, a->port, b->port, s->dst.seqhi, 0,
		    TH_SYN, 0, s->src.mss, 0, 0, s->tag, nullptr, nullptr);
		pf_reason_count(PFRES_SYNPROXY, reason);
		return PF_SYNPROXY_DROP;
	}
	if ((th->th_flags & (TH_SYN | TH_ACK)) != (TH_SYN | TH_ACK) || ack != s->dst.seqhi + 1) {
		pf_reason_count(PFRES_SYNPROXY, reason);
		return PF_DROP;
	}
	s->dst.max_win = MAX(win, (uint16_t)1);
	s->dst.seqlo = seq;
	// Two ACKs go out: the first completes the handshake with the server, the second tells the
	// client the server's window, which ends the zero-window wait.
	pf_send_tcp(s->rule, pd->af, pd->dst, pd->src, th->th_dport, th->th_sport, ack, seq + 1,
	    TH_ACK, s->src.max_win, 0, 0, 0, s->tag, nullptr, nullptr);
	pf_send_tcp(s->rule, pd->af, &a->addr, &b->addr, a->port, b->port, s->src.seqhi + 1,
	    s->src.seqlo + 1, TH_ACK, s->dst.max_win, 0, 0, 1, 0, nullptr, nullptr);
	// Must be computed before seqhi is reused below. With client 1000, pf towards the client 5000,
	// pf towards the server 9000 and server 20000, src.seqdiff is 8000 and dst.seqdiff is -15000:
	// client byte 1001 becomes 9001, and server byte 20001 becomes 5001.
	s->src.seqdiff = s->dst.seqhi - s->src.seqlo;
	s->dst.seqdiff = s->src.seqhi - s->dst.seqlo;
	s->src.seqhi = s->src.seqlo + s->dst.max_win;
	s->dst.seqhi = s->dst.seqlo + s->src.max_win;
	s->src.wscale = s->dst.wscale = 0;
	s->src.state = s->dst.state = TCPS_ESTABLISHED;
	pf_reason_count(PFRES_SYNPROXY, reason);
	return PF_SYNPROXY_DROP;
}

}  // namespace

// The order matters: a proxied handshake is settled first, then numbers are brought into the terms
// each peer uses itself, then the window tests decide, and translation comes last. Sequence fields
// in the state are kept unmodulated.
int
pf_test_state_tcp(struct pf_state **state, int direction, struct pfi_kif *kif, struct mbuf *m,
    int off, void *, struct pf_pdesc *pd, unsigned short *reason)
{
	constexpr int32_t MAXACK = 65535 + 1500;
	struct tcphdr *th = (struct tcphdr *)pd->hdr;
	struct pf_state_key key;
	make_key(&key, pd, direction, th->th_sport, th->th_dport);
	const lookup_result lr = state_lookup(state, kif, &key, direction);
	if (lr != FOUND)
		return lookup_verdict(lr);
	struct pf_state *s = *state;
	struct pf_state_peer *src, *dst;
	peers(s, direction, &src, &dst);
	const struct pf_state_key *sk = s->state_key;
	bool rewritten = false;

	if (s->src.state == PF_TCPS_PROXY_SRC) {
		const int verdict = synproxy_client(s, direction, pd, th, reason);
		if (verdict != PF_PASS)
			return verdict;
	}
	if (s->src.state == PF_TCPS_PROXY_DST)
		return synproxy_server(s, direction, pd, th, reason);

	uint16_t win = ntohs(th->th_win);
	uint8_t sws = 0, dws = 0;
	// Windows in SYN segments are never scaled, and scaling applies only if both sides offered it.
	if (src->wscale && dst->wscale && !(th->th_flags & TH_SYN)) {
		sws = src->wscale & PF_WSCALE_MASK;
		dws = dst->wscale & PF_WSCALE_MASK;
	}
	uint32_t seq = ntohl(th->th_seq), ack, end;
	const uint32_t orig_seq = seq;
	// A seqlo of 0 means nothing has been recorded from this sender yet, so its window is set up
	// from this segment.
	if (src->seqlo == 0) {
		if (((pd->flags & PFDESC_TCP_NORM) || dst->scrub != nullptr) && src->scrub == nullptr &&
		    pf_normalize_tcp_init(m, off, pd, th, src, dst)) {
			pf_reason_count(PFRES_MEMORY, reason);
			return PF_DROP;
		}
		// The other side is already modulated, so this one gets an offset too. Zero would read as
		// "not modulated", hence the loop.
		if (dst->seqdiff && !src->seqdiff) {
			do
				src->seqdiff = tcp_new_iss1(pd->src, pd->dst, th->th_sport, th->th_dport,
				    pd->af == PF_INET ? 4 : 16, 0) - seq;
			while (src->seqdiff == 0);
			ack = ntohl(th->th_ack) - dst->seqdiff;
			pf_change_a(&th->th_seq, &th->th_sum, htonl(seq + src->seqdiff), 0);
			pf_change_a(&th->th_ack, &th->th_sum, htonl(ack), 0);
			rewritten = true;
		} else
			ack = ntohl(th->th_ack);
		end = seq + pd->p_len;
		if (th->th_flags & TH_SYN) {
			end++;
			if (dst->wscale & PF_WSCALE_FLAG) {
				src->wscale = pf_get_wscale(m, off, (uint16_t)tcp_off(th), pd->af);
				if (src->wscale & PF_WSCALE_FLAG) {
					sws = src->wscale & PF_WSCALE_MASK;
					// max_win is kept in scaled units, but a SYN's window is not scaled, so it is
					// divided here, rounding up: 65535 with a shift of 7 becomes 512.
					win = (uint16_t)((win + (1 << sws) - 1) >> sws);
					dws = dst->wscale & PF_WSCALE_MASK;
				} else {
					// The answer has no scaling: none for the connection.
					dst->max_win = (uint16_t)(dst->max_win << (dst->wscale & PF_WSCALE_MASK));
					dst->wscale = 0;
				}
			}
		}
		if (th->th_flags & TH_FIN)
			end++;
		src->seqlo = seq;
		if (src->state < TCPS_SYN_SENT)
			src->state = TCPS_SYN_SENT;
		const uint32_t room = MAX(1u, (uint32_t)dst->max_win << dws);
		if (src->seqhi == 1 || (int32_t)(end + room - src->seqhi) >= 0)
			src->seqhi = end + room;
		if (win > src->max_win)
			src->max_win = win;
	} else {
		ack = ntohl(th->th_ack) - dst->seqdiff;
		if (src->seqdiff) {
			pf_change_a(&th->th_seq, &th->th_sum, htonl(seq + src->seqdiff), 0);
			pf_change_a(&th->th_ack, &th->th_sum, htonl(ack), 0);
			rewritten = true;
		}
		end = seq + pd->p_len;
		if (th->th_flags & TH_SYN)
			end++;
		if (th->th_flags & TH_FIN)
			end++;
	}
	// Without a usable acknowledgement the expected value is substituted, so ackskew is 0 and the
	// acknowledgement tests do not decide. This covers segments without ACK, an RST|ACK
	// acknowledging 0, and a peer not yet heard from.
	if (!(th->th_flags & TH_ACK))
		ack = dst->seqlo;
	else if ((ack == 0 && (th->th_flags & (TH_ACK | TH_RST)) == (TH_ACK | TH_RST)) ||
	    dst->state < TCPS_SYN_SENT)
		ack = dst->seqlo;
	// A segment that takes up no sequence space is placed at seqlo, so an empty ACK is not refused
	// for its number. orig_seq keeps the real one for the RST test.
	if (seq == end)
		seq = end = src->seqlo;
	// Positive when the acknowledgement is older than what the peer has sent, negative when it
	// runs ahead: seqlo 5000 and ack 4000 give 1000. More than 67035 ahead fails t3.
	const int32_t ackskew = (int32_t)(dst->seqlo - ack);
	if (dst->seqdiff && tcp_off(th) > 5 && pf_modulate_sack(m, off, pd, th, dst))
		rewritten = true;
	const uint32_t dwin = (uint32_t)dst->max_win << dws;
	const bool t1 = (int32_t)(src->seqhi - end) >= 0;
	const bool t2 = (int32_t)(seq - (src->seqlo - dwin)) >= 0;
	const bool t3 = ackskew >= -MAXACK;
	const bool t4 = ackskew <= (MAXACK << sws);
	// With this bit set in pd->flags, an RST must sit exactly at seqlo or one past it; without the
	// bit the other tests suffice.
	const bool t5 = !(th->th_flags & TH_RST) || orig_seq == src->seqlo ||
	    orig_seq == src->seqlo + 1 || !(pd->flags & 0x02);
	const bool l1 = (int32_t)(src->seqhi + MAXACK - end) >= 0;
	const bool l2 = (int32_t)(seq - (src->seqlo - MAXACK)) >= 0;
	// Only an accepted segment reaches the normaliser: one outside the
	// window must not move the timestamps its peers are held to.
	auto normalize = [&]() {
		if (src->scrub == nullptr && dst->scrub == nullptr)
			return true;
		int wb = 0;
		if (pf_normalize_tcp_stateful(m, off, pd, reason, th, s, src, dst, &wb))
			return false;
		if (wb)
			rewritten = true;
		return true;
	};
	// Moves the window forward and never back. An ack of 5000 with window 512 and shift 7 lets the
	// peer send up to 5000 + 65536 = 70536. At least one byte is allowed, so a zero window can
	// still be probed.
	auto advance = [&]() {
		if (win > src->max_win)
			src->max_win = win;
		if ((int32_t)(end - src->seqlo) > 0)
			src->seqlo = end;
		if ((int32_t)(ack + ((uint32_t)win << sws) - dst->seqhi) >= 0)
			dst->seqhi = ack + MAX((uint32_t)win << sws, 1u);
	};
	if (t1 && t2 && t3 && t4 && t5) {
		// Comes before advance(), so a segment the normaliser refuses leaves the window as it was.
		if (!normalize())
			return PF_DROP;
		advance();
		if ((th->th_flags & TH_SYN) && src->state < TCPS_SYN_SENT)
			src->state = TCPS_SYN_SENT;
		if ((th->th_flags & TH_FIN) && src->state < TCPS_CLOSING)
			src->state = TCPS_CLOSING;
		if (th->th_flags & TH_ACK) {
			// An ACK confirms the other side's SYN or FIN. The connection limit is checked when
			// this makes both sides established, once the handshake is complete.
			if (dst->state == TCPS_SYN_SENT) {
				dst->state = TCPS_ESTABLISHED;
				if (src->state == TCPS_ESTABLISHED && s->src_node != nullptr &&
				    pf_src_connlimit(s)) {
					pf_reason_count(PFRES_SRCLIMIT, reason);
					return PF_DROP;
				}
			} else if (dst->state == TCPS_CLOSING)
				dst->state = TCPS_FIN_WAIT_2;
		}
		if (th->th_flags & TH_RST)
			src->state = dst->state = TCPS_TIME_WAIT;
		s->expire = now();
		// Tested from the most finished stage to the least, relying on the numeric order of the
		// TCPS_ values. An RST puts both sides at TIME_WAIT and so takes the first branch.
		if (src->state >= TCPS_FIN_WAIT_2 && dst->state >= TCPS_FIN_WAIT_2)
			s->timeout = PFTM_TCP_CLOSED;
		else if (src->state >= TCPS_CLOSING && dst->state >= TCPS_CLOSING)
			s->timeout = PFTM_TCP_FIN_WAIT;
		else if (src->state < TCPS_ESTABLISHED || dst->state < TCPS_ESTABLISHED)
			s->timeout = PFTM_TCP_OPENING;
		else if (src->state >= TCPS_CLOSING || dst->state >= TCPS_CLOSING)
			s->timeout = PFTM_TCP_CLOSING;
		else
			s->timeout = PFTM_TCP_ESTABLISHED;
	} else if ((dst->state < TCPS_SYN_SENT || dst->state >= TCPS_FIN_WAIT_2 ||
	    src->state >= TCPS_FIN_WAIT_2) && l1 && l2) {
		if (pf_status.debug >= PF_DEBUG_MISC) {
			printf("pf: loose state match: ");
			pf_print_state(s);
			pf_print_flags(th->th_flags);
			printf(" seq=%u (%u) ack=%u len=%u ackskew=%d pkts=%llu:%llu\n", seq, orig_seq,
			    ack, pd->p_len, ackskew, (unsigned long long)s->packets[0],
			    (unsigned long long)s->packets[1]);
		}
		if (!normalize())
			return PF_DROP;
		advance();
		if ((th->th_flags & TH_FIN) && src->state < TCPS_CLOSING)
			src->state = TCPS_CLOSING;
		if (th->th_flags & TH_RST)
			src->state = dst->state = TCPS_TIME_WAIT;
	} else {
		if (s->src.state == TCPS_SYN_SENT && s->dst.state == TCPS_SYN_SENT) {
			// Crossed handshakes: the sender starts over.
			if (!(th->th_flags & TH_RST))
				pf_send_tcp(s->rule, pd->af, pd->dst, pd->src, th->th_dport, th->th_sport,
				    ntohl(th->th_ack), 0, TH_RST, 0, 0, s->rule->return_ttl, 1, 0, nullptr,
				    nullptr);
			// Back to the values that mark an unseen sender, so its next segment goes through the
			// set-up branch above.
			src->seqlo = 0;
			src->seqhi = 1;
			src->max_win = 1;
		} else if (pf_status.debug >= PF_DEBUG_MISC) {
			printf("pf: BAD state: ");
			pf_print_state(s);
			pf_print_flags(th->th_flags);
			printf(" seq=%u (%u) ack=%u len=%u ackskew=%d pkts=%llu:%llu dir=%s,%s\n", seq,
			    orig_seq, ack, pd->p_len, ackskew, (unsigned long long)s->packets[0],
			    (unsigned long long)s->packets[1], direction == PF_IN ? "in" : "out",
			    direction == sk->direction ? "fwd" : "rev");
			// A digit marks a failed test and a blank a passed one. t5 has no digit, so blanks in
			// the first four places mean an RST was refused by it.
			printf("pf: State failure on: %c %c %c %c | %c %c\n", t1 ? ' ' : '1',
			    t2 ? ' ' : '2', t3 ? ' ' : '3', t4 ? ' ' : '4', l1 ? ' ' : '5',
			    l2 ? ' ' : '6');
		}
		pf_reason_count(PFRES_BADSTATE, reason);
		return PF_DROP;
	}
	if (translated(sk)) {
		if (direction == PF_OUT)
			pf_change_ap(pd->src, &th->th_sport, pd->ip_sum, &th->th_sum, &sk->gwy.addr,
			    sk->gwy.port, 0, pd->af);
		else
			pf_change_ap(pd->dst, &th->th_dport, pd->ip_sum, &th->th_sum, &sk->lan.addr,
			    sk->lan.port, 0, pd->af);
		// One write carries the translated port together with any modulated numbers and the
		// adjusted checksum.
		m_copyback(m, off, sizeof(*th), th);
	} else if (rewritten)
		m_copyback(m, off, sizeof(*th), th);
	return PF_PASS;
}

// The testers leave h unused and read the transport header from pd->hdr, so pd must be filled in
// before this is called.
int
pf_test_state(int proto, struct pf_state **s, int direction, struct pfi_kif *kif, struct mbuf *m,
    int off, void *h, struct pf_pdesc *pd, unsigned short *reason)
{
	*s = nullptr;
	switch (proto) {
	case IPPROTO_TCP:
		return pf_test_state_tcp(s, direction, kif, m, off, h, pd, reason);
	case IPPROTO_UDP:
		return pf_test_state_udp(s, direction, kif, m, off, h, pd);
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		return pf_test_state_icmp(s, direction, kif, m, off, h, pd, reason);
	default:
		return pf_test_state_other(s, direction, kif, pd);
	}
}
