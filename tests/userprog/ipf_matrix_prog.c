// Rule sets for the IP filter of a board that forwards between two of
// the host's namespaces, as /sbin/init of an ext2 root. mvgbe0 gets
// 10.92.1.2/24 and 10.92.2.1/24 and forwards. The console takes a line
// at a time: "L N" flushes the active set and every lookup table and
// loads /rules/N, records the host wrote (a word of kind, a word of
// length, the bytes: kind 0 is a rule with its match data after it; any
// other kind is that command on the lookup minor, the bytes its 36-byte
// request and the record the request points at, but kind 86 resolves the
// 40-byte function record on the filter minor, and later rules whose
// function word is all ones get the word found); "Q" halts. Each call's
// result is printed, then "ipf matrix: loaded N". "A N" answers N packets
// held by an auth rule through the authentication minor; "E 0" and "E 1"
// stop and start the filter; "Z N" answers N held packets pass, asking
// for none of their bytes; "R" prints the log records waiting, in hex;
// "H W..." the hits of each rule of every list W names: "i" inbound,
// "o" outbound, else that group.
#include "../netinet/inet_util.h"

SYSCALL3(sk_read, 3)
SYSCALL3(sk_mknod, 450)

#define U(x) ((uint32_t)(x))
#define IOC(dir, n, len) ((uint32_t)(dir) | ((uint32_t)(len) << 16) | ('r' << 8) | (n))
#define IN 0x80000000u
#define OUT 0x40000000u
#define OBJ 52
#define RULE 400
#define DATA 152

enum { S_IFCHR = 0x2000, IPL_MAJOR = 46, FR_IN = 0x8000, FR_OUT = 0x4000 };

// The division helpers call it on a zero divisor.
int raise(int);
int
raise(int sig)
{
	(void)sig;
	return 0;
}

struct objhdr { uint32_t rev, size, ptr; int32_t type, offset; uint8_t pad[32]; };
_Static_assert(sizeof(struct objhdr) == 52, "objhdr");

static struct objhdr oh;
static uint8_t rec[RULE + DATA];
static char cmd[32];
static int lk;
static uint32_t funcword;

struct lookup_flush { int32_t type, unit; uint32_t arg, count; char name[16]; };
_Static_assert(sizeof(struct lookup_flush) == 32, "lookup_flush");

static int
readn(int fd, void *p, uint32_t n)
{
	uint32_t got = 0;
	while (got < n) {
		const int r = sk_read(U(fd), U(p) + got, n - got);
		if (r <= 0)
			return r < 0 ? r : (int)got;
		got += (uint32_t)r;
	}
	return (int)got;
}

static void
say(const char *set, const char *what, int i, int r)
{
	out_str("ipf matrix: ");
	out_str(set);
	out_str(" ");
	out_str(what);
	out_str(" ");
	out_dec(i);
	out_str(": ");
	out_str(errname(r));
	out_nl();
}

