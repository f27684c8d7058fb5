// Lifetimes on the virtual clock: the key timer run at chosen uptimes,
// what registered daemons hear; and the asks for SAs the outbound choice
// makes, throttled per index.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

constexpr uint32_t A = 0x0a000001, B = 0x0a000002;

int
test_init(struct secasvar *sav, const struct xformsw *xsp)
{
	sav->tdb_xform = xsp;
	return 0;
}

int
test_zeroize(struct secasvar *)
{
	return 0;
}

struct xformsw test_esp = {XF_ESP, XFT_CONF, "test ESP", test_init, test_zeroize, nullptr, nullptr,
    nullptr};

// The daemon (registered for ESP) and the socket that writes requests.
struct socket *daemon_so, *admin;

void
setup(void)
{
	key_env_boot();
	xform_register(&test_esp);
	KT_EXPECT_EQ(key_env_open(&daemon_so), 0);
	KT_EXPECT_EQ(key_env_open(&admin), 0);
	struct keymsg k;
	km_hdr(&k, SADB_REGISTER, SADB_SATYPE_ESP);
	KT_EXPECT_EQ(key_env_send(daemon_so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_EXPECT(key_env_reply(daemon_so, &r));
}

void
run_at(uint64_t t)
{
	time_uptime = (time_t)t;
	key_timehandler(nullptr);
}

int
add_esp(uint32_t spi, uint64_t soft_add, uint64_t hard_add, uint64_t soft_bytes = 0,
    uint8_t type = SADB_ADD, bool lifetimes = true, uint64_t hard_bytes = 0)
{
	struct keymsg k;
	km_hdr(&k, type, SADB_SATYPE_ESP, 0, 1);
	if (type != SADB_GETSPI) {
		km_sa(&k, spi);
		((struct sadb_sa *)(k.b + 16))->sadb_sa_encrypt = 12;
	}
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
	if (type != SADB_GETSPI) {
		uint8_t key[24] = {};
		((struct sadb_key *)key)->sadb_key_len = 3;
		((struct sadb_key *)key)->sadb_key_exttype = SADB_EXT_KEY_ENCRYPT;
		((struct sadb_key *)key)->sadb_key_bits = 128;
		km_raw(&k, key, sizeof(key));
	}
	if (lifetimes) {
		km_lifetime(&k, SADB_EXT_LIFETIME_HARD, hard_add, 0);
		km_lifetime(&k, SADB_EXT_LIFETIME_SOFT, soft_add, 0);
		if (soft_bytes != 0)
			((struct sadb_lifetime *)(k.b + k.n - 32))->sadb_lifetime_bytes = soft_bytes;
		if (hard_bytes != 0)
			((struct sadb_lifetime *)(k.b + k.n - 64))->sadb_lifetime_bytes = hard_bytes;
	}
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	struct keyreply r;
	if (!key_env_reply(admin, &r))
		return -1;
	// A registered daemon hears of additions too; those are not notices.
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	return r.hdr.sadb_msg_errno;
}

struct secasvar *
lookup(uint32_t spi)
{
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin.sin_len = sizeof(dst.sin);
	dst.sin.sin_family = AF_INET;
	dst.sin.sin_addr.s_addr = htonl(B);
	return KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(spi), 0, 0);
}

struct secasvar *
first_sa(void)
{
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	for (auto &l : sah->sa_lists)
		if (!LIST_EMPTY(&l))
			return LIST_FIRST(&l);
	return nullptr;
}

void
traffic(uint32_t spi, int bytes)
{
	struct secasvar *sav = lookup(spi);
	KT_ASSERT(sav != nullptr);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_pkthdr.len = bytes;
	key_sa_recordxfer(sav, m);
	m_freem(m);
	KEY_FREESAV(&sav);
}

// Message types the daemon received since the last call.
int
notices(uint8_t *types, int max)
{
	int n = 0;
	struct keyreply r;
	while (key_env_pending(daemon_so) > 0 && key_env_reply(daemon_so, &r))
		if (n < max)
			types[n++] = r.hdr.sadb_msg_type;
	return n;
}

} // namespace

KTEST(keytimer, a_larval_sa_goes_after_the_larval_lifetime)
{
	setup();
	KT_EXPECT_EQ(add_esp(0, 0, 0, 0, SADB_GETSPI, false), 0);
	KT_EXPECT(first_sa() != nullptr);
	run_at(1030);
	KT_EXPECT(first_sa() != nullptr);
	run_at(1031);
	KT_EXPECT(first_sa() == nullptr);
	uint8_t t[4];
	KT_EXPECT_EQ(notices(t, 4), 0);
}

// Soft 10, hard 20: with traffic dying at 11 with one notice, dead at 21;
// without traffic dead at 11 and silent.
KTEST(keytimer, soft_and_hard_lifetimes_by_time)
{
	setup();
	KT_EXPECT_EQ(add_esp(0x1000, 10, 20), 0);
	KT_EXPECT_EQ(add_esp(0x1001, 10, 20), 0);
	traffic(0x1000, 100);
	run_at(1010);
	uint8_t t[4];
	KT_EXPECT_EQ(notices(t, 4), 0);
	run_at(1011);
	KT_EXPECT_EQ(notices(t, 4), 1);
	KT_EXPECT_EQ(t[0], SADB_EXPIRE);
	struct secasvar *used = lookup(0x1000);
	KT_ASSERT(used != nullptr);
	KT_EXPECT_EQ(used->state, SADB_SASTATE_DYING);
	KEY_FREESAV(&used);
	KT_EXPECT(lookup(0x1001) == nullptr);
	run_at(1020);
	KT_EXPECT((used = lookup(0x1000)) != nullptr);
	if (used != nullptr)
		KEY_FREESAV(&used);
	run_at(1021);
	KT_EXPECT(lookup(0x1000) == nullptr);
	KT_EXPECT_EQ(notices(t, 4), 0);
	KT_EXPECT(first_sa() == nullptr);
}

