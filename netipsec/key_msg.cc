// Key-management messages: validating what a socket wrote, dispatching it
// by type, and the builders of every reply and notice.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netipsec/key.h"
#include "netipsec/key_debug.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"

MALLOC_DECLARE(M_SECA);

#define ipseclog(...)                                                        \
	do {                                                                 \
		if (ipsec_debug)                                             \
			log(LOG_DEBUG, __VA_ARGS__);                         \
	} while (0)

namespace {

// Extension length bounds in bytes; a minimum of 0 rejects the type.
struct ext_bounds {
	// A max of 0 beside a nonzero min means no upper limit of its own; the end of the message then
	// bounds the extension in key_align.
	int min, max;
};
constexpr ext_bounds ext_len[SADB_EXT_MAX + 1] = {
    {0, 0},					// reserved
    {sizeof(struct sadb_sa), sizeof(struct sadb_sa)},
    {sizeof(struct sadb_lifetime), sizeof(struct sadb_lifetime)},
    {sizeof(struct sadb_lifetime), sizeof(struct sadb_lifetime)},
    {sizeof(struct sadb_lifetime), sizeof(struct sadb_lifetime)},
    {sizeof(struct sadb_address), 0},
    {sizeof(struct sadb_address), 0},
    {sizeof(struct sadb_address), 0},
    {sizeof(struct sadb_key), 0},
    {sizeof(struct sadb_key), 0},
    {sizeof(struct sadb_ident), 0},
    {sizeof(struct sadb_ident), 0},
    {16, 0},					// sensitivity
    {sizeof(struct sadb_prop), 0},
    {sizeof(struct sadb_supported), 0},
    {sizeof(struct sadb_supported), 0},
    {sizeof(struct sadb_spirange), sizeof(struct sadb_spirange)},
    {0, 0},					// private: rejected
    {sizeof(struct sadb_x_policy), 0},
    {sizeof(struct sadb_x_sa2), sizeof(struct sadb_x_sa2)},
    {sizeof(struct sadb_x_nat_t_type), sizeof(struct sadb_x_nat_t_type)},
    {sizeof(struct sadb_x_nat_t_port), sizeof(struct sadb_x_nat_t_port)},
    {sizeof(struct sadb_x_nat_t_port), sizeof(struct sadb_x_nat_t_port)},
    {sizeof(struct sadb_address), 0},
    {sizeof(struct sadb_address), 0},
    {sizeof(struct sadb_x_nat_t_frag), sizeof(struct sadb_x_nat_t_frag)},
};

// A handler takes over the mbuf. The sadb_msghdr lives on key_parse's stack, so it must not be
// kept after the call.
typedef int (*key_handler)(struct socket *, struct mbuf *, const struct sadb_msghdr *);

// Index = message type; an empty entry answers EINVAL.
const key_handler key_typesw[SADB_MAX + 1] = {
    nullptr,		// reserved
    key_getspi,
    key_update,
    key_add,
    key_delete,
    key_get,
    key_acquire2,
    key_register,
    nullptr,		// EXPIRE
    key_flush,
    key_dump,
    key_promisc,
    nullptr,		// PCHANGE
    key_spdadd,		// SPDUPDATE
    key_spdadd,
    key_spddelete,
    key_spdget,
    nullptr,		// SPDACQUIRE
    key_spddump,
    key_spdflush,
    key_spdadd,		// SPDSETIDX
    nullptr,		// SPDEXPIRE
    key_spddelete2,
    key_nat_map,
};

// Last generated request id. Values stay within 0x4000..0xffff, so key_sp2msg can write one into
// 16 bits without loss.
uint16_t key_reqid_counter = 0x4000;

// Steps the counter before returning it: the first id is 0x4001, and 0xffff is followed by 0x4000.
// The wrap never yields 0, which key_msg2sp takes as a request for a new id.
uint32_t
key_newreqid(void)
{
	key_reqid_counter = key_reqid_counter == 0xffff ? 0x4000 : (uint16_t)(key_reqid_counter + 1);
	return key_reqid_counter;
}

// Address extensions and address identities carry exactly one padded
// socket address after their fixed part.
bool
ext_address_fits(const struct sadb_ext *ext, int fixed, int extlen)
{
	// Lengths are multiples of 8 here, so anything beyond the fixed part leaves at least 8 bytes
	// and sa_len can be read.
	if (extlen <= fixed)
		return false;
	const struct sockaddr *sa = (const struct sockaddr *)((const char *)ext + fixed);
	// With the 8-byte sadb_address, an IPv6 address of 28 bytes pads to 32 and needs an extlen of
	// exactly 40; 48 is refused as well as 32.
	return extlen == fixed + PFKEY_ALIGN8(sa->sa_len);
}

// Walks the extensions and records each one in mhp under its type. On any error m is already freed
// and no reply goes out, so the caller may only return the code. The ext slots, apart from slot 0,
// must come in cleared, since a filled one counts as a duplicate.
int
key_align(struct mbuf *m, struct sadb_msghdr *mhp)
{
	struct sadb_msg *msg = mtod(m, struct sadb_msg *);
	const int end = PFKEY_UNUNIT64(msg->sadb_msg_len);
	int off = sizeof(struct sadb_msg);
	while (off < end) {
		if (end - off < (int)sizeof(struct sadb_ext)) {
			pfkeystat_inc(PFKEY_STAT_OUT_INVLEN);
			m_freem(m);
			return EINVAL;
		}
		struct sadb_ext *ext = (struct sadb_ext *)(mtod(m, char *) + off);
		const u_int type = ext->sadb_ext_type;
		if (type < 1 || type > SADB_EXT_MAX || type == SADB_X_EXT_KMPRIVATE) {
			ipseclog("key_align: invalid ext_type %u is passed.\n", type);
			pfkeystat_inc(PFKEY_STAT_OUT_INVEXTTYPE);
			m_freem(m);
			return EINVAL;
		}
		// A second extension of the same type would silently replace the first in mhp.
		if (mhp->ext[type] != nullptr) {
			ipseclog("key_align: duplicate ext_type %u is passed.\n", type);
			pfkeystat_inc(PFKEY_STAT_OUT_DUPEXT);
			m_freem(m);
			return EINVAL;
		}
		const int extlen = PFKEY_UNUNIT64(ext->sadb_ext_len);
		// Each accepted type has a positive minimum, so an extension length of 0 fails here and
		// the walk advances on every turn.
		bool ok = ext_len[type].min != 0 && extlen >= ext_len[type].min &&
		    (ext_len[type].max == 0 || extlen <= ext_len[type].max) && off + extlen <= end;
		if (ok) {
			switch (type) {
			case SADB_EXT_ADDRESS_SRC:
			case SADB_EXT_ADDRESS_DST:
			case SADB_EXT_ADDRESS_PROXY:
			case SADB_X_EXT_NAT_T_OAI:
			case SADB_X_EXT_NAT_T_OAR:
				ok = ext_address_fits(ext, sizeof(struct sadb_address), extlen);
				break;
			case SADB_EXT_IDENTITY_SRC:
			case SADB_EXT_IDENTITY_DST:
				if (((struct sadb_ident *)ext)->sadb_ident_type == SADB_IDENTTYPE_ADDR)
					ok = ext_address_fits(ext, sizeof(struct sadb_ident), extlen);
				break;
			default:
				break;
			}
		}
		if (!ok) {
			pfkeystat_inc(PFKEY_STAT_OUT_INVLEN);
			m_freem(m);
			return EINVAL;
		}
		// ext points into the mbuf and lasts only as long as it does; the offset and length are
		// kept for m_copydata in key_gather_mbuf.
		mhp->ext[type] = ext;
		mhp->extoff[type] = off;
		mhp->extlen[type] = extlen;
		off += extlen;
	}
	// The loop can't step past end, so this catches a stated length shorter than the base header:
	// 8 bytes gives end 8 while off starts at 16.
	if (off != end) {
		pfkeystat_inc(PFKEY_STAT_OUT_INVLEN);
		m_freem(m);
		return EINVAL;
	}
	return 0;
}

// Counts the failure, unless stat is negative, and sends the message back with code. The caller
// must not use m afterwards.
int
parse_reply(struct socket *so, struct mbuf *m, int stat, int code)
{
	if (stat >= 0)
		pfkeystat_inc(stat);
	return key_senderror(so, m, code);
}

} // namespace

