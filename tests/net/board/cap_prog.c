// The capture device, the tap and the tun interfaces as a program sees
// them. It is /sbin/init of its root image: it makes the device nodes,
// runs the cases (one "name: answer" line each; captured buffers and
// frames as "hex NAME ..." lines for the host to decode), and halts.
#include "lib.h"

// Drives the capture, tap and tun devices through raw system calls and prints what each call
// answers. main mounts a writable /dev, makes the nodes, brings lo0 up and then runs
// capture_cases, tap_cases and tun_cases in turn on one UDP socket, which also carries the
// interface requests. Within a group the order matters, because a descriptor keeps its filter, its
// blocking mode and its queued packets from one case to the next. buf receives nearly all reads
// and frame holds outgoing packets, so their contents last only until the next use. Cases that
// need an ordinary user or a sleeping reader run in a forked child, which reports its errno as
// exit status.
#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// The kernel sets the carry flag on failure and leaves the errno in r0; rsbcs negates it only
// then, so EINVAL comes back as -22. The functions are naked, so no prologue moves the stack and
// arguments five and six stay where the caller put them.
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_setuid, 23)
CALL(u_ioctl, 54)
CALL(u_sendto, 133)
CALL(u_bind, 104)
CALL(u_recvfrom, 29)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_poll, 209)
CALL(u_kqueue, 344)
CALL(u_socket, 394)
CALL(u_clock_gettime, 427)
CALL(u_nanosleep, 430)
CALL(u_kevent, 435)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_exit, 1)
CALL(u_dup2, 90)
CALL(u_mount, 410)

#define U(x) ((uint32_t)(uintptr_t)(x))

enum { O_RDONLY = 0, O_RDWR = 2, O_NONBLOCK = 4, RB_HALT = 8, AF_INET = 2, SOCK_DGRAM = 2,
	POLLIN = 1, POLLOUT = 4, EVFILT_READ = 0, EV_ADD = 1, S_IFCHR = 0020000 };
// Bits 16 to 28 of a request word give the argument size, which must match what the callers pass:
// BIOCGSTATS has 0x80, the 128 bytes of bstat, and BIOCSRTIMEOUT has 0x0c, three 32-bit words.
#define FIONBIO 0x8004667eu
#define FIONREAD 0x4004667fu
#define SIOCSIFFLAGS 0x80906910u
#define SIOCGIFFLAGS 0xc0906911u
#define SIOCIFDESTROY 0x80906979u
#define SIOCIFCREATE 0x8090697au
#define SIOCGIFDATA 0xc0946985u
#define SIOCAIFADDR 0x8040691au
#define BIOCGBLEN 0x40044266u
#define BIOCSBLEN 0xc0044266u
#define BIOCSETF 0x80084267u
#define BIOCSETIF 0x8090426cu
#define BIOCSRTIMEOUT 0x800c427au
#define BIOCGSTATS 0x4080426fu
#define BIOCIMMEDIATE 0x80044270u
#define BIOCPROMISC 0x20004269u
#define TAPGIFNAME 0x40906500u
#define TUNSIFHEAD 0x80047442u
#define TUNGIFHEAD 0x40047441u
#define IFF_UP 0x1
#define IFF_PROMISC 0x100

struct ifreq { char name[16]; union { int16_t flags; uint8_t space[128]; } u; };
_Static_assert(sizeof(struct ifreq) == 144, "interface request");
struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
_Static_assert(sizeof(struct aliasreq) == 64, "alias request");
// One classic BPF instruction in 8 bytes: the operation, two jump offsets and a constant.
struct insn { uint16_t code; uint8_t jt, jf; uint32_t k; };
// The length counts instructions, not bytes, and insns is their address.
struct prog { uint32_t len; uint32_t insns; };
struct bstat { uint64_t recv, drop, capt, pad[13]; };
_Static_assert(sizeof(struct bstat) == 128, "capture statistics");
struct pollfd { int32_t fd; int16_t events, revents; };
struct ts64 { int64_t sec; int32_t nsec, pad; };
// Packed because the 64-bit data field would otherwise round the record up from 28 to 32 bytes,
// and an array of them would be misread.
struct kev { uint32_t ident; int32_t filter; uint32_t flags, fflags; int64_t data;
	uint32_t udata; } __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct kev) == 28, "kevent record");

static uint8_t buf[65536];
static uint8_t frame[1600];
// A zero timeout makes kevent report what is ready now instead of sleeping.
static const struct ts64 zero_ts = {0, 0, 0};

// Any result that is not negative gives "0", so a new descriptor and a byte count print alike. An
// errno without a name is built in a static buffer that the next such call overwrites: -17
// collects the digits 7 and 1 and turns them round to "errno 17".
static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 1: return "EPERM";
	case 5: return "EIO";
	case 6: return "ENXIO";
	case 13: return "EACCES";
	case 16: return "EBUSY";
	case 22: return "EINVAL";
	case 35: return "EWOULDBLOCK";
	case 64: return "EHOSTDOWN";
	case 65: return "EHOSTUNREACH";
	default: {
		static char num[16];
		int v = -r, k = 0;
		char t[8];
		do {
			t[k++] = (char)('0' + v % 10);
			v /= 10;
		} while (v != 0);
		memcpy(num, "errno ", 6);
		for (int i = 0; i < k; i++)
			num[6 + i] = t[k - 1 - i];
		num[6 + k] = 0;
		return num;
	}
	}
}

