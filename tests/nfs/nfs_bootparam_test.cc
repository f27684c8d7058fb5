// Diskless boot through reverse ARP and bootparams at kernel level: the
// reverse ARP answer, the RPC calls and the interface routines are the
// test's, which records every request as the wire carries its arguments
// and answers from a table of server replies.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "sys/socketvar.h"
#include "netinet/in.h"
#include "netinet/if_inarp.h"
#include "nfs/rpcv2.h"
#include "nfs/nfsproto.h"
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

namespace {

constexpr uint32_t ME = 0x0a000205, RARPD = 0x0a000201, BPD = 0x0a000202, NFSD = 0x0a000203;

// The server's side, set by each case.
struct server {
	int revarp_error;
	uint32_t whoami_port;	// bootparams port in the who-am-I reply
	const char *client, *domain;
	uint32_t router;
	const char *root_name, *root_path;
	uint32_t root_addr;
	const char *gw_name, *gw_path;	// null: no "gateway" entry
	uint32_t gw_addr;
	int setaddr_error_at;	// fail the n-th address assignment (1-based), 0 never
	int whoami_cut, getfile_cut;	// bytes cut off the end of those replies
	uint32_t mutate;	// non-zero: seeds random changes to every reply
} srv;

uint32_t
next_rand(uint32_t *x)
{
	*x ^= *x << 13;
	*x ^= *x >> 17;
	*x ^= *x << 5;
	return *x;
}

// What the kernel did.
struct calls {
	int ifup, ifdown, setaddr, deladdr, flushrt, rpcs;
	uint32_t last_mask;
	uint32_t rpc_prog[8], rpc_proc[8], rpc_addr[8], rpc_port[8];
	uint8_t args[8][256];
	int arglen[8];
} seen;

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

// Reply bytes in a chain of small mbufs.
struct mbuf *
chain(const uint8_t *b, int n)
{
	struct mbuf *top = nullptr, *last = nullptr;
	for (int off = 0; off < n; off += 20) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		m->m_len = MIN(20, n - off);
		memcpy(mtod(m, void *), b + off, (size_t)m->m_len);
		if (last == nullptr)
			top = m;
		else
			last->m_next = m;
		last = m;
	}
	return top;
}

int
xstr(uint8_t *p, const char *s)
{
	const int n = (int)strlen(s);
	put32(p, (uint32_t)n);
	memset(p + 4, 0, (size_t)((n + 3) & ~3));
	memcpy(p + 4, s, (size_t)n);
	return 4 + ((n + 3) & ~3);
}

int
xaddr(uint8_t *p, uint32_t a)
{
	put32(p, 1);
	for (int i = 0; i < 4; i++)
		put32(p + 4 + 4 * i, (a >> (24 - 8 * i)) & 0xff);
	return 20;
}

} // namespace

// The DHCP cases' own record of the interface routines (true: taken).
bool	dhcp_setaddress(uint32_t, uint32_t, uint32_t);
bool	dhcp_deladdress(uint32_t);

int
revarpwhoarewe(struct ifnet *, struct in_addr *server, struct in_addr *me)
{
	if (srv.revarp_error != 0)
		return srv.revarp_error;
	server->s_addr = htonl(RARPD);
	me->s_addr = htonl(ME);
	return 0;
}

int
nfs_boot_ifupdown(struct ifnet *, struct lwp *, int up)
{
	if (up)
		seen.ifup++;
	else
		seen.ifdown++;
	return 0;
}

int
nfs_boot_setaddress(struct ifnet *, struct lwp *, uint32_t addr, uint32_t mask, uint32_t bcast)
{
	if (dhcp_setaddress(addr, mask, bcast))
		return 0;
	seen.setaddr++;
	seen.last_mask = mask;
	KT_EXPECT_EQ(addr, htonl(ME));
	KT_EXPECT_EQ(bcast, 0u);
	return seen.setaddr == srv.setaddr_error_at ? EIO : 0;
}

int
nfs_boot_deladdress(struct ifnet *, struct lwp *, uint32_t addr)
{
	if (dhcp_deladdress(addr))
		return 0;
	KT_EXPECT_EQ(addr, htonl(ME));
	seen.deladdr++;
	return 0;
}

void
nfs_boot_flushrt(struct ifnet *)
{
	seen.flushrt++;
}

