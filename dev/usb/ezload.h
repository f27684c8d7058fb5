#ifndef _DEV_USB_EZLOAD_H_
#define _DEV_USB_EZLOAD_H_

// Program download into an EZ-USB controller's internal RAM, its 8051 core
// held in reset meanwhile. The images belong to the drivers that call.

#include "sys/types.h"
#include "dev/usb/usbdi.h"

// One record of an image; an image ends with a record of length 0.
struct ezdata {
	uint8_t	length;
	uint16_t address;
	const uint8_t *data;
};

usb_status ezload_reset(struct usb_device *, int);
usb_status ezload_download(struct usb_device *, const struct ezdata *);
// Holds the core in reset, downloads each image of the null-terminated
// list, then lets the core run.
usb_status ezload_downloads_and_reset(struct usb_device *, const struct ezdata *const *);

#endif
