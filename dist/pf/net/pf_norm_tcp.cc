// The TCP scrub: impossible flags, reserved bits, stray urgent pointers
// and the MSS clamp for every segment; per-connection records keeping the
// TTL floor, modulated timestamps and the timestamp (PAWS) checks.

#include "dist/pf/net/pf_norm.h"
#include "dist/pf/net/pf_absent.h"
#include "dist/pf/net/pf_nat.h"
#include "dist/pf/net/pf_print.h"
#include "dist/pf/net/pf_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/endian.h"
#include "sys/arc4random.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/ip6.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr uint8_t OPT_EOL = 0, OPT_NOP = 1, OPT_MSS = 2, OPT_TS = 8;
constexpr int TS_LEN = 10;
// 24 days, or 2073600 seconds. A clock at 1000 ticks a second advances 2^31 in about 24.8 days,
// after which the signed comparisons below would take a newer value for an older one.
constexpr int64_t PAWS_IDLE_SECS = 24 * 24 * 60 * 60;
constexpr uint32_t PAWS_CONN_SECS = 12 * 24 * 60 * 60;

// Serial order: the difference wraps modulo 2^32 and its sign decides. For ser_lt(0xfffffff0,
// 0x10) it is 0xffffffe0, negative, so the value from before the wrap counts as older. This holds
// only while the two are less than 2^31 apart.
inline bool
ser_lt(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) < 0;
}
inline bool
ser_gt(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) > 0;
}
inline bool
ser_geq(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) >= 0;
}

// Goes through memcpy because an option value may start at any byte; the caller must have 4 bytes
// left at p.
uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return ntohl(v);
}

// The IP header must be at the front of m and contiguous there.
uint8_t
packet_ttl(const struct pf_pdesc *pd, struct mbuf *m)
{
	if (pd->af == PF_INET)
		return mtod(m, struct ip *)->ip_ttl;
	return mtod(m, struct ip6_hdr *)->ip6_hlim;
}

void
print_state_line(const char *text, const struct pf_state *s, const struct tcphdr *th)
{
	printf("%s", text);
	pf_print_state(s);
	if (th != nullptr)
		pf_print_flags(th->th_flags);
	printf("\n");
}

}  // namespace

// Edits the header at pd->hdr, keeps its checksum right by incremental fixes, and copies it into
// the mbuf once at the end. Without a matching scrub rule the segment passes untouched.
int
pf_normalize_tcp(int dir, struct pfi_kif *kif, struct mbuf *m, int, int off, void *,
    struct pf_pdesc *pd)
{
	struct tcphdr *th = (struct tcphdr *)pd->hdr;
	struct pf_rule *r = pf_scrub_rule(kif, dir, pd, 1, th->th_sport, th->th_dport, 1, m, off);
	if (r == nullptr)
		return PF_PASS;
	if (r->rule_flag & PFRULE_REASSEMBLE_TCP)
		pd->flags |= PFDESC_TCP_NORM;

	int rewrite = 0;
	uint8_t flags = th->th_flags;
	// SYN with RST is dropped, while SYN with FIN only loses the FIN: 0x03 becomes 0x02. Without
	// SYN, a segment needs ACK or RST. The next test sees the trimmed flags, so a SYN|FIN gets
	// through it but a SYN|PUSH without ACK does not.
	if (flags & TH_SYN) {
		if (flags & TH_RST)
			goto drop;
		flags &= (uint8_t)~TH_FIN;
	} else if (!(flags & (TH_ACK | TH_RST)))
		goto drop;
	if (!(flags & TH_ACK) && (flags & (TH_FIN | TH_PUSH | TH_URG)))
		goto drop;
	// Five words are the 20-byte fixed header; a smaller offset would put the data inside it.
	if (tcp_off(th) < 5)
		goto drop;
	if (flags != th->th_flags || (th->th_x2off & 0x0f) != 0) {
		// The checksum is taken over 16-bit words, so the offset byte and the flags byte next to
		// it are read as one word before and after, and a single fixup covers both edits.
		uint16_t ov, nv;
		memcpy(&ov, &th->th_x2off, 2);
		th->th_flags = flags;
		th->th_x2off &= 0xf0;
		memcpy(&nv, &th->th_x2off, 2);
		th->th_sum = pf_cksum_fixup(th->th_sum, ov, nv, 0);
		rewrite = 1;
	}
	if (!(flags & TH_URG) && th->th_urp) {
		// The fixup needs the old pointer, so it has to run before the field is cleared.
		th->th_sum = pf_cksum_fixup(th->th_sum, th->th_urp, 0, 0);
		th->th_urp = 0;
		rewrite = 1;
	}
	// A max_mss of zero turns the clamp off. The option changes in the mbuf itself but the
	// checksum changes in th, so the header still has to be copied back.
	if (r->max_mss && pf_normalize_tcpopt(r, m, th, off))
		rewrite = 1;
	if (rewrite)
		m_copyback(m, off, sizeof(*th), th);
	return PF_PASS;

drop:
	pf_reason_count(PFRES_NORM, nullptr);
	if (r->log)
		pf_log_packet(kif, m, pd->af, dir, PFRES_NORM, r, nullptr, nullptr, pd);
	return PF_DROP;
}

