// The 3G modems' match routines on a scripted device (bulk IN 1, OUT 2 on
// interface 0): which sticks the mode switch takes and what it sends,
// each switch message compared byte by byte.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach u3ginit_ca;
extern struct cfattach u3g_ca;

struct cfdriver u3g_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "u3g", DV_DULL, 0, nullptr};
struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};
struct cfdriver u3ginit_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "u3ginit", DV_DULL, 0,
	nullptr};

namespace {

// The switch messages as command block wrappers: the signature, a tag,
// the data length, the flags, the unit, the command's length and the
// command. Start-stop unit with eject; Huawei's vendor command 0x11 0x06;
// 4G Systems' 0x06 0xf5 with a read of 128 bytes.
const uint8_t eject[31] = {
	'U', 'S', 'B', 'C', 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 6,
	0x1b, 0, 0, 0, 0x02, 0,
};
const uint8_t huawei[31] = {
	'U', 'S', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 0,
	0x11, 0x06,
};
const uint8_t fourg[31] = {
	'U', 'S', 'B', 'C', 0x12, 0x34, 0x56, 0x78, 0x80, 0, 0, 0, 0x80, 0, 6,
	0x06, 0xf5, 0x04, 0x02, 0x52, 0x70,
};

} // namespace

KTEST(u3g, the_switch_takes_storage_sticks_and_leaves_modems_to_u3g)
{
	constexpr int NONE = 0;	// no control request
	static const struct {
		const char *what;
		uint16_t vendor, product;
		// The configuration's interface count as the device reports it;
		// 0: the match routine reads it.
		uint8_t ifaces;
		int init_match;
		int request;	// type << 16 | request << 8 | value
		const uint8_t *message;	// the 31-byte switch message on bulk OUT
		int modem_match;
	} cases[] = {
		{"Huawei E1750 in storage mode", 0x12d1, 0x1446, 0, UMATCH_HIGHEST, NONE, huawei,
		    UMATCH_NONE},
		{"Huawei E1820 in storage mode", 0x12d1, 0x1520, 0, UMATCH_HIGHEST, NONE, huawei,
		    UMATCH_NONE},
		{"Novatel MC950D storage", 0x1410, 0x5010, 0, UMATCH_HIGHEST, NONE, eject,
		    UMATCH_NONE},
		{"Novatel U760 storage", 0x1410, 0x5030, 0, UMATCH_HIGHEST, NONE, eject,
		    UMATCH_NONE},
		{"Novatel modem", 0x1410, 0x4100, 0, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"ZTE storage", 0x19d2, 0x2000, 0, UMATCH_HIGHEST, NONE, eject, UMATCH_NONE},
		{"ZTE modem", 0x19d2, 0x0001, 0, UMATCH_NONE, NONE, nullptr, UMATCH_VENDOR_PRODUCT},
		{"4G Systems storage", 0x1c9e, 0xf000, 0, UMATCH_HIGHEST, NONE, fourg, UMATCH_NONE},
		{"4G Systems XSStick P14", 0x1c9e, 0x9605, 0, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"Toshiba HSDPA", 0x0930, 0x1302, 0, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"a stranger", 0x0930, 0x1303, 0, UMATCH_NONE, NONE, nullptr, UMATCH_NONE},
		{"Huawei stick of no listed product, storage", 0x12d1, 0x1001, 0, UMATCH_HIGHEST,
		    0x000301, nullptr, UMATCH_VENDOR_PRODUCT},
		{"the same stick as a modem", 0x12d1, 0x1001, 3, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"the same stick with two interfaces", 0x12d1, 0x1001, 2, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"the same stick with one", 0x12d1, 0x1001, 1, UMATCH_HIGHEST, 0x000301, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"Huawei K3765 as a modem", 0x12d1, 0x1465, 0, UMATCH_NONE, NONE, nullptr,
		    UMATCH_VENDOR_PRODUCT},
		{"Sierra installer", 0x1199, 0x0fff, 0, UMATCH_HIGHEST, 0x400b01, nullptr,
		    UMATCH_NONE},
		{"Sierra modem", 0x1199, 0x68a3, 0, UMATCH_NONE, NONE, nullptr, UMATCH_VENDOR_PRODUCT},
		{"Sierra, another", 0x1199, 0x0ffe, 0, UMATCH_NONE, NONE, nullptr, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device *dev = usbenv_scripted_device(5);
		tsup_usbdev_accept(0x40, 0x0b);
		tsup_usbdev_accept(0x00, 0x03);
		// The bus is polled: its interrupt must not take the completions.
		const int s = splvm();
		if (c.ifaces != 0) {
			KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
			dev->config_desc->bNumInterface = c.ifaces;
		}
		const int64_t n0 = tsup_usbdev_requests();
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		uaa.device = dev;
		KT_EXPECT_EQ(u3ginit_ca.ca_match(nullptr, nullptr, &uaa), c.init_match);
		// The control requests past the configuration's.
		int request = NONE;
		for (int64_t i = n0; i < tsup_usbdev_requests(); i++) {
			const int r = (int)(tsup_usbdev_request((int)i, 0) << 16 |
			    tsup_usbdev_request((int)i, 1) << 8 | tsup_usbdev_request((int)i, 2));
			if ((r >> 8) != 0x0009 && (r >> 8) != 0x8006) {
				KT_EXPECT_EQ(request, NONE);
				request = r;
				if (r == 0x000301) {
					KT_EXPECT_EQ(tsup_usbdev_request((int)i, 4), 2);
					KT_EXPECT_EQ(tsup_usbdev_request((int)i, 6), 0);
				}
			}
		}
		KT_EXPECT_EQ(request, c.request);
		if (c.message != nullptr) {
			KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), 31);
			for (int i = 0; i < 31; i++)
				KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), c.message[i]);
		} else {
			KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 0);
		}
		// A switched stick is set to its first configuration, but for
		// the Novatel ones, which drop off the bus by themselves.
		if (c.init_match == UMATCH_HIGHEST) {
			const int64_t n1 = tsup_usbdev_requests();
			struct device dv;
			memset(&dv, 0, sizeof(dv));
			u3ginit_ca.ca_attach(nullptr, &dv, &uaa);
			int configs = 0;
			for (int64_t i = n1; i < tsup_usbdev_requests(); i++)
				if (tsup_usbdev_request((int)i, 0) == 0x00 &&
				    tsup_usbdev_request((int)i, 1) == 0x09) {
					configs++;
					KT_EXPECT_EQ(tsup_usbdev_request((int)i, 2), 1);
				}
			KT_EXPECT_EQ(configs, c.vendor == 0x1410 ? 0 : 1);
			KT_EXPECT_EQ(u3ginit_ca.ca_detach(&dv, 0), 0);
		}
		// The vendor-class interface 0 of a listed modem is u3g's.
		if (dev->config_desc == nullptr)
			KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = dev;
		uiaa.vendor = c.vendor;
		uiaa.product = c.product;
		uiaa.ifaceno = 0;
		KT_EXPECT_EQ(u3g_ca.ca_match(nullptr, nullptr, &uiaa), c.modem_match);
		splx(s);
	}
}
