#include "sim/boards/sdp2420.h"

#include <algorithm>
#include <memory>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/smc91c9x.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/net/tap_link.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/omap2/omap2.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

// The board's logic beside the Ethernet chip: a status register (bit 0
// while the chip is held in reset, bit 1 while it asks for service) and
// a reset control register (1 holds the chip in reset, 6 lets it go; it
// comes out two status reads later).
class SdpEthBoard : public Device {
public:
	static constexpr uint32_t SIZE = 16;
	explicit SdpEthBoard(Smc91c9x *c) : c_(c) {}
	const char *name() const override { return "sdp-eth-board"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 2 || (off & 1))
			return false;
		*val = 0;
		if (off == 0x0a) {
			status_reads++;
			if (resetting_ > 0 && (ctl_ & 1) == 0 && !stuck && --resetting_ == 0)
				c_->reset();
			*val = (resetting_ > 0 || stuck ? 1u : 0u) | (line ? 2u : 0u);
		} else if (off == 0x0c) {
			*val = ctl_;
		}
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 2 || (off & 1))
			return false;
		if (off == 0x0c) {
			ctl_ = (uint16_t)val;
			if (val & 1)
				resetting_ = 3;	// held until released and read
			else if (resetting_ > 2)
				resetting_ = 2;
		}
		return true;
	}

	bool line = false;
	bool stuck = false;
	uint64_t status_reads = 0;

private:
	Smc91c9x *c_;
	uint16_t ctl_ = 0;
	unsigned resetting_ = 0;
};

} // namespace

