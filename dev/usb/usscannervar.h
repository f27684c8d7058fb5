/*
 * Holds the state of one scanner that attach, the request path and the transfer callbacks share:
 * endpoints, pipes, transfers with their buffers, and the adapter and channel given to the SCSI
 * layer.
 */
#ifndef _DEV_USB_USSCANNERVAR_H_
#define _DEV_USB_USSCANNERVAR_H_

// The SCSI-over-USB scanner's record.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/usb/usbdi.h"
#include "dev/scsipi/scsipiconf.h"

constexpr int USSCANNER_BUFSIZE = 65536;
enum : int {
	UAS_IDLE = 0, UAS_CMD = 1, UAS_DATA = 2, UAS_SENSECMD = 3, UAS_SENSEDATA = 4,
	UAS_STATUS = 5,
};

struct usscanner_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;
	int	sc_in_addr;
	struct usb_pipe *sc_in_pipe;
	int	sc_intr_addr;
	struct usb_pipe *sc_intr_pipe;
	struct usb_xfer *sc_intr_xfer;
	int	sc_out_addr;
	struct usb_pipe *sc_out_pipe;
	struct usb_xfer *sc_cmd_xfer;
	void	*sc_cmd_buffer;
	struct usb_xfer *sc_data_xfer;
	void	*sc_data_buffer;
	int	sc_state;
	// The command in progress, null between commands; the callbacks use it without a check.
	struct scsipi_xfer *sc_xs;
	uint8_t	sc_status;
	device_t sc_child;
	struct scsipi_adapter sc_adapter;
	struct scsipi_channel sc_channel;
	int	sc_refcnt;
	uint8_t	sc_attached;
	uint8_t	sc_dying;
};

extern struct cfattach usscanner_ca;

#endif
