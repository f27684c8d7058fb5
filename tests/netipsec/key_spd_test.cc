// Policy messages and the policy lookup: add, update, set-index, delete by
// selector and by id, get, dump and flush as a daemon sees them, and which
// policy the packet paths are given.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

constexpr uint32_t A = 0x0a000001, B = 0x0a000002, NET = 0x0a000000;

struct socket *
open_one(void)
{
	key_env_boot();
	struct socket *so = nullptr;
	KT_EXPECT_EQ(key_env_open(&so), 0);
	return so;
}

struct pol {
	uint8_t type = SADB_X_SPDADD;
	uint16_t policy = IPSEC_POLICY_IPSEC;
	uint8_t dir = IPSEC_DIR_OUTBOUND;
	uint32_t src = A;
	uint8_t prefs = 32;
	uint32_t dst = B;
	uint8_t prefd = 32;
	uint8_t proto = 255;
	uint16_t sport = 0;
	int requests = 1;
	uint8_t level = IPSEC_LEVEL_REQUIRE;
	uint16_t reqid = 0;
	uint16_t reqlen = 0;	// nonzero: the request's declared length
};

// Writes the message and reads the reply: its errno, the policy id in
// *idp.
int
send_pol(struct socket *so, const pol &p, uint32_t *idp = nullptr)
{
	struct keymsg k;
	km_hdr(&k, p.type, 0, 3, 4);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, p.src, p.prefs, p.proto, p.sport);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, p.dst, p.prefd, p.proto);
	km_policy(&k, p.policy, p.dir);
	for (int i = 0; i < p.requests; i++)
		km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, p.level, p.reqid);
	if (p.reqlen != 0) {
		struct sadb_x_ipsecrequest *r =
		    (struct sadb_x_ipsecrequest *)(k.b + k.n - sizeof(struct sadb_x_ipsecrequest));
		r->sadb_x_ipsecrequest_len = p.reqlen;
	}
	const int error = key_env_send(so, k.b, km_finish(&k));
	if (error)
		return -error;
	struct keyreply r;
	if (!key_env_reply(so, &r))
		return -1000;
	if (idp != nullptr && r.has_policy)
		*idp = r.pol.sadb_x_policy_id;
	return r.hdr.sadb_msg_errno;
}

int
send_id(struct socket *so, uint8_t type, uint32_t id, struct keyreply *r)
{
	struct keymsg k;
	km_hdr(&k, type, 0, 8, 9);
	km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND, id);
	const int error = key_env_send(so, k.b, km_finish(&k));
	if (error)
		return -error;
	if (!key_env_reply(so, r))
		return -1000;
	return r->hdr.sadb_msg_errno;
}

int
count(u_int dir)
{
	int n = 0;
	struct secpolicy *sp;
	TAILQ_FOREACH(sp, &sptree[dir], link)
		n++;
	return n;
}

struct secpolicyindex
packet(uint32_t src, uint32_t dst, uint16_t proto, uint16_t sport = 0, uint16_t dport = 0)
{
	struct secpolicyindex idx;
	memset(&idx, 0, sizeof(idx));
	idx.dir = IPSEC_DIR_OUTBOUND;
	idx.src.sin.sin_len = idx.dst.sin.sin_len = sizeof(struct sockaddr_in);
	idx.src.sin.sin_family = idx.dst.sin.sin_family = AF_INET;
	idx.src.sin.sin_addr.s_addr = htonl(src);
	idx.dst.sin.sin_addr.s_addr = htonl(dst);
	idx.src.sin.sin_port = htons(sport);
	idx.dst.sin.sin_port = htons(dport);
	idx.prefs = idx.prefd = 32;
	idx.ul_proto = proto;
	return idx;
}

} // namespace

KTEST(keyspd, adds_are_checked_before_anything_is_listed)
{
	struct socket *so = open_one();
	struct case_ {
		const char *what;
		pol p;
		int error;
	};
	pol dir0, dir3, noreq, bypass, entrust, badlen, badproto;
	dir0.dir = 0;
	dir3.dir = 3;
	noreq.requests = 0;
	bypass.policy = IPSEC_POLICY_BYPASS;
	bypass.requests = 0;
	entrust.policy = IPSEC_POLICY_ENTRUST;
	entrust.requests = 0;
	badlen.reqlen = 4;
	badproto.level = 7;
	const case_ cases[] = {
	    {"direction 0", dir0, EINVAL},
	    {"direction 3", dir3, EINVAL},
	    {"ipsec without a request", noreq, EINVAL},
	    {"bypass", bypass, EINVAL},
	    {"entrust", entrust, EINVAL},
	    {"request of length 4", badlen, EINVAL},
	    {"level 7", badproto, EINVAL},
	};
	for (const case_ &c : cases) {
		KT_EXPECT_EQ(send_pol(so, c.p), c.error);
		KT_EXPECT_EQ(count(IPSEC_DIR_INBOUND) + count(IPSEC_DIR_OUTBOUND), 0);
	}
	// Set-index takes an ipsec policy without requests.
	noreq.type = SADB_X_SPDSETIDX;
	uint32_t id = 0;
	KT_EXPECT_EQ(send_pol(so, noreq, &id), 0);
	KT_EXPECT_EQ(id, 1u);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 1);
	key_env_close(so);
}

