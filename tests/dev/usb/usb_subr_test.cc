// Enumeration and descriptor helpers: the address limit, interface and
// endpoint walks over crafted configuration descriptors, the quirk table,
// strings through the EHCI root hub, device descriptions and status names.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

struct device busdev;

// A device record configured with the given descriptor bytes.
struct usb_device *
configured(uint8_t *cd, int speed)
{
	static struct usb_device dev;
	memset(&dev, 0, sizeof(dev));
	dev.speed = (uint8_t)speed;
	dev.config_desc = (struct usb_config_descriptor *)cd;
	dev.interfaces = (struct usb_interface *)kmem_zalloc(4 * sizeof(struct usb_interface),
	    KM_SLEEP);
	return &dev;
}

} // namespace

KTEST(usb_subr, the_128th_device_gets_no_address)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	strlcpy(busdev.dv_xname, "usb0", sizeof(busdev.dv_xname));
	bus->bus_device = &busdev;
	static struct usb_device taken;
	for (int a = 1; a < USB_MAX_DEVICES; a++)
		bus->devices[a] = &taken;
	struct usb_port port;
	memset(&port, 0, sizeof(port));
	usbenv_console();
	KT_EXPECT_EQ(usbd_new_device(&busdev, bus, 1, USB_SPEED_HIGH, 1, &port), NO_ADDR);
	KT_EXPECT(usbenv_has_line(usbenv_console(),
	    "usb0: No free USB addresses, new device ignored."));
	KT_EXPECT(port.device == nullptr);
}

KTEST(usb_subr, endpoints_of_crafted_configurations)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	// Configuration, interface 0 with two endpoints, then what follows.
	static const struct {
		const char *name;
		uint8_t tail[16];
		int taillen;
		int speed;
		int result;
		const char *message;
		uint16_t mps0, mps1;
		int rewritten;		// sizes replaced, each said
	} cases[] = {
		{"two bulk endpoints at high speed",
		    {7, 5, 0x81, 2, 64, 0, 0, 7, 5, 0x02, 2, 0, 2, 0}, 14, USB_SPEED_HIGH,
		    NORMAL_COMPLETION, nullptr, 512, 512, 1},
		{"a control endpoint at high speed",
		    {7, 5, 0x81, 2, 64, 0, 0, 7, 5, 0x03, 0, 8, 0, 0}, 14, USB_SPEED_HIGH,
		    NORMAL_COMPLETION, nullptr, 512, 64, 2},
		{"full speed keeps the sizes",
		    {7, 5, 0x81, 2, 64, 0, 0, 7, 5, 0x83, 3, 8, 0, 10}, 14, USB_SPEED_FULL,
		    NORMAL_COMPLETION, nullptr, 64, 8, 0},
		{"the second endpoint missing",
		    {7, 5, 0x81, 2, 64, 0, 0}, 7, USB_SPEED_HIGH,
		    INVAL, "usbd_fill_iface_data: bad descriptor(s): out of data", 0, 0, 1},
		{"a descriptor of length 0",
		    {7, 5, 0x81, 2, 64, 0, 0, 0, 5, 0, 0}, 11, USB_SPEED_HIGH,
		    INVAL, "usbd_fill_iface_data: bad descriptor(s): 0 length", 0, 0, 1},
		{"the next interface in its place",
		    {7, 5, 0x81, 2, 64, 0, 0, 9, 4, 1, 0, 0, 0, 0, 0, 0}, 16, USB_SPEED_HIGH,
		    INVAL, "usbd_fill_iface_data: bad descriptor(s): iface desc", 0, 0, 1},
		{"an endpoint running past the end",
		    {7, 5, 0x81, 2, 64, 0, 0, 7, 5, 0x02}, 10, USB_SPEED_HIGH,
		    INVAL, "usbd_fill_iface_data: bad descriptor(s): out of data", 0, 0, 1},
	};
	for (const auto &c : cases) {
		uint8_t cd[64] = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xff, 0, 0, 0};
		memcpy(cd + 18, c.tail, (size_t)c.taillen);
		USETW(cd + 2, (uint16_t)(18 + c.taillen));
		struct usb_device *dev = configured(cd, c.speed);
		usbenv_console();
		KT_EXPECT_EQ(usbd_fill_iface_data(dev, 0, 0), c.result);
		const char *o = usbenv_console();
		if (c.message != nullptr) {
			KT_EXPECT(usbenv_has_line(o, c.message));
			KT_EXPECT(dev->interfaces[0].endpoints == nullptr);
		} else {
			int said = 0;
			for (const char *at = o; (at = strstr(at, "bad max packet size")) != nullptr;
			    at++)
				said++;
			KT_EXPECT_EQ(said, c.rewritten);
			KT_EXPECT_EQ(strlen(o), strlen("usbd_fill_iface_data: bad max packet size\n") *
			    (size_t)c.rewritten);
			struct usb_interface *ifc = &dev->interfaces[0];
			KT_EXPECT_EQ(UGETW(ifc->endpoints[0].desc->wMaxPacketSize), c.mps0);
			KT_EXPECT_EQ(UGETW(ifc->endpoints[1].desc->wMaxPacketSize), c.mps1);
			KT_EXPECT(usbd_interface2endpoint_descriptor(ifc, 2) == nullptr);
			KT_EXPECT(usbd_interface2endpoint_descriptor(ifc, 1) == ifc->endpoints[1].desc);
			// One interface: number 0 is its handle, 1 is past the count.
			struct usb_interface *h = nullptr;
			KT_EXPECT_EQ(usbd_device2interface_handle(dev, 0, &h), NORMAL_COMPLETION);
			KT_EXPECT(h == ifc);
			h = nullptr;
			KT_EXPECT_EQ(usbd_device2interface_handle(dev, 1, &h), INVAL);
			KT_EXPECT(h == nullptr);
		}
	}
}