// A hard limit without a soft one applies to a mature SA.
KTEST(keytimer, a_hard_only_sa_dies)
{
	setup();
	KT_EXPECT_EQ(add_esp(0x1000, 0, 20), 0);
	run_at(1020);
	struct secasvar *sav = lookup(0x1000);
	KT_ASSERT(sav != nullptr);
	KEY_FREESAV(&sav);
	run_at(1021);
	KT_EXPECT(lookup(0x1000) == nullptr);
	uint8_t t[4];
	KT_EXPECT_EQ(notices(t, 4), 0);
}

KTEST(keytimer, soft_bytes_only_above_the_limit)
{
	setup();
	KT_EXPECT_EQ(add_esp(0x1000, 0, 0, 1000), 0);
	traffic(0x1000, 1000);
	run_at(1001);
	uint8_t t[4];
	KT_EXPECT_EQ(notices(t, 4), 0);
	traffic(0x1000, 1);
	run_at(1002);
	KT_EXPECT_EQ(notices(t, 4), 1);
	KT_EXPECT_EQ(t[0], SADB_EXPIRE);
}

// A hard byte limit: an SA dies silently once its traffic passes the
// limit, not when it reaches it; mature without a soft limit, or dying
// after its soft one.
KTEST(keytimer, hard_bytes_only_above_the_limit)
{
	setup();
	KT_EXPECT_EQ(add_esp(0x2000, 0, 0, 0, SADB_ADD, true, 1000), 0);
	KT_EXPECT_EQ(add_esp(0x2001, 0, 0, 500, SADB_ADD, true, 1000), 0);
	traffic(0x2000, 1000);
	traffic(0x2001, 501);
	run_at(1001);
	uint8_t t[4];
	KT_EXPECT_EQ(notices(t, 4), 1);
	KT_EXPECT_EQ(t[0], SADB_EXPIRE);
	traffic(0x2001, 499);
	run_at(1002);
	KT_EXPECT_EQ(notices(t, 4), 0);
	const struct {
		uint32_t spi;
		uint8_t state;
	} alive[] = {{0x2000, SADB_SASTATE_MATURE}, {0x2001, SADB_SASTATE_DYING}};
	for (const auto &a : alive) {
		struct secasvar *sav = lookup(a.spi);
		KT_ASSERT(sav != nullptr);
		KT_EXPECT_EQ(sav->state, a.state);
		KEY_FREESAV(&sav);
		traffic(a.spi, 1);
	}
	run_at(1003);
	KT_EXPECT(lookup(0x2000) == nullptr);
	KT_EXPECT(lookup(0x2001) == nullptr);
	KT_EXPECT_EQ(notices(t, 4), 0);
	KT_EXPECT(first_sa() == nullptr);
}

KTEST(keytimer, a_policy_expires_and_leaves_a_run_later)
{
	setup();
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
	km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND);
	km_lifetime(&k, SADB_EXT_LIFETIME_HARD, 60, 0);
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	uint8_t t[4];
	notices(t, 4);
	struct secpolicyindex pkt;
	memset(&pkt, 0, sizeof(pkt));
	pkt.src.sin.sin_len = pkt.dst.sin.sin_len = sizeof(struct sockaddr_in);
	pkt.src.sin.sin_family = pkt.dst.sin.sin_family = AF_INET;
	pkt.src.sin.sin_addr.s_addr = htonl(A);
	pkt.dst.sin.sin_addr.s_addr = htonl(B);
	pkt.ul_proto = IPPROTO_UDP;
	run_at(1060);
	struct secpolicy *sp = KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND);
	KT_ASSERT(sp != nullptr);
	KEY_FREESP(&sp);
	KT_EXPECT_EQ(notices(t, 4), 0);
	run_at(1061);
	KT_EXPECT_EQ(notices(t, 4), 1);
	KT_EXPECT_EQ(t[0], SADB_X_SPDEXPIRE);
	KT_EXPECT(KEY_ALLOCSP(&pkt, IPSEC_DIR_OUTBOUND) == nullptr);
	KT_EXPECT(!TAILQ_EMPTY(&sptree[IPSEC_DIR_OUTBOUND]));
	run_at(1062);
	KT_EXPECT(TAILQ_EMPTY(&sptree[IPSEC_DIR_OUTBOUND]));
}

// Outbound requests without an SA ask the daemons, once per index and
// then again after eleven suppressed asks; the entry lives 20 seconds.
KTEST(keytimer, acquire_is_throttled_per_index)
{
	setup();
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, 0);
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	uint8_t t[16];
	notices(t, 16);
	struct secpolicy *sp = TAILQ_FIRST(&sptree[IPSEC_DIR_OUTBOUND]);
	KT_ASSERT(sp != nullptr);
	struct ipsecrequest *req = sp->requests, *use = req->next;
	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.proto = IPSEC_PROTO_ESP;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	saidx.src = sp->index.src;
	saidx.dst = sp->index.dst;

	int acquires = 0, first_ask = -1, second_ask = -1;
	for (int i = 0; i < 13; i++) {
		time_uptime = 1000 + i;
		KT_EXPECT_EQ(key_checkrequest(req, &saidx), ENOENT);
		const int n = notices(t, 16);
		if (n == 1 && t[0] == SADB_ACQUIRE) {
			acquires++;
			if (first_ask < 0)
				first_ask = i;
			else
				second_ask = i;
		}
	}
	KT_EXPECT_EQ(acquires, 2);
	KT_EXPECT_EQ(first_ask, 0);
	KT_EXPECT_EQ(second_ask, 12);
	// A use-level request goes on without an SA.
	KT_EXPECT_EQ(key_checkrequest(use, &saidx), 0);
	KT_EXPECT(use->sav == nullptr);
	notices(t, 16);

	// The entry is gone 20 seconds after it was created; the next ask
	// goes out at once.
	run_at(1021);
	KT_EXPECT(LIST_EMPTY(&acqtree));
	KT_EXPECT_EQ(key_checkrequest(req, &saidx), ENOENT);
	KT_EXPECT_EQ(notices(t, 16), 1);

	// A daemon's header-only ACQUIRE restarts the entry: it outlives
	// its first 20 seconds.
	struct acquire_entry *acq = LIST_FIRST(&acqtree);
	KT_ASSERT(acq != nullptr);
	km_hdr(&k, SADB_ACQUIRE, SADB_SATYPE_ESP, acq->seq);
	time_uptime = 1035;
	KT_EXPECT_EQ(key_env_send(daemon_so, k.b, km_finish(&k)), 0);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	run_at(1045);
	KT_EXPECT(!LIST_EMPTY(&acqtree));
	run_at(1056);
	KT_EXPECT(LIST_EMPTY(&acqtree));

	// With an SA the request takes it.
	KT_EXPECT_EQ(add_esp(0x1000, 0, 0, 0, SADB_ADD, false), 0);
	KT_EXPECT_EQ(key_checkrequest(req, &saidx), 0);
	KT_ASSERT(req->sav != nullptr);
	KT_EXPECT_EQ(ntohl(req->sav->spi), 0x1000u);
}

