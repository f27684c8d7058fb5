// Kernel side of the ESP throughput benchmark: 1,400-byte UDP payloads
// through IPv4 output in the clear and under ESP transport policies
// (AES-CBC with HMAC-SHA1-96 toward one peer, AES-GCM toward another),
// over the software crypto driver to the test interface.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"

namespace {

constexpr int kPayload = 1400;
constexpr int kBatch = 32;	// packets between completions, below the queue's limit

const uint8_t aes_key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9,
    0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
const uint8_t gcm_key[20] = {0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9a,
    0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0, 0xca, 0xfe, 0xba, 0xbe};
const uint8_t sha1_key[20] = {0x5c, 0x4b, 0x3a, 0x29, 0x18, 0x07, 0xf6, 0xe5, 0xd4, 0xc3,
    0xb2, 0xa1, 0x90, 0x8f, 0x7e, 0x6d, 0x5c, 0x4b, 0x3a, 0x29};

struct socket *ks;

int
require_esp_toward(uint32_t dst)
{
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDADD, 0);
	km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_OURS, 32, IPSEC_ULPROTO_ANY);
	km_addr4(&k, SADB_EXT_ADDRESS_DST, dst, 32, IPSEC_ULPROTO_ANY);
	km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
	km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, 0);
	if (key_env_send(ks, k.b, km_finish(&k)) != 0)
		return -1;
	struct keyreply r;
	return key_env_reply(ks, &r) ? r.hdr.sadb_msg_errno : -1;
}

env_sa
sa_toward(uint32_t spi, uint32_t dst, uint8_t enc, const uint8_t *ekey, int ekeylen, uint8_t auth,
    const uint8_t *akey, int akeylen)
{
	env_sa s;
	s.spi = spi;
	s.dst = dst;
	s.enc = enc;
	s.ekey = ekey;
	s.ekeylen = ekeylen;
	s.auth = auth;
	s.akey = akey;
	s.akeylen = akeylen;
	return s;
}

// Lets the batch's crypto complete; the bytes of payload that left.
long
drain(void)
{
	ipsec_env_settle();
	long sent = 0;
	for (struct mbuf *m; (m = ipsec_env_sent()) != nullptr;) {
		sent += kPayload;
		m_freem(m);
	}
	return sent;
}

} // namespace

// The SAs and policies, after the lookup benchmark's policies are gone;
// 0 when all were taken.
int
esp_bench_setup(void)
{
	ipsec_env_boot();
	if (key_env_open(&ks) != 0)
		return -1;
	struct keymsg k;
	km_hdr(&k, SADB_X_SPDFLUSH, 0);
	struct keyreply r;
	if (key_env_send(ks, k.b, km_finish(&k)) != 0 || !key_env_reply(ks, &r) ||
	    r.hdr.sadb_msg_errno != 0)
		return -1;
	const env_sa cbc = sa_toward(0x6001, ENV_PEER, 12, aes_key, sizeof(aes_key), 3, sha1_key,
	    sizeof(sha1_key));
	const env_sa gcm = sa_toward(0x6002, ENV_PEER2, 20, gcm_key, sizeof(gcm_key), 0, nullptr, 0);
	if (ipsec_env_add(cbc) != 0 || ipsec_env_add(gcm) != 0)
		return -1;
	return require_esp_toward(ENV_PEER) != 0 || require_esp_toward(ENV_PEER2) != 0 ? -1 : 0;
}

// n datagrams through IPv4 output: kind 0 in the clear, 1 under AES-CBC
// with HMAC-SHA1-96, 2 under AES-GCM. The payload bytes that left.
long
esp_bench_out(long n, int kind)
{
	const uint32_t dst = kind == 0 ? ENV_GW : kind == 1 ? ENV_PEER : ENV_PEER2;
	long sent = 0;
	for (long i = 0; i < n; i++) {
		struct mbuf *m = ipsec_env_packet4(ENV_OURS, dst, IPPROTO_UDP, kPayload, (uint8_t)i);
		ip_output(m, nullptr, nullptr, IP_RAWOUTPUT, nullptr, nullptr);
		if ((i + 1) % kBatch == 0)
			sent += drain();
	}
	return sent + drain();
}
