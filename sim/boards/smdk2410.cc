#include "sim/boards/smdk2410.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/cs8900.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/net/tap_link.h"
#include "sim/dev/usb/ohci.h"
#include "sim/soc/s3c24x0/s3c24x0_lcd.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], etext[], edata[];

namespace sim {

namespace {

struct Smdk2410State;
std::map<Machine *, Smdk2410State *> &states();

struct Smdk2410State : Device {
	explicit Smdk2410State(Machine &m) : soc(m), m_(m) { states()[&m_] = this; }
	~Smdk2410State() override { states().erase(&m_); }
	const char *name() const override { return "smdk2410-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	s3c24x0::Soc soc;
	Machine &m_;
};

std::map<Machine *, Smdk2410State *> &
states()
{
	static std::map<Machine *, Smdk2410State *> s;
	return s;
}

// The image the loader places: the program's text and data, at most what
// lies between the load address and the end of SDRAM.
uint32_t
image_length(const Machine &m, uint32_t pa)
{
	const uint32_t end = m.board.ram_base + m.board.ram_size;
	const uint32_t len = (uint32_t)(edata - __executable_start);
	return pa < end ? std::min(len, end - pa) : 0;
}

// Whether SDRAM holds the program's text at the image's load address.
int
image_at_load_address(Machine &m)
{
	const uint32_t len = (uint32_t)(etext - __executable_start);
	return m.ram.contains(SMDK2410_IMAGE_PA, len) &&
	    memcmp(m.ram.host(SMDK2410_IMAGE_PA), __executable_start, len) == 0;
}

} // namespace

s3c24x0::Soc *
smdk2410_soc(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? &it->second->soc : nullptr;
}

BoardDesc
board_smdk2410()
{
	BoardDesc b;
	b.name = "SMDK2410";
	b.ram_base = SMDK2410_SDRAM;
	b.ram_size = 32u << 20;
	// The kernel lays out a fixed 32 MiB.
	b.ram_min = 32u << 20;
	b.ram_decode = 32u << 20;
	b.cpu_hz = 200000000;
	b.load_pa = SMDK2410_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm920t);
		auto st = std::make_unique<Smdk2410State>(m);
		Smdk2410State *s = st.get();
		m.devices.push_back(std::move(st));
		s->soc.attach();
		s3c24x0::Soc *soc = &s->soc;

		// buttons: the buttons held at power-on (bit 0
		// the one on port F bit 0, bit 2 the one on bit 2).
		if (const char *e = board_option("buttons"))
			soc->gpio.buttons_held = (uint8_t)(strtoul(e, nullptr, 0) & 0x5);
		// leds: a file that gets each LED pattern the
		// start-up shows, a line each, as it boots, after a line that
		// says whether the image is at its load address.
		if (const char *e = board_option("leds")) {
			FILE *f = fopen(e, "w");
			if (f == nullptr)
				m.fatal("cannot write %s", e);
			fclose(f);
			std::string file = e;
			soc->gpio.on_led = [file, soc, &m](uint8_t v) {
				FILE *out = fopen(file.c_str(), "a");
				if (out == nullptr)
					m.fatal("cannot write %s", file.c_str());
				// Before the first step: whether the start code left the
				// image's text at its load address.
				if (soc->gpio.leds.size() == 1)
					fprintf(out, "image_at_load_address %d\n", image_at_load_address(m));
				fprintf(out, "%u\n", v);
				fclose(out);
			};
		}

		// The USB host: the SoC's OpenHCI unit (source 26) with two
		// ports and the board's USB devices on them.
		auto *usbh = m.add_device<OhciMmio>(0x49000000, 0x100, m, 2);
		usbh->hc.irq = [soc](bool level) { soc->intc.set_level(26, level); };
		ohci_plug_board_devices(m, usbh->hc, 2, usbh->root_fn);

		// The stand-in disk until the USB host and the Ethernet chip
		// have their models: the first --disk behind the test boards'
		// task-file controller.
		auto *tf = m.add_device<TaskFileCtlr>(SMDK2410_STANDIN_DISK, TaskFileCtlr::kSize * 4, m, 4);
		tf->irq = [soc](bool level) { soc->intc.set_level(SMDK2410_STANDIN_DISK_IRQ, level); };
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The LCD controller. lcd-dump=PATH: the panel's
		// picture as the run ends (a PPM file, 0 x 0 with the video off).
		auto *lcd = m.add_device<s3c24x0::Lcd>(s3c24x0::LCD_BASE, s3c24x0::LCD_SIZE, m);
		lcd->dump_at_end(board_option("lcd-dump"));
		m.test_hooks["smdk2410_lcd"] = [lcd](int64_t what) { return lcd->hook(what); };

		// keys ("B,B,...[@MS][;B,B,...[@MS]]...",
		// hexadecimal bytes): groups of key code bytes, each queued on the
		// keyboard at MS milliseconds of virtual time (default 20000, when
		// a test's program waits for them).
		if (const char *e = board_option("keys")) {
			const char *p = e;
			while (*p != '\0') {
				std::vector<uint8_t> keys;
				while (*p != '\0' && *p != '@' && *p != ';') {
					char *end;
					keys.push_back((uint8_t)strtoul(p, &end, 16));
					if (end == p)
						m.fatal("keys: %s", e);
					p = *end == ',' ? end + 1 : end;
				}
				uint64_t ms = 20000;
				if (*p == '@') {
					char *end;
					ms = strtoull(p + 1, &end, 0);
					p = end;
				}
				if (*p == ';')
					p++;
				else if (*p != '\0')
					m.fatal("keys: %s", e);
				m.clock.schedule_in(ms * 1000000ull, [soc, keys] {
					for (uint8_t b : keys)
						soc->spi.key(b);
				});
			}
		}

