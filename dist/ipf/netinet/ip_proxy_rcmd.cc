// The rcmd proxy: the first data a remote-command client sends is the
// decimal port on which it expects the server's second connection; that
// connection gets its session and state entry before it arrives.

#include "dist/ipf/netinet/ip_proxy_rcmd.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"

struct frentry rcmdfr;

namespace {

int rcmd_proxy_init;

// The session's word: where the client's port message is expected, in
// network order; 0 while unknown.
int
ippr_rcmd_portmsg(fr_info *fin, ap_session *aps, nat *n)
{
	uint32_t *expect = (uint32_t *)aps->aps_data;
	const uint8_t *tcp = fin->fin_payload;
	const uint32_t seq = be32dec(tcp + 4);
	if ((tcp[13] & TH_SYN) != 0) {
		*expect = htonl(seq + 1);
		return 0;
	}
	if (*expect != 0 && ntohl(*expect) != seq)
		return 0;
	struct mbuf *m = fin->fin_mbuf;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int hl = (tcp[12] >> 4) * 4;
	const int dlen = fin->fin_pktlen - fin->fin_iphlen - hl;
	if (dlen <= 0)
		return 0;
	char buf[8] = {};
	m_copydata(m, ipoff + fin->fin_iphlen + hl, MIN(dlen, 8), buf);
	buf[7] = '\0';
	const uint16_t port = ipf_rcmd_atoi(buf);
	if (port == 0)
		return 0;
	appr_syn d;
	d.fi = *fin;
	d.fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	d.fi.fin_data[0] = port;
	d.fi.fin_data[1] = 0;
	if (appr_synlookup(&d.fi, n, NAT_TCP) != nullptr)
		return 0;
	const bool out = n->nat_dir == NAT_OUTBOUND;
	appr_syn_begin(&d, fin, n, &rcmdfr, port, 0, 8192, out ? n->nat_inip[0] : n->nat_oip[0],
	    fin->fin_sum.ps_dst[0]);
	appr_syn_open(&d, n, NAT_TCP | NAT_WILDDPORT, SE_WILD_DPORT);
	appr_syn_end(&d, fin);
	return 0;
}

}  // namespace

uint16_t
ipf_rcmd_atoi(const char *s)
{
	uint16_t v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = (uint16_t)(v * 10 + (*s - '0'));
	return v;
}

int
ippr_rcmd_init(void)
{
	appr_initfr(&rcmdfr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &rcmd_proxy_init);
	return 0;
}

void
ippr_rcmd_fini(void)
{
	appr_finifr(&rcmdfr, &rcmd_proxy_init);
}

int
ippr_rcmd_new(fr_info *fin, ap_session *aps, nat *)
{
	uint32_t *expect = (uint32_t *)kmem_zalloc(sizeof(*expect), KM_NOSLEEP);
	if (expect == nullptr)
		return -1;
	aps->aps_data = expect;
	aps->aps_psiz = (int32_t)sizeof(*expect);
	const uint8_t *tcp = fin->fin_payload;
	memcpy(&aps->aps_sport, tcp, 2);
	memcpy(&aps->aps_dport, tcp + 2, 2);
	return 0;
}

int
ippr_rcmd_in(fr_info *fin, ap_session *aps, nat *n)
{
	return n->nat_dir == NAT_INBOUND ? ippr_rcmd_portmsg(fin, aps, n) : 0;
}

int
ippr_rcmd_out(fr_info *fin, ap_session *aps, nat *n)
{
	return n->nat_dir == NAT_OUTBOUND ? ippr_rcmd_portmsg(fin, aps, n) : 0;
}
