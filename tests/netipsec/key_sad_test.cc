// SA messages as a daemon sees them: which ADDs mature, GETSPI and UPDATE
// from the same daemon, DELETE, GET, FLUSH and DUMP; and the inbound
// lookup the packet paths use.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netipsec/key.h"
#include "netipsec/keysock.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"

namespace {

constexpr uint32_t A = 0x0a000001, B = 0x0a000002;

int zeroized, inits;

int
test_init(struct secasvar *sav, const struct xformsw *xsp)
{
	inits++;
	sav->tdb_xform = xsp;
	if (xsp->xf_type == XF_IPCOMP)
		sav->comp_alg = sav->enc_alg;
	return 0;
}

int
test_zeroize(struct secasvar *)
{
	zeroized++;
	return 0;
}

struct xformsw test_xforms[3] = {
    {XF_AH, XFT_AUTH, "test AH", test_init, test_zeroize, nullptr, nullptr, nullptr},
    {XF_ESP, XFT_CONF | XFT_AUTH, "test ESP", test_init, test_zeroize, nullptr, nullptr, nullptr},
    {XF_IPCOMP, XFT_COMP, "test IPcomp", test_init, test_zeroize, nullptr, nullptr, nullptr},
};

struct socket *
open_one(void)
{
	key_env_boot();
	static bool registered;
	if (!registered) {
		registered = true;
		for (auto &x : test_xforms)
			xform_register(&x);
	}
	struct socket *so = nullptr;
	KT_EXPECT_EQ(key_env_open(&so), 0);
	return so;
}

struct sa {
	uint8_t type = SADB_ADD;
	uint8_t satype = SADB_SATYPE_ESP;
	uint32_t spi = 0x1000;
	uint8_t auth = 2;
	uint8_t enc = 12;
	uint32_t flags = 0;
	bool enc_key = true, auth_key = true;
	bool hard = false, soft = false;
	uint32_t pid = 500;
	uint32_t seq = 0;
	uint32_t dst = B;
	bool with_sa = true;
	// GETSPI range; min > max: none, unless sent as it is
	uint32_t min = 1, max = 0;
	bool range = false;
	// An SA2 extension with this request id when set.
	bool with_sa2 = false;
	uint32_t reqid = 0;
	// Identity extensions: their types, 0 for none.
	uint16_t ident_src = 0, ident_dst = 0;
};

void
add_key(struct keymsg *k, uint16_t exttype, uint8_t fill, int bytes)
{
	uint8_t ext[8 + 32];
	memset(ext, 0, sizeof(ext));
	struct sadb_key *key = (struct sadb_key *)ext;
	key->sadb_key_len = (uint16_t)((8 + bytes) / 8);
	key->sadb_key_exttype = exttype;
	key->sadb_key_bits = (uint16_t)(bytes * 8);
	memset(ext + 8, fill, bytes);
	km_raw(k, ext, 8 + bytes);
}

size_t
build(struct keymsg *k, const sa &s)
{
	km_hdr(k, s.type, s.satype, s.seq, s.pid);
	if (s.with_sa) {
		km_sa(k, s.spi);
		struct sadb_sa *p = (struct sadb_sa *)(k->b + 16);
		p->sadb_sa_replay = 4;
		p->sadb_sa_auth = s.auth;
		p->sadb_sa_encrypt = s.enc;
		p->sadb_sa_flags = s.flags;
	}
	km_addr4(k, SADB_EXT_ADDRESS_SRC, A, 32);
	km_addr4(k, SADB_EXT_ADDRESS_DST, s.dst, 32);
	if (s.auth_key)
		add_key(k, SADB_EXT_KEY_AUTH, 0xaa, 16);
	if (s.enc_key)
		add_key(k, SADB_EXT_KEY_ENCRYPT, 0xee, 16);
	if (s.hard)
		km_lifetime(k, SADB_EXT_LIFETIME_HARD, 20, 0);
	if (s.soft)
		km_lifetime(k, SADB_EXT_LIFETIME_SOFT, 10, 0);
	if (s.min <= s.max || s.range) {
		struct sadb_spirange r = {2, SADB_EXT_SPIRANGE, s.min, s.max, 0};
		km_raw(k, &r, sizeof(r));
	}
	if (s.with_sa2) {
		struct sadb_x_sa2 x = {2, SADB_X_EXT_SA2, IPSEC_MODE_TRANSPORT, 0, 0, 0, s.reqid};
		km_raw(k, &x, sizeof(x));
	}
	const struct {
		uint16_t exttype, type;
	} idents[] = {{SADB_EXT_IDENTITY_SRC, s.ident_src}, {SADB_EXT_IDENTITY_DST, s.ident_dst}};
	for (const auto &i : idents)
		if (i.type != 0) {
			struct sadb_ident id = {2, i.exttype, i.type, 0, 7};
			km_raw(k, &id, sizeof(id));
		}
	return km_finish(k);
}

int
send_sa(struct socket *so, const sa &s, struct keyreply *r = nullptr)
{
	struct keymsg k;
	const int error = key_env_send(so, k.b, build(&k, s));
	if (error)
		return -error;
	struct keyreply mine;
	if (r == nullptr)
		r = &mine;
	if (!key_env_reply(so, r))
		return -1000;
	return r->hdr.sadb_msg_errno;
}

int
count_sas(uint8_t state)
{
	int n = 0;
	struct secashead *sah;
	LIST_FOREACH(sah, &sahtree, link)
	{
		struct secasvar *sav;
		LIST_FOREACH(sav, &sah->sa_lists[state], link)
			n++;
	}
	return n;
}

// The SPI of a reply's SA extension.
uint32_t
reply_spi(const struct keyreply &r)
{
	struct sadb_sa p;
	memcpy(&p, r.raw + 16, sizeof(p));
	return ntohl(p.sadb_sa_spi);
}

} // namespace

