// The PPTP proxy: each direction of the control connection cut into
// messages; a call reply that answers a call request opens a NAT session
// and a state entry for the call's GRE packets.

#include "dist/ipf/netinet/ip_proxy_pptp.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/atomic.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "lib/libkern/libkern.h"

struct frentry pptpfr;
int ippr_pptp_debug;
int ippr_pptp_gretimeout = 240;

namespace {

constexpr int IPPROTO_GRE = 47;
int pptp_proxy_init;

// The GRE copy of a control packet's information, with the IP protocol
// byte changed for as long as it is used.
struct gre_copy {
	fr_info fi;
	uint8_t gre[8];
	uint8_t ip_p;
};

void
gre_begin(gre_copy *c, fr_info *fin)
{
	c->fi = *fin;
	memset(c->gre, 0, sizeof(c->gre));
	c->gre[0] = 0x20;
	c->fi.fin_rule = &pptpfr;
	c->fi.fin_payload = c->gre;
	c->fi.fin_paylen = 8;
	c->fi.fin_pktlen = c->fi.fin_iphlen + 8;
	c->fi.fin_data[0] = c->fi.fin_data[1] = 0;
	c->fi.fin_sum.ps_proto = IPPROTO_GRE;
	c->fi.fin_sum.ps_flags &= ~(uint32_t)(FIF_TCPUDP | FIF_FRAG | FIF_STATE);
	c->fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	c->ip_p = ip->ip_p;
	ip->ip_p = IPPROTO_GRE;
}

void
gre_end(gre_copy *c, fr_info *fin)
{
	((struct ip *)fin->fin_iphdr)->ip_p = c->ip_p;
}

inline bool
same_way(const fr_info *fin, const nat *n)
{
	return (fin->fin_dir == 1) == (n->nat_dir == NAT_OUTBOUND);
}

void
ippr_pptp_donatstate(fr_info *fin, nat *n, pptp_info *pptp)
{
	if (pptp->pi_nat != nullptr && pptp->pi_state != nullptr) {
		fr_queueback(&pptp->pi_nat->nat_tqe);
		rw_enter(&ipf_state, RW_READER);
		fr_queueback(&pptp->pi_state->se_tqe);
		rw_exit(&ipf_state);
		return;
	}
	gre_copy c;
	gre_begin(&c, fin);
	const bool fwd = same_way(fin, n);
	c.fi.fin_data[0] = fwd ? pptp->pi_call[0] : pptp->pi_call[1];
	c.fi.fin_data[1] = fwd ? pptp->pi_call[1] : pptp->pi_call[0];
	const uint32_t src = fin->fin_sum.ps_src[0], dst = fin->fin_sum.ps_dst[0];
	if (n->nat_dir == NAT_OUTBOUND && fin->fin_dir == 0) {
		c.fi.fin_sum.ps_src[0] = n->nat_inip[0];
		c.fi.fin_sum.ps_dst[0] = src;
	} else if (n->nat_dir == NAT_INBOUND && fin->fin_dir == 1) {
		c.fi.fin_sum.ps_src[0] = dst;
		c.fi.fin_sum.ps_dst[0] = n->nat_outip[0];
	}
	if (pptp->pi_nat == nullptr) {
		pptp->pi_nat = appr_newslave(&c.fi, &pptp->pi_rule, (void **)&pptp->pi_nat, NAT_SLAVE,
		    n->nat_dir);
	} else
		fr_queueback(&pptp->pi_nat->nat_tqe);
	if (pptp->pi_state == nullptr) {
		if (pptp->pi_nat != nullptr) {
			if (n->nat_dir == NAT_OUTBOUND)
				c.fi.fin_sum.ps_src[0] = pptp->pi_nat->nat_inip[0];
			else
				c.fi.fin_sum.ps_dst[0] = pptp->pi_nat->nat_inip[0];
		}
		c.fi.fin_iface = nullptr;
		pptp->pi_state = (ipstate *)fr_addstate(&c.fi, (void **)&pptp->pi_state, 0);
	} else {
		rw_enter(&ipf_state, RW_READER);
		fr_queueback(&pptp->pi_state->se_tqe);
		rw_exit(&ipf_state);
	}
	gre_end(&c, fin);
}

void
ippr_pptp_mctl(fr_info *fin, nat *n, pptp_info *pptp, pptp_side *s, int side)
{
	const uint8_t *msg = s->pts_buf;
	const int t = be16dec(msg + 8);
	const int o = pptp->pi_side[1 - side].pts_state;
	switch (t) {
	case 2:
	case 4:
	case 6:
		if (o == t - 1)
			s->pts_state = t;
		break;
	case 8:
	case 10:
		if (o != t - 1 || s->pts_len < 16)
			break;
		s->pts_state = t;
		pptp->pi_call[0] = be16dec(msg + 14);
		pptp->pi_call[1] = be16dec(msg + 12);
		ippr_pptp_donatstate(fin, n, pptp);
		break;
	default:
		if (t >= 1 && t <= 15)
			s->pts_state = t;
		break;
	}
}

int
ippr_pptp_nextmessage(fr_info *fin, nat *n, pptp_info *pptp, int side)
{
	pptp_side *s = &pptp->pi_side[side];
	struct mbuf *m = fin->fin_mbuf;
	const uint8_t *tcp = fin->fin_payload;
	const int hl = (tcp[12] >> 4) * 4;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	int off = ipoff + fin->fin_iphlen + hl;
	int len = fin->fin_pktlen - fin->fin_iphlen - hl;
	const uint32_t seq = be32dec(tcp + 4);
	if (len <= 0)
		return 0;
	if (seq + (uint32_t)len - s->pts_next > 0x80000000u && seq - s->pts_next > 0x80000000u)
		return 0;
	if (seq != s->pts_next) {
		if (ippr_pptp_debug > 5)
			printf("%s: next (%x) != start (%x)\n", "ippr_pptp_nextmessage", s->pts_next, seq);
		return -1;
	}
	while (len > 0) {
		if (s->pts_gothdr == 0) {
			const int nb = MIN(len, 8 - s->pts_bytes);
			m_copydata(m, off, nb, s->pts_wptr);
			s->pts_wptr += nb;
			s->pts_bytes += nb;
			// A header split over segments: the next one starts past
			// the part taken here.
			s->pts_next += (uint32_t)nb;
			off += nb;
			len -= nb;
			if (s->pts_bytes < 8)
				return 0;
			const uint32_t cookie = be32dec(s->pts_buf + 4);
			if (cookie != PPTP_MAGIC) {
				if (ippr_pptp_debug > 1)
					printf("%s: bad cookie (%x)\n", "ippr_pptp_nextmessage", cookie);
				return -1;
			}
			s->pts_gothdr = 1;
			s->pts_len = be16dec(s->pts_buf);
			s->pts_nexthdr += (uint32_t)s->pts_len;
			if (s->pts_len > PPTP_BUFSZ || s->pts_len < 8) {
				if (ippr_pptp_debug > 3)
					printf("%s: message too big (%d)\n", "ippr_pptp_nextmessage", s->pts_len);
				s->pts_next = s->pts_nexthdr;
				s->pts_gothdr = 0;
				s->pts_bytes = 0;
				s->pts_wptr = s->pts_buf;
				return 0;
			}
		}
		const int nb = MIN(len, s->pts_len - s->pts_bytes);
		m_copydata(m, off, nb, s->pts_wptr);
		s->pts_wptr += nb;
		s->pts_bytes += nb;
		s->pts_next += (uint32_t)nb;
		off += nb;
		len -= nb;
		if (s->pts_bytes < s->pts_len)
			return 0;
		if (be16dec(s->pts_buf + 2) == 1)
			ippr_pptp_mctl(fin, n, pptp, s, side);
		s->pts_gothdr = 0;
		s->pts_bytes = 0;
		s->pts_wptr = s->pts_buf;
	}
	return 0;
}

}  // namespace

