// Every register write is built afresh from a direction value plus the
// data and clock bits, never read-modified: the register's other bits
// belong to the driver.
#include "sys/param.h"
#include "sys/systm.h"
#include "dev/mii/mii_bitbang.h"

namespace {

constexpr int MII_COMMAND_START = 0x01, MII_COMMAND_READ = 0x02, MII_COMMAND_WRITE = 0x01,
	MII_COMMAND_ACK = 0x02;

struct wire {
	device_t dev;
	mii_bitbang_ops_t ops;
	uint32_t bit(int i) const { return ops->mbo_bits[i]; }
	void out(uint32_t v) const
	{
		ops->mbo_write(dev, v);
		delay(1);
	}
	bool mdi() const { return (ops->mbo_read(dev) & bit(MII_BIT_MDI)) != 0; }
	// A clock pulse with MDIO released.
	void clock_in() const
	{
		out(bit(MII_BIT_DIR_PHY_HOST) | bit(MII_BIT_MDC));
		out(bit(MII_BIT_DIR_PHY_HOST));
	}
};

void
mii_bitbang_sync(const wire &w)
{
	const uint32_t v = w.bit(MII_BIT_DIR_HOST_PHY) | w.bit(MII_BIT_MDO);
	w.out(v);
	for (int i = 0; i < 32; i++) {
		w.out(v | w.bit(MII_BIT_MDC));
		w.out(v);
	}
}

void
mii_bitbang_sendbits(const wire &w, uint32_t data, int nbits)
{
	uint32_t v = w.bit(MII_BIT_DIR_HOST_PHY);
	w.out(v);
	for (uint32_t i = 1u << (nbits - 1); i != 0; i >>= 1) {
		if (data & i)
			v |= w.bit(MII_BIT_MDO);
		else
			v &= ~w.bit(MII_BIT_MDO);
		w.out(v);
		w.out(v | w.bit(MII_BIT_MDC));
		w.out(v);
	}
}

} // namespace

int
mii_bitbang_readreg(device_t dev, mii_bitbang_ops_t ops, int phy, int reg)
{
	const wire w{dev, ops};
	mii_bitbang_sync(w);
	mii_bitbang_sendbits(w, MII_COMMAND_START, 2);
	mii_bitbang_sendbits(w, MII_COMMAND_READ, 2);
	mii_bitbang_sendbits(w, (uint32_t)phy, 5);
	mii_bitbang_sendbits(w, (uint32_t)reg, 5);

	w.out(w.bit(MII_BIT_DIR_PHY_HOST));
	w.clock_in();
	// A PHY that answers drives the second turnaround bit low.
	const bool error = w.mdi();
	w.clock_in();

	int val = 0;
	for (int i = 0; i < 16; i++) {
		val <<= 1;
		if (!error && w.mdi())
			val |= 1;
		w.clock_in();
	}
	w.out(w.bit(MII_BIT_DIR_HOST_PHY));
	return error ? 0 : val;
}

void
mii_bitbang_writereg(device_t dev, mii_bitbang_ops_t ops, int phy, int reg, int val)
{
	const wire w{dev, ops};
	mii_bitbang_sync(w);
	mii_bitbang_sendbits(w, MII_COMMAND_START, 2);
	mii_bitbang_sendbits(w, MII_COMMAND_WRITE, 2);
	mii_bitbang_sendbits(w, (uint32_t)phy, 5);
	mii_bitbang_sendbits(w, (uint32_t)reg, 5);
	mii_bitbang_sendbits(w, MII_COMMAND_ACK, 2);
	mii_bitbang_sendbits(w, (uint32_t)val & 0xffff, 16);
	w.out(w.bit(MII_BIT_DIR_HOST_PHY));
}
