// ESP over the software crypto driver: packets a peer built with python's
// cryptography (one per cipher and MAC the kernel offers) decrypted and
// delivered; the kernel's own packets through its inbound path again;
// padding, header sizes, the sequence wrap, and what input refuses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "netinet6/icmp6.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "opencrypto/cryptodev.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

#include "tests/netipsec/esp_vectors.inc"

namespace {

struct mbuf *
from_bytes(const uint8_t *b, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len > MHLEN)
		m_clget(m, M_WAIT);
	memcpy(mtod(m, char *), b, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

env_sa
vector_sa(const esp_vector &v, uint32_t dst)
{
	env_sa s;
	s.satype = SADB_SATYPE_ESP;
	s.spi = v.spi;
	s.src = dst == ENV_OURS ? ENV_PEER : ENV_OURS;
	s.dst = dst;
	s.enc = v.enc;
	s.ekey = v.ekey;
	s.ekeylen = v.ekeylen;
	s.auth = v.auth;
	s.akey = v.akey;
	s.akeylen = v.akeylen;
	return s;
}

// The echo reply our ICMP sent for a delivered request: its data.
int
reply_data(uint8_t *data, int max)
{
	struct mbuf *out = ipsec_env_sent();
	if (out == nullptr)
		return -1;
	uint8_t type;
	m_copydata(out, 20, 1, &type);
	int n = out->m_pkthdr.len - 28;
	if (type != ICMP_ECHOREPLY || n > max)
		n = -2;
	else
		m_copydata(out, 28, n, data);
	m_freem(out);
	return n;
}

int
deliver(struct mbuf *m)
{
	ipsec4_common_input(m, 20, IPSEC_PROTO_ESP);
	ipsec_env_settle();
	return 0;
}

struct mbuf *
echo4(uint32_t src, uint32_t dst, const uint8_t *data, int n)
{
	struct mbuf *m = ipsec_env_packet4(src, dst, IPPROTO_ICMP, 8 + n, 0);
	uint8_t h[8] = {ICMP_ECHO, 0, 0, 0, 0x42, 0x42, 0, 9};
	m_copyback(m, 20, 8, h);
	m_copyback(m, 28, n, data);
	struct mbuf *t = m_copym(m, 20, 8 + n, M_WAIT);
	const uint16_t sum = (uint16_t)in_cksum(t, 8 + n);
	m_freem(t);
	m_copyback(m, 22, 2, &sum);
	return m;
}

// A hardware driver that, on its first request, moves the session to the
// software driver and answers EAGAIN, as one does when it goes away.
int moving_processed;

int
moving_newsession(void *, uint32_t *lid, struct cryptoini *)
{
	*lid = 1;
	return 0;
}

int
moving_freesession(void *, crypto_session_id)
{
	return 0;
}

int
moving_process(void *, struct cryptop *crp, int)
{
	moving_processed++;
	struct cryptodesc *crd;
	for (crd = crp->crp_desc; crd->crd_next != nullptr; crd = crd->crd_next)
		crd->CRD_INI.cri_next = &crd->crd_next->CRD_INI;
	crd->CRD_INI.cri_next = nullptr;
	crypto_session_id nid;
	crp->crp_etype = crypto_newsession(&nid, &crp->crp_desc->CRD_INI, -1) == 0 ? EAGAIN : ENODEV;
	crp->crp_sid = nid;
	crypto_done(crp);
	return 0;
}

// A hardware driver of the test's own for these algorithms.
template <size_t N>
int32_t
test_driver(int (*process)(void *, struct cryptop *, int), const int (&algs)[N])
{
	const int32_t hid = crypto_get_driverid(0);
	for (int alg : algs)
		if (hid >= 0)
			crypto_register((uint32_t)hid, alg, 0, 0, moving_newsession, moving_freesession,
			    process, nullptr);
	return hid;
}

int32_t
moving_driver(void)
{
	static const int algs[] = {CRYPTO_AES_CBC, CRYPTO_SHA1_HMAC, CRYPTO_SHA1_HMAC_96};
	return test_driver(moving_process, algs);
}


// A hardware driver that answers each request its own way: an error of
// its own, no buffer back, or not yet (held for the test to finish).
enum class answer { error, no_buffer, held };
answer failing_answer;
struct cryptop *failing_held;
struct mbuf *failing_buffer;	// what a no-buffer answer kept from the caller

int
failing_process(void *, struct cryptop *crp, int)
{
	switch (failing_answer) {
	case answer::error:
		crp->crp_etype = EIO;
		break;
	case answer::no_buffer:
		failing_buffer = (struct mbuf *)crp->crp_buf;
		crp->crp_buf = nullptr;
		break;
	case answer::held:
		failing_held = crp;
		return 0;
	}
	crypto_done(crp);
	return 0;
}

int32_t
failing_driver(void)
{
	static const int algs[] = {CRYPTO_AES_CBC, CRYPTO_SHA1_HMAC, CRYPTO_SHA1_HMAC_96,
	    CRYPTO_DEFLATE_COMP, CRYPTO_DEFLATE_COMP_NOGROW};
	return test_driver(failing_process, algs);
}
} // namespace

KTEST(esp, ah_and_esp_resubmit_a_request_the_driver_answered_eagain)
{
	ipsec_env_boot();
	const int32_t hid = moving_driver();
	KT_ASSERT(hid >= 0);
	const esp_vector &v = esp_vectors[0];	// AES-CBC with HMAC-SHA1-96
	const env_sa sa = vector_sa(v, ENV_OURS);
	crypto_support = 1;	// the hardware driver gets the SA's session
	const int added = ipsec_env_add(sa);
	crypto_support = 0;
	KT_ASSERT(added == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, v.spi, sa);
	KT_ASSERT(sav != nullptr);
	KT_EXPECT_EQ(CRYPTO_SESID2HID(sav->crypto_sid), (uint32_t)hid);
	const uint64_t hist = espstat_get(ESP_STAT_HIST + v.enc);
	const uint64_t noxform = espstat_get(ESP_STAT_NOXFORM);
	deliver(from_bytes(v.packet, v.len));
	uint8_t got[64];
	const int n = reply_data(got, sizeof(got));
	KT_EXPECT_EQ(n, v.datalen);
	KT_EXPECT(n == v.datalen && memcmp(got, v.data, (size_t)v.datalen) == 0);
	KT_EXPECT_EQ(moving_processed, 1);
	KT_EXPECT_EQ(espstat_get(ESP_STAT_HIST + v.enc) - hist, 1u);
	KT_EXPECT_EQ(espstat_get(ESP_STAT_NOXFORM), noxform);
	// The SA follows its request to the driver that did the work.
	KT_EXPECT(CRYPTO_SESID2HID(sav->crypto_sid) != (uint32_t)hid);
	KEY_FREESAV(&sav);
	// AH alike.
	const ah_vector &a = ah_vectors[0];	// HMAC-SHA1-96
	env_sa asa;
	asa.satype = SADB_SATYPE_AH;
	asa.spi = a.spi;
	asa.src = ENV_PEER;
	asa.dst = ENV_OURS;
	asa.auth = a.auth;
	asa.akey = a.akey;
	asa.akeylen = a.akeylen;
	crypto_support = 1;
	const int aadded = ipsec_env_add(asa);
	crypto_support = 0;
	KT_ASSERT(aadded == 0);
	sav = ipsec_env_sav(IPSEC_PROTO_AH, a.spi, asa);
	KT_ASSERT(sav != nullptr);
	KT_EXPECT_EQ(CRYPTO_SESID2HID(sav->crypto_sid), (uint32_t)hid);
	const uint64_t ahist = ahstat_get(AH_STAT_HIST + a.auth);
	const uint64_t anoxform = ahstat_get(AH_STAT_NOXFORM);
	ipsec4_common_input(from_bytes(a.packet, a.len), 20, IPSEC_PROTO_AH);
	ipsec_env_settle();
	const int an = reply_data(got, sizeof(got));
	KT_EXPECT_EQ(an, a.datalen);
	KT_EXPECT(an == a.datalen && memcmp(got, a.data, (size_t)a.datalen) == 0);
	KT_EXPECT_EQ(moving_processed, 2);
	KT_EXPECT_EQ(ahstat_get(AH_STAT_HIST + a.auth) - ahist, 1u);
	KT_EXPECT_EQ(ahstat_get(AH_STAT_NOXFORM), anoxform);
	KT_EXPECT(CRYPTO_SESID2HID(sav->crypto_sid) != (uint32_t)hid);
	KEY_FREESAV(&sav);
	crypto_unregister_all((uint32_t)hid);
}

// A request the driver fails, hands back without its buffer, or finishes
// after the SA has gone, ends there, in and out, for ESP, AH and IPcomp
// alike: the packet is neither delivered nor sent, each counted as what it
// was.
KTEST(esp, ah_and_esp_requests_the_driver_fails_end_there)
{
	ipsec_env_boot();
	const int32_t hid = failing_driver();
	KT_ASSERT(hid >= 0);
	const esp_vector &v = esp_vectors[0];	// AES-CBC with HMAC-SHA1-96
	const ah_vector &a = ah_vectors[0];	// HMAC-SHA1-96
	struct fcase {
		uint16_t proto;
		bool out;
		answer how;
	} cases[] = {
	    {IPSEC_PROTO_ESP, false, answer::error}, {IPSEC_PROTO_ESP, false, answer::no_buffer},
	    {IPSEC_PROTO_ESP, false, answer::held}, {IPSEC_PROTO_ESP, true, answer::error},
	    {IPSEC_PROTO_ESP, true, answer::no_buffer}, {IPSEC_PROTO_ESP, true, answer::held},
	    {IPSEC_PROTO_AH, false, answer::error}, {IPSEC_PROTO_AH, false, answer::no_buffer},
	    {IPSEC_PROTO_AH, false, answer::held}, {IPSEC_PROTO_AH, true, answer::error},
	    {IPSEC_PROTO_AH, true, answer::no_buffer}, {IPSEC_PROTO_AH, true, answer::held},
	    {IPSEC_PROTO_IPCOMP, false, answer::error}, {IPSEC_PROTO_IPCOMP, false, answer::no_buffer},
	    {IPSEC_PROTO_IPCOMP, false, answer::held}, {IPSEC_PROTO_IPCOMP, true, answer::error},
	    {IPSEC_PROTO_IPCOMP, true, answer::no_buffer}, {IPSEC_PROTO_IPCOMP, true, answer::held},
	};
	uint32_t spi = 0x7100;
	for (const auto &c : cases) {
		const bool esp = c.proto == IPSEC_PROTO_ESP, comp = c.proto == IPSEC_PROTO_IPCOMP;
		env_sa sa;
		if (esp)
			sa = vector_sa(v, c.out ? ENV_PEER : ENV_OURS);
		else if (comp) {
			sa.satype = SADB_X_SATYPE_IPCOMP;
			sa.enc = SADB_X_CALG_DEFLATE;
			sa.enc_key = false;
			sa.replay = 0;
			if (!c.out) {
				sa.src = ENV_PEER;
				sa.dst = ENV_OURS;
			}
		} else {
			sa.satype = SADB_SATYPE_AH;
			sa.auth = a.auth;
			sa.akey = a.akey;
			sa.akeylen = a.akeylen;
			if (!c.out) {
				sa.src = ENV_PEER;
				sa.dst = ENV_OURS;
			}
		}
		// Inbound the vector's own SPI, outbound one of the test's;
		// IPcomp's well-known CPI either way.
		sa.spi = comp ? (uint32_t)SADB_X_CALG_DEFLATE : c.out ? ++spi : (esp ? v.spi : a.spi);
		crypto_support = 1;
		const int added = ipsec_env_add(sa);
		crypto_support = 0;
		KT_ASSERT_EQ(added, 0);
		failing_answer = c.how;
		failing_held = nullptr;
		failing_buffer = nullptr;
		auto stat = [esp, comp](int e, int h, int i) {
			return esp ? espstat_get(e) : comp ? ipcompstat_get(i) : ahstat_get(h);
		};
		const uint64_t noxform = stat(ESP_STAT_NOXFORM, AH_STAT_NOXFORM, IPCOMP_STAT_NOXFORM);
		const uint64_t crypto = stat(ESP_STAT_CRYPTO, AH_STAT_CRYPTO, IPCOMP_STAT_CRYPTO);
		const uint64_t notdb = stat(ESP_STAT_NOTDB, AH_STAT_NOTDB, IPCOMP_STAT_NOTDB);
		struct secpolicy *sp = nullptr;
		if (c.out) {
			const env_req req[] = {{c.proto, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
			sp = ipsec_env_policy(req, 1);
			KT_ASSERT(sp != nullptr);
			// Long enough to be worth compressing.
			uint8_t data[400] = {};
			KT_EXPECT_EQ(ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, 400), sp->requests,
			    0, 0), 0);
		} else if (comp) {
			// The header and anything: the driver answers before it is read.
			struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, IPSEC_PROTO_IPCOMP, 100, 0);
			const uint8_t h[4] = {IPPROTO_ICMP, 0, (uint8_t)(sa.spi >> 8), (uint8_t)sa.spi};
			m_copyback(m, 20, 4, h);
			ipsec4_common_input(m, 20, IPSEC_PROTO_IPCOMP);
		} else if (esp)
			ipsec4_common_input(from_bytes(v.packet, v.len), 20, IPSEC_PROTO_ESP);
		else
			ipsec4_common_input(from_bytes(a.packet, a.len), 20, IPSEC_PROTO_AH);
		if (c.how == answer::held) {
			KT_ASSERT(failing_held != nullptr);
			KT_EXPECT_EQ(ipsec_env_delete(sa), 0);
			crypto_done(failing_held);
		}
		ipsec_env_settle();
		KT_EXPECT_EQ(stat(ESP_STAT_NOXFORM, AH_STAT_NOXFORM, IPCOMP_STAT_NOXFORM) - noxform,
		    c.how == answer::error ? 1u : 0u);
		KT_EXPECT_EQ(stat(ESP_STAT_CRYPTO, AH_STAT_CRYPTO, IPCOMP_STAT_CRYPTO) - crypto,
		    c.how == answer::no_buffer ? 1u : 0u);
		KT_EXPECT_EQ(stat(ESP_STAT_NOTDB, AH_STAT_NOTDB, IPCOMP_STAT_NOTDB) - notdb,
		    c.how == answer::held ? 1u : 0u);
		uint8_t got[64];
		KT_EXPECT_EQ(reply_data(got, sizeof(got)), -1);
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
		if (failing_buffer != nullptr)
			m_freem(failing_buffer);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		if (c.how != answer::held)
			KT_EXPECT_EQ(ipsec_env_delete(sa), 0);
	}
	crypto_unregister_all((uint32_t)hid);
}

