// A small shell of the old Linux convention running a fixed script over
// a tree: each command a forked child with its redirections (dup2 over
// opened files, pipes between two commands) that executes this program
// again as the command (execve), the parent waiting (wait4). The commands
// read directories (getdents64, stat64), rename and unlink. Rounds after
// the first write into a file instead of the console (for the benchmark:
// the rounds come from argv[1], or on the board from /etc/sh_rounds).
#include "linux_sys.h"

enum { NR_rename = 38, NR_dup2 = 63, NR_pipe = 42 };

static size_t
len(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

static void
out(int fd, const char *s)
{
	(void)L3(NR_write, fd, s, len(s));
}

static void
outd(int fd, int32_t v)
{
	char b[12];
	int i = 11;
	uint32_t u = v < 0 ? -(uint32_t)v : (uint32_t)v;
	b[i] = '\0';
	do {
		b[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		b[--i] = '-';
	out(fd, &b[i]);
}

static int
eq(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return *a == *b;
}

static int
less(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	return (unsigned char)*a < (unsigned char)*b;
}

static void
copy(char *d, const char *s, size_t n)
{
	size_t i = 0;
	for (; i + 1 < n && s[i] != '\0'; i++)
		d[i] = s[i];
	d[i] = '\0';
}

// The commands, run in a child.
static int
applet(char **argv)
{
	static char buf[512];
	const char *cmd = argv[0];
	if (eq(cmd, "echo")) {
		for (int i = 1; argv[i] != 0; i++) {
			if (i > 1)
				out(1, " ");
			out(1, argv[i]);
		}
		out(1, "\n");
		return 0;
	}
	if (eq(cmd, "cat") || eq(cmd, "upcase") || eq(cmd, "wc")) {
		const int fd = argv[1] != 0 ? L3(NR_open, argv[1], 0, 0) : 0;
		if (fd < 0)
			return 2;
		int total = 0, n;
		while ((n = L3(NR_read, fd, buf, sizeof(buf))) > 0) {
			total += n;
			if (eq(cmd, "upcase"))
				for (int i = 0; i < n; i++)
					if (buf[i] >= 'a' && buf[i] <= 'z')
						buf[i] = (char)(buf[i] - 32);
			if (!eq(cmd, "wc"))
				(void)L3(NR_write, 1, buf, n);
		}
		if (eq(cmd, "wc")) {
			outd(1, total);
			out(1, " bytes\n");
		}
		return n < 0 ? 1 : 0;
	}
	if (eq(cmd, "ls")) {
		static char names[32][32];
		int count = 0;
		const int fd = L3(NR_open, argv[1], 0x4000, 0);
		if (fd < 0)
			return 2;
		int got;
		while ((got = L3(NR_getdents64, fd, buf, sizeof(buf))) > 0)
			for (int pos = 0; pos < got;) {
				const unsigned char *e = (const unsigned char *)buf + pos;
				const char *name = (const char *)e + 19;
				if (count < 32 && !eq(name, ".") && !eq(name, ".."))
					copy(names[count++], name, 32);
				pos += e[16] | e[17] << 8;
			}
		(void)L1(NR_close, fd);
		for (int i = 1; i < count; i++)
			for (int j = i; j > 0 && less(names[j], names[j - 1]); j--) {
				char t[32];
				copy(t, names[j], 32);
				copy(names[j], names[j - 1], 32);
				copy(names[j - 1], t, 32);
			}
		for (int i = 0; i < count; i++) {
			char path[80];
			copy(path, argv[1], 40);
			size_t k = len(path);
			path[k++] = '/';
			copy(path + k, names[i], 32);
			unsigned char st[96];
			(void)L2(NR_stat64, path, st);
			const uint32_t mode = st[16] | st[17] << 8 | (uint32_t)st[18] << 16;
			out(1, names[i]);
			out(1, (mode & 0xF000) == 0x4000 ? " dir " : " file ");
			outd(1, (mode & 0xF000) == 0x4000 ? 0 : (int32_t)(st[44] | st[45] << 8 | st[46] << 16));
			out(1, "\n");
		}
		return 0;
	}
	if (eq(cmd, "mv"))
		return L2(NR_rename, argv[1], argv[2]) == 0 ? 0 : 1;
	if (eq(cmd, "rm"))
		return L1(NR_unlink, argv[1]) == 0 ? 0 : 1;
	if (eq(cmd, "mkdir"))
		return L2(NR_mkdir, argv[1], 0755) == 0 ? 0 : 1;
	return 127;
}

static const char *self;

// One command: args, then optional input file, output file, append flag.
static int
spawn(char **args, const char *in, const char *outf, int append, int pin, int pout)
{
	const int child = L0(NR_fork);
	if (child != 0)
		return child;
	if (pin >= 0)
		(void)L2(NR_dup2, pin, 0);
	if (pout >= 0)
		(void)L2(NR_dup2, pout, 1);
	if (in != 0) {
		const int fd = L3(NR_open, in, 0, 0);
		(void)L2(NR_dup2, fd, 0);
	}
	if (outf != 0) {
		const int fd = L3(NR_open, outf, 0x41 | (append ? 0x400 : 0x200), 0644);
		(void)L2(NR_dup2, fd, 1);
	}
	for (int fd = 3; fd < 12; fd++)
		(void)L1(NR_close, fd);
	char *argv[8];
	argv[0] = (char *)self;
	int n = 0;
	for (; args[n] != 0 && n < 6; n++)
		argv[n + 1] = args[n];
	argv[n + 1] = 0;
	static char *const envp[] = {0};
	(void)L3(NR_execve, self, argv, envp);
	// Where the program cannot be executed again (qemu-arm hands execve
	// to the host), the child runs the command itself.
	(void)L1(NR_exit, applet(args));
	return -1;
}

static int
wait_for(int pid)
{
	int status = -1;
	(void)L4(NR_wait4, pid, &status, 0, 0);
	return status;
}

static int32_t quiet_sum;

static int
run(const char *line, char **args, const char *in, const char *outf, int append, int quiet)
{
	const int st = wait_for(spawn(args, in, outf, append, -1, -1));
	if (quiet)
		quiet_sum += st;
	if (!quiet) {
		out(1, "= $ ");
		out(1, line);
		out(1, ": ");
		outd(1, st);
		out(1, "\n");
	}
	return st;
}

static void
script(int round, int quiet)
{
	const char *o = quiet ? "tree/out" : 0;
	char num[4] = {(char)('0' + round % 10), 0};
	if (round == 0)
		(void)run("mkdir tree", (char *[]){"mkdir", "tree", 0}, 0, 0, 0, quiet);
	(void)run("echo line N > tree/a", (char *[]){"echo", "line", num, 0}, 0, "tree/a", 0, quiet);
	(void)run("echo more text >> tree/a", (char *[]){"echo", "more", "text", 0}, 0, "tree/a", 1,
	    quiet);
	{
		int p[2];
		(void)L1(NR_pipe, p);
		const int a = spawn((char *[]){"cat", "tree/a", 0}, 0, 0, 0, -1, p[1]);
		const int b = spawn((char *[]){"upcase", 0}, 0, "tree/b", 0, p[0], -1);
		(void)L1(NR_close, p[0]);
		(void)L1(NR_close, p[1]);
		const int sa = wait_for(a), sb = wait_for(b);
		if (quiet)
			quiet_sum += sa + sb;
		if (!quiet) {
			out(1, "= $ cat tree/a | upcase > tree/b: ");
			outd(1, sa);
			out(1, " ");
			outd(1, sb);
			out(1, "\n");
		}
	}
	if (!quiet)
		out(1, "= ls:\n");
	(void)run("ls tree", (char *[]){"ls", "tree", 0}, 0, o, 0, quiet);
	(void)run("mv tree/b tree/c", (char *[]){"mv", "tree/b", "tree/c", 0}, 0, 0, 0, quiet);
	(void)run("cat tree/c", (char *[]){"cat", "tree/c", 0}, 0, o, 0, quiet);
	(void)run("wc < tree/c", (char *[]){"wc", 0}, "tree/c", o, 0, quiet);
	(void)run("rm tree/a", (char *[]){"rm", "tree/a", 0}, 0, 0, 0, quiet);
	(void)run("rm tree/a again", (char *[]){"rm", "tree/a", 0}, 0, 0, 0, quiet);
	(void)run("rm tree/c", (char *[]){"rm", "tree/c", 0}, 0, 0, 0, quiet);
	(void)run("nosuch", (char *[]){"nosuch", 0}, 0, 0, 0, quiet);
}

int
main(int argc, char **argv)
{
	self = argv[0];
	if (argc > 1 && !(argv[1][0] >= '0' && argv[1][0] <= '9'))
		return applet(argv + 1);
	const int pid = L0(NR_getpid);
	int rounds = 1;
	if (argc > 1) {
		rounds = 0;
		for (const char *c = argv[1]; *c >= '0' && *c <= '9'; c++)
			rounds = rounds * 10 + (*c - '0');
	} else {
		char b[12] = {0};
		const int fd = L3(NR_open, "/etc/sh_rounds", 0, 0);
		if (fd >= 0) {
			(void)L3(NR_read, fd, b, sizeof(b) - 1);
			(void)L1(NR_close, fd);
			rounds = 0;
			for (const char *c = b; *c >= '0' && *c <= '9'; c++)
				rounds = rounds * 10 + (*c - '0');
		}
	}
	if (pid == 1 || argc <= 1)
		(void)L1(NR_chdir, "/w");
	out(1, "bench sh-start\n");
	for (int r = 0; r < rounds; r++)
		script(r, r > 0);
	out(1, "bench sh-done\n");
	// Every later round fails exactly the two commands the first does.
	out(1, "bench rounds as the first: ");
	outd(1, quiet_sum == (rounds - 1) * (256 + 32512));
	out(1, "\n");
	out(1, "= sh done\n");
	// In the board test the probe's last case follows; the benchmark's
	// root has none, and the board halts.
	if (argc <= 1) {
		static char *const none[] = {0};
		(void)L3(NR_execve, "/bin/osabi3", none, none);
	}
	if (pid == 1)
		board_halt();
	return 0;
}
