#ifndef _SYS_TIMEPPS_H_
#define _SYS_TIMEPPS_H_

// Pulse-per-second capture for the drivers of latching hardware, and the
// records its ioctl commands exchange, as programs lay them out.

#include "sys/types.h"

struct timecounter;
struct timehands;

// A time value of the records: 64-bit seconds as two 4-byte-aligned words
// (low first), then nanoseconds; 12 bytes.
struct pps_time {
	uint32_t sec_lo;
	int32_t	 sec_hi;
	int32_t	 nsec;
};
static_assert(sizeof(struct pps_time) == 12);

struct pps_params {
	int32_t	 api_version;
	int32_t	 mode;
	struct pps_time assert_off_tu;
	struct pps_time clear_off_tu;
};
static_assert(sizeof(struct pps_params) == 32);

struct pps_info {
	uint32_t assert_sequence;
	uint32_t clear_sequence;
	struct pps_time assert_tu;
	struct pps_time clear_tu;
	int32_t	 current_mode;
};
static_assert(sizeof(struct pps_info) == 36);

enum : int {
	PPS_CAPTUREASSERT = 0x01,
	PPS_CAPTURECLEAR = 0x02,
	PPS_OFFSETASSERT = 0x10,
	PPS_OFFSETCLEAR = 0x20,
	PPS_TSFMT_TSPEC = 0x1000,
	PPS_API_VERS_1 = 1,
	PPS_CAPTURE_ASSERT_EVENT = 1,
};

enum : u_long {
	PPS_IOC_CREATE = 0x20003101,
	PPS_IOC_DESTROY = 0x20003102,
	PPS_IOC_SETPARAMS = 0x80203103,
	PPS_IOC_GETPARAMS = 0x40203104,
	PPS_IOC_GETCAP = 0x40043105,
	PPS_IOC_FETCH = 0xc0243106,
	PPS_IOC_KCBIND = 0x80043107,
};

// The driver's capture state; every routine is called with
// timecounter_lock held.
struct pps_state {
	struct timehands *capth;
	uint32_t capgen;
	uint64_t capcount;
	struct pps_params ppsparam;
	struct pps_info ppsinfo;
	int	 kcmode;
	int	 ppscap;
	struct timecounter *ppstc;
	uint64_t ppscount[3];	// last assert, last clear, when the counter changed
};

void	pps_init(struct pps_state *);
void	pps_capture(struct pps_state *);
void	pps_event(struct pps_state *, int);
int	pps_ioctl(u_long, void *, struct pps_state *);

#endif
