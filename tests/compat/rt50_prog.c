// The release-5.0 routing socket (family 17) as an old program sees it.
// It is /sbin/init of its root image: one "name: answer" line per case,
// the old interface dump in hex for the host to decode, then it halts.
#include "lib.h"

int rt_close(int);
int rt_read(int, void *, uint32_t);
int rt_write(int, const void *, uint32_t);
int rt_reboot(int, const char *);
int rt_poll(void *, uint32_t, int);
int rt_socket(int, int, int);
int rt_ioctl(int, uint32_t, void *);
int rt_getpid(void);
int rt_open(const char *, int, int);
int rt_dup2(int, int);
int rt_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { PF_OROUTE = 17, AF_INET = 2, SOCK_RAW = 3, SOCK_DGRAM = 2, RB_HALT = 8, POLLIN = 1 };
enum { RTM_ADD = 1, RTM_GET = 4, RTM_NEWADDR = 12, RTA_DST = 1, RTA_GATEWAY = 2,
	RTA_NETMASK = 4, RTA_GENMASK = 8, RTA_IFP = 0x10, RTF_DONE = 0x40 };
// Each request number carries its argument's size in the bits above 16: 0x40 is the 64 bytes of an
// aliasreq, 0x90 the 144 of an ifreq. A changed struct size would no longer match its number,
// hence the assertions on both.
#define SIOCAIFADDR 0x8040691au
#define SIOCSIFFLAGS 0x80906910u
#define SIOCGIFFLAGS 0xc0906911u
enum { IFF_UP = 1, RTM_OOIFINFO = 14, RTM_OIFINFO = 15 };
struct ifreq { char name[16]; union { int16_t flags; uint8_t space[128]; } u; };
_Static_assert(sizeof(struct ifreq) == 144, "interface request");

