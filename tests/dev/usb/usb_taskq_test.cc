// The USB task threads on a board with two buses: the DE2120's whole boot
// attaches usb0 and usb1, each with its own event thread, and the two
// shared task threads come once, from the first bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "kern/init_main.h"
#include "tests/runner/ktest.h"

namespace {

void *boot_jb[5];
const char *volatile boot_end = "";
uint64_t ns_at_scheduler;

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		ns_at_scheduler = hw_clock_ns();
}

int
lwps_named(const char *name)
{
	int n = 0;
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list)
		if (l->l_name != nullptr && strcmp(l->l_name, name) == 0)
			n++;
	return n;
}

} // namespace

uint64_t
boot_test_scheduler_ns(void)
{
	return ns_at_scheduler;
}

void
boot_test_escape(const char *why)
{
	boot_end = why;
	__builtin_longjmp(boot_jb, 1);
}

KTEST(usb_taskq, a_second_bus_does_not_make_the_task_threads_again)
{
	kernel_main_trace = trace;
	static const char args[] = "-s";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(boot_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	if (strcmp(boot_end, "later") != 0) {
		ktest_fail_strings(__FILE__, __LINE__, "boot ended in", boot_end, "later");
		return;
	}
	static const struct { const char *name; int count; } want[] = {
		{"usb0", 1}, {"usb1", 1}, {"usbtask-hc", 1}, {"usbtask-dr", 1}};
	for (const auto &w : want) {
		int got = lwps_named(w.name);
		if (got != w.count)
			ktest_fail_values(__FILE__, __LINE__, w.name, got, w.count);
	}
}