// Output alike: the request comes back EAGAIN from the driver and goes
// out once, sealed, through the driver that took the session over.
KTEST(esp, ah_and_esp_output_resubmit_a_request_the_driver_answered_eagain)
{
	ipsec_env_boot();
	const int32_t hid = moving_driver();
	KT_ASSERT(hid >= 0);
	const esp_vector &v = esp_vectors[0];	// AES-CBC with HMAC-SHA1-96
	const ah_vector &a = ah_vectors[0];	// HMAC-SHA1-96
	struct ocase {
		uint16_t proto;
		uint32_t spi;
	} cases[] = {{IPSEC_PROTO_ESP, 0x7001}, {IPSEC_PROTO_AH, 0x7002}};
	for (const auto &c : cases) {
		const bool esp = c.proto == IPSEC_PROTO_ESP;
		env_sa out;
		if (esp) {
			out = vector_sa(v, ENV_PEER);
		} else {
			out.satype = SADB_SATYPE_AH;
			out.auth = a.auth;
			out.akey = a.akey;
			out.akeylen = a.akeylen;
		}
		out.spi = c.spi;
		// ESP's inbound twin, keyed alike, takes the packet back in.
		env_sa in = out;
		in.src = ENV_PEER;
		in.dst = ENV_OURS;
		crypto_support = 1;	// the hardware driver gets the outbound session
		const int added = ipsec_env_add(out);
		crypto_support = 0;
		KT_ASSERT(added == 0);
		if (esp)
			KT_ASSERT(ipsec_env_add(in) == 0);
		struct secasvar *sav = ipsec_env_sav(c.proto, c.spi, out);
		KT_ASSERT(sav != nullptr);
		KT_EXPECT_EQ(CRYPTO_SESID2HID(sav->crypto_sid), (uint32_t)hid);
		const env_req req[] = {{c.proto, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
		struct secpolicy *sp = ipsec_env_policy(req, 1);
		KT_ASSERT(sp != nullptr);
		// The protocol's counter of the two.
		auto stat = [esp](int e, int h) { return esp ? espstat_get(e) : ahstat_get(h); };
		const int processed = moving_processed;
		const uint64_t hist = stat(ESP_STAT_HIST + v.enc, AH_STAT_HIST + a.auth);
		const uint64_t noxform = stat(ESP_STAT_NOXFORM, AH_STAT_NOXFORM);
		uint8_t data[100];
		for (int i = 0; i < 100; i++)
			data[i] = (uint8_t)(c.spi + 5 * i);
		KT_EXPECT_EQ(ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, 100), sp->requests, 0, 0), 0);
		ipsec_env_settle();
		KT_EXPECT_EQ(moving_processed - processed, 1);
		KT_EXPECT_EQ(stat(ESP_STAT_HIST + v.enc, AH_STAT_HIST + a.auth) - hist, 1u);
		KT_EXPECT_EQ(stat(ESP_STAT_NOXFORM, AH_STAT_NOXFORM), noxform);
		KT_EXPECT(CRYPTO_SESID2HID(sav->crypto_sid) != (uint32_t)hid);
		KEY_FREESAV(&sav);
		KEY_FREESP(&sp);
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
		struct ip ip;
		m_copydata(m, 0, sizeof(ip), &ip);
		KT_EXPECT_EQ(ip.ip_p, c.proto);
		KT_EXPECT_EQ(ntohs(ip.ip_len), m->m_pkthdr.len);
		uint32_t spi;
		m_copydata(m, esp ? 20 : 24, 4, &spi);
		KT_EXPECT_EQ(ntohl(spi), c.spi);
		// ESP goes back in as the peer's packet; AH covers the addresses,
		// so it goes in as it left, under the same SA.
		if (esp) {
			ip.ip_src.s_addr = htonl(ENV_PEER);
			ip.ip_dst.s_addr = htonl(ENV_OURS);
			m_copyback(m, 0, sizeof(ip), &ip);
		}
		m->m_flags &= ~(M_BCAST | M_MCAST);
		m_tag_delete_chain(m, nullptr);
		const uint64_t bad = stat(ESP_STAT_BADAUTH, AH_STAT_BADAUTH);
		ipsec4_common_input(m, 20, (int)c.proto);
		ipsec_env_settle();
		KT_EXPECT_EQ(stat(ESP_STAT_BADAUTH, AH_STAT_BADAUTH), bad);
		uint8_t got[128];
		const int n = reply_data(got, sizeof(got));
		KT_EXPECT_EQ(n, 100);
		KT_EXPECT(n == 100 && memcmp(got, data, 100) == 0);
		while ((m = ipsec_env_sent()) != nullptr)
			m_freem(m);
		KT_EXPECT_EQ(ipsec_env_delete(out), 0);
		if (esp)
			KT_EXPECT_EQ(ipsec_env_delete(in), 0);
	}
	crypto_unregister_all((uint32_t)hid);
}

