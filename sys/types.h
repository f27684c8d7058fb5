#ifndef _SYS_TYPES_H_
#define _SYS_TYPES_H_

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>
#include "sys/syslimits.h"
#include "sys/cdefs.h"

// Kernel-internal widths follow the host word: a kernel virtual address is
// also a host pointer. Everything a program or a disk sees uses the fixed
// 32-bit types below.
typedef unsigned long	vaddr_t;
typedef unsigned long	vsize_t;
typedef unsigned long	paddr_t;
typedef unsigned long	psize_t;
typedef long		register_t;
typedef unsigned long	u_long;
typedef unsigned int	u_int;
typedef unsigned short	u_short;
typedef unsigned char	u_char;
typedef uint8_t		u_int8_t;
typedef uint16_t	u_int16_t;
typedef uint32_t	u_int32_t;
typedef uint64_t	u_int64_t;
typedef long		ssize_t;
typedef long		intptr_t_k;

// Program-visible types (ARM 32-bit layout).
typedef int64_t		off_t;
typedef int32_t		pid_t;
typedef int32_t		lwpid_t;
typedef uint32_t	uid_t;
typedef uint32_t	gid_t;
typedef uint32_t	mode_t;
typedef uint32_t	nlink_t;
typedef uint64_t	ino_t;
typedef uint64_t	dev_t;
typedef int64_t		time_t;
typedef int32_t		suseconds_t;
typedef uint32_t	useconds_t;
typedef int32_t		clockid_t;
typedef int32_t		id_t;
typedef int		pri_t;
typedef int64_t		daddr_t;
typedef char *		caddr_t;
typedef uint32_t	fixpt_t;
typedef int32_t		segsz_t;
typedef uint64_t	rlim_t;
typedef uint32_t	socklen_t;
typedef uint8_t		sa_family_t;
typedef uint16_t	in_port_t;
typedef uint32_t	in_addr_t;
typedef int32_t		blkcnt_t_k;

// Times as programs see them: 64-bit seconds and a 32-bit fraction, padded
// to the 8-byte alignment of the seconds, as on the board.
struct timespec {
	time_t	tv_sec;
	int32_t	tv_nsec;
	int32_t	__tv_pad;
};
static_assert(sizeof(struct timespec) == 16);
static_assert(offsetof(struct timespec, tv_nsec) == 8);

struct timeval {
	time_t		tv_sec;
	suseconds_t	tv_usec;
	int32_t		__tv_pad;
};
static_assert(sizeof(struct timeval) == 16);
static_assert(offsetof(struct timeval, tv_usec) == 8);

#define NODEV	((dev_t)-1)

// Device numbers: the major in bits 8-19 of the low word, the minor in
// bits 0-7 and 20-31.
inline constexpr uint32_t major(dev_t x) { return (uint32_t)((x & 0x000fff00) >> 8); }
inline constexpr uint32_t minor(dev_t x) { return (uint32_t)((x & 0xfff00000) >> 12) | (uint32_t)(x & 0xff); }
inline constexpr dev_t makedev(uint32_t x, uint32_t y)
{
	return ((dev_t)(x << 8) & 0x000fff00) | ((dev_t)(y << 12) & 0xfff00000) | (y & 0xff);
}

#endif
