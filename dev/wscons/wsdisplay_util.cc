// Display requests answered from what the driver left on its device.

#include "common/lib/libprop/proplib.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_util.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/systm.h"

int
wsdisplayio_get_edid(device_t dev, struct wsdisplayio_edid_info *d)
{
	prop_object_t o = prop_dictionary_get(device_properties(dev), "EDID");
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA)
		return ENODEV;
	const size_t len = prop_data_size((prop_data_t)o);
	if (len < 128)
		return ENODEV;
	d->data_size = (uint32_t)len;
	if (d->buffer_size < len)
		return EAGAIN;
	return copyout(prop_data_data_nocopy((prop_data_t)o), (void *)(uintptr_t)d->edid_data,
	    len);
}
