#ifndef _DEV_USB_USBDI_H_
#define _DEV_USB_USBDI_H_

// What a USB device driver calls: pipes, transfers, control requests,
// the status codes they answer with, and the attach arguments.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/usb/usb.h"

struct usb_bus;
struct usb_device;
struct usb_interface;
struct usb_pipe;
struct usb_xfer;
struct usb_port;
struct timeval;

enum usb_status : int {
	NORMAL_COMPLETION = 0,
	IN_PROGRESS = 1,
	PENDING_REQUESTS = 2,
	NOT_STARTED = 3,
	INVAL = 4,
	NOMEM = 5,
	CANCELLED = 6,
	BAD_ADDRESS = 7,
	IN_USE = 8,
	NO_ADDR = 9,
	SET_ADDR_FAILED = 10,
	NO_POWER = 11,
	TOO_DEEP = 12,
	IOERROR = 13,
	NOT_CONFIGURED = 14,
	TIMEOUT = 15,
	SHORT_XFER = 16,
	STALLED = 17,
	INTERRUPTED = 18,
	ERROR_MAX = 19,
};

typedef void (*usbd_callback)(struct usb_xfer *, void *, usb_status);

// Transfer flags
enum : uint16_t {
	XFER_NO_COPY = 0x1,
	XFER_SYNCHRONOUS = 0x2,
	XFER_SHORT_OK = 0x4,
	XFER_FORCE_SHORT = 0x8,
};

constexpr uint8_t OPEN_EXCLUSIVE = 0x1;
constexpr uint32_t USBD_DEFAULT_TIMEOUT = 5000;
constexpr uint32_t USBD_NO_TIMEOUT = 0;

usb_status usbd_open_pipe_ival(struct usb_interface *, uint8_t, uint8_t, struct usb_pipe **, int);
usb_status usbd_open_pipe(struct usb_interface *, uint8_t, uint8_t, struct usb_pipe **);
usb_status usbd_open_pipe_intr(struct usb_interface *, uint8_t, uint8_t, struct usb_pipe **,
    void *, void *, uint32_t, usbd_callback, int);
usb_status usbd_close_pipe(struct usb_pipe *);
usb_status usbd_abort_pipe(struct usb_pipe *);
usb_status usbd_abort_default_pipe(struct usb_device *);
usb_status usbd_clear_endpoint_stall(struct usb_pipe *);
usb_status usbd_clear_endpoint_stall_async(struct usb_pipe *);
void	usbd_clear_endpoint_toggle(struct usb_pipe *);

struct usb_xfer *usbd_alloc_xfer(struct usb_device *);
usb_status usbd_free_xfer(struct usb_xfer *);
void	*usbd_alloc_buffer(struct usb_xfer *, uint32_t);
void	usbd_free_buffer(struct usb_xfer *);
void	*usbd_get_buffer(struct usb_xfer *);
void	usbd_setup_xfer(struct usb_xfer *, struct usb_pipe *, void *, void *, uint32_t, uint16_t,
    uint32_t, usbd_callback);
void	usbd_setup_isoc_xfer(struct usb_xfer *, struct usb_pipe *, void *, uint16_t *, uint32_t,
    uint16_t, usbd_callback);
void	usbd_setup_default_xfer(struct usb_xfer *, struct usb_device *, void *, uint32_t,
    const struct usb_device_request *, void *, uint32_t, uint16_t, usbd_callback);
void	usbd_get_xfer_status(struct usb_xfer *, void **, void **, uint32_t *, usb_status *);
usb_status usbd_transfer(struct usb_xfer *);
usb_status usbd_sync_transfer(struct usb_xfer *);

usb_status usbd_do_request(struct usb_device *, const struct usb_device_request *, void *);
usb_status usbd_do_request_flags(struct usb_device *, const struct usb_device_request *, void *,
    uint16_t, int *, uint32_t);
usb_status usbd_do_request_flags_pipe(struct usb_device *, struct usb_pipe *,
    const struct usb_device_request *, void *, uint16_t, int *, uint32_t);
usb_status usbd_do_request_async(struct usb_device *, const struct usb_device_request *, void *);

usb_status usbd_bulk_transfer(struct usb_xfer *, struct usb_pipe *, uint16_t, uint32_t, void *,
    uint32_t *, const char *);
usb_status usbd_intr_transfer(struct usb_xfer *, struct usb_pipe *, uint16_t, uint32_t, void *,
    uint32_t *, const char *);
void	usbd_dopoll(struct usb_interface *);
int	usbd_ratecheck(struct timeval *);
void	usbd_set_polling(struct usb_device *, int);
const char *usbd_errstr(usb_status);
// A detaching driver waits for the threads still inside it; the last one out wakes it.
void	usb_detach_wait(device_t);
void	usb_detach_wakeup(device_t);

struct usb_interface_descriptor *usbd_get_interface_descriptor(struct usb_interface *);
struct usb_config_descriptor *usbd_get_config_descriptor(struct usb_device *);
struct usb_device_descriptor *usbd_get_device_descriptor(struct usb_device *);
struct usb_endpoint_descriptor *usbd_interface2endpoint_descriptor(struct usb_interface *,
    uint8_t);
usb_status usbd_device2interface_handle(struct usb_device *, uint8_t, struct usb_interface **);

char	*usbd_devinfo_alloc(struct usb_device *, int);
void	usbd_devinfo_free(char *);
void	usbd_delay_ms(struct usb_device *, unsigned int);
usb_status usbd_set_config_no(struct usb_device *, int, int);
usb_status usbd_set_config_index(struct usb_device *, int, int);

// Offered to whole-device drivers ("usbdevif") and to the root hub's hub
// driver ("usbroothubif").
struct usb_device_attach_args {
	int	port;
	int	vendor;
	int	product;
	int	release;
	struct usb_device *device;
	int	class_;
	int	subclass;
	int	protocol;
	int	usegeneric;
};

// Offered to interface drivers ("usbifif").
struct usb_interface_attach_args {
	int	port;
	int	configno;
	int	ifaceno;
	int	vendor;
	int	product;
	int	release;
	struct usb_device *device;
	struct usb_interface *interface;
	int	class_;
	int	subclass;
	int	protocol;
	struct usb_interface **ifaces;
	int	nifaces;
};

// Locator slots of "usbdevif" and "usbifif".
enum : int {
	USBDEVIFCF_PORT = 0, USBDEVIFCF_CONFIGURATION, USBDEVIFCF_INTERFACE,
	USBDEVIFCF_VENDOR, USBDEVIFCF_PRODUCT, USBDEVIFCF_RELEASE, USBDEVIFCF_NLOCS,
};

// Match priorities.
enum : int {
	UMATCH_NONE = 0, UMATCH_GENERIC = 1, UMATCH_DEVCLASS_DEVSUBCLASS = 10,
	UMATCH_VENDOR_PRODUCT = 13, UMATCH_HIGHEST = 15,
};

#endif
