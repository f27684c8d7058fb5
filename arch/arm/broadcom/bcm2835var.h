#ifndef _ARM_BROADCOM_BCM2835VAR_H_
#define _ARM_BROADCOM_BCM2835VAR_H_

// The BCM2835's SoC bus, its bus-space and bus-DMA tags, the mailbox
// exchange and the GPIO function select.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"

extern struct bus_space bcm2835_bs_tag;
extern struct arm32_bus_dma_tag bcm2835_bus_dma_tag;

// What the SoC bus hands each child.
struct amba_attach_args {
	const char	*aaa_name;
	bus_space_tag_t	 aaa_iot;
	bus_addr_t	 aaa_addr;
	bus_size_t	 aaa_size;
	int		 aaa_intr;
	bus_dma_tag_t	 aaa_dmat;
};

struct ambadev_locators {
	const char	*ad_name;
	bus_addr_t	 ad_addr;
	bus_size_t	 ad_size;
	int		 ad_intr;
};
extern const struct ambadev_locators bcm2835_ambadev_locs[];

int	bcm2835_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	bcm2835_bs_unmap(void *, bus_space_handle_t, bus_size_t);
paddr_t	bcm2835_bs_mmap(void *, bus_addr_t, off_t, int, int);

// Routes a pin to one of its eight functions (4 is the first alternate).
enum { BCM2835_GPIO_IN = 0, BCM2835_GPIO_OUT = 1, BCM2835_GPIO_ALT0 = 4 };
void	bcm2835gpio_function_select(u_int pin, u_int func);

// The mailbox, by register before the device attaches and through the
// attached device after.
void	bcm2835_mbox_read(bus_space_tag_t, bus_space_handle_t, uint8_t chan, uint32_t *data);
void	bcm2835_mbox_write(bus_space_tag_t, bus_space_handle_t, uint8_t chan, uint32_t data);
void	bcmmbox_read(uint8_t chan, uint32_t *data);
void	bcmmbox_write(uint8_t chan, uint32_t data);
int	bcmmbox_request(uint8_t chan, void *buf, size_t buflen, uint32_t *res);

// The interrupt controller's dispatcher, the IRQ entry's.
struct trapframe;
void	bcm2835_irq_handler(struct trapframe *frame);

// The board's reset (the power manager's watchdog).
[[noreturn]] void bcm2835_system_reset(void);

#endif