static void
line(const char *name, const char *answer)
{
	out_str(name);
	out_str(": ");
	out_str(answer);
	out_nl();
	// Flushed line by line, so if a later case hangs the answers before it are already out.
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

static void
hexdump(const char *name, const uint8_t *p, int n)
{
	static const char dig[] = "0123456789abcdef";
	// Room for 32 bytes as 64 digits and the terminator. A 42-byte frame comes out as one line of
	// 32 bytes and one of 10.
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

static int
slen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

static void
name16(char *to, const char *s)
{
	memset(to, 0, 16);
	memcpy(to, s, (size_t)slen(s));
}

static uint32_t
dev(uint32_t maj, uint32_t min)
{
	// The major number takes bits 8 to 19; the minor is split, its low 8 bits at the bottom and
	// the other 12 at the top. Major 169 with minor 0xfffff gives 0xfff0a9ff.
	return ((maj << 8) & 0x000fff00u) | ((min << 12) & 0xfff00000u) | (min & 0xffu);
}

static uint32_t
be32(uint32_t v)
{
	// On this little-endian machine 0x7f000001 becomes 0x0100007f, which lies in memory as 7f 00
	// 00 01.
	return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

static uint16_t
be16(uint16_t v)
{
	return (uint16_t)((v >> 8) | (v << 8));
}

static int64_t
now_ms(void)
{
	struct ts64 t;
	u_clock_gettime(3, U(&t), 0, 0, 0, 0);
	// Whole milliseconds, rounded down: 2 s and 5700000 ns give 2005.
	return t.sec * 1000 + t.nsec / 1000000;
}

static void
nap_ms(int ms)
{
	// The time goes entirely into the nanoseconds, which must stay below one second, so ms must be
	// under 1000.
	struct ts64 t = {0, ms * 1000000, 0};
	u_nanosleep(U(&t), 0, 0, 0, 0, 0);
}

static int
if_flags(int s, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	int e = u_ioctl((uint32_t)s, SIOCGIFFLAGS, U(&r), 0, 0, 0);
	// The cast keeps a set top bit from looking like an error: flags 0x8843 come back as 34883 and
	// not as a negative number.
	return e < 0 ? e : (uint16_t)r.u.flags;
}

static int
if_up(int s, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	int e = u_ioctl((uint32_t)s, SIOCGIFFLAGS, U(&r), 0, 0, 0);
	if (e < 0)
		return e;
	// The flags are read first so that this adds one bit and leaves the others alone.
	r.u.flags |= IFF_UP;
	return u_ioctl((uint32_t)s, SIOCSIFFLAGS, U(&r), 0, 0, 0);
}

static uint64_t
if_counter(int s, const char *name, int off)
{
	struct { char name[16]; uint8_t data[132]; } r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	// The request size 0x94 is the 16 bytes of name and 132 of data. All ones stands for a failed
	// read.
	if (u_ioctl((uint32_t)s, SIOCGIFDATA, U(&r), 0, 0, 0) < 0)
		return (uint64_t)-1;
	uint64_t v;
	// Copied bytewise because the data array has no 8-byte alignment; off must leave 8 bytes
	// before its end, so 124 is the largest.
	memcpy(&v, r.data + off, 8);
	return v;
}

static uint64_t
if_opackets(int s, const char *name)
{
	struct { char name[16]; uint8_t data[132]; } r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	if (u_ioctl((uint32_t)s, SIOCGIFDATA, U(&r), 0, 0, 0) < 0)
		return (uint64_t)-1;
	uint64_t v;
	memcpy(&v, r.data + 48, 8);
	return v;
}

static int
if_clone(int s, uint32_t cmd, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	// Creating and destroying take the same argument, so the request word alone selects which one
	// happens.
	return u_ioctl((uint32_t)s, cmd, U(&r), 0, 0, 0);
}

static struct sin
sin(uint32_t a, uint16_t port)
{
	// Callers give address and port in host order and the swap happens only here; port 7000,
	// 0x1b58, is stored as 0x581b.
	struct sin s = {16, AF_INET, be16(port), be32(a), {0}};
	return s;
}

static int
add_addr(int s, const char *name, uint32_t a, uint32_t dst, uint32_t mask)
{
	struct aliasreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	r.addr = sin(a, 0);
	// A zero dst leaves that address all zero, length included, for interfaces without a peer; the
	// tun cases pass one.
	if (dst != 0)
		r.dst = sin(dst, 0);
	r.mask = sin(mask, 0);
	return u_ioctl((uint32_t)s, SIOCAIFADDR, U(&r), 0, 0, 0);
}

static int
bpf_attach(int fd, const char *name)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	name16(r.name, name);
	return u_ioctl((uint32_t)fd, BIOCSETIF, U(&r), 0, 0, 0);
}

static int
bpf_setf(int fd, const struct insn *code, uint32_t n)
{
	// n is the number of instructions; a byte count here would make the kernel read past the
	// program.
	struct prog p = {n, U(code)};
	return u_ioctl((uint32_t)fd, BIOCSETF, U(&p), 0, 0, 0);
}

static int
set_int(int fd, uint32_t cmd, int v)
{
	// Passes the address of the parameter, so callers can give a constant. A value the kernel
	// writes back is lost, which is why the buffer size cases call u_ioctl themselves.
	return u_ioctl((uint32_t)fd, cmd, U(&v), 0, 0, 0);
}

static int
send_udp(int s, uint32_t to, uint16_t port, const void *p, uint32_t n)
{
	struct sin d = sin(to, port);
	return u_sendto((uint32_t)s, U(p), n, 0, U(&d), sizeof(d));
}

// A bound port on lo0 takes the test's datagrams, so none draws an
// unreachable message that would be captured too.
enum { SINK = 9999 };

static int
bytes_cmp(const void *a, const void *b, size_t n)
{
	const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
	for (size_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

// The number of the child NAME of the node MIB (n numbers), by query.
static int
child_num(const int *mib, int n, const char *name)
{
	static uint8_t nodes[96 * 32];
	static uint8_t q[96];
	int qmib[8];
	for (int i = 0; i < n; i++)
		qmib[i] = mib[i];
	// The number after the parent's name turns the call into the query for its children. qmib has
	// 8 places, so n may be at most 7.
	qmib[n] = -2;
	memset(q, 0, sizeof(q));
	q[3] = 0x01;	// the node-format version in the flags word
	uint32_t len = sizeof(nodes);
	if (u_sysctl(U(qmib), (uint32_t)n + 1, U(nodes), U(&len), U(q), sizeof(q)) < 0)
		return -1;
	const int l = slen(name);
	// Each record is 96 bytes with the number at offset 4 and the name at 8; a partial record at
	// the end is not looked at.
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *nm = (const char *)nodes + off + 8;
		// Comparing one byte more than the length takes in the terminator, so "tap" does not match
		// a longer name that begins with it.
		if (bytes_cmp(nm, name, (size_t)l + 1) == 0) {
			int v;
			memcpy(&v, nodes + off + 4, 4);
			return v;
		}
	}
	return -1;
}


// The capture device on lo0.
static void
capture_cases(int s, int udp)
{
	// Stays open for the whole function, so every datagram sent below finds a receiver.
	int sink = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	struct sin at = sin(0x7f000001, SINK);
	u_bind((uint32_t)sink, U(&at), sizeof(at), 0, 0, 0);
	int fd = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	line("bpf open", errname(fd));
	int blen = 0;
	u_ioctl((uint32_t)fd, BIOCGBLEN, U(&blen), 0, 0, 0);
	linen("bpf default buffer", blen);
	int v = 10;
	u_ioctl((uint32_t)fd, BIOCSBLEN, U(&v), 0, 0, 0);
	// The request works both ways: v goes in as the size wanted and comes back as the size
	// granted, and that is what is printed.
	linen("bpf buffer 10", v);
	v = 4 << 20;
	u_ioctl((uint32_t)fd, BIOCSBLEN, U(&v), 0, 0, 0);
	linen("bpf buffer 4 MiB", v);
	v = 4096;
	// The size has to be settled before the attach, which fixes it. Reads must then ask for
	// exactly this many bytes, hence the 4096 in all the good reads below.
	u_ioctl((uint32_t)fd, BIOCSBLEN, U(&v), 0, 0, 0);
	line("bpf attach lo", errname(bpf_attach(fd, "lo")));
	line("bpf attach lo0", errname(bpf_attach(fd, "lo0")));
	v = 8192;
	line("bpf buffer after attach", errname(u_ioctl((uint32_t)fd, BIOCSBLEN, U(&v), 0, 0, 0)));
	// Whole packets: a lone return of all ones.
	static const struct insn all[] = {{0x06, 0, 0, 0xffffffffu}};
	line("bpf set filter", errname(bpf_setf(fd, all, 1)));
	// Without this the empty read would sleep, as nothing has been sent yet.
	line("bpf nonblocking", errname(set_int(fd, FIONBIO, 1)));
	line("bpf empty read", errname(u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0)));
	static const char payload[] = "capture through the loopback";
	for (int i = 0; i < 3; i++)
		send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	// Asks for 100 bytes where the buffer has 4096. The refused read takes nothing, so the three
	// packets are still there for the next one.
	line("bpf read of another size", errname(u_read((uint32_t)fd, U(buf), 100, 0, 0, 0)));
	int n = u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	linen("bpf partly filled read", n);
	if (n > 0)
		hexdump("lo0", buf, n);
	// Back to blocking, since the timeout case further down has to sleep in its read.
	set_int(fd, FIONBIO, 0);

	// Snap length 20 through a filter that returns 20.
	static const struct insn snap[] = {{0x06, 0, 0, 20}};
	bpf_setf(fd, snap, 1);
	// Makes a single packet readable at once; otherwise a read waits for a full buffer or a
	// timeout, and the poll below does not wait.
	set_int(fd, BIOCIMMEDIATE, 1);
	send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	struct pollfd p = {fd, POLLIN, 0};
	linen("bpf poll", u_poll(U(&p), 1, 0, 0, 0, 0));
	linen("bpf poll revents", p.revents);
	n = u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	linen("bpf snap read", n);
	if (n > 0)
		hexdump("snap", buf, n);

	// One packet and a 1 s timeout: the read ends after about a second.
	set_int(fd, BIOCIMMEDIATE, 0);
	// A 64-bit count of seconds, low word first, and then the microseconds: 1, 0, 0 is one second.
	uint32_t tv[3] = {1, 0, 0};
	u_ioctl((uint32_t)fd, BIOCSRTIMEOUT, U(tv), 0, 0, 0);
	bpf_setf(fd, all, 1);
	send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	// Taken after the send, so only the wait inside the read is measured.
	int64_t t0 = now_ms();
	n = u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	linen("bpf timeout read", n);
	linen("bpf timeout ms", (int)(now_ms() - t0));
	// Immediate mode: at once.
	set_int(fd, BIOCIMMEDIATE, 1);
	send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	t0 = now_ms();
	n = u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);
	linen("bpf immediate read", n);
	linen("bpf immediate ms", (int)(now_ms() - t0));

	// A filter that returns 0 captures nothing but counts.
	static const struct insn none[] = {{0x06, 0, 0, 0}};
	bpf_setf(fd, none, 1);
	struct bstat st0, st1;
	// The counters run on from the earlier cases, so the result is the difference of two readings.
	u_ioctl((uint32_t)fd, BIOCGSTATS, U(&st0), 0, 0, 0);
	for (int i = 0; i < 4; i++)
		send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	u_ioctl((uint32_t)fd, BIOCGSTATS, U(&st1), 0, 0, 0);
	linen("bpf reject received", (int)(st1.recv - st0.recv));
	linen("bpf reject captured", (int)(st1.capt - st0.capt));
	// kqueue: readable in immediate mode, the data the bytes waiting.
	bpf_setf(fd, all, 1);
	set_int(fd, BIOCIMMEDIATE, 1);
	send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	struct kev k = {(uint32_t)fd, EVFILT_READ, EV_ADD, 0, 0, 0};
	struct kev out;
	// Registers the filter and collects the event in one call; the printed count of 1 says that
	// out was filled in.
	linen("bpf kevent", u_kevent((uint32_t)kq, U(&k), 1, U(&out), 1, U(&zero_ts)));
	linen("bpf kevent data", (int)out.data);
	u_close((uint32_t)kq, 0, 0, 0, 0, 0);
	// Takes the waiting packet so that it does not count in the cases that follow.
	u_read((uint32_t)fd, U(buf), 4096, 0, 0, 0);

	// The peers node: one record per descriptor; ordinary users are refused.
	int bmib[5] = {4, 0, 0, 60, 8};
	bmib[1] = child_num(bmib, 1, "bpf");
	bmib[2] = child_num(bmib, 2, "peers");
	static uint8_t peers[60 * 8];
	uint32_t plen = sizeof(peers);
	line("bpf peers", errname(u_sysctl(U(bmib), 5, U(peers), U(&plen), 0, 0)));
	linen("bpf peers length", (int)plen);
	// The interface name lies at offset 44 of the first record.
	line("bpf peers interface", (const char *)peers + 44);
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// Only the child becomes an ordinary user; the parent needs its privilege for the rest of
		// the run.
		u_setuid(1000, 0, 0, 0, 0, 0);
		uint32_t ulen = sizeof(peers);
		int r = u_sysctl(U(bmib), 5, U(peers), U(&ulen), 0, 0);
		u_exit(r < 0 ? (uint32_t)-r : 0, 0, 0, 0, 0, 0);
	}
	int status = 0;
	u_wait4((uint32_t)pid, U(&status), 0, 0, 0, 0);
	// The exit status is in the second byte: errno 1 arrives as 0x0100 and prints as 1.
	linen("bpf peers user errno", (status >> 8) & 0xff);

	// A full buffer pair drops and counts.
	set_int(fd, BIOCIMMEDIATE, 0);
	u_ioctl((uint32_t)fd, BIOCGSTATS, U(&st0), 0, 0, 0);
	// Nobody reads meanwhile. Each packet is 20 + 8 + 29 = 57 bytes, and with a capture header of
	// at least 18 the 120 records need 9000 bytes or more, past the 8192 of two buffers.
	for (int i = 0; i < 120; i++)
		send_udp(udp, 0x7f000001, SINK, payload, sizeof(payload));
	u_ioctl((uint32_t)fd, BIOCGSTATS, U(&st1), 0, 0, 0);
	linen("bpf full received", (int)(st1.recv - st0.recv));
	linen("bpf full dropped", (int)(st1.drop - st0.drop));

	// Refused programs keep the old one.
	static const struct insn divzero[] = {{0x34, 0, 0, 0}, {0x06, 0, 0, 1}};
	// The constant is checked when the program is set, before any packet runs through it; the
	// valid return at the end does not help.
	line("bpf division by constant 0", errname(bpf_setf(fd, divzero, 2)));
	static const struct insn noret[] = {{0x00, 0, 0, 0}};
	line("bpf last not a return", errname(bpf_setf(fd, noret, 1)));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);

	// Two promiscuous descriptors keep the interface promiscuous until both close.
	int a = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	int b = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	// main creates tap9 before this function and removes it afterwards; the flag tests below need
	// it to exist, since a negative errno has high bits set too.
	bpf_attach(a, "tap9");
	bpf_attach(b, "tap9");
	u_ioctl((uint32_t)a, BIOCPROMISC, 0, 0, 0, 0);
	u_ioctl((uint32_t)b, BIOCPROMISC, 0, 0, 0, 0);
	linen("promisc both", (if_flags(s, "tap9") & IFF_PROMISC) != 0);
	u_close((uint32_t)a, 0, 0, 0, 0, 0);
	linen("promisc one closed", (if_flags(s, "tap9") & IFF_PROMISC) != 0);
	u_close((uint32_t)b, 0, 0, 0, 0, 0);
	linen("promisc both closed", (if_flags(s, "tap9") & IFF_PROMISC) != 0);
}

