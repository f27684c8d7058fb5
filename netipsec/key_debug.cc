// Console traces of messages, selectors and buffers for the key debug
// level. Key bytes are never printed.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"

namespace {

void
kdebug_sockaddr(const struct sockaddr *sa)
{
	printf("sockaddr{ len=%u family=%u", sa->sa_len, sa->sa_family);
	const union sockaddr_union *u = (const union sockaddr_union *)sa;
	const uint8_t *a = nullptr;
	int n = 0;
	if (sa->sa_family == AF_INET) {
		printf(" port=%u\n", ntohs(u->sin.sin_port));
		a = (const uint8_t *)&u->sin.sin_addr;
		n = 4;
	} else if (sa->sa_family == AF_INET6) {
		printf(" port=%u\n", ntohs(u->sin6.sin6_port));
		printf("  flowinfo=0x%08x, scope_id=0x%08x\n", u->sin6.sin6_flowinfo,
		    u->sin6.sin6_scope_id);
		a = (const uint8_t *)&u->sin6.sin6_addr;
		n = 16;
	} else
		printf("\n");
	for (int i = 0; i < n; i++)
		printf("%02x", a[i]);
	if (n != 0)
		printf("\n");
	printf("  }\n");
}

} // namespace

void
kdebug_secpolicyindex(const struct secpolicyindex *spidx)
{
	printf("secpolicyindex{ dir=%u prefs=%u prefd=%u ul_proto=%u\n", spidx->dir, spidx->prefs,
	    spidx->prefd, spidx->ul_proto);
	kdebug_sockaddr(&spidx->src.sa);
	kdebug_sockaddr(&spidx->dst.sa);
	printf("}\n");
}

void
kdebug_sadb(const struct sadb_msg *base)
{
	printf("sadb_msg{ version=%u type=%u errno=%u satype=%u\n", base->sadb_msg_version,
	    base->sadb_msg_type, base->sadb_msg_errno, base->sadb_msg_satype);
	printf("  len=%u reserved=%u seq=%u pid=%u\n", base->sadb_msg_len, base->sadb_msg_reserved,
	    base->sadb_msg_seq, base->sadb_msg_pid);
	int tlen = PFKEY_UNUNIT64(base->sadb_msg_len) - (int)sizeof(*base);
	const char *p = (const char *)(base + 1);
	while (tlen > 0) {
		const struct sadb_ext *ext = (const struct sadb_ext *)p;
		printf("sadb_ext{ len=%u type=%u }\n", ext->sadb_ext_len, ext->sadb_ext_type);
		const int extlen = PFKEY_UNUNIT64(ext->sadb_ext_len);
		if (extlen == 0) {
			printf("kdebug_sadb: invalid ext_len=0 was passed.\n");
			return;
		}
		if (extlen > tlen) {
			printf("kdebug_sadb: ext_len exceeds end of buffer.\n");
			return;
		}
		if (ext->sadb_ext_type > SADB_X_EXT_SA2) {
			printf("kdebug_sadb: invalid ext_type %u was passed.\n", ext->sadb_ext_type);
			return;
		}
		p += extlen;
		tlen -= extlen;
	}
}

void
kdebug_mbuf(const struct mbuf *m0)
{
	for (const struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		printf("mbuf(%p){ m_next:%p m_nextpkt:%p m_data:%p m_len:%d m_type:0x%02x "
		       "m_flags:0x%02x }\n",
		    m, (struct mbuf *)m->m_next, (struct mbuf *)m->m_nextpkt, (char *)m->m_data,
		    m->m_len, m->m_type, m->m_flags);
		if (m->m_flags & M_PKTHDR)
			printf("  m_pkthdr{ len:%d rcvif:%p }\n", m->m_pkthdr.len, (void *)nullptr);
	}
}
