// The process test program. Run by the test with a mode in r0:
//   0  exec /bin/procprog from the file system with arguments;
//   1  fork, the child exits with 259, wait4 collects it;
//   2  fork, the child stops itself, wait4 reports the stop once, SIGKILL
//      ends the stopped child;
//   3  posix_spawn with file actions and attributes, then one whose open
//      action fails in the child;
//   4  fork and exec of /bin/procprog in the child, the parent waits;
//   5  exec /bin/interpprog, which names an interpreter;
//   6  a second LWP suspended and continued;
//   7  LWP control blocks of two LWPs;
//   8  exec with a close-on-exec descriptor and a plain one;
//   9  exit with a file still open;
//  10  a vfork child on its parent's control block;
//  12  exec with a blocked signal pending;
//  13  children exiting with 127, 128, 255 and 256;
//  14  the close-on-exec flag through close, dup3, fork and exec;
//  15  fork over a page both processes then write: each reads its own
//      bytes (the child exits with a digest of what it read).
// Started by exec (r0 is then the ps_strings address), argv[1] says what
// the new image does: "args" prints its arguments, "report" prints its
// process state into descriptor 1, "exit" exits with argv[2]'s digit,
// "fds" reports which of descriptors 0 and 1 are open, "pending" the
// pending and blocked signals, "cloexec" which of 7, 8 and 9 are open.
#include "lib.h"

int pr_fork(void);
int pr_read(int fd, void *buf, size_t len);
int pr_open(const char *path, int flags, int mode);
int pr_close(int fd);
int pr_kill(int pid, int sig);
int pr_execve(const char *path, char *const *argv, char *const *envp);
int pr_getpgrp(void);
int pr_sigprocmask(int how, const uint32_t *set, uint32_t *oset);
int pr_sigaction(int sig, const void *act, void *oact, void *tramp, int vers);
int pr_wait4(int pid, int *status, int options, void *rusage);
int pr_spawn(int *pid, const char *path, const void *fa, const void *attr, char *const *argv,
             char *const *envp);
void sig_tramp(void);
int pr_lwp_suspend(int lid);
int pr_lwp_continue(int lid);
int pr_lwp_ctl(int features, volatile int32_t **block);
int pr_yield(void);
int pr_vfork(void);
int sig_lwp_self(void);
int sig_getcontext(void *uc);
int sig_lwp_create(void *uc, unsigned flags, int *lid);
void sig_lwp_exit(void) __attribute__((noreturn));
int sig_lwp_wait(int lid, int *departed);

SYSCALL3(pr_sigpending3, 292)
SYSCALL3(pr_dup3, 454)
SYSCALL3(pr_fcntl, 92)

enum { F_GETFD = 1 };
enum { SIGKILL = 9, SIGSTOP = 17, SIGUSR1 = 30, SIGUSR2 = 31 };
enum { WNOHANG = 1, WUNTRACED = 2 };
enum { O_RDONLY = 0, O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400, O_CLOEXEC = 0x400000 };
#define BIT(s) (1u << ((s) - 1))

struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

struct fa_entry {
	uint32_t action;
	int fildes;
	uint32_t path_or_newfd;
	int oflag;
	uint32_t mode;
};

struct file_actions {
	uint32_t size, len;
	const struct fa_entry *entries;
};

struct spawnattr {
	uint16_t flags, pad;
	int pgroup, schedprio, schedpolicy;
	uint32_t sigdefault[4], sigmask[4];
};

static void
line(const char *what, uint32_t a, uint32_t b)
{
	out_str(what);
	out_str(" ");
	out_hex(a);
	out_hex(b);
	out_nl();
}

static int
streq(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return *a == *b;
}

static void *
handler_of(int sig)
{
	struct action old;
	if (pr_sigaction(sig, 0, &old, (void *)sig_tramp, 2) != 0)
		return (void *)-1;
	return old.handler;
}

static void
ignore(int sig)
{
	struct action a = {(void *)1, {0, 0, 0, 0}, 0};
	pr_sigaction(sig, &a, 0, (void *)sig_tramp, 2);
}

// The spawned image: its group, mask and actions into descriptor 1, a
// word through the duplicate on 4, and whether 3 was closed.
static int
report(void)
{
	uint32_t mask[4];
	pr_sigprocmask(1, 0, mask);
	const int pgrp = pr_getpgrp();
	line("report_pgrp", pgrp == sys_getpid(), pgrp != 0);
	line("report_mask", mask[0], 0);
	line("report_actions", (uint32_t)handler_of(SIGUSR1), (uint32_t)handler_of(SIGUSR2));
	line("report_close3", (uint32_t)pr_close(3), 0);
	out_flush();
	sys_write(4, "dup2-ok\n", 8);
	return 7;
}

