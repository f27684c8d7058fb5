// The release-4.3 socket calls on local sockets over tmpfs: addresses
// with a 16-bit family both ways (accept, the names, recvfrom, the old
// message header), send and recv, and access rights passed and received.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_socket.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;

namespace {

// The tests share one small map of user memory. A call reads its addresses from NAME or NAME2, its
// length word from LEN and its payload from DATA. Received data goes to DATA + 16 and received
// rights to RIGHTS + 0x40, so that a result cannot be mistaken for the bytes that were sent. BAD
// is the address the tests use where a call must answer EFAULT, so it must stay outside the mapped
// user pages.
constexpr vaddr_t NAME = UBUF, NAME2 = UBUF + 0x100, LEN = UBUF + 0x200, DATA = UBUF + 0x300,
    IOV = UBUF + 0x400, MH = UBUF + 0x480, RIGHTS = UBUF + 0x500, BAD = 0x3000000;

void
boot(void)
{
	// The steps build on each other: first the file system and user pages, then the packet
	// buffers, then the socket layer, and last the domains, whose protocols need the buffers and
	// sockets to be ready.
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
}

void
put(vaddr_t va, const void *p, size_t n)
{
	// This writes through the kernel's view of the user page, not through a checked copy, so va
	// must lie in the test's own pages; BAD may be handed to a system call but not to this helper.
	memcpy(ukva(va), p, n);
}

uint32_t
word(vaddr_t va)
{
	uint32_t w;
	memcpy(&w, ukva(va), 4);
	return w;
}

const uint8_t *
bytes(vaddr_t va)
{
	return (const uint8_t *)ukva(va);
}

// A local address in the native form (length, family 1, path) at va;
// its length.
uint32_t
unaddr(vaddr_t va, const char *path)
{
	uint8_t b[106];
	memset(b, 0, sizeof(b));
	const size_t n = strlen(path);
	// The length byte counts the two header bytes, the path and its closing zero, so "/a" gives 2
	// + 2 + 1 = 5. The 106-byte buffer therefore takes paths of up to 103 characters.
	b[0] = (uint8_t)(2 + n + 1);
	b[1] = AF_LOCAL;
	memcpy(b + 2, path, n);
	put(va, b, 2 + n + 1);
	return (uint32_t)(2 + n + 1);
}

int
lsock(int type)
{
	const long fd = usys(sys___socket30, sys___socket30_args{AF_LOCAL, type, 0});
	// usys gives back a negative errno on failure, so anything from 0 up is a descriptor. The
	// expectation does not stop the helper; a failed socket call still returns its negative number
	// to the caller.
	KT_EXPECT(fd >= 0);
	return (int)fd;
}

int
bound(int type, const char *path)
{
	const int s = lsock(type);
	// The path is written over NAME, so a test has to call this before it fills NAME with anything
	// it wants to keep. Addresses that must outlast a later bind go to NAME2.
	const uint32_t len = unaddr(NAME, path);
	KT_EXPECT_EQ(usys(sys_bind, sys_bind_args{s, (uint32_t)NAME, len}), 0L);
	return s;
}

// The old form of a local address: the family in 16 bits, then the path.
void
expect_old_addr(vaddr_t va, const char *path)
{
	// On a little-endian machine a 16-bit family of 1 is stored as the bytes 1 and 0. A native
	// address for "/a" would begin with 5 and 1 instead, so an address left unconverted fails on
	// both bytes.
	KT_EXPECT_EQ(bytes(va)[0], (uint8_t)AF_LOCAL);
	KT_EXPECT_EQ(bytes(va)[1], 0);
	// The comparison needs a closing zero after the path. Callers fill the buffer with 0xEE
	// beforehand, so that zero has to come from the system call.
	KT_EXPECT_STREQ((const char *)bytes(va) + 2, path);
}

void
put_omsghdr(uint32_t name, uint32_t namelen, uint32_t iov, int32_t iovlen, uint32_t rights,
        int32_t rightslen)
{
	// Six 32-bit fields in a row put the name length at offset 4 and the rights length at offset
	// 20. The tests read those two words back after a receive, because the call overwrites them
	// with the real lengths.
	const struct omsghdr om = {name, namelen, iov, iovlen, rights, rightslen};
	put(MH, &om, sizeof(om));
}

void
iovec(uint32_t base, uint32_t len)
{
	const uint32_t v[2] = {base, len};
	put(IOV, v, 8);
}

int
open_count(void)
{
	int n = 0;
	// Looking up a descriptor takes a reference, which has to be given back for each hit or a
	// later close could wait on it. Descriptors from 64 up are not counted, so a test using this
	// must stay below that.
	for (int fd = 0; fd < 64; fd++) {
		struct file *fp = fd_getfile((unsigned)fd);
		if (fp != nullptr) {
			n++;
			fd_putfile((unsigned)fd);
		}
	}
	return n;
}

} // namespace

