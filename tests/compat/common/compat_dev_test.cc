// Release-5.0 device commands: the entropy device's 44-byte source
// records and the clock-control commands of 32-bit times, against a file
// and a clock device that record what they are handed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/rnd.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/clockctl.h"
#include "compat/common/compat_old.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

int	compat_50_rnd_ioctl(struct file *, u_long, void *);
int	compat50_clockctlioctl(dev_t, u_long, void *, int, struct lwp *);

namespace {

// The entropy file: the command and the request it got, and its answer.
struct {
	int calls, error;
	u_long cmd;
	rndstat_t st;
	rndstat_name_t nm;
	uint32_t answer_count;
} rnd;

int
rnd_fo_ioctl(struct file *, u_long cmd, void *data)
{
	rnd.calls++;
	rnd.cmd = cmd;
	if (cmd == RNDGETSRCNUM) {
		rndstat_t *st = (rndstat_t *)data;
		rnd.st = *st;
		st->count = rnd.answer_count;
		for (uint32_t i = 0; i < RND_MAXSTATCOUNT; i++) {
			rndsource_t *s = &st->source[i];
			memset(s->name, 'a' + (int)i, sizeof(s->name));
			s->total = 100 + i;
			s->type = 200 + i;
			s->flags = 300 + i;
		}
	} else if (cmd == RNDGETSRCNAME) {
		rndstat_name_t *nm = (rndstat_name_t *)data;
		rnd.nm = *nm;
		memcpy(nm->source.name, "sourcename-16byt", 16);
		nm->source.total = 7;
		nm->source.type = 8;
		nm->source.flags = 9;
	}
	return rnd.error;
}

const struct fileops rnd_ops = {nullptr, nullptr, rnd_fo_ioctl, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};
const struct fileops no_ioctl_ops = {};

// The clock device and the time calls: what each was handed.
struct {
	int calls, error;
	u_long cmd;
	void *data;
} dev_s;
struct {
	int calls, error, check, id;
	bool tz;
	struct timeval tv;
	struct timespec ts;
	struct timeval delta_in, olddelta_out;
	bool delta, olddelta;
} time_s;

int
clock_d_ioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	dev_s.calls++;
	dev_s.cmd = cmd;
	dev_s.data = data;
	return dev_s.error;
}

struct cdevsw clock_cdevsw;
bool have_clock = true;

} // namespace

const struct cdevsw *
cdevsw_lookup(dev_t)
{
	return have_clock ? &clock_cdevsw : nullptr;
}

int
settimeofday1(const struct timeval *tv, bool, const void *tz, struct lwp *, int check)
{
	time_s.calls++;
	time_s.tv = *tv;
	time_s.tz = tz != nullptr;
	time_s.check = check;
	return time_s.error;
}

int
clock_settime1(struct proc *, int id, const struct timespec *ts, int check)
{
	time_s.calls++;
	time_s.id = id;
	time_s.ts = *ts;
	time_s.check = check;
	return time_s.error;
}

int
adjtime1(const struct timeval *delta, struct timeval *olddelta, struct proc *)
{
	time_s.calls++;
	time_s.delta = delta != nullptr;
	time_s.olddelta = olddelta != nullptr;
	if (delta != nullptr)
		time_s.delta_in = *delta;
	if (olddelta != nullptr)
		*olddelta = time_s.olddelta_out;
	return time_s.error;
}

// The module's conversions, as the old rows have them.
void
timeval50_to_timeval(const struct timeval50 *o, struct timeval *tv)
{
	tv->tv_sec = o->tv_sec;
	tv->tv_usec = o->tv_usec;
}

void
timeval_to_timeval50(const struct timeval *tv, struct timeval50 *o)
{
	o->tv_sec = (int32_t)tv->tv_sec;
	o->tv_usec = (int32_t)tv->tv_usec;
}

namespace {

constexpr u_long RNDGETSRCNUM50 = 0xc1c05266, RNDGETSRCNAME50 = 0xc03c5267;
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x100, BAD = 0x300000;
constexpr vaddr_t UEND = UBASE + UPAGES * PAGE_SIZE;

struct file
rnd_file(const struct fileops *ops)
{
	struct file f;
	memset(&f, 0, sizeof(f));
	f.f_ops = ops;
	return f;
}

uint32_t
uw(vaddr_t a)
{
	uint32_t w;
	memcpy(&w, ukva(a), 4);
	return w;
}

void
put(vaddr_t a, const void *p, size_t n)
{
	memcpy(ukva(a), p, n);
}

void
boot(void)
{
	proc_boot(true);
	proc_become(proc_spawn(&proc0, 0, 0));
	memset(&clock_cdevsw, 0, sizeof(clock_cdevsw));
	clock_cdevsw.d_ioctl = clock_d_ioctl;
	have_clock = true;
}

} // namespace