// With the debug switch on, a refusal names its reason on the console.
KTEST(keysad, adds_mature_only_with_sound_values)
{
	struct socket *so = open_one();
	struct case_ {
		const char *what;
		sa s;
		int error;
		const char *said; // the console's lines
	};
	sa ok, spi200, ah_enc, hard_only, cpi_big, cpi_raw, old_deriv, no_enc_key, ah_deriv, comp_auth,
	    comp_key;
	spi200.spi = 200;
	ah_enc.satype = SADB_SATYPE_AH;
	ah_enc.enc_key = false;
	ah_enc.spi = 0x2000;
	hard_only.hard = true;
	hard_only.spi = 0x3000;
	cpi_big.satype = SADB_X_SATYPE_IPCOMP;
	cpi_big.spi = 0x12345;
	cpi_big.auth = 0;
	cpi_big.auth_key = cpi_big.enc_key = false;
	cpi_raw = cpi_big;
	cpi_raw.flags = SADB_X_EXT_RAWCPI;
	old_deriv.flags = SADB_X_EXT_OLD | SADB_X_EXT_DERIV;
	old_deriv.spi = 0x4000;
	no_enc_key.enc_key = false;
	no_enc_key.spi = 0x5000;
	ah_deriv = ah_enc;
	ah_deriv.enc = 0;
	ah_deriv.flags = SADB_X_EXT_DERIV;
	comp_auth = cpi_raw;
	comp_auth.auth = 2;
	comp_key = cpi_raw;
	comp_key.enc_key = true;	// IPcomp takes no key bytes
	const case_ cases[] = {
	    {"ESP SPI 200", spi200, EINVAL, "key_mature: illegal range of SPI 200.\n"},
	    {"AH with an encryption algorithm", ah_enc, EINVAL,
	     "key_mature: protocol and algorithm mismated.\n"},
	    {"hard lifetime alone", hard_only, EINVAL, "key_add: invalid message is passed.\n"},
	    {"IPcomp CPI 0x12345", cpi_big, EINVAL, "key_mature: invalid cpi for IPComp.\n"},
	    {"old ESP with derived IV", old_deriv, EINVAL,
	     "key_mature: invalid flag (derived) given to old-esp.\n"},
	    {"ESP without its key", no_enc_key, EINVAL, "key_add: invalid message is passed.\n"},
	    {"AH with a derived IV", ah_deriv, EINVAL,
	     "key_mature: invalid flag (derived) given to AH SA.\n"},
	    {"IPcomp with an authentication algorithm", comp_auth, EINVAL,
	     "key_mature: protocol and algorithm mismated.\n"},
	    {"IPcomp with key bytes", comp_key, EINVAL, "key_setsatval: invalid key_enc value.\n"},
	    {"ESP", ok, 0, ""},
	    {"the same ESP again", ok, EEXIST, "key_add: SA already exists.\n"},
	    {"IPcomp CPI 0x12345 raw", cpi_raw, 0, ""},
	};
	void (*saved)(int) = v_putc;
	ipsec_debug = 1;
	for (const case_ &c : cases) {
		ktest_console_capture();
		const int got = send_sa(so, c.s);
		v_putc = saved;
		KT_EXPECT_EQ(got, c.error);
		KT_EXPECT_STREQ(ktest_console_captured(), c.said);
		if (got != c.error)
			printf("case %s: %d\n", c.what, got);
	}
	ipsec_debug = 0;
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_MATURE), 2);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 0);
	key_env_close(so);
}

