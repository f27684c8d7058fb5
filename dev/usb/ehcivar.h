#ifndef _DEV_USB_EHCIVAR_H_
#define _DEV_USB_EHCIVAR_H_

// The EHCI controller record: the front end (a SoC or bus attachment)
// fills the first block before ehci_init; the rest is the driver's.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_mem.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/usb_task.h"
#include "sys/pmf.h"

constexpr size_t EHCI_COMPANION_MAX = 8;

// A software node around a hardware queue head.
struct ehci_qh_node {
	struct ehci_qh qh;
	struct ehci_qh_node *next;
	struct ehci_qtd_node *cur_qtd;	// first qTD last set into the overlay
	bus_addr_t phys;
	struct usb_dma dma;
	int	offset;
	int	slot;
};

struct ehci_qtd_node {
	struct ehci_qtd qtd;
	struct ehci_qtd_node *next;
	bus_addr_t phys;
	struct usb_dma dma;
	int	offset;
	struct usb_xfer *xfer;
	uint32_t len;
};

struct ehci_itd_node {
	struct ehci_itd itd;
	// Neighbours in one frame-list slot's chain; while free, the free list.
	struct ehci_itd_node *frame_next;
	struct ehci_itd_node *frame_prev;
	struct ehci_itd_node *xfer_next;
	bus_addr_t phys;
	struct usb_dma dma;
	int	offset;
	int	slot;			// the slot last linked into, kept when freed
};

// Node sizes keep every hardware record 32-byte aligned; the host's
// pointers make them larger than on the board.
constexpr size_t
ehci_node_size(size_t n)
{
	return (n + 31) & ~(size_t)31;
}
constexpr size_t EHCI_SQH_SIZE = ehci_node_size(sizeof(struct ehci_qh_node));
constexpr size_t EHCI_SQTD_SIZE = ehci_node_size(sizeof(struct ehci_qtd_node));
constexpr size_t EHCI_SQH_CHUNK = 4032 / EHCI_SQH_SIZE, EHCI_SQTD_CHUNK = 4032 / EHCI_SQTD_SIZE;
constexpr size_t EHCI_ITD_SIZE = ehci_node_size(sizeof(struct ehci_itd_node));
constexpr size_t EHCI_ITD_CHUNK = 4000 / EHCI_ITD_SIZE;

// hc_flags of a transfer on this controller.
enum : uint8_t { HCX_ABORTING = 0x1, HCX_ABORT_WAITER = 0x2 };

enum : int { EHCIF_RESCAN_ACTIVE = 0x1, EHCIF_ETTF = 0x2 };

struct ehci_controller {
	// Filled by the front end.
	device_t sc_device;
	bus_space_tag_t sc_regs_tag;
	bus_space_handle_t sc_regs_handle;
	bus_size_t sc_regs_size;
	bus_dma_tag_t sc_dmatag;
	uint32_t sc_op_offset;		// capability length: operational registers
	int	sc_usbrev;
	int	sc_companions;		// companion controllers known to the front end
	device_t sc_companion_dev[EHCI_COMPANION_MAX];
	char	sc_vendor_name[32];		// the root hub's string 1
	uint16_t sc_vendor_id;		// the root hub's idVendor
	int	sc_flags;
	void	(*sc_init_hook)(struct ehci_controller *);
	int	(*sc_port_status_hook)(struct ehci_controller *, uint32_t, int);
	device_t sc_child;		// the usb bus
	void	*sc_ih;

	// The driver's.
	struct usb_bus sc_usbbus;
	uint32_t sc_saved_cmd;
	uint32_t sc_ports_per_companion;		// ports per companion
	struct usb_dma sc_framelist_dma;
	uint32_t *sc_framelist;
	uint32_t sc_framelist_size;
	uint32_t sc_intr_rotor;		// the interrupt slot rotor
	struct ehci_qh_node *sc_intr_qh[EHCI_INTRQHS];
	struct ehci_itd_node **sc_frame_itds;
	TAILQ_HEAD(, ehci_xfer_rec) sc_active_xfers;
	kmutex_t sc_active_lock;
	struct ehci_qh_node *sc_free_qh;
	struct ehci_qtd_node *sc_free_qtd;
	struct ehci_itd_node *sc_free_itd;
	int	sc_port_count;
	uint8_t	sc_port_power;
	uint8_t	sc_root_addr;		// the root hub's address
	uint8_t	sc_root_config;		// and configuration
	struct usb_xfer *sc_root_intr_xfer;
	uint8_t	sc_port_reset_done[16];
	uint8_t	sc_abort_wait;
	uint32_t sc_intr_enable;
	struct ehci_qh_node *sc_async_qh;
	SIMPLEQ_HEAD(, usb_xfer) sc_xfer_cache;
	kmutex_t sc_doorbell_mutex;
	callout_t sc_rescan_callout;
	uint8_t	sc_deactivated;
	struct usb_dma_reserve sc_reserve;
};

struct ehci_pipe_rec {
	struct usb_pipe pipe;
	int	next_toggle;
	struct ehci_qh_node *qh;
	struct usb_dma request_dma;	// control: the SETUP packet
	uint32_t request_len;
	uint32_t length;		// interrupt and bulk: the running transfer
	uint32_t next_frame;		// isochronous
	uint32_t xfers_in_flight;
};

struct ehci_xfer_rec {
	struct usb_xfer xfer;
	struct usb_task abort_task;
	TAILQ_ENTRY(ehci_xfer_rec) active_link;
	struct ehci_qtd_node *first_qtd;
	struct ehci_qtd_node *last_qtd;
	struct ehci_itd_node *first_itd;
	struct ehci_itd_node *last_itd;
	uint32_t isoc_len;
};

int	ehci_init(struct ehci_controller *);
int	ehci_intr(void *);
int	ehci_detach(struct ehci_controller *, int);
int	ehci_activate(device_t, devact_t);
void	ehci_childdet(device_t, device_t);
bool	ehci_suspend(device_t, const pmf_qual_t *);
bool	ehci_resume(device_t, const pmf_qual_t *);
bool	ehci_shutdown(device_t, int);
int	usbctlprint(void *, const char *);

// The interrupt-tree level an interval (in frames) hangs at.
int	ehci_interval_level(int);
// Hands a root port (low or full speed device) to its companion.
void	ehci_disown(struct ehci_controller *, int, int);

#endif
