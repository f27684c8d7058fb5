// The kernel RPC client and the diskless boot's MOUNT and port look-ups
// over a socket layer of the test's own: every datagram sent is
// recorded as the wire carries it, and a scripted server answers it, or
// lets the receive time out, word by word as the test lays the reply out.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/timevar.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "nfs/rpcv2.h"
#include "nfs/nfsproto.h"
#include "nfs/nfs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsdiskless.h"
#include "nfs/nfs_bootparam.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "sys/msgbuf.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"

int physmem = 16384;
int nkmempages = 16384;
int sb_max = 262144;
char hostname[MAXHOSTNAMELEN];
int hostnamelen;
char domainname[MAXHOSTNAMELEN];
int domainnamelen;
device_t root_device;

namespace {

constexpr uint32_t SERVER = 0x0a000203;

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

uint32_t
get32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One datagram as sent.
struct sent {
	uint8_t	b[512];
	int	len;
	uint32_t to_addr;
	uint16_t to_port;
	uint32_t w(int i) const { return get32(b + 4 * i); }
};

// One receive's outcome, queued by the server.
struct recv_ev {
	int	error;		// EWOULDBLOCK: the time-out; else returned
	bool	nodata;		// nothing but the sender
	bool	pkthdr;		// the data chain starts with a header
	uint8_t	b[512];
	int	len;
};

struct world {
	// Sockets.
	int	creates, closes, create_error, stream_error;
	int	types[16];
	int	binds, bind_busy_above;	// EADDRINUSE for ports above it
	uint16_t bound;
	int	opt_timo_s, opt_bcast;
	// Datagrams.
	sent	out[64];
	int	nout, send_error;
	recv_ev	q[64];
	int	qhead, qtail, receives;
	// The server: answers each call it is sent by this.
	void	(*answer)(const sent &);
	// Interface and routes.
	u_long	ioctls[32];
	int	nioctl, mtu_set, flags_set, ioctl_error_cmd;
	int	routes_added, routes_deleted;
	uint32_t route_gw;
	int	route_flags;
} W;

void
enqueue(const recv_ev &e)
{
	W.q[W.qtail++ % 64] = e;
}

void
timeout_ev(int n = 1)
{
	for (int i = 0; i < n; i++) {
		recv_ev e = {};
		e.error = EWOULDBLOCK;
		enqueue(e);
	}
}

void
reply_ev(const uint8_t *b, int len, bool pkthdr = false)
{
	recv_ev e = {};
	memcpy(e.b, b, (size_t)len);
	e.len = len;
	e.pkthdr = pkthdr;
	enqueue(e);
}

// An accepted reply to `call`: its xid, a verifier of `verf` flavor with
// `verflen` bytes, the accept status and then the results.
int
accepted(uint8_t *r, const sent &call, uint32_t status, const uint32_t *res, int nres,
    uint32_t verf = 0, uint32_t verflen = 0)
{
	put32(r, call.w(0));
	put32(r + 4, 1);
	put32(r + 8, 0);
	put32(r + 12, verf);
	put32(r + 16, verflen);
	int n = 20;
	memset(r + n, 0xcc, (verflen + 3) & ~3u);
	n += (int)((verflen + 3) & ~3u);
	put32(r + n, status);
	n += 4;
	for (int i = 0; i < nres; i++, n += 4)
		put32(r + n, res[i]);
	return n;
}

alignas(8) char msgbuf_space[16384];

void
fresh()
{
	static bool booted;
	if (!booted) {
		proc_boot(false);
		mbinit();
		booted = true;
	}
	// Each case reads only what it logged.
	memset(msgbuf_space, 0, sizeof(msgbuf_space));
	initmsgbuf(msgbuf_space, sizeof(msgbuf_space));
	W = {};
	W.bind_busy_above = 0xffff;
	W.ioctl_error_cmd = -1;
}

} // namespace

// The socket layer, as far as the boot code uses it.
int
socreate(int dom, struct socket **sop, int type, int, struct lwp *, struct socket *)
{
	KT_EXPECT_EQ(dom, AF_INET);
	if (W.create_error != 0)
		return W.create_error;
	if (type == SOCK_STREAM && W.stream_error != 0)
		return W.stream_error;
	W.types[W.creates++ % 16] = type;
	*sop = (struct socket *)kmem_zalloc(sizeof(struct socket), KM_SLEEP);
	return 0;
}

int
soclose(struct socket *so)
{
	W.closes++;
	kmem_free(so, sizeof(*so));
	return 0;
}

int
so_setsockopt(struct lwp *, struct socket *, int level, int name, const void *v, size_t len)
{
	KT_EXPECT_EQ(level, SOL_SOCKET);
	if (name == SO_RCVTIMEO) {
		KT_EXPECT_EQ(len, sizeof(struct sotimeval));
		const struct sotimeval *tv = (const struct sotimeval *)v;
		W.opt_timo_s = (int)tv->tv_sec;
		KT_EXPECT_EQ(tv->tv_usec, 0);
	} else if (name == SO_BROADCAST) {
		KT_EXPECT_EQ(len, sizeof(int32_t));
		W.opt_bcast = *(const int32_t *)v;
	}
	return 0;
}

int
sobind(struct socket *, struct mbuf *nam, struct lwp *)
{
	const struct sockaddr_in *sin = mtod(nam, const struct sockaddr_in *);
	KT_EXPECT_EQ(nam->m_len, (int)sizeof(*sin));
	KT_EXPECT_EQ(sin->sin_len, sizeof(*sin));
	KT_EXPECT_EQ(sin->sin_family, AF_INET);
	KT_EXPECT_EQ(sin->sin_addr.s_addr, INADDR_ANY);
	W.binds++;
	const uint16_t port = ntohs(sin->sin_port);
	if (port > W.bind_busy_above)
		return EADDRINUSE;
	W.bound = port;
	return 0;
}

