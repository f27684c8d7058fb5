// The NTP clock discipline: a phase- and frequency-locked loop fed by the
// time daemon, leap seconds at midnight UTC and the adjtime slew, applied
// once a second through the timecounter's adjustment.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timex.h"
#include "sys/sysctl.h"

namespace {

// l_fp: 64-bit signed with 32 fraction bits.
typedef int64_t l_fp;

// The shift is done on the unsigned value, so a negative v is well defined: L_INT(-1) gives -2^32,
// which is -1.0 in this format.
inline l_fp
L_INT(int64_t v)
{
	return (l_fp)((uint64_t)v << 32);
}

// Shifts and integer parts round towards zero, on the magnitude.
inline l_fp
L_RSHIFT(l_fp v, int n)
{
	// An arithmetic shift would round -1 >> 1 to -1; working on the magnitude gives 0, so small
	// negative values die out just as positive ones do.
	if (v < 0)
		return -(l_fp)((uint64_t)-v >> n);
	return (l_fp)((uint64_t)v >> n);
}

inline l_fp
L_LSHIFT(l_fp v, int n)
{
	return (l_fp)((uint64_t)v << n);
}

inline int64_t
L_GINT(l_fp v)
{
	return v < 0 ? -(int64_t)((uint64_t)-v >> 32) : (int64_t)((uint64_t)v >> 32);
}

// All guarded by timecounter_lock.
int time_monitor;
// Kept within 0..MAXTC by ntp_adjtime1, because it goes straight into shift counts in hardupdate
// and ntp_update_second.
int time_constant;
int time_precision = 1;
int time_maxerror = 500000;
int time_esterror = 500000;
// Second of the last frequency update; zero means there has been none yet.
time_t time_reftime;
// Phase still to be worked off, in nanoseconds; time_freq and time_adj are nanoseconds per second.
l_fp time_offset;
l_fp time_freq;
l_fp time_adj;

// Takes one measured offset in nanoseconds, with timecounter_lock held by ntp_adjtime1. The
// clamped offset becomes the phase that ntp_update_second drains; offset and elapsed time together
// correct the frequency.
void
hardupdate(int64_t offset)
{
	if ((time_status & STA_PLL) == 0)
		return;
	if (!((time_status & STA_PPSTIME) != 0 && (time_status & STA_PPSSIGNAL) != 0)) {
		if (offset > MAXPHASE)
			time_monitor = MAXPHASE;
		else if (offset < -MAXPHASE)
			time_monitor = -MAXPHASE;
		else
			time_monitor = (int)offset;
		time_offset = L_INT(time_monitor);
	}
	// A live PPS signal that steers the frequency overrides the daemon: only the reference time
	// moves on, so a later interval does not span this period.
	if ((time_status & STA_PPSFREQ) != 0 && (time_status & STA_PPSSIGNAL) != 0) {
		time_reftime = time_second;
		return;
	}
	// Makes the interval zero, so neither loop below changes the frequency on a first or held
	// update.
	if ((time_status & STA_FREQHOLD) != 0 || time_reftime == 0)
		time_reftime = time_second;
	const int64_t mtemp = time_second - time_reftime;

	// After a far step of the clock the product is past the clamp
	// below: the frequency goes to the clamp without overflowing.
	const l_fp gain = L_RSHIFT(L_INT(time_monitor), 2 * (time_constant + 6));
	l_fp step;
	// The phase-locked term is gain times interval: at time_constant 0, 4096 ns over 16 s gives
	// 4096 / 2^12 * 16 = 16 ns/s. On overflow the sign of the product picks the clamp.
	if (__builtin_mul_overflow(gain, mtemp, &step) ||
	    __builtin_add_overflow(time_freq, step, &time_freq))
		time_freq = (gain < 0) != (mtemp < 0) ? L_INT(-MAXFREQ) : L_INT(MAXFREQ);
	time_status &= ~STA_MODE;
	if (mtemp >= MINSEC && ((time_status & STA_FLL) != 0 || mtemp > MAXSEC)) {
		// The factor 16 keeps four fraction bits through the integer division, and the extra shift
		// of 4 removes it: 1000 ns over 400 s is 16000 / 400 = 40, or 2.5 ns/s before SHIFT_FLL,
		// not 2.
		time_freq += L_RSHIFT(L_INT((int64_t)time_monitor * 16 / mtemp), SHIFT_FLL + 4);
		time_status |= STA_MODE;
	}
	time_reftime = time_second;
	if (L_GINT(time_freq) > MAXFREQ)
		time_freq = L_INT(MAXFREQ);
	else if (L_GINT(time_freq) < -MAXFREQ)
		time_freq = L_INT(-MAXFREQ);
}

} // namespace

