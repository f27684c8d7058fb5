#ifndef _DEV_USB_USBDIVAR_H_
#define _DEV_USB_USBDIVAR_H_

// The shared records of the USB stack and the contract between the core
// and a host controller: the bus, device, interface, endpoint, pipe and
// transfer records and the two method tables. Everything interrupts can
// touch here is guarded by splsoftnet; there are no locks.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/device.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usb_mem.h"

struct usb_bus_methods {
	usb_status (*open_pipe)(struct usb_pipe *);
	void	(*soft_intr)(void *);
	void	(*do_poll)(struct usb_bus *);
	usb_status (*allocm)(struct usb_bus *, struct usb_dma *, uint32_t);
	void	(*freem)(struct usb_bus *, struct usb_dma *);
	struct usb_xfer *(*allocx)(struct usb_bus *);
	void	(*freex)(struct usb_bus *, struct usb_xfer *);
};

struct usb_pipe_methods {
	usb_status (*transfer)(struct usb_xfer *);
	usb_status (*start)(struct usb_xfer *);
	void	(*abort)(struct usb_xfer *);
	void	(*close)(struct usb_pipe *);
	void	(*cleartoggle)(struct usb_pipe *);
	void	(*done)(struct usb_xfer *);
};

struct usb_port {
	uint16_t status;		// wPortStatus
	uint16_t change;		// wPortChange
	uint16_t power;			// mA
	uint8_t	number;			// from 1; 0 for the root port
	uint8_t	restart_count;
	uint8_t	reattach;
	struct usb_device *device;
	struct usb_device *parent;	// null for the root port
};

struct usb_hub {
	usb_status (*explore)(struct usb_device *);
	void	*hubsoftc;
	struct usb_hub_descriptor hubdesc;
	struct usb_port ports[1];	// bNbrPorts of them
};

struct usb_bus {
	void	*hc_softc;
	const struct usb_bus_methods *methods;
	uint32_t pipe_rec_size;
	struct usb_device *root_hub;
	struct usb_device *devices[USB_MAX_DEVICES];
	uint8_t	explore_wanted;
	uint8_t	poll_depth;
	device_t bus_device;
	uint32_t xfers_done[4];
	int	hc_intr_depth;
	uint32_t hc_intr_count;
	int	revision;
	void	*soft_handle;
	bus_dma_tag_t dma_tag;
};

enum : int {
	USBREV_UNKNOWN = 0, USBREV_PRE_1_0 = 1, USBREV_1_0 = 2, USBREV_1_1 = 3, USBREV_2_0 = 4,
};
extern const char *const usbrev_str[5];

struct usb_endpoint {
	struct usb_endpoint_descriptor *desc;
	int	open_count;
	int	toggle;
};

struct usb_interface {
	struct usb_device *device;
	struct usb_interface_descriptor *desc;
	int	index;
	int	alt_index;
	struct usb_endpoint *endpoints;
	LIST_HEAD(, usb_pipe) pipes;
};

struct usb_device {
	struct usb_bus *bus;
	struct usb_pipe *default_pipe;
	uint8_t	address;
	uint8_t	config_value;
	uint8_t	depth;
	uint8_t	speed;
	uint8_t	self_powered;
	uint16_t power_ma;
	uint16_t lang_id;
	uint32_t cookie;
	struct usb_port *power_port;
	struct usb_device *parent_hub;
	struct usb_port *hs_port;
	struct usb_endpoint default_ep;
	struct usb_endpoint_descriptor default_ep_desc;
	struct usb_interface *interfaces;
	struct usb_device_descriptor device_desc;
	struct usb_config_descriptor *config_desc;
	const uint32_t *quirks;
	struct usb_hub *hub;
	int	n_subdevs;
	device_t *subdevs;
	int	nifaces_claimed;
};

struct usb_pipe {
	struct usb_interface *interface;
	struct usb_device *device;
	struct usb_endpoint *endpoint;
	int	ref_count;
	uint8_t	running;
	uint8_t	aborting;
	SIMPLEQ_HEAD(, usb_xfer) queue;
	LIST_ENTRY(usb_pipe) iface_link;
	struct usb_xfer *repeat_xfer;
	uint8_t	repeat;
	int	interval;
	const struct usb_pipe_methods *methods;
};

enum : uint8_t { RQ_REQUEST = 0x01, RQ_AUTO_BUF = 0x10, RQ_DRIVER_BUF = 0x20 };
enum : uint8_t { USB_XFER_BUSY = 0x55, USB_XFER_QUEUED = 0x9e };

