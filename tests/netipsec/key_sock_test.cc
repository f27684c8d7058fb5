// Key sockets as a daemon sees them: what a write is refused with, which
// refusals come back as error replies, promiscuous copies, registration,
// and delivery past a listener whose buffer is full.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/lwp.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

namespace {

constexpr uint32_t A = 0x0a000001, B = 0x0a000002;

struct socket *
open_one(void)
{
	key_env_boot();
	struct socket *so = nullptr;
	KT_EXPECT_EQ(key_env_open(&so), 0);
	return so;
}

// A policy add for A -> B outbound with one ESP transport request.
size_t
spdadd(struct keymsg *k, uint8_t type = SADB_X_SPDADD, uint32_t src = A, uint8_t prefs = 32)
{
	km_hdr(k, type, 0, 7, 99);
	km_addr4(k, SADB_EXT_ADDRESS_SRC, src, prefs);
	km_addr4(k, SADB_EXT_ADDRESS_DST, B, 32);
	km_policy(k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	return km_finish(k);
}

} // namespace

// Writes refused by the send call itself: nothing parsed, no reply.
KTEST(keysock, malformed_writes_fail_the_send_without_a_reply)
{
	struct socket *so = open_one();
	struct case_ {
		const char *what;
		int stat;
	};
	const case_ cases[] = {
	    {"15 bytes", PFKEY_STAT_OUT_TOOSHORT},
	    {"24 bytes with len 2", PFKEY_STAT_OUT_INVLEN},
	    {"extensions short of len", PFKEY_STAT_OUT_INVLEN},
	    {"two SA extensions", PFKEY_STAT_OUT_DUPEXT},
	    {"extension type 17", PFKEY_STAT_OUT_INVEXTTYPE},
	    {"address longer than its sockaddr", PFKEY_STAT_OUT_INVLEN},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct keymsg k;
		km_hdr(&k, SADB_GET, SADB_SATYPE_ESP);
		size_t len = 0;
		switch (i) {
		case 0:
			len = 15;
			km_finish(&k);
			break;
		case 1:
			km_sa(&k, 0x1000);
			km_finish(&k);
			((struct sadb_msg *)k.b)->sadb_msg_len = 2;
			len = 24;
			break;
		case 2: {
			// The last extension claims 16 bytes where 8 are left.
			km_sa(&k, 0x1000);
			const uint16_t ext[4] = {2, SADB_X_EXT_SA2, 0, 0};
			km_raw(&k, ext, sizeof(ext));
			len = km_finish(&k);
			break;
		}
		case 3:
			km_sa(&k, 0x1000);
			km_sa(&k, 0x1001);
			len = km_finish(&k);
			break;
		case 4: {
			const uint16_t ext[4] = {1, 17, 0, 0};
			km_raw(&k, ext, sizeof(ext));
			len = km_finish(&k);
			break;
		}
		case 5: {
			km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
			// One more 8-byte unit than the socket address needs.
			struct sadb_address *a = (struct sadb_address *)(k.b + 16);
			a->sadb_address_len = 4;
			uint8_t pad[8] = {};
			km_raw(&k, pad, sizeof(pad));
			len = km_finish(&k);
			break;
		}
		}
		const uint64_t before = key_env_stat(cases[i].stat);
		const int error = key_env_send(so, k.b, len);
		KT_EXPECT_EQ(error, EINVAL);
		KT_EXPECT_EQ(key_env_stat(cases[i].stat), before + 1);
		KT_EXPECT_EQ(key_env_pending(so), 0);
		if (error != EINVAL || key_env_stat(cases[i].stat) != before + 1)
			printf("case %s: error %d\n", cases[i].what, error);
	}
	key_env_close(so);
}

// Refusals after the split come back as the request with its errno set.
KTEST(keysock, refused_messages_come_back_with_their_error)
{
	struct socket *so = open_one();
	struct case_ {
		uint8_t type, satype;
		int prefix;	// -1: the destination is IPv6
		int error;
		int stat;
	};
	const case_ cases[] = {
	    {SADB_X_SPDADD, 0, 33, EINVAL, PFKEY_STAT_OUT_INVADDR},
	    {SADB_X_SPDADD, 0, -1, EINVAL, PFKEY_STAT_OUT_INVADDR},
	    {SADB_ADD, 1, 32, EINVAL, PFKEY_STAT_OUT_INVSATYPE},
	    {SADB_ADD, 0, 32, EINVAL, PFKEY_STAT_OUT_INVSATYPE},
	    {SADB_ADD, 5, 32, EOPNOTSUPP, PFKEY_STAT_OUT_INVSATYPE},
	    {SADB_ADD, 4, 32, EINVAL, PFKEY_STAT_OUT_INVSATYPE},
	    {SADB_X_SPDADD, SADB_SATYPE_ESP, 32, EINVAL, PFKEY_STAT_OUT_INVSATYPE},
	    {SADB_EXPIRE, SADB_SATYPE_AH, 32, EINVAL, PFKEY_STAT_OUT_INVMSGTYPE},
	};
	for (const case_ &c : cases) {
		struct keymsg k;
		km_hdr(&k, c.type, c.satype, 41, 42);
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
		if (c.prefix < 0)
			km_addr6(&k, SADB_EXT_ADDRESS_DST, 2, 128);
		else
			km_addr4(&k, SADB_EXT_ADDRESS_DST, B, (uint8_t)c.prefix);
		km_policy(&k, IPSEC_POLICY_NONE, IPSEC_DIR_OUTBOUND);
		const size_t len = km_finish(&k);
		const uint64_t before = key_env_stat(c.stat);
		KT_EXPECT_EQ(key_env_send(so, k.b, len), 0);
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_errno, c.error);
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, c.type);
		KT_EXPECT_EQ(r.hdr.sadb_msg_seq, 41u);
		KT_EXPECT_EQ(r.len, (int)len);
		KT_EXPECT_EQ(key_env_stat(c.stat), before + 1);
	}
	KT_EXPECT(TAILQ_EMPTY(&sptree[IPSEC_DIR_OUTBOUND]));

	// Prefix 0 is a valid selector.
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 0);
	km_policy(&k, IPSEC_POLICY_NONE, IPSEC_DIR_OUTBOUND);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_EXPECT(!TAILQ_EMPTY(&sptree[IPSEC_DIR_OUTBOUND]));
	key_env_close(so);
}