// Returns 1 if an MSS was lowered. The whole TCP header must lie in the first mbuf, otherwise
// nothing is changed. A malformed length ends the walk, and edits made before it stay.
int
pf_normalize_tcpopt(const struct pf_rule *r, struct mbuf *m, struct tcphdr *th, int off)
{
	const int thoff = (int)tcp_off(th) << 2;
	int cnt = thoff - (int)sizeof(struct tcphdr);
	if (cnt <= 0 || m->m_len < off + thoff)
		return 0;
	uint8_t *opt = mtod(m, uint8_t *) + off + sizeof(struct tcphdr);
	int rewrite = 0;
	for (int optlen; cnt > 0; cnt -= optlen, opt += optlen) {
		const uint8_t kind = opt[0];
		if (kind == OPT_EOL)
			break;
		if (kind == OPT_NOP) {
			optlen = 1;
			continue;
		}
		if (cnt < 2)
			break;
		optlen = opt[1];
		if (optlen < 2 || optlen > cnt)
			break;
		// A short MSS option holds no value inside the header: left alone.
		if (kind == OPT_MSS && optlen >= 4) {
			uint16_t mss;
			memcpy(&mss, opt + 2, 2);
			// Only ever lowers: with a max_mss of 1400, an offer of 1460 becomes 1400 and one of
			// 1200 stays.
			if (ntohs(mss) > r->max_mss) {
				const uint16_t nmss = htons(r->max_mss);
				th->th_sum = pf_cksum_fixup(th->th_sum, mss, nmss, 0);
				memcpy(opt + 2, &nmss, 2);
				rewrite = 1;
			}
		}
	}
	return rewrite;
}

// Creates the record of the sending side only and overwrites src->scrub, which must not own one
// yet. Returns 1 when the pool gives no memory, else 0. A first packet without SYN or timestamp
// still gets a record, which then serves just the TTL floor.
int
pf_normalize_tcp_init(struct mbuf *m, int off, struct pf_pdesc *pd, struct tcphdr *th,
    struct pf_state_peer *src, struct pf_state_peer *)
{
	src->scrub = (struct pf_state_scrub *)pool_get(&pf_state_scrub_pl, PR_NOWAIT);
	if (src->scrub == nullptr)
		return 1;
	memset(src->scrub, 0, sizeof(*src->scrub));
	src->scrub->pfss_ttl = packet_ttl(pd, m);

	// The data offset is a 4-bit count of words, so a header is at most 15 * 4 = 60 bytes.
	uint8_t hdr[60];
	const int thoff = (int)tcp_off(th) << 2;
	if ((th->th_flags & TH_SYN) && thoff > (int)sizeof(*th) &&
	    pf_pull_hdr(m, off, hdr, thoff, nullptr, nullptr, pd->af)) {
		const uint8_t *opt = hdr + sizeof(*th);
		int hlen = thoff - (int)sizeof(*th);
		// A timestamp option takes ten bytes, so while the loop runs opt[1] and both values lie
		// inside the pulled header.
		while (hlen >= TS_LEN) {
			switch (opt[0]) {
			case OPT_EOL:
			case OPT_NOP:
				opt++;
				hlen--;
				break;
			case OPT_TS:
				if (opt[1] >= TS_LEN) {
					src->scrub->pfss_flags |= PFSS_TIMESTAMP;
					src->scrub->pfss_ts_mod = _arc4random();
					src->scrub->pfss_tsval = get32(opt + 2);
					src->scrub->pfss_tsval0 = src->scrub->pfss_tsval;
					src->scrub->pfss_tsecr = get32(opt + 6);
					struct timeval tv;
					getmicrouptime(&tv);
					src->scrub->pfss_last_sec = tv.tv_sec;
					src->scrub->pfss_last_usec = (int32_t)tv.tv_usec;
				}
				[[fallthrough]];
			default: {
				// A length of 0 or 1 counts as 2, so the walk moves on and ends whatever the
				// option says.
				const int l = MAX(opt[1], 2);
				hlen -= l;
				opt += l;
				break;
			}
			}
		}
	}
	return 0;
}

