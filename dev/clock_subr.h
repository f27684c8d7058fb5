/*
 * Declares the calendar record and the chip handle through which clock drivers and the conversion
 * code meet: a driver fills in a handle and passes it to todr_attach, and the todr and boot
 * routines call back through its pointers.
 */
#ifndef _DEV_CLOCK_SUBR_H_
#define _DEV_CLOCK_SUBR_H_

// The calendar record and the time-of-day chip handle.

#include "sys/types.h"
#include "sys/time.h"

struct clock_ymdhms {
	uint16_t dt_year;	// full year
	uint8_t	 dt_mon;	// 1-12
	uint8_t	 dt_day;	// 1-31
	uint8_t	 dt_wday;	// 0 = Sunday
	uint8_t	 dt_hour;
	uint8_t	 dt_min;
	uint8_t	 dt_sec;	// 0-60
};

struct todr_chip_handle;
typedef struct todr_chip_handle *todr_chip_handle_t;

struct todr_chip_handle {
	void	*cookie;
	void	*bus_cookie;
	// Set by inittodr before it first reads the chip, so the driver's routine can consult it.
	time_t	 base_time;
	// A chip supplies either the timeval pair or the calendar pair below. The timeval routine is
	// preferred, and ENXIO results when both are null.
	int	(*todr_gettime)(todr_chip_handle_t, struct timeval *);
	int	(*todr_settime)(todr_chip_handle_t, struct timeval *);
	int	(*todr_gettime_ymdhms)(todr_chip_handle_t, struct clock_ymdhms *);
	int	(*todr_settime_ymdhms)(todr_chip_handle_t, struct clock_ymdhms *);
	int	(*todr_setwen)(todr_chip_handle_t, int);
};

extern todr_chip_handle_t todr_handle;
extern int rtc_offset;		// minutes to add to the chip's time
extern bool timeset;

bool	leapyear(int64_t year);
int64_t	clock_ymdhms_to_secs(const struct clock_ymdhms *);
void	clock_secs_to_ymdhms(int64_t, struct clock_ymdhms *);
void	todr_attach(todr_chip_handle_t);
int	todr_gettime(todr_chip_handle_t, struct timeval *);
int	todr_settime(todr_chip_handle_t, struct timeval *);
void	inittodr(time_t base);
void	resettodr(void);

#endif