int
sosend(struct socket *, struct sockaddr *to, struct uio *uio, struct mbuf *top,
    struct mbuf *control, int, struct lwp *)
{
	KT_EXPECT(uio == nullptr);
	KT_EXPECT(control == nullptr);
	if (W.send_error != 0) {
		m_freem(top);
		return W.send_error;
	}
	sent &s = W.out[W.nout++ % 64];
	s.len = m_length(top);
	KT_EXPECT((top->m_flags & M_PKTHDR) != 0);
	KT_EXPECT_EQ(top->m_pkthdr.len, s.len);
	m_copydata(top, 0, MIN(s.len, (int)sizeof(s.b)), s.b);
	const struct sockaddr_in *sin = (const struct sockaddr_in *)to;
	s.to_addr = ntohl(sin->sin_addr.s_addr);
	s.to_port = ntohs(sin->sin_port);
	m_freem(top);
	if (W.answer != nullptr)
		W.answer(s);
	return 0;
}

int
soreceive(struct socket *, struct mbuf **from, struct uio *uio, struct mbuf **mp,
    struct mbuf **, int *)
{
	W.receives++;
	KT_EXPECT_EQ(uio->uio_resid, 1 << 16);
	if (W.qhead == W.qtail)
		return EWOULDBLOCK;
	const recv_ev e = W.q[W.qhead++ % 64];
	if (e.error != 0)
		return e.error;
	struct mbuf *f = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = mtod(f, struct sockaddr_in *);
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = htonl(SERVER);
	f->m_len = sizeof(*sin);
	*from = f;
	if (e.nodata)
		return 0;
	// The data in mbufs of 12 bytes, a header first if asked.
	struct mbuf *top = nullptr, *last = nullptr;
	if (e.pkthdr) {
		top = last = m_gethdr(M_WAIT, MT_DATA);
		top->m_len = 0;
		top->m_pkthdr.len = 9999;	// wrong on purpose: recounted
	}
	for (int off = 0; off < e.len; off += 12) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		m->m_len = MIN(12, e.len - off);
		memcpy(mtod(m, void *), e.b + off, (size_t)m->m_len);
		if (last == nullptr)
			top = m;
		else
			last->m_next = m;
		last = m;
	}
	*mp = top;
	return 0;
}

// The interface and routing calls.
struct ifnet boot_if;

struct ifnet *
ifunit(const char *name)
{
	return strcmp(name, boot_if.if_xname) == 0 ? &boot_if : nullptr;
}

const char *
device_xname(device_t)
{
	return "tst0";
}

int
ifreq_setaddr(u_long, struct ifreq *ifr, const struct sockaddr *sa)
{
	memcpy(&ifr->ifr_addr, sa, sa->sa_len);
	return 0;
}

int
ifioctl(struct socket *, u_long cmd, void *data, struct lwp *)
{
	W.ioctls[W.nioctl++ % 32] = cmd;
	struct ifreq *ifr = (struct ifreq *)data;
	if ((int)cmd == W.ioctl_error_cmd)
		return EIO;
	switch (cmd) {
	case SIOCGIFMTU:
		ifr->ifr_mtu = 1500;
		break;
	case SIOCSIFMTU:
		W.mtu_set = ifr->ifr_mtu;
		break;
	case SIOCGIFFLAGS:
		ifr->ifr_flags = IFF_BROADCAST | IFF_UP;
		break;
	case SIOCSIFFLAGS:
		W.flags_set = ifr->ifr_flags;
		break;
	default:
		break;
	}
	KT_EXPECT_EQ(strcmp(ifr->ifr_name, "tst0"), 0);
	return 0;
}

int
rtrequest(int req, const struct sockaddr *dst, const struct sockaddr *gw,
    const struct sockaddr *mask, int flags, struct rtentry **)
{
	if (req == RTM_ADD) {
		W.routes_added++;
		KT_EXPECT_EQ(((const struct sockaddr_in *)dst)->sin_addr.s_addr, 0u);
		KT_EXPECT_EQ(dst->sa_family, AF_INET);
		W.route_gw = ntohl(((const struct sockaddr_in *)gw)->sin_addr.s_addr);
		KT_EXPECT_EQ(gw->sa_len, sizeof(struct sockaddr_in));
		KT_EXPECT(mask != nullptr);
		W.route_flags = flags;
	} else if (req == RTM_DELETE) {
		W.routes_deleted++;
		KT_EXPECT(dst != nullptr && dst->sa_family == AF_INET);
		KT_EXPECT(gw == nullptr);
		KT_EXPECT_EQ(flags, 0);
	}
	return 0;
}

int
rt_walktree(sa_family_t af, int (*fn)(struct rtentry *, void *), void *arg)
{
	KT_EXPECT_EQ(af, AF_INET);
	// Two routes through the boot interface and one through another.
	static struct ifnet other;
	static struct sockaddr_in key;
	key.sin_len = sizeof(key);
	key.sin_family = AF_INET;
	struct rtentry rts[3];
	memset(rts, 0, sizeof(rts));
	for (int i = 0; i < 3; i++) {
		rts[i].rt_ifp = i == 1 ? &other : &boot_if;
		rts[i]._rt_key = (struct sockaddr *)&key;
		KT_EXPECT_EQ((*fn)(&rts[i], arg), 0);
	}
	return 0;
}

