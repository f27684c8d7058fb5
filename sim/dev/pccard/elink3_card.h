// A 3Com EtherLink III PC Card: the controller's sixteen ports wherever
// the driver places its I/O window (32 on the 3c574), its interrupt the
// card's. The 3c589 keeps its station address in the EEPROM; the 3c562
// and 3c574 in CIS tuple 0x88, their EEPROM blank.
#pragma once

#include <memory>
#include <string>

#include "sim/dev/net/elink3.h"
#include "sim/dev/pccard/pccard.h"

namespace sim {

class EpCard : public PcCard {
public:
	EpCard(CisImage cis, const uint8_t station[6]);
	~EpCard() override;
	const char *kind() const override { return "elink3"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	Elink3 chip;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Elink3 *> wire = std::make_shared<Elink3 *>(&chip);
};

// "VARIANT[:tap=NAME]": "3c589" (product 0x0589, station
// 00:60:08:A1:B2:C3 in the EEPROM), "3c562" (product 0x0562, station
// 00:60:08:44:55:66 in tuple 0x88) or "3c574" (product 0x0574, a
// RoadRunner with its MII's lines and no PHY, station 00:60:08:57:40:01
// in tuple 0x88); a host TAP device as its cable.
std::unique_ptr<PcCard> make_ep_card(Machine &m, const std::string &desc, std::string *err);

} // namespace sim
