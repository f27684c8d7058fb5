// Kernel tracing through its kernel entry points on a tmpfs root: records
// that find the queue full are dropped, counted, and reported by the
// file's writer before it writes the rest.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/ktrace.h"
#include "sys/msgbuf.h"
#include "kern/vfs_syscalls.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

extern int ktd_maxentry;

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_ktrace(const char *p, int ops, int facs, int pid)
	{ return usys(sys_ktrace, sys_ktrace_args{ustr(p), ops, facs, pid}); }

long
file_size(const char *p)
{
	long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
	if (r != 0)
		return r;
	struct stat st;
	memcpy(&st, ukva(UBUF), sizeof(st));
	return (long)st.st_size;
}

alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 1024];

} // namespace

KTEST(ktrace, a_full_queue_drops_records_and_the_writer_logs_it)
{
	struct proc *p = tmpfs_env_boot(0);
	ktrinit();
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
	const int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, KTRFAC(KTR_PSIG) | KTRFAC(KTR_USER), p->p_pid),
	    0);
	// Signal records never wait for the writer: past the limit they are
	// dropped.
	ktd_maxentry = 4;
	sigset_t mask;
	sigemptyset(&mask);
	for (int i = 0; i < 10; i++)
		ktr_psig(SIGUSR1, 0, &mask, nullptr);
	// With room again, a user record waits for the queue to drain (the
	// writer runs while this LWP sleeps).
	ktd_maxentry = 10;
	ktr_kuser("drain", "data", 4);
	// Version 0 headers: 44 bytes.
	KT_EXPECT_EQ(file_size("/tr"), 5 * (44 + 28) + 44 + 20 + 4);
	char text[1024];
	tsup_msgbuf_text(text, sizeof(text));
	const char *line = strstr(text, "ktrace failed, fp 0x");
	KT_EXPECT(line != nullptr);
	if (line != nullptr)
		KT_EXPECT(strstr(line, ", error 0x2, total 5\n") != nullptr);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEAR, KTRFAC(KTR_PSIG) | KTRFAC(KTR_USER), p->p_pid),
	    0);
	ktd_maxentry = 1000;
}
