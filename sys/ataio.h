// The raw ATA command of the disk driver's WD_IOC_ATACMD.
#ifndef _SYS_ATAIO_H_
#define _SYS_ATAIO_H_

#include "sys/types.h"

// Shared with user programs, so the layout is fixed: databuf stays 32 bits wide whatever the
// host's pointer size, and the pad bytes spell out the gaps the compiler would otherwise insert.
struct atareq {
	uint32_t flags;		// ATACMD_READ, ...
	uint8_t	 command;
	uint8_t	 features;
	uint8_t	 sec_count;
	uint8_t	 sec_num;
	uint8_t	 head;
	uint8_t	 pad0;
	uint16_t cylinder;
	uint32_t databuf;	// user address
	uint32_t datalen;
	uint32_t timeout;	// milliseconds, 0 refused
	uint8_t	 retsts;
	uint8_t	 error;
	uint8_t	 pad1[2];
};
static_assert(sizeof(struct atareq) == 28, "the user's command record");
// Four bytes of flags and six single bytes, pad0 included, put cylinder at 10.
static_assert(__builtin_offsetof(struct atareq, cylinder) == 10, "the user's command record");
static_assert(__builtin_offsetof(struct atareq, retsts) == 24, "the user's command record");

// atareq flags.
inline constexpr uint32_t ATACMD_READ = 0x1;
inline constexpr uint32_t ATACMD_WRITE = 0x2;
inline constexpr uint32_t ATACMD_READREG = 0x4;
inline constexpr uint32_t ATACMD_LBA = 0x8;

// atareq results.
inline constexpr uint8_t ATACMD_OK = 0;
// Results are plain values to compare for equality, unlike the flags, which are separate bits.
inline constexpr uint8_t ATACMD_TIMEOUT = 1;
inline constexpr uint8_t ATACMD_ERROR = 2;
inline constexpr uint8_t ATACMD_DF = 3;

// The 0x1c in this number equals the record's 28 bytes; resizing atareq would make the two
// disagree.
inline constexpr u_long WD_IOC_ATACMD = 0xc01c5108;

#endif