// Turns the caller's own message into the error reply by writing code into its errno field, so the
// header must be contiguous in the first mbuf. The return value is that of key_sendup_mbuf, not
// code.
int
key_senderror(struct socket *so, struct mbuf *m, int code)
{
	if (m->m_len < (int)sizeof(struct sadb_msg))
		panic("invalid mbuf passed to key_senderror");
	struct sadb_msg *msg = mtod(m, struct sadb_msg *);
	msg->sadb_msg_errno = (uint8_t)code;
	return key_sendup_mbuf(so, m, KEY_SENDUP_ONE);
}

// Gives up m on every path: it is freed, sent back as an error reply or handed to the handler. The
// order of the checks matters, as later steps read through pointers and indexes that earlier ones
// have bounded.
int
key_parse(struct mbuf *m, struct socket *so)
{
	if (m->m_len < (int)sizeof(struct sadb_msg)) {
		m = m_pullup(m, sizeof(struct sadb_msg));
		if (m == nullptr)
			return ENOBUFS;
	}
	struct sadb_msg *msg = mtod(m, struct sadb_msg *);

	if ((m->m_flags & M_PKTHDR) == 0) {
		ipseclog("key_parse: invalid message length.\n");
		return parse_reply(so, m, PFKEY_STAT_OUT_INVLEN, EINVAL);
	}
	if (msg->sadb_msg_version != PF_KEY_V2) {
		ipseclog("key_parse: PF_KEY version %u is mismatched.\n", msg->sadb_msg_version);
		return parse_reply(so, m, PFKEY_STAT_OUT_INVVER, EINVAL);
	}
	if (msg->sadb_msg_type > SADB_MAX) {
		ipseclog("key_parse: invalid type %u is passed.\n", msg->sadb_msg_type);
		return parse_reply(so, m, PFKEY_STAT_OUT_INVMSGTYPE, EINVAL);
	}
	const int len = m->m_pkthdr.len;
	// The copy below has one cluster at most to go into, so a longer message is dropped without a
	// reply.
	if (len > MCLBYTES) {
		m_freem(m);
		return ENOBUFS;
	}
	// The extension pointers made by key_align are plain addresses, which needs the whole message
	// in one buffer. The copy replaces m, so msg has to be taken again.
	if (m->m_next != nullptr) {
		struct mbuf *n = len > MHLEN ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR)
					     : m_gethdr(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
		m_copydata(m, 0, len, mtod(n, void *));
		n->m_pkthdr.len = n->m_len = len;
		m_freem(m);
		m = n;
		msg = mtod(m, struct sadb_msg *);
	}
	// The dump walks the message's length: only once it lies in one buffer.
	KEYDEBUG(KEYDEBUG_KEY_DUMP, kdebug_sadb(msg));

	struct sadb_msghdr mh;
	memset(&mh, 0, sizeof(mh));
	mh.msg = msg;
	mh.ext[0] = (struct sadb_ext *)msg;
	mh.extlen[0] = (int)sizeof(struct sadb_msg);
	int error = key_align(m, &mh);
	if (error)
		return error;

	const uint8_t type = msg->sadb_msg_type, satype = msg->sadb_msg_satype;
	// Operations on a single SA need a named SA type, while policy operations refuse one. Flush,
	// dump and register pass with or without it.
	switch (satype) {
	case SADB_SATYPE_UNSPEC:
		switch (type) {
		case SADB_GETSPI:
		case SADB_UPDATE:
		case SADB_ADD:
		case SADB_DELETE:
		case SADB_GET:
		case SADB_ACQUIRE:
		case SADB_EXPIRE:
			ipseclog("key_parse: must specify satype when msg type=%u.\n", type);
			return parse_reply(so, m, PFKEY_STAT_OUT_INVSATYPE, EINVAL);
		default:
			break;
		}
		break;
	case SADB_SATYPE_AH:
	case SADB_SATYPE_ESP:
	case SADB_X_SATYPE_IPCOMP:
	case SADB_X_SATYPE_TCPSIGNATURE:
		switch (type) {
		case SADB_X_SPDUPDATE:
		case SADB_X_SPDADD:
		case SADB_X_SPDDELETE:
		case SADB_X_SPDGET:
		case SADB_X_SPDDUMP:
		case SADB_X_SPDFLUSH:
		case SADB_X_SPDSETIDX:
		case SADB_X_SPDDELETE2:
			ipseclog("key_parse: illegal satype=%u\n", type);
			return parse_reply(so, m, PFKEY_STAT_OUT_INVSATYPE, EINVAL);
		default:
			break;
		}
		break;
	case SADB_SATYPE_RSVP:
	case SADB_SATYPE_OSPFV2:
	case SADB_SATYPE_RIPV2:
	case SADB_SATYPE_MIP:
		ipseclog("key_parse: type %u isn't supported.\n", satype);
		return parse_reply(so, m, PFKEY_STAT_OUT_INVSATYPE, EOPNOTSUPP);
	// key_promisc reads this field as an on/off flag, so 1 passes for that message alone; its 0
	// goes through the SADB_SATYPE_UNSPEC case.
	case 1:
		if (type == SADB_X_PROMISC)
			break;
		[[fallthrough]];
	default:
		ipseclog("key_parse: invalid type %u is passed.\n", satype);
		return parse_reply(so, m, PFKEY_STAT_OUT_INVSATYPE, EINVAL);
	}

	// key_align has matched each address to its extension length, so the sockaddrs can be read
	// here. With only one of the two present, nothing is compared.
	if (mh.ext[SADB_EXT_ADDRESS_SRC] != nullptr && mh.ext[SADB_EXT_ADDRESS_DST] != nullptr) {
		const struct sadb_address *src = (const struct sadb_address *)mh.ext[SADB_EXT_ADDRESS_SRC];
		const struct sadb_address *dst = (const struct sadb_address *)mh.ext[SADB_EXT_ADDRESS_DST];
		const struct sockaddr *ssa = (const struct sockaddr *)(src + 1);
		const struct sockaddr *dsa = (const struct sockaddr *)(dst + 1);
		if (src->sadb_address_proto != dst->sadb_address_proto) {
			ipseclog("key_parse: upper layer protocol mismatched.\n");
			return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
		}
		if (ssa->sa_family != dsa->sa_family) {
			ipseclog("key_parse: address family mismatched.\n");
			return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
		}
		if (ssa->sa_len != dsa->sa_len) {
			ipseclog("key_parse: address struct size mismatched.\n");
			return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
		}
		u_int plen;
		// Family and length are equal by now, so testing the source covers the destination as
		// well.
		switch (ssa->sa_family) {
		case AF_INET:
			if (ssa->sa_len != sizeof(struct sockaddr_in))
				return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
			plen = 32;
			break;
		case AF_INET6:
			if (ssa->sa_len != sizeof(struct sockaddr_in6))
				return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
			plen = 128;
			break;
		default:
			ipseclog("key_parse: unsupported address family.\n");
			return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EAFNOSUPPORT);
		}
		// A prefix may equal the address width but not exceed it: for IPv4, 32 passes and 33 is
		// refused.
		if (src->sadb_address_prefixlen > plen || dst->sadb_address_prefixlen > plen) {
			ipseclog("key_parse: illegal prefixlen.\n");
			return parse_reply(so, m, PFKEY_STAT_OUT_INVADDR, EINVAL);
		}
	}

	if (key_typesw[type] == nullptr)
		return parse_reply(so, m, PFKEY_STAT_OUT_INVMSGTYPE, EINVAL);
	return (*key_typesw[type])(so, m, &mh);
}