// Writes a frame to an Ethernet interface through a capture descriptor:
// the stack's output path puts it on the interface's send queue.
static int
send_frame(int bfd, int len, uint8_t mark)
{
	// The mark fills the whole frame before the 14-byte header goes over its start, so every byte
	// from 14 on tells the reader which frame it has. len must lie between 14 and the 1600 bytes
	// of the buffer.
	memset(frame, mark, (size_t)len);
	static const uint8_t hdr[14] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1,
		0x88, 0xb5};
	memcpy(frame, hdr, 14);
	return u_write((uint32_t)bfd, U(frame), (uint32_t)len, 0, 0, 0);
}


static void
tap_cases(int s)
{
	// Each open of this node makes an interface of its own, and the name has to be asked for
	// because the kernel picks the unit.
	int c1 = u_open(U("/dev/tap"), O_RDWR, 0, 0, 0, 0);
	int c2 = u_open(U("/dev/tap"), O_RDWR, 0, 0, 0, 0);
	line("tap clone opens", errname(c1 < 0 ? c1 : c2));
	struct ifreq r1, r2;
	memset(&r1, 0, sizeof(r1));
	memset(&r2, 0, sizeof(r2));
	u_ioctl((uint32_t)c1, TAPGIFNAME, U(&r1), 0, 0, 0);
	u_ioctl((uint32_t)c2, TAPGIFNAME, U(&r2), 0, 0, 0);
	line("tap clone one", r1.name);
	line("tap clone two", r2.name);
	line("tap0 minor busy", errname(u_open(U("/dev/tap0"), O_RDWR, 0, 0, 0, 0)));
	// The descriptor still blocks, so this must run before if_up: it checks that a read on an
	// interface that is down returns an error instead of sleeping.
	line("tap blocking read down", errname(u_read((uint32_t)c1, U(buf), 2000, 0, 0, 0)));
	if_up(s, r1.name);
	set_int(c1, FIONBIO, 1);
	line("tap nonblocking empty", errname(u_read((uint32_t)c1, U(buf), 2000, 0, 0, 0)));
	// Asks for both directions: 4 in the answer means writable only, 5 readable as well.
	struct pollfd p = {c1, POLLIN | POLLOUT, 0};
	u_poll(U(&p), 1, 0, 0, 0, 0);
	linen("tap poll empty", p.revents);

	int bfd = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	bpf_attach(bfd, r1.name);
	// Two frames of different size and mark are queued together, so the reads below can show where
	// one ends and the next begins.
	linen("tap frame 1514 sent", send_frame(bfd, 1514, 0xa1));
	linen("tap frame 60 sent", send_frame(bfd, 60, 0xb2));
	// Starts at -1 so that a failed request cannot pass for an empty queue.
	int fionread = -1;
	u_ioctl((uint32_t)c1, FIONREAD, U(&fionread), 0, 0, 0);
	linen("tap bytes readable", fionread);
	p.revents = 0;
	u_poll(U(&p), 1, 0, 0, 0, 0);
	linen("tap poll queued", p.revents);
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	struct kev k = {(uint32_t)c1, EVFILT_READ, EV_ADD, 0, 0, 0};
	struct kev out;
	linen("tap kevent", u_kevent((uint32_t)kq, U(&k), 1, U(&out), 1, U(&zero_ts)));
	linen("tap kevent data", (int)out.data);
	u_close((uint32_t)kq, 0, 0, 0, 0, 0);
	// One read takes one frame, and what does not fit is dropped. The next read therefore starts
	// at the 60-byte frame; its mark prints as 178, where this one shows 161.
	int n = u_read((uint32_t)c1, U(buf), 100, 0, 0, 0);
	linen("tap read 100 of 1514", n);
	linen("tap read 100 mark", buf[20]);
	n = u_read((uint32_t)c1, U(buf), 2000, 0, 0, 0);
	linen("tap next frame", n);
	linen("tap next frame mark", buf[20]);
	u_close((uint32_t)bfd, 0, 0, 0, 0, 0);

	// The address node: net.link.tap.<name>, numbered by the unit.
	int mib[4] = {4, 18, 0, 0};
	mib[2] = child_num(mib, 2, "tap");
	// Takes a single digit, so the unit must be 0 to 9.
	mib[3] = r1.name[3] - '0';
	// Six pairs of digits and five colons make 17 characters, plus the terminator.
	char addr[18];
	memset(addr, 0, sizeof(addr));
	uint32_t len = sizeof(addr);
	line("tap address read", errname(u_sysctl(U(mib), 4, U(addr), U(&len), 0, 0)));
	linen("tap address length", slen(addr));
	static const char good[] = "0:1:2:3:4:5";
	line("tap address set", errname(u_sysctl(U(mib), 4, 0, 0, U(good), sizeof(good))));
	// The earlier read replaced len with the length it returned, so the full room is set again.
	len = sizeof(addr);
	u_sysctl(U(mib), 4, U(addr), U(&len), 0, 0);
	line("tap address now", addr);
	static const char shortv[] = "0:1:2:3:45";
	line("tap address 10 characters", errname(u_sysctl(U(mib), 4, 0, 0, U(shortv),
	    sizeof(shortv))));

	// The ARP exchange: a request for the tap's address, the kernel's reply.
	add_addr(s, r1.name, 0x0a000501, 0, 0xffffff00);
	// Blocking again; the poll before each read below keeps the loop from sleeping without end.
	set_int(c1, FIONBIO, 0);
	static const uint8_t req[42] = {
		0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06,
		0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
		0x0a, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x05, 0x01};
	hexdump("arp-request", req, sizeof(req));
	line("tap arp request written", errname(u_write((uint32_t)c1, U(req), sizeof(req), 0, 0, 0)));
	struct pollfd pr = {c1, POLLIN, 0};
	// Looks at 20 frames at most and waits up to a second for each, so a missing reply ends the
	// case instead of hanging it.
	for (int i = 0; i < 20; i++) {
		// The reply may trail other frames the stack sends as the address comes up.
		if (u_poll(U(&pr), 1, 1000, 0, 0, 0) <= 0)
			break;
		n = u_read((uint32_t)c1, U(buf), 2000, 0, 0, 0);
		// Bytes 12 and 13 are the Ethernet type, 0x0806 for ARP, and byte 21 is the low half of
		// the operation, 2 for a reply. 42 bytes are the 14 of the header and the 28 of the ARP
		// packet.
		if (n >= 42 && buf[12] == 0x08 && buf[13] == 0x06 && buf[21] == 2) {
			hexdump("arp-reply", buf, n);
			break;
		}
	}

	// A write shorter than an Ethernet header is taken, counted as input
	// and dropped by the Ethernet layer.
	uint64_t in0 = if_counter(s, r1.name, 32);
	line("tap short write", errname(u_write((uint32_t)c1, U(req), 10, 0, 0, 0)));
	linen("tap short write counted", (int)(if_counter(s, r1.name, 32) - in0));

	// Closing a clone destroys its interface.
	u_close((uint32_t)c1, 0, 0, 0, 0, 0);
	// The name was copied into r1 earlier, so it can still be asked for once the descriptor is
	// gone.
	line("tap clone one after close", errname(if_flags(s, r1.name)));
	u_close((uint32_t)c2, 0, 0, 0, 0, 0);
	line("tap clone two after close", errname(if_flags(s, r2.name)));

	// Frames sent while no program has the device open are counted,
	// captured and dropped.
	if_clone(s, SIOCIFCREATE, "tap7");
	if_up(s, "tap7");
	int cap = u_open(U("/dev/bpf"), O_RDWR, 0, 0, 0, 0);
	bpf_attach(cap, "tap7");
	uint64_t before = if_opackets(s, "tap7");
	send_frame(cap, 60, 0xc3);
	struct bstat st;
	u_ioctl((uint32_t)cap, BIOCGSTATS, U(&st), 0, 0, 0);
	linen("tap closed sent counted", (int)(if_opackets(s, "tap7") - before));
	// The descriptor is new, so its count starts at 0 and needs no earlier reading.
	linen("tap closed captured", (int)st.capt);
	u_close((uint32_t)cap, 0, 0, 0, 0, 0);
	if_clone(s, SIOCIFDESTROY, "tap7");
}


