// The anti-replay window, the header overhead of a policy, and the
// address and SA texts of the messages.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "lib/libkern/libkern.h"

// The transforms' overheads; absent in kernels without them.
#pragma weak ah_hdrsiz
#pragma weak esp_hdrsiz

namespace {

bool
bit_set(const struct secreplay *r, uint32_t d)
{
	return (r->bitmap[r->wsize - 1 - d / 8] >> (d % 8)) & 1;
}

void
set_bit(struct secreplay *r, uint32_t d)
{
	r->bitmap[r->wsize - 1 - d / 8] |= (uint8_t)(1 << (d % 8));
}

// Shifts the bitmap, a big number with byte 0 most significant, left.
void
shift_left(struct secreplay *r, uint32_t d)
{
	while (d > 0) {
		const u_int step = d > 8 ? 8 : d;
		for (u_int i = 0; i < r->wsize; i++) {
			const uint8_t carry = i + 1 < r->wsize
			    ? (uint8_t)(step == 8 ? r->bitmap[i + 1] : r->bitmap[i + 1] >> (8 - step))
			    : 0;
			r->bitmap[i] = (uint8_t)((step == 8 ? 0 : r->bitmap[i] << step) | carry);
		}
		d -= step;
	}
}

char addrbuf[4][20];
int addrnext;
char sabuf[256];

} // namespace

int
ipsec_chkreplay(uint32_t seq, const struct secasvar *sav)
{
	KASSERT(sav != nullptr && sav->replay != nullptr);
	const struct secreplay *r = sav->replay;
	if (r->wsize == 0)
		return 1;
	if (seq == 0)
		return 0;
	if (r->count == 0)
		return 1;
	if (seq > r->lastseq)
		return 1;
	const uint32_t d = r->lastseq - seq;
	if (d >= 8 * r->wsize)
		return 0;
	return bit_set(r, d) ? 0 : 1;
}

int
ipsec_updatereplay(uint32_t seq, const struct secasvar *sav)
{
	KASSERT(sav != nullptr && sav->replay != nullptr);
	struct secreplay *r = sav->replay;
	if (r->wsize != 0) {
		if (seq == 0)
			return 1;
		if (r->count == 0) {
			r->lastseq = seq;
			memset(r->bitmap, 0, r->wsize);
			set_bit(r, 0);
		} else if (seq > r->lastseq) {
			const uint32_t d = seq - r->lastseq;
			if (d < 8 * r->wsize)
				shift_left(r, d);
			else
				memset(r->bitmap, 0, r->wsize);
			set_bit(r, 0);
			r->lastseq = seq;
		} else {
			const uint32_t d = r->lastseq - seq;
			if (d >= 8 * r->wsize)
				return 1;
			if (bit_set(r, d))
				return 1;
			set_bit(r, d);
		}
	}
	if (r->count == 0xffffffff) {
		r->cycles++;
		if ((sav->flags & SADB_X_EXT_CYCSEQ) == 0)
			return 1;
		if (ipsec_debug)
			log(LOG_WARNING, "replay counter made %d cycle. %s\n", r->cycles,
			    ipsec_logsastr(sav));
	}
	r->count++;
	return 0;
}

size_t
ipsec_hdrsiz(const struct secpolicy *sp)
{
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("ipsec_hdrsiz: using SP\n"); kdebug_secpolicy(sp));
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_BYPASS:
		return 0;
	default:
		break;
	}
	size_t size = 0;
	for (const struct ipsecrequest *isr = sp->requests; isr != nullptr; isr = isr->next) {
		size_t one = 0;
		switch (isr->saidx.proto) {
		case IPSEC_PROTO_AH:
			one = &ah_hdrsiz != nullptr ? ah_hdrsiz(isr->sav) : 0;
			break;
		case IPSEC_PROTO_ESP:
			one = &esp_hdrsiz != nullptr ? esp_hdrsiz(isr->sav) : 0;
			break;
		case IPSEC_PROTO_IPCOMP:
			one = 4;
			break;
		default:
			break;
		}
		if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
			switch (isr->saidx.dst.sa.sa_family) {
			case AF_INET:
				one += 20;
				break;
			case AF_INET6:
				one += 40;
				break;
			default:
				if (ipsec_debug)
					log(LOG_ERR, "ipsec_hdrsiz: unknown AF %d in IPsec tunnel SA\n",
					    isr->saidx.dst.sa.sa_family);
				break;
			}
		}
		size += one;
	}
	return size;
}