void
uio_setup_sysspace(struct uio *uio)
{
	uio->uio_vmspace = nullptr;
}

// The boot methods: DHCP as each case has it, bootparams after it.
struct {
	int	error;		// DHCP's answer
	int	bp_error;	// bootparams' answer (-1: not asked)
	int	dhcp_calls, bp_calls;
	int	mtu;
	uint32_t gateway;
	const char *host;
} methods;

void
fill(struct nfs_diskless *nd)
{
	nd->my_addr.s_addr = htonl(0x0a000205);
	nd->mtu = methods.mtu;
	nd->gateway.s_addr = htonl(methods.gateway);
	struct sockaddr_in *sin = (struct sockaddr_in *)&nd->root.server;
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = htonl(SERVER);
	strlcpy(nd->root.host, methods.host, sizeof(nd->root.host));
}

int
nfs_bootdhcp(struct nfs_diskless *nd, struct lwp *, int *)
{
	methods.dhcp_calls++;
	if (methods.error == 0)
		fill(nd);
	return methods.error;
}

int nfs_boot_bootparam = 1;

int
nfs_bootparam(struct nfs_diskless *nd, struct lwp *, int *)
{
	methods.bp_calls++;
	if (methods.bp_error == 0)
		fill(nd);
	return methods.bp_error;
}

namespace {

// The call header every kernel RPC carries, checked word by word: its
// xid the one after `xid`, an AUTH_UNIX credential of five zero words
// and a null verifier.
void
expect_call(const sent &s, uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
    int arglen)
{
	KT_EXPECT_EQ(s.len, 60 + arglen);
	const uint32_t want[15] = {xid, 0, 2, prog, vers, proc, 1, 20, 0, 0, 0, 0, 0, 0, 0};
	for (int i = 0; i < 15; i++)
		if (s.w(i) != want[i]) {
			KT_EXPECT_EQ(i, -1);
			KT_EXPECT_EQ(s.w(i), want[i]);
		}
}

// A server that answers every call with the reply `r` makes of it.
int (*make_reply)(const sent &, uint8_t *);

void
answer_with(const sent &s)
{
	uint8_t r[512];
	const int n = make_reply(s, r);
	if (n >= 0)
		reply_ev(r, n);
}

struct mbuf *
args_of(const uint32_t *w, int n)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	for (int i = 0; i < n; i++)
		put32(mtod(m, uint8_t *) + 4 * i, w[i]);
	m->m_len = 4 * n;
	return m;
}

struct sockaddr_in
server_at(uint16_t port)
{
	struct sockaddr_in sin = {};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(SERVER);
	sin.sin_port = htons(port);
	return sin;
}

} // namespace

// One call: the socket made, its second-long receive time-out, bound to
// the highest free reserved port, the call sent once to the address
// given, replies of another xid or not replies passed over, and the
// results past the verifier handed back; the socket closed after.
KTEST(krpc, a_call_goes_out_word_by_word_and_its_results_come_back)
{
	fresh();
	W.bind_busy_above = 1020;
	make_reply = [](const sent &s, uint8_t *r) {
		// Ahead of the answer: another xid, a call, a cut header.
		uint8_t o[64];
		put32(o, s.w(0) + 1);
		put32(o + 4, 1);
		memset(o + 8, 0, 16);
		reply_ev(o, 24);
		put32(o, s.w(0));
		put32(o + 4, 0);
		reply_ev(o, 24);
		put32(o + 4, 1);
		reply_ev(o, 20);
		const uint32_t res[] = {0xabcdef01, 7};
		return accepted(r, s, 0, res, 2, 1, 5);
	};
	W.answer = answer_with;
	krpc_xid = 0x1234;
	struct sockaddr_in sin = server_at(700);
	const uint32_t a[] = {11, 22, 33};
	struct mbuf *m = args_of(a, 3);
	KT_ASSERT_EQ(krpc_call(&sin, 100005, 3, 1, &m, nullptr, curlwp), 0);
	KT_EXPECT_EQ(krpc_xid, 0x1235u);
	KT_EXPECT_EQ(W.nout, 1);
	expect_call(W.out[0], 0x1235, 100005, 3, 1, 12);
	KT_EXPECT_EQ(W.out[0].w(15), 11u);
	KT_EXPECT_EQ(W.out[0].w(16), 22u);
	KT_EXPECT_EQ(W.out[0].w(17), 33u);
	KT_EXPECT_EQ(W.out[0].to_addr, SERVER);
	KT_EXPECT_EQ(W.out[0].to_port, 700);
	KT_EXPECT_EQ(W.opt_timo_s, 1);
	KT_EXPECT_EQ(W.opt_bcast, 0);
	KT_EXPECT_EQ(W.binds, 4);
	KT_EXPECT_EQ(W.bound, 1020);
	KT_EXPECT_EQ(W.receives, 4);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m_length(m), 8);
	uint8_t got[8];
	m_copydata(m, 0, 8, got);
	KT_EXPECT_EQ(get32(got), 0xabcdef01u);
	KT_EXPECT_EQ(get32(got + 4), 7u);
	m_freem(m);
	KT_EXPECT_EQ(W.creates, 1);
	KT_EXPECT_EQ(W.closes, 1);

	// Asked for the sender: broadcast is turned on, the sender given
	// back; the xid wraps through zero like any other.
	fresh();
	make_reply = [](const sent &s, uint8_t *r) { return accepted(r, s, 0, nullptr, 0); };
	W.answer = answer_with;
	krpc_xid = 0xffffffffu;
	m = args_of(a, 1);
	struct mbuf *from = nullptr;
	KT_ASSERT_EQ(krpc_call(&sin, 100000, 2, 5, &m, &from, curlwp), 0);
	expect_call(W.out[0], 0, 100000, 2, 5, 4);
	KT_EXPECT_EQ(W.opt_bcast, 1);
	KT_EXPECT_EQ(m_length(m), 0);
	m_freem(m);
	KT_ASSERT(from != nullptr);
	KT_EXPECT_EQ(ntohl(mtod(from, struct sockaddr_in *)->sin_addr.s_addr), SERVER);
	m_freem(from);
	KT_EXPECT_EQ(W.closes, W.creates);
}

