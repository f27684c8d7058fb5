// Enumeration: an address, the device descriptor with retries and port
// resets, quirks, a configuration within the port's power budget, the
// interface records, and the offers to drivers; and the way back when a
// port is disconnected.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"

namespace {

// One device: vendor and product must match exactly, while release is either an exact value or
// ANY.
struct usb_quirk_entry {
	uint16_t vendor, product, release;
	uint32_t flags;
};

// Single bits, so that an entry can combine several.
enum : uint32_t {
	QUIRK_STRING_BYTESWAP = 0x2, QUIRK_AUDIO_ANY_REV = 0x10, QUIRK_AUDIO_IGNORE = 0x40,
	QUIRK_FALSE_RELEASE = 0x80, QUIRK_AUDIO_WHOLE_FRAMES = 0x400,
	QUIRK_AUDIO_ASYNC_INPUT = 0x800, QUIRK_MODEM_CALL_MGMT_DATA = 0x1000,
	QUIRK_PRINTER_UNIDIR = 0x2000, QUIRK_NOT_HID = 0x4000, QUIRK_MODEM_NO_CAPS = 0x8000,
	QUIRK_MODEM_DESC_ANYWHERE = 0x10000, QUIRK_KBD_ISO_LAYOUT = 0x20000,
};
// A wildcard in the release field alone. A product of 0xffff in the table is a literal product
// number, since usbd_find_quirk compares products exactly.
constexpr uint16_t ANY = 0xffff;

// The first match wins. The entry with vendor 0 ends the search and supplies the empty flags for
// devices not listed, so it must stay last.
const struct usb_quirk_entry usb_quirks[] = {
	{0x051d, 0x0002, ANY, QUIRK_NOT_HID}, {0x0764, 0x0501, ANY, QUIRK_NOT_HID},
	{0x0463, 0x0001, ANY, QUIRK_NOT_HID}, {0x0463, 0xffff, ANY, QUIRK_NOT_HID},
	{0x04d8, 0x0032, ANY, QUIRK_NOT_HID}, {0x09ae, 0x1007, ANY, QUIRK_NOT_HID},
	{0x1781, 0x083f, ANY, QUIRK_NOT_HID},
	{0x1608, 0x0001, 0x0094, QUIRK_STRING_BYTESWAP},
	{0x04fa, 0x4201, 0x00a2, QUIRK_AUDIO_ANY_REV}, {0x04d2, 0x0070, 0x0103, QUIRK_AUDIO_ANY_REV},
	{0x04d2, 0xff05, 0, QUIRK_AUDIO_IGNORE}, {0x054c, 0x0154, 0, QUIRK_AUDIO_IGNORE},
	{0x054c, 0x0155, 0, QUIRK_AUDIO_IGNORE}, {0x0471, 0x0311, ANY, QUIRK_AUDIO_IGNORE},
	{0x046d, 0x08b1, 0, QUIRK_AUDIO_IGNORE}, {0x046d, 0x08b2, 0, QUIRK_AUDIO_IGNORE},
	{0x046d, 0x08f0, 0x0100, QUIRK_AUDIO_ANY_REV},
	{0x05c7, 0x2011, 0x0110, QUIRK_FALSE_RELEASE}, {0x0566, 0x2802, 0x0001, QUIRK_FALSE_RELEASE},
	{0x0870, 0x0001, 0x0100, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x0474, 0x0701, 0, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x22b8, 0x2822, 0x0001, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x0734, 0x4905, 0x0100, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x0681, 0x0034, 0, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x0562, 0x0001, 0x0009, QUIRK_AUDIO_WHOLE_FRAMES},
	{0x1527, 0x0201, 0x0100, QUIRK_AUDIO_ASYNC_INPUT},
	{0x0680, 0x0100, 0x0101, QUIRK_AUDIO_ASYNC_INPUT},
	{0x047f, 0x0ca1, 0x0004, QUIRK_AUDIO_ASYNC_INPUT},
	{0x03f0, 0x0004, ANY, QUIRK_PRINTER_UNIDIR}, {0x03f0, 0x0104, ANY, QUIRK_PRINTER_UNIDIR},
	{0x03f0, 0x0204, ANY, QUIRK_PRINTER_UNIDIR}, {0x03f0, 0x0304, ANY, QUIRK_PRINTER_UNIDIR},
	{0x03f0, 0x0404, ANY, QUIRK_PRINTER_UNIDIR}, {0x03f0, 0x0504, ANY, QUIRK_PRINTER_UNIDIR},
	{0x03f0, 0x0604, ANY, QUIRK_PRINTER_UNIDIR}, {0x03f0, 0x0804, ANY, QUIRK_PRINTER_UNIDIR},
	{0x03f0, 0x1104, ANY, QUIRK_PRINTER_UNIDIR},
	{0x0e8d, 0x3329, ANY, QUIRK_MODEM_NO_CAPS},
	{0x0409, 0xefbe, ANY, QUIRK_PRINTER_UNIDIR}, {0x0409, 0xbef4, ANY, QUIRK_PRINTER_UNIDIR},
	{0x0409, 0xf0be, ANY, QUIRK_PRINTER_UNIDIR}, {0x0409, 0xf1be, ANY, QUIRK_PRINTER_UNIDIR},
	{0x03f0, 0x0212, ANY, QUIRK_PRINTER_UNIDIR},
	{0x05ac, 0x020f, ANY, QUIRK_KBD_ISO_LAYOUT}, {0x05ac, 0x0215, ANY, QUIRK_KBD_ISO_LAYOUT},
	{0x05ac, 0x1290, ANY, QUIRK_NOT_HID | QUIRK_AUDIO_IGNORE},
	{0x05ac, 0x1291, ANY, QUIRK_NOT_HID | QUIRK_AUDIO_IGNORE},
	{0x05ac, 0x1292, ANY, QUIRK_NOT_HID | QUIRK_AUDIO_IGNORE},
	{0x05ac, 0x1294, ANY, QUIRK_NOT_HID | QUIRK_AUDIO_IGNORE},
	{0x1004, 0x6000, ANY, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x05c6, 0x3196, ANY, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x106c, 0x3714, ANY, QUIRK_MODEM_CALL_MGMT_DATA},
	{0x0803, 0x3095, ANY, QUIRK_MODEM_DESC_ANYWHERE},
	{0, 0, 0, 0},
};

void
usbd_free_iface_data(struct usb_device *dev, int ifcno)
{
	struct usb_interface *ifc = &dev->interfaces[ifcno];
	// The size comes from the interface descriptor, which lies inside config_desc. The endpoints
	// must therefore go before the configuration descriptor does.
	if (ifc->endpoints != nullptr && ifc->desc != nullptr)
		kmem_free(ifc->endpoints, (size_t)ifc->desc->bNumEndpoints * sizeof(*ifc->endpoints));
	ifc->endpoints = nullptr;
}

void
usbd_unconfigure(struct usb_device *dev)
{
	const int nifc = dev->config_desc->bNumInterface;
	// Endpoints first, then the interface array, then the descriptor they were sized from.
	for (int ifcidx = 0; ifcidx < nifc; ifcidx++)
		usbd_free_iface_data(dev, ifcidx);
	kmem_free(dev->interfaces, (size_t)nifc * sizeof(*dev->interfaces));
	// The size is right because usbd_set_config_index stored the allocated length back into
	// wTotalLength.
	kmem_free(dev->config_desc, UGETW(dev->config_desc->wTotalLength));
	dev->interfaces = nullptr;
	dev->config_desc = nullptr;
	dev->config_value = 0;
}

void
usbd_attach_fill(struct usb_device_attach_args *uaa, struct usb_device *dev, int port, int usegeneric)
{
	const struct usb_device_descriptor *dd = &dev->device_desc;
	uaa->device = dev;
	uaa->usegeneric = usegeneric;
	uaa->port = port;
	uaa->vendor = UGETW(dd->idVendor);
	uaa->product = UGETW(dd->idProduct);
	uaa->release = UGETW(dd->bcdDevice);
	uaa->class_ = dd->bDeviceClass;
	uaa->subclass = dd->bDeviceSubClass;
	uaa->protocol = dd->bDeviceProtocol;
}

usb_status
usbd_attachwholedevice(device_t parent, struct usb_device *dev, int port, int usegeneric)
{
	struct usb_device_attach_args uaa;
	usbd_attach_fill(&uaa, dev, port, usegeneric);
	int dlocs[USBDEVIFCF_NLOCS];
	dlocs[USBDEVIFCF_PORT] = uaa.port;
	// No configuration is set and no interface chosen for a whole-device offer, so these two
	// locators are left at -1.
	dlocs[USBDEVIFCF_CONFIGURATION] = -1;
	dlocs[USBDEVIFCF_INTERFACE] = -1;
	dlocs[USBDEVIFCF_VENDOR] = uaa.vendor;
	dlocs[USBDEVIFCF_PRODUCT] = uaa.product;
	dlocs[USBDEVIFCF_RELEASE] = uaa.release;
	device_t dv = config_found_sm_loc(parent, "usbdevif", dlocs, &uaa, usbd_print,
	    config_stdsubmatch);
	// Finding no driver is not an error. The caller sees it from nifaces_claimed, which stays 0.
	if (dv == nullptr)
		return NORMAL_COMPLETION;
	dev->subdevs = (device_t *)kmem_alloc(sizeof(dv), KM_NOSLEEP);
	if (dev->subdevs == nullptr)
		return NOMEM;
	dev->subdevs[0] = dv;
	dev->n_subdevs = 1;
	// One claim stands for the whole device; it keeps usbd_probe_and_attach from going on to the
	// interfaces.
	dev->nifaces_claimed = 1;
	return NORMAL_COMPLETION;
}

usb_status
usbd_attachinterfaces(device_t parent, struct usb_device *dev, int port, const int *locators)
{
	const int nifaces = dev->config_desc->bNumInterface;
	// A working array that the drivers also see through uiaa.ifaces. A null slot means that the
	// interface is taken.
	struct usb_interface **ifaces =
	    (struct usb_interface **)kmem_zalloc((size_t)nifaces * sizeof(*ifaces), KM_NOSLEEP);
	if (ifaces == nullptr)
		return NOMEM;
	// On a rescan the interfaces that already have a driver start out as null and are not offered
	// again.
	for (int i = 0; i < nifaces; i++)
		if (dev->subdevs[i] == nullptr)
			ifaces[i] = &dev->interfaces[i];

	const struct usb_device_descriptor *dd = &dev->device_desc;
	struct usb_interface_attach_args uiaa;
	// These fields are the same for every offer; the loop below sets the ones that belong to a
	// single interface.
	uiaa.device = dev;
	uiaa.port = port;
	uiaa.vendor = UGETW(dd->idVendor);
	uiaa.product = UGETW(dd->idProduct);
	uiaa.release = UGETW(dd->bcdDevice);
	uiaa.configno = dev->config_desc->bConfigurationValue;
	uiaa.ifaces = ifaces;
	uiaa.nifaces = nifaces;
	int ilocs[USBDEVIFCF_NLOCS];
	ilocs[USBDEVIFCF_PORT] = uiaa.port;
	ilocs[USBDEVIFCF_VENDOR] = uiaa.vendor;
	ilocs[USBDEVIFCF_PRODUCT] = uiaa.product;
	ilocs[USBDEVIFCF_RELEASE] = uiaa.release;
	ilocs[USBDEVIFCF_CONFIGURATION] = uiaa.configno;

	for (int i = 0; i < nifaces; i++) {
		if (ifaces[i] == nullptr)
			continue;
		const struct usb_interface_descriptor *id = ifaces[i]->desc;
		uiaa.interface = ifaces[i];
		uiaa.class_ = id->bInterfaceClass;
		uiaa.subclass = id->bInterfaceSubClass;
		uiaa.protocol = id->bInterfaceProtocol;
		uiaa.ifaceno = id->bInterfaceNumber;
		ilocs[USBDEVIFCF_INTERFACE] = uiaa.ifaceno;
		// A rescan may name a configuration and an interface; -1 matches any.
		if (locators != nullptr) {
			const int loc = locators[USBDEVIFCF_CONFIGURATION];
			if (loc != -1 && loc != uiaa.configno)
				continue;
			const int iloc = locators[USBDEVIFCF_INTERFACE];
			if (iloc != -1 && iloc != uiaa.ifaceno)
				continue;
		}
		device_t dv = config_found_sm_loc(parent, "usbifif", ilocs, &uiaa, usbd_ifprint,
		    config_stdsubmatch);
		if (dv == nullptr)
			continue;
		// Clearing the driver's own slot lets the loop below treat it like those the driver
		// cleared. With three interfaces, a driver found for 0 that also clears slot 1 gives
		// subdevs {dv, dv, null} and adds two claims; the outer loop then skips 1 and offers 2.
		ifaces[i] = nullptr;
		// A driver may have taken further interfaces by clearing their slots.
		for (int j = 0; j < nifaces; j++) {
			// A null slot that already has an owner was recorded earlier, and counting it again
			// would spoil nifaces_claimed.
			if (ifaces[j] != nullptr || dev->subdevs[j] != nullptr)
				continue;
			dev->subdevs[j] = dv;
			dev->nifaces_claimed++;
		}
	}
	kmem_free(ifaces, (size_t)nifaces * sizeof(*ifaces));
	return NORMAL_COMPLETION;
}

usb_status
usbd_probe_and_attach(device_t parent, struct usb_device *dev, int port, int addr)
{
	// Offers go from specific to general: a driver for the whole device, then drivers for the
	// interfaces of each configuration in turn, and at the end a generic driver. The first stage
	// that claims something ends the search.
	usb_status err = usbd_attachwholedevice(parent, dev, port, 0);
	if (err != NORMAL_COMPLETION)
		return err;
	const int nconf = dev->device_desc.bNumConfigurations;
	for (int confi = 0; dev->nifaces_claimed == 0 && confi < nconf; confi++) {
		err = usbd_set_config_index(dev, confi, 1);
		if (err != NORMAL_COMPLETION) {
			printf("%s: port %d, set config at addr %d failed\n", device_xname(parent),
			    port, addr);
			return err;
		}
		const int nifaces = dev->config_desc->bNumInterface;
		// Zeroed, because a null slot marks a free interface. There is one slot for each interface
		// of this configuration.
		dev->subdevs = (device_t *)kmem_zalloc((size_t)nifaces * sizeof(device_t),
		    KM_NOSLEEP);
		if (dev->subdevs == nullptr)
			return NOMEM;
		dev->n_subdevs = nifaces;
		err = usbd_attachinterfaces(parent, dev, port, nullptr);
		if (err != NORMAL_COMPLETION)
			return err;
		// The next configuration may have another number of interfaces, so the array is dropped
		// and sized anew. n_subdevs goes with it, as it gives the size for freeing.
		if (dev->nifaces_claimed == 0) {
			kmem_free(dev->subdevs, (size_t)nifaces * sizeof(device_t));
			dev->subdevs = nullptr;
			dev->n_subdevs = 0;
		}
	}
	if (dev->nifaces_claimed != 0)
		return NORMAL_COMPLETION;
	// The loop left the last configuration set, so the generic driver gets the first one instead.
	// With a single configuration it is still set. A failure here is ignored and prints no power
	// message.
	if (nconf > 1)
		(void)usbd_set_config_index(dev, 0, 0);
	err = usbd_attachwholedevice(parent, dev, port, 1);
	// A device without any driver still counts as enumerated and keeps its address.
	return err == NOMEM ? NOMEM : NORMAL_COMPLETION;
}

usb_status
usbd_attach_roothub(device_t parent, struct usb_device *dev)
{
	struct usb_device_attach_args uaa;
	usbd_attach_fill(&uaa, dev, 0, 0);
	device_t dv = config_found_ia(parent, "usbroothubif", &uaa, nullptr);
	if (dv == nullptr)
		return NORMAL_COMPLETION;
	// Unlike usbd_attachwholedevice this leaves nifaces_claimed at 0.
	dev->subdevs = (device_t *)kmem_alloc(sizeof(dv), KM_NOSLEEP);
	if (dev->subdevs == nullptr)
		return NOMEM;
	dev->subdevs[0] = dv;
	dev->n_subdevs = 1;
	return NORMAL_COMPLETION;
}

void
usbd_trim_spaces(char *p)
{
	// Works in place: q reads past the leading spaces, p writes, and e marks the place after the
	// last character that was not a space. "  ab  " is first moved down to "ab  " and then cut at
	// e to "ab". Inner spaces stay, and a string of spaces alone becomes empty.
	char *q = p, *e = p;
	while (*q == ' ')
		q++;
	while ((*p = *q++) != '\0')
		if (*p++ != ' ')
			e = p;
	*e = '\0';
}

} // namespace

