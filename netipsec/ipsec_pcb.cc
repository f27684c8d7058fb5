// Which policy governs a packet: its selector, the socket's own policies
// with their per-socket cache, the system defaults, the output decision
// and the inbound protection check.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/intr.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_SECA);

uint32_t ipsec_spdgen = 1;

namespace {

uint64_t ipsecstat[IPSEC_NSTATS];

int
fetch(struct mbuf *m, int off, int len, void *out)
{
	if (off < 0 || off + len > m->m_pkthdr.len)
		return -1;
	m_copydata(m, off, len, out);
	return 0;
}

void
set_ports(struct secpolicyindex *spidx, uint16_t sport, uint16_t dport)
{
	if (spidx->src.sa.sa_family == AF_INET) {
		spidx->src.sin.sin_port = sport;
		spidx->dst.sin.sin_port = dport;
	} else {
		spidx->src.sin6.sin6_port = sport;
		spidx->dst.sin6.sin6_port = dport;
	}
}

// The upper layer of an IPv4 packet: the protocol and, when wanted, ports.
void
ipsec4_get_ulp(struct mbuf *m, struct secpolicyindex *spidx, bool needport)
{
	uint8_t h[20];
	m_copydata(m, 0, sizeof(h), h);
	set_ports(spidx, 0, 0);
	spidx->ul_proto = IPSEC_ULPROTO_ANY;
	const uint16_t off_field = (uint16_t)(h[6] << 8 | h[7]);
	// Fragments: anything but the don't-fragment and reserved flags set.
	if (off_field & 0x3fff)
		return;
	int off = (h[0] & 0x0f) * 4;
	uint8_t nxt = h[9];
	const int len = m->m_pkthdr.len;
	while (off < len) {
		switch (nxt) {
		case IPPROTO_TCP:
		case IPPROTO_UDP: {
			spidx->ul_proto = nxt;
			if (!needport)
				return;
			const int hlen = nxt == IPPROTO_TCP ? 20 : 8;
			uint16_t ports[2];
			if (off + hlen > len || fetch(m, off, 4, ports) != 0) {
				spidx->ul_proto = IPSEC_ULPROTO_ANY;
				return;
			}
			set_ports(spidx, ports[0], ports[1]);
			return;
		}
		case IPPROTO_ICMP: {
			spidx->ul_proto = IPPROTO_ICMP;
			uint8_t tc[2];
			if (off + 28 <= len && fetch(m, off, 2, tc) == 0)
				set_ports(spidx, htons(tc[0]), htons(tc[1]));
			return;
		}
		case IPSEC_PROTO_AH: {
			uint8_t ah[2];
			if (fetch(m, off, 2, ah) != 0) {
				spidx->ul_proto = IPSEC_ULPROTO_ANY;
				return;
			}
			nxt = ah[0];
			off += (ah[1] + 2) * 4;
			break;
		}
		default:
			spidx->ul_proto = nxt;
			return;
		}
	}
	spidx->ul_proto = IPSEC_ULPROTO_ANY;
	set_ports(spidx, 0, 0);
}

void
in6_scope_out(struct sockaddr_in6 *sin6)
{
	uint8_t *a = sin6->sin6_addr.s6_addr;
	const bool linklocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
	const bool mlinklocal = a[0] == 0xff && (a[1] & 0x0f) == 0x02;
	if (!linklocal && !mlinklocal)
		return;
	sin6->sin6_scope_id = (uint32_t)(a[2] << 8 | a[3]);
	a[2] = a[3] = 0;
}

void
ipsec6_get_ulp(struct mbuf *m, struct secpolicyindex *spidx, bool needport)
{
	KEYDEBUG(KEYDEBUG_IPSEC_DUMP, printf("ipsec6_get_ulp:\n"); ipsec_dumpmbuf(m));
	spidx->ul_proto = IPSEC_ULPROTO_ANY;
	set_ports(spidx, 0, 0);
	int nxt = -1;
	const int off = ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt);
	if (off < 0 || off > m->m_pkthdr.len)
		return;
	const int len = m->m_pkthdr.len;
	switch (nxt) {
	case IPPROTO_TCP:
	case IPPROTO_UDP: {
		spidx->ul_proto = (uint16_t)nxt;
		const int hlen = nxt == IPPROTO_TCP ? 20 : 8;
		uint16_t ports[2];
		if (needport && off + hlen <= len && fetch(m, off, 4, ports) == 0)
			set_ports(spidx, ports[0], ports[1]);
		return;
	}
	case 58: {
		spidx->ul_proto = 58;
		uint8_t tc[2];
		if (off + 8 <= len && fetch(m, off, 2, tc) == 0)
			set_ports(spidx, htons(tc[0]), htons(tc[1]));
		return;
	}
	default:
		spidx->ul_proto = (uint16_t)nxt;
		return;
	}
}

