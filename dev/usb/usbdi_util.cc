// Standard and hub-class requests, descriptor reads, string reading with
// language selection and UTF-8 conversion, and the string descriptors a
// root hub answers with.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdi.h"

namespace {

// The HID class's requests.
constexpr uint8_t UR_GET_REPORT = 1, UR_GET_PROTOCOL = 3, UR_SET_REPORT = 9, UR_SET_IDLE = 10,
    UR_SET_PROTOCOL = 11;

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
	const struct usb_interface was = *iface;
	usb_status err = usbd_fill_iface_data(iface->device, iface->index, altidx);
	if (err != NORMAL_COMPLETION) {
		// A setting that cannot be used leaves the current one in place.
		iface->desc = was.desc;
		iface->alt_index = was.alt_index;
		iface->endpoints = old;
		return err;
	}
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
	if (iface == nullptr) {
		printf("usbd_get_interface_descriptor: dev == NULL\n");
		return nullptr;
	}
	return iface->desc;
}

struct usb_config_descriptor *
usbd_get_config_descriptor(struct usb_device *dev)
{
	if (dev == nullptr) {
		printf("usbd_get_config_descriptor: dev == NULL\n");
		return nullptr;
	}
	return dev->config_desc;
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

struct usb_endpoint_descriptor *
usbd_get_endpoint_descriptor(struct usb_interface *iface, uint8_t address)
{
	for (int i = 0; i < iface->desc->bNumEndpoints; i++)
		if (iface->endpoints[i].desc->bEndpointAddress == address)
			return iface->endpoints[i].desc;
	return nullptr;
}

usb_status
usbd_endpoint_count(struct usb_interface *iface, uint8_t *count)
{
	if (iface == nullptr || iface->desc == nullptr) {
		printf("usbd_endpoint_count: NULL pointer\n");
		return INVAL;
	}
	*count = iface->desc->bNumEndpoints;
	return NORMAL_COMPLETION;
}

usb_status
usbd_interface_count(struct usb_device *dev, uint8_t *count)
{
	if (dev->config_desc == nullptr)
		return NOT_CONFIGURED;
	*count = dev->config_desc->bNumInterface;
	return NORMAL_COMPLETION;
}

void
usbd_interface2device_handle(struct usb_interface *iface, struct usb_device **dev)
{
	*dev = iface->device;
}

struct usb_device *
usbd_pipe2device_handle(struct usb_pipe *pipe)
{
	return pipe->device;
}

int
usbd_get_interface_altindex(struct usb_interface *iface)
{
	return iface->alt_index;
}

int
usbd_get_no_alts(struct usb_config_descriptor *cdesc, int ifaceno)
{
	const uint8_t *p = (const uint8_t *)cdesc;
	const uint8_t *end = p + UGETW(cdesc->wTotalLength);
	int n = 0;
	while (p + 2 <= end && p[0] != 0 && p + p[0] <= end) {
		if (p[1] == UDESC_INTERFACE && p[0] >= 3 && p[2] == ifaceno)
			n++;
		p += p[0];
	}
	return n;
}

const uint32_t *
usbd_get_quirks(struct usb_device *dev)
{
	if (dev == nullptr) {
		printf("usbd_get_quirks: dev == NULL\n");
		return nullptr;
	}
	return dev->quirks;
}

const struct usb_dev_entry *
usb_match_device(const struct usb_dev_entry *tbl, size_t nentries, size_t size, uint16_t vendor,
    uint16_t product)
{
	for (size_t i = 0; i < nentries; i++) {
		const auto *e = (const struct usb_dev_entry *)((const char *)tbl + i * size);
		if (e->ud_vendor == vendor && (e->ud_product == product || e->ud_product == 0xffff))
			return e;
	}
	return nullptr;
}

void
usb_desc_iter_init(struct usb_device *dev, struct usbd_desc_iter *iter)
{
	const struct usb_config_descriptor *cd = dev->config_desc;
	iter->cur = (const uint8_t *)cd;
	iter->end = cd == nullptr ? iter->cur : iter->cur + UGETW(cd->wTotalLength);
}

const struct usb_descriptor *
usb_desc_iter_next(struct usbd_desc_iter *iter)
{
	if (iter->cur == iter->end)
		return nullptr;
	if (iter->cur + 3 > iter->end) {
		printf("usb_desc_iter_next: bad descriptor\n");
		return nullptr;
	}
	const auto *d = (const struct usb_descriptor *)iter->cur;
	if (d->bLength == 0) {
		printf("usb_desc_iter_next: descriptor length = 0\n");
		return nullptr;
	}
	if (iter->cur + d->bLength > iter->end) {
		printf("usb_desc_iter_next: descriptor length too large\n");
		return nullptr;
	}
	iter->cur += d->bLength;
	return d;
}

const struct usb_descriptor *
usb_find_desc_if(struct usb_device *dev, int type, int subtype,
    const struct usb_interface_descriptor *id)
{
	struct usbd_desc_iter iter;
	usb_desc_iter_init(dev, &iter);
	const struct usb_descriptor *d;
	if (id != nullptr) {
		// Start after the given interface descriptor; stop at the next one.
		while ((d = usb_desc_iter_next(&iter)) != nullptr &&
		    (const void *)d != (const void *)id)
			;
		if (d == nullptr)
			return nullptr;
	}
	while ((d = usb_desc_iter_next(&iter)) != nullptr) {
		if (id != nullptr && d->bDescriptorType == UDESC_INTERFACE)
			return nullptr;
		if (d->bDescriptorType == type &&
		    (subtype == -1 || d->bDescriptorSubtype == subtype))
			return d;
	}
	return nullptr;
}

const struct usb_descriptor *
usb_find_desc(struct usb_device *dev, int type, int subtype)
{
	return usb_find_desc_if(dev, type, subtype, nullptr);
}

const struct usb_hid_descriptor *
usbd_get_hid_descriptor(struct usb_interface *iface)
{
	struct usb_device *dev = iface->device;
	if (dev->config_desc == nullptr || iface->desc == nullptr)
		return nullptr;
	const uint8_t *p = (const uint8_t *)dev->config_desc;
	const uint8_t *end = p + UGETW(dev->config_desc->wTotalLength);
	const uint8_t *at = (const uint8_t *)iface->desc;
	if (at < p || at >= end || at[0] == 0)
		return nullptr;
	for (p = at + at[0]; p + 2 <= end && p[0] != 0 && p + p[0] <= end; p += p[0]) {
		if (p[1] == UDESC_INTERFACE)
			return nullptr;
		if (p[1] == UDESC_HID && p[0] >= sizeof(struct usb_hid_descriptor))
			return (const struct usb_hid_descriptor *)p;
	}
	return nullptr;
}

usb_status
usbd_get_device_status(struct usb_device *dev, struct usb_status_word *st)
{
	return request(dev, UT_READ_DEVICE, UR_GET_STATUS, 0, 0, 2, st);
}

usb_status
usbd_get_config(struct usb_device *dev, uint8_t *conf)
{
	return request(dev, UT_READ_DEVICE, UR_GET_CONFIG, 0, 0, 1, conf);
}

namespace {

usb_status
iface_request(struct usb_interface *iface, uint8_t type, uint8_t req, uint16_t value,
    uint16_t len, void *data)
{
	if (iface->desc == nullptr)
		return IOERROR;
	return request(iface->device, type, req, value, iface->desc->bInterfaceNumber, len, data);
}

} // namespace

usb_status
usbd_get_interface(struct usb_interface *iface, uint8_t *alt)
{
	return iface_request(iface, UT_READ_INTERFACE, UR_GET_INTERFACE, 0, 1, alt);
}

usb_status
usbd_get_report_descriptor(struct usb_device *dev, int ifcno, int size, void *d)
{
	return request(dev, UT_READ_INTERFACE, UR_GET_DESCRIPTOR, UDESC_REPORT << 8,
	    (uint16_t)ifcno, (uint16_t)size, d);
}

usb_status
usbd_get_protocol(struct usb_interface *iface, uint8_t *report)
{
	return iface_request(iface, UT_READ_CLASS_INTERFACE, UR_GET_PROTOCOL, 0, 1, report);
}

usb_status
usbd_set_protocol(struct usb_interface *iface, int report)
{
	return iface_request(iface, UT_WRITE_CLASS_INTERFACE, UR_SET_PROTOCOL, (uint16_t)report, 0,
	    nullptr);
}

usb_status
usbd_get_report(struct usb_interface *iface, int type, int id, void *data, int len)
{
	return iface_request(iface, UT_READ_CLASS_INTERFACE, UR_GET_REPORT,
	    (uint16_t)(type << 8 | id), (uint16_t)len, data);
}

usb_status
usbd_set_report(struct usb_interface *iface, int type, int id, void *data, int len)
{
	return iface_request(iface, UT_WRITE_CLASS_INTERFACE, UR_SET_REPORT,
	    (uint16_t)(type << 8 | id), (uint16_t)len, data);
}

usb_status
usbd_set_report_async(struct usb_interface *iface, int type, int id, void *data, int len)
{
	if (iface->desc == nullptr)
		return IOERROR;
	struct usb_device_request r;
	r.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	r.bRequest = UR_SET_REPORT;
	USETW2(r.wValue, type, id);
	USETW(r.wIndex, iface->desc->bInterfaceNumber);
	USETW(r.wLength, len);
	return usbd_do_request_async(iface->device, &r, data);
}

usb_status
usbd_set_idle(struct usb_interface *iface, int duration, int id)
{
	return iface_request(iface, UT_WRITE_CLASS_INTERFACE, UR_SET_IDLE,
	    (uint16_t)(duration << 8 | id), 0, nullptr);
}

usb_status
usbd_read_report_desc(struct usb_interface *iface, void **descp, int *sizep, int mem)
{
	if (iface->desc == nullptr)
		return INVAL;
	const struct usb_hid_descriptor *hid = usbd_get_hid_descriptor(iface);
	if (hid == nullptr)
		return IOERROR;
	*sizep = UGETW(hid->descrs[0].wDescriptorLength);
	(void)mem;	// one kernel allocator serves every memory type
	if (*sizep == 0)
		return IOERROR;
	*descp = kmem_alloc((size_t)*sizep, KM_NOSLEEP);
	if (*descp == nullptr)
		return NOMEM;
	const usb_status err = usbd_get_report_descriptor(iface->device,
	    iface->desc->bInterfaceNumber, *sizep, *descp);
	if (err != NORMAL_COMPLETION) {
		kmem_free(*descp, (size_t)*sizep);
		*descp = nullptr;
		return err;
	}
	return NORMAL_COMPLETION;
}

int
usbd_status_errno(usb_status err)
{
	switch (err) {
	case INTERRUPTED:
		return EINTR;
	case TIMEOUT:
		return ETIMEDOUT;
	default:
		return EIO;
	}
}