// Every reply form a server can give: denied (version mismatch, an
// authentication error, another reason), each accept status, a verifier
// of each length, a reply cut before its status; the arguments are taken
// whatever the answer, the socket closed.
namespace {

struct reply_case {
		uint32_t reply;		// 0 accepted, else denied with `why`
		uint32_t why;
		uint32_t status;
		uint32_t verf, verflen;
		int	cut;		// bytes cut off the reply's end
		int	error;
		int	results;	// bytes handed back
};

const reply_case *cur_case;

} // namespace

KTEST(krpc, each_reply_status_and_verifier_length_gives_its_error)
{
	static const reply_case cases[] = {
		{1, 0, 0, 0, 0, 0, ERPCMISMATCH, 0},
		{1, 1, 0, 0, 0, 0, EAUTH, 0},
		{1, 2, 0, 0, 0, 0, EBADRPC, 0},
		{0, 0, 1, 0, 0, 0, EPROGUNAVAIL, 0},
		{0, 0, 2, 0, 0, 0, EPROGMISMATCH, 0},
		{0, 0, 3, 0, 0, 0, EPROCUNAVAIL, 0},
		{0, 0, 4, 0, 0, 0, EBADRPC, 0},
		{0, 0, 0, 0, 0, 0, 0, 8},
		// A null verifier's length is not skipped.
		{0, 0, 0, 0, 8, 0, EBADRPC, 0},
		{0, 0, 0, 1, 1, 0, 0, 8},
		{0, 0, 0, 1, 4, 0, 0, 8},
		{0, 0, 0, 1, 5, 0, 0, 8},
		{0, 0, 0, 2, 400, 0, 0, 8},
		// Cut: into the results, to the status, into the status.
		{0, 0, 0, 1, 8, 4, 0, 4},
		{0, 0, 0, 1, 8, 8, 0, 0},
		{0, 0, 0, 1, 8, 9, EBADRPC, 0},
	};
	for (const auto &c : cases) {
		fresh();
		cur_case = &c;
		make_reply = [](const sent &s, uint8_t *r) {
			const reply_case &k = *cur_case;
			if (k.reply != 0) {
				put32(r, s.w(0));
				put32(r + 4, 1);
				put32(r + 8, 1);
				put32(r + 12, k.why);
				put32(r + 16, 2);
				put32(r + 20, 2);
				return 24;
			}
			const uint32_t res[] = {0x11111111, 0x22222222};
			const int n = accepted(r, s, k.status, res, 2, k.verf, k.verflen);
			return n - k.cut;
		};
		W.answer = answer_with;
		struct sockaddr_in sin = server_at(800);
		const uint32_t a[] = {1};
		struct mbuf *m = args_of(a, 1);
		const int error = krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp);
		KT_EXPECT_EQ(error, c.error);
		if (error != 0) {
			KT_EXPECT(m == nullptr);
		} else {
			KT_ASSERT(m != nullptr);
			KT_EXPECT_EQ(m_length(m), c.results);
			if (c.results >= 4) {
				uint8_t w[4];
				m_copydata(m, 0, 4, w);
				KT_EXPECT_EQ(get32(w), 0x11111111u);
			}
			m_freem(m);
		}
		KT_EXPECT_EQ(W.creates, 1);
		KT_EXPECT_EQ(W.closes, 1);
		KT_EXPECT_EQ(W.nout, 1);
	}
}

