#include "sim/boards/vozavez.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pccard/pccard.h"
#include "sim/dev/lan9118.h"
#include "sim/dev/m41t00.h"
#include "sim/dev/smc91c9x.h"
#include "sim/soc/pxa2x0/pxa2x0_ac97.h"
#include "sim/soc/pxa2x0/pxa2x0_i2c.h"
#include "sim/soc/pxa2x0/pxa2x0_lcd.h"
#include "sim/soc/pxa2x0/pxa27x_udc.h"
#include "sim/soc/pxa2x0/pxa27x_uhc.h"
#include "sim/machine/mirror.h"
#include "sim/soc/pxa2x0/pxa2x0.h"
#include "sim/dev/net/tap_link.h"
#include "sim/soc/pxa2x0/pxa2x0_mmc.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

uint32_t
VozavezSdram::cell(uint32_t off, uint32_t width)
{
	const uint32_t size = m_.ram.size();
	if (off >= size)
		wrapped++;
	const uint32_t at = off % size;
	return at + width <= size ? at : size - width;
}

bool
VozavezSdram::read(uint32_t off, uint32_t width, uint32_t *val)
{
	uint32_t v = 0;
	memcpy(&v, m_.ram.host(VOZAVEZ_RAM_BASE + cell(off, width)), width);
	*val = v;
	return true;
}

bool
VozavezSdram::write(uint32_t off, uint32_t width, uint32_t val)
{
	const uint32_t pa = VOZAVEZ_RAM_BASE + cell(off, width);
	memcpy(m_.ram.host(pa), &val, width);
	m_.mirror().phys_written(pa, width);
	return true;
}

bool
VozavezFlash::read(uint32_t off, uint32_t width, uint32_t *val)
{
	uint32_t v = 0xFFFFFFFFu;
	if (id_mode) {
		v = 0;
		for (uint32_t i = 0; i < width; i++)
			v |= (uint32_t)(off + i < id_space.size() ? id_space[off + i] : 0xFF) << (8 * i);
	}
	if (width < 4)
		v &= (1u << (8 * width)) - 1;
	*val = v;
	return true;
}

bool
VozavezFlash::write(uint32_t off, uint32_t width, uint32_t val)
{
	// Commands go to the first word, 16 bits wide.
	if (off != 0 || width != 2)
		return false;
	commands.push_back((uint16_t)val);
	switch (val & 0xFF) {
	case 0x90: id_mode = true; return true;
	case 0xFF:
		id_mode = false;
		if (on_read_array)
			on_read_array();
		return true;
	default: return false;
	}
}

