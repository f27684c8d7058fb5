// The bridge's analog picture as the video class sees it: one fixed
// format, 720x480 UYVY interlaced, and the isochronous transfer size that
// holds a whole frame.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/auvitekvar.h"

namespace {

constexpr uint32_t COLOR_PRIMARIES_SMPTE_170M = 4;

const struct video_format auvitek_format = {
	VIDEO_FORMAT_UYVY, 720, 480, 4, 3, {0, 0}, AUVITEK_FRAME_BYTES, AUVITEK_STRIDE,
	COLOR_PRIMARIES_SMPTE_170M, 0, 0, 1, {0, 0, 0}, 0,
};

struct auvitek_softc *
sc_of(void *v)
{
	return (struct auvitek_softc *)v;
}

int
auvitek_open(void *v, int)
{
	struct auvitek_softc *sc = sc_of(v);
	if (sc->sc_dying)
		return EIO;
	return auvitek_attach_tuner(sc);
}

void
auvitek_close(void *)
{
}

const char *
auvitek_get_devname(void *v)
{
	return sc_of(v)->sc_boardname;
}

const char *
auvitek_get_businfo(void *v)
{
	return sc_of(v)->sc_businfo;
}

int
auvitek_enum_format(void *, uint32_t index, struct video_format *f)
{
	if (index != 0)
		return EINVAL;
	*f = auvitek_format;
	return 0;
}

int
auvitek_get_format(void *, struct video_format *f)
{
	*f = auvitek_format;
	return 0;
}

int
auvitek_set_format(void *, struct video_format *f)
{
	if (f->pixel_format != VIDEO_FORMAT_UYVY)
		return EINVAL;
	*f = auvitek_format;
	return 0;
}

int
auvitek_enum_standard(void *, uint32_t index, uint32_t *std)
{
	if (index != 0)
		return EINVAL;
	*std = VIDEO_STD_NTSC_M;
	return 0;
}

int
auvitek_get_standard(void *, uint32_t *std)
{
	*std = VIDEO_STD_NTSC_M;
	return 0;
}

int
auvitek_set_standard(void *, uint32_t std)
{
	return std == VIDEO_STD_NTSC_M ? 0 : EINVAL;
}

} // namespace

uint32_t
auvitek_isoc_nframes(uint32_t uframe_len)
{
	const uint32_t n = (AUVITEK_FRAME_BYTES + uframe_len - 1) / uframe_len;
	return (n + 7) & ~7u;
}

// Capture, inputs and the analog tuner are not offered yet, so no video
// child attaches with this table.
const struct video_hw_if auvitek_video_if = {
	auvitek_open,
	auvitek_close,
	auvitek_get_devname,
	auvitek_get_businfo,
	auvitek_enum_format,
	auvitek_get_format,
	auvitek_set_format,
	auvitek_get_format,
	auvitek_enum_standard,
	auvitek_get_standard,
	auvitek_set_standard,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