int
krpc_call(struct sockaddr_in *sa, uint32_t prog, uint32_t vers, uint32_t func, struct mbuf **data,
    struct mbuf **from_p, struct lwp *)
{
	const int i = seen.rpcs++;
	if (i >= 8)
		return EIO;
	seen.rpc_prog[i] = prog;
	seen.rpc_proc[i] = func;
	seen.rpc_addr[i] = ntohl(sa->sin_addr.s_addr);
	seen.rpc_port[i] = ntohs(sa->sin_port);
	const int n = m_length(*data);
	seen.arglen[i] = n;
	m_copydata(*data, 0, MIN(n, 256), seen.args[i]);
	m_freem(*data);
	*data = nullptr;
	KT_EXPECT_EQ(vers, prog == 100000 ? 2u : 1u);

	uint8_t r[512];
	int len = 0;
	if (prog == 100000) {
		// The portmapper's call-it reply: port, length, result.
		uint8_t res[400];
		int rl = xstr(res, srv.client);
		rl += xstr(res + rl, srv.domain);
		rl += xaddr(res + rl, srv.router);
		put32(r, srv.whoami_port);
		put32(r + 4, (uint32_t)rl);
		memcpy(r + 8, res, (size_t)rl);
		len = 8 + rl - srv.whoami_cut;
		if (from_p != nullptr) {
			struct mbuf *f = m_get(M_WAIT, MT_SONAME);
			struct sockaddr_in *sin = mtod(f, struct sockaddr_in *);
			memset(sin, 0, sizeof(*sin));
			sin->sin_len = sizeof(*sin);
			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = htonl(BPD);
			sin->sin_port = htons(111);
			f->m_len = sizeof(*sin);
			*from_p = f;
		}
	} else {
		// get-file: the key is the second string of the arguments.
		const uint8_t *a = seen.args[i];
		const int hl = 4 + (int)((get32(a) + 3) & ~3u);
		const bool gw = memcmp(a + hl + 4, "gateway", 7) == 0;
		if (gw && srv.gw_name == nullptr)
			return ENOENT;	// the server's answer for no entry
		len = xstr(r, gw ? srv.gw_name : srv.root_name);
		len += xaddr(r + len, gw ? srv.gw_addr : srv.root_addr);
		len += xstr(r + len, gw ? srv.gw_path : srv.root_path);
		len -= srv.getfile_cut;
	}
	if (srv.mutate != 0) {
		// A few bytes changed, often in the length words, and a new length.
		const int changes = (int)(next_rand(&srv.mutate) % 4);
		for (int k = 0; k < changes; k++) {
			const uint32_t v = next_rand(&srv.mutate);
			const int at = (int)(v % (uint32_t)(len + 1)) & ~3;
			if (at + 4 <= (int)sizeof(r))
				put32(r + at, (v & 0x100) ? v >> 9 : (v >> 9) % 300);
		}
		const uint32_t v = next_rand(&srv.mutate);
		if (v & 1)
			len = (int)(v >> 1) % (len + 40);
		if (len > (int)sizeof(r))
			len = (int)sizeof(r);
	}
	*data = len > 0 ? chain(r, len) : m_get(M_WAIT, MT_DATA);
	return 0;
}

// The XDR routines of the kernel RPC client, as the wire has them.
struct mbuf *
xdr_string_encode(const char *s, int n)
{
	uint8_t b[300];
	if (n > 290)
		return nullptr;
	put32(b, (uint32_t)n);
	memset(b + 4, 0, (size_t)((n + 3) & ~3));
	memcpy(b + 4, s, (size_t)n);
	return chain(b, 4 + ((n + 3) & ~3));
}

struct mbuf *
xdr_string_decode(struct mbuf *m, char *out, int *lenp)
{
	if (m_length(m) < 4) {
		m_freem(m);
		return nullptr;
	}
	uint8_t w[4];
	m_copydata(m, 0, 4, w);
	const int n = (int)get32(w);
	const int pad = (n + 3) & ~3;
	if (n < 0 || m_length(m) < 4 + pad) {
		m_freem(m);
		return nullptr;
	}
	const int keep = MIN(n, *lenp);
	m_copydata(m, 4, keep, out);
	out[keep] = '\0';
	*lenp = keep;
	m_adj(m, 4 + pad);
	return m;
}

struct mbuf *
xdr_inaddr_encode(struct in_addr *ia)
{
	uint8_t b[20];
	xaddr(b, ntohl(ia->s_addr));
	return chain(b, 20);
}

