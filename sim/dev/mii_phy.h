// A clause 22 PHY of any make: identity, the standard registers, vendor
// registers a test or a profile fills, and a link partner and cable the
// test sets. Negotiation resolves at once from both sides' abilities.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class MiiPhy {
public:
	MiiPhy(unsigned addr, uint16_t id1, uint16_t id2, uint16_t bmsr = 0x7949,
	    uint16_t extsr = 0x3000);

	uint16_t read(unsigned reg);
	void write(unsigned reg, uint16_t val);

	unsigned addr;
	uint16_t id1, id2;
	// Capabilities as register 1 shows them without link bits, and 15.
	uint16_t bmsr_caps, extsr;
	uint16_t bmcr = 0x1140, anar = 0x01e1, gtcr = 0x0300;

	bool cable = false;
	uint16_t partner_anar = 0x45e1;	// 100TX/10 both duplexes, pause
	uint16_t partner_gig = 0x0c00;	// register 10's partner 1000 full/half
	bool master = false;
	bool partner_autoneg = true;
	uint16_t gtsr_extra = 0;	// register 10 bits shown whatever the link

	// Registers 16-31 and any other the profile gives; reads of others are
	// 0. A paged PHY keeps registers 16-30 per page, the page being what
	// register 31 was last written with (bits 5 and up); they are keyed by
	// page | register.
	std::map<unsigned, uint16_t> vendor;
	bool paged = false;

	struct Write {
		unsigned reg;
		uint16_t val;
	};
	std::vector<Write> writes;

	bool link() const;

private:
	unsigned key(unsigned reg) const
	{
		return paged && reg >= 16 && reg != 31 ? page_ | reg : reg;
	}
	unsigned page_ = 0;
};

} // namespace sim