// Builds a chain of len uninitialized bytes whose first mbuf carries the packet header. For
// MCLBYTES + 8 the first mbuf takes a full cluster and a second, plain one holds the last 8. A
// caller that needs flat memory must test m_next, as key_sp2msg does.
struct mbuf *
key_alloc_mbuf(int len)
{
	struct mbuf *top = nullptr, *tail = nullptr;
	int left = len;
	bool first = true;
	// The test of first forces one turn for a len of 0, so top is set when the loop ends.
	while (left > 0 || first) {
		struct mbuf *n = first ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			m_freem(top);
			return nullptr;
		}
		const int room = first ? MHLEN : MLEN;
		if (left > room) {
			if (m_clget(n, M_DONTWAIT) == nullptr || (n->m_flags & M_EXT) == 0) {
				m_free(n);
				m_freem(top);
				return nullptr;
			}
		}
		n->m_len = MIN(left, (n->m_flags & M_EXT) ? MCLBYTES : room);
		left -= n->m_len;
		if (top == nullptr)
			top = n;
		else
			tail->m_next = n;
		tail = n;
		first = false;
	}
	top->m_pkthdr.len = len;
	return top;
}

// Call it once the message is complete: the header's length, in 8-byte units, is taken from
// m_pkthdr.len, so 40 bytes become 5. Anything appended later makes the field stale.
void
key_setmsglen(struct mbuf *m)
{
	mtod(m, struct sadb_msg *)->sadb_msg_len = PFKEY_UNIT64_OF(m->m_pkthdr.len);
}

