// The IPsec proxy: the first IKE packet of a translated session opens a
// NAT session and a state entry for ESP between the same hosts; later
// IKE packets of the exchange, known by their cookies, keep them alive.

#include "dist/ipf/netinet/ip_proxy_ipsec.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "dist/ipf/netinet/ip_nat_impl.h"
#include "dist/ipf/netinet/ip_state.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "sys/atomic.h"
#include "lib/libkern/libkern.h"

int ipsec_proxy_ttl = 60;
struct frentry ipsecfr;

namespace {

int ipsec_proxy_init;
// Held from init to fini so that the ESP sessions' lifetime queues outlive
// any one exchange; the NAT and state unloads leave them to fini.
fr_timeoutq *ipsecnattqe;
fr_timeoutq *ipsecstatetqe;
uint8_t ipsec_buffer[1500];

// The ESP copy of an IKE packet's information, with the IP protocol
// byte changed for as long as it is used.
struct esp_copy {
	fr_info fi;
	uint8_t ip_p;
};

void
drop_queue(fr_timeoutq **q)
{
	if (*q != nullptr && fr_deletetimeoutqueue(*q) == 0)
		fr_freetimeoutqueue(*q);
	*q = nullptr;
}

void
esp_begin(esp_copy *c, fr_info *fin)
{
	c->fi = *fin;
	c->fi.fin_rule = &ipsecfr;
	c->fi.fin_data[0] = c->fi.fin_data[1] = 0;
	c->fi.fin_sum.ps_proto = IPPROTO_ESP;
	c->fi.fin_sum.ps_flags &= ~(uint32_t)(FIF_TCPUDP | FIF_FRAG | FIF_STATE);
	c->fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	c->ip_p = ip->ip_p;
	ip->ip_p = IPPROTO_ESP;
}

void
esp_end(esp_copy *c, fr_info *fin)
{
	((struct ip *)fin->fin_iphdr)->ip_p = c->ip_p;
}

void
esp_nat(esp_copy *c, ipsec_info *ii, int dir)
{
	ii->ic_nat = appr_newslave(&c->fi, &ii->ic_rule, (void **)&ii->ic_nat, NAT_SLAVE, dir);
}

void
esp_state(esp_copy *c, ipsec_info *ii)
{
	ii->ic_state = (ipstate *)fr_addstate(&c->fi, (void **)&ii->ic_state, 0);
}

}  // namespace

int
ippr_ipsec_init(void)
{
	appr_initfr(&ipsecfr, FRF_OUT | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &ipsec_proxy_init);
	ipsecnattqe = fr_addtimeoutqueue(&nat_utqe, (u_int)ipsec_proxy_ttl);
	if (ipsecnattqe == nullptr)
		return -1;
	ipsecstatetqe = fr_addtimeoutqueue(&ips_utqe, (u_int)ipsec_proxy_ttl);
	if (ipsecstatetqe == nullptr) {
		drop_queue(&ipsecnattqe);
		return -1;
	}
	ipsecnattqe->tq_flags |= TQF_PROXY;
	ipsecstatetqe->tq_flags |= TQF_PROXY;
	ipsecfr.fe_age[0] = ipsecfr.fe_age[1] = (uint32_t)ipsec_proxy_ttl;
	return 0;
}

void
ippr_ipsec_fini(void)
{
	drop_queue(&ipsecnattqe);
	drop_queue(&ipsecstatetqe);
	appr_finifr(&ipsecfr, &ipsec_proxy_init);
}

