// Timecounters: the boot-relative time kept as a bintime, read lock-free
// through a ring of ten timehands that the clock tick winds up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/xcall.h"
#include "sys/syslog.h"
#include "sys/reboot.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timex.h"
#include "sys/timepps.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "machine/intr.h"

// Turns raw counter reads into uptime and UTC. tc_windup, under timecounter_lock, folds the counts
// since the last windup into the next record of the ring and publishes it. Readers copy the
// current record without a lock, adding the counts since then if they need precision, and retry if
// its generation moved. UTC is uptime plus timebasebin, so setting the clock changes only that
// base. Registering, detaching or losing a counter changes the choice in timecounter, which the
// next windup adopts; pulse capture borrows the same records to stamp external events.
extern int hz;

namespace {

// Moves on by one at each call, so time still advances while no real counter is registered.
u_int
dummy_get_timecount(struct timecounter *)
{
	static u_int now;
	return ++now;
}


} // namespace

// One snapshot of the clock; readers retry when its generation changes.
struct timehands {
	struct timecounter *volatile th_counter;
	int64_t		 th_adjustment;	// ns/s with a 32-bit binary fraction
	uint64_t	 th_scale;	// 2^-64 s per counter tick
	// Count that belongs to th_offset. It grows in 64 bits even if the counter is narrower;
	// tc_delta uses only its low bits.
	uint64_t	 th_offset_count;
	struct bintime	 th_offset;	// uptime at the windup
	struct timeval	 th_microtime;	// UTC at the windup
	struct timespec	 th_nanotime;
	volatile u_int	 th_generation;	// 0 while being rewritten
	struct timehands *th_next;
};

// The very low quality lets any counter of ordinary quality win against it in tc_better.
struct timecounter dummy_timecounter = {
	.tc_get_timecount = dummy_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 1000000,
	.tc_name = "dummy",
	.tc_quality = -1000000,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

namespace {

struct timehands th9 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, nullptr};
struct timehands th8 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th9};
struct timehands th7 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th8};
struct timehands th6 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th7};
struct timehands th5 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th6};
struct timehands th4 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th5};
struct timehands th3 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th4};
struct timehands th2 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th3};
struct timehands th1 = {nullptr, 0, 0, 0, {0, 0}, {0, 0, 0}, {0, 0, 0}, 0, &th2};
// The only record readable at start: its generation is 1 and the others are 0. Uptime begins at 1
// s, and the scale is 2^64 / 1000000, matching the dummy's frequency.
struct timehands th0 = {&dummy_timecounter, 0, 0x10C6F7A0B5EDull, 0, {1, 0},
    {0, 0, 0}, {0, 0, 0}, 1, &th1};

// Ties the ring's last record back to the first before any windup.
struct th_ring_close {
	th_ring_close() { th9.th_next = &th0; }
} th_ring_closer;

} // namespace

// The current snapshot; its predecessors stay readable for ten windups.
static struct timehands *volatile timehands = &th0;

namespace {

u_int timecounter_mods;		// list changes, under timecounter_lock
volatile u_int timecounter_bad;

// Counts since the record's windup, correct across one wrap of the counter. With a mask of 0xff,
// an offset count of 250 and a reading of 4, (4 - 250) & 0xff gives 10. A windup must therefore
// come before the counter runs through its whole range.
inline u_int
tc_delta(struct timehands *th)
{
	struct timecounter *tc = th->th_counter;
	return (tc->tc_get_timecount(tc) - (u_int)th->th_offset_count) & tc->tc_counter_mask;
}

// Quality decides and frequency breaks ties. The comparison is strict, so a full tie keeps the
// counter already chosen.
inline bool
tc_better(const struct timecounter *a, const struct timecounter *b)
{
	return a->tc_quality > b->tc_quality ||
	    (a->tc_quality == b->tc_quality && a->tc_frequency > b->tc_frequency);
}

inline void
tc_warmup(struct timecounter *tc)
{
	(void)tc->tc_get_timecount(tc);
	(void)tc->tc_get_timecount(tc);
}

} // namespace

struct timecounter *volatile timecounter = &dummy_timecounter;
struct timecounter *timecounters = &dummy_timecounter;
kmutex_t timecounter_lock;
// Starts at 1 because an l_tcgen of 0 means that the lwp is not inside binuptime.
volatile u_int timecounter_removals = 1;
// UTC at uptime zero; add it to an uptime to get UTC.
struct bintime timebasebin;
volatile time_t time_second = 1;
volatile time_t time_uptime = 1;
int timestepwarnings;
int tc_tick = 1;

