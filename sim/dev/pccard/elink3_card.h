// A 3Com EtherLink III PC Card: the controller's sixteen ports wherever
// the driver places its I/O window (32 on the RoadRunners), its interrupt
// the card's. The 3c589 keeps its station address in the EEPROM; the 3c562
// and the RoadRunners in CIS tuple 0x88, their EEPROM blank.
//
// A LAN and modem card has two functions, each with its own configuration
// registers (the Ethernet's at 0x800, the modem's at 0x900; 0x1000 and
// 0x1100 on the 0x0556): a function decodes its own ports from the I/O
// base its registers name once enabled,
// and raises the card's interrupt only when its option register lets it.
// Neither answers while bit 0x08 of its option register is set, which
// its entries' numbers leave set: the drivers clear it. The modem is a
// 16550 whose far end echoes what it sends.
#pragma once

#include <memory>
#include <string>

#include "sim/dev/net/elink3.h"
#include "sim/dev/pccard/pccard.h"

namespace sim {

class EpCard : public PcCard {
public:
	EpCard(CisImage cis, const uint8_t station[6]);
	// The LAN and modem card, its functions' registers at lan_ccr and
	// modem_ccr.
	EpCard(Machine &m, CisImage cis, const uint8_t station[6], uint32_t lan_ccr,
	    uint32_t modem_ccr);
	~EpCard() override;
	const char *kind() const override { return "elink3"; }
	bool io_read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool io_write(uint32_t off, uint32_t width, uint32_t val) override;
	uint8_t attr_read(uint32_t off) override;
	void attr_write(uint32_t off, uint8_t v) override;
	void reset() override;
	Elink3 chip;
	std::unique_ptr<Uart16550> modem;
	// The chip as its cable sees it: null once the card is pulled.
	std::shared_ptr<Elink3 *> wire = std::make_shared<Elink3 *>(&chip);

private:
	static bool decodes(const std::vector<uint8_t> &ccr, uint32_t size, uint32_t off,
	    uint32_t *rel);
	void update_irq();
	uint32_t modem_ccr_base_ = 0;
	std::vector<uint8_t> modem_ccr_ = std::vector<uint8_t>(10, 0);
	bool eth_irq_ = false, modem_irq_ = false;
};

// "VARIANT[:tap=NAME]": "3c589" (product 0x0589, station
// 00:60:08:A1:B2:C3 in the EEPROM), "3c562" (product 0x0562, LAN and
// modem, station 00:60:08:44:55:66 in tuple 0x88), "3c574" (product
// 0x0574, a RoadRunner with its MII's lines and no PHY, station
// 00:60:08:57:40:01 in tuple 0x88), and by their products "0035" and
// "003d" (LAN and modem, stations 00:60:08:00:35:01 and
// 00:60:08:00:3D:01 in the EEPROM), "0556" (a RoadRunner LAN and modem,
// 00:60:08:05:56:01 in tuple 0x88) and "0cf1"
// (00:60:08:0C:F1:01 in the EEPROM); a host TAP device as its cable.
std::unique_ptr<PcCard> make_ep_card(Machine &m, const std::string &desc, std::string *err);

} // namespace sim