// What dev->quirks points to until the device descriptor has been read, so the pointer can be
// followed from the start.
const uint32_t usbd_no_quirk = 0;
// Incremented before use, so the first device gets cookie 1.
uint32_t usb_cookie_no;

// A rescan offers again what no driver holds: the whole device when
// nothing has it, else the interfaces left free, unless a whole-device
// driver owns it. Locators narrow it to a port and a device.
usb_status
usbd_reattach_device(device_t parent, struct usb_device *dev, int port, const int *locators)
{
	if (locators != nullptr) {
		// The two arrays run in parallel: want[i] is compared with the locator at index at[i]. A
		// mismatch means that the rescan is for another device, which is not an error.
		const int want[] = {port, UGETW(dev->device_desc.idVendor),
		    UGETW(dev->device_desc.idProduct), UGETW(dev->device_desc.bcdDevice)};
		const int at[] = {USBDEVIFCF_PORT, USBDEVIFCF_VENDOR, USBDEVIFCF_PRODUCT,
		    USBDEVIFCF_RELEASE};
		for (int i = 0; i < 4; i++)
			if (locators[at[i]] != -1 && locators[at[i]] != want[i])
				return NORMAL_COMPLETION;
	}
	if (dev->subdevs == nullptr)
		return usbd_probe_and_attach(parent, dev, port, dev->address);
	// subdevs has one slot per interface only after interface drivers were tried; another count
	// means a whole-device driver. If the device has a single interface the counts agree either
	// way, but then slot 0 is filled and the loop below finds nothing free.
	if (dev->config_desc == nullptr || dev->n_subdevs != dev->config_desc->bNumInterface)
		return NORMAL_COMPLETION;
	for (int i = 0; i < dev->n_subdevs; i++)
		if (dev->subdevs[i] == nullptr)
			return usbd_attachinterfaces(parent, dev, port, locators);
	return NORMAL_COMPLETION;
}