// An ipsec policy without requests (a set-index) asks the daemons for
// one, throttled as SA asks are: the first packet and the thirteenth.
KTEST(keytimer, a_policy_without_requests_asks_for_one)
{
	setup();
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDSETIDX, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	uint8_t t[4];
	notices(t, 4);
	int asks[3] = {-1, -1, -1}, nasks = 0;
	for (int i = 0; i < 13; i++) {
		time_uptime = 1000 + i;
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0, 28);
		p[0] = 0x45;
		p[9] = IPPROTO_UDP;
		const uint32_t s = htonl(A), d = htonl(B);
		memcpy(p + 12, &s, 4);
		memcpy(p + 16, &d, 4);
		m->m_len = m->m_pkthdr.len = 28;
		int error = -1;
		struct secpolicy *sp = ipsec4_checkpolicy(m, IPSEC_DIR_OUTBOUND, 0, &error, nullptr);
		KT_EXPECT_EQ(error, 0);
		KT_EXPECT(sp != nullptr);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		m_freem(m);
		while (key_env_pending(daemon_so) > 0) {
			KT_ASSERT(key_env_reply(daemon_so, &r));
			KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_X_SPDACQUIRE);
			KT_EXPECT_EQ(r.len, 16);
			if (nasks < 3)
				asks[nasks] = i;
			nasks++;
		}
	}
	KT_EXPECT_EQ(nasks, 2);
	KT_EXPECT_EQ(asks[0], 0);
	KT_EXPECT_EQ(asks[1], 12);
}

// Two mature SAs for one request: the newer wins and the older is retired
// with a DELETE notice, unless older SAs are preferred or it has no add
// time.
KTEST(keytimer, the_outbound_choice_prefers_new_or_old_sas)
{
	setup();
	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.proto = IPSEC_PROTO_ESP;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	union sockaddr_union *ends[] = {&saidx.src, &saidx.dst};
	for (union sockaddr_union *u : ends) {
		u->sin.sin_len = sizeof(u->sin);
		u->sin.sin_family = AF_INET;
	}
	saidx.src.sin.sin_addr.s_addr = htonl(A);
	saidx.dst.sin.sin_addr.s_addr = htonl(B);
	struct case_ {
		int prefer_old;
		time_t older_added;
		uint32_t chosen;
		int deletes;
	};
	// An SA added at time 0 is never retired.
	const case_ cases[] = {{1, 1000, 0x1000, 0}, {0, 1000, 0x1001, 1}, {0, 0, 0x1001, 0}};
	for (const case_ &c : cases) {
		time_uptime = c.older_added;
		KT_EXPECT_EQ(add_esp(0x1000, 0, 0, 0, SADB_ADD, false), 0);
		time_uptime = 1005;
		KT_EXPECT_EQ(add_esp(0x1001, 0, 0, 0, SADB_ADD, false), 0);
		key_prefered_oldsa = c.prefer_old;
		struct secashead *sah = LIST_FIRST(&sahtree);
		KT_ASSERT(sah != nullptr);
		struct secasvar *sav = key_do_allocsa_policy(sah);
		KT_ASSERT(sav != nullptr);
		KT_EXPECT_EQ(ntohl(sav->spi), c.chosen);
		KEY_FREESAV(&sav);
		uint8_t t[4];
		const int n = notices(t, 4);
		KT_EXPECT_EQ(n, c.deletes);
		if (n > 0)
			KT_EXPECT_EQ(t[0], SADB_DELETE);
		struct keymsg k;
		km_hdr(&k, SADB_FLUSH, 0);
		KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
		struct keyreply r;
		KT_EXPECT(key_env_reply(admin, &r));
		notices(t, 4);
		run_at(1006);
	}
}