KTEST(usb_subr, interface_indexes_count_distinct_numbers)
{
	// Interfaces 0, 0 (alternate 1), 5, then 5 (alternate 1) with one
	// endpoint.
	static uint8_t cd[] = {
		9, 2, 0, 0, 2, 1, 0, 0x80, 50,
		9, 4, 0, 0, 0, 0, 0, 0, 0,
		9, 4, 0, 1, 0, 0, 0, 0, 0,
		9, 4, 5, 0, 0, 0, 0, 0, 0,
		9, 4, 5, 1, 1, 0, 0, 0, 0,
		7, 5, 0x83, 3, 8, 0, 4,
	};
	USETW(cd + 2, sizeof(cd));
	struct usb_config_descriptor *c = (struct usb_config_descriptor *)cd;
	static const struct {
		int idx, alt;
		int offset;	// of the descriptor found, -1 none
	} cases[] = {{0, 0, 9}, {0, 1, 18}, {1, 0, 27}, {1, 1, 36}, {0, 2, -1}, {2, 0, -1}};
	for (const auto &k : cases) {
		struct usb_interface_descriptor *d = usbd_find_idesc(c, k.idx, k.alt);
		if (k.offset < 0)
			KT_EXPECT(d == nullptr);
		else
			KT_EXPECT_EQ((uint8_t *)d - cd, k.offset);
	}
	KT_EXPECT_EQ((uint8_t *)usbd_find_edesc(c, 1, 1, 0) - cd, 45);
	KT_EXPECT(usbd_find_edesc(c, 1, 1, 1) == nullptr);
	KT_EXPECT(usbd_find_edesc(c, 1, 0, 0) == nullptr);
}

