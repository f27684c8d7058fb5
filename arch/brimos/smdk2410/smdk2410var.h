#ifndef _BRIMOS_SMDK2410_SMDK2410VAR_H_
#define _BRIMOS_SMDK2410_SMDK2410VAR_H_

// The SMDK2410 board: its memory, the device windows of its start-up and
// what its start-up code is built of.

#include "sys/types.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t SMDK2410_SDRAM_START = 0x30000000;
inline constexpr uint32_t SMDK2410_SDRAM_PAGES = 0x2000;	// 32 MiB
inline constexpr uint32_t SMDK2410_IMAGE_PA = 0x30200000;
// The start-up's section table, and the boot allocations from the top of
// the area below the image down.
inline constexpr uint32_t SMDK2410_STARTUP_L1 = 0x30000000;
inline constexpr uint32_t SMDK2410_POOL_START = 0x30000000;
inline constexpr uint32_t SMDK2410_POOL_END = 0x30200000;

// The device windows (1 MiB each).
inline constexpr vaddr_t SMDK2410_GPIO_VBASE = 0xfd000000;
inline constexpr vaddr_t SMDK2410_INTCTL_VBASE = 0xfd100000;
inline constexpr vaddr_t SMDK2410_CLKMAN_VBASE = 0xfd200000;
inline constexpr vaddr_t SMDK2410_UART_VBASE = 0xfd300000;

// The stand-in disk (the board model's task-file controller, registers a
// word apart on memory bank 2) and its main source, one no unit uses.
inline constexpr uint32_t SMDK2410_STANDIN_DISK = 0x10000000;
inline constexpr int SMDK2410_STANDIN_DISK_IRQ = 6;

extern const struct pmap_devmap smdk2410_devmap[];

// The start-up code's steps: the clocks, the image's move to its load
// address, the section table.
void	smdk2410_clock_setup(void);
// Copies the len bytes at src to dst in whole words, from the last word
// down when src lies below dst, else from the first up.
void	smdk2410_copy_image(uint32_t src, uint32_t dst, uint32_t len);
void	smdk2410_section_table(uint32_t l1);
void	smdk2410_start(uint32_t pc);

// The LEDs on port F bits 4-7 show a start-up step.
void	smdk2410_led(int step);

#endif