KTEST(keyspd, ids_duplicates_updates_delete_and_get)
{
	struct socket *so = open_one();
	struct socket *listener = nullptr;
	KT_ASSERT_EQ(key_env_open(&listener), 0);
	pol first, second;
	second.src = 0x0a000003;
	uint32_t id1 = 0, id2 = 0, id3 = 0;
	KT_EXPECT_EQ(send_pol(so, first, &id1), 0);
	KT_EXPECT_EQ(send_pol(so, second, &id2), 0);
	KT_EXPECT_EQ(id1, 1u);
	KT_EXPECT_EQ(id2, 2u);
	// Replies go to all sockets.
	KT_EXPECT_EQ(key_env_pending(listener), 2);
	KT_EXPECT_EQ(send_pol(so, first), EEXIST);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 2);

	pol update = first;
	update.type = SADB_X_SPDUPDATE;
	update.policy = IPSEC_POLICY_DISCARD;
	update.requests = 0;
	KT_EXPECT_EQ(send_pol(so, update, &id3), 0);
	KT_EXPECT_EQ(id3, 3u);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 2);

	struct keyreply r;
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDGET, id1, &r), ENOENT);
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDGET, id3, &r), 0);
	KT_EXPECT_EQ(r.pol.sadb_x_policy_type, IPSEC_POLICY_DISCARD);
	KT_EXPECT_EQ(r.hdr.sadb_msg_seq, 8u);
	// SPDGET answers the sender only.
	const int before = key_env_pending(listener);
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDGET, id2, &r), 0);
	KT_EXPECT_EQ(key_env_pending(listener), before);

	KT_EXPECT_EQ(send_id(so, SADB_X_SPDDELETE2, id2, &r), 0);
	KT_EXPECT_EQ(r.pol.sadb_x_policy_id, id2);
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDGET, id2, &r), ENOENT);
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDDELETE2, id2, &r), EINVAL);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 1);

	// Delete by selector reports the id it removed.
	update.type = SADB_X_SPDDELETE;
	uint32_t gone = 0;
	KT_EXPECT_EQ(send_pol(so, update, &gone), 0);
	KT_EXPECT_EQ(gone, id3);
	KT_EXPECT_EQ(send_pol(so, update), EINVAL);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 0);
	key_env_close(listener);
	key_env_close(so);
}

// Each no-wait allocation of an add failed in turn: the message never
// taken (S), refused with ENOBUFS before the policy is in (R), in but its
// answer refused with ENOBUFS (A), or in and the write itself failing
// with ENOBUFS as the answer finds no room (B); never a policy half made.
KTEST(keyspd, an_add_without_memory_is_refused_whole_or_answered_so)
{
	struct socket *so = open_one();
	char seen[32] = {};
	int want = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 30);
		pol p;
		p.src = A + nth;
		ktest_allocfail_nth(nth);
		const int error = send_pol(so, p);
		const u_int failed = ktest_allocfail_off();
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), want + 1);
			break;
		}
		const int n = count(IPSEC_DIR_OUTBOUND);
		char c = '?';
		if (error < 0 && n == want)
			c = 'S';
		else if (error == ENOBUFS && n == want)
			c = 'R';
		else if (error == ENOBUFS && n == want + 1)
			c = 'A';
		else if (error == -ENOBUFS && n == want + 1)
			c = 'B';
		seen[nth - 1] = c;
		if (c == '?')
			ktest_fail_values(__FILE__, __LINE__, "outcome", error, n - want);
		want = n;
		while (key_env_pending(so) > 0) {
			struct keyreply r;
			(void)key_env_reply(so, &r);
		}
	}
	KT_EXPECT_STREQ(seen, "RRAAAAAB");
	key_env_close(so);
}

