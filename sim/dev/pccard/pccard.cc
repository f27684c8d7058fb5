#include "sim/dev/pccard/pccard.h"
#include "sim/boards/boards.h"
#include "sim/dev/pccard/elink3_card.h"
#include "sim/dev/paced_wire.h"

#include "sim/dev/net/tap_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

CisImage &
CisImage::tuple(uint8_t code, std::vector<uint8_t> data)
{
	bytes.push_back(code);
	bytes.push_back((uint8_t)data.size());
	bytes.insert(bytes.end(), data.begin(), data.end());
	return *this;
}

CisImage &
CisImage::end()
{
	bytes.push_back(0xFF);
	return *this;
}

CisImage &
CisImage::vers_1(uint8_t major, uint8_t minor, const std::vector<std::string> &strings)
{
	std::vector<uint8_t> d = {major, minor};
	for (const std::string &s : strings) {
		d.insert(d.end(), s.begin(), s.end());
		d.push_back(0);
	}
	d.push_back(0xFF);
	return tuple(0x15, d);
}

CisImage &
CisImage::manfid(uint16_t manufacturer, uint16_t product)
{
	return tuple(0x20, {(uint8_t)manufacturer, (uint8_t)(manufacturer >> 8), (uint8_t)product,
	    (uint8_t)(product >> 8)});
}

CisImage &
CisImage::funcid(uint8_t function)
{
	return tuple(0x21, {function, 0});
}

CisImage &
CisImage::config(uint8_t last_index, uint16_t ccr_base, uint8_t mask)
{
	// Address size 2, mask size 1.
	return tuple(0x1A, {0x01, last_index, (uint8_t)ccr_base, (uint8_t)(ccr_base >> 8), mask});
}

uint8_t
PcCard::attr_read(uint32_t off)
{
	for (const auto &[a, v] : attr_bytes)
		if (a == off)
			return v;
	if (off >= ccr_base_ && off < ccr_base_ + 2 * ccr_.size())
		return (off - ccr_base_) % 2 == 0 ? ccr_[(off - ccr_base_) / 2] : 0xFF;
	if (off % 2 != 0)
		return 0xFF;
	const uint32_t i = off / 2;
	return i < cis_.bytes.size() ? cis_.bytes[i] : 0xFF;
}

void
PcCard::attr_write(uint32_t off, uint8_t v)
{
	if (off >= ccr_base_ && off < ccr_base_ + 2 * ccr_.size() && (off - ccr_base_) % 2 == 0) {
		ccr_[(off - ccr_base_) / 2] = v;
		ccr_writes++;
	}
}

namespace {

// The serial card: version strings, codes, a serial function with one
// I/O entry at 0x3F8 (8 bytes, 3 address lines) and level interrupts.
CisImage
serial_cis()
{
	return CisImage()
	    .vers_1(5, 0, {"ZORVEX", "SERIAL CARD", "16550"})
	    .manfid(0x0208, 0x0001)
	    .funcid(2)
	    .config(0x21, 0x0300, 0x0F)
	    .tuple(0x1B, {0xE1, 0x01, 0x18, 0xA3, 0x60, 0xF8, 0x03, 0x07, 0x30, 0xBC, 0x86})
	    .end();
}

} // namespace

SerialCard::SerialCard(Machine &mach, bool e) : SerialCard(mach, e, serial_cis(), 0x0300) {}

SerialCard::SerialCard(Machine &mach, bool e, CisImage cis, uint32_t ccr_base)
    : PcCard(std::move(cis), ccr_base), m(mach), echo(e)
{
	uart = std::make_unique<Uart16550>(m, "pccard-uart", 1843200, 1, Uart16550::Backend::None);
	uart->irq = [this](bool level) {
		if (irq)
			irq(level);
	};
	if (echo)
		uart->on_line_out = [this](uint8_t c) { uart->receive(c); };
}

// The EM3336's codes; a serial function whose one I/O entry is 8 bytes
// at 0x3F8 (the card decodes 11 lines).
namespace {

CisImage
em3336_cis(bool lan)
{
	CisImage c;
	c.vers_1(4, 1, {"MEGAHERTZ", "EM3336"})
	    .manfid(0x0102, 0x0006)
	    .funcid(2)
	    .config(0x27, 0x0200, 0x0F)
	    .tuple(0x1B, {0xE7, 0x01, 0x18, 0xAA, 0x60, 0xF8, 0x03, 0x07, 0x30, 0xBC, 0x86});
	if (lan) {
		const char digits[] = "0000861A2B3E";
		c.tuple(0x81, std::vector<uint8_t>(digits, digits + sizeof(digits)));
	}
	return c.end();
}

} // namespace

ModemEthernetCard::ModemEthernetCard(Machine &mach, bool lan)
    : SerialCard(mach, true, em3336_cis(lan), 0x0200)
{
	static const uint8_t chip_mac[6] = {0x02, 0x00, 0x5E, 0x33, 0x36, 0x00};
	for (int i = 0; i < 6; i++)
		chip.ia_preset[i] = chip_mac[i];
	chip.reset();
	uart->irq = [this](bool level) {
		modem_irq_ = level;
		update_irq();
	};
	chip.irq = [this](bool level) {
		eth_irq_ = level;
		update_irq();
	};
}

ModemEthernetCard::~ModemEthernetCard()
{
	*wire = nullptr;
}

void
ModemEthernetCard::update_irq()
{
	if (irq)
		irq(modem_irq_ || eth_irq_);
}

bool
ModemEthernetCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() != 0 && off - ETHERNET_BASE < Smc91c9x::SIZE)
		return chip.read(off - ETHERNET_BASE, width, val);
	return SerialCard::io_read(off, width, val);
}

bool
ModemEthernetCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() != 0 && off - ETHERNET_BASE < Smc91c9x::SIZE)
		return chip.write(off - ETHERNET_BASE, width, val);
	return SerialCard::io_write(off, width, val);
}

bool
SerialCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = 0xFF;
		return true;
	}
	return uart->read(off & 7, width, val);
}

bool
SerialCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	return uart->write(off & 7, width, val);
}

namespace {

// Entry 1, I/O only with its interrupt: one 8-byte range a port from
// 0x100, decoding as many address lines as the ports need, 8-bit.
CisImage
multiserial_cis(unsigned ports)
{
	std::vector<uint8_t> entry = {0xC1, 0x01, 0x18,
	    (uint8_t)(0xA0 | (ports > 4 ? 6 : 5)), (uint8_t)(0x60 | (ports - 1))};
	for (unsigned i = 0; i < ports; i++) {
		entry.push_back((uint8_t)(8 * i));
		entry.push_back(0x01);
		entry.push_back(0x07);
	}
	entry.insert(entry.end(), {0x30, 0xFF, 0xFF});
	return CisImage()
	    .vers_1(5, 0, {"ZORVEX", ports > 4 ? "OCTAL SERIAL" : "QUAD SERIAL"})
	    .manfid(0x0104, 0x0006)
	    .funcid(2)
	    .config(0x01, 0x0400, 0x01)
	    .tuple(0x1B, std::move(entry))
	    .end();
}

} // namespace

MultiSerialCard::MultiSerialCard(Machine &m, unsigned n)
    : PcCard(multiserial_cis(n), 0x0400), ports(n)
{
	for (unsigned i = 0; i < ports; i++) {
		uart[i] = std::make_unique<Uart16550>(m, "pccard-uart", 1843200, 1,
		    Uart16550::Backend::None);
		Uart16550 *u = uart[i].get();
		u->on_line_out = [u](uint8_t c) { u->receive(c); };
		u->irq = [this, i](bool level) {
			asserted_ = level ? asserted_ | (1u << i) : asserted_ & ~(1u << i);
			if (irq)
				irq(asserted_ != 0);
		};
	}
}

Uart16550 *
MultiSerialCard::port(uint32_t off) const
{
	if (config_index() == 0 || off < 0x100 || off >= 0x100 + 8 * ports)
		return nullptr;
	return uart[(off - 0x100) / 8].get();
}

bool
MultiSerialCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	Uart16550 *u = port(off);
	if (u == nullptr) {
		*val = 0xFF;
		return true;
	}
	return u->read(off & 7, width, val);
}

bool
MultiSerialCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	Uart16550 *u = port(off);
	return u == nullptr ? true : u->write(off & 7, width, val);
}

namespace {

CisImage
ata_cis(bool memory_only)
{
	CisImage c;
	c.vers_1(4, 1, {"ZORVEX", memory_only ? "CF CARD MEMORY" : "CF CARD", "1.0"})
	    .manfid(0x0208, memory_only ? 0x0005 : 0x0004)
	    .funcid(4)
	    .tuple(0x22, {0x01, 0x01})	// disk interface: ATA
	    .config(memory_only ? 0 : 1, 0x0200, 0x0F)
	    // Entry 0, the default: memory card, 2 KiB of common memory.
	    .tuple(0x1B, {0xC0, 0x00, 0x20, 0x08, 0x00});
	if (!memory_only)
		// Entry 1: I/O card, 16 bytes anywhere (4 lines), 16-bit, any IRQ.
		c.tuple(0x1B, {0x81, 0x41, 0x18, 0x64, 0x30, 0xFF, 0xFF});
	c.end();
	return c;
}

} // namespace

