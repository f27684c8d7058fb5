// Run as the first program of a root image: asynchronous I/O as a program
// sees it on the booted board, one "name: value" line per answer (errors
// negative), then it halts the board.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_read(int, void *, uint32_t);
int ev_write(int, const void *, uint32_t);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_nanosleep(const void *, void *);
int ev_pipe2(int *, int);
int ev_fork(void);
int ev_kill(int, int);
int ev_lwp_exit(void);
int ev_lwp_self(void);
int ev_lwp_suspend(int);
int ev_lwp_kill(int, int);
int ev_wait4(int, int *, int, void *);
int ev_fstat(int, void *);
int ev_modctl(int, const void *);
int ev_sigaction(int, const void *, void *, void *, int);
int ev_aio_cancel(int, void *);
int ev_aio_error(const void *);
int ev_aio_fsync(int, void *);
int ev_aio_read(void *);
int ev_aio_return(void *);
int ev_aio_write(void *);
int ev_lio_listio(int, void *const *, int, const void *);
int ev_aio_suspend(void *const *, int, const void *);
void sig_tramp(void);

enum { O_RDWR = 2, O_SYNC = 0x80, RB_HALT = 8, SIGKILL = 9, SIGUSR1 = 30, WNOHANG = 1,
	LIO_NOP = 0, LIO_WRITE = 1, LIO_READ = 2, LIO_WAIT = 1 };
#define TIOCDRAIN 0x2000745eu

