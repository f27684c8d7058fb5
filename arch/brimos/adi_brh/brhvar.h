#ifndef _BRIMOS_ADI_BRH_BRHVAR_H_
#define _BRIMOS_ADI_BRH_BRHVAR_H_

// The ADI BRH board: an i80200 core beside the BECC, 128 MiB of SDRAM at
// physical 0xC0000000, two 16550s, a one-digit display; the BECC's
// registers and PCI windows in the static device map.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t BRH_SDRAM_BASE = 0xC0000000u;
inline constexpr uint32_t BRH_SDRAM_SIZE = 0x08000000u;
inline constexpr uint32_t BRH_IMAGE_PA = 0xC0200000u;
inline constexpr uint32_t BRH_STARTUP_L1 = 0xC0004000u;
inline constexpr uint32_t BRH_POOL_START = 0xC0009000u;
inline constexpr uint32_t BRH_POOL_END = BRH_IMAGE_PA;

// Physical addresses.
inline constexpr bus_addr_t BRH_UART1_PA = 0x03000000u;
inline constexpr bus_addr_t BRH_UART2_PA = 0x03100000u;
inline constexpr bus_addr_t BRH_LED_PA = 0x03200000u;
inline constexpr bus_addr_t BRH_BECC_PA = 0x04000000u;
inline constexpr bus_addr_t BRH_PCI_IO_PA = 0x0A000000u;
inline constexpr bus_addr_t BRH_PCI_CONF_PA = 0x08000000u;
inline constexpr bus_addr_t BRH_PCI_MEM1_PA = 0x0C000000u;
inline constexpr bus_addr_t BRH_PCI_MEM2_PA = 0x0E000000u;
inline constexpr uint32_t BRH_UART_HZ = 33300000;

// Their virtual addresses, in brh_devmap.
inline constexpr vaddr_t BRH_PCI_CONF_VBASE = 0xF9000000u;
inline constexpr vaddr_t BRH_PCI_MEM1_VBASE = 0xFB000000u;
inline constexpr vaddr_t BRH_PCI_MEM2_VBASE = 0xFD000000u;
inline constexpr vaddr_t BRH_UART1_VBASE = 0xFF000000u;
inline constexpr vaddr_t BRH_UART2_VBASE = 0xFF100000u;
inline constexpr vaddr_t BRH_LED_VBASE = 0xFF200000u;
inline constexpr vaddr_t BRH_PCI_IO_VBASE = 0xFF300000u;
inline constexpr vaddr_t BRH_BECC_VBASE = 0xFF400000u;

extern const struct pmap_devmap brh_devmap[];
extern struct bus_space obio_bs_tag;
extern pv_addr_t minidataclean;
extern int comcnunit;
extern int comcnspeed;
extern tcflag_t comcnmode;

[[noreturn]] void brh_start(void);

// The display.
void	brh_7seg(char c);
void	brh_7seg_snake(void);
void	brh_hardclock_hook(void);
extern int snakestate;

#endif
