#ifndef _BRIMOS_SMDK2800_SMDK2800VAR_H_
#define _BRIMOS_SMDK2800_SMDK2800VAR_H_

// The SMDK2800 board: its memory, its one device window and what its
// start-up code is built of.

#include "sys/types.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t SMDK2800_SDRAM_START = 0x08000000;
inline constexpr uint32_t SMDK2800_SDRAM_PAGES = 0x2000;	// 32 MiB
inline constexpr uint32_t SMDK2800_IMAGE_PA = 0x08200000;
// The start-up's section table, and the boot allocations from the top of
// the area below the image down.
inline constexpr uint32_t SMDK2800_STARTUP_L1 = 0x08000000;
inline constexpr uint32_t SMDK2800_POOL_START = 0x08000000;
inline constexpr uint32_t SMDK2800_POOL_END = 0x08200000;

// The SoC's registers, 2 MiB at one window.
inline constexpr vaddr_t SMDK2800_IO_VBASE = 0xfd000000;
inline constexpr vaddr_t SMDK2800_CLKMAN_VBASE = SMDK2800_IO_VBASE;
inline constexpr vaddr_t SMDK2800_INTCTL_VBASE = SMDK2800_IO_VBASE + 0x20000;
inline constexpr vaddr_t SMDK2800_GPIO_VBASE = SMDK2800_IO_VBASE + 0x100000;

// The stand-in disk (the board model's task-file controller, registers a
// word apart) and its source, one no unit of the chip uses.
inline constexpr uint32_t SMDK2800_STANDIN_DISK = 0x14000000;
inline constexpr int SMDK2800_STANDIN_DISK_IRQ = 10;

extern const struct pmap_devmap smdk2800_devmap[];

// The PCI bus's DMA tag, one range over SDRAM as its masters see it
// (from 0x80000000); after initarm.
struct arm32_bus_dma_tag;
struct arm32_bus_dma_tag *s3c2800_pci_dma_init(void);

void	smdk2800_start(uint32_t pc);
// The progress code in the low three bits of the GPIO byte.
void	smdk2800_progress(int code);

#endif