struct mbuf *
xdr_inaddr_decode(struct mbuf *m, struct in_addr *ia)
{
	if (m_length(m) < 20) {
		m_freem(m);
		return nullptr;
	}
	uint8_t b[20];
	m_copydata(m, 0, 20, b);
	uint32_t a = 0;
	for (int i = 0; i < 4; i++)
		a = a << 8 | (get32(b + 4 + 4 * i) & 0xff);
	ia->s_addr = htonl(a);
	m_adj(m, 20);
	return m;
}

namespace {

struct ifnet ether_if;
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
	memset(&seen, 0, sizeof(seen));
	srv = {};
	srv.whoami_port = 1011;
	srv.client = "zclient";
	srv.domain = "zdomain";
	srv.router = 0x0a0002fe;
	srv.root_name = "nfssrv";
	srv.root_path = "/export/root";
	srv.root_addr = NFSD;
	srv.gw_name = "gw";
	srv.gw_path = "255.255.255.0";
	srv.gw_addr = 0x0a000201;
	memset(&ether_if, 0, sizeof(ether_if));
	strlcpy(ether_if.if_xname, "mvgbe0", sizeof(ether_if.if_xname));
	ether_if.if_type = 6;
	memset(hostname, 0, sizeof(hostname));
	hostnamelen = 0;
}

struct nfs_diskless nd;

int
run(int *flags)
{
	memset(&nd, 0, sizeof(nd));
	nd.ifp = &ether_if;
	return nfs_bootparam(&nd, nullptr, flags);
}

} // namespace

KTEST(nfs_bootparam, rarp_whoami_and_getfile_fill_the_record)
{
	fresh();
	int flags = 0;
	KT_EXPECT_EQ(run(&flags), 0);
	KT_EXPECT_EQ(flags, 0x5f);
	KT_EXPECT_EQ(nd.my_addr.s_addr, htonl(ME));
	KT_EXPECT_EQ(nd.gateway.s_addr, htonl(0x0a000201));
	KT_EXPECT_EQ(nd.my_mask.s_addr, htonl(0xffffff00));
	KT_EXPECT_STREQ(hostname, "zclient");
	KT_EXPECT_EQ(hostnamelen, 7);
	KT_EXPECT_STREQ(domainname, "zdomain");
	KT_EXPECT_STREQ(nd.root.host, "nfssrv:/export/root");
	const struct sockaddr_in *sin = (const struct sockaddr_in *)&nd.root.server;
	KT_EXPECT_EQ(sin->sin_len, 16);
	KT_EXPECT_EQ(sin->sin_family, AF_INET);
	KT_EXPECT_EQ(sin->sin_addr.s_addr, htonl(NFSD));
	KT_EXPECT_EQ(sin->sin_port, 0);
	// Who-am-I broadcast to the portmapper's call-it, then get-file
	// "root" and "gateway" at the port it gave, from the reply's source.
	KT_ASSERT_EQ(seen.rpcs, 3);
	KT_EXPECT_EQ(seen.rpc_prog[0], 100000u);
	KT_EXPECT_EQ(seen.rpc_proc[0], 5u);
	KT_EXPECT_EQ(seen.rpc_addr[0], 0xffffffffu);
	KT_EXPECT_EQ(seen.rpc_port[0], 111u);
	const uint8_t whoami[] = {0, 1, 0x86, 0xba, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 20,
	    0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5};
	KT_EXPECT_EQ(seen.arglen[0], (int)sizeof(whoami));
	KT_EXPECT_EQ(memcmp(seen.args[0], whoami, sizeof(whoami)), 0);
	const char *keys[] = {"root", "gateway"};
	for (int i = 1; i < 3; i++) {
		KT_EXPECT_EQ(seen.rpc_prog[i], 100026u);
		KT_EXPECT_EQ(seen.rpc_proc[i], 2u);
		KT_EXPECT_EQ(seen.rpc_addr[i], BPD);
		KT_EXPECT_EQ(seen.rpc_port[i], 1011u);
		uint8_t want[40];
		int n = xstr(want, "zclient");
		n += xstr(want + n, keys[i - 1]);
		KT_EXPECT_EQ(seen.arglen[i], n);
		KT_EXPECT_EQ(memcmp(seen.args[i], want, (size_t)n), 0);
	}
	// The address set twice: without a mask, then with the gateway's.
	KT_EXPECT_EQ(seen.ifup, 1);
	KT_EXPECT_EQ(seen.setaddr, 2);
	KT_EXPECT_EQ(seen.deladdr, 1);
	KT_EXPECT_EQ(seen.last_mask, htonl(0xffffff00));
	KT_EXPECT_EQ(seen.ifdown, 0);
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: client_addr=10.0.2.5 (RARP from 10.0.2.1)\n"));
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: server_addr=10.0.2.2\n"));
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: hostname=zclient\n"));
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: gateway=10.0.2.1\n"));
	KT_EXPECT(tsup_msgbuf_has("nfs_boot: my_mask=255.255.255.0\n"));
}