// An IPv4 header of 20 bytes and a UDP header before n bytes of payload.
static int
build_udp(uint8_t *p, uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, int n)
{
	// 20 bytes of IPv4 header, 8 of UDP and the payload; p must have room for all of it. The UDP
	// checksum stays 0, which in IPv4 means that none was computed.
	const int total = 28 + n;
	memset(p, 0, 28);
	p[0] = 0x45;
	p[2] = (uint8_t)(total >> 8);
	p[3] = (uint8_t)total;
	p[8] = 64;
	p[9] = 17;
	uint32_t a = be32(src), b = be32(dst);
	memcpy(p + 12, &a, 4);
	memcpy(p + 16, &b, 4);
	// Adds the ten 16-bit words while the checksum field is still 0, folds the carries back in and
	// inverts. The packet tun_cases builds sums to 0x993e, so its checksum is 0x66c1.
	uint32_t sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	sum = ~sum & 0xffff;
	p[10] = (uint8_t)(sum >> 8);
	p[11] = (uint8_t)sum;
	p[20] = (uint8_t)(sport >> 8);
	p[21] = (uint8_t)sport;
	p[22] = (uint8_t)(dport >> 8);
	p[23] = (uint8_t)dport;
	p[24] = (uint8_t)((8 + n) >> 8);
	p[25] = (uint8_t)(8 + n);
	for (int i = 0; i < n; i++)
		p[28 + i] = (uint8_t)('a' + i % 26);
	return total;
}

