// Kernel side of the accelerator benchmark: the whole IQ80321 boot, then
// 1 MiB copies through the data mover (the accelerator model) and the same
// copies by the kernel's memcpy, each phase bracketed by the host's clock
// and measured in virtual time.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "kern/init_main.h"
#include "dev/dmover/dmovervar.h"

extern int hz;

namespace {

void *bench_jb[5];
// Set on the benchmark thread just before the jump and read after it in aau_bench_run, hence
// volatile.
const char *volatile bench_end = "";
constexpr size_t kMiB = 1u << 20;

void
bench_escape(const char *why)
{
	bench_end = why;
	__builtin_longjmp(bench_jb, 1);
}

// Runs one 1 MiB copy to completion and returns 0, the request's error, or -1 when no request
// could be allocated. The session stays with the caller; the request is freed here.
int
copy_through_dmover(struct dmover_session *dses, void *dst, void *src)
{
	struct dmover_request *dreq = dmover_request_alloc(dses, nullptr);
	if (dreq == nullptr)
		return -1;
	dreq->dreq_flags |= DMOVER_REQ_WAIT;
	dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	dreq->dreq_outbuf.dmbuf_linear.l_addr = dst;
	dreq->dreq_outbuf.dmbuf_linear.l_len = kMiB;
	dreq->dreq_inbuf_type = DMOVER_BUF_LINEAR;
	dreq->dreq_inbuf[0].dmbuf_linear.l_addr = src;
	dreq->dreq_inbuf[0].dmbuf_linear.l_len = kMiB;
	dmover_process(dreq);
	// The flag test and the sleep share one splbio section, so a completion at that level can't
	// fall between them and have its wakeup lost. tsleep lets interrupts in while the thread
	// sleeps.
	const int s = splbio();
	while (!(dreq->dreq_flags & DMOVER_REQ_DONE))
		tsleep(dreq, PRI_BIO, "aaubench", 0);
	splx(s);
	// The result has to be read before the request is freed.
	const int error = (dreq->dreq_flags & DMOVER_REQ_ERROR) ? dreq->dreq_error : 0;
	dmover_request_free(dreq);
	return error;
}

void
bench_thread(void *)
{
	// Polls once a tick for up to 60 seconds. Running out of time is not an error here; the
	// session creation below decides whether the run can go on.
	for (int i = 0; i < 60 * hz && device_find_by_xname("iopaau0") == nullptr; i++)
		tsleep(&bench_end, 0, "aauwait", 1);
	struct dmover_session *dses = nullptr;
	if (dmover_session_create("copy", &dses) != 0)
		bench_escape("no copy session");
	void *src = (void *)uvm_km_alloc(kernel_map, kMiB, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	void *dst = (void *)uvm_km_alloc(kernel_map, kMiB, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	// The pattern starts 7, 138, 13 and is not all zero, so a destination still holding its
	// initial zeros fails the comparison later.
	for (size_t i = 0; i < kMiB; i++)
		((uint8_t *)src)[i] = (uint8_t)(i * 131 + 7);
	const int64_t passes = hw_test_hook("bench_passes", 0);

	uint64_t t0 = hw_clock_ns();
	hw_test_hook("bench_start", 0);
	for (int64_t p = 0; p < passes; p++)
		if (copy_through_dmover(dses, dst, src) != 0)
			bench_escape("a copy failed");
	hw_test_hook("bench_stop", 0);
	hw_test_hook("bench_virtual_ns", (int64_t)(hw_clock_ns() - t0));
	// Checked before the memcpy phase, which would overwrite dst with the right bytes and hide a
	// bad copy.
	if (memcmp(dst, src, kMiB) != 0)
		bench_escape("the copy differs");

	const int64_t mpasses = hw_test_hook("bench_memcpy_passes", 0);
	t0 = hw_clock_ns();
	hw_test_hook("bench_start", 1);
	for (int64_t p = 0; p < mpasses; p++) {
		memcpy(dst, src, kMiB);
		// Tells the compiler that the memory at dst may be read here, so it can't drop the
		// repeated identical copies.
		__asm__ volatile("" : : "r"(dst) : "memory");
	}
	hw_test_hook("bench_stop", 1);
	// Bit 62 marks this as the second phase's time. The host uses it as the array index and masks
	// it off; the first report leaves it clear. Nanoseconds would need some 146 years to reach
	// that bit.
	hw_test_hook("bench_virtual_ns", (int64_t)(hw_clock_ns() - t0) | (int64_t)1 << 62);
	dmover_session_destroy(dses);
	bench_escape("done");
}

void
trace(const char *name)
{
	// The thread is created when the boot trace reports this step.
	if (strcmp(name, "uvm_scheduler") == 0)
		kthread_create(PRI_NONE, 0, nullptr, bench_thread, nullptr, nullptr, "aaubench");
}

} // namespace

// Boots the image and runs the copies; "done" or how it ended otherwise.
const char *
aau_bench_run(void)
{
	kernel_main_trace = trace;
	// The first return is 0 and boots the kernel. bench_escape jumps back here with 1, which skips
	// the boot and falls through to the result.
	if (__builtin_setjmp(bench_jb) == 0)
		hw_kernel_start(0, 0, 0, 0);
	return bench_end;
}