AtaCard::AtaCard(Machine &m, bool memory_only) : PcCard(ata_cis(memory_only), 0x0200), ctlr(m, 1)
{
	ctlr.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

// The task-file registers at 0-7 and the auxiliary register at 14.
bool
AtaCard::regs(uint32_t off, uint32_t width, uint32_t *val, bool write)
{
	if (off == 14 || off == 15)
		off = TaskFileCtlr::kCtl;
	else if (off > 7)
		return write ? true : (*val = 0xFF, true);
	if (off == 0 && width <= 4)
		data_accesses[width]++;
	// A 32-bit data access moves two words.
	if (off == 0 && width == 4) {
		if (write) {
			ctlr.write(0, 2, *val & 0xFFFF);
			return ctlr.write(0, 2, *val >> 16);
		}
		uint32_t lo = 0, hi = 0;
		ctlr.read(0, 2, &lo);
		ctlr.read(0, 2, &hi);
		*val = lo | hi << 16;
		return true;
	}
	if (width != 1 && off != 0)
		width = 1;
	return write ? ctlr.write(off, width, *val) : ctlr.read(off, width, val);
}

void
AtaCard::window_access(uint32_t off, uint32_t width)
{
	if (off == 1024) {
		window_runs[0] = window_runs[1];
		window_runs[1] = 0;
	} else if (off != window_next_) {
		window_breaks++;
	}
	window_runs[1] += width;
	window_run_max = std::max(window_run_max, window_runs[1]);
	window_next_ = off + width;
}

bool
AtaCard::common_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off >= 1024 && off < 2048) {
		data_window_accesses++;
		window_access(off, width == 1 ? 2 : width);
		return regs(0, width == 1 ? 2 : width, val, false);
	}
	return regs(off, width, val, false);
}

bool
AtaCard::common_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off >= 1024 && off < 2048) {
		data_window_accesses++;
		window_access(off, width == 1 ? 2 : width);
		return regs(0, width == 1 ? 2 : width, &val, true);
	}
	return regs(off, width, &val, true);
}

bool
AtaCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = 0xFF;
		return true;
	}
	return regs(off & 0xF, width, val, false);
}

bool
AtaCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	return regs(off & 0xF, width, &val, true);
}

BogusCard::BogusCard()
    : PcCard(CisImage().vers_1(5, 0, {"ZORVEX", "BOGUS"}).manfid(0x0208, 0x00FF).end(), 0x0200)
{
}

namespace {

// The RATOC card's strings and codes; a SCSI function with one I/O entry
// of 16 bytes at 0x340 (4 address lines) and level interrupts.
CisImage
esp_cis()
{
	return CisImage()
	    .vers_1(4, 1, {"RATOC System Inc.", "SCSI2 CARD 37"})
	    .manfid(0xC015, 0x0001)
	    .funcid(8)
	    .config(0x01, 0x0400, 0x0F)
	    .tuple(0x1B, {0xC1, 0x01, 0x18, 0xA4, 0x60, 0x40, 0x03, 0x0F, 0x30, 0xBC, 0x86})
	    .end();
}

// A SCSI card's "+OPTION" list and its disk: the options both chips'
// targets share ("disc", "mid=N", "twobits"), the rest by the chip's own
// table (false: unknown).
template <class Card, class Own>
std::unique_ptr<Card>
make_scsi_card(std::unique_ptr<Card> c, const std::string &kind, const std::string &image,
    std::string *err, Own own)
{
	bool disc = false;
	size_t at = kind.find('+');
	while (at != std::string::npos) {
		const size_t e = kind.find('+', at + 1);
		const std::string opt = kind.substr(at + 1, e == std::string::npos ? e : e - at - 1);
		if (opt == "disc") {
			disc = true;
		} else if (opt.rfind("mid=", 0) == 0) {
			c->chip.disconnect_at = (uint32_t)strtoul(opt.c_str() + 4, nullptr, 0);
		} else if (opt == "twobits") {
			c->chip.resel_two_bits = true;
		} else if (!own(c->chip, opt)) {
			*err = "unknown option \"" + opt + "\"";
			return nullptr;
		}
		at = e;
	}
	if (!image.empty()) {
		if (scsi::add_disk(c->bus, 0, image, err) == nullptr)
			return nullptr;
		c->bus.targets[0]->disconnect = disc;
	}
	return c;
}

std::unique_ptr<PcCard>
make_esp_card(Machine &m, const std::string &kind, const std::string &image, std::string *err)
{
	return make_scsi_card(std::make_unique<EspCard>(m), kind, image, err,
	    [](scsi::Ncr53c9xChip &chip, const std::string &opt) {
		if (opt == "weird") {
			// An extended message of a kind no initiator knows.
			chip.extra_msgin = {0x01, 0x02, 0x09, 0x00};
		} else if (opt.rfind("sdtr=", 0) == 0) {
			chip.target_sdtr_period = (uint8_t)strtoul(opt.c_str() + 5, nullptr, 0);
			const size_t slash = opt.find('/');
			chip.target_sdtr_offset = slash == std::string::npos ? 8 :
			    (uint8_t)strtoul(opt.c_str() + slash + 1, nullptr, 0);
		} else {
			return false;
		}
		return true;
	});
}

// An AIC-6360 card's codes; a SCSI function with one I/O entry of 32
// bytes at 0x340 (5 address lines) and level interrupts.
CisImage
aic_cis()
{
	return CisImage()
	    .vers_1(4, 1, {"Adaptec, Inc.", "APA-1460 SCSI Host Adapter"})
	    .manfid(0x012F, 0x0001)
	    .funcid(8)
	    .config(0x01, 0x0400, 0x0F)
	    .tuple(0x1B, {0xC1, 0x01, 0x18, 0xA5, 0x60, 0x40, 0x03, 0x1F, 0x30, 0xBC, 0x86})
	    .end();
}

std::unique_ptr<PcCard>
make_aic_card(Machine &m, const std::string &kind, const std::string &image, std::string *err)
{
	return make_scsi_card(std::make_unique<AicCard>(m), kind, image, err,
	    [](scsi::Aic6360Chip &chip, const std::string &opt) {
		if (opt == "noident")
			chip.resel_first_byte = 0x08;
		else if (opt == "sdtr")
			chip.extra_msgin = {0x01, 0x03, 0x01, 25, 8};
		else
			return false;
		return true;
	});
}

} // namespace

AicCard::AicCard(Machine &m) : PcCard(aic_cis(), 0x0400), chip(m, bus)
{
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

bool
AicCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	*val = config_index() == 0 ? (width == 2 ? 0xFFFF : 0xFF) : chip.read(off & 31, width);
	return true;
}

bool
AicCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() != 0)
		chip.write(off & 31, val, width);
	return true;
}

EspCard::EspCard(Machine &m) : PcCard(esp_cis(), 0x0400), chip(m, bus)
{
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

NeCard::NeCard(CisImage cis, const uint8_t mac[6], int32_t attr_mac_offset)
    : PcCard(std::move(cis), 0x03F8), chip(mac)
{
	if (attr_mac_offset >= 0)
		for (uint32_t i = 0; i < 6; i++)
			attr_bytes.push_back({(uint32_t)attr_mac_offset + 2 * i, mac[i]});
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

NeCard::~NeCard()
{
	*wire = nullptr;
}

bool
EspCard::io_read(uint32_t off, uint32_t, uint32_t *val)
{
	*val = config_index() == 0 ? 0xFF : chip.read(off & 15);
	return true;
}

bool
EspCard::io_write(uint32_t off, uint32_t, uint32_t val)
{
	if (config_index() != 0)
		chip.write(off & 15, (uint8_t)val);
	return true;
}

SmCard::SmCard(CisImage cis, const uint8_t chip_mac[6]) : PcCard(std::move(cis), 0x03F8)
{
	for (int i = 0; i < 6; i++)
		chip.ia_preset[i] = chip_mac[i];
	chip.reset();
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

SmCard::~SmCard()
{
	*wire = nullptr;
}

bool
SmCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	return chip.read(off & (Smc91c9x::SIZE - 1), width, val);
}

bool
SmCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	return chip.write(off & (Smc91c9x::SIZE - 1), width, val);
}

XircomCard::XircomCard(CisImage cis, int variant) : PcCard(std::move(cis), 0x03F8), chip(variant)
{
	chip.irq = [this](bool level) {
		eth_irq_ = level;
		update_irq();
	};
}

XircomCard::XircomCard(Machine &m, CisImage cis, int variant, bool is_mako)
    : XircomCard(std::move(cis), variant)
{
	mako = is_mako;
	modem = std::make_unique<Uart16550>(m, "pccard-uart", 1843200, 1, Uart16550::Backend::None);
	modem->irq = [this](bool level) {
		modem_irq_ = level;
		update_irq();
	};
	modem->on_line_out = [this](uint8_t c) { modem->receive(c); };
}

void
XircomCard::update_irq()
{
	bool level = eth_irq_ || modem_irq_;
	if (mako)
		level = (eth_irq_ && (mako_mask & 0x01)) || (modem_irq_ && (mako_mask & 0x10));
	if (irq)
		irq(level);
}

XircomCard::~XircomCard()
{
	*wire = nullptr;
}

bool
XircomCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	last_io = off;
	if (modem == nullptr)
		return chip.read(off & 15, width, val);
	if (off - MODEM_BASE < 8)
		return modem->read(off - MODEM_BASE, width, val);
	if (off - ETHERNET_BASE < 16)
		return chip.read(off - ETHERNET_BASE, width, val);
	if (mako && off == ETHERNET_BASE + 0x10) {
		*val = mako_mask;
		return true;
	}
	return false;
}