struct secpolicy *
key_allocsp_default(int af, const char *where, int tag)
{
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP, printf("DP key_allocsp_default from %s:%u\n", where, tag));
	struct secpolicy *sp;
	switch (af) {
	case AF_INET:
		sp = &ip4_def_policy;
		break;
	case AF_INET6:
		sp = &ip6_def_policy;
		break;
	default:
		KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
		    printf("key_allocsp_default : unexpected protocol family %u\n", af));
		return nullptr;
	}
	if (sp->policy != IPSEC_POLICY_DISCARD && sp->policy != IPSEC_POLICY_NONE) {
		log(LOG_INFO, "fixed system default policy: %d->%d\n", sp->policy, IPSEC_POLICY_NONE);
		sp->policy = IPSEC_POLICY_NONE;
	}
	sp->refcnt++;
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP key_allocsp_default returns SP:%p (%u)\n", sp, sp->refcnt));
	return sp;
}

#define KEY_ALLOCSP_DEFAULT(af) key_allocsp_default(af, __FILE__, __LINE__)

void
cache_clear(struct inpcbpolicy *pcbsp, u_int dir)
{
	struct ipsec_spcache *c = &pcbsp->spcache[dir];
	if (c->sp != nullptr)
		KEY_FREESP(&c->sp);
	c->sp = nullptr;
	c->hint = IPSEC_PCBHINT_MAYBE;
	c->gen = 0;
	memset(&c->idx, 0, sizeof(c->idx));
}

struct secpolicy *
checkpcbcache(struct mbuf *m, struct inpcbpolicy *pcbsp, u_int dir)
{
	if (pcbsp == nullptr) {
		printf("ipsec_checkpcbcache: NULL pcbsp\n");
		return nullptr;
	}
	struct ipsec_spcache *c = &pcbsp->spcache[dir];
	if (c->gen != ipsec_spdgen) {
		cache_clear(pcbsp, dir);
		return nullptr;
	}
	if (c->sp == nullptr)
		return nullptr;
	if (c->sp->state != IPSEC_SPSTATE_ALIVE) {
		cache_clear(pcbsp, dir);
		return nullptr;
	}
	if ((pcbsp->cacheflags & IPSEC_PCBSP_CONNECTED) == 0) {
		struct secpolicyindex spidx;
		if (ipsec_setspidx(m, &spidx, 1) != 0)
			return nullptr;
		spidx.dir = (uint8_t)dir;
		if (memcmp(&c->idx, &spidx, sizeof(spidx)) != 0)
			return nullptr;
	}
	c->sp->last_used = (uint64_t)time_uptime;
	c->sp->refcnt++;
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP ipsec_checkpcbcache cause refcnt++:%d SP:%p\n", c->sp->refcnt, c->sp));
	return c->sp;
}

void
fillpcbcache(struct inpcbpolicy *pcbsp, struct mbuf *m, struct secpolicy *sp, u_int dir)
{
	if (dir >= IPSEC_DIR_MAX)
		panic("dir too big in ipsec_fillpcbcache");
	struct ipsec_spcache *c = &pcbsp->spcache[dir];
	if (c->sp != nullptr)
		KEY_FREESP(&c->sp);
	c->sp = nullptr;
	c->hint = IPSEC_PCBHINT_MAYBE;
	if (ipsec_setspidx(m, &c->idx, 1) != 0)
		return;
	c->idx.dir = (uint8_t)dir;
	c->sp = sp;
	sp->refcnt++;
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP ipsec_fillpcbcache cause refcnt++:%d SP:%p\n", sp->refcnt, sp));
	if (pcbsp->cacheflags & IPSEC_PCBSP_CONNECTED)
		c->hint = sp->policy == IPSEC_POLICY_NONE || sp->policy == IPSEC_POLICY_BYPASS
		    ? IPSEC_PCBHINT_NO
		    : IPSEC_PCBHINT_YES;
	c->gen = ipsec_spdgen;
}

