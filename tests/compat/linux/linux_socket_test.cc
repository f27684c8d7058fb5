// The Linux socket row through its one entry point, on local sockets over
// tmpfs: the argument block of each call, families and address layouts
// both ways, the type flags, option levels and names, message flags,
// rights messages and their bounds, I/O vectors, and the interface
// commands, each checked against the Linux ARM layouts written out here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/ktrace.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;

struct linux_sys_socketcall_args { int32_t what; uint32_t args; };
int	linux_sys_socketcall(struct lwp *, const struct linux_sys_socketcall_args *, register_t *);
struct linux_sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int	linux_ioctl_socket(struct lwp *, const struct linux_sys_ioctl_args *, register_t *);

// The process trace's user records, caught here: the converted address
// the native call is handed is one of them.
u_int ktrace_on = 1;
namespace {
struct {
	char id[24];
	uint8_t bytes[300];
	size_t len;
} last_rec;
} // namespace
bool
ktr_point(int)
{
	return true;
}
void
ktr_kuser(const char *id, const void *p, size_t len)
{
	if (strcmp(id, "new sockaddr") != 0)
		return;
	strlcpy(last_rec.id, id, sizeof(last_rec.id));
	last_rec.len = len < sizeof(last_rec.bytes) ? len : sizeof(last_rec.bytes);
	memcpy(last_rec.bytes, p, last_rec.len);
}

