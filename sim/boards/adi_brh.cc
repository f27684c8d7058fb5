/*
 * Builds the ADI_BRH machine: an i80200 core, the BECC chip that joins it to PCI, a display, a
 * UART and the PCI cards. Devices raise numbered sources in the Becc object, and update folds
 * these with the mask into the core's external interrupt line. The outbound PCI windows look up
 * their base in the BECC's registers at each access. The BECC is therefore created before the
 * windows, interrupt routes and test hooks that keep its pointer.
 */
#include "sim/boards/adi_brh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/boards/pci_cards.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/pciide.h"
#include "sim/dev/uart16550.h"
#include "sys/hw.h"

// Linker symbols around the program's own image: it ends with the initialised data, so the
// zero-filled part is not copied.
extern "C" char __executable_start[], edata[];

namespace sim {

namespace {

// The BECC: interrupt controller, timer A (timer B only stops), the PCI
// host's windows and error registers, and its own configuration space.
class Becc : public Device {
public:
	enum : uint32_t {
		PSISR = 0x000, PSBAR0 = 0x010, PSBAR1 = 0x018, PSBAR2 = 0x020,
		PMISR = 0x100, POMR1 = 0x110, POMR2 = 0x114, POIR = 0x118, POCR = 0x120,
		POMR3 = 0x130,
		TSCRA = 0x300, TPRA = 0x304, TCVRA = 0x308, TSCRB = 0x320,
		ICSR = 0x400, ICMR = 0x404, ICSTR = 0x408,
		VALID = 0x7F790F87u,
		TE = 0x1, CM = 0x2, TIF = 0x200,
		STATUS_MASTER_ABORT = 0x20000000u,
	};
	explicit Becc(Machine &m) : host(m), m_(m) {}
	const char *name() const override { return "becc"; }

	pci::PciHost host;
	uint8_t revision = 2;
	uint32_t regs[0x500 / 4] = {};
	uint32_t core[0x40] = {};	// its own configuration registers
	// A bit here follows its device's line up and down; one in latched outlives the pulse that set
	// it.
	uint32_t asserted = 0;		// level sources (PCI lines)
	uint32_t latched = 0;		// the timer's and the button's
	uint32_t mask = VALID;
	uint64_t conf_cycles = 0, conf_faults = 0, timer_ticks = 0;
	uint32_t tscra = 0, tpra = 0;
	// ref_ns is when the timer last started from rest; event is the pending clock event, 0 for
	// none.
	uint64_t ref_ns = 0, event = 0;
	std::vector<std::string> errors;

	void set_source(unsigned n, bool level)
	{
		asserted = level ? asserted | (1u << n) : asserted & ~(1u << n);
		update();
	}
	void pulse(unsigned n)
	{
		latched |= 1u << n;
		update();
	}

	// Works the down-counter out from the clock instead of stepping it. The counter runs from tpra
	// to 0, hence a period of tpra + 1: with tpra at 9, after 23 ticks 23 % 10 is 3 and the count
	// reads 6. A stopped timer reads as its preload.
	uint32_t count()
	{
		if (!(tscra & TE))
			return tpra;
		const uint64_t period = (uint64_t)tpra + 1;
		const uint64_t t = (m_.clock.now() - ref_ns) * BRH_TIMER_HZ / 1000000000u;
		return (uint32_t)(tpra - t % period);
	}

	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (width != 4)
			return fail("read", off, width);
		switch (off) {
		case ICSR: {
			*val = (asserted | latched) & VALID;
			// The button's press is taken by the read.
			latched &= ~(1u << BRH_SRC_BUTTON);
			update();
			return true;
		}
		case ICMR: *val = mask; return true;
		case TCVRA: *val = count(); return true;
		case TSCRA: *val = tscra; return true;
		case TPRA: *val = tpra; return true;
		case PSISR: case PMISR: case PSBAR0: case PSBAR1: case PSBAR2: case POMR1: case POMR2:
		case POMR3: case POIR: case POCR: case TSCRB: case ICSTR:
			*val = regs[off / 4];
			return true;
		default: return fail("read", off, width);
		}
	}

	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (width != 4)
			return fail("write", off, width);
		switch (off) {
		case ICMR: mask = val & VALID; update(); return true;
		case TSCRA: set_tscra(val); return true;
		case TPRA: tpra = val; return true;
		case PSISR: regs[off / 4] &= ~val; return true;
		case PMISR: regs[off / 4] &= ~val; return true;
		case POMR3:
			if (revision < 2)
				return fail("write", off, width);
			[[fallthrough]];
		case PSBAR0: case PSBAR1: case PSBAR2: case POMR1: case POMR2: case POIR:
		case POCR: case TSCRB: case ICSTR:
			regs[off / 4] = val;
			set_windows();
			return true;
		default: return fail("write", off, width);
		}
	}

