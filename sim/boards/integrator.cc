#include "sim/boards/integrator.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/boards/pci_cards.h"
#include "sim/dev/pci/ahc.h"
#include "sim/dev/pl010.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/soc/integrator/v3.h"

namespace sim {

namespace {

struct IntegratorState;
std::map<Machine *, IntegratorState *> &states();

// What the board keeps beside its devices, for the tests' hooks.
struct IntegratorState : Device {
	explicit IntegratorState(Machine &m) : m_(m) { states()[&m_] = this; }
	~IntegratorState() override { states().erase(&m_); }
	const char *name() const override { return "integrator-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	integrator::Bus bus{};
	Pl010 *uart[2] = {nullptr, nullptr};
	integrator::V3Bridge *v3 = nullptr;
	Machine &m_;
};

std::map<Machine *, IntegratorState *> &
states()
{
	static std::map<Machine *, IntegratorState *> s;
	return s;
}

// The core module's SDRAM size code for the board's memory: 16, 32, 64,
// 128 MiB are codes 0-3, 256 MiB code 4; sdram=N gives
// code N instead (tests of the unknown codes).
uint32_t
sdram_code(uint32_t ram_size)
{
	if (const char *e = board_option("sdram"))
		return (uint32_t)strtoul(e, nullptr, 0) & 7;
	switch (ram_size >> 20) {
	case 16: return 0;
	case 32: return 1;
	case 64: return 2;
	case 128: return 3;
	default: return 4;
	}
}

} // namespace

BoardDesc
board_integrator()
{
	BoardDesc b;
	b.name = "INTEGRATOR";
	b.ram_base = 0;
	b.ram_size = 256u << 20;
	// The core module's SDRAM codes go from 16 to 256 MiB.
	b.ram_min = 16u << 20;
	b.ram_decode = 256u << 20;
	b.cpu_hz = 266000000;
	b.load_pa = INTEGRATOR_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		// core=nocp15: a core module without
		// coprocessor 15; nommu: a core whose main ID says no MMU.
		arm::CoreConfig core = arm::kArm1022;
		const char *kind = board_option("core");
		if (kind != nullptr && strcmp(kind, "nommu") == 0)
			core.main_id = (core.main_id & ~0xf00u) | 0x400u;
		arm::core_install(m, core);
		auto st = std::make_unique<IntegratorState>(m);
		IntegratorState *s = st.get();
		m.devices.push_back(std::move(st));
		s->bus = integrator::attach(m, (uint64_t)time(nullptr));
		s->bus.cm->sdram = sdram_code(m.board.ram_size) << 2;
		if (kind != nullptr && strcmp(kind, "nocp15") == 0)
			s->bus.cm->proc = 1;
		s->uart[0] = m.add_device<Pl010>(integrator::UART0_BASE, 0x1000, m, "pl010-0",
		    integrator::UART_HZ, Pl011::Backend::Console);
		s->uart[0]->irq = s->bus.ic->line(integrator::IRQ_UART0);
		// The boot monitor leaves UART 0 on at 38400, eight bits, as the
		// start-up's first prints expect.
		s->uart[0]->write(Pl010::LCR_L, 4, 23);
		s->uart[0]->write(Pl010::LCR_H, 4, 0x70);
		s->uart[0]->write(Pl010::CR, 4, Pl010::CR_UARTEN);
		// --serial1 pty puts UART 1 on a host pseudo-terminal.
		const bool pty = m.board.serial1 == "pty";
		s->uart[1] = m.add_device<Pl010>(integrator::UART1_BASE, 0x1000, m, "pl010-1",
		    integrator::UART_HZ, pty ? Pl011::Backend::Pty : Pl011::Backend::None);
		s->uart[1]->irq = s->bus.ic->line(integrator::IRQ_UART1);
		if (pty)
			s->uart[1]->pty()->announce("plcom1");
		// The Ethernet card in the slot of device 10 with a host link,
		// an aic7890/91 SCSI card in device 11's with the SCSI disks at
		// targets 0 up.
		s->v3 = integrator::attach_pci(m, *s->bus.ic, m.board.ram_size);
		(void)pci_add_tap_fxp(m, s->v3->host, INTEGRATOR_NET_DEV);
		if (!m.board.scsi.empty()) {
			auto *ahc = s->v3->host.root.make<pci::Ahc>(INTEGRATOR_SCSI_DEV, 0, m,
			    &s->v3->host, pci::AhcConfig{});
			for (size_t i = 0; i < m.board.scsi.size() && i < 7; i++) {
				std::string err;
				if (scsi::add_disk(ahc->bus, (unsigned)i, m.board.scsi[i], &err) == nullptr)
					m.refuse(Machine::kHostIo, "--scsi %s", err.c_str());
			}
		}
		// The stand-in disk until a disk controller on the bridge has a
		// model: the first --disk behind a task-file controller at an
		// address no unit uses.
		auto *tf = m.add_device<TaskFileCtlr>(INTEGRATOR_STANDIN_DISK,
		    TaskFileCtlr::kSize * 4, m, 4);
		tf->irq = s->bus.ic->line(INTEGRATOR_STANDIN_DISK_IRQ);
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}

		m.test_hooks["integrator_resets"] = [s](int64_t) -> int64_t {
			return (int64_t)s->bus.sc->resets;
		};
		m.test_hooks["integrator_intc_enable"] = [s](int64_t) -> int64_t {
			return s->bus.ic->enable;
		};
		m.test_hooks["integrator_intc_raw"] = [s](int64_t) -> int64_t {
			return s->bus.ic->raw;
		};
		// A source's level as a device would drive it: bit 8 the level,
		// bits 0-7 the source.
		m.test_hooks["integrator_source"] = [s](int64_t v) -> int64_t {
			s->bus.ic->set_line((unsigned)(v & 0xff), (v & 0x100) != 0);
			return 0;
		};
		m.test_hooks["integrator_timer_expiries"] = [s](int64_t n) -> int64_t {
			return n >= 0 && n < 3 ? (int64_t)s->bus.timers->t[n].expiries : -1;
		};
		m.test_hooks["integrator_rtc_seconds"] = [s](int64_t) -> int64_t {
			return s->bus.rtc->now_seconds();
		};
		m.test_hooks["integrator_uart_divisor"] = [s](int64_t n) -> int64_t {
			return n >= 0 && n < 2 ? (int64_t)s->uart[n]->divisor() : -1;
		};
	};
	// The loader enters the image at its load address with the MMU off;
	// the first register carries nothing.
	b.load = [](Machine &, uint32_t regs[4]) {
		regs[0] = regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

integrator::Bus *
integrator_bus(Machine &m)
{
	auto it = states().find(&m);
	return it != states().end() ? &it->second->bus : nullptr;
}

namespace {

BoardRegistration integrator_registration("INTEGRATOR", board_integrator, {
	{"core", "nocp15|nommu", "", "a core module without coprocessor 15, or whose ID says no MMU"},
	{"sdram", "N", "", "the core module's SDRAM size code (else the one for --ram)"},
	{"pl011-trace", "1", "", "the UARTs' register accesses on standard error"},
});

} // namespace

} // namespace sim