static void
load(int fd, const char *set)
{
	int32_t flags = FR_IN | FR_OUT;
	say(set, "flush", 0, sk_ioctl(fd, IOC(IN | OUT, 65, 4), &flags));
	struct lookup_flush lf = {-1, -1, 0, 0, ""};
	say(set, "flush tables", 0, sk_ioctl(lk, IOC(IN | OUT, 65, sizeof(lf)), &lf));
	char path[32] = "/rules/";
	int n = 7;
	for (const char *s = set; *s != '\0' && n < 31; s++)
		path[n++] = *s;
	path[n] = '\0';
	const int f = sk_open(path, 0, 0);
	if (f < 0) {
		say(set, "open", 0, f);
		return;
	}
	for (int i = 0;; i++) {
		uint32_t head[2];
		if (readn(f, head, 8) != 8)
			break;
		if (head[0] == 86) {
			if (head[1] != 40 || readn(f, rec, 40) != 40) {
				say(set, "record", i, -22);
				break;
			}
			say(set, "resolve", i, sk_ioctl(fd, IOC(IN | OUT, 86, 40), rec));
			memcpy(&funcword, rec + 32, 4);
			continue;
		}
		if (head[0] != 0) {
			// A lookup request: its record, if any, right after it.
			const uint32_t len = head[1];
			if (len < 36 || len > sizeof(rec) || readn(f, rec, len) != (int)len || head[0] > 99) {
				say(set, "record", i, -22);
				break;
			}
			memcpy(rec + 28, &(uint32_t){len - 36}, 4);
			memcpy(rec + 32, &(uint32_t){len > 36 ? U(rec + 36) : 0}, 4);
			say(set, "lookup", i, sk_ioctl(lk, IOC(IN | OUT, head[0], 36), rec));
			continue;
		}
		if (head[1] != sizeof(rec) || readn(f, rec, sizeof(rec)) != sizeof(rec)) {
			say(set, "record", i, -22);
			break;
		}
		memcpy(rec + 100, &(uint32_t){U(rec + RULE)}, 4);
		memcpy(rec + 108, &(uint32_t){DATA}, 4);
		uint32_t word;
		memcpy(&word, rec + 104, 4);
		if (word == 0xffffffffu)
			memcpy(rec + 104, &funcword, 4);
		memset(&oh, 0, sizeof(oh));
		oh.rev = 4013400;
		oh.size = RULE;
		oh.ptr = U(rec);
		say(set, "rule", i, sk_ioctl(fd, IOC(IN, 60, OBJ), &oh));
	}
	sk_close(f);
	out_str("ipf matrix: loaded ");
	out_str(set);
	out_nl();
	out_flush();
}

static uint8_t authrec[180];
static uint8_t authpkt[64];

// "A N": N packets the auth rule holds, each shown by its source port
// and answered in turn pass, pass word 0 (blocked), pass.
static void
authorize(int au, const char *count)
{
	const int n = count[0] - '0';
	out_str("ipf matrix: auth waiting\n");
	out_flush();
	for (int i = 0; i < n; i++) {
		memset(authrec, 0, sizeof(authrec));
		memcpy(authrec + 4, &(uint32_t){sizeof(authpkt)}, 4);
		memcpy(authrec + 172, &(uint32_t){U(authpkt)}, 4);
		memset(&oh, 0, sizeof(oh));
		oh.rev = 4013400;
		oh.size = sizeof(authrec);
		oh.ptr = U(authrec);
		oh.type = 12;
		int r = sk_ioctl(au, IOC(IN | OUT, 76, OBJ), &oh);
		say("auth", "wait", i, r);
		if (r != 0)
			return;
		const int hl = (authpkt[0] & 0xf) * 4;
		say("auth", "packet from port", authpkt[hl] << 8 | authpkt[hl + 1], 0);
		memcpy(authrec + 12, &(uint32_t){i % 2 == 0 ? 2u : 0u}, 4);
		say("auth", "reply", i, sk_ioctl(au, IOC(IN | OUT, 77, OBJ), &oh));
	}
	out_flush();
}

static uint8_t logbuf[8192];

static void
hex(const uint8_t *p, uint32_t n)
{
	static const char digits[] = "0123456789abcdef";
	char two[3] = {0, 0, 0};
	for (uint32_t i = 0; i < n; i++) {
		two[0] = digits[p[i] >> 4];
		two[1] = digits[p[i] & 0xf];
		out_str(two);
	}
}

// "R": what the log holds, a record a line.
static void
logread(int fd)
{
	int32_t n = 0;
	int r = sk_ioctl(fd, 0x4004667fu, &n);		// FIONREAD
	say("log", "waiting", n, r);
	if (r == 0 && n > 0) {
		if (n > (int32_t)sizeof(logbuf))
			n = sizeof(logbuf);
		r = sk_read(U(fd), U(logbuf), (uint32_t)n);
		say("log", "read", r, r < 0 ? r : 0);
		// Each record's size, its header's included, is in its header.
		for (int at = 0; r > 0 && at + 28 <= r;) {
			uint32_t size;
			memcpy(&size, logbuf + at + 20, 4);
			if (size < 28 || size > (uint32_t)(r - at))
				break;
			out_str("ipf matrix: record ");
			hex(logbuf + at, size);
			out_nl();
			out_flush();
			at += (int)size;
		}
	}
	out_str("ipf matrix: log end\n");
	out_flush();
}

