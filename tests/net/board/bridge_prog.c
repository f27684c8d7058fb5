// The Ethernet bridge on the board: /sbin/init of an FFS root. It walks
// the member requests' errors, bridges mvgbe0 (a spanning-tree member,
// address 10.79.0.2/24) with tap0, echoes UDP to port 7000 until "quit"
// (listing the members and addresses on "list"),
// then one TCP connection to port 7001 until its end, and lists the
// members with their states and the learned addresses.
// With a USB adapter (axe0) beside mvgbe0 it only joins the two ports
// (mvgbe0 keeps 10.80.0.3/24 for the host's "list" and "quit") so that
// the hosts on either side reach each other through the board; "pin"
// with an address after it pins that address on mvgbe0.
#include "../../netinet/inet_util.h"

// Bridges the board's ports with driver requests and then answers the host, printing the result of
// each step as a line. A request travels through drv, which wraps the real argument's address and
// length in an ifdrv. main first looks for axe0: if it is there, two_ports does the whole run and
// halts, otherwise main goes through the error probes, the spanning-tree setup and the echo phases
// itself. Both routes use serve for UDP. The static buffers rbuf, members and addrs are shared, so
// the next receive or listing overwrites them.
int sk_read(int, void *, uint32_t);
int sk_write(int, const void *, uint32_t);
int sk_listen(int, int);
int sk_accept(int, void *, uint32_t *);

// A BSD request word carries its argument size in bits 16 to 28, so these values and the structs
// below must agree: 0x8090697a holds 0x90, the 144 bytes of vifreq, and 0x801c697b holds 0x1c, the
// 28 bytes of ifdrv.
enum {
	SIOCIFCREATE = 0x8090697a, SIOCIFDESTROY = 0x80906979, SIOCSIFMTU = 0x8090697f,
	SIOCAIFADDR = 0x8040691a, SIOCGIFFLAGS = 0xc0906911, SIOCSIFFLAGS = 0x80906910,
	SIOCSDRVSPEC = 0x801c697b, SIOCGDRVSPEC = 0xc01c697b,
	BRDGADD = 0, BRDGDEL = 1, BRDGGIFFLGS = 2, BRDGSIFFLGS = 3, BRDGGCACHE = 5, BRDGGIFS = 6,
	BRDGRTS = 7, BRDGSADDR = 8, BRDGSHT = 16, BRDGGFD = 17, BRDGSFD = 18, BRDGSMA = 20, BRDGSFILT = 24,
	SOCK_STREAM = 1, IFF_UP = 1, IFBIF_LEARNING = 1, IFBIF_DISCOVER = 2, IFBIF_STP = 4,
	IFBAF_STATIC = 1,
};

struct ifdrv { char name[16]; uint32_t cmd, len, data; };
// 24 bytes: 16 of name, 4 of flags and four single bytes. The length probes in main depend on that
// size.
struct ifbreq { char name[16]; uint32_t flags; uint8_t state, priority, cost, portno; };
struct ifbifconf { uint32_t len, buf; };
struct ifbareq { char name[16]; uint32_t expire; uint8_t flags, dst[6], pad; };
struct ifbaconf { uint32_t len, buf; };
struct vifreq { char name[16]; union { int32_t mtu; int16_t flags; uint8_t space[128]; } u; };

// The compiler's division helpers name this for a division by zero.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

// Packed to 12 bytes, because an aligned 64-bit field would pad the struct to 16 and change the
// option length passed with it.
static const struct { int64_t sec; int32_t usec; } __attribute__((packed, aligned(4))) tmo = {1, 0};
static uint8_t rbuf[2048];
static struct ifbreq members[8];
static struct ifbareq addrs[16];

static void
setname(char *dst, const char *name)
{
	// Clearing all 16 bytes and copying at most 15 keeps the name terminated, and no stack bytes
	// reach the kernel.
	memset(dst, 0, 16);
	for (int i = 0; name[i] != 0 && i < 15; i++)
		dst[i] = name[i];
}

static int
drv(int s, const char *br, uint32_t req, uint32_t cmd, void *arg, uint32_t len)
{
	struct ifdrv d;
	setname(d.name, br);
	d.cmd = cmd;
	d.len = len;
	// The kernel gets a bare 32-bit address, so arg must stay valid until the ioctl returns; get
	// requests write their answer through it.
	d.data = (uint32_t)arg;
	return sk_ioctl(s, req, &d);
}

