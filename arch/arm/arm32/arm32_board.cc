// The entry points every board shares, driven by the image's board record:
// the console's one-time attach and the reboot.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/hook.h"
#include "sys/pmf.h"
#include "sys/initstep.h"
#include "dev/cons.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/arm/arm32/arm32_board.h"

// Brings up the console and takes the system down, with the board-specific steps taken from the
// one arm32_board record linked into the image. consinit may be called repeatedly and does nothing
// more once the console is attached. cpu_reboot does not return: it ends in the board's reset,
// after a key press when a halt was asked for or the system is still cold.
const struct arm32_board *
arm32_board(void)
{
	if (__link_set_count(arm32_boards) != 1)
		panic("arm32_board: %zu board records", __link_set_count(arm32_boards));
	return *__link_set_start(arm32_boards);
}

void
consinit(void)
{
	static bool consinit_called;

	if (consinit_called)
		return;
	// Set before the attach so that a nested call returns at once; a failed attach clears it
	// again.
	consinit_called = true;
	const struct arm32_board *b = arm32_board();
	if (b->ab_flags & ARM32_BOARD_CONS_DEVMAP)
		pmap_devmap_register(b->ab_devmap);
	if (b->ab_cons_attach() != 0)
		consinit_called = false;
}

// Its place among the start-up steps too, where it finds itself done.
INIT_STEP(consinit);

namespace {

void
halt_prompt(const struct arm32_board *b)
{
	if (b->ab_flags & ARM32_BOARD_PROMPT_CRLF) {
		arm32_halt_prompt();
		return;
	}
	printf("The operating system has halted.\n");
	printf("Please press any key to reboot.\n\n");
	cngetc();
}

[[noreturn]] void
reset(const struct arm32_board *b, const char *rebooting, bool warm)
{
	if (rebooting != nullptr)
		printf("%s", rebooting);
	if (warm && (b->ab_flags & ARM32_BOARD_RESET_NOFIQ))
		hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	b->ab_reset();
	// The callers count on no return, so a board reset that comes back spins here.
	for (;;)
		continue;
}

} // namespace

void
cpu_reboot(int howto, char *)
{
	const struct arm32_board *b = arm32_board();

	if (b->ab_flags & ARM32_BOARD_REBOOT_TRACE)
		printf("boot: howto=%08x curproc=%p\n", howto,
		    curlwp != nullptr ? (void *)curlwp->l_proc : nullptr);
	// Before autoconfiguration has finished nothing is worth saving.
	if (cold) {
		// Apart from the trace line, howto plays no part on this path: there is no sync or dump,
		// and the prompt waits for a key even when no halt was asked for. The reset at its end
		// keeps control from reaching the warm path.
		doshutdownhooks();
		if ((b->ab_flags & ARM32_BOARD_PMF) &&
		    (curlwp != nullptr || (b->ab_flags & ARM32_BOARD_PMF_COLD_ALWAYS)))
			pmf_system_shutdown(boothowto);
		if (b->ab_cold_note != nullptr)
			printf("%s", b->ab_cold_note);
		halt_prompt(b);
		reset(b, b->ab_cold_rebooting, false);
	}
	if (b->ab_flags & ARM32_BOARD_REBOOT_POLL)
		cnpollc(1);
	// Syncing comes before interrupts are blocked, so disk transfers that finish by interrupt can
	// still complete; the dump comes after.
	if (!(howto & RB_NOSYNC))
		bootsync();
	if (b->ab_block != nullptr)
		b->ab_block();
	else if (!(b->ab_flags & ARM32_BOARD_SPL_ONCE) || curcpu()->ci_cpl < IPL_HIGH)
		(void)splhigh();
	// A halt asked together with a dump does not dump.
	if ((howto & (RB_DUMP | RB_HALT)) == RB_DUMP)
		dumpsys();
	doshutdownhooks();
	if (b->ab_flags & ARM32_BOARD_PMF)
		pmf_system_shutdown(boothowto);
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	if (howto & RB_HALT) {
		if (b->ab_halt != nullptr)
			b->ab_halt();
		halt_prompt(b);
	}
	reset(b, b->ab_rebooting, true);
}