bool
XircomCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	last_io = off;
	if (modem == nullptr)
		return chip.write(off & 15, width, val);
	if (off - MODEM_BASE < 8)
		return modem->write(off - MODEM_BASE, width, val);
	if (off - ETHERNET_BASE < 16)
		return chip.write(off - ETHERNET_BASE, width, val);
	if (mako && off == ETHERNET_BASE + 0x10) {
		mako_mask = (uint8_t)val;
		update_irq();
		return true;
	}
	return false;
}

MbeCard::~MbeCard()
{
	*wire = nullptr;
}

bool
MbeCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	return chip.read(off & (Mb86960::SIZE - 1), width, val);
}

bool
MbeCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	return chip.write(off & (Mb86960::SIZE - 1), width, val);
}

CardRadio::CardRadio(Machine &m, const uint8_t mac[6], Heard heard) : m_(m)
{
	ep_ = wlan::board_air(m).join();
	std::copy(mac, mac + 6, ep_->addr);
	ep_->receive = std::move(heard);
}

CardRadio::~CardRadio()
{
	// Frames still on the air finish first; the endpoint stays silent.
	*alive_ = false;
	ep_->live = false;
	ep_->receive = nullptr;
}

void
CardRadio::tune(unsigned ch)
{
	ep_->freq = (uint16_t)(ch == 14 ? 2484 : 2407 + 5 * ch);
	ep_->live = true;
}

void
CardRadio::send(std::vector<uint8_t> f, uint8_t rate)
{
	q_.emplace_back(std::move(f), rate);
	if (!busy_)
		next();
}

void
CardRadio::next()
{
	if (q_.empty()) {
		busy_ = false;
		return;
	}
	busy_ = true;
	auto f = std::move(q_.front());
	q_.pop_front();
	wlan::board_air(m_).transmit(ep_, std::move(f.first), f.second, 4,
	    [this, alive = alive_](wlan::TxResult) {
		    if (*alive)
			    next();
	    });
}

void
CardRadio::after(uint64_t ns, std::function<void()> fn)
{
	m_.clock.schedule_in(ns, [fn, alive = alive_]() {
		if (*alive)
			fn();
	});
}

namespace {

constexpr uint8_t wi_mac[6] = {0x02, 0x00, 0x86, 0x38, 0x40, 0x01};

} // namespace

WiCard::WiCard(Machine &m, CisImage cis, uint16_t cor_after_config)
    : PcCard(std::move(cis), 0x03E0), cor_after_config_(cor_after_config),
      radio_(m, wi_mac,
	  [this](const std::vector<uint8_t> &f, const wlan::RxInfo &info) {
		  chip.heard(f, info.rate, info.signal_dbm);
		  update_irq();
	  })
{
	chip.cor = cor_after_config_;
	chip.air_tune = [this](unsigned ch) { radio_.tune(ch); };
	chip.air_send = [this](std::vector<uint8_t> f) { radio_.send(std::move(f), 22); };
	chip.after = [this](uint64_t ns, std::function<void()> fn) {
		radio_.after(ns, [this, fn]() {
			fn();
			update_irq();
		});
	};
}

void
WiCard::update_irq()
{
	const bool level = chip.irq_level();
	if (level != level_) {
		level_ = level;
		if (irq)
			irq(level);
	}
}

bool
WiCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0 || width != 2) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	const bool ok = chip.read(off & 0x7F, width, val);
	update_irq();
	return ok;
}

bool
WiCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0 || width != 2)
		return true;
	const bool ok = chip.write(off & 0x7F, width, val);
	update_irq();
	return ok;
}

AnCard::AnCard(Machine &m, CisImage cis)
    : PcCard(std::move(cis), 0x03E0),
      radio_(m, chip.mac, [this](const std::vector<uint8_t> &f, const wlan::RxInfo &info) {
	      chip.heard(f, info.rate, info.signal_dbm);
	      update_irq();
      })
{
	chip.air_tune = [this](unsigned ch) { radio_.tune(ch); };
	chip.air_send = [this](std::vector<uint8_t> f) { radio_.send(std::move(f), 22); };
	chip.after = [this](uint64_t ns, std::function<void()> fn) {
		radio_.after(ns, [this, fn]() {
			fn();
			update_irq();
		});
	};
}

void
AnCard::update_irq()
{
	const bool level = chip.irq_level();
	if (level != level_) {
		level_ = level;
		if (irq)
			irq(level);
	}
}

void
AnCard::reset()
{
	PcCard::reset();
	level_ = false;
}

bool
AnCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0 || width != 2) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	const bool ok = chip.read(off & 0x3F, width, val);
	update_irq();
	return ok;
}

bool
AnCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0 || width != 2)
		return true;
	const bool ok = chip.write(off & 0x3F, width, val);
	update_irq();
	return ok;
}

bool
NeCard::io_read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (config_index() == 0) {
		*val = width == 2 ? 0xFFFF : 0xFF;
		return true;
	}
	return chip.read(off & (Ne2000::WINDOW - 1), width, val);
}

bool
NeCard::io_write(uint32_t off, uint32_t width, uint32_t val)
{
	if (config_index() == 0)
		return true;
	return chip.write(off & (Ne2000::WINDOW - 1), width, val);
}

