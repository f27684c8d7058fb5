// The kernel TCP throughput device on a connected pair of local stream
// sockets reached through descriptors: the sizes it refuses, what it
// sends (only its pattern), a receive ended by the peer's close, the
// descriptor layer's errors, and who may use it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "dev/kttcpio.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;

namespace {

int fds[2];

void
boot(void)
{
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0, (uint32_t)UBUF}),
	             0);
	memcpy(fds, ukva(UBUF), sizeof(fds));
}

int
kttcp(u_long cmd, int fd, uint64_t total, struct kttcp_io_args *out = nullptr)
{
	struct kttcp_io_args kio;
	memset(&kio, 0xEE, sizeof(kio));
	kio.kio_totalsize = total;
	kio.kio_socket = fd;
	const int error = kttcpioctl(0, cmd, &kio, FREAD | FWRITE, curlwp);
	if (out != nullptr)
		*out = kio;
	return error;
}

// What waits in a socket's receive buffer, taken off it.
size_t
drain(int fd, uint8_t *buf, size_t cap)
{
	struct socket *so;
	if (fd_getsock((unsigned)fd, &so) != 0)
		return 0;
	struct iovec iov = {buf, cap};
	struct uio uio = {&iov, 1, 0, (int)cap, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	(void)soreceive(so, nullptr, &uio, nullptr, nullptr, &flags);
	fd_putsock((unsigned)fd);
	return cap - (size_t)uio.uio_resid;
}

struct socket *writer_so;

// The peer: 400000 bytes through the socket layer, then no more.
void
closing_writer(void *)
{
	static_assert(400000 % 4000 == 0);
	char *buf = (char *)kmem_alloc(4000, KM_SLEEP);
	memset(buf, 'w', 4000);
	for (int i = 0; i < 100; i++) {
		struct iovec iov = {buf, 4000};
		struct uio uio = {&iov, 1, 0, 4000, UIO_WRITE, nullptr};
		uio_setup_sysspace(&uio);
		if (sosend(writer_so, nullptr, &uio, nullptr, nullptr, 0, curlwp) != 0)
			break;
	}
	kmem_free(buf, 4000);
	solock(writer_so);
	(void)soshutdown(writer_so, 1); // no more sending
	sounlock(writer_so);
	kthread_exit(0);
}

size_t reader_got, reader_bad;

// The peer of a long send: reads until the count is in, checking each byte.
void
pattern_reader(void *arg)
{
	const size_t want = (size_t)(uintptr_t)arg;
	uint8_t *buf = (uint8_t *)kmem_alloc(4096, KM_SLEEP);
	while (reader_got < want) {
		struct iovec iov = {buf, 4096};
		struct uio uio = {&iov, 1, 0, 4096, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		int flags = 0;
		if (soreceive(writer_so, nullptr, &uio, nullptr, nullptr, &flags) != 0)
			break;
		const size_t n = 4096 - (size_t)uio.uio_resid;
		if (n == 0)
			break;
		for (size_t i = 0; i < n; i++)
			reader_bad += buf[i] != KTTCP_PATTERN;
		reader_got += n;
	}
	kmem_free(buf, 4096);
	kthread_exit(0);
}

} // namespace

KTEST(kttcp, sizes_refused_and_an_empty_send)
{
	boot();
	struct {
		u_long cmd;
		uint64_t total;
		int err;
	} cases[] = {
	    {KTTCP_IO_SEND, 0x7FFFFFFF, EINVAL},
	    {KTTCP_IO_SEND, 0x100000000ull, EINVAL},
	    {KTTCP_IO_SEND, 0xFFFFFFFFFFFFFFFFull, EINVAL},
	    {KTTCP_IO_RECV, 0x80000000, EINVAL},
	    {KTTCP_IO_RECV, 0xFFFFFFFFFFFFFFFFull, EINVAL},
	    {0xC0244B02, 10, EINVAL},
	};
	for (const auto &c : cases) {
		struct kttcp_io_args kio;
		const int error = kttcp(c.cmd, fds[0], c.total, &kio);
		if (error != c.err)
			ktest_fail_values(__FILE__, __LINE__, "refused size", (long long)c.total, error);
		// Nothing is written back on an error.
		KT_EXPECT_EQ(kio.kio_bytesdone, 0xEEEEEEEEEEEEEEEEull);
	}
	struct kttcp_io_args kio;
	KT_EXPECT_EQ(kttcp(KTTCP_IO_SEND, fds[0], 0, &kio), 0);
	KT_EXPECT_EQ(kio.kio_bytesdone, 0u);
	KT_EXPECT(kio.kio_elapsed_sec >= 0 && kio.kio_elapsed_usec >= 0 &&
	          kio.kio_elapsed_usec < 1000000);
	uint8_t b[16];
	KT_EXPECT_EQ(drain(fds[1], b, sizeof(b)), 0u);
}

// Only the pattern reaches the peer, however the buffers held before.
KTEST(kttcp, the_peer_receives_only_the_pattern)
{
	boot();
	// Leave stale bytes in freed clusters and small mbufs.
	for (int i = 0; i < 8; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m_clget(m, M_WAIT);
		memset(mtod(m, void *), 0xC3, MCLBYTES);
		m_freem(m);
		m = m_get(M_WAIT, MT_DATA);
		memset(mtod(m, void *), 0xC3, MLEN);
		m_freem(m);
	}
	const size_t n = MCLBYTES + 300; // a cluster and a small mbuf, within the pair's buffer
	struct kttcp_io_args kio;
	KT_ASSERT_EQ(kttcp(KTTCP_IO_SEND, fds[0], n, &kio), 0);
	KT_EXPECT_EQ(kio.kio_bytesdone, n);
	uint8_t *buf = (uint8_t *)kmem_zalloc(2 * n, KM_SLEEP);
	KT_EXPECT_EQ(drain(fds[1], buf, 2 * n), n);
	size_t bad = 0;
	for (size_t i = 0; i < n; i++)
		bad += buf[i] != KTTCP_PATTERN;
	KT_EXPECT_EQ(bad, 0u);
	kmem_free(buf, 2 * n);
}

// Many times the socket buffer: the send waits for the reader and every
// byte is the pattern.
KTEST(kttcp, a_long_send_waits_for_space_and_sends_only_the_pattern)
{
	boot();
	KT_ASSERT_EQ(fd_getsock((unsigned)fds[1], &writer_so), 0);
	fd_putsock((unsigned)fds[1]);
	const size_t n = 100000;
	struct lwp *rl;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, pattern_reader,
	                            (void *)(uintptr_t)n, &rl, "reader"), 0);
	struct kttcp_io_args kio;
	KT_EXPECT_EQ(kttcp(KTTCP_IO_SEND, fds[0], n, &kio), 0);
	KT_EXPECT_EQ(kio.kio_bytesdone, n);
	// The reader takes the last buffer's worth and ends.
	KT_EXPECT_EQ(kthread_join(rl), 0);
	KT_EXPECT_EQ(reader_got, n);
	KT_EXPECT_EQ(reader_bad, 0u);
}