// GETSPI makes a larval SA; only the daemon that asked may complete it.
KTEST(keysad, getspi_then_update_from_the_same_daemon)
{
	struct socket *so = open_one();
	sa get;
	get.type = SADB_GETSPI;
	get.with_sa = false;
	get.auth_key = get.enc_key = false;
	get.min = get.max = 0x4242;
	get.seq = 17;
	struct keyreply r;
	KT_EXPECT_EQ(send_sa(so, get, &r), 0);
	KT_EXPECT_EQ(reply_spi(r), 0x4242u);
	KT_EXPECT_EQ(r.hdr.sadb_msg_seq, 17u);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 1);
	// A larval SA carries no traffic: the packet paths do not find it.
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin.sin_len = sizeof(dst.sin);
	dst.sin.sin_family = AF_INET;
	dst.sin.sin_addr.s_addr = htonl(B);
	KT_EXPECT(KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(0x4242), 0, 0) == nullptr);

	sa upd;
	upd.type = SADB_UPDATE;
	upd.spi = 0x4242;
	upd.pid = 501;
	KT_EXPECT_EQ(send_sa(so, upd), EINVAL);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 1);
	upd.pid = 500;
	KT_EXPECT_EQ(send_sa(so, upd, &r), 0);
	KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_UPDATE);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_MATURE), 1);
	struct secasvar *sav = KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(0x4242), 0, 0);
	KT_EXPECT(sav != nullptr);
	if (sav != nullptr)
		KEY_FREESAV(&sav);
	// The reply leaves the keys out.
	KT_EXPECT_EQ(r.len, 16 + 16 + 24 + 24);
	key_env_close(so);
}

// An UPDATE is refused unless it names the larval SA by its index, SPI and
// daemon; a refusal of the values themselves removes the SA it named.
KTEST(keysad, update_refusals_by_index_spi_daemon_and_values)
{
	struct socket *so = open_one();
	sa get;
	get.type = SADB_GETSPI;
	get.with_sa = false;
	get.auth_key = get.enc_key = false;
	get.min = get.max = 0x4343;
	KT_ASSERT_EQ(send_sa(so, get), 0);
	sa other_dst, other_spi, other_pid, bad_flags, no_key, ok;
	sa *const all[] = {&other_dst, &other_spi, &other_pid, &bad_flags, &no_key, &ok};
	for (sa *u : all) {
		u->type = SADB_UPDATE;
		u->spi = 0x4343;
	}
	other_dst.dst = 0x0a000003;
	other_spi.spi = 0x4344;
	other_pid.pid = 499;
	bad_flags.flags = SADB_X_EXT_OLD | SADB_X_EXT_DERIV;
	no_key.enc_key = false;
	const struct {
		const char *what;
		sa s;
		int error;
		int larval, mature;
		const char *said;
	} cases[] = {
	    {"another destination", other_dst, ENOENT, 1, 0, "key_update: no SA index found.\n"},
	    {"another SPI", other_spi, EINVAL, 1, 0, "key_update: no such a SA found (spi:17220)\n"},
	    {"another daemon", other_pid, EINVAL, 1, 0, "key_update: pid mismatched (DB:500 param:499)\n"},
	    {"without its key", no_key, EINVAL, 1, 0, "key_update: invalid message is passed.\n"},
	    {"old ESP with derived IV", bad_flags, EINVAL, 0, 0,
	     "key_mature: invalid flag (derived) given to old-esp.\n"},
	    {"the SA it removed", ok, EINVAL, 0, 0, "key_update: no such a SA found (spi:17219)\n"},
	};
	void (*saved)(int) = v_putc;
	ipsec_debug = 1;
	for (const auto &c : cases) {
		ktest_console_capture();
		const int got = send_sa(so, c.s);
		v_putc = saved;
		if (got != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.what, got, c.error);
		KT_EXPECT_STREQ(ktest_console_captured(), c.said);
		KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), c.larval);
		KT_EXPECT_EQ(count_sas(SADB_SASTATE_MATURE), c.mature);
	}
	ipsec_debug = 0;
	// A fresh larval SA takes the UPDATE and matures.
	KT_ASSERT_EQ(send_sa(so, get), 0);
	KT_EXPECT_EQ(send_sa(so, ok), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_MATURE), 1);
	key_env_close(so);
}