// Copies the listed parts of a parsed message into a new chain, in argument order; m is only read.
// Each argument is an extension type, with SADB_EXT_RESERVED standing for the base header, and an
// absent extension is skipped. nitem must equal the number of types passed; ndeep is ignored.
struct mbuf *
key_gather_mbuf(struct mbuf *m, const struct sadb_msghdr *mhp, int ndeep, int nitem, ...)
{
	if (m == nullptr || mhp == nullptr)
		panic("null pointer passed to key_gather");
	(void)ndeep;
	va_list ap;
	va_start(ap, nitem);
	struct mbuf *result = nullptr;
	bool fail = false;
	for (int i = 0; i < nitem && !fail; i++) {
		const int idx = va_arg(ap, int);
		if (idx < 0 || idx > SADB_EXT_MAX) {
			fail = true;
			break;
		}
		if (idx != SADB_EXT_RESERVED && mhp->ext[idx] == nullptr)
			continue;
		const int len = idx == SADB_EXT_RESERVED ? (int)sizeof(struct sadb_msg) : mhp->extlen[idx];
		const int off = idx == SADB_EXT_RESERVED ? 0 : mhp->extoff[idx];
		// Every piece is a private copy, so any of them may be changed.
		struct mbuf *n = len > MLEN ? m_getcl(M_DONTWAIT, MT_DATA, 0) : m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr) {
			fail = true;
			break;
		}
		n->m_len = len;
		m_copydata(m, off, len, mtod(n, void *));
		// The first piece decides the head. If it fits beside the packet header it is moved there,
		// so a base header listed first can be read with mtod; a longer piece hangs behind an
		// empty header mbuf.
		if (result == nullptr) {
			struct mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
			if (h == nullptr) {
				m_free(n);
				fail = true;
				break;
			}
			if (len <= MHLEN) {
				memcpy(mtod(h, void *), mtod(n, void *), len);
				h->m_len = len;
				m_free(n);
			} else {
				h->m_len = 0;
				h->m_next = n;
			}
			result = h;
		} else
			m_cat(result, n);
	}
	va_end(ap);
	// If every listed part was absent the result is nullptr too, the same as for a failed
	// allocation or a bad type.
	if (fail || result == nullptr) {
		m_freem(result);
		return nullptr;
	}
	// m_cat doesn't keep the packet length up to date, so it is summed once at the end.
	result->m_pkthdr.len = m_length(result);
	return result;
}