KTEST(esp, decrypts_and_delivers_what_a_peer_encrypted)
{
	ipsec_env_boot();
	for (const auto &v : esp_vectors) {
		const int added = ipsec_env_add(vector_sa(v, ENV_OURS));
		if (added != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, added, 0);
		const uint64_t hist = espstat_get(ESP_STAT_HIST + v.enc);
		deliver(from_bytes(v.packet, v.len));
		uint8_t got[64];
		const int n = reply_data(got, sizeof(got));
		if (n != v.datalen || memcmp(got, v.data, (size_t)v.datalen) != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, n, v.datalen);
		KT_EXPECT_EQ(espstat_get(ESP_STAT_HIST + v.enc) - hist, 1u);
	}
}

KTEST(esp, refuses_replays_bad_icvs_and_bad_lengths)
{
	ipsec_env_boot();
	const esp_vector &v = esp_vectors[0];	// AES-CBC with HMAC-SHA1-96
	KT_ASSERT(ipsec_env_add(vector_sa(v, ENV_OURS)) == 0);
	deliver(from_bytes(v.packet, v.len));
	uint8_t got[64];
	KT_EXPECT_EQ(reply_data(got, sizeof(got)), v.datalen);
	struct rcase {
		const char *what;
		int flip;		// byte to change, -1 none
		int cut;		// bytes taken off the end
		int counter;
		bool again;		// the same packet once more
	} cases[] = {
	    {"the same packet again", -1, 0, ESP_STAT_REPLAY, true},
	    {"the first ICV byte changed", v.len - 12, 0, ESP_STAT_BADAUTH, false},
	    {"the last ICV byte changed", v.len - 1, 0, ESP_STAT_BADAUTH, false},
	    {"one ciphertext byte changed", 50, 0, ESP_STAT_BADAUTH, false},
	    {"length not a multiple of 4", -1, 3, ESP_STAT_BADILEN, false},
	};
	uint8_t b[400];
	for (const auto &c : cases) {
		memcpy(b, v.packet, (size_t)v.len);
		// The SA afresh unless the case replays, so that sequence number
		// 1 is new to it: only the changed byte is wrong.
		if (!c.again) {
			KT_EXPECT_EQ(ipsec_env_delete(vector_sa(v, ENV_OURS)), 0);
			KT_ASSERT(ipsec_env_add(vector_sa(v, ENV_OURS)) == 0);
		}
		if (c.flip >= 0)
			b[c.flip] ^= 0x01;
		const uint64_t before = espstat_get(c.counter);
		deliver(from_bytes(b, v.len - c.cut));
		KT_EXPECT_EQ(espstat_get(c.counter) - before, 1u);
		KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
	}
}

// A packet whose SA's work was done before it came in (a crypto-done tag
// naming the SA by destination, protocol and index) is not checked again;
// a tag naming any other SA vouches for nothing.
KTEST(esp, a_crypto_done_tag_vouches_only_for_the_sa_it_names)
{
	ipsec_env_boot();
	const esp_vector *vp = nullptr;
	for (const auto &v : esp_vectors)
		if (strcmp(v.what, "NULL with HMAC-SHA1-96") == 0)
			vp = &v;
	KT_ASSERT(vp != nullptr);
	const esp_vector &v = *vp;
	const env_sa s = vector_sa(v, ENV_OURS);
	KT_ASSERT(ipsec_env_add(s) == 0);
	struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, v.spi, s);
	KT_ASSERT(sav != nullptr);
	const union sockaddr_union dst = sav->sah->saidx.dst;
	KEY_FREESAV(&sav);
	struct tcase {
		const char *what;
		uint8_t proto;
		uint32_t spi;
		bool otherdst;
		bool delivered;
	} const cases[] = {
		{"the SA itself", IPPROTO_ESP, v.spi, false, true},
		{"another index", IPPROTO_ESP, v.spi + 1, false, false},
		{"another protocol", IPPROTO_AH, v.spi, false, false},
		{"another destination", IPPROTO_ESP, v.spi, true, false},
	};
	uint8_t b[400];
	KT_ASSERT(v.len <= (int)sizeof(b));
	uint8_t seq = 0x40;
	for (const auto &c : cases) {
		memcpy(b, v.packet, (size_t)v.len);
		b[20 + 7] = seq++;
		b[v.len - 1] ^= 0x01;	// the ICV no longer holds
		struct mbuf *m = from_bytes(b, v.len);
		struct m_tag *t = m_tag_get(PACKET_TAG_IPSEC_IN_CRYPTO_DONE, sizeof(struct ipsec_sa_ident),
		    M_NOWAIT);
		KT_ASSERT(t != nullptr);
		struct ipsec_sa_ident *id = (struct ipsec_sa_ident *)m_tag_data(t);
		memset(id, 0, sizeof(*id));
		id->dst = dst;
		if (c.otherdst)
			id->dst.sin.sin_addr.s_addr ^= htonl(1);
		id->proto = c.proto;
		id->spi = htonl(c.spi);
		m_tag_prepend(m, t);
		const uint64_t bad = espstat_get(ESP_STAT_BADAUTH);
		deliver(m);
		uint8_t got[64];
		const int n = reply_data(got, sizeof(got));
		if ((n == v.datalen) != c.delivered)
			ktest_fail_values(__FILE__, __LINE__, c.what, n, c.delivered ? v.datalen : -1);
		KT_EXPECT_EQ(espstat_get(ESP_STAT_BADAUTH) - bad, c.delivered ? 0u : 1u);
	}
}