// A promiscuous socket sees its own broadcast twice: wrapped, then plain.
KTEST(keysock, a_promiscuous_sender_receives_its_message_twice)
{
	struct socket *so = open_one();
	struct socket *other = nullptr;
	KT_ASSERT_EQ(key_env_open(&other), 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_PROMISC, 1, 5, 6);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	// The switch itself goes to all: the sender and the other socket.
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_PROMISC);
	KT_EXPECT_EQ(key_env_pending(so), 1);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_PROMISC);
	KT_ASSERT(key_env_reply(other, &r));
	KT_EXPECT_EQ(key_env_pending(other), 0);

	// A 16-byte switch with satype 2 is refused; the promiscuous socket
	// sees the refusal wrapped.
	km_hdr(&k, SADB_X_PROMISC, 2);
	KT_EXPECT_EQ(key_env_send(other, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(other, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EINVAL);
	KT_EXPECT_EQ(key_env_pending(other), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_PROMISC);
	KT_EXPECT_EQ(r.len, 32);
	KT_EXPECT_EQ(r.raw[16 + 2], EINVAL);
	KT_EXPECT_EQ(key_env_pending(so), 0);

	struct keymsg add;
	const size_t len = spdadd(&add);
	KT_EXPECT_EQ(key_env_send(so, add.b, len), 0);
	KT_EXPECT_EQ(key_env_pending(so), 2);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_PROMISC);
	KT_EXPECT_EQ(r.hdr.sadb_msg_len, (uint16_t)(r.len / 8));
	struct sadb_msg inner;
	memcpy(&inner, r.raw + 16, sizeof(inner));
	KT_EXPECT_EQ(inner.sadb_msg_type, SADB_X_SPDADD);
	KT_EXPECT_EQ(r.len, 16 + inner.sadb_msg_len * 8);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDADD);
	KT_EXPECT_EQ(r.len, (int)len);
	KT_ASSERT(key_env_reply(other, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDADD);
	key_env_close(other);
	key_env_close(so);
}

