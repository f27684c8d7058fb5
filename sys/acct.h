#ifndef _SYS_ACCT_H_
#define _SYS_ACCT_H_

// The accounting record, appended once per exiting process.

#include "sys/types.h"

struct lwp;

struct acct {
	char ac_comm[16];	// not terminated when 16 characters long
	uint16_t ac_utime;	// compressed (encode_comp_t)
	uint16_t ac_stime;
	uint16_t ac_etime;
	uint16_t ac_pad0;
	int64_t ac_btime;	// start, seconds since the epoch
	uint32_t ac_uid;
	uint32_t ac_gid;
	uint16_t ac_mem;	// average memory use
	uint16_t ac_io;		// compressed block count
	uint64_t ac_tty;	// all ones without a controlling terminal
	uint8_t ac_flag;	// AFORK, ACORE, AKILLED
	uint8_t ac_pad1[3];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct acct) == 56);
static_assert(offsetof(struct acct, ac_btime) == 24);
static_assert(offsetof(struct acct, ac_uid) == 32);
static_assert(offsetof(struct acct, ac_mem) == 40);
static_assert(offsetof(struct acct, ac_tty) == 44);
static_assert(offsetof(struct acct, ac_flag) == 52);

extern int acctsuspend, acctresume, acctchkfreq;

uint16_t encode_comp_t(uint64_t, uint32_t);
void	acct_init(void);
int	acct_process(struct lwp *);
int	acct_chkfree(void);
void	acct_stop(void);

#endif