KTEST(esp, kernel_packets_come_back_through_its_own_input)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	for (const auto &v : esp_vectors) {
		// The same keys both ways: out toward the peer, in toward us.
		env_sa out = vector_sa(v, ENV_PEER), in = vector_sa(v, ENV_OURS);
		out.spi = in.spi = v.spi + 0x100;
		KT_ASSERT(ipsec_env_add(out) == 0);
		KT_ASSERT(ipsec_env_add(in) == 0);
		uint8_t data[100];
		for (int i = 0; i < 100; i++)
			data[i] = (uint8_t)(v.spi + 3 * i);
		KT_EXPECT_EQ(ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, 100), sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		struct ip ip;
		m_copydata(m, 0, sizeof(ip), &ip);
		KT_EXPECT_EQ(ip.ip_p, IPSEC_PROTO_ESP);
		KT_EXPECT_EQ(ntohs(ip.ip_len), m->m_pkthdr.len);
		// Turned around as the peer's packet.
		ip.ip_src.s_addr = htonl(ENV_PEER);
		ip.ip_dst.s_addr = htonl(ENV_OURS);
		m_copyback(m, 0, sizeof(ip), &ip);
		m->m_flags &= ~(M_BCAST | M_MCAST);
		m_tag_delete_chain(m, nullptr);
		deliver(m);
		uint8_t got[128];
		const int n = reply_data(got, sizeof(got));
		if (n != 100 || memcmp(got, data, 100) != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, n, 100);
	}
	KEY_FREESP(&sp);
}

KTEST(esp, padding_and_header_sizes)
{
	ipsec_env_boot();
	KT_EXPECT_EQ(esp_hdrsiz(nullptr), 49u);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	static const uint8_t K[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
	    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
	struct pcase {
		const char *what;
		uint8_t enc, auth;
		int ekeylen, akeylen;
		int payload;		// bytes after the IP header
		int padding;		// pad bytes + pad length + next header
		int hlen, alen;
		size_t hdrsiz;
	} cases[] = {
	    {"AES-CBC, 100 bytes", 12, 3, 16, 20, 100, 12, 24, 12, 57},
	    {"DES, 6 bytes", 2, 0, 8, 0, 6, 2, 16, 0, 25},
	    {"NULL, 5 bytes", 11, 0, 0, 0, 5, 3, 8, 0, 17},
	    {"AES-GCM-128, 10 bytes", 20, 0, 20, 0, 10, 2, 16, 16, 25 + 28},
	};
	uint32_t spi = 0xa000;
	for (const auto &c : cases) {
		env_sa s;
		s.spi = ++spi;
		s.enc = c.enc;
		s.ekey = K;
		s.ekeylen = c.ekeylen;
		s.auth = c.auth;
		s.akey = K;
		s.akeylen = c.akeylen;
		KT_ASSERT(ipsec_env_add(s) == 0);
		struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, spi, s);
		KT_ASSERT(sav != nullptr);
		KT_EXPECT_EQ(esp_hdrsiz(sav), c.hdrsiz);
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec4_process_packet(ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP,
						       c.payload, 1), sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, 20 + c.hlen + c.payload + c.padding + c.alen);
		if (c.enc == 11) {
			// NULL: the trailer in the clear.
			uint8_t t[8];
			m_copydata(m, 20 + c.hlen + c.payload, c.padding, t);
			KT_EXPECT_EQ(t[0], 1);		// sequential pad bytes
			KT_EXPECT_EQ(t[c.padding - 2], c.padding - 2);
			KT_EXPECT_EQ(t[c.padding - 1], IPPROTO_UDP);
		}
		m_freem(m);
		// Remove it so the next case's SA is the one used.
		KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	}
	KEY_FREESP(&sp);
}

KTEST(esp, sequence_numbers_do_not_wrap_unless_cyclic)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	static const uint8_t K[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
	struct wcase {
		uint32_t flags;
		int result;
		int wrap;
	} cases[] = {{0, EINVAL, 1}, {SADB_X_EXT_CYCSEQ, 0, 0}};
	uint32_t spi = 0xb000;
	for (const auto &c : cases) {
		env_sa s;
		s.spi = ++spi;
		s.enc = 11;
		s.ekey = K;
		s.ekeylen = 0;
		s.flags = c.flags;
		KT_ASSERT(ipsec_env_add(s) == 0);
		struct secasvar *sav = ipsec_env_sav(IPSEC_PROTO_ESP, spi, s);
		KT_ASSERT(sav != nullptr && sav->replay != nullptr);
		sav->replay->count = 0xffffffffu;
		const uint64_t wrap = espstat_get(ESP_STAT_WRAP);
		KT_EXPECT_EQ(ipsec4_process_packet(ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 8, 0),
				 sp->requests, 0, 0), c.result);
		ipsec_env_settle();
		KT_EXPECT_EQ((int)(espstat_get(ESP_STAT_WRAP) - wrap), c.wrap);
		struct mbuf *m = ipsec_env_sent();
		KT_EXPECT_EQ(m != nullptr, c.result == 0);
		if (m != nullptr) {
			uint32_t seq;
			m_copydata(m, 24, 4, &seq);
			KT_EXPECT_EQ(seq, 0u);
			m_freem(m);
		}
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	}
	KEY_FREESP(&sp);
}

KTEST(esp, a_request_whose_sa_went_away_is_dropped)
{
	ipsec_env_boot();
	const esp_vector &v = esp_vectors[0];
	const env_sa s = vector_sa(v, ENV_OURS);
	KT_ASSERT(ipsec_env_add(s) == 0);
	const uint64_t nosa = espstat_get(ESP_STAT_NOTDB);
	ipsec4_common_input(from_bytes(v.packet, v.len), 20, IPSEC_PROTO_ESP);
	KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	ipsec_env_settle();
	KT_EXPECT_EQ(espstat_get(ESP_STAT_NOTDB) - nosa, 1u);
	KT_EXPECT_EQ(ipsec_env_sent_count(), 0);
}

KTEST(esp, tunnel_mode_wraps_and_unwraps_the_inner_packet)
{
	ipsec_env_boot();
	static const uint8_t EK[16] = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	static const uint8_t AK[20] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
	env_sa out;
	out.spi = 0xc001;
	out.src = ENV_OURS;
	out.dst = ENV_GW;
	out.enc = 12;
	out.ekey = EK;
	out.ekeylen = 16;
	out.auth = 3;
	out.akey = AK;
	out.akeylen = 20;
	env_sa in = out;
	in.src = ENV_GW;
	in.dst = ENV_OURS;
	KT_ASSERT(ipsec_env_add(out) == 0);
	KT_ASSERT(ipsec_env_add(in) == 0);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TUNNEL, IPSEC_LEVEL_REQUIRE, ENV_OURS, ENV_GW}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	// An inner packet from a host behind the gateway's side.
	struct mbuf *inner = ipsec_env_packet4(ENV_PEER2, ENV_OURS, IPPROTO_UDP, 60, 5);
	uint8_t want[80];
	m_copydata(inner, 0, 80, want);
	KT_EXPECT_EQ(ipsec4_process_packet(inner, sp->requests, 0, 0), 0);
	ipsec_env_settle();
	struct mbuf *m = ipsec_env_sent();
	KT_ASSERT(m != nullptr);
	struct ip ip;
	m_copydata(m, 0, sizeof(ip), &ip);
	KT_EXPECT_EQ(ip.ip_p, IPSEC_PROTO_ESP);
	KT_EXPECT_EQ(ip.ip_dst.s_addr, htonl(ENV_GW));
	// 20 outer, 24 ESP header and IV, 80 inner, 14 pad bytes, pad length
	// and next header, 12 ICV.
	KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 24 + 80 + 16 + 12);
	// Back in from the gateway: the outer header is outside the ICV.
	ip.ip_src.s_addr = htonl(ENV_GW);
	ip.ip_dst.s_addr = htonl(ENV_OURS);
	m_copyback(m, 0, sizeof(ip), &ip);
	m_tag_delete_chain(m, nullptr);
	const uint64_t decap = ipipstat_get(IPIP_STAT_IPACKETS);
	const uint64_t bytes = ipipstat_get(IPIP_STAT_IBYTES);
	const uint64_t delivered = ip_stat_get(IP_STAT_DELIVERED);
	deliver(m);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_IPACKETS) - decap, 1u);
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_IBYTES) - bytes, 80u);
	// Queued for IP input, unless the network soft interrupt ran while
	// the test let the crypto thread run: then IP input delivered it.
	struct mbuf *q = IF_DEQUEUE(&ipintrq);
	if (q != nullptr) {
		uint8_t got[80];
		KT_EXPECT_EQ(q->m_pkthdr.len, 80);
		m_copydata(q, 0, 80, got);
		KT_EXPECT(memcmp(got, want, 80) == 0);
		m_freem(q);
	} else
		KT_EXPECT_EQ(ip_stat_get(IP_STAT_DELIVERED) - delivered, 1u);
	KEY_FREESP(&sp);
}

