// Run as the first program of a root image on a PC Card of the TWINTAIL
// (wd0, socket 1) with a token-ring card in socket 0: selects UTP at
// 4 Mbit/s, gives tr0 an address, pings the ring's other station through a capture on tr0,
// prints the captured buffer as "hex bpf ..." lines for the host to
// decode, pings a host behind the ring when there is one, then pings the
// station while the test's card events come and go. Built with TR_BENCH, it is
// the token-ring benchmark's program instead; built with TR_AGAIN, it gives
// the address twice and halts.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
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
CALL(u_clock_gettime, 427)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum { O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000, S_IFCHR = 0020000, AF_INET = 2,
	SOCK_DGRAM = 2, SOCK_RAW = 3, POLLIN = 1, PINGS = 16 };
#define FIONBIO 0x8004667eu
#define SIOCAIFADDR 0x8040691au
#define SIOCSIFMEDIA 0xc0906935u
#define BIOCSETIF 0x8090426cu
#define BIOCIMMEDIATE 0x80044270u
#define TIOCDRAIN 0x2000745eu

struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
_Static_assert(sizeof(struct aliasreq) == 64, "alias request");
struct ifreq { char name[16]; uint8_t space[128]; };
struct pollfd { int32_t fd; int16_t events, revents; };

static uint8_t buf[32768];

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
	struct sin s;
	memset(&s, 0, sizeof(s));
	s.len = 16;
	s.family = AF_INET;
	s.addr = (host_order >> 24) | ((host_order >> 8) & 0xff00u) |
	    ((host_order << 8) & 0xff0000u) | (host_order << 24);
	return s;
}

static uint16_t
cksum(const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

static int
now_ms(void)
{
	uint32_t ts[4];
	u_clock_gettime(3, U(ts), 0, 0, 0, 0);
	return (int)(ts[0] * 1000u + ts[2] / 1000000u);
}

// Echo requests one at a time, each answered before the next; the
// replies.
static int
pings(int r, const struct sin *to, int count)
{
	int replies = 0;
	for (int i = 0; i < count; i++) {
		uint8_t req[64];
		memset(req, 0x5a, sizeof(req));
		req[0] = 8;
		req[1] = 0;
		req[2] = req[3] = 0;
		req[4] = 0x72;
		req[5] = 0x72;
		req[6] = 0;
		req[7] = (uint8_t)i;
		const uint16_t c = cksum(req, sizeof(req));
		req[2] = (uint8_t)(c >> 8);
		req[3] = (uint8_t)c;
		if (u_sendto(U(r), U(req), sizeof(req), 0, U(to), sizeof(*to)) != (int)sizeof(req))
			continue;
		struct pollfd p = {r, POLLIN, 0};
		if (u_poll(U(&p), 1, 2000, 0, 0, 0) <= 0)
			continue;
		const int n = u_recvfrom(U(r), U(buf), sizeof(buf), 0, 0, 0);
		// The raw socket hands over the IP header too.
		if (n >= 28 && buf[20] == 0 && buf[24] == 0x72 && buf[27] == (uint8_t)i)
			replies++;
	}
	return replies;
}

#ifdef TR_BENCH
// The ring's station answers at once: its phase takes more echoes than
// the TAP's, whose peer answers in the host's time, for as long a phase.
#ifndef TR_BENCH_RING
#define TR_BENCH_RING TR_BENCH
#endif
static void
mark(const char *what)
{
	out_str(what);
	out_nl();
	out_flush();
}

// The benchmark's run: TR_BENCH echoes to the ring's station through
// tr0, then as many to the host through ne0 and the board's TAP, each
// phase between its console lines and run only when its first echo is
// answered (a board run has the card or the TAP: a TAP's idle waits for
// the host would slow the ring's phase); then halts.
static void
bench(int s)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "ne0", 4);
	ar.addr = sin(0x0a090002);
	ar.mask = sin(0xffffff00);
	say("ne0-address", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));
	const int r = u_socket(AF_INET, SOCK_RAW, 1, 0, 0, 0);
	int one = 1;
	u_ioctl(U(r), FIONBIO, U(&one), 0, 0, 0);
	struct sin station = sin(0x0a008a02), host = sin(0x0a090001);
	// The first echo also takes ARP out of the figure.
	if (pings(r, &station, 1)) {
		mark("tr-start");
		say("tr-replies", pings(r, &station, TR_BENCH_RING));
		mark("tr-done");
	}
	if (pings(r, &host, 1)) {
		mark("ne-start");
		say("ne-replies", pings(r, &host, TR_BENCH));
		mark("ne-done");
	}
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
}
#endif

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

	const int s = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	// UTP at 4 Mbit/s while the interface is down: only the stored speed
	// changes, and the enable that the address brings carries it.
	struct ifreq mr;
	memset(&mr, 0, sizeof(mr));
	memcpy(mr.name, "tr0", 4);
	const int32_t utp4 = 0x45;
	memcpy(mr.space, &utp4, sizeof(utp4));
	say("media-utp4", u_ioctl(U(s), SIOCSIFMEDIA, U(&mr), 0, 0, 0));
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	memcpy(ar.name, "tr0", 4);
	ar.addr = sin(0x0a008a01);
	ar.mask = sin(0xffffff00);
	say("tr0-address", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));