void
pf_normalize_tcp_cleanup(struct pf_state *s)
{
	if (s->src.scrub != nullptr)
		pool_put(&pf_state_scrub_pl, s->src.scrub);
	if (s->dst.scrub != nullptr)
		pool_put(&pf_state_scrub_pl, s->dst.scrub);
	// With the pointers cleared, a second call returns nothing to the pool twice.
	s->src.scrub = s->dst.scrub = nullptr;
}

// Either side's record may be null. Timestamps are rewritten first, then PAWS is switched off on
// stale records, then the values are checked; the stored timestamps are updated last, so a dropped
// segment cannot move them.
int
pf_normalize_tcp_stateful(struct mbuf *m, int off, struct pf_pdesc *pd, unsigned short *reason,
    struct tcphdr *th, struct pf_state *state, struct pf_state_peer *src,
    struct pf_state_peer *dst, int *writeback)
{
	struct timeval uptime;
	uint32_t tsval = 0, tsecr = 0;
	int got_ts = 0;

	// The TTL floor. The header checksum follows the raised TTL, or the
	// next hop would drop the packet.
	if (src->scrub != nullptr) {
		if (pd->af == PF_INET) {
			struct ip *h = mtod(m, struct ip *);
			if (h->ip_ttl > src->scrub->pfss_ttl)
				src->scrub->pfss_ttl = h->ip_ttl;
			if (h->ip_ttl != src->scrub->pfss_ttl) {
				// TTL and protocol share one checksum word: raising a TCP packet from 60 to 64
				// turns 0x3c06 into 0x4006. IPv6 has no header checksum, so its branch just stores
				// the limit.
				const uint16_t o = htons((uint16_t)(h->ip_ttl << 8 | h->ip_p));
				h->ip_ttl = src->scrub->pfss_ttl;
				h->ip_sum = pf_cksum_fixup(h->ip_sum, o,
				    htons((uint16_t)(h->ip_ttl << 8 | h->ip_p)), 0);
			}
		} else {
			struct ip6_hdr *h = mtod(m, struct ip6_hdr *);
			if (h->ip6_hlim > src->scrub->pfss_ttl)
				src->scrub->pfss_ttl = h->ip6_hlim;
			h->ip6_hlim = src->scrub->pfss_ttl;
		}
	}

	uint8_t hdr[60];
	const int thoff = (int)tcp_off(th) << 2;
	if (thoff > (int)sizeof(*th) &&
	    ((src->scrub && (src->scrub->pfss_flags & PFSS_TIMESTAMP)) ||
		(dst->scrub && (dst->scrub->pfss_flags & PFSS_TIMESTAMP))) &&
	    pf_pull_hdr(m, off, hdr, thoff, nullptr, nullptr, pd->af)) {
		uint8_t *opt = hdr + sizeof(*th);
		int hlen = thoff - (int)sizeof(*th);
		while (hlen >= TS_LEN) {
			switch (opt[0]) {
			case OPT_EOL:
			case OPT_NOP:
				opt++;
				hlen--;
				break;
			case OPT_TS:
				// Set once a full-length timestamp has been read; another timestamp option after
				// it drops the segment.
				if (got_ts) {
					if (pf_status.debug >= PF_DEBUG_MISC)
						print_state_line("multiple TS??", state, nullptr);
					pf_reason_count(PFRES_TS, reason);
					return PF_DROP;
				}
				if (opt[1] >= TS_LEN) {
					tsval = get32(opt + 2);
					tsecr = get32(opt + 6);
					// The packet gets the shifted value while tsval keeps the peer's own for the
					// checks below. With an offset of 5000, a tsval of 1000 leaves as 6000; the
					// reply echoes 6000, and the tsecr step turns that back into 1000. A zero
					// value is left alone.
					if (tsval && src->scrub && (src->scrub->pfss_flags & PFSS_TIMESTAMP)) {
						pf_change_a(opt + 2, &th->th_sum,
						    htonl(tsval + src->scrub->pfss_ts_mod), 0);
						*writeback = 1;
					}
					if (tsecr && dst->scrub && (dst->scrub->pfss_flags & PFSS_TIMESTAMP)) {
						tsecr -= dst->scrub->pfss_ts_mod;
						pf_change_a(opt + 6, &th->th_sum, htonl(tsecr), 0);
						*writeback = 1;
					}
					got_ts = 1;
				}
				[[fallthrough]];
			default: {
				const int l = MAX(opt[1], 2);
				hlen -= l;
				opt += l;
				break;
			}
			}
		}
		// Copies only the options; the adjusted checksum stays in th, and *writeback stays set to
		// tell the caller.
		if (*writeback)
			m_copyback(m, off + (int)sizeof(*th), thoff - (int)sizeof(*th),
			    hdr + sizeof(*th));
	}

