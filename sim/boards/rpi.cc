#include "sim/boards/rpi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/pl011.h"
#include "sim/dev/sdhc_ctlr.h"
#include "sim/dev/rs5c372.h"
#include "sim/soc/bcm2835/units.h"
#include "sim/dev/usb/dwc_otg.h"
#include "sim/dev/usb/ether_dev.h"
#include "sim/dev/usb/hub.h"
#include "sim/dev/usb/usb_spec.h"
#include "sys/hw.h"

namespace sim {

namespace {

struct RpiState;
std::map<Machine *, RpiState *> &states();

// What the board keeps beside its devices: the firmware's state and the
// SoC's models, for the tests' hooks.
struct RpiState : Device {
	explicit RpiState(Machine &m) : m_(m) { states()[&m_] = this; }
	~RpiState() override { states().erase(&m_); }
	const char *name() const override { return "rpi-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	bcm2835::Firmware fw;
	bcm2835::Soc soc{};
	SdhcCtlr *sd = nullptr;
	Pl011 *uart = nullptr;
	DwcOtg *otg = nullptr;
	bcm2835::Bsc *bsc[2] = {};
	bcm2835::Spi *spi = nullptr;
	bcm2835::Rng *rng = nullptr;
	std::unique_ptr<Rs5c372> rtc;
	std::unique_ptr<usb::Function> root_fn;
	Machine &m_;
};

std::map<Machine *, RpiState *> &
states()
{
	static std::map<Machine *, RpiState *> s;
	return s;
}

RpiState *
state_of(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? it->second : nullptr;
}

// How the firmware answers, for tests of the kernel's fallbacks:
// firmware=unanswered (the buffer's code never set), nomemory
// (no ARM-memory answer) or silent (no answer at all).
bcm2835::Firmware::Mode
firmware_mode()
{
	const char *e = board_option("firmware");
	if (e == nullptr)
		return bcm2835::Firmware::Mode::Normal;
	if (strcmp(e, "unanswered") == 0)
		return bcm2835::Firmware::Mode::Unanswered;
	if (strcmp(e, "nomemory") == 0)
		return bcm2835::Firmware::Mode::NoMemory;
	if (strcmp(e, "silent") == 0)
		return bcm2835::Firmware::Mode::Silent;
	return bcm2835::Firmware::Mode::Normal;
}

void
put_words(uint32_t pa, std::initializer_list<uint32_t> words)
{
	for (uint32_t w : words) {
		hw_phys_write(pa, &w, 4);
		pa += 4;
	}
}

// The board's USB devices: "0.1=SPEC" on the OTG core's one root port
// (at high speed), "0.1.N=SPEC" on port N of a hub there.
void
plug_usb(Machine &m, RpiState *s)
{
	usb::Hub *hub = nullptr;
	// usb-behind=full or low: the devices behind the hub run
	// at that speed (through the hub's translator), else at high speed.
	usb::Speed behind = usb::High;
	if (const char *e = board_option("usb-behind"))
		behind = strcmp(e, "low") == 0 ? usb::Low : strcmp(e, "full") == 0 ? usb::Full :
		    usb::High;
	for (const std::string &entry : m.board.usb) {
		const size_t eq = entry.find('=');
		std::vector<int> path;
		if (eq == std::string::npos || !usb::parse_port_path(entry.substr(0, eq), &path) ||
		    path.size() < 2 || path.size() > 3 || path[0] != 0 || path[1] != 1)
			m.fatal("--usb %s: PORT is 0.1 or 0.1.N (behind a hub on 0.1)", entry.c_str());
		std::string err;
		std::unique_ptr<usb::Function> fn = usb::make_ether_function(entry.substr(eq + 1), m, &err);
		if (fn == nullptr && err.empty())
			fn = usb::make_function(entry.substr(eq + 1), &err);
		if (fn == nullptr)
			m.fatal("--usb %s: %s", entry.c_str(), err.c_str());
		if (path.size() == 2) {
			if (s->root_fn != nullptr)
				m.fatal("--usb %s: the root port is taken", entry.c_str());
			fn->speed = usb::High;
			hub = fn->is_hub() ? static_cast<usb::Hub *>(fn.get()) : nullptr;
			s->root_fn = std::move(fn);
			continue;
		}
		if (hub == nullptr || path[2] < 1 || path[2] > hub->nports())
			m.fatal("--usb %s: no hub port %d on 0.1", entry.c_str(), path[2]);
		fn->speed = behind;
		hub->plug(path[2], std::move(fn));
	}
	DwcOtg *otg = s->otg;
	// otg-unplugged=1: the root port's device waits in the hand
	// for the dotg.plug hook.
	const char *held = board_option("otg-unplugged");
	if (s->root_fn != nullptr && !(held != nullptr && strcmp(held, "1") == 0))
		otg->plug(s->root_fn.get());
	// What a hand at the root port does: 0 pulls the device, 1 puts it back.
	m.test_hooks["dotg.plug"] = [s](int64_t in) -> int64_t {
		if (s->root_fn == nullptr)
			return -1;
		if (in != 0)
			s->otg->plug(s->root_fn.get());
		else
			s->otg->unplug();
		return 0;
	};
	m.test_hooks["dotg.pad_next_in"] = [otg](int64_t n) -> int64_t {
		otg->pad_next_in = (uint32_t)n;
		return 0;
	};
	m.test_hooks["dotg.early_reuse"] = [otg](int64_t) -> int64_t {
		return (int64_t)otg->early_reuse;
	};
	// The next transaction ends with this channel status word; negative:
	// none forced any more.
	m.test_hooks["dotg.force_hcint"] = [otg](int64_t v) -> int64_t {
		if (v < 0)
			otg->forced_hcint.clear();
		else
			otg->forced_hcint.push_back((uint32_t)v);
		return 0;
	};
	// The core's channel count, read by the driver as it starts.
	m.test_hooks["dotg.channels"] = [otg](int64_t n) -> int64_t {
		otg->channels = std::clamp((int)n, 1, DwcOtg::kChannels);
		return 0;
	};
	m.test_hooks["dotg.sofs"] = [otg](int64_t) -> int64_t { return (int64_t)otg->sofs; };
	m.test_hooks["dotg.transactions"] = [otg](int64_t) -> int64_t {
		return (int64_t)otg->log.size();
	};
	// Transaction n of the log: its direction (0 OUT, 1 IN, 2 SETUP), the
	// PID field it was sent with << 4, its endpoint << 8, its length << 16,
	// a start split bit 40, a complete split bit 41, its microframe << 44;
	// -1 past the log.
	// The last setup packet a device took, its first byte lowest.
	m.test_hooks["dotg.setup"] = [otg](int64_t) -> int64_t {
		uint64_t v;
		memcpy(&v, otg->last_setup, 8);
		return (int64_t)v;
	};
	m.test_hooks["dotg.transaction"] = [otg](int64_t n) -> int64_t {
		if (n < 0 || (size_t)n >= otg->log.size())
			return -1;
		const DwcOtg::Packet &p = otg->log[(size_t)n];
		return (int64_t)p.pid | (int64_t)p.data_pid << 4 | (int64_t)p.ep << 8 |
		    (int64_t)p.len << 16 | (int64_t)p.split_start << 40 |
		    (int64_t)p.split_complete << 41 | (int64_t)p.uframe << 44;
	};
	if (s->root_fn != nullptr)
		s->root_fn->pull = [&m, otg](uint32_t ms) {
			m.clock.schedule_in((uint64_t)(ms == 0 ? 1 : ms) * 1000000, [otg] { otg->unplug(); });
		};
}

void
dump_fb(Machine &m, const bcm2835::Firmware &fw, const std::string &path)
{
	const uint32_t pa = fw.fb_base & 0x3fffffffu;
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr)
		return;
	if (fw.fb_size != 0 && m.ram.contains(pa, fw.fb_size)) {
		const uint8_t *p = m.ram.host(pa);
		const uint32_t bpp = fw.fb_depth / 8, pitch = fw.fb_vw * bpp;
		const bool ppm = path.size() > 4 && path.compare(path.size() - 4, 4, ".ppm") == 0;
		if (ppm && bpp >= 3) {
			fprintf(f, "P6\n%u %u\n255\n", fw.fb_vw, fw.fb_vh);
			for (uint32_t i = 0; i < fw.fb_vw * fw.fb_vh; i++) {
				// Red in the low byte unless the order asked is 0 (BGR).
				const uint8_t *px = p + (size_t)i * bpp;
				const uint8_t rgb[3] = {fw.fb_order ? px[0] : px[2], px[1],
				    fw.fb_order ? px[2] : px[0]};
				fwrite(rgb, 1, 3, f);
			}
		} else
			fwrite(p, 1, (size_t)pitch * fw.fb_vh, f);
	}
	fclose(f);
}

} // namespace

BoardDesc
board_rpi()
{
	BoardDesc b;
	b.name = "RPI";
	b.ram_base = 0;
	b.ram_size = 512u << 20;
	// Half goes to the VideoCore; the rest must hold the image and
	// the start-up tables. The peripherals start at 512 MiB.
	b.ram_min = 16u << 20;
	b.ram_decode = 512u << 20;
	b.cpu_hz = 700000000;
	b.load_pa = RPI_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm1176);
		auto st = std::make_unique<RpiState>(m);
		RpiState *s = st.get();
		m.devices.push_back(std::move(st));
		s->fw.mode = firmware_mode();
		// firmware-trace=1: each property request's address.
		if (const char *e = board_option("firmware-trace"))
			s->fw.trace = strcmp(e, "1") == 0;
		s->fw.ram_size = m.board.ram_size;
		if (s->fw.gpu_mem >= s->fw.ram_size)
			s->fw.gpu_mem = s->fw.ram_size / 2;
		s->fw.cmdline = m.board.bootargs;
		memcpy(s->fw.mac, m.board.mac, 6);
		s->soc = bcm2835::attach(m, s->fw);
		s->uart = m.add_device<Pl011>(bcm2835::UART0_BASE, 0x1000, m, "pl011",
		    bcm2835::UART0_HZ, Pl011::Backend::Console);
		s->uart->irq = s->soc.intc->line(bcm2835::IRQ_UART);
		// uart-flood=1: the far end sends regardless of the
		// receiver's room (tests of what the driver loses).
		if (const char *e = board_option("uart-flood"))
			s->uart->flood = strcmp(e, "1") == 0;
		// uart-answer=N: the far end answers each ENQ the board
		// sends with N bytes at the line rate, room or not.
		if (const char *e = board_option("uart-answer"))
			s->uart->answer_len = (uint32_t)strtoul(e, nullptr, 0);
		// The SD host with the first --disk as its card (block-addressed,
		// so any size of image serves).
		s->sd = m.add_device<SdhcCtlr>(bcm2835::EMMC_BASE, SdhcCtlr::SIZE,
		    s->soc.intc->line(bcm2835::IRQ_EMMC));
		if (!m.board.disks.empty()) {
			std::string err;
			auto card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SDHC);
			if (!card->open(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			s->sd->card = std::move(card);
		} else if (const char *k = board_option("sd"); k && strcmp(k, "sdio") == 0) {
			// No image: the SDIO test card in the slot.
			SdhcCtlr *sd = s->sd;
			sd->card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
			sd->card->io = sdio_test_card();
			sd->card->io->on_line = [sd] { sd->card_line(); };
		}

		// The small units: the serial controllers (an RS5C372 clock at
		// 0x32 on the second, the header's bus), the SPI master with its
		// loop-back slave, the random generator.
		s->bsc[0] = m.add_device<bcm2835::Bsc>(bcm2835::BSC0_BASE, bcm2835::Bsc::SIZE);
		s->bsc[1] = m.add_device<bcm2835::Bsc>(bcm2835::BSC1_BASE, bcm2835::Bsc::SIZE);
		s->rtc = std::make_unique<Rs5c372>(m, 0x32);
		s->bsc[1]->targets.push_back(s->rtc.get());
		s->spi = m.add_device<bcm2835::Spi>(bcm2835::SPI0_BASE, bcm2835::Spi::SIZE);
		s->spi->irq = s->soc.intc->line(bcm2835::IRQ_SPI0);
		s->rng = m.add_device<bcm2835::Rng>(bcm2835::RNG_BASE, bcm2835::Rng::SIZE);
		// rng-words=N: the words each status read offers.
		if (const char *e = board_option("rng-words"))
			s->rng->words = (uint32_t)strtoul(e, nullptr, 0);
		if (const char *e = board_option("rng-seed"))
			s->rng->seed((uint32_t)strtoul(e, nullptr, 0));
		// temp=MC: the SoC's temperature in thousandths of a
		// degree Celsius; "fail" leaves the tag unanswered.
		if (const char *e = board_option("temp")) {
			if (strcmp(e, "fail") == 0)
				s->fw.temp_fails = true;
			else
				s->fw.temp_mc = (int32_t)strtol(e, nullptr, 0);
		}

		// The USB host: a DesignWare OTG core, its root port carrying the
		// --usb devices.
		s->otg = m.add_device<DwcOtg>(bcm2835::USB_BASE, DwcOtg::SIZE, m);
		s->otg->irq = s->soc.intc->line(bcm2835::IRQ_USB);
		if (const char *e = board_option("otg-snpsid"))
			s->otg->snpsid = (uint32_t)strtoul(e, nullptr, 0);
		if (const char *e = board_option("otg-channels"))
			s->otg->channels = std::clamp((int)strtol(e, nullptr, 0), 1, DwcOtg::kChannels);
		// otg-trace=1: what the wire carried, at the end.
		if (const char *e = board_option("otg-trace"))
			s->otg->trace = strcmp(e, "1") == 0;
		// otg-pad=ADDR:BYTES: the first IN answer from ADDR
		// comes padded to BYTES (a device babbling past its packet).
		if (const char *e = board_option("otg-pad")) {
			char *end = nullptr;
			s->otg->pad_addr = (uint8_t)strtoul(e, &end, 0);
			if (end != nullptr && *end == ':')
				s->otg->pad_addr_to = (uint32_t)std::min(strtoul(end + 1, nullptr, 0), 2047ul);
		}
		plug_usb(m, s);

		// edid=PATH: the display's EDID block, 128 bytes; a
		// file of another size is a test's fault and stops the board.
		if (const char *e = board_option("edid")) {
			FILE *f = fopen(e, "rb");
			uint8_t b[129];
			const size_t n = f != nullptr ? fread(b, 1, sizeof(b), f) : 0;
			if (f != nullptr)
				fclose(f);
			if (n != 128) {
				fprintf(stderr, "edid: %s is not a 128-byte block\n", e);
				exit(2);
			}
			s->fw.edid.assign(b, b + 128);
		}

		// fb-dump=PATH: the frame buffer's bytes as the run
		// ends, lines of its pitch one after the other (a .ppm path
		// gets the picture instead, at 32 or 24 bits a pixel).
		if (const char *e = board_option("fb-dump")) {
			std::string path = e;
			m.at_end.push_back([&m, s, path] { dump_fb(m, s->fw, path); });
		}

		// The small units' models, for the drivers' tests.
		m.test_hooks["rpi_bsc1_transfers"] = [s](int64_t) -> int64_t {
			return (int64_t)s->bsc[1]->log.size();
		};
		m.test_hooks["rpi_bsc1_transfer"] = [s](int64_t i) -> int64_t {
			if (i < 0 || (size_t)i >= s->bsc[1]->log.size())
				return -1;
			const auto &t = s->bsc[1]->log[(size_t)i];
			return ((int64_t)t.read << 31) | ((int64_t)t.addr << 16) | t.dlen;
		};
		m.test_hooks["rpi_bsc1_stall"] = [s](int64_t on) -> int64_t {
			s->bsc[1]->stall = on != 0;
			return 0;
		};
		m.test_hooks["rpi_bsc1_nack_reads"] = [s](int64_t n) -> int64_t {
			s->bsc[1]->nack_reads = (int)n;
			return 0;
		};
		m.test_hooks["rpi_spi_wire_len"] = [s](int64_t slave) -> int64_t {
			return slave >= 0 && slave < 3 ? (int64_t)s->spi->wire[slave].size() : -1;
		};
		m.test_hooks["rpi_spi_wire"] = [s](int64_t at) -> int64_t {
			const auto slave = (size_t)(at >> 16), i = (size_t)(at & 0xffff);
			return slave < 3 && i < s->spi->wire[slave].size() ? s->spi->wire[slave][i] : -1;
		};
		m.test_hooks["rpi_pm_wdog_clear"] = [s](int64_t) -> int64_t {
			s->soc.pm->wdog = 0;
			return 0;
		};
		m.test_hooks["rpi_pm_armed"] = [s](int64_t) -> int64_t { return s->soc.pm->armed(); };
		m.test_hooks["rpi_pm_refused"] = [s](int64_t) -> int64_t {
			return (int64_t)s->soc.pm->refused;
		};
		m.test_hooks["rpi_rng_words"] = [s](int64_t n) -> int64_t {
			s->rng->words = (uint32_t)n;
			return 0;
		};
		m.test_hooks["rpi_rng_reset_counts"] = [s](int64_t) -> int64_t {
			s->rng->status_reads = s->rng->data_reads = 0;
			return 0;
		};
		m.test_hooks["rpi_rng_data_reads"] = [s](int64_t) -> int64_t {
			return (int64_t)s->rng->data_reads;
		};
		m.test_hooks["rpi_power_writes"] = [s](int64_t i) -> int64_t {
			if (i < 0)
				return (int64_t)s->fw.power_writes.size();
			return (size_t)i < s->fw.power_writes.size() ? s->fw.power_writes[(size_t)i] : -1;
		};
		m.test_hooks["rpi_fw_requests"] = [s](int64_t) -> int64_t {
			return (int64_t)s->fw.requests;
		};
		m.test_hooks["rpi_fw_last_addr"] = [s](int64_t) -> int64_t {
			return s->fw.last_request_addr;
		};
		m.test_hooks["rpi_fw_refuse"] = [s](int64_t tag) -> int64_t {
			if (tag == 0)
				s->fw.refuse.clear();
			else
				s->fw.refuse.push_back((uint32_t)tag);
			return 0;
		};
		m.test_hooks["rpi_fw_temp"] = [s](int64_t mc) -> int64_t {
			s->fw.temp_mc = (int32_t)mc;
			return 0;
		};
		m.test_hooks["rpi_fw_arm_hz"] = [s](int64_t) -> int64_t {
			return s->fw.arm_hz;
		};
		m.test_hooks["rpi_fw_sets"] = [s](int64_t) -> int64_t {
			return (int64_t)s->fw.sets;
		};
		m.test_hooks["rpi_gpio_fsel"] = [s](int64_t reg) -> int64_t {
			return reg >= 0 && reg < 6 ? s->soc.gpio->fsel[reg] : -1;
		};
		m.test_hooks["rpi_gpio_fsel_writes"] = [s](int64_t) -> int64_t {
			return (int64_t)s->soc.gpio->fsel_writes;
		};
		m.test_hooks["rpi_uart_divisor"] = [s](int64_t) -> int64_t {
			return (int64_t)(s->uart->ibrd << 6 | s->uart->fbrd);
		};
		m.test_hooks["rpi_uart_cr"] = [s](int64_t) -> int64_t {
			return s->uart->cr;
		};
		m.test_hooks["rpi_uart_overruns"] = [s](int64_t) -> int64_t {
			return (int64_t)s->uart->overruns;
		};
		m.test_hooks["rpi_pm_refused"] = [s](int64_t) -> int64_t {
			return (int64_t)s->soc.pm->refused;
		};
		m.test_hooks["rpi_timer_matches"] = [s](int64_t n) -> int64_t {
			return n >= 0 && n < 4 ? (int64_t)s->soc.timer->matches[n] : -1;
		};
	};
	// The firmware's hand-off: the image at 0x8000 (the hosted image is
	// not in RAM; the kernel sizes its reserve from there), entered with
	// the MMU off, r1 the machine type and r2 a tagged list (core, memory
	// and the end) the kernel does not read.
	b.load = [](Machine &m, uint32_t regs[4]) {
		put_words(RPI_ATAGS_PA, {5, 0x54410001, 0, 4096, 0, 4, 0x54410002,
		    m.board.ram_size, 0, 0, 0});
		regs[0] = 0;
		regs[1] = RPI_MACHINE_TYPE;
		regs[2] = RPI_ATAGS_PA;
		regs[3] = 0;
	};
	return b;
}