// Starts a message with just its base header. sadb_msg_len stays 0 until key_setmsglen runs on the
// finished chain.
struct mbuf *
key_setsadbmsg(uint8_t type, uint8_t satype, uint32_t seq, uint32_t pid, uint16_t reserved)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.len = m->m_len = sizeof(struct sadb_msg);
	struct sadb_msg *p = mtod(m, struct sadb_msg *);
	memset(p, 0, sizeof(*p));
	p->sadb_msg_version = PF_KEY_V2;
	p->sadb_msg_type = type;
	p->sadb_msg_satype = satype;
	p->sadb_msg_reserved = reserved;
	p->sadb_msg_seq = seq;
	p->sadb_msg_pid = pid;
	return m;
}

// Makes one address extension in an mbuf without a packet header, to be appended to a message. A
// prefixlen of 255 stands for the full address width, 32 for AF_INET and 128 for AF_INET6; with
// another family it stays 255.
struct mbuf *
key_setsadbaddr(uint16_t exttype, const struct sockaddr *saddr, uint8_t prefixlen, uint16_t ul_proto)
{
	const int len = (int)sizeof(struct sadb_address) + PFKEY_ALIGN8(saddr->sa_len);
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_len = len;
	struct sadb_address *p = mtod(m, struct sadb_address *);
	// Clears the padding too, so no stale mbuf bytes get into the message: a 28-byte IPv6 address
	// is followed by 4 zero bytes.
	memset(p, 0, len);
	p->sadb_address_len = PFKEY_UNIT64_OF(len);
	p->sadb_address_exttype = exttype;
	if (prefixlen == 255) {
		if (saddr->sa_family == AF_INET)
			prefixlen = 32;
		else if (saddr->sa_family == AF_INET6)
			prefixlen = 128;
	}
	p->sadb_address_prefixlen = prefixlen;
	p->sadb_address_proto = (uint8_t)ul_proto;
	memcpy(p + 1, saddr, saddr->sa_len);
	return m;
}