static uint8_t rules[16 * (RULE + DATA)];

// "H W": the hits of every rule of a list, all in one iteration.
static void
hits(int fd, const char *which)
{
	static uint8_t it[36];
	memset(it, 0, sizeof(it));
	memset(rules, 0, sizeof(rules));
	if (which[0] == 'o' && which[1] == '\0')
		memcpy(it, &(uint32_t){1}, 4);
	else if (!(which[0] == 'i' && which[1] == '\0'))
		for (int i = 0; i < 15 && which[i] != '\0'; i++)
			it[4 + i] = (uint8_t)which[i];
	memcpy(it + 24, &(uint32_t){16}, 4);
	memcpy(it + 28, &(uint32_t){4}, 4);
	memcpy(it + 32, &(uint32_t){U(rules)}, 4);
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = sizeof(it);
	oh.ptr = U(it);
	oh.type = 15;
	const int r = sk_ioctl(fd, IOC(IN | OUT, 91, OBJ), &oh);
	say("hits", which, -1, r);
	int32_t type = 0;
	sk_ioctl(fd, IOC(IN | OUT, 94, 4), &type);
	for (uint32_t at = 0, i = 0; r == 0 && at + RULE <= sizeof(rules); i++) {
		uint32_t kind, hit, dsize;
		memcpy(&kind, rules + at + 120, 4);
		if (kind == 0)
			break;
		memcpy(&hit, rules + at + 68, 4);
		memcpy(&dsize, rules + at + 108, 4);
		out_str("ipf matrix: hits ");
		out_str(which);
		out_str(" ");
		out_dec((int)i);
		out_str(": ");
		out_dec((int)hit);
		out_nl();
		at += RULE + dsize;
	}
}

// "H W...": hits() for each word in turn.
static void
allhits(int fd, char *words)
{
	for (char *w = words; *w != '\0';) {
		char *end = w;
		while (*end != '\0' && *end != ' ')
			end++;
		const char c = *end;
		*end = '\0';
		if (end != w)
			hits(fd, w);
		if (c == '\0')
			break;
		w = end + 1;
	}
	out_str("ipf matrix: hits end\n");
	out_flush();
}

// "Z N": N held packets taken with no room for their bytes (none may be
// written) and each answered pass.
static void
quiet(int au, const char *count)
{
	int n = 0;
	for (const char *c = count; *c >= '0' && *c <= '9'; c++)
		n = n * 10 + (*c - '0');
	out_str("ipf matrix: auth quiet waiting\n");
	out_flush();
	for (int i = 0; i < n; i++) {
		memset(authrec, 0, sizeof(authrec));
		memset(authpkt, 0xee, sizeof(authpkt));
		memcpy(authrec + 172, &(uint32_t){U(authpkt)}, 4);
		memset(&oh, 0, sizeof(oh));
		oh.rev = 4013400;
		oh.size = sizeof(authrec);
		oh.ptr = U(authrec);
		oh.type = 12;
		int r = sk_ioctl(au, IOC(IN | OUT, 76, OBJ), &oh);
		say("auth quiet", "wait", i, r);
		if (r != 0)
			return;
		int untouched = 1;
		for (uint32_t k = 0; k < sizeof(authpkt); k++)
			if (authpkt[k] != 0xee)
				untouched = 0;
		out_str("ipf matrix: auth quiet untouched ");
		out_dec(i);
		out_str(": ");
		out_dec(untouched);
		out_nl();
		memcpy(authrec + 12, &(uint32_t){2u}, 4);
		say("auth quiet", "reply", i, sk_ioctl(au, IOC(IN | OUT, 77, OBJ), &oh));
	}
	// What the ring refused, and what it still holds (flushed).
	static uint8_t st[48];
	memset(&oh, 0, sizeof(oh));
	oh.rev = 4013400;
	oh.size = sizeof(st);
	oh.ptr = U(st);
	oh.type = 3;
	int r = sk_ioctl(au, IOC(IN | OUT, 78, OBJ), &oh);
	uint32_t nospace;
	memcpy(&nospace, st + 16, 4);
	linen("ipf matrix: auth quiet stat", r);
	linen("ipf matrix: auth quiet nospace", (int)nospace);
	int32_t left = 0;
	r = sk_ioctl(au, IOC(IN | OUT, 65, 4), &left);
	linen("ipf matrix: auth quiet left", r < 0 ? r : left);
}