// Nobody answers: the call is sent again after 1, 2, 3, 4 and then 5
// one-second receives each, until 30 have passed; a receive error or a
// send error ends the exchange at once, a datagram without data is
// passed over, and every port in use leaves the call unsent.
KTEST(krpc, the_resend_schedule_and_the_errors_that_end_a_call)
{
	fresh();
	struct sockaddr_in sin = server_at(900);
	const uint32_t a[] = {1};
	struct mbuf *m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), ETIMEDOUT);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(W.nout, 8);
	KT_EXPECT_EQ(W.receives, 1 + 2 + 3 + 4 + 5 + 5 + 5 + 5);
	for (int i = 1; i < W.nout; i++)
		KT_EXPECT_EQ(memcmp(W.out[i].b, W.out[0].b, (size_t)W.out[0].len), 0);
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: timeout...\n"));
	KT_EXPECT_EQ(W.closes, 1);

	// The first send's receive times out, and the second's first;
	// the answer to the second send comes after that.
	fresh();
	timeout_ev(2);
	make_reply = [](const sent &s, uint8_t *r) { return accepted(r, s, 0, nullptr, 0); };
	W.answer = [](const sent &s) {
		if (W.nout == 2)
			answer_with(s);
	};
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), 0);
	KT_EXPECT_EQ(W.nout, 2);
	KT_EXPECT_EQ(W.receives, 3);
	m_freem(m);

	// A datagram without data, then the answer: one send.
	fresh();
	recv_ev e = {};
	e.nodata = true;
	enqueue(e);
	make_reply = [](const sent &s, uint8_t *r) { return accepted(r, s, 0, nullptr, 0); };
	W.answer = answer_with;
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), 0);
	KT_EXPECT_EQ(W.nout, 1);
	KT_EXPECT_EQ(W.receives, 2);
	m_freem(m);

	// A reply in a chain that starts with a header of a wrong length.
	fresh();
	W.answer = [](const sent &s) {
		uint8_t r[64];
		const uint32_t res[] = {5};
		const int n = accepted(r, s, 0, res, 1);
		reply_ev(r, n, true);
	};
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), 0);
	KT_EXPECT_EQ(m_length(m), 4);
	m_freem(m);

	// A receive error.
	fresh();
	e = {};
	e.error = EINTR;
	enqueue(e);
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), EINTR);
	KT_EXPECT_EQ(W.nout, 1);
	KT_EXPECT_EQ(W.closes, 1);
	// A send error.
	fresh();
	W.send_error = ENETUNREACH;
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), ENETUNREACH);
	KT_EXPECT_EQ(W.receives, 0);
	KT_EXPECT_EQ(W.closes, 1);
	// No socket.
	fresh();
	W.create_error = ENOBUFS;
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), ENOBUFS);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(W.closes, 0);
	// Every reserved port from 1023 down to 512 in use.
	fresh();
	W.bind_busy_above = 0;
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), EADDRINUSE);
	KT_EXPECT(m == nullptr);
	KT_EXPECT_EQ(W.binds, 1023 - 512 + 1);
	KT_EXPECT_EQ(W.nout, 0);
	KT_EXPECT_EQ(W.closes, 1);
	// 513 free: the last but one tried.
	fresh();
	W.bind_busy_above = 513;
	make_reply = [](const sent &s, uint8_t *r) { return accepted(r, s, 0, nullptr, 0); };
	W.answer = answer_with;
	m = args_of(a, 1);
	KT_EXPECT_EQ(krpc_call(&sin, 100005, 1, 1, &m, nullptr, curlwp), 0);
	KT_EXPECT_EQ(W.bound, 513);
	m_freem(m);
}

// The portmapper's GETPORT: asked at port 111 with the program,
// version, protocol and a zero port; its own port known without asking;
// an answer without a port is ENOBUFS.
KTEST(krpc, the_portmapper_is_asked_for_a_port_and_knows_its_own)
{
	fresh();
	make_reply = [](const sent &s, uint8_t *r) {
		const uint32_t res[] = {0x10000 | 2049};
		return accepted(r, s, 0, res, s.w(15) == 100003 ? 1 : 0);
	};
	W.answer = answer_with;
	krpc_xid = 50;
	struct sockaddr_in sin = server_at(0);
	uint16_t port = 0;
	KT_EXPECT_EQ(krpc_portmap(&sin, 100003, 3, IPPROTO_TCP, &port, curlwp), 0);
	KT_EXPECT_EQ(ntohs(port), 2049);
	KT_EXPECT_EQ(ntohs(sin.sin_port), 111);
	KT_ASSERT_EQ(W.nout, 1);
	expect_call(W.out[0], 51, 100000, 2, 3, 16);
	KT_EXPECT_EQ(W.out[0].w(15), 100003u);
	KT_EXPECT_EQ(W.out[0].w(16), 3u);
	KT_EXPECT_EQ(W.out[0].w(17), (uint32_t)IPPROTO_TCP);
	KT_EXPECT_EQ(W.out[0].w(18), 0u);
	KT_EXPECT_EQ(W.out[0].to_port, 111);
	// No port in the answer.
	KT_EXPECT_EQ(krpc_portmap(&sin, 100005, 3, IPPROTO_UDP, &port, curlwp), ENOBUFS);
	// The portmapper itself: nothing sent.
	W.nout = 0;
	KT_EXPECT_EQ(krpc_portmap(&sin, 100000, 2, IPPROTO_UDP, &port, curlwp), 0);
	KT_EXPECT_EQ(ntohs(port), 111);
	KT_EXPECT_EQ(W.nout, 0);
	// The call's error.
	W.answer = nullptr;
	W.send_error = EHOSTUNREACH;
	KT_EXPECT_EQ(krpc_portmap(&sin, 100005, 1, IPPROTO_UDP, &port, curlwp), EHOSTUNREACH);
}

