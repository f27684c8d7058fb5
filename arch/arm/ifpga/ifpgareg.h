#ifndef _ARM_IFPGA_IFPGAREG_H_
#define _ARM_IFPGA_IFPGAREG_H_

// The Integrator's system bus: its windows from the bus base, the
// system controller's, timers' and interrupt controller's registers.

#include "sys/types.h"

inline constexpr uint32_t IFPGA_BASE = 0x10000000;

// Windows, as offsets from the bus base.
enum : uint32_t {
	IFPGA_CM_OFF = 0x00000000, IFPGA_CM_SIZE = 0x200,
	IFPGA_SC_OFF = 0x01000000, IFPGA_SC_SIZE = 0x28,
	IFPGA_TMR_OFF = 0x03000000, IFPGA_TMR_SIZE = 0x210,
	IFPGA_IRQ_OFF = 0x04000000, IFPGA_IRQ_SIZE = 0x100,
	IFPGA_RTC_OFF = 0x05000000, IFPGA_RTC_SIZE = 0x1000,
	IFPGA_UART0_OFF = 0x06000000, IFPGA_UART1_OFF = 0x07000000,
};

// The core module.
enum : uint32_t {
	IFPGA_CM_PROC = 0x04,		// 0 on a core with coprocessor 15
	IFPGA_CM_STAT = 0x10,		// bits 16-23: the memory's start
	IFPGA_CM_SDRAM = 0x20,		// bits 4-2: the size code
};

// The system controller.
enum : uint32_t {
	IFPGA_SC_ID = 0x00,
	IFPGA_SC_OSC = 0x04,
	IFPGA_SC_CTRLS = 0x08,		// write 1: reset the board
	IFPGA_SC_ID_REV_MASK = 0x0000000f,
	IFPGA_SC_ID_BUILD_MASK = 0x00000ff0, IFPGA_SC_ID_BUILD_SHIFT = 4,
	IFPGA_SC_ID_FPGA_MASK = 0x0000f000, IFPGA_SC_ID_FPGA_SHIFT = 12,
	IFPGA_SC_ID_BUS_MASK = 0x00ff0000, IFPGA_SC_ID_BUS_SHIFT = 16,
	IFPGA_SC_ID_MAN_MASK = 0xff000000, IFPGA_SC_ID_MAN_SHIFT = 24,
	IFPGA_SC_ID_FPGA_XC4062 = 1, IFPGA_SC_ID_FPGA_XC4085 = 2,
	IFPGA_SC_ID_BUS_ASB = 0, IFPGA_SC_ID_BUS_AHB = 1,
	IFPGA_SC_ID_MAN_ARM = 0x41,
};

// The counter/timers: timer n at 0x100 * n.
enum : uint32_t {
	TIMERx_LOAD = 0x00,
	TIMERx_VALUE = 0x04,
	TIMERx_CTRL = 0x08,
	TIMERx_CLR = 0x0c,
	TIMER_1_BASE = 0x100,
	TIMER_2_BASE = 0x200,
	// Enabled, periodic, the input divided by 16.
	TIMERx_CTRL_ENABLE = 0x80, TIMERx_CTRL_MODE_PERIODIC = 0x40,
	TIMERx_CTRL_PRESCALE_DIV16 = 0x04,
};
inline constexpr uint32_t TIMER_FREQUENCY = 1500000;

// The interrupt controller.
enum : uint32_t {
	IFPGA_INTR_STATUS = 0x00,	// enabled and asserted
	IFPGA_INTR_RAWSTATUS = 0x04,
	IFPGA_INTR_ENABLESET = 0x08,
	IFPGA_INTR_ENABLECLR = 0x0c,
};
inline constexpr int IFPGA_NIRQ = 32;
inline constexpr uint32_t IFPGA_INTR_HWMASK = 0x003fffff;	// sources 0-21

// The sources the kernel uses.
enum : int {
	IFPGA_INTR_UART0 = 1, IFPGA_INTR_UART1 = 2,
	IFPGA_INTR_TIMER1 = 6, IFPGA_INTR_TIMER2 = 7,
	IFPGA_INTR_PCIINT0 = 13,
};

#endif