int time_state = TIME_OK;
int time_status = STA_UNSYNC;
int time_tai;
int64_t time_adjtime;

void
ntp_init(void)
{
	time_adj = 0;
	time_offset = 0;
	time_freq = 0;
}
INIT_STEP(ntp_init);

// Applies the selected fields, then overwrites the same structure with the resulting state. The
// offset comes last, so status, time constant and unit given in the same call already govern it.
void
ntp_adjtime1(struct timex *ntv)
{
	const u_int modes = ntv->modes;

	mutex_spin_enter(&timecounter_lock);
	if ((modes & MOD_MAXERROR) != 0)
		time_maxerror = ntv->maxerror;
	if ((modes & MOD_ESTERROR) != 0)
		time_esterror = ntv->esterror;
	if ((modes & MOD_STATUS) != 0) {
		if ((time_status & STA_PLL) != 0 && (ntv->status & STA_PLL) == 0) {
			time_state = TIME_OK;
			time_status = STA_UNSYNC;
		}
		// The caller's word replaces the writable bits rather than adding to them, so a bit left
		// out is cleared; STA_RONLY bits cannot be set from here.
		time_status &= STA_RONLY;
		time_status |= ntv->status & ~STA_RONLY;
	}
	if ((modes & MOD_TIMECONST) != 0) {
		if (ntv->constant < 0)
			time_constant = 0;
		else if (ntv->constant > MAXTC)
			time_constant = MAXTC;
		else
			time_constant = ntv->constant;
	}
	// Shares the constant field with MOD_TIMECONST; zero and negative values are ignored.
	if ((modes & MOD_TAI) != 0 && ntv->constant > 0)
		time_tai = ntv->constant;
	if ((modes & MOD_NANO) != 0)
		time_status |= STA_NANO;
	if ((modes & MOD_MICRO) != 0)
		time_status &= ~STA_NANO;
	if ((modes & MOD_CLKB) != 0)
		time_status |= STA_CLK;
	if ((modes & MOD_CLKA) != 0)
		time_status &= ~STA_CLK;
	if ((modes & MOD_FREQUENCY) != 0) {
		// The field is parts per million with 16 fraction bits: 65536 is 1 ppm, so f is 1000 ns/s.
		// The unclamped store scales by 1000 * 65536 to reach 32 fraction bits without losing the
		// fraction.
		const int64_t f = ((int64_t)ntv->freq * 1000) >> 16;
		if (f > MAXFREQ)
			time_freq = L_INT(MAXFREQ);
		else if (f < -MAXFREQ)
			time_freq = L_INT(-MAXFREQ);
		else
			time_freq = (l_fp)ntv->freq * 1000 * 65536;
	}
	if ((modes & MOD_OFFSET) != 0) {
		if ((time_status & STA_NANO) != 0)
			hardupdate(ntv->offset);
		else
			hardupdate((int64_t)ntv->offset * 1000);
	}

	if ((time_status & STA_NANO) != 0)
		ntv->offset = (int32_t)L_GINT(time_offset);
	else
		ntv->offset = (int32_t)(L_GINT(time_offset) / 1000);
	// Dividing by 1000 before the shift keeps the value inside 64 bits; 1000 ns/s comes back as
	// 65536.
	ntv->freq = (int32_t)L_GINT(L_LSHIFT(time_freq / 1000, 16));
	ntv->maxerror = time_maxerror;
	ntv->esterror = time_esterror;
	ntv->status = time_status;
	ntv->constant = time_constant;
	ntv->precision = (time_status & STA_NANO) != 0 ? time_precision : 0;
	ntv->tolerance = NTP_TOLERANCE;
	mutex_spin_exit(&timecounter_lock);
}