// A closed registered socket leaves every list: later asks reach only the
// daemons still open. Proposals pair every cipher with every MAC when
// asked to.
KTEST(keytimer, acquire_goes_to_open_daemons_with_proposals)
{
	setup();
	struct socket *second = nullptr;
	KT_ASSERT_EQ(key_env_open(&second), 0);
	struct keymsg k;
	km_hdr(&k, SADB_REGISTER, SADB_SATYPE_ESP);
	KT_EXPECT_EQ(key_env_send(second, k.b, km_finish(&k)), 0);
	struct keyreply r;
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	while (key_env_pending(second) > 0)
		(void)key_env_reply(second, &r);
	key_env_close(daemon_so);
	daemon_so = second;

	const struct sadb_alg auth[3] = {{2, 0, 128, 128, 0}, {3, 0, 160, 160, 0}, {7, 0, 256, 256, 0}};
	const struct sadb_alg enc[3] = {{12, 16, 128, 256, 0}, {3, 8, 192, 192, 0}, {7, 8, 40, 448, 0}};
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, auth, 3);
	key_alg_register(SADB_EXT_SUPPORTED_ENCRYPT, enc, 3);

	// esp_keymin 256 leaves out the 192-bit cipher; ciphers go by number,
	// MACs highest number first.
	struct pair {
		uint8_t encrypt, auth;
	};
	struct case_ {
		int esp_auth;
		uint32_t dst;
		int combs;
		pair pairs[6];
	};
	const case_ cases[] = {
	    {0, 0x0a000010, 2, {{7, 0}, {12, 0}}},
	    {1, 0x0a000011, 6, {{7, 7}, {7, 3}, {7, 2}, {12, 7}, {12, 3}, {12, 2}}},
	};
	for (const case_ &c : cases) {
		ipsec_esp_auth = c.esp_auth;
		struct secasindex saidx;
		memset(&saidx, 0, sizeof(saidx));
		saidx.proto = IPSEC_PROTO_ESP;
		saidx.mode = IPSEC_MODE_TRANSPORT;
		union sockaddr_union *ends[] = {&saidx.src, &saidx.dst};
		for (union sockaddr_union *u : ends) {
			u->sin.sin_len = sizeof(u->sin);
			u->sin.sin_family = AF_INET;
		}
		saidx.src.sin.sin_addr.s_addr = htonl(A);
		saidx.dst.sin.sin_addr.s_addr = htonl(c.dst);
		KT_EXPECT_EQ(key_acquire(&saidx, nullptr), 0);
		KT_ASSERT(key_env_reply(daemon_so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_ACQUIRE);
		KT_EXPECT_EQ(r.hdr.sadb_msg_satype, SADB_SATYPE_ESP);
		int found = -1;
		for (int off = 16; off + 8 <= r.len;) {
			struct sadb_ext e;
			memcpy(&e, r.raw + off, sizeof(e));
			if (e.sadb_ext_len == 0)
				break;
			if (e.sadb_ext_type == SADB_EXT_PROPOSAL) {
				found = (e.sadb_ext_len * 8 - 8) / 72;
				for (int i = 0; i < found && i < c.combs; i++) {
					struct sadb_comb comb;
					memcpy(&comb, r.raw + off + 8 + 72 * i, sizeof(comb));
					KT_EXPECT_EQ(comb.sadb_comb_encrypt, c.pairs[i].encrypt);
					KT_EXPECT_EQ(comb.sadb_comb_auth, c.pairs[i].auth);
					KT_EXPECT_EQ(comb.sadb_comb_encrypt_minbits, 256);
					KT_EXPECT_EQ(comb.sadb_comb_hard_addtime, 86400u);
					KT_EXPECT_EQ(comb.sadb_comb_soft_addtime, 69120u);
				}
			}
			off += e.sadb_ext_len * 8;
		}
		KT_EXPECT_EQ(found, c.combs);
		KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	}
	ipsec_esp_auth = 0;
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, nullptr, 0);
	key_alg_register(SADB_EXT_SUPPORTED_ENCRYPT, nullptr, 0);
}

