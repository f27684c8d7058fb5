#ifndef _DEV_USB_UIRDAVAR_H_
#define _DEV_USB_UIRDAVAR_H_

// IrDA bridge-class dongles: the state both bridge drivers share and the
// routines the Sigmatel variant reuses.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/select.h"
#include "dev/usb/usbdi.h"
#include "dev/ir/irframevar.h"

// The class descriptor (type 0x21) as it comes off the wire.
struct usb_irda_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bcdSpecRevision[2];
	uint8_t bmDataSize;
	uint8_t bmWindowSize;
	uint8_t bmMinTurnaroundTime;
	uint8_t wBaudRate[2];
	uint8_t bmAdditionalBOFs;
	uint8_t bIrdaRateSniff;
	uint8_t bMaxUnicastList;
};
static_assert(sizeof(struct usb_irda_descriptor) == 12, "IrDA class descriptor is 12 bytes");

constexpr uint8_t UDESC_IRDA = 0x21;
constexpr uint32_t UIRDA_MAX_FRAME = 2048;
constexpr uint32_t UIRDA_WBUF_SIZE = 2052;	// frame, a 3-byte header, one pad byte
constexpr uint32_t UIRDA_WR_TIMEOUT = 200;	// milliseconds

struct uirda_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;

	kmutex_t sc_rd_buf_lk;	// the read buffer; no interrupt level
	uint8_t *sc_rd_buf;
	int sc_rd_addr;		// -1 until found
	struct usb_pipe *sc_rd_pipe;
	struct usb_xfer *sc_rd_xfer;
	struct selinfo sc_rd_sel;
	uint32_t sc_rd_count;	// the completed read's bytes; 0: none waiting
	uint8_t sc_rd_err;

	kmutex_t sc_wr_buf_lk;	// the write buffer; no interrupt level
	uint8_t *sc_wr_buf;
	int sc_wr_addr;
	struct usb_xfer *sc_wr_xfer;
	struct usb_pipe *sc_wr_pipe;
	int sc_wr_hdr;		// the last header byte sent; -1: none
	struct selinfo sc_wr_sel;

	device_t sc_child;
	struct irda_params sc_params;
	struct usb_irda_descriptor sc_irdadesc;

	int sc_refcnt;
	char sc_dying;
	uint8_t sc_hdszi;	// input header bytes: 1, or 3 on Sigmatel bridges
	int (*sc_loadfw)(struct uirda_softc *);
	const struct irframe_methods *sc_irm;
	uint8_t sc_locks;	// locks and select records set up
};

extern const struct irframe_methods uirda_methods;
extern const struct irframe_methods stuirda_methods;
extern struct cfattach uirda_ca;
extern struct cfattach stuirda_ca;

void	uirda_attach(device_t, device_t, void *);
int	uirda_detach(device_t, int);
int	uirda_activate(device_t, devact_t);
void	uirda_childdet(device_t, device_t);
int	uirda_open(void *, int, int, struct lwp *);
int	uirda_close(void *, int, int, struct lwp *);
int	uirda_read(void *, struct uio *, int);
int	uirda_poll(void *, int, struct lwp *);
int	uirda_kqfilter(void *, struct knote *);
int	uirda_set_params(void *, struct irda_params *);
int	uirda_get_speeds(void *, int *);
int	uirda_get_turnarounds(void *, int *);
// Sends hdr, the caller's frame and pad zero bytes in one transfer.
int	uirda_send(struct uirda_softc *, struct uio *, const uint8_t *hdr, uint32_t hdrlen,
	    uint32_t pad);
// Reads the IrDA descriptor with the class request into sc_irdadesc.
usb_status uirda_class_desc(struct uirda_softc *);

#endif
