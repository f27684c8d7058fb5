#ifndef _DEV_USB_OHCIVAR_H_
#define _DEV_USB_OHCIVAR_H_

// The OHCI controller record and the software wrappers around the
// descriptors. A bus attachment fills the first block and calls
// ohci_init; the rest is the driver's.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/pmf.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_mem.h"
#include "dev/usb/usb_task.h"
#include "dev/usb/ohcireg.h"

struct ohci_soft_ed {
	struct ohci_ed ed;
	struct ohci_soft_ed *next;
	bus_addr_t physaddr;
	struct usb_dma dma;
	int	offs;
};

struct ohci_soft_td {
	struct ohci_td td;
	struct ohci_soft_td *nexttd;	// chain, and the free list
	struct ohci_soft_td *dnext;	// the done list
	bus_addr_t physaddr;
	struct usb_dma dma;
	int	offs;
	LIST_ENTRY(ohci_soft_td) hnext;
	struct usb_xfer *xfer;
	uint16_t len;
	uint16_t flags;
};
enum : uint16_t { OHCI_CALL_DONE = 0x1, OHCI_ADD_LEN = 0x2 };

struct ohci_soft_itd {
	struct ohci_itd itd;
	struct ohci_soft_itd *nextitd;
	struct ohci_soft_itd *dnext;
	bus_addr_t physaddr;
	struct usb_dma dma;
	int	offs;
	LIST_ENTRY(ohci_soft_itd) hnext;
	struct usb_xfer *xfer;
	uint16_t flags;
	uint8_t	isdone;			// kernels with assertions
};
enum : uint16_t { OHCI_ITD_ACTIVE = 0x1 };

// Slots keep every hardware record aligned; the host's pointers make them
// larger than on the board.
constexpr size_t
ohci_slot(size_t n, size_t align)
{
	return (n + align - 1) & ~(align - 1);
}
constexpr size_t OHCI_SED_SIZE = ohci_slot(sizeof(struct ohci_soft_ed), 16);
constexpr size_t OHCI_STD_SIZE = ohci_slot(sizeof(struct ohci_soft_td), 16);
constexpr size_t OHCI_SITD_SIZE = ohci_slot(sizeof(struct ohci_soft_itd), 32);
constexpr size_t OHCI_SED_CHUNK = 128, OHCI_STD_CHUNK = 128, OHCI_SITD_CHUNK = 64;

constexpr int OHCI_NO_EDS = 2 * OHCI_NO_INTRS - 1;
constexpr int OHCI_HASH_SIZE = 128;
inline constexpr int OHCI_HASH(bus_addr_t a) { return (int)((a >> 4) % OHCI_HASH_SIZE); }

struct ohci_controller {
	device_t sc_dev;
	struct usb_bus sc_bus;
	bus_space_tag_t iot;
	bus_space_handle_t ioh;
	bus_size_t sc_size;

	struct usb_dma sc_hccadma;
	struct ohci_hcca *sc_hcca;
	struct ohci_soft_ed *sc_eds[OHCI_NO_EDS];
	u_int	sc_bws[OHCI_NO_INTRS];
	uint32_t sc_eintrs;
	struct ohci_soft_ed *sc_isoc_head;
	struct ohci_soft_ed *sc_ctrl_head;
	struct ohci_soft_ed *sc_bulk_head;
	LIST_HEAD(, ohci_soft_td) sc_hash_tds[OHCI_HASH_SIZE];
	LIST_HEAD(, ohci_soft_itd) sc_hash_itds[OHCI_HASH_SIZE];
	int	sc_noport;
	uint8_t	sc_addr;
	uint8_t	sc_conf;
	int	sc_endian;		// 1: the controller reads big-endian descriptors
	int	sc_softwake;
	struct ohci_soft_ed *sc_freeeds;
	struct ohci_soft_td *sc_freetds;
	struct ohci_soft_itd *sc_freeitds;
	SIMPLEQ_HEAD(, usb_xfer) sc_free_xfers;
	struct usb_xfer *sc_intrxfer;
	char	sc_vendor[32];
	uint16_t sc_id_vendor;
	uint32_t sc_control;		// kept over a suspend, 0 when none
	uint32_t sc_intre;
	u_int	sc_overrun_cnt;
	struct timeval sc_overrun_ntc;
	callout_t sc_tmo_rhsc;
	device_t sc_child;
	char	sc_dying;
	struct usb_dma_reserve sc_dma_reserve;
};

