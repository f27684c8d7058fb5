// IPv4 fragment reassembly: queues keyed by identification, addresses and
// protocol; overlaps trimmed; bounded by a queue limit, a fragment limit
// that follows the cluster limit, a time-to-live and a drain.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/sysctl.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"

extern int nmbclusters;

MALLOC_DEFINE(M_FTABLE, "fragtbl", "fragment reassembly header");

struct ipfr_queue;

namespace {

struct ipfr_entry {
	TAILQ_ENTRY(ipfr_entry) link;
	struct ip *ip;		// header; length = data length, offset = bytes
	struct mbuf *m;		// data, header stripped
	bool mff;
};

} // namespace

struct ipfr_queue {
	LIST_ENTRY(ipfr_queue) link;
	TAILQ_HEAD(, ipfr_entry) frags;
	uint8_t ttl;
	uint8_t p;
	uint16_t id;
	struct in_addr src, dst;
	uint16_t nfrags;
	uint8_t tos;
};

namespace {

enum : int { IPREASS_NHASH = 64, IPFRAGTTL = 60 };
LIST_HEAD(ipfr_chain, ipfr_queue) ip_frags[IPREASS_NHASH];
int ip_nfragpackets, ip_nfrags, ip_maxfrags, ip_nmbclusters, fragttl_histo[IPFRAGTTL + 1];
u_int next_drain_chain;
// Taken by input and the timer; the drain only tries it, since it may be
// asked for while input holds it.
kmutex_t ipfr_lock;
pool_cache_t ipfren_cache;

u_int
chain_of(const struct ip *ip)
{
	const uint32_t s = ip->ip_src.s_addr;
	return (((s & 0xf) | (((s >> 8) & 0xf) << 4)) ^ ip->ip_id) & (IPREASS_NHASH - 1);
}

} // namespace

void
ip_nmbclusters_changed(void)
{
	ip_maxfrags = nmbclusters / 4;
	ip_nmbclusters = nmbclusters;
}

u_int
ip_reass_ttl_decr(u_int ticks)
{
	KASSERT(mutex_owned(&ipfr_lock));
	memset(fragttl_histo, 0, sizeof(fragttl_histo));
	for (auto &chain : ip_frags) {
		struct ipfr_queue *q, *next;
		for (q = LIST_FIRST(&chain); q != nullptr; q = next) {
			next = LIST_NEXT(q, link);
			q->ttl = q->ttl <= ticks ? 0 : (uint8_t)(q->ttl - ticks);
			if (q->ttl == 0) {
				ip_statinc(IP_STAT_FRAGTIMEOUT);
				ip_freef(q);
			} else {
				fragttl_histo[q->ttl] += q->nfrags;
			}
		}
	}
	const int median = (ip_nfrags + 1) / 2;
	int acc = 0;
	for (int i = IPFRAGTTL; i > 0; i--) {
		acc += fragttl_histo[i];
		if (acc >= median)
			return (u_int)i;
	}
	return 0;
}

int ip_maxfragpackets = 200;

void
ip_freef(struct ipfr_queue *q)
{
	KASSERT(mutex_owned(&ipfr_lock));
	struct ipfr_entry *e;
	while ((e = TAILQ_FIRST(&q->frags)) != nullptr) {
		TAILQ_REMOVE(&q->frags, e, link);
		m_freem(e->m);
		pool_cache_put(ipfren_cache, e);
		ip_nfrags--;
	}
	LIST_REMOVE(q, link);
	free(q, M_FTABLE);
	ip_nfragpackets--;
}

void
sysctl_ip_reass_setup(void)
{
	enum { NET = 4, INET = 2, IP = 0, MAXFRAGPACKETS = 18 };
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxfragpackets", nullptr, nullptr, 0, &ip_maxfragpackets, 0,
	    NET, INET, IP, MAXFRAGPACKETS, CTL_EOL);
}

void
ip_reass_init(void)
{
	ipfren_cache = pool_cache_init(sizeof(struct ipfr_entry), 0, 0, 0, "ipfrenpl", nullptr,
	    IPL_VM, nullptr, nullptr, nullptr);
	mutex_init(&ipfr_lock, MUTEX_DEFAULT, IPL_VM);
	for (auto &chain : ip_frags)
		LIST_INIT(&chain);
	ip_maxfragpackets = 200;
	ip_nmbclusters_changed();
	sysctl_ip_reass_setup();
}