namespace {

// The boot's server: the portmapper's ports by program and protocol,
// the MOUNT versions it refuses, and its MOUNT answer.
struct bootserver {
	uint32_t mnt_port_v[4];		// MOUNT's port by version (0: none)
	uint32_t nfs_tcp, nfs_udp;	// NFS's ports
	bool	pm_fails;		// the portmapper is not there
	bool	mnt_mismatch[4];	// MOUNT answers PROG_MISMATCH
	uint32_t mnt_status;
	uint32_t fhlen;			// version 3's handle length
	int	cut;			// bytes off the MOUNT answer
	// Seen.
	uint32_t mnt_vers[8];
	int	nmnt;
	char	path[128];
	uint32_t nfs_vers, nfs_proto;
} bs;

int
boot_reply(const sent &s, uint8_t *r)
{
	const uint32_t prog = s.w(3), vers = s.w(4);
	if (prog == 100000) {
		if (bs.pm_fails)
			return accepted(r, s, 1, nullptr, 0);
		const uint32_t p = s.w(15), v = s.w(16), proto = s.w(17);
		uint32_t port = 0;
		if (p == 100005 && v < 4) {
			port = bs.mnt_port_v[v];
			// A MOUNT version without a port: no answer at all.
			if (port == 0)
				return -1;
		}
		if (p == 100003) {
			bs.nfs_vers = v;
			bs.nfs_proto = proto;
			port = proto == IPPROTO_TCP ? bs.nfs_tcp : bs.nfs_udp;
		}
		return accepted(r, s, 0, &port, 1);
	}
	KT_EXPECT_EQ(prog, 100005u);
	KT_EXPECT_EQ(s.w(5), 1u);	// MNT
	bs.mnt_vers[bs.nmnt++ % 8] = vers;
	const uint32_t plen = s.w(15);
	if (plen < sizeof(bs.path)) {
		memcpy(bs.path, s.b + 64, plen);
		bs.path[plen] = '\0';
	}
	if (vers < 4 && bs.mnt_mismatch[vers]) {
		const uint32_t lohi[] = {1, 1};
		return accepted(r, s, 2, lohi, 2);
	}
	uint32_t res[40];
	int n = 0;
	res[n++] = bs.mnt_status;
	const uint32_t fl = vers == 3 ? bs.fhlen : 32;
	if (vers == 3)
		res[n++] = fl;
	for (uint32_t i = 0; i < (fl + 3) / 4 && n < 38; i++)
		res[n++] = 0x01020304 + 0x04040404 * i;
	if (vers == 3)
		res[n++] = 0;	// no flavors
	return accepted(r, s, 0, res, n) - bs.cut;
}

struct nfs_diskless nd;

int
boot_init()
{
	memset(&nd, 0, sizeof(nd));
	return nfs_boot_init(&nd, curlwp);
}

uint8_t
fh_byte(int i)
{
	// The handle's words as boot_reply lays them out.
	const uint32_t w = 0x01020304 + 0x04040404 * (uint32_t)(i / 4);
	return (uint8_t)(w >> (24 - 8 * (i % 4)));
}

void
boot_fresh()
{
	fresh();
	memset(&boot_if, 0, sizeof(boot_if));
	strlcpy(boot_if.if_xname, "tst0", sizeof(boot_if.if_xname));
	methods = {};
	methods.host = "srv:/export/root";
	methods.mtu = 1400;
	methods.gateway = 0x0a0002fe;
	bs = {};
	bs.mnt_port_v[1] = 601;
	bs.mnt_port_v[2] = 602;
	bs.mnt_port_v[3] = 603;
	bs.nfs_tcp = 2049;
	bs.nfs_udp = 2050;
	bs.fhlen = 28;
	make_reply = boot_reply;
	W.answer = answer_with;
}

} // namespace

// The root's handshake after DHCP: the interface's MTU from the
// answer, the default route through its gateway, MOUNT version 3 of the
// path after the colon at the port the portmapper gives, the handle of
// its length, and NFS's port over a stream; the mount's arguments laid
// out for the root.
KTEST(krpc, the_boot_mounts_the_root_path_and_finds_the_nfs_port)
{
	boot_fresh();
	KT_ASSERT_EQ(boot_init(), 0);
	KT_EXPECT_EQ(methods.dhcp_calls, 1);
	KT_EXPECT_EQ(methods.bp_calls, 0);
	KT_EXPECT(nd.ifp == &boot_if);
	KT_EXPECT_EQ(W.mtu_set, 1400);
	KT_EXPECT_EQ(W.routes_added, 1);
	KT_EXPECT_EQ(W.route_gw, 0x0a0002feu);
	KT_EXPECT_EQ(W.route_flags, RTF_UP | RTF_GATEWAY | RTF_STATIC);
	KT_EXPECT_EQ(bs.nmnt, 1);
	KT_EXPECT_EQ(bs.mnt_vers[0], 3u);
	KT_EXPECT_EQ(strcmp(bs.path, "/export/root"), 0);
	// MOUNT went to the port of version 3.
	int mounts = 0;
	for (int i = 0; i < W.nout; i++)
		if (W.out[i].w(3) == 100005) {
			KT_EXPECT_EQ(W.out[i].to_port, 603);
			KT_EXPECT_EQ(W.out[i].w(15), 12u);
			mounts++;
		}
	KT_EXPECT_EQ(mounts, 1);
	KT_EXPECT_EQ(nd.root.args.fhsize, 28);
	for (int i = 0; i < 28; i++)
		if (nd.root.fh[i] != fh_byte(i)) {
			KT_EXPECT_EQ(i, -1);
			break;
		}
	KT_EXPECT_EQ(bs.nfs_vers, 3u);
	KT_EXPECT_EQ(bs.nfs_proto, (uint32_t)IPPROTO_TCP);
	const struct sockaddr_in *sin = (const struct sockaddr_in *)&nd.root.server;
	KT_EXPECT_EQ(ntohs(sin->sin_port), 2049);
	KT_EXPECT_EQ(nd.root.args.sotype, SOCK_STREAM);
	KT_EXPECT_EQ(nd.root.args.flags, NFSMNT_RESVPORT | NFSMNT_NFSV3 | NFSMNT_NOCONN);
	KT_EXPECT_EQ(nd.root.args.addr, (uint32_t)(uintptr_t)&nd.root.server);
	KT_EXPECT_EQ(nd.root.args.addrlen, (int)nd.root.server.sa_len);
	KT_EXPECT_EQ(nd.root.args.fh, (uint32_t)(uintptr_t)nd.root.fh);
	KT_EXPECT_EQ(nd.root.args.hostname, (uint32_t)(uintptr_t)nd.root.host);
	KT_EXPECT_EQ(W.closes, W.creates);
	// Nothing undone.
	KT_EXPECT_EQ(W.routes_deleted, 0);
	KT_EXPECT_EQ(W.flags_set, 0);
}

