// Run as the first program of a root image: the IP filter's control
// device as a program sees it on the booted board, one line per answer
// ("name result value") for the test to compare, then it halts the board.
//   minors   opening minors 0, 3 and 6 works; 4, 5 and 7 are no device;
//   write    writing to the device is not supported;
//   stat     statistics of a stopped filter, the version text by revision;
//   tune     the tunables listed, set while stopped and while running,
//            values out of range;
//   enable   starting, and starting again while running;
//   rules    a rule added twice, deleted twice; swapping the sets; flush;
//   state    the state minor: fetching unlocked and empty, statistics, flush.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_mount, 410)

enum { O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, IPL_MAJOR = 46 };
#define U(x) ((uint32_t)(x))
#define IOC(dir, n, len) ((uint32_t)(dir) | ((uint32_t)(len) << 16) | ('r' << 8) | (n))
#define IN 0x80000000u
#define OUT 0x40000000u
#define OBJ 52
#define TIOCDRAIN 0x2000745eu

struct objhdr {
	uint32_t rev, size, ptr;
	int32_t type, offset;
	uint8_t reserved[32];
};
_Static_assert(sizeof(struct objhdr) == 52, "objhdr");
struct tunereq {
	uint32_t cookie, value, min, max;
	int32_t size, flags;
	char name[80];
};
_Static_assert(sizeof(struct tunereq) == 104, "tunereq");

struct lookup_op {
	int32_t type, unit;
	uint32_t arg;
	char name[16];
	uint32_t size, ptr;
};
_Static_assert(sizeof(struct lookup_op) == 36, "lookup_op");
struct lookup_flush {
	int32_t type, unit;
	uint32_t arg, count;
	char name[16];
};

static uint8_t rule[400];
static uint8_t htable[80];
static uint8_t htent[76];
static uint8_t iter[28];
static uint8_t riter[36];
static uint8_t itbuf[2 * (400 + 152)];
static struct lookup_op lo;
static struct lookup_flush lf;
static uint8_t ipf[152];
static uint8_t stat[444];
static struct tunereq tr;
static struct objhdr oh;
static uint8_t natrule[320];
static uint8_t natstat[132];
static uint8_t stsave[908];
static uint8_t ststat[96];
static uint8_t authstat[48];
static uint8_t authrec[180];
static uint8_t authit[180];
static uint8_t giter[12];

static void
line(const char *label, int a, int b)
{
	out_str(label);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
}

static void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

static uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static void
obj(void *p, uint32_t size, int type, uint32_t rev)
{
	memset(&oh, 0, sizeof(oh));
	oh.rev = rev;
	oh.size = size;
	oh.ptr = U(p);
	oh.type = type;
}

static int
tune(int fd, int n, const char *name, uint32_t value)
{
	memset(&tr, 0, sizeof(tr));
	for (int i = 0; name[i] != 0 && i < 79; i++)
		tr.name[i] = name[i];
	tr.value = value;
	obj(&tr, sizeof(tr), 13, 4013400);
	return u_ioctl(U(fd), IOC(IN | OUT, n, OBJ), U(&oh), 0, 0, 0);
}

static int
lookup(int fd, uint32_t dir, int n, int type, uint32_t arg, const char *name, void *rec,
    uint32_t size)
{
	memset(&lo, 0, sizeof(lo));
	lo.type = type;
	lo.arg = arg;
	for (int i = 0; name[i] != 0 && i < 15; i++)
		lo.name[i] = name[i];
	lo.size = size;
	lo.ptr = U(rec);
	return u_ioctl(U(fd), IOC(dir, n, sizeof(lo)), U(&lo), 0, 0, 0);
}

static void
line_name(const char *label, int r)
{
	out_str(label);
	out_str(" ");
	out_dec(r);
	out_str(" ");
	out_str(lo.name);
	out_nl();
}