namespace {

// A PXA255 unless cpu is "pxa270".
bool
pxa27x_module()
{
	const char *cpu = board_option("cpu");
	return cpu != nullptr && strcmp(cpu, "pxa270") == 0;
}

uint32_t
image_length()
{
	return std::min<uint32_t>((uint32_t)(edata - __executable_start), VOZAVEZ_IMAGE_MAX);
}

// The serial number's 8 bytes from serial (16 hex digits),
// at serial-at (0x10A, or 0x102 with 0x10A left erased).
void
program_serial(Machine &m, VozavezFlash *f)
{
	const char *hex = board_option("serial");
	const std::string s = hex != nullptr ? hex : "00a1b2c3d4e5f607";
	if (s.size() != 16 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
		m.fatal("serial: 16 hex digits, not %s", s.c_str());
	const char *at_s = board_option("serial-at");
	const uint32_t at = at_s != nullptr ? (uint32_t)strtoul(at_s, nullptr, 0) : 0x10A;
	if (at + 8 > f->id_space.size())
		m.fatal("serial-at: 0x%x", at);
	for (unsigned i = 0; i < 8; i++)
		f->id_space[at + i] = (uint8_t)strtoul(s.substr(2 * i, 2).c_str(), nullptr, 16);
}

// The loader's words: pointer form (r0 the strings' SDRAM address, r3 the
// command line), or with args "vector" a count and a
// vector of the blank-separated words after the program's name.
void
place_args(Machine &m, uint32_t regs[4])
{
	const std::string &line = m.board.bootargs;
	const char *form = board_option("args");
	regs[0] = regs[1] = regs[2] = regs[3] = 0;
	if (form == nullptr || strcmp(form, "pointer") == 0) {
		const uint32_t cmd = VOZAVEZ_ARGS_PA + 0x100;
		hw_phys_write(cmd, line.c_str(), (uint32_t)line.size() + 1);
		regs[0] = VOZAVEZ_ARGS_PA;
		regs[3] = cmd;
		return;
	}
	if (strcmp(form, "vector") != 0)
		m.fatal("args: pointer or vector, not %s", form);
	std::vector<std::string> words = {"zorvex"};
	for (size_t at = 0; at < line.size();) {
		const size_t end = std::min(line.find(' ', at), line.size());
		if (end > at)
			words.push_back(line.substr(at, end - at));
		at = end + 1;
	}
	uint32_t str = VOZAVEZ_ARGS_PA + 0x100 + 4 * (uint32_t)words.size();
	for (size_t i = 0; i < words.size(); i++) {
		const uint32_t slot = VOZAVEZ_ARGS_PA + 0x100 + 4 * (uint32_t)i;
		hw_phys_write(slot, &str, 4);
		hw_phys_write(str, words[i].c_str(), (uint32_t)words[i].size() + 1);
		str += (uint32_t)words[i].size() + 1;
	}
	if (str > VOZAVEZ_ARGS_PA + 0x1000)
		m.fatal("the boot arguments do not fit");
	regs[0] = (uint32_t)words.size();
	regs[1] = VOZAVEZ_ARGS_PA + 0x100;
}

// Addresses of a chip select no chip decodes: reads float high, writes
// go nowhere.
class OpenBus : public Device {
public:
	const char *name() const override { return "open bus"; }
	bool read(uint32_t, uint32_t width, uint32_t *val) override
	{
		*val = width < 4 ? (1u << (8 * width)) - 1 : 0xFFFFFFFFu;
		return true;
	}
	bool write(uint32_t, uint32_t, uint32_t) override { return true; }
};

// The CompactFlash socket of the "cfstix" expansion boards on a PXA255
// module (card detect on GPIO 11, ready on 26), with
// pccard naming the card in it at power-on;
// pccard-events ("MS:insert:CARD;MS:remove", virtual
// milliseconds from power-on) moves cards in and out.
void
attach_pccard_socket(Machine &m, pxa2x0::Soc *s)
{
	const char *first = board_option("pccard");
	const char *events = board_option("pccard-events");
	if (first == nullptr && events == nullptr)
		return;
	if (pxa27x_module())
		m.fatal("pccard: the socket's pins are a PXA255 module's");
	constexpr unsigned cd_pin = 11, ready_pin = 26;
	// One machine a process: the socket lives as long as the board.
	static std::unique_ptr<PinSocket> socket;
	socket = std::make_unique<PinSocket>(m, 0,
	    [s](bool level) { s->gpio.set_input(cd_pin, level); },
	    [s](bool level) { s->gpio.set_input(ready_pin, level); });
	PinSocket *so = socket.get();
	auto card = [&m](const std::string &desc) {
		std::string err;
		std::unique_ptr<PcCard> c = make_pccard(m, desc, &err);
		if (!c)
			m.fatal("PC Card %s: %s", desc.c_str(), err.c_str());
		return c;
	};
	if (first != nullptr && *first != '\0')
		so->insert(card(first));
	std::string list = events != nullptr ? events : "";
	for (size_t at = 0; at < list.size();) {
		const size_t end = std::min(list.find(';', at), list.size());
		const std::string e = list.substr(at, end - at);
		at = end + 1;
		const size_t c1 = e.find(':');
		if (c1 == std::string::npos)
			m.fatal("pccard-events: %s", e.c_str());
		const uint64_t when = strtoull(e.c_str(), nullptr, 0) * 1000000;
		const std::string what = e.substr(c1 + 1);
		if (what == "remove") {
			m.clock.schedule(when, [so] { so->remove(); });
		} else if (what.rfind("insert:", 0) == 0) {
			auto c = std::make_shared<std::unique_ptr<PcCard>>(card(what.substr(7)));
			m.clock.schedule(when, [so, c] { so->insert(std::move(*c)); });
		} else {
			m.fatal("pccard-events: %s", e.c_str());
		}
	}
}

// What the start-up left: the SDRAM accesses past its size (0), the
// flash commands (1), the last of them (2), the clock-enable register
// (3), the real-time clock's offset (4).
void
add_test_hooks(Machine &m, VozavezSdram *sdram, VozavezFlash *flash, pxa2x0::Soc *s)
{
	m.test_hooks["vozavez"] = [sdram, flash, s](int64_t what) -> int64_t {
		switch (what) {
		case 0: return (int64_t)sdram->wrapped;
		case 1: return (int64_t)flash->commands.size();
		case 2: return flash->commands.empty() ? -1 : flash->commands.back();
		case 3: return s->clkman.r[1];
		case 4: return s->rtc.offset;
		}
		return -1;
	};
}

} // namespace

BoardDesc
board_vozavez()
{
	BoardDesc b;
	b.name = "VOZAVEZ";
	b.ram_base = VOZAVEZ_RAM_BASE;
	// 64 MiB on a PXA255, 128 on a PXA270 (--ram another size).
	b.ram_size = (pxa27x_module() ? 128u : 64u) << 20;
	// A PXA255 kernel lays out a fixed 64 MiB; a PXA270 one probes
	// its four 64 MiB partitions.
	b.ram_min = 64u << 20;
	b.ram_decode = (pxa27x_module() ? 256u : 64u) << 20;
	b.cpu_hz = 398131200;
	b.load_pa = VOZAVEZ_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		// PXA255 A0, PXA270 C5.
		arm::core_install(m, arm::xscale_config(pxa27x_module() ? 0x69054117 : 0x69052d06));
		auto soc = std::make_unique<pxa2x0::Soc>(m, Uart16550::Backend::Console);
		pxa2x0::Soc *s = soc.get();
		if (pxa27x_module()) {
			s->gpio.pins = pxa2x0::GPIO_PINS_PXA27X;
			s->rtc.wristwatch = true;
		}
		s->attach();
		m.devices.push_back(std::move(soc));
		if (pxa27x_module()) {
			m.add_device<pxa2x0::PxaUdc>(pxa2x0::UDC_BASE, pxa2x0::UDC_SIZE);
			// The USB host with three ports and the board's USB
			// devices on them.
			auto *uhc = m.add_device<pxa2x0::PxaUhc>(pxa2x0::UHC_BASE, pxa2x0::UHC_SIZE, m, 3);
			uhc->hc.irq = [s](bool level) { s->set_source(pxa2x0::IRQ_USBH, level); };
			ohci_plug_board_devices(m, uhc->hc, 3, uhc->root_fn);
		}

		// rtc: the clock's count at power-on (seconds
		// since 1970).
		if (const char *rtc = board_option("rtc"))
			s->rtc.offset = (uint32_t)strtoul(rtc, nullptr, 0);
		pxa2x0::PxaAc97 *acu = m.add_device<pxa2x0::PxaAc97>(pxa2x0::AC97_BASE,
		    pxa2x0::AC97_SIZE, m,
		    [s](bool level) { s->set_source(pxa2x0::IRQ_AC97, level); },
		    [s](bool level) { s->dmac.set_request(pxa2x0::DMA_AC97_PCM_OUT, level); });
		// acu-wav: where the played frames go at the end.
		if (const char *wav = board_option("acu-wav")) {
			acu->wav_path = wav;
			m.at_end.push_back([acu] { acu->write_wav(); });
		}
		// The LCD controller (its panel's size is the driver's own).
		pxa2x0::PxaLcd *lcd = m.add_device<pxa2x0::PxaLcd>(pxa2x0::LCD_BASE,
		    pxa2x0::LCD_SIZE, m, [s](bool level) { s->set_source(pxa2x0::IRQ_LCD, level); });
		m.test_hooks["pxa_lcd"] = [lcd](int64_t w) -> int64_t { return lcd->hook(w); };
		// The I2C unit, with a clock chip at 0x68 on its bus.
		pxa2x0::PxaI2c *i2c = m.add_device<pxa2x0::PxaI2c>(
		    pxa2x0::I2C_BASE + pxa2x0::I2C_REGS, pxa2x0::I2C_REGS_SIZE,
		    [s](bool level) { s->set_source(pxa2x0::IRQ_I2C, level); });
		auto i2c_rtc = std::make_shared<M41t00>();
		i2c->targets = {i2c_rtc.get()};
		m.test_hooks["vozavez_i2c_rtc"] = [i2c_rtc](int64_t r) -> int64_t {
			return i2c_rtc->regs[r & 7];
		};
		VozavezSdram *sdram = m.add_device<VozavezSdram>(VOZAVEZ_RAM_BASE, VOZAVEZ_SDRAM_SPAN, m);
		VozavezFlash *flash = m.add_device<VozavezFlash>(0, VOZAVEZ_FLASH_SIZE);
		program_serial(m, flash);
		// pins: a file that takes each pin's function as
		// the GPIO unit holds it ("PIN CODE", CODE as the kernel's pin
		// tables write it: alternate function, 0x10 output, 0x20 high)
		// once the start-up has read the serial number, after the module's
		// and the expansion board's set-up.
		if (const char *path = board_option("pins")) {
			const std::string file = path;
			flash->on_read_array = [file, s, &m] {
				FILE *f = fopen(file.c_str(), "w");
				if (f == nullptr)
					m.fatal("cannot write %s", file.c_str());
				const pxa2x0::Gpio &g = s->gpio;
				for (unsigned p = 0; p < g.pins; p++) {
					const uint32_t bit = 1u << (p % 32);
					const unsigned b = p / 32;
					const unsigned code = ((g.gafr[p / 16] >> (2 * (p % 16))) & 3) |
					    ((g.gpdr[b] & bit) ? 0x10 : 0) | ((g.out[b] & bit) ? 0x20 : 0);
					fprintf(f, "%u 0x%02x\n", p, code);
				}
				fclose(f);
			};
		}

		attach_pccard_socket(m, s);

		// The MMC unit; the first --disk is the card in its slot.
		pxa2x0::PxaMmc *mmc = m.add_device<pxa2x0::PxaMmc>(pxa2x0::MMC_BASE,
		    pxa2x0::MMC_SIZE, [s](bool level) { s->set_source(pxa2x0::IRQ_MMC, level); });
		if (!m.board.disks.empty()) {
			auto card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
			std::string err;
			if (!card->open(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			mmc->card = std::move(card);
		}

		// With ether "lan9118" the expansion board's chip on
		// chip select 1 is a LAN9118, its active-low interrupt on GPIO 99
		// (a PXA27x pin); its cable is the TAP.
		const char *ether = board_option("ether");
		if (ether != nullptr && strcmp(ether, "lan9118") != 0 && strcmp(ether, "smc91c111") != 0)
			m.fatal("ether: lan9118 or smc91c111, not %s", ether);
		if (ether != nullptr && strcmp(ether, "lan9118") == 0) {
			Lan9118 *lan = m.add_device<Lan9118>(VOZAVEZ_SM_BASE, Lan9118::SIZE);
			lan->phy.cable = true;
			constexpr unsigned lan_pin = 99;
			if (lan_pin < s->gpio.pins) {
				// Idle high, so the first interrupt is a falling edge.
				s->gpio.set_input(lan_pin, true);
				lan->irq = [s](bool level) { s->gpio.set_input(lan_pin, !level); };
			}
			(void)tap_attach(m, [lan](const uint8_t *p, size_t n) { lan->receive(p, n); },
			    &lan->tx);
			add_test_hooks(m, sdram, flash, s);
			return;
		}
		// Otherwise an SMSC 91C111, its interrupt line on GPIO 36 (PXA255)
		// or 99 (PXA270). It decodes 16 bytes; the rest of the chip
		// select's first 256 is an open bus, which a LAN9118 probe reads.
		m.add_device<OpenBus>(VOZAVEZ_SM_BASE + Smc91c9x::SIZE, 256 - Smc91c9x::SIZE);
		Smc91c9x *sm = m.add_device<Smc91c9x>(VOZAVEZ_SM_BASE, Smc91c9x::SIZE, (uint8_t)9, 32u);
		sm->reset();
		const unsigned sm_pin = pxa27x_module() ? 99 : 36;
		if (sm_pin < s->gpio.pins)
			sm->irq = [s, sm_pin](bool level) { s->gpio.set_input(sm_pin, level); };
		(void)tap_attach(m, [sm](const uint8_t *p, size_t n) { sm->receive(p, n); },
		    &sm->tx);

		add_test_hooks(m, sdram, flash, s);
	};
	// The loader: the MMU off, the image at its link address, the
	// argument words in the first four registers.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t len = image_length();
		if (!m.ram.contains(pa, len))
			m.fatal("the image does not fit at 0x%08x", pa);
		hw_phys_write(pa, __executable_start, len);
		place_args(m, regs);
	};
	return b;
}

namespace {

std::vector<BoardOption>
vozavez_options()
{
	std::vector<BoardOption> o = {
		{"cpu", "pxa270", "", "a PXA270 module (else a PXA255)"},
		{"serial", "HEX", "", "the serial number, 16 hex digits (else 00a1b2c3d4e5f607)"},
		{"serial-at", "N", "", "where in the flash's ID space the serial lies (else 0x10A)"},
		{"args", "pointer|vector", "", "the loader's words: a pointer to the line, or a vector"},
		{"pccard", "CARD", "", "the card in the CompactFlash socket at power-on"},
		{"pccard-events", "MS:insert:CARD|MS:remove[;...]", "", "cards in and out of the socket"},
		{"rtc", "SECONDS", "", "the clock's count at power-on"},
		{"pins", "PATH", "", "each pin's function, once the start-up read the serial, to this file"},
		{"ether", "lan9118|smc91c111", "", "the expansion board's Ethernet chip"},
		{"acu-wav", "PATH", "", "the frames the AC'97 controller played, to this WAV file"},
		{"lcd-dump", "PATH", "", "where the LCD test hook writes the panel's frame"},
	};
	for (const BoardOption &c : pccard_board_options())
		o.push_back(c);
	return o;
}

BoardRegistration vozavez_registration("VOZAVEZ", board_vozavez, vozavez_options(), {
	{"zorvex-VOZAVEZ-smsh0", "cpu=pxa270;ether=lan9118"},
});

} // namespace

} // namespace sim
