/*
 * Boots a socket layer with the key domain and gives tests thin wrappers that open, write, read
 * and count datagrams on key sockets. The km_ functions build a message in a keymsg: km_hdr comes
 * first because it clears the buffer, extensions are appended at n, and km_finish comes last to
 * fill in the total length. A policy extension stays open so that requests can join it; policy_off
 * remembers where its length goes once the next extension or km_finish closes it.
 */
#include "tests/netipsec/key_env.h"

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/callout.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/uio.h"
#include "sys/rndsink.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netipsec/keysock.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

// Fills the buffer with a fixed byte instead of entropy, so what is drawn from it repeats from run
// to run, and reports the full length as delivered.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	memset(p, 0x5a, len);
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

void	soinit(void);
void	soinit1(void);

void
key_env_boot(uid_t uid)
{
	// Boot happens once per process: a later call returns at once and its uid is ignored.
	static bool booted;
	if (booted)
		return;
	booted = true;
	tmpfs_env_boot(uid);
	softint_init(curcpu());
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	soinit();
	soinit1();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	(void)&keydomain;
	domaininit(true);
	time_second = 1000;
	time_uptime = 1000;
}

int
key_env_open(struct socket **sop)
{
	return socreate(PF_KEY, sop, SOCK_RAW, PF_KEY_V2, curlwp, nullptr);
}

void
key_env_close(struct socket *so)
{
	KT_EXPECT_EQ(soclose(so), 0);
}

int
key_env_send(struct socket *so, const void *p, size_t len)
{
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, curlwp);
}

