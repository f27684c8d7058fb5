#ifndef _DEV_ISA_ISAVAR_H_
#define _DEV_ISA_ISAVAR_H_

// The ISA bus: what a bus attachment hands the bus, what the bus hands
// each device it configures (resource arrays the probe may change), the
// table's locators, and the machine's part (isa_machdep).

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/queue.h"
#include "sys/device.h"

typedef struct isa_chipset *isa_chipset_tag_t;

struct isabus_attach_args {
	const char	*iba_busname;
	bus_space_tag_t	 iba_iot;
	bus_space_tag_t	 iba_memt;
	bus_dma_tag_t	 iba_dmat;
	isa_chipset_tag_t iba_ic;
};

struct isa_io { int ir_addr, ir_size; };
struct isa_iomem { int ir_addr, ir_size; };
struct isa_irq { int ir_irq; };
struct isa_drq { int ir_drq; };

enum { ISA_NIO = 8, ISA_NIOMEM = 4, ISA_NIRQ = 2, ISA_NDRQ = 2 };

struct isa_attach_args {
	bus_space_tag_t	 ia_iot;
	bus_space_tag_t	 ia_memt;
	bus_dma_tag_t	 ia_dmat;
	isa_chipset_tag_t ia_ic;
	const char	*ia_pnpname;
	const char	*ia_pnpcompatnames;	// NUL-separated, empty-terminated
	struct isa_io	 ia_io[ISA_NIO];
	int		 ia_nio;
	struct isa_iomem ia_iomem[ISA_NIOMEM];
	int		 ia_niomem;
	struct isa_irq	 ia_irq[ISA_NIRQ];
	int		 ia_nirq;
	struct isa_drq	 ia_drq[ISA_NDRQ];
	int		 ia_ndrq;
	void		*ia_aux;
};

// The table's locators on "isa", in this order.
enum {
	ISACF_PORT = 0, ISACF_SIZE, ISACF_IOMEM, ISACF_IOSIZ, ISACF_IRQ, ISACF_DRQ, ISACF_DRQ2,
	ISACF_NLOCS,
};
inline constexpr int ISA_UNKNOWN_PORT = -1;
inline constexpr int ISA_UNKNOWN_IRQ = -1;
inline constexpr int ISA_UNKNOWN_DRQ = -1;

// A directly configured device, as firmware would list it (none here).
struct isa_knowndev {
	TAILQ_ENTRY(isa_knowndev) ik_list;
	const char	*ik_pnpname;
	char		*ik_pnpcompatnames;
	struct isa_io	*ik_io;
	int		 ik_nio;
	struct isa_iomem *ik_iomem;
	int		 ik_niomem;
	struct isa_irq	*ik_irq;
	int		 ik_nirq;
	struct isa_drq	*ik_drq;
	int		 ik_ndrq;
	device_t	 ik_claimer;
};

struct isa_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot, sc_memt;
	bus_dma_tag_t	 sc_dmat;
	isa_chipset_tag_t sc_ic;
	TAILQ_HEAD(, isa_knowndev) sc_knowndevs;
	int		 sc_dynamicdevs;
};

int	isabusprint(void *aux, const char *pnp);
int	isaprint(void *aux, const char *pnp);
// Whether the arguments agree with the locators (-1: any).
bool	checkattachargs(const struct isa_attach_args *ia, const int *loc);
// The table's entries for one wildcard search, as isarescan makes them.
int	isarescan(device_t self, const char *ifattr, const int *locators);
int	isa_get_slotcount(void);
void	isa_set_slotcount(int n);

// The machine's part.
void	isa_attach_hook(device_t parent, device_t self, struct isabus_attach_args *iba);
void	isa_detach_hook(isa_chipset_tag_t ic, device_t self);
int	isa_intr_alloc(isa_chipset_tag_t ic, int mask, int type, int *irq);
void	*isa_intr_establish(isa_chipset_tag_t ic, int irq, int type, int level,
	    int (*func)(void *), void *arg);
void	isa_intr_disestablish(isa_chipset_tag_t ic, void *cookie);
const char *isa_intr_typename(int type);

#endif
