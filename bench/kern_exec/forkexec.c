// The fork benchmark loops: ROUNDS times fork, then in the child either
// exit at once (FORK_ONLY, the process holding 1 MiB of touched memory)
// or exec a small static program that exits; the parent waits each time.
// The Linux build execs the program under qemu-arm, as a kernel without
// its own ARM loader runs it, and loops LINUX_ROUNDS times where given:
// qemu-arm is far slower, and ROUNDS would make its phase a minute long.
#include "lib.h"

#if defined(USERPROG_LINUX) && defined(LINUX_ROUNDS)
#define LOOP_ROUNDS LINUX_ROUNDS
#else
#define LOOP_ROUNDS ROUNDS
#endif

int fx_fork(void);
int fx_execve(const char *path, char *const *argv, char *const *envp);
int fx_wait4(int pid, int *status, int options, void *rusage);

#ifdef FORK_ONLY
static char mib[1 << 20];
#endif

int
main(void)
{
#ifdef FORK_ONLY
	for (unsigned i = 0; i < sizeof(mib); i += 4096)
		mib[i] = 1;
#endif
	for (int i = 0; i < LOOP_ROUNDS; i++) {
		const int pid = fx_fork();
		if (pid == 0) {
#ifndef FORK_ONLY
#ifdef USERPROG_LINUX
			char *argv[] = {"qemu-arm", "-cpu", "arm926", EXIT0_LINUX, 0};
			fx_execve(QEMU_ARM, argv, 0);
#else
			char *argv[] = {"exit0", 0};
			fx_execve("/bin/exit0", argv, 0);
#endif
			sys_exit(127);
#endif
			sys_exit(0);
		}
		int status = -1;
		if (pid < 0 || fx_wait4(pid, &status, 0, 0) != pid || status != 0) {
			out_str("round failed\n");
			out_flush();
			return 1;
		}
	}
	out_str("done\n");
	out_flush();
	return 0;
}
