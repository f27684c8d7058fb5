#ifndef _ARM_XSCALE_PXA2X0_INTR_H_
#define _ARM_XSCALE_PXA2X0_INTR_H_

// The PXA2x0 interrupt controller and the priority levels over it: each
// level has a mask of the sources it lets through, and every level change
// writes that mask into the controller, so a source below the current
// level stays pending in the hardware until a lowering unmasks it. One
// handler per source; ci_cpl holds the level (the mask model of
// "machine/intr.h").

#include "sys/types.h"
#include "arch/arm/include/intr.h"

enum : int {
	PXA2X0_NIRQ = 32,
	// The lowest source a PXA250 has.
	PXA2X0_IRQ_MIN = 7,
	PXA2X0_INT_GPIO0 = 8,
	PXA2X0_INT_GPIO1 = 9,
	PXA2X0_INT_BTUART = 21,
	PXA2X0_INT_FFUART = 22,
	PXA2X0_INT_DMA = 25,
	PXA2X0_INT_OST0 = 26,
	PXA2X0_INT_OST1 = 27,
};

// Controller registers.
enum : uint32_t {
	PXA2X0_INTCTL_BASE = 0x40D00000u,
	PXA2X0_INTCTL_SIZE = 0x20,
	PXA2X0_ICIP = 0x00,
	PXA2X0_ICMR = 0x04,
	PXA2X0_ICCR = 0x14,
};

struct pxa2x0_intr_handler {
	int	(*func)(void *);
	void	*arg;
};

extern vaddr_t pxaic_base;
extern struct pxa2x0_intr_handler handler[PXA2X0_NIRQ];
extern int extirq_level[PXA2X0_NIRQ];
extern uint32_t pxa2x0_imask[NIPL];
extern uint32_t intr_mask;
extern int pxaintc_attached;

struct trapframe;
struct device;
struct cfdata;

void	pxa2x0_intr_bootstrap(vaddr_t addr);
int	pxaintc_match(struct device *parent, struct cfdata *cf, void *aux);
void	pxaintc_attach(struct device *parent, struct device *self, void *aux);
void	*pxa2x0_intr_establish(int irqno, int level, int (*func)(void *), void *arg);
void	pxa2x0_intr_disestablish(void *cookie);
void	*sa11x0_intr_establish(void *ic, int irq, int type, int level, int (*func)(void *),
	    void *arg);
void	pxa2x0_irq_handler(struct trapframe *frame);
void	pxa2x0_update_intr_masks(int irqno, int level);
void	pxa2x0_splx(int level);
int	stray_interrupt(void *cookie);

#endif