KTEST(esp, a_registering_daemon_is_offered_the_transforms_algorithms)
{
	ipsec_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_REGISTER, SADB_SATYPE_ESP);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_EXPECT_EQ(r.hdr.sadb_msg_errno, 0);
	struct want {
		uint16_t exttype;
		uint8_t id;
		uint16_t minbits, maxbits;
	} wants[] = {
	    {SADB_EXT_SUPPORTED_AUTH, 3, 160, 160},
	    {SADB_EXT_SUPPORTED_AUTH, 5, 256, 256},
	    {SADB_EXT_SUPPORTED_AUTH, 9, 128, 128},
	    {SADB_EXT_SUPPORTED_ENCRYPT, 12, 128, 256},
	    {SADB_EXT_SUPPORTED_ENCRYPT, 20, 160, 288},
	    {SADB_EXT_SUPPORTED_ENCRYPT, 11, 0, 2048},
	};
	for (const auto &w : wants) {
		bool found = false;
		for (int off = (int)sizeof(struct sadb_msg); off + 8 <= r.len;) {
			struct sadb_ext ext;
			memcpy(&ext, r.raw + off, sizeof(ext));
			if (ext.sadb_ext_len == 0)
				break;
			if (ext.sadb_ext_type == w.exttype)
				for (int a = off + 8; a + 8 <= off + ext.sadb_ext_len * 8; a += 8) {
					struct sadb_alg alg;
					memcpy(&alg, r.raw + a, sizeof(alg));
					if (alg.sadb_alg_id == w.id && alg.sadb_alg_minbits == w.minbits &&
					    alg.sadb_alg_maxbits == w.maxbits)
						found = true;
				}
			off += ext.sadb_ext_len * 8;
		}
		if (!found)
			ktest_fail_values(__FILE__, __LINE__, "algorithm (ext, id)", w.exttype, w.id);
	}
	key_env_close(so);
}

KTEST(esp, ip_output_sends_what_a_policy_covers_through_esp)
{
	ipsec_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_OURS, 32, IPPROTO_UDP);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, ENV_PEER, 32, IPPROTO_UDP);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_ASSERT(r.hdr.sadb_msg_errno == 0);
	static const uint8_t none[1] = {0};
	env_sa s;
	s.spi = 0xe001;
	s.enc = SADB_EALG_NULL;
	s.ekey = none;
	s.ekeylen = 0;
	KT_ASSERT(ipsec_env_add(s) == 0);
	struct ocase {
		uint32_t dst;
		uint8_t proto;
		bool protected_;
	} cases[] = {{ENV_PEER, IPPROTO_UDP, true}, {ENV_PEER2, IPPROTO_UDP, false},
	    {ENV_PEER, IPPROTO_TCP, false}};
	for (const auto &c : cases) {
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, c.dst, c.proto, 24, 9);
		uint8_t want[24];
		m_copydata(m, 20, 24, want);
		KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr), 0);
		ipsec_env_settle();
		struct mbuf *out = ipsec_env_sent();
		KT_ASSERT(out != nullptr);
		struct ip ip;
		m_copydata(out, 0, sizeof(ip), &ip);
		KT_EXPECT_EQ(ip.ip_p, c.protected_ ? (int)IPSEC_PROTO_ESP : (int)c.proto);
		uint8_t got[24];
		if (c.protected_) {
			uint32_t spi;
			m_copydata(out, 20, 4, &spi);
			KT_EXPECT_EQ(ntohl(spi), 0xe001u);
			// NULL encryption: the payload, then the trailer naming UDP.
			m_copydata(out, 28, 24, got);
			uint8_t nh;
			m_copydata(out, out->m_pkthdr.len - 1, 1, &nh);
			KT_EXPECT_EQ(nh, IPPROTO_UDP);
		} else
			m_copydata(out, 20, 24, got);
		KT_EXPECT(memcmp(got, want, 24) == 0);
		m_freem(out);
	}
	key_env_close(so);
}

KTEST(esp, a_nat_traversal_sa_seals_pieces_of_its_fragment_size)
{
	ipsec_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	// Any protocol: the later pieces carry no ports.
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_OURS, 32, IPSEC_ULPROTO_ANY);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, ENV_PEER, 32, IPSEC_ULPROTO_ANY);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	KT_ASSERT(r.hdr.sadb_msg_errno == 0);
	static const uint8_t none[1] = {0};
	env_sa s;
	s.spi = 0xe101;
	s.enc = SADB_EALG_NULL;
	s.ekey = none;
	s.ekeylen = 0;
	s.natt_type = 2;
	s.natt_sport = 4500;
	s.natt_dport = 4501;
	s.natt_frag = 300;
	KT_ASSERT(ipsec_env_add(s) == 0);
	// The first packet binds the SA to the policy's request; it fits.
	struct ocase {
		int len;		// after the IPv4 header
		int pieces;
	} cases[] = {{24, 1}, {280, 1}, {600, 3}};
	for (const auto &c : cases) {
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, c.len, 5);
		static uint8_t want[600];
		m_copydata(m, 20, c.len, want);
		KT_EXPECT_EQ(ip_output(m, nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr), 0);
		ipsec_env_settle();
		int off = 0;
		uint16_t id = 0;	// one datagram's pieces share it
		for (int i = 0; i < c.pieces; i++) {
			struct mbuf *out = ipsec_env_sent();
			KT_ASSERT(out != nullptr);
			struct ip ip;
			m_copydata(out, 0, sizeof(ip), &ip);
			KT_EXPECT_EQ(ip.ip_p, IPPROTO_UDP);
			if (i == 0)
				id = ip.ip_id;
			KT_EXPECT_EQ(ip.ip_id, id);
			const int last = i == c.pieces - 1;
			KT_EXPECT_EQ(ntohs(ip.ip_off), (last ? 0 : IP_MF) | off / 8);
			struct udphdr uh;
			m_copydata(out, 20, 8, &uh);
			KT_EXPECT_EQ(ntohs(uh.uh_dport), 4501);
			uint32_t spi;
			m_copydata(out, 28, 4, &spi);
			KT_EXPECT_EQ(ntohl(spi), 0xe101u);
			// NULL encryption: the piece's bytes, then the trailer.
			uint8_t trailer[2];
			m_copydata(out, out->m_pkthdr.len - 2, 2, trailer);
			const int n = out->m_pkthdr.len - 36 - 2 - trailer[0];
			KT_EXPECT(n <= 300 - 20);
			KT_EXPECT(off + n <= c.len);
			static uint8_t got[600];
			if (n > 0 && off + n <= c.len) {
				m_copydata(out, 36, n, got);
				KT_EXPECT(memcmp(got, want + off, (size_t)n) == 0);
			}
			off += n;
			m_freem(out);
		}
		KT_EXPECT_EQ(off, c.len);
		KT_EXPECT(ipsec_env_sent() == nullptr);
	}
	key_env_close(so);
}

KTEST(esp, ipv6_packets_reach_icmpv6_input_intact)
{
	ipsec_env_boot();
	for (const auto &v : esp6_vectors) {
		env_sa s = vector_sa(v, ENV_OURS);
		s.v6 = true;
		s.src6 = 2;
		s.dst6 = 1;
		const int added = ipsec_env_add(s);
		if (added != 0)
			ktest_fail_values(__FILE__, __LINE__, v.what, added, 0);
		const uint64_t echo = icmp6_stat_get(ICMP6_STAT_INHIST + 128);
		const uint64_t bad = espstat_get(ESP_STAT_BADAUTH) + espstat_get(ESP_STAT_BADENC);
		struct mbuf *m = from_bytes(v.packet, v.len);
		int off = 40;
		KT_EXPECT_EQ(ipsec6_common_input(&m, &off, IPSEC_PROTO_ESP), 257);
		ipsec_env_settle();
		KT_EXPECT_EQ(espstat_get(ESP_STAT_BADAUTH) + espstat_get(ESP_STAT_BADENC), bad);
		// The echo request passed ICMPv6's checksum over the decrypted bytes.
		if (icmp6_stat_get(ICMP6_STAT_INHIST + 128) - echo != 1)
			ktest_fail_values(__FILE__, __LINE__, v.what, 0, 1);
		struct mbuf *o;
		while ((o = ipsec_env_sent()) != nullptr)
			m_freem(o);
	}
}