static void
tun_cases(int s, int udp)
{
	// The open asks the network scope: an ordinary user is refused.
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	// Runs before the parent opens the device, so a refusal comes from the user id and not from
	// the device being busy.
	if (pid == 0) {
		u_setuid(1000, 0, 0, 0, 0, 0);
		int r = u_open(U("/dev/tun0"), O_RDWR, 0, 0, 0, 0);
		u_exit(r < 0 ? (uint32_t)-r : 0, 0, 0, 0, 0, 0);
	}
	int status = 0;
	u_wait4((uint32_t)pid, U(&status), 0, 0, 0, 0);
	linen("tun user open errno", (status >> 8) & 0xff);

	int fd = u_open(U("/dev/tun0"), O_RDWR, 0, 0, 0, 0);
	line("tun open", errname(fd));
	line("tun open again", errname(u_open(U("/dev/tun0"), O_RDWR, 0, 0, 0, 0)));
	// The descriptor blocks at this point, so the case also shows that a tun without an address
	// answers with an error and does not sleep.
	line("tun read before an address", errname(u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0)));
	line("tun address", errname(add_addr(s, "tun0", 0x0a010001, 0x0a010002, 0xffffffff)));
	set_int(fd, FIONBIO, 1);
	line("tun nonblocking empty", errname(u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0)));
	struct pollfd p = {fd, POLLIN | POLLOUT, 0};
	u_poll(U(&p), 1, 0, 0, 0, 0);
	linen("tun poll empty", p.revents);

	// IPv4 out through the interface: plain, then with the family header.
	static const char hello[] = "through the tunnel";
	line("tun udp out", errname(send_udp(udp, 0x0a010002, 7000, hello, sizeof(hello))));
	p.revents = 0;
	u_poll(U(&p), 1, 0, 0, 0, 0);
	linen("tun poll queued", p.revents);
	int kq = u_kqueue(0, 0, 0, 0, 0, 0);
	struct kev k = {(uint32_t)fd, EVFILT_READ, EV_ADD, 0, 0, 0};
	struct kev out;
	linen("tun kevent", u_kevent((uint32_t)kq, U(&k), 1, U(&out), 1, U(&zero_ts)));
	linen("tun kevent data", (int)out.data);
	u_close((uint32_t)kq, 0, 0, 0, 0, 0);
	// 20 + 8 + 19 bytes of text with its terminator make 47; the read with the family header below
	// gets 4 more, 51.
	int n = u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0);
	linen("tun plain read", n);
	if (n > 0)
		hexdump("tun-plain", buf, n);
	line("tun family header on", errname(set_int(fd, TUNSIFHEAD, 1)));
	int v = 0;
	u_ioctl((uint32_t)fd, TUNGIFHEAD, U(&v), 0, 0, 0);
	linen("tun family header bit", v);
	send_udp(udp, 0x0a010002, 7001, hello, sizeof(hello));
	n = u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0);
	linen("tun header read", n);
	if (n > 0)
		hexdump("tun-head", buf, n);

	// IPv4 in: a packet written with the family header reaches a socket.
	int in = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	struct sin here = sin(0x0a010001, 7100);
	line("tun bind", errname(u_bind((uint32_t)in, U(&here), sizeof(here), 0, 0, 0)));
	// The family goes in front of the packet as four bytes in network order, 00 00 00 02.
	uint32_t af = be32(2);
	memcpy(frame, &af, 4);
	// 12 bytes of payload make a packet of 40, so 44 are written with the family word.
	n = build_udp(frame + 4, 0x0a010002, 0x0a010001, 5555, 7100, 12);
	linen("tun write udp", u_write((uint32_t)fd, U(frame), (uint32_t)n + 4, 0, 0, 0));
	struct pollfd pi = {in, POLLIN, 0};
	// Gives the packet up to a second to reach the socket before the receive.
	u_poll(U(&pi), 1, 1000, 0, 0, 0);
	n = u_recvfrom((uint32_t)in, U(buf), 100, 0x80, 0, 0);
	linen("tun udp delivered", n);
	if (n > 0)
		hexdump("tun-in", buf, n);
	u_close((uint32_t)in, 0, 0, 0, 0, 0);

	// The size limit counts the payload after the header.
	memset(frame + 4, 0x45, 1501);
	// 1504 is the 4-byte header and 1500 of payload. The next two writes go one byte over the
	// limit and down to no payload at all.
	linen("tun write 1500", u_write((uint32_t)fd, U(frame), 1504, 0, 0, 0));
	line("tun write 1501", errname(u_write((uint32_t)fd, U(frame), 1505, 0, 0, 0)));
	line("tun write empty", errname(u_write((uint32_t)fd, U(frame), 4, 0, 0, 0)));
	set_int(fd, TUNSIFHEAD, 0);

	// Closing a running interface removes the routes of its addresses.
	line("tun udp before close", errname(send_udp(udp, 0x0a010002, 7002, hello, 4)));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	line("tun udp after close", errname(send_udp(udp, 0x0a010002, 7003, hello, 4)));

	// Destroying the interface wakes a sleeping reader with ENXIO; the
	// device stays usable until it is closed.
	fd = u_open(U("/dev/tun0"), O_RDWR, 0, 0, 0, 0);
	// The address is set again after the reopen, so that the child's read sleeps and does not fail
	// at once.
	add_addr(s, "tun0", 0x0a010001, 0x0a010002, 0xffffffff);
	set_int(fd, FIONBIO, 0);
	pid = u_fork(0, 0, 0, 0, 0, 0);
	// The child sleeps in the read on the inherited descriptor while the parent destroys the
	// interface.
	if (pid == 0) {
		int r = u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0);
		u_exit(r < 0 ? (uint32_t)-r : 0, 0, 0, 0, 0, 0);
	}
	// Time for the child to get into its read; if the interface went first, no sleeper would be
	// woken.
	nap_ms(200);
	line("tun destroy while open", errname(if_clone(s, SIOCIFDESTROY, "tun0")));
	status = 0;
	u_wait4((uint32_t)pid, U(&status), 0, 0, 0, 0);
	linen("tun sleeping reader errno", (status >> 8) & 0xff);
	line("tun read after destroy", errname(u_read((uint32_t)fd, U(buf), 2000, 0, 0, 0)));
	// The child has exited and given up its copy, so this is the last close of the device and the
	// open below starts afresh.
	line("tun close after destroy", errname(u_close((uint32_t)fd, 0, 0, 0, 0, 0)));
	fd = u_open(U("/dev/tun0"), O_RDWR, 0, 0, 0, 0);
	line("tun reopen", errname(fd));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