KTEST(keysad, getspi_ranges_and_taken_spis)
{
	struct socket *so = open_one();
	// An SA toward this host (::1) holds SPI 0x1234.
	struct keymsg k;
	km_hdr(&k, SADB_ADD, SADB_SATYPE_ESP, 0, 500);
	km_sa(&k, 0x1234);
	uint8_t src6[8 + 32], dst6[8 + 32];
	memset(src6, 0, sizeof(src6));
	memset(dst6, 0, sizeof(dst6));
	for (int i = 0; i < 2; i++) {
		uint8_t *e = i == 0 ? src6 : dst6;
		struct sadb_address *ad = (struct sadb_address *)e;
		ad->sadb_address_len = 5;
		ad->sadb_address_exttype = i == 0 ? SADB_EXT_ADDRESS_SRC : SADB_EXT_ADDRESS_DST;
		ad->sadb_address_proto = 255;
		ad->sadb_address_prefixlen = 128;
		struct sockaddr_in6 *sin6 = (struct sockaddr_in6 *)(e + 8);
		sin6->sin6_len = sizeof(*sin6);
		sin6->sin6_family = AF_INET6;
		sin6->sin6_addr.s6_addr[15] = i == 0 ? 2 : 1;
		km_raw(&k, e, sizeof(src6));
	}
	add_key(&k, SADB_EXT_KEY_ENCRYPT, 0xee, 16);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);

	// GETSPI for the same destination with range 0x1234..0x1234: taken.
	km_hdr(&k, SADB_GETSPI, SADB_SATYPE_ESP, 0, 500);
	km_raw(&k, src6, sizeof(src6));
	km_raw(&k, dst6, sizeof(dst6));
	struct sadb_spirange range = {2, SADB_EXT_SPIRANGE, 0x1234, 0x1234, 0};
	km_raw(&k, &range, sizeof(range));
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EINVAL);

	// IPcomp without a range: a CPI from 256 to 0xffff.
	for (int i = 0; i < 8; i++) {
		sa get;
		get.type = SADB_GETSPI;
		get.satype = SADB_X_SATYPE_IPCOMP;
		get.with_sa = false;
		get.auth_key = get.enc_key = false;
		KT_EXPECT_EQ(send_sa(so, get, &r), 0);
		const uint32_t cpi = reply_spi(r);
		KT_EXPECT(cpi >= 256 && cpi <= 0xffff);
	}
	key_env_close(so);
}

KTEST(keysad, delete_get_dump_and_flush)
{
	struct socket *so = open_one();
	struct keymsg k;
	km_hdr(&k, SADB_DUMP, SADB_SATYPE_ESP, 0, 9);
	const size_t dlen = km_finish(&k);
	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, ENOENT);

	sa one, two, larval;
	two.spi = 0x1001;
	KT_EXPECT_EQ(send_sa(so, one), 0);
	KT_EXPECT_EQ(send_sa(so, two), 0);
	larval.type = SADB_GETSPI;
	larval.with_sa = larval.auth_key = larval.enc_key = false;
	KT_EXPECT_EQ(send_sa(so, larval), 0);

	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	KT_EXPECT_EQ(key_env_pending(so), 3);
	const uint32_t seqs[] = {2, 1, 0};
	for (uint32_t seq : seqs) {
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_DUMP);
		KT_EXPECT_EQ(r.hdr.sadb_msg_seq, seq);
		KT_EXPECT_EQ(r.hdr.sadb_msg_pid, 9u);
		KT_EXPECT_EQ(r.len, r.hdr.sadb_msg_len * 8);
	}

	// GET carries the keys.
	sa get = one;
	get.type = SADB_GET;
	get.auth_key = get.enc_key = false;
	KT_EXPECT_EQ(send_sa(so, get, &r), 0);
	bool saw_enc = false;
	for (int off = 16; off < r.len;) {
		struct sadb_ext e;
		memcpy(&e, r.raw + off, sizeof(e));
		if (e.sadb_ext_type == SADB_EXT_KEY_ENCRYPT) {
			saw_enc = true;
			KT_EXPECT_EQ(r.raw[off + 8], 0xee);
		}
		off += e.sadb_ext_len * 8;
	}
	KT_EXPECT(saw_enc);

	// DELETE without an SA extension leaves the larval SA.
	sa del;
	del.type = SADB_DELETE;
	del.with_sa = del.auth_key = del.enc_key = false;
	KT_EXPECT_EQ(send_sa(so, del), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_MATURE), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 1);
	KT_EXPECT_EQ(send_sa(so, get), ENOENT);

	km_hdr(&k, SADB_FLUSH, 0);
	KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	KT_EXPECT_EQ(r.len, 16);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), 0);
	key_env_close(so);
}

