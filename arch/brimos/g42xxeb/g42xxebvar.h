#ifndef _BRIMOS_G42XXEB_G42XXEBVAR_H_
#define _BRIMOS_G42XXEB_G42XXEBVAR_H_

// The G4250 board (TWINTAIL): its memory map, the board FPGA's registers,
// its start-up code and what initarm leaves behind for the rest of the
// kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t G42XXEB_SDRAM_BASE = 0xA0000000u;
inline constexpr uint32_t G42XXEB_SDRAM_PAGES = 0x4000;
// Physical link address of text and data; the image's second entry, where
// a copy from flash goes on.
inline constexpr uint32_t G42XXEB_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t G42XXEB_SECOND_ENTRY = 0x44;
// Code at or below this address runs from flash.
inline constexpr uint32_t G42XXEB_FLASH_TOP = 0x06000000u;
// The boot allocation pool below the image, allocated downwards.
inline constexpr uint32_t G42XXEB_POOL_START = 0xA0009000u;
inline constexpr uint32_t G42XXEB_POOL_END = G42XXEB_IMAGE_PA;

// The board FPGA and the SoC units initarm reaches through the device map.
inline constexpr bus_addr_t G42XXEB_PLDREG_BASE = 0x0C000000u;
inline constexpr bus_size_t G42XXEB_PLDREG_SIZE = 0x100;
inline constexpr vaddr_t G42XXEB_PLDREG_VBASE = 0xFD000000u;
inline constexpr vaddr_t G42XXEB_INTCTL_VBASE = 0xFD100000u;
inline constexpr vaddr_t G42XXEB_CLKMAN_VBASE = 0xFD200000u;
inline constexpr vaddr_t G42XXEB_GPIO_VBASE = 0xFD300000u;
inline constexpr vaddr_t G42XXEB_FFUART_VBASE = 0xFD400000u;
inline constexpr vaddr_t G42XXEB_BTUART_VBASE = 0xFD500000u;
inline constexpr bus_addr_t G42XXEB_FFUART_BASE = 0x40100000u;
inline constexpr bus_addr_t G42XXEB_BTUART_BASE = 0x40200000u;
inline constexpr uint32_t G42XXEB_UART_HZ = 14745600;

// The FPGA's 16-bit registers.
enum : bus_size_t {
	G42XXEB_INTSTS1 = 0x0A,
	G42XXEB_SDSTS = 0x0C,
	G42XXEB_INTTYPE1 = 0x0E,
	G42XXEB_INTTYPE2 = 0x10,
	G42XXEB_INTMASK = 0x14,
	G42XXEB_DIPSW = 0x16,
	G42XXEB_LEDCTL = 0x18,
	G42XXEB_RST = 0x1A,
	G42XXEB_OPTCTL = 0x1C,
	G42XXEB_OPTID = 0x20,
	G42XXEB_BOARDID = 0x22,
	G42XXEB_LCDCTL = 0x28,
	G42XXEB_SDWP = 0x2C,
};

// Start-up table entries: {count, byte offset into the L1 table, first
// section descriptor}, ended by a count of 0.
extern const struct mmu_init_entry mmu_init_table2[];
extern const struct pmap_devmap g42xxeb_devmap[];
extern pv_addr_t minidataclean;
extern int comcnspeed;
extern tcflag_t comcnmode;

// The start code, on its own for tests: pc is where it runs.
void	g42xxeb_copy_image(uint32_t pc);
void	g42xxeb_mmu_init(void);
[[noreturn]] void g42xxeb_start(uint32_t pc);

// initarm's steps, on their own for tests.
void	g42xxeb_progress(int step);
void	g42xxeb_alloc_tables(void);
void	g42xxeb_boot_flags(void);

#endif