// A get or a dump without memory: each no-wait allocation failed in turn
// either answers ENOBUFS in the reply (E), or, for a record of a dump,
// ENOENT as for an empty database (N), or fails the write itself with
// ENOBUFS as the answer finds no room (W); never a policy lost.
KTEST(keyspd, get_and_dump_without_memory_answer_so_and_keep_the_policies)
{
	struct socket *so = open_one();
	uint32_t ids[2];
	for (int i = 0; i < 2; i++) {
		pol p;
		p.src = A + 0x10 * (uint32_t)i;
		KT_ASSERT(send_pol(so, p, &ids[i]) == 0);
	}
	const struct {
		uint8_t type;
		const char *want;
	} cases[] = {{SADB_X_SPDGET, "EEEEW"}, {SADB_X_SPDDUMP, "NNNNNNNNWW"}};
	for (const auto &c : cases) {
		char seen[32] = {};
		for (u_int nth = 1;; nth++) {
			KT_ASSERT(nth < 30);
			struct keymsg k;
			km_hdr(&k, c.type, 0, 0, 9);
			if (c.type == SADB_X_SPDGET)
				km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND, ids[1]);
			const size_t len = km_finish(&k);
			ktest_allocfail_nth(nth);
			const int error = key_env_send(so, k.b, len);
			const u_int failed = ktest_allocfail_off();
			int replies = 0, errno_seen = 0;
			struct keyreply r;
			while (key_env_reply(so, &r)) {
				replies++;
				errno_seen = r.hdr.sadb_msg_errno;
			}
			const int want = c.type == SADB_X_SPDGET ? 1 : 2;
			if (failed == 0) {
				KT_EXPECT_EQ(error, 0);
				KT_EXPECT_EQ(replies, want);
				KT_EXPECT_EQ(errno_seen, 0);
				break;
			}
			char o = '?';
			if (error == 0 && replies == 1 && errno_seen == ENOBUFS)
				o = 'E';
			else if (error == ENOBUFS)
				o = 'W';
			else if (error == 0 && replies == 1 && errno_seen == ENOENT)
				o = 'N';
			if (o == '?')
				ktest_fail_values(__FILE__, __LINE__, "outcome", error * 1000 + replies, errno_seen);
			seen[nth - 1] = o;
		}
		KT_EXPECT_STREQ(seen, c.want);
	}
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 2);
	key_env_close(so);
}

// A policy's selector against a packet's, field by field: no selectors
// on either side, a family or length of either end apart, the upper
// protocol (any takes all), the ports a selector names, IPv6 zones only
// when both have one, and each prefix to its last bit.
KTEST(keyspd, a_selector_against_a_packet_field_by_field)
{
	const struct secpolicyindex pkt = packet(A, B, IPPROTO_UDP, 1000, 53);
	struct wcase {
		const char *what;
		void (*edit)(struct secpolicyindex *sel, struct secpolicyindex *p);
		int match;
	} const cases[] = {
	    {"the same", [](struct secpolicyindex *, struct secpolicyindex *) {}, 1},
	    {"source family", [](struct secpolicyindex *x, struct secpolicyindex *) { x->src.sa.sa_family = AF_INET6; }, 0},
	    {"destination family", [](struct secpolicyindex *x, struct secpolicyindex *) { x->dst.sa.sa_family = AF_INET6; }, 0},
	    {"source length", [](struct secpolicyindex *x, struct secpolicyindex *) { x->src.sa.sa_len = 8; }, 0},
	    {"destination length", [](struct secpolicyindex *x, struct secpolicyindex *) { x->dst.sa.sa_len = 8; }, 0},
	    {"any protocol", [](struct secpolicyindex *x, struct secpolicyindex *) { x->ul_proto = IPSEC_ULPROTO_ANY; }, 1},
	    {"another protocol", [](struct secpolicyindex *x, struct secpolicyindex *) { x->ul_proto = IPPROTO_TCP; }, 0},
	    {"any source port", [](struct secpolicyindex *x, struct secpolicyindex *) { x->src.sin.sin_port = 0; }, 1},
	    {"another source port", [](struct secpolicyindex *x, struct secpolicyindex *) { x->src.sin.sin_port = htons(1001); }, 0},
	    {"another destination port", [](struct secpolicyindex *x, struct secpolicyindex *) { x->dst.sin.sin_port = htons(54); }, 0},
	    {"/31 source, last bit apart", [](struct secpolicyindex *x, struct secpolicyindex *) {
		     x->prefs = 31;
		     x->src.sin.sin_addr.s_addr = htonl(A ^ 1);
	     }, 1},
	    {"/32 source, last bit apart", [](struct secpolicyindex *x, struct secpolicyindex *) {
		     x->src.sin.sin_addr.s_addr = htonl(A ^ 1);
	     }, 0},
	    {"/30 destination, bit 30 apart", [](struct secpolicyindex *x, struct secpolicyindex *) {
		     x->prefd = 30;
		     x->dst.sin.sin_addr.s_addr = htonl(B ^ 4);
	     }, 0},
	    {"/29 destination, bit 30 apart", [](struct secpolicyindex *x, struct secpolicyindex *) {
		     x->prefd = 29;
		     x->dst.sin.sin_addr.s_addr = htonl(B ^ 4);
	     }, 1},
	};
	for (const auto &c : cases) {
		struct secpolicyindex sel = pkt, p = pkt;
		c.edit(&sel, &p);
		if (key_cmpspidx_withmask(&sel, &p) != c.match)
			ktest_fail_values(__FILE__, __LINE__, c.what, key_cmpspidx_withmask(&sel, &p), c.match);
	}
	KT_EXPECT_EQ(key_cmpspidx_withmask(nullptr, nullptr), 1);
	KT_EXPECT_EQ(key_cmpspidx_withmask(&pkt, nullptr), 0);
	KT_EXPECT_EQ(key_cmpspidx_withmask(nullptr, &pkt), 0);
	// IPv6 zones: apart only when both sides name one.
	struct secpolicyindex s6, p6;
	memset(&s6, 0, sizeof(s6));
	union sockaddr_union *ends[] = {&s6.src, &s6.dst};
	for (union sockaddr_union *u : ends) {
		u->sin6.sin6_len = sizeof(struct sockaddr_in6);
		u->sin6.sin6_family = AF_INET6;
		u->sin6.sin6_addr.s6_addr[0] = 0xfe;
		u->sin6.sin6_addr.s6_addr[1] = 0x80;
	}
	s6.dst.sin6.sin6_addr.s6_addr[15] = 1;
	s6.prefs = s6.prefd = 128;
	s6.ul_proto = IPSEC_ULPROTO_ANY;
	const struct {
		uint32_t sel, pkt;
		int match;
	} zones[] = {{0, 2, 1}, {2, 0, 1}, {2, 2, 1}, {2, 3, 0}};
	for (const auto &z : zones) {
		p6 = s6;
		s6.src.sin6.sin6_scope_id = z.sel;
		p6.src.sin6.sin6_scope_id = z.pkt;
		if (key_cmpspidx_withmask(&s6, &p6) != z.match)
			ktest_fail_values(__FILE__, __LINE__, "zones", (long long)(z.sel * 10 + z.pkt),
			    key_cmpspidx_withmask(&s6, &p6));
	}
}