struct secpolicy *
copy_policy(const struct secpolicy *src)
{
	struct secpolicy *dst = KEY_NEWSP();
	if (dst == nullptr)
		return nullptr;
	struct ipsecrequest **tail = &dst->requests;
	for (const struct ipsecrequest *p = src->requests; p != nullptr; p = p->next) {
		struct ipsecrequest *q =
		    (struct ipsecrequest *)kern_malloc(sizeof(*q), M_SECA, M_NOWAIT | M_ZERO);
		if (q == nullptr) {
			KEY_FREESP(&dst);
			return nullptr;
		}
		q->saidx = p->saidx;
		q->level = p->level;
		q->sav = nullptr;
		q->sp = dst;
		*tail = q;
		tail = &q->next;
	}
	dst->state = src->state;
	dst->policy = src->policy;
	return dst;
}

} // namespace

void
ipsecstat_inc(int i)
{
	ipsecstat[i]++;
}

uint64_t
ipsecstat_get(int i)
{
	return ipsecstat[i];
}

int
ipsec_setspidx(struct mbuf *m, struct secpolicyindex *spidx, int needport)
{
	memset(spidx, 0, sizeof(*spidx));
	int total = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		total += n->m_len;
	if (total != m->m_pkthdr.len) {
		KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
		    printf("ipsec_setspidx: total of m_len(%d) != pkthdr.len(%d), ignored.\n", total,
			m->m_pkthdr.len));
		return EINVAL;
	}
	if (m->m_pkthdr.len < 20) {
		KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
		    printf("ipsec_setspidx: pkthdr.len(%d) < sizeof(struct ip), ignored.\n",
			m->m_pkthdr.len));
		return EINVAL;
	}
	uint8_t v;
	m_copydata(m, 0, 1, &v);
	switch (v >> 4) {
	case 4: {
		uint8_t h[20];
		m_copydata(m, 0, sizeof(h), h);
		spidx->src.sin.sin_len = spidx->dst.sin.sin_len = sizeof(struct sockaddr_in);
		spidx->src.sin.sin_family = spidx->dst.sin.sin_family = AF_INET;
		memcpy(&spidx->src.sin.sin_addr, h + 12, 4);
		memcpy(&spidx->dst.sin.sin_addr, h + 16, 4);
		spidx->prefs = spidx->prefd = 32;
		ipsec4_get_ulp(m, spidx, needport != 0);
		return 0;
	}
	case 6: {
		if (m->m_pkthdr.len < 40) {
			KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
			    printf("ipsec_setspidx: pkthdr.len(%d) < sizeof(struct ip6_hdr), ignored.\n",
				m->m_pkthdr.len));
			return EINVAL;
		}
		uint8_t h[40];
		m_copydata(m, 0, sizeof(h), h);
		spidx->src.sin6.sin6_len = spidx->dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
		spidx->src.sin6.sin6_family = spidx->dst.sin6.sin6_family = AF_INET6;
		memcpy(&spidx->src.sin6.sin6_addr, h + 8, 16);
		memcpy(&spidx->dst.sin6.sin6_addr, h + 24, 16);
		in6_scope_out(&spidx->src.sin6);
		in6_scope_out(&spidx->dst.sin6);
		spidx->prefs = spidx->prefd = 128;
		ipsec6_get_ulp(m, spidx, needport != 0);
		return 0;
	}
	default:
		KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
		    printf("ipsec_setspidx: unknown IP version %u, ignored.\n", (u_int)(v >> 4)));
		return EINVAL;
	}
}

void
ipsec_dumpmbuf(const struct mbuf *m)
{
	printf("---\n");
	int total = 0;
	for (; m != nullptr; m = m->m_next) {
		const uint8_t *p = mtod(m, const uint8_t *);
		for (int i = 0; i < m->m_len; i++) {
			printf("%02x ", p[i]);
			if (++total % 16 == 0)
				printf("\n");
		}
	}
	if (total % 16 != 0)
		printf("\n");
	printf("---\n");
}

void
ipsec_invalpcbcache(struct inpcbpolicy *pcbsp, u_int dir)
{
	for (u_int i = IPSEC_DIR_INBOUND; i <= IPSEC_DIR_OUTBOUND; i++)
		if (dir == IPSEC_DIR_ANY || dir == i)
			cache_clear(pcbsp, i);
}

void
ipsec_pcbconn(struct inpcbpolicy *pcbsp)
{
	pcbsp->cacheflags |= IPSEC_PCBSP_CONNECTED;
	ipsec_invalpcbcache(pcbsp, IPSEC_DIR_ANY);
}

