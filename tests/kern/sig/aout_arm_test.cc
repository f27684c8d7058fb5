// An a.out program run as a real process: the process program, written
// as an OMAGIC file into tmpfs, is exec'd by its ELF twin and prints its
// arguments or exits with the status asked for.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/exec.h"
#include "sys/exec_aout.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sig/proc_arm_env.h"

namespace {

bool
has(const char *s)
{
	return strstr(proc_arm_out(), s) != nullptr;
}

void
aout_boot(void)
{
	const struct prog_file files[] = {{"/bin/procprog", "procprog.aout"}};
	KT_ASSERT(proc_arm_boot(files, 1));
	KT_ASSERT_EQ(exec_aout_modcmd(MODULE_CMD_INIT, nullptr), 0);
}

} // namespace

#define KT_EXPECT_OUT(s)                                                                          \
	do {                                                                                      \
		if (!has(s)) {                                                                    \
			hw_test_note(proc_arm_out());                                             \
			KT_EXPECT(has(s));                                                        \
		}                                                                                 \
	} while (0)

KTEST(aout_arm, an_aout_program_runs_with_its_arguments)
{
	aout_boot();
	KT_EXPECT_EQ(proc_arm_run("procprog", 0), 0);
	KT_EXPECT_OUT("argv procprog args one two\n");
	KT_EXPECT(!has("execve "));
}

KTEST(aout_arm, an_aout_program_exits_with_its_status)
{
	aout_boot();
	KT_EXPECT_EQ(proc_arm_run("procprog", 4), 0);
	KT_EXPECT_OUT("forkexec 00000001 00000600");
}

// Without the format the file is no executable.
KTEST(aout_arm, without_the_format_the_file_does_not_run)
{
	aout_boot();
	KT_ASSERT_EQ(exec_aout_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT_EQ(proc_arm_run("procprog", 0), 0);
	KT_EXPECT_OUT("execve fffffff8"); // ENOEXEC
}
