#ifndef _SYS_DKIO_H_
#define _SYS_DKIO_H_

// Disk ioctl commands (group 'd').

#include "sys/types.h"

inline constexpr u_long DIOCGDINFO = 0x41146465;
inline constexpr u_long DIOCSDINFO = 0x81146466;
inline constexpr u_long DIOCWDINFO = 0x81146467;
inline constexpr u_long DIOCGPARTREF = 0x80086468;
inline constexpr u_long DIOCWLABEL = 0x8004646d;
inline constexpr u_long DIOCGDEFAULTLABEL = 0x41146472;
inline constexpr u_long DIOCSYNCCACHE = 0x80046476;
inline constexpr u_long DIOCKEEPLABEL = 0x80046477;
inline constexpr u_long DIOCADDWEDGE = 0xc0d06479;
inline constexpr u_long DIOCGWEDGEINFO = 0x40d0647a;
inline constexpr u_long DIOCDELWEDGE = 0x80d0647b;
inline constexpr u_long DIOCLISTWEDGES = 0xc010647c;
inline constexpr u_long DIOCGBUFQSTRATEGY = 0x4028647d;
inline constexpr u_long DIOCSBUFQSTRATEGY = 0x8028647e;
inline constexpr u_long DIOCGDISKINFO = 0x4008647f;

// The label and the device's partition, for in-kernel callers.
struct partinfo {
	struct disklabel *disklab;
	struct partition *part;
};

// The queue-strategy commands' record.
struct disk_bufq_req {
	char	dbr_name[32];
	uint32_t dbr_param;	// user pointer, must be none
	uint32_t dbr_paramlen;
};
static_assert(sizeof(struct disk_bufq_req) == 40);

#endif