void
usb_delay_ms(struct usb_bus *bus, unsigned int ms)
{
	// During startup and while polling nothing can sleep, so this spins. Otherwise the sleep is
	// rounded up to full ticks plus one, because the current tick is partly over: 10 ms at hz 100
	// gives (1000 + 999) / 1000 + 1 = 2 ticks.
	if (cold || bus->poll_depth != 0)
		delay((ms + 1) * 1000);
	else
		tsleep(&ms, 16, "usbdly", (int)((ms * (unsigned)hz + 999) / 1000 + 1));
}

void
usbd_delay_ms(struct usb_device *dev, unsigned int ms)
{
	usb_delay_ms(dev->bus, ms);
}

usb_status
usbd_reset_port(struct usb_device *dev, int port, struct usb_port_status *ps)
{
	// This starts the reset; the hub reports its end through the change bit polled below, at most
	// ten times.
	usb_status err = usbd_set_port_feature(dev, port, UHF_PORT_RESET);
	if (err != NORMAL_COMPLETION)
		return err;
	for (int n = 0; n < 10; n++) {
		usbd_delay_ms(dev, USB_PORT_ROOT_RESET_DELAY);
		err = usbd_get_port_status(dev, port, ps);
		if (err != NORMAL_COMPLETION)
			return err;
		// The device went away during the reset. This also returns NORMAL_COMPLETION, so a caller
		// that cares has to look at the connect bit in ps.
		if (!(UGETW(ps->wPortStatus) & UPS_CURRENT_CONNECT_STATUS))
			return NORMAL_COMPLETION;
		if (UGETW(ps->wPortChange) & UPS_C_PORT_RESET) {
			// The change bit has to be cleared or it would still be set at the next reset and end
			// that poll too early. The wait gives the device time to recover, and it comes even
			// when the clear failed.
			err = usbd_clear_port_feature(dev, port, UHF_C_PORT_RESET);
			usbd_delay_ms(dev, 250);
			return err;
		}
	}
	return TIMEOUT;
}

