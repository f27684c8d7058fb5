// CPU frequency scaling: the back end's states, checked and with their
// measured switching times, and the CPUs' frequencies read and set on the
// CPU concerned.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/xcall.h"
#include "sys/initstep.h"
#include "sys/cpufreq.h"
#include "lib/libkern/libkern.h"

// Keeps one record of the registered back end and runs its get and set functions on the CPUs by
// cross call. Registration copies the caller's description, filters its frequencies into a
// strictly decreasing table, times each switch and leaves the CPUs at the first, highest state.
// The other entry points take cpufreq_lock and test cf_init before they use the back end.
// cpufreq_init has to run before any of them, as it makes both the lock and the record.
extern int cold;

namespace {

kmutex_t cpufreq_lock;
struct cpufreq *cf_backend;

// A null ci means every CPU. freq points into the caller's stack frame, so the wait must finish
// before this returns, or a remote CPU would use a dead variable.
void
call_on(struct cpu_info *ci, void (*fn)(void *, void *), uint32_t *freq)
{
	uint64_t where = ci != nullptr
	    ? xc_unicast(0, fn, cf_backend->cf_cookie, freq, ci)
	    : xc_broadcast(0, fn, cf_backend->cf_cookie, freq);
	xc_wait(where);
}

uint32_t
get_raw(struct cpu_info *ci)
{
	uint32_t freq = 0;
	call_on(ci, cf_backend->cf_get_freq, &freq);
	return freq;
}

void
set_raw(struct cpu_info *ci, uint32_t freq)
{
	call_on(ci, cf_backend->cf_set_freq, &freq);
}

// Zeroing clears cf_init too, which makes the other entry points treat the record as empty. The
// record stays allocated for the next registration. Call with cpufreq_lock held.
void
deregister_locked(void)
{
	memset(cf_backend, 0, sizeof(*cf_backend));
}

// Each state is entered ten times from the far end of the table, and the mean time in microseconds
// is kept. Ten switches of 25400 ns add 25 each, so the sum is 250 and the latency 25.
int
measure_latency(void)
{
	struct cpufreq *cf = cf_backend;
	for (uint32_t i = 0; i < cf->cf_state_count; i++) {
		uint64_t sum = 0;
		// State 0 is approached from the last state and the others from state 0, so with two or
		// more states each timed switch is a real change.
		const uint32_t extreme =
		    i == 0 ? cf->cf_state[cf->cf_state_count - 1].cfs_freq : cf->cf_state[0].cfs_freq;
		for (int round = 0; round < 10; round++) {
			struct timespec a, b;
			set_raw(nullptr, extreme);
			nanotime(&a);
			set_raw(nullptr, cf->cf_state[i].cfs_freq);
			nanotime(&b);
			int64_t ns = (int64_t)(b.tv_sec - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec);
			// The wall clock may be stepped between the two readings; a negative difference or one
			// of a second or more adds nothing.
			if (ns >= 0 && ns < 1000000000)
				sum += (uint64_t)ns / 1000;
			if ((sum >> 32) >= CPUFREQ_LATENCY_MAX)
				break;
		}
		// No round took a whole microsecond within the accepted range, so there is no latency to
		// report and registration fails.
		if (sum == 0)
			return EMSGSIZE;
		cf->cf_state[i].cfs_latency = (uint32_t)(sum / 10);
	}
	return 0;
}

} // namespace

void
cpufreq_init(void)
{
	mutex_init(&cpufreq_lock, MUTEX_DEFAULT, IPL_NONE);
	cf_backend = (struct cpufreq *)kmem_zalloc(sizeof(*cf_backend), KM_SLEEP);
}
INIT_STEP(cpufreq_init);

