#ifndef _BRIMOS_GEMINI_GEMINIVAR_H_
#define _BRIMOS_GEMINI_GEMINIVAR_H_

// The GEMINI board: its memory map, its start-up code and what initarm
// leaves behind for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

// 128 MiB of SDRAM from 0; the image is loaded 2 MiB in.
inline constexpr uint32_t GEMINI_SDRAM_BASE = 0;
inline constexpr uint32_t GEMINI_MEMSIZE_MIB = 128;
inline constexpr uint32_t GEMINI_SDRAM_PAGES = GEMINI_MEMSIZE_MIB << 8;
inline constexpr uint32_t GEMINI_IMAGE_PA = 0x00200000u;
// The start-up first-level table, 16 KiB aligned below the image (the
// machine's table mirror does not yet follow a table written at the top
// of memory).
inline constexpr uint32_t GEMINI_STARTUP_L1 = 0x00004000u;

// The device windows, 1 MiB each, uncached.
inline constexpr vaddr_t GEMINI_DEV_VBASE = 0xfd000000u;
inline constexpr vaddr_t GEMINI_GLOBAL_VBASE = GEMINI_DEV_VBASE;
inline constexpr vaddr_t GEMINI_WATCHDOG_VBASE = GEMINI_DEV_VBASE + 0x100000;
inline constexpr vaddr_t GEMINI_UART_VBASE = GEMINI_DEV_VBASE + 0x200000;
inline constexpr vaddr_t GEMINI_WIN47_VBASE = GEMINI_DEV_VBASE + 0x300000;
inline constexpr vaddr_t GEMINI_WIN478_VBASE = GEMINI_DEV_VBASE + 0x400000;
inline constexpr vaddr_t GEMINI_TIMER_VBASE = GEMINI_DEV_VBASE + 0x500000;
inline constexpr vaddr_t GEMINI_DRAMC_VBASE = GEMINI_DEV_VBASE + 0x600000;

inline constexpr int GEMINI_CONSOLE_SPEED = 19200;

// The start-up table: {virtual, physical, 1 MiB sections, attributes},
// ended by a count of 0.
extern const struct arm32_section_map mmu_init_table[];
extern const struct pmap_devmap gemini_devmap[];

// The start-up code and its steps, on their own for tests.
void	gemini_mmu_init(void);
[[noreturn]] void gemini_start(void);

// A device handle's physical address before the kernel's pmap exists:
// through the device map once registered, the start-up table before.
bool	gemini_early_pa(vaddr_t va, paddr_t *pa);

// Early output: a byte, and the hex digit of the low four bits, straight
// into the UART's transmit register.
void	gemini_putchar(int c);
void	gemini_puthex(unsigned int v);

// The debugger's hook: the watchdog off while it runs (enter non-zero).
void	gemini_db_trap(int enter);

// initarm's memory check: a remapped DRAM stops the system.
void	gemini_memchk(void);

#endif