KTEST(keysock, registration_per_satype_and_its_end_with_the_socket)
{
	struct socket *so = open_one();
	struct socket *quiet = nullptr;
	KT_ASSERT_EQ(key_env_open(&quiet), 0);
	struct sadb_alg auth[2] = {{2, 0, 128, 128, 0}, {3, 0, 160, 160, 0}};
	struct sadb_alg enc[1] = {{12, 16, 128, 256, 0}};
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, auth, 2);
	key_alg_register(SADB_EXT_SUPPORTED_ENCRYPT, enc, 1);

	struct keymsg k;
	km_hdr(&k, SADB_REGISTER, SADB_SATYPE_ESP);
	const size_t len = km_finish(&k);
	KT_EXPECT_EQ(key_env_send(so, k.b, len), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	// Header, supported auth (8 + 2 x 8), supported encryption (8 + 8).
	KT_EXPECT_EQ(r.len, 16 + 24 + 16);
	KT_EXPECT_EQ(r.hdr.sadb_msg_len, 7);
	struct sadb_supported sup;
	memcpy(&sup, r.raw + 16, sizeof(sup));
	KT_EXPECT_EQ(sup.sadb_supported_exttype, SADB_EXT_SUPPORTED_AUTH);
	struct sadb_alg got;
	memcpy(&got, r.raw + 16 + 8 + 8, sizeof(got));
	KT_EXPECT_EQ(got.sadb_alg_id, 3);
	KT_EXPECT_EQ(got.sadb_alg_maxbits, 160);
	memcpy(&sup, r.raw + 40, sizeof(sup));
	KT_EXPECT_EQ(sup.sadb_supported_exttype, SADB_EXT_SUPPORTED_ENCRYPT);
	// An unregistered socket hears nothing of it.
	KT_EXPECT_EQ(key_env_pending(quiet), 0);
	KT_EXPECT_EQ(((struct keycb *)so->so_pcb)->kp_registered, 1);

	KT_EXPECT_EQ(key_env_send(so, k.b, len), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EEXIST);

	// satype 0 lists the algorithms and registers nothing.
	km_hdr(&k, SADB_REGISTER, 0);
	KT_EXPECT_EQ(key_env_send(quiet, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(quiet, &r));
	KT_EXPECT_EQ(r.len, 56);
	KT_EXPECT_EQ(((struct keycb *)quiet->so_pcb)->kp_registered, 0);
	KT_EXPECT(LIST_EMPTY(&regtree[0]));
	// The registered socket got that answer too.
	KT_EXPECT_EQ(key_env_pending(so), 1);

	KT_EXPECT(!LIST_EMPTY(&regtree[SADB_SATYPE_ESP]));
	key_env_close(so);
	KT_EXPECT(LIST_EMPTY(&regtree[SADB_SATYPE_ESP]));
	key_env_close(quiet);
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, nullptr, 0);
	key_alg_register(SADB_EXT_SUPPORTED_ENCRYPT, nullptr, 0);
}

// One listener with a full buffer misses the broadcast; the listeners
// after it and the sender still get theirs.
KTEST(keysock, a_full_listener_does_not_starve_the_others)
{
	struct socket *sender = open_one();
	struct socket *full = nullptr, *second = nullptr;
	KT_ASSERT_EQ(key_env_open(&second), 0);
	KT_ASSERT_EQ(key_env_open(&full), 0);
	// New raw blocks go to the head of the list: full is walked first.
	full->so_rcv.sb_hiwat = 1;
	const uint64_t nomem = key_env_stat(PFKEY_STAT_IN_NOMEM);
	struct keymsg k;
	KT_EXPECT_EQ(key_env_send(sender, k.b, spdadd(&k)), 0);
	KT_EXPECT_EQ(key_env_pending(full), 0);
	KT_EXPECT_EQ(key_env_pending(second), 1);
	KT_EXPECT_EQ(key_env_pending(sender), 1);
	KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_IN_NOMEM), nomem + 1);
	key_env_close(full);
	key_env_close(second);
	key_env_close(sender);
}