struct usb_interface_descriptor *
usbd_find_idesc(struct usb_config_descriptor *cd, int ifaceidx, int altidx)
{
	// ifaceidx counts interfaces in the order they appear and is not bInterfaceNumber. For
	// descriptors numbered 0, 0, 2 the index pair (0, 1) finds the second and (1, 0) the third.
	char *p = (char *)cd, *end = p + UGETW(cd->wTotalLength);
	int curidx = -1, lastidx = -1, curaidx = 0;
	while (p < end) {
		struct usb_interface_descriptor *d = (struct usb_interface_descriptor *)p;
		// A length of 0 would keep the walk in place forever, and one past the end would leave the
		// buffer.
		if (d->bLength == 0 || p + d->bLength > end)
			break;
		p += d->bLength;
		if (d->bDescriptorType != UDESC_INTERFACE)
			continue;
		// Alternate settings are recognised as consecutive descriptors with the same number.
		// lastidx starts at -1, which no 8-bit number equals, so the first descriptor opens index
		// 0.
		if (d->bInterfaceNumber != lastidx) {
			lastidx = d->bInterfaceNumber;
			curidx++;
			curaidx = 0;
		} else {
			curaidx++;
		}
		if (ifaceidx == curidx && altidx == curaidx)
			return d;
	}
	return nullptr;
}

struct usb_endpoint_descriptor *
usbd_find_edesc(struct usb_config_descriptor *cd, int ifaceidx, int altidx, int endptidx)
{
	struct usb_interface_descriptor *d = usbd_find_idesc(cd, ifaceidx, altidx);
	if (d == nullptr || endptidx >= d->bNumEndpoints)
		return nullptr;
	// Starts right after the interface descriptor. Descriptors of other types in between are
	// stepped over, and the next interface descriptor ends the search, so an endpoint of another
	// setting is not returned.
	char *p = (char *)d + d->bLength, *end = (char *)cd + UGETW(cd->wTotalLength);
	int curidx = 0;
	while (p < end) {
		struct usb_endpoint_descriptor *e = (struct usb_endpoint_descriptor *)p;
		if (e->bLength == 0 || p + e->bLength > end)
			break;
		p += e->bLength;
		if (e->bDescriptorType == UDESC_INTERFACE)
			return nullptr;
		if (e->bDescriptorType == UDESC_ENDPOINT) {
			if (curidx == endptidx)
				return e;
			curidx++;
		}
	}
	return nullptr;
}