// Builds a policy from a policy extension, keeping its requests in message order. On failure it
// returns nullptr with the reason in *error; on success *error is 0. Of the index, only the
// direction is set here.
struct secpolicy *
key_msg2sp(const struct sadb_x_policy *xpl0, size_t len, int *error)
{
	if (len < sizeof(*xpl0))
		panic("key_msg2sp: invalid length");
	if (xpl0 == nullptr)
		panic("key_msg2sp: NULL pointer was passed");
	if (len != (size_t)PFKEY_UNUNIT64(xpl0->sadb_x_policy_len)) {
		ipseclog("key_msg2sp: Invalid msg length.\n");
		*error = EINVAL;
		return nullptr;
	}
	struct secpolicy *newsp = KEY_NEWSP();
	if (newsp == nullptr) {
		*error = ENOBUFS;
		return nullptr;
	}
	newsp->index.dir = xpl0->sadb_x_policy_dir;
	newsp->policy = xpl0->sadb_x_policy_type;

	switch (xpl0->sadb_x_policy_type) {
	case IPSEC_POLICY_DISCARD:
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_ENTRUST:
	case IPSEC_POLICY_BYPASS:
		newsp->requests = nullptr;
		break;
	case IPSEC_POLICY_IPSEC: {
		// Bytes left for requests, whose own lengths count bytes while sadb_x_policy_len counts
		// 8-byte units. If the extension ends after its fixed part, the loop doesn't run and the
		// call still succeeds.
		int tlen = (int)len - (int)sizeof(*xpl0);
		const char *p = (const char *)(xpl0 + 1);
		struct ipsecrequest **tail = &newsp->requests;
		while (tlen > 0) {
			const struct sadb_x_ipsecrequest *xisr = (const struct sadb_x_ipsecrequest *)p;
			// tlen is tested first, so the length field is read only when a whole fixed part is
			// there; the lower bound on that length keeps p moving.
			if (tlen < (int)sizeof(*xisr) || xisr->sadb_x_ipsecrequest_len < sizeof(*xisr)) {
				ipseclog("key_msg2sp: invalid ipsecrequest length.\n");
				*error = EINVAL;
				goto fail;
			}
			// Checked before the addresses are read, not after.
			if (xisr->sadb_x_ipsecrequest_len > tlen) {
				ipseclog("key_msg2sp: becoming tlen < 0.\n");
				*error = EINVAL;
				goto fail;
			}
			// Linked ahead of the remaining checks, so a request that fails one is already
			// reachable from newsp when the policy is released at fail. M_ZERO ends the list and
			// leaves the addresses zeroed if none follow.
			struct ipsecrequest *isr = (struct ipsecrequest *)kern_malloc(sizeof(*isr), M_SECA,
			    M_NOWAIT | M_ZERO);
			if (isr == nullptr) {
				ipseclog("key_msg2sp: No more memory.\n");
				*error = ENOBUFS;
				goto fail;
			}
			*tail = isr;
			tail = &isr->next;
			switch (xisr->sadb_x_ipsecrequest_proto) {
			case IPSEC_PROTO_ESP:
			case IPSEC_PROTO_AH:
			case IPSEC_PROTO_IPCOMP:
				break;
			default:
				ipseclog("key_msg2sp: invalid proto type=%u\n",
				    xisr->sadb_x_ipsecrequest_proto);
				*error = EPROTONOSUPPORT;
				goto fail;
			}
			isr->saidx.proto = (uint8_t)xisr->sadb_x_ipsecrequest_proto;
			switch (xisr->sadb_x_ipsecrequest_mode) {
			case IPSEC_MODE_TRANSPORT:
			case IPSEC_MODE_TUNNEL:
				break;
			default:
				ipseclog("key_msg2sp: invalid mode=%u\n", xisr->sadb_x_ipsecrequest_mode);
				*error = EINVAL;
				goto fail;
			}
			isr->saidx.mode = xisr->sadb_x_ipsecrequest_mode;
			switch (xisr->sadb_x_ipsecrequest_level) {
			case IPSEC_LEVEL_DEFAULT:
			case IPSEC_LEVEL_USE:
			case IPSEC_LEVEL_REQUIRE:
				// An id given in the message is dropped for these levels; only IPSEC_LEVEL_UNIQUE
				// uses one.
				isr->saidx.reqid = 0;
				break;
			case IPSEC_LEVEL_UNIQUE: {
				// A nonzero id up to IPSEC_MANUAL_REQID_MAX is kept; 0 or a larger one is replaced
				// by a generated id.
				uint32_t reqid = xisr->sadb_x_ipsecrequest_reqid;
				if (reqid > IPSEC_MANUAL_REQID_MAX) {
					ipseclog("key_msg2sp: reqid=%d range violation, updated by kernel.\n",
					    (int)reqid);
					reqid = 0;
				}
				isr->saidx.reqid = reqid != 0 ? reqid : key_newreqid();
				break;
			}
			default:
				ipseclog("key_msg2sp: invalid level=%u\n", xisr->sadb_x_ipsecrequest_level);
				*error = EINVAL;
				goto fail;
			}
			isr->level = xisr->sadb_x_ipsecrequest_level;
			if (xisr->sadb_x_ipsecrequest_len > sizeof(*xisr)) {
				// A source and a destination address follow, each by its own length.
				const int room = xisr->sadb_x_ipsecrequest_len - (int)sizeof(*xisr);
				const struct sockaddr *s = (const struct sockaddr *)(xisr + 1);
				// The extra 2 bytes cover the length and family of the next address, so d->sa_len
				// lies inside the request. Two 16-byte IPv4 addresses need a room of 32; with 24
				// the source passes (18) and the destination test refuses the sum.
				if (room < 2 || s->sa_len > sizeof(isr->saidx.src) || s->sa_len + 2 > room) {
					ipseclog("key_msg2sp: invalid request address length.\n");
					*error = EINVAL;
					goto fail;
				}
				const struct sockaddr *d =
				    (const struct sockaddr *)((const char *)s + s->sa_len);
				if (d->sa_len > sizeof(isr->saidx.dst) || s->sa_len + d->sa_len > room) {
					ipseclog("key_msg2sp: invalid request address length.\n");
					*error = EINVAL;
					goto fail;
				}
				memcpy(&isr->saidx.src, s, s->sa_len);
				memcpy(&isr->saidx.dst, d, d->sa_len);
			}
			isr->sav = nullptr;
			isr->sp = newsp;
			// Steps by the stated length rather than by the address sizes, which skips the padding
			// that key_sp2msg adds.
			tlen -= xisr->sadb_x_ipsecrequest_len;
			p += xisr->sadb_x_ipsecrequest_len;
		}
		break;
	}
	default:
		ipseclog("key_msg2sp: invalid policy type.\n");
		*error = EINVAL;
		goto fail;
	}
	*error = 0;
	return newsp;
fail:
	KEY_FREESP(&newsp);
	return nullptr;
}

