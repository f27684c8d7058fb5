#ifndef _BRIMOS_IQ80321_IQ80321VAR_H_
#define _BRIMOS_IQ80321_IQ80321VAR_H_

// The IQ80321 board: its memory map, its display, its start-up code and
// what initarm leaves behind for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

// SDRAM's physical base: the start code forces this top byte into every
// address it forms.
inline constexpr uint32_t IQ80321_SDRAM_BASE = 0xA0000000u;
// Physical link address of text and data.
inline constexpr uint32_t IQ80321_IMAGE_PA = 0xA0200000u;
// The start-up first-level table.
inline constexpr uint32_t IQ80321_STARTUP_L1 = 0xA0004000u;
// The boot allocation pool below the image, allocated downwards.
inline constexpr uint32_t IQ80321_POOL_START = 0xA0009000u;
inline constexpr uint32_t IQ80321_POOL_END = IQ80321_IMAGE_PA;
// The memory controller, through the start-up identity map.
inline constexpr bus_addr_t IQ80321_MCU_PA = 0xFFFFE500u;

// The on-board window, mapped one to one.
inline constexpr bus_addr_t IQ80321_OBIO_BASE = 0xFE800000u;
inline constexpr bus_size_t IQ80321_OBIO_SIZE = 0x100000u;
inline constexpr bus_addr_t IQ80321_CONSADDR = 0xFE800000u;
inline constexpr uint32_t IQ80321_UART_HZ = 1843200;
// The two display digits, write-only bytes; a segment is lit at 0.
inline constexpr bus_addr_t IQ80321_7SEG_MSB = 0xFE840000u;
inline constexpr bus_addr_t IQ80321_7SEG_LSB = 0xFE850000u;
// The ATU's PCI configuration and status register: 0x30 there resets
// the board.
inline constexpr bus_addr_t IQ80321_RESET_VA = 0xFE410184u;
inline constexpr uint32_t IQ80321_RESET_VALUE = 0x30;

// The start code's table, on its own for tests.
void	iq80321_mmu_init(void);
[[noreturn]] void iq80321_start(void);

extern const struct pmap_devmap iq80321_devmap[];
extern pv_addr_t minidataclean;
extern int comcnunit;
extern int comcnspeed;
extern tcflag_t comcnmode;
extern bus_addr_t comcnaddrs[];

// initarm's steps, on their own for tests.
void	iq80321_size_memory(void);
void	iq80321_alloc_tables(void);

// The display: two characters, the snake's next pair, the tick hook.
void	iq80321_7seg(char a, char b);
void	iq80321_7seg_snake(void);
void	iq80321_hardclock_hook(void);
extern int snakestate;
extern unsigned int snakefreq;

// The clock start's own interrupts, as the i80321 timers' hook.
int	iq80321_initclocks(void);

struct pci_chipset_tag;
struct pci_attach_record;
void	iq80321_pci_init(struct pci_chipset_tag *pc, void *cookie);
int	iq80321_pci_intr_map(const struct pci_attach_record *pa, int *ihp);

#endif
