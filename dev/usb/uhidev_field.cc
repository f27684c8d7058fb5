// Fields of received reports, read no further than what arrived: a field
// the descriptor places past a short report reads as 0.

#include "sys/types.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"

namespace {

// Copies the five bytes that hold the field into w, with zeros past the report's end, and returns
// a location relative to w. Five bytes cover a 32-bit field at any bit offset: at pos 13 it starts
// at bit 5 of byte 1 and ends in byte 5.
struct hid_field_location
uhidev_window(const void *rep, u_int len, const struct hid_field_location *loc, uint8_t *w)
{
	const uint32_t off = loc->pos / 8;
	for (uint32_t i = 0; i < 5; i++)
		w[i] = off + i < len ? ((const uint8_t *)rep)[off + i] : 0;
	return {loc->size, loc->count, loc->pos % 8};
}

} // namespace

uint32_t
uhidev_get_udata(const void *rep, u_int len, const struct hid_field_location *loc)
{
	uint8_t w[5];
	const struct hid_field_location l = uhidev_window(rep, len, loc, w);
	return hid_get_udata(w, &l);
}

int32_t
uhidev_get_data(const void *rep, u_int len, const struct hid_field_location *loc)
{
	uint8_t w[5];
	const struct hid_field_location l = uhidev_window(rep, len, loc, w);
	return hid_get_data(w, &l);
}


int
uhidev_locate_axis(const void *desc, int size, uint32_t usage, uint8_t id,
    struct hid_field_location *loc, uint32_t *flags, bool *abs)
{
	constexpr uint32_t HIO_RELATIVE = 0x4;
	if (!hid_locate(desc, size, usage, id, HID_KIND_INPUT, loc, flags))
		return 0;
	// A constant item gives -1 even when it is also relative. *abs is written only in the absolute
	// case, so callers must preset it.
	switch (*flags & (HIO_CONST_BIT | HIO_RELATIVE)) {
	case 0:
		*abs = true;
		return 1;
	case HIO_RELATIVE:
		return 1;
	}
	return -1;
}