struct usb_xfer {
	struct usb_pipe *pipe;
	void	*priv;
	void	*buffer;
	uint32_t length;
	uint32_t actlen;
	uint16_t flags;
	uint32_t timeout;
	usb_status status;
	usbd_callback callback;
	volatile uint8_t done;
	// Handed out (USB_XFER_BUSY) or on its pipe's queue (USB_XFER_QUEUED);
	// checked only under DIAGNOSTIC.
	uint8_t	qstate;
	struct usb_device_request request;
	uint16_t *frame_lengths;
	int	nframes;
	struct usb_device *device;
	struct usb_dma dma;
	uint8_t	rq_flags;
	SIMPLEQ_ENTRY(usb_xfer) next;
	void	*hc_priv;
	uint8_t	hc_flags;
	callout_t timeout_callout;
};

// Direction of a transfer: the request's for a control transfer, else the
// endpoint's.
inline bool
usbd_xfer_isread(const struct usb_xfer *xfer)
{
	if (xfer->rq_flags & RQ_REQUEST)
		return (xfer->request.bmRequestType & UT_READ) != 0;
	return (xfer->pipe->endpoint->desc->bEndpointAddress & UE_DIR_IN) != 0;
}

usb_status usb_insert_transfer(struct usb_xfer *);
void	usb_unqueue_transfer(struct usb_xfer *);
void	usb_transfer_complete(struct usb_xfer *);
void	usb_schedsoftintr(struct usb_bus *);
void	usb_delay_ms(struct usb_bus *, unsigned int);
usb_status usbd_setup_pipe(struct usb_device *, struct usb_interface *, struct usb_endpoint *,
    int, struct usb_pipe **);
void	usbd_kill_pipe(struct usb_pipe *);
usb_status usbd_ar_pipe(struct usb_pipe *);
void	usbd_start_next(struct usb_pipe *);

// The stack's debug level: above 0 its queue and pipe paths say more on
// the console. 0 at start; a debugger or a test raises it.
extern int usbdebug;

// Console dumps of the stack's records for debugging (usb_dump.cc); each
// prints only its first line for a null record.
void	usbd_dump_iface(struct usb_interface *);
void	usbd_dump_device(struct usb_device *);
void	usbd_dump_endpoint(struct usb_endpoint *);
void	usbd_dump_queue(struct usb_pipe *);
void	usbd_dump_pipe(struct usb_pipe *);

// Enumeration (usb_subr.cc).
usb_status usbd_new_device(device_t, struct usb_bus *, int, int, int, struct usb_port *);
usb_status usbd_reset_port(struct usb_device *, int, struct usb_port_status *);
usb_status usbd_reload_device_desc(struct usb_device *);
const uint32_t *usbd_find_quirk(const struct usb_device_descriptor *);
usb_status usbd_fill_iface_data(struct usb_device *, int, int);
struct usb_interface_descriptor *usbd_find_idesc(struct usb_config_descriptor *, int, int);
struct usb_endpoint_descriptor *usbd_find_edesc(struct usb_config_descriptor *, int, int, int);
void	usbd_remove_device(struct usb_device *, struct usb_port *);
usb_status usb_disconnect_port(struct usb_port *, device_t, int);
usb_status usbd_reattach_device(device_t, struct usb_device *, int, const int *);
void	usb_free_device(struct usb_device *);
void	usbd_devinfo_vp(struct usb_device *, char *, size_t, char *, size_t, int, int);
int	usbd_print(void *, const char *);
int	usbd_ifprint(void *, const char *);
extern const uint32_t usbd_no_quirk;
extern uint32_t usb_cookie_no;

// Names by vendor and product number (usbverbose.cc, the "usbverbose"
// module); each pointer starts at a stub that loads the module.
extern void (*get_usb_vendor)(char *, size_t, uint16_t);
extern void (*get_usb_product)(char *, size_t, uint16_t, uint16_t);
extern int usb_verbose_loaded;
extern const int usb_nproducts;
void	get_usb_vendor_stub(char *, size_t, uint16_t);
void	get_usb_product_stub(char *, size_t, uint16_t, uint16_t);
void	usb_load_verbose(void);
int	usbverbose_modcmd(int, void *);

// The bus driver (usb.cc).
void	usb_needs_explore(struct usb_device *);
void	usb_needs_reattach(struct usb_device *);
int	usbctlprint(void *, const char *);

// The hub driver (uhub.cc): the bytes to read of a hub descriptor for a
// port count, and the ports a descriptor marks removable.
int	uhub_hubdesc_len(int);
int	uhub_removable_ports(const struct usb_hub_descriptor *);

#endif
