// A bounded fuzz run over descriptors a device hands the host: random
// configuration descriptors through the interface and endpoint lookup, and
// random HID report descriptors through every parser entry, random hub
// descriptors through the hub driver's length and port rules and random
// hub-descriptor reads from the root hub. Nothing
// crashes, every walk ends, nothing reads past the buffer (the buffers sit
// at the end of their allocation's used part and the lengths say so).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/hid.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

constexpr int ITERATIONS = 400;
uint32_t rng = 0x9e3779b9;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

// Mostly well-formed descriptors with random damage.
int
random_config(uint8_t *cd, int max)
{
	int n = 9;
	const int nifc = 1 + (int)(next() % 4);
	while (n < max - 9) {
		const uint32_t k = next() % 8;
		uint8_t len = k == 0 ? (uint8_t)(next() % 12) : k < 4 ? 9 : 7;
		const uint8_t type = k == 0 ? (uint8_t)next() : k < 4 ? (uint8_t)UDESC_INTERFACE :
		    (uint8_t)UDESC_ENDPOINT;
		if (n + len > max)
			break;
		cd[n] = len;
		if (len > 1)
			cd[n + 1] = type;
		for (int i = 2; i < len; i++)
			cd[n + i] = (uint8_t)(next() % 4 == 0 ? next() : next() % 3);
		n += len == 0 ? 1 : len;
		if (next() % 6 == 0)
			break;
	}
	cd[0] = 9;
	cd[1] = UDESC_CONFIG;
	// The claimed total is sometimes past the data.
	const int total = next() % 4 == 0 ? n + (int)(next() % 64) : n;
	USETW(cd + 2, (uint16_t)total);
	cd[4] = (uint8_t)nifc;
	return n;
}

int
random_hid(uint8_t *d, int max)
{
	static const uint8_t prefixes[] = {0x05, 0x09, 0x19, 0x29, 0x15, 0x25, 0x75, 0x95, 0x81,
	    0x91, 0xb1, 0xa1, 0xc0, 0x85, 0xa4, 0xb4, 0x0b, 0x1b, 0x2b, 0xfe, 0x0c, 0xf4};
	int n = 0;
	while (n < max) {
		uint8_t p = next() % 5 == 0 ? (uint8_t)next() : prefixes[next() % sizeof(prefixes)];
		// A Report Count of one byte keeps a run short: a variable item
		// hands out one item a field, however many the count claims.
		if ((p & 0xfc) == 0x94)
			p = 0x95;
		d[n++] = p;
		const int size = p == 0xfe ? 3 + (int)(next() % 6) : (p & 3) == 3 ? 4 : (p & 3);
		for (int i = 0; i < size && n < max; i++)
			d[n++] = (uint8_t)(next() % 3 == 0 ? next() : next() % 16);
	}
	return n;
}

} // namespace

KTEST(usb_desc_fuzz, random_configurations_and_report_descriptors)
{
	rng = ktest_seed(rng);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	static struct usb_device dev;
	for (int it = 0; it < ITERATIONS; it++) {
		const int max = 18 + (int)(next() % 120);
		uint8_t *cd = (uint8_t *)kmem_zalloc((size_t)max, KM_SLEEP);
		const int len = random_config(cd, max);
		(void)len;
		memset(&dev, 0, sizeof(dev));
		dev.speed = (uint8_t)(next() % 3);
		dev.config_desc = (struct usb_config_descriptor *)cd;
		dev.interfaces = (struct usb_interface *)kmem_zalloc(4 * sizeof(struct usb_interface),
		    KM_SLEEP);
		// The claimed total may exceed the buffer: the lookups take the
		// stored length as what the buffer holds, as enumeration leaves it.
		USETW(cd + 2, (uint16_t)len);
		for (int i = 0; i < cd[4] && i < 4; i++) {
			(void)usbd_find_idesc(dev.config_desc, i, 0);
			if (usbd_fill_iface_data(&dev, i, 0) == NORMAL_COMPLETION &&
			    dev.interfaces[i].endpoints != nullptr) {
				const int ne = dev.interfaces[i].desc->bNumEndpoints;
				kmem_free(dev.interfaces[i].endpoints,
				    (size_t)ne * sizeof(struct usb_endpoint));
			}
		}
		kmem_free(dev.interfaces, 4 * sizeof(struct usb_interface));
		kmem_free(cd, (size_t)max);

		const int hmax = 1 + (int)(next() % 96);
		uint8_t *hd = (uint8_t *)kmem_alloc((size_t)hmax, KM_SLEEP);
		const int hlen = random_hid(hd, hmax);
		for (int k = HID_KIND_INPUT; k <= HID_KIND_NONE; k++) {
			struct hid_parser_state *s = hid_start_parse(hd, hlen, (enum hid_kind)k);
			struct hid_item_rec h;
			int items = 0;
			while (hid_get_item(s, &h))
				KT_ASSERT(++items < 100000);
			hid_end_parse(s);
			(void)hid_report_size(hd, hlen, (enum hid_kind)k, (uint8_t)(next() % 4));
			struct hid_field_location loc;
			if (hid_locate(hd, hlen, next() % 4 ? 0x10030 : next(), (uint8_t)(next() % 3),
			    (enum hid_kind)k, &loc, nullptr)) {
				uint8_t report[64] = {};
				if (loc.pos / 8 + (loc.size + 7) / 8 + 4 < sizeof(report))
					(void)hid_get_data(report, &loc);
			}
		}
		(void)hid_is_collection(hd, hlen, (uint8_t)(next() % 3), 0x10002);
		kmem_free(hd, (size_t)hmax);
	}
	usbenv_console();
}

