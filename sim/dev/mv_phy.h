// A Marvell 88E1116R gigabit copper PHY on an SMI bus: the standard
// registers 0-5, 9, 10 and 15 and the chip's control and status registers
// 16 and 17. The far end of the cable is described by public fields that
// tests set; negotiation resolves at once from both sides' abilities.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class MvPhy {
public:
	static constexpr uint16_t kId1 = 0x0141;
	static constexpr uint16_t kId2 = 0x0E90;	// model 41, revision in bits 0-3

	explicit MvPhy(unsigned addr = 0, unsigned rev = 1);

	uint16_t read(unsigned reg);
	void write(unsigned reg, uint16_t val);

	// The SMI address the PHY answers at.
	unsigned addr;
	unsigned rev;

	// The link partner: its advertisement (as our register 5 shows it,
	// without the acknowledge bit), its gigabit abilities (register 10's
	// 0x0800 full duplex, 0x0400 half duplex) and whether we resolve as
	// master.
	uint16_t partner_anar = 0x05E1;
	uint16_t partner_gig = 0x0C00;
	bool master = false;

	// The cable; a change of the resolved link calls link_changed.
	void set_cable(bool up);
	bool cable() const { return cable_; }
	bool link() const { return link_; }
	std::function<void()> link_changed;

	// Resolved speed (10, 100, 1000) and duplex while the link is up.
	unsigned speed() const { return speed_; }
	bool full_duplex() const { return fdx_; }

	uint16_t bmcr = 0x1140, anar = 0x01E1, gtcr = 0x0300, pscr = 0x0068;

private:
	void resolve();

	bool cable_ = false;
	bool link_ = false;
	bool link_latch_ = false;	// BMSR's link bit latches low
	unsigned speed_ = 0;
	bool fdx_ = false;
};

} // namespace sim
