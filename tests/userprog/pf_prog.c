// Run as the first program of a root image: pf's control device as a
// program sees it on the booted board, one line per answer ("name result
// value") for the test to compare, then it halts the board.
//   minors    minor 0 opens, minor 1 is no device;
//   status    a fresh boot: attached, not running, debug level 1;
//   read-only reading works, clearing the status is refused;
//   start     starting, and starting again while running;
//   limits    the table-entry limit, which the board's memory decides;
//   timeouts  the purge interval 0 stored as 1, slot 20 refused;
//   host id   0 picks a random one;
//   anchors   a transaction begun for a/b/c makes three anchors, rollback
//             removes them;
//   tables    names of 31 characters taken, 32 refused; a network with
//             host bits refused;
//   owner     rules on the user of a SYN's socket: the SYN to a listening
//             socket of this program (user 0) counts on the rule for user
//             0, none on the rule for user 12345;
//   securelevel 2: clearing the status still works, starting does not.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_mount, 410)
CALL(u_sysctl, 202)
CALL(u_socket, 394)
CALL(u_bind, 104)
CALL(u_listen, 106)
CALL(u_connect, 98)

enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, S_IFCHR = 0x2000, PF_MAJOR = 53 };
#define U(x) ((uint32_t)(x))
#define IOWR(n, len) (0xC0000000u | ((uint32_t)(len) << 16) | 0x4400u | (n))
#define IO(n) (0x20004400u | (n))
#define TIOCDRAIN 0x2000745eu

static uint8_t status[424];
static uint8_t trans[12];
static uint8_t elems[3 * 1032];
static uint8_t rsreq[1092];
static uint8_t table[1064];
static uint8_t pfrreq[1100];
static uint8_t addr[20];
static uint8_t preq[1112];
static uint8_t rreq[2888];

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

static int
get_status(int fd)
{
	return u_ioctl(U(fd), IOWR(21, 424), U(status), 0, 0, 0);
}

static int
timeout(int fd, int n, int32_t slot, int32_t *seconds)
{
	int32_t req[2] = {slot, *seconds};
	const int r = u_ioctl(U(fd), IOWR(n, 8), U(req), 0, 0, 0);
	*seconds = req[1];
	return r;
}

static int
rulesets(int fd, const char *path)
{
	memset(rsreq, 0, sizeof(rsreq));
	for (int i = 0; path[i] != 0; i++)
		rsreq[4 + i] = (uint8_t)path[i];
	const int r = u_ioctl(U(fd), IOWR(58, 1092), U(rsreq), 0, 0, 0);
	return r != 0 ? r : (int)get32(rsreq);
}

static int
add_table(int fd, int namelen)
{
	memset(table, 0, sizeof(table));
	memset(table + 1024, 't', (size_t)namelen);
	memset(pfrreq, 0, sizeof(pfrreq));
	put32(pfrreq + 1064, U(table));
	put32(pfrreq + 1068, 1064);
	put32(pfrreq + 1072, 1);
	return u_ioctl(U(fd), IOWR(61, 1100), U(pfrreq), 0, 0, 0);
}

// 127.0.0.1 port in a socket address.
static void
loopback(uint8_t *sa, int port)
{
	memset(sa, 0, 16);
	sa[0] = 16;
	sa[1] = 2;
	sa[2] = (uint8_t)(port >> 8);
	sa[3] = (uint8_t)port;
	sa[4] = 127;
	sa[7] = 1;
}

// Inbound TCP SYNs of the socket user uid into the transaction's one
// element: the rule request's result.
static int
owner_rule(int fd, uint32_t uid)
{
	memset(preq, 0, sizeof(preq));
	const int r = u_ioctl(U(fd), IOWR(51, 1112), U(preq), 0, 0, 0);
	if (r != 0)
		return r;
	memset(rreq, 0, sizeof(rreq));
	put32(rreq + 4, get32(elems + 1028));
	put32(rreq + 8, get32(preq + 4));
	uint8_t *rule = rreq + 2064;
	put32(rule + 616, 0xffffffffu);	// no routing table
	put32(rule + 772, uid);
	rule[780] = 2;			// user equal
	rule[801] = 1;			// in
	rule[809] = 2;			// IPv4
	rule[810] = 6;			// TCP
	rule[813] = 0x02;		// SYN of SYN|ACK
	rule[814] = 0x12;
	return u_ioctl(U(fd), IOWR(4, 2888), U(rreq), 0, 0, 0);
}

// The inbound packets the main ruleset's filter rule nr decided.
static int
rule_packets(int fd, uint32_t nr)
{
	memset(rreq, 0, sizeof(rreq));
	int r = u_ioctl(U(fd), IOWR(6, 2888), U(rreq), 0, 0, 0);
	if (r != 0)
		return r;
	put32(rreq + 12, nr);
	r = u_ioctl(U(fd), IOWR(7, 2888), U(rreq), 0, 0, 0);
	return r != 0 ? r : (int)get32(rreq + 2064 + 568);
}

