// PHY drivers on a management line clocked in software: a controller
// device "tphyc" (or one named "bge", "bnx", "ex" or "url", for drivers
// that serve those parents differently) whose MII record reads and writes PHY registers through
// the bit-banged frames on the wm model's CTRL pins, with the PHY models
// of tests/dev/pci/wm/host behind the line and every PHY driver of
// dev/mii attachable at its "mii" attribute.
#ifndef _TESTS_DEV_MII_PHY_ENV_H_
#define _TESTS_DEV_MII_PHY_ENV_H_

#include "sys/types.h"
#include "sys/device.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"

extern struct mii_data tphy_mii;
extern struct ethercom tphy_ec;
extern int tphy_statchg_calls;
// What the controller answers for registers 0x6c and 0x137 (status
// words of its own some PHY drivers read through the MII record).
extern int tphy_ctl_status;

void	phy_env_boot(void);

// A PHY model at addr with the identifier registers (its index).
int	tphy_add(unsigned addr, uint16_t id1, uint16_t id2);
// The same for an OUI, model and revision.
int	tphy_add_oui(unsigned addr, uint32_t oui, int model, int rev);
enum : unsigned {
	TPHY_CAPS = 1, TPHY_EXTSR = 2, TPHY_CABLE = 3, TPHY_PARTNER_ANAR = 4,
	TPHY_PARTNER_GIG = 5, TPHY_MASTER = 6, TPHY_PARTNER_ANEG = 7, TPHY_BMCR = 8,
	TPHY_GTSR_EXTRA = 9, TPHY_GTCR = 10,
	TPHY_PAGED = 11,	// registers 16-30 per page of register 31
	TPHY_PAGE_REG = 0x4000,	// + page select value | register
	TPHY_VENDOR = 0x100,	// + register
};
// Every PHY model gone (indices start again at 0).
void	tphy_clear(void);
void	tphy_set(int idx, unsigned field, uint16_t v);
uint16_t tphy_get(int idx, unsigned reg);
int	tphy_nwrites(int idx);
// The i-th write as reg << 16 | value, or -1.
int64_t	tphy_write(int idx, int i);

// The controller attached with these device properties ("mactype" ...)
// set, then mii_attach over every address with flags; "auto" of
// instance 0 selected, or "none" added and selected without it. The
// controller device.
device_t phy_env_attach(int flags = 0, int mactype = -1, int macflags = -1,
	    const char *parent = "tphyc");
// A property the next attached controller carries (up to four).
void	tphy_prop(const char *name, uint32_t value);
// The PHYs detached and the models gone, for the next attach.
void	phy_env_detach(void);
// The PHY device at a PHY address, or null.
struct mii_softc *tphy_child(int phyaddr);

const char *tphy_console(void);
bool	tphy_console_has(const char *);
void	tphy_console_reset(void);

#endif
