#ifndef _ARM_S3C2XX0_S3C2800VAR_H_
#define _ARM_S3C2XX0_S3C2800VAR_H_

// The Samsung S3C2800: its interrupt controller on the shared priority
// framework, its clocks and soft reset, the system clock on its timers 0
// and 1, and its UARTs' table.

#include "sys/types.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

struct trapframe;

extern const uint8_t s3c2800_ist[7];
void	s3c2800_intr_init(struct s3c2xx0_softc *sc);
void	*s3c2800_intr_establish(int irq, int level, int type, int (*func)(void *),
	    void *cookie);
void	s3c2800_irq_handler(struct trapframe *frame);
// Sources turned off and on through global_intr_mask (the controller has
// no sub-source mask).
void	s3c2800_intr_disable(uint32_t bits);
void	s3c2800_intr_enable(uint32_t bits);

// FCLK, HCLK and PCLK in Hz from the clock block at clkman (any may be
// null), and into the soft state.
void	s3c2800_clock_freq2(vaddr_t clkman, int *fclk, int *hclk, int *pclk);
void	s3c2800_clock_freq(struct s3c2xx0_softc *sc);
// The chip's software reset; runs with the MMU off.
void	s3c2800_softreset(void);

// The system clock: timer 0 the tick and the time counter's base, timer
// 1 the statistics clock.
extern uint32_t timer0_reload_value;
extern uint32_t timer0_prescaler;
extern uint32_t timer0_mseccount;
extern volatile uint32_t s3c2800_base;
struct timecounter;
u_int	s3c2800_get_timecount(struct timecounter *tc);
// The smallest divisor from 2 up that brings base / rate within the
// 16-bit counter; the counts of one period at that divisor into *tc.
uint32_t s3c2800_divisor(uint32_t base, int rate, uint32_t *tc);

struct sscom_uart_info;
extern const struct sscom_uart_info s3c2800_uart_config[2];

// The PCI host bridge sspci: its soft state extends the SoC bus's. The
// PCI handlers share the bridge's one line; they run in a soft
// interrupt, newest first, with the line off until all have run.
#include "sys/bus.h"
#include "dev/pci/pcivar.h"

struct sspci_irq_handler {
	int			(*func)(void *);
	void			*arg;
	int			level;
	struct sspci_irq_handler *next;
};

struct sspci_softc {
	struct s3c2xx0_softc	sc_sx;
	bus_space_handle_t	sc_reg_ioh;	// control registers
	bus_space_handle_t	sc_conf0_ioh;	// configuration window
	struct sspci_irq_handler *sc_irq_handlers;	// at IPL_HIGH, IRQs off
	void			*sc_softinterrupt;
	uint32_t		sc_pciinten;	// shadow of the interrupt enable
	struct pci_chipset_tag	sc_pci_chipset;
};

extern struct bus_space sspci_io_tag;
extern struct bus_space sspci_mem_tag;
extern const char *const pci_abnormal_error_name[6];
pcireg_t s3c2800_pci_conf_read(void *v, pci_tag tag, int reg);
void	s3c2800_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val);
void	*s3c2800_pci_intr_establish(void *v, pci_intr_handle ih, int level,
	    int (*func)(void *), void *arg);
void	s3c2800_pci_intr_disestablish(void *v, void *cookie);
int	sspci_intr(void *v);
void	sspci_softintr(void *v);

#endif
