// The RealAudio proxy: the client's request names its UDP ports in a
// list of tags after "PNA"; the server's answer names its own. Once both
// are known the media channels get their sessions and state entries.

#include "dist/ipf/netinet/ip_proxy_raudio.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

struct frentry raudiofr;

namespace {

int raudio_proxy_init;

int
payload(fr_info *fin, uint8_t *buf, int max)
{
	struct mbuf *m = fin->fin_mbuf;
	const uint8_t *tcp = fin->fin_payload;
	const int hl = (tcp[12] >> 4) * 4;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int dlen = fin->fin_pktlen - fin->fin_iphlen - hl;
	if (dlen <= 0)
		return 0;
	const int n = MIN(dlen, max);
	m_copydata(m, ipoff + fin->fin_iphlen + hl, n, buf);
	return n;
}

const uint8_t *
find_pna(const uint8_t *b, int n)
{
	for (int i = 0; i + 3 <= n; i++)
		if (b[i] == 'P' && b[i + 1] == 'N' && b[i + 2] == 'A')
			return b + i;
	return nullptr;
}

// One media channel: a UDP session of the inside client with the server.
void
open_channel(fr_info *fin, nat *n, uint16_t sport, uint16_t dport, uint16_t d0, uint16_t d1,
    int dir, uint32_t flags, uint32_t stflags)
{
	appr_syn d;
	d.fi = *fin;
	d.fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	appr_syn_begin(&d, fin, n, &raudiofr, sport, dport, 8192, n->nat_inip[0], n->nat_oip[0]);
	d.fi.fin_sum.ps_proto = IPPROTO_UDP;
	d.fi.fin_tcpflags = 0;
	d.fi.fin_data[0] = d0;
	d.fi.fin_data[1] = d1;
	d.fi.fin_dir = dir;
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	const uint8_t p = ip->ip_p;
	const in_addr dst = ip->ip_dst;
	ip->ip_p = IPPROTO_UDP;
	ip->ip_dst.s_addr = n->nat_oip[0];
	if (appr_newslave(&d.fi, n->nat_nrule, nullptr, flags, NAT_OUTBOUND) != nullptr)
		(void)fr_addstate(&d.fi, nullptr, stflags);
	ip->ip_p = p;
	ip->ip_dst = dst;
	appr_syn_end(&d, fin);
}

}  // namespace

int
ippr_raudio_init(void)
{
	appr_initfr(&raudiofr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &raudio_proxy_init);
	return 0;
}

void
ippr_raudio_fini(void)
{
	appr_finifr(&raudiofr, &raudio_proxy_init);
}

int
ippr_raudio_new(fr_info *, ap_session *aps, nat *)
{
	raudio_info *ra = (raudio_info *)kmem_zalloc(sizeof(*ra), KM_NOSLEEP);
	if (ra == nullptr)
		return -1;
	ra->ra_mode = RA_TCP;
	aps->aps_data = ra;
	aps->aps_psiz = (int32_t)sizeof(*ra);
	return 0;
}

int
ippr_raudio_out(fr_info *fin, ap_session *aps, nat *)
{
	raudio_info *ra = (raudio_info *)aps->aps_data;
	if (ra == nullptr || ra->ra_eos != 0)
		return 0;
	uint8_t buf[513] = {};
	const int n = payload(fin, buf, (int)sizeof(buf));
	if (n == 0)
		return 0;
	const uint8_t *p = buf, *end = buf + n;
	if (ra->ra_pnaseen == 0) {
		const uint8_t *s = find_pna(buf, n);
		if (s == nullptr)
			return 0;
		ra->ra_pnaseen = 1;
		p = s + 3;
	}
	if (ra->ra_verseen == 0) {
		if (end - p < 2)
			return 0;
		ra->ra_version = be16dec(p);
		p += 2;
		ra->ra_verseen = 1;
	}
	// An identifier or length read in an earlier segment is not kept:
	// that tag is passed over by its length uninterpreted.
	bool fresh = false;
	while (end - p >= 2) {
		if (ra->ra_gotid == 0) {
			ra->ra_id = be16dec(p);
			p += 2;
			ra->ra_gotid = 1;
			fresh = true;
			if (ra->ra_id == 0) {
				ra->ra_eos = 1;
				return 0;
			}
		} else if (ra->ra_gotlen == 0) {
			ra->ra_len = be16dec(p);
			p += 2;
			ra->ra_gotlen = 1;
		}
		if (ra->ra_gotid != 0 && ra->ra_gotlen != 0) {
			const int avail = (int)(end - p);
			const uint16_t v = fresh && avail >= 2 ? be16dec(p) : 0;
			if (fresh && ra->ra_id == 1) {
				ra->ra_mode = (ra->ra_mode & ~RA_TCP) | RA_UDP;
				ra->ra_udpport = v;
			} else if (fresh && ra->ra_id == 7) {
				ra->ra_mode |= RA_ROBUST;
				ra->ra_robport = v;
			}
			p += MIN((int)ra->ra_len, avail);
			ra->ra_gotid = ra->ra_gotlen = 0;
			fresh = false;
		}
	}
	return 0;
}

int
ippr_raudio_in(fr_info *fin, ap_session *aps, nat *n)
{
	raudio_info *ra = (raudio_info *)aps->aps_data;
	if (ra == nullptr || ra->ra_svrdone != 0)
		return 0;
	uint8_t buf[31] = {};
	const int nb = payload(fin, buf, (int)sizeof(buf));
	if (nb == 0)
		return 0;
	const uint32_t seq = be32dec(fin->fin_payload + 4);
	const uint8_t *from;
	int i, count;
	if (ra->ra_svrseq == 0) {
		from = find_pna(buf, nb);
		if (from == nullptr)
			return 0;
		ra->ra_svrseq = seq;
		i = 0;
		count = MIN((int)(buf + nb - from), 19);
	} else {
		if (seq - ra->ra_svrseq > 19)
			return 0;
		i = (int)(seq - ra->ra_svrseq);
		count = MIN(nb, 19) - i;
		from = buf;
	}
	for (; i < 19 && i >= 0 && count > 0; i++, count--) {
		ra->ra_svrbuf[i] = *from++;
		ra->ra_svrmask |= 1u << i;
	}
	if (ra->ra_svrmask != 0x7ffff || ra->ra_eos == 0)
		return 0;
	ra->ra_svrdone = 1;
	if (be16dec(ra->ra_svrbuf + 11) == 7)
		ra->ra_svrport = be16dec(ra->ra_svrbuf + 13);
	if ((ra->ra_mode & (RA_UDP | RA_ROBUST)) == (RA_UDP | RA_ROBUST) && ra->ra_svrport != 0) {
		const bool wild = ra->ra_robport == 0;
		open_channel(fin, n, ra->ra_robport, ra->ra_svrport, ra->ra_svrport, ra->ra_robport, 0,
		    NAT_SLAVE | NAT_UDP | (wild ? (uint32_t)NAT_WILDSPORT : 0u),
		    wild ? (uint32_t)SE_WILD_SPORT : 0u);
	}
	if ((ra->ra_mode & RA_UDP) != 0)
		open_channel(fin, n, ra->ra_udpport, 0, ra->ra_udpport, 0, 1,
		    NAT_SLAVE | NAT_UDP | NAT_WILDDPORT, SE_WILD_DPORT);
	return 0;
}