void
binuptime(struct bintime *bt)
{
	struct lwp *l = curlwp;
	// Marks this lwp as possibly using a counter, for tc_detach to see. If an interrupt calls in
	// while the lwp is already marked, the older mark stays, and each level restores what it
	// found.
	const u_int lgen = l->l_tcgen;
	if (lgen == 0)
		l->l_tcgen = timecounter_removals;
	// Stops the compiler from moving the counter read before the mark. Ordering between CPUs is
	// left to the cross-call in tc_detach, which keeps this path cheap.
	__atomic_signal_fence(__ATOMIC_SEQ_CST);

	struct timehands *th;
	u_int gen;
	do {
		th = timehands;
		gen = th->th_generation;
		membar_consumer();
		*bt = th->th_offset;
		// The product is a 64-bit fraction of a second, so it holds only while delta covers less
		// than one second. At 1 MHz, 1000 counts come to 2^64 / 1000, or 1 ms.
		bintime_addx(bt, th->th_scale * tc_delta(th));
		membar_consumer();
	} while (gen == 0 || gen != th->th_generation);

	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	l->l_tcgen = lgen;
}

void
nanouptime(struct timespec *ts)
{
	struct bintime bt;
	binuptime(&bt);
	bintime2timespec(&bt, ts);
}

void
microuptime(struct timeval *tv)
{
	struct bintime bt;
	binuptime(&bt);
	bintime2timeval(&bt, tv);
}

void
bintime(struct bintime *bt)
{
	binuptime(bt);
	bintime_add(bt, &timebasebin);
}

void
nanotime(struct timespec *ts)
{
	struct bintime bt;
	bintime(&bt);
	bintime2timespec(&bt, ts);
}

void
microtime(struct timeval *tv)
{
	struct bintime bt;
	bintime(&bt);
	bintime2timeval(&bt, tv);
}

// Gives the uptime of the last windup, so it may lag by one windup interval. It reads no counter
// and so needs no l_tcgen mark.
void
getbinuptime(struct bintime *bt)
{
	struct timehands *th;
	u_int gen;
	do {
		th = timehands;
		gen = th->th_generation;
		membar_consumer();
		*bt = th->th_offset;
		membar_consumer();
	} while (gen == 0 || gen != th->th_generation);
}

void
getnanouptime(struct timespec *ts)
{
	struct bintime bt;
	getbinuptime(&bt);
	bintime2timespec(&bt, ts);
}

void
getmicrouptime(struct timeval *tv)
{
	struct bintime bt;
	getbinuptime(&bt);
	bintime2timeval(&bt, tv);
}

void
getbintime(struct bintime *bt)
{
	getbinuptime(bt);
	bintime_add(bt, &timebasebin);
}

// Copies the UTC that the windup stored, with no need to add timebasebin here.
void
getnanotime(struct timespec *ts)
{
	struct timehands *th;
	u_int gen;
	do {
		th = timehands;
		gen = th->th_generation;
		membar_consumer();
		*ts = th->th_nanotime;
		membar_consumer();
	} while (gen == 0 || gen != th->th_generation);
}

void
getmicrotime(struct timeval *tv)
{
	struct timehands *th;
	u_int gen;
	do {
		th = timehands;
		gen = th->th_generation;
		membar_consumer();
		*tv = th->th_microtime;
		membar_consumer();
	} while (gen == 0 || gen != th->th_generation);
}

