// Run as the first program of a root image on a PC Card of the TWINTAIL
// (wd0, socket 1) with a radio card in socket 0, by the interface it
// finds. cnw0: the card's private requests and their refusals, then cnw0
// given an address and the other station on its air pinged through a
// capture on cnw0; the captured buffer printed as "hex bpf ..." lines for
// the host to decode; then sleeps while the test pulls the card. ray0:
// the network name, card parameters and multicast list requests, and the
// ad hoc station on its air pinged.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_sendto, 133)
CALL(u_recvfrom, 29)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_socket, 394)
CALL(u_mount, 410)
CALL(u_nanosleep, 430)
CALL(u_mknod, 450)
CALL(u_seteuid, 183)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0020000, AF_INET = 2,
	SOCK_DGRAM = 2, SOCK_RAW = 3, POLLIN = 1, PINGS = 16 };
#define FIONBIO 0x8004667eu
#define SIOCAIFADDR 0x8040691au
#define SIOCSIFMTU 0x8090697fu
#define BIOCSETIF 0x8090426cu
#define BIOCIMMEDIATE 0x80044270u
#define BIOCPROMISC 0x20004269u
#define TIOCDRAIN 0x2000745eu
#define SIOCGIFFLAGS 0xc0906911u
#define SIOCGIFDATA 0xc0946985u
#define SIOCADDMULTI 0x80906931u
#define SIOCDELMULTI 0x80906932u
#define RAY_SET_PARAM 0x80906939u
#define RAY_GET_PARAM 0xc090693au
#define WLAN_SET_NWID 0xc09069e6u
#define WLAN_GET_NWID 0xc09069e7u
#define CNW_GET_COUNTERS 0xc18069fau
#define CNW_GET_MEMORY 0xc19069fbu
#define CNW_SET_SCRAMBLE 0xc09069fcu
#define CNW_GET_DOMAIN 0xc09069fdu
#define CNW_SET_DOMAIN 0x809069feu

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
_Static_assert(sizeof(struct aliasreq) == 64, "alias request");
struct ifreq { char name[16]; union { uint8_t space[128]; int16_t flags; } u; };
_Static_assert(sizeof(struct ifreq) == 144, "interface request");
struct pollfd { int32_t fd; int16_t events, revents; };
struct param_req { int32_t failcause; uint8_t id, len; uint8_t value[256]; uint8_t pad[2]; };
_Static_assert(sizeof(struct param_req) == 264, "parameter request");
struct nwid { uint8_t len; uint8_t name[32]; };
struct counters_req { struct ifreq ifr; uint64_t c[30]; };
struct memory_req { struct ifreq ifr; uint8_t bytes[256]; };

static uint8_t buf[32768];
static int s;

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
hexdump(const char *name, const uint8_t *p, int n)
{
	static const char dig[] = "0123456789abcdef";
	char chunk[65];
	for (int off = 0; off < n; off += 32) {
		out_str("hex ");
		out_str(name);
		out_str(" ");
		int k = 0;
		for (int i = off; i < n && i < off + 32; i++) {
			chunk[k++] = dig[p[i] >> 4];
			chunk[k++] = dig[p[i] & 15];
		}
		chunk[k] = 0;
		out_str(chunk);
		out_nl();
	}
	out_flush();
}

static struct sin
sin(uint32_t host_order)
{
	struct sin a;
	memset(&a, 0, sizeof(a));
	a.len = 16;
	a.family = AF_INET;
	a.addr = (host_order >> 24) | ((host_order >> 8) & 0xff00u) |
	    ((host_order << 8) & 0xff0000u) | (host_order << 24);
	return a;
}

static uint16_t
cksum(const uint8_t *p, int n)
{
	uint32_t x = 0;
	for (int i = 0; i + 1 < n; i += 2)
		x += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		x += (uint32_t)p[n - 1] << 8;
	while (x >> 16)
		x = (x & 0xffff) + (x >> 16);
	return (uint16_t)~x;
}

// An interface request on cnw0 carrying v at byte 16.
static int
req16(uint32_t cmd, int16_t v, int16_t *out)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "cnw0", 5);
	r.u.flags = v;
	const int e = u_ioctl(U(s), cmd, U(&r), 0, 0, 0);
	if (out)
		*out = r.u.flags;
	return e;
}