KTEST(compat_dev, entropy_source_records_of_44_bytes)
{
	struct file f = rnd_file(&rnd_ops);
	// start, count, ten 44-byte sources: 448 bytes.
	uint8_t rec[448 + 8];
	const uint32_t cases_0[] = {0u, 1u, 3u, 10u};
	for (uint32_t want : cases_0) {
		memset(rec, 0xEE, sizeof(rec));
		const uint32_t start = 2, count = 10;
		memcpy(rec, &start, 4);
		memcpy(rec + 4, &count, 4);
		rnd = {};
		rnd.answer_count = want;
		KT_ASSERT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNUM50, rec), 0);
		KT_EXPECT_EQ(rnd.cmd, RNDGETSRCNUM);
		KT_EXPECT_EQ(rnd.st.start, 2u);
		KT_EXPECT_EQ(rnd.st.count, 10u);
		uint32_t w;
		memcpy(&w, rec + 4, 4);
		KT_EXPECT_EQ(w, want);
		for (uint32_t i = 0; i < 10; i++) {
			const uint8_t *s = rec + 8 + 44 * i;
			if (i >= want) {
				KT_EXPECT_EQ(s[0], 0xEE);
				continue;
			}
			// name, three zero time words, total, type, flags, state 0.
			KT_EXPECT_EQ(s[0], (uint8_t)('a' + i));
			KT_EXPECT_EQ(s[15], (uint8_t)('a' + i));
			const uint32_t want_w[7] = {0, 0, 0, 100 + i, 200 + i, 300 + i, 0};
			for (int k = 0; k < 7; k++) {
				memcpy(&w, s + 16 + 4 * k, 4);
				KT_EXPECT_EQ(w, want_w[k]);
			}
		}
		KT_EXPECT_EQ(rec[448], 0xEE);
	}
	// At most ten; the device's error as it is.
	memset(rec, 0, sizeof(rec));
	uint32_t count = 11;
	memcpy(rec + 4, &count, 4);
	rnd = {};
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNUM50, rec), EINVAL);
	KT_EXPECT_EQ(rnd.calls, 0);
	count = 10;
	memcpy(rec + 4, &count, 4);
	rnd.error = EIO;
	rnd.answer_count = 4;
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNUM50, rec), EIO);
	memcpy(&count, rec + 4, 4);
	KT_EXPECT_EQ(count, 10u);
}

KTEST(compat_dev, entropy_source_by_name)
{
	struct file f = rnd_file(&rnd_ops);
	// name, then one 44-byte source: 60 bytes.
	uint8_t rec[60 + 4];
	memset(rec, 0xEE, sizeof(rec));
	memcpy(rec, "wanted-name-0123", 16);
	rnd = {};
	KT_ASSERT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNAME50, rec), 0);
	KT_EXPECT_EQ(rnd.cmd, RNDGETSRCNAME);
	KT_EXPECT_EQ(memcmp(rnd.nm.name, "wanted-name-0123", 16), 0);
	KT_EXPECT_EQ(memcmp(rec, "wanted-name-0123", 16), 0);
	KT_EXPECT_EQ(memcmp(rec + 16, "sourcename-16byt", 16), 0);
	const uint32_t want[7] = {0, 0, 0, 7, 8, 9, 0};
	for (int k = 0; k < 7; k++) {
		uint32_t w;
		memcpy(&w, rec + 32 + 4 * k, 4);
		KT_EXPECT_EQ(w, want[k]);
	}
	KT_EXPECT_EQ(rec[60], 0xEE);
	// The device's error leaves the record as it was.
	memset(rec + 16, 0x55, 44);
	rnd.error = ENOENT;
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNAME50, rec), ENOENT);
	KT_EXPECT_EQ(rec[16], 0x55);
	KT_EXPECT_EQ(rec[40], 0x55);
	// Other commands and files without a handler.
	rnd = {};
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNUM, rec), ENOTTY);
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNAME50 + 1, rec), ENOTTY);
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&f, RNDGETSRCNUM50 - 1, rec), ENOTTY);
	KT_EXPECT_EQ(rnd.calls, 0);
	struct file g = rnd_file(&no_ioctl_ops);
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&g, RNDGETSRCNAME50, rec), ENOTTY);
	struct file h = rnd_file(nullptr);
	KT_EXPECT_EQ(compat_50_rnd_ioctl(&h, RNDGETSRCNAME50, rec), ENOTTY);
	KT_EXPECT_EQ(compat_50_rnd_ioctl(nullptr, RNDGETSRCNAME50, rec), ENOTTY);
}