// A compression index asks with one keyless combination per algorithm the
// compression transform knows (deflate only here).
KTEST(keytimer, an_ipcomp_acquire_proposes_its_compression_algorithms)
{
	setup();
	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.proto = IPSEC_PROTO_IPCOMP;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	union sockaddr_union *ends[] = {&saidx.src, &saidx.dst};
	for (union sockaddr_union *u : ends) {
		u->sin.sin_len = sizeof(u->sin);
		u->sin.sin_family = AF_INET;
	}
	saidx.src.sin.sin_addr.s_addr = htonl(A);
	saidx.dst.sin.sin_addr.s_addr = htonl(0x0a000012);
	KT_EXPECT_EQ(key_acquire(&saidx, nullptr), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(daemon_so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_ACQUIRE);
	KT_EXPECT_EQ(r.hdr.sadb_msg_satype, SADB_X_SATYPE_IPCOMP);
	int found = -1;
	for (int off = 16; off + 8 <= r.len;) {
		struct sadb_ext e;
		memcpy(&e, r.raw + off, sizeof(e));
		if (e.sadb_ext_len == 0)
			break;
		if (e.sadb_ext_type == SADB_EXT_PROPOSAL) {
			KT_EXPECT_EQ(r.raw[off + 4], 32);	// replay
			found = (e.sadb_ext_len * 8 - 8) / 72;
			struct sadb_comb comb;
			memcpy(&comb, r.raw + off + 8, sizeof(comb));
			KT_EXPECT_EQ(comb.sadb_comb_encrypt, 2);
			KT_EXPECT_EQ(comb.sadb_comb_auth, 0);
			KT_EXPECT_EQ(comb.sadb_comb_encrypt_minbits, 0);
			KT_EXPECT_EQ(comb.sadb_comb_encrypt_maxbits, 0);
			KT_EXPECT_EQ(comb.sadb_comb_hard_allocations, 1u);
			KT_EXPECT_EQ(comb.sadb_comb_hard_addtime, 86400u);
			KT_EXPECT_EQ(comb.sadb_comb_soft_addtime, 69120u);
			KT_EXPECT_EQ(comb.sadb_comb_soft_usetime, 28800u);
		}
		off += e.sadb_ext_len * 8;
	}
	KT_EXPECT_EQ(found, 1);
}

namespace {

// A message as the daemon must read it, built field by field in host
// order (the PF_KEY layout: 8-byte units, extensions in a row).
struct layout {
	uint8_t b[512];
	size_t n = 0;
	void u8(uint8_t v) { b[n++] = v; }
	void u16(uint16_t v) { memcpy(b + n, &v, 2); n += 2; }
	void u32(uint32_t v) { memcpy(b + n, &v, 4); n += 4; }
	void u64(uint64_t v) { memcpy(b + n, &v, 8); n += 8; }
	void hdr(uint8_t type, uint8_t satype, uint16_t reserved, uint32_t seq)
	{
		u8(2), u8(type), u8(0), u8(satype), u16(0), u16(reserved), u32(seq), u32(0);
	}
	// The length in 8-byte units, once the whole message is in.
	void finish() { const uint16_t l = (uint16_t)(n / 8); memcpy(b + 4, &l, 2); }
	void sa(uint32_t spi, uint8_t state, uint8_t encrypt)
	{
		u16(2), u16(1), u32(htonl(spi)), u8(0), u8(state), u8(0), u8(encrypt), u32(0);
	}
	void lifetime(uint16_t type, uint32_t allocs, uint64_t bytes, uint64_t add, uint64_t use)
	{
		u16(4), u16(type), u32(allocs), u64(bytes), u64(add), u64(use);
	}
	void addr4(uint16_t type, uint32_t a, uint8_t proto, uint8_t prefix)
	{
		u16(3), u16(type), u8(proto), u8(prefix), u16(0);
		u8(16), u8(2), u16(0), u32(htonl(a)), u32(0), u32(0);
	}
};

void
expect_message(const struct keyreply &r, const layout &want)
{
	KT_EXPECT_EQ(r.len, (int)want.n);
	for (size_t i = 0; i < want.n && i < (size_t)r.len; i++)
		if (r.raw[i] != want.b[i]) {
			KT_EXPECT_EQ(i, (size_t)~0);	// the first byte that differs
			KT_EXPECT_EQ(r.raw[i], want.b[i]);
			break;
		}
}

} // namespace

// What the daemons read, byte by byte: a soft expiry carries the SA, its
// mode and replay count, the current lifetime (on the wall clock) and the
// soft one, the addresses with the full prefix the kernel writes for 255.
KTEST(keytimer, a_soft_expiry_notice_laid_out_byte_by_byte)
{
	setup();
	time_uptime = 1000;
	KT_EXPECT_EQ(add_esp(0x1000, 10, 20), 0);
	time_uptime = 1004;
	traffic(0x1000, 100);
	traffic(0x1000, 20);
	run_at(1011);
	const uint64_t wall = (uint64_t)(time_second - time_uptime);
	struct keyreply r;
	KT_ASSERT(key_env_reply(daemon_so, &r));
	layout e;
	e.hdr(SADB_EXPIRE, SADB_SATYPE_ESP, 1, 0);
	e.sa(0x1000, SADB_SASTATE_DYING, 12);
	e.u16(2), e.u16(19), e.u8(0), e.u8(0), e.u16(0), e.u32(0), e.u32(0);
	e.lifetime(2, 2, 120, wall + 1000, wall + 1004);
	e.lifetime(4, 0, 0, 10, 0);
	e.addr4(5, A, 255, 32);
	e.addr4(6, B, 255, 32);
	e.finish();
	expect_message(r, e);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
}

// An SA retired by a newer one is named, dead, in a DELETE; a policy's
// expiry carries its lifetimes, selectors and the request with its ends.
KTEST(keytimer, retired_sa_and_policy_expiry_notices_laid_out_byte_by_byte)
{
	setup();
	time_uptime = 1000;
	KT_EXPECT_EQ(add_esp(0x1000, 0, 0, 0, SADB_ADD, false), 0);
	time_uptime = 1005;
	KT_EXPECT_EQ(add_esp(0x1001, 0, 0, 0, SADB_ADD, false), 0);
	key_prefered_oldsa = 0;
	struct secashead *sah = LIST_FIRST(&sahtree);
	KT_ASSERT(sah != nullptr);
	struct secasvar *sav = key_do_allocsa_policy(sah);
	KT_ASSERT(sav != nullptr);
	KT_EXPECT_EQ(ntohl(sav->spi), 0x1001u);
	KEY_FREESAV(&sav);
	struct keyreply r;
	KT_ASSERT(key_env_reply(daemon_so, &r));
	layout d;
	d.hdr(SADB_DELETE, SADB_SATYPE_ESP, 0, 0);
	d.addr4(5, A, 255, 32);
	d.addr4(6, B, 255, 32);
	d.sa(0x1000, SADB_SASTATE_DEAD, 12);
	d.finish();
	expect_message(r, d);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	struct keymsg k;
	km_hdr(&k, SADB_FLUSH, 0);
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	KT_EXPECT(key_env_reply(admin, &r));
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	// A policy through a tunnel of its own (reqid 7), hard lifetime 60 s
	// and valid for 90.
	constexpr uint32_t C = 0xc0000201, D = 0xc0000202;
	time_uptime = 2000;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 24, IPPROTO_UDP);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 16, IPPROTO_UDP);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPPROTO_ESP, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_UNIQUE, 7, C, D);
	km_lifetime(&k, SADB_EXT_LIFETIME_HARD, 60, 90);
	KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
	KT_EXPECT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	struct secpolicy *sp = TAILQ_FIRST(&sptree[IPSEC_DIR_OUTBOUND]);
	KT_ASSERT(sp != nullptr);
	const uint32_t id = sp->id;
	run_at(2060);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	run_at(2061);
	const uint64_t wall = (uint64_t)(time_second - time_uptime);
	KT_ASSERT(key_env_reply(daemon_so, &r));
	layout e;
	e.hdr(SADB_X_SPDEXPIRE, 0, 0, 0);
	e.lifetime(2, 0, 0, wall + 2000, wall + 2000);
	e.lifetime(3, 0, 0, 60, 90);
	e.addr4(5, A, IPPROTO_UDP, 24);
	e.addr4(6, B, IPPROTO_UDP, 16);
	e.u16(2 + 5), e.u16(18), e.u16(IPSEC_POLICY_IPSEC), e.u8(IPSEC_DIR_OUTBOUND), e.u8(0);
	e.u32(id), e.u32(0);
	e.u16(40), e.u16(IPPROTO_ESP), e.u8(IPSEC_MODE_TUNNEL), e.u8(IPSEC_LEVEL_UNIQUE), e.u16(7);
	e.u8(16), e.u8(2), e.u16(0), e.u32(htonl(C)), e.u32(0), e.u32(0);
	e.u8(16), e.u8(2), e.u16(0), e.u32(htonl(D)), e.u32(0), e.u32(0);
	e.finish();
	expect_message(r, e);
}