int
ippr_pptp_init(void)
{
	appr_initfr(&pptpfr, FRF_OUT | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &pptp_proxy_init);
	pptpfr.fe_age[0] = pptpfr.fe_age[1] = (uint32_t)ippr_pptp_gretimeout;
	return 0;
}

void
ippr_pptp_fini(void)
{
	appr_finifr(&pptpfr, &pptp_proxy_init);
}

int
ippr_pptp_new(fr_info *fin, ap_session *aps, nat *n)
{
	gre_copy c;
	gre_begin(&c, fin);
	const bool exists = nat_outlookup(&c.fi, 0, IPPROTO_GRE, n->nat_inip[0],
	    fin->fin_sum.ps_dst[0]) != nullptr;
	gre_end(&c, fin);
	if (exists) {
		if (ippr_pptp_debug > 0)
			printf("ippr_pptp_new: GRE session %s\n", "already exists");
		return -1;
	}
	pptp_info *pptp = (pptp_info *)kmem_zalloc(sizeof(*pptp), KM_NOSLEEP);
	if (pptp == nullptr) {
		if (ippr_pptp_debug > 0)
			printf("ippr_pptp_new: malloc for aps_data %s\n", "failed");
		return -1;
	}
	aps->aps_data = pptp;
	aps->aps_psiz = (int32_t)sizeof(*pptp);

	// GRE goes by the address the control connection was given.
	ipnat *r = &pptp->pi_rule;
	mutex_init(&r->nr_lock, MUTEX_DEFAULT, IPL_NET);
	r->nr_ifps[0] = fin->fin_iface;
	r->nr_hits = r->nr_use = 1;
	r->nr_ippip = 1;
	r->nr_v = 4;
	if (n->nat_dir == NAT_OUTBOUND) {
		r->nr_kind = NR_MAP;
		r->nr_nextip[0] = ntohl(n->nat_outip[0]);
	} else
		r->nr_kind = NR_REDIRECT;
	r->nr_outip[0] = n->nat_outip[0];
	r->nr_inip[0] = n->nat_inip[0];
	r->nr_inmsk[0] = r->nr_outmsk[0] = r->nr_srcmsk[0] = 0xffffffffu;
	r->nr_srcip[0] = fin->fin_sum.ps_src[0];
	if (n->nat_nrule != nullptr)
		memcpy(r->nr_ifnames[0], n->nat_nrule->nr_ifnames[0], sizeof(r->nr_ifnames[0]));
	r->nr_p = IPPROTO_GRE;
	for (pptp_side &s : pptp->pi_side)
		s.pts_wptr = s.pts_buf;
	return 0;
}