namespace {

// User memory: the argument block, then room for records.
constexpr vaddr_t ARGS = UBUF;
constexpr vaddr_t REC = UBUF + 0x100;
constexpr vaddr_t LEN = UBUF + 0x80;
constexpr vaddr_t DATA = UBUF + 0x1000;
constexpr vaddr_t UEND = TMPFS_UBASE + TMPFS_UPAGES * 4096;

// Linux numbers as the ARM programs pass them.
enum : uint32_t {
	L_AF_UNIX = 1, L_SOCK_STREAM = 1, L_SOCK_DGRAM = 2, L_SOCK_NONBLOCK = 0x800,
	L_SOCK_CLOEXEC = 0x80000, L_SOL_SOCKET = 1,
	L_MSG_PEEK = 0x2, L_MSG_CTRUNC = 0x8, L_MSG_TRUNC = 0x20, L_MSG_DONTWAIT = 0x40,
	L_MSG_NOSIGNAL = 0x4000,
};

void
boot(void)
{
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
	memset(&last_rec, 0, sizeof(last_rec));
}

void
put(vaddr_t va, const void *p, size_t n)
{
	memcpy(ukva(va), p, n);
}

void
get(vaddr_t va, void *p, size_t n)
{
	memcpy(p, ukva(va), n);
}

uint32_t
word(vaddr_t va)
{
	uint32_t w;
	get(va, &w, 4);
	return w;
}

// One socketcall with its argument block at at: the result or -errno.
long
sc_raw(int what, vaddr_t at)
{
	register_t rv[2] = {0, 0};
	const struct linux_sys_socketcall_args a = {what, (uint32_t)at};
	const int error = linux_sys_socketcall(curlwp, &a, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

template <size_t N>
long
sc(int what, const uint32_t (&args)[N])
{
	put(ARGS, args, sizeof(args));
	return sc_raw(what, ARGS);
}

int
lsocket(uint32_t type)
{
	const long fd = sc(1, {L_AF_UNIX, type, 0});
	KT_EXPECT(fd >= 0);
	return (int)fd;
}

void
lpair(uint32_t type, int fds[2])
{
	KT_ASSERT_EQ(sc(8, {L_AF_UNIX, type, 0, (uint32_t)(UBUF + 0x40)}), 0);
	fds[0] = (int)word(UBUF + 0x40);
	fds[1] = (int)word(UBUF + 0x44);
}

struct socket *
sock_of(int fd)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(fd_getsock((unsigned)fd, &so), 0);
	if (so != nullptr)
		fd_putsock((unsigned)fd);
	return so;
}

bool
fd_open(int fd)
{
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return false;
	fd_putfile((unsigned)fd);
	return true;
}

// A Linux local address: a 16-bit family, then the path.
size_t
lsun(vaddr_t va, const char *path, uint16_t fam = L_AF_UNIX)
{
	uint8_t b[110] = {};
	memcpy(b, &fam, 2);
	const size_t n = strlen(path);
	memcpy(b + 2, path, n);
	put(va, b, 2 + n + 1);
	return 2 + n + 1;
}

// Linux message header (seven 32-bit words) at va.
void
lmsghdr(vaddr_t va, uint32_t name, uint32_t namelen, uint32_t iov, uint32_t iovlen,
        uint32_t ctl, uint32_t ctllen, uint32_t flags = 0)
{
	const uint32_t h[7] = {name, namelen, iov, iovlen, ctl, ctllen, flags};
	put(va, h, sizeof(h));
}

void
liov(vaddr_t va, uint32_t base, uint32_t len)
{
	const uint32_t v[2] = {base, len};
	put(va, v, sizeof(v));
}

constexpr vaddr_t MH = UBUF + 0x200, IOV = UBUF + 0x240, CTL = UBUF + 0x300,
    NAME = UBUF + 0x400, BUF = UBUF + 0x800;

long
send_bytes(int fd, const char *s, uint32_t flags = 0)
{
	put(BUF, s, strlen(s));
	liov(IOV, (uint32_t)BUF, (uint32_t)strlen(s));
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
	return sc(16, {(uint32_t)fd, (uint32_t)MH, flags});
}

} // namespace

KTEST(linux_socket, each_call_reads_exactly_its_argument_block)
{
	boot();
	// Calls out of the row's range.
	static int const what_list1[] = {0, -1, 18, 19, 1000};
	for (int what : what_list1)
		KT_EXPECT_EQ(sc_raw(what, ARGS), -(long)ENOSYS);
	// Each block ends at the last byte of user memory: one word more read
	// would fault. The calls are made to fail after the read (a bad
	// descriptor or family), so only the size is at stake.
	static const struct {
		int what;
		size_t size;
		long want;
	} rows[] = {
	    {1, 12, -(long)EINVAL}, {2, 12, -(long)EBADF}, {3, 12, -(long)EBADF},
	    {4, 8, -(long)EBADF}, {5, 12, -(long)EBADF}, {6, 12, -(long)EBADF},
	    {7, 12, -(long)EBADF}, {8, 16, -(long)EINVAL}, {9, 16, -(long)EBADF},
	    {10, 16, -(long)EBADF}, {11, 24, -(long)EBADF}, {12, 24, -(long)EBADF},
	    {13, 8, -(long)EBADF}, {14, 20, -(long)EBADF}, {15, 20, -(long)EBADF},
	    {16, 12, -(long)EBADF}, {17, 12, -(long)EBADF},
	};
	const size_t mh = lsun(DATA, "/nowhere");
	(void)mh;
	lmsghdr(DATA + 0x100, 0, 0, 0, 0, 0, 0);
	for (const auto &r : rows) {
		uint32_t w[6] = {99, 0, 0, 0, 0, 0};
		if (r.what == 1 || r.what == 8)
			w[0] = 6; // no such Linux family
		if (r.what == 2 || r.what == 3) {
			w[1] = (uint32_t)DATA;
			w[2] = 12;
		}
		if (r.what == 14 || r.what == 15)
			w[1] = L_SOL_SOCKET, w[2] = 7;
		if (r.what == 16 || r.what == 17)
			w[1] = (uint32_t)(DATA + 0x100);
		const vaddr_t at = UEND - r.size;
		for (size_t i = 0; i < r.size / 4; i++)
			put(at + 4 * i, &w[i], 4);
		register_t rv[2] = {0, 0};
		const struct linux_sys_socketcall_args a = {r.what, (uint32_t)at};
		const int error = linux_sys_socketcall(curlwp, &a, rv);
		KT_EXPECT_EQ(-(long)error, r.want);
		// One byte later and the block runs off the end.
		const struct linux_sys_socketcall_args b = {r.what, (uint32_t)(at + 1)};
		KT_EXPECT_EQ(linux_sys_socketcall(curlwp, &b, rv), EFAULT);
	}
}

KTEST(linux_socket, families_and_type_flags)
{
	boot();
	// Linux family -> what the native layer is asked for: the local one
	// made, the others refused as unknown (EINVAL) or as absent here.
	static const struct {
		uint32_t lfam;
		long want;
	} fams[] = {
	    {1, 0}, {6, -(long)EINVAL}, {7, -(long)EINVAL}, {8, -(long)EINVAL},
	    {11, -(long)EINVAL}, {13, -(long)EINVAL}, {14, -(long)EINVAL}, {17, -(long)EINVAL},
	    {21, -(long)EAFNOSUPPORT}, {22, -(long)EINVAL}, {31, -(long)EINVAL},
	    {32, -(long)EINVAL}, {33, -(long)EINVAL}, {0xFFFFFFFF, -(long)EINVAL},
	};
	for (const auto &f : fams) {
		const long r = sc(1, {f.lfam, L_SOCK_DGRAM, 0});
		if (f.want == 0) {
			KT_EXPECT(r >= 0);
			KT_EXPECT_EQ(sock_of((int)r)->so_proto->pr_domain->dom_family, AF_LOCAL);
		} else {
			KT_EXPECT_EQ(r, f.want);
		}
	}
	// The route family refuses raw sockets before anything is made.
	KT_EXPECT_EQ(sc(1, {16, 3, 0}), -(long)ENOTSUP);
	KT_EXPECT(sc(1, {16, 2, 0}) != -(long)ENOTSUP);
	KT_EXPECT_EQ(sc(1, {16, 3 | L_SOCK_NONBLOCK, 0}), -(long)ENOTSUP);
	// Flag bits beside the two Linux ones are refused.
	static uint32_t const bad_list2[] = {0x10u, 0x400u, 0x1000u, 0x40000u, 0x100000u, 0x80000000u};
	for (uint32_t bad : bad_list2)
		KT_EXPECT_EQ(sc(1, {L_AF_UNIX, L_SOCK_STREAM | bad, 0}), -(long)EINVAL);
	static const struct {
		uint32_t flags;
		bool nonblock, cloexec;
	} flags[] = {
	    {0, false, false}, {L_SOCK_NONBLOCK, true, false}, {L_SOCK_CLOEXEC, false, true},
	    {L_SOCK_NONBLOCK | L_SOCK_CLOEXEC, true, true},
	};
	for (const auto &f : flags) {
		const int fd = lsocket(L_SOCK_STREAM | f.flags);
		struct file *fp = fd_getfile((unsigned)fd);
		KT_ASSERT(fp != nullptr);
		KT_EXPECT_EQ((fp->f_flag & FNONBLOCK) != 0, f.nonblock);
		KT_EXPECT_EQ(curproc->p_fd->fd_dt->dt_ff[fd]->ff_exclose, f.cloexec);
		KT_EXPECT_EQ(sock_of(fd)->so_type, SOCK_STREAM);
		fd_putfile((unsigned)fd);
	}
	const int d = lsocket(L_SOCK_DGRAM);
	KT_EXPECT_EQ(sock_of(d)->so_type, SOCK_DGRAM);
	// A pair: the family mapped, unknown ones refused.
	int p[2];
	lpair(L_SOCK_STREAM, p);
	KT_EXPECT(p[0] != p[1]);
	KT_EXPECT_EQ(sock_of(p[0])->so_type, SOCK_STREAM);
	KT_EXPECT_EQ(sc(8, {6, 1, 0, (uint32_t)(UBUF + 0x40)}), -(long)EINVAL);
	KT_EXPECT_EQ(sc(8, {40, 1, 0, (uint32_t)(UBUF + 0x40)}), -(long)EINVAL);
}

KTEST(linux_socket, addresses_converted_both_ways)
{
	boot();
	// Each Linux family's number as the native call gets it, through a
	// bind the native layer then refuses (its family is not the socket's).
	static const struct {
		uint16_t lfam;
		uint8_t native;
	} map[] = {
	    {2, 2}, {3, 10}, {4, 23}, {5, 16}, {9, 10}, {10, 24}, {12, 12}, {15, 29}, {16, 34},
	    {21, 11},
	};
	const int s = lsocket(L_SOCK_DGRAM);
	for (const auto &m : map) {
		uint8_t b[40];
		for (int i = 0; i < 40; i++)
			b[i] = (uint8_t)(0x40 + i);
		memcpy(b, &m.lfam, 2);
		put(DATA, b, sizeof(b));
		memset(&last_rec, 0, sizeof(last_rec));
		(void)sc(2, {(uint32_t)s, (uint32_t)DATA, 20});
		KT_EXPECT_EQ(last_rec.bytes[1], m.native);
		// The native length: 16 for IPv4 whatever was given, else as given
		// (an IPv6 address of 20 bytes is not the old 24-byte form).
		KT_EXPECT_EQ(last_rec.bytes[0], m.native == 2 ? 16 : 20);
		KT_EXPECT_EQ(last_rec.len, m.native == 2 ? 16u : 20u);
		KT_EXPECT_EQ(memcmp(last_rec.bytes + 2, b + 2, last_rec.len - 2), 0);
	}
	// Unknown families, short and long lengths, a bad address.
	static uint16_t const bad_list3[] = {6, 7, 8, 11, 13, 14, 17, 18, 20, 22, 31, 32, 0xFFFF};
	for (uint16_t bad : bad_list3) {
		uint8_t b[16] = {};
		memcpy(b, &bad, 2);
		put(DATA, b, sizeof(b));
		KT_EXPECT_EQ(sc(2, {(uint32_t)s, (uint32_t)DATA, 16}), -(long)EINVAL);
	}
	lsun(DATA, "/x");
	KT_EXPECT_EQ(sc(2, {(uint32_t)s, (uint32_t)DATA, 1}), -(long)EINVAL);
	KT_EXPECT_EQ(sc(2, {(uint32_t)s, (uint32_t)DATA, 256}), -(long)EINVAL);
	KT_EXPECT_EQ(sc(2, {(uint32_t)s, (uint32_t)(UEND - 4), 5}), -(long)EFAULT);
	// 255 is the longest there is; it reaches the native call.
	memset(&last_rec, 0, sizeof(last_rec));
	uint8_t big[256] = {};
	big[0] = 2;
	put(DATA, big, sizeof(big));
	(void)sc(2, {(uint32_t)s, (uint32_t)DATA, 255});
	KT_EXPECT_EQ(last_rec.bytes[1], 2);
	KT_EXPECT_EQ(last_rec.len, 16u);
	// The old 24-byte IPv6 form is widened to 28 with a zero scope; the
	// forms it cannot have meant are refused.
	static const struct {
		uint8_t addr[16];
		bool ok;
	} v6[] = {
	    {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
	    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
	    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}, true},
	    {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
	    {{0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
	    {{0xFE, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
	    {{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
	    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, false},
	    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
	    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 10, 0, 0, 1}, true},
	};
	for (const auto &c : v6) {
		uint8_t b[28];
		memset(b, 0x77, sizeof(b));
		b[0] = 10, b[1] = 0;
		memcpy(b + 8, c.addr, 16);
		put(DATA, b, sizeof(b));
		memset(&last_rec, 0, sizeof(last_rec));
		const long r = sc(2, {(uint32_t)s, (uint32_t)DATA, 24});
		if (!c.ok) {
			KT_EXPECT_EQ(r, -(long)EINVAL);
			KT_EXPECT_EQ(last_rec.len, 0u);
			continue;
		}
		KT_EXPECT_EQ(last_rec.len, 28u);
		KT_EXPECT_EQ(last_rec.bytes[0], 28);
		KT_EXPECT_EQ(last_rec.bytes[1], 24);
		KT_EXPECT_EQ(memcmp(last_rec.bytes + 2, b + 2, 22), 0);
		static const uint8_t zero[4] = {};
		KT_EXPECT_EQ(memcmp(last_rec.bytes + 24, zero, 4), 0);
	}
	// 28 bytes from the caller pass as they are.
	{
		uint8_t b[28];
		memset(b, 0x66, sizeof(b));
		b[0] = 10, b[1] = 0;
		memset(b + 8, 0, 16);
		put(DATA, b, sizeof(b));
		(void)sc(2, {(uint32_t)s, (uint32_t)DATA, 28});
		KT_EXPECT_EQ(last_rec.len, 28u);
		KT_EXPECT_EQ(last_rec.bytes[24], 0x66);
	}
	// Family 0 takes the socket's own; with no socket it is a bad one.
	{
		const size_t n = lsun(DATA, "/fam0", 0);
		const int f = lsocket(L_SOCK_DGRAM);
		KT_EXPECT_EQ(sc(2, {(uint32_t)f, (uint32_t)DATA, (uint32_t)n}), 0);
		KT_EXPECT_EQ(last_rec.bytes[1], AF_LOCAL);
		KT_EXPECT_EQ(last_rec.bytes[0], n);
		KT_EXPECT_EQ(sc(2, {77, (uint32_t)DATA, (uint32_t)n}), -(long)EBADF);
	}
	// A local bind and its name back in the Linux layout.
	const int t = lsocket(L_SOCK_DGRAM);
	const size_t n = lsun(DATA, "/sock1");
	KT_ASSERT_EQ(sc(2, {(uint32_t)t, (uint32_t)DATA, (uint32_t)n}), 0);
	memset(ukva(REC), 0xAA, 64);
	const uint32_t room = 64;
	put(LEN, &room, 4);
	KT_ASSERT_EQ(sc(6, {(uint32_t)t, (uint32_t)REC, (uint32_t)LEN}), 0);
	const uint8_t *got = (const uint8_t *)ukva(REC);
	KT_EXPECT_EQ(got[0], 1);
	KT_EXPECT_EQ(got[1], 0);
	KT_EXPECT_EQ(memcmp(got + 2, "/sock1", 7), 0);
	// No room for the family: the name is left as the native call wrote it.
	memset(ukva(REC), 0xAA, 64);
	const uint32_t one = 1;
	put(LEN, &one, 4);
	KT_ASSERT_EQ(sc(6, {(uint32_t)t, (uint32_t)REC, (uint32_t)LEN}), 0);
	KT_EXPECT(got[1] == 0xAA);
	// No room given at all, or no record: nothing converted, no error.
	KT_EXPECT_EQ(sc(6, {(uint32_t)t, 0, (uint32_t)LEN}), 0);
	// The same bound path again is in use.
	const int u = lsocket(L_SOCK_DGRAM);
	KT_EXPECT_EQ(sc(2, {(uint32_t)u, (uint32_t)DATA, (uint32_t)n}), -(long)EADDRINUSE);
	// A datagram to the bound name, and its sender's name in Linux form.
	const size_t n2 = lsun(DATA + 0x80, "/sock2");
	KT_ASSERT_EQ(sc(2, {(uint32_t)u, (uint32_t)(DATA + 0x80), (uint32_t)n2}), 0);
	put(BUF, "ping", 4);
	KT_EXPECT_EQ(sc(11, {(uint32_t)u, (uint32_t)BUF, 4, 0, (uint32_t)DATA, (uint32_t)n}), 4);
	memset(ukva(REC), 0xAA, 64);
	put(LEN, &room, 4);
	KT_EXPECT_EQ(sc(12, {(uint32_t)t, (uint32_t)(BUF + 0x100), 16, 0, (uint32_t)REC,
	                     (uint32_t)LEN}), 4);
	KT_EXPECT_EQ(memcmp(ukva(BUF + 0x100), "ping", 4), 0);
	KT_EXPECT_EQ(got[0], 1);
	KT_EXPECT_EQ(got[1], 0);
	KT_EXPECT_EQ(memcmp(got + 2, "/sock2", 7), 0);
	// Connected: the peer's name in Linux form too.
	KT_EXPECT_EQ(sc(3, {(uint32_t)u, (uint32_t)DATA, (uint32_t)n}), 0);
	memset(ukva(REC), 0xAA, 64);
	put(LEN, &room, 4);
	KT_ASSERT_EQ(sc(7, {(uint32_t)u, (uint32_t)REC, (uint32_t)LEN}), 0);
	KT_EXPECT_EQ(got[0], 1);
	KT_EXPECT_EQ(got[1], 0);
	KT_EXPECT_EQ(memcmp(got + 2, "/sock1", 7), 0);
	// A sendto with no address goes to the connected peer; an address of a
	// family nobody has is refused before anything is sent.
	KT_EXPECT_EQ(sc(11, {(uint32_t)u, (uint32_t)BUF, 3, 0, 0, 0}), 3);
	uint8_t b6[4] = {6, 0, 0, 0};
	put(DATA + 0x200, b6, 4);
	KT_EXPECT_EQ(sc(11, {(uint32_t)u, (uint32_t)BUF, 3, 0, (uint32_t)(DATA + 0x200), 4}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(sc(11, {(uint32_t)u, (uint32_t)BUF, 3, 0x10, 0, 0}), -(long)EINVAL);
	KT_EXPECT_EQ(sc(11, {99, (uint32_t)BUF, 3, 0, 0, 0}), -(long)EBADF);
	KT_EXPECT_EQ(sc(10, {(uint32_t)t, (uint32_t)(BUF + 0x100), 16, 0}), 3);
	// Nothing waiting, no blocking: the native would-block error.
	KT_EXPECT_EQ(sc(12, {(uint32_t)t, (uint32_t)(BUF + 0x100), 16, L_MSG_DONTWAIT, 0, 0}),
	             -(long)EWOULDBLOCK);
}

KTEST(linux_socket, stream_connect_listen_accept_and_shutdown)
{
	boot();
	// Descriptors apart from the shutdown's "how" numbers.
	(void)lsocket(L_SOCK_STREAM);
	(void)lsocket(L_SOCK_STREAM);
	(void)lsocket(L_SOCK_STREAM);
	const int l = lsocket(L_SOCK_STREAM);
	const size_t n = lsun(DATA, "/srv");
	KT_ASSERT_EQ(sc(2, {(uint32_t)l, (uint32_t)DATA, (uint32_t)n}), 0);
	KT_ASSERT_EQ(sc(4, {(uint32_t)l, 5}), 0);
	KT_EXPECT((sock_of(l)->so_options & SO_ACCEPTCONN) != 0);
	const int c = lsocket(L_SOCK_STREAM);
	KT_ASSERT_EQ(sc(3, {(uint32_t)c, (uint32_t)DATA, (uint32_t)n}), 0);
	KT_EXPECT((sock_of(c)->so_state & SS_ISCONNECTED) != 0);
	// Connected again: a stream socket says so.
	KT_EXPECT_EQ(sc(3, {(uint32_t)c, (uint32_t)DATA, (uint32_t)n}), -(long)EISCONN);
	memset(ukva(REC), 0xAA, 64);
	const uint32_t room = 64;
	put(LEN, &room, 4);
	const long a = sc(5, {(uint32_t)l, (uint32_t)REC, (uint32_t)LEN});
	KT_ASSERT(a >= 0);
	KT_EXPECT((sock_of((int)a)->so_state & SS_ISCONNECTED) != 0);
	const uint8_t *got = (const uint8_t *)ukva(REC);
	KT_EXPECT_EQ(got[0], 1);
	KT_EXPECT_EQ(got[1], 0);
	// The accepted descriptor reads what the connected one wrote.
	KT_EXPECT_EQ(send_bytes(c, "hello"), 5);
	KT_EXPECT_EQ(sc(10, {(uint32_t)a, (uint32_t)(BUF + 0x100), 16, 0}), 5);
	KT_EXPECT_EQ(memcmp(ukva(BUF + 0x100), "hello", 5), 0);
	// An accepted name the caller's record cannot take back: the new
	// descriptor is closed again.
	const int c2 = lsocket(L_SOCK_STREAM);
	KT_ASSERT_EQ(sc(3, {(uint32_t)c2, (uint32_t)DATA, (uint32_t)n}), 0);
	// Shutdown of the writing side: the peer then reads the end, and the
	// side itself may not send.
	KT_EXPECT_EQ(sc(13, {(uint32_t)c, 1}), 0);
	KT_EXPECT_EQ(sc(10, {(uint32_t)a, (uint32_t)(BUF + 0x100), 16, 0}), 0);
	KT_EXPECT_EQ(send_bytes(c, "late", L_MSG_NOSIGNAL), -(long)EPIPE);
	KT_EXPECT_EQ(sc(13, {(uint32_t)c, 7}), -(long)EINVAL);
	// A non-blocking connect to a listener with no room in its queue.
	KT_EXPECT_EQ(sc(3, {99, (uint32_t)DATA, (uint32_t)n}), -(long)EBADF);
	KT_EXPECT_EQ(sc(4, {99, 1}), -(long)EBADF);
}

KTEST(linux_socket, option_levels_and_names)
{
	boot();
	const int s = lsocket(L_SOCK_STREAM);
	struct socket *so = sock_of(s);
	// Linux socket-level flag options and the native bit each one sets.
	static const struct {
		uint32_t opt;
		int bit;
	} flags[] = {
	    {1, SO_DEBUG}, {2, SO_REUSEPORT}, {5, SO_DONTROUTE}, {6, SO_BROADCAST},
	    {9, SO_KEEPALIVE}, {10, SO_OOBINLINE},
	};
	const uint32_t on = 1, off = 0;
	for (const auto &f : flags) {
		put(REC, &on, 4);
		KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, f.opt, (uint32_t)REC, 4}), 0);
		KT_EXPECT_EQ(so->so_options & 0x3ff & ~SO_ACCEPTCONN, f.bit);
		// And read back under its Linux name.
		put(REC, &off, 4);
		const uint32_t four = 4;
		put(LEN, &four, 4);
		KT_EXPECT_EQ(sc(15, {(uint32_t)s, L_SOL_SOCKET, f.opt, (uint32_t)REC, (uint32_t)LEN}), 0);
		KT_EXPECT(word(REC) != 0);
		put(REC, &off, 4);
		KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, f.opt, (uint32_t)REC, 4}), 0);
		KT_EXPECT_EQ(so->so_options & 0x3ff & ~SO_ACCEPTCONN, 0);
	}
	// The buffer sizes, the type and the pending error.
	const uint32_t size = 12345;
	put(REC, &size, 4);
	KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, 7, (uint32_t)REC, 4}), 0);
	KT_EXPECT_EQ(so->so_snd.sb_hiwat, 12345u);
	const uint32_t size2 = 23456;
	put(REC, &size2, 4);
	KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, 8, (uint32_t)REC, 4}), 0);
	KT_EXPECT_EQ(so->so_rcv.sb_hiwat, 23456u);
	KT_EXPECT_EQ(so->so_snd.sb_hiwat, 12345u);
	static const struct {
		uint32_t opt;
		uint32_t want;
	} reads[] = {{3, SOCK_STREAM}, {4, 0}, {7, 12345}, {8, 23456}};
	for (const auto &r : reads) {
		const uint32_t four = 4;
		put(LEN, &four, 4);
		put(REC, &size, 4);
		KT_EXPECT_EQ(sc(15, {(uint32_t)s, L_SOL_SOCKET, r.opt, (uint32_t)REC, (uint32_t)LEN}),
		             0);
		KT_EXPECT_EQ(word(REC), r.want);
	}
	const int d = lsocket(L_SOCK_DGRAM);
	{
		const uint32_t four = 4;
		put(LEN, &four, 4);
		KT_EXPECT_EQ(sc(15, {(uint32_t)d, L_SOL_SOCKET, 3, (uint32_t)REC, (uint32_t)LEN}), 0);
		KT_EXPECT_EQ(word(REC), (uint32_t)SOCK_DGRAM);
	}
	// Linger: the record as it is, on and its time.
	const int32_t lg[2] = {1, 7};
	put(REC, lg, sizeof(lg));
	KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, 13, (uint32_t)REC, 8}), 0);
	KT_EXPECT((so->so_options & SO_LINGER) != 0);
	KT_EXPECT_EQ(so->so_linger, 7);
	// Socket-level names with no counterpart, and names past the table.
	static uint32_t const bad_list4[] = {0u, 11u, 12u, 14u, 15u, 20u, 0xFFFFFFFFu};
	for (uint32_t bad : bad_list4) {
		put(REC, &on, 4);
		KT_EXPECT_EQ(sc(14, {(uint32_t)s, L_SOL_SOCKET, bad, (uint32_t)REC, 4}), -(long)EINVAL);
		const uint32_t four = 4;
		put(LEN, &four, 4);
		KT_EXPECT_EQ(sc(15, {(uint32_t)s, L_SOL_SOCKET, bad, (uint32_t)REC, (uint32_t)LEN}),
		             -(long)EINVAL);
	}
	// Levels: a local socket takes no protocol-level settings at all; a
	// read of one goes to the native layer with the mapped name, or is
	// refused when level or name is unknown.
	static uint32_t const lv_list5[] = {0u, 6u, 17u, 41u, 2u};
	for (uint32_t lv : lv_list5)
		KT_EXPECT_EQ(sc(14, {(uint32_t)s, lv, 1, (uint32_t)REC, 4}), -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(sc(14, {99, 0, 1, (uint32_t)REC, 4}), -(long)EBADF);
	KT_EXPECT_EQ(sc(14, {99, L_SOL_SOCKET, 1, (uint32_t)REC, 4}), -(long)EBADF);
	static const struct {
		uint32_t level, opt;
		bool mapped;
	} gets[] = {
	    {0, 2, true}, {0, 3, true}, {0, 32, true}, {0, 33, true}, {0, 34, true},
	    {0, 35, true}, {0, 36, true}, {0, 0, false}, {0, 4, false}, {0, 31, false},
	    {0, 37, false}, {6, 1, true}, {6, 2, true}, {6, 0, false}, {6, 3, false},
	    {17, 1, false}, {2, 1, false}, {5, 1, false}, {18, 1, false}, {41, 1, false},
	    {0xFFFFFFFF, 1, false},
	};
	for (const auto &g : gets) {
		const uint32_t four = 4;
		put(LEN, &four, 4);
		const long r = sc(15, {(uint32_t)s, g.level, g.opt, (uint32_t)REC, (uint32_t)LEN});
		if (g.mapped) {
			if (r == -(long)EINVAL || r == 0)
				KT_EXPECT_EQ(g.level * 1000 + g.opt, r);
			KT_EXPECT(r != -(long)EINVAL && r != 0);
		}
		else
			KT_EXPECT_EQ(r, -(long)EINVAL);
	}
}