// GET's answer, byte by byte: the SA and its mode, the hard, soft and
// current lifetimes (the current on the wall clock), the addresses with
// the NAT-T ports in them, the key, and the NAT-T type, ports and fragment
// size an ADD gave.
KTEST(keytimer, a_get_answer_laid_out_byte_by_byte)
{
	setup();
	// With a fragment size, and without one: the default sends none.
	for (int with_frag = 1; with_frag >= 0; with_frag--) {
		time_uptime = 1000;
		struct keymsg k;
		km_hdr(&k, SADB_FLUSH, 0);
		KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
		struct keyreply r;
		while (key_env_pending(admin) > 0)
			(void)key_env_reply(admin, &r);
		km_hdr(&k, SADB_ADD, SADB_SATYPE_ESP, 0, 1);
		km_sa(&k, 0x1000);
		((struct sadb_sa *)(k.b + 16))->sadb_sa_encrypt = 12;
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
		km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
		uint8_t key[24] = {};
		((struct sadb_key *)key)->sadb_key_len = 3;
		((struct sadb_key *)key)->sadb_key_exttype = SADB_EXT_KEY_ENCRYPT;
		((struct sadb_key *)key)->sadb_key_bits = 128;
		for (int i = 8; i < 24; i++)
			key[i] = (uint8_t)(0xa0 + i);
		km_raw(&k, key, sizeof(key));
		km_lifetime(&k, SADB_EXT_LIFETIME_HARD, 20, 0);
		((struct sadb_lifetime *)(k.b + k.n - 32))->sadb_lifetime_bytes = 5000;
		km_lifetime(&k, SADB_EXT_LIFETIME_SOFT, 10, 0);
		((struct sadb_lifetime *)(k.b + k.n - 32))->sadb_lifetime_bytes = 4000;
		const uint16_t type[4] = {1, SADB_X_EXT_NAT_T_TYPE, 2, 0};
		const uint16_t sport[4] = {1, SADB_X_EXT_NAT_T_SPORT, htons(4500), 0};
		const uint16_t dport[4] = {1, SADB_X_EXT_NAT_T_DPORT, htons(4501), 0};
		const uint16_t frag[4] = {1, SADB_X_EXT_NAT_T_FRAG, 1200, 0};
		km_raw(&k, type, 8);
		km_raw(&k, sport, 8);
		km_raw(&k, dport, 8);
		if (with_frag)
			km_raw(&k, frag, 8);
		KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
		KT_ASSERT(key_env_reply(admin, &r));
		KT_ASSERT_EQ(r.hdr.sadb_msg_errno, 0);
		while (key_env_pending(daemon_so) > 0)
			(void)key_env_reply(daemon_so, &r);
		time_uptime = 1004;
		struct secasvar *sav = first_sa();
		KT_ASSERT(sav != nullptr);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_pkthdr.len = 100;
		key_sa_recordxfer(sav, m);
		m_freem(m);
		km_hdr(&k, SADB_GET, SADB_SATYPE_ESP, 7, 9);
		km_sa(&k, 0x1000);
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, A, 32);
		km_addr4(&k, SADB_EXT_ADDRESS_DST, B, 32);
		KT_EXPECT_EQ(key_env_send(admin, k.b, km_finish(&k)), 0);
		KT_ASSERT(key_env_reply(admin, &r));
		const uint64_t wall = (uint64_t)(time_second - time_uptime);
		layout e;
		e.hdr(SADB_GET, SADB_SATYPE_ESP, (uint16_t)sav->refcnt, 7);
		const uint32_t pid = 9;
		memcpy(e.b + 12, &pid, 4);
		e.sa(0x1000, SADB_SASTATE_MATURE, 12);
		e.u16(2), e.u16(19), e.u8(0), e.u8(0), e.u16(0), e.u32(0), e.u32(0);
		e.lifetime(3, 0, 5000, 20, 0);
		e.lifetime(4, 0, 4000, 10, 0);
		e.lifetime(2, 1, 100, wall + 1000, wall + 1004);
		const size_t src_at = e.n;
		e.addr4(5, A, 255, 32);
		const size_t dst_at = e.n;
		e.addr4(6, B, 255, 32);
		const uint16_t p1 = htons(4500), p2 = htons(4501);
		memcpy(e.b + src_at + 8 + 2, &p1, 2);
		memcpy(e.b + dst_at + 8 + 2, &p2, 2);
		for (uint8_t b : key)
			e.u8(b);
		e.u16(1), e.u16(20), e.u8(2), e.u8(0), e.u16(0);
		e.u16(1), e.u16(21), e.u16(htons(4500)), e.u16(0);
		e.u16(1), e.u16(22), e.u16(htons(4501)), e.u16(0);
		if (with_frag)
			e.u16(1), e.u16(25), e.u16(1200), e.u16(0);
		e.finish();
		expect_message(r, e);
	}
}