// The per-pipe record.
struct ohci_pipe {
	struct usb_pipe pipe;
	struct ohci_soft_ed *sed;
	union {
		struct ohci_soft_td *td;
		struct ohci_soft_itd *itd;
	} tail;
	union {
		struct {
			struct usb_dma reqdma;
		} ctl;
		struct {
			int	nslots;
			int	pos;
		} intr;
		struct {
			uint32_t length;
			int	isread;
		} bulk;
		struct {
			u_int	next;
			u_int	inuse;
		} iso;
	} u;
};

// The transfer record: the stack's, with the abort task.
struct ohci_xfer {
	struct usb_xfer xfer;
	struct usb_task abort_task;
	char	mark;			// kernels with assertions: 'U' handed out, 'F' freed
};

// hc_flags of a transfer.
enum : uint8_t { OHCI_XFER_ABORTING = 0x1, OHCI_XFER_ABORTWAIT = 0x2 };

int	ohci_init(struct ohci_controller *);
int	ohci_intr(void *);
int	ohci_detach(struct ohci_controller *, int);
int	ohci_activate(device_t, devact_t);
void	ohci_childdet(device_t, device_t);
bool	ohci_suspend(device_t, const pmf_qual_t *);
bool	ohci_resume(device_t, const pmf_qual_t *);
bool	ohci_shutdown(device_t, int);

// What an on-chip attachment knows of its unit: the window, the DMA tag,
// the root hub's vendor string and how the SoC establishes the interrupt.
struct ohci_soc_args {
	bus_space_tag_t iot;
	bus_addr_t addr;
	bus_size_t size;
	bus_dma_tag_t dmat;
	int	irq;
	const char *vendor;
	void	*(*establish)(int irq, struct ohci_controller *);
};
// Maps the window, quiets the controller, establishes the interrupt,
// starts the core and attaches the bus; the interrupt cookie.
void	*ohci_attach_soc(struct ohci_controller *, device_t, const struct ohci_soc_args *);

// For tests: the pools and the tree.
struct ohci_soft_td *ohci_alloc_std(struct ohci_controller *);
void	ohci_free_std(struct ohci_controller *, struct ohci_soft_td *);
struct ohci_soft_ed *ohci_alloc_sed(struct ohci_controller *);
void	ohci_free_sed(struct ohci_controller *, struct ohci_soft_ed *);
struct ohci_soft_itd *ohci_alloc_sitd(struct ohci_controller *);
void	ohci_free_sitd(struct ohci_controller *, struct ohci_soft_itd *);
int	ohci_free_count_std(const struct ohci_controller *);
void	ohci_softintr(void *);
// The bytes a retired TD moved, at most its length.
uint32_t ohci_td_moved(const struct ohci_controller *, const struct ohci_soft_td *);
// The tree ED an interval lands on and the 1 ms slots it takes.
int	ohci_intr_slots(int ival, int *nslots);

// Debugging dumps: the registers (when ohcidebug is set), a TD, a chain
// of TDs, an isochronous TD and an ED, on the console.
extern int ohcidebug;
void	ohci_dumpregs(struct ohci_controller *);
void	ohci_dump_td(struct ohci_controller *, struct ohci_soft_td *);
void	ohci_dump_tds(struct ohci_controller *, struct ohci_soft_td *);
void	ohci_dump_itd(struct ohci_controller *, struct ohci_soft_itd *);
void	ohci_dump_ed(struct ohci_controller *, struct ohci_soft_ed *);

#endif