void
ipsec_pcbdisconn(struct inpcbpolicy *pcbsp)
{
	pcbsp->cacheflags &= ~IPSEC_PCBSP_CONNECTED;
	ipsec_invalpcbcache(pcbsp, IPSEC_DIR_ANY);
}

void
ipsec_invalpcbcacheall(void)
{
	ipsec_spdgen = ipsec_spdgen == 0xffffffff ? 1 : ipsec_spdgen + 1;
}

int
ipsec_init_policy(struct socket *so, struct inpcbpolicy **pcb_sp)
{
	if (so == nullptr || pcb_sp == nullptr)
		panic("ipsec_init_policy: NULL pointer was passed");
	struct inpcbpolicy *p =
	    (struct inpcbpolicy *)kern_malloc(sizeof(*p), M_SECA, M_NOWAIT | M_ZERO);
	if (p == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_init_policy: No more memory.\n");
		return ENOBUFS;
	}
	// The protocol attaches before the socket takes its credentials: the
	// owner's user record is what the socket holds by then.
	p->priv = so->so_uidinfo != nullptr && so->so_uidinfo->ui_uid == 0 ? 1 : 0;
	p->sp_in = KEY_NEWSP();
	p->sp_out = KEY_NEWSP();
	if (p->sp_in == nullptr || p->sp_out == nullptr) {
		if (p->sp_in != nullptr)
			KEY_FREESP(&p->sp_in);
		if (p->sp_out != nullptr)
			KEY_FREESP(&p->sp_out);
		kern_free(p, M_SECA);
		return ENOBUFS;
	}
	struct secpolicy *both[] = {p->sp_in, p->sp_out};
	for (struct secpolicy *sp : both) {
		sp->state = IPSEC_SPSTATE_ALIVE;
		sp->policy = IPSEC_POLICY_ENTRUST;
	}
	*pcb_sp = p;
	return 0;
}

int
ipsec_copy_policy(const struct inpcbpolicy *old, struct inpcbpolicy *newp)
{
	struct secpolicy *in = copy_policy(old->sp_in);
	if (in == nullptr)
		return ENOBUFS;
	struct secpolicy *out = copy_policy(old->sp_out);
	if (out == nullptr) {
		KEY_FREESP(&in);
		return ENOBUFS;
	}
	KEY_FREESP(&newp->sp_in);
	newp->sp_in = in;
	KEY_FREESP(&newp->sp_out);
	newp->sp_out = out;
	newp->priv = old->priv;
	return 0;
}

int
ipsec_delete_pcbpolicy(struct inpcbpolicy **pcb_sp)
{
	struct inpcbpolicy *p = *pcb_sp;
	if (p == nullptr)
		return 0;
	if (p->sp_in != nullptr)
		KEY_FREESP(&p->sp_in);
	if (p->sp_out != nullptr)
		KEY_FREESP(&p->sp_out);
	ipsec_invalpcbcache(p, IPSEC_DIR_ANY);
	kern_free(p, M_SECA);
	*pcb_sp = nullptr;
	return 0;
}

namespace {

// The slot a policy extension's direction names; who names the caller in
// the complaint about any other direction.
struct secpolicy **
policy_slot(struct inpcbpolicy *pcbsp, const struct sadb_x_policy *xpl, const char *who)
{
	switch (xpl->sadb_x_policy_dir) {
	case IPSEC_DIR_INBOUND:
		return &pcbsp->sp_in;
	case IPSEC_DIR_OUTBOUND:
		return &pcbsp->sp_out;
	default:
		log(LOG_ERR, "%s: invalid direction=%u\n", who, xpl->sadb_x_policy_dir);
		return nullptr;
	}
}

int
set_policy(struct inpcbpolicy *pcbsp, const void *request, size_t len, kauth_cred_t cred,
    const char *who)
{
	if (pcbsp == nullptr || request == nullptr || len < sizeof(struct sadb_x_policy))
		return EINVAL;
	const struct sadb_x_policy *xpl = (const struct sadb_x_policy *)request;
	struct secpolicy **slot = policy_slot(pcbsp, xpl, who);
	if (slot == nullptr)
		return EINVAL;
	// The dump walks the requests the header counts: only those inside
	// what the caller passed.
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("ipsec_set_policy: passed policy\n");
	    if ((size_t)PFKEY_UNUNIT64(xpl->sadb_x_policy_len) <= len)
		kdebug_sadb_x_policy((const struct sadb_ext *)xpl));
	if (*slot == nullptr)
		return EINVAL;
	if (xpl->sadb_x_policy_type == IPSEC_POLICY_DISCARD ||
	    xpl->sadb_x_policy_type == IPSEC_POLICY_NONE)
		return EINVAL;
	if (xpl->sadb_x_policy_type == IPSEC_POLICY_BYPASS) {
		const int error = kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr);
		if (error)
			return error;
	}
	int error;
	struct secpolicy *newsp = key_msg2sp(xpl, len, &error);
	if (newsp == nullptr)
		return error;
	newsp->state = IPSEC_SPSTATE_ALIVE;
	KEY_FREESP(slot);
	*slot = newsp;
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("ipsec_set_policy: new policy\n");
	    kdebug_secpolicy(newsp));
	// What the cache holds was chosen under the old policy.
	ipsec_invalpcbcache(pcbsp, IPSEC_DIR_ANY);
	return 0;
}