struct aiocb {
	int64_t offset;
	const void *buf;
	uint32_t nbytes;
	int32_t fildes, lio_opcode, reqprio;
	int32_t notify, signo, value;
	uint32_t fn, attr;
	int32_t state, error, retval;
};
struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};
struct ts {
	int64_t sec;
	int32_t nsec, pad;
};

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static void
sleep_ms(int ms)
{
	struct ts t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

static int
wait_for(struct aiocb *cb)
{
	void *list[1] = {cb};
	return ev_aio_suspend(list, 1, 0);
}

static volatile int signals, sigcode, sigvalue;

static void
on_usr1(int sig, uint32_t *si, void *uc)
{
	(void)sig;
	(void)uc;
	signals++;
	sigcode = (int)si[1];
	sigvalue = (int)si[5];
}

static struct aiocb cbs[513];
static void *list[513];
static char big[64];

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	int p[2];
	ev_pipe2(p, 0);
	struct aiocb w = {0, "hello", 5, p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	line("error before use", ev_aio_error(&w));
	struct aiocb nb = w;
	nb.buf = 0;
	line("null buffer", ev_aio_read(&nb));
	line("write", ev_aio_write(&w));
	line("suspend on write", wait_for(&w));
	line("write error", ev_aio_error(&w));
	line("write return", ev_aio_return(&w));
	line("second return", ev_aio_return(&w));
	char in[16];
	line("read back", ev_read(p[0], in, sizeof(in)));

	// The worker blocks in the first read; the second, of another pipe,
	// waits behind it.
	struct aiocb r1 = {0, in, 4, p[0], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	struct aiocb r2 = r1;
	int q[2];
	ev_pipe2(q, 0);
	r2.fildes = q[0];
	line("read queued", ev_aio_read(&r1));
	line("resubmit", ev_aio_read(&r1));
	sleep_ms(20);
	line("second read queued", ev_aio_read(&r2));
	line("in progress", ev_aio_error(&r1));
	line("cancel queued", ev_aio_cancel(q[0], &r2));
	line("cancelled error", ev_aio_error(&r2));
	line("cancel running", ev_aio_cancel(p[0], &r1));
	struct ts zero = {0, 0, 0};
	void *l1[1] = {&r1};
	line("suspend zero timeout", ev_aio_suspend(l1, 1, &zero));
	ev_write(p[1], "abcd", 4);
	line("suspend on read", wait_for(&r1));
	line("suspend done", wait_for(&r1));
	line("read return", ev_aio_return(&r1));
	line("cancel all done", ev_aio_cancel(p[0], 0));

	struct aiocb s = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	line("fsync bad op", ev_aio_fsync(3, &s));
	line("fsync", ev_aio_fsync(O_SYNC, &s));
	wait_for(&s);
	line("fsync error", ev_aio_error(&s));

	// Lists: three writes complete before LIO_WAIT returns; one bad entry
	// makes EIO while the good ones still run; 513 entries are too many.
	for (int i = 0; i < 3; i++) {
		struct aiocb c = {0, big, (uint32_t)(i + 1), p[1], LIO_WRITE, 0, 0, 0, 0, 0, 0, 0, 0,
			0};
		cbs[i] = c;
		list[i] = &cbs[i];
	}
	line("list wait", ev_lio_listio(LIO_WAIT, list, 3, 0));
	line("list errors", ev_aio_error(&cbs[0]) + ev_aio_error(&cbs[1]) + ev_aio_error(&cbs[2]));
	line("list bytes", ev_read(p[0], big, sizeof(big)));
	cbs[1].buf = 0;
	line("list one bad", ev_lio_listio(LIO_WAIT, list, 3, 0));
	wait_for(&cbs[0]);
	wait_for(&cbs[2]);
	line("list good bytes", ev_read(p[0], big, sizeof(big)));
	for (int i = 0; i < 513; i++) {
		struct aiocb c = {0, big, 1, p[1], LIO_NOP, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		cbs[i] = c;
		list[i] = &cbs[i];
	}
	line("list 513", ev_lio_listio(LIO_WAIT, list, 513, 0));
	line("list 512", ev_lio_listio(LIO_WAIT, list, 512, 0));
	line("list 0", ev_lio_listio(LIO_WAIT, list, 0, 0));
	// Without a timeout a completed entry ends the wait at once: at the
	// last of 512 entries it is found; 513 entries are refused first.
	struct aiocb done = {0, "d", 1, p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	ev_aio_write(&done);
	wait_for(&done);
	ev_read(p[0], in, sizeof(in));
	for (int i = 0; i < 513; i++)
		list[i] = 0;
	list[0] = &done;
	list[511] = &done;
	line("suspend 513", ev_aio_suspend(list, 513, 0));
	line("suspend 0", ev_aio_suspend(list, 0, 0));
	list[0] = 0;
	line("suspend 512 last done", ev_aio_suspend(list, 512, 0));

	// Completion by signal.
	struct action a = {(void *)on_usr1, {0, 0, 0, 0}, 0x40};
	ev_sigaction(SIGUSR1, &a, 0, (void *)sig_tramp, 2);
	struct aiocb sw = {0, "x", 1, p[1], 0, 0, 1, SIGUSR1, 55, 0, 0, 0, 0, 0};
	ev_aio_write(&sw);
	wait_for(&sw);
	sleep_ms(10);
	line("signals", signals);
	line("signal code", sigcode);
	line("signal value", sigvalue);

	// A child that used asynchronous I/O exits with its worker.
	int kid = ev_fork();
	if (kid == 0) {
		struct aiocb cw = {0, "y", 1, p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		ev_aio_write(&cw);
		sys_exit(wait_for(&cw) == 0 ? 9 : 1);
	}
	int status = -1;
	ev_wait4(kid, &status, 0, 0);
	line("child exit", (status >> 8) & 0xff);
	line("child wrote", ev_read(p[0], in, sizeof(in)));

	// A child whose only thread leaves with _lwp_exit while its worker
	// waits for work: the process ends with status 0, not held open by
	// the worker (the parent's bound of two seconds kills it otherwise).
	kid = ev_fork();
	if (kid == 0) {
		struct aiocb cw = {0, "w", 1, p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		ev_aio_write(&cw);
		wait_for(&cw);
		ev_lwp_exit();
		sys_exit(1);
	}
	status = -1;
	int ticks = 0;
	while (ev_wait4(kid, &status, WNOHANG, 0) != kid && ++ticks < 200)
		sleep_ms(10);
	if (ticks == 200) {
		ev_kill(kid, SIGKILL);
		ev_wait4(kid, &status, 0, 0);
	}
	line("lwp exit child status", status);
	line("lwp exit child wrote", ev_read(p[0], in, sizeof(in)));

	// Beside its worker a child's thread is still the last one: it may
	// not suspend itself, and the worker (the LWP after it) is not the
	// program's to suspend or signal.
	kid = ev_fork();
	if (kid == 0) {
		struct aiocb cw = {0, "v", 1, p[1], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		ev_aio_write(&cw);
		wait_for(&cw);
		const int self = ev_lwp_self();
		line("suspend the last thread", ev_lwp_suspend(self));
		line("suspend the worker", ev_lwp_suspend(self + 1));
		line("signal the worker", ev_lwp_kill(self + 1, 0));
		sys_exit(5);
	}
	status = -1;
	ticks = 0;
	while (ev_wait4(kid, &status, WNOHANG, 0) != kid && ++ticks < 200)
		sleep_ms(10);
	if (ticks == 200) {
		ev_kill(kid, SIGKILL);
		ev_wait4(kid, &status, 0, 0);
	}
	line("suspending child status", status);
	line("suspending child wrote", ev_read(p[0], in, sizeof(in)));

	// A file read at offsets: the bytes at the offset asked for; one
	// running past the end returns what there was, none at or past it;
	// a write on a descriptor open only for reading is refused.
	int f = ev_open("/sbin/init", 0, 0);
	static uint64_t stb[24];
	ev_fstat(f, stb);
	const int64_t size = (int64_t)stb[88 / 8];
	static const struct {
		const char *name;
		int from_end;
		int64_t off;
		uint32_t n;
	} reads[] = {
		{"file read at 1", 0, 1, 3}, {"file read past the end", 1, -5, 16},
		{"file read at the end", 1, 0, 16}, {"file read beyond the end", 1, 100, 4},
	};
	for (int i = 0; i < 4; i++) {
		static char fb[16];
		const int64_t at = (reads[i].from_end ? size : 0) + reads[i].off;
		struct aiocb fr = {at, fb, reads[i].n, f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		ev_aio_read(&fr);
		wait_for(&fr);
		line(reads[i].name, ev_aio_return(&fr));
		if (i == 0)
			line("file bytes at 1", fb[0] == 'E' && fb[1] == 'L' && fb[2] == 'F');
	}
	struct aiocb fw = {0, "z", 1, f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	ev_aio_write(&fw);
	wait_for(&fw);
	line("file write on a read-only descriptor", ev_aio_error(&fw));

	line("unload in use", ev_modctl(1, "posix_aio"));
	out_str("aio: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