	getmicrouptime(&uptime);
	// An old timestamp proves nothing after a long silence or on a very old connection, so
	// checking stops instead of dropping good segments. The sender is tested for both, the
	// receiver for silence only.
	if (src->scrub && (src->scrub->pfss_flags & PFSS_PAWS) &&
	    (uptime.tv_sec - src->scrub->pfss_last_sec > PAWS_IDLE_SECS ||
		(uint32_t)time_second - state->creation > PAWS_CONN_SECS)) {
		if (pf_status.debug >= PF_DEBUG_MISC)
			print_state_line("src idled out of PAWS\n", state, nullptr);
		src->scrub->pfss_flags =
		    (uint16_t)((src->scrub->pfss_flags & ~PFSS_PAWS) | PFSS_PAWS_IDLED);
	}
	if (dst->scrub && (dst->scrub->pfss_flags & PFSS_PAWS) &&
	    uptime.tv_sec - dst->scrub->pfss_last_sec > PAWS_IDLE_SECS) {
		if (pf_status.debug >= PF_DEBUG_MISC)
			print_state_line("dst idled out of PAWS\n", state, nullptr);
		dst->scrub->pfss_flags =
		    (uint16_t)((dst->scrub->pfss_flags & ~PFSS_PAWS) | PFSS_PAWS_IDLED);
	}

