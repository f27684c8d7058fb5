// The PlayStation Eye driver's state: an OV534 bridge whose sensor is
// reached through the bridge's SCCB master, streaming YUY2 640x480 over
// bulk IN in 2048-byte packets with 12-byte headers.
#ifndef _DEV_USB_PSEYEVAR_H_
#define _DEV_USB_PSEYEVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/video_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : uint32_t { PSEYE_BUFLEN = 0x97000, PSEYE_FRAME = 614400, PSEYE_PACKET = 2048 };

struct pseye_state {
	device_t dev;
	struct usb_device *udev;
	struct usb_interface *iface;
	device_t videodev;
	bool running;		// a receive thread exists; with cv and lock
	kcondvar_t cv;
	kmutex_t lock;
	struct usb_pipe *bulkin_pipe;
	struct usb_xfer *bulkin_xfer;
	uint8_t bulkin;
	uint8_t *bulkin_buffer;
	uint32_t bulkin_bufferlen;
	bool dying;
	char businfo[32];
};

extern const struct video_hw_if pseye_hw_if;
extern struct cfattach pseye_ca;

// One received transfer's packets handed to the video class.
void	pseye_submit_payload(struct pseye_state *, uint32_t);
int	pseye_modcmd(int, void *);

#endif
