#ifndef _ARM_VFPREG_H_
#define _ARM_VFPREG_H_

// The VFP unit's registers as an LWP's context keeps them, and the unit's
// state per CPU.

#include "sys/types.h"

struct lwp;

enum : uint32_t {
	VFP_FPEXC_EX = 0x80000000,	// exceptional state: FPINST, FPINST2 valid
	VFP_FPEXC_EN = 0x40000000,	// the unit is enabled
	VFP_FPSCR_INIT = 0x03000000,	// flush-to-zero and default-NaN modes
	FPU_VFP10_ARM10E = 0x410001A0,
	FPU_VFP11_ARM11 = 0x410120B0,
	VFP_FPSID_REV_MASK = 0x0000000F,
};

struct vfpreg {
	uint32_t	vfp_fpexc;
	uint32_t	vfp_fpscr;
	uint32_t	vfp_fpinst;
	uint32_t	vfp_fpinst2;
	uint64_t	vfp_regs[16];	// d0-d15
};
static_assert(sizeof(struct vfpreg) == 144);
static_assert(__builtin_offsetof(struct vfpreg, vfp_fpinst2) == 12);
static_assert(__builtin_offsetof(struct vfpreg, vfp_regs) == 16);

struct vfp_info {
	uint32_t	 vfp_id;	// FPSID at attach; 0: no unit
	struct lwp	*vfp_fpcurlwp;	// whose registers the unit holds
};

#endif