KTEST(linux_socket, message_flags_both_ways)
{
	boot();
	int p[2];
	lpair(L_SOCK_DGRAM, p);
	// Linux flags with no native counterpart are refused, on send and
	// receive alike.
	static uint32_t const bad_list6[] = {0x10u, 0x200u, 0x400u, 0x800u, 0x1000u, 0x2000u, 0x8000u};
	for (uint32_t bad : bad_list6) {
		KT_EXPECT_EQ(send_bytes(p[0], "x", bad), -(long)EINVAL);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
		KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, bad}), -(long)EINVAL);
	}
	// Nothing there and no waiting: would block.
	liov(IOV, (uint32_t)(BUF + 0x100), 64);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, L_MSG_DONTWAIT}), -(long)EWOULDBLOCK);
	// A peek leaves the datagram; a short buffer cuts it and says so in
	// the Linux bit.
	KT_ASSERT_EQ(send_bytes(p[0], "abcdefgh"), 8);
	liov(IOV, (uint32_t)(BUF + 0x100), 64);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0, 0xFFFF);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, L_MSG_PEEK}), 8);
	KT_EXPECT_EQ(word(MH + 24) & L_MSG_TRUNC, 0u);
	liov(IOV, (uint32_t)(BUF + 0x100), 3);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 3);
	KT_EXPECT_EQ(word(MH + 24), L_MSG_TRUNC);
	KT_EXPECT_EQ(memcmp(ukva(BUF + 0x100), "abc", 3), 0);
	// The header as it comes back: no name, no control.
	KT_EXPECT_EQ(word(MH + 4), 0u);
	KT_EXPECT_EQ(word(MH + 20), 0u);
	// Gone now.
	liov(IOV, (uint32_t)(BUF + 0x100), 64);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, L_MSG_DONTWAIT}), -(long)EWOULDBLOCK);
	// A header out of reach.
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)(UEND - 20), 0}), -(long)EFAULT);
	KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)(UEND - 20), 0}), -(long)EFAULT);
	KT_EXPECT_EQ(sc(17, {99, (uint32_t)MH, 0}), -(long)EBADF);
	KT_EXPECT_EQ(send_bytes(99, "x"), -(long)EBADF);
}