make_node(const char *path, uint32_t maj, uint32_t min)
{
	int e = u_mknod(U(path), S_IFCHR | 0600, dev(maj, min), 0, 0, 0);
	out_str("mknod ");
	out_str(path);
	out_str(": ");
	out_str(errname(e));
	out_nl();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The nodes live on a tmpfs over /dev: the root is read-only.
	struct { int32_t version; uint32_t nm[2], sm[2], uid, gid, mode; } ta;
	memset(&ta, 0, sizeof(ta));
	ta.version = 1;
	ta.mode = 0755;
	// Must come before the nodes, which would otherwise have to be created on the read-only root.
	line("mount tmpfs", errname(u_mount(U("tmpfs"), U("/dev"), 0, U(&ta), sizeof(ta), 0)));
	make_node("/dev/bpf", 32, 0);
	// This minor is the one that makes a new interface at each open; the node below, with minor 0,
	// stands for unit 0 alone.
	make_node("/dev/tap", 169, 0xfffff);
	make_node("/dev/tap0", 169, 0);
	make_node("/dev/tun0", 33, 0);
	int s = u_socket(AF_INET, SOCK_DGRAM, 0, 0, 0, 0);
	line("lo0 address", errname(add_addr(s, "lo0", 0x7f000001, 0, 0xff000000)));
	// The capture cases send all their datagrams through lo0, so it needs its address and must be
	// up first.
	if_up(s, "lo0");
	if_clone(s, SIOCIFCREATE, "tap9");
	capture_cases(s, s);
	if_clone(s, SIOCIFDESTROY, "tap9");
	tap_cases(s);
	tun_cases(s, s);
	out_str("cap: done\n");
	out_flush();
	// The console's queue drains before the board halts.
	u_ioctl(1, 0x2000745eu, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	for (;;)
		;
}
