// Registration of key daemons by SA type, the algorithm lists their
// registration answer carries, and promiscuous listening.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_SECA);

#define ipseclog(...)                                                        \
	do {                                                                 \
		if (ipsec_debug)                                             \
			log(LOG_DEBUG, __VA_ARGS__);                         \
	} while (0)

namespace {

// What the transforms registered: index 0 authentication, 1 encryption.
struct alg_list {
	// Borrowed, not copied: the array must stay valid while it is registered, since later
	// registration answers read it.
	const struct sadb_alg *algs;
	int n;
};
alg_list key_algs[2];

// Byte size of the extension for one list, 0 if the list is empty. With 8 bytes for the header and
// for each sadb_alg, three algorithms take 32.
int
supported_len(const alg_list &l)
{
	return l.n == 0 ? 0 : (int)(sizeof(struct sadb_supported) + l.n * sizeof(struct sadb_alg));
}

// Writes the extension at p and returns the position after it. An empty list writes nothing, in
// step with supported_len.
char *
put_supported(char *p, const alg_list &l, uint16_t exttype)
{
	if (l.n == 0)
		return p;
	struct sadb_supported *sup = (struct sadb_supported *)p;
	memset(sup, 0, sizeof(*sup));
	sup->sadb_supported_len = PFKEY_UNIT64_OF(supported_len(l));
	sup->sadb_supported_exttype = exttype;
	p += sizeof(*sup);
	memcpy(p, l.algs, l.n * sizeof(struct sadb_alg));
	return p + l.n * sizeof(struct sadb_alg);
}

} // namespace

// Replaces the list for that type; a second call doesn't append. The two type numbers are
// adjacent, so the subtraction gives 0 or 1.
void
key_alg_register(uint16_t exttype, const struct sadb_alg *algs, int n)
{
	KASSERT(exttype == SADB_EXT_SUPPORTED_AUTH || exttype == SADB_EXT_SUPPORTED_ENCRYPT);
	key_algs[exttype - SADB_EXT_SUPPORTED_AUTH] = {algs, n};
}

// Hands out the registered array itself and returns its count. exttype has to be one of the two
// supported types, as it indexes key_algs directly.
int
key_alg_list(uint16_t exttype, const struct sadb_alg **algs)
{
	const alg_list &l = key_algs[exttype - SADB_EXT_SUPPORTED_AUTH];
	*algs = l.algs;
	return l.n;
}

// Adds the socket to the list for the SA type, then answers with the request's header followed by
// both algorithm lists, whatever the SA type. SADB_SATYPE_UNSPEC adds no registration and just
// gets the lists.
int
key_register(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	const uint8_t satype = mhp->msg->sadb_msg_satype;
	if (satype > SADB_SATYPE_MAX)
		return key_senderror(so, m, EINVAL);
	if (satype != SADB_SATYPE_UNSPEC) {
		struct secreg *reg;
		// Keeps one entry per socket and SA type; key_freereg relies on that when it stops at the
		// first match.
		LIST_FOREACH(reg, &regtree[satype], link)
		{
			if (reg->so == so) {
				ipseclog("key_register: socket exists already.\n");
				return key_senderror(so, m, EEXIST);
			}
		}
		struct secreg *newreg =
		    (struct secreg *)kern_malloc(sizeof(*newreg), M_SECA, M_NOWAIT | M_ZERO);
		if (newreg == nullptr) {
			ipseclog("key_register: No more memory.\n");
			return key_senderror(so, m, ENOBUFS);
		}
		newreg->so = so;
		((struct keycb *)so->so_pcb)->kp_registered++;
		LIST_INSERT_HEAD(&regtree[satype], newreg, link);
	}

	// With two authentication and three encryption algorithms this is 16 + 24 + 32 = 72 bytes, or
	// 9 units in sadb_msg_len.
	const int len = (int)sizeof(struct sadb_msg) + supported_len(key_algs[0]) +
	    supported_len(key_algs[1]);
	if (len > MCLBYTES)
		return key_senderror(so, m, ENOBUFS);
	struct mbuf *n = len > MHLEN ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR)
				     : m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return key_senderror(so, m, ENOBUFS);
	n->m_pkthdr.len = n->m_len = len;
	char *p = mtod(n, char *);
	m_copydata(m, 0, sizeof(struct sadb_msg), p);
	struct sadb_msg *newmsg = (struct sadb_msg *)p;
	newmsg->sadb_msg_errno = 0;
	newmsg->sadb_msg_len = PFKEY_UNIT64_OF(len);
	p += sizeof(struct sadb_msg);
	p = put_supported(p, key_algs[0], SADB_EXT_SUPPORTED_AUTH);
	p = put_supported(p, key_algs[1], SADB_EXT_SUPPORTED_ENCRYPT);
	// Catches supported_len and put_supported disagreeing on a size.
	if (p != mtod(n, char *) + len)
		panic("length assumption failed in key_register");
	// The request is kept until here because the error paths above answer with it and the new
	// header is copied from it.
	m_freem(m);
	return key_sendup_mbuf(so, n, KEY_SENDUP_REGISTERED);
}

void
key_freereg(struct socket *so)
{
	if (so == nullptr)
		panic("key_freereg: NULL pointer is passed");
	for (auto &head : regtree) {
		struct secreg *reg;
		LIST_FOREACH(reg, &head, link)
		{
			if (reg->so == so) {
				LIST_REMOVE(reg, link);
				kern_free(reg, M_SECA);
				// Leaving the loop is required, not just quicker: LIST_FOREACH would read the next
				// link from the freed entry.
				break;
			}
		}
	}
}

// Handles two forms, told apart by length. A bare header sets this socket's promiscuous flag from
// the SA type field; a longer message is an envelope whose contents are sent up.
int
key_promisc(struct socket *so, struct mbuf *m, const struct sadb_msghdr *mhp)
{
	const int olen = PFKEY_UNUNIT64(mhp->msg->sadb_msg_len);
	struct keycb *kp = (struct keycb *)so->so_pcb;
	if (olen < (int)sizeof(struct sadb_msg) || kp == nullptr)
		return key_senderror(so, m, EINVAL);
	if (olen == (int)sizeof(struct sadb_msg)) {
		switch (mhp->msg->sadb_msg_satype) {
		case 0:
		case 1:
			kp->kp_promisc = mhp->msg->sadb_msg_satype;
			break;
		default:
			return key_senderror(so, m, EINVAL);
		}
		mhp->msg->sadb_msg_errno = 0;
		return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
	}
	// Strips the outer header so that the wrapped message comes first: of 56 bytes, 40 are passed
	// on.
	m_adj(m, (int)sizeof(struct sadb_msg));
	return key_sendup_mbuf(so, m, KEY_SENDUP_ALL);
}
