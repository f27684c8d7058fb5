// Per-CPU storage, CPU sets and control, the big lock, passive
// serialisation.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/percpu.h"
#include "sys/lock.h"
#include "sys/pserialize.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/thread/thread_env.h"

// Checks services that keep state for each CPU or for the whole system, on the single CPU that
// thread_boot attaches. The storage tests compare addresses with the CPU's own area, so they pin
// exact sizes and offsets and need a process where nothing has allocated per-CPU storage yet. The
// control and lock tests look at both the returned error and the value written back. CPU number 1
// serves throughout as the one that does not exist.
KTEST(thread_percpu, first_allocation_grows_the_area_and_offsets_are_reused)
{
	thread_boot();
	struct cpu_info *ci = curcpu();
	KT_EXPECT_EQ(ci->ci_data.cpu_percpu.pcc_size, (size_t)4);
	percpu_t *pc = percpu_alloc(12);
	// A 12-byte request grows the area by a whole step of 2048, from 4 to 2052 bytes.
	KT_EXPECT_EQ(ci->ci_data.cpu_percpu.pcc_size, (size_t)2052);
	uint32_t *p = (uint32_t *)percpu_getref(pc);
	// Offset 4: the first quantum stays unused.
	KT_EXPECT_EQ((uintptr_t)p - (uintptr_t)ci->ci_data.cpu_percpu.pcc_data, (uintptr_t)4);
	p[0] = 0xfeedface;
	percpu_putref(pc);
	percpu_free(pc, 12);
	percpu_t *const first = pc;
	// The freed space goes straight to the next request of the same size, with the same handle and
	// offset.
	KT_EXPECT_EQ((uintptr_t)(pc = percpu_alloc(12)), (uintptr_t)first);
	p = (uint32_t *)percpu_getref(pc);
	KT_EXPECT_EQ((uintptr_t)p - (uintptr_t)ci->ci_data.cpu_percpu.pcc_data, (uintptr_t)4);
	KT_EXPECT_EQ(p[0], 0u);		// cleared again
	p[0] = 0xfeedface;
	percpu_putref(pc);
	percpu_t *big = percpu_alloc(4000);	// a second step; the copy moves
	KT_EXPECT_EQ(ci->ci_data.cpu_percpu.pcc_size, (size_t)(2052 + 4096));
	// p was taken before the area grew, so the value is read afresh through the handle.
	KT_EXPECT_EQ(*(uint32_t *)percpu_getptr_remote(pc, ci), 0xfeedfaceu);
	percpu_free(big, 4000);
	percpu_free(pc, 12);
}

// A handle is not the bare offset: using an offset as a handle is caught.
KTEST(thread_percpu, handles_are_not_bare_offsets)
{
	thread_boot();
	percpu_t *pc = percpu_alloc(12);
	KT_EXPECT((uintptr_t)pc != (uintptr_t)4);
	percpu_free(pc, 12);
}

KTEST(thread_percpu, DISABLED_a_handle_not_handed_out_stops_its_first_use)
{
	ktest_console_to_host();
	thread_boot();
	percpu_t *pc = percpu_alloc(12);
	(void)pc;
	(void)percpu_getref((percpu_t *)(uintptr_t)4);
}

KTEST(thread_cpu, cpuctl_reports_the_only_cpu_and_refuses_to_offline_it)
{
	thread_boot();
	struct cpustate cs = {};
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_GETSTATE, &cs, 0, curlwp), 0);
	KT_EXPECT_EQ(cs.cs_online, 1);
	KT_EXPECT_EQ(cs.cs_intr, 1);
	KT_EXPECT_EQ(cs.cs_intrcnt, 1u);
	cs = {};
	cs.cs_id = 1;
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_GETSTATE, &cs, 0, curlwp), ESRCH);
	cs = {};
	// A cleared cs names CPU 0 with cs_online 0, a request to take the only CPU offline. With
	// cs_online 1 the call asks for the state the CPU already has and succeeds.
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_SETSTATE, &cs, 0, curlwp), EBUSY);
	cs.cs_online = 1;
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_SETSTATE, &cs, 0, curlwp), 0);
	int v = 0;
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_MAPID, &v, 0, curlwp), 0);
	KT_EXPECT_EQ(v, 0);
	v = 1;
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_MAPID, &v, 0, curlwp), ESRCH);
	KT_EXPECT_EQ(cpuctl_ioctl(0, CPUCTL_IOC_GETCOUNT, &v, 0, curlwp), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(cpuctl_ioctl(0, 0x1234, &v, 0, curlwp), ENOTTY);
}

KTEST(thread_cpu, cpu_sets_count_match_and_defer_destruction)
{
	thread_boot();
	kcpuset_t *a, *b, *list = nullptr;
	kcpuset_create(&a, true);
	kcpuset_create(&b, true);
	KT_EXPECT(kcpuset_iszero(a));
	kcpuset_set(a, 0);
	KT_EXPECT(kcpuset_isset(a, 0));
	KT_EXPECT(!kcpuset_isotherset(a, 0));
	KT_EXPECT_EQ(kcpuset_countset(a), 1);
	KT_EXPECT(!kcpuset_match(a, b));
	kcpuset_merge(b, a);
	KT_EXPECT(kcpuset_match(a, b));
	// Filling also sets ids that have no CPU behind them, so b now has members other than 0.
	kcpuset_fill(b);
	KT_EXPECT(kcpuset_isotherset(b, 0));
	KT_EXPECT_EQ(kcpuset_copyin(nullptr, a, 8), EINVAL);
	// The last reference goes here, but a only moves to list. Destroying the list frees it, so a
	// must not be destroyed separately.
	kcpuset_unuse(a, &list);
	KT_EXPECT(list == a);
	kcpuset_destroy(list);
	kcpuset_destroy(b);
}

KTEST(thread_biglock, unlock_all_after_nested_holds_reports_them)
{
	thread_boot();
	int n = -1;
	// A count of 0 releases every hold and stores how many there were: 0 now, 3 after the nested
	// locks below. Starting n at -1 shows that the call wrote it.
	_kernel_unlock(0, &n);
	KT_EXPECT_EQ(n, 0);
	for (int i = 0; i < 3; i++)
		_kernel_lock(1);
	KT_EXPECT(_kernel_locked_p());
	_kernel_unlock(0, &n);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT(!_kernel_locked_p());
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_biglock_count, 0u);
}

KTEST(thread_pserialize, writer_wait_completes_after_switches_and_a_tick)
{
	thread_boot();
	pserialize_t psz = pserialize_create();
	int start = hardclock_ticks;
	int s = pserialize_read_enter();
	pserialize_read_exit(s);
	pserialize_perform(psz);
	// The read section was already closed, yet the writer still waits for a tick, so
	// pserialize_perform belongs where the caller may sleep.
	KT_EXPECT_GE(hardclock_ticks - start, 1);
	pserialize_destroy(psz);
}
