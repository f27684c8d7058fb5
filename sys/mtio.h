// Magnetic-tape control requests: the operation and status records
// programs exchange with a tape unit.
#ifndef _SYS_MTIO_H_
#define _SYS_MTIO_H_

#include "sys/types.h"

struct mtop {
	int16_t	mt_op;
	int16_t	mt_unused;
	int32_t	mt_count;
};
static_assert(sizeof(struct mtop) == 8);

// mt_op values.
enum {
	MTWRFM = 0, MTFSF = 1, MTBKSF = 2, MTFWREC = 3, MTBKREC = 4, MTREWIND = 5,
	MTUNLOAD = 6, MTNOOP = 7, MTRETENS = 8, MTERASEM = 9, MTTOEOD = 10, MTBUFON = 12,
	MTBUFOFF = 13, MTSETBLK = 14, MTSETDENS = 15, MTCOMPR = 16, MTEARLYW = 17,
};

struct mtget {
	int16_t	mt_type;
	int16_t	mt_dsreg;
	int16_t	mt_erreg;
	int16_t	mt_resid;
	int32_t	mt_fileno;
	int32_t	mt_blkno;
	int32_t	mt_blksiz;
	int32_t	mt_density;
	int32_t	mt_mblksiz[4];
	int32_t	mt_mdensity[4];
};
static_assert(sizeof(struct mtget) == 56);
static_assert(__builtin_offsetof(struct mtget, mt_mdensity) == 40);

inline constexpr unsigned long MTIOCOPER = 0x80086d01;
inline constexpr unsigned long MTIOCSTATUS = 0x40386d02;
inline constexpr unsigned long MTIOCIGNEOT = 0x20006d03;
inline constexpr unsigned long MTIOCENAEOT = 0x20006d04;
// Tape positions: read the logical or hardware block address, locate one.
inline constexpr unsigned long MTIOCRDLPOS = 0x40046d05;
inline constexpr unsigned long MTIOCRDPPOS = 0x40046d06;
inline constexpr unsigned long MTIOCLLOCATE = 0x80046d05;
inline constexpr unsigned long MTIOCPLOCATE = 0x80046d06;

#endif
