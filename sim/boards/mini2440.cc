#include "sim/boards/mini2440.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/dm9000.h"
#include "sim/dev/sdmmc_card.h"
#include "sim/dev/usb/ohci.h"
#include "sim/dev/net/tap_link.h"
#include "sim/soc/s3c24x0/s3c2440_adc.h"
#include "sim/soc/s3c24x0/s3c2440_rtc.h"
#include "sim/soc/s3c24x0/s3c2440_i2s.h"
#include "sim/soc/s3c24x0/s3c2440_sdi.h"
#include "sim/soc/s3c24x0/s3c24x0_lcd.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

struct Mini2440State;
std::map<Machine *, Mini2440State *> &states();

struct Mini2440State : Device {
	explicit Mini2440State(Machine &m) : soc(m, s3c24x0::Chip::S3C2440), m_(m)
	{
		states()[&m_] = this;
	}
	~Mini2440State() override { states().erase(&m_); }
	const char *name() const override { return "mini2440-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	s3c24x0::Soc soc;
	s3c24x0::Sdi sdi{soc};
	s3c24x0::Adc adc{soc};
	s3c24x0::Rtc rtc{soc.m};
	s3c24x0::I2s i2s{soc};
	std::unique_ptr<SdmmcCard> pulled;	// a card taken out of the slot
	Machine &m_;
};

std::map<Machine *, Mini2440State *> &
states()
{
	static std::map<Machine *, Mini2440State *> s;
	return s;
}

// The boot-information block as the loader writes it: a first entry
// with the mark, then each entry padded to a word.
class BootInfo {
public:
	BootInfo() { entry(1, std::string("\xbe\xba\x07\xb0", 4)); }
	void entry(uint32_t type, const std::string &payload)
	{
		const uint32_t len = (uint32_t)((8 + payload.size() + 3) & ~size_t{3});
		const size_t at = b_.size();
		b_.resize(at + len, '\0');
		memcpy(&b_[at], &len, 4);
		memcpy(&b_[at + 4], &type, 4);
		memcpy(&b_[at + 8], payload.data(), payload.size());
	}
	static std::string name16(const std::string &n)
	{
		std::string s = n.substr(0, 15);
		s.resize(16, '\0');
		return s;
	}
	static std::string word(uint32_t v) { return std::string((const char *)&v, 4); }
	const std::string &bytes() const { return b_; }

private:
	std::string b_;
};

std::string
build_bootinfo(const Machine &m)
{
	BootInfo bi;
	if (!m.board.bootargs.empty())
		bi.entry(3, m.board.bootargs + std::string(1, '\0'));
	// bootpath: the boot path the loader hands on.
	if (const char *p = board_option("bootpath"))
		bi.entry(4, std::string(p) + std::string(1, '\0'));
	// rootdev: "DRIVER UNIT PARTITION" of the root entry
	// (empty: none); by default the SD card's partition e.
	const char *r = board_option("rootdev");
	const std::string root = r != nullptr ? r : "";
	if (!root.empty()) {
		std::istringstream in(root);
		std::string drv;
		uint32_t unit = 0, part = 0;
		in >> drv >> unit >> part;
		bi.entry(5, BootInfo::name16(drv) + BootInfo::word(unit) + BootInfo::word(part));
	}
	const bool have_mac = std::any_of(m.board.mac, m.board.mac + 6, [](uint8_t b) { return b != 0; });
	if (have_mac)
		bi.entry(6, BootInfo::name16("dme") + BootInfo::word(0) +
		    std::string((const char *)m.board.mac, 6));
	std::string b = bi.bytes();
	// bootinfo=nomark: a block without the mark.
	if (const char *e = board_option("bootinfo"); e != nullptr && strcmp(e, "nomark") == 0)
		memset(&b[8], 0, 4);
	b.resize(4096, '\0');
	return b;
}

// The loader's own table: RAM and the GPIO block where they are, the
// kernel's base onto RAM; sections, privileged read/write.
void
build_loader_table(Machine &m)
{
	std::vector<uint32_t> l1(4096, 0);
	for (uint32_t i = 0; i < 64; i++) {
		l1[(MINI2440_SDRAM >> 20) + i] = (MINI2440_SDRAM + (i << 20)) | 0x40e;
		l1[0xc00 + i] = (MINI2440_SDRAM + (i << 20)) | 0x40e;
	}
	l1[s3c24x0::GPIO_BASE >> 20] = s3c24x0::GPIO_BASE | 0x402;
	hw_phys_write(MINI2440_LOADER_L1, l1.data(), 4096 * 4);
	m.cpu.ttb = MINI2440_LOADER_L1;
	m.cpu.dacr = 0x40000001;
	m.cpu.ctrl |= 1;
}

} // namespace