	// The configuration window: offset 0x800 alone is the chip itself.
	bool conf(bool wr, uint32_t off, uint32_t width, uint32_t *val)
	{
		if (width != 4 || (off & 3) != 0)
			return fail(wr ? "conf write" : "conf read", off, width);
		conf_cycles++;
		uint32_t a;
		if (regs[POCR / 4] == 0) {
			const uint32_t sel = off >> 11;
			if (sel == 1)
				return core_access(wr, off & 0xfc, val);
			if (sel == 0 || (sel & (sel - 1)) != 0 || sel > 8)
				return abort_cycle();
			const unsigned dev = (unsigned)__builtin_ctz(sel);
			a = (1u << (16 + dev)) | (dev << 11) | (off & 0x7fc);
		} else {
			// Type 1, marked by the low bit: the offset itself carries the bus and device numbers.
			a = off & ~3u;
			a |= 1;
		}
		// Cleared first so that a master abort seen after the read belongs to this cycle.
		host.isr = 0;
		(void)host.write(pci::PciHost::CCAR, 4, a);
		if (wr)
			return host.write(pci::PciHost::CCDR, 4, *val) || abort_cycle();
		if (!host.read(pci::PciHost::CCDR, 4, val) || (host.isr & pci::PciHost::ISR_MASTER_ABORT)) {
			host.isr = 0;
			return abort_cycle();
		}
		return true;
	}

	// Must follow each change to asserted, latched or mask, since nothing else recomputes the
	// core's line.
	void update()
	{
		const uint32_t live = (asserted | latched) & ~mask & VALID;
		arm::i80200_extirq(m_, live != 0);
	}

private:
	bool fail(const char *what, uint32_t off, uint32_t width)
	{
		char b[96];
		snprintf(b, sizeof(b), "becc: %s of 0x%x width %u", what, off, width);
		errors.push_back(b);
		fprintf(stderr, "%s\n", b);
		return false;
	}

	// Records a failed cycle in the status half of core[1], where the bit stays until a one is
	// written to it. The false return lets callers end with this call.
	bool abort_cycle()
	{
		conf_faults++;
		core[1] |= STATUS_MASTER_ABORT;
		return false;
	}

	bool core_access(bool wr, uint32_t reg, uint32_t *val)
	{
		if (!wr) {
			*val = reg == 0x08 ? revision : core[reg / 4];
			if (reg == 0x00)
				*val = 0x00011010u;
			return true;
		}
		switch (reg) {
		case 0x04:
			// The status half's error bits are cleared by writing ones.
			core[1] = (core[1] & ~(val_hi(*val))) & 0xffff0000u;
			// The command half is simply replaced. With core[1] at 0x20000000, writing 0x20000007
			// leaves 0x00000007, but writing 0x00000007 leaves 0x20000007.
			core[1] |= *val & 0xffffu;
			return true;
		case 0x10: case 0x14: case 0x18:
			core[reg / 4] = *val;
			if (reg == 0x18 && revision > 0)
				host.set_inbound_window(2, *val & ~0xfu, BRH_RAM_BASE, BRH_RAM_SIZE);
			set_windows();
			return true;
		default: return fail("conf write", 0x800 | reg, 4);
		}
	}

	static uint32_t val_hi(uint32_t v) { return v & 0xffff0000u; }

	// Inbound windows 0 and 1: 32 MB from their base address registers
	// onto the 32 MB of SDRAM their local registers choose. The only
	// ones a revision-0 chip has; a register never written opens none.
	void set_windows()
	{
		// LOCAL picks one of four 32 MB quarters of the bank: a local register of 0x04000123 maps
		// its window to BRH_RAM_BASE + 0x04000000.
		static constexpr uint32_t WIN = 0x02000000u, LOCAL = 0x06000000u;
		const uint32_t bar[2] = {core[0x10 / 4], core[0x14 / 4]};
		const uint32_t local[2] = {regs[PSBAR0 / 4], regs[PSBAR1 / 4]};
		for (unsigned n = 0; n < 2; n++)
			host.set_inbound_window(n, bar[n] & ~(WIN - 1), BRH_RAM_BASE + (local[n] & LOCAL),
			    bar[n] == 0 ? 0 : WIN);
	}