		// The Ethernet chip; its cable is the TAP.
		Cs8900 *cs = m.add_device<Cs8900>(SMDK2410_CS_IO, Cs8900::IO_SIZE);
		m.add_device<Cs8900Mem>(SMDK2410_CS_MEM, Cs8900::MEM_SIZE, cs);
		cs->irq = [soc](bool level) { soc->gpio.extint_level(SMDK2410_CS_EXTINT, level); };
		(void)tap_attach(m, [cs](const uint8_t *p, size_t n) { cs->receive(p, n); },
		    &cs->tx);
		// The chip's frames: sent (0), received (1), filtered (2),
		// missed (3), bids (4), skipped (5).
		m.test_hooks["smdk2410_cs"] = [cs](int64_t what) -> int64_t {
			const uint64_t v[] = {cs->sent, cs->received, cs->filtered, cs->missed, cs->bids,
			    cs->skipped};
			return what >= 0 && what < 6 ? (int64_t)v[what] : -1;
		};

		m.test_hooks["smdk2410_leds"] = [soc](int64_t n) -> int64_t {
			const std::vector<uint8_t> &l = soc->gpio.leds;
			if (n < 0)
				return (int64_t)l.size();
			return (size_t)n < l.size() ? l[(size_t)n] : -1;
		};
		m.test_hooks["smdk2410_buttons"] = [soc](int64_t v) -> int64_t {
			soc->gpio.buttons_held = (uint8_t)(v & 0x5);
			return 0;
		};
		m.test_hooks["smdk2410_extint"] = [soc](int64_t n) -> int64_t {
			if (n < 0 || n > 23)
				return -1;
			soc->gpio.extint((unsigned)n);
			return 0;
		};
		m.test_hooks["smdk2410_intmsk"] = [soc](int64_t) -> int64_t {
			return soc->intc.intmsk;
		};
		m.test_hooks["smdk2410_intsubmsk"] = [soc](int64_t) -> int64_t {
			return soc->intc.intsubmsk;
		};
		m.test_hooks["smdk2410_eintmask"] = [soc](int64_t) -> int64_t {
			return soc->gpio.r[0xa4 / 4];
		};
		m.test_hooks["smdk2410_memctl"] = [soc](int64_t reg) -> int64_t {
			return reg >= 0 && reg < 13 ? soc->memctl.r[reg] : -1;
		};
		m.test_hooks["smdk2410_clk"] = [soc](int64_t reg) -> int64_t {
			return reg >= 0 && reg < 6 ? soc->clk.r[reg] : -1;
		};
		m.test_hooks["smdk2410_timer_expiries"] = [soc](int64_t n) -> int64_t {
			return n >= 3 && n < 5 ? (int64_t)soc->timers.expiries[n] : -1;
		};
		m.test_hooks["smdk2410_wdt_armed"] = [soc](int64_t) -> int64_t {
			return (int64_t)soc->wdt.armed;
		};
		m.test_hooks["smdk2410_wdt_ignore"] = [soc](int64_t on) -> int64_t {
			soc->wdt.ignore = on != 0;
			return 0;
		};
		m.test_hooks["smdk2410_uart_ubrdiv"] = [soc](int64_t u) -> int64_t {
			return u >= 0 && u < 3 ? soc->uarts[u]->ubrdiv : -1;
		};
		m.test_hooks["smdk2410_uart_breaks"] = [soc](int64_t u) -> int64_t {
			return u >= 0 && u < 3 ? (int64_t)soc->uarts[u]->breaks_sent : -1;
		};
		// A break arriving on the console's line (the console's magic
		// sequence); the machine's --break-marker sends it by this name.
		m.test_hooks["uart_break"] = [soc](int64_t) -> int64_t {
			soc->uart0.receive(0, 0x8);
			return 0;
		};
	};
	// The boot loader: the image at the load address (by default its
	// link address), the MMU off, nothing handed on; the address the code
	// runs at, which the start code reads from its program counter, comes
	// in the first register.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t len = image_length(m, pa);
		if (len == 0 || !m.ram.contains(pa, len))
			m.fatal("the image does not fit at 0x%08x", pa);
		hw_phys_write(pa, __executable_start, len);
		regs[0] = pa;
		regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

BoardRegistration smdk2410_registration("SMDK2410", board_smdk2410, {
	{"buttons", "N", "", "the buttons held at power-on (bits 0 and 2: port F bits 0 and 2)"},
	{"leds", "PATH", "", "each LED pattern the start-up shows, a line each, to this file"},
	{"keys", "B,B...[@MS][;B,B...[@MS]]...", "",
	    "key code bytes (hexadecimal) queued on the keyboard at MS ms (default 20000)"},
	{"lcd-dump", "PATH", "", "the panel's picture to this PPM file as the run ends"},
	{"uart-trace", "1", "", "the UARTs' register accesses on standard error"},
	{"spi-trace", "1", "", "the keyboard's SPI transfers on standard error"},
});

} // namespace

} // namespace sim