// A refused update leaves the old policy in force.
KTEST(keyspd, a_bad_update_keeps_the_old_policy)
{
	struct socket *so = open_one();
	pol p;
	uint32_t id = 0;
	KT_EXPECT_EQ(send_pol(so, p, &id), 0);
	pol bad = p;
	bad.type = SADB_X_SPDUPDATE;
	bad.reqlen = 4;
	KT_EXPECT_EQ(send_pol(so, bad), EINVAL);
	struct secpolicyindex pkt = packet(A, B, IPPROTO_UDP);
	struct secpolicy *sp = KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND);
	KT_ASSERT(sp != nullptr);
	KT_EXPECT_EQ(sp->id, id);
	KT_EXPECT_EQ(sp->policy, IPSEC_POLICY_IPSEC);
	KEY_FREESP(&sp);
	key_env_close(so);
}

KTEST(keyspd, dump_counts_down_and_flush_takes_only_the_header)
{
	struct socket *so = open_one();
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDDUMP, 0, 0, 77);
	const size_t dlen = km_finish(&k);
	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, ENOENT);

	pol p;
	for (uint32_t i = 0; i < 3; i++) {
		p.src = A + 0x10 * i;
		p.dir = i == 1 ? IPSEC_DIR_INBOUND : IPSEC_DIR_OUTBOUND;
		KT_EXPECT_EQ(send_pol(so, p), 0);
	}
	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	KT_EXPECT_EQ(key_env_pending(so), 3);
	const uint32_t seqs[3] = {2, 1, 0};
	// Inbound first: the lists go in direction order.
	const uint8_t dirs[3] = {IPSEC_DIR_INBOUND, IPSEC_DIR_OUTBOUND, IPSEC_DIR_OUTBOUND};
	for (int i = 0; i < 3; i++) {
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDDUMP);
		KT_EXPECT_EQ(r.hdr.sadb_msg_seq, seqs[i]);
		KT_EXPECT_EQ(r.hdr.sadb_msg_pid, 77u);
		KT_EXPECT_EQ(r.pol.sadb_x_policy_dir, dirs[i]);
		KT_EXPECT_EQ(r.len, r.hdr.sadb_msg_len * 8);
		// Header, two IPv4 addresses and a policy with one request.
		KT_EXPECT_EQ(r.len, 16 + 24 + 24 + 16 + 8);
	}

	km_hdr(&k, SADB_X_SPDFLUSH, 0);
	km_policy(&k, IPSEC_POLICY_NONE, IPSEC_DIR_OUTBOUND);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EINVAL);
	KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), 2);
	km_hdr(&k, SADB_X_SPDFLUSH, 0);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_EXPECT_EQ(r.len, 16);
	KT_EXPECT_EQ(count(IPSEC_DIR_INBOUND) + count(IPSEC_DIR_OUTBOUND), 0);
	key_env_close(so);
}

// A unique request's id above the daemon's range is replaced by the
// kernel's own, which dumps show.
KTEST(keyspd, unique_requests_get_automatic_ids)
{
	struct socket *so = open_one();
	struct case_ {
		uint16_t reqid;
		uint8_t level;
		uint16_t shown;
	};
	const case_ cases[] = {
	    {0x4000, IPSEC_LEVEL_UNIQUE, 0x4001},
	    {0, IPSEC_LEVEL_UNIQUE, 0x4002},
	    {0x1234, IPSEC_LEVEL_UNIQUE, 0x1234},
	    {0x1234, IPSEC_LEVEL_REQUIRE, 0},
	};
	uint32_t n = 0;
	for (const case_ &c : cases) {
		pol p;
		p.src = A + n++;
		p.reqid = c.reqid;
		p.level = c.level;
		uint32_t id = 0;
		KT_EXPECT_EQ(send_pol(so, p, &id), 0);
		struct keyreply r;
		KT_EXPECT_EQ(send_id(so, SADB_X_SPDGET, id, &r), 0);
		struct sadb_x_ipsecrequest req;
		memcpy(&req, r.raw + 16 + 24 + 24 + 16, sizeof(req));
		KT_EXPECT_EQ(req.sadb_x_ipsecrequest_reqid, c.shown);
		KT_EXPECT_EQ(req.sadb_x_ipsecrequest_level, c.level);
	}
	key_env_close(so);
}

