#ifndef _DEV_USB_UCOMVAR_H_
#define _DEV_USB_UCOMVAR_H_

// The serial-port layer under USB serial adapters: an adapter finds its
// bulk endpoints, fills the attach arguments with them and its callbacks,
// and attaches one ucom child per port on "ucombus"; ucom owns the
// terminal, the pipes and the transfers.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "dev/usb/usbdi.h"

struct usb_device;
struct usb_interface;
struct lwp;
struct proc;
struct ucom_softc;

// Every slot may be null: nothing needs doing.
struct ucom_methods {
	void	(*ucm_get_status)(void *, int, u_char *, u_char *);
	void	(*ucm_set)(void *, int, int, int);
	int	(*ucm_param)(void *, int, struct termios *);
	int	(*ucm_ioctl)(void *, int, u_long, void *, int, struct proc *);
	int	(*ucm_open)(void *, int);
	void	(*ucm_close)(void *, int);
	// May step the data pointer past a device header or set the count to
	// 0; the count stays the end of the data from the buffer's start.
	void	(*ucm_read)(void *, int, u_char **, uint32_t *);
	// Copies the data behind the device's header; count becomes the
	// transfer's length.
	void	(*ucm_write)(void *, int, u_char *, u_char *, uint32_t *);
};

// Modem-status byte: the layout of a 16550's modem status register.
enum : u_char {
	UMSR_DCD = 0x80, UMSR_RI = 0x40, UMSR_DSR = 0x20, UMSR_CTS = 0x10, UMSR_TERI = 0x04,
};
// Line-status byte (16550 layout).
enum : u_char {
	ULSR_RXRDY = 0x01, ULSR_OE = 0x02, ULSR_PE = 0x04, ULSR_FE = 0x08, ULSR_BI = 0x10,
	ULSR_TXRDY = 0x20, ULSR_TSRE = 0x40, ULSR_RCV_FIFO = 0x80,
};
// Lines of the set method.
enum : int { UCOM_SET_DTR = 1, UCOM_SET_RTS = 2, UCOM_SET_BREAK = 3 };

// Built on the adapter's stack for the attach; ucom copies every field.
struct ucom_attach_args {
	int	port;			// -1: one unnamed port
	int	bulkin;
	int	bulkout;
	u_int	ibufsize;
	u_int	ibufsizepad;
	u_int	obufsize;
	u_int	opkthdrlen;
	const char *info;
	struct usb_device *device;
	struct usb_interface *iface;
	const struct ucom_methods *methods;
	void	*arg;
};

constexpr int UCOM_UNK_PORTNO = -1;
// Minor numbers: the unit in the low bits, the dial-out and call-unit
// instances above.
constexpr uint32_t UCOMUNIT_MASK = 0x3ffff, UCOMDIALOUT_MASK = 0x80000,
    UCOMCALLUNIT_MASK = 0x40000;

int	ucomprint(void *, const char *);
int	ucomsubmatch(device_t, cfdata_t, const int *, void *);
void	ucom_status_change(struct ucom_softc *);
// Attaches one port under an adapter; null when no entry takes it.
device_t ucom_attach_port(device_t, struct ucom_attach_args *);
// An adapter going: its port detached first, then the driver-detach
// event; the port's result.
int	ucom_detach_port(device_t, struct usb_device *, device_t *, int);
// The port's slot forgotten when that child went.
void	ucom_forget_port(device_t *, device_t);
// The interface's bulk endpoints into the attach arguments; false, with
// the message, when one is missing.
bool	ucom_find_bulk(device_t, struct usb_interface *, struct ucom_attach_args *);
// An adapter's status pipe: a buffer of the endpoint's size and the
// pipe, both null again when it fails; the close reports its errors,
// with the adapter's name in front when asked, and frees the buffer.
usb_status ucom_intr_open(struct usb_interface *, int, int, int, struct usb_pipe **, u_char **,
    usbd_callback, void *);
void	ucom_intr_close(device_t, bool, struct usb_pipe **, u_char **, int);
// The 16550 line-control byte of a termios's data bits, stop bits and
// parity.
u_char	ucom_lcr(tcflag_t);
// The attach of an adapter whose one port is interface 0's bulk pair:
// the device's description, configuration index 0, interface 0, the
// endpoints, 256-byte buffers; false, with the message, on a failure.
bool	ucom_uart_attach(device_t, struct usb_device *, struct usb_interface **,
    struct ucom_attach_args *);

#endif