// Does the reverse of key_msg2sp, writing the policy and its requests as one extension in an mbuf
// with a packet header. nullptr means no memory or a policy too long for one buffer; the caller
// can't tell which.
struct mbuf *
key_sp2msg(const struct secpolicy *sp)
{
	if (sp == nullptr)
		panic("key_sp2msg: NULL pointer was passed");
	int tlen = (int)sizeof(struct sadb_x_policy);
	if (sp->policy == IPSEC_POLICY_IPSEC)
		for (const struct ipsecrequest *isr = sp->requests; isr != nullptr; isr = isr->next)
			tlen += PFKEY_ALIGN8((int)sizeof(struct sadb_x_ipsecrequest) +
			    isr->saidx.src.sa.sa_len + isr->saidx.dst.sa.sa_len);
	struct mbuf *m = key_alloc_mbuf(tlen);
	if (m == nullptr)
		return nullptr;
	// The requests are written through one flat pointer, so a result split over several mbufs
	// can't be used.
	if (m->m_next != nullptr) {
		m_freem(m);
		return nullptr;
	}
	char *buf = mtod(m, char *);
	memset(buf, 0, tlen);
	struct sadb_x_policy *xpl = (struct sadb_x_policy *)buf;
	xpl->sadb_x_policy_len = PFKEY_UNIT64_OF(tlen);
	xpl->sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	xpl->sadb_x_policy_type = (uint16_t)sp->policy;
	xpl->sadb_x_policy_dir = sp->index.dir;
	xpl->sadb_x_policy_id = sp->id;
	char *p = buf + sizeof(*xpl);
	if (sp->policy == IPSEC_POLICY_IPSEC)
		for (const struct ipsecrequest *isr = sp->requests; isr != nullptr; isr = isr->next) {
			struct sadb_x_ipsecrequest *xisr = (struct sadb_x_ipsecrequest *)p;
			const int slen = isr->saidx.src.sa.sa_len, dlen = isr->saidx.dst.sa.sa_len;
			// Must round exactly as the sizing loop does, or the requests would overrun tlen or
			// fall short of it.
			const int rlen = PFKEY_ALIGN8((int)sizeof(*xisr) + slen + dlen);
			xisr->sadb_x_ipsecrequest_len = (uint16_t)rlen;
			xisr->sadb_x_ipsecrequest_proto = isr->saidx.proto;
			xisr->sadb_x_ipsecrequest_mode = isr->saidx.mode;
			xisr->sadb_x_ipsecrequest_level = (uint8_t)isr->level;
			xisr->sadb_x_ipsecrequest_reqid = (uint16_t)isr->saidx.reqid;
			memcpy(xisr + 1, &isr->saidx.src, slen);
			memcpy((char *)(xisr + 1) + slen, &isr->saidx.dst, dlen);
			p += rlen;
		}
	return m;
}
