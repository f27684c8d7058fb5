#include "sim/dev/pccard/elink3_card.h"

#include "sim/soc/orion/gbe.h"

namespace sim {

EpCard::EpCard(CisImage cis, const uint8_t station[6]) : PcCard(std::move(cis), 0x0800), chip(station)
{
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

EpCard::~EpCard()
{
	*wire = nullptr;
}

bool
EpCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	data_accesses[width <= 4 ? width : 0]++;
	return chip.read(off & (chip.runner ? 31 : 15), width, val);
}

bool
EpCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	data_accesses[width <= 4 ? width : 0]++;
	return chip.write(off & (chip.runner ? 31 : 15), width, val);
}

std::unique_ptr<PcCard>
make_ep_card(Machine &m, const std::string &desc, std::string *err)
{
	const size_t colon = desc.find(':');
	const std::string variant = desc.substr(0, colon);
	std::string tap;
	if (colon != std::string::npos) {
		const std::string opt = desc.substr(colon + 1);
		if (opt.rfind("tap=", 0) != 0 || opt.size() == 4) {
			*err = "unknown EtherLink III card option \"" + opt + "\"";
			return nullptr;
		}
		tap = opt.substr(4);
	}
	uint16_t product;
	uint8_t station[6] = {0x00, 0x60, 0x08, 0xA1, 0xB2, 0xC3};
	bool in_cis = false;
	if (variant == "3c589") {
		product = 0x0589;
	} else if (variant == "3c562") {
		product = 0x0562;
		station[3] = 0x44;
		station[4] = 0x55;
		station[5] = 0x66;
		in_cis = true;
	} else if (variant == "3c574") {
		product = 0x0574;
		station[3] = 0x57;
		station[4] = 0x40;
		station[5] = 0x01;
		in_cis = true;
	} else {
		*err = "unknown EtherLink III card \"" + variant + "\"";
		return nullptr;
	}
	CisImage c;
	const bool runner = product == 0x0574;
	c.vers_1(4, 1, {"3Com Corporation", product == 0x0562 ? "3C562" : runner ? "3C574" : "3C589",
	    "ZORVEX"});
	c.manfid(0x0101, product);
	c.funcid(6);
	c.config(0x01, 0x0800, 0x03);
	// One entry: 16 bytes of 16-bit I/O anywhere the host puts them
	// (ten address lines), a level interrupt.
	// The RoadRunner's window is 32 bytes.
	c.tuple(0x1B, {0xC1, 0x01, 0x18, 0xCA, 0x60, 0x00, 0x03, (uint8_t)(runner ? 0x1F : 0x0F),
	    0x30, 0xBC, 0x86});
	if (in_cis)
		c.tuple(0x88, {station[1], station[0], station[3], station[2], station[5], station[4]});
	c.end();
	auto card = std::make_unique<EpCard>(std::move(c), station);
	card->chip.runner = runner;
	if (in_cis)
		for (int i = 0; i < 3; i++)
			card->chip.eeprom[i] = 0xFFFF;
	if (!tap.empty()) {
		std::shared_ptr<Elink3 *> wire = card->wire;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!orion::tap_connect(m, tap, [wire](const uint8_t *p, size_t n) {
			if (*wire != nullptr)
				(*wire)->from_wire(p, n);
		    }, send.get(), err))
			return nullptr;
		card->chip.on_transmit = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	return card;
}

} // namespace sim
