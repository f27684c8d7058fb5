#ifndef _ARM_MARVELL_MVSOCVAR_H_
#define _ARM_MARVELL_MVSOCVAR_H_

// The Marvell SoC bus: identification, address-decode windows, register
// access and the clocks, for the board code and the SoC's drivers.

#include "sys/types.h"
#include "sys/bus.h"
#include "dev/marvell/marvellvar.h"
#include "dev/clock_subr.h"

struct device;
struct pic_softc;

// SoC models (the PCI Express device id).
enum : uint16_t {
	MARVELL_ORION_1_88F1181 = 0x1181,
	MARVELL_ORION_2_88F1281 = 0x1281,
	MARVELL_ORION_1_88F5082 = 0x5082,
	MARVELL_ORION_1_88F5180N = 0x5180,
	MARVELL_ORION_1_88F5181 = 0x5181,
	MARVELL_ORION_1_88F5182 = 0x5182,
	MARVELL_ORION_2_88F5281 = 0x5281,
	MARVELL_ORION_1_88F6082 = 0x6082,
	MARVELL_ORION_1_88F6183 = 0x6183,
	MARVELL_ORION_1_88W8660 = 0x8660,
	MARVELL_KIRKWOOD_88F6180 = 0x6180,
	MARVELL_KIRKWOOD_88F6192 = 0x6192,
	MARVELL_KIRKWOOD_88F6281 = 0x6281,
};

// Window tags of mvsoc_target: the vendor's (marvellvar.h), then Orion's.
enum : int {
	ORION_TAG_PEX0_MEM = 5,
	ORION_TAG_PEX0_IO = 6,
	ORION_TAG_PEX1_MEM = 7,
	ORION_TAG_PEX1_IO = 8,
	ORION_TAG_PCI_MEM = 9,
	ORION_TAG_PCI_IO = 10,
	ORION_TAG_DEVICE_CS0 = 11,
	ORION_TAG_DEVICE_CS1 = 12,
	ORION_TAG_DEVICE_CS2 = 13,
	ORION_TAG_DEVICE_BOOTCS = 14,
	ORION_TAG_FLASH_CS = 15,
	ORION_TAG_CRYPT = 16,
};

// One row of the peripheral table.
struct mvsoc_periph {
	uint16_t	 model;
	const char	*name;
	int		 unit;
	bus_size_t	 offset;
	int		 irq;
	uint32_t	 clkpwr_bit;
};

// One row of the identification table.
struct mvsoc_name {
	uint16_t	 model;
	uint8_t		 rev;
	const char	*modelstr;
	const char	*revstr;	// null: none
	const char	*typestr;
};

extern vaddr_t regbase;
extern vaddr_t dsc_base, mlmb_base, pex_base;
extern int nwindow, nremap;
extern int mvTclk, mvPclk, mvSysclk;
extern void (*mvsoc_intr_init)(void);
extern struct bus_space mvsoc_bs_tag;

extern const struct mvsoc_name mvsoc_nametbl[];
extern const size_t mvsoc_nnametbl;
extern const struct mvsoc_periph mvsoc_periphs[];
extern const size_t mvsoc_nperiphs;

// The Mbus bridge's registers (interrupt controllers, windows, timers).
inline uint32_t
mvsoc_mlmb_read(bus_size_t off)
{
	return bus_space_read_4(&mvsoc_bs_tag, mlmb_base, off);
}

inline void
mvsoc_mlmb_write(bus_size_t off, uint32_t v)
{
	bus_space_write_4(&mvsoc_bs_tag, mlmb_base, off, v);
}

// A unit's match on the SoC bus: its name, an offset given; the unit's
// window of size bytes set. 1 when it matches, else 0.
int	 mvsoc_match_unit(const char *cf_name, struct mvsoc_attach_args *mva, bus_size_t size);

void	 mvsoc_bootstrap(bus_addr_t iobase);
// The board's device-registration hook for the SoC's units: their clock
// rates and interrupt numbers as properties.
void	 marvell_device_register(struct device *dev, void *aux);
uint16_t mvsoc_model(void);
uint8_t	 mvsoc_rev(void);
int	 mvsoc_target(int tag, uint32_t *target, uint32_t *attr, uint32_t *base,
	    uint32_t *size);

// The identification row of a model and revision, or null.
const struct mvsoc_name *mvsoc_lookup_name(uint16_t model, uint8_t rev);
// The bus's two attachment lines: ": Marvell ..." and the clock line.
int	 mvsoc_idstr(char *buf, size_t len, const struct mvsoc_name *nm);
int	 mvsoc_clkstr(char *buf, size_t len, const char *xname);
// The rest of the bus's attachment once its registers are mapped: prints
// the two lines, starts the interrupt controllers and hands every
// peripheral of the model to found().
void	 mvsoc_attach_common(const char *xname, bus_space_tag_t iot,
	    bus_space_handle_t ioh, bus_addr_t addr, bus_dma_tag_t dmat,
	    void (*found)(void *, struct mvsoc_attach_args *), void *arg);

// Orion interrupt controllers and clocks.
void	 orion_intr_bootstrap(void);
void	 orion_intr_init(void);
int	 orion_find_pending_irqs(void);
void	 orion_getclks(bus_addr_t iobase);
void	*mvsoc_bridge_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
struct trapframe;
void	 mvsoc_irq_handler(struct trapframe *frame);
extern struct pic_softc orion_pic, mvsoc_bridge_pic;

// Kirkwood interrupt controller and clocks.
bool	 kirkwood_model(uint16_t model);
void	 kirkwood_intr_bootstrap(void);
void	 kirkwood_intr_init(void);
int	 kirkwood_find_pending_irqs(void);
void	 kirkwood_getclks(bus_addr_t iobase);
struct intrsource;
void	 kirkwood_pic_unblock_irqs(struct pic_softc *pic, size_t irqbase, uint32_t mask);
void	 kirkwood_pic_block_irqs(struct pic_softc *pic, size_t irqbase, uint32_t mask);
void	 kirkwood_pic_establish_irq(struct pic_softc *pic, struct intrsource *is);
void	 kirkwood_pic_source_name(struct pic_softc *pic, int irq, char *buf, size_t len);
extern struct pic_softc kirkwood_pic;

// The SoC's real-time clock (mvsocrtc): its record and calendar routines.
struct mvsocrtc_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct todr_chip_handle sc_todr;
};
int	 mvsocrtc_todr_gettime(struct todr_chip_handle *ch, struct clock_ymdhms *dt);
int	 mvsocrtc_todr_settime(struct todr_chip_handle *ch, struct clock_ymdhms *dt);

#endif