// A registered daemon hears a notice while its queue holds no more than
// the registered limit, and not once the queue is past it.
KTEST(keytimer, registered_notices_stop_past_the_queue_limit)
{
	setup();
	const int saved = key_registered_sb_max;
	time_uptime = 1000;
	KT_EXPECT_EQ(add_esp(0x1000, 10, 20), 0);
	KT_EXPECT_EQ(add_esp(0x1001, 11, 20), 0);
	KT_EXPECT_EQ(add_esp(0x1002, 12, 20), 0);
	traffic(0x1000, 10);
	traffic(0x1001, 10);
	traffic(0x1002, 10);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	// An empty queue at a limit of 0: heard.
	key_registered_sb_max = 0;
	run_at(1011);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 1);
	// A queue at the limit: heard.
	key_registered_sb_max = (int)daemon_so->so_rcv.sb_cc;
	run_at(1012);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 2);
	// One byte past it: not.
	key_registered_sb_max = (int)daemon_so->so_rcv.sb_cc - 1;
	run_at(1013);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 2);
	key_registered_sb_max = saved;
}

// An AH ask as the daemons read it: the policy that asked, then one
// combination per MAC at or above the key minimum, highest number first,
// each with the lifetimes a daemon starts from. Numbers the list does not
// know (4 here) are never offered.
KTEST(keytimer, an_ah_acquire_laid_out_byte_by_byte)
{
	setup();
	const struct sadb_alg auth[6] = {{2, 0, 128, 128, 0}, {3, 0, 160, 160, 0}, {4, 0, 256, 256, 0},
	    {5, 0, 256, 256, 0}, {6, 0, 384, 384, 0}, {7, 0, 512, 512, 0}};
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, auth, 6);
	struct secpolicy sp;
	memset(&sp, 0, sizeof(sp));
	sp.policy = IPSEC_POLICY_IPSEC;
	sp.index.dir = IPSEC_DIR_OUTBOUND;
	sp.id = 0x01020304;
	struct {
		int keymin;
		uint32_t dst;
		bool with_sp;
		int n;
		uint8_t ids[5];
	} cases[] = {
	    {128, 0x0a000020, true, 5, {7, 6, 5, 3, 2}},
	    {129, 0x0a000021, false, 4, {7, 6, 5, 3}},
	    {384, 0x0a000022, true, 2, {7, 6}},
	    {385, 0x0a000023, false, 1, {7}},
	};
	const int saved = ipsec_ah_keymin;
	uint32_t last_seq = 0;
	for (const auto &c : cases) {
		ipsec_ah_keymin = c.keymin;
		struct secasindex saidx;
		memset(&saidx, 0, sizeof(saidx));
		saidx.proto = IPSEC_PROTO_AH;
		saidx.mode = IPSEC_MODE_TRANSPORT;
		union sockaddr_union *ends[] = {&saidx.src, &saidx.dst};
		for (union sockaddr_union *u : ends) {
			u->sin.sin_len = sizeof(u->sin);
			u->sin.sin_family = AF_INET;
		}
		saidx.src.sin.sin_addr.s_addr = htonl(A);
		saidx.dst.sin.sin_addr.s_addr = htonl(c.dst);
		KT_EXPECT_EQ(key_acquire(&saidx, c.with_sp ? &sp : nullptr), 0);
		struct keyreply r;
		KT_ASSERT(key_env_reply(daemon_so, &r));
		// Each new index takes the next sequence number.
		if (last_seq != 0)
			KT_EXPECT_EQ(r.hdr.sadb_msg_seq, last_seq + 1);
		last_seq = r.hdr.sadb_msg_seq;
		layout e;
		e.hdr(SADB_ACQUIRE, SADB_SATYPE_AH, 0, r.hdr.sadb_msg_seq);
		e.addr4(5, A, 255, 32);
		e.addr4(6, c.dst, 255, 32);
		if (c.with_sp)
			e.u16(2), e.u16(18), e.u16(IPSEC_POLICY_IPSEC), e.u8(IPSEC_DIR_OUTBOUND), e.u8(0),
			    e.u32(0x01020304), e.u32(0);
		e.u16((uint16_t)(1 + 9 * c.n)), e.u16(13), e.u8(32), e.u8(0), e.u8(0), e.u8(0);
		for (int i = 0; i < c.n; i++) {
			const struct sadb_alg *a = nullptr;
			for (const auto &x : auth)
				if (x.sadb_alg_id == c.ids[i])
					a = &x;
			e.u8(c.ids[i]), e.u8(0), e.u16(0), e.u16(a->sadb_alg_minbits),
			    e.u16(a->sadb_alg_maxbits), e.u16(0), e.u16(0), e.u32(0);
			e.u32(1), e.u32(1), e.u64(0), e.u64(0), e.u64(69120), e.u64(86400), e.u64(28800),
			    e.u64(0);
		}
		e.finish();
		expect_message(r, e);
		KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	}
	// Above every MAC's key length the ask goes without a proposal.
	ipsec_ah_keymin = 513;
	struct secasindex saidx;
	memset(&saidx, 0, sizeof(saidx));
	saidx.proto = IPSEC_PROTO_AH;
	saidx.mode = IPSEC_MODE_TRANSPORT;
	saidx.src.sin.sin_len = saidx.dst.sin.sin_len = sizeof(saidx.src.sin);
	saidx.src.sin.sin_family = saidx.dst.sin.sin_family = AF_INET;
	saidx.src.sin.sin_addr.s_addr = htonl(A);
	saidx.dst.sin.sin_addr.s_addr = htonl(0x0a000024);
	KT_EXPECT_EQ(key_acquire(&saidx, nullptr), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(daemon_so, &r));
	layout e;
	e.hdr(SADB_ACQUIRE, SADB_SATYPE_AH, 0, r.hdr.sadb_msg_seq);
	e.addr4(5, A, 255, 32);
	e.addr4(6, 0x0a000024, 255, 32);
	e.finish();
	expect_message(r, e);
	ipsec_ah_keymin = saved;
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, nullptr, 0);
}