KTEST(compat_socket, the_family_byte_becomes_a_16_bit_family)
{
	boot();
	// The length byte 16 is dropped and the family 2 takes its place, so the first two bytes go
	// from 16, 2 to 2, 0. The 0xAA after them checks that the rest is left alone.
	const uint8_t in[4] = {16, 2, 0xAA, 0xBB};
	put(NAME, in, 4);
	KT_EXPECT_EQ(compat_43_fix_sockaddr((uint32_t)NAME), 0);
	KT_EXPECT_EQ(bytes(NAME)[0], 2);
	KT_EXPECT_EQ(bytes(NAME)[1], 0);
	KT_EXPECT_EQ(bytes(NAME)[2], 0xAA);
	KT_EXPECT_EQ(compat_43_fix_sockaddr(BAD), EFAULT);
	// Two bytes must be there.
	const vaddr_t end = TMPFS_UBASE + TMPFS_UPAGES * 4096;
	KT_EXPECT_EQ(compat_43_fix_sockaddr((uint32_t)end - 1), EFAULT);
	// From the last mapped byte only one of the two bytes can be reached, while from two before
	// the end both can, so the pair of calls pins the check to exactly two bytes.
	KT_EXPECT_EQ(compat_43_fix_sockaddr((uint32_t)end - 2), 0);
}