// A connection from this program to its own listening socket under the
// two owner rules.
static void
owner(int fd)
{
	static uint8_t ar[64];
	memset(ar, 0, sizeof(ar));
	memcpy(ar, "lo0", 4);
	loopback(ar + 16, 0);
	ar[48] = 8;
	ar[52] = 255;
	const int u = u_socket(2, 2, 0, 0, 0, 0);
	const int aerr = u_ioctl(U(u), 0x8040691a, U(ar), 0, 0, 0);
	line("owner lo0", aerr == -17 ? 0 : aerr, 0);
	memset(elems, 0, 1032);
	put32(elems, 1);
	put32(trans, 1);
	put32(trans + 4, 1032);
	put32(trans + 8, U(elems));
	int r = u_ioctl(U(fd), IOWR(81, 12), U(trans), 0, 0, 0);
	if (r == 0)
		r = owner_rule(fd, 12345);
	if (r == 0)
		r = owner_rule(fd, 0);
	if (r == 0)
		r = u_ioctl(U(fd), IOWR(82, 12), U(trans), 0, 0, 0);
	line("owner rules", r, 0);
	uint8_t sa[16];
	loopback(sa, 7070);
	const int l = u_socket(2, 1, 0, 0, 0, 0);
	r = u_bind(U(l), U(sa), 16, 0, 0, 0);
	if (r == 0)
		r = u_listen(U(l), 1, 0, 0, 0, 0);
	line("owner listen", r, 0);
	const int c = u_socket(2, 1, 0, 0, 0, 0);
	line("owner connect", u_connect(U(c), U(sa), 16, 0, 0, 0), 0);
	line("owner packets", rule_packets(fd, 0), rule_packets(fd, 1));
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
	u_mknod(U("/dev/pf"), S_IFCHR | 0600, PF_MAJOR << 8, 0, 0, 0);
	u_mknod(U("/dev/pf1"), S_IFCHR | 0600, (PF_MAJOR << 8) | 1, 0, 0, 0);
	const int fd = u_open(U("/dev/pf"), O_RDWR, 0, 0, 0, 0);
	line("minor 0", fd >= 0 ? 0 : fd, 0);
	const int fd1 = u_open(U("/dev/pf1"), O_RDWR, 0, 0, 0, 0);
	line("minor 1", fd1 >= 0 ? 0 : fd1, 0);

	int r = get_status(fd);
	line("status running", r, (int)get32(status + 368));
	line("status debug", r, (int)get32(status + 384));
	const int ro = u_open(U("/dev/pf"), O_RDONLY, 0, 0, 0, 0);
	line("read-only status", get_status(ro), 0);
	line("read-only clear", u_ioctl(U(ro), IO(22), 0, 0, 0, 0), 0);

	line("start", u_ioctl(U(fd), IO(1), 0, 0, 0, 0), 0);
	line("start again", u_ioctl(U(fd), IO(1), 0, 0, 0, 0), 0);
	r = get_status(fd);
	line("status running", r, (int)get32(status + 368));

	uint32_t lim[2] = {4, 0};
	r = u_ioctl(U(fd), IOWR(39, 8), U(lim), 0, 0, 0);
	line("limit table-entries", r, (int)lim[1]);

	int32_t sec = 0;
	line("set timeout 15", timeout(fd, 29, 15, &sec), sec);
	sec = 0;
	line("get timeout 15", timeout(fd, 30, 15, &sec), sec);
	sec = 5;
	line("set timeout 20", timeout(fd, 29, 20, &sec), 0);

	uint32_t v = 0x1234;
	u_ioctl(U(fd), IOWR(86, 4), U(&v), 0, 0, 0);
	v = 0;
	r = u_ioctl(U(fd), IOWR(86, 4), U(&v), 0, 0, 0);
	get_status(fd);
	line("host id random", r, get32(status + 388) != 0x1234 && get32(status + 388) != 0);

	// One transaction over the filter rules of a, a/b and a/b/c.
	static const char paths[3][8] = {"a", "a/b", "a/b/c"};
	memset(elems, 0, sizeof(elems));
	for (int i = 0; i < 3; i++) {
		put32(elems + i * 1032, 1);
		memcpy(elems + i * 1032 + 4, paths[i], 6);
	}
	put32(trans, 3);
	put32(trans + 4, 1032);
	put32(trans + 8, U(elems));
	line("begin", u_ioctl(U(fd), IOWR(81, 12), U(trans), 0, 0, 0), rulesets(fd, ""));
	line("anchors below a", rulesets(fd, "a"), rulesets(fd, "a/b"));
	line("rollback", u_ioctl(U(fd), IOWR(83, 12), U(trans), 0, 0, 0), rulesets(fd, ""));

	r = add_table(fd, 31);
	line("table 31", r, (int)get32(pfrreq + 1080));
	line("table 32", add_table(fd, 32), 0);
	// 10.0.0.1/8 into the 31-character table.
	memset(table, 0, sizeof(table));
	memset(table + 1024, 't', 31);
	memset(pfrreq, 0, sizeof(pfrreq));
	memcpy(pfrreq, table, sizeof(table));
	memset(addr, 0, sizeof(addr));
	addr[0] = 10;
	addr[3] = 1;
	addr[16] = 2;
	addr[17] = 8;
	put32(pfrreq + 1064, U(addr));
	put32(pfrreq + 1068, 20);
	put32(pfrreq + 1072, 1);
	line("host bits", u_ioctl(U(fd), IOWR(67, 1100), U(pfrreq), 0, 0, 0), 0);
	addr[3] = 0;
	r = u_ioctl(U(fd), IOWR(67, 1100), U(pfrreq), 0, 0, 0);
	line("network", r, (int)get32(pfrreq + 1080));

	owner(fd);

	line("stop", u_ioctl(U(fd), IO(2), 0, 0, 0, 0), 0);
	line("stop again", u_ioctl(U(fd), IO(2), 0, 0, 0, 0), 0);

	// Raise the security level to 2 (kern.securelevel).
	int mib[2] = {1, 9};
	int two = 2;
	line("securelevel", u_sysctl(U(mib), 2, 0, 0, U(&two), sizeof(two)), 0);
	line("secure clear", u_ioctl(U(fd), IO(22), 0, 0, 0, 0), 0);
	line("secure start", u_ioctl(U(fd), IO(1), 0, 0, 0, 0), 0);
	out_str("pf: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
