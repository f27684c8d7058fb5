// A bounded fuzz run of the inbound transforms: the peers' ESP, AH and
// IPcomp packets damaged at random (bytes flipped, lengths cut or grown,
// header fields rewritten) under SAs with the right keys; ESP packets
// the kernel itself made under NULL encryption without ICV, with their
// trailer (pad bytes, pad length, next header) damaged, so that what lies
// behind an ICV is reached too; and IP-in-IP decapsulation of random
// inner headers. Nothing crashes, every packet is counted as input once,
// and afterwards an undamaged packet still passes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

#include "tests/netipsec/esp_vectors.inc"

namespace {

constexpr int ROUNDS = 400;

uint32_t rng = 0x7f4a7c15;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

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

// Damages b (len bytes, room for max) behind the first keep bytes.
int
damage(uint8_t *b, int len, int max, int keep)
{
	const int kinds = 1 + (int)(next() % 3);
	for (int k = 0; k < kinds; k++) {
		switch (next() % 5) {
		case 0:
		case 1:
			if (len > keep)
				b[keep + (int)(next() % (uint32_t)(len - keep))] ^= (uint8_t)(1 + next() % 255);
			break;
		case 2:
			if (len > keep + 1)
				len -= 1 + (int)(next() % (uint32_t)(len - keep - 1));
			break;
		case 3:
			while (len < max && (next() & 7) != 0)
				b[len++] = (uint8_t)next();
			break;
		default:
			if (len > keep)
				b[keep + (int)(next() % (uint32_t)(len - keep))] = (uint8_t)next();
			break;
		}
	}
	// The IPv4 total length follows the packet, as IP input leaves it.
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	return len;
}

void
drain_sent(void)
{
	struct mbuf *m;
	while ((m = ipsec_env_sent()) != nullptr)
		m_freem(m);
	while ((m = IF_DEQUEUE(&ipintrq)) != nullptr)
		m_freem(m);
}

env_sa
esp_sa(const esp_vector &v)
{
	env_sa s;
	s.spi = v.spi;
	s.src = ENV_PEER;
	s.dst = ENV_OURS;
	s.enc = v.enc;
	s.ekey = v.ekey;
	s.ekeylen = v.ekeylen;
	s.auth = v.auth;
	s.akey = v.akey;
	s.akeylen = v.akeylen;
	s.replay = 0;	// every damaged copy is looked at, not refused as a replay
	return s;
}

} // namespace

KTEST(ipsecfuzz, damaged_packets_under_the_right_keys)
{
	ipsec_env_boot();
	for (const auto &v : esp_vectors)
		KT_ASSERT(ipsec_env_add(esp_sa(v)) == 0);
	for (const auto &v : ah_vectors) {
		env_sa s;
		s.satype = SADB_SATYPE_AH;
		s.spi = v.spi;
		s.src = ENV_PEER;
		s.dst = ENV_OURS;
		s.auth = v.auth;
		s.akey = v.akey;
		s.akeylen = v.akeylen;
		// AH of the new form keeps a replay window.
		s.replay = 4;
		KT_ASSERT(ipsec_env_add(s) == 0);
	}
	env_sa c;
	c.satype = SADB_X_SATYPE_IPCOMP;
	c.spi = 2;
	c.src = ENV_PEER;
	c.dst = ENV_OURS;
	c.enc = SADB_X_CALG_DEFLATE;
	c.enc_key = false;
	c.replay = 0;
	KT_ASSERT(ipsec_env_add(c) == 0);
	const uint64_t esp0 = espstat_get(ESP_STAT_INPUT), ah0 = ahstat_get(AH_STAT_INPUT),
		       comp0 = ipcompstat_get(IPCOMP_STAT_INPUT);
	int esp_n = 0, ah_n = 0, comp_n = 0;
	static uint8_t b[600];
	for (int r = 0; r < ROUNDS; r++) {
		const int which = (int)(next() % 3);
		int len, proto;
		if (which == 0) {
			const esp_vector &v = esp_vectors[next() % (sizeof(esp_vectors) / sizeof(esp_vectors[0]))];
			memcpy(b, v.packet, (size_t)v.len);
			len = damage(b, v.len, (int)sizeof(b), 20);
			proto = IPSEC_PROTO_ESP;
			esp_n++;
		} else if (which == 1) {
			const ah_vector &v = ah_vectors[next() % (sizeof(ah_vectors) / sizeof(ah_vectors[0]))];
			memcpy(b, v.packet, (size_t)v.len);
			// A fresh sequence number so that the window lets it by.
			const int hl = (v.packet[0] & 0xf) * 4;
			const uint32_t seq = htonl(2 + (uint32_t)r);
			memcpy(b + hl + 8, &seq, 4);
			len = damage(b, v.len, (int)sizeof(b), hl);
			proto = IPSEC_PROTO_AH;
			ah_n++;
		} else {
			const ipcomp_vector &v = ipcomp_vectors[next() % 3];
			memcpy(b, v.packet, (size_t)v.len);
			len = damage(b, v.len, (int)sizeof(b), 24);
			proto = IPSEC_PROTO_IPCOMP;
			comp_n++;
		}
		const int hl = (b[0] & 0xf) * 4;
		ipsec4_common_input(from_bytes(b, len), hl, proto);
		if ((r & 15) == 15) {
			ipsec_env_settle();
			drain_sent();
		}
	}
	ipsec_env_settle();
	drain_sent();
	KT_EXPECT_EQ(espstat_get(ESP_STAT_INPUT) - esp0, (uint64_t)esp_n);
	KT_EXPECT_EQ(ahstat_get(AH_STAT_INPUT) - ah0, (uint64_t)ah_n);
	KT_EXPECT_EQ(ipcompstat_get(IPCOMP_STAT_INPUT) - comp0, (uint64_t)comp_n);
	// The SAs still work: an undamaged packet passes.
	const esp_vector &v = esp_vectors[0];
	const uint64_t hist = espstat_get(ESP_STAT_HIST + v.enc), bad = espstat_get(ESP_STAT_BADAUTH);
	ipsec4_common_input(from_bytes(v.packet, v.len), 20, IPSEC_PROTO_ESP);
	ipsec_env_settle();
	KT_EXPECT_EQ(espstat_get(ESP_STAT_HIST + v.enc) - hist, 1u);
	KT_EXPECT_EQ(espstat_get(ESP_STAT_BADAUTH) - bad, 0u);
	KT_EXPECT(ipsec_env_sent() != nullptr);
	drain_sent();
}