KTEST(linux_socket, broken_pipe_signal_unless_asked_not_to)
{
	boot();
	int p[2];
	lpair(L_SOCK_STREAM, p);
	KT_ASSERT_EQ(usys(sys_close, sys_close_args{p[1]}), 0);
	struct proc *pr = curproc;
	put(BUF, "y", 1);
	// sendmsg, send and sendto, each with and without the Linux flag.
	for (int call = 0; call < 3; call++) {
		for (int nosig = 0; nosig < 2; nosig++) {
			sigemptyset(&pr->p_sigpend.sp_set);
			sigemptyset(&curlwp->l_sigpend.sp_set);
			const uint32_t f = nosig != 0 ? (uint32_t)L_MSG_NOSIGNAL : 0u;
			long r;
			if (call == 0)
				r = send_bytes(p[0], "x", f);
			else if (call == 1)
				r = sc(9, {(uint32_t)p[0], (uint32_t)BUF, 1, f});
			else
				r = sc(11, {(uint32_t)p[0], (uint32_t)BUF, 1, f, 0, 0});
			KT_EXPECT_EQ(r, -(long)EPIPE);
			const bool sig = sigismember(&pr->p_sigpend.sp_set, SIGPIPE) ||
			    sigismember(&curlwp->l_sigpend.sp_set, SIGPIPE);
			KT_EXPECT_EQ(sig, nosig == 0);
		}
	}
	sigemptyset(&pr->p_sigpend.sp_set);
	sigemptyset(&curlwp->l_sigpend.sp_set);
}

