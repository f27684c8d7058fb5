#include "sim/boards/iq80310.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/boards/pci_cards.h"
#include "sim/dev/m41t00.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/i80312/i80312.h"
#include "sys/hw.h"

extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

// The board logic: interrupt status and mask, the display, the counter.
class Iq80310Logic : public Device {
public:
	enum : uint32_t {
		STATUS = 0x00000, MSB = 0x20000, LSB = 0x30000, MASK = 0x40000,
		LA0 = 0x60000, LA1 = 0x70000, LA2 = 0x80000, LA3 = 0x90000, CTL = 0xA0000,
		CTL_ENABLE = 0x01, CTL_INTR = 0x02,
	};
	explicit Iq80310Logic(Machine &m) : m_(m) {}
	const char *name() const override { return "iq80310-logic"; }

	uint32_t asserted = 0;	// sources 0-7 as their lines stand
	uint8_t mask = 0x1f;
	std::vector<uint16_t> display;	// digit << 8 | byte, in write order
	uint8_t ctl = 0;
	uint32_t preload = 0;
	uint64_t ref_ns = 0, held = 0, event = 0, wraps = 0;
	uint32_t latch = 0;

	void set_source(unsigned n, bool level)
	{
		asserted = level ? asserted | (1u << n) : asserted & ~(1u << n);
		update();
	}

	uint64_t ticks() { return (m_.clock.now() - ref_ns) * IQ80310_COUNTER_HZ / 1000000000u; }

	uint32_t count()
	{
		if (!(ctl & CTL_ENABLE))
			return (uint32_t)held;
		return preload == 0 ? 0 : (uint32_t)(ticks() % preload);
	}

	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 1)
			return false;
		switch (off) {
		case STATUS: *val = asserted & 0x1f; return true;
		case LSB: *val = (asserted >> 5) & 0x7; return true;
		case MASK: *val = mask; return true;
		case LA0:
			latch = count();
			*val = bytes(latch & 0x3f);
			return true;
		case LA1: *val = bytes((latch >> 6) & 0x3f); return true;
		case LA2: *val = bytes((latch >> 12) & 0x3f); return true;
		case LA3: *val = (latch >> 18) & 0xf; return true;
		case CTL: *val = ctl; return true;
		default: return false;
		}
	}

	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 1)
			return false;
		val &= 0xff;
		switch (off) {
		case MSB:
			display.push_back((uint16_t)val);
			high = (uint8_t)val;
			return true;
		case LSB:
			display.push_back((uint16_t)(1u << 8 | val));
			log_pair((uint8_t)val);
			return true;
		case MASK: mask = (uint8_t)(val & 0x1f); update(); return true;
		case LA0: preload = (preload & ~0xffu) | val; return true;
		case LA1: preload = (preload & ~0xff00u) | val << 8; return true;
		case LA2: preload = (preload & 0xffffu) | (val & 0x3f) << 16; return true;
		case CTL: set_ctl((uint8_t)(val & 3)); return true;
		default: return false;
		}
	}