KTEST(nfs_bootparam, a_missing_gateway_or_mask_is_known_only_from_earlier)
{
	struct {
		const char *gw_name, *gw_path;	// gw_name null: no entry
		int flags_before;
		int error;
		int flags_after;
		int setaddr;
	} cases[] = {
		{nullptr, nullptr, 0, EADDRNOTAVAIL, 0x59, 1},
		{nullptr, nullptr, 0x06, 0, 0x5f, 1},	// an earlier attempt knew them
		{"gw", "not-a-mask", 0, EADDRNOTAVAIL, 0x5b, 1},	// gateway, no mask
		{"gw", "10.1.2", 0, EADDRNOTAVAIL, 0x5b, 1},
		{"gw", "255.255.255.256", 0x04, 0, 0x5f, 1},
		{"gw", "0.0.0.0", 0, EADDRNOTAVAIL, 0x5b, 1},	// a zero mask is none
		{"gw", "255.255.0.0", 0, 0, 0x5f, 2},
	};
	for (auto &c : cases) {
		fresh();
		srv.gw_name = c.gw_name;
		srv.gw_path = c.gw_path;
		int flags = c.flags_before;
		KT_EXPECT_EQ(run(&flags), c.error);
		KT_EXPECT_EQ(flags, c.flags_after);
		KT_EXPECT_EQ(seen.setaddr, c.setaddr);
		// Not a failure of the method: the interface stays up, addressed.
		KT_EXPECT_EQ(seen.ifdown, 0);
		KT_EXPECT_EQ(seen.deladdr, c.setaddr - 1);
	}
	// A known address is kept, not replaced by the reverse ARP answer.
	fresh();
	int flags = 0x01;
	memset(&nd, 0, sizeof(nd));
	nd.ifp = &ether_if;
	nd.my_addr.s_addr = htonl(ME);
	KT_EXPECT_EQ(nfs_bootparam(&nd, nullptr, &flags), 0);
}

KTEST(nfs_bootparam, failures_undo_the_interface_and_say_why)
{
	struct {
		const char *name;
		int iftype;
		int revarp_error;
		const char *root_name, *root_path;
		const char *client;
		int setaddr_error_at;
		int error;
		int rpcs;
		int deladdr;
		const char *message;
	} cases[] = {
		{"ppp", 23, 0, "nfssrv", "/r", "zc", 0, EADDRNOTAVAIL, 0, 0, "revarp failed, error=49\n"},
		{"no rarp", 6, ETIMEDOUT, "nfssrv", "/r", "zc", 0, ETIMEDOUT, 0, 0,
		    "revarp failed, error=60\n"},
		{"fddi", 15, 0, "nfssrv", "/r", "zc", 0, 0, 3, 1, "nfs_boot: client_addr="},
		{"set addr", 6, 0, "nfssrv", "/r", "zc", 1, EIO, 0, 0,
		    "nfs_boot: set ifaddr, error=5\n"},
		{"set mask", 6, 0, "nfssrv", "/r", "zc", 2, EIO, 3, 2,
		    "nfs_boot: set ifmask, error=5\n"},
		// 60 + 30 + 2 = 92 bytes do not fit the 90 of the host string.
		{"too long", 6, 0, "s23456789012345678901234567890123456789012345678901234567890",
		    "/23456789012345678901234567890", "zc", 0, ENAMETOOLONG, 2, 1,
		    "nfs_boot: getfile name too long\n"},
		// 60 + 29 + 2 = 91: one past.
		{"one past", 6, 0, "s23456789012345678901234567890123456789012345678901234567890",
		    "/2345678901234567890123456789", "zc", 0, ENAMETOOLONG, 2, 1,
		    "nfs_boot: getfile name too long\n"},
	};
	for (auto &c : cases) {
		fresh();
		ether_if.if_type = (uint8_t)c.iftype;
		srv.revarp_error = c.revarp_error;
		srv.root_name = c.root_name;
		srv.root_path = c.root_path;
		srv.client = c.client;
		srv.setaddr_error_at = c.setaddr_error_at;
		int flags = 0;
		KT_EXPECT_EQ(run(&flags), c.error);
		KT_EXPECT_EQ(seen.rpcs, c.rpcs);
		KT_EXPECT(tsup_msgbuf_has(c.message));
		if (c.error == ENAMETOOLONG)
			KT_EXPECT(tsup_msgbuf_has("nfs_boot: bootparam get root: 63\n"));
		if (c.error != 0) {
			// Down again, its routes flushed, an assigned address removed.
			KT_EXPECT_EQ(seen.ifdown, 1);
			KT_EXPECT_EQ(seen.flushrt, 1);
			KT_EXPECT_EQ(seen.deladdr, c.deladdr);
		}
	}
	// 59 + 29 + 2 = 90 fits.
	fresh();
	srv.root_name = "s2345678901234567890123456789012345678901234567890123456789";
	srv.root_path = "/2345678901234567890123456789";
	int flags = 0;
	KT_EXPECT_EQ(run(&flags), 0);
	KT_EXPECT_EQ(strlen(nd.root.host), 89u);
	KT_EXPECT(!tsup_msgbuf_has("too long"));
}