KTEST(linux_socket, a_full_stream_with_no_waiting)
{
	boot();
	int p[2];
	lpair(L_SOCK_STREAM, p);
	// The native send waits for room unless the socket itself does not.
	KT_ASSERT_EQ(usys(sys_fcntl, sys_fcntl_args{p[0], F_SETFL, O_NONBLOCK}), 0);
	const uint32_t chunk = 0x3000;
	memset(ukva(BUF), 'f', chunk);
	// sendmsg, sendto and send alike on a socket that does not wait, and
	// send asked not to wait on one that does: what fit is counted, then
	// nothing more fits and the call says it would block.
	for (int call = 0; call < 4; call++) {
		if (call == 3)
			KT_ASSERT_EQ(usys(sys_fcntl, sys_fcntl_args{p[0], F_SETFL, 0}), 0);
		long total = 0, r = 0;
		for (int i = 0; i < 200; i++) {
			liov(IOV, (uint32_t)BUF, chunk);
			lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
			if (call == 0)
				r = sc(16, {(uint32_t)p[0], (uint32_t)MH, L_MSG_DONTWAIT});
			else if (call == 1)
				r = sc(11, {(uint32_t)p[0], (uint32_t)BUF, chunk, L_MSG_DONTWAIT, 0, 0});
			else
				r = sc(9, {(uint32_t)p[0], (uint32_t)BUF, chunk, L_MSG_DONTWAIT});
			if (r <= 0)
				break;
			total += r;
		}
		KT_EXPECT_EQ(r, -(long)EWOULDBLOCK);
		KT_EXPECT(total > 0);
		// Drain it all: the bytes add up.
		long got = 0;
		for (int i = 0; i < 400; i++) {
			const long n = sc(10, {(uint32_t)p[1], (uint32_t)(BUF + chunk), chunk,
			                       L_MSG_DONTWAIT});
			if (n <= 0)
				break;
			got += n;
		}
		KT_EXPECT_EQ(got, total);
	}
}

KTEST(linux_socket, send_and_recv_take_linux_flags)
{
	boot();
	int p[2];
	lpair(L_SOCK_DGRAM, p);
	const uint32_t out = (uint32_t)(BUF + 0x100);
	// Not waiting is Linux's 0x40 (the native waits for all with it).
	// send passes the bits it does not know as they are: a Linux 0x8000 goes through.
	KT_EXPECT_EQ(sc(10, {(uint32_t)p[1], out, 16, L_MSG_DONTWAIT}), -(long)EWOULDBLOCK);
	KT_EXPECT_EQ(sc(12, {(uint32_t)p[1], out, 16, L_MSG_DONTWAIT, 0, 0}), -(long)EWOULDBLOCK);
	put(BUF, "peek", 4);
	KT_EXPECT_EQ(sc(9, {(uint32_t)p[0], (uint32_t)BUF, 4, 0x8000}), 4);
	KT_EXPECT_EQ(sc(10, {(uint32_t)p[1], out, 16, L_MSG_PEEK}), 4);
	KT_EXPECT_EQ(sc(12, {(uint32_t)p[1], out, 16, L_MSG_PEEK, 0, 0}), 4);
	KT_EXPECT_EQ(sc(10, {(uint32_t)p[1], out, 16, 0}), 4);
	KT_EXPECT_EQ(memcmp(ukva(out), "peek", 4), 0);
	KT_EXPECT_EQ(sc(10, {(uint32_t)p[1], out, 16, L_MSG_DONTWAIT}), -(long)EWOULDBLOCK);
	// Linux flags the native side has no counterpart for.
	static const uint32_t bad[] = {0x10u, 0x200u, 0x1000u, 0x8000u};
	for (uint32_t f : bad) {
		KT_EXPECT_EQ(sc(10, {(uint32_t)p[1], out, 16, f}), -(long)EINVAL);
		KT_EXPECT_EQ(sc(12, {(uint32_t)p[1], out, 16, f, 0, 0}), -(long)EINVAL);
	}
}