static void
spawn_modes(void)
{
	// The test's process starts with no descriptors: these are 0 to 3.
	// The actions put /out on 1, make 4 a copy of it and close 3.
	static const struct fa_entry fa[] = {
	    {0, 1, (uint32_t)"/out", O_WRONLY | O_CREAT | O_TRUNC, 0644},
	    {1, 1, 4, 0, 0},
	    {2, 3, 0, 0, 0},
	};
	const struct file_actions fas = {sizeof(fas), 3, fa};
	const int held = pr_open("/bin/procprog", O_RDONLY, 0);
	(void)pr_open("/bin/procprog", O_RDONLY, 0);
	(void)pr_open("/bin/procprog", O_RDONLY, 0);
	const int three = pr_open("/bin/procprog", O_RDONLY, 0);
	line("held", (uint32_t)held, (uint32_t)three);
	ignore(SIGUSR1);
	ignore(SIGUSR2);
	struct spawnattr sa;
	memset(&sa, 0, sizeof(sa));
	sa.flags = 0x02 | 0x10 | 0x20; // group, default signals, mask
	sa.sigdefault[0] = BIT(SIGUSR2);
	sa.sigmask[0] = BIT(SIGUSR1);
	char *argv[] = {"procprog", "report", 0};
	int pid = -1, status = -1;
	const int r = pr_spawn(&pid, "/bin/procprog", &fas, &sa, argv, 0);
	line("spawn", (uint32_t)r, pid > 0);
	line("spawn_wait", (uint32_t)(pr_wait4(pid, &status, 0, 0) == pid), (uint32_t)status);

	char buf[512];
	const int fd = pr_open("/out", O_RDONLY, 0);
	const int n = pr_read(fd, buf, sizeof(buf) - 1);
	pr_close(fd);
	if (n > 0) {
		buf[n] = '\0';
		out_str("file:\n");
		out_str(buf);
	}
	uint32_t mask[4];
	pr_sigprocmask(1, 0, mask);
	line("parent_mask", mask[0], 0);

	// An open action that fails in the child: the error comes back, the
	// child exits 127.
	static const struct fa_entry bad[] = {
	    {0, 5, (uint32_t)"/missing/file", O_RDONLY, 0},
	};
	const struct file_actions bads = {sizeof(bads), 1, bad};
	pid = -1;
	const int e = pr_spawn(&pid, "/bin/procprog", &bads, 0, argv, 0);
	const int w = pr_wait4(-1, &status, 0, 0);
	line("spawn_fail", (uint32_t)e, (uint32_t)pid);
	line("spawn_fail_wait", (uint32_t)(w > 0), (uint32_t)status);
}

// The second LWP counts and yields until told to stop; in mode 7 it
// takes a control block first.
static volatile uint32_t spins, stop, want_block;
static volatile int32_t *volatile second_block;
static uint32_t stack2[1024] __attribute__((aligned(8)));

static void
second(void)
{
	if (want_block)
		pr_lwp_ctl(3, (volatile int32_t **)&second_block);
	while (!stop) {
		spins++;
		pr_yield();
	}
	sig_lwp_exit();
}

static int
start_second(void)
{
	static uint32_t uc[64];
	sig_getcontext(uc);
	uc[(36 + 13 * 4) / 4] = (uint32_t)&stack2[1024]; // sp
	uc[(36 + 15 * 4) / 4] = (uint32_t)second;	 // pc
	int lid = 0;
	if (sig_lwp_create(uc, 0, &lid) != 0)
		return -1;
	return lid;
}

static void
lwp_modes(uint32_t arg)
{
	enum { EDEADLK = 11, ESRCH = 3, ENODEV = 19 };
	int dep = 0;
	if (arg == 6) {
		const int lid = start_second();
		while (spins == 0)
			pr_yield();
		const int r = pr_lwp_suspend(lid);
		const uint32_t a = spins;
		for (int i = 0; i < 3; i++)
			pr_yield();
		line("suspended", (uint32_t)r, spins == a);
		// Alone now: suspending oneself would never end.
		line("suspend_self", (uint32_t)pr_lwp_suspend(sig_lwp_self()) == (uint32_t)-EDEADLK, 0);
		line("suspend_unknown", (uint32_t)pr_lwp_suspend(99) == (uint32_t)-ESRCH, 0);
		line("continue", (uint32_t)pr_lwp_continue(lid), 0);
		for (int i = 0; i < 100 && spins == a; i++)
			pr_yield();
		line("runs_again", spins != a, 0);
		stop = 1;
		line("wait", (uint32_t)sig_lwp_wait(lid, &dep), (uint32_t)(dep == lid));
		return;
	}
	volatile int32_t *b1 = 0, *again = 0, *bad = 0;
	line("lwpctl", (uint32_t)pr_lwp_ctl(3, &b1), b1 != 0);
	line("lwpctl_block", (uint32_t)b1[0], 0);
	line("lwpctl_again", (uint32_t)pr_lwp_ctl(1, &again), again == b1);
	line("lwpctl_features", (uint32_t)pr_lwp_ctl(4, &bad) == (uint32_t)-ENODEV, bad == 0);
	const int32_t pctr = b1[1];
	want_block = 1;
	const int lid = start_second();
	while (spins < 3)
		pr_yield();
	// Put back on the CPU after each of those yields.
	line("lwpctl_pctr", b1[1] > pctr, 0);
	line("lwpctl_second", (uint32_t)((const volatile char *)second_block - (const volatile char *)b1), 0);
	stop = 1;
	line("wait", (uint32_t)sig_lwp_wait(lid, &dep), (uint32_t)(dep == lid));
}

