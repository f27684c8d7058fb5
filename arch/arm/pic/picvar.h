#ifndef _ARM_PIC_PICVAR_H_
#define _ARM_PIC_PICVAR_H_

// The interrupt-controller framework. Controllers register with pic_add;
// drivers establish handlers on global IRQ numbers at a priority level;
// the board's IRQ dispatcher asks the root controller what is asserted and
// this layer runs the handlers, highest level first.

#include "sys/types.h"
#include "sys/evcnt.h"
#include "arch/arm/include/intr.h"

struct pic_softc;
struct intrsource;
struct trapframe;

enum : size_t {
	PIC_MAXPICS = 32,
	PIC_MAXSOURCES = 96,		// per controller
	PIC_MAXMAXSOURCES = 256,	// in all
};

struct pic_ops {
	void	(*pic_unblock_irqs)(struct pic_softc *, size_t irq_base, uint32_t mask);
	void	(*pic_block_irqs)(struct pic_softc *, size_t irq_base, uint32_t mask);
	int	(*pic_find_pending_irqs)(struct pic_softc *);
	void	(*pic_establish_irq)(struct pic_softc *, struct intrsource *);
	void	(*pic_source_name)(struct pic_softc *, int irq, char *buf, size_t len);
};

struct pic_softc {
	const struct pic_ops *pic_ops;
	struct intrsource **pic_sources;	// this controller's window of the source table
	volatile uint32_t pic_pending_irqs[PIC_MAXSOURCES / 32];
	volatile uint32_t pic_blocked_irqs[PIC_MAXSOURCES / 32];	// run, to unblock
	volatile uint32_t pic_pending_ipls;
	size_t		 pic_maxsources;
	uint8_t		 pic_id;
	int16_t		 pic_irqbase;	// global number of IRQ 0; negative: none
	char		 pic_name[16];
};

struct intrsource {
	int		(*is_func)(void *);
	void		*is_arg;	// null: the handler gets the trap frame
	struct pic_softc *is_pic;
	uint8_t		 is_type;
	uint8_t		 is_ipl;
	uint8_t		 is_irq;
	uint8_t		 is_iplidx;	// index within its level's run of pic__iplsources
	struct evcnt	 is_ev;	// group: the controller's name; name: is_source
	char		 is_source[16];
};

extern struct pic_softc *pic_list[PIC_MAXPICS];
extern volatile uint32_t pic_pending_pics;
extern volatile uint32_t pic_blocked_pics;
extern struct evcnt pic_deferral_ev;

// The board's root find-pending routine: marks what is asserted and returns
// the mask of levels it marked.
extern int (*find_pending_irqs)(void);

void	 pic_add(struct pic_softc *pic, int irqbase);
void	*pic_establish_intr(struct pic_softc *pic, int irq, int ipl, int type,
	    int (*func)(void *), void *arg);
void	 pic_disestablish_source(struct intrsource *is);
int	 pic_alloc_irq(struct pic_softc *pic);
int	 pic_handle_intr(void *arg);
uint32_t pic_mark_pending_sources(struct pic_softc *pic, size_t irq_base, uint32_t pending);
void	 pic_mark_pending(struct pic_softc *pic, int irq);
void	 pic_mark_pending_source(struct pic_softc *pic, struct intrsource *is);
uint32_t pic_find_pending_irqs_by_ipl(struct pic_softc *pic, size_t irq_base,
	    uint32_t pending, int ipl);
void	 pic_do_pending_ints(uint32_t psw, int newipl, struct trapframe *frame);
void	 pic_dispatch(struct intrsource *is, struct trapframe *frame);

// The IRQ dispatch of a board whose root controller is reached through
// find_pending_irqs: marks what is asserted and runs what is above the
// current level.
void	 pic_irq_dispatch(struct trapframe *frame);

// Installs the IRQ exception entry, which calls pic_irq_dispatch.
void	 arm_irq_init(void);

#endif
