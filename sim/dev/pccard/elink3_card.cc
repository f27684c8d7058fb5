#include "sim/dev/pccard/elink3_card.h"
#include "sim/dev/paced_wire.h"

#include "sim/dev/net/tap_link.h"

namespace sim {

EpCard::EpCard(CisImage cis, const uint8_t station[6]) : PcCard(std::move(cis), 0x0800), chip(station)
{
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

EpCard::EpCard(Machine &m, CisImage cis, const uint8_t station[6], uint32_t lan_ccr,
    uint32_t modem_ccr)
    : EpCard(std::move(cis), station)
{
	ccr_base_ = lan_ccr;
	modem_ccr_base_ = modem_ccr;
	modem = std::make_unique<Uart16550>(m, "pccard-uart", 1843200, 1, Uart16550::Backend::None);
	modem->on_line_out = [this](uint8_t c) { modem->receive(c); };
	modem->irq = [this](bool level) {
		modem_irq_ = level;
		update_irq();
	};
	chip.irq = [this](bool level) {
		eth_irq_ = level;
		update_irq();
	};
}

EpCard::~EpCard()
{
	*wire = nullptr;
}

// A function of the two: enabled, decoding, bit 0x08 clear, and off within
// its size from the base its registers name.
bool
EpCard::decodes(const std::vector<uint8_t> &ccr, uint32_t size, uint32_t off, uint32_t *rel)
{
	if ((ccr[0] & 0x0B) != 0x03)
		return false;
	const uint32_t base = ccr[5] | (uint32_t)ccr[6] << 8;
	if (off < base || off - base >= size)
		return false;
	*rel = off - base;
	return true;
}

void
EpCard::update_irq()
{
	const bool level = (eth_irq_ && (ccr_[0] & 0x04)) || (modem_irq_ && (modem_ccr_[0] & 0x04));
	if (irq)
		irq(level);
}

uint8_t
EpCard::attr_read(uint32_t off)
{
	if (modem && off >= modem_ccr_base_ && off < modem_ccr_base_ + 2 * modem_ccr_.size())
		return (off - modem_ccr_base_) % 2 == 0 ? modem_ccr_[(off - modem_ccr_base_) / 2] : 0xFF;
	return PcCard::attr_read(off);
}

void
EpCard::attr_write(uint32_t off, uint8_t v)
{
	if (modem && off >= modem_ccr_base_ && off < modem_ccr_base_ + 2 * modem_ccr_.size()) {
		if ((off - modem_ccr_base_) % 2 == 0) {
			modem_ccr_[(off - modem_ccr_base_) / 2] = v;
			ccr_writes++;
		}
	} else {
		PcCard::attr_write(off, v);
	}
	if (modem)
		update_irq();
}

void
EpCard::reset()
{
	PcCard::reset();
	modem_ccr_.assign(modem_ccr_.size(), 0);
}

bool
EpCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	uint32_t rel = off;
	if (modem && decodes(modem_ccr_, 8, off, &rel))
		return modem->read(rel & 7, width, val);
	if (modem ? !decodes(ccr_, chip.runner ? 32 : 16, off, &rel) : config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	data_accesses[width <= 4 ? width : 0]++;
	return chip.read(rel & (chip.runner ? 31 : 15), width, val);
}

bool
EpCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	uint32_t rel = off;
	if (modem && decodes(modem_ccr_, 8, off, &rel))
		return modem->write(rel & 7, width, val);
	if (modem ? !decodes(ccr_, chip.runner ? 32 : 16, off, &rel) : config_index() == 0)
		return true;
	data_accesses[width <= 4 ? width : 0]++;
	return chip.write(rel & (chip.runner ? 31 : 15), width, val);
}

namespace {

struct EpModel {
	const char *variant;
	uint16_t product;
	const char *name;
	uint8_t station_tail[3];
	bool in_cis, runner, modem;
	uint16_t lan_ccr, modem_ccr;
};

constexpr EpModel EP_MODELS[] = {
	{"3c589", 0x0589, "3C589", {0xA1, 0xB2, 0xC3}, false, false, false, 0x800, 0},
	{"3c562", 0x0562, "3C562", {0x44, 0x55, 0x66}, true, false, true, 0x800, 0x900},
	{"3c574", 0x0574, "3C574", {0x57, 0x40, 0x01}, true, true, false, 0x800, 0},
	{"0035", 0x0035, "3C0035", {0x00, 0x35, 0x01}, false, false, true, 0x800, 0x900},
	{"003d", 0x003D, "3C003D", {0x00, 0x3D, 0x01}, false, false, true, 0x800, 0x900},
	{"0556", 0x0556, "3C0556", {0x05, 0x56, 0x01}, true, true, true, 0x1000, 0x1100},
	{"0cf1", 0x0CF1, "3C0CF1", {0x0C, 0xF1, 0x01}, false, false, false, 0x800, 0},
};

// A function's own chain: its link target, function, configuration
// registers at ccr (option, status and the I/O base) and entries.
void
function_chain(CisImage &c, uint8_t function, uint16_t ccr, uint8_t last,
    const std::vector<std::vector<uint8_t>> &entries)
{
	c.tuple(0x13, {'C', 'I', 'S'});
	c.funcid(function);
	c.config(last, ccr, 0x63);
	for (const std::vector<uint8_t> &e : entries)
		c.tuple(0x1B, e);
	c.end();
}

} // namespace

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
	const EpModel *model = nullptr;
	for (const EpModel &e : EP_MODELS)
		if (variant == e.variant)
			model = &e;
	if (model == nullptr) {
		*err = "unknown EtherLink III card \"" + variant + "\"";
		return nullptr;
	}
	const uint8_t station[6] = {0x00, 0x60, 0x08, model->station_tail[0], model->station_tail[1],
	    model->station_tail[2]};
	const bool runner = model->runner;
	CisImage c;
	c.vers_1(4, 1, {"3Com Corporation", model->name, "ZORVEX"});
	c.manfid(0x0101, model->product);
	if (model->in_cis)
		c.tuple(0x88, {station[1], station[0], station[3], station[2], station[5], station[4]});
	if (!model->modem) {
		c.funcid(6);
		c.config(0x01, 0x0800, 0x03);
		// One entry: 16 bytes of 16-bit I/O anywhere the host puts them
		// (ten address lines), a level interrupt.
		// The RoadRunner's window is 32 bytes.
		c.tuple(0x1B, {0xC1, 0x01, 0x18, 0xCA, 0x60, 0x00, 0x03,
		    (uint8_t)(runner ? 0x1F : 0x0F), 0x30, 0xBC, 0x86});
		c.end();
	} else {
		// Two chains in attribute memory after the common one.
		constexpr uint8_t LAN_CHAIN = 0x50, MODEM_CHAIN = 0xA0;
		c.tuple(0x06, {2, 0, LAN_CHAIN, 0, 0, 0, 0, MODEM_CHAIN, 0, 0, 0});
		c.end();
		c.bytes.resize(LAN_CHAIN, 0xFF);
		// Entry 9: 16 bytes (32 on a RoadRunner) at 0x300, ten lines,
		// 16-bit, a level interrupt.
		function_chain(c, 6, model->lan_ccr, 0x09,
		    {{0xC9, 0x01, 0x18, 0xCA, 0x60, 0x00, 0x03, (uint8_t)(runner ? 0x1F : 0x0F), 0x30,
		    0xBC, 0x86}});
		c.bytes.resize(MODEM_CHAIN, 0xFF);
		// Entries 9-12: the four serial ports' 8 bytes, 8-bit.
		std::vector<std::vector<uint8_t>> ports;
		const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
		for (uint8_t i = 0; i < 4; i++)
			ports.push_back({(uint8_t)((i == 0 ? 0xC0 : 0x80) | (0x09 + i)), 0x01, 0x18, 0xAA,
			    0x60, (uint8_t)bases[i], (uint8_t)(bases[i] >> 8), 0x07, 0x30, 0xBC, 0x86});
		function_chain(c, 2, model->modem_ccr, 0x0C, ports);
	}
	auto card = model->modem ? std::make_unique<EpCard>(m, std::move(c), station, model->lan_ccr,
	    model->modem_ccr)
	    : std::make_unique<EpCard>(std::move(c), station);
	card->chip.runner = runner;
	if (model->in_cis)
		for (int i = 0; i < 3; i++)
			card->chip.eeprom[i] = 0xFFFF;
	if (!tap.empty()) {
		std::shared_ptr<Elink3 *> wire = card->wire;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!tap_connect(m, tap, paced_cable<Elink3>(m.clock, wire,
		    [](Elink3 &c, const uint8_t *p, size_t n) { c.from_wire(p, n); }),
		    send.get(), err))
			return nullptr;
		card->chip.on_transmit = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	return card;
}

} // namespace sim