// Called with timecounter_lock held.
static void
tc_windup(void)
{
	struct timehands *th = timehands;
	struct timehands *tho = th;
	th = tho->th_next;
	const u_int ogen = th->th_generation;
	// Zero turns readers away while the fields change; the barrier makes it visible before any of
	// them does.
	th->th_generation = 0;
	membar_producer();
	th->th_counter = tho->th_counter;
	th->th_adjustment = tho->th_adjustment;
	th->th_scale = tho->th_scale;
	th->th_offset_count = tho->th_offset_count;
	th->th_offset = tho->th_offset;
	th->th_microtime = tho->th_microtime;
	th->th_nanotime = tho->th_nanotime;

	const u_int delta = tc_delta(th);
	u_int ncount = 0;
	// Read right after the old counter, so that a switch below carries on from nearly the same
	// moment.
	if (th->th_counter != timecounter)
		ncount = timecounter->tc_get_timecount(timecounter);
	th->th_offset_count += delta;
	bintime_addx(&th->th_offset, th->th_scale * delta);

	// Polled before the new record is published, so a capture made here still uses the old record
	// while its generation is valid.
	if (tho->th_counter->tc_poll_pps != nullptr)
		tho->th_counter->tc_poll_pps(tho->th_counter);

	struct bintime bt = th->th_offset;
	bintime_add(&bt, &timebasebin);
	// Whole UTC seconds since the last windup, each of which gets one ntp_update_second call.
	// After a large forward step the count is cut: 3600 becomes 2. A backward step gives a
	// negative count and the loop is skipped.
	int64_t i = bt.sec - tho->th_microtime.tv_sec;
	if (i > 200)
		i = 2;
	bool rescale = false;
	for (; i > 0; i--) {
		const time_t t = bt.sec;
		ntp_update_second(&th->th_adjustment, &bt.sec);
		// A second inserted or removed by ntp_update_second goes into the base, so UTC shifts and
		// uptime does not.
		if (bt.sec != t)
			timebasebin.sec += bt.sec - t;
		rescale = true;
	}

	bintime2timeval(&bt, &th->th_microtime);
	bintime2timespec(&bt, &th->th_nanotime);

	if (th->th_counter != timecounter) {
		th->th_counter = timecounter;
		th->th_offset_count = ncount;
		rescale = true;
	}
	if (rescale) {
		// Computed at half size because 2^64 does not fit. An adjustment of 1 ns/s is 2^32, and
		// 2^32 / 1024 * 2199 is close to 2^63 / 10^9. With no adjustment at 1 MHz, 2^63 / 1000000
		// is 9223372036854, doubled to 18446744073708.
		uint64_t scale = (uint64_t)1 << 63;
		scale += (uint64_t)((th->th_adjustment / 1024) * 2199);
		scale /= th->th_counter->tc_frequency;
		th->th_scale = scale * 2;
	}

	// Zero is reserved for a record being rewritten, so a wrap skips it.
	u_int ngen = ogen + 1;
	if (ngen == 0)
		ngen = 1;
	// The fields must be visible before the generation that declares them valid, and the whole
	// record before timehands points to it.
	membar_producer();
	th->th_generation = ngen;

	time_second = th->th_microtime.tv_sec;
	time_uptime = th->th_offset.sec;
	membar_producer();
	timehands = th;

	// Sends readers still on the old record round their loop to the new one. It also voids a pulse
	// capture not yet passed to pps_event.
	u_int g = tho->th_generation + 1;
	tho->th_generation = g == 0 ? 1 : g;
}

// Called with timecounter_lock held.
static void
tc_pick(void)
{
	// Needs a non-empty list. Only the choice changes here; both callers follow with tc_windup,
	// which moves the clock over.
	struct timecounter *best = timecounters;
	for (struct timecounter *tc = best->tc_next; tc != nullptr; tc = tc->tc_next)
		if (tc_better(tc, best))
			best = tc;
	tc_warmup(best);
	timecounter = best;
}

void
tc_init(struct timecounter *tc)
{
	// Windups per second needed to beat the counter's wrap, plus about a tenth. At 100 MHz with a
	// mask of 0xfffff this is 95, then 95 * 11 / 10 = 104; with hz at 100 the quality drops to
	// -2000, so the counter is listed but not switched to below.
	uint64_t u = tc->tc_frequency / tc->tc_counter_mask;
	u *= 11;
	u /= 10;
	if (u > (uint64_t)hz && tc->tc_quality >= 0) {
		tc->tc_quality = -2000;
		aprint_verbose("timecounter: Timecounter \"%s\" frequency %ju Hz",
		    tc->tc_name, (uintmax_t)tc->tc_frequency);
		aprint_verbose(" -- Insufficient hz, needs at least %u\n", (u_int)u);
	} else if (tc->tc_quality >= 0 || (boothowto & AB_VERBOSE) != 0) {
		aprint_verbose("timecounter: Timecounter \"%s\" frequency %ju Hz quality %d\n",
		    tc->tc_name, (uintmax_t)tc->tc_frequency, tc->tc_quality);
	}

	mutex_spin_enter(&timecounter_lock);
	tc->tc_next = timecounters;
	timecounters = tc;
	timecounter_mods++;
	if (tc->tc_quality >= 0 && tc_better(tc, timecounter)) {
		tc_warmup(tc);
		timecounter = tc;
		tc_windup();
	}
	mutex_spin_exit(&timecounter_lock);
}

static void
tc_nullxc(void *, void *)
{
}