KTEST(nfs_bootparam, bad_replies_fail_with_ebadrpc)
{
	struct {
		int whoami_cut, getfile_cut;
		int rpcs;
		const char *first, *second;
	} cases[] = {
		{1, 0, 1, "nfs_boot: bootparam_whoami: bad reply\n",
		    "nfs_boot: bootparam whoami, error=72\n"},
		{40, 0, 1, "nfs_boot: bootparam_whoami: bad reply\n",
		    "nfs_boot: bootparam whoami, error=72\n"},
		{0, 1, 2, "nfs_boot: bootparam_getfile: bad reply\n",
		    "nfs_boot: bootparam get root: 72\n"},
		{0, 24, 2, "nfs_boot: bootparam_getfile: bad reply\n",
		    "nfs_boot: bootparam get root: 72\n"},
	};
	for (auto &c : cases) {
		fresh();
		srv.whoami_cut = c.whoami_cut;
		srv.getfile_cut = c.getfile_cut;
		int flags = 0;
		KT_EXPECT_EQ(run(&flags), EBADRPC);
		KT_EXPECT_EQ(seen.rpcs, c.rpcs);
		KT_EXPECT(tsup_msgbuf_has(c.first));
		KT_EXPECT(tsup_msgbuf_has(c.second));
		KT_EXPECT_EQ(seen.ifdown, 1);
		KT_EXPECT_EQ(seen.deladdr, 1);
		KT_EXPECT_EQ(flags & 0x40, 0);
	}
	// An empty client name is a valid reply; get-file carries it.
	fresh();
	srv.client = "";
	int flags = 0;
	KT_EXPECT_EQ(run(&flags), 0);
	KT_EXPECT_EQ(hostnamelen, 0);
	KT_EXPECT_EQ(seen.arglen[1], 4 + 8);
}

KTEST(nfs_bootparam, mutated_replies_fail_cleanly)
{
	int outcomes[4] = {};
	for (uint32_t seed = 1; seed <= 1500; seed++) {
		fresh();
		srv.mutate = seed * 2654435761u;
		int flags = 0;
		const int error = run(&flags);
		const int kinds[] = {0, EBADRPC, EADDRNOTAVAIL, ENAMETOOLONG};
		int k = 0;
		while (k < 4 && kinds[k] != error)
			k++;
		KT_ASSERT(k < 4);
		outcomes[k]++;
		KT_ASSERT(hostnamelen >= 0 && hostnamelen <= 255);
		KT_ASSERT(hostname[hostnamelen] == '\0');
		KT_ASSERT(memchr(nd.root.host, '\0', sizeof(nd.root.host)) != nullptr);
		if (error != 0)
			KT_ASSERT(seen.ifdown == 1 || error == EADDRNOTAVAIL);
	}
	// Both ends of the space are reached.
	KT_EXPECT(outcomes[0] > 0);
	KT_EXPECT(outcomes[1] > 0);
}