// The same interfaces and endpoint with wTotalLength one below, at and
// one above where a descriptor ends: one that runs past the length is not
// taken, one that ends on it is.
KTEST(usb_subr, walks_stop_at_a_descriptor_running_past_the_total_length)
{
	static const uint8_t bytes[] = {
		9, 2, 0, 0, 2, 1, 0, 0x80, 50,
		9, 4, 0, 0, 0, 0, 0, 0, 0,		// 9
		9, 4, 0, 1, 0, 0, 0, 0, 0,		// 18
		9, 4, 5, 0, 0, 0, 0, 0, 0,		// 27
		9, 4, 5, 1, 1, 0, 0, 0, 0,		// 36, ends at 45
		7, 5, 0x83, 3, 8, 0, 4,			// 45, ends at 52
		0, 0,
	};
	static const struct {
		uint16_t total;
		int idesc;	// offset of interface 1 setting 1, -1 none
		int edesc;	// offset of its endpoint, -1 none
		int alts;	// settings of interface number 5
		int walked;	// descriptors the iterator hands out
		const char *line;
	} cases[] = {
		{44, -1, -1, 1, 4, "usb_desc_iter_next: descriptor length too large"},
		{45, 36, -1, 2, 5, nullptr},
		{46, 36, -1, 2, 5, "usb_desc_iter_next: bad descriptor"},
		{47, 36, -1, 2, 5, "usb_desc_iter_next: bad descriptor"},
		{48, 36, -1, 2, 5, "usb_desc_iter_next: descriptor length too large"},
		{51, 36, -1, 2, 5, "usb_desc_iter_next: descriptor length too large"},
		{52, 36, 45, 2, 6, nullptr},
		{53, 36, 45, 2, 6, "usb_desc_iter_next: bad descriptor"},
	};
	for (const auto &c : cases) {
		static uint8_t cd[sizeof(bytes)];
		memcpy(cd, bytes, sizeof(bytes));
		USETW(cd + 2, c.total);
		struct usb_config_descriptor *cdesc = (struct usb_config_descriptor *)cd;
		auto at = [&](const void *d) { return d == nullptr ? -1 : (int)((const uint8_t *)d - cd); };
		KT_EXPECT_EQ(at(usbd_find_idesc(cdesc, 1, 1)), c.idesc);
		KT_EXPECT_EQ(at(usbd_find_edesc(cdesc, 1, 1, 0)), c.edesc);
		KT_EXPECT_EQ(usbd_get_no_alts(cdesc, 5), c.alts);
		struct usb_device dev = {};
		dev.config_desc = cdesc;
		struct usbd_desc_iter it;
		usb_desc_iter_init(&dev, &it);
		(void)usbenv_console();
		int n = 0;
		while (usb_desc_iter_next(&it) != nullptr)
			n++;
		KT_EXPECT_EQ(n, c.walked);
		const char *out = usbenv_console();
		if (c.line == nullptr)
			KT_EXPECT_STREQ(out, "");
		else
			KT_EXPECT(usbenv_has_line(out, c.line));
	}
}

KTEST(usb_subr, quirk_lookup)
{
	static const struct {
		uint16_t vendor, product, release;
		uint32_t flags;
	} cases[] = {
		{0x05ac, 0x1290, 0x1234, 0x4040},	// not HID, no audio
		{0x1608, 0x0001, 0x0094, 0x0002},	// byte-swapped strings
		{0x1608, 0x0001, 0x0095, 0},		// another release
		{0x0463, 0xffff, 0x0001, 0x4000},	// product 0xffff itself
		{0x0463, 0x1234, 0x0001, 0},
		{0x046d, 0x08f0, 0x0100, 0x0010},
		{0x0803, 0x3095, 0x7777, 0x10000},
		{0x1234, 0x5678, 0x0000, 0},
	};
	for (const auto &c : cases) {
		struct usb_device_descriptor d;
		memset(&d, 0, sizeof(d));
		USETW(d.idVendor, c.vendor);
		USETW(d.idProduct, c.product);
		USETW(d.bcdDevice, c.release);
		KT_EXPECT_EQ(*usbd_find_quirk(&d), c.flags);
	}
}