#ifdef TR_AGAIN
	// An adapter that failed to come up is tried again: the failed
	// enable must have given the card's interrupt and power back.
	say("tr0-address-again", u_ioctl(U(s), SIOCAIFADDR, U(&ar), 0, 0, 0));
	out_str("tr: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
#endif
#ifdef TR_BENCH
	bench(s);
#endif

	const int b = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, "tr0", 4);
	say("bpf-setif", u_ioctl(U(b), BIOCSETIF, U(&ifr), 0, 0, 0));
	int one = 1;
	u_ioctl(U(b), BIOCIMMEDIATE, U(&one), 0, 0, 0);
	u_ioctl(U(b), FIONBIO, U(&one), 0, 0, 0);

	// Echo requests one at a time, each answered before the next.
	const int r = u_socket(AF_INET, SOCK_RAW, 1, 0, 0, 0);
	u_ioctl(U(r), FIONBIO, U(&one), 0, 0, 0);
	struct sin to = sin(0x0a008a02);
	const int replies = pings(r, &to, PINGS);
	say("echo-replies", replies);
	// One echo whose frame is 1029 bytes: 14 + 8 + 20 + 987.
	static uint8_t big[987];
	memset(big, 0xa5, sizeof(big));
	big[0] = 8;
	big[4] = 0x72;
	big[5] = 0x72;
	big[7] = 0xff;
	const uint16_t bc = cksum(big, sizeof(big));
	big[2] = (uint8_t)(bc >> 8);
	big[3] = (uint8_t)bc;
	int big_ok = 0;
	if (u_sendto(U(r), U(big), sizeof(big), 0, U(&to), sizeof(to)) == (int)sizeof(big)) {
		struct pollfd p = {r, POLLIN, 0};
		if (u_poll(U(&p), 1, 2000, 0, 0, 0) > 0) {
			const int n = u_recvfrom(U(r), U(buf), sizeof(buf), 0, 0, 0);
			big_ok = n == 20 + (int)sizeof(big) && buf[20] == 0 && buf[27] == 0xff;
		}
	}
	say("big-echo", big_ok);
	const int n = u_read(U(b), U(buf), sizeof(buf), 0, 0, 0);
	say("bpf-bytes", n);
	if (n > 0)
		hexdump("bpf", buf, n);
	// A host behind the ring's bridge, when the test gives one: one
	// echo first, so that a ring without it costs one wait only.
	struct sin host = sin(0x0a008a03);
	int host_replies = pings(r, &host, 1);
	if (host_replies)
		host_replies += pings(r, &host, PINGS - 1);
	say("host-echo-replies", host_replies);

	// An echo every 50 ms for 30 s, or until one goes unanswered after
	// others were: the test's card events come and go under it (a ring
	// that never opened is waited for).
	out_str("tr: pinging");
	out_nl();
	out_flush();
	const int until = now_ms() + 30000;
	int answered = 0, stopped = 0;
	while (now_ms() < until) {
		if (pings(r, &to, 1)) {
			answered++;
		} else if (answered) {
			stopped = 1;
			break;
		}
		struct { int64_t sec; int32_t nsec; } ts = {0, 50000000};
		u_nanosleep(U(&ts), 0, 0, 0, 0, 0);
	}
	say("traffic-answered", answered > 0);
	say("traffic-stopped", stopped);
	out_str("tr: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