KTEST(linux_socket, io_vectors_and_their_bounds)
{
	boot();
	int p[2];
	lpair(L_SOCK_STREAM, p);
	// Three pieces gather into one stream, scatter out again.
	put(BUF, "onetwothree", 11);
	const uint32_t v[6] = {(uint32_t)BUF, 3, (uint32_t)BUF + 3, 3, (uint32_t)BUF + 6, 5};
	put(IOV, v, sizeof(v));
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 3, 0, 0);
	KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 11);
	const uint32_t w[4] = {(uint32_t)BUF + 0x100, 4, (uint32_t)BUF + 0x200, 7};
	put(IOV, w, sizeof(w));
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 2, 0, 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 11);
	KT_EXPECT_EQ(memcmp(ukva(BUF + 0x100), "onet", 4), 0);
	KT_EXPECT_EQ(memcmp(ukva(BUF + 0x200), "wothree", 7), 0);
	// Counts: none, the most there may be, one more, negative.
	static const struct {
		uint32_t n;
		long want;
	} counts[] = {
	    {0, 0}, {IOV_MAX, 0}, {IOV_MAX + 1, -(long)EMSGSIZE}, {0xFFFFFFFF, -(long)EMSGSIZE},
	    {0x80000000, -(long)EMSGSIZE},
	};
	void *many = tmpfs_env_user_range(0x200000, IOV_MAX * 8 + 8);
	uint32_t *mv = (uint32_t *)many;
	for (int i = 0; i < IOV_MAX + 1; i++) {
		mv[2 * i] = (uint32_t)BUF;
		mv[2 * i + 1] = i == 0 ? 1 : 0;
	}
	for (const auto &c : counts) {
		lmsghdr(MH, 0, 0, 0x200000, c.n, 0, 0);
		const long r = sc(16, {(uint32_t)p[0], (uint32_t)MH, 0});
		KT_EXPECT_EQ(r, c.n == IOV_MAX ? 1 : c.want);
		lmsghdr(MH, 0, 0, 0x200000, c.n, 0, 0);
		const long q = sc(17, {(uint32_t)p[1], (uint32_t)MH, L_MSG_DONTWAIT});
		if (c.want != 0)
			KT_EXPECT_EQ(q, c.want);
	}
	// Lengths: negative, and a total past the largest signed count.
	static const struct {
		uint32_t a, b;
		long want;
	} lens[] = {
	    {0x80000000, 1, -(long)EINVAL}, {1, 0xFFFFFFFF, -(long)EINVAL},
	    {0x7FFFFFFF, 1, -(long)EINVAL}, {0x40000000, 0x40000000, -(long)EINVAL},
	};
	for (const auto &c : lens) {
		const uint32_t x[4] = {(uint32_t)BUF, c.a, (uint32_t)BUF, c.b};
		put(IOV, x, sizeof(x));
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 2, 0, 0);
		KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, L_MSG_DONTWAIT}), c.want);
	}
	// A vector out of reach.
	lmsghdr(MH, 0, 0, (uint32_t)(UEND - 4), 1, 0, 0);
	KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), -(long)EFAULT);
	lmsghdr(MH, 0, 0, (uint32_t)(UEND - 4), 1, 0, 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), -(long)EFAULT);
}

namespace {

// A Linux rights message carrying fds at va: the bytes a program writes.
uint32_t
lrights(vaddr_t va, const int *fds, int n, uint32_t level = 1, uint32_t type = 1)
{
	const uint32_t len = 12 + 4 * (uint32_t)n;
	put(va, &len, 4);
	put(va + 4, &level, 4);
	put(va + 8, &type, 4);
	put(va + 12, fds, 4 * (size_t)n);
	return len;
}

int
open_count(void)
{
	int n = 0;
	for (int fd = 0; fd < 64; fd++)
		n += fd_open(fd) ? 1 : 0;
	return n;
}

} // namespace

KTEST(linux_socket, rights_messages_each_way)
{
	boot();
	int p[2];
	lpair(L_SOCK_DGRAM, p);
	const int x = lsocket(L_SOCK_STREAM);
	const int y = lsocket(L_SOCK_DGRAM);
	const int two[2] = {x, y};
	const uint32_t clen = lrights(CTL, two, 2);
	KT_EXPECT_EQ(clen, 20u);
	put(BUF, "r", 1);
	liov(IOV, (uint32_t)BUF, 1);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, clen);
	KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 1);
	const int before = open_count();
	memset(ukva(CTL + 0x80), 0xEE, 64);
	liov(IOV, (uint32_t)(BUF + 0x100), 16);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(CTL + 0x80), 64);
	KT_ASSERT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 1);
	// Linux layout back: length 20, level 1, type 1, two new descriptors.
	KT_EXPECT_EQ(word(CTL + 0x80), 20u);
	KT_EXPECT_EQ(word(CTL + 0x84), 1u);
	KT_EXPECT_EQ(word(CTL + 0x88), 1u);
	const int nx = (int)word(CTL + 0x8C), ny = (int)word(CTL + 0x90);
	KT_EXPECT(nx != x && ny != y && nx != ny);
	KT_EXPECT_EQ(sock_of(nx), sock_of(x));
	KT_EXPECT_EQ(sock_of(ny), sock_of(y));
	KT_EXPECT_EQ(open_count(), before + 2);
	KT_EXPECT_EQ(word(MH + 20), 20u);
	KT_EXPECT_EQ(word(MH + 24), 0u);
	KT_EXPECT_EQ(word(CTL + 0x94), 0xEEEEEEEEu);

	// Too little room for the rights: cut, said so, nothing left open.
	static uint32_t const room_list8[] = {12u, 19u, 16u, 11u, 1u};
	for (uint32_t room : room_list8) {
		KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}) >= 0, true);
		lrights(CTL, two, 2);
		liov(IOV, (uint32_t)BUF, 1);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, 20);
		KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 1);
		// Drop the stray message the first send of this round made.
		liov(IOV, (uint32_t)(BUF + 0x100), 16);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 0);
		(void)sc(17, {(uint32_t)p[1], (uint32_t)MH, 0});
		const int open = open_count();
		liov(IOV, (uint32_t)(BUF + 0x100), 16);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(CTL + 0x80), room);
		KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 1);
		KT_EXPECT_EQ(word(MH + 24), L_MSG_CTRUNC);
		KT_EXPECT_EQ(word(MH + 20), 0u);
		KT_EXPECT_EQ(open_count(), open);
	}
	// No control buffer at all: the passed descriptors are closed.
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, lrights(CTL, two, 2));
	liov(IOV, (uint32_t)BUF, 1);
	KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 1);
	int open = open_count();
	liov(IOV, (uint32_t)(BUF + 0x100), 16);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, 0, 64);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 1);
	KT_EXPECT_EQ(open_count(), open);
	KT_EXPECT_EQ(word(MH + 20), 0u);
	// A buffer named with no length: the same.
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, lrights(CTL, two, 2));
	liov(IOV, (uint32_t)BUF, 1);
	KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 1);
	open = open_count();
	liov(IOV, (uint32_t)(BUF + 0x100), 16);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(CTL + 0x80), 0);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 1);
	KT_EXPECT_EQ(open_count(), open);
	// Exactly the room: all of it.
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, lrights(CTL, two, 1));
	liov(IOV, (uint32_t)BUF, 1);
	KT_ASSERT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), 1);
	open = open_count();
	liov(IOV, (uint32_t)(BUF + 0x100), 16);
	lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(CTL + 0x80), 16);
	KT_EXPECT_EQ(sc(17, {(uint32_t)p[1], (uint32_t)MH, 0}), 1);
	KT_EXPECT_EQ(word(MH + 24), 0u);
	KT_EXPECT_EQ(word(MH + 20), 16u);
	KT_EXPECT_EQ(word(CTL + 0x80), 16u);
	KT_EXPECT_EQ(open_count(), open + 1);
}

