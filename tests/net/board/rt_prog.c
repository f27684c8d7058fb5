// Routing sockets and interface requests as a program sees them. It is
// /sbin/init of its root image: it runs the cases, one "name: answer" line
// each, prints the sysctl interface dump in hex for the host to decode,
// and halts.
#include "lib.h"

int rt_close(int);
int rt_read(int, void *, uint32_t);
int rt_write(int, const void *, uint32_t);
int rt_reboot(int, const char *);
int rt_poll(void *, uint32_t, int);
int rt_socket(int, int, int);
int rt_setsockopt(int, int, int, const void *, uint32_t);
int rt_ioctl(int, uint32_t, void *);
int rt_getpid(void);
int rt_open(const char *, int, int);
int rt_fork(void);
int rt_wait4(int, int *, int, void *);
int rt_setuid(int);
int rt_exit(int);
int rt_dup2(int, int);
int rt_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { PF_ROUTE = 34, AF_LOCAL = 1, SOCK_RAW = 3, SOCK_DGRAM = 2, RB_HALT = 8, POLLIN = 1,
	SOL_SOCKET = 0xffff, SO_USELOOPBACK = 0x40 };
enum { RTM_VERSION = 4, RTM_GET = 4, RTM_IFANNOUNCE = 16, RTM_IFINFO = 20, RTA_DST = 1,
	RTA_IFP = 0x10, RTA_IFA = 0x20, RTF_DONE = 0x40 };
#define SIOCSIFFLAGS 0x80906910u
#define SIOCGIFFLAGS 0xc0906911u
#define SIOCGIFCONF 0xc0086926u
#define SIOCIFDESTROY 0x80906979u
#define SIOCIFCREATE 0x8090697au
#define FIONREAD 0x4004667fu
#define SIOCGIFMTU 0xc090697eu
#define SIOCSIFMTU 0x8090697fu
#define SIOCSIFCAP 0x80206975u
#define SIOCGIFCAP 0xc0206976u
#define SIOCAIFADDR 0x8040691au
#define SIOCGIFADDRPREF 0xc0946920u

struct rt_msghdr {
	uint16_t msglen;
	uint8_t version, type;
	uint16_t index, pad;
	int32_t flags, addrs, pid, seq, error, use, inits, pad2;
	uint64_t rmx[10];
};
_Static_assert(sizeof(struct rt_msghdr) == 120, "route message header");
struct ifreq { char name[16]; union { int16_t flags; uint8_t space[128]; } u; };
_Static_assert(sizeof(struct ifreq) == 144, "interface request");
struct ifconf { int32_t len; uint32_t buf; };
struct pollfd { int32_t fd; int16_t events, revents; };

static uint8_t buf[8192];
static uint8_t dump[16384];

static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 1: return "EPERM";
	case 3: return "ESRCH";
	case 6: return "ENXIO";
	case 12: return "ENOMEM";
	case 13: return "EACCES";
	case 17: return "EEXIST";
	case 22: return "EINVAL";
	case 35: return "EAGAIN";
	case 43: return "EPROTONOSUPPORT";
	case 45: return "EOPNOTSUPP";
	case 49: return "EADDRNOTAVAIL";
	case 59: return "ETOOMANYREFS";
	default: return "other";
	}
}

static void
line(const char *name, const char *answer)
{
	out_str(name);
	out_str(": ");
	out_str(answer);
	out_nl();
	out_flush();
}

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static int
pending(int s)
{
	int n = -1;
	rt_ioctl(s, FIONREAD, &n);
	return n;
}

// Reads one message within a second; 0 when none came.
static int
next_msg(int s, void *to, uint32_t len)
{
	struct pollfd p = {s, POLLIN, 0};
	if (rt_poll(&p, 1, 1000) <= 0)
		return 0;
	return rt_read(s, to, len);
}