int
ippr_pptp_inout(fr_info *fin, ap_session *aps, nat *n)
{
	pptp_info *pptp = (pptp_info *)aps->aps_data;
	if (pptp == nullptr)
		return 0;
	const int side = same_way(fin, n) ? 0 : 1;
	const uint8_t *tcp = fin->fin_payload;
	if ((tcp[13] & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK)) {
		const uint32_t seq = be32dec(tcp + 4), ack = be32dec(tcp + 8);
		pptp->pi_side[1 - side].pts_nexthdr = pptp->pi_side[1 - side].pts_next = ack;
		pptp->pi_side[side].pts_nexthdr = pptp->pi_side[side].pts_next = seq + 1;
	}
	// A stream the proxy lost track of is passed as it is: blocking
	// would stall the connection on its first retransmission.
	(void)ippr_pptp_nextmessage(fin, n, pptp, side);
	return 0;
}

// The GRE session and entry outlive the proxy session: they must not
// keep pointers into its data, which goes with it.
void
ippr_pptp_del(ap_session *aps)
{
	pptp_info *pptp = (pptp_info *)aps->aps_data;
	if (pptp == nullptr)
		return;
	appr_letgo(&pptp->pi_state, &pptp->pi_nat, &pptp->pi_rule);
	mutex_destroy(&pptp->pi_rule.nr_lock);
}
