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

// The class descriptor that follows a HID interface's descriptor.
struct usb_hid_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bcdHID[2];
	uint8_t bCountryCode;
	uint8_t bNumDescriptors;
	struct {
		uint8_t bDescriptorType;
		uint8_t wDescriptorLength[2];
	} descrs[1];
};
static_assert(sizeof(struct usb_hid_descriptor) == 9);

// The head of a driver's device table entry.
struct usb_dev_entry {
	uint16_t ud_vendor;
	uint16_t ud_product;
};

// A walk over the current configuration's descriptors.
struct usbd_desc_iter {
	const uint8_t *cur;
	const uint8_t *end;
};

struct usb_endpoint_descriptor *usbd_get_endpoint_descriptor(struct usb_interface *, uint8_t);
usb_status usbd_endpoint_count(struct usb_interface *, uint8_t *);
usb_status usbd_interface_count(struct usb_device *, uint8_t *);
void	usbd_interface2device_handle(struct usb_interface *, struct usb_device **);
struct usb_device *usbd_pipe2device_handle(struct usb_pipe *);
int	usbd_get_interface_altindex(struct usb_interface *);
int	usbd_get_no_alts(struct usb_config_descriptor *, int);
const uint32_t *usbd_get_quirks(struct usb_device *);
const struct usb_dev_entry *usb_match_device(const struct usb_dev_entry *, size_t, size_t,
    uint16_t, uint16_t);
void	usb_desc_iter_init(struct usb_device *, struct usbd_desc_iter *);
const struct usb_descriptor *usb_desc_iter_next(struct usbd_desc_iter *);
const struct usb_descriptor *usb_find_desc(struct usb_device *, int, int);
const struct usb_descriptor *usb_find_desc_if(struct usb_device *, int, int,
    const struct usb_interface_descriptor *);
const struct usb_hid_descriptor *usbd_get_hid_descriptor(struct usb_interface *);
usb_status usbd_get_device_status(struct usb_device *, struct usb_status_word *);
usb_status usbd_get_config(struct usb_device *, uint8_t *);
usb_status usbd_get_interface(struct usb_interface *, uint8_t *);
usb_status usbd_get_report_descriptor(struct usb_device *, int, int, void *);
usb_status usbd_get_protocol(struct usb_interface *, uint8_t *);
usb_status usbd_set_protocol(struct usb_interface *, int);
usb_status usbd_get_report(struct usb_interface *, int, int, void *, int);
usb_status usbd_set_report(struct usb_interface *, int, int, void *, int);
usb_status usbd_set_report_async(struct usb_interface *, int, int, void *, int);
usb_status usbd_set_idle(struct usb_interface *, int, int);
usb_status usbd_read_report_desc(struct usb_interface *, void **, int *, int);

// The error number a character-device entry point answers for a failed
// transfer: EINTR, ETIMEDOUT, else EIO.
int	usbd_status_errno(usb_status);

// Room for a decoded string: 126 UTF-16 units of up to 3 bytes, and NUL.
constexpr int USB_MAX_ENCODED_STRING_LEN = 379;

#endif