KTEST(keysad, inbound_lookup_by_destination_protocol_and_spi)
{
	struct socket *so = open_one();
	sa esp, comp;
	comp.satype = SADB_X_SATYPE_IPCOMP;
	comp.spi = 300;
	comp.auth = 0;
	comp.enc = 2;
	comp.auth_key = comp.enc_key = false;
	KT_EXPECT_EQ(send_sa(so, esp), 0);
	KT_EXPECT_EQ(send_sa(so, comp), 0);

	struct case_ {
		u_int proto;
		uint32_t spi;
		uint32_t dst;
		bool found;
	};
	const case_ cases[] = {
	    {IPSEC_PROTO_ESP, 0x1000, B, true},
	    {IPSEC_PROTO_ESP, 0x1001, B, false},
	    {IPSEC_PROTO_ESP, 0x1000, A, false},
	    {IPSEC_PROTO_AH, 0x1000, B, false},
	    // A CPI below 256 names the algorithm.
	    {IPSEC_PROTO_IPCOMP, 2, B, true},
	    {IPSEC_PROTO_IPCOMP, 3, B, false},
	    {IPSEC_PROTO_IPCOMP, 300, B, true},
	    {IPSEC_PROTO_IPCOMP, 301, B, false},
	};
	for (const case_ &c : cases) {
		union sockaddr_union dst;
		memset(&dst, 0, sizeof(dst));
		dst.sin.sin_len = sizeof(dst.sin);
		dst.sin.sin_family = AF_INET;
		dst.sin.sin_addr.s_addr = htonl(c.dst);
		struct secasvar *sav = KEY_ALLOCSA(&dst, c.proto, htonl(c.spi), 0, 0);
		KT_EXPECT_EQ(sav != nullptr, c.found);
		if (sav != nullptr) {
			KT_EXPECT_EQ(sav->refcnt, 2u);
			KEY_FREESAV(&sav);
		}
	}
	// A held SA outlives its deletion and is freed with the last holder.
	union sockaddr_union dst;
	memset(&dst, 0, sizeof(dst));
	dst.sin.sin_len = sizeof(dst.sin);
	dst.sin.sin_family = AF_INET;
	dst.sin.sin_addr.s_addr = htonl(B);
	struct secasvar *sav = KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(0x1000), 0, 0);
	KT_ASSERT(sav != nullptr);
	sa del = esp;
	del.type = SADB_DELETE;
	del.auth_key = del.enc_key = false;
	KT_EXPECT_EQ(send_sa(so, del), 0);
	KT_EXPECT_EQ(sav->state, SADB_SASTATE_DEAD);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_DEAD), 1);
	KT_EXPECT(KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(0x1000), 0, 0) == nullptr);
	const int before = zeroized;
	KEY_FREESAV(&sav);
	KT_EXPECT_EQ(zeroized, before + 1);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_DEAD), 0);
	key_env_close(so);
}

// A daemon's NAT-traversal mapping needs its three extensions and gets no
// answer; without them it is refused.
KTEST(keysad, nat_mappings_are_checked_and_not_answered)
{
	struct socket *so = open_one();
	struct case_ {
		bool complete;
		int pending;
		uint16_t extra;		// an optional extension, 0 none
	};
	const case_ cases[] = {{true, 0, 0}, {false, 1, 0}, {true, 0, SADB_X_EXT_NAT_T_OAI},
	    {true, 0, SADB_X_EXT_NAT_T_FRAG}};
	for (const case_ &c : cases) {
		struct keymsg k;
		km_hdr(&k, SADB_X_NAT_T_NEW_MAPPING, SADB_SATYPE_ESP);
		const uint16_t type[4] = {1, SADB_X_EXT_NAT_T_TYPE, 1, 0};
		const uint16_t sport[4] = {1, SADB_X_EXT_NAT_T_SPORT, htons(4500), 0};
		const uint16_t dport[4] = {1, SADB_X_EXT_NAT_T_DPORT, htons(4500), 0};
		km_raw(&k, type, sizeof(type));
		km_raw(&k, sport, sizeof(sport));
		if (c.complete)
			km_raw(&k, dport, sizeof(dport));
		// The fragment size fills the 8 bytes an optional one needs.
		if (c.extra == SADB_X_EXT_NAT_T_FRAG) {
			const uint16_t x[4] = {1, c.extra, 1200, 0};
			km_raw(&k, x, sizeof(x));
		} else if (c.extra != 0)
			km_addr4(&k, c.extra, 0x0a000009, 32);
		KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
		KT_EXPECT_EQ(key_env_pending(so), c.pending);
		if (c.pending != 0) {
			struct keyreply r;
			KT_ASSERT(key_env_reply(so, &r));
			KT_EXPECT_EQ(r.hdr.sadb_msg_errno, EINVAL);
		}
	}
	key_env_close(so);
}

// An SA keeps the transform it has; only one without gets a registered
// transform's init.
KTEST(keysad, xform_init_leaves_an_sa_that_has_a_transform)
{
	struct socket *so = open_one();
	struct secasvar sav;
	memset(&sav, 0, sizeof(sav));
	sav.tdb_xform = &test_xforms[1];
	const int before = inits;
	KT_EXPECT_EQ(xform_init(&sav, XF_AH), 0);
	KT_EXPECT(sav.tdb_xform == &test_xforms[1]);
	KT_EXPECT_EQ(inits, before);
	sav.tdb_xform = nullptr;
	KT_EXPECT_EQ(xform_init(&sav, XF_AH), 0);
	KT_EXPECT(sav.tdb_xform == &test_xforms[0]);
	KT_EXPECT_EQ(inits, before + 1);
	sav.tdb_xform = nullptr;
	KT_EXPECT_EQ(xform_init(&sav, 99), EINVAL);
	KT_EXPECT(sav.tdb_xform == nullptr);
	key_env_close(so);
}