int
get_policy(struct inpcbpolicy *pcbsp, const void *request, size_t len, struct mbuf **mp,
    const char *who)
{
	if (pcbsp == nullptr || request == nullptr || mp == nullptr)
		return EINVAL;
	if (len < sizeof(struct sadb_x_policy))
		return EINVAL;
	struct secpolicy **slot =
	    policy_slot(pcbsp, (const struct sadb_x_policy *)request, who);
	if (slot == nullptr)
		return EINVAL;
	*mp = key_sp2msg(*slot);
	if (*mp == nullptr) {
		if (ipsec_debug)
			log(LOG_DEBUG, "ipsec_get_policy: No more memory.\n");
		return ENOBUFS;
	}
	(*mp)->m_type = MT_DATA;
	KEYDEBUG(KEYDEBUG_IPSEC_DUMP, printf("ipsec_get_policy:\n"); kdebug_mbuf(*mp));
	return 0;
}

}  // namespace

int
ipsec_set_policy(struct inpcbpolicy *pcbsp, const void *request, size_t len, kauth_cred_t cred)
{
	return set_policy(pcbsp, request, len, cred, "ipsec4_set_policy");
}

int
ipsec_get_policy(struct inpcbpolicy *pcbsp, const void *request, size_t len, struct mbuf **mp)
{
	return get_policy(pcbsp, request, len, mp, "ipsec4_set_policy");
}

int
ipsec4_set_policy(struct inpcb *inp, int, const void *request, size_t len, kauth_cred_t cred)
{
	return set_policy(inp != nullptr ? inp->inp_sp : nullptr, request, len, cred,
	    "ipsec4_set_policy");
}

int
ipsec6_set_policy(struct in6pcb *in6p, int, const void *request, size_t len, kauth_cred_t cred)
{
	return set_policy(in6p != nullptr ? in6p->in6p_sp : nullptr, request, len, cred,
	    "ipsec6_set_policy");
}

// Both read through the set direction's complaint, as the set does.
int
ipsec4_get_policy(struct inpcb *inp, const void *request, size_t len, struct mbuf **mp)
{
	return get_policy(inp != nullptr ? inp->inp_sp : nullptr, request, len, mp,
	    "ipsec4_set_policy");
}

int
ipsec6_get_policy(struct in6pcb *in6p, const void *request, size_t len, struct mbuf **mp)
{
	return get_policy(in6p != nullptr ? in6p->in6p_sp : nullptr, request, len, mp,
	    "ipsec6_set_policy");
}

int
ipsec4_delete_pcbpolicy(struct inpcb *inp)
{
	return ipsec_delete_pcbpolicy(&inp->inp_sp);
}

int
ipsec6_delete_pcbpolicy(struct in6pcb *in6p)
{
	return ipsec_delete_pcbpolicy(&in6p->in6p_sp);
}

