// The board's half of the checks against the host stack over a USB
// Ethernet adapter (or a PC Card's): /sbin/init of an FFS or ext2 root. It finds which adapter
// attached, gives it 10.9.6.2/24, tries MTUs just outside and at the
// limits, turns promiscuous mode on and off, greets the host (10.9.6.1) over UDP until answered, echoes its
// datagrams, reports which of two multicast groups (one joined) reached
// it (built with XI_FILTERS, also past the card's address table: all
// groups, a range, promiscuous under a capture), echoes a TCP stream as
// server and sends one as client; one "name: answer" line each (built
// with MEDIA_LINE, the interface's active medium too), then it halts.
// Built with XI_MODEM, it first opens the modem beside the card's
// Ethernet (/dev/tty02, com2) and keeps it open throughout.
#include "lib.h"

int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_shutdown(int, int);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_mknod(const char *, uint32_t, uint32_t, int);
int sk_mount(const char *, const char *, int, void *, uint32_t);

enum { AF_INET = 2, SOCK_STREAM = 1, SOCK_DGRAM = 2, SOL_SOCKET = 0xffff, O_RDWR = 2,
	RB_HALT = 8, SO_RCVTIMEO = 0x100c, IPPROTO_IP = 0, IP_ADD_MEMBERSHIP = 12,
	HOST = 0x0a090601, BOARD = 0x0a090602, GROUP_IN = 0xef010101, GROUP_OUT = 0xef010102,
	TOTAL = 1 << 20 };

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }
static uint32_t hl(uint32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

static struct sin
mk(uint32_t a, uint16_t port)
{
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.port = hs(port);
	s.addr = hl(a);
	return s;
}

static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0) {
		out_str("errno ");
		out_dec(-v);
	} else {
		out_dec(v);
	}
	out_nl();
	out_flush();
}

static uint8_t buf[65536];
static char ifname[16];
// A host-to-host cable: no Ethernet, no multicast.
static int cable;

// The host's script makes the same stream (the same generator in Python).
struct gen { uint32_t x; };
static uint8_t
gen_next(struct gen *g)
{
	g->x = g->x * 1103515245u + 12345u;
	return (uint8_t)(g->x >> 16);
}

static int
write_all(int fd, const uint8_t *p, int n)
{
	int off = 0;
	while (off < n) {
		int w = sk_write(fd, p + off, (uint32_t)(n - off));
		if (w <= 0)
			return w < 0 ? w : -1;
		off += w;
	}
	return n;
}

static void
set_timeout(int fd, int sec)
{
	static struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) t;
	t.sec = sec;
	t.usec = 0;
	sk_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

static int
set_mtu(int s, int mtu)
{
	struct { char name[16]; int32_t mtu; uint8_t rest[124]; } ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, ifname, sizeof(ifr.name));
	ifr.mtu = mtu;
	return sk_ioctl(s, 0x8090697f, &ifr);
}

#ifdef MEDIA_LINE
// The interface's active medium as its driver reads it (the PHY's
// negotiated one on a card with MII): "media: 100baseTX full-duplex".
// Only where asked for: the status read reaches the PHY, whose reads
// other rows count.
static void
media(int s)
{
	struct { char name[16]; int32_t cur, mask, status, active, count; uint32_t list; } m;
	memset(&m, 0, sizeof(m));
	memcpy(m.name, ifname, sizeof(m.name));
	const int r = sk_ioctl(s, 0xc0286936u, &m);
	if (r < 0) {
		linen("media", r);
		return;
	}
	const int sub = m.active & 0x1f;
	out_str("media: ");
	out_str(sub == 6 ? "100baseTX" : sub == 3 ? "10baseT" : sub == 2 ? "none" : "other");
	if (m.active & 0x100000)
		out_str(" full-duplex");
	out_nl();
}
#endif

#ifdef XI_MODEM
// The modem enabled before the Ethernet side: the card's interrupts for
// both must then come through.
static void
modem_open(void)
{
	enum { O_NONBLOCK = 4 };
	int fd = sk_open("/dev/tty02", O_RDWR | O_NONBLOCK, 0);
	linen("modem open", fd < 0 ? fd : 0);
}
#endif