s3c24x0::Soc *
mini2440_soc(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? &it->second->soc : nullptr;
}

BoardDesc
board_mini2440()
{
	BoardDesc b;
	b.name = "MINI2440";
	b.ram_base = MINI2440_SDRAM;
	b.ram_size = 64u << 20;
	// The kernel lays out a fixed 64 MiB.
	b.ram_min = 64u << 20;
	b.ram_decode = 64u << 20;
	b.cpu_hz = 405000000;
	b.load_pa = MINI2440_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm920t);
		auto st = std::make_unique<Mini2440State>(m);
		Mini2440State *s = st.get();
		m.devices.push_back(std::move(st));
		s->soc.attach();
		s3c24x0::Soc *soc = &s->soc;
		// The boot loader's clocks: MDIV 0x7f, PDIV 2, SDIV 1 (FCLK 405
		// MHz), HCLK FCLK / 4, PCLK HCLK / 2.
		soc->clk.r[1] = 0x0007f021;
		soc->clk.r[5] = 5;

		// The SD interface, its card the first --disk (sd=
		// sdhc: a high-capacity card).
		m.bus.attach(s3c24x0::SDI_BASE, s3c24x0::SDI_SIZE, &s->sdi);
		soc->dmac.ready = [s](unsigned c, unsigned src) {
			return s->sdi.dma_ready(c, src) || s->i2s.dma_ready(c, src);
		};
		if (!m.board.disks.empty()) {
			const char *kind = board_option("sd");
			auto card = std::make_unique<SdmmcCard>(
			    kind != nullptr && strcmp(kind, "sdhc") == 0 ? SdmmcCard::Kind::SDHC :
			    SdmmcCard::Kind::SD);
			std::string err;
			if (!card->open(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			s->sdi.insert(std::move(card));
		}
		// The touch panel's ADC and the clock; rtc: the
		// clock's seconds since 1970 at virtual time 0.
		m.bus.attach(s3c24x0::ADC_BASE, s3c24x0::ADC_SIZE, &s->adc);
		m.bus.attach(s3c24x0::RTC_BASE, s3c24x0::RTC_SIZE, &s->rtc);
		// The sound: the I2S controller (its header names the WAV file);
		// the test hook reads IISCON (0), IISMOD (1), IISPSR (2),
		// IISFCON (3) and the samples taken (4).
		m.bus.attach(s3c24x0::I2S_BASE, s3c24x0::I2S_SIZE, &s->i2s);
		m.at_end.push_back([s] { s->i2s.finish(); });
		// The UDA1341's L3 bus on port B: mode on pin 2 (low for an
		// address), data on 3, clock on 4, a bit on each rising clock edge,
		// the least significant first; a change of mode starts a new byte.
		// l3-trace=1: each byte on standard error ("l3:
		// addr 0xNN", "l3: data 0xNN").
		if (const char *e = board_option("l3-trace"); e != nullptr && *e == '1') {
			struct L3 {
				uint32_t last = 0;
				unsigned bits = 0;
				uint8_t byte = 0;
			};
			auto l3 = std::make_shared<L3>();
			soc->gpio.on_portb = [l3](uint32_t v) {
				constexpr uint32_t MODE = 0x04, DATA = 0x08, CLOCK = 0x10;
				if ((v ^ l3->last) & MODE)
					l3->bits = 0, l3->byte = 0;
				if ((v & CLOCK) && !(l3->last & CLOCK)) {
					if (v & DATA)
						l3->byte |= (uint8_t)(1u << l3->bits);
					if (++l3->bits == 8) {
						fprintf(stderr, "l3: %s 0x%02x\n", (v & MODE) ? "data" : "addr",
						    l3->byte);
						l3->bits = 0, l3->byte = 0;
					}
				}
				l3->last = v;
			};
		}
		m.test_hooks["mini2440_i2s"] = [s](int64_t r) -> int64_t {
			const uint64_t v[] = {s->i2s.con, s->i2s.mod, s->i2s.psr, s->i2s.fcon,
			    s->i2s.samples_out};
			return r >= 0 && r < 5 ? (int64_t)v[r] : -1;
		};
		if (const char *e = board_option("rtc"))
			s->rtc.start = strtoll(e, nullptr, 0);

		// The LCD controller. lcd-dump=PATH: the panel's
		// picture as the run ends (a PPM file, 0 x 0 with the video off).
		auto *lcd = m.add_device<s3c24x0::Lcd>(s3c24x0::LCD_BASE, s3c24x0::LCD_SIZE, m);
		lcd->dump_at_end(board_option("lcd-dump"));

		// The USB host: the SoC's OpenHCI unit (source 26) with two
		// ports and the board's USB devices on them.
		auto *usbh = m.add_device<OhciMmio>(0x49000000, 0x100, m, 2);
		usbh->hc.irq = [soc](bool level) { soc->intc.set_level(26, level); };
		ohci_plug_board_devices(m, usbh->hc, 2, usbh->root_fn);

		// The Ethernet chip; its cable is the TAP (without one it is down).
		Dm9000 *dm = m.add_device<Dm9000>(MINI2440_DM9000, Dm9000::IO_SIZE, m);
		dm->irq = [soc](bool level) { soc->gpio.extint_level(MINI2440_DM9000_EXTINT, level); };
		dm->phy.cable = tap_attach(m,
		    [dm](const uint8_t *p, size_t n) { dm->receive(p, n); }, &dm->tx);
		// The chip's counts: frames sent (0), received (1), filtered (2),
		// missed (3), resets (4), packets in the chip at once (5), the
		// last length sent (6), data words written (7) and read (8).
		m.test_hooks["mini2440_dme"] = [dm](int64_t what) -> int64_t {
			const uint64_t v[] = {dm->sent, dm->received, dm->filtered, dm->missed,
			    dm->resets, dm->max_in_chip, dm->last_tx_len, dm->words_written,
			    dm->words_read};
			return what >= 0 && what < 9 ? (int64_t)v[what] : -1;
		};

		// The card out of its slot (0) or back in (1).
		m.test_hooks["mini2440_sd_card"] = [s](int64_t in) -> int64_t {
			if (in == 0 && s->sdi.card != nullptr)
				s->pulled = s->sdi.remove();
			else if (in != 0 && s->pulled != nullptr)
				s->sdi.insert(std::move(s->pulled));
			return s->sdi.card != nullptr;
		};
		m.test_hooks["mini2440_sd_words"] = [s](int64_t dma) -> int64_t {
			return (int64_t)(dma ? s->sdi.dma_words : s->sdi.pio_words);
		};
		m.test_hooks["mini2440_sd_prescaler"] = [s](int64_t) -> int64_t {
			return s->sdi.pre;
		};

		// marks: a file that gets each byte the start-up
		// writes to port B's data, a line each, as it boots.
		if (const char *e = board_option("marks")) {
			FILE *f = fopen(e, "w");
			if (f == nullptr)
				m.fatal("cannot write %s", e);
			fclose(f);
			std::string file = e;
			soc->gpio.on_mark = [file, &m](uint8_t v) {
				FILE *out = fopen(file.c_str(), "a");
				if (out == nullptr)
					m.fatal("cannot write %s", file.c_str());
				fprintf(out, "0x%02x\n", v);
				fclose(out);
			};
		}

		// The start-up's stage marks on port B, in order (n < 0: how
		// many).
		m.test_hooks["mini2440_marks"] = [soc](int64_t n) -> int64_t {
			const std::vector<uint8_t> &v = soc->gpio.marks;
			if (n < 0)
				return (int64_t)v.size();
			return (size_t)n < v.size() ? v[(size_t)n] : -1;
		};
		m.test_hooks["mini2440_clk"] = [soc](int64_t reg) -> int64_t {
			return reg >= 0 && reg < 7 ? soc->clk.r[reg] : -1;
		};
		m.test_hooks["mini2440_gpio"] = [soc](int64_t off) -> int64_t {
			return off >= 0 && off < (int64_t)s3c24x0::GPIO_SIZE_2440 && off % 4 == 0 ?
			    soc->gpio.r[off / 4] : -1;
		};
		m.test_hooks["mini2440_extint"] = [soc](int64_t n) -> int64_t {
			if (n < 0 || n > 23)
				return -1;
			soc->gpio.extint((unsigned)n);
			return 0;
		};
		m.test_hooks["mini2440_dma_transfers"] = [soc](int64_t c) -> int64_t {
			return c >= 0 && c < 4 ? (int64_t)soc->dmac.ch[c].transfers : -1;
		};
		m.test_hooks["mini2440_dma_request"] = [soc](int64_t c) -> int64_t {
			soc->dmac.request((unsigned)c);
			return 0;
		};
		// pen ("STEP;STEP;...", a STEP "X,Y,US": the pen
		// held at raw X, Y for US microseconds of virtual time, or "-,US"
		// lifted): played from 50 ms after the panel is first enabled (a
		// program opening its pointer), the pen lifted after the last.
		if (const char *e = board_option("pen")) {
			struct Step {
				bool down;
				uint32_t x, y;
				uint64_t us;
			};
			std::vector<Step> steps;
			std::istringstream in(e);
			std::string item;
			while (std::getline(in, item, ';')) {
				Step st{};
				unsigned x = 0, y = 0;
				unsigned long long us = 0;
				if (sscanf(item.c_str(), "-,%llu", &us) == 1)
					st = {false, 0, 0, us};
				else if (sscanf(item.c_str(), "%u,%u,%llu", &x, &y, &us) == 3 && x < 1024 &&
				    y < 1024)
					st = {true, x, y, us};
				else
					m.fatal("pen: %s", e);
				steps.push_back(st);
			}
			auto played = std::make_shared<bool>(false);
			s->adc.on_enable = [s, steps, played, &m] {
				if (*played)
					return;
				*played = true;
				uint64_t at = 50 * 1000000ull;
				for (const Step &st : steps) {
					m.clock.schedule_in(at, [s, st] { s->adc.pen(st.down, st.x, st.y); });
					at += st.us * 1000;
				}
				m.clock.schedule_in(at, [s] { s->adc.pen(false); });
			};
		}
		// The pen and the clock (the models' hooks).
		m.test_hooks["mini2440_pen"] = [s](int64_t a) -> int64_t { return s->adc.hook(a); };
		m.test_hooks["mini2440_rtc"] = [s](int64_t a) -> int64_t { return s->rtc.hook(a); };
		m.test_hooks["mini2440_wdt_ignore"] = [soc](int64_t on) -> int64_t {
			soc->wdt.ignore = on != 0;
			return 0;
		};
	};
	// The boot loader: the image at 0x30200000, its block below, and the
	// MMU on through its table; r0 the block's address.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t end = m.board.ram_base + m.board.ram_size;
		const uint32_t len = (uint32_t)(edata - __executable_start);
		if (pa >= end || len > end - pa || !m.ram.contains(pa, len))
			m.fatal("the image does not fit at 0x%08x", pa);
		hw_phys_write(pa, __executable_start, len);
		const std::string bi = build_bootinfo(m);
		hw_phys_write(MINI2440_BOOTINFO, bi.data(), (uint32_t)bi.size());
		build_loader_table(m);
		regs[0] = MINI2440_BOOTINFO;
		// bootinfo=none: r0 0.
		if (const char *e = board_option("bootinfo"); e != nullptr && strcmp(e, "none") == 0)
			regs[0] = 0;
		regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

BoardRegistration mini2440_registration("MINI2440", board_mini2440, {
	{"bootpath", "TEXT", "", "the boot path the loader hands on"},
	{"rootdev", "DRIVER UNIT PARTITION", "ld 0 4", "the loader's root entry (empty: none)"},
	{"bootinfo", "nomark|none", "", "the loader's block without its mark, or no block (r0 0)"},
	{"sd", "sdhc", "", "the card of the first --disk is a high-capacity one"},
	{"rtc", "SECONDS", "", "the clock's seconds since 1970 at virtual time 0"},
	{"marks", "PATH", "", "each byte the start-up writes to port B, a line each, to this file"},
	{"pen", "X,Y,US|-,US[;...]", "",
	    "the pen on the touch panel, from 50 ms after the panel is first enabled"},
	{"i2s-wav", "PATH", "", "the sound the I2S controller sends, to this WAV file"},
	{"lcd-dump", "PATH", "", "the panel's picture to this PPM file as the run ends"},
	{"l3-trace", "1", "", "each byte on the codec's L3 bus on standard error"},
	{"sdi-trace", "1", "", "the SD interface's commands on standard error"},
	{"rtc-trace", "1", "", "the clock's settings on standard error"},
	{"uart-trace", "1", "", "the UARTs' register accesses on standard error"},
});

} // namespace

} // namespace sim
