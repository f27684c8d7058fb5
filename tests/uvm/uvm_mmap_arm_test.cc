// The memory-mapping calls from an ARM program through the system-call
// table, over a vmspace of the VM system and the stand-in descriptors of
// uvm_mmap_files.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/support/tsup_prog.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/uvm/uvm_mmap_files.h"

KTEST(uvm_mmap_arm, the_mapping_calls_from_user_mode)
{
	trap_env_setup();
	make_files();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("mmap", tf));
	curproc->p_vmspace->vm_daddr = 0x00800000;
	(void)tsup_prog_enter(curlwp, tf);

	KT_EXPECT_GT(((volatile struct trap_run_log &)trap_run).outlen, (size_t)0);
	// Errors show as e0000000 + the number.
	static const char *const lines[] = {
		"len0 00000000 ",
		"munmap0 00000000 ",
		"anon 00000000 ",
		"anonrw 00000000 00001234",
		"shpriv e0000016 ",		// EINVAL
		"anonfd e0000016 ",
		"align11 e0000016 ",
		"align16 00000000 00000000",	// on a 64 KiB boundary
		"fixedbad e0000016 00005a5a",	// refused, the old page kept
		"fixedok 00000000 00000000",	// replaced by a fresh zero page
		"fixedhigh e000001b ",		// EFBIG
		"fixedtop 00000000 0001070b",	// at the top, written and read
		"fixedwrap e0000054 ",		// EOVERFLOW
		"mprottop e0000016 ",
		"mprotlast 00000000 0000070b",
		"mlocktop e0000016 ",
		"mlocklast 00000000 ",
		"munlocklast 00000000 ",
		"munmapwrap e0000016 ",
		"munmaplast 00000000 0000000c",	// then not resident: ENOMEM
		"badfd e0000009 ",		// EBADF
		"shwr_ro e000000d ",		// EACCES
		"zero 00000000 00000064",	// offset 4096 * 3 + 100
		"zerorw 00000000 00000007",
		"mprotlow e0000016 ",
		"inherit3 e0000016 ",
		"advise5 e0000016 ",
		"advise4 00000000 ",
		"msync0 e0000016 ",
		"msyncboth e0000016 ",
		"msynclen0 00000000 ",
		"lockall0 e0000016 ",
		"lockall4 e0000016 ",
		"mlock 00000000 ",
		"munlock 00000000 ",
		"sbrk e000004e ",		// ENOSYS
		"mincore 00000000 00000100",
		"mincorehole e000000c ",	// ENOMEM
		"mremapshrink 00000000 00000001",
		"mremapgrow 00000000 00000011",	// in place, the new page usable
		"mremapfixed e000000c ",	// ENOMEM: no room after it
		"mremapmove 00000000 00000111",	// moved with both pages' data
		"mremapold e000000c ",		// the old range is gone
		"brkgrow 00000000 000000b0",
		"brkshrink 00000000 0000000c",	// the page is gone (mincore ENOMEM)
		"brk0 e000000c ",
		"mprot 00000000 00000001",
	};
	for (const char *s : lines) {
		if (!trap_run_out_has(s))
			hw_test_note(s);
		KT_EXPECT(trap_run_out_has(s));
	}
	// The write to the page made read-only faults.
	KT_EXPECT_EQ(trap_run.status, -1);
	KT_EXPECT_EQ(trap_run.sig.ksi_signo, SIGSEGV);
	KT_EXPECT_EQ(trap_run.sig.ksi_code, SEGV_ACCERR);
	if (!trap_run_out_has("mprot "))
		hw_test_note(trap_run.out);
}
