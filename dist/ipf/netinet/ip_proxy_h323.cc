// The H.323 and H.245 proxies. A call's setup, coming in, carries the
// caller's address followed by the port of the call's control channel;
// a rule is added for that port whose sessions run the "h245" proxy.
// The control channel, going out, carries the inside address and a
// media port, which becomes the translated address and a port of a
// media session opened in advance.

#include "dist/ipf/netinet/ip_proxy_h323.h"
#include "dist/ipf/netinet/ip_nat.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

struct frentry h323_fr;

namespace {

int h323_proxy_init;

// Where a TCP segment's payload starts, and its length.
const uint8_t *
tcp_data(const fr_info *fin, int *len)
{
	const uint8_t *tcp = fin->fin_payload;
	const int thl = (tcp[12] >> 4) * 4;
	*len = fin->fin_pktlen - fin->fin_iphlen - thl;
	return tcp + thl;
}

}  // namespace

int
find_port(uint32_t addr, const uint8_t *d, int len, int *offp, uint16_t *portp)
{
	if (len < 6)
		return -1;
	*portp = 0;
	for (int i = 0; i <= len - 6; i++)
		if (memcmp(d + i, &addr, 4) == 0) {
			*portp = (uint16_t)(d[i + 4] << 8 | d[i + 5]);
			*offp = i;
			return 0;
		}
	return -1;
}

int
ippr_h323_init(void)
{
	appr_initfr(&h323_fr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &h323_proxy_init);
	return 0;
}

void
ippr_h323_fini(void)
{
	appr_finifr(&h323_fr, &h323_proxy_init);
}

int
ippr_h323_new(fr_info *, ap_session *aps, nat *)
{
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
	return 0;
}

// Called from the session's deletion, with ipf_nat held for writing.
void
ippr_h323_del(ap_session *aps)
{
	if (aps->aps_data == nullptr)
		return;
	uint8_t *rules = (uint8_t *)aps->aps_data;
	for (int off = 0; off + (int)NR_RECSIZE <= aps->aps_psiz; off += (int)NR_RECSIZE)
		(void)fr_nat_ioctl(rules + off, NATIOC_DELRULE, NAT_KERNARG | NAT_LOCKHELD | FWRITE,
		    0, nullptr);
	kmem_free(aps->aps_data, (size_t)aps->aps_psiz);
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
}

// Only rules actually added are recorded, at most H323_MAXRULES of them.
// ipf_nat is let go around the add; the session is held meanwhile, and a
// deletion that came in between is finished by the NAT check once it has
// let go of ipf_nat itself.
int
ippr_h323_in(fr_info *fin, ap_session *aps, nat *n)
{
	const struct ip *ip = (const struct ip *)fin->fin_iphdr;
	int len, off;
	uint16_t port;
	const uint8_t *data = tcp_data(fin, &len);
	if (find_port(ip->ip_src.s_addr, data, len, &off, &port) != 0)
		return 0;
	if (aps->aps_psiz >= H323_MAXRULES * (int)NR_RECSIZE || n->nat_nrule == nullptr)
		return 0;
	const size_t size = (size_t)aps->aps_psiz + NR_RECSIZE;
	uint8_t *rules = (uint8_t *)kmem_zalloc(size, KM_NOSLEEP);
	if (rules == nullptr)
		return 0;
	ipnat *r = (ipnat *)(rules + aps->aps_psiz);
	memcpy(r, n->nat_nrule, NR_RECSIZE);
	memset(r->nr_plabel, 0, sizeof(r->nr_plabel));
	strlcpy(r->nr_plabel, "h245", sizeof(r->nr_plabel));
	r->nr_inip[0] = n->nat_inip[0];
	r->nr_inmsk[0] = 0xffffffffu;
	r->nr_tuc.ftu_dst.frp_port = port;

	mutex_enter(&n->nat_lock);
	n->nat_ref++;
	mutex_exit(&n->nat_lock);
	rw_exit(&ipf_nat);
	const int error = fr_nat_ioctl(r, NATIOC_ADDRULE, NAT_KERNARG | FWRITE, 0, nullptr);
	rw_enter(&ipf_nat, RW_READER);
	mutex_enter(&n->nat_lock);
	if (n->nat_ref == 1)
		fin->fin_natdrop = n;
	else
		n->nat_ref--;
	mutex_exit(&n->nat_lock);

	if (error != 0) {
		kmem_free(rules, size);
		return 0;
	}
	if (aps->aps_psiz > 0) {
		memcpy(rules, aps->aps_data, (size_t)aps->aps_psiz);
		kmem_free(aps->aps_data, (size_t)aps->aps_psiz);
	}
	aps->aps_data = rules;
	aps->aps_psiz = (int32_t)size;
	return 0;
}

int
ippr_h245_new(fr_info *, ap_session *aps, nat *)
{
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
	return 0;
}

int
ippr_h245_out(fr_info *fin, ap_session *, nat *n)
{
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	int len, off;
	uint16_t port;
	const uint8_t *data = tcp_data(fin, &len);
	if (find_port(n->nat_inip[0], data, len, &off, &port) != 0)
		return 0;
	// The packet is already translated: the media session is made and
	// looked for from the inside address, as the inside host will send.
	fr_info fi = *fin;
	fi.fin_sum.ps_proto = IPPROTO_UDP;
	fi.fin_sum.ps_flags |= FIF_NOCOUNT;
	fi.fin_data[0] = port;
	fi.fin_data[1] = 0;
	if (nat_outlookup(&fi, NAT_UDP | NAT_SEARCH, IPPROTO_UDP, n->nat_inip[0],
	    ip->ip_dst.s_addr) != nullptr)
		return 0;
	uint8_t udp[8];
	memset(udp, 0, sizeof(udp));
	be16enc(udp, port);
	fi.fin_payload = udp;
	fi.fin_sum.ps_src[0] = n->nat_inip[0];
	const uint32_t src = ip->ip_src.s_addr;
	ip->ip_src.s_addr = n->nat_inip[0];
	nat *nn = appr_newslave(&fi, n->nat_nrule, nullptr, NAT_SLAVE | NAT_UDP | NAT_WILDDPORT,
	    NAT_OUTBOUND);
	ip->ip_src.s_addr = src;
	if (nn == nullptr)
		return 0;
	if (nn->nat_nrule != nullptr)
		nn->nat_nrule->nr_hits++;
	if (nat_logging != 0)
		nat_log(nn, n->nat_nrule != nullptr ? n->nat_nrule->nr_kind : 0);
	uint8_t fix[6];
	memcpy(fix, &ip->ip_src.s_addr, 4);
	memcpy(fix + 4, &nn->nat_outport, 2);
	const int at = (int)(data - mtod(fin->fin_mbuf, uint8_t *)) + off;
	m_copyback(fin->fin_mbuf, at, 6, fix);
	return 0;
}