KTEST(usb_desc_fuzz, random_hub_descriptors_and_root_hub_reads)
{
	rng = ktest_seed(rng);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	KT_ASSERT(usbenv_root_device() != nullptr);
	uint8_t first[sizeof(struct usb_hub_descriptor)];
	int firstlen = -1;
	KT_ASSERT_EQ(usbenv_request(UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, UDESC_HUB << 8, 0,
	    sizeof(first), first, &firstlen), NORMAL_COMPLETION);
	KT_ASSERT(firstlen >= USB_HUB_DESCRIPTOR_SIZE);
	KT_ASSERT_EQ(first[1], UDESC_HUB);
	const uint8_t rootports = first[2];

	for (int it = 0; it < ITERATIONS; it++) {
		// Port counts cluster on the edges of the 40-byte copy.
		static const uint8_t edges[] = {0, 1, 7, 8, 15, 16, 253, 254, 255};
		struct usb_hub_descriptor hd;
		uint8_t *raw = (uint8_t *)&hd;
		for (size_t i = 0; i < sizeof(hd); i++)
			raw[i] = (uint8_t)next();
		if (next() % 2)
			hd.bNbrPorts = edges[next() % sizeof(edges)];
		const int len = uhub_hubdesc_len(hd.bNbrPorts);
		KT_ASSERT(len >= USB_HUB_DESCRIPTOR_SIZE && len <= (int)sizeof(hd));
		// Enough for every port's removable bit.
		KT_ASSERT(len >= 8 + hd.bNbrPorts / 8);
		int want = 0;
		for (int port = 1; port <= hd.bNbrPorts; port++)
			want += (raw[7 + port / 8] >> (port % 8) & 1) == 0;
		KT_ASSERT_EQ(uhub_removable_ports(&hd), want);

		// A read of the root hub's descriptor: never more than asked,
		// nothing written past what came, the same ports every time.
		const uint16_t ask = (uint16_t)(next() % 48);
		const uint16_t index = next() % 4 == 0 ? (uint16_t)(next() % 256) : 0;
		uint8_t buf[64];
		memset(buf, 0xa5, sizeof(buf));
		int got = -1;
		const usb_status err = usbenv_request(UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR,
		    (uint16_t)(UDESC_HUB << 8 | index), 0, ask, buf, &got);
		// A hub has one descriptor of its class; a read of none moves nothing.
		if (index != 0 && ask != 0) {
			KT_EXPECT(err != NORMAL_COMPLETION);
			continue;
		}
		KT_ASSERT_EQ(err, NORMAL_COMPLETION);
		KT_ASSERT(got >= 0 && got <= ask && got <= firstlen);
		KT_ASSERT_EQ(memcmp(buf, first, (size_t)got), 0);
		for (size_t i = (size_t)got; i < sizeof(buf); i++)
			KT_ASSERT_EQ(buf[i], 0xa5);
		if (got >= 3)
			KT_ASSERT_EQ(buf[2], rootports);
	}
	usbenv_console();
}