void
ntp_gettime(struct ntptimeval *ntv)
{
	struct timespec ts;

	// Reading the clock under the lock keeps the time, the TAI offset and the leap state
	// consistent with each other.
	mutex_spin_enter(&timecounter_lock);
	nanotime(&ts);
	ntv->tv_sec_lo = (uint32_t)ts.tv_sec;
	ntv->tv_sec_hi = (int32_t)((uint64_t)ts.tv_sec >> 32);
	ntv->tv_nsec = ts.tv_nsec;
	ntv->maxerror = time_maxerror;
	ntv->esterror = time_esterror;
	ntv->tai = time_tai;
	ntv->time_state = time_state;
	mutex_spin_exit(&timecounter_lock);
}

int
ntp_timestatus(void)
{
	int rv;

	mutex_spin_enter(&timecounter_lock);
	const int s = time_status;
	// A PPS source that is selected but has no signal, or a bad one, counts as an error even while
	// a leap second is pending.
	if ((s & (STA_UNSYNC | STA_CLOCKERR)) != 0 ||
	    ((s & (STA_PPSFREQ | STA_PPSTIME)) != 0 && (s & STA_PPSSIGNAL) == 0) ||
	    ((s & STA_PPSTIME) != 0 && (s & STA_PPSJITTER) != 0) ||
	    ((s & STA_PPSFREQ) != 0 && (s & (STA_PPSWANDER | STA_PPSERROR)) != 0))
		rv = TIME_ERROR;
	else
		rv = time_state;
	mutex_spin_exit(&timecounter_lock);
	return rv;
}

// Called by tc_windup once per UTC second, timecounter_lock held.
void
ntp_update_second(int64_t *adjustment, time_t *newsec)
{
	time_maxerror += MAXERROR_GROWTH;

	// At most one transition per second. An insertion turns newsec 86400 back to 86399, repeating
	// 23:59:59; a deletion turns 86399 into 86400, skipping it. TIME_WAIT holds until both request
	// bits are cleared, or the same request would arm a second leap.
	switch (time_state) {
	case TIME_OK:
		if ((time_status & STA_INS) != 0)
			time_state = TIME_INS;
		else if ((time_status & STA_DEL) != 0)
			time_state = TIME_DEL;
		break;
	case TIME_INS:
		if ((time_status & STA_INS) == 0) {
			time_state = TIME_OK;
		} else if (*newsec % 86400 == 0) {
			(*newsec)--;
			time_state = TIME_OOP;
			time_tai++;
		}
		break;
	case TIME_DEL:
		if ((time_status & STA_DEL) == 0) {
			time_state = TIME_OK;
		} else if ((*newsec + 1) % 86400 == 0) {
			(*newsec)++;
			time_tai--;
			time_state = TIME_WAIT;
		}
		break;
	case TIME_OOP:
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if ((time_status & (STA_INS | STA_DEL)) == 0)
			time_state = TIME_OK;
		break;
	}

	// A fixed fraction of the remainder goes each second, so the phase decays exponentially: with
	// a total shift of 4, 1600 ns gives 100, then 93.75.
	const l_fp ftemp = L_RSHIFT(time_offset, SHIFT_PLL + time_constant);
	time_offset -= ftemp;
	time_adj = ftemp + time_freq;

	// The slew is in microseconds and is charged as it is handed out: 1200 goes as 500, 500, 200.
	// Above one second left, the rate is ten times higher.
	if (time_adjtime != 0) {
		int64_t rate;
		if (time_adjtime > 1000000)
			rate = 5000;
		else if (time_adjtime < -1000000)
			rate = -5000;
		else if (time_adjtime > 500)
			rate = 500;
		else if (time_adjtime < -500)
			rate = -500;
		else
			rate = time_adjtime;
		time_adjtime -= rate;
		time_adj += L_INT(rate * 1000);
	}
	*adjustment = time_adj;
}

namespace {

int
sysctl_kern_ntptime(SYSCTLFN_ARGS)
{
	struct ntptimeval ntv;
	// The shared node is copied so that its data pointer can refer to the snapshot on this stack,
	// which lives only until sysctl_lookup returns.
	struct sysctlnode node = *rnode;

	ntp_gettime(&ntv);
	node.sysctl_data = &ntv;
	node.sysctl_size = sizeof(ntv);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

SYSCTL_SETUP(sysctl_kern_ntptime_setup, "kern.ntptime")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "ntptime",
	    nullptr, sysctl_kern_ntptime, 0, nullptr, sizeof(struct ntptimeval), CTL_KERN,
	    KERN_NTPTIME, CTL_EOL);
}