KTEST(usb_subr, strings_and_the_description_through_the_root_hub)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	// A vendor name with U+00E9 in it, as the root hub sends it.
	strlcpy(usbenv_sc.sc.sc_vendor_name, "Caf\xe9 Inc", sizeof(usbenv_sc.sc.sc_vendor_name));
	struct usb_device *dev = usbenv_root_device();
	char s[USB_MAX_ENCODED_STRING_LEN];
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "Caf\xc3\xa9 Inc");
	KT_EXPECT_EQ(dev->lang_id, 0x0409);
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 0), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "Caf? Inc");
	KT_EXPECT_EQ(usbd_get_string0(dev, 0, s, 1), INVAL);
	KT_EXPECT_STREQ(s, "");
	// String 3 does not exist: an empty answer is a short one.
	KT_EXPECT_EQ(usbd_get_string0(dev, 3, s, 1), SHORT_XFER);

	strlcpy(usbenv_sc.sc.sc_vendor_name, "Marvell", sizeof(usbenv_sc.sc.sc_vendor_name));
	KT_EXPECT_EQ(usbd_get_device_desc(dev, &dev->device_desc), NORMAL_COMPLETION);
	char *info = usbd_devinfo_alloc(dev, 1);
	KT_EXPECT_STREQ(info, "Marvell EHCI root hub, class 9/0, rev 2.00/1.00, addr 0");
	usbd_devinfo_free(info);
	info = usbd_devinfo_alloc(dev, 0);
	KT_EXPECT_STREQ(info, "Marvell EHCI root hub, rev 2.00/1.00, addr 0");
	usbd_devinfo_free(info);
}

KTEST(usb_subr, root_hub_string_descriptors_by_buffer_length)
{
	static const struct {
		int len, written, blength;
	} cases[] = {{0, 0, -1}, {1, 1, 18}, {2, 2, 18}, {3, 2, 18}, {10, 10, 18}, {18, 18, 18},
	    {40, 18, 18}};
	for (const auto &c : cases) {
		uint8_t buf[64];
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(usb_makestrdesc((struct usb_string_descriptor *)buf, c.len, "ABCDEFGH"),
		    c.written);
		if (c.blength >= 0)
			KT_EXPECT_EQ(buf[0], c.blength);
		KT_EXPECT_EQ(buf[c.written], 0xee);
	}
	static const struct {
		int len, written;
	} langs[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {9, 4}};
	for (const auto &c : langs) {
		uint8_t buf[8];
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(usb_makelangtbl((struct usb_string_descriptor *)buf, c.len), c.written);
		if (c.written == 4)
			KT_EXPECT_EQ(UGETW(buf + 2), 0x0409);
	}
}

KTEST(usb_subr, status_names)
{
	KT_EXPECT_STREQ(usbd_errstr(NORMAL_COMPLETION), "NORMAL_COMPLETION");
	KT_EXPECT_STREQ(usbd_errstr(STALLED), "STALLED");
	KT_EXPECT_STREQ(usbd_errstr(INTERRUPTED), "INTERRUPTED");
	KT_EXPECT_STREQ(usbd_errstr((usb_status)19), "19");
	KT_EXPECT_STREQ(usbd_errstr((usb_status)1234), "1234");
	// As errors: an interrupted wait and a timeout by their own numbers,
	// every other status an I/O error.
	for (int st = NORMAL_COMPLETION; st <= ERROR_MAX; st++)
		KT_EXPECT_EQ(st << 8 | usbd_status_errno((usb_status)st),
		    st << 8 | (st == INTERRUPTED ? EINTR : st == TIMEOUT ? ETIMEDOUT : EIO));
}

