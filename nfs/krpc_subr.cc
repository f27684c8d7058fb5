// The kernel's minimal RPC client for the diskless boot: one call at a
// time over UDP from a reserved port, the portmapper lookup, and the XDR
// string and address helpers its callers need.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/rpcv2.h"
#include "nfs/nfsdiskless.h"

// Sends one RPC call and unwraps its reply, with helpers that turn strings and IPv4 addresses into
// argument mbufs and back. krpc_portmap builds its arguments and goes through krpc_call, which
// puts a header in front, sends, and hands back only the result bytes in the same mbuf pointer.
// krpc_call advances the shared krpc_xid and krpccheck matches replies against it through a
// pointer, so the counter must not move while a call waits. The decoders consume what they read
// from the front of the chain, and free it when they return null.
uint32_t krpc_xid = 0xFFFFFF00u;

namespace {

// Fifteen words: six for the call, two of credential header, five of credential body and two for
// the verifier.
constexpr int KRPC_HDR = 15 * 4;

} // namespace

int
krpccheck(struct mbuf *m, void *context)
{
	const uint32_t *xidp = (const uint32_t *)context;
	if (m->m_pkthdr.len < 4 * NFSX_UNSIGNED)
		return -1;
	if (m->m_pkthdr.len < 6 * NFSX_UNSIGNED)
		return -1;
	uint32_t w[2];
	m_copydata(m, 0, 2 * NFSX_UNSIGNED, w);
	// The id is kept in host order but travels in network order. A late reply to an earlier call
	// fails this match.
	if (ntohl(w[1]) != RPC_REPLY || w[0] != htonl(*xidp))
		return -1;
	return 0;
}

// Takes over *data in every case: on success it holds the results, on failure it is null.
int
krpc_call(struct sockaddr_in *sa, uint32_t prog, uint32_t vers, uint32_t func,
    struct mbuf **data, struct mbuf **from_p, struct lwp *l)
{
	struct mbuf *mhead = nullptr, *nam = nullptr, *m = nullptr, *from = nullptr;
	struct socket *so = nullptr;
	int error;
	if (sa->sin_family != AF_INET) {
		m_freem(*data);
		*data = nullptr;
		return EAFNOSUPPORT;
	}
	error = socreate(AF_INET, &so, SOCK_DGRAM, 0, l, nullptr);
	if (error != 0) {
		so = nullptr;
		goto out;
	}
	if ((error = nfs_boot_setrecvtimo(so)) != 0)
		goto out;
	// Only a caller that asks who answered gets to broadcast.
	if (from_p != nullptr && (error = nfs_boot_enbroadcast(so)) != 0)
		goto out;
	{
		uint16_t tport = 1024;
		// Tries 1023 first and goes down to 512 while ports are taken; any other error ends the
		// search at once.
		do {
			tport--;
			error = nfs_boot_sobind_ipport(so, tport, l);
		} while (error == EADDRINUSE && tport > IPPORT_RESERVED / 2);
		if (error != 0) {
			printf("bind failed\n");
			goto out;
		}
	}
	nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), sa, sizeof(*sa));
	nam->m_len = sizeof(*sa);
	mhead = m_gethdr(M_WAIT, MT_DATA);
	mhead->m_len = KRPC_HDR;
	// Moves the data pointer to the end of the mbuf, leaving room for lower headers, so it must
	// come before mtod below.
	MH_ALIGN(mhead, KRPC_HDR);
	{
		uint32_t *tl = mtod(mhead, uint32_t *);
		krpc_xid++;
		tl[0] = htonl(krpc_xid);
		tl[1] = htonl(RPC_CALL);
		tl[2] = htonl(RPC_VER2);
		tl[3] = htonl(prog);
		tl[4] = htonl(vers);
		tl[5] = htonl(func);
		tl[6] = htonl(RPCAUTH_UNIX);
		tl[7] = htonl(5 * NFSX_UNSIGNED);
		// Words 8 to 12 are the credential body: stamp, empty machine name, uid 0, gid 0, no
		// groups. Words 13 and 14 are a null verifier.
		for (int i = 8; i < 15; i++)
			tl[i] = 0;
	}
	// The arguments now belong to mhead. Clearing *data keeps the cleanup from freeing them twice.
	mhead->m_next = *data;
	*data = nullptr;
	mhead->m_pkthdr.len = m_length(mhead);
	mhead->m_pkthdr.rcvif = nullptr;

	error = nfs_boot_sendrecv(so, nam, nullptr, mhead, krpccheck, &m, &from, &krpc_xid, l);
	if (error != 0)
		goto out;
	{
		uint32_t w[4];
		m_copydata(m, 2 * NFSX_UNSIGNED, NFSX_UNSIGNED, &w[0]);
		if (w[0] != 0) {
			m_copydata(m, 3 * NFSX_UNSIGNED, NFSX_UNSIGNED, &w[1]);
			switch (ntohl(w[1])) {
			case RPC_MISMATCH:
				error = ERPCMISMATCH;
				break;
			case RPC_AUTHERR:
				error = EAUTH;
				break;
			default:
				error = EBADRPC;
				break;
			}
			goto out;
		}
		// Accepted: the verifier, then the accept status.
		m_copydata(m, 3 * NFSX_UNSIGNED, 2 * NFSX_UNSIGNED, &w[0]);
		// Six words reach through the accept status when the verifier is empty. An 8-byte verifier
		// makes it 32, with the status at byte 28.
		int len = 6 * NFSX_UNSIGNED;
		if (ntohl(w[0]) != RPCAUTH_NULL)
			len += (int)nfsm_rndup(ntohl(w[1]));
		if (m->m_pkthdr.len < len) {
			error = EBADRPC;
			goto out;
		}
		m_copydata(m, len - NFSX_UNSIGNED, NFSX_UNSIGNED, &w[2]);
		switch (ntohl(w[2])) {
		case RPC_SUCCESS:
			break;
		case RPC_PROGUNAVAIL:
			error = EPROGUNAVAIL;
			goto out;
		case RPC_PROGMISMATCH:
			error = EPROGMISMATCH;
			goto out;
		case RPC_PROCUNAVAIL:
			error = EPROCUNAVAIL;
			goto out;
		default:
			error = EBADRPC;
			goto out;
		}
		m_adj(m, len);
	}
	*data = m;
	m = nullptr;
	if (from_p != nullptr) {
		*from_p = from;
		from = nullptr;
	}