// A request for a destination of a family without a routing table (16).
static uint32_t
get_request(uint8_t *m, int version, int seq)
{
	memset(m, 0, 128);
	struct rt_msghdr *h = (struct rt_msghdr *)m;
	h->msglen = 128;
	h->version = (uint8_t)version;
	h->type = RTM_GET;
	h->addrs = RTA_DST | RTA_IFP | RTA_IFA;
	h->seq = seq;
	m[120] = 8;
	m[121] = 16;
	return 128;
}

// An add with a destination and a gateway, both of family 16.
static uint32_t
add_request(uint8_t *m)
{
	get_request(m, RTM_VERSION, 8);
	struct rt_msghdr *h = (struct rt_msghdr *)m;
	h->type = 1;
	h->msglen = 136;
	h->addrs = RTA_DST | 2;
	memset(m + 128, 0, 8);
	m[128] = 8;
	m[129] = 16;
	return 136;
}

static void
route_cases(void)
{
	int s = rt_socket(PF_ROUTE, SOCK_RAW, 0);
	line("route socket", errname(s));
	uint8_t m[136];

	line("root add", errname(rt_write(s, m, add_request(m))));
	next_msg(s, buf, sizeof(buf));
	get_request(m, RTM_VERSION, 1);
	((struct rt_msghdr *)m)->msglen = 127;
	line("length mismatch", errname(rt_write(s, m, 128)));
	get_request(m, 3, 2);
	line("version 3", errname(rt_write(s, m, 128)));
	// Both refusals come back to the writer as replies carrying the error.
	int r = next_msg(s, buf, sizeof(buf));
	linen("refused reply length", r);
	r = next_msg(s, buf, sizeof(buf));
	linen("version reply errno", ((struct rt_msghdr *)buf)->error);

	get_request(m, RTM_VERSION, 3);
	line("get without table", errname(rt_write(s, m, 128)));
	r = next_msg(s, buf, sizeof(buf));
	const struct rt_msghdr *h = (const struct rt_msghdr *)buf;
	linen("get reply type", r > 0 ? h->type : -1);
	linen("get reply seq", h->seq);
	linen("get reply errno", h->error);
	linen("get reply pid is ours", h->pid == rt_getpid());

	// Without SO_USELOOPBACK the writer sees nothing of its own: alone it
	// sends nothing, with a second listener only that one gets a copy.
	int off = 0;
	line("useloopback off", errname(rt_setsockopt(s, SOL_SOCKET, SO_USELOOPBACK, &off, 4)));
	rt_write(s, m, 128);
	rt_poll(0, 0, 50);
	linen("alone own copy", pending(s));
	int t = rt_socket(PF_ROUTE, SOCK_RAW, 0);
	rt_write(s, m, 128);
	rt_poll(0, 0, 50);
	linen("two own copy", pending(s));
	linen("two other copy", pending(t) > 0);
	rt_close(t);

	// With SO_USELOOPBACK on, every listener gets the reply, the writer too.
	int three[3];
	for (int i = 0; i < 3; i++)
		three[i] = rt_socket(PF_ROUTE, SOCK_RAW, 0);
	rt_write(three[1], m, 128);
	rt_poll(0, 0, 50);
	int got = 0;
	for (int i = 0; i < 3; i++) {
		got += pending(three[i]) > 0;
		rt_close(three[i]);
	}
	linen("three listeners served", got);
	// A socket opened for IPv4 sees neither this family's replies nor the
	// interface announcements (family 0).
	int inet = rt_socket(PF_ROUTE, SOCK_RAW, 2);
	line("inet route socket", errname(inet));

	// Interface requests through a local datagram socket.
	int d = rt_socket(AF_LOCAL, SOCK_DGRAM, 0);
	struct ifconf ifc = {0, 0};
	line("ifconf measure", errname(rt_ioctl(d, SIOCGIFCONF, &ifc)));
	linen("ifconf size per 144", ifc.len % 144 == 0 && ifc.len > 0);
	ifc.len = 100;
	ifc.buf = (uint32_t)(uintptr_t)buf;
	memset(buf, 0x5a, 144);
	rt_ioctl(d, SIOCGIFCONF, &ifc);
	linen("ifconf 100 bytes", ifc.len);
	linen("ifconf 100 untouched", buf[0] == 0x5a);
	ifc.len = sizeof(buf);
	rt_ioctl(d, SIOCGIFCONF, &ifc);
	line("ifconf first", ((struct ifreq *)buf)->name);

	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo0", 4);
	line("get flags", errname(rt_ioctl(d, SIOCGIFFLAGS, &ifr)));
	linen("lo0 loopback", (ifr.u.flags & 0x8) != 0);
	const int16_t old = ifr.u.flags;
	linen("flags before", (uint16_t)old);
	// Every bit asked for: only the changeable ones are taken.
	ifr.u.flags = (int16_t)0xffff;
	// Drain what the opening and the requests above left.
	while (next_msg(s, buf, sizeof(buf)) > 0)
		;
	line("set flags", errname(rt_ioctl(d, SIOCSIFFLAGS, &ifr)));
	rt_ioctl(d, SIOCGIFFLAGS, &ifr);
	linen("flags after", (uint16_t)ifr.u.flags);
	r = next_msg(s, buf, sizeof(buf));
	linen("ifinfo type", r > 0 ? buf[3] : -1);
	linen("ifinfo index", *(uint16_t *)(buf + 12));
	ifr.u.flags = old;
	rt_ioctl(d, SIOCSIFFLAGS, &ifr);
	while (next_msg(s, buf, sizeof(buf)) > 0)
		;
	// lo0's MTU: up to 65,960.
	struct { char name[16]; int32_t mtu; uint8_t pad[124]; } mr;
	memset(&mr, 0, sizeof(mr));
	memcpy(mr.name, "lo0", 4);
	rt_ioctl(d, SIOCGIFMTU, &mr);
	const int32_t oldmtu = mr.mtu;
	mr.mtu = 65961;
	line("mtu 65961", errname(rt_ioctl(d, SIOCSIFMTU, &mr)));
	mr.mtu = 65960;
	line("mtu 65960", errname(rt_ioctl(d, SIOCSIFMTU, &mr)));
	mr.mtu = 0;
	rt_ioctl(d, SIOCGIFMTU, &mr);
	linen("mtu now", mr.mtu);
	mr.mtu = oldmtu;
	rt_ioctl(d, SIOCSIFMTU, &mr);
	// A capability lo0 does not offer is refused.
	struct { char name[16]; uint32_t caps[2], enable[2]; } cr;
	memset(&cr, 0, sizeof(cr));
	memcpy(cr.name, "lo0", 4);
	line("get capabilities", errname(rt_ioctl(d, SIOCGIFCAP, &cr)));
	cr.enable[0] = ~cr.caps[0];
	cr.enable[1] = ~cr.caps[1];
	line("capability not offered", errname(rt_ioctl(d, SIOCSIFCAP, &cr)));
	memcpy(ifr.name, "nosuch0", 8);
	line("get flags nosuch0", errname(rt_ioctl(d, SIOCGIFFLAGS, &ifr)));

	// A cloned interface is announced on arrival and on departure.
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "lo1", 4);
	line("create lo1", errname(rt_ioctl(d, SIOCIFCREATE, &ifr)));
	line("create lo1 again", errname(rt_ioctl(d, SIOCIFCREATE, &ifr)));
	for (int what = 0; what < 2; what++) {
		if (what == 1)
			line("destroy lo1", errname(rt_ioctl(d, SIOCIFDESTROY, &ifr)));
		int seen = 0;
		while ((r = next_msg(s, buf, sizeof(buf))) > 0) {
			if (buf[3] == RTM_IFANNOUNCE && buf[2] == RTM_VERSION) {
				seen = 1;
				break;
			}
		}
		out_str(what == 0 ? "arrival" : "departure");
		out_str(": ");
		if (seen) {
			out_str((const char *)buf + 6);
			out_str(" what ");
			out_dec(*(uint16_t *)(buf + 22));
			out_str(" length ");
			out_dec(*(uint16_t *)buf);
		} else
			out_str("none");
		out_nl();
		out_flush();
	}
	memcpy(ifr.name, "lo0", 4);
	line("destroy lo0", errname(rt_ioctl(d, SIOCIFDESTROY, &ifr)));
	rt_write(s, m, 128);
	rt_poll(0, 0, 50);
	linen("inet socket pending", pending(inet));
	rt_close(inet);
	// A request lo0 does not know goes to the socket's protocol, which for
	// routing sockets answers EOPNOTSUPP; routing ioctls are not offered.
	line("address request on a routing socket", errname(rt_ioctl(s, 0xc0906921u, &ifr)));
	line("routing ioctl", errname(rt_ioctl(s, 0xc0907201u, &ifr)));
	rt_close(d);
	rt_close(s);

	// A link-domain socket opens, takes the link-address requests of its
	// protocol, and closes.
	int k = rt_socket(18, SOCK_DGRAM, 0);
	line("link socket", errname(k));
	struct { char name[16]; uint32_t flags, prefixlen; uint8_t addr[128], dstaddr[128]; } lr;
	memset(&lr, 0, sizeof(lr));
	memcpy(lr.name, "lo0", 4);
	// lo0's link address: no hardware address bytes.
	lr.addr[0] = 8;
	lr.addr[1] = 18;
	line("link address get", errname(rt_ioctl(k, 0xc118691du, &lr)));
	linen("link address family", lr.addr[1]);
	line("link socket close", errname(rt_close(k)));
}

