// The concatenated and interleaved disk: the configuration record and its
// ioctls.
#ifndef _DEV_CCD_CCDVAR_H_
#define _DEV_CCD_CCDVAR_H_

#include "sys/types.h"

struct ccd_ioctl {
	uint32_t ccio_disks;	// user address of an array of path addresses
	uint32_t ccio_ndisks;
	uint32_t ccio_ileave;	// 512-byte blocks, 0 = concatenate
	uint32_t ccio_flags;
	uint32_t ccio_unit;	// out
	uint32_t ccio_size;	// out: sectors
};
static_assert(sizeof(struct ccd_ioctl) == 24);

inline constexpr u_long CCDIOCCONFIG = 0xc0184610;
inline constexpr u_long CCDIOCUNCONFIG = 0x80184611;

enum : uint32_t {
	CCDF_SAMESIZE = 0x2,
	CCDF_NODISKLABEL = 0x4,
	CCDF_CONFIGURED = 0x10,
	CCDF_LABELWRITABLE = 0x20,
	CCDF_LABELSETTING = 0x40,
	CCDF_KEEPLABEL = 0x80,
	CCDF_LABELVALID = 0x100,
	CCDF_RLABEL = 0x200,
	CCDF_USERMASK = CCDF_SAMESIZE | CCDF_NODISKLABEL,
};

#endif