BoardDesc
board_sdp2420()
{
	BoardDesc b;
	b.name = "SDP2420";
	b.ram_base = 0x80000000u;
	b.ram_size = 64u << 20;
	// The kernel lays out a fixed 64 MiB.
	b.ram_min = 64u << 20;
	b.ram_decode = 64u << 20;
	// The cycle counter's delay assumes 266 cycles a microsecond.
	b.cpu_hz = 266000000;
	b.load_pa = SDP2420_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::kArm1136);

		auto *icu = m.add_device<omap2::Icu>(omap2::ICU_BASE, omap2::Icu::SIZE, m);
		static const char *const gpio_names[4] = {"omap2-gpio1", "omap2-gpio2",
		    "omap2-gpio3", "omap2-gpio4"};
		omap2::Gpio *gpio[4];
		for (unsigned i = 0; i < 4; i++) {
			gpio[i] = m.add_device<omap2::Gpio>(omap2::GPIO_BASE + 0x2000 * i,
			    omap2::Gpio::SIZE, gpio_names[i]);
			gpio[i]->irq = icu->line(omap2::IRQ_GPIO1 + i);
		}
		static const char *const gpt_names[11] = {"omap2-gpt2", "omap2-gpt3", "omap2-gpt4",
		    "omap2-gpt5", "omap2-gpt6", "omap2-gpt7", "omap2-gpt8", "omap2-gpt9",
		    "omap2-gpt10", "omap2-gpt11", "omap2-gpt12"};
		omap2::Gptimer *gpt[11];
		for (unsigned n = 2; n <= 12; n++) {
			const uint32_t base = n == 2 ? omap2::GPT2_BASE : omap2::GPT3_BASE + 0x2000 * (n - 3);
			gpt[n - 2] = m.add_device<omap2::Gptimer>(base, omap2::Gptimer::SIZE, m,
			    gpt_names[n - 2]);
			gpt[n - 2]->irq = icu->line(36 + n);
		}
		auto *cm = m.add_device<omap2::Cm>(omap2::CM_BASE, omap2::Cm::SIZE);
		auto *wdt = m.add_device<omap2::Wdt32k>(omap2::WDT_BASE, omap2::Wdt32k::SIZE, m);
		wdt->on_reset = [] { hw_reset(HW_RESET_WARM); };
		auto *l3 = m.add_device<omap2::L3Agents>(omap2::L3_TA_BASE, omap2::L3Agents::SIZE);
		// Sets an agent register: its offset in bits 32-47, the value below.
		m.test_hooks["sdp_l3_ta"] = [l3](int64_t v) -> int64_t {
			return l3->set((uint32_t)(v >> 32) & 0xffff, (uint32_t)v) ? 0 : -1;
		};
		auto *gpmc = m.add_device<omap2::Gpmc>(omap2::GPMC_BASE, omap2::Gpmc::SIZE);
		// The loader's chip selects: the flash, the Ethernet chip's
		// window, the stand-in disk's.
		gpmc->set_cs(0, 0x04000000u, 12);
		gpmc->set_cs(1, 0x08000000u, 15);
		gpmc->set_cs(2, SDP2420_STANDIN_DISK, 15);

		auto *u = m.add_device<Uart16550>(omap2::UART1_BASE, 0x20, m, "uart1",
		    omap2::UART_HZ, 4, Uart16550::Backend::Console);
		// The loader leaves the line at 57600 baud, 8 bits: the progress
		// characters go out before the console is set up.
		u->divisor = (uint16_t)(omap2::UART_HZ / (16 * 57600));
		u->lcr = 0x03;

		// The stand-in disk until the Ethernet chip carries the root.
		auto *tf = m.add_device<TaskFileCtlr>(SDP2420_STANDIN_DISK, TaskFileCtlr::kSize, m, 1);
		omap2::Gpio *g0 = gpio[0];
		tf->irq = [g0](bool level) { g0->set_pin(SDP2420_STANDIN_DISK_PIN, !level); };
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		// The Ethernet chip behind chip select 1; its cable is the TAP.
		auto *sm = m.add_device<Smc91c9x>(SDP2420_SM, Smc91c9x::SIZE, (uint8_t)4, 32u);
		for (int i = 0; i < 6; i++)
			sm->ia_preset[i] = SDP2420_SM_ADDR[i];
		sm->reset();
		auto *smb = m.add_device<SdpEthBoard>(SDP2420_SM + Smc91c9x::SIZE, SdpEthBoard::SIZE, sm);
		omap2::Gpio *g2 = gpio[2];
		sm->irq = [g2, smb](bool level) {
			smb->line = level;
			g2->set_pin(SDP2420_SM_PIN, !level);
		};
		(void)tap_attach(m, [sm](const uint8_t *p, size_t n) { sm->receive(p, n); },
		    &sm->tx);
		// The chip's counts: sent (0), received (1), filtered (2),
		// overruns (3), allocation waits (4); the board's status reads
		// (5); 6 holds the chip in reset for good (a test's).
		m.test_hooks["sdp_sm"] = [sm, smb](int64_t what) -> int64_t {
			switch (what) {
			case 0: return (int64_t)sm->sent;
			case 1: return (int64_t)sm->received;
			case 2: return (int64_t)sm->filtered;
			case 3: return (int64_t)sm->overruns;
			case 4: return (int64_t)sm->alloc_waits;
			case 5: return (int64_t)smb->status_reads;
			case 6: smb->stuck = true; return 0;
			default: return -1;
			}
		};

		m.test_hooks["sdp_icu_control_writes"] = [icu](int64_t) -> int64_t {
			return (int64_t)icu->control_writes;
		};
		// The last two register writes, older first: offset << 32 | value.
		m.test_hooks["sdp_icu_last_write"] = [icu](int64_t n) -> int64_t {
			return (int64_t)icu->last_write[n & 1];
		};
		m.test_hooks["sdp_icu_mir"] = [icu](int64_t g) -> int64_t {
			return g >= 0 && g < 3 ? (int64_t)icu->mir[g] : -1;
		};
		m.test_hooks["sdp_gpio_detect"] = [gpio](int64_t v) -> int64_t {
			const omap2::Gpio *gp = gpio[v & 3];
			switch ((v >> 2) & 3) {
			case 0: return gp->low;
			case 1: return gp->high;
			case 2: return gp->rising;
			default: return gp->falling;
			}
		};
		m.test_hooks["sdp_gpio_oe"] = [gpio](int64_t n) -> int64_t {
			return (int64_t)gpio[n & 3]->oe;
		};
		m.test_hooks["sdp_gpio_pin"] = [gpio](int64_t v) -> int64_t {
			// bits 0-4 the pin, 5-6 the module, bit 8 the level
			gpio[(v >> 5) & 3]->set_pin((unsigned)(v & 31), (v & 0x100) != 0);
			return 0;
		};
		m.test_hooks["sdp_gpt_tldr"] = [gpt](int64_t n) -> int64_t {
			return n >= 2 && n <= 12 ? (int64_t)gpt[n - 2]->tldr : -1;
		};
		m.test_hooks["sdp_cm_accesses"] = [cm](int64_t) -> int64_t {
			return (int64_t)cm->accesses;
		};
		m.test_hooks["sdp_wdt"] = [wdt](int64_t what) -> int64_t {
			switch (what) {
			case 0: return wdt->running;
			case 1: return (int64_t)wdt->starts;
			case 2: return (int64_t)wdt->stops;
			case 3: return (int64_t)wdt->wldr;
			default: return (int64_t)wdt->expiries;
			}
		};
	};
	// The board's loader: the image at its load address, entered with the
	// MMU off and no argument.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t len = std::min<uint32_t>((uint32_t)(edata - __executable_start),
		    SDP2420_IMAGE_MAX);
		if (!m.ram.contains(pa, len))
			m.fatal("the image does not fit at 0x%08x", pa);
		hw_phys_write(pa, __executable_start, len);
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

BoardRegistration sdp2420_registration("SDP2420", board_sdp2420);

} // namespace

} // namespace sim