// An SA's request id keeps the low sixteen bits of the SA2 extension's; an
// identity needs both ends, of one type.
KTEST(keysad, the_request_id_and_the_identities_of_an_add)
{
	struct socket *so = open_one();
	struct case_ {
		uint32_t reqid;
		uint16_t ident_src, ident_dst;
		int error;
		uint32_t kept;
	};
	const case_ cases[] = {
	    {0x1235, 0, 0, 0, 0x1235}, {0xffff, 0, 0, 0, 0xffff}, {0x10001, 0, 0, 0, 1},
	    // Identities of two kinds (2 and 3), or of one end only.
	    {0x2fffe, 0, 0, 0, 0xfffe}, {7, 2, 0, EINVAL, 0}, {7, 0, 2, EINVAL, 0},
	    {7, 2, 3, EINVAL, 0}, {9, 2, 2, 0, 9},
	};
	uint32_t spi = 0x6000;
	for (const case_ &c : cases) {
		sa s;
		s.spi = ++spi;
		s.with_sa2 = true;
		s.reqid = c.reqid;
		s.ident_src = c.ident_src;
		s.ident_dst = c.ident_dst;
		KT_EXPECT_EQ(send_sa(so, s), c.error);
		union sockaddr_union dst;
		memset(&dst, 0, sizeof(dst));
		dst.sin.sin_len = sizeof(dst.sin);
		dst.sin.sin_family = AF_INET;
		dst.sin.sin_addr.s_addr = htonl(B);
		struct secasvar *sav = KEY_ALLOCSA(&dst, IPSEC_PROTO_ESP, htonl(spi), 0, 0);
		KT_EXPECT_EQ(sav != nullptr, c.error == 0);
		if (sav == nullptr)
			continue;
		KT_EXPECT_EQ(sav->sah->saidx.reqid, c.kept);
		KEY_FREESAV(&sav);
		// GET gives the request id back in its SA2 extension.
		sa get = s;
		get.type = SADB_GET;
		get.auth_key = get.enc_key = false;
		get.with_sa2 = false;
		get.ident_src = get.ident_dst = 0;
		struct keyreply r;
		KT_EXPECT_EQ(send_sa(so, get, &r), 0);
		bool saw = false;
		for (int off = 16; off + 8 <= r.len;) {
			struct sadb_ext e;
			memcpy(&e, r.raw + off, sizeof(e));
			if (e.sadb_ext_len == 0)
				break;
			if (e.sadb_ext_type == SADB_X_EXT_SA2) {
				struct sadb_x_sa2 x;
				memcpy(&x, r.raw + off, sizeof(x));
				KT_EXPECT_EQ(x.sadb_x_sa2_reqid, c.kept);
				saw = true;
			}
			off += e.sadb_ext_len * 8;
		}
		KT_EXPECT(saw);
	}
	// UPDATE checks them likewise before it completes a larval SA.
	sa get;
	get.type = SADB_GETSPI;
	get.with_sa = get.auth_key = get.enc_key = false;
	get.min = get.max = 0x7000;
	KT_EXPECT_EQ(send_sa(so, get), 0);
	const int larval = count_sas(SADB_SASTATE_LARVAL);
	sa upd;
	upd.type = SADB_UPDATE;
	upd.spi = 0x7000;
	upd.ident_src = 2;
	KT_EXPECT_EQ(send_sa(so, upd), EINVAL);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), larval);
	upd.ident_dst = 2;
	KT_EXPECT_EQ(send_sa(so, upd), 0);
	KT_EXPECT_EQ(count_sas(SADB_SASTATE_LARVAL), larval - 1);
	key_env_close(so);
}

// A dump is counted once toward the daemon, with the bytes of all the
// messages it sends; the messages are those bytes exactly.
KTEST(keysad, a_dump_counts_once_with_all_its_bytes)
{
	struct socket *so = open_one();
	sa one, two;
	two.spi = 0x1001;
	KT_EXPECT_EQ(send_sa(so, one), 0);
	KT_EXPECT_EQ(send_sa(so, two), 0);
	struct keymsg k;
	km_hdr(&k, SADB_DUMP, SADB_SATYPE_ESP, 0, 9);
	const size_t dlen = km_finish(&k);
	const uint64_t total = key_env_stat(PFKEY_STAT_IN_TOTAL);
	const uint64_t bytes = key_env_stat(PFKEY_STAT_IN_BYTES);
	KT_EXPECT_EQ(key_env_send(so, k.b, dlen), 0);
	KT_EXPECT_EQ(key_env_pending(so), 2);
	uint64_t got = 0;
	for (int i = 0; i < 2; i++) {
		struct keyreply r;
		KT_ASSERT(key_env_reply(so, &r));
		KT_EXPECT_EQ(r.hdr.sadb_msg_type, SADB_DUMP);
		got += (uint64_t)r.len;
	}
	KT_EXPECT(got > 0);
	KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_IN_TOTAL) - total, 1u);
	KT_EXPECT_EQ(key_env_stat(PFKEY_STAT_IN_BYTES) - bytes, got);
	key_env_close(so);
}