KTEST(usb_subr, names_by_number_come_from_the_verbose_tables)
{
	static struct usb_device dev;
	memset(&dev, 0, sizeof(dev));
	static const struct {
		uint16_t vendor, product;
		const char *v, *p;
	} cases[] = {
		{0x03eb, 0x9999, "Atmel", "product 0x9999"},
		{0x0506, 0x00a0, "3Com", "Bluetooth USB Adapter"},
		{0x0409, 0x005a, "NEC", "HighSpeed Hub"},
		{0x04b4, 0x1002, "Cypress Semiconductor", "FM Radio"},
		{0x7777, 0x0001, "vendor 0x7777", "product 0x0001"},
	};
	// The first lookup loads the tables.
	get_usb_vendor = get_usb_vendor_stub;
	get_usb_product = get_usb_product_stub;
	usb_verbose_loaded = 0;
	for (const auto &c : cases) {
		USETW(dev.device_desc.idVendor, c.vendor);
		USETW(dev.device_desc.idProduct, c.product);
		char v[64], p[64];
		usbd_devinfo_vp(&dev, v, sizeof(v), p, sizeof(p), 0, 1);
		KT_EXPECT_STREQ(v, c.v);
		KT_EXPECT_STREQ(p, c.p);
		KT_EXPECT_EQ(usb_verbose_loaded, 1);
	}
	// A short buffer takes what fits.
	char small[4];
	get_usb_vendor(small, sizeof(small), 0x03eb);
	KT_EXPECT_STREQ(small, "Atm");
	KT_EXPECT(usb_nproducts > 0);
	// Unloaded, the stubs are back; other commands are refused.
	KT_EXPECT_EQ(usbverbose_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(usb_verbose_loaded, 0);
	KT_EXPECT(get_usb_vendor == get_usb_vendor_stub);
	KT_EXPECT(get_usb_product == get_usb_product_stub);
	KT_EXPECT_EQ(usbverbose_modcmd(7, nullptr), ENOTTY);
}

// Walks over one configuration: interface 0 with a HID descriptor and two
// alternate settings, interface 1; then the same bytes cut or damaged.
KTEST(usb_subr, configuration_walks_and_lookups)
{
	static uint8_t cd[] = {
		9, 2, 66, 0, 2, 1, 0, 0x80, 50,
		9, 4, 0, 0, 1, 3, 1, 1, 0,		// 9: interface 0
		9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x34, 0,	// 18: HID, 52 bytes of report
		7, 5, 0x81, 3, 8, 0, 10,		// 27
		9, 4, 0, 1, 1, 3, 1, 1, 0,		// 34: interface 0, setting 1
		7, 5, 0x81, 3, 16, 0, 10,		// 43
		9, 4, 1, 0, 1, 0xff, 0, 0, 0,		// 50: interface 1
		7, 5, 0x82, 2, 0, 2, 0,			// 59
	};
	static_assert(sizeof(cd) == 66);
	struct usb_device dev = {};
	dev.config_desc = (struct usb_config_descriptor *)cd;
	struct usb_interface iface = {};
	iface.device = &dev;
	(void)usbenv_console();

	KT_EXPECT_EQ(usbd_get_no_alts(dev.config_desc, 0), 2);
	KT_EXPECT_EQ(usbd_get_no_alts(dev.config_desc, 1), 1);
	KT_EXPECT_EQ(usbd_get_no_alts(dev.config_desc, 2), 0);
	struct usbd_desc_iter it;
	usb_desc_iter_init(&dev, &it);
	int n = 0;
	while (usb_desc_iter_next(&it) != nullptr)
		n++;
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT_STREQ(usbenv_console(), "");

	// Found descriptors as offsets into the bytes, -1 for none.
	auto at = [&](const void *d) { return d == nullptr ? -1 : (int)((const uint8_t *)d - cd); };
	auto ifc = [&](int off) { return (const struct usb_interface_descriptor *)(cd + off); };
	KT_EXPECT_EQ(at(usb_find_desc(&dev, UDESC_HID, -1)), 18);
	KT_EXPECT_EQ(at(usb_find_desc(&dev, UDESC_ENDPOINT, -1)), 27);
	KT_EXPECT_EQ(at(usb_find_desc(&dev, UDESC_INTERFACE, 1)), 50);	// by the third byte
	KT_EXPECT_EQ(at(usb_find_desc(&dev, 0x24, -1)), -1);
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_ENDPOINT, -1, ifc(50))), 59);
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_HID, -1, ifc(34))), -1);
	// The search in one interface ends at the next: endpoint 0x82 is only
	// interface 1's, and no interface is found behind another.
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_ENDPOINT, 0x82, ifc(34))), -1);
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_ENDPOINT, 0x82, ifc(50))), 59);
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_ENDPOINT, 0x81, ifc(9))), 27);
	KT_EXPECT_EQ(at(usb_find_desc_if(&dev, UDESC_INTERFACE, -1, ifc(9))), -1);
	iface.desc = (struct usb_interface_descriptor *)(cd + 9);
	KT_EXPECT_EQ(at(usbd_get_hid_descriptor(&iface)), 18);
	// An endpoint and then the next interface: no HID descriptor.
	iface.desc = (struct usb_interface_descriptor *)(cd + 34);
	KT_EXPECT_EQ(at(usbd_get_hid_descriptor(&iface)), -1);
	// Endpoints by index within a setting, past the HID descriptor; an
	// interface that promises more endpoints than precede the next one
	// finds none of that one's.
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 0, 0, 0)), 27);
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 0, 1, 0)), 43);
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 1, 0, 0)), 59);
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 0, 0, 1)), -1);
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 2, 0, 0)), -1);
	cd[13] = 2;
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 0, 0, 1)), -1);
	cd[38] = 2;
	KT_EXPECT_EQ(at(usbd_find_edesc(dev.config_desc, 0, 1, 1)), -1);
	cd[13] = cd[38] = 1;

	struct C {
		uint16_t total;		// wTotalLength
		int zero_at;		// a bLength made 0, or -1
		int count;		// descriptors before the walk stops
		const char *line;
	};
	static const C cases[] = {
		{66, -1, 8, nullptr},
		{61, -1, 7, "usb_desc_iter_next: bad descriptor"},
		{64, -1, 7, "usb_desc_iter_next: descriptor length too large"},
		{66, 27, 3, "usb_desc_iter_next: descriptor length = 0"},
		{9, -1, 1, nullptr},
	};
	for (const C &c : cases) {
		static uint8_t copy[sizeof(cd)];
		memcpy(copy, cd, sizeof(cd));
		USETW(copy + 2, c.total);
		if (c.zero_at >= 0)
			copy[c.zero_at] = 0;
		dev.config_desc = (struct usb_config_descriptor *)copy;
		usb_desc_iter_init(&dev, &it);
		n = 0;
		while (usb_desc_iter_next(&it) != nullptr)
			n++;
		KT_EXPECT_EQ(n, c.count);
		const char *out = usbenv_console();
		if (c.line == nullptr)
			KT_EXPECT_STREQ(out, "");
		else
			KT_EXPECT(usbenv_has_line(out, c.line));
	}
	dev.config_desc = nullptr;
	usb_desc_iter_init(&dev, &it);
	KT_EXPECT(usb_desc_iter_next(&it) == nullptr);
	uint8_t count = 0;
	KT_EXPECT_EQ(usbd_interface_count(&dev, &count), NOT_CONFIGURED);
	struct usb_interface *h = nullptr;
	KT_EXPECT_EQ(usbd_device2interface_handle(&dev, 0, &h), NOT_CONFIGURED);
	KT_EXPECT(h == nullptr);
}