// DHCP through the boot-time exchange, the socket and the exchange the
// test's: what goes out (option by option, the broadcast to port 67 from
// 68) and scripted offers and acknowledgements.
namespace {

struct dhcp_world {
	bool	active;
	int	setaddr, deladdr, sockets, closes, sends;
	uint32_t addr[4], mask[4], bcast[4];
	int	opts[8][3];	// level, name, value of each socket option
	int	nopts, bound_port, timeo, broadcast;
	uint32_t to_addr;
	uint16_t to_port;
	uint8_t	sent[4][548];
	int	sent_len[4];
	bool	bootp_only;	// answer without a message type
	int	socreate_error;
} dw;

const uint8_t HW[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
struct sockaddr_dl dhcp_sdl;
struct ifnet dhcp_if;
struct socket dhcp_so;

} // namespace

bool
dhcp_setaddress(uint32_t addr, uint32_t mask, uint32_t bcast)
{
	if (!dw.active)
		return false;
	if (dw.setaddr < 4) {
		dw.addr[dw.setaddr] = addr;
		dw.mask[dw.setaddr] = mask;
		dw.bcast[dw.setaddr] = bcast;
	}
	dw.setaddr++;
	return true;
}

bool
dhcp_deladdress(uint32_t)
{
	if (!dw.active)
		return false;
	dw.deladdr++;
	return true;
}

int
socreate(int dom, struct socket **aso, int type, int, struct lwp *, struct socket *)
{
	KT_EXPECT_EQ(dom, AF_INET);
	KT_EXPECT_EQ(type, SOCK_DGRAM);
	if (dw.socreate_error != 0)
		return dw.socreate_error;
	dw.sockets++;
	*aso = &dhcp_so;
	return 0;
}

int
soclose(struct socket *so)
{
	KT_EXPECT(so == &dhcp_so);
	dw.closes++;
	return 0;
}

int
so_setsockopt(struct lwp *, struct socket *, int level, int name, const void *val, size_t len)
{
	if (dw.nopts < 8) {
		dw.opts[dw.nopts][0] = level;
		dw.opts[dw.nopts][1] = name;
		dw.opts[dw.nopts][2] = len == 1 ? *(const uint8_t *)val : *(const int *)val;
	}
	dw.nopts++;
	return 0;
}

int
nfs_boot_setrecvtimo(struct socket *)
{
	dw.timeo++;
	return 0;
}

int
nfs_boot_enbroadcast(struct socket *)
{
	dw.broadcast++;
	return 0;
}

int
nfs_boot_sobind_ipport(struct socket *, uint16_t port, struct lwp *)
{
	dw.bound_port = port;
	return 0;
}

namespace {

// The server's answer to the call in `q`: an offer or an
// acknowledgement as the call asks, the lease's numbers in options.
struct mbuf *
dhcp_answer(const uint8_t *q)
{
	static uint8_t r[400];
	memset(r, 0, sizeof(r));
	r[0] = 2;
	r[1] = 1;
	r[2] = 6;
	memcpy(r + 4, q + 4, 4);	// the xid
	put32(r + 16, 0x0a000233);	// yiaddr
	put32(r + 20, 0x0a000203);	// siaddr
	memcpy(r + 28, HW, 6);
	static const uint8_t cookie[4] = {99, 130, 83, 99};
	memcpy(r + 236, cookie, 4);
	uint8_t *o = r + 240;
	if (!dw.bootp_only) {
		*o++ = 53;
		*o++ = 1;
		*o++ = q[242] == 1 ? 2 : 5;	// DISCOVER -> OFFER, REQUEST -> ACK
		*o++ = 54;
		*o++ = 4;
		put32(o, 0x0a000209);
		o += 4;
	}
	*o++ = 1;
	*o++ = 4;
	put32(o, 0xffffff00);
	o += 4;
	*o++ = 3;
	*o++ = 4;
	put32(o, 0x0a0002fe);
	o += 4;
	*o++ = 17;
	*o++ = 5;
	memcpy(o, "/root", 5);
	o += 5;
	*o++ = 255;
	return chain(r, 300);
}

} // namespace

int
nfs_boot_sendrecv(struct socket *so, struct mbuf *nam, int (*sndproc)(struct mbuf *, void *, int),
    struct mbuf *snd, int (*rcvproc)(struct mbuf *, void *), struct mbuf **replym,
    struct mbuf **from_p, void *context, struct lwp *)
{
	KT_EXPECT(so == &dhcp_so);
	KT_EXPECT(replym == nullptr && from_p == nullptr);
	const struct sockaddr_in *sin = mtod(nam, const struct sockaddr_in *);
	dw.to_addr = sin->sin_addr.s_addr;
	dw.to_port = ntohs(sin->sin_port);
	KT_EXPECT_EQ((*sndproc)(snd, context, 3), 0);
	const int i = dw.sends++;
	if (i >= 4)
		return ETIMEDOUT;
	dw.sent_len[i] = snd->m_pkthdr.len;
	m_copydata(snd, 0, MIN(snd->m_pkthdr.len, 548), dw.sent[i]);
	struct mbuf *r = dhcp_answer(dw.sent[i]);
	struct mbuf *h = m_gethdr(M_WAIT, MT_DATA);
	h->m_len = 0;
	h->m_next = r;
	h->m_pkthdr.len = m_length(h);
	const int took = (*rcvproc)(h, context);
	m_freem(h);
	return took == 0 ? 0 : ETIMEDOUT;
}

namespace {

void
dhcp_fresh()
{
	fresh();
	dw = {};
	dw.active = true;
	memset(&dhcp_sdl, 0, sizeof(dhcp_sdl));
	dhcp_sdl.sdl_len = sizeof(dhcp_sdl);
	dhcp_sdl.sdl_family = AF_LINK;
	dhcp_sdl.sdl_alen = 6;
	memcpy(dhcp_sdl.sdl_data, HW, 6);
	memset(&dhcp_if, 0, sizeof(dhcp_if));
	strlcpy(dhcp_if.if_xname, "mvgbe0", sizeof(dhcp_if.if_xname));
	dhcp_if.if_type = IFT_ETHER;
	dhcp_if.if_sadl = &dhcp_sdl;
}

// The option `tag` of a sent call's vendor area: its length, or -1.
int
option(const uint8_t *q, uint8_t tag, const uint8_t **val)
{
	for (int at = 240; at < 548 && q[at] != 255;) {
		if (q[at] == 0) {
			at++;
			continue;
		}
		if (q[at] == tag) {
			*val = q + at + 2;
			return q[at + 1];
		}
		at += 2 + q[at + 1];
	}
	return -1;
}

} // namespace

KTEST(bootp, discover_offer_request_and_ack_byte_by_byte)
{
	dhcp_fresh();
	int flags = 0;
	memset(&nd, 0, sizeof(nd));
	nd.ifp = &dhcp_if;
	KT_EXPECT_EQ(nfs_bootdhcp(&nd, nullptr, &flags), 0);
	KT_EXPECT_EQ(flags & NFSBOOT_ALLINFO, NFSBOOT_ALLINFO);
	KT_EXPECT_EQ(ntohl(nd.my_addr.s_addr), 0x0a000233u);
	KT_EXPECT_EQ(ntohl(nd.my_mask.s_addr), 0xffffff00u);
	// The interface: no address with the broadcast one, then the lease.
	KT_EXPECT_EQ(dw.setaddr, 2);
	KT_EXPECT_EQ(dw.addr[0], 0u);
	KT_EXPECT_EQ(dw.mask[0], 0u);
	KT_EXPECT_EQ(dw.bcast[0], 0xffffffffu);
	KT_EXPECT_EQ(ntohl(dw.addr[1]), 0x0a000233u);
	KT_EXPECT_EQ(ntohl(dw.mask[1]), 0xffffff00u);
	KT_EXPECT_EQ(dw.bcast[1], 0u);
	KT_EXPECT_EQ(dw.deladdr, 1);
	// The socket: not routed, broadcast, a multicast time-to-live of 7,
	// a receive time-out, port 68; closed again.
	KT_EXPECT_EQ(dw.sockets, 1);
	KT_EXPECT_EQ(dw.closes, 1);
	KT_EXPECT_EQ(dw.nopts, 2);
	KT_EXPECT_EQ(dw.opts[0][0], SOL_SOCKET);
	KT_EXPECT_EQ(dw.opts[0][1], SO_DONTROUTE);
	KT_EXPECT_EQ(dw.opts[0][2], 1);
	KT_EXPECT_EQ(dw.opts[1][0], IPPROTO_IP);
	KT_EXPECT_EQ(dw.opts[1][1], IP_MULTICAST_TTL);
	KT_EXPECT_EQ(dw.opts[1][2], 7);
	KT_EXPECT_EQ(dw.broadcast, 1);
	KT_EXPECT_EQ(dw.timeo, 1);
	KT_EXPECT_EQ(dw.bound_port, 68);
	KT_EXPECT_EQ(dw.to_addr, 0xffffffffu);
	KT_EXPECT_EQ(dw.to_port, 67);
	// Two calls of the largest size, the same transaction.
	KT_ASSERT_EQ(dw.sends, 2);
	for (int i = 0; i < 2; i++) {
		const uint8_t *q = dw.sent[i];
		KT_EXPECT_EQ(dw.sent_len[i], 548);
		KT_EXPECT_EQ(q[0], 1);	// a request
		KT_EXPECT_EQ(q[1], 1);	// Ethernet
		KT_EXPECT_EQ(q[2], 6);
		KT_EXPECT_EQ(q[3], 0);
		KT_EXPECT_EQ(get32(q + 8) >> 16, 3u);	// the seconds the hook wrote
		KT_EXPECT_EQ(memcmp(q + 28, HW, 6), 0);
		KT_EXPECT_EQ(get32(q + 12) | get32(q + 16) | get32(q + 20) | get32(q + 24), 0u);
		KT_EXPECT_EQ(get32(q + 236), 0x63825363u);
		const uint8_t *v = nullptr;
		KT_EXPECT_EQ(option(q, 53, &v), 1);
		if (v != nullptr)
			KT_EXPECT_EQ(v[0], i == 0 ? 1 : 3);
		KT_EXPECT_EQ(option(q, 55, &v), 7);
		if (v != nullptr)
			KT_EXPECT_EQ(memcmp(v, "\x01\x03\x0c\x0f\x11\x10\x1a", 7), 0);
	}
	KT_EXPECT_EQ(memcmp(dw.sent[0] + 4, dw.sent[1] + 4, 4), 0);
	// The request names the offered address, the server and a lease of
	// 300 seconds; the discover none of them.
	const uint8_t *v = nullptr;
	KT_EXPECT_EQ(option(dw.sent[0], 50, &v), -1);
	KT_EXPECT_EQ(option(dw.sent[0], 54, &v), -1);
	KT_EXPECT_EQ(option(dw.sent[1], 50, &v), 4);
	if (v != nullptr)
		KT_EXPECT_EQ(get32(v), 0x0a000233u);
	KT_EXPECT_EQ(option(dw.sent[1], 54, &v), 4);
	if (v != nullptr)
		KT_EXPECT_EQ(get32(v), 0x0a000209u);
	KT_EXPECT_EQ(option(dw.sent[1], 51, &v), 4);
	if (v != nullptr)
		KT_EXPECT_EQ(get32(v), 300u);

	// A BOOTP server's answer ends it after one exchange; the next call
	// is a new transaction.
	// The xid is opaque: the kernel's counter as it lies in memory.
	uint32_t xid0, xid1;
	memcpy(&xid0, dw.sent[0] + 4, 4);
	dhcp_fresh();
	dw.bootp_only = true;
	flags = 0;
	memset(&nd, 0, sizeof(nd));
	nd.ifp = &dhcp_if;
	KT_EXPECT_EQ(nfs_bootdhcp(&nd, nullptr, &flags), 0);
	KT_EXPECT_EQ(dw.sends, 1);
	memcpy(&xid1, dw.sent[0] + 4, 4);
	KT_EXPECT_EQ(xid1, xid0 + 1);
	KT_EXPECT_EQ(ntohl(nd.my_addr.s_addr), 0x0a000233u);

	// An interface that is not Ethernet nor token ring (9: 6), and a
	// socket that cannot be made: the error, the interface taken down.
	dhcp_fresh();
	dhcp_if.if_type = 24;
	flags = 0;
	KT_EXPECT_EQ(nfs_bootdhcp(&nd, nullptr, &flags), EINVAL);
	KT_EXPECT_EQ(dw.sends, 0);
	KT_EXPECT_EQ(dw.closes, 1);
	KT_EXPECT_EQ(dw.setaddr, 1);
	KT_EXPECT_EQ(seen.ifdown, 1);
	dhcp_fresh();
	dhcp_if.if_type = 9;
	flags = 0;
	KT_EXPECT_EQ(nfs_bootdhcp(&nd, nullptr, &flags), 0);
	KT_EXPECT_EQ(dw.sent[0][1], 6);
	dhcp_fresh();
	dw.socreate_error = ENOBUFS;
	flags = 0;
	KT_EXPECT_EQ(nfs_bootdhcp(&nd, nullptr, &flags), ENOBUFS);
	KT_EXPECT_EQ(seen.ifdown, 1);
	dw.active = false;
}