KTEST(esp, zero_padding_passes_only_a_receiver_in_random_mode)
{
	ipsec_env_boot();
	static const uint8_t none[1] = {0};
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	// Senders by padding mode, receivers by the mode they check.
	struct zcase {
		uint32_t send, recv;
		bool passes;
	} cases[] = {
	    {0x0000, 0x0000, true}, {0x0200, 0x0000, false}, {0x0200, 0x0100, true},
	    {0x0100, 0x0100, true}, {0x0000, 0x0200, true},
	};
	uint32_t spi = 0xf000;
	for (const auto &c : cases) {
		env_sa out;
		out.spi = ++spi;
		out.enc = SADB_EALG_NULL;
		out.ekey = none;
		out.ekeylen = 0;
		out.flags = c.send;
		env_sa in = out;
		in.src = ENV_PEER;
		in.dst = ENV_OURS;
		in.flags = c.recv;
		KT_ASSERT(ipsec_env_add(out) == 0);
		KT_ASSERT(ipsec_env_add(in) == 0);
		// Thirteen bytes: one pad byte, pad length 1, next header.
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_ICMP, 13, 0);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *o = ipsec_env_sent();
		KT_ASSERT(o != nullptr);
		uint8_t b[64];
		const int len = o->m_pkthdr.len;
		m_copydata(o, 0, len, b);
		m_freem(o);
		KT_EXPECT_EQ(b[len - 2], 1);
		KT_EXPECT_EQ(b[len - 3], c.send == 0x0000 ? 1 : c.send == 0x0200 ? 0 : b[len - 3]);
		memcpy(b + 12, b + 16, 4);
		const uint32_t ours = htonl(ENV_OURS);
		memcpy(b + 16, &ours, 4);
		const uint64_t badenc = espstat_get(ESP_STAT_BADENC);
		struct mbuf *n = m_gethdr(M_WAIT, MT_DATA);
		memcpy(mtod(n, char *), b, (size_t)len);
		n->m_len = n->m_pkthdr.len = len;
		ipsec4_common_input(n, 20, IPSEC_PROTO_ESP);
		ipsec_env_settle();
		KT_EXPECT_EQ(espstat_get(ESP_STAT_BADENC) - badenc, c.passes ? 0u : 1u);
		while ((o = ipsec_env_sent()) != nullptr)
			m_freem(o);
		KT_EXPECT_EQ(ipsec_env_delete(out), 0);
	}
	KEY_FREESP(&sp);
}

// The pad length may take every payload byte but the two of the trailer;
// one more and the packet's inner length is wrong.
KTEST(esp, a_pad_length_up_to_the_payload_less_its_trailer)
{
	ipsec_env_boot();
	static const uint8_t none[1] = {0};
	env_sa in;
	in.spi = 0xe100;
	in.src = ENV_PEER;
	in.dst = ENV_OURS;
	in.enc = SADB_EALG_NULL;
	in.ekey = none;
	in.ekeylen = 0;
	KT_ASSERT(ipsec_env_add(in) == 0);
	struct pcase {
		uint8_t padlen;
		uint64_t badilen;
	} const cases[] = {{5, 0}, {6, 0}, {7, 1}, {8, 1}};
	uint32_t seq = 0;
	for (const auto &c : cases) {
		// Eight payload bytes: pad bytes 1, 2, ... then the trailer.
		struct mbuf *m = ipsec_env_packet4(ENV_PEER, ENV_OURS, IPPROTO_ESP, 8 + 8, 0);
		uint8_t esp[16] = {0, 0, 0xe1, 0x00, 0, 0, 0, (uint8_t)++seq};
		for (int i = 0; i < 6; i++)
			esp[8 + i] = (uint8_t)(i + 1);
		esp[14] = c.padlen;
		esp[15] = IPPROTO_ICMP;
		m_copyback(m, 20, sizeof(esp), esp);
		const uint64_t before = espstat_get(ESP_STAT_BADILEN);
		ipsec4_common_input(m, 20, IPSEC_PROTO_ESP);
		ipsec_env_settle();
		KT_EXPECT_EQ(espstat_get(ESP_STAT_BADILEN) - before, c.badilen);
		struct mbuf *o;
		while ((o = ipsec_env_sent()) != nullptr)
			m_freem(o);
	}
	KT_EXPECT_EQ(ipsec_env_delete(in), 0);
}