static struct memory_req mem;

static int
read_memory(void)
{
	memset(&mem, 0xee, sizeof(mem));
	memcpy(mem.ifr.name, "cnw0", 5);
	return u_ioctl(U(s), CNW_GET_MEMORY, U(&mem), 0, 0, 0);
}

// Echo requests of len bytes, one at a time, each answered before the
// next; the replies counted.
static uint32_t peer;

static int
ping(int r, int count, int len, int seq0)
{
	static uint8_t req[1500];
	struct sin to = sin(peer);
	int replies = 0;
	for (int i = 0; i < count; i++) {
		memset(req, 0x5a, len);
		req[0] = 8;
		req[1] = 0;
		req[2] = req[3] = 0;
		req[4] = 0x63;
		req[5] = 0x6e;
		req[6] = 0;
		req[7] = (uint8_t)(seq0 + i);
		const uint16_t c = cksum(req, len);
		req[2] = (uint8_t)(c >> 8);
		req[3] = (uint8_t)c;
		if (u_sendto(U(r), U(req), len, 0, U(&to), sizeof(to)) != len)
			continue;
		struct pollfd p = {r, POLLIN, 0};
		if (u_poll(U(&p), 1, 2000, 0, 0, 0) <= 0)
			continue;
		const int n = u_recvfrom(U(r), U(buf), sizeof(buf), 0, 0, 0);
		// The raw socket hands over the IP header too.
		if (n == 20 + len && buf[20] == 0 && buf[24] == 0x63 && buf[27] == (uint8_t)(seq0 + i))
			replies++;
	}
	return replies;
}

static int
exists(const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, name, 5);
	return u_ioctl(U(s), SIOCGIFFLAGS, U(&r), 0, 0, 0) == 0;
}

static void
finish(void)
{
	out_str("radio: sleeping");
	out_nl();
	out_flush();
	struct { int64_t sec; int32_t nsec; } ts = {40, 0};
	u_nanosleep(U(&ts), 0, 0, 0, 0, 0);
	out_str("radio: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
}

static struct aliasreq
alias(const char *name, uint32_t addr)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, name, 5);
	ar.addr = sin(addr);
	ar.mask = sin(0xffffff00);
	return ar;
}

static int
capture_on(const char *name)
{
	const int b = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, name, 5);
	say("bpf-setif", u_ioctl(U(b), BIOCSETIF, U(&ifr), 0, 0, 0));
	int one = 1;
	u_ioctl(U(b), BIOCIMMEDIATE, U(&one), 0, 0, 0);
	u_ioctl(U(b), FIONBIO, U(&one), 0, 0, 0);
	return b;
}

static int
raw_socket(void)
{
	const int r = u_socket(AF_INET, SOCK_RAW, 1, 0, 0, 0);
	int one = 1;
	u_ioctl(U(r), FIONBIO, U(&one), 0, 0, 0);
	return r;
}

static void
dump_capture(int b)
{
	const int n = u_read(U(b), U(buf), sizeof(buf), 0, 0, 0);
	say("bpf-bytes", n);
	if (n > 0)
		hexdump("bpf", buf, n);
}

// A card parameter request on ray0.
static int
param(uint32_t cmd, uint8_t id, uint8_t value, struct param_req *pr)
{
	memset(pr, 0, sizeof(*pr));
	pr->id = id;
	pr->len = 1;
	pr->value[0] = value;
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "ray0", 5);
	const uint32_t at = U(pr);
	memcpy(r.u.space, &at, 4);
	return u_ioctl(U(s), cmd, U(&r), 0, 0, 0);
}

static int
set_nwid(const char *name, int len)
{
	static struct nwid n;
	memset(&n, 0, sizeof(n));
	n.len = (uint8_t)len;
	for (int i = 0; i < len && i < 32 && name[i]; i++)
		n.name[i] = (uint8_t)name[i];
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "ray0", 5);
	const uint32_t at = U(&n);
	memcpy(r.u.space, &at, 4);
	return u_ioctl(U(s), WLAN_SET_NWID, U(&r), 0, 0, 0);
}