int
ip_reass_packet(struct mbuf **mp, struct ip *ip)
{
	struct mbuf *m = *mp;
	const int hlen = ip_hl(ip) << 2;
	const uint16_t off = ntohs(ip->ip_off);
	const int foff = (off & IP_OFFMASK) << 3;
	const int flen = ntohs(ip->ip_len) - hlen;
	const bool mff = (off & IP_MF) != 0;
	if ((foff != 0 && foff + hlen < 68) || (foff == 0 && ntohs(ip->ip_len) < 68) ||
	    (mff && (flen == 0 || (flen & 7) != 0))) {
		ip_statinc(IP_STAT_BADFRAGS);
		return EINVAL;
	}
	ip->ip_len = htons((uint16_t)flen);
	ip->ip_off = htons((uint16_t)foff);
	const u_int h = chain_of(ip);
	mutex_enter(&ipfr_lock);
	struct ipfr_queue *fp;
	LIST_FOREACH(fp, &ip_frags[h], link)
		if (ip->ip_id == fp->id && ip->ip_src.s_addr == fp->src.s_addr &&
		    ip->ip_dst.s_addr == fp->dst.s_addr && ip->ip_p == fp->p)
			break;
	if (fp != nullptr && fp->tos != ip->ip_tos) {
		ip_statinc(IP_STAT_BADFRAGS);
		mutex_exit(&ipfr_lock);
		return EINVAL;
	}
	ip_statinc(IP_STAT_FRAGMENTS);
	struct ipfr_entry *e = (struct ipfr_entry *)pool_cache_get(ipfren_cache, PR_NOWAIT);
	if (e == nullptr) {
		ip_statinc(IP_STAT_RCVMEMDROP);
		mutex_exit(&ipfr_lock);
		return ENOMEM;
	}
	*mp = nullptr;
	e->ip = ip;
	e->mff = mff;
	m->m_data = (char *)m->m_data + hlen;
	m->m_len -= hlen;
	e->m = m;
	ip_nfrags++;
	auto drop = [&]() {
		ip_nfrags--;
		ip_statinc(IP_STAT_FRAGDROPPED);
		mutex_exit(&ipfr_lock);
		m_freem(e->m);
		pool_cache_put(ipfren_cache, e);
		return 0;
	};
	if (fp == nullptr) {
		if (ip_maxfragpackets >= 0 && ip_nfragpackets >= ip_maxfragpackets)
			return drop();
		fp = (struct ipfr_queue *)malloc(sizeof(*fp), M_FTABLE, M_NOWAIT | M_ZERO);
		if (fp == nullptr)
			return drop();
		TAILQ_INIT(&fp->frags);
		fp->nfrags = 1;
		fp->ttl = IPFRAGTTL;
		fp->p = ip->ip_p;
		fp->id = ip->ip_id;
		fp->tos = ip->ip_tos;
		fp->src = ip->ip_src;
		fp->dst = ip->ip_dst;
		LIST_INSERT_HEAD(&ip_frags[h], fp, link);
		ip_nfragpackets++;
		TAILQ_INSERT_HEAD(&fp->frags, e, link);
	} else {
		fp->nfrags++;
		struct ipfr_entry *p = nullptr, *q;
		TAILQ_FOREACH(q, &fp->frags, link) {
			if (ntohs(q->ip->ip_off) > foff)
				break;
			p = q;
		}
		int eoff = foff, elen = flen;
		if (p != nullptr) {
			const int pend = ntohs(p->ip->ip_off) + ntohs(p->ip->ip_len);
			const int i = pend - eoff;
			if (i > 0) {
				if (i >= elen) {
					fp->nfrags--;
					return drop();
				}
				m_adj(e->m, i);
				eoff += i;
				elen -= i;
			}
		}
		while (q != nullptr) {
			const int qoff = ntohs(q->ip->ip_off), qlen = ntohs(q->ip->ip_len);
			if (eoff + elen <= qoff)
				break;
			const int i = eoff + elen - qoff;
			if (i < qlen) {
				q->ip->ip_off = htons((uint16_t)(qoff + i));
				q->ip->ip_len = htons((uint16_t)(qlen - i));
				m_adj(q->m, i);
				break;
			}
			struct ipfr_entry *nq = TAILQ_NEXT(q, link);
			TAILQ_REMOVE(&fp->frags, q, link);
			m_freem(q->m);
			pool_cache_put(ipfren_cache, q);
			fp->nfrags--;
			ip_nfrags--;
			q = nq;
		}
		e->ip->ip_off = htons((uint16_t)eoff);
		e->ip->ip_len = htons((uint16_t)elen);
		if (p == nullptr)
			TAILQ_INSERT_HEAD(&fp->frags, e, link);
		else
			TAILQ_INSERT_AFTER(&fp->frags, p, e, link);
	}
	int next = 0;
	struct ipfr_entry *q, *lastq = nullptr;
	TAILQ_FOREACH(q, &fp->frags, link) {
		if (ntohs(q->ip->ip_off) != next) {
			mutex_exit(&ipfr_lock);
			return 0;
		}
		next += ntohs(q->ip->ip_len);
		lastq = q;
	}
	if (lastq == nullptr || lastq->mff) {
		mutex_exit(&ipfr_lock);
		return 0;
	}
	struct ipfr_entry *first = TAILQ_FIRST(&fp->frags);
	const int fhlen = ip_hl(first->ip) << 2;
	if (next + fhlen > IP_MAXPACKET) {
		ip_statinc(IP_STAT_TOOLONG);
		ip_freef(fp);
		mutex_exit(&ipfr_lock);
		return 0;
	}
	LIST_REMOVE(fp, link);
	ip_nfrags -= fp->nfrags;
	ip_nfragpackets--;
	mutex_exit(&ipfr_lock);
	struct mbuf *t = first->m;
	struct ip *fip = first->ip;
	TAILQ_REMOVE(&fp->frags, first, link);
	pool_cache_put(ipfren_cache, first);
	while ((q = TAILQ_FIRST(&fp->frags)) != nullptr) {
		TAILQ_REMOVE(&fp->frags, q, link);
		m_cat(t, q->m);
		pool_cache_put(ipfren_cache, q);
	}
	fip->ip_len = htons((uint16_t)(next + fhlen));
	fip->ip_off = 0;
	fip->ip_src = fp->src;
	fip->ip_dst = fp->dst;
	free(fp, M_FTABLE);
	t->m_data = (char *)t->m_data - fhlen;
	t->m_len += fhlen;
	if (t->m_flags & M_PKTHDR) {
		int plen = 0;
		for (struct mbuf *n = t; n != nullptr; n = n->m_next)
			plen += n->m_len;
		t->m_pkthdr.len = plen;
		t->m_pkthdr.csum_flags = 0;
	}
	ip_statinc(IP_STAT_REASSEMBLED);
	*mp = t;
	return 0;
}

void
ip_reass_slowtimo(void)
{
	mutex_enter(&ipfr_lock);
	const u_int median = ip_reass_ttl_decr(1);
	if (ip_nmbclusters != nmbclusters)
		ip_nmbclusters_changed();
	if (ip_nfrags > ip_maxfrags)
		ip_reass_ttl_decr(median);
	if (ip_maxfragpackets >= 0 && ip_nfragpackets > ip_maxfragpackets) {
		u_int i = next_drain_chain;
		for (u_int n = 0; n < IPREASS_NHASH && ip_nfragpackets > ip_maxfragpackets; n++) {
			while (!LIST_EMPTY(&ip_frags[i]))
				ip_freef(LIST_FIRST(&ip_frags[i]));
			i = (i + 1) % IPREASS_NHASH;
		}
		next_drain_chain = i;
	}
	mutex_exit(&ipfr_lock);
}

void
ip_reass_drain(void)
{
	if (!mutex_tryenter(&ipfr_lock))
		return;
	ip_reass_ttl_decr(ip_reass_ttl_decr(0));
	mutex_exit(&ipfr_lock);
}