KTEST(keyspd, lookup_takes_the_first_added_policy_that_covers_the_packet)
{
	struct socket *so = open_one();
	// Order of addition decides, not prefix length.
	pol wide, narrow, tcp_only, port_only;
	wide.src = NET;
	wide.prefs = 8;
	wide.policy = IPSEC_POLICY_NONE;
	wide.requests = 0;
	narrow.policy = IPSEC_POLICY_DISCARD;
	narrow.requests = 0;
	tcp_only.src = 0x0b000001;
	tcp_only.proto = IPPROTO_TCP;
	port_only.src = 0x0b000002;
	port_only.sport = 500;
	port_only.proto = IPPROTO_UDP;
	uint32_t id_wide = 0, id_narrow = 0, id_tcp = 0, id_port = 0;
	KT_EXPECT_EQ(send_pol(so, wide, &id_wide), 0);
	KT_EXPECT_EQ(send_pol(so, narrow, &id_narrow), 0);
	KT_EXPECT_EQ(send_pol(so, tcp_only, &id_tcp), 0);
	KT_EXPECT_EQ(send_pol(so, port_only, &id_port), 0);

	struct case_ {
		uint32_t src, dst;
		uint16_t proto, sport, dport;
		uint32_t id;	// 0: none
	};
	const case_ cases[] = {
	    {A, B, IPPROTO_UDP, 1, 2, id_wide},
	    {0x0a7f0001, B, IPPROTO_TCP, 0, 0, id_wide},
	    {A, 0x0a000003, IPPROTO_UDP, 0, 0, 0},
	    {0x0b000001, B, IPPROTO_TCP, 80, 443, id_tcp},
	    {0x0b000001, B, IPPROTO_UDP, 0, 0, 0},
	    {0x0b000002, B, IPPROTO_UDP, 500, 500, id_port},
	    {0x0b000002, B, IPPROTO_UDP, 501, 500, 0},
	};
	for (const case_ &c : cases) {
		struct secpolicyindex pkt = packet(c.src, c.dst, c.proto, c.sport, c.dport);
		struct secpolicy *sp = KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND);
		KT_EXPECT_EQ(sp != nullptr ? sp->id : 0u, c.id);
		if (sp != nullptr) {
			KT_EXPECT_EQ(sp->refcnt, 2u);
			KEY_FREESP(&sp);
		}
	}
	// The inbound list is apart.
	struct secpolicyindex pkt = packet(A, B, IPPROTO_UDP);
	KT_EXPECT(KEY_ALLOCSP(&pkt, IPSEC_DIR_INBOUND) == nullptr);
	KT_EXPECT_EQ(key_havesp(IPSEC_DIR_INBOUND), 0);
	KT_EXPECT_EQ(key_havesp(IPSEC_DIR_OUTBOUND), 1);
	key_env_close(so);
}

// A held policy outlives its deletion; the last reference frees it.
KTEST(keyspd, a_deleted_policy_stays_with_its_holder_until_released)
{
	struct socket *so = open_one();
	pol p;
	uint32_t id = 0;
	KT_EXPECT_EQ(send_pol(so, p, &id), 0);
	struct secpolicyindex pkt = packet(A, B, IPPROTO_UDP);
	struct secpolicy *sp = KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND);
	KT_ASSERT(sp != nullptr);
	struct keyreply r;
	KT_EXPECT_EQ(send_id(so, SADB_X_SPDDELETE2, id, &r), 0);
	KT_EXPECT_EQ(sp->state, IPSEC_SPSTATE_DEAD);
	KT_EXPECT_EQ(sp->refcnt, 1u);
	KT_EXPECT(KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND) == nullptr);
	KEY_FREESP(&sp);
	KT_EXPECT(sp == nullptr);
	key_env_close(so);
}

// A prefix compare takes exactly its bits, most significant first: a
// difference in bit k counts for a prefix longer than k and for no other.
KTEST(keyspd, prefixes_compare_their_bits_and_no_more)
{
	const uint8_t a[3] = {0xa5, 0x5a, 0x3c};
	for (u_int k = 0; k < 24; k++) {
		uint8_t b[3];
		memcpy(b, a, sizeof(b));
		b[k / 8] ^= (uint8_t)(0x80 >> (k % 8));
		for (u_int bits = 0; bits <= 24; bits++)
			KT_EXPECT_EQ(key_bbcmp(a, b, bits), bits <= k ? 1 : 0);
	}
	KT_EXPECT_EQ(key_bbcmp(nullptr, nullptr, 8), 1);
	KT_EXPECT_EQ(key_bbcmp(a, nullptr, 0), 0);
}

