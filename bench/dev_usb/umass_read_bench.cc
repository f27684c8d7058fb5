// Kernel side of the mass-storage benchmark: the whole DE2120 boot, then
// passes of 64 MiB of raw sd0 reads (the Bulk-Only disk model over the
// image) and of raw wd0 reads (the SATA disk model over the same image),
// 64 KiB a request, each phase bracketed by the host's clock; the command
// wrappers the sd phase sent are counted by the driver's tag.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "kern/init_main.h"
#include "bench/dev_scsipi/sd_wd_read.h"
#include "dev/usb/umassvar.h"

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors, bench_commands;
uint32_t bench_tag0;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

// The command wrappers the sd phase sent, by the driver's tag.
void
count_commands(int when)
{
	if (when == 0)
		bench_tag0 = umass_next_tag;
	else
		bench_commands = (int64_t)(umass_next_tag - bench_tag0);
}

void
bench_thread(void *)
{
	const char *why = bench_sd_wd_reads(count_commands, &bench_errors);
	bench_escape(why != nullptr ? why : "done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "umassbench");
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
const char *
umass_bench_run(int64_t *errors, int64_t *commands)
{
	kernel_main_trace = trace;
	static const char args[] = "";
	hw_phys_write(0x00f00000, args, sizeof(args));
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0x00f00000);
	*errors = bench_errors;
	*commands = bench_commands;
	return bench_end;
}