// What an ordinary user may do: open a routing socket and ask, but not
// change routes or interface flags.
static void
user_cases(void)
{
	int pid = rt_fork();
	if (pid == 0) {
		rt_setuid(1000);
		int s = rt_socket(PF_ROUTE, SOCK_RAW, 0);
		line("user route socket", errname(s));
		uint8_t m[136];
		get_request(m, RTM_VERSION, 7);
		line("user get", errname(rt_write(s, m, 128)));
		line("user add", errname(rt_write(s, m, add_request(m))));
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		memcpy(ifr.name, "lo0", 4);
		line("user get flags", errname(rt_ioctl(s, SIOCGIFFLAGS, &ifr)));
		line("user set flags", errname(rt_ioctl(s, SIOCSIFFLAGS, &ifr)));
		memcpy(ifr.name, "lo2", 4);
		line("user create lo2", errname(rt_ioctl(s, SIOCIFCREATE, &ifr)));
		out_flush();
		rt_exit(0);
	}
	int st = -1;
	rt_wait4(pid, &st, 0, 0);
	linen("user status", st);
}

static void
dump_cases(void)
{
	const int mib[6] = {4, PF_ROUTE, 0, 0, 5, 0};
	uint32_t len = 0;
	line("dump measure", errname(rt_sysctl(mib, 6, 0, &len, 0, 0)));
	uint32_t small = 8;
	line("dump small", errname(rt_sysctl(mib, 6, dump, &small, 0, 0)));
	uint32_t got = sizeof(dump);
	line("dump", errname(rt_sysctl(mib, 6, dump, &got, 0, 0)));
	linen("dump measure is 11/10", len == got * 11 / 10);
	// The host decodes these lines with its own reading of the format.
	for (uint32_t i = 0; i < got; i += 32) {
		out_str("hex ");
		for (uint32_t j = i; j < got && j < i + 32; j++) {
			static const char dig[] = "0123456789abcdef";
			char c[3] = {dig[dump[j] >> 4], dig[dump[j] & 15], 0};
			out_str(c);
		}
		out_nl();
	}
	out_flush();
	const int rmib[6] = {4, PF_ROUTE, 0, 0, 1, 0};
	len = sizeof(dump);
	line("route dump", errname(rt_sysctl(rmib, 6, dump, &len, 0, 0)));
	const int bad[5] = {4, PF_ROUTE, 0, 0, 5};
	len = sizeof(dump);
	line("dump two names", errname(rt_sysctl(bad, 5, dump, &len, 0, 0)));
	const int op9[6] = {4, PF_ROUTE, 0, 0, 9, 0};
	len = sizeof(dump);
	line("dump op 9", errname(rt_sysctl(op9, 6, dump, &len, 0, 0)));
}

