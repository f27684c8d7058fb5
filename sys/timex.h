#ifndef _SYS_TIMEX_H_
#define _SYS_TIMEX_H_

// The NTP clock discipline: the records programs exchange with it.

#include "sys/types.h"

enum : u_int {
	MOD_OFFSET = 0x0001,
	MOD_FREQUENCY = 0x0002,
	MOD_MAXERROR = 0x0004,
	MOD_ESTERROR = 0x0008,
	MOD_STATUS = 0x0010,
	MOD_TIMECONST = 0x0020,
	MOD_PPSMAX = 0x0040,
	MOD_TAI = 0x0080,
	MOD_MICRO = 0x1000,
	MOD_NANO = 0x2000,
	MOD_CLKB = 0x4000,
	MOD_CLKA = 0x8000,
};

enum : int {
	STA_PLL = 0x0001,
	STA_PPSFREQ = 0x0002,
	STA_PPSTIME = 0x0004,
	STA_FLL = 0x0008,
	STA_INS = 0x0010,
	STA_DEL = 0x0020,
	STA_UNSYNC = 0x0040,
	STA_FREQHOLD = 0x0080,
	STA_PPSSIGNAL = 0x0100,
	STA_PPSJITTER = 0x0200,
	STA_PPSWANDER = 0x0400,
	STA_PPSERROR = 0x0800,
	STA_CLOCKERR = 0x1000,
	STA_NANO = 0x2000,
	STA_MODE = 0x4000,
	STA_CLK = 0x8000,
	STA_RONLY = 0xff00,
};

enum : int {
	TIME_OK = 0,
	TIME_INS = 1,
	TIME_DEL = 2,
	TIME_OOP = 3,
	TIME_WAIT = 4,
	TIME_ERROR = 5,
};

enum : int {
	MAXPHASE = 500000000,	// ns
	MAXFREQ = 500000,	// ns/s
	SHIFT_PLL = 4,
	SHIFT_FLL = 2,
	MAXTC = 10,
	MINSEC = 256,
	MAXSEC = 2048,
	NANOSECOND = 1000000000,
	MAXERROR_GROWTH = 500,	// us per second
	NTP_TOLERANCE = 32500000,
};

struct timex {
	uint32_t modes;
	int32_t	 offset;
	int32_t	 freq;		// ppm x 2^16
	int32_t	 maxerror;
	int32_t	 esterror;
	int32_t	 status;
	int32_t	 constant;
	int32_t	 precision;
	int32_t	 tolerance;
	int32_t	 ppsfreq;
	int32_t	 jitter;
	int32_t	 shift;
	int32_t	 stabil;
	int32_t	 jitcnt;
	int32_t	 calcnt;
	int32_t	 errcnt;
	int32_t	 stbcnt;
};
static_assert(sizeof(struct timex) == 68);

// 28 bytes as programs lay it out: the time's 64-bit seconds as two
// 32-bit words (low first, 4-byte aligned), then its nanoseconds and the
// four status fields.
struct ntptimeval {
	uint32_t tv_sec_lo;
	int32_t	 tv_sec_hi;
	int32_t	 tv_nsec;
	int32_t	 maxerror;
	int32_t	 esterror;
	int32_t	 tai;
	int32_t	 time_state;
};
static_assert(sizeof(struct ntptimeval) == 28);
static_assert(offsetof(struct ntptimeval, tv_nsec) == 8);

// Its number under kern.
enum : int { KERN_NTPTIME = 25 };

struct lwp;
struct proc;

void	ntp_init(void);
void	ntp_update_second(int64_t *adjustment, time_t *newsec);
void	ntp_adjtime1(struct timex *);
void	ntp_gettime(struct ntptimeval *);
int	ntp_timestatus(void);

extern int64_t time_adjtime;	// us of adjtime slew still to apply
extern int time_state;
extern int time_status;
extern int time_tai;

#endif