// MOUNT's versions and answers: version 3 refused falls back to 2 (then
// 1) and a 32-byte handle with version 3 dropped from the mount; a
// portmapper that knows no MOUNT of a version passes on to the next;
// handles of 64 bytes are taken, of 65 and cut ones not; a status is
// returned as the error; a path without a colon is EIO. A failure takes
// the interface's address and routes away and the interface down.
KTEST(krpc, mount_versions_handles_and_failures_of_the_boot)
{
	static const struct {
		bool	mismatch3, mismatch2, noport3;
		uint32_t status, fhlen;
		int	cut;
		const char *host;
		int	error;
		uint32_t vers;		// the MOUNT version that answered
		int	fhsize;
	} cases[] = {
		{false, false, false, 0, 28, 0, "srv:/r", 0, 3, 28},
		{true, false, false, 0, 28, 0, "srv:/r", 0, 2, 32},
		{true, true, false, 0, 28, 0, "srv:/r", 0, 1, 32},
		{false, false, true, 0, 28, 0, "srv:/r", 0, 2, 32},
		{false, false, false, 0, 64, 0, "srv:/r", 0, 3, 64},
		{false, false, false, 0, 65, 0, "srv:/r", EBADRPC, 3, 0},
		{false, false, false, 0, 0, 0, "srv:/r", 0, 3, 0},
		// Cut into the handle (the flavors word and a byte of it) and
		// before the length.
		{false, false, false, 0, 28, 5, "srv:/r", EBADRPC, 3, 0},
		{false, false, false, 0, 28, 4, "srv:/r", 0, 3, 28},
		{false, false, false, 0, 28, 4 + 28 + 1, "srv:/r", EBADRPC, 3, 0},
		{true, false, false, 0, 28, 1, "srv:/r", EBADRPC, 2, 0},
		{false, false, false, 13, 28, 0, "srv:/r", 13, 3, 0},
		{false, false, false, 0, 28, 0, "srv/r", EIO, 0, 0},
	};
	for (const auto &c : cases) {
		boot_fresh();
		methods.host = c.host;
		bs.mnt_mismatch[3] = c.mismatch3;
		bs.mnt_mismatch[2] = c.mismatch2;
		if (c.noport3)
			bs.mnt_port_v[3] = 0;
		bs.mnt_status = c.status;
		bs.fhlen = c.fhlen;
		bs.cut = c.cut;
		const int error = boot_init();
		KT_EXPECT_EQ(error, c.error);
		if (error != c.error)
			KT_EXPECT_EQ(c.cut * 1000 + (int)c.fhlen, -1);
		if (c.vers != 0 && bs.nmnt > 0)
			KT_EXPECT_EQ(bs.mnt_vers[bs.nmnt - 1], c.vers);
		KT_EXPECT_EQ(W.closes, W.creates);
		if (error == 0) {
			KT_EXPECT_EQ(nd.root.args.fhsize, c.fhsize);
			for (int i = 0; i < c.fhsize; i++)
				if (nd.root.fh[i] != fh_byte(i)) {
					KT_EXPECT_EQ(i, -1);
					break;
				}
			KT_EXPECT_EQ((nd.root.args.flags & NFSMNT_NFSV3) != 0, c.vers == 3);
			KT_EXPECT_EQ(bs.nfs_vers, c.vers == 3 ? 3u : 2u);
			KT_EXPECT_EQ(W.routes_deleted, 0);
		} else {
			// Undone: the address deleted, down, its two routes gone.
			KT_EXPECT_EQ(W.routes_deleted, 2);
			KT_EXPECT_EQ(W.flags_set & IFF_UP, 0);
			KT_EXPECT_EQ(W.flags_set & IFF_BROADCAST, IFF_BROADCAST);
			bool deleted = false;
			for (int i = 0; i < W.nioctl && i < 32; i++)
				deleted |= W.ioctls[i] == SIOCDIFADDR;
			KT_EXPECT(deleted);
		}
	}
}