namespace {

// The overhead of the policy the packet meets: its socket's when it has a
// control block, else the database's for forwarded traffic.
size_t
hdrsiz(struct mbuf *m, u_int dir, struct socket *so, struct inpcbpolicy *pcbsp, const char *who)
{
	KASSERT(pcbsp == nullptr || so != nullptr);
	int error;
	struct secpolicy *sp = pcbsp != nullptr ? ipsec_getpolicybysock(m, dir, pcbsp, &error)
						: ipsec_getpolicybyaddr(m, dir, IP_FORWARDING, &error);
	if (sp == nullptr)
		return 0;
	const size_t size = ipsec_hdrsiz(sp);
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("%s: size:%lu.\n", who, (unsigned long)size));
	KEY_FREESP(&sp);
	return size;
}

// What a TCP connection's outbound policy adds to each segment; nothing
// while its socket's cache says no IPsec applies.
bool
tcp_skips(struct tcpcb *tp, struct inpcbpolicy *pcbsp)
{
	return tp->t_template == nullptr || pcbsp == nullptr ||
	    ipsec_pcb_skip_ipsec(pcbsp, IPSEC_DIR_OUTBOUND);
}

} // namespace

size_t
ipsec4_hdrsiz(struct mbuf *m, u_int dir, struct inpcb *inp)
{
	return inp != nullptr ? hdrsiz(m, dir, inp->inp_socket, inp->inp_sp, "ipsec4_hdrsiz")
			      : hdrsiz(m, dir, nullptr, nullptr, "ipsec4_hdrsiz");
}

size_t
ipsec6_hdrsiz(struct mbuf *m, u_int dir, struct in6pcb *in6p)
{
	return in6p != nullptr ? hdrsiz(m, dir, in6p->in6p_socket, in6p->in6p_sp, "ipsec6_hdrsiz")
			       : hdrsiz(m, dir, nullptr, nullptr, "ipsec6_hdrsiz");
}

size_t
ipsec4_hdrsiz_tcp(struct tcpcb *tp)
{
	if (tp == nullptr || tp->t_inpcb == nullptr || tp->t_family != AF_INET ||
	    tcp_skips(tp, tp->t_inpcb->inp_sp))
		return 0;
	return ipsec4_hdrsiz(tp->t_template, IPSEC_DIR_OUTBOUND, tp->t_inpcb);
}

size_t
ipsec6_hdrsiz_tcp(struct tcpcb *tp)
{
	if (tp == nullptr || tp->t_in6pcb == nullptr || tp->t_family != AF_INET6 ||
	    tcp_skips(tp, tp->t_in6pcb->in6p_sp))
		return 0;
	return ipsec6_hdrsiz(tp->t_template, IPSEC_DIR_OUTBOUND, tp->t_in6pcb);
}

const char *
ipsec_address(const union sockaddr_union *sa)
{
	switch (sa->sa.sa_family) {
	case AF_INET: {
		char *buf = addrbuf[addrnext];
		addrnext = (addrnext + 1) % 4;
		const uint8_t *a = (const uint8_t *)&sa->sin.sin_addr;
		snprintf(buf, sizeof(addrbuf[0]), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
		return buf;
	}
	case AF_INET6:
		return ip6_sprintf(&sa->sin6.sin6_addr);
	default:
		return "(unknown address family)";
	}
}

const char *
ipsec_logsastr(const struct secasvar *sav)
{
	const struct secasindex *saidx = &sav->sah->saidx;
	KASSERT(saidx->src.sa.sa_family == saidx->dst.sa.sa_family);
	snprintf(sabuf, sizeof(sabuf), "SA(SPI=%u src=%s dst=%s)", ntohl(sav->spi),
	    ipsec_address(&saidx->src), ipsec_address(&saidx->dst));
	return sabuf;
}