int
key_env_recv(struct socket *so, void *p, size_t len)
{
	struct iovec iov = {p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	// An empty queue has to give an error at once; without this flag the read could sleep.
	int flags = MSG_DONTWAIT;
	if (soreceive(so, nullptr, &uio, nullptr, nullptr, &flags) != 0)
		return -1;
	return (int)len - uio.uio_resid;
}

int
key_env_pending(struct socket *so)
{
	int n = 0;
	for (struct mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->m_nextpkt)
		n++;
	return n;
}

uint64_t
key_env_stat(int index)
{
	// All counters are copied out to return one, so index must be below PFKEY_NSTATS.
	uint64_t st[PFKEY_NSTATS];
	pfkeystat_get(st);
	return st[index];
}

// Walks the extensions after the 16-byte header, whose lengths count 8-byte units: behind two
// 24-byte IPv4 addresses a policy is found at 16 + 24 + 24 = 64. False means that nothing was read
// or that it was shorter than a header.
bool
key_env_reply(struct socket *so, struct keyreply *r)
{
	memset(r, 0, sizeof(*r));
	r->len = key_env_recv(so, r->raw, sizeof(r->raw));
	if (r->len < (int)sizeof(struct sadb_msg))
		return false;
	memcpy(&r->hdr, r->raw, sizeof(r->hdr));
	for (int off = sizeof(struct sadb_msg); off + 4 <= r->len;) {
		struct sadb_ext ext;
		memcpy(&ext, r->raw + off, sizeof(ext));
		// A zero length would leave off where it is and loop forever.
		if (ext.sadb_ext_len == 0)
			break;
		if (ext.sadb_ext_type == SADB_X_EXT_POLICY && off + 16 <= r->len) {
			memcpy(&r->pol, r->raw + off, sizeof(r->pol));
			r->has_policy = true;
		}
		off += ext.sadb_ext_len * 8;
	}
	return true;
}

namespace {

// Lengths count 8-byte units: a 16-byte policy header with one 40-byte request spans 56 bytes and
// gets 7. Zero can stand for no open policy because the message header occupies offset 0.
void
close_policy(struct keymsg *k)
{
	if (k->policy_off == 0)
		return;
	const uint16_t units = (uint16_t)((k->n - k->policy_off) / 8);
	memcpy(k->b + k->policy_off, &units, sizeof(units));
	k->policy_off = 0;
}

// Hands out the next len bytes zeroed, so builders set only the nonzero fields; the caller keeps
// the total within b.
void *
put(struct keymsg *k, size_t len)
{
	void *p = k->b + k->n;
	memset(p, 0, len);
	k->n += len;
	return p;
}

} // namespace

void
km_hdr(struct keymsg *k, uint8_t type, uint8_t satype, uint32_t seq, uint32_t pid)
{
	memset(k, 0, sizeof(*k));
	struct sadb_msg *h = (struct sadb_msg *)put(k, sizeof(*h));
	h->sadb_msg_version = PF_KEY_V2;
	h->sadb_msg_type = type;
	h->sadb_msg_satype = satype;
	h->sadb_msg_seq = seq;
	h->sadb_msg_pid = pid;
}

void
km_addr4(struct keymsg *k, uint16_t exttype, uint32_t addr, uint8_t prefix, uint8_t proto,
    uint16_t port)
{
	close_policy(k);
	struct sadb_address *a = (struct sadb_address *)put(k, sizeof(*a) + 16);
	a->sadb_address_len = 3;
	a->sadb_address_exttype = exttype;
	a->sadb_address_proto = proto;
	a->sadb_address_prefixlen = prefix;
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(addr);
	memcpy(a + 1, &sin, sizeof(sin));
}

// The socket address takes 28 bytes but 32 are reserved, the last 4 staying zero, which makes the
// extension 8 + 32 = 40 bytes, or 5 units. The address is fe80:: with its last byte set.
void
km_addr6(struct keymsg *k, uint16_t exttype, uint8_t last, uint8_t prefix, uint8_t proto,
    uint32_t scope)
{
	close_policy(k);
	struct sadb_address *a = (struct sadb_address *)put(k, sizeof(*a) + 32);
	a->sadb_address_len = 5;
	a->sadb_address_exttype = exttype;
	a->sadb_address_proto = proto;
	a->sadb_address_prefixlen = prefix;
	struct sockaddr_in6 sin6;
	memset(&sin6, 0, sizeof(sin6));
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr.s6_addr[0] = 0xfe;
	sin6.sin6_addr.s6_addr[1] = 0x80;
	sin6.sin6_addr.s6_addr[15] = last;
	sin6.sin6_scope_id = scope;
	memcpy(a + 1, &sin6, sizeof(sin6));
}

void
km_policy(struct keymsg *k, uint16_t type, uint8_t dir, uint32_t id)
{
	close_policy(k);
	k->policy_off = k->n;
	struct sadb_x_policy *p = (struct sadb_x_policy *)put(k, sizeof(*p));
	p->sadb_x_policy_exttype = SADB_X_EXT_POLICY;
	p->sadb_x_policy_type = type;
	p->sadb_x_policy_dir = dir;
	p->sadb_x_policy_id = id;
}

// Leaves the policy open, since the request has to lie inside it; call it right after km_policy or
// another km_request. The length field counts bytes, not units: 8 without tunnel ends, 40 with
// them. dst is ignored when src is 0.
void
km_request(struct keymsg *k, uint16_t proto, uint8_t mode, uint8_t level, uint16_t reqid,
    uint32_t src, uint32_t dst)
{
	const size_t len = src != 0 ? 8 + 32 : 8;
	struct sadb_x_ipsecrequest *r = (struct sadb_x_ipsecrequest *)put(k, len);
	r->sadb_x_ipsecrequest_len = (uint16_t)len;
	r->sadb_x_ipsecrequest_proto = proto;
	r->sadb_x_ipsecrequest_mode = mode;
	r->sadb_x_ipsecrequest_level = level;
	r->sadb_x_ipsecrequest_reqid = reqid;
	if (src != 0) {
		struct sockaddr_in ends[2];
		memset(ends, 0, sizeof(ends));
		ends[0].sin_len = ends[1].sin_len = sizeof(ends[0]);
		ends[0].sin_family = ends[1].sin_family = AF_INET;
		ends[0].sin_addr.s_addr = htonl(src);
		ends[1].sin_addr.s_addr = htonl(dst);
		memcpy(r + 1, ends, sizeof(ends));
	}
}

// Pass a multiple of 8 bytes: km_finish divides the total by 8 and drops a remainder.
void
km_raw(struct keymsg *k, const void *p, size_t len)
{
	close_policy(k);
	memcpy(put(k, len), p, len);
}

void
km_sa(struct keymsg *k, uint32_t spi)
{
	close_policy(k);
	struct sadb_sa *sa = (struct sadb_sa *)put(k, sizeof(*sa));
	sa->sadb_sa_len = 2;
	sa->sadb_sa_exttype = SADB_EXT_SA;
	sa->sadb_sa_spi = htonl(spi);
}

void
km_lifetime(struct keymsg *k, uint16_t exttype, uint64_t addtime, uint64_t usetime)
{
	close_policy(k);
	struct sadb_lifetime *l = (struct sadb_lifetime *)put(k, sizeof(*l));
	l->sadb_lifetime_len = 4;
	l->sadb_lifetime_exttype = exttype;
	l->sadb_lifetime_addtime = addtime;
	l->sadb_lifetime_usetime = usetime;
}

size_t
km_finish(struct keymsg *k)
{
	close_policy(k);
	struct sadb_msg *h = (struct sadb_msg *)k->b;
	h->sadb_msg_len = (uint16_t)(k->n / 8);
	return k->n;
}