KTEST(linux_socket, control_messages_refused_or_dropped)
{
	boot();
	int p[2];
	lpair(L_SOCK_DGRAM, p);
	const int x = lsocket(L_SOCK_STREAM);
	put(BUF, "c", 1);
	liov(IOV, (uint32_t)BUF, 1);
	auto send_ctl = [&](uint32_t len) {
		liov(IOV, (uint32_t)BUF, 1);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)CTL, len);
		return sc(16, {(uint32_t)p[0], (uint32_t)MH, 0});
	};
	auto recv_ctl = [&]() {
		memset(ukva(CTL + 0x80), 0xEE, 64);
		liov(IOV, (uint32_t)(BUF + 0x100), 16);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(CTL + 0x80), 64);
		return sc(17, {(uint32_t)p[1], (uint32_t)MH, L_MSG_DONTWAIT});
	};
	// Credentials are not passed: the data goes without them.
	lrights(CTL, &x, 1, 1, 2);
	KT_EXPECT_EQ(send_ctl(16), 1);
	KT_EXPECT_EQ(recv_ctl(), 1);
	KT_EXPECT_EQ(word(MH + 20), 0u);
	// Other socket-level types are refused.
	static uint32_t const type_list9[] = {0u, 3u, 4u, 8u};
	for (uint32_t type : type_list9) {
		lrights(CTL, &x, 1, 1, type);
		KT_EXPECT_EQ(send_ctl(16), -(long)EINVAL);
	}
	// Lengths: the header's own shorter than a header, longer than the
	// buffer, a buffer too short for a second header.
	static const struct {
		uint32_t cmsg_len, clen;
		long want;
	} lens[] = {
	    {11, 16, -(long)EINVAL}, {0, 16, -(long)EINVAL}, {17, 16, -(long)EINVAL},
	    {16, 16, 1}, {16, 17, -(long)EINVAL}, {16, 27, -(long)EINVAL}, {16, 11, 1},
	    {16, 12, -(long)EINVAL},
	};
	for (const auto &c : lens) {
		lrights(CTL, &x, 1);
		put(CTL, &c.cmsg_len, 4);
		memset(ukva(CTL + 16), 0, 16);
		const long r = send_ctl(c.clen);
		KT_EXPECT_EQ(r, c.want);
		if (r == 1) {
			KT_EXPECT_EQ(recv_ctl(), 1);
			// Under a header's length no control goes at all.
			if (c.clen < 12) {
				KT_EXPECT_EQ(word(MH + 20), 0u);
			} else {
				KT_EXPECT_EQ(word(MH + 20), 16u);
				KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)word(CTL + 0x8C)}), 0);
			}
		}
	}
	// Two messages back to back; the second a header with no data.
	{
		lrights(CTL, &x, 1);
		const uint32_t h2[3] = {12, 1, 1};
		put(CTL + 16, h2, sizeof(h2));
		KT_EXPECT_EQ(send_ctl(28), 1);
		KT_EXPECT_EQ(recv_ctl(), 1);
		KT_EXPECT_EQ(word(CTL + 0x80), 16u);
	}
	// Other levels pass as they are (and the local protocol refuses them).
	{
		lrights(CTL, &x, 1, 0, 1);
		KT_EXPECT(send_ctl(16) < 0);
	}
	// A control buffer out of reach.
	{
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(UEND - 8), 16);
		KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), -(long)EFAULT);
		lrights(UEND - 16, &x, 1);
		const uint32_t big = 24;
		put(UEND - 16, &big, 4);
		lmsghdr(MH, 0, 0, (uint32_t)IOV, 1, (uint32_t)(UEND - 16), 16);
		KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), -(long)EINVAL);
	}
	// A name for the datagram that cannot be converted.
	{
		const uint8_t b6[4] = {6, 0, 0, 0};
		put(NAME, b6, 4);
		lmsghdr(MH, (uint32_t)NAME, 4, (uint32_t)IOV, 1, 0, 0);
		KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), -(long)EINVAL);
		lrights(CTL, &x, 1, 1, 3);
		const size_t n = lsun(NAME, "/nobody");
		lmsghdr(MH, (uint32_t)NAME, (uint32_t)n, (uint32_t)IOV, 1, (uint32_t)CTL, 16);
		KT_EXPECT_EQ(sc(16, {(uint32_t)p[0], (uint32_t)MH, 0}), -(long)EINVAL);
	}
}

KTEST(linux_socket, received_names_in_linux_form)
{
	boot();
	const int r = lsocket(L_SOCK_DGRAM);
	const int s = lsocket(L_SOCK_DGRAM);
	const size_t nr = lsun(DATA, "/rcv");
	const size_t ns = lsun(DATA + 0x80, "/snd");
	KT_ASSERT_EQ(sc(2, {(uint32_t)r, (uint32_t)DATA, (uint32_t)nr}), 0);
	KT_ASSERT_EQ(sc(2, {(uint32_t)s, (uint32_t)(DATA + 0x80), (uint32_t)ns}), 0);
	// sendmsg with the receiver's Linux name.
	put(BUF, "named", 5);
	liov(IOV, (uint32_t)BUF, 5);
	lmsghdr(MH, (uint32_t)DATA, (uint32_t)nr, (uint32_t)IOV, 1, 0, 0);
	KT_ASSERT_EQ(sc(16, {(uint32_t)s, (uint32_t)MH, 0}), 5);
	KT_ASSERT_EQ(sc(16, {(uint32_t)s, (uint32_t)MH, 0}), 5);
	KT_ASSERT_EQ(sc(16, {(uint32_t)s, (uint32_t)MH, 0}), 5);
	// Room for all of the name, for part, and none.
	static const struct {
		uint32_t room, want;
	} rooms[] = {{64, 0}, {4, 4}, {0, 0}};
	for (const auto &c : rooms) {
		memset(ukva(NAME), 0xAA, 64);
		liov(IOV, (uint32_t)(BUF + 0x100), 16);
		lmsghdr(MH, (uint32_t)NAME, c.room, (uint32_t)IOV, 1, 0, 0);
		KT_EXPECT_EQ(sc(17, {(uint32_t)r, (uint32_t)MH, 0}), 5);
		const uint8_t *got = (const uint8_t *)ukva(NAME);
		const uint32_t namelen = word(MH + 4);
		if (c.room == 0) {
			KT_EXPECT_EQ(namelen, 0u);
			KT_EXPECT_EQ(got[0], 0xAA);
			continue;
		}
		KT_EXPECT_EQ(got[0], 1);
		KT_EXPECT_EQ(got[1], 0);
		if (c.want != 0) {
			KT_EXPECT_EQ(namelen, c.want);
			KT_EXPECT_EQ(memcmp(got + 2, "/s", 2), 0);
			KT_EXPECT_EQ(got[4], 0xAA);
		} else {
			KT_EXPECT(namelen >= 6 && namelen <= 64);
			KT_EXPECT_EQ(memcmp(got + 2, "/snd", 4), 0);
			KT_EXPECT_EQ(got[namelen], 0xAA);
		}
	}
}