// Broadcasts go to the key sockets of the raw list alone: a routing
// socket beside them hears nothing, a key socket opened with protocol 0
// hears them as one opened with the key protocol's version.
KTEST(keysock, broadcasts_reach_key_sockets_only)
{
	struct socket *sender = open_one();
	struct socket *route = nullptr, *any = nullptr;
	KT_ASSERT_EQ(socreate(PF_ROUTE, &route, SOCK_RAW, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(PF_KEY, &any, SOCK_RAW, 0, curlwp, nullptr), 0);
	const u_long was = route->so_rcv.sb_cc;
	struct keymsg k;
	KT_EXPECT_EQ(key_env_send(sender, k.b, spdadd(&k)), 0);
	KT_EXPECT_EQ(key_env_pending(any), 1);
	KT_EXPECT_EQ(route->so_rcv.sb_cc, was);
	KT_EXPECT_EQ(soclose(route), 0);
	key_env_close(any);
	key_env_close(sender);
}

KTEST(keysock, only_privileged_users_open_key_sockets)
{
	key_env_boot(1000);
	struct socket *so = nullptr;
	KT_EXPECT_NE(key_env_open(&so), 0);
}

// A message whose header is split over mbufs is gathered before it is read:
// whatever the first piece holds, 1 byte to all of it, the same reply.
KTEST(keysock, a_header_split_over_mbufs_is_read_whole)
{
	struct socket *so = open_one();
	struct keymsg k;
	const size_t len = spdadd(&k);
	for (size_t first = 1; first <= len; first += first < 20 ? 1 : 8) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = (int)MIN(first, len);
		memcpy(mtod(m, uint8_t *), k.b, (size_t)m->m_len);
		if ((size_t)m->m_len < len) {
			struct mbuf *n = m_get(M_WAIT, MT_DATA);
			if (len - (size_t)m->m_len > MLEN)
				m_clget(n, M_WAIT);
			n->m_len = (int)(len - (size_t)m->m_len);
			memcpy(mtod(n, uint8_t *), k.b + m->m_len, (size_t)n->m_len);
			m->m_next = n;
		}
		m->m_pkthdr.len = (int)len;
		KT_EXPECT_EQ(key_output(m, so), 0);
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDADD);
		KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
		// The same policy again is a duplicate, refused the same way.
		struct mbuf *again = m_gethdr(M_WAIT, MT_DATA);
		if (len > MHLEN)
			m_clget(again, M_WAIT);
		memcpy(mtod(again, uint8_t *), k.b, len);
		again->m_len = again->m_pkthdr.len = (int)len;
		(void)key_output(again, so);
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EEXIST);
		struct keymsg d;
		const size_t dlen = spdadd(&d, SADB_X_SPDDELETE);
		KT_EXPECT_EQ(key_env_send(so, d.b, dlen), 0);
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	}
}

// A message handed up is queued whole on the socket it names.
KTEST(keysock, a_message_handed_up_reaches_its_socket)
{
	key_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT_EQ(key_env_open(&so), 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_PROMISC, 0, 77, 4242);
	const size_t n = km_finish(&k);
	KT_EXPECT_EQ(key_sendup(so, (const struct sadb_msg *)k.b, (u_int)n, KEY_SENDUP_ONE), 0);
	KT_EXPECT_EQ(key_env_pending(so), 1);
	uint8_t got[64];
	KT_EXPECT_EQ(key_env_recv(so, got, sizeof(got)), (int)n);
	KT_EXPECT_EQ(memcmp(got, k.b, n), 0);
	key_env_close(so);
}