// The first adapter that takes the address.
static void
configure(void)
{
	static const char *const names[] = {"cdce0", "axe0", "aue0", "cue0", "kue0", "usmsc0",
	    "udav0", "url0", "urndis0", "upl0", "xi0", "ep0", "mbe0", "ne1",
	    "sm0"};
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	int r = -1;
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]) && r != 0; i++) {
		struct aliasreq ar;
		memset(&ar, 0, sizeof(ar));
		memset(ifname, 0, sizeof(ifname));
		for (int k = 0; names[i][k] != '\0'; k++)
			ifname[k] = names[i][k];
		memcpy(ar.name, ifname, sizeof(ar.name));
		ar.addr = mk(BOARD, 0);
		ar.mask = mk(0xffffff00, 0);
		ar.mask.family = 0;
		ar.mask.len = 8;
		// The host-to-host cable is a point-to-point link to the host.
		if (names[i][0] == 'u' && names[i][1] == 'p')
			ar.dst = mk(HOST, 0);
		r = sk_ioctl(s, 0x8040691a, &ar);
	}
	cable = ifname[0] == 'u' && ifname[1] == 'p';
	out_str("interface: ");
	out_str(ifname);
	out_nl();
	linen("aifaddr", r);
#ifdef MEDIA_LINE
	media(s);
#endif
	if (cable) {
		linen("mtu 1025", set_mtu(s, 1025));
		linen("mtu 1024", set_mtu(s, 1024));
	} else {
		linen("mtu 45", set_mtu(s, 45));
		linen("mtu 1501", set_mtu(s, 1501));
		linen("mtu 46", set_mtu(s, 46));
		linen("mtu 1500", set_mtu(s, 1500));
	}
	// Promiscuous on and off again on the running interface, as the
	// packet filter asks for it and gives it back at its close.
	// The node lives on a tmpfs over /dev: the root is read-only.
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	linen("mount tmpfs", sk_mount("tmpfs", "/dev", 0, &ta, sizeof(ta)));
	linen("mknod bpf", sk_mknod("/dev/bpf", 0020000 | 0600, 32u << 8, 0));
	int b = sk_open("/dev/bpf", O_RDWR, 0);
	struct { char name[16]; uint8_t rest[128]; } ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, ifname, sizeof(ifr.name));
	int r2 = b < 0 ? b : sk_ioctl(b, 0x8090426cu, &ifr);
	if (r2 == 0)
		r2 = sk_ioctl(b, 0x20004269u, 0);
	linen("promisc on", r2);
	linen("promisc off", b < 0 ? b : sk_close(b));
	sk_close(s);
}

// Greets until the host answers "go", then echoes datagrams until "end".
static void
udp_cases(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin me = mk(0, 7000), host = mk(HOST, 7001), from;
	linen("udp bind", sk_bind(u, &me, sizeof(me)));
	set_timeout(u, 1);
	int answered = 0;
	for (int i = 0; i < 60 && !answered; i++) {
		sk_sendto(u, "hello", 5, 0, &host, sizeof(host));
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		answered = r == 2 && buf[0] == 'g' && buf[1] == 'o';
	}
	linen("udp hello answered", answered);
	set_timeout(u, 20);
	int echoed = 0;
	for (;;) {
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		if (r < 0 || (r == 3 && buf[0] == 'e' && buf[1] == 'n' && buf[2] == 'd'))
			break;
		if (sk_sendto(u, buf, (uint32_t)r, 0, &from, fl) == r)
			echoed++;
	}
	linen("udp echoed", echoed);
	sk_close(u);
}

// Joins one group, asks the host for datagrams to it and to another on
// port 7004, acknowledges the joined group's, and names every datagram
// that came until the host's "last" (sent to the board itself). A driver
// may program its filter a moment after the join returns: the host sends
// to the joined group until acknowledged.
static void
multicast(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin me = mk(0, 7004), host = mk(HOST, 7001), from;
	sk_bind(u, &me, sizeof(me));
	struct { uint32_t group, iface; } mr = {hl(GROUP_IN), hl(BOARD)};
	linen("join", sk_setsockopt(u, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)));
	sk_sendto(u, "groups", 6, 0, &host, sizeof(host));
	set_timeout(u, 20);
	int joined = 0, other = 0;
	for (;;) {
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		if (r < 0 || (r == 4 && buf[0] == 'l'))
			break;
		if (r == 6 && buf[0] == 'j') {
			// Acknowledged, so the host stops sending it.
			joined++;
			sk_sendto(u, "got", 3, 0, &host, sizeof(host));
		} else {
			other++;
		}
	}
	linen("group joined received", joined > 0);
	linen("group other received", other);
	sk_close(u);
}