	// The timer runs only when TE and CM are written together; otherwise it stops. ref_ns moves
	// only on a start from rest, so writing 0x203 to a running timer drops the latched interrupt
	// without shifting its phase. It must be set before schedule, which counts from it.
	void set_tscra(uint32_t v)
	{
		if (v & TIF)
			latched &= ~(1u << BRH_SRC_TIMERA);
		const bool run = (v & (TE | CM)) == (TE | CM);
		if (run && !(tscra & TE))
			ref_ns = m_.clock.now();
		tscra = run ? (TE | CM) : 0;
		update();
		schedule();
	}

	void schedule()
	{
		if (event != 0)
			m_.clock.cancel(event);
		event = 0;
		if (!(tscra & TE))
			return;
		const uint64_t period = (uint64_t)tpra + 1;
		const uint64_t done = (m_.clock.now() - ref_ns) * BRH_TIMER_HZ / 1000000000u / period;
		// Counted from ref_ns rather than the last expiry, so rounding errors do not add up. The
		// division rounds up because an event a fraction of a nanosecond early would find the
		// period unfinished and be scheduled again for the same instant.
		const uint64_t t = ref_ns + ((done + 1) * period * 1000000000u + BRH_TIMER_HZ - 1) /
		    BRH_TIMER_HZ;
		event = m_.clock.schedule(t, [this] {
			// This event has fired, so schedule must not try to cancel it.
			event = 0;
			timer_ticks++;
			pulse(BRH_SRC_TIMERA);
			schedule();
		});
	}

	Machine &m_;
};

// An outbound window: I/O from the I/O base, memory from its window's.
struct PciWindow : Device {
	PciWindow(Becc &b, bool io, uint32_t reg, uint32_t size) : becc(b), io(io), reg(reg),
	    size(size) {}
	const char *name() const override { return io ? "becc-pci-io" : "becc-pci-mem"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		// The sum is 64 bits wide, so a base near 4 GB does not wrap round to address 0.
		return off < size && becc.host.space_read(io, becc.regs[reg / 4] + (uint64_t)off, width,
		    val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return off < size && becc.host.space_write(io, becc.regs[reg / 4] + (uint64_t)off,
		    width, val);
	}
	Becc &becc;
	bool io;
	uint32_t reg, size;
};

// The display byte, logged as the glyph it shows.
struct Display : Device {
	const char *name() const override { return "brh-display"; }
	std::vector<uint8_t> shown;
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off != 0 || width != 1)
			return false;
		shown.push_back((uint8_t)val);
		static const uint8_t digits[10] = {0x40, 0x79, 0x24, 0x30, 0x19, 0x12, 0x02, 0x38,
		    0x00, 0x18};
		char g = 0;
		for (int i = 0; i < 10; i++)
			if (digits[i] == (uint8_t)val)
				g = (char)('0' + i);
		if ((uint8_t)val == 0x7f)
			g = '.';
		if ((uint8_t)val == 0xff)
			g = ' ';
		if (g != 0)
			fprintf(stderr, "brh: display \"%c\"\n", g);
		else
			fprintf(stderr, "brh: display 0x%02x\n", (unsigned)(uint8_t)val);
		return true;
	}
};

void
load_image(Machine &m, uint32_t pa)
{
	// Capped before the check, so that contains tests just the bytes that are copied.
	const uint32_t len =
	    std::min<uint32_t>((uint32_t)(edata - __executable_start), BRH_IMAGE_MAX);
	if (!m.ram.contains(pa, len))
		m.fatal("the image does not fit at 0x%08x", pa);
	hw_phys_write(pa, __executable_start, len);
}

} // namespace

