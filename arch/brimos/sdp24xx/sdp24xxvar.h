#ifndef _BRIMOS_SDP24XX_SDP24XXVAR_H_
#define _BRIMOS_SDP24XX_SDP24XXVAR_H_

// The TISDP2420 board: its memory map, its start-up code and what
// initarm leaves behind for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

// 64 MiB of SDRAM at 0x80000000; the image is loaded 3 MiB in.
inline constexpr uint32_t SDP_SDRAM_BASE = 0x80000000u;
inline constexpr uint32_t SDP_MEMSIZE_MIB = 64;
inline constexpr uint32_t SDP_SDRAM_PAGES = SDP_MEMSIZE_MIB << 8;
inline constexpr uint32_t SDP_IMAGE_PA = 0x80300000u;
// The start-up first-level table, 16 KiB aligned below the image (the
// machine's table mirror does not follow a table written at the top of
// memory).
inline constexpr uint32_t SDP_STARTUP_L1 = 0x80004000u;

// The on-chip buses' first megabytes, uncached.
inline constexpr vaddr_t SDP_L4_CORE_VBASE = 0xfd000000u;
inline constexpr vaddr_t SDP_L4_WAKEUP_VBASE = 0xfd100000u;
// The console UART's transmit register through that window.
inline constexpr vaddr_t SDP_CONSOLE_VA = SDP_L4_CORE_VBASE + 0x6a000;

inline constexpr int SDP_CONSOLE_SPEED = 57600;

// The start-up table: {virtual, physical, 1 MiB sections, attributes},
// ended by a count of 0.
extern const struct arm32_section_map mmu_init_table[];
extern const struct pmap_devmap sdp_devmap[];

void	sdp_mmu_init(void);
[[noreturn]] void sdp2430_start(void);
bool	sdp_early_pa(vaddr_t va, paddr_t *pa);

// Early output: a byte straight into the UART's transmit register.
int	sdp_putchar(int c);

// The debugger's hook: the watchdog off while it runs (enter non-zero).
void	sdp_db_trap(int enter);

#endif
