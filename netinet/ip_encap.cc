// The tunnel demultiplexer: address-pair claims matched through a radix
// tree, scoring functions asked in list order, and the argument handed to
// the winner on a packet tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/protosw.h"
#include "lib/libkern/libkern.h"
#include "net/radix.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/udp.h"
#include "netinet/ip_encap.h"
#include <stdarg.h>

// Decides which tunnel receives an encapsulated IPv4 packet. Claims from both attach routines sit
// on one list, and address-pair claims also hang in a radix tree for their family. encap4_input
// starts with the tree's match, lets scoring functions outbid it, and hands the packet to the
// winner's pr_input with the claim's argument on a tag, which encap_getarg takes off again.
// Unclaimed packets go to rip_input. The list and trees need encap_init first, so the attach
// routines call it when it has not run.
MALLOC_DEFINE(M_NETADDR, "netaddr", "tunnel address keys");

struct encaptab_head encaptab_list = LIST_HEAD_INITIALIZER(encaptab_list);
struct radix_head *encap_head6;

namespace {

struct radix_head *encap_head4;
bool encap_started;

} // namespace

// 8 for each non-zero byte after the length and family bytes.
int
encap_mask_matchlen(const struct sockaddr *sa)
{
	const uint8_t *p = (const uint8_t *)sa;
	int n = 0;
	for (int i = 2; i < sa->sa_len; i++)
		if (p[i] != 0)
			n += 8;
	return n;
}

// Hand the packet to the winner's input with its argument on a tag.
int
encap_deliver(struct encaptab *match, struct mbuf *m, int off, int proto)
{
	// If no tag can be had the packet is delivered all the same, so a receiver must be ready for
	// encap_getarg to return null.
	struct m_tag *t = m_tag_get(PACKET_TAG_ENCAP, sizeof(void *), M_NOWAIT);
	if (t != nullptr) {
		memcpy(t + 1, &match->arg, sizeof(void *));
		m_tag_prepend(m, t);
	}
	(*match->psw->pr_input)(m, off, proto);
	return 0;
}

namespace {

struct encaptab *
encap_lookup4(struct mbuf *m, int proto, int *scorep)
{
	// The head stays null until the radix code has been started and has filled it in.
	if (encap_head4 == nullptr)
		return nullptr;
	// The IP header must lie contiguous in the first mbuf.
	const struct ip *ip = mtod(m, const struct ip *);
	struct ip_pack4 pack;
	memset(&pack, 0, sizeof(pack));
	pack.p_len = sizeof(pack);
	struct sockaddr_in s;
	// Keys are written from this host's point of view, so the packet's destination fills p_src and
	// its source fills p_dst.
	sockaddr_in_init(&s, &ip->ip_dst, 0);
	memcpy(pack.p_src, &s, sizeof(s));
	sockaddr_in_init(&s, &ip->ip_src, 0);
	memcpy(pack.p_dst, &s, sizeof(s));
	struct radix_tree_node *rn = rn_match(&pack, encap_head4);
	if (rn == nullptr || (rn->rn_flags & RN_ROOT))
		return nullptr;
	// The cast holds because nodes is the first member of encaptab. Root nodes belong to the tree
	// and not to a claim, hence the RN_ROOT test before it.
	struct encaptab *ep = (struct encaptab *)rn;
	if (ep->proto >= 0 && ep->proto != proto)
		return nullptr;
	*scorep = encap_mask_matchlen(ep->srcmask) + encap_mask_matchlen(ep->dstmask);
	return ep;
}

} // namespace

void
encap_init(void)
{
	// Two switch rows and the attach routines can all get here. A second LIST_INIT would drop
	// claims from the list while they still hang in the trees.
	if (encap_started)
		return;
	encap_started = true;
	LIST_INIT(&encaptab_list);
	// The key offset is 16 bits: after the length and the pad byte. The
	// radix code may not be started yet at the protocols' start-up.
	rn_delayedinit((void **)&encap_head4, 16);
	rn_delayedinit((void **)&encap_head6, 16);
}