	if (got_ts && src->scrub && dst->scrub && (src->scrub->pfss_flags & PFSS_PAWS) &&
	    (dst->scrub->pfss_flags & PFSS_PAWS)) {
		// A zero timeout in the state's rule, or no rule, falls back to the default rule's.
		uint32_t fudge = state->rule != nullptr ? state->rule->timeout[PFTM_TS_DIFF] : 0;
		if (fudge == 0)
			fudge = pf_default_rule.timeout[PFTM_TS_DIFF];
		int64_t dsec = uptime.tv_sec - src->scrub->pfss_last_sec;
		int32_t dusec = (int32_t)uptime.tv_usec - src->scrub->pfss_last_usec;
		// Borrows a second so the microseconds are not negative: 5 s and -200000 us become 4 s and
		// 800000 us.
		if (dusec < 0) {
			dusec += 1000000;
			dsec--;
		}
		// The furthest the peer's clock may have advanced, at about 1100 ticks a second. Idle for
		// 2.5 s with a timeout of 30, it is (2 + 30) * 1100 + 500000 / 909 = 35750 ticks.
		const uint32_t ts_fudge = (uint32_t)((dsec + fudge) * 1100 + dusec / 909);
		if (src->state >= TCPS_ESTABLISHED && dst->state >= TCPS_ESTABLISHED) {
			// In order: the tsval is older than one the other side has already echoed; it ran
			// ahead faster than the elapsed time allows; the echo is newer than anything the other
			// side sent; the echo is older than its first values. A zero tsecr skips the last two.
			const bool f0 = ser_lt(tsval, dst->scrub->pfss_tsecr);
			const bool f1 = ser_gt(tsval, src->scrub->pfss_tsval + ts_fudge);
			const bool f2 = tsecr && ser_gt(tsecr, dst->scrub->pfss_tsval);
			const bool f3 = tsecr && ser_lt(tsecr, dst->scrub->pfss_tsval0);
			if (f0 || f1 || f2 || f3) {
				if (pf_status.debug >= PF_DEBUG_MISC) {
					printf("Timestamp failed %c%c%c%c\n", f0 ? '0' : ' ',
					    f1 ? '1' : ' ', ser_gt(tsecr, dst->scrub->pfss_tsval) ? '2' : ' ',
					    ser_lt(tsecr, dst->scrub->pfss_tsval0) ? '3' : ' ');
					printf(" tsval: %u  tsecr: %u  +ticks: %u  idle: %llxs %ums\n",
					    tsval, tsecr, ts_fudge, (unsigned long long)dsec,
					    (unsigned)(dusec / 1000));
					printf(" src->tsval: %u  tsecr: %u\n", src->scrub->pfss_tsval,
					    src->scrub->pfss_tsecr);
					printf(" dst->tsval: %u  tsecr: %u  tsval0: %u\n",
					    dst->scrub->pfss_tsval, dst->scrub->pfss_tsecr,
					    dst->scrub->pfss_tsval0);
					print_state_line("", state, th);
				}
				pf_reason_count(PFRES_TS, reason);
				return PF_DROP;
			}
		}
	} else if (!got_ts && !(th->th_flags & TH_RST) &&
	    ((src->state == TCPS_ESTABLISHED && dst->state == TCPS_ESTABLISHED) || pd->p_len > 0 ||
		(th->th_flags & TH_SYN)) &&
	    src->scrub && dst->scrub && (src->scrub->pfss_flags & PFSS_PAWS) &&
	    (dst->scrub->pfss_flags & PFSS_PAWS) && pd->p_len > 0 &&
	    (src->scrub->pfss_flags & PFSS_DATA_TS)) {
		// Reached only for a segment that carries data and no RST, from a peer whose first data
		// segment had a timestamp; a bare ACK without one still passes.
		if (pf_status.debug >= PF_DEBUG_MISC)
			print_state_line("Did not receive expected RFC1323 timestamp\n", state, th);
		pf_reason_count(PFRES_TS, reason);
		return PF_DROP;
	}

	// The mask matches only while neither data bit is set, so the first data segment decides for
	// good.
	if (pd->p_len > 0 && src->scrub &&
	    (src->scrub->pfss_flags & (PFSS_TIMESTAMP | PFSS_DATA_TS | PFSS_DATA_NOTS)) ==
		PFSS_TIMESTAMP) {
		if (got_ts)
			src->scrub->pfss_flags |= PFSS_DATA_TS;
		else {
			src->scrub->pfss_flags |= PFSS_DATA_NOTS;
			if (pf_status.debug >= PF_DEBUG_MISC && dst->scrub &&
			    (dst->scrub->pfss_flags & PFSS_TIMESTAMP))
				print_state_line("Broken RFC1323 stack did not timestamp data packet. "
				    "Disabled PAWS security.\n", state, th);
		}
	}

	if (got_ts && src->scrub &&
	    (src->scrub->pfss_flags & (PFSS_PAWS_IDLED | PFSS_TIMESTAMP)) == PFSS_TIMESTAMP) {
		src->scrub->pfss_last_sec = uptime.tv_sec;
		src->scrub->pfss_last_usec = (int32_t)uptime.tv_usec;
		const bool paws = (src->scrub->pfss_flags & PFSS_PAWS) != 0;
		// Once PAWS is on, a reordered older segment cannot pull the stored value back; before
		// that, the latest value simply replaces it.
		if (ser_geq(tsval, src->scrub->pfss_tsval) || !paws)
			src->scrub->pfss_tsval = tsval;
		if (tsecr) {
			if (ser_geq(tsecr, src->scrub->pfss_tsecr) || !paws)
				src->scrub->pfss_tsecr = tsecr;
			// Until PAWS starts, the lowest tsval is kept as the floor for echoes, so reordered
			// early segments do not make later valid echoes fail.
			if (!paws && (ser_lt(tsval, src->scrub->pfss_tsval0) ||
			    src->scrub->pfss_tsval0 == 0))
				src->scrub->pfss_tsval0 = tsval;
			// Waits for a nonzero echo, so an opening SYN with a zero tsecr does not start PAWS by
			// itself.
			if (!paws)
				src->scrub->pfss_flags |= PFSS_PAWS;
		}
	}
	return PF_PASS;
}