struct secpolicy *
ipsec_getpolicybysock(struct mbuf *m, u_int dir, struct inpcbpolicy *pcbsp, int *error)
{
	KASSERT(dir == IPSEC_DIR_INBOUND || dir == IPSEC_DIR_OUTBOUND);
	ipsecstat_inc(IPSEC_STAT_SPDCACHELOOKUP);
	struct secpolicy *sp = checkpcbcache(m, pcbsp, dir);
	if (sp != nullptr) {
		*error = 0;
		return sp;
	}
	ipsecstat_inc(IPSEC_STAT_SPDCACHEMISS);
	if (pcbsp == nullptr) {
		*error = EINVAL;
		return nullptr;
	}
	int e = ipsec_setspidx(m, &pcbsp->sp_in->index, 1);
	if (e == 0) {
		pcbsp->sp_in->index.dir = IPSEC_DIR_INBOUND;
		pcbsp->sp_out->index = pcbsp->sp_in->index;
		pcbsp->sp_out->index.dir = IPSEC_DIR_OUTBOUND;
	} else {
		memset(&pcbsp->sp_in->index, 0, sizeof(pcbsp->sp_in->index));
		memset(&pcbsp->sp_out->index, 0, sizeof(pcbsp->sp_out->index));
		*error = e;
		return nullptr;
	}
	struct secpolicy *cur = dir == IPSEC_DIR_INBOUND ? pcbsp->sp_in : pcbsp->sp_out;
	const int af = cur->index.src.sa.sa_family;
	if (pcbsp->priv) {
		switch (cur->policy) {
		case IPSEC_POLICY_BYPASS:
		case IPSEC_POLICY_IPSEC:
			cur->refcnt++;
			sp = cur;
			break;
		case IPSEC_POLICY_ENTRUST:
			sp = KEY_ALLOCSP(&cur->index, dir);
			if (sp == nullptr)
				sp = KEY_ALLOCSP_DEFAULT(af);
			break;
		default:
			log(LOG_ERR, "ipsec_getpolicybysock: Invalid policy for PCB %d\n", cur->policy);
			*error = EINVAL;
			return nullptr;
		}
	} else {
		sp = KEY_ALLOCSP(&cur->index, dir);
		if (sp == nullptr) {
			switch (cur->policy) {
			case IPSEC_POLICY_BYPASS:
				log(LOG_ERR,
				    "ipsec_getpolicybysock: Illegal policy for non-priviliged defined %d\n",
				    cur->policy);
				*error = EINVAL;
				return nullptr;
			case IPSEC_POLICY_ENTRUST:
				sp = KEY_ALLOCSP_DEFAULT(af);
				break;
			case IPSEC_POLICY_IPSEC:
				cur->refcnt++;
				sp = cur;
				break;
			default:
				log(LOG_ERR, "ipsec_getpolicybysock: Invalid policy for PCB %d\n",
				    cur->policy);
				*error = EINVAL;
				return nullptr;
			}
		}
	}
	if (sp == nullptr) {
		*error = EINVAL;
		return nullptr;
	}
	KEYDEBUG(KEYDEBUG_IPSEC_STAMP,
	    printf("DP ipsec_getpolicybysock (priv %u policy %u) allocates SP:%p (refcnt %u)\n",
		pcbsp->priv, cur->policy, sp, sp->refcnt));
	fillpcbcache(pcbsp, m, sp, dir);
	*error = 0;
	return sp;
}

struct secpolicy *
ipsec_getpolicy(const struct ipsec_sa_ident *tdbi, u_int dir)
{
	KASSERT(tdbi != nullptr);
	KASSERT(dir == IPSEC_DIR_INBOUND || dir == IPSEC_DIR_OUTBOUND);
	struct secpolicy *sp = KEY_ALLOCSP2(tdbi->spi, &tdbi->dst, tdbi->proto, dir);
	if (sp == nullptr)
		sp = KEY_ALLOCSP_DEFAULT(tdbi->dst.sa.sa_family);
	return sp;
}

struct secpolicy *
ipsec_getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error)
{
	struct secpolicyindex spidx;
	*error = ipsec_setspidx(m, &spidx, (flag & IP_FORWARDING) ? 0 : 1);
	if (*error != 0) {
		if (ipsec_debug)
			printf("ipsec_getpolicybyaddr: setpidx failed, dir %u flag %u\n", dir, flag);
		return nullptr;
	}
	spidx.dir = (uint8_t)dir;
	struct secpolicy *sp = nullptr;
	if (key_havesp(dir))
		sp = KEY_ALLOCSP(&spidx, dir);
	if (sp == nullptr)
		sp = KEY_ALLOCSP_DEFAULT(spidx.src.sa.sa_family);
	return sp;
}

