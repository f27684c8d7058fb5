// The process test program. Run by the test with a mode in r0:
//   0  exec /bin/procprog from the file system with arguments;
//   1  fork, the child exits with 259, wait4 collects it;
//   2  fork, the child stops itself, wait4 reports the stop once, SIGKILL
//      ends the stopped child;
//   3  posix_spawn with file actions and attributes, then one whose open
//      action fails in the child;
//   4  fork and exec of /bin/procprog in the child, the parent waits;
//   5  exec /bin/interpprog, which names an interpreter.
// Started by exec (r0 is then the ps_strings address), argv[1] says what
// the new image does: "args" prints its arguments, "report" prints its
// process state into descriptor 1, "exit" exits with argv[2]'s digit.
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

enum { SIGKILL = 9, SIGSTOP = 17, SIGUSR1 = 30, SIGUSR2 = 31 };
enum { WNOHANG = 1, WUNTRACED = 2 };
enum { O_RDONLY = 0, O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400 };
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
	} else if (arg == 5) {
		char *argv[] = {"interpprog", "args", "x", 0};
		line("execve", (uint32_t)pr_execve("/bin/interpprog", argv, 0), 0);
	}
	out_flush();
	return 0;
}
