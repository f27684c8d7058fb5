#ifndef _BRIMOS_IXM1200_IXM1200VAR_H_
#define _BRIMOS_IXM1200_IXM1200VAR_H_

// The IXM1200 board: SDRAM at 0xC0000000 where the kernel runs at its
// physical addresses, the start-up table below the image, the console.

#include "sys/types.h"
#include "arch/arm/include/pmap.h"

inline constexpr paddr_t IXM1200_SDRAM_BASE = 0xC0000000;
inline constexpr u_int IXM1200_SDRAM_PAGES = 0x10000;
inline constexpr paddr_t IXM1200_IMAGE_PA = 0xC0200000;
inline constexpr paddr_t IXM1200_STARTUP_L1 = 0xC01FC000;
inline constexpr int IXM1200_CONSPEED = 38400;
inline constexpr u_int IXM1200_CONMODE = 0x4B00;	// CREAD | CS8 | HUPCL
inline constexpr u_int IXM1200_PCI_IRQ = 50;		// the PCI unit's source 18

extern const struct pmap_devmap ixm1200_devmap[];
// The 32 KiB area whose first 16 KiB the cache clean reads.
extern vaddr_t ixp12x0_cc_base;

void	ixm1200_start(void);
void	ixdp_ixp12x0_cc_setup(void);
// The symbol table's size from the ELF header at start (0 without one).
int	ixm1200_symbol_size(const void *start);
void	pmap_debug(int level);
extern int pmap_debug_level;

#endif