namespace {

// The card's cable from "VARIANT[:tap=NAME[:pull=N]]": the variant, the
// TAP device (empty without one) and the frames over it after which the
// card asks to be pulled (0: never); false on any other option, with *bad
// the first option refused.
bool
split_tap(const std::string &desc, std::string *variant, std::string *tap, uint64_t *pull_after,
    std::string *bad)
{
	size_t colon = desc.find(':');
	*variant = desc.substr(0, colon);
	tap->clear();
	*pull_after = 0;
	for (int i = 0; colon != std::string::npos; i++) {
		const size_t next = desc.find(':', colon + 1);
		*bad = desc.substr(colon + 1, next == std::string::npos ?
		    std::string::npos : next - colon - 1);
		colon = next;
		if (i == 0 && bad->rfind("tap=", 0) == 0 && bad->size() > 4)
			*tap = bad->substr(4);
		else if (i != 1 || bad->rfind("pull=", 0) != 0 || bad->size() == 5 ||
		    bad->find_first_not_of("0123456789", 5) != std::string::npos ||
		    (*pull_after = strtoull(bad->c_str() + 5, nullptr, 10)) == 0)
			return false;
	}
	bad->clear();
	return true;
}

// Frames off the cable into the chip at the wire's pace, so a burst the
// host queued does not land in the chip's memory all together: the
// NE2000 paces its own wire; the SMC chips' EPH runs at 10 Mbit/s, the
// 91C111 at what its internal PHY negotiated.
std::function<void(const uint8_t *, size_t)>
cable_into(Machine &m, const std::shared_ptr<Ne2000 *> &wire)
{
	return [&m, wire](const uint8_t *p, size_t n) { (*wire)->arrive(m.clock, p, n); };
}

std::function<void(const uint8_t *, size_t)>
cable_into(Machine &m, const std::shared_ptr<Smc91c9x *> &wire)
{
	return paced_cable<Smc91c9x>(m.clock, wire,
	    [](Smc91c9x &c, const uint8_t *p, size_t n) { c.receive(p, n); },
	    [wire] { return *wire ? (*wire)->wire_mbit() : 10u; });
}

// A TAP device as the cable of a card's chip, its frames dropped once the
// card is out; with pull_after, the card asks to be pulled once that many
// frames came over it (a test's hand, whatever the time the board took).
template <class Chip>
bool
cable_to_tap(Machine &m, const std::string &tap, uint64_t pull_after, PcCard &card,
    const std::shared_ptr<Chip *> &wire, Chip &chip, std::string *err)
{
	if (tap.empty())
		return true;
	auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
	if (!tap_connect(m, tap, [wire, pull_after, card = &card, into = cable_into(m, wire),
	    frames = (uint64_t)0](const uint8_t *p, size_t n) mutable {
		if (*wire == nullptr)
			return;
		into(p, n);
		if (++frames == pull_after && card->pull)
			card->pull();
	    }, send.get(), err))
		return false;
	chip.tx = [send](const uint8_t *p, size_t n) { (*send)(p, n); };
	return true;
}

// A network function with one I/O entry of 32 bytes at 0x300 (5 address
// lines, 8 and 16 bits) and level interrupts; ccr_mask 0x2F adds the I/O
// base registers.
CisImage
ne_cis(const std::vector<std::string> &strings, int32_t vendor, int32_t product,
    uint8_t ccr_mask = 0x0F)
{
	CisImage c;
	c.vers_1(4, 1, strings);
	if (vendor >= 0)
		c.manfid((uint16_t)vendor, (uint16_t)product);
	return c.funcid(6)
	    .config(0x20, 0x03F8, ccr_mask)
	    .tuple(0x1B, {0xE0, 0x01, 0x18, 0xE5, 0x60, 0x00, 0x03, 0x1F, 0x30, 0xBC, 0x86})
	    .end();
}

std::unique_ptr<PcCard>
make_necard_model(const std::string &variant, std::string *err);

std::unique_ptr<PcCard>
make_necard(Machine &m, const std::string &desc, std::string *err)
{
	std::string variant, tap, bad;
	uint64_t pull_after;
	if (!split_tap(desc, &variant, &tap, &pull_after, &bad)) {
		*err = "unknown NE2000 card option in \"" + desc + "\"";
		return nullptr;
	}
	auto card = make_necard_model(variant, err);
	if (card == nullptr)
		return nullptr;
	auto *ne = static_cast<NeCard *>(card.get());
	if (!cable_to_tap(m, tap, pull_after, *ne, ne->wire, ne->chip, err))
		return nullptr;
	return card;
}

std::unique_ptr<PcCard>
make_necard_model(const std::string &variant, std::string *err)
{
	static const uint8_t pmx_mac[6] = {0x00, 0x20, 0xE0, 0x12, 0x34, 0x56};
	static const uint8_t other_mac[6] = {0x02, 0x00, 0x5E, 0x12, 0x34, 0x57};
	if (variant == "codes")
		return std::make_unique<NeCard>(ne_cis({"ZORVEX", "NE2000 CARD"}, 0x0149, 0x0265),
		    other_mac, -1);
	if (variant == "pe200")
		return std::make_unique<NeCard>(ne_cis({"PMX   ", "PE-200"}, -1, -1), pmx_mac, 0x7F0);
	if (variant == "pe200-bad") {
		auto c = std::make_unique<NeCard>(ne_cis({"PMX   ", "PE-200"}, -1, -1), other_mac,
		    0x7F0);
		return c;
	}
	// Codes 0x0149/0xC1AB: a DL10019 whose ASIC checksum holds, or one
	// whose does not (the card then falls to the plain NE2000 row). Both
	// have the chip's PHY port.
	if (variant == "dl10019" || variant == "dl10019-bad") {
		static const uint8_t dl_mac[6] = {0x00, 0xE0, 0x98, 0x01, 0x02, 0x03};
		auto c = std::make_unique<NeCard>(ne_cis({"ZORVEX", "FAST ETHERNET"}, 0x0149, 0xC1AB),
		    variant == "dl10019" ? dl_mac : other_mac, -1);
		c->chip.dl10019 = true;
		c->chip.chip = Ne2000::Chip::Dl10019;
		c->chip.set_ram_end(0xC000);
		uint8_t sum = 0;
		for (int i = 0; i < 6; i++)
			sum = (uint8_t)(sum + (c->chip.asic_id[i] = dl_mac[i]));
		c->chip.asic_id[6] = 0;
		c->chip.asic_id[7] = (uint8_t)(0xFF - sum + (variant == "dl10019" ? 0 : 1));
		return c;
	}
	// The clones by their own codes: an RTL8019 (told apart by its
	// identification bytes), an AX88190 with its I/O base registers and
	// its address at 0x400 (the D-Link row before it fails on the ASIC's
	// checksum), a DL10022 (told from the DL10019 by its identifier).
	if (variant == "rtl8019") {
		static const uint8_t mac[6] = {0x00, 0x80, 0xC8, 0x80, 0x19, 0x01};
		auto c = std::make_unique<NeCard>(ne_cis({"ZORVEX", "RTL8019 CARD"}, 0x0149, 0x0265),
		    mac, -1);
		c->chip.chip = Ne2000::Chip::Rtl8019;
		return c;
	}
	if (variant == "ax88190") {
		static const uint8_t mac[6] = {0x00, 0x04, 0x1C, 0x88, 0x19, 0x01};
		auto c = std::make_unique<NeCard>(ne_cis({"ZORVEX", "FAST ETHERNET"}, 0x0149, 0xC1AB,
		    0x2F), other_mac, -1);
		c->chip.chip = Ne2000::Chip::Ax88190;
		std::memcpy(c->chip.mem + 0x400, mac, 6);
		return c;
	}
	// An AX88790 under the first ASIX codes of the table, its I/O base
	// registers present, its address at 0x400 as on the AX88190.
	if (variant == "ax88790") {
		static const uint8_t mac[6] = {0x00, 0x90, 0xCC, 0x88, 0x79, 0x01};
		auto c = std::make_unique<NeCard>(ne_cis({"ZORVEX", "FAST ETHERNET"}, 0x890F, 0x1090,
		    0x2F), other_mac, -1);
		c->chip.chip = Ne2000::Chip::Ax88790;
		std::memcpy(c->chip.mem + 0x400, mac, 6);
		return c;
	}
	if (variant == "dl10022") {
		static const uint8_t mac[6] = {0x00, 0xE0, 0x98, 0x10, 0x02, 0x22};
		auto c = std::make_unique<NeCard>(ne_cis({"ZORVEX", "FAST ETHERNET"}, 0x0149, 0xC1AB),
		    other_mac, -1);
		c->chip.dl10019 = true;
		c->chip.chip = Ne2000::Chip::Dl10022;
		c->chip.set_ram_end(0xC000);
		uint8_t sum = 0;
		for (int i = 0; i < 6; i++)
			sum = (uint8_t)(sum + (c->chip.asic_id[i] = mac[i]));
		c->chip.asic_id[6] = 0;
		c->chip.asic_id[7] = (uint8_t)(0xFF - sum);
		return c;
	}
	*err = "unknown NE2000 card \"" + variant + "\"";
	return nullptr;
}

std::unique_ptr<PcCard>
make_wicard(Machine &m, const std::string &variant, std::string *err)
{
	CisImage c;
	uint16_t cor = 0;
	sim::Hfa384x::Family family = sim::Hfa384x::INTERSIL;
	uint16_t card_id = 0x800B;
	uint16_t station[3] = {1, 7, 4};
	if (variant == "prism") {
		c.vers_1(4, 1, {"INTERSIL", "HFA384x/IEEE", "Version 01.02", ""});
		c.manfid(0x0274, 0x1612);
	} else if (variant == "lucent") {
		c.vers_1(4, 1, {"Lucent Technologies", "WaveLAN/IEEE", "Version 01.01", ""});
		c.manfid(0x0156, 0x0002);
		family = sim::Hfa384x::LUCENT;
		card_id = 0x0001;
		station[0] = 6, station[1] = 0, station[2] = 6;
	} else if (variant == "intel") {
		c.vers_1(4, 1, {"Intel", "PRO/Wireless 2011 LAN PC Card", "", ""});
		c.manfid(0x0089, 0x0001);
	} else if (variant == "symbol") {
		c.vers_1(4, 1, {"Symbol Technologies", "LA4137 Spectrum24 CF", "", ""});
		c.manfid(0x026C, 0x0001);
		family = sim::Hfa384x::SYMBOL;
		card_id = 0x8002;
		station[0] = 2, station[1] = 1, station[2] = 2;
		cor = 0x41;
	} else {
		*err = "unknown 802.11 card \"" + variant + "\"";
		return nullptr;
	}
	// One I/O entry: 64 bytes at 0x300, 16-bit, level interrupts.
	auto card = std::make_unique<WiCard>(m, c.funcid(6)
	    .config(0x01, 0x03E0, 0x0F)
	    .tuple(0x1B, {0xC1, 0x01, 0x18, 0xE6, 0x60, 0x00, 0x03, 0x3F, 0x30, 0xBC, 0x86})
	    .end(), cor);
	card->chip.preset(family, card_id, station);
	return card;
}

std::unique_ptr<PcCard>
make_smcard(Machine &m, const std::string &desc, std::string *err)
{
	static const uint8_t chip_mac[6] = {0x02, 0x00, 0x5E, 0x91, 0xC9, 0x60};
	std::string variant, tap, bad;
	uint64_t pull_after;
	if (!split_tap(desc, &variant, &tap, &pull_after, &bad)) {
		*err = "unknown SMC91C96 card option in \"" + desc + "\"";
		return nullptr;
	}
	std::vector<std::string> strings;
	if (variant == "upper")
		strings = {"ZORVEX", "SMC91C96 CARD", "", "0000861A2B3C"};
	else if (variant == "lower")
		strings = {"ZORVEX", "SMC91C96 CARD", "", "0000861a2b3c"};
	else if (variant == "short")
		strings = {"ZORVEX", "SMC91C96 CARD", "00E0981A2B3C", "0000861A2B3"};
	else if (variant == "none")
		strings = {"ZORVEX", "SMC91C96 CARD"};
	else if (variant == "c111")
		strings = {"ZORVEX", "SMC91C111 CARD", "", "0000861A2B3D"};
	else {
		*err = "unknown SMC91C96 card \"" + variant + "\"";
		return nullptr;
	}
	CisImage c;
	c.vers_1(4, 1, strings);
	c.manfid(0x0128, 0x0101);
	auto card = std::make_unique<SmCard>(c.funcid(6)
	    .config(0x20, 0x03F8, 0x0F)
	    .tuple(0x1B, {0xE0, 0x01, 0x18, 0xE5, 0x60, 0x00, 0x03, 0x1F, 0x30, 0xBC, 0x86})
	    .end(), chip_mac);
	// A 91C111: its identifier, the MII port selected, its internal PHY
	// cabled to a partner of 100BASE-TX full duplex.
	if (variant == "c111") {
		card->chip.chip_id = 9;
		card->chip.config_preset |= 0x8000;
		card->chip.phy_present = true;
		card->chip.phy.cable = true;
		card->chip.reset();
	}
	if (!cable_to_tap(m, tap, pull_after, *card, card->wire, card->chip, err))
		return nullptr;
	return card;
}

// lan[:tap=NAME[:pull=N]]: the station-address tuple, a host TAP device
// as the chip's cable.
std::unique_ptr<PcCard>
make_em3336_card(Machine &m, const std::string &desc, std::string *err)
{
	std::string variant, tap, bad;
	uint64_t pull_after;
	if (!split_tap(desc, &variant, &tap, &pull_after, &bad) || variant != "lan") {
		*err = "unknown EM3336 card option in \"" + desc + "\"";
		return nullptr;
	}
	auto card = std::make_unique<ModemEthernetCard>(m, true);
	if (!cable_to_tap(m, tap, pull_after, *card, card->wire, card->chip, err))
		return nullptr;
	return card;
}

std::unique_ptr<PcCard>
make_xircom_card(Machine &m, const std::string &desc, std::string *err)
{
	// VARIANT[:tap=NAME]: a host TAP device as the card's cable.
	const size_t colon = desc.find(':');
	const std::string variant = desc.substr(0, colon);
	std::string tap;
	if (colon != std::string::npos) {
		const std::string opt = desc.substr(colon + 1);
		if (opt.rfind("tap=", 0) != 0 || opt.size() == 4) {
			*err = "unknown Xircom card option \"" + opt + "\"";
			return nullptr;
		}
		tap = opt.substr(4);
	}
	uint8_t id_low, id_high = 0x01;
	int chip_variant;
	if (variant == "ce") {
		id_low = 0x03;
		chip_variant = 1;
	} else if (variant == "ce0") {
		id_low = 0x01;
		chip_variant = 0;
	} else if (variant == "mako") {
		id_high = 0x11;
		id_low = 0x05;
		chip_variant = 1;
	} else if (variant == "dingo") {
		id_high = 0x11;
		id_low = 0x06;
		chip_variant = 2;
	} else {
		*err = "unknown Xircom card \"" + variant + "\"";
		return nullptr;
	}
	const bool with_modem = id_high & 0x10;
	CisImage c;
	c.vers_1(4, 1, {"Xircom", with_modem ? "CreditCard Ethernet+Modem" : "CreditCard Ethernet",
	    "ZORVEX"});
	// The identifier in bytes 3 and 4: the media present (0x10 the
	// modem, 0x01 Ethernet), the generation.
	c.tuple(0x20, {0x05, 0x01, 0x10, id_high, id_low});
	c.funcid(6);
	c.tuple(0x22, {0x04, 0x06, 0x00, 0x80, 0xC7, 0x11, 0x22, 0x33});
	c.config(0x20, 0x03F8, 0x0F);
	// Ethernet alone: 16 bytes at 0x300. With the modem: its 8 bytes at
	// 0x2F8, the controller beside them by the card's own decode.
	if (with_modem)
		c.tuple(0x1B, {0xE0, 0x01, 0x18, 0xE5, 0x60, 0xF8, 0x02, 0x07, 0x30, 0xBC, 0x86});
	else
		c.tuple(0x1B, {0xE0, 0x01, 0x18, 0xE5, 0x60, 0x00, 0x03, 0x0F, 0x30, 0xBC, 0x86});
	c.end();
	auto card = with_modem
	    ? std::make_unique<XircomCard>(m, std::move(c), chip_variant, variant == "mako")
	    : std::make_unique<XircomCard>(std::move(c), chip_variant);
	if (!tap.empty()) {
		std::shared_ptr<XircomCe *> wire = card->wire;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!tap_connect(m, tap, paced_cable<XircomCe>(m.clock, wire,
		    [](XircomCe &c, const uint8_t *p, size_t n) { c.from_wire(p, n); }),
		    send.get(), err))
			return nullptr;
		card->chip.on_transmit = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	return card;
}

std::unique_ptr<PcCard>
make_mbecard(Machine &m, const std::string &desc, std::string *err)
{
	// VARIANT[:tap=NAME[:pull=N]]: a host TAP device as the card's cable;
	// the card pulled after N frames over it.
	std::string variant, tap, bad;
	uint64_t pull_after;
	if (!split_tap(desc, &variant, &tap, &pull_after, &bad)) {
		*err = "unknown MB86960 card option \"" + bad + "\"";
		return nullptr;
	}
	static const uint8_t station[6] = {0x00, 0x00, 0x0E, 0x1A, 0x2B, 0x3C};
	// What the offsets the card does not use hold: a station address of
	// its own, so that a read from the wrong place shows.
	static const uint8_t decoy[6] = {0x02, 0xDE, 0xC0, 0x11, 0x22, 0x33};
	static const uint32_t offsets[] = {0x1CC, 0xF2C, 0x1FC};
	CisImage c;
	uint32_t at = 0;
	bool vendor = false;
	int nid = 0;
	if (variant == "j182v1") {
		c.vers_1(4, 1, {"FUJITSU", "LAN Card(FMV-J182)", "Ver.01"});
		at = 0xF2C;
	} else if (variant == "j182v2") {
		c.vers_1(4, 1, {"FUJITSU", "LAN Card(FMV-J182)", "Ver.02"});
		at = 0x1CC;
	} else if (variant == "itcfj182") {
		c.vers_1(4, 1, {"FUJITSU", "LAN Card(ITCFJ182)", "Ver.01"});
		at = 0x1CC;
	} else if (variant == "r280") {
		c.vers_1(4, 1, {"RATOC System Inc.", "10BASE_T CARD R280"});
		at = 0x1FC;
	} else if (variant == "mbh10302") {
		c.vers_1(4, 1, {"PCMCIA MBH10302", "01"});
		vendor = true;
	} else if (variant == "nid" || variant == "nid4") {
		c.vers_1(4, 1, {"ZORVEX", "MB86960 CARD"});
		c.manfid(0x0105, 0x0200);
		nid = variant == "nid" ? 6 : 4;
	} else {
		*err = "unknown MB86960 card \"" + variant + "\"";
		return nullptr;
	}
	c.funcid(6);
	if (nid != 0) {
		std::vector<uint8_t> t = {0x04, (uint8_t)nid};
		t.insert(t.end(), station, station + nid);
		c.tuple(0x22, t);
	}
	// One I/O entry: the chip's 32 bytes at 0x300, 16-bit, level
	// interrupts.
	const uint32_t ccr = vendor ? 0x0FE0 : 0x03F8;
	c.config(0x20, (uint16_t)ccr, 0x0F);
	c.tuple(0x1B, {0xE0, 0x01, 0x18, 0xE5, 0x60, 0x00, 0x03, 0x1F, 0x30, 0xBC, 0x86});
	c.end();
	auto card = std::make_unique<MbeCard>(std::move(c), ccr);
	if (at != 0 || vendor || nid != 0) {
		for (uint32_t o : offsets)
			for (uint32_t i = 0; i < 6; i++)
				card->attr_bytes.push_back({o + 2 * i, o == at ? station[i] : decoy[i]});
	}
	if (vendor) {
		card->chip.vendor_regs = true;
		std::copy(station, station + 6, card->chip.vendor_addr);
	}
	card->chip.irq = [raw = card.get()](bool level) {
		if (raw->irq)
			raw->irq(level);
	};
	if (!tap.empty()) {
		std::shared_ptr<Mb86960 *> wire = card->wire;
		card->pull_after = pull_after;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!tap_connect(m, tap, [wire, raw = card.get(),
		    into = paced_cable<Mb86960>(m.clock, wire,
		    [](Mb86960 &c, const uint8_t *p, size_t n) { c.from_wire(p, n); })](const uint8_t *p,
		    size_t n) {
			if (*wire == nullptr)
				return;
			into(p, n);
			if (++raw->cable_frames == raw->pull_after && raw->pull)
				raw->pull();
		    }, send.get(), err))
			return nullptr;
		card->chip.on_transmit = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	return card;
}

} // namespace