namespace {

struct sockaddr_in
v4(uint32_t a, uint16_t port = 0)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof(s));
	s.sin_len = sizeof(s);
	s.sin_family = AF_INET;
	s.sin_addr.s_addr = htonl(a);
	s.sin_port = htons(port);
	return s;
}

// An inbound ipsec policy from src/prefs to dst: a transport request
// first when lead, then one tunnel request per pair of end points.
uint32_t
add_tunnel(struct socket *so, uint32_t src, uint8_t prefs, uint32_t dst, bool lead,
    const uint32_t (*ends)[2], int nends)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0, 3, 4);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, src, prefs);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, dst, 32);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_INBOUND);
	if (lead)
		km_request(&k, IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	for (int i = 0; i < nends; i++)
		km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_REQUIRE, 0,
		    ends[i][0], ends[i][1]);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	if (!key_env_reply(so, &r))
		return 0;
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	return r.has_policy ? r.pol.sadb_x_policy_id : 0;
}

} // namespace

// A decapsulated packet's inbound tunnel policy: the first tunnel request
// must cover the inner addresses, a later one must start where the one
// before it ended, and the request found must end at the outer addresses.
KTEST(keyspd, a_tunnel_policy_is_found_by_outer_and_inner_addresses)
{
	struct socket *so = open_one();
	constexpr uint32_t G1 = 0xc0000201, G2 = 0xc0000202, G3 = 0xc0000203, G4 = 0xc0000204,
	    G5 = 0xc0000205, G6 = 0xc0000206;
	const uint32_t one[][2] = {{G1, G2}};
	const uint32_t chain[][2] = {{G3, G4}, {G5, G6}};
	const uint32_t id1 = add_tunnel(so, NET, 8, B, false, one, 1);
	const uint32_t id2 = add_tunnel(so, 0x0c000000, 8, B, true, chain, 2);
	KT_ASSERT(id1 != 0 && id2 != 0);
	struct case_ {
		uint32_t os, od, is, id;
		uint32_t want;	// 0: none
	};
	const case_ cases[] = {
	    {G1, G2, 0x0a000005, B, id1},
	    {G1, G6, 0x0a000005, B, 0},	// another outer end
	    {G1, G2, 0x0b000005, B, 0},	// inner source outside the selector
	    {G1, G2, 0x0a000005, A, 0},	// inner destination outside it
	    {G3, G4, 0x0c000001, B, id2},	// the first tunnel request
	    {G5, G6, G3, G4, id2},		// the later one, nested in the first
	    {G5, G6, 0x0c000001, B, 0},	// the later one without the first
	    {G3, G4, G3, G4, 0},
	};
	for (const case_ &c : cases) {
		const struct sockaddr_in os = v4(c.os), od = v4(c.od), is = v4(c.is, 1000),
		    id = v4(c.id, 2000);
		struct secpolicy *sp = KEY_GETTUNNEL((const struct sockaddr *)&os,
		    (const struct sockaddr *)&od, (const struct sockaddr *)&is,
		    (const struct sockaddr *)&id);
		KT_EXPECT_EQ(sp != nullptr ? sp->id : 0u, c.want);
		if (sp != nullptr) {
			KT_EXPECT_EQ(sp->refcnt, 2u);
			KEY_FREESP(&sp);
		}
	}
	// Inner addresses of two families match nothing.
	struct sockaddr_in6 i6;
	memset(&i6, 0, sizeof(i6));
	i6.sin6_len = sizeof(i6);
	i6.sin6_family = AF_INET6;
	const struct sockaddr_in os = v4(G1), od = v4(G2), is = v4(0x0a000005);
	KT_EXPECT(KEY_GETTUNNEL((const struct sockaddr *)&os, (const struct sockaddr *)&od,
	    (const struct sockaddr *)&is, (const struct sockaddr *)&i6) == nullptr);
	key_env_close(so);
}

// A socket's own policies: entrust and bypass ones are not counted, an
// ipsec one loses its hold and goes with the last one.
KTEST(keyspd, a_sockets_policy_hold_counts_only_for_ipsec)
{
	key_env_boot();
	const uint16_t kinds[] = {IPSEC_POLICY_ENTRUST, IPSEC_POLICY_BYPASS, IPSEC_POLICY_IPSEC};
	for (uint16_t kind : kinds) {
		struct secpolicy *sp = KEY_NEWSP();
		KT_ASSERT(sp != nullptr);
		sp->policy = kind;
		sp->refcnt = 2;
		struct secpolicy *held = sp;
		key_freesp_so(&held);
		const bool counted = kind == IPSEC_POLICY_IPSEC;
		KT_EXPECT_EQ(sp->refcnt, counted ? 1u : 2u);
		KT_EXPECT(held == sp);
		if (counted) {
			key_freesp_so(&held);
			KT_EXPECT(held == nullptr);
		} else {
			sp->refcnt = 1;
			KEY_FREESP(&sp);
		}
	}
	KT_EXPECT_EQ(key_checktunnelsanity(nullptr, AF_INET, nullptr, nullptr), 1);
}