KTEST(ipsecfuzz, damaged_trailers_behind_no_icv)
{
	ipsec_env_boot();
	static const uint8_t none[1] = {0};
	env_sa out;
	out.spi = 0xd001;
	out.src = ENV_OURS;
	out.dst = ENV_PEER;
	out.enc = SADB_EALG_NULL;
	out.ekey = none;
	out.ekeylen = 0;
	out.replay = 0;
	env_sa in = out;
	in.src = ENV_PEER;
	in.dst = ENV_OURS;
	KT_ASSERT(ipsec_env_add(out) == 0);
	KT_ASSERT(ipsec_env_add(in) == 0);
	const env_req req[] = {{IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE}};
	struct secpolicy *sp = ipsec_env_policy(req, 1);
	KT_ASSERT(sp != nullptr);
	const uint64_t in0 = espstat_get(ESP_STAT_INPUT);
	int fed = 0;
	static uint8_t b[600];
	for (int r = 0; r < ROUNDS / 2; r++) {
		const int payload = 1 + (int)(next() % 200);
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, ENV_PEER, (uint8_t)next(), payload, (uint8_t)r);
		KT_EXPECT_EQ(ipsec4_process_packet(m, sp->requests, 0, 0), 0);
		ipsec_env_settle();
		struct mbuf *o = ipsec_env_sent();
		KT_ASSERT(o != nullptr);
		int len = o->m_pkthdr.len;
		KT_ASSERT(len <= (int)sizeof(b));
		m_copydata(o, 0, len, b);
		m_freem(o);
		memcpy(b + 12, b + 16, 4);	// turned around: from the peer to us
		const uint32_t ours = htonl(ENV_OURS);
		memcpy(b + 16, &ours, 4);
		// The trailer: pad bytes, pad length, next header.
		const int t = (int)(next() % 4);
		if (t == 0)
			b[len - 2] = (uint8_t)next();
		else if (t == 1)
			b[len - 1] = (uint8_t)next();
		else if (t == 2)
			b[len - 3] ^= (uint8_t)(1 + next() % 255);
		else
			len = damage(b, len, (int)sizeof(b), 28);
		b[2] = (uint8_t)(len >> 8);
		b[3] = (uint8_t)len;
		ipsec4_common_input(from_bytes(b, len), 20, IPSEC_PROTO_ESP);
		fed++;
		ipsec_env_settle();
		drain_sent();
	}
	KT_EXPECT_EQ(espstat_get(ESP_STAT_INPUT) - in0, (uint64_t)fed);
	KEY_FREESP(&sp);
}

KTEST(ipsecfuzz, random_inner_headers_through_decapsulation)
{
	ipsec_env_boot();
	const uint64_t in0 = ipipstat_get(IPIP_STAT_IPACKETS);
	static uint8_t b[300];
	for (int r = 0; r < ROUNDS; r++) {
		const int len = 20 + (int)(next() % 200);
		for (int i = 0; i < len; i++)
			b[i] = (uint8_t)next();
		b[0] = (next() & 3) == 0 ? (uint8_t)next() : 0x45;
		b[2] = (uint8_t)(len >> 8);
		b[3] = (uint8_t)len;
		b[9] = (next() & 1) ? IPPROTO_IPV4 : IPPROTO_IPV6;
		if (len > 20)
			b[20] = (uint8_t)((next() & 1 ? 0x40 : 0x60) | (next() & 0xf));
		struct mbuf *m = from_bytes(b, len);
		m->m_flags |= M_DECRYPTED;
		_ipip_input(m, 20);
		drain_sent();
	}
	KT_EXPECT_EQ(ipipstat_get(IPIP_STAT_IPACKETS) - in0, (uint64_t)ROUNDS);
}
