// Display requests answered from what the driver left on its device.

#include "common/lib/libprop/proplib.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_util.h"
#include "dev/rasops/rasops.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/systm.h"

// Answers two display requests without touching the hardware: the EDID comes from a device
// property, and the frame-buffer layout from the raster record.
int
wsdisplayio_get_edid(device_t dev, struct wsdisplayio_edid_info *d)
{
	prop_object_t o = prop_dictionary_get(device_properties(dev), "EDID");
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA)
		return ENODEV;
	const size_t len = prop_data_size((prop_data_t)o);
	if (len < 128)
		return ENODEV;
	// Set before the size test, so a caller offering 128 bytes for a 256-byte EDID gets EAGAIN and
	// learns to retry with 256.
	d->data_size = (uint32_t)len;
	if (d->buffer_size < len)
		return EAGAIN;
	return copyout(prop_data_data_nocopy((prop_data_t)o), (void *)(uintptr_t)d->edid_data,
	    len);
}

int
wsdisplayio_get_fbinfo(const struct rasops_info *ri, struct wsdisplayio_fbinfo *fbi)
{
	memset(fbi, 0, sizeof(*fbi));
	// Widened before multiplying, so a large product does not overflow an int.
	fbi->fbi_fbsize = (uint64_t)ri->ri_height * (uint64_t)ri->ri_stride;
	fbi->fbi_fboffset = 0;
	fbi->fbi_width = (uint32_t)ri->ri_width;
	fbi->fbi_height = (uint32_t)ri->ri_height;
	fbi->fbi_stride = (uint32_t)ri->ri_stride;
	fbi->fbi_bitsperpixel = (uint32_t)ri->ri_depth;
	// Up to 8 bits a pixel is an index into a colour map: depth 4 gives 16 entries, depth 8 gives
	// 256. Deeper pixels carry their colours directly.
	if (ri->ri_depth <= 8) {
		fbi->fbi_pixeltype = WSFB_CI;
		fbi->fbi_subtype.fbi_cmapinfo.cmap_entries = 1u << ri->ri_depth;
	} else {
		fbi->fbi_pixeltype = WSFB_RGB;
		fbi->fbi_subtype.fbi_rgbmasks.red_offset = ri->ri_rpos;
		fbi->fbi_subtype.fbi_rgbmasks.red_size = ri->ri_rnum;
		fbi->fbi_subtype.fbi_rgbmasks.green_offset = ri->ri_gpos;
		fbi->fbi_subtype.fbi_rgbmasks.green_size = ri->ri_gnum;
		fbi->fbi_subtype.fbi_rgbmasks.blue_offset = ri->ri_bpos;
		fbi->fbi_subtype.fbi_rgbmasks.blue_size = ri->ri_bnum;
	}
	return 0;
}