// An address given to a down interface brings it up: IPv6 starts on it
// too. Address preferences answer only for the socket's own family; a new
// MTU reaches IPv6.
static void
inet_cases(void)
{
	int d = rt_socket(AF_LOCAL, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "tap0", 5);
	line("create tap0", errname(rt_ioctl(d, SIOCIFCREATE, &ifr)));
	int u = rt_socket(2, SOCK_DGRAM, 0);
	line("inet socket", errname(u));
	struct { char name[16]; uint8_t addr[16], dst[16], mask[16]; } ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "tap0", 5);
	const uint8_t a[8] = {16, 2, 0, 0, 10, 77, 0, 1}, mk[8] = {16, 2, 0, 0, 255, 255, 255, 0};
	memcpy(ar.addr, a, 8);
	memcpy(ar.mask, mk, 8);
	line("tap0 address", errname(rt_ioctl(u, SIOCAIFADDR, &ar)));
	rt_ioctl(d, SIOCGIFFLAGS, &ifr);
	linen("tap0 up", ifr.u.flags & 1);
	struct ifconf ifc = {sizeof(buf), (uint32_t)(uintptr_t)buf};
	rt_ioctl(d, SIOCGIFCONF, &ifc);
	int six = 0;
	for (int off = 0; off + 144 <= ifc.len; off += 144)
		if (buf[off] == 't' && buf[off + 1] == 'a' && buf[off + 2] == 'p' &&
		    buf[off + 3] == '0' && buf[off + 4] == 0 && buf[off + 17] == 24)
			six++;
	linen("tap0 ipv6 started", six > 0);

	struct { char name[16]; int16_t pref; uint16_t pad; uint8_t addr[128]; } pr;
	memset(&pr, 0, sizeof(pr));
	memcpy(pr.name, "tap0", 5);
	memcpy(pr.addr, a, 8);
	line("inet preference", errname(rt_ioctl(u, SIOCGIFADDRPREF, &pr)));
	memset(pr.addr, 0, sizeof(pr.addr));
	pr.addr[0] = 28;
	pr.addr[1] = 24;
	line("inet6 preference on an inet socket", errname(rt_ioctl(u, SIOCGIFADDRPREF, &pr)));

	struct { char name[16]; int32_t mtu; uint8_t pad[124]; } mr;
	memset(&mr, 0, sizeof(mr));
	memcpy(mr.name, "mvgbe0", 7);
	mr.mtu = 1000;
	// The kernel's notice goes straight to the console: our queued lines
	// leave first.
	rt_ioctl(1, 0x2000745eu, 0);
	line("mvgbe0 mtu 1000", errname(rt_ioctl(d, SIOCSIFMTU, &mr)));
	mr.mtu = 1500;
	rt_ioctl(d, SIOCSIFMTU, &mr);
	rt_close(u);
	rt_close(d);
}

int
main(void)
{
	if (rt_open("/dev/console", 2, 0) == 0) {
		rt_dup2(0, 1);
		rt_dup2(0, 2);
	}
	route_cases();
	user_cases();
	dump_cases();
	rt_ioctl(1, 0x2000745eu, 0);
	inet_cases();
	out_str("rt: done");
	out_nl();
	out_flush();
	// The console's queue drains before the board halts.
	rt_ioctl(1, 0x2000745eu, 0);
	rt_reboot(RB_HALT, 0);
	return 0;
}