// NFS's port: a stream first, datagrams when the portmapper gives no
// stream port or the kernel makes no stream socket, and an error when
// neither is known; the MTU left alone below 576 and no route without a
// gateway; DHCP failing hands over to bootparams, and both failing or
// no interface ends the boot.
KTEST(krpc, the_nfs_port_falls_back_to_datagrams_and_the_methods_in_turn)
{
	boot_fresh();
	bs.nfs_tcp = 0;
	methods.mtu = 575;
	methods.gateway = 0;
	KT_ASSERT_EQ(boot_init(), 0);
	KT_EXPECT_EQ(nd.root.args.sotype, SOCK_DGRAM);
	KT_EXPECT_EQ(bs.nfs_proto, (uint32_t)IPPROTO_UDP);
	KT_EXPECT_EQ(ntohs(((const struct sockaddr_in *)&nd.root.server)->sin_port), 2050);
	KT_EXPECT_EQ(W.mtu_set, 0);
	KT_EXPECT_EQ(W.routes_added, 0);

	boot_fresh();
	methods.mtu = 576;
	W.stream_error = EPROTONOSUPPORT;
	KT_ASSERT_EQ(boot_init(), 0);
	KT_EXPECT_EQ(nd.root.args.sotype, SOCK_DGRAM);
	KT_EXPECT_EQ(bs.nfs_proto, (uint32_t)IPPROTO_UDP);
	KT_EXPECT_EQ(W.mtu_set, 576);

	boot_fresh();
	bs.nfs_tcp = bs.nfs_udp = 0;
	KT_EXPECT_EQ(boot_init(), EIO);
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: portmap NFS, error=5\n"));
	KT_EXPECT_EQ(W.routes_deleted, 2);

	// DHCP fails, bootparams answers.
	boot_fresh();
	methods.error = ETIMEDOUT;
	KT_ASSERT_EQ(boot_init(), 0);
	KT_EXPECT_EQ(methods.dhcp_calls, 1);
	KT_EXPECT_EQ(methods.bp_calls, 1);
	boot_fresh();
	methods.error = ETIMEDOUT;
	methods.bp_error = EADDRNOTAVAIL;
	KT_EXPECT_EQ(boot_init(), EADDRNOTAVAIL);
	KT_EXPECT_EQ(W.nout, 0);
	// DHCP off in this kernel: bootparams alone.
	boot_fresh();
	nfs_boot_rfc951 = 0;
	KT_ASSERT_EQ(boot_init(), 0);
	nfs_boot_rfc951 = 1;
	KT_EXPECT_EQ(methods.dhcp_calls, 0);
	KT_EXPECT_EQ(methods.bp_calls, 1);
	// No such interface.
	boot_fresh();
	strlcpy(boot_if.if_xname, "other0", sizeof(boot_if.if_xname));
	KT_EXPECT_EQ(boot_init(), ENXIO);
	KT_EXPECT_EQ(methods.dhcp_calls, 0);
}

// The interface routines: an address with its mask and broadcast (or
// without them), deleted again, up and down keeping the other flags,
// the MTU set after reading it, and a failing ioctl is returned. (Their
// waits after bringing something up return at once while cold.)
KTEST(krpc, interface_addresses_flags_and_mtu_by_ioctl)
{
	boot_fresh();
	const int was_cold = cold;
	cold = 1;
	KT_EXPECT_EQ(nfs_boot_setaddress(&boot_if, curlwp, htonl(0x0a000205), htonl(0xffffff00),
	    htonl(0x0a0002ff)), 0);
	KT_EXPECT_EQ(W.nioctl, 1);
	KT_EXPECT_EQ(W.ioctls[0], (u_long)SIOCAIFADDR);
	KT_EXPECT_EQ(W.closes, 1);
	KT_EXPECT_EQ(nfs_boot_ifupdown(&boot_if, curlwp, 1), 0);
	KT_EXPECT_EQ(W.ioctls[1], (u_long)SIOCGIFFLAGS);
	KT_EXPECT_EQ(W.ioctls[2], (u_long)SIOCSIFFLAGS);
	KT_EXPECT_EQ(W.flags_set, IFF_BROADCAST | IFF_UP);
	KT_EXPECT_EQ(nfs_boot_ifupdown(&boot_if, curlwp, 0), 0);
	KT_EXPECT_EQ(W.flags_set, IFF_BROADCAST);
	KT_EXPECT_EQ(nfs_boot_deladdress(&boot_if, curlwp, htonl(0x0a000205)), 0);
	KT_EXPECT_EQ(W.ioctls[5], (u_long)SIOCDIFADDR);
	nfs_boot_setmtu(&boot_if, 9000, curlwp);
	KT_EXPECT_EQ(W.ioctls[6], (u_long)SIOCGIFMTU);
	KT_EXPECT_EQ(W.ioctls[7], (u_long)SIOCSIFMTU);
	KT_EXPECT_EQ(W.mtu_set, 9000);
	nfs_boot_flushrt(&boot_if);
	KT_EXPECT_EQ(W.routes_deleted, 2);
	KT_EXPECT_EQ(W.closes, W.creates);
	KT_EXPECT_EQ(W.creates, 5);
	// Errors.
	boot_fresh();
	W.ioctl_error_cmd = (int)SIOCAIFADDR;
	KT_EXPECT_EQ(nfs_boot_setaddress(&boot_if, curlwp, htonl(0x0a000205), 0, 0), EIO);
	W.ioctl_error_cmd = (int)SIOCGIFFLAGS;
	KT_EXPECT_EQ(nfs_boot_ifupdown(&boot_if, curlwp, 1), EIO);
	KT_EXPECT_EQ(W.flags_set, 0);
	W.ioctl_error_cmd = (int)SIOCSIFFLAGS;
	KT_EXPECT_EQ(nfs_boot_ifupdown(&boot_if, curlwp, 1), EIO);
	W.ioctl_error_cmd = (int)SIOCGIFMTU;
	nfs_boot_setmtu(&boot_if, 9000, curlwp);
	KT_EXPECT_EQ(W.mtu_set, 0);
	W.ioctl_error_cmd = (int)SIOCDIFADDR;
	KT_EXPECT_EQ(nfs_boot_deladdress(&boot_if, curlwp, 0), EIO);
	KT_EXPECT_EQ(W.closes, W.creates);
	W.create_error = ENOBUFS;
	KT_EXPECT_EQ(nfs_boot_setaddress(&boot_if, curlwp, 0, 0, 0), ENOBUFS);
	KT_EXPECT_EQ(nfs_boot_deladdress(&boot_if, curlwp, 0), ENOBUFS);
	KT_EXPECT_EQ(nfs_boot_ifupdown(&boot_if, curlwp, 1), ENOBUFS);
	nfs_boot_setmtu(&boot_if, 9000, curlwp);
	KT_EXPECT_EQ(W.nioctl, 6);
	cold = was_cold;
}
