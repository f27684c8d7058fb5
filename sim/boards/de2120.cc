#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/uart16550.h"
#include "sim/soc/orion/gbe.h"
#include "sim/soc/orion/gpio.h"
#include "sim/soc/orion/orion.h"
#include "sim/soc/orion/sata.h"
#include "sim/soc/orion/twsi.h"
#include "sim/soc/orion/usb.h"

namespace sim {

// The SoC's two UARTs (registers at a 4-byte stride, clocked by TCLK);
// the first is the console.
void
orion::attach_uarts(Machine &m, unsigned irq0, unsigned irq1)
{
	orion::Soc *soc = orion::soc_of(m);
	uint64_t tclk = soc ? soc->tclk : 166666667;
	auto *u0 = m.add_device<Uart16550>(0xF1012000, 0x20, m, "uart0", tclk, 4,
	    Uart16550::Backend::Console);
	const bool pty = m.board.serial1 == "pty";
	auto *u1 = m.add_device<Uart16550>(0xF1012100, 0x20, m, "uart1", tclk, 4,
	    pty ? Uart16550::Backend::Pty : Uart16550::Backend::None);
	if (pty)
		u1->pty()->announce("com1");
	if (soc) {
		u0->irq = soc->irq_line(irq0);
		u1->irq = soc->irq_line(irq1);
	}
}

namespace {

BoardDesc
board_de2120()
{
	BoardDesc b;
	b.name = "DE2120";
	b.ram_base = 0;
	b.ram_size = 128u << 20;
	// One 16 MiB chip-select unit holds the image and start-up tables;
	// four chip selects of 256 MiB.
	b.ram_min = 16u << 20;
	b.ram_decode = 1024u << 20;
	b.cpu_hz = 500000000;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m);
		// An MV88F5182 rev. A2 strapped for 500 MHz CPU, 166.7 MHz TCLK.
		// The SoC first: the other units' interrupt lines lead into it.
		orion::attach_soc(m);
		orion::attach_uarts(m, 3, 4);
		// The TWSI bus with the clock chip at 0x51.
		orion::attach_twsi(m);
		orion::attach_gpio(m);
		orion::attach_usb(m);
		orion::attach_sata(m, m.board.disks);
		orion::attach_gbe(m);
	};
	return b;
}

} // namespace

BoardRegistration de2120_registration("DE2120", board_de2120, {
	{"rtc", "absent|SECONDS", "", "the PCF8563 clock answers nothing, or its UTC at power-on"},
	{"twsi", "held-low", "", "a device holds the TWSI bus's clock line low"},
	{"sata-log", "PATH", "", "the SATA disks' writes and cache flushes, a line each, in order"},
});

} // namespace sim
