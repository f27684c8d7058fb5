#ifndef _DEV_MII_MII_BITBANG_H_
#define _DEV_MII_MII_BITBANG_H_

// Clause 22 management frames clocked by software on a controller's
// register: the driver says how to read and write that register and
// which of its bits are the clock, the data out and in, and the
// directions. The routines keep no state.

#include "sys/types.h"
#include "sys/device.h"

enum : int {
	MII_BIT_MDO = 0,		// data out, driven by the host
	MII_BIT_MDI = 1,		// data in, driven by the PHY
	MII_BIT_MDC = 2,		// clock
	MII_BIT_DIR_HOST_PHY = 3,	// the bits that make MDIO an output
	MII_BIT_DIR_PHY_HOST = 4,	// the bits that release it
	MII_NBITS = 5,
};

struct mii_bitbang_ops {
	uint32_t (*mbo_read)(device_t);
	void	(*mbo_write)(device_t, uint32_t);
	uint32_t mbo_bits[MII_NBITS];
};
typedef const struct mii_bitbang_ops *mii_bitbang_ops_t;

int	mii_bitbang_readreg(device_t, mii_bitbang_ops_t, int phy, int reg);
void	mii_bitbang_writereg(device_t, mii_bitbang_ops_t, int phy, int reg, int val);

#endif