int
main(void)
{
	if (sk_open("/dev/console", O_RDWR, 0) == 0) {
		sk_dup2(0, 1);
		sk_dup2(0, 2);
	}
	static uint32_t margs[32];
	sk_mount("ext2fs", "/", MNT_UPDATE, margs, 0);
	sk_mknod(U("/dev/ipl"), S_IFCHR | 0600, IPL_MAJOR << 8);
	const int fd = sk_open("/dev/ipl", O_RDWR, 0);
	sk_mknod(U("/dev/ipauth"), S_IFCHR | 0600, IPL_MAJOR << 8 | 3);
	const int au = sk_open("/dev/ipauth", O_RDWR, 0);
	sk_mknod(U("/dev/iplookup"), S_IFCHR | 0600, IPL_MAJOR << 8 | 6);
	lk = sk_open("/dev/iplookup", O_RDWR, 0);
	uint32_t on = 1, off = 0;
	linen("ipf matrix: enable", sk_ioctl(fd, IOC(IN, 72, 4), &on));
	const int s = sk_socket(AF_INET, SOCK_DGRAM, 0);
	linen("lo0", if_up(s, "lo0"));
	linen("mvgbe0", if_up(s, "mvgbe0"));
	linen("ipf matrix: address", if_addr24(s, "mvgbe0", 0x0a5c0102));
	linen("ipf matrix: second address", if_addr24(s, "mvgbe0", 0x0a5c0201));
	static const int fw[4] = {4, 2, 0, 1}, redirect[4] = {4, 2, 0, 2};
	linen("ipf matrix: forwarding", sk_sysctl(fw, 4, 0, 0, &on, sizeof(on)));
	linen("ipf matrix: no redirects", sk_sysctl(redirect, 4, 0, 0, &off, sizeof(off)));
	out_str("ipf matrix: ready\n");
	out_flush();
	for (;;) {
		uint32_t n = 0;
		char c;
		while (n < sizeof(cmd) - 1 && sk_read(0, U(&c), 1) == 1 && c != '\n' && c != '\r')
			cmd[n++] = c;
		cmd[n] = '\0';
		if (n >= 3 && cmd[0] == 'L' && cmd[1] == ' ')
			load(fd, cmd + 2);
		else if (n == 3 && cmd[0] == 'E' && cmd[1] == ' ') {
			uint32_t v = (uint32_t)(cmd[2] - '0');
			linen(v != 0 ? "ipf matrix: enabled" : "ipf matrix: disabled",
			    sk_ioctl(fd, IOC(IN, 72, 4), &v));
		} else if (n == 3 && cmd[0] == 'A' && cmd[1] == ' ')
			authorize(au, cmd + 2);
		else if (n >= 3 && cmd[0] == 'Z' && cmd[1] == ' ')
			quiet(au, cmd + 2);
		else if (n == 1 && cmd[0] == 'R')
			logread(fd);
		else if (n >= 3 && cmd[0] == 'H' && cmd[1] == ' ')
			allhits(fd, cmd + 2);
		else if (n == 1 && cmd[0] == 'Q')
			break;
		else if (n == 0)
			break;
	}
	out_str("ipf matrix: done\n");
	out_flush();
	sk_ioctl(1, 0x2000745eu, 0);
	sk_reboot(RB_HALT, 0);
	return 1;
}
