// Kernel side of the policy-lookup benchmark: a database of outbound
// policies none of which covers the packet, so a lookup by address visits
// every one, against the same packet through a connected TCP socket's
// policy cache.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/lwp.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "netipsec/pfkeyv2.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/ipsec_env.h"
#include "tests/netipsec/key_env.h"

namespace {

struct socket *conn;
struct mbuf *pkt;

} // namespace

// 0, or -1 when the database or the connection could not be made.
int
ipsec_bench_setup(int policies)
{
	ipsec_env_boot();
	struct socket *key = nullptr;
	if (key_env_open(&key) != 0)
		return -1;
	for (int i = 0; i < policies; i++) {
		struct keymsg k;
		km_hdr(&k, SADB_X_SPDADD, 0);
		km_addr4(&k, SADB_EXT_ADDRESS_SRC, ENV_OURS, 32);
		km_addr4(&k, SADB_EXT_ADDRESS_DST, 0x0a020000 + (uint32_t)i, 32);
		km_policy(&k, IPSEC_POLICY_DISCARD, IPSEC_DIR_OUTBOUND);
		if (key_env_send(key, k.b, km_finish(&k)) != 0)
			return -1;
		struct keyreply r;
		if (!key_env_reply(key, &r) || r.hdr.sadb_msg_errno != 0)
			return -1;
	}
	if (socreate(AF_INET, &conn, SOCK_STREAM, 0, curlwp, nullptr) != 0)
		return -1;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in a;
	struct in_addr peer = {htonl(ENV_PEER)};
	sockaddr_in_init(&a, &peer, htons(7400));
	memcpy(mtod(nam, void *), &a, sizeof(a));
	nam->m_len = sizeof(a);
	solock(conn);
	const int error = soconnect(conn, nam, curlwp);
	sounlock(conn);
	m_freem(nam);
	if (error != 0)
		return -1;
	// A segment of the connection, ports and all.
	const struct inpcb *inp = sotoinpcb(conn);
	pkt = ipsec_env_packet4(ENV_OURS, ENV_PEER, IPPROTO_TCP, 20, 0);
	const uint16_t ports[2] = {inp->inp_lport, inp->inp_fport};
	m_copyback(pkt, 20, 4, ports);
	struct mbuf *m;
	while ((m = ipsec_env_sent()) != nullptr)
		m_freem(m);
	return 0;
}

// n outbound decisions for the packet, by address or through the socket;
// how many found no policy to apply, as every one should.
long
ipsec_bench_lookups(long n, bool by_socket)
{
	struct inpcbpolicy *pcbsp = by_socket ? sotoinpcb(conn)->inp_sp : nullptr;
	long clear = 0;
	for (long i = 0; i < n; i++) {
		int error = 0;
		struct secpolicy *sp = ipsec4_checkpolicy(pkt, IPSEC_DIR_OUTBOUND, 0, &error, pcbsp);
		if (sp != nullptr)
			KEY_FREESP(&sp);
		else if (error == 0)
			clear++;
	}
	return clear;
}
