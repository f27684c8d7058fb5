#ifndef _SYS_TIMETC_H_
#define _SYS_TIMETC_H_

// Timecounters: the free-running counters time is read from.

#include "sys/types.h"
#include "sys/time.h"

struct timecounter;
typedef u_int timecounter_get_t(struct timecounter *);
typedef void timecounter_pps_t(struct timecounter *);

struct timecounter {
	timecounter_get_t *tc_get_timecount;
	timecounter_pps_t *tc_poll_pps;	// optional
	u_int	 tc_counter_mask;	// the counter's implemented bits
	uint64_t tc_frequency;		// Hz
	const char *tc_name;		// at most 63 characters
	int	 tc_quality;		// negative: never chosen by itself
	void	*tc_priv;
	struct timecounter *tc_next;	// set by tc_init
};

extern struct timecounter *volatile timecounter;
extern struct timecounter *timecounters;
extern struct kmutex timecounter_lock;	// spin, IPL_HIGH: every writer
extern int timestepwarnings;
extern int tc_tick;
extern struct bintime timebasebin;
extern volatile u_int timecounter_removals;

void	tc_init(struct timecounter *);
int	tc_detach(struct timecounter *);
void	tc_gonebad(struct timecounter *);
uint64_t tc_getfrequency(void);
void	tc_setclock(const struct timespec *);
void	tc_ticktock(void);
void	inittimecounter(void);

#endif