KTEST(usb_subr, device_tables_match_vendor_and_product)
{
	struct entry {
		struct usb_dev_entry dev;
		int flags;
	};
	static const entry table[] = {
		{{0x0409, 0x005a}, 1},
		{{0x1234, 0xffff}, 2},
		{{0x1234, 0x0001}, 3},
		{{0x5a5a, 0x0002}, 4},
	};
	struct C {
		uint16_t vendor, product;
		int flags;		// of the entry found, 0 for none
	};
	static const C cases[] = {
		{0x0409, 0x005a, 1}, {0x0409, 0x005b, 0},
		// Any product, and the first entry wins over a later exact one.
		{0x1234, 0x0001, 2}, {0x1234, 0x7777, 2},
		{0x5a5a, 0x0002, 4}, {0x5a5a, 0xffff, 0}, {0x0000, 0x0000, 0},
	};
	for (const C &c : cases) {
		const auto *e = (const entry *)usb_match_device(&table[0].dev,
		    sizeof(table) / sizeof(table[0]), sizeof(table[0]), c.vendor, c.product);
		KT_EXPECT_EQ(e == nullptr ? 0 : e->flags, c.flags);
	}
}

KTEST(usb_subr, lookups_on_null_records_are_said_and_answer_nothing)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_console();
	uint8_t n = 7;
	KT_EXPECT(usbd_get_config_descriptor(nullptr) == nullptr);
	KT_EXPECT(usbd_get_interface_descriptor(nullptr) == nullptr);
	KT_EXPECT(usbd_get_quirks(nullptr) == nullptr);
	KT_EXPECT_EQ(usbd_endpoint_count(nullptr, &n), INVAL);
	KT_EXPECT_EQ(n, 7);
	const char *o = usbenv_console();
	static const char *const lines[] = {"usbd_get_config_descriptor: dev == NULL",
	    "usbd_get_interface_descriptor: dev == NULL", "usbd_get_quirks: dev == NULL",
	    "usbd_endpoint_count: NULL pointer"};
	for (const char *l : lines)
		KT_EXPECT(usbenv_has_line(o, l));
}

