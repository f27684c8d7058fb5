// A host redirect as a connected TCP socket sees it: /sbin/init of an FFS
// root. It gives mvgbe0 10.77.0.2/24, routes 10.9.0.0/24 through 10.77.0.1,
// waits for the host's "go" on UDP port 7000, connects to 10.9.0.1:7100
// and sends "one"; once the host answers "go" on the connection (after its
// redirect) it sends "two", then prints the routes to 10.9.0.1 the routing
// dump holds and halts.
#include "inet_util.h"

enum { PF_ROUTE = 34, SOCK_STREAM = 1, RTM_ADD = 1, RTM_VERSION = 4, RTA_DST = 1,
	RTA_GATEWAY = 2, RTA_NETMASK = 4, RTF_UP = 1, RTF_GATEWAY = 2, RTF_HOST = 4,
	RTF_DYNAMIC = 0x10, RTF_STATIC = 0x800 };
static const uint32_t ME = 0x0a4d0002, G = 0x0a4d0001, DST = 0x0a090001;

struct rt_msghdr {
	uint16_t msglen;
	uint8_t version, type;
	uint16_t index, pad;
	int32_t flags, addrs, pid, seq, error, use, inits, pad2;
	uint64_t rmx[10];
};
_Static_assert(sizeof(struct rt_msghdr) == 120, "route message header");

static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {5, 0};
static uint8_t dump[16384];

// "name: value" with errors as negative numbers.
static void
say(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static void
out_ip(uint32_t a)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			out_str(".");
		out_dec((int)(a >> (24 - 8 * i)) & 255);
	}
}

static int
route_add(void)
{
	struct { struct rt_msghdr h; struct sin dst, gw, mask; } m;
	memset(&m, 0, sizeof(m));
	m.h.msglen = sizeof(m);
	m.h.version = RTM_VERSION;
	m.h.type = RTM_ADD;
	m.h.flags = RTF_UP | RTF_GATEWAY | RTF_STATIC;
	m.h.addrs = RTA_DST | RTA_GATEWAY | RTA_NETMASK;
	m.h.seq = 1;
	m.dst = mk(0x0a090000, 0);
	m.gw = mk(G, 0);
	m.mask = mk(0xffffff00, 0);
	int r = sk_socket(PF_ROUTE, SOCK_RAW, 0);
	if (r < 0)
		return r;
	int w = sk_sendto(r, &m, sizeof(m), 0, 0, 0);
	sk_close(r);
	return w < 0 ? w : 0;
}

// Every route to DST: its flags that matter here and its gateway.
static void
route_dump(void)
{
	const int mib[6] = {4, PF_ROUTE, 0, AF_INET, 1, 0};
	uint32_t len = sizeof(dump);
	int r = sk_sysctl(mib, 6, dump, &len, 0, 0);
	if (r < 0) {
		say("route dump", r);
		return;
	}
	for (uint32_t off = 0; off + sizeof(struct rt_msghdr) <= len;) {
		const struct rt_msghdr *h = (const struct rt_msghdr *)(dump + off);
		if (h->msglen == 0)
			break;
		const struct sin *dst = (const struct sin *)(dump + off + sizeof(*h));
		if ((h->addrs & (RTA_DST | RTA_GATEWAY)) == (RTA_DST | RTA_GATEWAY) &&
		    dst->family == AF_INET && hl(dst->addr) == DST) {
			const struct sin *gw = (const struct sin *)((const uint8_t *)dst +
			    ((dst->len + 3) & ~3u));
			out_str("route to 10.9.0.1:");
			if (h->flags & RTF_HOST)
				out_str(" host");
			if (h->flags & RTF_DYNAMIC)
				out_str(" dynamic");
			if (h->flags & RTF_GATEWAY)
				out_str(" gateway");
			out_str(" via ");
			out_ip(gw->family == AF_INET ? hl(gw->addr) : 0);
			out_nl();
		}
		off += h->msglen;
	}
	out_flush();
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "mvgbe0", 7);
	ar.addr = mk(ME, 0);
	ar.mask = mk(0xffffff00, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	say("redirect aifaddr", sk_ioctl(s, 0x8040691a, &ar));
	say("redirect route add", route_add());
	// The host's peers are set up once its "go" comes to UDP port 7000.
	struct sin any = mk(0, 7000);
	sk_bind(s, &any, sizeof(any));
	sk_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("redirect: ready\n");
	out_flush();
	char b[8];
	int go = -1;
	for (int tries = 0; tries < 12 && go != 2; tries++)
		go = sk_recvfrom(s, b, sizeof(b), 0, 0, 0);
	say("redirect host ready", go);
	int t = sk_socket(AF_INET, SOCK_STREAM, 0);
	sk_setsockopt(t, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	struct sin peer = mk(DST, 7100);
	say("redirect connect", sk_connect(t, &peer, sizeof(peer)));
	say("redirect send one", sk_sendto(t, "one", 3, 0, 0, 0));
	int got = -1;
	for (int tries = 0; tries < 12 && got < 0; tries++)
		got = sk_recvfrom(t, b, sizeof(b), 0, 0, 0);
	say("redirect go", got == 2 && b[0] == 'g' && b[1] == 'o' ? 0 : got < 0 ? got : 99);
	say("redirect send two", sk_sendto(t, "two", 3, 0, 0, 0));
	got = -1;
	for (int tries = 0; tries < 12 && got < 0; tries++)
		got = sk_recvfrom(t, b, sizeof(b), 0, 0, 0);
	say("redirect end", got == 3 && memcmp(b, "end", 3) == 0 ? 0 : got < 0 ? got : 99);
	route_dump();
	sk_close(t);
	out_str("redirect: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