namespace {

struct secpolicy *
checkpolicy(struct mbuf *m, u_int dir, int flag, int *error, struct inpcbpolicy *pcbsp,
    const char *who)
{
	*error = 0;
	struct secpolicy *sp = pcbsp != nullptr ? ipsec_getpolicybysock(m, dir, pcbsp, error)
						: ipsec_getpolicybyaddr(m, dir, flag, error);
	if (sp == nullptr) {
		KASSERT(*error != 0);
		ipsecstat_inc(IPSEC_STAT_OUT_INVAL);
		return nullptr;
	}
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		ipsecstat_inc(IPSEC_STAT_OUT_POLVIO);
		*error = -EINVAL;
		break;
	case IPSEC_POLICY_BYPASS:
	case IPSEC_POLICY_NONE:
		KEY_FREESP(&sp);
		return nullptr;
	case IPSEC_POLICY_IPSEC:
		if (sp->requests == nullptr)
			*error = key_spdacquire(sp);
		break;
	default:
		printf("%s: invalid policy %u\n", who, sp->policy);
		ipsecstat_inc(IPSEC_STAT_OUT_POLVIO);
		*error = -EINVAL;
		break;
	}
	if (*error != 0) {
		KEY_FREESP(&sp);
		if (ipsec_debug)
			printf("%s: done, error %d\n", who, *error);
		return nullptr;
	}
	return sp;
}

} // namespace

struct secpolicy *
ipsec4_checkpolicy(struct mbuf *m, u_int dir, int flag, int *error, struct inpcbpolicy *pcbsp)
{
	return checkpolicy(m, dir, flag, error, pcbsp, "ipsec4_checkpolicy");
}

struct secpolicy *
ipsec6_checkpolicy(struct mbuf *m, u_int dir, int flag, int *error, struct inpcbpolicy *pcbsp)
{
	return checkpolicy(m, dir, flag, error, pcbsp, "ipsec6_checkpolicy");
}

int
ipsec_pcb_skip_ipsec(const struct inpcbpolicy *pcbsp, u_int dir)
{
	if (pcbsp == nullptr || dir >= IPSEC_DIR_MAX)
		return 0;
	const struct ipsec_spcache *c = &pcbsp->spcache[dir];
	return c->hint == IPSEC_PCBHINT_NO && c->gen == ipsec_spdgen ? 1 : 0;
}

struct secpolicy *
ipsec6_check_policy(struct mbuf *m, struct inpcbpolicy *pcbsp, int flags, int *needipsec,
    int *error)
{
	*needipsec = 0;
	*error = 0;
	if (m_tag_find(m, PACKET_TAG_IPSEC_OUT_DONE, nullptr) != nullptr)
		return nullptr;
	const int s = splsoftnet();
	struct secpolicy *sp = nullptr;
	if (!ipsec_pcb_skip_ipsec(pcbsp, IPSEC_DIR_OUTBOUND))
		sp = ipsec6_checkpolicy(m, IPSEC_DIR_OUTBOUND, flags, error, pcbsp);
	splx(s);
	*needipsec = sp != nullptr ? 1 : 0;
	return sp;
}

namespace {

// The SA an input-done tag of the packet names for this protocol, when its
// index's ends are the ones the request asks for.
bool
protected_by(struct mbuf *m, const struct ipsecrequest *isr, const struct secpolicyindex *pkt)
{
	for (struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_IN_DONE, nullptr); t != nullptr;
	     t = m_tag_find(m, PACKET_TAG_IPSEC_IN_DONE, t)) {
		const struct ipsec_sa_ident *id = (const struct ipsec_sa_ident *)m_tag_data(t);
		if (id->proto != isr->saidx.proto)
			continue;
		union sockaddr_union dst = id->dst;
		struct secasvar *sav = KEY_ALLOCSA(&dst, id->proto, id->spi, 0, 0);
		if (sav == nullptr)
			continue;
		const struct secasindex *sa = &sav->sah->saidx;
		bool ok;
		if (isr->saidx.mode == IPSEC_MODE_TUNNEL)
			ok = key_sockaddrcmp(&sa->src.sa, &isr->saidx.src.sa, 0) == 0 &&
			    key_sockaddrcmp(&sa->dst.sa, &isr->saidx.dst.sa, 0) == 0;
		else
			ok = key_sockaddrcmp(&sa->src.sa, &pkt->src.sa, 0) == 0 &&
			    key_sockaddrcmp(&sa->dst.sa, &pkt->dst.sa, 0) == 0;
		KEY_FREESAV(&sav);
		if (ok)
			return true;
	}
	return false;
}

} // namespace