// A hub descriptor's length grows by a byte at each eighth port counting
// the hub itself, and never past the record the hub driver keeps.
KTEST(usb_subr, hub_descriptor_lengths_by_port_count)
{
	static const struct {
		int nports, len;
	} cases[] = {{1, 9}, {6, 9}, {7, 10}, {14, 10}, {15, 11}, {246, 39}, {247, 40}, {255, 40}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(uhub_hubdesc_len(c.nports), c.len);
}

// An interface's endpoint by its address: found wherever it stands, and
// none for an address it does not have.
KTEST(usb_subr, endpoint_descriptor_by_address)
{
	static struct usb_endpoint_descriptor ed[3];
	static struct usb_endpoint eps[3];
	static const uint8_t addrs[3] = {0x81, 0x02, 0x83};
	for (int i = 0; i < 3; i++) {
		memset(&ed[i], 0, sizeof(ed[i]));
		ed[i].bLength = 7;
		ed[i].bDescriptorType = UDESC_ENDPOINT;
		ed[i].bEndpointAddress = addrs[i];
		eps[i].desc = &ed[i];
	}
	static struct usb_interface_descriptor id;
	memset(&id, 0, sizeof(id));
	id.bNumEndpoints = 3;
	static struct usb_interface ifc;
	memset(&ifc, 0, sizeof(ifc));
	ifc.desc = &id;
	ifc.endpoints = eps;
	for (int i = 0; i < 3; i++)
		KT_EXPECT(usbd_get_endpoint_descriptor(&ifc, addrs[i]) == &ed[i]);
	KT_EXPECT(usbd_get_endpoint_descriptor(&ifc, 0x01) == nullptr);
	KT_EXPECT(usbd_get_endpoint_descriptor(&ifc, 0x82) == nullptr);
}

// The quirks that change how strings are read: a device without string
// descriptors is not asked at all; one that sends them byte-swapped has
// each pair read the other way round.
KTEST(usb_subr, string_quirks_of_the_root_hub)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	strlcpy(usbenv_sc.sc.sc_vendor_name, "AB", sizeof(usbenv_sc.sc.sc_vendor_name));
	struct usb_device *dev = usbenv_root_device();
	const uint32_t *saved = dev->quirks;
	char s[USB_MAX_ENCODED_STRING_LEN];
	static const uint32_t none = 0x8, swapped = 0x2;
	dev->quirks = &none;
	memcpy(s, "xyz", 4);
	dev->lang_id = 0xffff;
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), STALLED);
	KT_EXPECT_STREQ(s, "");
	// Not asked: the language is still unknown.
	KT_EXPECT_EQ(dev->lang_id, 0xffff);
	dev->quirks = &swapped;
	// 'A' 0 read swapped is U+4100, 'B' 0 U+4200: three bytes each.
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "\xe4\x84\x80\xe4\x88\x80");
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 0), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "??");
	// Every other quirk leaves strings alone.
	static const uint32_t others = ~(uint32_t)0xa;
	dev->quirks = &others;
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "AB");
	// The encoding's bounds: U+007F one byte, U+0080 two; read swapped,
	// U+0700 two bytes and U+0800 three.
	strlcpy(usbenv_sc.sc.sc_vendor_name, "\x7f\x80", sizeof(usbenv_sc.sc.sc_vendor_name));
	dev->quirks = saved;
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "\x7f\xc2\x80");
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 0), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "\x7f?");
	strlcpy(usbenv_sc.sc.sc_vendor_name, "\x07\x08", sizeof(usbenv_sc.sc.sc_vendor_name));
	dev->quirks = &swapped;
	KT_EXPECT_EQ(usbd_get_string0(dev, 1, s, 1), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(s, "\xdc\x80\xe0\xa0\x80");
	dev->quirks = saved;
	strlcpy(usbenv_sc.sc.sc_vendor_name, "Marvell", sizeof(usbenv_sc.sc.sc_vendor_name));
}