KTEST(compat_socket, names_accept_and_recvfrom_in_the_old_form)
{
	boot();
	// A datagram from a bound socket: recvfrom names it the old way.
	const int a = bound(SOCK_DGRAM, "/a");
	const int b = bound(SOCK_DGRAM, "/b");
	// The destination stays in NAME2 for all three datagrams below, since the receives write their
	// names to NAME.
	const uint32_t blen = unaddr(NAME2, "/b");
	put(DATA, "hello", 5);
	KT_ASSERT_EQ(usys(sys_sendto, sys_sendto_args{a, (uint32_t)DATA, 5, 0, (uint32_t)NAME2,
	    blen}), 5L);
	memset(ukva(NAME), 0xEE, 64);
	const uint32_t room = 64;
	put(LEN, &room, 4);
	KT_EXPECT_EQ(usys(compat_43_sys_recvfrom, compat_43_sys_recvfrom_args{b, (uint32_t)DATA + 16,
	    16, 0, (uint32_t)NAME, (uint32_t)LEN}), 5L);
	KT_EXPECT_EQ(memcmp(bytes(DATA + 16), "hello", 5), 0);
	expect_old_addr(NAME, "/a");
	// The length word goes in as the room, 64, and comes out as the size of the name: two family
	// bytes, "/a" and the zero make 5. It has to be set again before each call that should have
	// the full room.
	KT_EXPECT_EQ(word(LEN), 5u);
	// Without a name: nothing written there.
	KT_ASSERT_EQ(usys(sys_sendto, sys_sendto_args{a, (uint32_t)DATA, 3, 0, (uint32_t)NAME2,
	    blen}), 3L);
	memset(ukva(NAME), 0xEE, 8);
	KT_EXPECT_EQ(usys(compat_43_sys_recvfrom, compat_43_sys_recvfrom_args{b, (uint32_t)DATA + 16,
	    16, 0, 0, 0}), 3L);
	KT_EXPECT_EQ(bytes(NAME)[0], 0xEE);
	// A name out of reach: the native call's EFAULT.
	KT_ASSERT_EQ(usys(sys_sendto, sys_sendto_args{a, (uint32_t)DATA, 3, 0, (uint32_t)NAME2,
	    blen}), 3L);
	KT_EXPECT_EQ(usys(compat_43_sys_recvfrom, compat_43_sys_recvfrom_args{b, (uint32_t)DATA + 16,
	    16, 0, BAD, (uint32_t)LEN}), -(long)EFAULT);
	// The socket's own name.
	put(LEN, &room, 4);
	memset(ukva(NAME), 0xEE, 64);
	KT_EXPECT_EQ(usys(compat_43_sys_getsockname, compat_43_sys_getsockname_args{b,
	    (uint32_t)NAME, (uint32_t)LEN}), 0L);
	expect_old_addr(NAME, "/b");
	KT_EXPECT_EQ(usys(compat_43_sys_getsockname, compat_43_sys_getsockname_args{99,
	    (uint32_t)NAME, (uint32_t)LEN}), -(long)EBADF);

	// Streams: accept and the peer's name.
	const int l = bound(SOCK_STREAM, "/l");
	KT_ASSERT_EQ(usys(sys_listen, sys_listen_args{l, 4}), 0L);
	// The client is bound to a path of its own so that accept has a name to report.
	const int c = bound(SOCK_STREAM, "/c");
	const uint32_t llen = unaddr(NAME2, "/l");
	// The connection waits in the listen queue, so connect can finish before anyone accepts, and
	// the accept below finds it there. In a single thread the two calls have to come in this
	// order.
	KT_ASSERT_EQ(usys(sys_connect, sys_connect_args{c, (uint32_t)NAME2, llen}), 0L);
	put(LEN, &room, 4);
	memset(ukva(NAME), 0xEE, 64);
	const long s = usys(compat_43_sys_accept, compat_43_sys_accept_args{l, (uint32_t)NAME,
	    (uint32_t)LEN});
	KT_ASSERT(s >= 0);
	expect_old_addr(NAME, "/c");
	put(LEN, &room, 4);
	memset(ukva(NAME), 0xEE, 64);
	KT_EXPECT_EQ(usys(compat_43_sys_getpeername, compat_43_sys_getpeername_args{c,
	    (uint32_t)NAME, (uint32_t)LEN}), 0L);
	expect_old_addr(NAME, "/l");
	// This socket has sent datagrams with an explicit destination but was never connected, so it
	// has no peer to name.
	KT_EXPECT_EQ(usys(compat_43_sys_getpeername, compat_43_sys_getpeername_args{a,
	    (uint32_t)NAME, (uint32_t)LEN}), -(long)ENOTCONN);
	// accept without a name.
	const int c2 = lsock(SOCK_STREAM);
	KT_ASSERT_EQ(usys(sys_connect, sys_connect_args{c2, (uint32_t)NAME2, llen}), 0L);
	memset(ukva(NAME), 0xEE, 8);
	KT_EXPECT(usys(compat_43_sys_accept, compat_43_sys_accept_args{l, 0, 0}) >= 0);
	KT_EXPECT_EQ(bytes(NAME)[0], 0xEE);
	KT_EXPECT_EQ(usys(compat_43_sys_accept, compat_43_sys_accept_args{99, 0, 0}),
	    -(long)EBADF);

	// send and recv: the flags as they are.
	put(DATA, "abc", 3);
	KT_EXPECT_EQ(usys(compat_43_sys_send, compat_43_sys_send_args{c, (uint32_t)DATA, 3, 0}), 3L);
	// Peeking at two bytes leaves them in the stream, which is why the next receive still gets all
	// three. Had the flag been lost on the way, only "c" would remain.
	KT_EXPECT_EQ(usys(compat_43_sys_recv, compat_43_sys_recv_args{(int32_t)s, (uint32_t)DATA + 8,
	    2, MSG_PEEK}), 2L);
	KT_EXPECT_EQ(usys(compat_43_sys_recv, compat_43_sys_recv_args{(int32_t)s, (uint32_t)DATA + 8,
	    8, 0}), 3L);
	KT_EXPECT_EQ(memcmp(bytes(DATA + 8), "abc", 3), 0);
	KT_EXPECT_EQ(usys(compat_43_sys_recv, compat_43_sys_recv_args{(int32_t)s, (uint32_t)DATA + 8,
	    8, MSG_DONTWAIT}), -(long)EWOULDBLOCK);
}

