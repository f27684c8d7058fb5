#ifndef _BRIMOS_VOZAVEZ_VOZAVEZVAR_H_
#define _BRIMOS_VOZAVEZ_VOZAVEZVAR_H_

// The Vozavez computer modules (PXA255, PXA27x): the memory map, the
// start-up's data, what initarm leaves for the rest of the kernel, and the
// expansion boards' pin set-up and bus.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/arm32_boot.h"

inline constexpr uint32_t VOZAVEZ_SDRAM_BASE = 0xA0000000u;
inline constexpr uint32_t VOZAVEZ_IMAGE_PA = 0xA0200000u;
// The start-up table, and the floor of the boot allocations below the
// image.
inline constexpr uint32_t VOZAVEZ_STARTUP_L1 = 0xA0000000u;
inline constexpr uint32_t VOZAVEZ_POOL_START = 0xA0009000u;
inline constexpr uint32_t VOZAVEZ_RAM_DEFAULT = 0x04000000u;

// The core generation in the main ID register.
inline constexpr uint32_t CPU_GEN_MASK = 0xE000;
inline constexpr uint32_t CPU_GEN_PXA25X = 0x2000;
inline constexpr uint32_t CPU_GEN_PXA27X = 0x4000;

inline constexpr vaddr_t VOZAVEZ_INTCTL_VBASE = 0xFD000000u;
inline constexpr vaddr_t VOZAVEZ_CLKMAN_VBASE = 0xFD100000u;
inline constexpr vaddr_t VOZAVEZ_GPIO_VBASE = 0xFD200000u;
inline constexpr vaddr_t VOZAVEZ_FFUART_VBASE = 0xFD300000u;
inline constexpr vaddr_t VOZAVEZ_STUART_VBASE = 0xFD400000u;
inline constexpr vaddr_t VOZAVEZ_BTUART_VBASE = 0xFD500000u;
inline constexpr vaddr_t VOZAVEZ_HWUART_VBASE = 0xFD600000u;
inline constexpr vaddr_t VOZAVEZ_LCDC_VBASE = 0xFD700000u;
inline constexpr bus_addr_t VOZAVEZ_FFUART_BASE = 0x40100000u;
inline constexpr uint32_t VOZAVEZ_UART_HZ = 14745600;

// The start-up's data: the loader's four argument words, the SDRAM size.
extern uint32_t u_boot_args[4];
extern uint32_t ram_size;
extern const struct mmu_init_entry mmu_init_table[];
extern const struct pmap_devmap vozavez_devmap[];

extern char console[16];
extern char bootargs[255];
extern int comcnspeed;
extern tcflag_t comcnmode;
extern uint32_t system_serial_high, system_serial_low;
extern pv_addr_t minidataclean;

// The CPU's generation, from the main ID register.
uint32_t vozavez_cpu_gen(void);

// The start code, on its own for tests: the SDRAM probe ends where the
// memory wraps, and returns the size.
uint32_t vozavez_probe_sdram(void);
[[noreturn]] void vozavez_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);

// initarm's steps on their own for tests.
void	vozavez_read_args(void);
void	vozavez_read_serial(void);
void	vozavez_device_register(device_t, void *);

// The expansion boards' pins and the board table (gxio.cc).
void	gxio_config_pin(void);
void	gxio_config_expansion(char *name);
// The station address of the unit'th attached chip of a driver.
void	gxio_station_address(int unit, uint8_t enaddr[6]);
struct gxio_attach_args;
// A chip driver's match on the expansion bus (see gxio.cc).
int	gxio_match_window(struct gxio_attach_args *, bus_size_t size, int units, int max,
	    bool (*probe)(bus_space_tag_t, bus_space_handle_t));

// The expansion board's PC Card sockets: valid, card-detect pin, ready
// pin; and the cards' reset pin.
struct gxpcic_slot {
	int	valid;
	int	cd;
	int	prdy;
};
extern struct gxpcic_slot gxpcic_slot_irqs[2];
extern int gxpcic_gpio_reset;

struct gxio_softc {
	device_t	sc_dev;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;
};

struct gxio_attach_args {
	struct gxio_softc *gxa_sc;
	bus_space_tag_t	gxa_iot;
	bus_addr_t	gxa_addr;
	int		gxa_gpirq;
};

#endif