TrCard::TrCard(Machine &m, uint16_t product, const uint8_t mac[6])
    : PcCard(CisImage()
	  .vers_1(4, 1, {"IBM", "TOKEN RING", "ZORVEX"})
	  .manfid(0x00A4, product)
	  .funcid(6)
	  .config(0x01, 0x0800, 0x03)
	  // Entry 1, the default: four 8-bit ports at 0xA20, any interrupt.
	  .tuple(0x1B, {0xC1, 0x01, 0x18, 0xAA, 0x60, 0x20, 0x0A, 0x03, 0x30, 0xBC, 0x86})
	  .end(), 0x0800),
      chip(mac)
{
	chip.clock = &m.clock;
	chip.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

TrCard::~TrCard()
{
	*wire = nullptr;
}

void
TrCard::reset()
{
	PcCard::reset();
	chip.power_cycle();
}

bool
TrCard::common_read(uint32_t off, uint32_t, uint32_t *val)
{
	if (off >= SRAM && off < SRAM + Tropic::RAM_SIZE)
		*val = chip.ram_read(off - SRAM);
	else if (off >= MMIO && off < MMIO + Tropic::MMIO_SIZE)
		*val = chip.mmio_read(off - MMIO);
	else
		*val = 0xFF;
	return true;
}

bool
TrCard::common_write(uint32_t off, uint32_t, uint32_t val)
{
	if (off >= SRAM && off < SRAM + Tropic::RAM_SIZE)
		chip.ram_write(off - SRAM, (uint8_t)val);
	else if (off >= MMIO && off < MMIO + Tropic::MMIO_SIZE)
		chip.mmio_write(off - MMIO, (uint8_t)val);
	return true;
}

bool
TrCard::io_read(uint32_t off, uint32_t, uint32_t *val)
{
	*val = config_index() != 0 && off - PIO < Tropic::PIO_PORTS ? chip.pio_read(off - PIO) : 0xFF;
	return true;
}

bool
TrCard::io_write(uint32_t off, uint32_t, uint32_t val)
{
	if (config_index() != 0 && off - PIO < Tropic::PIO_PORTS)
		chip.pio_write(off - PIO, (uint8_t)val);
	return true;
}

CnwCard::CnwCard(Machine &m, uint16_t product)
    : PcCard(CisImage()
	  .vers_1(4, 1, {"ZORVEX", "CNW RADIO", "1.0"})
	  .manfid(0x0105, product)
	  .funcid(6)
	  .config(0x01, 0x0200, 0x03)
	  // Entry 1: an I/O-and-memory interface with a level interrupt.
	  .tuple(0x1B, {0xC1, 0x01, 0x10, 0x30, 0xBC, 0x86})
	  .end(), 0x0200),
      radio(&m.clock)
{
	radio.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

void
CnwCard::reset()
{
	PcCard::reset();
	radio.power_cycle();
}

bool
CnwCard::common_read(uint32_t off, uint32_t, uint32_t *val)
{
	*val = off >= CnwRadio::CARD_ADDR ? radio.read(off - CnwRadio::CARD_ADDR) : 0xFF;
	return true;
}

bool
CnwCard::common_write(uint32_t off, uint32_t, uint32_t val)
{
	if (off >= CnwRadio::CARD_ADDR)
		radio.write(off - CnwRadio::CARD_ADDR, (uint8_t)val);
	return true;
}

RayCard::RayCard(Machine &m, CisImage cis) : PcCard(std::move(cis), CCR_BASE), radio(&m.clock)
{
	radio.irq = [this](bool level) {
		if (irq)
			irq(level);
	};
}

uint8_t
RayCard::attr_read(uint32_t off)
{
	if (off == CCR_BASE + 5 || off == CCR_BASE + 6)
		return radio.ccr_read(off - CCR_BASE);
	return PcCard::attr_read(off);
}

void
RayCard::attr_write(uint32_t off, uint8_t v)
{
	if (off == CCR_BASE + 5 || off == CCR_BASE + 6)
		radio.ccr_write(off - CCR_BASE, v);
	else
		PcCard::attr_write(off, v);
}

void
RayCard::reset()
{
	PcCard::reset();
	radio.power_cycle();
}

bool
RayCard::common_read(uint32_t off, uint32_t, uint32_t *val)
{
	*val = radio.read(off);
	return true;
}

bool
RayCard::common_write(uint32_t off, uint32_t, uint32_t val)
{
	radio.write(off, (uint8_t)val);
	return true;
}

AwiCard::AwiCard(Machine &m, CisImage cis) : PcCard(std::move(cis), 0x03E0), chip(&m.clock), m_(m)
{
	// The interrupt reaches the socket only while the function is
	// configured.
	chip.irq = [this](bool level) {
		if (irq)
			irq(level && config_index() != 0);
	};
	wlan::Air &air = wlan::board_air(m);
	ep_ = air.join();
	std::copy(chip.mac, chip.mac + 6, ep_->addr);
	ep_->receive = [this](const std::vector<uint8_t> &f, const wlan::RxInfo &info) {
		chip.heard(f, info.rate, info.signal_dbm);
	};
	chip.air_tune = [this](unsigned ch) {
		ep_->freq = (uint16_t)(ch == 14 ? 2484 : 2407 + 5 * ch);
		ep_->live = true;
	};
	chip.air_send = [this](std::vector<uint8_t> f, uint8_t rate) {
		airq_.emplace_back(std::move(f), rate);
		if (!air_busy_)
			air_next();
	};
}

AwiCard::~AwiCard()
{
	*alive_ = false;
	ep_->live = false;
	ep_->receive = nullptr;
}

void
AwiCard::air_next()
{
	if (airq_.empty()) {
		air_busy_ = false;
		return;
	}
	air_busy_ = true;
	auto f = std::move(airq_.front());
	airq_.pop_front();
	wlan::board_air(m_).transmit(ep_, std::move(f.first), f.second, 4,
	    [this, alive = alive_](wlan::TxResult) {
		    if (*alive)
			    air_next();
	    });
}

void
AwiCard::attr_write(uint32_t off, uint8_t v)
{
	PcCard::attr_write(off, v);
	if (irq)
		irq(chip.irq_level() && config_index() != 0);
}

void
AwiCard::reset()
{
	PcCard::reset();
	chip.power_cycle();
}

bool
AwiCard::io_read(uint32_t off, uint32_t, uint32_t *val)
{
	*val = config_index() != 0 ? chip.io_read(off & 0x0F) : 0xFF;
	return true;
}

bool
AwiCard::io_write(uint32_t off, uint32_t, uint32_t val)
{
	if (config_index() != 0)
		chip.io_write(off & 0x0F, (uint8_t)val);
	return true;
}

// The window moves the width the host asked, low byte at the lowest
// address.
bool
AwiCard::common_read(uint32_t off, uint32_t width, uint32_t *val)
{
	uint32_t v = 0;
	for (uint32_t i = 0; i < width; i++)
		v |= (uint32_t)chip.mem_read(off + i) << (8 * i);
	*val = v;
	return true;
}

bool
AwiCard::common_write(uint32_t off, uint32_t width, uint32_t val)
{
	for (uint32_t i = 0; i < width; i++)
		chip.mem_write(off + i, (uint8_t)(val >> (8 * i)));
	return true;
}

namespace {

std::unique_ptr<PcCard>
make_awicard(Machine &m, const std::string &variant, std::string *err)
{
	if (variant != "" && variant != "mem" && variant != "fh" && variant != "dom40" &&
	    variant != "dom99" && variant != "selftest" && variant != "banner" && variant != "fuzz" &&
	    variant != "notxint") {
		*err = "unknown Am79C930 card " + variant;
		return nullptr;
	}
	CisImage c;
	c.vers_1(4, 1, {"AMD", "Am79C930", "ZORVEX", ""}).manfid(0x01EB, 0x0804).funcid(6)
	    .config(0x01, 0x03E0, 0x03);
	// Entry 1: an I/O card's interface, 16 bytes at 0x300, a level
	// interrupt, and with "mem" 32 KiB of memory from card address 0.
	if (variant == "mem")
		c.tuple(0x1B, {0xC1, 0x01, 0x38, 0xE4, 0x60, 0x00, 0x03, 0x0F, 0x30, 0xBC, 0x86,
		    0x80, 0x00});
	else
		c.tuple(0x1B, {0xC1, 0x01, 0x18, 0xE4, 0x60, 0x00, 0x03, 0x0F, 0x30, 0xBC, 0x86});
	auto card = std::make_unique<AwiCard>(m, c.end());
	if (variant == "fh")
		card->chip.phy_type = 1;
	if (variant == "dom40")
		card->chip.domain = 0x40;
	if (variant == "dom99")
		card->chip.domain = 0x99;
	if (variant == "selftest")
		card->chip.self_test = 0xF3;
	if (variant == "banner")
		card->chip.banner_after_test = "PCnetMobilx:v2.00";
	if (variant == "fuzz")
		card->chip.fuzz = 200;
	card->chip.tx_int_lost = variant == "notxint";
	card->chip.power_cycle();
	// awi-log: the card's commands and frames, a line each.
	if (const char *path = board_option("awi-log"))
		card->chip.log = path;
	return card;
}

std::unique_ptr<PcCard>
make_ancard(Machine &m, const std::string &variant, std::string *err)
{
	static const char *const known[] = {"", "chan2", "chan10", "txkey", "perskeys", "busy",
	    "rates", "product9", "leapfail", "chan2busy"};
	if (std::find(std::begin(known), std::end(known), variant) == std::end(known)) {
		*err = "unknown an card " + variant;
		return nullptr;
	}
	CisImage c;
	c.vers_1(4, 1, {"ZORVEX", "an 802.11b card", "", ""});
	c.manfid(0x015F, variant == "product9" ? 0x0009 : 0x0007);
	// One I/O entry: 64 bytes at 0x300, 16-bit, level interrupts.
	auto card = std::make_unique<AnCard>(m, c.funcid(6)
	    .config(0x01, 0x03E0, 0x0F)
	    .tuple(0x1B, {0xC1, 0x01, 0x18, 0xE6, 0x60, 0x00, 0x03, 0x3F, 0x30, 0xBC, 0x86})
	    .end());
	AnFirmware &fw = card->chip;
	if (variant == "chan2" || variant == "chan2busy")
		fw.set_channel_code(2);
	if (variant == "chan10")
		fw.set_channel_code(10);
	// Key records: index, MAC field, length, key.
	auto key = [](uint16_t idx, uint8_t mac0, uint16_t len) {
		std::vector<uint8_t> r(26, 0);
		r[0] = (uint8_t)idx, r[1] = (uint8_t)(idx >> 8), r[2] = mac0;
		r[8] = (uint8_t)len;
		return r;
	};
	if (variant == "txkey")
		fw.persistent = {key(0xFFFF, 2, 0), key(1, 1, 13)};
	if (variant == "perskeys")
		fw.persistent = {key(0, 1, 5), key(1, 1, 13), key(0xFFFF, 1, 0)};
	if (variant == "busy" || variant == "chan2busy")
		fw.stick_busy();
	if (variant == "rates")
		fw.set_rates({0x02, 0, 0x04, 0, 0, 0x16});
	if (variant == "leapfail")
		fw.fail_rid_write[0xFF23] = true;
	// an-log: the card's commands, record writes and
	// acknowledgements, a line each.
	if (const char *path = board_option("an-log"))
		fw.log = path;
	return card;
}

std::unique_ptr<PcCard>
make_raycard(Machine &m, const std::string &variant, std::string *err)
{
	if (variant != "" && variant != "55" && variant != "product1" && variant != "io" &&
	    variant != "win8000" && variant != "selftest" && variant != "mcastfail" &&
	    variant != "fuzz" && variant != "lostreport" && variant != "mgmt" &&
	    variant != "slowbell" && variant != "noreport") {
		*err = "unknown ray card " + variant;
		return nullptr;
	}
	CisImage c;
	c.vers_1(4, 1, {"ZORVEX", "RAY 802.11", "1.0"})
	    .manfid(0x01A6, variant == "product1" ? 1 : 0)
	    .funcid(6)
	    .config(0x01, RayCard::CCR_BASE, 0x03);
	// Entry 1: an I/O card's interface, a level interrupt, 48 KiB of
	// memory from card address 0 (or what the variant makes of it).
	if (variant == "io")
		c.tuple(0x1B, {0xC1, 0x01, 0x38, 0x05, 0x30, 0xBC, 0x86, 0xC0, 0x00});
	else
		c.tuple(0x1B, {0xC1, 0x01, 0x30, 0x30, 0xBC, 0x86,
		    (uint8_t)(variant == "win8000" ? 0x80 : 0xC0), 0x00});
	auto card = std::make_unique<RayCard>(m, c.end());
	if (variant == "55")
		card->radio.firmware = 0x55;
	if (variant == "selftest")
		card->radio.self_test = 0x40;
	card->radio.mcast_fails = variant == "mcastfail";
	card->radio.report_unposted = variant == "lostreport";
	card->radio.report_lost = variant == "noreport";
	if (variant == "slowbell")
		card->radio.bell_delay_ns = 2000000;
	if (variant == "mgmt")
		card->radio.mgmt_noise = RayRadio::MGMT_NOISE;
	if (variant == "fuzz")
		card->radio.fuzz = 200;
	card->radio.power_cycle();
	// ray-log: the card's commands and frames, a line each;
	// ray-pcap: a radiotap capture of the frames on its air.
	if (const char *path = board_option("ray-log"))
		card->radio.log = path;
	// ray-tap: a host TAP device as the ad hoc station.
	if (const char *tap = board_option("ray-tap")) {
		std::shared_ptr<RayRadio *> wire = card->wire;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!tap_connect(m, tap, [wire](const uint8_t *p, size_t n) {
			if (*wire != nullptr)
				(*wire)->from_wire(p, n);
		    }, send.get(), err))
			return nullptr;
		card->radio.wire = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	if (const char *path = board_option("ray-pcap")) {
		std::string e;
		if (!card->radio.pcap.open(path, &e)) {
			*err = "ray-pcap: " + e;
			return nullptr;
		}
	}
	return card;
}

std::unique_ptr<PcCard>
make_cnwcard(Machine &m, const std::string &variant, std::string *err)
{
	if (variant != "" && variant != "0802" && variant != "0803" && variant != "wedged" &&
	    variant != "fuzz") {
		*err = "unknown cnw card " + variant;
		return nullptr;
	}
	auto c = std::make_unique<CnwCard>(m, variant == "0802" ? 0x0802 :
	    variant == "0803" ? 0x0803 : 0x0801);
	c->radio.never_ready = variant == "wedged";
	if (variant == "fuzz")
		c->radio.fuzz = 200;
	// cnw-log: the card's commands and frames, a line each.
	if (const char *path = board_option("cnw-log"))
		c->radio.log = path;
	// cnw-tap: a host TAP device as the other station.
	if (const char *tap = board_option("cnw-tap")) {
		std::shared_ptr<CnwRadio *> wire = c->wire;
		auto send = std::make_shared<std::function<void(const uint8_t *, size_t)>>();
		if (!tap_connect(m, tap, [wire](const uint8_t *p, size_t n) {
			if (*wire != nullptr)
				(*wire)->arrive(std::vector<uint8_t>(p, p + n));
		    }, send.get(), err))
			return nullptr;
		c->radio.wire = [send](const std::vector<uint8_t> &f) { (*send)(f.data(), f.size()); };
	}
	return c;
}

std::unique_ptr<PcCard>
make_trcard(Machine &m, const std::string &variant, std::string *err)
{
	static const uint8_t mac[6] = {0x10, 0x00, 0x5A, 0x13, 0x80, 0x01};
	if (variant != "" && variant != "16only" && variant != "openfail" && variant != "001f" &&
	    variant != "classic" && variant != "resetfail") {
		*err = "unknown token-ring card " + variant;
		return nullptr;
	}
	auto c = std::make_unique<TrCard>(m, variant == "001f" ? 0x001F : 0x001E, mac);
	if (variant == "16only")
		c->chip.id[0xA2] = 0x0E;
	if (variant == "openfail")
		c->chip.open_error = 0x07;
	if (variant == "classic")
		c->chip.fast_path = false;
	// resetfail: the reset at attach comes up, every later one fails.
	if (variant == "resetfail")
		c->chip.good_resets = 1;
	// tropic-tap: a host TAP device as the Ethernet behind the
	// ring.
	if (const char *tap = board_option("tropic-tap")) {
		// The link outlives a pulled card; the wire tells it so.
		std::shared_ptr<Tropic *> wire = c->wire;
		if (!tap_connect(m, tap, [wire](const uint8_t *p, size_t n) {
			if (*wire != nullptr)
				(*wire)->from_ethernet(p, n);
		    }, &c->chip.bridge_tx, err))
			return nullptr;
	}
	// tropic-log: the adapter's opens and frames, a line each.
	if (const char *path = board_option("tropic-log")) {
		std::string file = path;
		c->chip.on_log = [file](const char *what, uint32_t a, uint32_t b) {
			if (FILE *f = fopen(file.c_str(), "a")) {
				fprintf(f, "%s %u %u\n", what, a, b);
				fclose(f);
			}
		};
	}
	return c;
}

} // namespace

std::vector<BoardOption>
pccard_board_options()
{
	return {
		{"awi-log", "PATH", "", "the awi card's commands and frames, a line each, to this file"},
		{"an-log", "PATH", "", "the an card's commands and record writes, a line each"},
		{"ray-log", "PATH", "", "the ray card's commands and frames, a line each"},
		{"ray-tap", "NAME", "", "a host TAP device as the ray card's ad hoc station"},
		{"ray-pcap", "PATH", "", "a radiotap capture of the frames on the ray card's air"},
		{"cnw-log", "PATH", "", "the cnw card's commands and frames, a line each"},
		{"cnw-tap", "NAME", "", "a host TAP device as the cnw card's other station"},
		{"tropic-log", "PATH", "", "the token-ring adapter's opens and frames, a line each"},
		{"tropic-tap", "NAME", "", "a host TAP device as the Ethernet behind the ring"},
	};
}

std::unique_ptr<PcCard>
make_pccard(Machine &m, const std::string &desc, std::string *err)
{
	if (desc == "serial")
		return std::make_unique<SerialCard>(m, true);
	if (desc == "bogus")
		return std::make_unique<BogusCard>();
	if (desc == "em3336")
		return std::make_unique<ModemEthernetCard>(m, false);
	if (desc == "multiserial")
		return std::make_unique<MultiSerialCard>(m, 4);
	if (desc == "multiserial8")
		return std::make_unique<MultiSerialCard>(m, 8);
	const size_t colon = desc.find(':');
	const std::string kind = desc.substr(0, colon);
	if (kind.rfind("aic6360", 0) == 0)
		return make_aic_card(m, kind, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind.rfind("esp406", 0) == 0)
		return make_esp_card(m, kind, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "ne" && colon != std::string::npos)
		return make_necard(m, desc.substr(colon + 1), err);
	if (kind == "xircom" && colon != std::string::npos)
		return make_xircom_card(m, desc.substr(colon + 1), err);
	if (kind == "sm" && colon != std::string::npos)
		return make_smcard(m, desc.substr(colon + 1), err);
	if (kind == "em3336" && colon != std::string::npos)
		return make_em3336_card(m, desc.substr(colon + 1), err);
	if (kind == "ep" && colon != std::string::npos)
		return make_ep_card(m, desc.substr(colon + 1), err);
	if (kind == "mbe" && colon != std::string::npos)
		return make_mbecard(m, desc.substr(colon + 1), err);
	if (kind == "tr")
		return make_trcard(m, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "ray")
		return make_raycard(m, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "an")
		return make_ancard(m, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "awi")
		return make_awicard(m, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "cnw")
		return make_cnwcard(m, colon == std::string::npos ? "" : desc.substr(colon + 1), err);
	if (kind == "wi" && colon != std::string::npos)
		return make_wicard(m, desc.substr(colon + 1), err);
	if ((kind == "ata" || kind == "atamem") && colon != std::string::npos) {
		auto c = std::make_unique<AtaCard>(m, kind == "atamem");
		if (!c->open(desc.substr(colon + 1), err))
			return nullptr;
		return c;
	}
	*err = "unknown card \"" + desc + "\"";
	return nullptr;
}

// One socket's window on one of its spaces.
struct OptionBoard::Window : Device {
	enum Space { Io, Attr, Common };
	Window(OptionBoard *b, unsigned s, Space sp) : board(b), socket(s), space(sp) {}
	const char *name() const override { return "pccard-window"; }
	PcCard *card() const
	{
		const Socket &so = board->sockets[socket];
		return so.card && so.power != 0 && !so.in_reset ? so.card.get() : nullptr;
	}
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		PcCard *c = card();
		if (c == nullptr) {
			*val = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
			return true;
		}
		switch (space) {
		case Attr: *val = c->attr_read(off); return true;
		case Common: return c->common_read(off, width, val);
		default: return c->io_read(off, width, val);
		}
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		PcCard *c = card();
		if (c == nullptr)
			return true;
		switch (space) {
		case Attr: c->attr_write(off, (uint8_t)val); return true;
		case Common: return c->common_write(off, width, val);
		default: return c->io_write(off, width, val);
		}
	}
	OptionBoard *board;
	unsigned socket;
	Space space;
};

OptionBoard::OptionBoard(Machine &m, std::function<void(unsigned, bool)> source)
    : m_(m), source_(std::move(source))
{
}

void
OptionBoard::attach()
{
	for (unsigned s = 0; s < 2; s++) {
		const uint32_t base = s * SOCKET_STRIDE;
		m_.add_device<Window>(IO_BASE + base, WINDOW, this, s, Window::Io);
		m_.add_device<Window>(ATTR_BASE + base, WINDOW, this, s, Window::Attr);
		m_.add_device<Window>(COMMON_BASE + base, COMMON_WINDOW, this, s, Window::Common);
	}
}

bool
OptionBoard::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width == 4)
		return false;
	uint8_t v;
	switch (off) {
	case 0:
	case 2: {
		const Socket &so = sockets[off / 2];
		v = (uint8_t)((so.detect ? 0 : 3) | so.status_extra);
		break;
	}
	case 4: v = power_reg; break;
	case 8: v = inputs; break;
	default: v = 0xFF; break;
	}
	*val = v;
	return true;
}

