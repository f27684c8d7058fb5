#ifndef _BRIMOS_HDLG_HDLGVAR_H_
#define _BRIMOS_HDLG_HDLGVAR_H_

// The HDL-G board: its memory map, its board registers, its start-up code
// and what initarm leaves behind for the rest of the kernel.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

// SDRAM's physical base: the start code forces this top byte into every
// address it forms.
inline constexpr uint32_t HDLG_SDRAM_BASE = 0xA0000000u;
// Physical link address of text and data.
inline constexpr uint32_t HDLG_IMAGE_PA = 0xA0200000u;
// The start-up first-level table.
inline constexpr uint32_t HDLG_STARTUP_L1 = 0xA0004000u;
// The boot allocation pool below the image, allocated downwards.
inline constexpr uint32_t HDLG_POOL_START = 0xA0009000u;
inline constexpr uint32_t HDLG_POOL_END = HDLG_IMAGE_PA;
// The memory controller, through the start-up identity map.
inline constexpr bus_addr_t HDLG_MCU_PA = 0xFFFFE500u;

// The on-board window, mapped one to one.
inline constexpr bus_addr_t HDLG_OBIO_BASE = 0xFE800000u;
inline constexpr bus_size_t HDLG_OBIO_SIZE = 0x100000u;
inline constexpr bus_addr_t HDLG_CONSADDR = 0xFE800000u;
inline constexpr uint32_t HDLG_UART_HZ = 1843200;
// The board bytes.
inline constexpr bus_addr_t HDLG_PWR_CTRL = 0xFE8D0000u;	// bit 1: set before a cold halt
inline constexpr bus_addr_t HDLG_BTN_STATUS = 0xFE8D0002u;
inline constexpr bus_addr_t HDLG_BTN_ENABLE = 0xFE8D0003u;
inline constexpr bus_addr_t HDLG_PWR_CMD = 0xFE8D0004u;
enum : uint8_t {
	HDLG_PWR_CTRL_COLDHALT = 0x02,
	HDLG_PWR_CMD_OFF = 1,
	HDLG_PWR_CMD_RESET = 2,
};

// The image's length from its link address to the end of its data, fixed
// when it is linked.
uint32_t hdlg_image_length(void);

// The start code's steps, on their own for tests: the move of the image
// from where it runs (src) to its link address, and the start-up table
// with the MMU turned on.
void	hdlg_move_image(uint32_t src);
void	hdlg_mmu_init(void);
[[noreturn]] void hdlg_start(uint32_t pc);

extern const struct pmap_devmap hdlg_devmap[];
extern pv_addr_t minidataclean;
extern int comcnunit;
extern int comcnspeed;
extern tcflag_t comcnmode;
extern bus_addr_t comcnaddrs[];

// initarm's steps, on their own for tests.
void	hdlg_size_memory(void);
void	hdlg_alloc_tables(void);
void	hardclock_hook(void);
struct pci_chipset_tag;
void	hdlg_pci_init(struct pci_chipset_tag *pc, void *cookie);

#endif
