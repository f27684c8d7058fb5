// What the IPv4 board programs share: the system calls they use, the
// records and numbers of the socket interface, and "name: answer" output.
#ifndef INET_UTIL_H
#define INET_UTIL_H
#include "lib.h"

// Gives the board programs a small socket interface without system headers: system call
// prototypes, kernel constants and records, byte order helpers, checksums and one-line output.
// Programs build addresses with mk, pass them to the sk_ calls and hand the result to linen, which
// expects errors as negative numbers and names them through errname. sysctl_child_num finds sysctl
// nodes whose numbers are not known beforehand, while if_up and if_addr24 prepare an interface.
// Some helpers keep static buffers, so their results last only until the next call.
int sk_open(const char *, int, int);
int sk_close(int);
int sk_reboot(int, const char *);
int sk_fork(void);
int sk_setuid(int);
int sk_wait4(int, int *, int, void *);
void sk_exit(int) __attribute__((noreturn));
int sk_socket(int, int, int);
int sk_bind(int, const void *, uint32_t);
int sk_connect(int, const void *, uint32_t);
int sk_sendto(int, const void *, uint32_t, int, const void *, uint32_t);
int sk_recvfrom(int, void *, uint32_t, int, void *, uint32_t *);
int sk_setsockopt(int, int, int, const void *, uint32_t);
int sk_getsockopt(int, int, int, void *, uint32_t *);
int sk_getsockname(int, void *, uint32_t *);
int sk_getpeername(int, void *, uint32_t *);
int sk_ioctl(int, uint32_t, void *);
int sk_dup2(int, int);
int sk_mount(const char *, const char *, int, const void *, uint32_t);
int sk_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);


enum { AF_INET = 2, SOCK_DGRAM = 2, SOCK_RAW = 3, IPPROTO_ICMP = 1, IPPROTO_IP = 0,
	IP_HDRINCL = 2, IP_ADD_MEMBERSHIP = 12, SOL_SOCKET = 0xffff, SO_REUSEPORT = 0x200,
	SO_SNDBUF = 0x1001, SO_RCVBUF = 0x1002, O_RDWR = 2, RB_HALT = 8, MNT_UPDATE = 0x10000,
	MSG_DONTWAIT = 0x80, SO_RCVTIMEO = 0x100c };

// Sixteen bytes, 1 + 1 + 2 + 4 + 8, with port and addr in network order. Compare them only with
// values passed through hs and hl.
struct sin { uint8_t len, family; uint16_t port; uint32_t addr; uint8_t zero[8]; };
struct aliasreq { char name[16]; struct sin addr, dst, mask; };
struct ifreq { char name[16]; union { struct sin sin; uint8_t space[128]; } u; };

// Compares as unsigned bytes and returns the first difference, or 0 when n is 0.
__attribute__((unused)) static int
memcmp(const void *a, const void *b, uint32_t n)
{
	const unsigned char *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return x[i] - y[i];
	return 0;
}

// Its own inverse, so it converts both ways on this little-endian machine: 5000 is 0x1388 and
// becomes 0x8813.
__attribute__((unused)) static uint16_t hs(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }
__attribute__((unused)) static uint32_t hl(uint32_t x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

// Takes address and port in host order; callers must not swap them first.
__attribute__((unused)) static struct sin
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

__attribute__((unused)) static const char *
errname(int r)
{
	if (r >= 0)
		return "0";
	switch (-r) {
	case 1: return "EPERM";
	case 13: return "EACCES";
	case 22: return "EINVAL";
	case 35: return "EAGAIN";
	case 40: return "EMSGSIZE";
	case 42: return "ENOPROTOOPT";
	case 48: return "EADDRINUSE";
	case 49: return "EADDRNOTAVAIL";
	case 56: return "EISCONN";
	case 57: return "ENOTCONN";
	case 59: return "ETOOMANYREFS";
	case 61: return "ECONNREFUSED";
	case 39: return "EDESTADDRREQ";
	case 65: return "EHOSTUNREACH";
	default: {
		// Keeps the last two digits of the number, so 6 becomes "errno06". The next unnamed error
		// overwrites the text.
		static char b[8] = "errno";
		b[5] = (char)('0' + (-r / 10) % 10);
		b[6] = (char)('0' + -r % 10);
		return b;
	}
	}
}

__attribute__((unused)) static void
line(const char *name, const char *answer)
{
	out_str(name);
	out_str(": ");
	out_str(answer);
	out_nl();
	// Flushed after every line, so the answers so far are out if a later case hangs.
	out_flush();
}

__attribute__((unused)) static void
linen(const char *name, int v)
{
	out_str(name);
	out_str(": ");
	if (v < 0)
		out_str(errname(v));
	else
		out_dec(v);
	out_nl();
	out_flush();
}

// The Internet checksum, returned in host order, so callers store the high byte first. The words
// 0x0800 and 0x1234 add up to 0x1a34, which gives 0xe5cb; adding that in makes 0xffff, hence 0 for
// an intact message.
__attribute__((unused)) static uint16_t
cksum(const uint8_t *p, int n)
{
	uint32_t s = 0;
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	// An odd last byte counts as the high half of a word padded with zero.
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	// Repeated because folding the carry in can produce another carry.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

// The number of a child node found by name (a CTL_QUERY of the parent).
__attribute__((unused)) static int
sysctl_child_num(const int *mib, uint32_t n, const char *name)
{
	static uint8_t nodes[96 * 64];
	// Room for the parent's components and the query, so n can be at most 7.
	int q[8];
	for (uint32_t i = 0; i < n; i++)
		q[i] = mib[i];
	q[n] = -2;
	// The query names the version of the node records it wants.
	static uint8_t qnode[96];
	memset(qnode, 0, sizeof(qnode));
	qnode[3] = 0x01;
	uint32_t len = sizeof(nodes);
	if (sk_sysctl(q, n + 1, nodes, &len, qnode, sizeof(qnode)) < 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *nm = (const char *)nodes + off + 8;
		uint32_t k = 0;
		while (name[k] && nm[k] == name[k])
			k++;
		// Both strings must end here, so a name that is only the beginning of another does not
		// match.
		if (name[k] == 0 && nm[k] == 0)
			return *(const int *)(nodes + off + 4);
	}
	// A failed query and an unknown name give the same -1.
	return -1;
}

// Interface name up: its flags read, then written back with up set.
__attribute__((unused)) static int
if_up(int s, const char *name)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	for (uint32_t i = 0; name[i] != 0 && i + 1 < sizeof(ifr.name); i++)
		ifr.name[i] = name[i];
	sk_ioctl(s, 0xc0906911u, &ifr);		// get flags
	// Sets the lowest bit and keeps the other flags as they were read.
	ifr.u.space[0] |= 1;
	return sk_ioctl(s, 0x80906910u, &ifr);	// set flags
}

// Address a (host order) on interface name, in a /24.
__attribute__((unused)) static int
if_addr24(int s, const char *name, uint32_t a)
{
	struct aliasreq ar;
	memset(&ar, 0, sizeof(ar));
	// Copies at most 15 characters, so the zeroed field keeps its terminator.
	for (uint32_t i = 0; name[i] != 0 && i + 1 < sizeof(ar.name); i++)
		ar.name[i] = name[i];
	ar.addr = mk(a, 0);
	ar.mask = mk(0xffffff00u, 0);
	ar.mask.family = 0;
	ar.mask.len = 8;
	return sk_ioctl(s, 0x8040691au, &ar);	// add an address
}

#endif