private:
	// The pair shown, in the model's log: digits, '.', blank, or the
	// segment bytes of anything else (the snake).
	static char glyph(uint8_t b)
	{
		static const uint8_t digits[10] = {0x40, 0x79, 0x24, 0x30, 0x19, 0x12, 0x02, 0x38,
		    0x00, 0x18};
		for (int i = 0; i < 10; i++)
			if (digits[i] == b)
				return (char)('0' + i);
		return b == 0x7f ? '.' : b == 0xff ? ' ' : 0;
	}

	void log_pair(uint8_t low)
	{
		const char a = glyph(high), b = glyph(low);
		if (a != 0 && b != 0)
			fprintf(stderr, "iq80310: display \"%c%c\"\n", a, b);
		else
			fprintf(stderr, "iq80310: display 0x%02x 0x%02x\n", high, low);
	}

	uint8_t high = 0xff;

	static uint32_t bytes(uint32_t c) { return (c & 0x1f) | (c & 0x20) << 1; }

	void update()
	{
		const uint32_t live = (asserted & ~mask & 0x1f) | (asserted & 0xe0);
		arm::i80200_extirq(m_, live != 0);
	}

	void set_ctl(uint8_t v)
	{
		const uint8_t old = ctl;
		if ((old & CTL_ENABLE) && !(v & CTL_ENABLE))
			held = count();
		if (!(old & CTL_ENABLE) && (v & CTL_ENABLE))
			ref_ns = m_.clock.now() - held * 1000000000u / IQ80310_COUNTER_HZ;
		ctl = v;
		// The interrupt is acknowledged by its enable going off.
		if (!(v & CTL_INTR))
			set_source(IQ80310_SRC_TIMER, false);
		schedule();
	}

	void schedule()
	{
		if (event != 0)
			m_.clock.cancel(event);
		event = 0;
		if ((ctl & (CTL_ENABLE | CTL_INTR)) != (CTL_ENABLE | CTL_INTR) || preload == 0)
			return;
		const uint64_t next = (ticks() / preload + 1) * preload;
		const uint64_t t = ref_ns + (next * 1000000000u + IQ80310_COUNTER_HZ - 1) /
		    IQ80310_COUNTER_HZ;
		event = m_.clock.schedule(t, [this] {
			event = 0;
			wraps++;
			set_source(IQ80310_SRC_TIMER, true);
			schedule();
		});
	}

	Machine &m_;
};

// The board source a slot's pin reaches, or -1.
int
iq80310_source(unsigned pin)
{
	static const int by_pin[4] = {5, 6, 7, 4};
	return pin >= 1 && pin <= 4 ? by_pin[pin - 1] : -1;
}

int
npwr_source(unsigned dev)
{
	switch (dev) {
	case 5: return 2;
	case 6: return 1;
	case 7: return 4;
	default: return -1;
	}
}

void
load_image(Machine &m, uint32_t pa)
{
	const uint32_t len =
	    std::min<uint32_t>((uint32_t)(edata - __executable_start), IQ80310_IMAGE_MAX);
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

} // namespace