const struct encaptab *
encap_attach(int af, int proto, const struct sockaddr *sp, const struct sockaddr *sm,
    const struct sockaddr *dp, const struct sockaddr *dm, const struct protosw *psw, void *arg)
{
	if (sp == nullptr || sm == nullptr || dp == nullptr || dm == nullptr)
		return nullptr;
	// The copies and comparisons below use sp's length for all four sockaddrs, so both masks must
	// have at least that many readable bytes, whatever their own sa_len says.
	if (sp->sa_len != dp->sa_len || sp->sa_family != af || dp->sa_family != af)
		return nullptr;
	size_t keylen, off;
	if (af == AF_INET && sp->sa_len == sizeof(struct sockaddr_in)) {
		keylen = sizeof(struct ip_pack4);
		off = offsetof(struct ip_pack4, p_src);
	} else if (af == AF_INET6 && sp->sa_len == 28) {
		keylen = sizeof(struct ip_pack6);
		off = offsetof(struct ip_pack6, p_src);
	} else
		return nullptr;
	if (!encap_started)
		encap_init();
	struct radix_head *head = af == AF_INET ? encap_head4 : encap_head6;
	if (head == nullptr)
		return nullptr;
	const int l = sp->sa_len;
	struct encaptab *ep;
	LIST_FOREACH(ep, &encaptab_list, chain) {
		if (ep->af != af || ep->proto != proto || ep->func != nullptr)
			continue;
		if (memcmp(ep->src, sp, l) == 0 && memcmp(ep->srcmask, sm, l) == 0 &&
		    memcmp(ep->dst, dp, l) == 0 && memcmp(ep->dstmask, dm, l) == 0)
			return nullptr;
	}
	// These allocations do not sleep, so each may fail, and whatever was obtained is then given
	// back. M_ZERO leaves the pad bytes of key and mask at zero.
	ep = (struct encaptab *)malloc(sizeof(*ep), M_NETADDR, M_NOWAIT | M_ZERO);
	uint8_t *key = (uint8_t *)malloc(keylen, M_NETADDR, M_NOWAIT | M_ZERO);
	uint8_t *mask = (uint8_t *)malloc(keylen, M_NETADDR, M_NOWAIT | M_ZERO);
	if (ep == nullptr || key == nullptr || mask == nullptr) {
		if (ep != nullptr)
			free(ep, M_NETADDR);
		if (key != nullptr)
			free(key, M_NETADDR);
		if (mask != nullptr)
			free(mask, M_NETADDR);
		return nullptr;
	}
	ep->af = af;
	ep->proto = proto;
	// The radix code reads a key's length from its first byte.
	key[0] = mask[0] = (uint8_t)keylen;
	ep->addrpack = (struct sockaddr *)key;
	ep->maskpack = (struct sockaddr *)mask;
	// The four pointers lead into key and mask and are not freed on their own. For IPv4, off is 2
	// and l is 16: the local end takes bytes 2 to 17, the remote end 18 to 33, filling the 34-byte
	// key.
	ep->src = (struct sockaddr *)(key + off);
	ep->dst = (struct sockaddr *)(key + off + (size_t)l);
	ep->srcmask = (struct sockaddr *)(mask + off);
	ep->dstmask = (struct sockaddr *)(mask + off + (size_t)l);
	memcpy(ep->src, sp, l);
	memcpy(ep->dst, dp, l);
	memcpy(ep->srcmask, sm, l);
	memcpy(ep->dstmask, dm, l);
	ep->psw = psw;
	ep->arg = arg;
	LIST_INSERT_HEAD(&encaptab_list, ep, chain);
	// The tree links ep->nodes and refers to key, so both must stay in place until rn_delete. A
	// refusal, as for a key and mask already present, undoes the list insertion and frees
	// everything.
	if (rn_addroute(key, mask, head, ep->nodes) == nullptr) {
		LIST_REMOVE(ep, chain);
		free(key, M_NETADDR);
		free(mask, M_NETADDR);
		free(ep, M_NETADDR);
		return nullptr;
	}
	return ep;
}

// A function claim has no key and enters no tree. Duplicates are not checked, so one function may
// be attached several times with different arguments.
const struct encaptab *
encap_attach_func(int af, int proto, int (*func)(struct mbuf *, int, int, void *),
    const struct protosw *psw, void *arg)
{
	if (func == nullptr || (af != AF_INET && af != AF_INET6))
		return nullptr;
	if (!encap_started)
		encap_init();
	struct encaptab *ep =
	    (struct encaptab *)malloc(sizeof(*ep), M_NETADDR, M_NOWAIT | M_ZERO);
	if (ep == nullptr)
		return nullptr;
	ep->af = af;
	ep->proto = proto;
	ep->func = func;
	ep->psw = psw;
	ep->arg = arg;
	LIST_INSERT_HEAD(&encaptab_list, ep, chain);
	return ep;
}

int
encap_detach(const struct encaptab *cookie)
{
	struct encaptab *ep;
	// Only pointers are compared, so a cookie that is not on the list is never dereferenced.
	LIST_FOREACH(ep, &encaptab_list, chain)
		if (ep == cookie)
			break;
	if (ep == nullptr)
		return ENOENT;
	LIST_REMOVE(ep, chain);
	int error = 0;
	if (ep->func == nullptr) {
		// ESRCH reports that the tree did not hold the key; the claim is freed all the same.
		if (rn_delete(ep->addrpack, ep->maskpack,
			ep->af == AF_INET ? encap_head4 : encap_head6) == nullptr)
			error = ESRCH;
		free(ep->addrpack, M_NETADDR);
		free(ep->maskpack, M_NETADDR);
	}
	free(ep, M_NETADDR);
	return error;
}

void
encap4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	int best = 0;
	struct encaptab *match = encap_lookup4(m, proto, &best);
	if (match == nullptr)
		best = 0;
	struct encaptab *ep;
	LIST_FOREACH(ep, &encaptab_list, chain) {
		if (ep->af != AF_INET || ep->func == nullptr)
			continue;
		if (ep->proto >= 0 && ep->proto != proto)
			continue;
		const int prio = (*ep->func)(m, off, proto, ep->arg);
		// Zero or less declines, and a tie keeps the earlier choice. An address pair with two full
		// host masks and zero port masks scores 64, so a function needs 65 to win. Between equal
		// functions the one attached last wins, being nearer the head.
		if (prio > 0 && prio > best) {
			best = prio;
			match = ep;
		}
	}
	if (match == nullptr) {
		rip_input(m, off, proto);
		return;
	}
	// The packet still belongs to this routine here, so a winner without an input must have it
	// freed.
	if (match->psw == nullptr || match->psw->pr_input == nullptr) {
		m_freem(m);
		return;
	}
	encap_deliver(match, m, off, proto);
}

void *
encap_getarg(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_ENCAP, nullptr);
	if (t == nullptr)
		return nullptr;
	void *arg;
	// The value is copied out before the tag goes, and removing the tag means the argument can be
	// fetched only once.
	memcpy(&arg, t + 1, sizeof(arg));
	m_tag_delete(m, t);
	return arg;
}
