/*
 * Works out link-dependent registers from the cable, control and partner fields at each read, so a
 * changed field shows at once.
 */
#include "sim/dev/mii_phy.h"

namespace sim {

MiiPhy::MiiPhy(unsigned a, uint16_t i1, uint16_t i2, uint16_t caps, uint16_t ext)
    : addr(a), id1(i1), id2(i2), bmsr_caps(caps), extsr(ext)
{
}

bool
MiiPhy::link() const
{
	return cable && (bmcr & 0x0c00) == 0;	// neither isolated nor powered down
}

uint16_t
MiiPhy::read(unsigned reg)
{
	const bool aneg = (bmcr & 0x1000) != 0;
	switch (reg) {
	case 0: return bmcr;
	case 1: return (uint16_t)(bmsr_caps | (link() ? 0x0004 : 0) | (link() && aneg ? 0x0020 : 0));
	case 2: return id1;
	case 3: return id2;
	case 4: return anar;
	case 5: return link() && aneg && partner_autoneg ? (uint16_t)(partner_anar | 0x4000) : 0;
	case 6: return link() && partner_autoneg ? 1 : 0;
	case 9: return gtcr;
	case 10:
		return (uint16_t)(gtsr_extra |
		    (link() && aneg ? partner_gig | (master ? 0x4000 : 0) : 0));
	case 15: return extsr;
	}
	auto it = vendor.find(key(reg));
	return it != vendor.end() ? it->second : 0;
}

void
MiiPhy::write(unsigned reg, uint16_t val)
{
	writes.push_back({reg, val});
	switch (reg) {
	// Reset restores only bmcr, to 0x1140; the other registers keep their values.
	case 0:
		// Reset and restart finish at once.
		bmcr = val & 0x8000 ? (uint16_t)0x1140 : (uint16_t)(val & ~0x0200);
		return;
	case 4: anar = val; return;
	case 9: gtcr = val; return;
	case 1: case 2: case 3: case 5: case 6: case 10: case 15:
		return;
	}
	// Clearing the low five bits keeps page | register keys distinct: writing 0x0a43 selects page
	// 0x0a40, where register 17 has key 0x0a51. Register 31 itself has one key for all pages.
	if (paged && reg == 31)
		page_ = val & ~0x1fu;
	vendor[key(reg)] = val;
}

} // namespace sim
