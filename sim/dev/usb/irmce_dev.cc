/*
 * Fills a ScriptDev with the descriptors and strings of a remote-control receiver, adding no
 * behaviour of its own.
 */
#include "sim/dev/usb/irmce_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev>
make_irmce_function(int variant)
{
	auto d = std::make_unique<ScriptDev>();
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x06, 0x1d, 0x03, 0x00, 0x01,
	    1, 2, 0, 1};
	// Variant 1's IN endpoint is an interrupt one: no bulk IN to take.
	const uint8_t intype = variant == 1 ? 3 : 2;
	// Variant 1 changes only the IN endpoint's type and packet size (8 instead of 512), so the
	// total length stays 32.
	d->config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
	    7, 5, 0x01, 2, 0x00, 0x02, 0,
	    7, 5, 0x82, intype, (uint8_t)(intype == 2 ? 0x00 : 8), (uint8_t)(intype == 2 ? 0x02 : 0), 1};
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {24, 3, 'I', 0, 'R', 0, ' ', 0, 'r', 0, 'e', 0, 'c', 0, 'e', 0, 'i', 0,
	    'v', 0, 'e', 0, 'r', 0};
	d->speed = High;
	return d;
}

} // namespace sim::usb