static int
rulecmd(int fd, int n)
{
	obj(rule, sizeof(rule), 0, 4013400);
	return u_ioctl(U(fd), IOC(IN, n, OBJ), U(&oh), 0, 0, 0);
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t margs[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(margs), 0, 0);
	// Names without pointers in data: the loader takes text, rodata and bss.
	static const char names[8][16] = {"/dev/ipl", "/dev/ipnat", "/dev/ipstate",
	    "/dev/ipauth", "/dev/ipsync", "/dev/ipscan", "/dev/iplookup", "/dev/ipl7"};
	for (int m = 0; m < 8; m++)
		u_mknod(U(names[m]), S_IFCHR | 0600, (IPL_MAJOR << 8) | m, 0, 0, 0);
	for (int m = 0; m < 8; m++) {
		const int fd = u_open(U(names[m]), O_RDWR, 0, 0, 0, 0);
		char label[8] = {'m', 'i', 'n', 'o', 'r', ' ', (char)('0' + m), 0};
		line(label, fd >= 0 ? 0 : fd, 0);
		if (fd >= 0 && m != 0)
			u_close(U(fd), 0, 0, 0, 0, 0);
	}
	const int fd = u_open(U("/dev/ipl"), O_RDWR, 0, 0, 0, 0);
	line("write", u_write(U(fd), U("x"), 1, 0, 0, 0), 0);

	// Statistics of the stopped filter, with this revision's text.
	obj(stat, sizeof(stat), 1, 4013400);
	line("stat", u_ioctl(U(fd), IOC(IN | OUT, 64, OBJ), U(&oh), 0, 0, 0), (int)get32(stat + 400));
	out_str("version ");
	out_str((const char *)stat + 412);
	out_nl();
	obj(stat, 440, 1, 4013400);
	line("stat size 440", u_ioctl(U(fd), IOC(IN | OUT, 64, OBJ), U(&oh), 0, 0, 0), 0);

	// Every tunable once, from a null cookie to a null cookie.
	int count = 0;
	memset(&tr, 0, sizeof(tr));
	for (;;) {
		obj(&tr, sizeof(tr), 13, 4013400);
		if (u_ioctl(U(fd), IOC(IN | OUT, 87, OBJ), U(&oh), 0, 0, 0) != 0 || tr.name[0] == 0)
			break;
		count++;
		if (tr.cookie == 0)
			break;
		tr.name[0] = 0;
		if (count > 100)
			break;
	}
	line("tunables", count, 0);
	int r = tune(fd, 89, "fr_tcptimeout", 16);
	line("set fr_tcptimeout stopped", r, (int)tr.value);
	r = tune(fd, 89, "fr_tcptimeout", 480);
	line("set fr_tcptimeout back", r, (int)tr.value);
	line("set ipl_logsize 524289", tune(fd, 89, "ipl_logsize", 524289), 0);
	line("set ipl_logsize 524288", tune(fd, 89, "ipl_logsize", 524288), (int)tr.value);
	line("get no_such", tune(fd, 88, "no_such", 0), 0);
	r = tune(fd, 88, "fr_pass", 0);
	line("get fr_pass", r, (int)tr.value);

	// Rules need a running filter.
	put32(rule + 120, 1);			// FRT_IPF
	put32(rule + 124, 0x8000 | 0x1);	// in, block
	rule[152] = 4;
	put32(rule + 108, sizeof(ipf));
	put32(rule + 100, U(ipf));
	ipf[0] = 4;
	ipf[56] = 0xf;
	ipf[3] = 17;
	ipf[59] = 0xff;
	line("add stopped", rulecmd(fd, 60), 0);

	uint32_t on = 1;
	line("enable", u_ioctl(U(fd), IOC(IN, 72, 4), U(&on), 0, 0, 0), 0);
	line("enable again", u_ioctl(U(fd), IOC(IN, 72, 4), U(&on), 0, 0, 0), 0);
	line("set fr_tcptimeout running", tune(fd, 89, "fr_tcptimeout", 16), 0);
	line("add", rulecmd(fd, 60), 0);
	line("add again", rulecmd(fd, 60), 0);
	line("delete", rulecmd(fd, 61), 0);
	line("delete again", rulecmd(fd, 61), 0);
	put32(rule + 124, 0x1);		// neither in nor out
	line("add no direction", rulecmd(fd, 60), 0);
	put32(rule + 124, 0x8000 | 0x1);
	put32(rule + 108, 100);
	line("add short data", rulecmd(fd, 60), 0);
	put32(rule + 108, sizeof(ipf));
	rule[152] = 5;
	line("add version 5", rulecmd(fd, 60), 0);
	rule[152] = 4;
	line("add", rulecmd(fd, 60), 0);
	uint32_t set = 9;
	r = u_ioctl(U(fd), IOC(OUT, 69, 4), U(&set), 0, 0, 0);
	line("swap", r, (int)set);
	r = u_ioctl(U(fd), IOC(OUT, 69, 4), U(&set), 0, 0, 0);
	line("swap again", r, (int)set);
	obj(stat, sizeof(stat), 1, 4013400);
	u_ioctl(U(fd), IOC(IN | OUT, 64, OBJ), U(&oh), 0, 0, 0);
	line("running", (int)get32(stat + 400), (int)get32(stat + 396));
	// Iterating the outbound list, empty: one zero record.
	memset(itbuf, 0xff, sizeof(itbuf));
	memset(riter, 0, sizeof(riter));
	put32(riter + 0, 1);			// outbound filter
	put32(riter + 24, 1);			// one rule
	put32(riter + 28, 4);			// IPv4
	put32(riter + 32, U(itbuf));
	obj(riter, sizeof(riter), 15, 4013400);
	r = u_ioctl(U(fd), IOC(IN | OUT, 91, OBJ), U(&oh), 0, 0, 0);
	int zero = 1;
	for (int i = 0; i < 400; i++)
		if (itbuf[i] != 0)
			zero = 0;
	line("iterate empty", r, zero);
	// The inbound list of one rule: the rule and its match data.
	put32(riter + 0, 0);
	put32(riter + 24, 5);
	obj(riter, sizeof(riter), 15, 4013400);
	r = u_ioctl(U(fd), IOC(IN | OUT, 91, OBJ), U(&oh), 0, 0, 0);
	line("iterate in", r, (int)(get32(itbuf + 124) & 0xffff));
	int same = 1;
	for (int i = 0; i < (int)sizeof(ipf); i++)
		if (itbuf[400 + i] != ipf[i])
			same = 0;
	line("iterate data", same, (int)get32(itbuf + 20));
	int32_t zt = 0;
	line("delete token", u_ioctl(U(fd), IOC(IN | OUT, 94, 4), U(&zt), 0, 0, 0), 0);
	int32_t flush = 0x8000 | 0x4000;
	r = u_ioctl(U(fd), IOC(IN | OUT, 65, 4), U(&flush), 0, 0, 0);
	line("flush", r, flush);
	flush = 0x8000 | 0x4000;
	r = u_ioctl(U(fd), IOC(IN | OUT, 65, 4), U(&flush), 0, 0, 0);
	line("flush again", r, flush);
	line("unknown command", u_ioctl(U(fd), IOC(IN | OUT, 99, 4), U(&flush), 0, 0, 0), 0);

	// The lookup minor: anonymous names, an existing table, a missing
	// entry, revival, an iteration of unit 8, a flush of everything.
	const int lk = u_open(U("/dev/iplookup"), O_RDWR, 0, 0, 0, 0);
	put32(htable + 36, 3);		// buckets
	line_name("anon hash", lookup(lk, IN | OUT, 60, 2, 0x80000000u, "", htable, 80));
	line_name("anon pool", lookup(lk, IN | OUT, 60, 1, 0x80000000u, "", 0, 0));
	line("hash ht", lookup(lk, IN | OUT, 60, 2, 0, "ht", htable, 80), 0);
	line("hash ht again", lookup(lk, IN | OUT, 60, 2, 0, "ht", htable, 80), 0);
	line("hash size 0", (put32(htable + 36, 0), lookup(lk, IN | OUT, 60, 2, 0, "h0", htable, 80)), 0);
	put32(htent + 20, 0x0000000a);		// 10.0.0.0 as stored
	put32(htent + 36, 0x000000ff);		// 255.0.0.0
	line("add entry", lookup(lk, IN, 67, 2, 0, "ht", htent, 76), 0);
	put32(htent + 20, 0x0000030a);		// 10.3.0.0/16
	put32(htent + 36, 0x0000ffff);
	line("delete missing entry", lookup(lk, IN, 68, 2, 0, "ht", htent, 76), 0);
	line("delete ht", lookup(lk, IN, 61, 2, 0, "ht", 0, 0), 0);
	put32(htable + 36, 3);
	line("hash ht revived", lookup(lk, IN | OUT, 60, 2, 0, "ht", htable, 80), 0);
	// The unit's statistics and its first table by iteration; the token
	// given back holding it.
	static uint8_t hstat[80];
	r = lookup(lk, IN, 64, 2, 0, "", hstat, 80);
	line("lookup stat", r, (int)get32(hstat + 4));
	memset(iter, 0, sizeof(iter));
	iter[4] = 8;
	iter[5] = 2;
	put32(iter + 24, U(itbuf));
	obj(iter, sizeof(iter), 18, 4013400);
	r = u_ioctl(U(lk), IOC(IN | OUT, 95, OBJ), U(&oh), 0, 0, 0);
	line("lookup iterate", r, itbuf[64] == 'h' && itbuf[65] == 't' && itbuf[66] == 0);
	uint32_t lkey = 8 | 2 << 8;
	line("lookup delete token", u_ioctl(U(lk), IOC(IN | OUT, 94, 4), U(&lkey), 0, 0, 0), 0);
	iter[4] = 8;
	iter[5] = 2;
	iter[7] = 8;
	obj(iter, sizeof(iter), 18, 4013400);
	line("iterate unit 8", u_ioctl(U(lk), IOC(IN | OUT, 95, OBJ), U(&oh), 0, 0, 0), 0);
	memset(&lf, 0, sizeof(lf));
	lf.type = -1;
	lf.unit = -1;
	r = u_ioctl(U(lk), IOC(IN | OUT, 65, sizeof(lf)), U(&lf), 0, 0, 0);
	line("flush tables", r, (int)lf.count);

	// Rule functions: a name resolved to its word and the word back to
	// the name, an unknown name refused; a rule calling the source group
	// map of table 9, added while the table exists, and deleted.
	static uint8_t fres[40];
	static const char fname[] = "fr_srcgrpmap";
	memset(fres, 0, sizeof(fres));
	memcpy(fres, fname, sizeof(fname));
	r = u_ioctl(U(fd), IOC(IN | OUT, 86, 40), U(fres), 0, 0, 0);
	const uint32_t word = get32(fres + 32);
	line("resolve name", r, word != 0 && get32(fres + 36) != 0);
	memset(fres, 0, 32);
	r = u_ioctl(U(fd), IOC(IN | OUT, 86, 40), U(fres), 0, 0, 0);
	int named = 1;
	for (int i = 0; i < (int)sizeof(fname); i++)
		if (fres[i] != (uint8_t)fname[i])
			named = 0;
	line("resolve word", r, named);
	memset(fres, 0, sizeof(fres));
	memcpy(fres, "fr_nosuch", 9);
	line("resolve unknown", u_ioctl(U(fd), IOC(IN | OUT, 86, 40), U(fres), 0, 0, 0), 0);
	memset(htable, 0, sizeof(htable));
	put32(htable + 36, 3);			// buckets
	put32(htable + 44, 0x8000);		// inbound
	put32(htable + 56, 1);			// group map
	line("group map", lookup(lk, IN | OUT, 60, 2, 0, "9", htable, 80), 0);
	put32(rule + 124, 0x8000 | 0x20);	// in, call now
	put32(rule + 104, word);
	put32(rule + 136, 9);
	line("add call", rulecmd(fd, 60), 0);
	line("add call again", rulecmd(fd, 60), 0);
	line("delete call", rulecmd(fd, 61), 0);
	put32(rule + 136, 8);
	line("add call no table", rulecmd(fd, 60), 0);
	put32(rule + 104, 0);
	put32(rule + 136, 0);
	put32(rule + 124, 0x8000 | 0x1);

	// The NAT minor: a map rule of 10.1.0.0/24 to 10.9.0.1, in the
	// 320-byte layout (addresses as stored).
	const int nt = u_open(U("/dev/ipnat"), O_RDWR, 0, 0, 0, 0);
	put32(natrule + 120, 1);
	put32(natrule + 128, 0x0000010a);
	put32(natrule + 144, 0x00ffffff);
	put32(natrule + 160, 0x0100090a);
	put32(natrule + 176, 0xffffffff);
	obj(natrule, sizeof(natrule), 5, 4013400);
	line("nat add", u_ioctl(U(nt), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	line("nat add again", u_ioctl(U(nt), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	obj(natstat, sizeof(natstat), 6, 4013400);
	r = u_ioctl(U(nt), IOC(IN | OUT, 62, OBJ), U(&oh), 0, 0, 0);
	line("nat stat", r, (int)get32(natstat + 8));
	put32(natrule + 120, 4);
	obj(natrule, sizeof(natrule), 5, 4013400);
	line("nat map-block no ports", u_ioctl(U(nt), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	put32(natrule + 120, 1);
	line("nat delete", u_ioctl(U(nt), IOC(IN, 61, OBJ), U(&oh), 0, 0, 0), 0);
	line("nat delete again", u_ioctl(U(nt), IOC(IN, 61, OBJ), U(&oh), 0, 0, 0), 0);
	line("nat add back", u_ioctl(U(nt), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	uint32_t mode = 1;
	r = u_ioctl(U(nt), IOC(IN | OUT, 65, 4), U(&mode), 0, 0, 0);
	line("nat flush rules", r, (int)mode);
	uint32_t natlog = 7;
	r = u_ioctl(U(nt), IOC(IN | OUT, 85, 4), U(&natlog), 0, 0, 0);
	line("nat logging", r, (int)natlog);
	u_close(U(nt), 0, 0, 0, 0, 0);

	// The state minor: logging on, fetching only while locked, an empty
	// table, its statistics, a flush.
	const int st = u_open(U("/dev/ipstate"), O_RDWR, 0, 0, 0, 0);
	uint32_t stlog = 7;
	r = u_ioctl(U(st), IOC(IN | OUT, 85, 4), U(&stlog), 0, 0, 0);
	line("state logging", r, (int)stlog);
	obj(stsave, sizeof(stsave), 7, 4013400);
	line("state get unlocked", u_ioctl(U(st), IOC(IN | OUT, 81, OBJ), U(&oh), 0, 0, 0), 0);
	uint32_t lock = 1;
	r = u_ioctl(U(st), IOC(IN | OUT, 79, 4), U(&lock), 0, 0, 0);
	line("state lock", r, (int)lock);
	line("state get empty", u_ioctl(U(st), IOC(IN | OUT, 81, OBJ), U(&oh), 0, 0, 0), 0);
	lock = 0;
	r = u_ioctl(U(st), IOC(IN | OUT, 79, 4), U(&lock), 0, 0, 0);
	line("state unlock", r, (int)lock);
	obj(ststat, sizeof(ststat), 11, 4013400);
	r = u_ioctl(U(st), IOC(IN | OUT, 64, OBJ), U(&oh), 0, 0, 0);
	line("state stat", r, (int)get32(ststat + 72));
	mode = 0;
	r = u_ioctl(U(st), IOC(IN | OUT, 65, 4), U(&mode), 0, 0, 0);
	line("state flush", r, (int)mode);
	u_close(U(st), 0, 0, 0, 0, 0);

	// The authentication minor: statistics, an older authenticator's
	// wait refused, flushing and its lock, a pre-authenticated rule added,
	// iterated and deleted.
	const int au = u_open(U("/dev/ipauth"), O_RDWR, 0, 0, 0, 0);
	obj(authstat, sizeof(authstat), 3, 4013400);
	r = u_ioctl(U(au), IOC(IN | OUT, 78, OBJ), U(&oh), 0, 0, 0);
	line("auth stat", r, (int)get32(authstat + 16));
	obj(authrec, 172, 12, 4011000);
	line("auth wait 4011000", u_ioctl(U(au), IOC(IN | OUT, 76, OBJ), U(&oh), 0, 0, 0), 0);
	mode = 7;
	r = u_ioctl(U(au), IOC(IN | OUT, 65, 4), U(&mode), 0, 0, 0);
	line("auth flush", r, (int)mode);
	lock = 1;
	r = u_ioctl(U(au), IOC(IN | OUT, 79, 4), U(&lock), 0, 0, 0);
	line("auth lock", r, (int)lock);
	r = u_ioctl(U(au), IOC(IN | OUT, 65, 4), U(&mode), 0, 0, 0);
	line("auth flush locked", r, (int)mode);
	lock = 0;
	r = u_ioctl(U(au), IOC(IN | OUT, 79, 4), U(&lock), 0, 0, 0);
	line("auth unlock", r, (int)lock);
	put32(rule + 124, 0x8000 | 0x2);	// in, pass
	rule[152] = 4;
	put32(rule + 108, sizeof(ipf));
	put32(rule + 100, U(ipf));
	obj(rule, sizeof(rule), 0, 4013400);
	line("auth add", u_ioctl(U(au), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	line("auth add again", u_ioctl(U(au), IOC(IN, 60, OBJ), U(&oh), 0, 0, 0), 0);
	put32(giter, 4);
	put32(giter + 4, 1);
	put32(giter + 8, U(authit));
	obj(giter, sizeof(giter), 16, 4013400);
	r = u_ioctl(U(au), IOC(IN | OUT, 92, OBJ), U(&oh), 0, 0, 0);
	line("auth iterate", r, (int)get32(authit + 124));
	obj(rule, sizeof(rule), 0, 4013400);
	line("auth delete", u_ioctl(U(au), IOC(IN, 61, OBJ), U(&oh), 0, 0, 0), 0);
	line("auth delete again", u_ioctl(U(au), IOC(IN, 61, OBJ), U(&oh), 0, 0, 0), 0);
	u_close(U(au), 0, 0, 0, 0, 0);

	uint32_t off = 0;
	line("disable", u_ioctl(U(fd), IOC(IN, 72, 4), U(&off), 0, 0, 0), 0);
	r = tune(fd, 89, "fr_tcptimeout", 16);
	line("set fr_tcptimeout after stop", r, (int)tr.value);
	line("swap stopped", u_ioctl(U(fd), IOC(OUT, 69, 4), U(&set), 0, 0, 0), 0);
	out_str("ipf: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
