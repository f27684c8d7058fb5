// Standard and hub-class requests, descriptor reads, string reading with
// language selection and UTF-8 conversion, and the string descriptors a
// root hub answers with.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"

namespace {

usb_status
request(struct usb_device *dev, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
    uint16_t len, void *data)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	return usbd_do_request(dev, &r, data);
}

} // namespace

usb_status
usbd_get_desc(struct usb_device *dev, int type, int index, int len, void *desc)
{
	return request(dev, UT_READ_DEVICE, UR_GET_DESCRIPTOR, (uint16_t)(type << 8 | index), 0,
	    (uint16_t)len, desc);
}

usb_status
usbd_get_device_desc(struct usb_device *dev, struct usb_device_descriptor *d)
{
	return usbd_get_desc(dev, UDESC_DEVICE, 0, USB_DEVICE_DESCRIPTOR_SIZE, d);
}

usb_status
usbd_get_config_desc(struct usb_device *dev, int index, struct usb_config_descriptor *d)
{
	usb_status err = usbd_get_desc(dev, UDESC_CONFIG, index, USB_CONFIG_DESCRIPTOR_SIZE, d);
	if (err != NORMAL_COMPLETION)
		return err;
	if (d->bDescriptorType != UDESC_CONFIG)
		return INVAL;
	return NORMAL_COMPLETION;
}

usb_status
usbd_get_config_desc_full(struct usb_device *dev, int index, void *d, int size)
{
	return usbd_get_desc(dev, UDESC_CONFIG, index, size, d);
}

usb_status
usbd_set_address(struct usb_device *dev, int addr)
{
	return request(dev, UT_WRITE_DEVICE, UR_SET_ADDRESS, (uint16_t)addr, 0, 0, nullptr);
}

usb_status
usbd_set_config(struct usb_device *dev, int conf)
{
	return request(dev, UT_WRITE_DEVICE, UR_SET_CONFIG, (uint16_t)conf, 0, 0, nullptr);
}

usb_status
usbd_get_hub_status(struct usb_device *dev, struct usb_hub_status *st)
{
	return request(dev, UT_READ_CLASS_DEVICE, UR_GET_STATUS, 0, 0, sizeof(*st), st);
}

usb_status
usbd_get_port_status(struct usb_device *dev, int port, struct usb_port_status *ps)
{
	return request(dev, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, (uint16_t)port, sizeof(*ps),
	    ps);
}

usb_status
usbd_clear_hub_feature(struct usb_device *dev, int sel)
{
	return request(dev, UT_WRITE_CLASS_DEVICE, UR_CLEAR_FEATURE, (uint16_t)sel, 0, 0, nullptr);
}

usb_status
usbd_set_hub_feature(struct usb_device *dev, int sel)
{
	return request(dev, UT_WRITE_CLASS_DEVICE, UR_SET_FEATURE, (uint16_t)sel, 0, 0, nullptr);
}

usb_status
usbd_clear_port_feature(struct usb_device *dev, int port, int sel)
{
	return request(dev, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, (uint16_t)sel, (uint16_t)port,
	    0, nullptr);
}

usb_status
usbd_set_port_feature(struct usb_device *dev, int port, int sel)
{
	return request(dev, UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, (uint16_t)sel, (uint16_t)port,
	    0, nullptr);
}

usb_status
usbd_set_interface(struct usb_interface *iface, int altidx)
{
	if (iface->desc == nullptr)
		return IOERROR;
	if (!LIST_EMPTY(&iface->pipes))
		return IN_USE;
	struct usb_endpoint *old = iface->endpoints;
	const int oldn = iface->desc->bNumEndpoints;
	usb_status err = usbd_fill_iface_data(iface->device, iface->index, altidx);
	if (err != NORMAL_COMPLETION)
		return err;
	if (old != nullptr)
		kmem_free(old, (size_t)oldn * sizeof(*old));
	return request(iface->device, UT_WRITE_INTERFACE, UR_SET_INTERFACE,
	    iface->desc->bAlternateSetting, iface->desc->bInterfaceNumber, 0, nullptr);
}

