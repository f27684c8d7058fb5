// ICMP: errors about received datagrams, echo, timestamp and mask
// replies, reflection, and hand-over of errors to the transports.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include <stdarg.h>

extern const struct protosw inetsw[];

int icmpreturndatabytes = 8;
int icmpbmcastecho = 0;
int icmperrppslim = 100;

namespace {
uint64_t icmpstat[ICMP_NSTATS];
void
icmp_statinc(u_int i)
{
	if (i < ICMP_NSTATS)
		icmpstat[i]++;
}
int64_t icmperr_sec = -1;
int icmperr_count;

// At most icmperrppslim errors in each second.
bool
icmp_ratelimit(void)
{
	if (icmperrppslim < 0)
		return false;
	if (icmperr_sec != time_second) {
		icmperr_sec = time_second;
		icmperr_count = 0;
	}
	return ++icmperr_count > icmperrppslim;
}

bool
icmp_is_error_type(int t)
{
	return t == ICMP_UNREACH || t == ICMP_SOURCEQUENCH || t == ICMP_REDIRECT ||
	    t == ICMP_TIMXCEED || t == ICMP_PARAMPROB;
}

void
icmp_send(struct mbuf *m)
{
	struct ip *ip = mtod(m, struct ip *);
	const int hlen = ip_hl(ip) << 2;
	struct icmp *icp = (struct icmp *)((char *)ip + hlen);
	icp->icmp_cksum = 0;
	icp->icmp_cksum = (uint16_t)in4_cksum(m, 0, hlen, ntohs(ip->ip_len) - hlen);
	m->m_pkthdr.rcvif = nullptr;
	ip_output(m, nullptr, nullptr, 0, nullptr, nullptr);
}

} // namespace

uint64_t
icmp_stat_get(u_int i)
{
	return i < ICMP_NSTATS ? icmpstat[i] : 0;
}

void
icmp_init(void)
{
}

void
icmp_error(struct mbuf *n, int type, int code, uint32_t dest, int destmtu)
{
	struct ip *oip = mtod(n, struct ip *);
	const int oiphlen = ip_hl(oip) << 2;
	if (type != ICMP_REDIRECT)
		icmp_statinc(ICMP_STAT_ERROR);
	// Never about a fragment other than the first, a broadcast, or an
	// ICMP error.
	if (ntohs(oip->ip_off) & IP_OFFMASK)
		goto freeit;
	if (oip->ip_p == IPPROTO_ICMP && type != ICMP_REDIRECT &&
	    n->m_len >= oiphlen + ICMP_MINLEN &&
	    icmp_is_error_type(((struct icmp *)((char *)oip + oiphlen))->icmp_type)) {
		icmp_statinc(ICMP_STAT_OLDICMP);
		goto freeit;
	}
	if (n->m_flags & (M_BCAST | M_MCAST))
		goto freeit;
	if (icmp_ratelimit())
		goto freeit;
	{
		const int oiplen = ntohs(oip->ip_len);
		int datalen = oiplen - oiphlen;
		if (datalen > icmpreturndatabytes)
			datalen = icmpreturndatabytes;
		if (datalen < 0)
			datalen = 0;
		const int icmplen = oiphlen + datalen;
		const int total = (int)sizeof(struct ip) + ICMP_MINLEN + icmplen;
		if (total > MCLBYTES)
			goto freeit;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr)
			goto freeit;
		if (total + 16 > MHLEN && m_clget(m, M_DONTWAIT) == nullptr) {
			m_freem(m);
			goto freeit;
		}
		m->m_data = (char *)m->m_data + 16;
		m->m_len = total;
		m->m_pkthdr.len = total;
		struct ip *nip = mtod(m, struct ip *);
		struct icmp *icp = (struct icmp *)(nip + 1);
		memset(nip, 0, sizeof(*nip) + ICMP_MINLEN);
		icmp_statinc(ICMP_STAT_OUTHIST + (u_int)type);
		icp->icmp_type = (uint8_t)type;
		icp->icmp_code = (uint8_t)code;
		if (type == ICMP_REDIRECT)
			icp->icmp_gwaddr.s_addr = dest;
		else if (type == ICMP_PARAMPROB)
			icp->icmp_pptr = (uint8_t)code, icp->icmp_code = 0;
		else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG && destmtu)
			icp->icmp_nextmtu = htons((uint16_t)destmtu);
		m_copydata(n, 0, icmplen, (char *)icp + ICMP_MINLEN);
		nip->ip_vhl = (IPVERSION << 4) | 5;
		nip->ip_p = IPPROTO_ICMP;
		nip->ip_tos = 0;
		nip->ip_len = htons((uint16_t)total);
		nip->ip_src = oip->ip_src;
		nip->ip_dst = oip->ip_dst;
		m->m_pkthdr.rcvif = n->m_pkthdr.rcvif;
		m_freem(n);
		icmp_reflect(m);
		return;
	}
freeit:
	m_freem(n);
}

void
icmp_reflect(struct mbuf *m)
{
	struct ip *ip = mtod(m, struct ip *);
	const struct in_addr t = ip->ip_dst;
	ip->ip_dst = ip->ip_src;
	// Reply from the address the datagram was sent to when it is ours,
	// else from the receiving interface's first address.
	struct in_ifaddr *ia = in_findaddr(t);
	if (ia == nullptr && m->m_pkthdr.rcvif != nullptr)
		ia = in_ifp_first(m->m_pkthdr.rcvif);
	if (ia == nullptr && !TAILQ_EMPTY(&in_ifaddrhead))
		ia = TAILQ_FIRST(&in_ifaddrhead);
	if (ia == nullptr) {
		m_freem(m);
		return;
	}
	ip->ip_src = ia->ia_addr.sin_addr;
	ip->ip_ttl = (uint8_t)ip_defttl;
	icmp_send(m);
}