int
main(uint32_t arg)
{
	int status = -1;
	if (arg >= 0x1000) {
		const uint32_t *ps = (const uint32_t *)arg;
		char **argv = (char **)ps[0];
		const char *what = ps[1] > 1 ? argv[1] : "";
		if (streq(what, "report"))
			return report();
		if (streq(what, "exit"))
			return argv[2][0] - '0';
		if (streq(what, "pending")) {
			uint32_t pend[4] = {9, 9, 9, 9}, mask[4];
			pr_sigpending3((uint32_t)pend, 0, 0);
			pr_sigprocmask(1, 0, mask);
			line("pend_after", pend[0], mask[0]);
			out_flush();
			return 0;
		}
		if (streq(what, "cloexec")) {
			const int c7 = pr_close(7), c8 = pr_close(8), c9 = pr_close(9);
			line("cloexec_after", (uint32_t)c7, (uint32_t)(c8 | c9));
			out_flush();
			return 0;
		}
		if (streq(what, "fds")) {
			// Closing tells whether it was open: EBADF (9) if not.
			const int c0 = pr_close(0), c1 = pr_close(1);
			line("fds", (uint32_t)c0, (uint32_t)c1);
			out_flush();
			return 0;
		}
		out_str("argv");
		for (uint32_t i = 0; i < ps[1]; i++) {
			out_str(" ");
			out_str(argv[i]);
		}
		out_nl();
		line("argv_pid", (uint32_t)sys_getpid(), 0);
		out_flush();
		return 0;
	}
	if (arg == 0) {
		char *argv[] = {"procprog", "args", "one", "two", 0};
		char *envp[] = {"E=2", 0};
		line("pid", (uint32_t)sys_getpid(), 0);
		out_flush();
		line("execve", (uint32_t)pr_execve("/bin/procprog", argv, envp), 0);
	} else if (arg == 1) {
		const int pid = pr_fork();
		if (pid == 0)
			sys_exit(259);
		const int w = pr_wait4(pid, &status, 0, 0);
		line("fork", pid > 0, (uint32_t)(w == pid));
		line("status", (uint32_t)status, 0);
		line("again", (uint32_t)pr_wait4(-1, &status, 0, 0), 0);
	} else if (arg == 2) {
		const int pid = pr_fork();
		if (pid == 0) {
			pr_kill(sys_getpid(), SIGSTOP);
			sys_exit(5);
		}
		int w = pr_wait4(pid, &status, WUNTRACED, 0);
		line("stopped", (uint32_t)(w == pid), (uint32_t)status);
		status = -1;
		w = pr_wait4(pid, &status, WUNTRACED | WNOHANG, 0);
		line("stopped_again", (uint32_t)w, (uint32_t)status);
		line("kill", (uint32_t)pr_kill(pid, SIGKILL), 0);
		w = pr_wait4(pid, &status, 0, 0);
		line("killed", (uint32_t)(w == pid), (uint32_t)status);
	} else if (arg == 3) {
		spawn_modes();
	} else if (arg == 4) {
		const int pid = pr_fork();
		if (pid == 0) {
			char *argv[] = {"procprog", "exit", "6", 0};
			pr_execve("/bin/procprog", argv, 0);
			sys_exit(99);
		}
		const int w = pr_wait4(pid, &status, 0, 0);
		line("forkexec", (uint32_t)(w == pid), (uint32_t)status);
	} else if (arg == 8) {
		const int a = pr_open("/bin/procprog", O_RDONLY | O_CLOEXEC, 0);
		const int b = pr_open("/bin/procprog", O_RDONLY, 0);
		line("opened", (uint32_t)a, (uint32_t)b);
		out_flush();
		char *argv[] = {"procprog", "fds", 0};
		line("execve", (uint32_t)pr_execve("/bin/procprog", argv, 0), 0);
	} else if (arg == 10) {
		// The child shares this memory: it leaves what it saw here.
		static volatile int32_t *block;
		static volatile int32_t before, seen_cpu = -9, seen_pctr, child_ctl;
		pr_lwp_ctl(3, (volatile int32_t **)&block);
		before = block[1];
		const int pid = pr_vfork();
		if (pid == 0) {
			seen_cpu = block[0];
			seen_pctr = block[1] - before;
			volatile int32_t *mine = 0;
			child_ctl = pr_lwp_ctl(3, &mine);
			sys_exit(0);
		}
		const int w = pr_wait4(pid, &status, 0, 0);
		line("vfork_block", (uint32_t)seen_cpu, (uint32_t)seen_pctr);
		line("vfork_ctl", (uint32_t)child_ctl, (uint32_t)(w == pid));
	} else if (arg == 11) {
		// A file open for writing does not run.
		const int w = pr_open("/bin/procprog", O_WRONLY, 0);
		char *argv[] = {"procprog", "args", 0};
		line("wopen", (uint32_t)(w >= 0), 0);
		line("execve", (uint32_t)pr_execve("/bin/procprog", argv, 0), 0);
	} else if (arg == 12) {
		uint32_t blk[4] = {BIT(SIGUSR1), 0, 0, 0}, pend[4];
		pr_sigprocmask(1, blk, 0);
		pr_kill(sys_getpid(), SIGUSR1);
		pr_sigpending3((uint32_t)pend, 0, 0);
		line("pend_before", pend[0], 0);
		out_flush();
		char *argv[] = {"procprog", "pending", 0};
		line("execve", (uint32_t)pr_execve("/bin/procprog", argv, 0), 0);
	} else if (arg == 13) {
		static const int values[] = {127, 128, 255, 256};
		for (unsigned i = 0; i < sizeof(values) / sizeof(values[0]); i++) {
			const int pid = pr_fork();
			if (pid == 0)
				sys_exit(values[i]);
			status = -1;
			const int w = pr_wait4(pid, &status, 0, 0);
			line("exitv", (uint32_t)values[i], (uint32_t)(w == pid ? status : -2));
		}
	} else if (arg == 14) {
		const int a = pr_open("/bin/procprog", O_RDONLY | O_CLOEXEC, 0);
		line("open_cloexec", (uint32_t)pr_fcntl(a, F_GETFD, 0), 0);
		pr_close(a);
		const int b = pr_open("/bin/procprog", O_RDONLY, 0);
		line("same_slot", (uint32_t)(a == b), (uint32_t)pr_fcntl(b, F_GETFD, 0));
		line("dup3_on", (uint32_t)pr_dup3(b, 7, O_CLOEXEC), (uint32_t)pr_fcntl(7, F_GETFD, 0));
		line("dup3_off", (uint32_t)pr_dup3(7, 8, 0), (uint32_t)pr_fcntl(8, F_GETFD, 0));
		line("dup3_again", (uint32_t)pr_dup3(b, 9, O_CLOEXEC), (uint32_t)pr_dup3(8, 9, 0));
		line("dup3_cleared", (uint32_t)pr_fcntl(9, F_GETFD, 0), 0);
		const int pid = pr_fork();
		if (pid == 0)
			sys_exit(pr_fcntl(7, F_GETFD, 0) << 2 | pr_fcntl(8, F_GETFD, 0) << 1 |
			         pr_fcntl(9, F_GETFD, 0));
		status = -1;
		pr_wait4(pid, &status, 0, 0);
		line("fork_flags", (uint32_t)status, 0);
		out_flush();
		char *argv[] = {"procprog", "cloexec", 0};
		line("execve", (uint32_t)pr_execve("/bin/procprog", argv, 0), 0);
	} else if (arg == 15) {
		static volatile uint32_t shared[1024];
		for (int i = 0; i < 1024; i++)
			shared[i] = 0x1000u + (uint32_t)i;
		const int pid = pr_fork();
		if (pid == 0) {
			shared[5] = 0xc0ffee;
			uint32_t d = 0;
			for (int i = 0; i < 1024; i++)
				d = d * 31 + shared[i];
			sys_exit((int)((d ^ (d >> 8) ^ (d >> 16) ^ (d >> 24)) & 0xff));
		}
		shared[6] = 0xbeef;
		status = -1;
		pr_wait4(pid, &status, 0, 0);
		uint32_t d = 0;
		for (int i = 0; i < 1024; i++)
			d = d * 31 + shared[i];
		line("cow_parent", d, (uint32_t)shared[5]);
		line("cow_child", (uint32_t)status, 0);
	} else if (arg == 9) {
		line("held", (uint32_t)pr_open("/held", O_WRONLY | O_CREAT, 0644), 0);
	} else if (arg == 6 || arg == 7) {
		lwp_modes(arg);
	} else if (arg == 5) {
		char *argv[] = {"interpprog", "args", "x", 0};
		line("execve", (uint32_t)pr_execve("/bin/interpprog", argv, 0), 0);
	}
	out_flush();
	return 0;
}