namespace {

// The number of the child NAME under net.inet.PROTO, found by a query.
int
child_of(int proto, const char *name)
{
	int q[4] = {CTL_NET, AF_INET, proto, CTL_QUERY};
	static struct sysctlnode nodes[16];
	size_t len = sizeof(nodes);
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(q, 4, nodes, &len, &qnode, sizeof(qnode), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

// Reads net.inet.PROTO.NAME into ST; answers the length read, -1 on error.
long
read_stats(int proto, const char *name, uint64_t *st, size_t room)
{
	const int num = child_of(proto, name);
	if (num < 0)
		return -1;
	int mib[4] = {CTL_NET, AF_INET, proto, num};
	size_t len = room;
	if (old_sysctl(mib, 4, st, &len, nullptr, 0, nullptr) != 0)
		return -1;
	return (long)len;
}

} // namespace

KTEST(esp, statistics_nodes_show_the_drops_of_a_replay_and_a_bad_icv)
{
	ipsec_env_boot();
	const esp_vector &v = esp_vectors[0];
	KT_ASSERT(ipsec_env_add(vector_sa(v, ENV_OURS)) == 0);
	static uint64_t before[ESP_NSTATS + 1], after[ESP_NSTATS + 1];
	KT_ASSERT_EQ(read_stats(IPSEC_PROTO_ESP, "esp_stats", before, sizeof(before)),
	    (long)ESP_NSTATS * 8);
	deliver(from_bytes(v.packet, v.len));
	deliver(from_bytes(v.packet, v.len));
	uint8_t b[400];
	memcpy(b, v.packet, (size_t)v.len);
	b[20 + 7] = 0x41;
	b[v.len - 1] ^= 0x01;
	deliver(from_bytes(b, v.len));
	KT_ASSERT_EQ(read_stats(IPSEC_PROTO_ESP, "esp_stats", after, sizeof(after)),
	    (long)ESP_NSTATS * 8);
	KT_EXPECT_EQ(after[ESP_STAT_REPLAY] - before[ESP_STAT_REPLAY], 1u);
	KT_EXPECT_EQ(after[ESP_STAT_BADAUTH] - before[ESP_STAT_BADAUTH], 1u);
	KT_EXPECT_EQ(after[ESP_STAT_INPUT] - before[ESP_STAT_INPUT], 3u);

	// Every transform's node: its number, its counter count, its values.
	struct scase {
		int proto;
		const char *name;
		int n;
		uint64_t (*get)(int);
	} cases[] = {
	    {IPSEC_PROTO_ESP, "esp_stats", 276, espstat_get},
	    {IPSEC_PROTO_AH, "ah_stats", 35, ahstat_get},
	    {108, "ipcomp_stats", 25, ipcompstat_get},
	    {4, "ipip_stats", 10, ipipstat_get},
	};
	for (const auto &c : cases) {
		static uint64_t st[ESP_NSTATS + 1];
		KT_EXPECT_EQ(read_stats(c.proto, c.name, st, sizeof(st)), (long)c.n * 8);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(st[i], c.get(i));
		// A write changes nothing.
		int mib[4] = {CTL_NET, AF_INET, c.proto, child_of(c.proto, c.name)};
		size_t none = 0;
		memset(st, 0, sizeof(st));
		(void)old_sysctl(mib, 4, nullptr, &none, st, (size_t)c.n * 8, nullptr);
		KT_EXPECT_EQ(read_stats(c.proto, c.name, st, sizeof(st)), (long)c.n * 8);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(st[i], c.get(i));
	}
	KT_EXPECT(espstat_get(ESP_STAT_INPUT) > 0);
}

// An ESP SA's key, one below, at and one above each algorithm's lengths:
// a key out of range is refused; a GCM key gives its ICV algorithm by the
// AES key within it, and a GCM key of no AES size is refused.
KTEST(esp, keys_at_each_algorithms_length_bounds)
{
	ipsec_env_boot();
	static uint8_t key[64];
	for (int i = 0; i < 64; i++)
		key[i] = (uint8_t)(0x30 + i);
	const struct {
		uint8_t enc;
		int keylen;
		int error;
		uint8_t auth;	// the ICV algorithm it takes, 0 none
	} cases[] = {
		{SADB_EALG_3DESCBC, 23, EINVAL, 0}, {SADB_EALG_3DESCBC, 24, 0, 0},
		{SADB_EALG_3DESCBC, 25, EINVAL, 0},
		{SADB_X_EALG_AES, 15, EINVAL, 0}, {SADB_X_EALG_AES, 16, 0, 0},
		{SADB_X_EALG_AES, 24, 0, 0}, {SADB_X_EALG_AES, 32, 0, 0},
		{SADB_X_EALG_AES, 33, EINVAL, 0},
		{SADB_X_EALG_BLOWFISHCBC, 4, EINVAL, 0}, {SADB_X_EALG_BLOWFISHCBC, 5, 0, 0},
		{SADB_X_EALG_BLOWFISHCBC, 56, 0, 0}, {SADB_X_EALG_BLOWFISHCBC, 57, EINVAL, 0},
		{SADB_X_EALG_AESGCM16, 19, EINVAL, 0},
		{SADB_X_EALG_AESGCM16, 20, 0, SADB_X_AALG_AES128GMAC},
		{SADB_X_EALG_AESGCM16, 24, EINVAL, 0},
		{SADB_X_EALG_AESGCM16, 28, 0, SADB_X_AALG_AES192GMAC},
		{SADB_X_EALG_AESGCM16, 36, 0, SADB_X_AALG_AES256GMAC},
		{SADB_X_EALG_AESGCM16, 37, EINVAL, 0},
	};
	uint32_t spi = 0x7100;
	for (const auto &c : cases) {
		env_sa s;
		s.spi = ++spi;
		s.enc = c.enc;
		s.ekey = key;
		s.ekeylen = c.keylen;
		const int added = ipsec_env_add(s);
		if (added != c.error)
			ktest_fail_values(__FILE__, __LINE__, "add", c.enc * 100 + c.keylen, added);
		struct secasvar *sav = ipsec_env_sav(IPPROTO_ESP, spi, s);
		KT_EXPECT_EQ(sav != nullptr, c.error == 0);
		if (sav == nullptr)
			continue;
		KT_EXPECT_EQ(sav->auth_alg, c.auth);
		KT_EXPECT(sav->tdb_encalgxform != nullptr);
		KEY_FREESAV(&sav);
		KT_EXPECT_EQ(ipsec_env_delete(s), 0);
	}
}

// Each no-wait allocation on the way of an encrypted packet failing in
// turn, for ESP and for AH: the packet is dropped or answered, nothing is
// kept, and the next packet is answered.
KTEST(esp, input_without_memory_keeps_nothing_and_recovers)
{
	ipsec_env_boot();
	struct kind {
		const uint8_t *packet;
		int len, datalen, hl;
		uint8_t proto;
	};
	// No replay window: the same packet is taken each time.
	const esp_vector &e = esp_vectors[0];
	env_sa es = vector_sa(e, ENV_OURS);
	es.replay = 0;
	KT_ASSERT_EQ(ipsec_env_add(es), 0);
	const ah_vector &a = ah_vectors[0];
	env_sa as;
	as.satype = SADB_SATYPE_AH;
	as.spi = a.spi;
	as.src = ENV_PEER;
	as.dst = ENV_OURS;
	as.auth = a.auth;
	as.akey = a.akey;
	as.akeylen = a.akeylen;
	as.replay = 0;
	KT_ASSERT_EQ(ipsec_env_add(as), 0);
	const kind kinds[] = {{e.packet, e.len, e.datalen, 20, IPSEC_PROTO_ESP},
	    {a.packet, a.len, a.datalen, (a.packet[0] & 0xf) * 4, IPSEC_PROTO_AH}};
	for (const kind &k : kinds) {
		static uint8_t got[128];
		ipsec4_common_input(from_bytes(k.packet, k.len), k.hl, k.proto);
		ipsec_env_settle();
		KT_ASSERT_EQ(reply_data(got, sizeof(got)), k.datalen);
		int dropped = 0;
		for (u_int nth = 1;; nth++) {
			KT_ASSERT(nth < 200);
			const struct ktest_mem_out before = ktest_mem_out();
			struct mbuf *m = from_bytes(k.packet, k.len);
			ktest_allocfail_nth(nth);
			ipsec4_common_input(m, k.hl, k.proto);
			ipsec_env_settle();
			const u_int failed = ktest_allocfail_off();
			const int n = reply_data(got, sizeof(got));
			ipsec_env_settle();
			if (failed == 0) {
				KT_EXPECT_EQ(n, k.datalen);
				break;
			}
			if (n < 0)
				dropped++;
			else
				KT_EXPECT_EQ(n, k.datalen);
			KT_EXPECT_MEM_OUT(before);
		}
		KT_EXPECT(dropped >= 2);
		ipsec4_common_input(from_bytes(k.packet, k.len), k.hl, k.proto);
		ipsec_env_settle();
		KT_EXPECT_EQ(reply_data(got, sizeof(got)), k.datalen);
	}
}

// Each no-wait allocation on the way out through ESP failing in turn: the
// call fails or the packet is sent, nothing is kept either way, and the
// next packet is sent.
KTEST(esp, output_without_memory_keeps_nothing_and_recovers)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	const esp_vector &v = esp_vectors[0];
	env_sa out = vector_sa(v, ENV_PEER);
	out.spi = v.spi + 0x200;
	KT_ASSERT_EQ(ipsec_env_add(out), 0);
	uint8_t data[100];
	memset(data, 0x5c, sizeof(data));
	auto send = [&]() {
		const int error = ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, 100),
		    sp->requests, 0, 0);
		ipsec_env_settle();
		struct mbuf *m = ipsec_env_sent();
		const bool sent = m != nullptr;
		if (m != nullptr) {
			uint8_t p;
			m_copydata(m, 9, 1, &p);
			KT_EXPECT_EQ(p, IPSEC_PROTO_ESP);
			m_freem(m);
		}
		return sent ? 1 : error != 0 ? -error : 0;
	};
	KT_ASSERT_EQ(send(), 1);
	int failed_calls = 0, nobufs = 0;
	for (u_int nth = 1;; nth++) {
		KT_ASSERT(nth < 200);
		const struct ktest_mem_out before = ktest_mem_out();
		ktest_allocfail_nth(nth);
		const int r = send();
		const u_int failed = ktest_allocfail_off();
		ipsec_env_settle();
		if (failed == 0) {
			KT_EXPECT_EQ(r, 1);
			break;
		}
		if (r != 1)
			failed_calls++;
		if (r == -ENOBUFS)
			nobufs++;
		KT_EXPECT_MEM_OUT(before);
	}
	KT_EXPECT(failed_calls >= 4);
	// Four of them fail the call itself with ENOBUFS (the header's room,
	// the trailer's, the crypto request and its record); the others come
	// after the call and lose the packet only.
	KT_EXPECT_EQ(nobufs, 4);
	KT_EXPECT_EQ(send(), 1);
	KEY_FREESP(&sp);
}

namespace {

// An IPv4 UDP packet of total bytes from us to the peer, in a chain.
struct mbuf *
big4(int total)
{
	static uint8_t fill[IP_MAXPACKET + 8];
	struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_UDP, 0, 0);
	for (int i = 0; i < total - 20; i++)
		fill[i] = (uint8_t)i;
	m_copyback(m, 20, total - 20, fill);
	KT_EXPECT_EQ(m->m_pkthdr.len, total);
	struct ip ip;
	m_copydata(m, 0, sizeof(ip), &ip);
	ip.ip_len = htons((uint16_t)total);
	ip.ip_sum = 0;
	m_copyback(m, 0, sizeof(ip), &ip);
	return m;
}

void
drain_sent(void)
{
	struct mbuf *m;
	while ((m = ipsec_env_sent()) != nullptr)
		m_freem(m);
}

} // namespace