void
icmp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int hlen = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	struct ip *ip = mtod(m, struct ip *);
	const int icmplen = ntohs(ip->ip_len) - hlen;
	if (icmplen < ICMP_MINLEN) {
		icmp_statinc(ICMP_STAT_TOOSHORT);
		m_freem(m);
		return;
	}
	const int i = hlen + (icmplen < ICMP_ADVLENMIN ? icmplen : ICMP_ADVLENMIN);
	if (m->m_len < i && (m = m_pullup(m, i)) == nullptr) {
		icmp_statinc(ICMP_STAT_TOOSHORT);
		return;
	}
	ip = mtod(m, struct ip *);
	if (in4_cksum(m, 0, hlen, icmplen) != 0) {
		icmp_statinc(ICMP_STAT_CHECKSUM);
		m_freem(m);
		return;
	}
	struct icmp *icp = (struct icmp *)((char *)ip + hlen);
	const int type = icp->icmp_type;
	if (type <= ICMP_MAXTYPE)
		icmp_statinc(ICMP_STAT_INHIST + (u_int)type);
	int code = icp->icmp_code;
	switch (type) {
	case ICMP_UNREACH:
	case ICMP_TIMXCEED:
	case ICMP_PARAMPROB:
	case ICMP_SOURCEQUENCH: {
		int cmd;
		if (type == ICMP_UNREACH) {
			if (code > 15) {
				icmp_statinc(ICMP_STAT_BADCODE);
				break;
			}
			static const int unreach[16] = {8, 7, 10, 11, 5, 13, 8, 7, 7, 8, 7, 8, 7, 7, 7, 7};
			cmd = unreach[code];
		} else if (type == ICMP_TIMXCEED) {
			if (code > 1) {
				icmp_statinc(ICMP_STAT_BADCODE);
				break;
			}
			cmd = 18 + code;
		} else if (type == ICMP_PARAMPROB) {
			cmd = 20;
		} else {
			cmd = 4;
		}
		if (icmplen < ICMP_ADVLENMIN || icmplen < ICMP_MINLEN + (ip_hl(&icp->icmp_ip) << 2) ||
		    ip_hl(&icp->icmp_ip) < 5) {
			icmp_statinc(ICMP_STAT_BADLEN);
			break;
		}
		struct sockaddr_in sin;
		sockaddr_in_init(&sin, &icp->icmp_ip.ip_dst, 0);
		auto ctl = inetsw[ip_protox[icp->icmp_ip.ip_p]].pr_ctlinput;
		if (ctl != nullptr)
			(*ctl)(cmd, sintosa(&sin), &icp->icmp_ip);
		break;
	}
	case ICMP_ECHO:
	case ICMP_TSTAMP:
	case ICMP_MASKREQ: {
		// Raw sockets see the request as it came.
		struct mbuf *copy = nullptr;
		if (!icmpbmcastecho && (m->m_flags & (M_MCAST | M_BCAST))) {
			icmp_statinc(ICMP_STAT_BMCASTECHO);
			break;
		}
		copy = m_dup(m, 0, m->m_pkthdr.len, M_DONTWAIT);
		if (type == ICMP_ECHO) {
			icp->icmp_type = ICMP_ECHOREPLY;
		} else if (type == ICMP_TSTAMP) {
			if (icmplen < ICMP_TSLEN) {
				icmp_statinc(ICMP_STAT_BADLEN);
				m_freem(copy);
				break;
			}
			icp->icmp_type = ICMP_TSTAMPREPLY;
			struct timeval tv;
			microtime(&tv);
			const uint32_t ms = htonl((uint32_t)((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000));
			icp->icmp_dun.id_ts.rtime = ms;
			icp->icmp_dun.id_ts.ttime = ms;
		} else {
			struct in_ifaddr *ia = m->m_pkthdr.rcvif ? in_ifp_first(m->m_pkthdr.rcvif) : nullptr;
			if (icmplen < ICMP_MASKLEN || ia == nullptr) {
				if (icmplen < ICMP_MASKLEN)
					icmp_statinc(ICMP_STAT_BADLEN);
				m_freem(copy);
				break;
			}
			icp->icmp_type = ICMP_MASKREPLY;
			icp->icmp_dun.id_mask = ia->ia_sockmask.sin_addr.s_addr;
		}
		icmp_statinc(ICMP_STAT_REFLECT);
		icmp_statinc(ICMP_STAT_OUTHIST + icp->icmp_type);
		// Replies to a broadcast come from our own address.
		if (m->m_flags & (M_MCAST | M_BCAST)) {
			struct in_ifaddr *ia = m->m_pkthdr.rcvif ? in_ifp_first(m->m_pkthdr.rcvif) : nullptr;
			if (ia != nullptr)
				ip->ip_dst = ia->ia_addr.sin_addr;
		}
		m->m_flags &= ~(M_MCAST | M_BCAST);
		icmp_reflect(m);
		if (copy != nullptr)
			rip_input(copy, hlen, proto);
		return;
	}
	case ICMP_REDIRECT:
		if (code > 3) {
			icmp_statinc(ICMP_STAT_BADCODE);
			break;
		}
		break;
	default:
		break;
	}
	rip_input(m, hlen, proto);
}