int
ippr_ipsec_new(fr_info *fin, ap_session *aps, nat *n)
{
	struct mbuf *m = fin->fin_mbuf;
	const int l4off = (int)((uint8_t *)fin->fin_payload - mtod(m, uint8_t *));
	const int len = MIN(fin->fin_paylen, (int)sizeof(ipsec_buffer));
	if (len - 8 < 16)
		return -1;
	m_copydata(m, l4off, len, ipsec_buffer);

	esp_copy c;
	esp_begin(&c, fin);
	if (nat_outlookup(&c.fi, 0, IPPROTO_ESP, n->nat_inip[0], fin->fin_sum.ps_dst[0]) != nullptr) {
		esp_end(&c, fin);
		return -1;
	}
	ipsec_info *ii = (ipsec_info *)kmem_zalloc(sizeof(*ii), KM_NOSLEEP);
	if (ii == nullptr) {
		esp_end(&c, fin);
		return -1;
	}
	aps->aps_data = ii;
	aps->aps_psiz = (int32_t)sizeof(*ii);

	// ESP leaves by the address the IKE session was given.
	ipnat *r = &ii->ic_rule;
	mutex_init(&r->nr_lock, MUTEX_DEFAULT, IPL_NET);
	for (fr_timeoutq *&q : r->nr_tqehead)
		q = fr_addtimeoutqueue(&nat_utqe, (u_int)ipsec_proxy_ttl * 2);
	r->nr_ifps[0] = fin->fin_iface;
	r->nr_hits = r->nr_use = 1;
	r->nr_ippip = 1;
	r->nr_v = 4;
	r->nr_nextip[0] = ntohl(n->nat_outip[0]);
	r->nr_inip[0] = n->nat_inip[0];
	r->nr_inmsk[0] = 0xffffffffu;
	r->nr_outip[0] = n->nat_outip[0];
	r->nr_outmsk[0] = 0xffffffffu;
	r->nr_srcip[0] = fin->fin_sum.ps_src[0];
	r->nr_srcmsk[0] = 0xffffffffu;
	r->nr_kind = NR_MAP;
	r->nr_p = IPPROTO_ESP;
	if (n->nat_nrule != nullptr)
		memcpy(r->nr_ifnames[0], n->nat_nrule->nr_ifnames[0], sizeof(r->nr_ifnames[0]));

	memcpy(ii->ic_icookie, ipsec_buffer + 8, 8);
	memcpy(ii->ic_rcookie, ipsec_buffer + 16, 8);
	static const uint8_t zero[8] = {};
	ii->ic_rckset = memcmp(ii->ic_rcookie, zero, 8) != 0;

	esp_nat(&c, ii, NAT_OUTBOUND);
	if (ii->ic_nat != nullptr)
		esp_state(&c, ii);
	esp_end(&c, fin);
	return 0;
}

int
ippr_ipsec_inout(fr_info *fin, ap_session *aps, nat *n)
{
	if ((fin->fin_dir == 1) != (n->nat_dir == NAT_OUTBOUND))
		return 0;
	ipsec_info *ii = (ipsec_info *)aps->aps_data;
	if (ii == nullptr)
		return 0;
	esp_copy c;
	const bool build = ii->ic_nat == nullptr || ii->ic_state == nullptr;
	if (build)
		esp_begin(&c, fin);
	if (ii->ic_nat != nullptr)
		fr_queueback(&ii->ic_nat->nat_tqe);
	else
		esp_nat(&c, ii, n->nat_dir);
	rw_enter(&ipf_state, RW_READER);
	if (ii->ic_state != nullptr) {
		fr_queueback(&ii->ic_state->se_tqe);
		if (ii->ic_nat != nullptr)
			ii->ic_state->se_tqe.qe_die = ii->ic_nat->nat_tqe.qe_die;
		rw_exit(&ipf_state);
	} else {
		rw_exit(&ipf_state);
		esp_state(&c, ii);
	}
	if (build)
		esp_end(&c, fin);
	return 0;
}

int
ippr_ipsec_match(fr_info *fin, ap_session *aps, nat *)
{
	if ((fin->fin_sum.ps_flags & FIF_FRAG) != 0 || fin->fin_paylen - 8 < 16)
		return -1;
	ipsec_info *ii = (ipsec_info *)aps->aps_data;
	if (ii == nullptr)
		return -1;
	uint8_t ck[16];
	struct mbuf *m = fin->fin_mbuf;
	const int l4off = (int)((uint8_t *)fin->fin_payload - mtod(m, uint8_t *));
	m_copydata(m, l4off + 8, 16, ck);
	if (memcmp(ck, ii->ic_icookie, 8) != 0)
		return -1;
	if (ii->ic_rckset != 0)
		return memcmp(ck + 8, ii->ic_rcookie, 8) == 0 ? 0 : -1;
	static const uint8_t zero[8] = {};
	if (memcmp(ck + 8, zero, 8) != 0) {
		memcpy(ii->ic_rcookie, ck + 8, 8);
		ii->ic_rckset = 1;
	}
	return 0;
}

// The ESP session and entry outlive the proxy session: they must not
// keep pointers into its data, which goes with it.
void
ippr_ipsec_del(ap_session *aps)
{
	ipsec_info *ii = (ipsec_info *)aps->aps_data;
	if (ii == nullptr)
		return;
	appr_letgo(&ii->ic_state, &ii->ic_nat, &ii->ic_rule);
	// Called while the expiry walks the queues: an unreferenced queue is
	// left for the table's idle pass to free.
	for (fr_timeoutq *q : ii->ic_rule.nr_tqehead)
		if (q != nullptr)
			(void)fr_deletetimeoutqueue(q);
	mutex_destroy(&ii->ic_rule.nr_lock);
}
