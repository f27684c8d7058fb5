// The destination-address record a received packet carries: which of our
// addresses it was accepted for, so that an answer leaves from it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"

struct ip6_dstaddr_tag *
ip6_addaux(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_INET6, nullptr);
	if (t == nullptr) {
		t = m_tag_get(PACKET_TAG_INET6, sizeof(struct ip6_dstaddr_tag), M_NOWAIT);
		if (t == nullptr)
			return nullptr;
		memset(t + 1, 0, sizeof(struct ip6_dstaddr_tag));
		m_tag_prepend(m, t);
	}
	return (struct ip6_dstaddr_tag *)(t + 1);
}

struct ip6_dstaddr_tag *
ip6_findaux(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_INET6, nullptr);
	return t != nullptr ? (struct ip6_dstaddr_tag *)(t + 1) : nullptr;
}

void
ip6_delaux(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_INET6, nullptr);
	if (t != nullptr)
		m_tag_delete(m, t);
}

struct ip6_dstaddr_tag *
ip6_getdstifaddr(struct mbuf *m)
{
	return ip6_findaux(m);
}