out:
	// The arguments are the call's whatever happens, also when it
	// fails before they are sent.
	if (error != 0 && *data != nullptr) {
		m_freem(*data);
		*data = nullptr;
	}
	if (nam != nullptr)
		m_freem(nam);
	if (mhead != nullptr)
		m_freem(mhead);
	if (m != nullptr)
		m_freem(m);
	if (from != nullptr)
		m_freem(from);
	if (so != nullptr)
		soclose(so);
	return error;
}

int
krpc_portmap(struct sockaddr_in *sin, uint32_t prog, uint32_t vers, uint32_t proto,
    uint16_t *portp, struct lwp *l)
{
	// The portmapper's own port is fixed, so nothing is sent and sin stays untouched.
	if (prog == PMAPPROG) {
		*portp = htons(PMAPPORT);
		return 0;
	}
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	uint32_t *tl = mtod(m, uint32_t *);
	m->m_len = 4 * NFSX_UNSIGNED;
	tl[0] = htonl(prog);
	tl[1] = htonl(vers);
	tl[2] = htonl(proto);
	tl[3] = 0;
	// This overwrites the caller's port; the port found comes back only through portp, in network
	// order.
	sin->sin_port = htons(PMAPPORT);
	int error = krpc_call(sin, PMAPPROG, PMAPVERS, PMAPPROC_GETPORT, &m, nullptr, l);
	if (error != 0)
		return error;
	if (m_length(m) < NFSX_UNSIGNED) {
		m_freem(m);
		return ENOBUFS;
	}
	uint32_t w;
	m_copydata(m, 0, NFSX_UNSIGNED, &w);
	*portp = htons((uint16_t)ntohl(w));
	m_freem(m);
	return 0;
}

struct mbuf *
xdr_string_encode(const char *str, int len)
{
	const int mlen = NFSX_UNSIGNED + (int)nfsm_rndup((uint32_t)len);
	if (mlen > MCLBYTES)
		return nullptr;
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	if (mlen > MLEN) {
		m_clget(m, M_WAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return nullptr;
		}
	}
	uint32_t *xs = mtod(m, uint32_t *);
	m->m_len = mlen;
	xs[0] = htonl((uint32_t)len);
	// Zeroes the last word before the copy, so the padding stays zero: 5 bytes give mlen 12, and
	// bytes 9 to 11 remain clear. An empty string is skipped because its last word is the length.
	if (mlen > NFSX_UNSIGNED)
		memset(mtod(m, char *) + mlen - NFSX_UNSIGNED, 0, NFSX_UNSIGNED);
	memcpy(xs + 1, str, (size_t)len);
	return m;
}

// On entry *len_p is the most bytes to copy, and str needs one more for the terminator. A longer
// string is cut short but consumed whole.
struct mbuf *
xdr_string_decode(struct mbuf *m, char *str, int *len_p)
{
	if (m_length(m) < NFSX_UNSIGNED) {
		m_freem(m);
		return nullptr;
	}
	uint32_t w;
	m_copydata(m, 0, NFSX_UNSIGNED, &w);
	const uint32_t slen = ntohl(w);
	const int mlen = NFSX_UNSIGNED + (int)nfsm_rndup(slen);
	// Rounding can wrap: 0xFFFFFFFF rounds to 0 and mlen becomes 4, so slen itself is bounded too.
	if (slen > (uint32_t)MCLBYTES * 64 || m_length(m) < mlen) {
		m_freem(m);
		return nullptr;
	}
	const int copy = (int)MIN(slen, (uint32_t)*len_p);
	m_copydata(m, NFSX_UNSIGNED, copy, str);
	str[copy] = '\0';
	*len_p = copy;
	m_adj(m, mlen);
	return m;
}

struct mbuf *
xdr_inaddr_encode(struct in_addr *ia)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	uint32_t *tl = mtod(m, uint32_t *);
	const uint8_t *p = (const uint8_t *)&ia->s_addr;
	tl[0] = htonl(1);
	for (int i = 0; i < 4; i++)
		tl[1 + i] = htonl(p[i]);
	m->m_len = 5 * NFSX_UNSIGNED;
	return m;
}

struct mbuf *
xdr_inaddr_decode(struct mbuf *m, struct in_addr *ia)
{
	if (m_length(m) < 5 * NFSX_UNSIGNED) {
		m_freem(m);
		return nullptr;
	}
	uint32_t w[5];
	m_copydata(m, 0, 5 * NFSX_UNSIGNED, w);
	uint8_t *p = (uint8_t *)&ia->s_addr;
	// An unknown address type yields INADDR_ANY, not an error, and its five words are still
	// consumed.
	if (ntohl(w[0]) != 1) {
		ia->s_addr = INADDR_ANY;
	} else {
		for (int i = 0; i < 4; i++)
			p[i] = (uint8_t)ntohl(w[1 + i]);
	}
	m_adj(m, 5 * NFSX_UNSIGNED);
	return m;
}