usb_status
usbd_fill_iface_data(struct usb_device *dev, int ifaceidx, int altidx)
{
	struct usb_interface *ifc = &dev->interfaces[ifaceidx];
	struct usb_config_descriptor *cd = dev->config_desc;
	struct usb_interface_descriptor *idesc = usbd_find_idesc(cd, ifaceidx, altidx);
	if (idesc == nullptr)
		return INVAL;
	ifc->device = dev;
	// Points into dev->config_desc and is valid only as long as that buffer.
	ifc->desc = idesc;
	ifc->index = ifaceidx;
	ifc->alt_index = altidx;
	LIST_INIT(&ifc->pipes);
	const int nendpt = idesc->bNumEndpoints;
	// Cleared before anything can fail, so that usbd_free_iface_data finds either null or a real
	// array.
	ifc->endpoints = nullptr;
	if (nendpt == 0)
		return NORMAL_COMPLETION;
	ifc->endpoints = (struct usb_endpoint *)kmem_zalloc((size_t)nendpt *
	    sizeof(struct usb_endpoint), KM_NOSLEEP);
	if (ifc->endpoints == nullptr)
		return NOMEM;

	char *p = (char *)idesc + idesc->bLength, *end = (char *)cd + UGETW(cd->wTotalLength);
	const char *why = nullptr;
	// p is kept from one endpoint to the next; each round of the inner loop resumes behind the
	// previous endpoint and ends at the next one or with a reason in why.
	for (int e = 0; e < nendpt && why == nullptr; e++) {
		for (;;) {
			// Length and type are the first two bytes, and both must lie inside the buffer before
			// they are read.
			if (p + 2 > end) {
				why = "out of data";
				break;
			}
			struct usb_endpoint_descriptor *ed = (struct usb_endpoint_descriptor *)p;
			if (ed->bLength == 0) {
				why = "0 length";
				break;
			}
			if (p + ed->bLength > end) {
				why = "out of data";
				break;
			}
			p += ed->bLength;
			// The next interface begins before bNumEndpoints endpoints were found, so the count
			// and the contents disagree.
			if (ed->bDescriptorType == UDESC_INTERFACE) {
				why = "iface desc";
				break;
			}
			if (ed->bLength >= sizeof(*ed) && ed->bDescriptorType == UDESC_ENDPOINT) {
				if (dev->speed == USB_SPEED_HIGH) {
					const int type = UE_GET_XFERTYPE(ed->bmAttributes);
					const uint16_t mps = UGETW(ed->wMaxPacketSize);
					// USB 2.0 fixes these sizes at high speed: 64 for control and 512 for bulk.
					// Other types keep their own value. The correction is written into the stored
					// descriptor, so later readers of it see the same size.
					const uint16_t want = type == UE_CONTROL ? 64 :
					    type == UE_BULK ? 512 : mps;
					if (mps != want) {
#ifdef DIAGNOSTIC
						printf("usbd_fill_iface_data: bad max packet size\n");
#endif
						USETW(ed->wMaxPacketSize, want);
					}
				}
				ifc->endpoints[e].desc = ed;
				ifc->endpoints[e].open_count = 0;
				ifc->endpoints[e].toggle = 0;
				break;
			}
		}
	}
	if (why != nullptr) {
		printf("usbd_fill_iface_data: bad descriptor(s): %s\n", why);
		// Releases just this interface's array; usbd_set_config_index cleans up the interfaces
		// filled before it.
		kmem_free(ifc->endpoints, (size_t)nendpt * sizeof(struct usb_endpoint));
		ifc->endpoints = nullptr;
		return INVAL;
	}
	return NORMAL_COMPLETION;
}

usb_status
usbd_set_config_no(struct usb_device *dev, int no, int msg)
{
	// Configuration value 0 means unconfigured in USB, which usbd_set_config_index knows as index
	// -1.
	if (no == 0)
		return usbd_set_config_index(dev, -1, msg);
	// A configuration's value need not follow its index, so each descriptor is read until the
	// value matches.
	for (int index = 0; index < dev->device_desc.bNumConfigurations; index++) {
		struct usb_config_descriptor cd;
		usb_status err = usbd_get_config_desc(dev, index, &cd);
		if (err != NORMAL_COMPLETION)
			return err;
		if (cd.bConfigurationValue == no)
			return usbd_set_config_index(dev, index, msg);
	}
	return INVAL;
}

usb_status
usbd_set_config_index(struct usb_device *dev, int index, int msg)
{
	if (index >= dev->device_desc.bNumConfigurations && index != -1) {
		printf("usbd_set_config_index: illegal index\n");
		return INVAL;
	}
	// The old configuration is given up before the new one is read. After a failure below, the
	// device is therefore left with no configuration instead of the previous one.
	if (dev->config_value != 0 && dev->config_desc != nullptr)
		usbd_unconfigure(dev);
	dev->config_value = 0;
	if (index == -1)
		return usbd_set_config(dev, 0);

	// The short descriptor is fetched first because it holds the total length, which sizes the
	// buffer for the second read.
	struct usb_config_descriptor cd;
	usb_status err = usbd_get_config_desc(dev, index, &cd);
	if (err != NORMAL_COMPLETION)
		return err;
	const int len = UGETW(cd.wTotalLength);
	// The header fields are read from the buffer later, so it must hold at least the header.
	if (len < USB_CONFIG_DESCRIPTOR_SIZE)
		return INVAL;
	struct usb_config_descriptor *cdp =
	    (struct usb_config_descriptor *)kmem_alloc((size_t)len, KM_NOSLEEP);
	if (cdp == nullptr)
		return NOMEM;
	// Up to three tries with 200 ms after each failure.
	for (int i = 0; i < 3; i++) {
		err = usbd_get_desc(dev, UDESC_CONFIG, index, len, cdp);
		if (err == NORMAL_COMPLETION)
			break;
		usbd_delay_ms(dev, 200);
	}
	if (err != NORMAL_COMPLETION)
		goto bad;
	// The stored length is what the buffer holds, whatever the second read said.
	USETW(cdp->wTotalLength, (uint16_t)len);
	if (cdp->bDescriptorType != UDESC_CONFIG) {
		err = INVAL;
		goto bad;
	}
	{
		// bMaxPower counts in units of 2 mA: 250 means 500 mA, which a port with a budget of 100
		// refuses. The check comes before the configuration is set, so the device is not told to
		// draw more than the port has.
		const int power = cdp->bMaxPower * 2;
		if (power > dev->power_port->power) {
			if (msg)
				printf("%s: device addr %d (config %d) exceeds power budget, %d mA > %d "
				    "mA\n", device_xname(dev->bus->bus_device), dev->address,
				    cdp->bConfigurationValue, power, dev->power_port->power);
			err = NO_POWER;
			goto bad;
		}
		dev->power_ma = (uint16_t)power;
		dev->self_powered = (cdp->bmAttributes & UC_SELF_POWERED) != 0;
	}
	err = usbd_set_config(dev, cdp->bConfigurationValue);
	if (err != NORMAL_COMPLETION)
		goto bad;
	{
		const int nifc = cdp->bNumInterface;
		dev->interfaces = (struct usb_interface *)kmem_zalloc((size_t)nifc *
		    sizeof(struct usb_interface), KM_NOSLEEP);
		if (dev->interfaces == nullptr) {
			err = NOMEM;
			goto bad;
		}
		// Must be set before the loop, because usbd_fill_iface_data searches dev->config_desc.
		// From here the device owns the buffer, unless the loop fails.
		dev->config_desc = cdp;
		dev->config_value = cdp->bConfigurationValue;
		for (int ifcidx = 0; ifcidx < nifc; ifcidx++) {
			// Setting 0 is the one in force after a configuration is selected.
			err = usbd_fill_iface_data(dev, ifcidx, 0);
			if (err != NORMAL_COMPLETION) {
				// The interface that failed has already released its own array, so this goes back
				// over the earlier ones. The device's pointers are cleared because the code at bad
				// frees the buffer they refer to.
				while (--ifcidx >= 0)
					usbd_free_iface_data(dev, ifcidx);
				kmem_free(dev->interfaces, (size_t)nifc * sizeof(struct usb_interface));
				dev->interfaces = nullptr;
				dev->config_desc = nullptr;
				dev->config_value = 0;
				goto bad;
			}
		}
	}
	return NORMAL_COMPLETION;

bad:
	kmem_free(cdp, (size_t)len);
	return err;
}