KTEST(kttcp, a_receive_ends_with_the_bytes_sent_when_the_peer_closes)
{
	boot();
	KT_ASSERT_EQ(fd_getsock((unsigned)fds[1], &writer_so), 0);
	fd_putsock((unsigned)fds[1]); // the descriptor keeps it
	struct lwp *wl;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, closing_writer, nullptr, &wl,
	                            "closer"), 0);
	struct kttcp_io_args kio;
	KT_EXPECT_EQ(kttcp(KTTCP_IO_RECV, fds[0], 1000000, &kio), 0);
	KT_EXPECT_EQ(kio.kio_bytesdone, 400000u);
	uint8_t b[16];
	KT_EXPECT_EQ(drain(fds[0], b, sizeof(b)), 0u);
}

KTEST(kttcp, descriptors_that_are_no_sockets_give_the_descriptor_layers_error)
{
	boot();
	const long fd = usys(sys_open, sys_open_args{ustr("/plain"), O_RDWR | O_CREAT, 0644});
	KT_ASSERT(fd >= 0);
	struct {
		u_long cmd;
		int fd;
		int err;
	} cases[] = {
	    {KTTCP_IO_SEND, (int)fd, ENOTSOCK},
	    {KTTCP_IO_RECV, (int)fd, ENOTSOCK},
	    {KTTCP_IO_SEND, 60, EBADF},
	    {KTTCP_IO_RECV, -1, EBADF},
	};
	for (const auto &c : cases) {
		const int error = kttcp(c.cmd, c.fd, 10, nullptr);
		if (error != c.err)
			ktest_fail_values(__FILE__, __LINE__, "descriptor", c.fd, error);
	}
}

// Only the superuser opens it, and only a descriptor open for writing
// moves data.
KTEST(kttcp, the_superuser_opens_it_and_writing_is_required)
{
	boot();
	KT_EXPECT_EQ(kttcpopen(0, FREAD | FWRITE, 0, curlwp), 0);
	kauth_cred_t saved = curlwp->l_cred;
	kauth_cred_t user = kauth_cred_dup(saved);
	kauth_cred_seteuid(user, 1000);
	curlwp->l_cred = user;
	KT_EXPECT_EQ(kttcpopen(0, FREAD | FWRITE, 0, curlwp), EPERM);
	curlwp->l_cred = saved;
	kauth_cred_free(user);
	struct kttcp_io_args kio;
	memset(&kio, 0, sizeof(kio));
	kio.kio_socket = fds[0];
	KT_EXPECT_EQ(kttcpioctl(0, KTTCP_IO_SEND, &kio, FREAD, curlwp), EPERM);
}