namespace {

struct secasindex
idx4(uint8_t mode, uint32_t reqid, uint8_t s, uint8_t d, uint16_t sport = 0, uint16_t dport = 0)
{
	struct secasindex x;
	memset(&x, 0, sizeof(x));
	x.proto = IPPROTO_ESP;
	x.mode = mode;
	x.reqid = reqid;
	x.src.sin.sin_len = x.dst.sin.sin_len = sizeof(struct sockaddr_in);
	x.src.sin.sin_family = x.dst.sin.sin_family = AF_INET;
	x.src.sin.sin_addr.s_addr = htonl(0x0a000000u | s);
	x.dst.sin.sin_addr.s_addr = htonl(0x0a000000u | d);
	x.src.sin.sin_port = htons(sport);
	x.dst.sin.sin_port = htons(dport);
	return x;
}

} // namespace

// SA indexes compared under each rule: the exact one takes every field,
// the request ones take the request id only when the second names one and
// the mode only when the first does, ports count only between tunnel ends
// that both name one.
KTEST(keysad, sa_indexes_compare_by_each_rule)
{
	const uint8_t T = IPSEC_MODE_TRANSPORT, U = IPSEC_MODE_TUNNEL, ANY = IPSEC_MODE_ANY;
	struct {
		struct secasindex a, b;
		int head, mode_reqid, reqid, exactly;
	} cases[] = {
	    {idx4(T, 0, 1, 2), idx4(T, 0, 1, 2), 1, 1, 1, 1},
	    {idx4(T, 0, 1, 2), idx4(T, 0, 1, 3), 0, 0, 0, 0},
	    {idx4(T, 0, 1, 2), idx4(T, 0, 4, 2), 0, 0, 0, 0},
	    {idx4(T, 5, 1, 2), idx4(T, 0, 1, 2), 1, 1, 1, 0},
	    {idx4(T, 5, 1, 2), idx4(T, 6, 1, 2), 1, 0, 0, 0},
	    {idx4(T, 6, 1, 2), idx4(T, 6, 1, 2), 1, 1, 1, 1},
	    {idx4(T, 0, 1, 2), idx4(U, 0, 1, 2), 1, 0, 1, 0},
	    {idx4(ANY, 0, 1, 2), idx4(U, 0, 1, 2), 1, 1, 1, 0},
	    {idx4(U, 0, 1, 2), idx4(ANY, 0, 1, 2), 1, 0, 1, 0},
	    // Ports: between tunnel ends naming both, not otherwise.
	    {idx4(U, 0, 1, 2, 500, 4500), idx4(U, 0, 1, 2, 500, 4501), 0, 0, 0, 0},
	    {idx4(U, 0, 1, 2, 501, 4500), idx4(U, 0, 1, 2, 500, 4500), 0, 0, 0, 0},
	    {idx4(U, 0, 1, 2, 500, 4500), idx4(U, 0, 1, 2, 500, 4500), 1, 1, 1, 1},
	    {idx4(U, 0, 1, 2, 7, 9), idx4(U, 0, 1, 2, 0, 4500), 1, 1, 1, 0},
	    {idx4(U, 0, 1, 2, 7, 9), idx4(U, 0, 1, 2, 500, 0), 1, 1, 1, 0},
	    {idx4(T, 0, 1, 2, 7, 9), idx4(T, 0, 1, 2, 500, 4500), 1, 1, 1, 0},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const auto &c = cases[i];
		const int want[] = {c.head, c.mode_reqid, c.reqid, c.exactly};
		const int flags[] = {CMP_HEAD, CMP_MODE_REQID, CMP_REQID, CMP_EXACTLY};
		for (int f = 0; f < 4; f++) {
			KT_EXPECT_EQ(key_cmpsaidx(&c.a, &c.b, flags[f]), want[f]);
			if (key_cmpsaidx(&c.a, &c.b, flags[f]) != want[f])
				KT_EXPECT_EQ(i * 10 + (size_t)f, (size_t)~0);	// the case and rule
		}
		// Another protocol never matches.
		struct secasindex other = c.b;
		other.proto = IPPROTO_AH;
		for (int f : flags)
			KT_EXPECT_EQ(key_cmpsaidx(&c.a, &other, f), 0);
	}
	struct secasindex a = idx4(T, 0, 1, 2);
	KT_EXPECT_EQ(key_cmpsaidx(nullptr, nullptr, CMP_HEAD), 1);
	KT_EXPECT_EQ(key_cmpsaidx(&a, nullptr, CMP_HEAD), 0);
	KT_EXPECT_EQ(key_cmpsaidx(nullptr, &a, CMP_EXACTLY), 0);
}

