#ifndef _ARCH_ARM_OMAP_IF_SM_GPMC_H_
#define _ARCH_ARM_OMAP_IF_SM_GPMC_H_

// The SDP2420's SMC91C9x attachment: the core's soft state first, the
// interrupt handle and the board's two interrupt counters after it.

#include "sys/types.h"
#include "sys/evcnt.h"
#include "dev/ic/smc91cxxvar.h"

// The window mapped: the chip's sixteen bytes, then the board's status
// and reset registers.
enum : int {
	SM_GPMC_SIZE = 32,
	SM_GPMC_STATUS_REG = 0x1a,	// bit 0 while in reset; non-zero while asking
	SM_GPMC_RESET_REG = 0x1c,
	SM_GPMC_IN_RESET = 0x0001,
	SM_GPMC_RESET_POLLS = 995,
};

struct sm_gpmc_softc {
	struct smc91cxx_softc	sc_smc;
	void			*sc_ih;
	struct evcnt		sc_spurious;
	struct evcnt		sc_incomplete;
};

int	sm_gpmc_intr(void *arg);

#endif