usb_status
usbd_get_string_desc(struct usb_device *dev, int sindex, int langid,
    struct usb_string_descriptor *sdesc, int *sizep)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_DEVICE;
	req.bRequest = UR_GET_DESCRIPTOR;
	USETW2(req.wValue, UDESC_STRING, (uint8_t)sindex);
	USETW(req.wIndex, (uint16_t)langid);
	USETW(req.wLength, 2);
	int actlen;
	usb_status err = usbd_do_request_flags(dev, &req, sdesc, XFER_SHORT_OK, &actlen,
	    USBD_DEFAULT_TIMEOUT);
	if (err != NORMAL_COMPLETION)
		return err;
	if (actlen < 2)
		return SHORT_XFER;
	// An odd bLength of 255 would run one byte past the record.
	USETW(req.wLength, sdesc->bLength < sizeof(*sdesc) ? sdesc->bLength : sizeof(*sdesc));
	err = usbd_do_request_flags(dev, &req, sdesc, XFER_SHORT_OK, &actlen,
	    USBD_DEFAULT_TIMEOUT);
	if (err != NORMAL_COMPLETION)
		return err;
	*sizep = actlen;
	return NORMAL_COMPLETION;
}

usb_status
usbd_get_string0(struct usb_device *dev, int si, char *buf, int unicode)
{
	buf[0] = '\0';
	if (si == 0)
		return INVAL;
	const uint32_t quirks = *dev->quirks;
	if (quirks & 0x8)	// no string descriptors
		return STALLED;
	struct usb_string_descriptor us;
	int size;
	if (dev->lang_id == 0xffff) {
		usb_status err = usbd_get_string_desc(dev, 0, 0, &us, &size);
		if (err != NORMAL_COMPLETION || size < 4)
			dev->lang_id = 0;
		else
			dev->lang_id = UGETW(us.bString[0]);
	}
	usb_status err = usbd_get_string_desc(dev, si, dev->lang_id, &us, &size);
	if (err != NORMAL_COMPLETION)
		return err;
	char *s = buf;
	const int n = size / 2 - 1;
	for (int i = 0; i < n; i++) {
		uint16_t c = (quirks & 0x2) ? (uint16_t)(us.bString[i][0] << 8 | us.bString[i][1])
		    : UGETW(us.bString[i]);
		if (unicode) {
			if (c >= 0x800) {
				*s++ = (char)(0xe0 | c >> 12);
				*s++ = (char)(0x80 | ((c >> 6) & 0x3f));
				*s++ = (char)(0x80 | (c & 0x3f));
			} else if (c >= 0x80) {
				*s++ = (char)(0xc0 | c >> 6);
				*s++ = (char)(0x80 | (c & 0x3f));
			} else {
				*s++ = (char)c;
			}
		} else {
			*s++ = c > 0x7f ? '?' : (char)c;
		}
	}
	*s = '\0';
	return NORMAL_COMPLETION;
}

usb_status
usbd_get_string(struct usb_device *dev, int si, char *buf)
{
	return usbd_get_string0(dev, si, buf, 1);
}

int
usb_makestrdesc(struct usb_string_descriptor *p, int l, const char *s)
{
	if (l == 0)
		return 0;
	p->bLength = (uint8_t)(2 * strlen(s) + 2);
	if (l == 1)
		return 1;
	p->bDescriptorType = UDESC_STRING;
	l -= 2;
	int i;
	for (i = 0; s[i] != '\0' && l > 1; i++, l -= 2)
		USETW2(p->bString[i], 0, (uint8_t)s[i]);
	return 2 * i + 2;
}

int
usb_makelangtbl(struct usb_string_descriptor *p, int l)
{
	if (l == 0)
		return 0;
	p->bLength = 4;
	if (l == 1)
		return 1;
	p->bDescriptorType = UDESC_STRING;
	if (l < 4)
		return 2;
	USETW(p->bString[0], 0x0409);
	return 4;
}

struct usb_interface_descriptor *
usbd_get_interface_descriptor(struct usb_interface *iface)
{
	return iface != nullptr ? iface->desc : nullptr;
}

struct usb_config_descriptor *
usbd_get_config_descriptor(struct usb_device *dev)
{
	return dev != nullptr ? dev->config_desc : nullptr;
}

struct usb_device_descriptor *
usbd_get_device_descriptor(struct usb_device *dev)
{
	return &dev->device_desc;
}

struct usb_endpoint_descriptor *
usbd_interface2endpoint_descriptor(struct usb_interface *iface, uint8_t index)
{
	if (index >= iface->desc->bNumEndpoints)
		return nullptr;
	return iface->endpoints[index].desc;
}

usb_status
usbd_device2interface_handle(struct usb_device *dev, uint8_t ifaceno,
    struct usb_interface **iface)
{
	if (dev->config_desc == nullptr)
		return NOT_CONFIGURED;
	if (ifaceno >= dev->config_desc->bNumInterface)
		return INVAL;
	*iface = &dev->interfaces[ifaceno];
	return NORMAL_COMPLETION;
}
