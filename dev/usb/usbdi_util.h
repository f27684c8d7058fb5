#ifndef _DEV_USB_USBDI_UTIL_H_
#define _DEV_USB_USBDI_UTIL_H_

// Standard and hub-class requests, descriptor reads and strings, each a
// synchronous control transfer on the device's default pipe.

#include "dev/usb/usbdivar.h"

usb_status usbd_get_desc(struct usb_device *, int, int, int, void *);
usb_status usbd_get_device_desc(struct usb_device *, struct usb_device_descriptor *);
usb_status usbd_get_config_desc(struct usb_device *, int, struct usb_config_descriptor *);
usb_status usbd_get_config_desc_full(struct usb_device *, int, void *, int);
usb_status usbd_set_address(struct usb_device *, int);
usb_status usbd_set_config(struct usb_device *, int);
usb_status usbd_get_hub_status(struct usb_device *, struct usb_hub_status *);
usb_status usbd_get_port_status(struct usb_device *, int, struct usb_port_status *);
usb_status usbd_clear_hub_feature(struct usb_device *, int);
usb_status usbd_set_hub_feature(struct usb_device *, int);
usb_status usbd_clear_port_feature(struct usb_device *, int, int);
usb_status usbd_set_port_feature(struct usb_device *, int, int);
usb_status usbd_set_interface(struct usb_interface *, int);
usb_status usbd_get_string_desc(struct usb_device *, int, int, struct usb_string_descriptor *,
    int *);
usb_status usbd_get_string0(struct usb_device *, int, char *, int);
usb_status usbd_get_string(struct usb_device *, int, char *);
int	usb_makestrdesc(struct usb_string_descriptor *, int, const char *);
int	usb_makelangtbl(struct usb_string_descriptor *, int);

// Room for a decoded string: 126 UTF-16 units of up to 3 bytes, and NUL.
constexpr int USB_MAX_ENCODED_STRING_LEN = 379;

#endif