bool
OptionBoard::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width == 4)
		return false;
	if (off == 4) {
		power_reg = (uint8_t)val;
		if (on_log)
			on_log("power", power_reg, m_.clock.now() / 1000000);
		set_power(0, (power_reg >> 4) & 0xF);
		set_power(1, power_reg & 0xF);
	}
	return true;
}

void
OptionBoard::set_power(unsigned s, unsigned nibble)
{
	Socket &so = sockets[s];
	const unsigned level = (nibble & 2) ? (nibble >> 2) & 3 : 0;
	if (level != 0 && so.power == 0) {
		so.power_ups++;
		so.power_up_at = m_.clock.now();
		if (so.card)
			so.card->reset();
	}
	so.power = level;
}

void
OptionBoard::set_reset(unsigned s, bool asserted)
{
	Socket &so = sockets[s];
	if (on_log && asserted != so.in_reset)
		on_log(asserted ? "reset-on" : "reset-off", s, m_.clock.now() / 1000000);
	if (asserted && !so.in_reset) {
		so.resets++;
		if (so.card)
			so.card->reset();
	}
	so.in_reset = asserted;
}

// The inputs' interrupt: an edge on the board source.
void
OptionBoard::edge()
{
	source_(INPUT_SOURCE, true);
	source_(INPUT_SOURCE, false);
}

