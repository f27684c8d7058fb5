// The NetBIOS datagram proxy: a datagram's header repeats its sender's
// address and port, which must be the translated ones for replies to
// come back through the translation.

#include "dist/ipf/netinet/ip_proxy_netbios.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "lib/libkern/libkern.h"

struct frentry netbiosfr;

namespace {

int netbios_proxy_init;

}  // namespace

int
ippr_netbios_init(void)
{
	appr_initfr(&netbiosfr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &netbios_proxy_init);
	return 0;
}

void
ippr_netbios_fini(void)
{
	appr_finifr(&netbiosfr, &netbios_proxy_init);
}

int
ippr_netbios_out(fr_info *fin, ap_session *, nat *)
{
	if (fin->fin_paylen - 8 <= 10)
		return 0;
	struct mbuf *m = fin->fin_mbuf;
	const struct ip *ip = (const struct ip *)fin->fin_iphdr;
	const uint8_t *udp = fin->fin_payload;
	uint8_t src[6];
	memcpy(src, &ip->ip_src.s_addr, 4);
	memcpy(src + 4, udp, 2);
	m_copyback(m, (int)(udp - mtod(m, uint8_t *)) + 8 + 4, 6, src);
	return 0;
}