// The HID descriptor of an interface: the first one after it, before the
// next interface, that is whole and inside the configuration's length.
KTEST(usb_subr, hid_descriptor_lookup_at_the_configuration_bounds)
{
	static const uint8_t bytes[] = {
		9, 2, 0, 0, 2, 1, 0, 0x80, 50,
		9, 4, 0, 0, 1, 3, 0, 0, 0,		// 9
		8, 0x21, 0x11, 1, 0, 1, 0x22, 50,	// 18: one byte short of a HID record
		9, 0x21, 0x11, 1, 0, 1, 0x22, 60, 0,	// 26, ends at 35
		9, 4, 1, 0, 1, 3, 0, 0, 0,		// 35
		9, 0x21, 0x11, 1, 0, 1, 0x22, 70, 0,	// 44, ends at 53
	};
	static const struct {
		uint16_t total;
		int iface;	// offset of the interface asked about
		int hid;	// offset of the record found, -1 none
	} cases[] = {
		{34, 9, -1},	// the record runs one byte past the length
		{35, 9, 26},
		{53, 9, 26},
		{53, 35, 44},
		{52, 35, -1},
		{44, 35, -1},	// nothing after the interface
		{35, 35, -1},	// the interface itself at the end
		{36, 35, -1},
	};
	for (const auto &c : cases) {
		static uint8_t cd[sizeof(bytes)];
		memcpy(cd, bytes, sizeof(bytes));
		USETW(cd + 2, c.total);
		struct usb_device dev = {};
		dev.config_desc = (struct usb_config_descriptor *)cd;
		struct usb_interface ifc = {};
		ifc.device = &dev;
		ifc.desc = (struct usb_interface_descriptor *)(cd + c.iface);
		const void *h = usbd_get_hid_descriptor(&ifc);
		KT_EXPECT_EQ(h == nullptr ? -1 : (int)((const uint8_t *)h - cd), c.hid);
	}
	// A HID record after a zero-length descriptor is not reached.
	static uint8_t cd[sizeof(bytes)];
	memcpy(cd, bytes, sizeof(bytes));
	USETW(cd + 2, 53);
	cd[18] = 0;
	struct usb_device dev = {};
	dev.config_desc = (struct usb_config_descriptor *)cd;
	struct usb_interface ifc = {};
	ifc.device = &dev;
	ifc.desc = (struct usb_interface_descriptor *)(cd + 9);
	KT_EXPECT(usbd_get_hid_descriptor(&ifc) == nullptr);
	ifc.desc = nullptr;
	KT_EXPECT(usbd_get_hid_descriptor(&ifc) == nullptr);
}

// A polled bus waits one millisecond more than asked, on the board's
// clock (which moves only as the board reads it).
KTEST(usb_subr, a_polled_delay_waits_a_millisecond_more)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	const int depth = bus->poll_depth;
	bus->poll_depth = 1;
	static const unsigned ms[] = {0, 1, 10, 300};
	for (unsigned m : ms) {
		const uint64_t t0 = hw_clock_ns();
		usb_delay_ms(bus, m);
		const uint64_t waited = hw_clock_ns() - t0;
		KT_EXPECT_GE(waited, (uint64_t)(m + 1) * 1000000);
		KT_EXPECT_LT(waited, (uint64_t)(m + 1) * 1000000 + 10000);
	}
	bus->poll_depth = depth;
}