// Returns 0 only once no lwp can still be reading the target through binuptime, after which its
// owner may take it away. The wait can sleep, so the caller must be able to. A counter not on the
// list gives ESRCH.
int
tc_detach(struct timecounter *target)
{
	mutex_spin_enter(&timecounter_lock);
	struct timecounter **pp = &timecounters;
	while (*pp != nullptr && *pp != target)
		pp = &(*pp)->tc_next;
	if (*pp == nullptr) {
		mutex_spin_exit(&timecounter_lock);
		return ESRCH;
	}
	*pp = target->tc_next;
	if (timecounter == target) {
		tc_pick();
		tc_windup();
	}
	timecounter_mods++;
	// Raised only after the windup has left the target, so newer marks cannot stem from before the
	// switch. If it goes from 5 to 6, an lwp marked 5 is waited for and one marked 6 is not.
	const u_int removals = timecounter_removals;
	timecounter_removals = removals + 1;
	mutex_spin_exit(&timecounter_lock);

	for (;;) {
		// Running a no-op on every CPU orders their earlier marks and timehands reads against the
		// scan that follows.
		xc_wait(xc_broadcast(0, tc_nullxc, nullptr, nullptr));
		bool busy = false;
		mutex_enter(proc_lock);
		struct lwp *l;
		LIST_FOREACH(l, &alllwp, l_list) {
			if (l->l_tcgen != 0 && l->l_tcgen <= removals) {
				busy = true;
				break;
			}
		}
		mutex_exit(proc_lock);
		if (!busy)
			return 0;
		(void)kpause("tcdetach", false, hz * 10 / 1000, nullptr);
	}
}

// Takes no lock and switches nothing: tc_ticktock picks a replacement later. The quality must be
// visible before the count that makes it look.
void
tc_gonebad(struct timecounter *tc)
{
	tc->tc_quality = -100;
	membar_producer();
	atomic_inc_uint(&timecounter_bad);
}

uint64_t
tc_getfrequency(void)
{
	return timehands->th_counter->tc_frequency;
}

void
tc_setclock(const struct timespec *ts)
{
	struct bintime bt, bt2;

	mutex_spin_enter(&timecounter_lock);
	// The new base is the wanted time minus uptime: at uptime 100 s, setting 1000 s gives a base
	// of 900 s. bt2 takes in the old base before it is overwritten and so holds the old UTC for
	// the log message.
	binuptime(&bt2);
	timespec2bintime(ts, &bt);
	bintime_sub(&bt, &bt2);
	bintime_add(&bt2, &timebasebin);
	timebasebin = bt;
	// Refreshes the stored UTC at once, so the get functions do not go on returning the old time
	// until the next tick.
	tc_windup();
	mutex_spin_exit(&timecounter_lock);

	if (timestepwarnings) {
		struct timespec old;
		bintime2timespec(&bt2, &old);
		log(LOG_INFO, "Time stepped from %lld.%09ld to %lld.%09ld\n",
		    (long long)old.tv_sec, (long)old.tv_nsec,
		    (long long)ts->tv_sec, (long)ts->tv_nsec);
	}
}

void
tc_ticktock(void)
{
	static int count;

	if (++count < tc_tick)
		return;
	count = 0;
	mutex_spin_enter(&timecounter_lock);
	if (timecounter_bad != 0) {
		// Cleared before the quality is examined, so a report arriving afterwards is handled at
		// the next run.
		atomic_swap_uint(&timecounter_bad, 0);
		if (timecounter->tc_quality < 0)
			tc_pick();
	}
	tc_windup();
	mutex_spin_exit(&timecounter_lock);
}

void
inittimecounter(void)
{
	mutex_init(&timecounter_lock, MUTEX_SPIN, IPL_HIGH);
	// Keeps windups near 1000 a second when hz is higher. With hz at 2500, tc_tick is 3 and p is
	// 1200, printed as 1.200 msec; with hz at 100 every tick winds up.
	tc_tick = hz > 1000 ? (hz + 500) / 1000 : 1;
	const u_int p = (u_int)(tc_tick * 1000000 / hz);
	aprint_verbose("timecounter: Timecounters tick every %d.%03u msec\n",
	    p / 1000, p % 1000);
	tc_warmup(timecounter);
}
INIT_STEP(inittimecounter);