BoardDesc
board_adi_brh()
{
	BoardDesc b;
	b.name = "ADI_BRH";
	b.ram_base = BRH_RAM_BASE;
	b.ram_size = BRH_RAM_SIZE;
	// The kernel lays out the whole 128 MiB bank.
	b.ram_min = BRH_RAM_SIZE;
	b.ram_decode = BRH_RAM_SIZE;
	b.cpu_hz = 600000000;
	b.load_pa = BRH_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		(void)arm::core_install(m, arm::kI80200);
		auto *becc = m.add_device<Becc>(BRH_BECC, 0x1000, m);
		m.add_device<pci::ConfWindow<Becc>>(BRH_PCI_CONF, 0x02000000, *becc,
		    "becc-pci-conf");
		m.add_device<PciWindow>(BRH_PCI_IO, 0x00100000, *becc, true, Becc::POIR, 0x10000);
		m.add_device<PciWindow>(BRH_PCI_MEM1, 0x02000000, *becc, false, Becc::POMR1,
		    0x02000000);
		m.add_device<PciWindow>(BRH_PCI_MEM2, 0x02000000, *becc, false, Becc::POMR2,
		    0x02000000);
		auto *display = m.add_device<Display>(BRH_LED, 1);
		// The IDE and Ethernet slots have one source each, whatever the pin. The SCSI slot has one
		// per pin, counted from 1: pin 2 raises BRH_SRC_PCI_INTA + 1.
		becc->host.route_pin = [becc](unsigned dev, unsigned pin, bool level) {
			if (dev == BRH_IDE_DEV)
				becc->set_source(BRH_SRC_PCI_DEV1, level);
			else if (dev == BRH_NET_DEV)
				becc->set_source(BRH_SRC_PCI_DEV2, level);
			else if (dev == BRH_SCSI_DEV)
				becc->set_source(BRH_SRC_PCI_INTA + pin - 1, level);
		};
		// The Ethernet card at device 2 with a host link, the SCSI adapter
		// at device 3 with SCSI disks.
		(void)pci_add_tap_fxp(m, becc->host, BRH_NET_DEV);
		(void)pci_add_scsi_siop(m, becc->host, BRH_SCSI_DEV);
		auto *ide = pci::add_pciide(m, becc->host, becc->host.root, BRH_IDE_DEV);
		// Two drives to a channel: disk 2 becomes channel 1, drive 0. Disks from the fifth on are
		// not attached here.
		for (size_t i = 0; i < m.board.disks.size() && i < 4; i++) {
			std::string err;
			if (!ide->attach_disk((unsigned)(i / 2), (unsigned)(i % 2), m.board.disks[i], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}
		auto *u = m.add_device<Uart16550>(BRH_UART1, 8, m, "uart0", BRH_UART_HZ, 1,
		    Uart16550::Backend::Console);
		u->irq = [becc](bool level) { becc->set_source(BRH_SRC_UART1, level); };

		m.test_hooks["brh_load"] = [&m](int64_t pa) -> int64_t {
			load_image(m, (uint32_t)pa);
			return 0;
		};
		// A negative n asks how many bytes were shown; an n past the end gives -1, which no byte
		// can be.
		m.test_hooks["brh_display"] = [display](int64_t n) -> int64_t {
			if (n < 0)
				return (int64_t)display->shown.size();
			return (size_t)n < display->shown.size() ? display->shown[(size_t)n] : -1;
		};
		m.test_hooks["becc_rev"] = [becc](int64_t v) -> int64_t {
			becc->revision = (uint8_t)v;
			return 0;
		};
		// n | 64: assert source n; n: release it; n | 128: pulse it.
		m.test_hooks["becc_source"] = [becc](int64_t v) -> int64_t {
			if (v & 128)
				becc->pulse((unsigned)(v & 31));
			else
				becc->set_source((unsigned)(v & 31), (v & 64) != 0);
			return 0;
		};
		m.test_hooks["becc_conf_cycles"] = [becc](int64_t) -> int64_t {
			return (int64_t)becc->conf_cycles;
		};
		m.test_hooks["becc_conf_faults"] = [becc](int64_t) -> int64_t {
			return (int64_t)becc->conf_faults;
		};
		m.test_hooks["becc_preload"] = [becc](int64_t) -> int64_t {
			return (int64_t)becc->tpra;
		};
		// The IDE controller's bus-master read of the word at a PCI
		// address, or -1 when the cycle aborts.
		m.test_hooks["becc_dma_peek"] = [becc, ide](int64_t a) -> int64_t {
			const uint8_t *p = becc->host.dma_ptr(*ide, (uint64_t)a, 4);
			if (p == nullptr)
				return -1;
			uint32_t w;
			memcpy(&w, p, 4);
			// Widened from unsigned, so a word of 0xffffffff comes back as 4294967295 and not as
			// the -1 of an abort.
			return w;
		};
		m.test_hooks["becc_errors"] = [becc](int64_t) -> int64_t {
			return (int64_t)becc->errors.size();
		};
	};
	b.load = [](Machine &m, uint32_t regs[4]) {
		load_image(m, m.board.load_pa);
		// Bit 0 is CTRL_M, the MMU enable.
		if (m.board.entry_mmu_on)
			m.cpu.ctrl |= 1;
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

// Constructed at program start, which registers the board without an explicit call.
BoardRegistration adi_brh_registration("ADI_BRH", board_adi_brh, {
	{"siop-trace", "1", "", "every SCSI script instruction the Symbios chip runs, on standard error"},
});

} // namespace

} // namespace sim
