#include "sim/boards/zt100.h"

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/mask_intc.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/tick_timer.h"
#include "sim/dev/uart16550.h"

namespace sim {

BoardDesc
board_zt100()
{
	BoardDesc b;
	b.name = "ZT100";
	b.ram_base = 0;
	b.ram_size = 128u << 20;
	// The kernel lays out a fixed 128 MiB.
	b.ram_min = 128u << 20;
	b.ram_decode = 128u << 20;
	b.cpu_hz = 200000000;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m);
		// The controller first: the others' lines lead into it.
		auto *ic = m.add_device<MaskIntc>(ZT100_INTC_BASE, MaskIntc::SIZE, m);
		auto *tmr = m.add_device<TickTimer>(ZT100_TIMER_BASE, TickTimer::SIZE, m);
		tmr->irq = ic->line(ZT100_IRQ_TIMER);
		// A 16550 with its registers at a 4-byte stride: the console.
		auto *u = m.add_device<Uart16550>(ZT100_UART_BASE, ZT100_UART_SIZE, m, "uart0",
		    ZT100_UART_HZ, 4, Uart16550::Backend::Console);
		u->irq = ic->line(ZT100_IRQ_UART);
		// The disk controller, on the same word-strided bus; the first
		// disk image, if any, behind its drive 0.
		auto *tf = m.add_device<TaskFileCtlr>(ZT100_DISK_BASE,
		    TaskFileCtlr::kSize * ZT100_DISK_STRIDE, m, ZT100_DISK_STRIDE);
		tf->irq = ic->line(ZT100_IRQ_DISK);
		if (!m.board.disks.empty()) {
			std::string err;
			if (!tf->attach_disk(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		}
	};
	return b;
}

namespace {

BoardRegistration zt100_registration("ZT100", board_zt100);

} // namespace

} // namespace sim