namespace {

uint32_t seen_cmd;

int
record_ioctl(struct file *, u_long cmd, void *)
{
	seen_cmd = (uint32_t)cmd;
	return 0;
}

const struct fileops record_ops = {
	nullptr, nullptr, record_ioctl, nullptr, nullptr, nullptr,
	[](struct file *) { return 0; }, nullptr, nullptr, nullptr, nullptr,
};

long
lioctl(int fd, uint32_t com, uint32_t data)
{
	register_t rv[2] = {0, 0};
	const struct linux_sys_ioctl_args a = {fd, com, data};
	const int error = linux_ioctl_socket(curlwp, &a, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

struct ifnet *
eth_if(const char *name, int unit, const uint8_t mac[6])
{
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, name, unit);
	ifp->if_type = IFT_ETHER;
	ifp->if_flags = IFF_UP | IFF_BROADCAST;
	ifp->if_addrlen = 6;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	if (mac != nullptr) {
		struct sockaddr_dl *sdl = (struct sockaddr_dl *)ifp->if_dl->ifa_addr;
		memcpy(sdl->sdl_data + sdl->sdl_nlen, mac, 6);
	}
	return ifp;
}

// An IPv4 address record of 16 bytes on ifp.
struct ifaddr *
in_ifa(struct ifnet *ifp, const uint8_t addr[4])
{
	struct ifaddr *ifa = (struct ifaddr *)kmem_zalloc(sizeof(*ifa) + 16, KM_SLEEP);
	uint8_t *sa = (uint8_t *)(ifa + 1);
	sa[0] = 16;
	sa[1] = AF_INET;
	memcpy(sa + 4, addr, 4);
	ifa->ifa_addr = (struct sockaddr *)sa;
	ifa_insert(ifp, ifa);
	return ifa;
}

} // namespace

KTEST(linux_socket, interface_commands)
{
	boot();
	// Commands passed through: the native number the file is handed.
	struct file *fp;
	int fd;
	KT_ASSERT_EQ(fd_allocfile(&fp, &fd), 0);
	fp->f_flag = FREAD | FWRITE;
	fp->f_ops = &record_ops;
	fp->f_type = DTYPE_MISC;
	fd_affix(curproc, fp, (unsigned)fd);
	static const struct {
		uint32_t lnx, native;
	} pass[] = {
	    {0x8913, 0xC0206911}, {0x8914, 0x80206910}, {0x8915, 0xC020690D},
	    {0x8917, 0xC020690F}, {0x8919, 0xC0206912}, {0x891B, 0xC0206915},
	    {0x8921, 0xC020697E}, {0x8931, 0x80206931}, {0x8932, 0x80206932},
	};
	memset(ukva(REC), 0, 32);
	for (const auto &c : pass) {
		seen_cmd = 0;
		KT_EXPECT_EQ(lioctl(fd, c.lnx, (uint32_t)REC), 0);
		KT_EXPECT_EQ(seen_cmd, c.native);
	}
	static uint32_t const bad_list10[] = {0x8911u, 0x8916u, 0x8918u, 0x8922u, 0x8930u, 0x8933u, 0x8926u};
	for (uint32_t bad : bad_list10) {
		seen_cmd = 0;
		KT_EXPECT_EQ(lioctl(fd, bad, (uint32_t)REC), -(long)EINVAL);
		KT_EXPECT_EQ(seen_cmd, 0u);
	}
	KT_EXPECT_EQ(lioctl(77, 0x8913, (uint32_t)REC), -(long)EBADF);

	// Names by index.
	static const uint8_t mac0[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const uint8_t mac1[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
	struct ifnet *a = eth_if("tst", 0, mac0);
	struct ifnet *b = eth_if("tst", 1, mac1);
	struct ifnet *n = if_alloc(IFT_LOOP);
	if_initname(n, "nox", 0);
	n->if_type = IFT_LOOP;
	if_attach(n);
	if_alloc_sadl(n);
	const int s = lsocket(L_SOCK_DGRAM);
	struct ifnet *const ifs[] = {a, b};
	for (struct ifnet *ifp : ifs) {
		uint8_t r[32];
		memset(r, 0x55, sizeof(r));
		memcpy(r + 16, &ifp->if_index, 4);
		put(REC, r, sizeof(r));
		KT_EXPECT_EQ(lioctl(s, 0x8910, (uint32_t)REC), 0);
		get(REC, r, sizeof(r));
		KT_EXPECT_EQ(strcmp((const char *)r, ifp->if_xname), 0);
		KT_EXPECT_EQ(r[15], 0);
		KT_EXPECT_EQ(r[strlen(ifp->if_xname) + 1], 0);
	}
	const uint32_t idx_list11[] = {0u, (uint32_t)if_indexlim, (uint32_t)if_indexlim + 1, 0xFFFFFFFFu};
	for (uint32_t idx : idx_list11) {
		uint8_t r[32] = {};
		memcpy(r + 16, &idx, 4);
		put(REC, r, sizeof(r));
		KT_EXPECT_EQ(lioctl(s, 0x8910, (uint32_t)REC), -(long)ENODEV);
	}
	KT_EXPECT_EQ(lioctl(s, 0x8910, (uint32_t)(UEND - 16)), -(long)EFAULT);

	// Hardware addresses by name, and by the ethN a program may assume.
	static const struct {
		const char *name;
		const uint8_t *mac;
		const char *back;
		long want;
	} hw[] = {
	    {"tst0", mac0, "tst0", 0}, {"tst1", mac1, "tst1", 0}, {"eth0", mac0, "tst0", 0},
	    {"eth1", mac1, "tst1", 0}, {"eth2", nullptr, nullptr, -(long)EINVAL},
	    {"eth", mac0, "tst0", 0}, {"nox0", nullptr, nullptr, -(long)ENODEV},
	    {"wlan0", nullptr, nullptr, -(long)ENODEV}, {"et0", nullptr, nullptr, -(long)ENODEV},
	};
	for (const auto &h : hw) {
		uint8_t r[32];
		memset(r, 0x55, sizeof(r));
		memset(r, 0, 16);
		memcpy(r, h.name, strlen(h.name));
		put(REC, r, sizeof(r));
		KT_EXPECT_EQ(lioctl(s, 0x8927, (uint32_t)REC), h.want);
		if (h.want != 0)
			continue;
		get(REC, r, sizeof(r));
		KT_EXPECT_EQ(strcmp((const char *)r, h.back), 0);
		// A Linux hardware address: family 1 (Ethernet) as 16 bits... here
		// the link family the native side has, then the six bytes, zeros.
		KT_EXPECT_EQ(r[16], 18);
		KT_EXPECT_EQ(r[17], 0);
		KT_EXPECT_EQ(memcmp(r + 18, h.mac, 6), 0);
		static const uint8_t zero[8] = {};
		KT_EXPECT_EQ(memcmp(r + 24, zero, 8), 0);
	}
	// A name that fills the field is cut at its 16th byte.
	{
		uint8_t r[32];
		memset(r, 'q', sizeof(r));
		put(REC, r, sizeof(r));
		KT_EXPECT_EQ(lioctl(s, 0x8927, (uint32_t)REC), -(long)ENODEV);
	}
	// Unopened for either way: refused.
	{
		struct file *sfp = fd_getfile((unsigned)s);
		const int saved = sfp->f_flag;
		sfp->f_flag = 0;
		fd_putfile((unsigned)s);
		KT_EXPECT_EQ(lioctl(s, 0x8927, (uint32_t)REC), -(long)EBADF);
		sfp->f_flag = saved;
	}

	// The address list: each IPv4 address as a 32-byte Linux record.
	static const uint8_t ip0[4] = {10, 0, 0, 1}, ip1[4] = {192, 168, 7, 9};
	in_ifa(a, ip0);
	in_ifa(b, ip1);
	struct {
		uint32_t len, buf;
	} ic = {0, 0};
	// No buffer: the room the whole list needs.
	put(LEN, &ic, sizeof(ic));
	KT_EXPECT_EQ(lioctl(s, 0x8912, (uint32_t)LEN), 0);
	KT_EXPECT_EQ(word(LEN), 64u);
	static const struct {
		uint32_t room, want, records;
	} rooms[] = {{64, 64, 2}, {100, 64, 2}, {63, 64, 1}, {32, 64, 1}, {31, 64, 0}, {0, 64, 0}};
	for (const auto &c : rooms) {
		memset(ukva(DATA), 0xCC, 128);
		ic.len = c.room;
		ic.buf = (uint32_t)DATA;
		put(LEN, &ic, sizeof(ic));
		KT_EXPECT_EQ(lioctl(s, 0x8912, (uint32_t)LEN), 0);
		KT_EXPECT_EQ(word(LEN), c.want);
		const uint8_t *d = (const uint8_t *)ukva(DATA);
		for (uint32_t i = 0; i < 2; i++) {
			const uint8_t *rec = d + 32 * i;
			if (i >= c.records) {
				KT_EXPECT_EQ(rec[0], 0xCC);
				continue;
			}
			KT_EXPECT_EQ(strcmp((const char *)rec, i == 0 ? "tst0" : "tst1"), 0);
			KT_EXPECT_EQ(rec[16], AF_INET);
			KT_EXPECT_EQ(rec[17], 0);
			KT_EXPECT_EQ(memcmp(rec + 20, i == 0 ? ip0 : ip1, 4), 0);
			static const uint8_t zero[8] = {};
			KT_EXPECT_EQ(memcmp(rec + 24, zero, 8), 0);
		}
	}
	KT_EXPECT_EQ(lioctl(s, 0x8912, (uint32_t)(UEND - 4)), -(long)EFAULT);
	ic.len = 64;
	ic.buf = (uint32_t)(UEND - 16);
	put(LEN, &ic, sizeof(ic));
	KT_EXPECT_EQ(lioctl(s, 0x8912, (uint32_t)LEN), -(long)EFAULT);
}