// Each no-wait allocation of an ACQUIRE failed in turn: the entry, the
// header, an address or the policy part refuses the ask with ENOBUFS and
// sends nothing; the proposal's alone sends the ask without one; then the
// send's own steps (refused, or lost on the way to the daemon's socket).
KTEST(keytimer, an_acquire_that_cannot_be_built_sends_nothing)
{
	setup();
	const struct sadb_alg auth[1] = {{3, 0, 160, 160, 0}};
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, auth, 1);
	struct secpolicy sp;
	memset(&sp, 0, sizeof(sp));
	sp.policy = IPSEC_POLICY_IPSEC;
	sp.index.dir = IPSEC_DIR_OUTBOUND;
	sp.id = 7;
	// What each failed allocation did: R refused, B sent without a
	// proposal, L lost on the way to the daemon.
	char seen[24] = {};
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 20);
		struct secasindex saidx;
		memset(&saidx, 0, sizeof(saidx));
		saidx.proto = IPSEC_PROTO_AH;
		saidx.mode = IPSEC_MODE_TRANSPORT;
		saidx.src.sin.sin_len = saidx.dst.sin.sin_len = sizeof(saidx.src.sin);
		saidx.src.sin.sin_family = saidx.dst.sin.sin_family = AF_INET;
		saidx.src.sin.sin_addr.s_addr = htonl(A);
		saidx.dst.sin.sin_addr.s_addr = htonl(0x0a000040 + nth);
		ktest_allocfail_nth(nth);
		const int error = key_acquire(&saidx, &sp);
		const u_int failed = ktest_allocfail_off();
		struct keyreply r;
		const bool got = key_env_reply(daemon_so, &r);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_ASSERT(got);
			KT_EXPECT_EQ(r.hdr.sadb_msg_len * 8, 80 + 8 + 8 + 64);
			break;
		}
		if (error == ENOBUFS && !got)
			seen[nth - 1] = 'R';
		else if (error == 0 && got && r.hdr.sadb_msg_len * 8 == 80)
			seen[nth - 1] = 'B';
		else if (error == 0 && !got)
			seen[nth - 1] = 'L';
		else
			seen[nth - 1] = '?';
	}
	KT_EXPECT_STREQ(seen, "RRRRRBRL");
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	key_alg_register(SADB_EXT_SUPPORTED_AUTH, nullptr, 0);
}

// A daemon's own ACQUIRE with addresses and a proposal: refused without the
// proposal (EINVAL) or when an SA for the index is there (EEXIST); taken,
// the registered daemons hear the kernel's ask for the index, then the
// daemon's message as it was written, which the sender has back too.
KTEST(keytimer, a_daemons_acquire_is_refused_or_passed_on_to_the_registered)
{
	setup();
	struct keyreply r;
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	auto acquire = [](struct keymsg *k, uint32_t dst, bool prop, bool combs = true) {
		km_hdr(k, SADB_ACQUIRE, SADB_SATYPE_ESP, 77, 9);
		km_addr4(k, SADB_EXT_ADDRESS_SRC, A, 32);
		km_addr4(k, SADB_EXT_ADDRESS_DST, dst, 32);
		if (prop) {
			uint8_t p[8 + 72] = {};
			p[0] = 10;
			p[2] = SADB_EXT_PROPOSAL;
			p[4] = 32;
			p[8] = 2;
			p[9] = 12;
			if (!combs)
				p[0] = 1;
			km_raw(k, p, combs ? sizeof(p) : 8);
		}
		return km_finish(k);
	};
	struct keymsg k;
	// Without the proposal.
	KT_ASSERT_EQ(key_env_send(admin, k.b, acquire(&k, 0x0a000030, false)), 0);
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EINVAL);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	// An SA for A -> B exists.
	KT_ASSERT_EQ(add_esp(0x3000, 0, 0, 0, SADB_ADD, false), 0);
	KT_ASSERT_EQ(key_env_send(admin, k.b, acquire(&k, B, true)), 0);
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EEXIST);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 0);
	// Taken: the kernel's ask, then the daemon's own message.
	const size_t len = acquire(&k, 0x0a000031, true);
	KT_ASSERT_EQ(key_env_send(admin, k.b, len), 0);
	// The sender has its message back as the registered do.
	KT_ASSERT_EQ(key_env_pending(admin), 1);
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.len, (int)len);
	KT_EXPECT_EQ(memcmp(r.raw, k.b, len), 0);
	KT_ASSERT_EQ(key_env_pending(daemon_so), 2);
	KT_ASSERT(key_env_reply(daemon_so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_ACQUIRE);
	KT_EXPECT_EQ(r.hdr.sadb_msg_pid, 0u);
	KT_EXPECT(r.hdr.sadb_msg_seq != 77u);
	struct sockaddr_in dst;
	memcpy(&dst, r.raw + 16 + 24 + 8, sizeof(dst));
	KT_EXPECT_EQ(ntohl(dst.sin_addr.s_addr), 0x0a000031u);
	KT_ASSERT(key_env_reply(daemon_so, &r));
	KT_EXPECT_EQ(r.len, (int)len);
	KT_EXPECT_EQ(memcmp(r.raw, k.b, len), 0);
	// A proposal of its header alone will do.
	KT_ASSERT_EQ(key_env_send(admin, k.b, acquire(&k, 0x0a000032, true, false)), 0);
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_EXPECT_EQ(key_env_pending(daemon_so), 2);
	while (key_env_pending(daemon_so) > 0)
		(void)key_env_reply(daemon_so, &r);
	// The same index again within the block count is not asked twice.
	KT_ASSERT_EQ(key_env_send(admin, k.b, acquire(&k, 0x0a000031, true)), 0);
	KT_ASSERT(key_env_reply(admin, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_ASSERT_EQ(key_env_pending(daemon_so), 1);
	KT_ASSERT(key_env_reply(daemon_so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_seq, 77u);
}
