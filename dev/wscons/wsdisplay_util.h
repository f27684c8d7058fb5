// Display requests that the display class and frame-buffer drivers share.
#pragma once

#include "sys/device.h"

struct wsdisplayio_edid_info;
struct wsdisplayio_fbinfo;
struct rasops_info;

// The device property "EDID" into the caller's buffer: ENODEV without one
// (or shorter than a block), EAGAIN with the size set when it does not fit.
int	wsdisplayio_get_edid(device_t, struct wsdisplayio_edid_info *);
// The frame-buffer information from a raster console's record.
int	wsdisplayio_get_fbinfo(const struct rasops_info *, struct wsdisplayio_fbinfo *);