// The interface's input errors.
static int
ierrors(const char *name)
{
	struct { char name[16]; uint8_t d[132]; } r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, name, 5);
	if (u_ioctl(U(s), SIOCGIFDATA, U(&r), 0, 0, 0) != 0)
		return -1;
	uint32_t v;
	memcpy(&v, r.d + 40, 4);
	return (int)v;
}

// Whether the interface has all-multicast on.
static int
allmulti(const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, name, 5);
	if (u_ioctl(U(s), SIOCGIFFLAGS, U(&r), 0, 0, 0) != 0)
		return -1;
	return (r.u.flags & 0x200) != 0;
}

static int
multi(uint32_t cmd, int n)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "ray0", 5);
	const uint8_t sa[8] = {16, 0, 0x01, 0x00, 0x5e, 0x40, 0x00, (uint8_t)n};
	memcpy(r.u.space, sa, sizeof(sa));
	return u_ioctl(U(s), cmd, U(&r), 0, 0, 0);
}

static void
ray(void)
{
	peer = 0x0a008c02;
	say("nwid-33", set_nwid("", 33));
	struct param_req pr;
	say("param-down", param(RAY_SET_PARAM, 0x20, 7, &pr));
	say("param-down-cause", pr.failcause);
	struct aliasreq ar = alias("ray0", 0x0a008c01);
	say("ray0-address", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));
	const int b = capture_on("ray0");
	const int r = raw_socket();
	say("echo-replies", ping(r, PINGS, 64, 0));
	say("big-echo", ping(r, 1, 1000, 0x80));

	// Frames written through the capture: 1514 bytes go, 1515 are
	// refused; a 100-byte 802.3 frame (its type field a length) is
	// dropped, a 100-byte Ethernet II one goes.
	static uint8_t raw[1515];
	memset(raw, 0xff, 6);
	memset(raw + 6, 0, 6);
	raw[12] = 0x88;
	raw[13] = 0xb5;
	say("write-1514", u_write(U(b), U(raw), 1514, 0, 0, 0));
	say("write-1515", u_write(U(b), U(raw), 1515, 0, 0, 0));
	raw[12] = 0x00;
	raw[13] = 0x56;
	say("write-8023", u_write(U(b), U(raw), 100, 0, 0, 0));
	raw[12] = 0x88;
	raw[13] = 0xb5;
	say("write-ethii", u_write(U(b), U(raw), 100, 0, 0, 0));

	say("param-set", param(RAY_SET_PARAM, 0x20, 7, &pr));
	say("param-set-cause", pr.failcause);
	say("param-get", param(RAY_GET_PARAM, 0x20, 0, &pr));
	say("param-get-cause", pr.failcause);
	say("param-get-len", pr.len);
	say("param-get-value", pr.value[0]);

	say("nwid-new", set_nwid("zorvexnet", 9));
	say("nwid-again", set_nwid("zorvexnet", 9));
	// The join finishes behind the request: an echo waits for it.
	say("after-join-echo", ping(r, 1, 64, 0x90));
	static struct nwid cur;
	memset(&cur, 0, sizeof(cur));
	struct ifreq nr;
	memset(&nr, 0, sizeof(nr));
	memcpy(nr.name, "ray0", 5);
	const uint32_t at = U(&cur);
	memcpy(nr.u.space, &at, 4);
	say("nwid-get", u_ioctl(U(s), WLAN_GET_NWID, U(&nr), 0, 0, 0));
	say("nwid-len", cur.len);
	say("nwid-z", cur.name[0]);

	// Sixteen groups fit the card's list, a seventeenth turns on
	// all-multicast; back at sixteen the list goes to the card again.
	// The interface holds three groups of its own already.
	int added = 0;
	for (int i = 0; i < 14; i++) {
		added += multi(SIOCADDMULTI, i) == 0;
		if (i >= 12)
			say(i == 12 ? "multi-16-allmulti" : "multi-17-allmulti", allmulti("ray0"));
	}
	say("multi-added", added);
	say("multi-echo", ping(r, 1, 64, 0xa0));
	int removed = multi(SIOCDELMULTI, 13) == 0;
	say("multi-back-16-allmulti", allmulti("ray0"));
	// The card's commands finish behind an echo.
	say("multi-16-echo", ping(r, 1, 64, 0xc0));
	for (int i = 0; i < 13; i++)
		removed += multi(SIOCDELMULTI, i) == 0;
	say("multi-removed", removed);
	say("last-echo", ping(r, 1, 64, 0xb0));
	dump_capture(b);
	// Card parameters are the superuser's, to set and to read.
	say("seteuid-user", u_seteuid(1000, 0, 0, 0, 0, 0));
	say("param-user-set", param(RAY_SET_PARAM, 0x20, 9, &pr));
	say("param-user-get", param(RAY_GET_PARAM, 0x20, 0, &pr));
	say("seteuid-root", u_seteuid(0, 0, 0, 0, 0, 0));
	say("ray-ierrors", ierrors("ray0"));
	// Twenty 200-byte frames at once: behind a busy doorbell they leave
	// in chains of at most fourteen.
	raw[12] = 0x88;
	raw[13] = 0xb5;
	int burst = 0;
	for (int i = 0; i < 20; i++)
		burst += u_write(U(b), U(raw), 200, 0, 0, 0) == 200;
	say("burst-written", burst);
	finish();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/bpf"), S_IFCHR | 0600, 32 << 8, 0, 0, 0);
	s = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	if (exists("ray0"))
		ray();
	peer = 0x0a009602;

	int16_t v = 0;
	say("get-domain", req16(CNW_GET_DOMAIN, 0, &v));
	say("domain", v);
	say("set-domain-0x200", req16(CNW_SET_DOMAIN, 0x200, 0));
	say("set-scramble-0x8000", req16(CNW_SET_SCRAMBLE, (int16_t)0x8000, 0));
	say("set-mtu", req16(SIOCSIFMTU, 1000, 0));
	const int down = read_memory();
	int untouched = 1;
	for (int i = 0; i < 256; i++)
		untouched &= mem.bytes[i] == 0xee;
	say("memory-down", down);
	say("memory-down-untouched", untouched);

	struct aliasreq ar = alias("cnw0", 0x0a009601);
	// No scramble code yet: the interface does not come up.
	say("address-without-scramble", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));
	say("set-scramble", req16(CNW_SET_SCRAMBLE, 0x1234, 0));
	say("cnw0-address", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));

	// The last command stays in the card's mailbox.
	say("set-domain-0x1ff", req16(CNW_SET_DOMAIN, 0x1ff, 0));
	say("memory-up", read_memory());
	say("mailbox-0", mem.bytes[0]);
	say("mailbox-1", mem.bytes[1]);
	say("mailbox-2", mem.bytes[2]);
	say("mailbox-3", mem.bytes[3]);
	req16(CNW_GET_DOMAIN, 0, &v);
	say("domain-now", v);
	say("set-domain-0x100", req16(CNW_SET_DOMAIN, 0x100, 0));

	const int b = capture_on("cnw0");
	const int r = raw_socket();
	say("echo-replies", ping(r, PINGS, 64, 0));
	// 14 + 20 + 1000 bytes: three of the card's 512-byte transmit buffers.
	say("big-echo", ping(r, 1, 1000, 0x80));

	// Promiscuous on the running interface (through the capture): the
	// card set up again.
	say("promisc", u_ioctl(U(b), BIOCPROMISC, 0, 0, 0, 0));
	say("promisc-echo", ping(r, 1, 64, 0x90));

	// Another network's scramble code: the station no longer hears us.
	say("set-scramble-other", req16(CNW_SET_SCRAMBLE, 0x4321, 0));
	say("other-scramble-echo", ping(r, 1, 64, 0xa0));

	static struct counters_req cr;
	memset(&cr, 0, sizeof(cr));
	memcpy(cr.ifr.name, "cnw0", 5);
	say("counters", u_ioctl(U(s), CNW_GET_COUNTERS, U(&cr), 0, 0, 0));
	say("rx-interrupts", (int)cr.c[0]);
	say("tx-attempts", (int)cr.c[9]);
	say("tx-acked", (int)cr.c[10]);

	dump_capture(b);
	finish();
	return 0;
}