static int
member(int s, const char *br, uint32_t cmd, const char *name, uint32_t flags)
{
	struct ifbreq r;
	// State, priority and cost go in as 0; only the name and the flags carry a request.
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	r.flags = flags;
	return drv(s, br, SIOCSDRVSPEC, cmd, &r, sizeof(r));
}

static int
ifreq(int s, uint32_t req, const char *name)
{
	struct vifreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	return sk_ioctl(s, req, &r);
}

static int
set_mtu(int s, const char *name, int mtu)
{
	struct vifreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	r.u.mtu = mtu;
	return sk_ioctl(s, SIOCSIFMTU, &r);
}

static int
up(int s, const char *name)
{
	struct vifreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, name);
	if (sk_ioctl(s, SIOCGIFFLAGS, &r) < 0)
		return -1;
	// Setting the bit in the flags just read keeps the others as they were; a fresh word would
	// clear them.
	r.u.flags |= IFF_UP;
	return sk_ioctl(s, SIOCSIFFLAGS, &r);
}

static int
addr(int s, const char *name, uint32_t a)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	setname(ar.name, name);
	ar.addr = mk(a, 0);
	ar.mask = mk(0xffffff00, 0);
	// The mask is cut to 8 bytes, which is length, family, port and address, with the family left
	// 0.
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, SIOCAIFADDR, &ar);
}

static void
out_hex2(uint8_t v)
{
	static const char d[] = "0123456789abcdef";
	char b[3] = {d[v >> 4], d[v & 15], 0};
	out_str(b);
}

static void
listing(int s)
{
	// The length goes in as the room available, 8 entries of 24 bytes or 192, and is read
	// afterwards as the bytes filled in: 48 means two members.
	struct ifbifconf bc = {sizeof(members), (uint32_t)members};
	linen("bridge list members", drv(s, "bridge0", SIOCGDRVSPEC, BRDGGIFS, &bc, sizeof(bc)));
	for (uint32_t i = 0; i < bc.len / sizeof(members[0]); i++) {
		// Ends the name in any case before it is printed as a string.
		members[i].name[15] = 0;
		out_str("member ");
		out_str(members[i].name);
		out_str(" flags ");
		out_dec((int)members[i].flags);
		out_str(" state ");
		out_dec(members[i].state);
		out_str(" priority ");
		out_dec(members[i].priority);
		out_str(" cost ");
		out_dec(members[i].cost);
		out_nl();
	}
	struct ifbaconf ac = {sizeof(addrs), (uint32_t)addrs};
	linen("bridge list addresses", drv(s, "bridge0", SIOCGDRVSPEC, BRDGRTS, &ac, sizeof(ac)));
	for (uint32_t i = 0; i < ac.len / sizeof(addrs[0]); i++) {
		addrs[i].name[15] = 0;
		out_str("address ");
		for (int j = 0; j < 6; j++) {
			if (j > 0)
				out_str(":");
			out_hex2(addrs[i].dst[j]);
		}
		out_str(" ");
		out_str(addrs[i].name);
		out_str(" flags ");
		out_dec(addrs[i].flags);
		out_str(" expire ");
		// Prints only whether time is left, so the output does not change with the countdown.
		out_dec(addrs[i].expire > 0 ? 1 : 0);
		out_nl();
	}
	out_str("bridge list end\n");
	out_flush();
}