// A packet grown by its header and trailer must still fit an IP packet:
// AH (HMAC-MD5, 24 bytes) takes one of 65511 bytes and refuses 65512;
// ESP with AES-CBC and a 12-byte ICV (24 header bytes, the payload and
// its 2-byte trailer padded to 16) takes 65490 and refuses 65491.
KTEST(esp, output_refuses_a_packet_that_would_outgrow_ip)
{
	ipsec_env_boot();
	const esp_vector &v = esp_vectors[0];
	env_sa es = vector_sa(v, ENV_PEER);
	KT_ASSERT_EQ(ipsec_env_add(es), 0);
	env_sa as;
	as.satype = SADB_SATYPE_AH;
	as.spi = 0x9900;
	as.auth = SADB_AALG_MD5HMAC;
	static const uint8_t akey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	as.akey = akey;
	as.akeylen = 16;
	KT_ASSERT_EQ(ipsec_env_add(as), 0);
	const struct {
		uint16_t proto;
		int total;
		bool fits;
	} cases[] = {
	    {IPSEC_PROTO_AH, 65511, true}, {IPSEC_PROTO_AH, 65512, false},
	    {IPSEC_PROTO_ESP, 65490, true}, {IPSEC_PROTO_ESP, 65491, false},
	};
	for (const auto &c : cases) {
		const env_req req[] = {{c.proto, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
		struct secpolicy *sp = ipsec_env_policy(req, 1);
		KT_ASSERT(sp != nullptr);
		const bool ah = c.proto == IPSEC_PROTO_AH;
		const uint64_t toobig = ah ? ahstat_get(AH_STAT_TOOBIG) : espstat_get(ESP_STAT_TOOBIG);
		const int error = ipsec4_process_packet(big4(c.total), sp->requests, 0, 0);
		ipsec_env_settle();
		const uint64_t moved =
		    (ah ? ahstat_get(AH_STAT_TOOBIG) : espstat_get(ESP_STAT_TOOBIG)) - toobig;
		if (error != (c.fits ? 0 : EMSGSIZE) || moved != (c.fits ? 0u : 1u))
			ktest_fail_values(__FILE__, __LINE__, ah ? "ah" : "esp", c.total,
			    error * 10 + (int)moved);
		struct mbuf *m = ipsec_env_sent();
		KT_EXPECT_EQ(m != nullptr, c.fits);
		if (m != nullptr) {
			uint8_t p;
			m_copydata(m, 9, 1, &p);
			KT_EXPECT_EQ(p, (uint8_t)c.proto);
			m_freem(m);
		}
		drain_sent();
		KEY_FREESP(&sp);
	}
}

// Each no-wait allocation on the way out through AH failing in turn: the
// call fails or the packet is sent, nothing is kept either way, and the
// next packet is sent. The crypto request (two allocations) and its record
// fail the call with ENOBUFS as crypto failures; a packet that fills its
// cluster also needs a new cluster (an mbuf and its storage) for the bytes
// after the header, a header drop when either fails.
KTEST(esp, ah_output_without_memory_keeps_nothing_and_recovers)
{
	ipsec_env_boot();
	const env_req req[] = {{IPSEC_PROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	env_sa as;
	as.satype = SADB_SATYPE_AH;
	as.spi = 0x9901;
	as.auth = SADB_X_AALG_SHA2_256;
	static const uint8_t akey[32] = {7};
	as.akey = akey;
	as.akeylen = 32;
	KT_ASSERT_EQ(ipsec_env_add(as), 0);
	const struct {
		int n;	// echo data bytes
		int crypto, hdrops;
	} cases[] = {{100, 3, 0}, {MCLBYTES - 16 - 28, 3, 2}};
	for (const auto &c : cases) {
		static uint8_t data[MCLBYTES];
		memset(data, 0x3c, sizeof(data));
		auto send = [&]() {
			const int error = ipsec4_process_packet(echo4(ENV_OURS, ENV_PEER, data, c.n),
			    sp->requests, 0, 0);
			ipsec_env_settle();
			struct mbuf *m = ipsec_env_sent();
			const bool sent = m != nullptr;
			if (m != nullptr) {
				uint8_t p;
				m_copydata(m, 9, 1, &p);
				KT_EXPECT_EQ(p, IPSEC_PROTO_AH);
				if (c.n == 100)
					KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 28 + 108);
				m_freem(m);
			}
			drain_sent();
			return sent ? 1 : error != 0 ? -error : 0;
		};
		KT_ASSERT_EQ(send(), 1);
		int nobufs = 0;
		uint64_t crypto = 0, hdrops = 0;
		for (u_int nth = 1;; nth++) {
			KT_ASSERT(nth < 200);
			const struct ktest_mem_out before = ktest_mem_out();
			const uint64_t c0 = ahstat_get(AH_STAT_CRYPTO), h0 = ahstat_get(AH_STAT_HDROPS);
			ktest_allocfail_nth(nth);
			const int r = send();
			const u_int failed = ktest_allocfail_off();
			ipsec_env_settle();
			if (failed == 0) {
				KT_EXPECT_EQ(r, 1);
				break;
			}
			if (r == -ENOBUFS) {
				nobufs++;
				crypto += ahstat_get(AH_STAT_CRYPTO) - c0;
				hdrops += ahstat_get(AH_STAT_HDROPS) - h0;
			}
			KT_EXPECT_MEM_OUT(before);
		}
		KT_EXPECT_EQ(nobufs, c.crypto + c.hdrops);
		KT_EXPECT_EQ(crypto, (uint64_t)c.crypto);
		KT_EXPECT_EQ(hdrops, (uint64_t)c.hdrops);
		KT_EXPECT_EQ(send(), 1);
	}
	KEY_FREESP(&sp);
}

// A registering daemon's answer byte by byte: its own header back with the
// length of the whole, then the MACs and the ciphers by number, each with
// its IV length and key range in bits, reserved bytes zero.
KTEST(esp, the_register_answer_laid_out_byte_by_byte)
{
	ipsec_env_boot();
	struct socket *so = nullptr;
	KT_ASSERT(key_env_open(&so) == 0);
	struct keymsg k;
	km_hdr(&k, SADB_REGISTER, SADB_SATYPE_AH, 0x0badcafe, 4242);
	KT_ASSERT(key_env_send(so, k.b, km_finish(&k)) == 0);
	struct keyreply r;
	KT_ASSERT(key_env_reply(so, &r));
	struct alg {
		uint8_t id, ivlen;
		uint16_t minbits, maxbits;
	};
	// HMAC-MD5, -SHA1, -SHA2-256/384/512, -RIPEMD-160, AES-XCBC-MAC.
	const alg auth[] = {{2, 0, 128, 128}, {3, 0, 160, 160}, {5, 0, 256, 256}, {6, 0, 384, 384},
	    {7, 0, 512, 512}, {8, 0, 160, 160}, {9, 0, 128, 128}};
	// DES, 3DES, CAST-128, Blowfish, null, AES-CBC, AES-CTR (with its
	// 4-byte nonce), AES-GCM (the same), Camellia-CBC (from the 64 bits
	// the crypto framework states, though its key setup takes 128 to 256),
	// AES-GMAC, Skipjack.
	const alg enc[] = {{2, 8, 64, 64}, {3, 8, 192, 192}, {6, 8, 40, 128}, {7, 8, 40, 448},
	    {11, 0, 0, 2048}, {12, 16, 128, 256}, {13, 8, 160, 288}, {20, 8, 160, 288},
	    {22, 16, 64, 256}, {23, 8, 160, 288}, {250, 8, 80, 80}};
	uint8_t want[512];
	size_t n = 0;
	auto u8 = [&](uint8_t v) { want[n++] = v; };
	auto u16 = [&](uint16_t v) { memcpy(want + n, &v, 2); n += 2; };
	auto u32 = [&](uint32_t v) { memcpy(want + n, &v, 4); n += 4; };
	const size_t total = 16 + 8 + 8 * (sizeof(auth) / sizeof(auth[0])) + 8 +
	    8 * (sizeof(enc) / sizeof(enc[0]));
	u8(2), u8(SADB_REGISTER), u8(0), u8(SADB_SATYPE_AH), u16((uint16_t)(total / 8)), u16(0),
	    u32(0x0badcafe), u32(4242);
	const struct {
		uint16_t exttype;
		const alg *a;
		size_t na;
	} exts[] = {{14, auth, sizeof(auth) / sizeof(auth[0])}, {15, enc, sizeof(enc) / sizeof(enc[0])}};
	for (const auto &e : exts) {
		u16((uint16_t)(1 + e.na)), u16(e.exttype), u32(0);
		for (size_t i = 0; i < e.na; i++)
			u8(e.a[i].id), u8(e.a[i].ivlen), u16(e.a[i].minbits), u16(e.a[i].maxbits), u16(0);
	}
	KT_EXPECT_EQ(n, total);
	KT_EXPECT_EQ(r.len, (int)n);
	for (size_t i = 0; i < n && i < (size_t)r.len; i++)
		if (r.raw[i] != want[i]) {
			ktest_fail_values(__FILE__, __LINE__, "first byte that differs", (long long)i,
			    r.raw[i]);
			break;
		}
	key_env_close(so);
}