#ifdef XI_FILTERS
enum { IP_DROP_MEMBERSHIP = 13, IFF_ALLMULTI = 0x200, SIOCGIFFLAGS = 0xc0906911u,
	SIOCADDMULTI = 0x80906931u, SIOCDELMULTI = 0x80906932u, FIONBIO = 0x8004667eu,
	BIOCSETIF = 0x8090426cu, BIOCPROMISC = 0x20004269u, BIOCIMMEDIATE = 0x80044270u,
	BPF_BYTES = 32768, EXTRA = 16 };

struct ifreq { char name[16]; union { struct sin addr; int16_t flags; uint8_t space[128]; } u; };

static int
all_multicast(int s)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, ifname, sizeof(ifr.name));
	const int r = sk_ioctl(s, SIOCGIFFLAGS, &ifr);
	return r < 0 ? r : (ifr.u.flags & IFF_ALLMULTI) != 0;
}

// Tells the host PHASE, then counts the datagrams that reach port 7004
// until its "last".
static int
count_until_last(int u, const char *phase, int n)
{
	struct sin host = mk(HOST, 7001), from;
	sk_sendto(u, phase, (uint32_t)n, 0, &host, sizeof(host));
	int got = 0;
	for (;;) {
		uint32_t fl = sizeof(from);
		int r = sk_recvfrom(u, buf, sizeof(buf), 0, &from, &fl);
		if (r < 0 || (r == 4 && buf[0] == 'l'))
			return r < 0 ? r : got;
		got++;
	}
}

// Frames to DST among a capture device's records.
static int
captured_for(const uint8_t *p, int n, const uint8_t dst[6])
{
	int found = 0;
	for (int off = 0; off + 18 <= n;) {
		uint32_t caplen;
		uint16_t hl;
		memcpy(&caplen, p + off + 8, 4);
		memcpy(&hl, p + off + 16, 2);
		int same = caplen >= 6 && off + hl + (int)caplen <= n;
		for (int k = 0; k < 6 && same; k++)
			same = p[off + hl + k] == dst[k];
		found += same;
		off = (off + hl + (int)caplen + 3) & ~3;
	}
	return found;
}

// Past the card's table: memberships joined one at a time until the
// interface goes all-multicast, then a range of groups, then a capture
// device holding the interface promiscuous. The host answers each phase
// with datagrams to the joined group under Ethernet addresses the table
// does not hold (or, promiscuous, a unicast frame to another station).
static void
filters(void)
{
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin me = mk(0, 7004);
	sk_bind(u, &me, sizeof(me));
	set_timeout(u, 20);
	struct { uint32_t group, iface; } mr = {hl(GROUP_IN), hl(BOARD)};
	linen("join again", sk_setsockopt(u, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)));
	linen("all-multicast before", all_multicast(u));
	int joins = 0;
	while (joins < EXTRA && all_multicast(u) == 0) {
		mr.group = hl(0xef010201u + (uint32_t)joins);
		if (sk_setsockopt(u, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) != 0)
			break;
		joins++;
	}
	linen("joins to all-multicast", joins);
	linen("group other received all-multicast", count_until_last(u, "allmulti", 8));
	for (int i = 0; i < joins; i++) {
		mr.group = hl(0xef010201u + (uint32_t)i);
		sk_setsockopt(u, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof(mr));
	}
	linen("all-multicast after drops", all_multicast(u));

	// Every IPv4 group: a range the table cannot hold.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, ifname, sizeof(ifr.name));
	ifr.u.addr = mk(0, 0);
	linen("range add", sk_ioctl(u, SIOCADDMULTI, &ifr));
	linen("all-multicast with range", all_multicast(u));
	linen("group other received range", count_until_last(u, "range", 5));
	linen("range delete", sk_ioctl(u, SIOCDELMULTI, &ifr));
	linen("all-multicast after range", all_multicast(u));

	static const uint8_t stray[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
	int b = sk_open("/dev/bpf", O_RDWR, 0);
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, ifname, sizeof(ifr.name));
	int one = 1;
	int r = b < 0 ? b : sk_ioctl(b, BIOCSETIF, &ifr);
	if (r == 0)
		r = sk_ioctl(b, BIOCIMMEDIATE, &one);
	if (r == 0)
		r = sk_ioctl(b, FIONBIO, &one);
	if (r == 0)
		r = sk_ioctl(b, BIOCPROMISC, 0);
	linen("capture promisc", r);
	count_until_last(u, "promisc", 7);
	int stray_seen = 0, n;
	while (b >= 0 && (n = sk_read(b, buf, BPF_BYTES)) > 0)
		stray_seen += captured_for(buf, n, stray);
	linen("stray unicast captured", stray_seen);
	if (b >= 0)
		sk_close(b);
	sk_close(u);
}
#endif