// Echoes UDP on u until "quit" or 90 idle seconds, listing the bridge
// on "list"; how many datagrams it echoed.
static int
serve(int u, int s)
{
	int echoed = 0;
	struct sin from;
	uint32_t flen;
	for (int idle = 0; idle < 90;) {
		// The receive call may shorten the length, so it is set again for every datagram.
		flen = sizeof(from);
		int g = sk_recvfrom(u, rbuf, sizeof(rbuf), 0, &from, &flen);
		if (g < 0) {
			// A receive that times out after the 1 s set on the socket counts one. Traffic does
			// not set the count back, so 90 is the total over the whole phase.
			idle++;
			continue;
		}
		if (g == 4 && memcmp(rbuf, "quit", 4) == 0)
			break;
		if (g == 4 && memcmp(rbuf, "list", 4) == 0) {
			listing(s);
			continue;
		}
		// Three letters and six raw address bytes make 9; the address starts at offset 3.
		if (g == 9 && memcmp(rbuf, "pin", 3) == 0) {
			struct ifbareq a;
			memset(&a, 0, sizeof(a));
			setname(a.name, "mvgbe0");
			a.flags = IFBAF_STATIC;
			memcpy(a.dst, rbuf + 3, 6);
			linen("bridge pin", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSADDR, &a, sizeof(a)));
			continue;
		}
		// Counts only datagrams sent back whole; the commands above never reach this line.
		if (sk_sendto(u, rbuf, (uint32_t)g, 0, &from, flen) == g)
			echoed++;
	}
	return echoed;
}

static void
halt(void)
{
	out_flush();
	// The console must drain after the flush and before the reboot, or the last lines could be
	// lost in its queue.
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
}