const uint32_t *
usbd_find_quirk(const struct usb_device_descriptor *d)
{
	const uint16_t vendor = UGETW(d->idVendor), product = UGETW(d->idProduct);
	const uint16_t release = UGETW(d->bcdDevice);
	const struct usb_quirk_entry *t;
	// Without a match t stops at the final entry, so the result is a pointer to zero flags and not
	// null.
	for (t = usb_quirks; t->vendor != 0; t++)
		if (t->vendor == vendor && t->product == product &&
		    (t->release == ANY || t->release == release))
			break;
	return &t->flags;
}

usb_status
usbd_reload_device_desc(struct usb_device *dev)
{
	usb_status err = usbd_get_device_desc(dev, &dev->device_desc);
	if (err != NORMAL_COMPLETION)
		return err;
	// The quirks depend on vendor, product and release, so they are looked up again whenever the
	// descriptor is read.
	dev->quirks = usbd_find_quirk(&dev->device_desc);
	return NORMAL_COMPLETION;
}

void
usbd_remove_device(struct usb_device *dev, struct usb_port *up)
{
	// Port and bus forget the device before its memory is freed.
	up->device = nullptr;
	dev->bus->devices[dev->address] = nullptr;
	// A probe that failed may have configured the device first.
	usb_free_device(dev);
}

usb_status
usbd_new_device(device_t parent, struct usb_bus *bus, int depth, int speed, int port,
    struct usb_port *up)
{
	int addr;
	// The search begins at 1 because 0 is the address to which every device answers after a reset.
	for (addr = 1; addr < USB_MAX_DEVICES; addr++)
		if (bus->devices[addr] == nullptr)
			break;
	if (addr == USB_MAX_DEVICES) {
		printf("%s: No free USB addresses, new device ignored.\n",
		    device_xname(bus->bus_device));
		return NO_ADDR;
	}

	struct usb_device *dev = (struct usb_device *)kmem_zalloc(sizeof(*dev), KM_NOSLEEP);
	if (dev == nullptr)
		return NOMEM;
	dev->bus = bus;
	// USB has no descriptor for endpoint 0, so one is made up here. Its packet size of 64 is
	// provisional until the device has told its own.
	dev->default_ep.desc = &dev->default_ep_desc;
	dev->default_ep_desc.bLength = sizeof(dev->default_ep_desc);
	dev->default_ep_desc.bDescriptorType = UDESC_ENDPOINT;
	dev->default_ep_desc.bEndpointAddress = 0;
	dev->default_ep_desc.bmAttributes = UE_CONTROL;
	USETW(dev->default_ep_desc.wMaxPacketSize, 64);
	dev->default_ep_desc.bInterval = 0;
	dev->quirks = &usbd_no_quirk;
	dev->address = USB_START_ADDR;
	dev->depth = (uint8_t)depth;
	dev->power_port = up;
	dev->parent_hub = up->parent;
	// Needed by the loop below, which finds a hub's port by the device attached to it and begins
	// with this one.
	up->device = dev;

	// The nearest high-speed hub between the device and the root, and its
	// port towards the device.
	struct usb_device *adev = dev;
	// With a high-speed hub H, a full-speed hub F on its port and the device on F, the first step
	// passes F and makes it adev; the second finds the port of H that holds F. If no hub on the
	// way is high-speed, hs_port stays null.
	for (struct usb_device *hub = up->parent; hub != nullptr; hub = hub->parent_hub) {
		if (hub->speed == USB_SPEED_HIGH) {
			int p;
			for (p = 0; p < hub->hub->hubdesc.bNbrPorts; p++)
				if (hub->hub->ports[p].device == adev)
					break;
			if (p == hub->hub->hubdesc.bNbrPorts)
				panic("usbd_new_device: cannot find HS port\n");
			dev->hs_port = &hub->hub->ports[p];
			break;
		}
		adev = hub;
	}

	dev->speed = (uint8_t)speed;
	dev->lang_id = 0xffff;
	dev->cookie = ++usb_cookie_no;
	// This pipe uses the start address and the provisional packet size; it is replaced once both
	// are known.
	usb_status err = usbd_setup_pipe(dev, nullptr, &dev->default_ep, USB_INTERVAL_DEFAULT,
	    &dev->default_pipe);
	if (err != NORMAL_COMPLETION) {
		usbd_remove_device(dev, up);
		return err;
	}