void
OptionBoard::insert(unsigned s, std::unique_ptr<PcCard> card)
{
	Socket &so = sockets[s];
	so.card = std::move(card);
	const unsigned src = CARD_SOURCE0 + s;
	so.card->irq = [this, src, s](bool level) {
		Socket &k = sockets[s];
		const bool up = level && k.power != 0;
		const uint64_t now = m_.clock.now();
		if (up && k.irq_since == 0) {
			k.irq_raises++;
			k.irq_since = now | 1;
		} else if (!up && k.irq_since != 0) {
			k.irq_held_ns += now - (k.irq_since & ~1ull);
			k.irq_since = 0;
		}
		source_(src, up);
	};
	PcCard *raw = so.card.get();
	so.card->pull = [this, s, raw] {
		m_.clock.schedule_in(1000000, [this, s, raw] {
			if (sockets[s].card.get() == raw)
				remove(s);
		});
	};
	so.detect = true;
	edge();
}

void
OptionBoard::remove(unsigned s)
{
	Socket &so = sockets[s];
	source_(CARD_SOURCE0 + s, false);
	if (so.card)
		for (unsigned w = 0; w < 5; w++)
			so.data_accesses[w] += so.card->data_accesses[w];
	so.card.reset();
	so.detect = false;
	edge();
}

