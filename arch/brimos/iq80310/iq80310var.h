#ifndef _BRIMOS_IQ80310_IQ80310VAR_H_
#define _BRIMOS_IQ80310_IQ80310VAR_H_

// The IQ80310-family boards (the IQ80310 and the TEAMASA_NPWR): the
// i80200 core beside the i80312, board logic with the UARTs, the
// interrupt status and mask, the display and a 33 MHz counter in the
// 1 MiB at 0xFE800000. The two boards' differences are one record.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"
#include "arch/brimos/iopobio/iop_7seg.h"

inline constexpr uint32_t IQ80310_SDRAM_BASE = 0xA0000000u;
inline constexpr uint32_t IQ80310_IMAGE_PA = 0xA0200000u;
inline constexpr uint32_t IQ80310_STARTUP_L1 = 0xA0004000u;
inline constexpr uint32_t IQ80310_POOL_START = 0xA0009000u;
inline constexpr uint32_t IQ80310_POOL_END = IQ80310_IMAGE_PA;

// Board logic, mapped one to one.
inline constexpr bus_addr_t IQ80310_OBIO_BASE = 0xFE800000u;
inline constexpr bus_size_t IQ80310_OBIO_SIZE = 0x100000u;
inline constexpr bus_addr_t IQ80310_UART1 = 0xFE800000u;
inline constexpr bus_addr_t IQ80310_UART2 = 0xFE810000u;
inline constexpr uint32_t IQ80310_UART_HZ = 1843200;
inline constexpr bus_addr_t IQ80310_XINT3_STATUS = 0xFE820000u;
inline constexpr bus_addr_t IQ80310_7SEG_MSB = 0xFE840000u;
inline constexpr bus_addr_t IQ80310_7SEG_LSB = 0xFE850000u;
// The IQ80310's three more sources, bits 0-2 (a read of the low digit).
inline constexpr bus_addr_t IQ80310_XINT0_STATUS = 0xFE850000u;
inline constexpr bus_addr_t IQ80310_XINT3_MASK = 0xFE860000u;
// The counter's bytes and its control.
inline constexpr bus_addr_t IQ80310_TIMER_LA0 = 0xFE880000u;
inline constexpr bus_addr_t IQ80310_TIMER_LA1 = 0xFE890000u;
inline constexpr bus_addr_t IQ80310_TIMER_LA2 = 0xFE8A0000u;
inline constexpr bus_addr_t IQ80310_TIMER_LA3 = 0xFE8B0000u;
inline constexpr bus_addr_t IQ80310_TIMER_CTL = 0xFE8C0000u;
inline constexpr uint8_t TIMER_CTL_ENABLE = 0x01;
inline constexpr uint8_t TIMER_CTL_INTR = 0x02;
inline constexpr uint32_t IQ80310_COUNTER_HZ = 33000000;

// Board interrupt numbers.
enum : int {
	IQ80310_NIRQ = 8,
	XINT3_IRQ_TIMER = 0,
	XINT3_IRQ_ETHERNET = 1,
	XINT3_IRQ_UART1 = 2,
	XINT3_IRQ_UART2 = 3,
	XINT3_IRQ_PCI = 4,
	XINT0_IRQ_0 = 5,
};

struct pci_attach_record;

// What differs between the two boards.
struct iq80310_board {
	const char *name;
	uint32_t sources;	// the board sources the masks cover
	uint32_t counter_mask;	// the widest preload
	bool snake;		// the clock moves the display's snake
	int	(*pci_intr_map)(const struct pci_attach_record *pa, int *ihp);
};
extern const struct iq80310_board iq80310_board;
int	iq80310_pci_intr_map_npwr(const struct pci_attach_record *pa, int *ihp);
int	iq80310_pci_intr_map_iq(const struct pci_attach_record *pa, int *ihp);

void	iq80310_mmu_init(void);
[[noreturn]] void iq80310_start(void);
void	iq80310_size_memory(void);
void	iq80310_alloc_tables(void);

extern const struct pmap_devmap iq80310_devmap[];
extern pv_addr_t minidataclean;
extern int comcnunit;
extern int comcnspeed;
extern tcflag_t comcnmode;
extern bus_addr_t comcnaddrs[];

// The display.
extern const struct iop_7seg iq80310_display;
inline void
iq80310_7seg(char a, char b)
{
	iop_7seg_show(&iq80310_display, a, b);
}
inline void
iq80310_7seg_snake(void)
{
	iop_7seg_snake(&iq80310_display);
}
extern int snakestate;

// The board interrupts: ci_cpl holds the set of blocked sources.
struct trapframe;
extern uint32_t iq80310_imask[];
extern uint32_t iq80310_ipending;
extern uint32_t iq80310_intr_enabled;
void	iq80310_intr_init(void);
void	iq80310_intr_evcnt_attach(void);
void	*iq80310_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	iq80310_intr_disestablish(void *cookie);
void	iq80310_intr_dispatch(struct trapframe *frame);
void	iq80310_splx(int mask);

// The timer.
extern uint32_t counts_per_hz;
extern uint32_t iq80310_base;
extern unsigned int snakefreq;
void	iq80310_calibrate_delay(void);
uint32_t iq80310_counter_read(void);
int	clockhandler(void *frame);

struct pci_chipset_tag;
void	iq80310_pci_init(struct pci_chipset_tag *pc, void *cookie);

#endif