KTEST(compat_socket, old_message_headers_with_names_and_rights)
{
	boot();
	const int a = bound(SOCK_DGRAM, "/a");
	const int b = bound(SOCK_DGRAM, "/b");
	// The name in the old form: 16-bit family, then the path.
	uint8_t old[8] = {AF_LOCAL, 0, '/', 'b', 0};
	// Five bytes are sent as the name: two for the family, two for "/b" and one for the closing
	// zero.
	put(NAME2, old, 5);
	put(DATA, "xyz", 3);
	iovec((uint32_t)DATA, 3);
	put_omsghdr((uint32_t)NAME2, 5, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{a, (uint32_t)MH, 0}), 3L);
	// Received with the sender's name, cut to the room given.
	memset(ukva(NAME), 0xEE, 64);
	iovec((uint32_t)DATA + 16, 16);
	put_omsghdr((uint32_t)NAME, 64, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{b, (uint32_t)MH, 0}), 3L);
	KT_EXPECT_EQ(memcmp(bytes(DATA + 16), "xyz", 3), 0);
	expect_old_addr(NAME, "/a");
	KT_EXPECT_EQ(word(MH + 4), 5u);
	KT_EXPECT_EQ(word(MH + 20), 0u);
	put(DATA, "xyz", 3);
	iovec((uint32_t)DATA, 3);
	put_omsghdr((uint32_t)NAME2, 5, (uint32_t)IOV, 1, 0, 0);
	KT_ASSERT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{a, (uint32_t)MH, 0}), 3L);
	memset(ukva(NAME), 0xEE, 64);
	iovec((uint32_t)DATA + 16, 16);
	// Room for three bytes holds the 16-bit family and the slash. The length comes back as 3, the
	// part delivered, not the full 5, and the byte after it keeps its 0xEE.
	put_omsghdr((uint32_t)NAME, 3, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{b, (uint32_t)MH, 0}), 3L);
	KT_EXPECT_EQ(word(MH + 4), 3u);
	KT_EXPECT_EQ(bytes(NAME)[0], AF_LOCAL);
	KT_EXPECT_EQ(bytes(NAME)[2], '/');
	KT_EXPECT_EQ(bytes(NAME)[3], 0xEE);
	// Name lengths: at least two bytes, at most a small packet buffer.
	const struct {
		uint32_t len;
		long want;
	} lens[] = {{0, -EINVAL}, {1, -EINVAL}, {(uint32_t)MLEN + 1, -EINVAL}};
	// Everything but the name length is valid here, so EINVAL can only come from that length. The
	// bad pointer further down uses a good length of 5 so that it gets as far as the copy.
	for (const auto &c : lens) {
		iovec((uint32_t)DATA, 3);
		put_omsghdr((uint32_t)NAME2, c.len, (uint32_t)IOV, 1, 0, 0);
		KT_EXPECT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{a, (uint32_t)MH, 0}),
		    c.want);
	}
	put_omsghdr(BAD, 5, (uint32_t)IOV, 1, 0, 0);
	KT_EXPECT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{a, (uint32_t)MH, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{a, BAD, 0}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{b, BAD, 0}),
	    -(long)EFAULT);

	// Rights: one descriptor passed, received as a new one for the same
	// socket when the room holds it.
	int p[2];
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)LEN}), 0L);
	p[0] = (int)word(LEN);
	p[1] = (int)word(LEN + 4);
	const int x = lsock(SOCK_STREAM);
	put(RIGHTS, &x, 4);
	iovec((uint32_t)DATA, 1);
	put_omsghdr(0, 0, (uint32_t)IOV, 1, (uint32_t)RIGHTS, 4);
	KT_ASSERT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{p[0], (uint32_t)MH, 0}),
	    1L);
	// This is counted after the send, while the passed descriptor is still in the queue, so a
	// successful receive must raise the count by exactly one.
	const int before = open_count();
	memset(ukva(RIGHTS + 0x40), 0xEE, 16);
	iovec((uint32_t)DATA + 16, 16);
	put_omsghdr(0, 0, (uint32_t)IOV, 1, (uint32_t)RIGHTS + 0x40, 8);
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{p[1], (uint32_t)MH, 0}),
	    1L);
	// The room was 8 bytes but one descriptor takes 4, so the length shrinks to 4 and the second
	// word of the room stays as it was filled.
	KT_EXPECT_EQ(word(MH + 20), 4u);
	const int nx = (int)word(RIGHTS + 0x40);
	KT_EXPECT(nx != x);
	KT_EXPECT_EQ(word(RIGHTS + 0x44), 0xEEEEEEEEu);
	KT_EXPECT_EQ(open_count(), before + 1);
	struct socket *so1 = nullptr, *so2 = nullptr;
	KT_ASSERT_EQ(fd_getsock((unsigned)x, &so1), 0);
	fd_putsock((unsigned)x);
	KT_ASSERT_EQ(fd_getsock((unsigned)nx, &so2), 0);
	fd_putsock((unsigned)nx);
	// Both references are already given back, yet the pointers can be compared because x and nx
	// are still open and nothing is read through them.
	KT_EXPECT_EQ(so1, so2);
	// Too little room, no room, or no rights buffer: none taken, the
	// passed descriptor closed.
	const struct {
		uint32_t rights;
		int32_t len;
	} rooms[] = {{(uint32_t)RIGHTS + 0x40, 3}, {(uint32_t)RIGHTS + 0x40, 0}, {0, 8}};
	// Each round passes x anew, since the receive uses up the queued message. The data byte is
	// still delivered; only the rights are dropped, so the call answers 1 with a rights length of
	// 0 and an unchanged descriptor count.
	for (const auto &c : rooms) {
		put(RIGHTS, &x, 4);
		iovec((uint32_t)DATA, 1);
		put_omsghdr(0, 0, (uint32_t)IOV, 1, (uint32_t)RIGHTS, 4);
		KT_ASSERT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{p[0], (uint32_t)MH,
		    0}), 1L);
		const int open = open_count();
		memset(ukva(RIGHTS + 0x40), 0xEE, 16);
		iovec((uint32_t)DATA + 16, 16);
		put_omsghdr(0, 0, (uint32_t)IOV, 1, c.rights, c.len);
		KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{p[1], (uint32_t)MH,
		    0}), 1L);
		KT_EXPECT_EQ(word(MH + 20), 0u);
		KT_EXPECT_EQ(word(RIGHTS + 0x40), 0xEEEEEEEEu);
		KT_EXPECT_EQ(open_count(), open);
	}
	// A rights room past the old limit.
	put_omsghdr(0, 0, (uint32_t)IOV, 1, (uint32_t)RIGHTS + 0x40, 225);
	// The queue is empty and the call must not sleep. A room of 225 is refused with EINVAL before
	// the queue matters, while 224 passes the check and then finds nothing to read.
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{p[1], (uint32_t)MH,
	    MSG_DONTWAIT}), -(long)EINVAL);
	put_omsghdr(0, 0, (uint32_t)IOV, 1, (uint32_t)RIGHTS + 0x40, 224);
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{p[1], (uint32_t)MH,
	    MSG_DONTWAIT}), -(long)EWOULDBLOCK);
	// Rights that cannot be read: the send fails, nothing queued.
	iovec((uint32_t)DATA, 1);
	put_omsghdr(0, 0, (uint32_t)IOV, 1, BAD, 4);
	KT_EXPECT_EQ(usys(compat_43_sys_sendmsg, compat_43_sys_sendmsg_args{p[0], (uint32_t)MH, 0}),
	    -(long)EFAULT);
	put_omsghdr(0, 0, (uint32_t)IOV, 1, 0, 0);
	// An empty queue shows that the failed send did not leave its data byte behind without the
	// rights.
	KT_EXPECT_EQ(usys(compat_43_sys_recvmsg, compat_43_sys_recvmsg_args{p[1], (uint32_t)MH,
	    MSG_DONTWAIT}), -(long)EWOULDBLOCK);
}
