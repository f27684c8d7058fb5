// Kernel side of the SCSI adapter benchmark: the whole IQ80321 boot with
// the aic7890/91 card, then passes of 64 MiB of raw sd0 reads (a disk on
// the SCSI bus model behind the card's model) and of raw wd0 reads (the
// IDE chip's disk model over the same image), 64 KiB a request.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "kern/init_main.h"
#include "bench/dev_scsipi/sd_wd_read.h"

namespace {

void *bench_jb[5];
const char *volatile bench_end = "";
int64_t bench_errors;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

void
bench_thread(void *)
{
	const char *why = bench_sd_wd_reads(nullptr, &bench_errors);
	bench_escape(why != nullptr ? why : "done");
}

void
trace(const char *name)
{
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "ahcbench");
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
const char *
ahc_bench_run(int64_t *errors)
{
	kernel_main_trace = trace;
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0);
	*errors = bench_errors;
	return bench_end;
}