// Two addresses are the same for the key tables when family, length,
// address and (for IPv6) scope agree, and the ports too when asked; an
// address of the wrong length for its family is never the same.
KTEST(keyspd, addresses_compare_by_family_length_address_scope_and_port)
{
	struct sockaddr_in a4;
	memset(&a4, 0, sizeof(a4));
	a4.sin_len = sizeof(a4);
	a4.sin_family = AF_INET;
	a4.sin_addr.s_addr = htonl(0x0a000001);
	a4.sin_port = htons(500);
	struct sockaddr_in6 a6;
	memset(&a6, 0, sizeof(a6));
	a6.sin6_len = sizeof(a6);
	a6.sin6_family = AF_INET6;
	a6.sin6_addr.s6_addr[0] = 0xfd;
	a6.sin6_addr.s6_addr[15] = 1;
	a6.sin6_port = htons(500);
	a6.sin6_scope_id = 2;
	enum { SAME, LEN, FAMILY, ADDR_FIRST, ADDR_LAST, PORT, SCOPE, SHORT };
	const struct {
		int change;
		int port;
		int v4, v6;	// the answers
	} cases[] = {
		{SAME, 0, 0, 0}, {SAME, 1, 0, 0}, {PORT, 0, 0, 0}, {PORT, 1, 1, 1},
		{ADDR_FIRST, 0, 1, 1}, {ADDR_LAST, 0, 1, 1}, {SCOPE, 0, 0, 1}, {FAMILY, 0, 1, 1},
		{LEN, 0, 1, 1}, {SHORT, 0, 1, 1},
	};
	for (const auto &c : cases) {
		struct sockaddr_in b4 = a4, x4 = a4;
		struct sockaddr_in6 b6 = a6, x6 = a6;
		switch (c.change) {
		case LEN:
			b4.sin_len--;
			b6.sin6_len--;
			break;
		case FAMILY:
			b4.sin_family = AF_INET6;
			b6.sin6_family = AF_INET;
			break;
		case ADDR_FIRST:
			((uint8_t *)&b4.sin_addr)[0] ^= 0x80;
			b6.sin6_addr.s6_addr[0] ^= 0x80;
			break;
		case ADDR_LAST:
			((uint8_t *)&b4.sin_addr)[3] ^= 0x01;
			b6.sin6_addr.s6_addr[15] ^= 0x01;
			break;
		case PORT:
			b4.sin_port = htons(501);
			b6.sin6_port = htons(501);
			break;
		case SCOPE:
			b6.sin6_scope_id = 3;
			break;
		case SHORT:
			// Both of a length their family does not have.
			x4.sin_len = b4.sin_len = 8;
			x6.sin6_len = b6.sin6_len = 24;
			break;
		}
		KT_EXPECT_EQ(key_sockaddrcmp((const struct sockaddr *)&x4, (const struct sockaddr *)&b4,
		    c.port), c.v4);
		KT_EXPECT_EQ(key_sockaddrcmp((const struct sockaddr *)&x6, (const struct sockaddr *)&b6,
		    c.port), c.v6);
	}
}

// A tunnel request's two end addresses, each by its own length: at most
// an address record long each, together within the request; an IPv6
// pair that fills the request exactly is taken and kept byte for byte.
KTEST(keyspd, tunnel_request_addresses_within_their_lengths)
{
	struct socket *so = open_one();
	const struct {
		uint16_t reqlen;
		uint8_t slen, dlen;
		int error;
	} cases[] = {
		{8 + 56, 28, 28, 0}, {8 + 56, 29, 28, EINVAL}, {8 + 56, 28, 29, EINVAL},
		{8 + 48, 28, 28, EINVAL}, {8 + 64, 28, 28, 0},
	};
	uint32_t next = 0x0a000010;
	for (const auto &c : cases) {
		struct keymsg k;
		km_hdr(&k, SADB_X_SPDADD, 0, 3, 4);
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, next, 32, 255, 0);
		km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32, 255);
		next++;
		km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
		uint8_t *r = k.b + k.n;
		memset(r, 0, c.reqlen);
		struct sadb_x_ipsecrequest x;
		memset(&x, 0, sizeof(x));
		x.sadb_x_ipsecrequest_len = c.reqlen;
		x.sadb_x_ipsecrequest_proto = IPSEC_PROTO_ESP;
		x.sadb_x_ipsecrequest_mode = IPSEC_MODE_TUNNEL;
		x.sadb_x_ipsecrequest_level = IPSEC_LEVEL_REQUIRE;
		memcpy(r, &x, sizeof(x));
		struct sockaddr_in6 ends[2];
		memset(ends, 0, sizeof(ends));
		for (int i = 0; i < 2; i++) {
			ends[i].sin6_family = AF_INET6;
			ends[i].sin6_addr.s6_addr[0] = 0x20;
			ends[i].sin6_addr.s6_addr[1] = 0x01;
			ends[i].sin6_addr.s6_addr[15] = (uint8_t)(i + 1);
		}
		ends[0].sin6_len = c.slen;
		ends[1].sin6_len = c.dlen;
		memcpy(r + 8, &ends[0], sizeof(ends[0]));
		memcpy(r + 8 + c.slen, &ends[1], sizeof(ends[1]));
		// The second record's length byte as the kernel finds it.
		r[8 + c.slen] = c.dlen;
		k.n += c.reqlen;
		const int before = count(IPSEC_DIR_OUTBOUND);
		KT_ASSERT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
		struct keyreply rep;
		KT_ASSERT(key_env_reply(so, &rep));
		KT_EXPECT_EQ(rep.hdr.sadb_msg_errno, c.error);
		KT_EXPECT_EQ(count(IPSEC_DIR_OUTBOUND), before + (c.error == 0 ? 1 : 0));
		if (c.error != 0)
			continue;
		struct secpolicy *sp = TAILQ_LAST(&sptree[IPSEC_DIR_OUTBOUND], sptree_head);
		KT_ASSERT(sp != nullptr && sp->requests != nullptr);
		const struct secasindex *s = &sp->requests->saidx;
		KT_EXPECT_EQ(s->src.sin6.sin6_len, 28);
		KT_EXPECT_EQ(s->dst.sin6.sin6_len, 28);
		KT_EXPECT_EQ(s->src.sin6.sin6_addr.s6_addr[15], 1);
		KT_EXPECT_EQ(s->dst.sin6.sin6_addr.s6_addr[15], 2);
		KT_EXPECT_EQ(s->mode, (uint8_t)IPSEC_MODE_TUNNEL);
	}
	key_env_close(so);
}