namespace {

// The TEAMASA_NPWR: the same logic and companion chip, no bridge, the
// SCSI adapter at device 5 with SCSI disks, the gigabit chip at device 6
// with a host link.
BoardDesc
board_family(bool teamasa)
{
	BoardDesc b;
	b.name = teamasa ? "TEAMASA_NPWR" : "IQ80310";
	b.ram_base = IQ80310_RAM_BASE;
	b.ram_size = 64u << 20;
	// The memory controller's size field counts 32 MiB units in five
	// bits: the first is too small for the image above 2 MiB and its tables.
	b.ram_min = 32u << 20;
	b.ram_decode = 992u << 20;
	b.cpu_hz = 600000000;
	b.load_pa = IQ80310_IMAGE_PA;
	b.attach_devices = [teamasa](Machine &m) {
		(void)arm::core_install(m, arm::kI80200);
		auto *logic = m.add_device<Iq80310Logic>(IQ80310_LOGIC_BASE, IQ80310_LOGIC_SIZE, m);
		auto chip = std::make_unique<i80312::Chip>(m, IQ80310_RAM_BASE, m.board.ram_size);
		i80312::Chip *c = chip.get();
		c->attach();
		m.devices.push_back(std::move(chip));
		// The clock chip on the companion chip's I2C bus.
		auto rtc = std::make_shared<M41t00>();
		c->iic.targets.push_back(rtc.get());
		m.test_hooks["m41t00_reg"] = [rtc](int64_t v) -> int64_t {
			// n: register n; 1 << 16 | n << 8 | byte: set it.
			if (v & (1 << 16))
				rtc->regs[(v >> 8) & 7] = (uint8_t)v;
			return rtc->regs[v & 7];
		};
		m.test_hooks["m41t00_sec_step"] = [rtc](int64_t n) -> int64_t {
			rtc->sec_step = (unsigned)n;
			return (int64_t)rtc->reads;
		};

		// The cards' pins share the board's sources, a wire-or of
		// every pin routed there: the IQ80310's slots by pin alone (A to
		// D on 5, 6, 7, 4), the TEAMASA_NPWR's three devices by number.
		auto pins = std::make_shared<std::map<unsigned, std::set<unsigned>>>();
		c->host.route_pin = [logic, pins, teamasa](unsigned dev, unsigned pin, bool level) {
			const int src = teamasa ? npwr_source(dev) : iq80310_source(pin);
			if (src < 0)
				return;
			std::set<unsigned> &held = (*pins)[(unsigned)src];
			if (level)
				held.insert(dev << 3 | pin);
			else
				held.erase(dev << 3 | pin);
			logic->set_source((unsigned)src, !held.empty());
		};
		if (teamasa) {
			(void)pci_add_scsi_siop(m, c->host, NPWR_SCSI_DEV);
			(void)pci_add_tap_wm(m, c->host, NPWR_NET_DEV);
		} else {
			(void)c->host.root.make<pci::PciBridge>(IQ80310_PPB_SLOT, 0);
			auto *ide = pci::add_pciide(m, c->host, c->host.root, IQ80310_IDE_SLOT);
			for (size_t i = 0; i < m.board.disks.size() && i < 4; i++) {
				std::string err;
				if (!ide->attach_disk((unsigned)(i / 2), (unsigned)(i % 2), m.board.disks[i], &err))
					m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			}
			(void)pci_add_scsi_siop(m, c->host, IQ80310_SCSI_SLOT);
			(void)pci_add_tap_fxp(m, c->host, IQ80310_NET_SLOT);
		}

		auto *u = m.add_device<Uart16550>(IQ80310_UART2, 8, m, "uart0", IQ80310_UART_HZ, 1,
		    Uart16550::Backend::Console);
		u->irq = [logic](bool level) { logic->set_source(IQ80310_SRC_UART2, level); };

		m.test_hooks["iq80310_load"] = [&m](int64_t pa) -> int64_t {
			load_image(m, (uint32_t)pa);
			return 0;
		};
		// The display's writes: their count (-1), or the n-th as
		// digit << 8 | byte.
		m.test_hooks["iq80310_display"] = [logic](int64_t n) -> int64_t {
			if (n < 0)
				return (int64_t)logic->display.size();
			return (size_t)n < logic->display.size() ? logic->display[(size_t)n] : -1;
		};
		// A card's pin as the bus would drive it: dev << 8 | pin << 1 |
		// level; the sources then asserted.
		m.test_hooks["iq80310_pin"] = [c, logic](int64_t v) -> int64_t {
			c->host.route_pin((unsigned)(v >> 8 & 31), (unsigned)(v >> 1 & 7), (v & 1) != 0);
			return (int64_t)logic->asserted;
		};
		m.test_hooks["iq80310_source"] = [logic](int64_t v) -> int64_t {
			logic->set_source((unsigned)(v & 7), (v & 8) != 0);
			return 0;
		};
		// The counter's preload, and its wraps so far.
		m.test_hooks["iq80310_preload"] = [logic](int64_t) -> int64_t {
			return (int64_t)logic->preload;
		};
		m.test_hooks["iq80310_conf_faults"] = [c](int64_t) -> int64_t {
			return (int64_t)c->conf_faults;
		};
		m.test_hooks["iq80310_secondary_resets"] = [c](int64_t) -> int64_t {
			return (int64_t)c->secondary_resets;
		};
	};
	b.load = [](Machine &m, uint32_t regs[4]) {
		load_image(m, m.board.load_pa);
		if (m.board.entry_mmu_on)
			m.cpu.ctrl |= 1;
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

} // namespace

BoardDesc
board_iq80310()
{
	return board_family(false);
}

BoardDesc
board_teamasa_npwr()
{
	return board_family(true);
}

namespace {

BoardRegistration iq80310_registration("IQ80310", board_iq80310, {
	{"siop-trace", "1", "", "every SCSI script instruction the Symbios chip runs, on standard error"},
});

} // namespace

} // namespace sim