namespace {

// An address extension written field by field: family 2 (IPv4) or 24
// (IPv6) with the sockaddr length given, in 8-byte units.
void
raw_addr(struct keymsg *k, uint16_t exttype, uint8_t family, uint8_t sa_len, uint8_t proto,
    uint8_t prefix)
{
	uint8_t e[8 + 32] = {};
	const int salen = family == AF_INET6 ? 32 : 16;
	e[0] = (uint8_t)((8 + salen) / 8);
	memcpy(e + 2, &exttype, 2);
	e[4] = proto;
	e[5] = prefix;
	e[8] = sa_len;
	e[9] = family;
	e[8 + (family == AF_INET6 ? 8 + 15 : 4 + 3)] = exttype == SADB_EXT_ADDRESS_SRC ? 1 : 2;
	km_raw(k, e, (size_t)(8 + salen));
}

}  // namespace

// The address pair of a message is checked before its type is: the same
// upper protocol, family and sockaddr length on both ends, the length of
// the family's own sockaddr, a known family, prefixes up to the family's
// bits. A sockaddr longer than its extension is refused with the write.
KTEST(keysock, address_pairs_are_checked_to_their_bounds)
{
	struct socket *so = open_one();
	struct end {
		uint8_t family, sa_len, proto, prefix;
	};
	const struct {
		const char *what;
		end src, dst;
		int error;
	} cases[] = {
	    {"upper protocols differ", {2, 16, 6, 32}, {2, 16, 17, 32}, EINVAL},
	    {"families differ", {2, 16, 255, 32}, {24, 28, 255, 32}, EINVAL},
	    {"lengths differ", {2, 16, 255, 32}, {2, 15, 255, 32}, EINVAL},
	    {"ipv4 of 15 bytes", {2, 15, 255, 32}, {2, 15, 255, 32}, EINVAL},
	    {"ipv4 of 17 bytes, past its extension", {2, 17, 255, 32}, {2, 17, 255, 32}, -EINVAL},
	    {"ipv6 of 27 bytes", {24, 27, 255, 128}, {24, 27, 255, 128}, EINVAL},
	    {"another family", {1, 16, 255, 32}, {1, 16, 255, 32}, EAFNOSUPPORT},
	    {"ipv4 source /33", {2, 16, 255, 33}, {2, 16, 255, 32}, EINVAL},
	    {"ipv4 destination /33", {2, 16, 255, 32}, {2, 16, 255, 33}, EINVAL},
	    {"ipv6 source /129", {24, 28, 255, 129}, {24, 28, 255, 128}, EINVAL},
	    {"ipv6 destination /129", {24, 28, 255, 128}, {24, 28, 255, 129}, EINVAL},
	    {"ipv4 /32", {2, 16, 6, 32}, {2, 16, 6, 32}, 0},
	    {"ipv6 /128", {24, 28, 17, 128}, {24, 28, 17, 128}, 0},
	};
	for (const auto &c : cases) {
		struct keymsg k;
		km_hdr(&k, SADB_X_SPDADD, 0, 41, 42);
		raw_addr(&k, SADB_EXT_ADDRESS_SRC, c.src.family, c.src.sa_len, c.src.proto, c.src.prefix);
		raw_addr(&k, SADB_EXT_ADDRESS_DST, c.dst.family, c.dst.sa_len, c.dst.proto, c.dst.prefix);
		km_policy(&k, IPSEC_POLICY_NONE, IPSEC_DIR_OUTBOUND);
		const uint64_t before = key_env_stat(PFKEY_STAT_OUT_INVADDR);
		// A sockaddr past its extension fails the write itself.
		const int sent = key_env_send(so, k.b, km_finish(&k));
		if (c.error < 0 || sent != 0) {
			if (sent != -c.error)
				ktest_fail_values(__FILE__, __LINE__, c.what, sent, -c.error);
			KT_EXPECT_EQ(key_env_pending(so), 0);
			continue;
		}
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		if (r.hdr.sadb_msg_errno != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.what, r.hdr.sadb_msg_errno, c.error);
		KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_OUT_INVADDR) - before, c.error ? 1u : 0u);
	}
	key_env_close(so);
}