bcm2835::Firmware *
rpi_firmware(Machine &m)
{
	RpiState *s = state_of(m);
	return s != nullptr ? &s->fw : nullptr;
}

bcm2835::Soc *
rpi_soc(Machine &m)
{
	RpiState *s = state_of(m);
	return s != nullptr ? &s->soc : nullptr;
}

DwcOtg *
rpi_otg(Machine &m)
{
	RpiState *s = state_of(m);
	return s != nullptr ? s->otg : nullptr;
}

namespace {

BoardRegistration rpi_registration("RPI", board_rpi, {
	{"firmware", "unanswered|nomemory|silent", "",
	    "how the firmware answers: the code never set, no ARM-memory answer, no answer"},
	{"firmware-trace", "1", "", "each firmware property request's address on standard error"},
	{"uart-flood", "1", "", "the console's far end sends regardless of the receiver's room"},
	{"uart-answer", "N", "", "the console's far end answers each ENQ with N bytes"},
	{"pl011-trace", "1", "", "the UART's register accesses on standard error"},
	{"sd", "sdio", "", "with no --disk, the SDIO test card in the SD slot"},
	{"rng-words", "N", "", "the words each random generator status read offers"},
	{"rng-seed", "N", "", "the random generator's seed"},
	{"temp", "MC|fail", "", "the SoC's temperature in thousandths of a degree, or no answer"},
	{"usb-behind", "full|low", "", "the speed of the USB devices behind the hub (else high)"},
	{"otg-unplugged", "1", "", "the root port's device waits for the dotg.plug hook"},
	{"otg-snpsid", "N", "", "the OTG core's ID register"},
	{"otg-channels", "N", "", "the OTG core's host channels"},
	{"otg-trace", "1", "", "what the USB wire carried, at the end"},
	{"otg-pad", "ADDR:BYTES", "", "the first IN answer from ADDR comes padded to BYTES"},
	{"edid", "PATH", "", "the display's 128-byte EDID block"},
	{"fb-dump", "PATH", "", "the frame buffer to this file as the run ends (.ppm: a picture)"},
});

} // namespace

} // namespace sim
