// Kernel side of the fork benchmarks: the loop programs run as real
// processes over tmpfs, with /bin/exit0 for the exec loop.

#include "sys/types.h"
#include "tests/kern/sig/proc_arm_env.h"

bool
forkexec_bench_setup(void)
{
	static const struct prog_file files[] = {{"/bin/exit0", "exit0.zorvex.elf"}};
	return proc_arm_boot(files, 1);
}

// The loop program's wait status.
int
forkexec_bench_run(const char *prog)
{
	return proc_arm_run(prog, 0);
}

const char *
forkexec_bench_out(void)
{
	return proc_arm_out();
}