// mvgbe0 and axe0 as the two ports of bridge0, learning and flooding.
static void
two_ports(int s)
{
	linen("bridge create", ifreq(s, SIOCIFCREATE, "bridge0"));
	linen("bridge add mvgbe0", member(s, "bridge0", BRDGADD, "mvgbe0", 0));
	linen("bridge add axe0", member(s, "bridge0", BRDGADD, "axe0", 0));
	linen("bridge up", up(s, "bridge0"));
	linen("axe up", up(s, "axe0"));
	linen("mvgbe aifaddr", addr(s, "mvgbe0", 0x0a500003));
	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("bridge bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	out_str("bridge: ready\n");
	out_flush();
	linen("bridge echoed", serve(u, s));
	linen("bridge delete axe0", member(s, "bridge0", BRDGDEL, "axe0", 0));
	linen("bridge destroy", ifreq(s, SIOCIFDESTROY, "bridge0"));
	out_str("bridge: done\n");
	halt();
}

int
main(void)
{
	// With no descriptor open yet the console becomes 0, and the copies give output and errors a
	// place to go.
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	// Reading the flags succeeds only if the interface exists. two_ports ends by halting the
	// board, so the steps below belong to the setup without the adapter.
	if (ifreq(s, SIOCGIFFLAGS, "axe0") == 0)
		two_ports(s);
	linen("bridge create", ifreq(s, SIOCIFCREATE, "bridge0"));
	linen("bridge create other", ifreq(s, SIOCIFCREATE, "bridge1"));
	linen("tap create", ifreq(s, SIOCIFCREATE, "tap0"));
	linen("bridge add mvgbe0", member(s, "bridge0", BRDGADD, "mvgbe0", 0));
	linen("bridge add mvgbe0 again", member(s, "bridge0", BRDGADD, "mvgbe0", 0));
	// bridge1 exists for this probe: a port that is already a member of one bridge is offered to
	// another.
	linen("bridge add mvgbe0 elsewhere", member(s, "bridge1", BRDGADD, "mvgbe0", 0));
	linen("bridge add lo0", member(s, "bridge0", BRDGADD, "lo0", 0));
	linen("tap mtu 1400", set_mtu(s, "tap0", 1400));
	linen("bridge add tap0 at 1400", member(s, "bridge0", BRDGADD, "tap0", 0));
	// Back to 1500 so that the next add differs from the failed case only in the MTU.
	set_mtu(s, "tap0", 1500);
	linen("bridge add tap0", member(s, "bridge0", BRDGADD, "tap0", 0));
	// No room is offered, so the call can only report the size it needs; two members would take 48
	// bytes.
	struct ifbifconf bc = {0, (uint32_t)members};
	linen("bridge list length 0", drv(s, "bridge0", SIOCGDRVSPEC, BRDGGIFS, &bc, sizeof(bc)));
	linen("bridge list needs", (int)bc.len);
	struct ifbreq r;
	memset(&r, 0, sizeof(r));
	setname(r.name, "mvgbe0");
	// The length is right here and the direction wrong; the next probe has the right direction and
	// 20 bytes in place of 24.
	linen("bridge get in a set request", drv(s, "bridge0", SIOCSDRVSPEC, BRDGGIFFLGS, &r, 24));
	linen("bridge wrong length", drv(s, "bridge0", SIOCGDRVSPEC, BRDGGIFFLGS, &r, 20));
	uint32_t v = 0;
	linen("bridge cache", drv(s, "bridge0", SIOCGDRVSPEC, BRDGGCACHE, &v, 4));
	linen("bridge cache is", (int)v);
	v = 0;
	linen("bridge forward delay", drv(s, "bridge0", SIOCGDRVSPEC, BRDGGFD, &v, 4));
	linen("bridge forward delay is", (int)v);
	// A forward delay of 10 s: forwarding within 8 s means the root's
	// timers are in use.
	v = 0;
	linen("bridge forward delay 0", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSFD, &v, 4));
	v = 10;
	linen("bridge forward delay 10", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSFD, &v, 4));
	v = 1;
	linen("bridge hello 1", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSHT, &v, 4));
	// With the values above this fits the 802.1D rule: 2 x (10 - 1) = 18 is at least 6, and 6 is
	// at least 2 x (1 + 1) = 4.
	v = 6;
	linen("bridge max age 6", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSMA, &v, 4));
	// Only a privileged process changes the bridge; anyone may look.
	int pid = sk_fork();
	// The child gives up its privilege so that the parent keeps its own. It exits 0 only if the
	// delete failed, the read worked and the cache size read was 100.
	if (pid == 0) {
		sk_setuid(1000);
		int a = member(s, "bridge0", BRDGDEL, "tap0", 0);
		uint32_t c = 0;
		int b = drv(s, "bridge0", SIOCGDRVSPEC, BRDGGCACHE, &c, 4);
		sk_exit(a == -1 && b == 0 && c == 100 ? 0 : 1);
	}
	int st = 0;
	sk_wait4(pid, &st, 0, 0);
	linen("bridge unprivileged", (st >> 8) & 0xff);
	linen("bridge mvgbe0 spanning tree",
	    member(s, "bridge0", BRDGSIFFLGS, "mvgbe0", IFBIF_LEARNING | IFBIF_DISCOVER | IFBIF_STP));
	v = 1;
	linen("bridge filter on", drv(s, "bridge0", SIOCSDRVSPEC, BRDGSFILT, &v, 4));
	linen("bridge up", up(s, "bridge0"));
	linen("tap up", up(s, "tap0"));
	linen("mvgbe aifaddr", addr(s, "mvgbe0", 0x0a4f0002));
	linen("bridge destroy other", ifreq(s, SIOCIFDESTROY, "bridge1"));

	int u = sk_socket(AF_INET, SOCK_DGRAM, 0);
	struct sin any = mk(0, 7000);
	linen("bridge bind", sk_bind(u, &any, sizeof(any)));
	sk_setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof(tmo));
	// The listener is ready before the UDP phase, so a connection that comes early waits in the
	// queue until the accept.
	int l = sk_socket(AF_INET, SOCK_STREAM, 0);
	struct sin tany = mk(0, 7001);
	linen("bridge tcp bind", sk_bind(l, &tany, sizeof(tany)));
	linen("bridge tcp listen", sk_listen(l, 1));
	out_str("bridge: ready\n");
	out_flush();

	linen("bridge echoed", serve(u, s));
	struct sin peer;
	uint32_t plen = sizeof(peer);
	int c = sk_accept(l, &peer, &plen);
	int total = 0;
	for (;;) {
		// A failed accept leaves by the same way as the end of the stream, with a total of 0.
		int g = c < 0 ? -1 : sk_read(c, rbuf, sizeof(rbuf));
		if (g <= 0)
			break;
		for (int off = 0; off < g;) {
			// A write may take only part of the data: 2048 bytes may go as 1500 and then 548, with
			// off marking the rest.
			int w = sk_write(c, rbuf + off, (uint32_t)(g - off));
			if (w <= 0)
				break;
			off += w;
		}
		total += g;
	}
	linen("bridge tcp echoed", total);
	sk_close(c);
	listing(s);
	linen("bridge delete tap0", member(s, "bridge0", BRDGDEL, "tap0", 0));
	linen("bridge destroy", ifreq(s, SIOCIFDESTROY, "bridge0"));
	out_str("bridge: done\n");
	halt();
	return 1;
}