	struct usb_device_descriptor *dd = &dev->device_desc;
	struct usb_device_request req;
	req.bmRequestType = UT_READ_DEVICE;
	req.bRequest = UR_GET_DESCRIPTOR;
	USETW2(req.wValue, UDESC_DEVICE, 0);
	USETW(req.wIndex, 0);
	// Asks for 64 bytes but accepts fewer. The first 8 are enough, since bMaxPacketSize is the
	// last of them.
	USETW(req.wLength, 64);
	uint8_t buf[64];
	for (int i = 0;; i++) {
		int actlen = 0;
		err = usbd_do_request_flags(dev, &req, buf, XFER_SHORT_OK, &actlen,
		    USBD_DEFAULT_TIMEOUT);
		// Too short to contain bMaxPacketSize, so it counts as a failure and is tried again.
		if (err == NORMAL_COMPLETION && actlen < 8)
			err = SHORT_XFER;
		if (err == NORMAL_COMPLETION) {
			memcpy(dd, buf, 8);
			break;
		}
		// Ten tries, i from 0 to 9, with 200 ms after each of the first nine.
		if (i == 9) {
			usbd_remove_device(dev, up);
			return err;
		}
		usbd_delay_ms(dev, 200);
		// The fourth and eighth failures also reset the port. A root hub has no parent hub, so
		// there is no port to reset.
		if ((i == 3 || i == 7) && up->parent != nullptr) {
			struct usb_port_status ps;
			(void)usbd_reset_port(up->parent, port, &ps);
		}
	}
	// Brings the device back to its default state before it gets an address.
	if (up->parent != nullptr) {
		struct usb_port_status ps;
		(void)usbd_reset_port(up->parent, port, &ps);
	}
	if (speed == USB_SPEED_HIGH && dd->bMaxPacketSize != 64) {
#ifdef DIAGNOSTIC
		printf("usbd_new_device: addr=%d bad max packet size=%d. adjusting to %d.\n", addr,
		    dd->bMaxPacketSize, 64);
#endif
		dd->bMaxPacketSize = 64;
	}
	// Judged by the 8 bytes read so far; the rest of the descriptor comes with
	// usbd_reload_device_desc.
	if (dd->bDescriptorType != UDESC_DEVICE || dd->bLength < USB_DEVICE_DESCRIPTOR_SIZE) {
		usbd_remove_device(dev, up);
		return INVAL;
	}
	USETW(dev->default_ep_desc.wMaxPacketSize, dd->bMaxPacketSize);

	// The request has to go to the address the device still has, so dev->address changes only
	// afterwards, once the device has had 10 ms to switch.
	err = usbd_set_address(dev, addr);
	if (err != NORMAL_COMPLETION) {
		usbd_remove_device(dev, up);
		return SET_ADDR_FAILED;
	}
	usbd_delay_ms(dev, 10);
	dev->address = (uint8_t)addr;
	// Takes the slot found at the top; until now a failure left the address free.
	bus->devices[addr] = dev;

	err = usbd_reload_device_desc(dev);
	if (err != NORMAL_COMPLETION) {
		usbd_remove_device(dev, up);
		return err;
	}
	usbd_kill_pipe(dev->default_pipe);
	// Cleared because a failing setup leads to usb_free_device, which would otherwise kill the old
	// pipe a second time.
	dev->default_pipe = nullptr;
	err = usbd_setup_pipe(dev, nullptr, &dev->default_ep, USB_INTERVAL_DEFAULT,
	    &dev->default_pipe);
	if (err != NORMAL_COMPLETION) {
		usbd_remove_device(dev, up);
		return err;
	}
	// The 100 mA that USB allows a device before it is configured; usbd_set_config_index replaces
	// it.
	dev->power_ma = 100;
	dev->self_powered = 0;
	usbd_add_dev_event(USB_EVENT_DEVICE_ATTACH, dev);

	// Port 0 marks the root hub. It is the first device on its bus, hence address 1.
	if (port == 0) {
		KASSERTMSG(addr == 1, "addr == 1");
		return usbd_attach_roothub(parent, dev);
	}
	err = usbd_probe_and_attach(parent, dev, port, addr);
	if (err != NORMAL_COMPLETION) {
		usbd_remove_device(dev, up);
		return err;
	}
	return NORMAL_COMPLETION;
}

void
usb_free_device(struct usb_device *dev)
{
	// The parts go before the record that points to them. n_subdevs gives the size of the array,
	// so the two must have been changed together.
	if (dev->default_pipe != nullptr)
		usbd_kill_pipe(dev->default_pipe);
	if (dev->config_desc != nullptr)
		usbd_unconfigure(dev);
	if (dev->subdevs != nullptr)
		kmem_free(dev->subdevs, (size_t)dev->n_subdevs * sizeof(device_t));
	kmem_free(dev, sizeof(*dev));
}

namespace {

// A driver of several interfaces sits in several slots: whether slot i
// repeats an earlier one.
bool
usb_subdev_seen(const struct usb_device *dev, int i)
{
	// For subdevs {a, a, b} this is true for slot 1 alone, so a driver is handled once, at its
	// first slot.
	for (int j = 0; j < i; j++)
		if (dev->subdevs[j] == dev->subdevs[i])
			return true;
	return false;
}

} // namespace