// Addresses follow directly after these 76 bytes, so the cases below place and read them from
// offset 76. The type is byte 3, which iface_cases relies on for messages with other headers.
struct rt_msghdr50 {
	uint16_t msglen;
	uint8_t version, type;
	uint16_t index, pad;
	int32_t flags, addrs, pid, seq, error, use;
	uint32_t inits;
	uint32_t rmx[10];
};
_Static_assert(sizeof(struct rt_msghdr50) == 76, "old route message header");
struct sin { uint8_t len, family; uint16_t port; uint8_t addr[4]; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
_Static_assert(sizeof(struct aliasreq) == 64, "alias request");
struct pollfd { int32_t fd; int16_t events, revents; };

// Requests and their replies share this buffer, so a reply overwrites the request; the fuzz
// receives into dump instead.
static uint8_t buf[4096];
static uint8_t dump[16384];

static const char *
errname(int r)
{
	// A write returns its byte count, so 92 prints as "0" just as a plain success does.
	if (r >= 0)
		return "0";
	switch (-r) {
	case 3: return "ESRCH";
	case 12: return "ENOMEM";
	case 22: return "EINVAL";
	case 43: return "EPROTONOSUPPORT";
	case 45: return "EOPNOTSUPP";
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

// One message within the wait; 0 when none came.
static int
next_msg(int s, void *to, uint32_t len, int ms)
{
	// Polling first keeps the read from blocking when nothing is queued. A timeout and a poll
	// error both give 0, a failed read its negative error, so callers test for got <= 0.
	struct pollfd p = {s, POLLIN, 0};
	if (rt_poll(&p, 1, ms) <= 0)
		return 0;
	return rt_read(s, to, len);
}

static int
same(const uint8_t *a, const char *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != (uint8_t)b[i])
			return 0;
	return 1;
}

static struct sin
sin_of(uint32_t a)
{
	// The argument is in host order and is stored high byte first: 0x0a320001 becomes 10.50.0.1.
	// Masks are built the same way, with a full 16-byte length.
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.addr[0] = (uint8_t)(a >> 24);
	s.addr[1] = (uint8_t)(a >> 16);
	s.addr[2] = (uint8_t)(a >> 8);
	s.addr[3] = (uint8_t)a;
	return s;
}

// A get of the host route lo0's address gets: destination, more bits as
// given.
static uint32_t
get_request(uint8_t *m, int version, int addrs)
{
	memset(m, 0, 128);
	struct rt_msghdr50 *h = (struct rt_msghdr50 *)m;
	h->version = (uint8_t)version;
	h->type = RTM_GET;
	// Extra bits add no bytes: the destination is the one address present, so the length stays 76
	// + 16 = 92 even with RTA_IFP set.
	h->addrs = RTA_DST | addrs;
	h->seq = 5;
	struct sin d = sin_of(0x0a320001);
	memcpy(m + 76, &d, 16);
	h->msglen = 92;
	return 92;
}

static void
route_cases(void)
{
	// One socket serves all the cases, so each must take its replies before the next or they would
	// be read as later answers. The address added midway stays on lo0, where the later get and the
	// added route's gateway use it.
	const int s = rt_socket(PF_OROUTE, SOCK_RAW, 0);
	line("oroute socket", errname(s));

	uint32_t n = get_request(buf, 4, 0);
	line("version 4", errname(rt_write(s, buf, n)));
	int got = next_msg(s, buf, sizeof(buf), 1000);
	// The error is read from the reply's own header; -1 means that no whole header came back.
	linen("version 4 reply errno", got >= 76 ? ((struct rt_msghdr50 *)buf)->error : -1);

	n = get_request(buf, 3, 0);
	((struct rt_msghdr50 *)buf)->msglen = 75;
	// One byte short of the header, in msglen and in the write alike. The next line prints 0 if no
	// reply comes within 300 ms.
	line("75 bytes", errname(rt_write(s, buf, 75)));
	linen("75 bytes reply", next_msg(s, buf, sizeof(buf), 300));

	// An address added on lo0: the old listener hears the address, then
	// its route.
	const int in = rt_socket(AF_INET, SOCK_DGRAM, 0);
	struct aliasreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "lo0", 4);
	r.addr = sin_of(0x0a320001);
	r.mask = sin_of(0xffffff00);
	line("add address", errname(rt_ioctl(in, SIOCAIFADDR, &r)));
	// The two variables record the order: an RTM_ADD counts only once an RTM_NEWADDR has been
	// seen, so a route heard first leaves second at -1. Other notices are skipped, up to 20
	// messages in all.
	int first = -1, second = -1;
	for (int i = 0; i < 20; i++) {
		got = next_msg(s, buf, sizeof(buf), 1000);
		if (got <= 0)
			break;
		struct rt_msghdr50 *h = (struct rt_msghdr50 *)buf;
		if (h->msglen != got || h->version != 3) {
			linen("bad notice length", got);
			break;
		}
		if (first == -1 && h->type == RTM_NEWADDR) {
			first = h->type;
			continue;
		}
		if (first != -1 && h->type == RTM_ADD) {
			second = h->type;
			break;
		}
	}
	linen("address notice", first);
	linen("route notice after it", second);

	n = get_request(buf, 3, RTA_IFP);
	line("get with name", errname(rt_write(s, buf, n)));
	got = next_msg(s, buf, sizeof(buf), 1000);
	// From here on h is a view of buf, so after each receive into buf it shows the reply, not the
	// request.
	struct rt_msghdr50 *h = (struct rt_msghdr50 *)buf;
	linen("get reply done", got > 0 && (h->flags & RTF_DONE) != 0);
	linen("get reply length", got > 0 && h->msglen == got);
	// Walk the addresses with 4-byte rounding to the link address.
	int off = 76, name_ok = 0;
	for (int bit = 0; bit < 9 && got > 0; bit++) {
		if ((h->addrs & (1 << bit)) == 0)
			continue;
		const int len = buf[off];
		// Bit 4 is RTA_IFP. In a link address byte 1 is the family (18), byte 5 the name's length,
		// and the name starts at byte 8, so "lo0" needs at least 8 + 3 = 11 bytes.
		if (bit == 4 && len >= 11 && buf[off + 1] == 18 && buf[off + 5] == 3 &&
		    same(buf + off + 8, "lo0", 3))
			name_ok = 1;
		// A length of 6 advances 8 and 16 advances 16. Zero needs its own case, since rounding
		// gives 0 and the walk would read the same bytes again for the next address.
		off += len == 0 ? 4 : (len + 3) & ~3;
	}
	linen("get reply interface name lo0", name_ok);
	linen("get reply addresses fill it", got > 0 && off == got);

	// Rounding: a 6-byte gateway takes 8, a 0-byte genmask 4.
	memset(buf, 0, 128);
	h->version = 3;
	h->type = RTM_GET;
	h->addrs = RTA_DST | RTA_GATEWAY | RTA_GENMASK;
	struct sin d = sin_of(0x0a320000);
	memcpy(buf + 76, &d, 16);
	buf[92] = 6;
	buf[93] = 18;
	h->msglen = 76 + 16 + 8 + 4;
	line("lengths 6 and 0 in 12 bytes", errname(rt_write(s, buf, h->msglen)));
	next_msg(s, buf, sizeof(buf), 300);
	memset(buf, 0, 128);
	h->version = 3;
	h->type = RTM_GET;
	h->addrs = RTA_DST | RTA_GATEWAY | RTA_GENMASK;
	memcpy(buf + 76, &d, 16);
	buf[92] = 6;
	buf[93] = 18;
	// The length is now 100, but the gateway at 92 rounded to 8 bytes already ends there, so the
	// genmask has no bytes left. In the case before, 104 leaves it exactly its 4.
	h->msglen = 76 + 16 + 6 + 2;
	line("lengths 6 and 0 in 8 bytes", errname(rt_write(s, buf, h->msglen)));
	next_msg(s, buf, sizeof(buf), 300);

	// Random messages: errors only, every reply exactly its length.
	uint32_t seed = 0x0a17;
	int bad = 0, replies = 0;
	for (int i = 0; i < 400; i++) {
		// Lengths run from 60 to 219, on both sides of the 76-byte header. The fixed seed makes
		// every run send the same messages.
		const int mlen = 60 + (int)((seed = seed * 1103515245u + 12345u) >> 8) % 160;
		for (int j = 0; j < mlen; j++)
			buf[j] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
		static const uint8_t types[] = {RTM_GET, 8, 0, 14, 200};
		h->type = types[(seed >> 3) % 5];
		// About one message in eight keeps its random msglen, and likewise its random version
		// below, so most get past those fields to the address parsing.
		if ((seed >> 7) % 8 != 0)
			h->msglen = (uint16_t)mlen;
		if ((seed >> 11) % 8 != 0)
			h->version = 3;
		h->addrs &= 0x1ff;
		// Starting at 77 and stepping by 4 hits the family byte of any address that begins on a
		// 4-byte boundary after the header.
		for (int j = 77; j < mlen; j += 4)
			if ((seed >> (j % 16)) & 1)
				buf[j] = AF_INET;
		rt_write(s, buf, (uint32_t)mlen);
		for (;;) {
			// A zero wait empties the queue without pausing, so replies do not pile up over the
			// 400 rounds.
			got = next_msg(s, dump, sizeof(dump), 0);
			if (got <= 0)
				break;
			replies++;
			if (((struct rt_msghdr50 *)dump)->msglen != got)
				bad++;
		}
	}
	// Requiring at least one reply keeps the case from passing when nothing was answered.
	linen("fuzz replies of their own length", bad == 0 && replies > 0);
	// A network route added through the old socket.
	memset(buf, 0, 128);
	h->version = 3;
	h->type = RTM_ADD;
	h->addrs = RTA_DST | RTA_GATEWAY | RTA_NETMASK;
	struct sin net = sin_of(0x0a3c0000), gw = sin_of(0x0a320001);
	memcpy(buf + 76, &net, 16);
	memcpy(buf + 92, &gw, 16);
	// The netmask is cut to 8 bytes: length at 108, address bytes from 112, giving 255.255.255.0.
	// The message is then 76 + 16 + 16 + 8 = 116 bytes.
	buf[108] = 8;
	buf[112] = buf[113] = buf[114] = 0xff;
	h->msglen = 116;
	line("add route", errname(rt_write(s, buf, h->msglen)));
	got = next_msg(s, buf, sizeof(buf), 1000);
	linen("add reply done", got > 0 && (h->flags & RTF_DONE) != 0 && h->type == RTM_ADD);
	rt_close(in);
	rt_close(s);
}

static void
hex(const char *tag, const uint8_t *p, uint32_t n)
{
	static const char dig[] = "0123456789abcdef";
	// Each output line holds up to 32 bytes: 84 bytes make lines of 32, 32 and 20, and an empty
	// dump prints nothing.
	for (uint32_t i = 0; i < n; i += 32) {
		out_str(tag);
		out_str(" ");
		for (uint32_t j = i; j < n && j < i + 32; j++) {
			char c[3] = {dig[p[j] >> 4], dig[p[j] & 15], 0};
			out_str(c);
		}
		out_nl();
	}
	out_flush();
}

static void
dump_cases(void)
{
	// The fifth number picks the dump: 1 for routes here, 4 and 3 for the two interface lists
	// below.
	const int mib[6] = {4, PF_OROUTE, 0, 0, 1, 0};
	uint32_t len = 0;
	line("route dump measure", errname(rt_sysctl(mib, 6, 0, &len, 0, 0)));
	uint32_t got = sizeof(dump);
	line("route dump", errname(rt_sysctl(mib, 6, dump, &got, 0, 0)));
	linen("route dump has routes", got >= 76);
	const uint32_t first = ((struct rt_msghdr50 *)dump)->msglen;
	// Room for the first message and a little of the second.
	uint32_t small = first + 10;
	line("route dump small", errname(rt_sysctl(mib, 6, dump, &small, 0, 0)));
	// The returned length must count whole messages only. The test on got, still the full dump's
	// length, proves that the smaller buffer really was too small.
	linen("route dump small filled the first message", small == first && got > first + 10);
	const int imib[6] = {4, PF_OROUTE, 0, 0, 4, 0};
	got = sizeof(dump);
	line("old interface dump", errname(rt_sysctl(imib, 6, dump, &got, 0, 0)));
	hex("hex", dump, got);
	// The release-1.4 list, right after: the same interfaces, same state.
	const int omib[6] = {4, PF_OROUTE, 0, 0, 3, 0};
	uint32_t need = 0;
	line("1.4 interface dump measure", errname(rt_sysctl(omib, 6, 0, &need, 0, 0)));
	got = sizeof(dump);
	line("1.4 interface dump", errname(rt_sysctl(omib, 6, dump, &got, 0, 0)));
	linen("1.4 interface dump within the measure", got > 0 && got <= need);
	hex("hex14", dump, got);
	// Room for less than the first message: nothing is written past it.
	uint32_t few = 40;
	// The marker sits on the first byte beyond the room offered. It is set after the earlier dump
	// has been printed, since it overwrites part of it.
	dump[40] = 0xa5;
	line("1.4 interface dump in 40 bytes", errname(rt_sysctl(omib, 6, dump, &few, 0, 0)));
	linen("1.4 interface dump in 40 bytes wrote", (int)few);
	linen("1.4 interface dump in 40 bytes left byte 40", dump[40] == 0xa5);
}

// lo0 taken down and up again: the old listener hears each change in
// the 144-byte form and the release-1.4 one.
static void
iface_cases(void)
{
	const int s = rt_socket(PF_OROUTE, SOCK_RAW, 0);
	const int in = rt_socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "lo0", 4);
	line("get lo0 flags", errname(rt_ioctl(in, SIOCGIFFLAGS, &r)));
	// The flags are kept whole so that bringing lo0 up restores every bit, not just IFF_UP.
	const int16_t flags = r.u.flags;
	r.u.flags = (int16_t)(flags & ~IFF_UP);
	line("lo0 down", errname(rt_ioctl(in, SIOCSIFFLAGS, &r)));
	int n14 = 0, n15 = 0;
	for (int i = 0; i < 10 && (n14 == 0 || n15 == 0); i++) {
		const int got = next_msg(s, buf, sizeof(buf), 1000);
		if (got <= 0)
			break;
		// The post-increment counts every such notice but prints only the first. The loop ends
		// once both forms have been heard, after 10 messages, or after a second of silence.
		if (buf[3] == RTM_OOIFINFO && n14++ == 0)
			hex("notice14", buf, (uint32_t)got);
		if (buf[3] == RTM_OIFINFO && n15++ == 0)
			hex("notice15", buf, (uint32_t)got);
	}
	linen("lo0 down 1.4 notices", n14);
	r.u.flags = flags;
	line("lo0 up", errname(rt_ioctl(in, SIOCSIFFLAGS, &r)));
	rt_close(in);
	rt_close(s);
}

int
main(void)
{
	if (rt_open("/dev/console", 2, 0) == 0) {
		rt_dup2(0, 1);
		rt_dup2(0, 2);
	}
	// The dumps come after route_cases, which adds an address and a route, and before iface_cases,
	// which takes lo0 down.
	route_cases();
	dump_cases();
	iface_cases();
	out_str("rt50: done");
	out_nl();
	out_flush();
	rt_ioctl(1, 0x2000745eu, 0);
	rt_reboot(RB_HALT, 0);
	return 0;
}
