// The exec test program: run with 0 it executes itself with two arguments
// and an environment; the new image prints what it received: the argument
// descriptor, the strings and the auxiliary vector.
#include "lib.h"

int sig_execve(const char *path, char *const *argv, char *const *envp);

static void
line(const char *what, uint32_t a, uint32_t b)
{
	out_str(what);
	out_str(" ");
	out_hex(a);
	out_hex(b);
	out_nl();
}

static size_t
len_of(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

static char big[4096];

// Runs with 0: exec itself with two arguments; 1: an argument list of
// exactly 262144 bytes after one a byte over; 2: exec a script.
int
main(uint32_t arg)
{
	if (arg < 0x1000) {
		char *envp[] = {"E=1", 0};
		if (arg == 1) {
			static char *argv[66];
			memset(big, 'a', 4095);
			for (int i = 0; i < 64; i++)
				argv[i] = big;
			argv[64] = "";
			argv[65] = 0;
			line("e2big", (uint32_t)sig_execve("/bin/execprog", argv, 0), 0);
			out_flush(); // the buffer goes with the old image
			argv[64] = 0;
			line("execve", (uint32_t)sig_execve("/bin/execprog", argv, 0), 0);
		} else if (arg == 2) {
			char *argv[] = {"script", "hello", 0};
			line("execve", (uint32_t)sig_execve("/bin/script", argv, envp), 0);
		} else {
			char *argv[] = {"execprog", "hello", 0};
			line("execve", (uint32_t)sig_execve("/bin/execprog", argv, envp), 0);
		}
		out_flush();
		sys_exit(1);
	}
	const uint32_t *ps = (const uint32_t *)arg;
	char **argv = (char **)ps[0];
	char **envp = (char **)ps[2];
	line("ps_strings", arg, ps[1] << 16 | ps[3]);
	out_str("strings");
	for (uint32_t i = 0; i < ps[1] && i < 8; i++) {
		out_str(" ");
		out_str(len_of(argv[i]) > 64 ? "long" : argv[i]);
	}
	for (uint32_t i = 0; i < ps[3]; i++) {
		out_str(" ");
		out_str(envp[i]);
	}
	out_nl();
	line("argc_word", ((uint32_t *)argv)[-1], (uint32_t)argv[ps[1]]);
	for (const uint32_t *a = (const uint32_t *)(envp + ps[3] + 1); a[0] != 0; a += 2)
		line("aux", a[0], a[1]);
	out_flush();
	sys_exit(0);
}