int
ipsec_in_reject(struct secpolicy *sp, struct mbuf *m)
{
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		return 1;
	case IPSEC_POLICY_BYPASS:
	case IPSEC_POLICY_NONE:
		return 0;
	default:
		break;
	}
	KEYDEBUG(KEYDEBUG_IPSEC_DATA, printf("ipsec_in_reject: using SP\n"); kdebug_secpolicy(sp));
	struct secpolicyindex pkt;
	const bool have_pkt = ipsec_setspidx(m, &pkt, 0) == 0;
	int need_auth = 0;
	for (struct ipsecrequest *isr = sp->requests; isr != nullptr; isr = isr->next) {
		if (ipsec_get_reqlevel(isr) != IPSEC_LEVEL_REQUIRE)
			continue;
		switch (isr->saidx.proto) {
		case IPSEC_PROTO_ESP:
			KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
			    printf("ipsec_in_reject: ESP m_flags:%x\n", m->m_flags));
			if ((m->m_flags & M_DECRYPTED) == 0)
				return 1;
			if (need_auth == 0 && isr->sav != nullptr && isr->sav->tdb_authalgxform != nullptr) {
				KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
				    printf("ipsec_in_reject: ESP/AH m_flags:%x\n", m->m_flags));
				if ((m->m_flags & M_AUTHIPDGM) == 0)
					return 1;
			}
			break;
		case IPSEC_PROTO_AH:
			KEYDEBUG(KEYDEBUG_IPSEC_DUMP,
			    printf("ipsec_in_reject: AH m_flags:%x\n", m->m_flags));
			if ((m->m_flags & M_AUTHIPHDR) == 0)
				return 1;
			need_auth = 1;
			break;
		default:
			continue;
		}
		// A mark says some SA worked on the packet; it must be one for
		// this request's ends.
		if (!have_pkt || !protected_by(m, isr, &pkt))
			return 1;
	}
	return 0;
}

namespace {

int
in_reject(struct mbuf *m, struct inpcbpolicy *pcbsp)
{
	int error;
	struct secpolicy *sp = pcbsp != nullptr
	    ? ipsec_getpolicybysock(m, IPSEC_DIR_INBOUND, pcbsp, &error)
	    : ipsec_getpolicybyaddr(m, IPSEC_DIR_INBOUND, IP_FORWARDING, &error);
	if (sp == nullptr)
		return 0;
	const int result = ipsec_in_reject(sp, m);
	if (result)
		ipsecstat_inc(IPSEC_STAT_IN_POLVIO);
	KEY_FREESP(&sp);
	return result;
}

} // namespace

int
ipsec_tag_in_reject(struct mbuf *m, int flag, const char *nosp)
{
	const int s = splsoftnet();
	int error = 0;
	struct secpolicy *sp = nullptr;
	struct m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_IN_DONE, nullptr);
	if (t != nullptr) {
		struct ipsec_sa_ident *id = (struct ipsec_sa_ident *)m_tag_data(t);
		sp = KEY_ALLOCSP2(id->spi, &id->dst, id->proto, IPSEC_DIR_INBOUND);
	}
	// A tag whose SA names no policy leaves the packet to the policy for
	// its addresses, not to the system default: that policy's requests
	// also check that the SA was one of the right peer's.
	if (sp == nullptr)
		sp = ipsec_getpolicybyaddr(m, IPSEC_DIR_INBOUND, flag, &error);
	int result = 1;
	if (sp == nullptr) {
		if (ipsec_debug)
			printf("%s", nosp);
	} else {
		result = ipsec_in_reject(sp, m);
		if (result)
			ipsecstat_inc(IPSEC_STAT_IN_POLVIO);
		KEY_FREESP(&sp);
	}
	splx(s);
	return result;
}

int
ipsec4_in_reject(struct mbuf *m, struct inpcbpolicy *pcbsp)
{
	return in_reject(m, pcbsp);
}

int
ipsec6_in_reject(struct mbuf *m, struct inpcbpolicy *pcbsp)
{
	return m == nullptr ? 0 : in_reject(m, pcbsp);
}

void
key_freeso(struct socket *so)
{
	KASSERT(so != nullptr);
	const int family = so->so_proto->pr_domain->dom_family;
	struct inpcbpolicy *p = nullptr;
	switch (family) {
	case AF_INET:
		if (sotoinpcb(so) != nullptr)
			p = sotoinpcb(so)->inp_sp;
		break;
	case AF_INET6:
		if (sotoin6pcb(so) != nullptr)
			p = sotoin6pcb(so)->in6p_sp;
		break;
	default:
		if (ipsec_debug)
			log(LOG_DEBUG, "key_freeso: unknown address family=%d.\n", family);
		return;
	}
	if (p == nullptr)
		return;
	if (p->sp_in != nullptr)
		key_freesp_so(&p->sp_in);
	if (p->sp_out != nullptr)
		key_freesp_so(&p->sp_out);
}