int
cpufreq_register(struct cpufreq *cf)
{
	if (cold)
		return EBUSY;
	// Checked in every kernel: a larger table would overrun the record.
	if (cf == nullptr || cf->cf_get_freq == nullptr || cf->cf_set_freq == nullptr ||
	    cf->cf_state_count == 0 || cf->cf_state_count >= CPUFREQ_STATE_MAX)
		return EINVAL;

	mutex_enter(&cpufreq_lock);
	// A second back end is refused and the first stays as it was.
	if (cf_backend->cf_init) {
		mutex_exit(&cpufreq_lock);
		return EALREADY;
	}
	cf_backend->cf_init = true;
	cf_backend->cf_mp = cf->cf_mp;
	cf_backend->cf_cookie = cf->cf_cookie;
	cf_backend->cf_get_freq = cf->cf_get_freq;
	cf_backend->cf_set_freq = cf->cf_set_freq;
	strlcpy(cf_backend->cf_name, cf->cf_name, sizeof(cf_backend->cf_name));

	// Strictly decreasing, against every state before (taken or not).
	uint32_t count = 0;
	for (uint32_t i = 0; i < cf->cf_state_count; i++) {
		const uint32_t f = cf->cf_state[i].cfs_freq;
		bool ok = f != 0 &&
		    (f < CPUFREQ_VAL_MAX || f == CPUFREQ_STATE_ENABLED || f == CPUFREQ_STATE_DISABLED);
		// A list of 2000, 2500, 1800 keeps 2000 and 1800, at indexes 0 and 1: 2500 is not below
		// 2000, while 1800 is below both.
		for (uint32_t j = 0; ok && j < i; j++)
			if (f >= cf->cf_state[j].cfs_freq)
				ok = false;
		if (!ok)
			continue;
		cf_backend->cf_state[count].cfs_freq = f;
		cf_backend->cf_state[count].cfs_power = cf->cf_state[i].cfs_power;
		cf_backend->cf_state[count].cfs_index = count;
		count++;
	}
	// The count must be stored before measure_latency, which takes its loop bound and the last
	// state from it.
	cf_backend->cf_state_count = count;
	if (count == 0) {
		deregister_locked();
		mutex_exit(&cpufreq_lock);
		return EINVAL;
	}
	int error = measure_latency();
	if (error != 0) {
		deregister_locked();
		mutex_exit(&cpufreq_lock);
		return error;
	}
	// Measuring ends with the CPUs in the lowest state, so they are put back to the highest.
	set_raw(nullptr, cf_backend->cf_state[0].cfs_freq);
	mutex_exit(&cpufreq_lock);
	return 0;
}

void
cpufreq_deregister(void)
{
	mutex_enter(&cpufreq_lock);
	deregister_locked();
	mutex_exit(&cpufreq_lock);
}

void
cpufreq_suspend(struct cpu_info *ci)
{
	mutex_enter(&cpufreq_lock);
	if (cf_backend->cf_init) {
		// There is one saved frequency for the whole record, and each suspend overwrites it.
		cf_backend->cf_state_saved = get_raw(ci);
		set_raw(ci, cf_backend->cf_state[cf_backend->cf_state_count - 1].cfs_freq);
	}
	mutex_exit(&cpufreq_lock);
}

void
cpufreq_resume(struct cpu_info *ci)
{
	mutex_enter(&cpufreq_lock);
	// Zero means that nothing was saved since registration.
	if (cf_backend->cf_init && cf_backend->cf_state_saved != 0)
		set_raw(ci, cf_backend->cf_state_saved);
	mutex_exit(&cpufreq_lock);
}

uint32_t
cpufreq_get(struct cpu_info *ci)
{
	mutex_enter(&cpufreq_lock);
	uint32_t freq = cf_backend->cf_init ? get_raw(ci) : 0;
	mutex_exit(&cpufreq_lock);
	return freq;
}

int
cpufreq_get_backend(struct cpufreq *dst)
{
	mutex_enter(&cpufreq_lock);
	if (!cf_backend->cf_init || dst == nullptr) {
		mutex_exit(&cpufreq_lock);
		return ENODEV;
	}
	memcpy(dst, cf_backend, sizeof(*dst));
	mutex_exit(&cpufreq_lock);
	return 0;
}

int
cpufreq_get_state(uint32_t freq, struct cpufreq_state *cfs)
{
	mutex_enter(&cpufreq_lock);
	if (!cf_backend->cf_init || cfs == nullptr) {
		mutex_exit(&cpufreq_lock);
		return ENODEV;
	}
	// Binary search in a decreasing table. Without an exact match the last state probed is
	// returned: in 3000, 2000, 1000, a freq of 1500 probes 2000, then 1000, and gives 1000.
	uint32_t lo = 0, hi = cf_backend->cf_state_count, mid = 0;
	while (lo < hi) {
		mid = (lo + hi) >> 1;
		const uint32_t f = cf_backend->cf_state[mid].cfs_freq;
		if (f == freq)
			break;
		if (freq <= f)
			lo = mid + 1;
		else
			hi = mid;
	}
	memcpy(cfs, &cf_backend->cf_state[mid], sizeof(*cfs));
	mutex_exit(&cpufreq_lock);
	return 0;
}

int
cpufreq_get_state_index(uint32_t index, struct cpufreq_state *cfs)
{
	mutex_enter(&cpufreq_lock);
	int error = 0;
	if (!cf_backend->cf_init || cfs == nullptr)
		error = ENODEV;
	else if (index >= cf_backend->cf_state_count)
		error = EINVAL;
	else
		memcpy(cfs, &cf_backend->cf_state[index], sizeof(*cfs));
	mutex_exit(&cpufreq_lock);
	return error;
}

void
cpufreq_set(struct cpu_info *ci, uint32_t freq)
{
	mutex_enter(&cpufreq_lock);
	if (cf_backend->cf_init)
		set_raw(ci, freq);
	mutex_exit(&cpufreq_lock);
}

void
cpufreq_set_all(uint32_t freq)
{
	mutex_enter(&cpufreq_lock);
	if (cf_backend->cf_init)
		set_raw(nullptr, freq);
	mutex_exit(&cpufreq_lock);
}
