#ifndef _BRIMOS_DE2120_DE2120VAR_H_
#define _BRIMOS_DE2120_DE2120VAR_H_

// The DE2120's start-up code and board hooks, and what they leave behind
// for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/arm32/arm32_boot.h"

// The loader's r0-r3 at entry; the fourth is the physical address of the
// boot-argument string.
extern uint32_t u_boot_args[4];

// The temporary first-level table marvell_start writes.
extern const struct mmu_init_entry mmu_init_table[];

// Physical address the boot loader loads the image at.
inline constexpr uint32_t DE2120_IMAGE_PA = 0x00400000;
inline constexpr bus_addr_t DE2120_REGBASE = 0xF1000000;

extern int comcnspeed;

// What a board of the Marvell start-up brings to initarm: the SoC models
// it accepts, its interrupt bootstrap and clocks, its decode windows, the
// line it announces itself with (none: null).
struct marvell_board {
	bool	  (*accepts)(uint16_t model);
	void	  (*intr_bootstrap)(void);
	void	  (*getclks)(bus_addr_t iobase);
	int	    nwindow, nremap;
	void	  (*windows)(void);	// null: as the loader left them
	const char *banner;
};
// The board's record: the DE2120's unless the image holds another board's.
const struct marvell_board *marvell_board_params(void);

[[noreturn]] void marvell_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);
// marvell_start's table and MMU set-up, on their own for tests.
void	marvell_mmu_init(void);
[[noreturn]] void marvell_system_reset(void);

// initarm's memory sizing and boot-time allocation, on their own for
// tests.
void	de2120_size_memory(void);
void	de2120_alloc_tables(vaddr_t image_end);
// The serial console on the SoC's first UART (its panic when it cannot).
int	de2120_cons_attach(void);

#endif
