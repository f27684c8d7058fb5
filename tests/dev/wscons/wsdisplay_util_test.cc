// The get-EDID request against the device property a display driver sets.

#include "common/lib/libprop/proplib.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_util.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "tests/common/lib/libprop/prop_fixture.h"
#include "tests/runner/ktest.h"

// The test's device stands for one a driver attached: its properties are
// its own record's.
prop_dictionary_t
device_properties(device_t dev)
{
	return dev->dv_properties;
}

KTEST(wsdisplay_util, get_edid_needs_the_property_and_room_for_it)
{
	prop_fixture_init();
	static struct device dev;
	memset(&dev, 0, sizeof(dev));
	dev.dv_properties = prop_dictionary_create();
	struct wsdisplayio_edid_info r = {4096, 0, 0x10000};
	KT_EXPECT_EQ(wsdisplayio_get_edid(&dev, &r), ENODEV);
	static uint8_t block[256];
	for (int i = 0; i < 256; i++)
		block[i] = (uint8_t)i;
	struct {
		size_t len;
		uint32_t bufsize;
		int error;
		uint32_t data_size;
	} cases[] = {
		{127, 4096, ENODEV, 0},	// shorter than a block
		{128, 127, EAGAIN, 128}, {256, 128, EAGAIN, 256}, {256, 0, EAGAIN, 256},
	};
	for (const auto &k : cases) {
		prop_data_t d = prop_data_create_data(block, k.len);
		KT_ASSERT(d != nullptr);
		KT_EXPECT_EQ(prop_data_size(d), k.len);
		KT_ASSERT(prop_dictionary_set(dev.dv_properties, "EDID", d));
		KT_EXPECT(prop_dictionary_get(dev.dv_properties, "EDID") == d);
		prop_object_release(d);
		r = {k.bufsize, 0, 0x10000};
		KT_EXPECT_EQ(wsdisplayio_get_edid(&dev, &r), k.error);
		KT_EXPECT_EQ(r.data_size, k.data_size);
	}
	// A property of another kind is no EDID.
	prop_dictionary_t other = prop_dictionary_create();
	KT_ASSERT(prop_dictionary_set(dev.dv_properties, "EDID", other));
	prop_object_release(other);
	r = {4096, 0, 0x10000};
	KT_EXPECT_EQ(wsdisplayio_get_edid(&dev, &r), ENODEV);
}
