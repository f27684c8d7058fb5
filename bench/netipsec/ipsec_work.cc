// Kernel side of the policy-lookup benchmark: 1,000 outbound policies
// added through a key socket, then the output decision for a packet that
// only the last one covers, by address (a walk of the database) and for a
// connected socket (its cache).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"

namespace {

struct mbuf *pkt;
struct inpcbpolicy *pcbsp;

struct mbuf *
udp_packet(uint32_t src, uint32_t dst)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0, 28);
	p[0] = 0x45;
	p[9] = IPPROTO_UDP;
	const uint32_t s = htonl(src), d = htonl(dst);
	memcpy(p + 12, &s, 4);
	memcpy(p + 16, &d, 4);
	p[20] = 0x13;
	p[22] = 0x00;
	p[23] = 0x35;
	m->m_len = m->m_pkthdr.len = 28;
	return m;
}

} // namespace

// Adds n policies; returns how many the key engine took.
long
ipsec_bench_fill(long n)
{
	key_env_boot();
	struct socket *so = nullptr;
	if (key_env_open(&so) != 0)
		return 0;
	long added = 0;
	for (long i = 0; i < n; i++) {
		struct keymsg k;
		km_hdr(&k, SADB_X_SPDADD, 0);
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, 0x0a000000 + (uint32_t)i, 32);
		km_addr4(&k, SADB_EXT_ADDRESS_DST, 0x0b000001, 32);
		km_policy(&k, IPSEC_POLICY_IPSEC, IPSEC_DIR_OUTBOUND);
		km_request(&k, IPSEC_PROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, 0);
		if (key_env_send(so, k.b, km_finish(&k)) != 0)
			continue;
		struct keyreply r;
		if (key_env_reply(so, &r) && r.hdr.sadb_msg_errno == 0)
			added++;
	}
	pkt = udp_packet(0x0a000000 + (uint32_t)(n - 1), 0x0b000001);
	if (ipsec_init_policy(so, &pcbsp) != 0)
		return 0;
	ipsec_pcbconn(pcbsp);
	return added;
}

// n output decisions; returns how many found the policy. cached: through
// the connected socket's cache, else by address.
long
ipsec_bench_lookups(long n, int cached)
{
	long found = 0;
	for (long i = 0; i < n; i++) {
		int error;
		struct secpolicy *sp = ipsec4_checkpolicy(pkt, IPSEC_DIR_OUTBOUND, 0, &error,
		    cached ? pcbsp : nullptr);
		if (sp != nullptr) {
			found++;
			KEY_FREESP(&sp);
		}
	}
	return found;
}