// kern.timecounter: the counters to choose from, the one in use, and
// whether steps of the clock are logged.
namespace {

enum : size_t { TC_CHOICE_ENTRY = 112, TC_NAME_MAX = 64 };

int
sysctl_timecounter_choice(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;

	// The listing is made under the lock and copied out after it.
	mutex_spin_enter(&timecounter_lock);
	size_t n = 0;
	for (struct timecounter *tc = timecounters; tc != nullptr; tc = tc->tc_next)
		n++;
	mutex_spin_exit(&timecounter_lock);
	if (oldp == nullptr) {
		*oldlenp = n * TC_CHOICE_ENTRY;
		return 0;
	}

	// Allocated between the two locked walks because KM_SLEEP may sleep, which a spin mutex
	// forbids. The list can change meanwhile, so the second walk stops after the n entries counted
	// here.
	const size_t cap = n * TC_CHOICE_ENTRY + 1;
	char *text = (char *)kmem_zalloc(cap, KM_SLEEP);
	size_t len = 0;
	mutex_spin_enter(&timecounter_lock);
	const char *sep = "";
	for (struct timecounter *tc = timecounters; tc != nullptr && n-- > 0; tc = tc->tc_next) {
		char entry[TC_CHOICE_ENTRY];
		const int w = snprintf(entry, sizeof(entry), "%s%s(q=%d, f=%lld Hz)", sep,
		    tc->tc_name, tc->tc_quality, (long long)tc->tc_frequency);
		// Ends the listing before an entry that would not fit the caller's buffer together with
		// its terminator.
		if (w < 0 || len + (size_t)w + 1 > *oldlenp)
			break;
		memcpy(text + len, entry, (size_t)w + 1);
		len += (size_t)w;
		sep = " ";
	}
	mutex_spin_exit(&timecounter_lock);
	int error = 0;
	if (len > 0 || *oldlenp > 0)
		error = sysctl_copyout(l, text, oldp, len + 1 <= *oldlenp ? len + 1 : *oldlenp);
	*oldlenp = len + 1;
	kmem_free(text, cap);
	return error;
}

int
sysctl_timecounter_hardware(SYSCTLFN_ARGS)
{
	char newname[TC_NAME_MAX];
	struct sysctlnode node = *rnode;

	strlcpy(newname, timecounter->tc_name, sizeof(newname));
	node.sysctl_data = newname;
	node.sysctl_size = sizeof(newname);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// Reads, and writes that name the counter already in use, end here without an authorization
	// check.
	if (error != 0 || newp == nullptr || strcmp(newname, timecounter->tc_name) == 0)
		return error;
	if (l != nullptr && (error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_TIME,
	    KAUTH_REQ_SYSTEM_TIME_TIMECOUNTERS, newname, nullptr, nullptr)) != 0)
		return error;
	if (cold)
		return 0;

	// Stands unless the name matches a registered counter.
	error = EINVAL;
	mutex_spin_enter(&timecounter_lock);
	for (struct timecounter *tc = timecounters; tc != nullptr; tc = tc->tc_next) {
		if (strcmp(newname, tc->tc_name) != 0)
			continue;
		// Takes effect at the next windup.
		tc_warmup(tc);
		timecounter = tc;
		error = 0;
		break;
	}
	mutex_spin_exit(&timecounter_lock);
	return error;
}

} // namespace

SYSCTL_SETUP(sysctl_timecounter_setup, "kern.timecounter")
{
	const struct sysctlnode *node = nullptr;

	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "timecounter",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	if (node == nullptr)
		return;
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "choice",
	    nullptr, sysctl_timecounter_choice, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "hardware", nullptr, sysctl_timecounter_hardware, 0, nullptr,
	    TC_NAME_MAX, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "timestepwarnings", nullptr, nullptr, 0, &timestepwarnings, sizeof(int),
	    CTL_CREATE, CTL_EOL);
}

namespace {

inline void
pps_time_get(const struct pps_time *t, struct timespec *ts)
{
	// Going through uint32_t keeps the sign of sec_hi from spreading before the shift. A high half
	// of -1 with a low half of 0xffffffff gives -1 again.
	ts->tv_sec = (time_t)(((uint64_t)(uint32_t)t->sec_hi << 32) | t->sec_lo);
	ts->tv_nsec = t->nsec;
	ts->__tv_pad = 0;
}

inline void
pps_time_set(struct pps_time *t, const struct timespec *ts)
{
	t->sec_lo = (uint32_t)ts->tv_sec;
	t->sec_hi = (int32_t)((uint64_t)ts->tv_sec >> 32);
	t->nsec = ts->tv_nsec;
}

} // namespace

