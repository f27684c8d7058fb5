/*
 * Holds a resolved link (up or down, speed, duplex) that the status registers report. Only a cable
 * change or a write of register 0 resolves it again, so new values in registers 4 and 9, or in the
 * partner fields, take effect at the next of these.
 */
#include "sim/dev/mv_phy.h"

namespace sim {

namespace {

constexpr uint16_t kBmsrBase = 0x7949;	// 10/100 both duplexes, extended status, autoneg able
constexpr uint16_t kExtsr = 0x3000;	// 1000baseT both duplexes

} // namespace

MvPhy::MvPhy(unsigned a, unsigned r) : addr(a), rev(r) {}

void
MvPhy::set_cable(bool up)
{
	cable_ = up;
	resolve();
}

void
MvPhy::resolve()
{
	bool was = link_;
	link_ = false;
	speed_ = 0;
	fdx_ = false;
	if (cable_ && !(bmcr & 0x0C00)) {	// neither powered down nor isolated
		if (bmcr & 0x1000) {
			// The partner's gigabit bits sit two places above ours: 0x0200 pairs with 0x0800,
			// 0x0100 with 0x0400.
			if ((gtcr & 0x0200) && (partner_gig & 0x0800)) {
				speed_ = 1000, fdx_ = true;
			} else if ((gtcr & 0x0100) && (partner_gig & 0x0400)) {
				speed_ = 1000;
			} else {
				// The defaults 0x01E1 and 0x05E1 share 0x0100, giving 100 full duplex; with no
				// common mode speed_ stays 0 and the link stays down.
				uint16_t c = anar & partner_anar;
				if (c & 0x0100)
					speed_ = 100, fdx_ = true;
				else if (c & 0x0080)
					speed_ = 100;
				else if (c & 0x0040)
					speed_ = 10, fdx_ = true;
				else if (c & 0x0020)
					speed_ = 10;
			}
		} else {
			speed_ = (bmcr & 0x0040) ? 1000 : (bmcr & 0x2000) ? 100 : 10;
			fdx_ = (bmcr & 0x0100) != 0;
		}
		link_ = speed_ != 0;
	}
	// Link-up does not set the latch; a read of register 1 does, after reporting the old value.
	// The first read after a drop thus shows no link even if it has returned.
	if (!link_)
		link_latch_ = false;
	if (link_ != was && link_changed)
		link_changed();
}

uint16_t
MvPhy::read(unsigned reg)
{
	switch (reg) {
	case 0:
		return bmcr;
	case 1: {
		uint16_t v = kBmsrBase;
		if (link_latch_)
			v |= 0x0004;
		if (link_ && (bmcr & 0x1000))
			v |= 0x0020;
		link_latch_ = link_;
		return v;
	}
	case 2:
		return kId1;
	case 3:
		return (uint16_t)(kId2 | (rev & 0xF));
	case 4:
		return anar;
	case 5:
		return link_ && (bmcr & 0x1000) ? (uint16_t)(partner_anar | 0x4000) : 0;
	case 9:
		return gtcr;
	case 10: {
		if (!link_ || !(bmcr & 0x1000))
			return 0;
		uint16_t v = (uint16_t)(partner_gig & 0x0C00);
		if (speed_ == 1000)
			v |= 0x3000;	// local and remote receivers fine
		if (master)
			v |= 0x4000;
		return v;
	}
	case 15:
		return kExtsr;
	case 16:
		return pscr;
	case 17: {
		if (!link_)
			return 0;
		// Gigabit full duplex reads as 0xAC00.
		uint16_t sp = speed_ == 1000 ? 2 : speed_ == 100 ? 1 : 0;
		return (uint16_t)(sp << 14 | (fdx_ ? 0x2000 : 0) | 0x0800 | 0x0400);
	}
	default:
		return 0;
	}
}

void
MvPhy::write(unsigned reg, uint16_t val)
{
	switch (reg) {
	case 0:
		// Reset and restart complete at once and read back clear.
		bmcr = val & ~0x8200;
		resolve();
		break;
	case 4:
		anar = val;
		break;
	case 9:
		gtcr = val;
		break;
	case 16:
		pscr = val;
		break;
	default:
		break;
	}
}

} // namespace sim