void
OptionBoard::bounce(unsigned s, unsigned ms)
{
	sockets[s].detect = true;
	edge();
	m_.clock.schedule_in((uint64_t)ms * 1000000, [this, s] {
		if (!sockets[s].card) {
			sockets[s].detect = false;
			edge();
		}
	});
}

struct PinSocket::Window : Device {
	enum Space { Io, Attr, Common };
	Window(PinSocket *s, Space sp) : so(s), space(sp) {}
	const char *name() const override { return "pccard-pin-window"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		PcCard *c = so->card.get();
		if (c == nullptr) {
			*val = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
			return true;
		}
		switch (space) {
		case Attr: *val = c->attr_read(off); return true;
		case Common: return c->common_read(off, width, val);
		default: return c->io_read(off, width, val);
		}
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		PcCard *c = so->card.get();
		if (c == nullptr)
			return true;
		switch (space) {
		case Attr: c->attr_write(off, (uint8_t)val); return true;
		case Common: return c->common_write(off, width, val);
		default: return c->io_write(off, width, val);
		}
	}
	PinSocket *so;
	Space space;
};

PinSocket::PinSocket(Machine &m, unsigned socket, std::function<void(bool)> cd,
    std::function<void(bool)> ready)
    : cd_(std::move(cd)), ready_(std::move(ready))
{
	const uint32_t base = socket * OptionBoard::SOCKET_STRIDE;
	m.add_device<Window>(OptionBoard::IO_BASE + base, OptionBoard::WINDOW, this, Window::Io);
	m.add_device<Window>(OptionBoard::ATTR_BASE + base, OptionBoard::WINDOW, this,
	    Window::Attr);
	m.add_device<Window>(OptionBoard::COMMON_BASE + base, OptionBoard::COMMON_WINDOW, this,
	    Window::Common);
	lines();
}

void
PinSocket::lines()
{
	cd_(card == nullptr);
	ready_(card != nullptr && !irq_);
}

void
PinSocket::insert(std::unique_ptr<PcCard> c)
{
	card = std::move(c);
	card->reset();
	irq_ = false;
	card->irq = [this](bool level) {
		irq_ = level;
		lines();
	};
	lines();
}

void
PinSocket::remove()
{
	card.reset();
	irq_ = false;
	lines();
}

} // namespace sim
