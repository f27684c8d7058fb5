// The IRC proxy: a DCC offer from an inside client carries the client's
// own address; it is rewritten to the translated one and the offered
// connection is prepared as a session and a state entry.

#include "dist/ipf/netinet/ip_proxy_irc.h"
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

struct frentry ircnatfr;

namespace {

int irc_proxy_init;
const char *const ippr_irc_dcctypes[] = {"CHAT ", "SEND ", "MOVE ", "TSEND ", "SCHAT ", nullptr};

inline bool
delim(char c)
{
	return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\b';
}

inline bool
letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool
digit(char c)
{
	return c >= '0' && c <= '9';
}

}  // namespace

int
ippr_irc_complete(irc_info *ii, const char *d, int n)
{
	ii->ii_addr = 0;
	ii->ii_port = 0;
	if (n < 31)
		return 0;
	const char *s = d, *end = d + n;
	if (*s == ':') {
		s++;
		ii->ii_sender = s;
		if (!letter(*s))
			return 0;
		while (s < end && !delim(*s))
			s++;
		if (s >= end)
			return 0;
		s++;
		if (end - s < 31 || *s != 'P')
			return 0;
	} else if (*s == 'P')
		ii->ii_sender = nullptr;
	else
		return 0;
	if (end - s < 8 || strncmp(s, "PRIVMSG ", 8) != 0)
		return 0;
	s += 8;
	ii->ii_target = s;
	if (!letter(*s))
		return 0;
	while (s < end && !delim(*s))
		s++;
	if (s >= end)
		return 0;
	s++;
	const int r = (int)(end - s);
	if (r <= 19)
		return 0;
	if (*s == ':')
		s++;
	if (end - s < 5 || strncmp(s, "\001DCC", 4) != 0)
		return 0;
	s += 5;
	ii->ii_type = s;
	int cmp = 0;
	const char *const *t;
	for (t = ippr_irc_dcctypes; *t != nullptr; t++) {
		cmp = MIN((int)strlen(*t), r - 5);
		if (end - s >= cmp && strncmp(*t, s, (size_t)cmp) == 0)
			break;
	}
	if (*t == nullptr || r - 5 - cmp <= 10)
		return 0;
	s += cmp;
	ii->ii_arg = s;
	if (s >= end || delim(*s))
		return 0;
	while (s < end && *s != ' ' && *s != '\001')
		s++;
	if (s >= end || *s == '\001')
		return 0;
	s++;
	if (end - s <= 4 || !digit(*s))
		return 0;
	ii->ii_addrtext = s;
	uint32_t a = 0;
	while (s < end && digit(*s))
		a = a * 10 + (uint32_t)(*s++ - '0');
	if (s >= end || *s != ' ' || end - s <= 3)
		return 0;
	s++;
	if (!digit(*s))
		return 0;
	uint32_t port = 0;
	while (s < end && digit(*s))
		port = (port * 10 + (uint32_t)(*s++ - '0')) & 0xffff;
	if (end - s <= 2 || strncmp(s, "\001\r\n", 3) != 0)
		return 0;
	ii->ii_addr = a;
	ii->ii_port = (uint16_t)port;
	ii->ii_len = (int)(s + 3 - d);
	return 1;
}

int
ippr_irc_init(void)
{
	appr_initfr(&ircnatfr, FRF_IN | FRF_KEEPSTATE | FRF_QUICK | FRF_PASS, &irc_proxy_init);
	return 0;
}

void
ippr_irc_fini(void)
{
	appr_finifr(&ircnatfr, &irc_proxy_init);
}

int
ippr_irc_new(fr_info *, ap_session *aps, nat *)
{
	irc_info *ii = (irc_info *)kmem_zalloc(sizeof(*ii), KM_NOSLEEP);
	if (ii == nullptr)
		return -1;
	aps->aps_data = ii;
	aps->aps_psiz = (int32_t)sizeof(*ii);
	return 0;
}

// The line must begin the segment's payload; what follows it in the
// segment is kept, moved by the change of length.
int
ippr_irc_send(fr_info *fin, nat *n)
{
	const ap_session *aps = (const ap_session *)n->nat_aps;
	irc_info *ii = aps != nullptr ? (irc_info *)aps->aps_data : nullptr;
	if (ii == nullptr)
		return 0;
	struct mbuf *m = fin->fin_mbuf;
	struct ip *ip = (struct ip *)fin->fin_iphdr;
	const uint8_t *tcp = fin->fin_payload;
	const int ipoff = (int)((uint8_t *)fin->fin_iphdr - mtod(m, uint8_t *));
	const int off = ipoff + fin->fin_iphlen + (tcp[12] >> 4) * 4;
	const int dlen = fin->fin_pktlen - fin->fin_iphlen - (tcp[12] >> 4) * 4;
	if (dlen <= 0)
		return 0;
	char buf[IRC_BUFSZ];
	memset(buf, 0, sizeof(buf));
	const int nb = MIN(dlen, IRC_BUFSZ);
	m_copydata(m, off, nb, buf);
	buf[IRC_BUFSZ - 1] = '\0';
	if (ippr_irc_complete(ii, buf, nb) == 0)
		return 0;
	if (ii->ii_addr != ntohl(n->nat_inip[0]))
		return 0;
	char newbuf[IRC_BUFSZ + 20];
	const int head = (int)(ii->ii_addrtext - buf);
	memcpy(newbuf, buf, (size_t)head);
	const int nlen = head + snprintf(newbuf + head, sizeof(newbuf) - (size_t)head,
	    "%u %u\001\r\n", ntohl(ip->ip_src.s_addr), ii->ii_port);
	const int diff = nlen - ii->ii_len;
	if (appr_replace(fin, off, ii->ii_len, newbuf, nlen) != 0)
		return 0;
	if (ii->ii_port < 1024)
		return appr_result(APR_CONTINUE, diff);

	appr_syn d;
	d.fi = *fin;
	d.fi.fin_data[0] = ii->ii_port;
	if (nat_outlookup(&d.fi, NAT_TCP, n->nat_p, n->nat_inip[0], ip->ip_dst.s_addr) == nullptr) {
		appr_syn_begin(&d, fin, n, &ircnatfr, ii->ii_port, 0, 8192, n->nat_inip[0],
		    fin->fin_sum.ps_dst[0]);
		appr_syn_open(&d, n, NAT_TCP | NAT_WILDDPORT, SE_WILD_DPORT);
		appr_syn_end(&d, fin);
	}
	return appr_result(APR_CONTINUE, diff);
}

int
ippr_irc_out(fr_info *fin, ap_session *, nat *n)
{
	return ippr_irc_send(fin, n);
}