// A policy dump is counted once toward the daemon, with the bytes of all
// the messages it sends.
KTEST(keyspd, a_dump_counts_once_with_all_its_bytes)
{
	struct socket *so = open_one();
	pol one, two;
	two.dst = 0x0a000003;
	KT_EXPECT_EQ(send_pol(so, one), 0);
	KT_EXPECT_EQ(send_pol(so, two), 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDDUMP, 0, 0, 9);
	const size_t dlen = km_finish(&k);
	const uint64_t total = key_env_stat(PFKEY_STAT_IN_TOTAL);
	const uint64_t bytes = key_env_stat(PFKEY_STAT_IN_BYTES);
	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	KT_EXPECT_EQ(key_env_pending(so), 2);
	uint64_t got = 0;
	for (int i = 0; i < 2; i++) {
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDDUMP);
		got += (uint64_t)r.len;
	}
	KT_EXPECT(got > 0);
	KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_IN_TOTAL) - total, 1u);
	KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_IN_BYTES) - bytes, got);
	key_env_close(so);
}

// An add's answer carries the message's own extensions in a set order,
// the header, the policy with its new id, the hard lifetime when there is
// one, the source and the destination, whatever order they came in; the
// policy keeps the lifetime's add and use times.
KTEST(keyspd, an_adds_answer_in_its_order_with_the_lifetime)
{
	struct socket *so = open_one();
	for (int with_lifetime = 0; with_lifetime < 2; with_lifetime++) {
		struct keymsg k;
		km_hdr(&k, SADB_X_SPDADD, 0, 3, 4);
		const size_t life_at = k.n;
		if (with_lifetime)
			km_lifetime(&k, SADB_EXT_LIFETIME_HARD, 100 + with_lifetime, 50);
		const size_t dst_at = k.n;
		km_addr4(&k, SADB_EXT_ADDRESS_DST, B + (uint32_t)with_lifetime, 32);
		const size_t src_at = k.n;
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
		const size_t pol_at = k.n;
		km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND);
		const size_t len = km_finish(&k);
		uint8_t want[512];
		size_t n = 0;
		auto put = [&](size_t from, size_t bytes) {
			memcpy(want + n, k.b + from, bytes);
			n += bytes;
		};
		put(0, 16);
		put(pol_at, len - pol_at);
		if (with_lifetime)
			put(life_at, dst_at - life_at);
		put(src_at, pol_at - src_at);
		put(dst_at, src_at - dst_at);
		KT_ASSERT_EQ(n, len);
		KT_ASSERT_EQ(key_env_send(so, k.b, len), 0);
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
		KT_ASSERT(r.has_policy);
		KT_EXPECT(r.pol.sadb_x_policy_id != 0);
		const uint32_t id = r.pol.sadb_x_policy_id;
		memcpy(want + 16 + 8, &id, 4);
		KT_EXPECT_EQ(r.len, (int)n);
		for (size_t i = 0; i < n && i < (size_t)r.len; i++)
			if (r.raw[i] != want[i]) {
				ktest_fail_values(__FILE__, __LINE__, "first byte that differs", (long long)i,
				    r.raw[i]);
				break;
			}
		struct secpolicy *sp = TAILQ_LAST(&sptree[IPSEC_DIR_OUTBOUND], sptree_head);
		KT_ASSERT(sp != nullptr);
		KT_EXPECT_EQ(sp->id, id);
		KT_EXPECT_EQ(sp->lifetime, with_lifetime ? 101u : 0u);
		KT_EXPECT_EQ(sp->valid_time, with_lifetime ? 50u : 0u);
	}
	key_env_close(so);
}