// An IPcomp CPI is 16 bits: a range reaching past them is cut to 0xffff at
// either end.
KTEST(keysad, ipcomp_cpi_ranges_are_cut_to_16_bits)
{
	struct socket *so = open_one();
	const struct {
		uint32_t min, max;
		uint32_t lo, hi;	// what the CPI may be
	} cases[] = {
	    {0x10000, 0x20000, 0xffff, 0xffff}, {0xffff, 0x10000, 0xffff, 0xffff},
	    {0x10000, 0x10000, 0xffff, 0xffff}, {0xfffe, 0xffff, 0xfffe, 0xffff},
	    {0x100, 0x10000, 0x100, 0xffff},
	    // Cut, then the ends the wrong way round are put right.
	    {0x20000, 0x500, 0x500, 0xffff}, {0xffff, 0xfff0, 0xfff0, 0xffff},
	};
	for (const auto &c : cases)
		for (int i = 0; i < 8; i++) {
			sa get;
			get.type = SADB_GETSPI;
			get.satype = SADB_X_SATYPE_IPCOMP;
			get.with_sa = false;
			get.auth_key = get.enc_key = false;
			get.min = c.min;
			get.max = c.max;
			get.range = true;
			struct keyreply r;
			KT_EXPECT_EQ(send_sa(so, get, &r), 0);
			const uint32_t cpi = reply_spi(r);
			KT_EXPECT(cpi >= c.lo && cpi <= c.hi);
			if (cpi < c.lo || cpi > c.hi)
				KT_EXPECT_EQ(cpi, c.lo);
			struct keymsg k;
			km_hdr(&k, SADB_FLUSH, 0);
			KT_EXPECT_EQ(key_env_send(so, k.b, km_finish(&k)), 0);
			while (key_env_pending(so) > 0)
				(void)key_env_reply(so, &r);
		}
	key_env_close(so);
}

// An SPI must be unique among the SAs toward this host: its addresses are
// those of its interfaces (compared whole, length included) and, for
// IPv6, the loopback address.
KTEST(keysad, this_hosts_addresses_by_family)
{
	ipsec_env_inet6();
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	const struct {
		const char *what;
		int family;
		uint32_t v4;
		uint8_t v6;	// fd00::<v6>; 0: ::1
		uint8_t len;
		int mine;
	} cases[] = {
	    {"the interface's IPv4 address", AF_INET, ENV_OURS, 0, sizeof(sin), 1},
	    {"the peer's", AF_INET, ENV_PEER, 0, sizeof(sin), 0},
	    {"ours with another length", AF_INET, ENV_OURS, 0, 8, 0},
	    {"the interface's IPv6 address", AF_INET6, 0, 1, sizeof(sin6), 1},
	    {"the IPv6 peer's", AF_INET6, 0, 2, sizeof(sin6), 0},
	    {"loopback", AF_INET6, 0, 0, sizeof(sin6), 1},
	    {"no family of ours", AF_UNIX, 0, 0, 16, 0},
	};
	for (const auto &c : cases) {
		const struct sockaddr *sa;
		if (c.family == AF_INET6) {
			if (c.v6 != 0)
				ipsec_env_addr6(&sin6.sin6_addr, c.v6);
			else {
				memset(&sin6.sin6_addr, 0, 16);
				sin6.sin6_addr.s6_addr[15] = 1;
			}
			sa = (const struct sockaddr *)&sin6;
		} else {
			sin.sin_family = (sa_family_t)c.family;
			sin.sin_len = c.len;
			sin.sin_addr.s_addr = htonl(c.v4);
			sa = (const struct sockaddr *)&sin;
		}
		if (key_ismyaddr(sa) != c.mine)
			ktest_fail_values(__FILE__, __LINE__, c.what, key_ismyaddr(sa), c.mine);
	}
}

// Each no-wait allocation of an ADD failed in turn: refused with ENOBUFS
// before the SA is in (R), in but its answer refused with ENOBUFS (A), or
// in and the write itself failing as the answer finds no room (B); never
// an SA half made, and each SPI in at most once.
KTEST(keysad, an_add_without_memory_is_refused_whole_or_answered_so)
{
	struct socket *so = open_one();
	char seen[40] = {};
	int want = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 40);
		sa s;
		s.spi = 0x5000 + nth;
		s.dst = B + nth;	// a head of its own each time
		ktest_allocfail_nth(nth);
		const int error = send_sa(so, s);
		const u_int failed = ktest_allocfail_off();
		const int n = count_sas(SADB_SASTATE_MATURE);
		if (failed == 0) {
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT_EQ(n, want + 1);
			break;
		}
		char c = '?';
		if (error == ENOBUFS && n == want)
			c = 'R';
		else if (error == ENOBUFS && n == want + 1)
			c = 'A';
		else if (error == -ENOBUFS && n == want + 1)
			c = 'B';
		if (c == '?')
			ktest_fail_values(__FILE__, __LINE__, "outcome", error, n - want);
		seen[nth - 1] = c;
		want = n;
		while (key_env_pending(so) > 0) {
			struct keyreply r;
			(void)key_env_reply(so, &r);
		}
	}
	KT_EXPECT_STREQ(seen, "RRRRRRAAAAAB");
	key_env_close(so);
}