// Echoes one connection's stream back until the host closes its side.
static void
tcp_server(void)
{
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin a = mk(0, 7002);
	int r = sk_bind(l, &a, sizeof(a));
	if (r == 0)
		r = sk_listen(l, 5);
	linen("tcp listen", r);
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin host = mk(HOST, 7001);
	sk_sendto(u, "listening", 9, 0, &host, sizeof(host));
	sk_close(u);
	int c = sk_accept(l, 0, 0);
	linen("tcp accept", c < 0 ? c : 0);
	int total = 0;
	while (c >= 0) {
		int n = sk_read(c, buf, sizeof(buf));
		if (n <= 0) {
			if (n < 0)
				total = n;
			break;
		}
		if (write_all(c, buf, n) != n) {
			total = -1;
			break;
		}
		total += n;
	}
	linen("tcp echoed bytes", total);
	linen("tcp server close", c < 0 ? c : sk_close(c));
	sk_close(l);
}

// Sends a stream to the host's listener, then waits for its close.
static void
tcp_client(void)
{
	int c = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin host = mk(HOST, 7003);
	int r = sk_connect(c, &host, sizeof(host));
	linen("tcp connect", r);
	struct gen g = {7};
	int sent = 0;
	while (r == 0 && sent < TOTAL) {
		for (int i = 0; i < (int)sizeof(buf); i++)
			buf[i] = gen_next(&g);
		if (write_all(c, buf, sizeof(buf)) < 0)
			break;
		sent += (int)sizeof(buf);
	}
	linen("tcp client sent", sent);
	// The host closes once it has the whole stream, so none of it is
	// still queued here when the board halts.
	linen("tcp client shutdown", sk_shutdown(c, 1));
	linen("tcp client end", sk_read(c, buf, sizeof(buf)));
	linen("tcp client close", sk_close(c));
}

// The interface's error counts (its data block, the input errors at 40,
// the output errors at 56 and the collisions at 64).
static void
counters(void)
{
	static struct { char name[16]; uint8_t data[132]; } __attribute__((aligned(8))) dr;
	memset(&dr, 0, sizeof(dr));
	memcpy(dr.name, ifname, sizeof(dr.name));
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	const int r = sk_ioctl(s, 0xc0946985u, &dr);
	sk_close(s);
	static const struct { const char *name; int at; } c[] = {
		{"ierrors", 40}, {"oerrors", 56}, {"collisions", 64}};
	for (unsigned i = 0; i < sizeof(c) / sizeof(c[0]); i++) {
		uint32_t v;
		memcpy(&v, dr.data + c[i].at, sizeof(v));
		linen(c[i].name, r < 0 ? r : (int)v);
	}
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
#ifdef XI_MODEM
	modem_open();
#endif
	configure();
	udp_cases();
	if (!cable)
		multicast();
#ifdef XI_FILTERS
	filters();
#endif
	tcp_server();
	tcp_client();
	counters();
	out_str("ueth: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);	// the console drained before the halt
	sk_reboot(RB_HALT, 0);
	return 1;
}