void
pps_init(struct pps_state *pps)
{
	pps->ppscap |= PPS_TSFMT_TSPEC;
	// The driver sets the capture bits beforehand; each edge it can capture also gains support for
	// an offset.
	if ((pps->ppscap & PPS_CAPTUREASSERT) != 0)
		pps->ppscap |= PPS_OFFSETASSERT;
	if ((pps->ppscap & PPS_CAPTURECLEAR) != 0)
		pps->ppscap |= PPS_OFFSETCLEAR;
}

void
pps_capture(struct pps_state *pps)
{
	struct timehands *th = timehands;
	// The generation is noted first and compared after the counter read. If a windup came between,
	// capgen becomes 0 and pps_event drops the capture.
	pps->capgen = th->th_generation;
	pps->capth = th;
	pps->capcount = (uint64_t)tc_delta(th) + th->th_offset_count;
	if (pps->capgen != th->th_generation)
		pps->capgen = 0;
}

void
pps_event(struct pps_state *pps, int event)
{
	struct timehands *th = pps->capth;
	if (pps->capgen == 0 || th == nullptr || pps->capgen != th->th_generation)
		return;

	const bool assert_ev = event == PPS_CAPTURE_ASSERT_EVENT;
	struct pps_time *tsp = assert_ev ? &pps->ppsinfo.assert_tu : &pps->ppsinfo.clear_tu;
	const struct pps_time *osp = assert_ev ? &pps->ppsparam.assert_off_tu :
	    &pps->ppsparam.clear_off_tu;
	const int foff = pps->ppsparam.mode & (assert_ev ? PPS_OFFSETASSERT : PPS_OFFSETCLEAR);
	uint64_t *pcount = &pps->ppscount[assert_ev ? 0 : 1];
	uint32_t *pseq = assert_ev ? &pps->ppsinfo.assert_sequence : &pps->ppsinfo.clear_sequence;

	// A new counter: this event only marks where comparisons start.
	if (pps->ppstc != th->th_counter) {
		pps->ppstc = th->th_counter;
		*pcount = pps->capcount;
		pps->ppscount[2] = pps->capcount;
		return;
	}

	// Recovers the counts since the windup; the generation check above ensures that offset, scale
	// and count still belong together.
	const uint64_t tcount = pps->capcount - th->th_offset_count;
	struct bintime bt = th->th_offset;
	bintime_addx(&bt, th->th_scale * tcount);
	bintime_add(&bt, &timebasebin);
	struct timespec ts;
	bintime2timespec(&bt, &ts);

	*pcount = pps->capcount;
	(*pseq)++;
	if (foff != 0) {
		struct timespec off;
		pps_time_get(osp, &off);
		ts.tv_sec += off.tv_sec;
		ts.tv_nsec += off.tv_nsec;
		// One carry is enough while the offset's nanoseconds stay below a second in size:
		// 100000000 - 300000000 gives -200000000, stored as 800000000 with one second less.
		if (ts.tv_nsec < 0) {
			ts.tv_nsec += 1000000000;
			ts.tv_sec--;
		} else if (ts.tv_nsec >= 1000000000) {
			ts.tv_nsec -= 1000000000;
			ts.tv_sec++;
		}
	}
	pps_time_set(tsp, &ts);
}

int
pps_ioctl(u_long cmd, void *data, struct pps_state *pps)
{
	switch (cmd) {
	case PPS_IOC_CREATE:
	case PPS_IOC_DESTROY:
		return 0;
	case PPS_IOC_SETPARAMS: {
		const struct pps_params *app = (const struct pps_params *)data;
		// Refuses any mode bit outside the capabilities, leaving the old parameters in place.
		if ((app->mode & ~pps->ppscap) != 0)
			return EINVAL;
		pps->ppsparam = *app;
		return 0;
	}
	case PPS_IOC_GETPARAMS: {
		struct pps_params *app = (struct pps_params *)data;
		*app = pps->ppsparam;
		app->api_version = PPS_API_VERS_1;
		return 0;
	}
	case PPS_IOC_GETCAP:
		*(int32_t *)data = pps->ppscap;
		return 0;
	case PPS_IOC_FETCH:
		// Filled in at fetch time, as PPS_IOC_SETPARAMS does not touch ppsinfo.
		pps->ppsinfo.current_mode = pps->ppsparam.mode;
		*(struct pps_info *)data = pps->ppsinfo;
		return 0;
	case PPS_IOC_KCBIND:
		return EOPNOTSUPP;
	default:
		// Tells the calling driver that the command was not handled here.
		return EPASSTHROUGH;
	}
}
