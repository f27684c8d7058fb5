#ifndef _BRIMOS_ZT100_ZT100VAR_H_
#define _BRIMOS_ZT100_ZT100VAR_H_

// The ZT100 test board: its device window, the registers of its
// controller and timer, and what its start-up code leaves behind.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t ZT100_IMAGE_PA = 0x00400000;
inline constexpr uint32_t ZT100_RAM_SIZE = 128u << 20;
inline constexpr bus_addr_t ZT100_DEVBASE = 0xE0000000;
inline constexpr bus_addr_t ZT100_INTC = ZT100_DEVBASE;
inline constexpr bus_addr_t ZT100_TIMER = ZT100_DEVBASE + 0x1000;
inline constexpr bus_addr_t ZT100_UART = ZT100_DEVBASE + 0x2000;
inline constexpr bus_addr_t ZT100_DISK = ZT100_DEVBASE + 0x3000;
inline constexpr uint32_t ZT100_UART_HZ = 1843200;
inline constexpr int ZT100_IRQ_TIMER = 1;
inline constexpr int ZT100_IRQ_UART = 2;
inline constexpr int ZT100_IRQ_DISK = 3;

// The mask controller: input levels, and the inputs let through.
enum : uint32_t { ZT100_INTC_CAUSE = 0x00, ZT100_INTC_MASK = 0x04 };
// The timer: a period, the counts left, control, status (write 1 to
// acknowledge) and a free-running count, all at 1 MHz.
enum : uint32_t {
	ZT100_TMR_LOAD = 0x00,
	ZT100_TMR_COUNT = 0x04,
	ZT100_TMR_CTRL = 0x08,
	ZT100_TMR_STATUS = 0x0c,
	ZT100_TMR_FREE = 0x10,
	ZT100_TMR_EN = 0x1,
	ZT100_TMR_PERIODIC = 0x2,
	ZT100_TMR_IE = 0x4,
	ZT100_TMR_HZ = 1000000,
};

// The controller: set up with every source masked, and the IRQ entry.
void	zt100_intr_init(void);
// Attaches the serial console (its panic when it cannot).
int	zt100_cons_attach(void);

#endif