KTEST(compat_dev, clock_control_settimeofday_and_clock_settime)
{
	boot();
	// settimeofday: args[0] the 8-byte time, args[1] the zone.
	const int32_t tv[2] = {0x5F000000, 123456};
	put(U, tv, 8);
	uint32_t args[3] = {U, 0, 0};
	time_s = {};
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), 0);
	KT_EXPECT_EQ((long)time_s.tv.tv_sec, 0x5F000000L);
	KT_EXPECT_EQ((long)time_s.tv.tv_usec, 123456L);
	KT_EXPECT(!time_s.tz);
	KT_EXPECT_EQ(time_s.check, SETTIME_CHECK_DEVICE);
	args[1] = U2;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), 0);
	KT_EXPECT(time_s.tz);
	const int32_t negtv[2] = {-5, 0};
	put(U, negtv, 8);
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), 0);
	KT_EXPECT_EQ((long)time_s.tv.tv_sec, -5L);
	args[0] = BAD;
	const int calls = time_s.calls;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), EFAULT);
	args[0] = UEND - 7;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), EFAULT);
	KT_EXPECT_EQ(time_s.calls, calls);
	args[0] = U;
	time_s.error = EPERM;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), EPERM);
	time_s.error = 0;

	// clock_settime: args[0] the clock, args[1] the 8-byte time; the
	// nanoseconds within a second.
	const struct {
		int32_t nsec;
		int want;
	} ns[] = {{0, 0}, {999999999, 0}, {-1, EINVAL}, {1000000000, EINVAL}, {500, 0}};
	for (const auto &c : ns) {
		const int32_t ts[2] = {0x60000000, c.nsec};
		put(U, ts, 8);
		time_s = {};
		uint32_t a[2] = {3, U};
		KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084303, a, 0, curlwp), c.want);
		KT_EXPECT_EQ(time_s.calls, c.want == 0 ? 1 : 0);
		if (c.want == 0) {
			KT_EXPECT_EQ(time_s.id, 3);
			KT_EXPECT_EQ((long)time_s.ts.tv_sec, 0x60000000L);
			KT_EXPECT_EQ(time_s.ts.tv_nsec, (long)c.nsec);
			KT_EXPECT_EQ(time_s.check, SETTIME_CHECK_DEVICE);
		}
	}
	uint32_t a[2] = {0, BAD};
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084303, a, 0, curlwp), EFAULT);
	a[1] = U;
	time_s = {};
	time_s.error = EINVAL;
	const int32_t ts[2] = {1, 1};
	put(U, ts, 8);
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084303, a, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(time_s.calls, 1);
	time_s.error = 0;
}

KTEST(compat_dev, clock_control_adjtime_and_ntp)
{
	boot();
	// adjtime: the delta in, the old delta out, both 8 bytes, both optional.
	const int32_t d[2] = {-2, 250000};
	put(U, d, 8);
	memset(ukva(U2), 0xEE, 12);
	uint32_t args[2] = {U, U2};
	time_s = {};
	time_s.olddelta_out.tv_sec = 7;
	time_s.olddelta_out.tv_usec = 8;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), 0);
	KT_EXPECT(time_s.delta && time_s.olddelta);
	KT_EXPECT_EQ((long)time_s.delta_in.tv_sec, -2L);
	KT_EXPECT_EQ((long)time_s.delta_in.tv_usec, 250000L);
	KT_EXPECT_EQ(uw(U2), 7u);
	KT_EXPECT_EQ(uw(U2 + 4), 8u);
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	args[0] = 0;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), 0);
	KT_EXPECT(!time_s.delta && time_s.olddelta);
	args[0] = U;
	args[1] = 0;
	memset(ukva(U2), 0xEE, 12);
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), 0);
	KT_EXPECT(time_s.delta && !time_s.olddelta);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	// Errors: the delta out of reach, the old delta out of reach, the
	// call's own (nothing written then).
	const int calls = time_s.calls;
	args[0] = BAD;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), EFAULT);
	KT_EXPECT_EQ(time_s.calls, calls);
	args[0] = U;
	args[1] = BAD;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), EFAULT);
	args[1] = U2;
	time_s.error = EPERM;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084302, args, 0, curlwp), EPERM);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	time_s.error = 0;

	// The NTP command goes to the device as the current one, same data.
	dev_s = {};
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084304, args, 0, curlwp), 0);
	KT_EXPECT_EQ(dev_s.calls, 1);
	KT_EXPECT_EQ(dev_s.cmd, (u_long)CLOCKCTL_NTP_ADJTIME);
	KT_EXPECT_EQ(dev_s.data, (void *)args);
	dev_s.error = EOPNOTSUPP;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0xc0084304, args, 0, curlwp), EOPNOTSUPP);
	dev_s.error = 0;
	// Other commands, and a clock device that is not there.
	time_s.calls = 0;
	const u_long cases_1[] = {0x80084300ul, 0x80084302ul, 0x80084304ul, 0xc0084303ul, 0xc0084305ul, 0xc0084308ul};
	for (u_long cmd : cases_1)
		KT_EXPECT_EQ(compat50_clockctlioctl(0, cmd, args, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(time_s.calls, 0);
	KT_EXPECT_EQ(dev_s.calls, 2);
	have_clock = false;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), ENXIO);
	have_clock = true;
	clock_cdevsw.d_ioctl = nullptr;
	KT_EXPECT_EQ(compat50_clockctlioctl(0, 0x80084301, args, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(time_s.calls, 0);
}
