// Kernel-world side of the kernel TCP device's benchmark: a kernel thread
// streams a count of bytes into one end of a connected local pair and
// closes; the other end takes them through the device or through read(2)
// into user pages.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/syscallargs.h"
#include "sys/uio.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "dev/kttcpio.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

int sb_max = 262144;

namespace {

constexpr size_t kChunk = 32768;
// A read(2) of user pages: the first user range stays small.
constexpr uint32_t kReadSize = 16384;
constexpr vaddr_t kReadBuf = 0x200000;

int fds[2];
struct socket *writer_so;
size_t writer_total;

void
writer(void *)
{
	char *buf = (char *)kmem_alloc(kChunk, KM_SLEEP);
	memset(buf, 'w', kChunk);
	for (size_t done = 0; done < writer_total;) {
		const size_t n = MIN(kChunk, writer_total - done);
		struct iovec iov = {buf, n};
		struct uio uio = {&iov, 1, 0, (int)n, UIO_WRITE, nullptr};
		uio_setup_sysspace(&uio);
		if (sosend(writer_so, nullptr, &uio, nullptr, nullptr, 0, curlwp) != 0)
			break;
		done += n;
	}
	kmem_free(buf, kChunk);
	solock(writer_so);
	(void)soshutdown(writer_so, 1);
	sounlock(writer_so);
	kthread_exit(0);
}

} // namespace

void
kttcp_bench_setup(void)
{
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
	(void)tmpfs_env_user_range(kReadBuf, kReadSize);
}

// Receives total bytes on a new pair, through the device or read(2); the
// bytes taken.
uint64_t
kttcp_bench_round(uint64_t total, bool device)
{
	if (usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0, (uint32_t)UBUF}) != 0)
		return 0;
	memcpy(fds, ukva(UBUF), sizeof(fds));
	if (fd_getsock((unsigned)fds[1], &writer_so) != 0)
		return 0;
	fd_putsock((unsigned)fds[1]);
	writer_total = (size_t)total;
	struct lwp *wl;
	if (kthread_create(PRI_NONE, KTHREAD_MPSAFE | KTHREAD_MUSTJOIN, nullptr, writer, nullptr, &wl,
	                   "kttcpw") != 0)
		return 0;
	uint64_t got = 0;
	if (device) {
		struct kttcp_io_args kio;
		memset(&kio, 0, sizeof(kio));
		kio.kio_totalsize = total;
		kio.kio_socket = fds[0];
		if (kttcpioctl(0, KTTCP_IO_RECV, &kio, FREAD | FWRITE, curlwp) == 0)
			got = kio.kio_bytesdone;
	} else {
		for (;;) {
			const long n =
			    usys(sys_read, sys_read_args{fds[0], (uint32_t)kReadBuf, kReadSize});
			if (n <= 0)
				break;
			got += (uint64_t)n;
		}
	}
	(void)kthread_join(wl);
	(void)usys(sys_close, sys_close_args{fds[0]});
	(void)usys(sys_close, sys_close_args{fds[1]});
	return got;
}
