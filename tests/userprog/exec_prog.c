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

int
main(uint32_t arg)
{
	if (arg == 0) {
		char *argv[] = {"execprog", "hello", 0};
		char *envp[] = {"E=1", 0};
		line("execve", (uint32_t)sig_execve("/bin/execprog", argv, envp), 0);
		out_flush();
		sys_exit(1);
	}
	const uint32_t *ps = (const uint32_t *)arg;
	char **argv = (char **)ps[0];
	char **envp = (char **)ps[2];
	line("ps_strings", arg, ps[1] << 16 | ps[3]);
	out_str("strings ");
	out_str(argv[0]);
	out_str(" ");
	out_str(argv[1]);
	out_str(" ");
	out_str(envp[0]);
	out_nl();
	line("argc_word", ((uint32_t *)argv)[-1], (uint32_t)argv[2]);
	for (const uint32_t *a = (const uint32_t *)(envp + ps[3] + 1); a[0] != 0; a += 2)
		line("aux", a[0], a[1]);
	out_flush();
	sys_exit(0);
}
