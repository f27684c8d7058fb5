#ifndef _DEV_CLOCKCTL_H_
#define _DEV_CLOCKCTL_H_

// The clock device: a time daemon with access to its node sets the clock.

#include "sys/types.h"

struct lwp;
struct kauth_cred;

// The commands' argument records, as programs lay them out.
struct clockctl_settimeofday {
	uint32_t tv;		// const struct timeval *
	uint32_t tzp;		// const void *
};
struct clockctl_adjtime {
	uint32_t delta;		// const struct timeval *
	uint32_t olddelta;	// struct timeval *, out
};
struct clockctl_clock_settime {
	int32_t	 clock_id;
	uint32_t tp;		// const struct timespec *
};
struct clockctl_ntp_adjtime {
	uint32_t tp;		// struct timex *
	int32_t	 retval;	// out
};
static_assert(sizeof(struct clockctl_settimeofday) == 8);
static_assert(sizeof(struct clockctl_adjtime) == 8);
static_assert(sizeof(struct clockctl_clock_settime) == 8);
static_assert(sizeof(struct clockctl_ntp_adjtime) == 8);

enum : u_long {
	CLOCKCTL_SETTIMEOFDAY = 0x80084305,
	CLOCKCTL_ADJTIME = 0xc0084306,
	CLOCKCTL_CLOCK_SETTIME = 0x80084307,
	CLOCKCTL_NTP_ADJTIME = 0xc0084308,
};

extern const struct cdevsw clockctl_cdevsw;

void	clockctlattach(int);
int	clockctlopen(dev_t, int, int, struct lwp *);
int	clockctlclose(dev_t, int, int, struct lwp *);
int	clockctlioctl(dev_t, u_long, void *, int, struct lwp *);
// The release-5.0 commands, where the compatibility code is in.
int	compat50_clockctlioctl(dev_t, u_long, void *, int, struct lwp *);
int	clockctl_listener_cb(struct kauth_cred *, int, void *, void *, void *, void *, void *);

#endif