usb_status
usb_disconnect_port(struct usb_port *up, device_t parent, int flags)
{
	struct usb_device *dev = up->device;
	if (dev == nullptr) {
#ifdef DIAGNOSTIC
		printf("usb_disconnect_port: no device\n");
#endif
		return NORMAL_COMPLETION;
	}
	if (dev->subdevs != nullptr) {
		// Forced, the device is gone: every driver on it stops talking
		// to it before any detaches, so that a detach's own requests (a
		// stop's chip reset) never wait on what can no longer answer.
		for (int i = 0; (flags & DETACH_FORCE) && i < dev->n_subdevs; i++)
			if (dev->subdevs[i] != nullptr && !usb_subdev_seen(dev, i))
				config_deactivate(dev->subdevs[i]);
		for (int i = 0; i < dev->n_subdevs; i++) {
			device_t subdev = dev->subdevs[i];
			if (subdev == nullptr || usb_subdev_seen(dev, i))
				continue;
			char name[16];
			// The name is copied because the driver's device may no longer exist after
			// config_detach, and the message is printed then.
			strlcpy(name, device_xname(subdev), sizeof(name));
			int rc = config_detach(subdev, flags);
			// A driver that refuses stops the disconnect. The device stays on its port, though
			// drivers in earlier slots may have left already.
			if (rc != 0)
				return (usb_status)rc;
			printf("%s: at %s", name, device_xname(parent));
			if (up->number != 0)
				printf(" port %d", up->number);
			printf(" (addr %d) disconnected\n", dev->address);
			// The array is looked at again after each detach, as it may be gone by then.
			if (dev->subdevs == nullptr)
				break;
		}
	}
	// Every driver that left gave up its claim.
	KASSERTMSG(!dev->nifaces_claimed, "!dev->nifaces_claimed");
	// The event is made while the device record is still complete; then bus and port drop it, and
	// the memory goes last.
	usbd_add_dev_event(USB_EVENT_DEVICE_DETACH, dev);
	dev->bus->devices[dev->address] = nullptr;
	up->device = nullptr;
	usb_free_device(dev);
	return NORMAL_COMPLETION;
}

void
usbd_devinfo_vp(struct usb_device *dev, char *v, size_t vl, char *p, size_t pl, int usedev,
    int useencoded)
{
	const struct usb_device_descriptor *udd = &dev->device_desc;
	// An empty string means not found yet. Each name is sought in the device's own strings, then
	// through the lookup hooks, and finally built from the numeric id, so neither ends up empty.
	v[0] = p[0] = '\0';
	if (usedev) {
		char buf[USB_MAX_ENCODED_STRING_LEN];
		if (usbd_get_string0(dev, udd->iManufacturer, buf, useencoded) ==
		    NORMAL_COMPLETION) {
			// A string of spaces becomes empty here and so falls through to the later sources.
			usbd_trim_spaces(buf);
			strlcpy(v, buf, vl);
		}
		if (usbd_get_string0(dev, udd->iProduct, buf, useencoded) == NORMAL_COMPLETION) {
			usbd_trim_spaces(buf);
			strlcpy(p, buf, pl);
		}
	}
	// The lookup hooks are pointers that may be null, in which case the numeric form is used.
	if (v[0] == '\0' && get_usb_vendor != nullptr)
		get_usb_vendor(v, vl, UGETW(udd->idVendor));
	if (p[0] == '\0' && get_usb_product != nullptr)
		get_usb_product(p, pl, UGETW(udd->idVendor), UGETW(udd->idProduct));
	if (v[0] == '\0')
		snprintf(v, vl, "vendor 0x%04x", UGETW(udd->idVendor));
	if (p[0] == '\0')
		snprintf(p, pl, "product 0x%04x", UGETW(udd->idProduct));
}

char *
usbd_devinfo_alloc(struct usb_device *dev, int showclass)
{
	constexpr size_t DEVINFOSIZE = 1024, NAMESIZE = 384;
	// The caller frees this with usbd_devinfo_free. If the second allocation fails it gets the
	// zeroed buffer, an empty string.
	char *devinfo = (char *)kmem_zalloc(DEVINFOSIZE, KM_SLEEP);
	// One allocation for two names: vendor in the first half, product in the second.
	char *vendor = (char *)kmem_alloc(NAMESIZE * 2, KM_NOSLEEP);
	if (vendor == nullptr)
		return devinfo;
	char *product = vendor + NAMESIZE;
	const struct usb_device_descriptor *udd = &dev->device_desc;
	usbd_devinfo_vp(dev, vendor, NAMESIZE, product, NAMESIZE, 1, 1);
	const uint16_t bcdUSB = UGETW(udd->bcdUSB), bcdDevice = UGETW(udd->bcdDevice);
	// n is the write position. Two names of at most 383 characters, a space and the class text
	// stay well below 1024, so the remaining size cannot wrap.
	int n = snprintf(devinfo, DEVINFOSIZE, "%s %s", vendor, product);
	if (showclass)
		n += snprintf(devinfo + n, DEVINFOSIZE - (size_t)n, ", class %d/%d",
		    udd->bDeviceClass, udd->bDeviceSubClass);
	// The versions are binary-coded decimal, so hexadecimal output reads correctly: 0x0210 prints
	// as 2.10.
	snprintf(devinfo + n, DEVINFOSIZE - (size_t)n, ", rev %x.%02x/%x.%02x, addr %d",
	    bcdUSB >> 8, bcdUSB & 0xff, bcdDevice >> 8, bcdDevice & 0xff, dev->address);
	kmem_free(vendor, NAMESIZE * 2);
	return devinfo;
}

void
usbd_devinfo_free(char *devinfo)
{
	// Must equal DEVINFOSIZE in usbd_devinfo_alloc, since kmem_free needs the allocated size.
	kmem_free(devinfo, 1024);
}

int
usbd_print(void *aux, const char *pnp)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	// Autoconfiguration passes pnp when no driver matched. On the first offer that is kept quiet,
	// since interface and generic drivers are still to be tried; the device is described after the
	// generic offer has failed too.
	if (pnp != nullptr) {
		if (!uaa->usegeneric)
			return QUIET;
		char *devinfo = usbd_devinfo_alloc(uaa->device, 1);
		aprint_normal("%s, %s", devinfo, pnp);
		usbd_devinfo_free(devinfo);
	}
	aprint_normal(" port %d", uaa->port);
	return UNCONF;
}

int
usbd_ifprint(void *aux, const char *pnp)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	// An interface without a driver is not reported; the generic offer may still follow.
	if (pnp != nullptr)
		return QUIET;
	aprint_normal(" port %d", uiaa->port);
	aprint_normal(" configuration %d", uiaa->configno);
	aprint_normal(" interface %d", uiaa->ifaceno);
	return UNCONF;
}
