// The bridge's analog picture as the video class sees it: one fixed
// format, 720x480 UYVY interlaced, its inputs, sound and tuner, and the
// frames built from the fields of isochronous packets.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/au8522var.h"
#include "dev/i2c/xc5kvar.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/auvitekvar.h"

#pragma weak video_submit_payload

namespace {

// Answers the video class for the analog side and assembles its frames. The input chosen decides
// sound, GPIO and whether a frequency applies; formats and standards have one answer each.
// Starting programs the capture engine, selects the streaming alternate setting and submits every
// isochronous transfer; auvitek_isoc_intr then splits each completion into packets,
// auvitek_isoc_packet reads their headers, auvitek_place copies the lines into sc_frame, and the
// transfer is submitted again. The softc's sc_ax_hdr and sc_field carry the position from packet
// to packet. Stop also undoes a start that failed half way.
constexpr uint8_t ISOC_ALT = 5;
// In these units 704 is 44 MHz and 15328 is 958 MHz.
constexpr uint32_t TUNER_LO = 704, TUNER_HI = 15328;	// units of 62.5 kHz
constexpr uint32_t VIDEO_TUNER_STEREO = 2, VIDEO_AUDIO_STEREO = 1;

struct auvitek_input {
	const char *name;
	uint32_t type;
	int vinput, ainput;
	unsigned int vaudio;
};

// The order is part of the interface: tuner_input takes entries 2 and 3 as tuner inputs, and
// auvitek_tune takes 3 as cable. The last column indexes auvitek_audio_names, so 1 is "Line In"
// and 0 is "Television".
const struct auvitek_input auvitek_inputs[] = {
	{"Composite", VIDEO_INPUT_TYPE_BASEBAND, AU8522_VINPUT_CVBS, AU8522_AINPUT_LINE, 1},
	{"S-Video", VIDEO_INPUT_TYPE_BASEBAND, AU8522_VINPUT_SVIDEO, AU8522_AINPUT_LINE, 1},
	{"Television", VIDEO_INPUT_TYPE_TUNER, AU8522_VINPUT_CVBS_TUNER, AU8522_AINPUT_SIF, 0},
	{"Cable TV", VIDEO_INPUT_TYPE_TUNER, AU8522_VINPUT_CVBS_TUNER, AU8522_AINPUT_SIF, 0},
};
const char *const auvitek_audio_names[] = {"Television", "Line In"};

bool
tuner_input(unsigned int i)
{
	return i == 2 || i == 3;
}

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
	// Only the pixel format can be refused. Any other size or stride is overwritten with the fixed
	// format, and the caller has to read back what it got.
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

int
auvitek_enum_input(void *, uint32_t index, struct video_input *vi)
{
	if (index >= __arraycount(auvitek_inputs))
		return EINVAL;
	memset(vi, 0, sizeof(*vi));
	vi->index = index;
	strlcpy(vi->name, auvitek_inputs[index].name, sizeof(vi->name));
	vi->type = auvitek_inputs[index].type;
	vi->standards = VIDEO_STD_NTSC_M;
	vi->tuner_index = 0;
	return 0;
}

int
auvitek_get_input(void *v, struct video_input *vi)
{
	return auvitek_enum_input(v, sc_of(v)->sc_vinput, vi);
}

int
auvitek_tune(struct auvitek_softc *sc, uint32_t freq)
{
	if (sc->sc_xc5k == nullptr)
		return ENODEV;
	const struct xc5k_params p = {sc->sc_vinput == 3 ? 1 : 0, freq, XC5K_STD_NTSC_M};
	(void)au8522_set_audio(sc->sc_au8522, false);
	const int error = xc5k_tune_video(sc->sc_xc5k, &p);
	(void)au8522_set_audio(sc->sc_au8522, true);
	if (error != 0)
		return error;
	// Kept only once the tuner has accepted it, so a later switch back to a tuner input returns to
	// the last frequency that worked. The sound is unmuted above on failure too.
	sc->sc_vfreq = freq;
	// The capture engine starts again on the new channel.
	auvitek_write_1(sc, 0x100, 0x00);
	usbd_delay_ms(sc->sc_udev, 30);
	auvitek_write_1(sc, 0x100, 0xb3);
	return 0;
}

int
auvitek_set_input(void *v, struct video_input *vi)
{
	struct auvitek_softc *sc = sc_of(v);
	if (vi->index >= __arraycount(auvitek_inputs))
		return EINVAL;
	const struct auvitek_input &in = auvitek_inputs[vi->index];
	sc->sc_vaudio = in.vaudio;
	// Set before the call to auvitek_tune below, which reads sc_vinput to tell cable from
	// broadcast. If that tuning fails, the new input stays selected although the error is
	// returned.
	sc->sc_vinput = vi->index;
	(void)au8522_set_input(sc->sc_au8522, in.vinput, in.ainput);
	// Read first and written back so that the other GPIO bits keep their value; bit 0x10 is low
	// for the tuner inputs and high for the two baseband ones.
	uint8_t gpio = auvitek_read_1(sc, 0x000);
	if (tuner_input(vi->index))
		gpio &= (uint8_t)~0x10;
	else
		gpio |= 0x10;
	auvitek_write_1(sc, 0x000, gpio);
	if (tuner_input(vi->index) && sc->sc_vfreq != 0)
		return auvitek_tune(sc, sc->sc_vfreq);
	return 0;
}

int
auvitek_enum_audio(void *, uint32_t index, struct video_audio *va)
{
	if (index >= __arraycount(auvitek_audio_names))
		return EINVAL;
	memset(va, 0, sizeof(*va));
	va->index = index;
	strlcpy(va->name, auvitek_audio_names[index], sizeof(va->name));
	va->caps = VIDEO_AUDIO_STEREO;
	return 0;
}

int
auvitek_get_audio(void *v, struct video_audio *va)
{
	return auvitek_enum_audio(v, sc_of(v)->sc_vaudio, va);
}

// The sound follows the input.
int
auvitek_set_audio(void *v, struct video_audio *va)
{
	return va->index == sc_of(v)->sc_vaudio ? 0 : EINVAL;
}

int
auvitek_get_tuner(void *v, struct video_tuner *vt)
{
	struct auvitek_softc *sc = sc_of(v);
	if (vt->index != 0)
		return EINVAL;
	memset(vt, 0, sizeof(*vt));
	strlcpy(vt->name, "XC5000", sizeof(vt->name));
	vt->freq_lo = TUNER_LO;
	vt->freq_hi = TUNER_HI;
	vt->caps = VIDEO_TUNER_STEREO;
	vt->mode = VIDEO_TUNER_STEREO;
	vt->signal = au8522_get_signal(sc->sc_au8522);
	return 0;
}

int
auvitek_set_tuner(void *, struct video_tuner *vt)
{
	return vt->index == 0 ? 0 : EINVAL;
}

int
auvitek_get_frequency(void *v, struct video_frequency *vf)
{
	struct auvitek_softc *sc = sc_of(v);
	if (!tuner_input(sc->sc_vinput))
		return EINVAL;
	vf->tuner_index = 0;
	vf->frequency = sc->sc_vfreq;
	return 0;
}

int
auvitek_set_frequency(void *v, struct video_frequency *vf)
{
	struct auvitek_softc *sc = sc_of(v);
	if (!tuner_input(sc->sc_vinput) || vf->tuner_index != 0)
		return EINVAL;
	return auvitek_tune(sc, vf->frequency);
}

usb_status
auvitek_isoc_submit(struct auvitek_xfer *ax)
{
	struct auvitek_softc *sc = ax->ax_sc;
	// The completion leaves the received lengths in this array, so each submit has to put the full
	// packet size back or the next transfer would ask for too little.
	for (uint32_t i = 0; i < sc->sc_nframes; i++)
		ax->ax_frlengths[i] = (uint16_t)sc->sc_uframe_len;
	usbd_setup_isoc_xfer(ax->ax_xfer, sc->sc_isoc_pipe, ax, ax->ax_frlengths, sc->sc_nframes,
	    XFER_NO_COPY | XFER_SHORT_OK, auvitek_isoc_intr);
	const usb_status err = usbd_transfer(ax->ax_xfer);
	if (err != IN_PROGRESS)
		aprint_error_dev(sc->sc_dev, "couldn't start isoc xfer: %s\n", usbd_errstr(err));
	return err;
}

int
auvitek_stop_transfer(void *v)
{
	struct auvitek_softc *sc = sc_of(v);
	auvitek_write_1(sc, 0x100, 0x00);
	const int s = splsoftnet();
	// The pipe is aborted and closed before its transfers and their length arrays are freed. Every
	// pointer is tested and then cleared, so this also serves a start that stopped at some step,
	// and a second stop.
	if (sc->sc_isoc_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_isoc_pipe);
		usbd_close_pipe(sc->sc_isoc_pipe);
		sc->sc_isoc_pipe = nullptr;
	}
	for (struct auvitek_xfer &ax : sc->sc_isoc_xfer) {
		if (ax.ax_xfer != nullptr)
			usbd_free_xfer(ax.ax_xfer);
		ax.ax_xfer = nullptr;
		ax.ax_buf = nullptr;
		// kmem_free needs the size that was allocated, so sc_nframes must not change between start
		// and stop.
		if (ax.ax_frlengths != nullptr)
			kmem_free(ax.ax_frlengths, sc->sc_nframes * sizeof(uint16_t));
		ax.ax_frlengths = nullptr;
	}
	splx(s);
	usbd_delay_ms(sc->sc_udev, 1000);
	const usb_status err = usbd_set_interface(sc->sc_isoc_iface, 0);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't set zero bw interface: %s\n",
		    usbd_errstr(err));
		return EIO;
	}
	return 0;
}

int
auvitek_start_transfer1(struct auvitek_softc *sc)
{
	// Registers 0x114 and 0x115 hold the line length low byte first, 0x05a0 or 1440, and 0x116 and
	// 0x117 the line count, 0x00f2 or 242. Two of those lines are more than AUVITEK_FIELD_LINES,
	// and auvitek_place drops them.
	static const struct {
		uint16_t reg;
		uint8_t val;
	} start[] = {
		{0x103, 0x00}, {0x110, 0x00}, {0x111, 0x00}, {0x112, 0x00}, {0x113, 0x00},
		// The line of 1440 bytes and the 242 lines of a field.
		{0x114, 0xa0}, {0x115, 0x05}, {0x116, 0xf2}, {0x117, 0x00},
		{0x100, 0xb3}, {0x50c, 0x01},
	};
	for (const auto &r : start)
		auvitek_write_1(sc, r.reg, r.val);

	const int s = splsoftnet();
	usb_status err = usbd_set_interface(sc->sc_isoc_iface, ISOC_ALT);
	if (err != NORMAL_COMPLETION) {
		splx(s);
		aprint_error_dev(sc->sc_dev, "couldn't set altno %d: %s\n", ISOC_ALT,
		    usbd_errstr(err));
		return EIO;
	}
	sc->sc_nframes = auvitek_isoc_nframes(sc->sc_uframe_len);
	for (struct auvitek_xfer &ax : sc->sc_isoc_xfer) {
		ax.ax_sc = sc;
		ax.ax_frlengths = (uint16_t *)kmem_zalloc(sc->sc_nframes * sizeof(uint16_t),
		    KM_SLEEP);
	}
	err = usbd_open_pipe(sc->sc_isoc_iface, (uint8_t)sc->sc_isoc_endpt, OPEN_EXCLUSIVE,
	    &sc->sc_isoc_pipe);
	if (err != NORMAL_COMPLETION) {
		splx(s);
		// Makes the stop that follows a failed start skip the abort and close.
		sc->sc_isoc_pipe = nullptr;
		aprint_error_dev(sc->sc_dev, "couldn't open pipe: %s\n", usbd_errstr(err));
		return EIO;
	}
	for (struct auvitek_xfer &ax : sc->sc_isoc_xfer) {
		ax.ax_xfer = usbd_alloc_xfer(sc->sc_udev);
		if (ax.ax_xfer == nullptr) {
			splx(s);
			aprint_error_dev(sc->sc_dev, "couldn't allocate usb xfer\n");
			return ENOMEM;
		}
		ax.ax_buf = (uint8_t *)usbd_alloc_buffer(ax.ax_xfer,
		    sc->sc_nframes * sc->sc_uframe_len);
		if (ax.ax_buf == nullptr) {
			splx(s);
			aprint_error_dev(sc->sc_dev, "couldn't allocate usb xfer buffer\n");
			return ENOMEM;
		}
	}
	// The frame buffer is allocated at the first start and kept by stop, so later starts reuse it
	// with the old picture still inside.
	if (sc->sc_frame == nullptr)
		sc->sc_frame = (uint8_t *)kmem_zalloc(AUVITEK_FRAME_BYTES, KM_SLEEP);
	memset(sc->sc_field, 0, sizeof(sc->sc_field));
	sc->sc_stride = AUVITEK_STRIDE;
	for (struct auvitek_xfer &ax : sc->sc_isoc_xfer) {
		if (auvitek_isoc_submit(&ax) != IN_PROGRESS) {
			splx(s);
			return ENODEV;
		}
	}
	splx(s);
	return 0;
}

int
auvitek_start_transfer(void *v)
{
	struct auvitek_softc *sc = sc_of(v);
	const int error = auvitek_start_transfer1(sc);
	// auvitek_start_transfer1 returns from any step without undoing the earlier ones; this is
	// where they are undone, and the first error is what the caller sees.
	if (error != 0)
		(void)auvitek_stop_transfer(sc);
	return error;
}

// Payload bytes go line by line into the field the last header chose;
// a field's data past its last line is dropped.
void
auvitek_place(struct auvitek_softc *sc, const uint8_t *p, uint32_t n)
{
	const int f = (sc->sc_ax_hdr & 0x40) ? 0 : 1;
	auto &fd = sc->sc_field[f];
	while (n > 0) {
		if (fd.off >= sc->sc_stride) {
			fd.line++;
			fd.off = 0;
		}
		if (fd.line >= AUVITEK_FIELD_LINES)
			return;
		const uint32_t k = MIN(n, sc->sc_stride - fd.off);
		memcpy(sc->sc_frame + fd.line * 2 * sc->sc_stride + (uint32_t)f * sc->sc_stride +
		    fd.off, p, k);
		fd.off += k;
		p += k;
		n -= k;
	}
}

} // namespace

void
auvitek_isoc_packet(struct auvitek_softc *sc, const uint8_t *p, uint32_t len)
{
	if (len == 0 || sc->sc_frame == nullptr)
		return;
	bool complete = false;
	// A first byte with bit 0x80 opens a field and has 8 bytes of header; other packets have 4 and
	// continue the field of the last header. So 0xc0 selects field 0 and hands on the frame built
	// so far, while 0x80 selects field 1 and hands on nothing.
	uint32_t skip = 4;
	if (p[0] & 0x80) {
		sc->sc_ax_hdr = p[0];
		complete = (p[0] & 0x40) != 0;
		skip = 8;
	}
	if (len > skip)
		auvitek_place(sc, p + skip, len - skip);
	if (!complete)
		return;
	// The header that opens a stream would hand on a frame nothing was
	// placed in: blank, or the last stream's picture.
	const bool placed = sc->sc_field[0].line != 0 || sc->sc_field[0].off != 0 ||
	    sc->sc_field[1].line != 0 || sc->sc_field[1].off != 0;
	// video_submit_payload is a weak symbol and is null when no video class is linked into the
	// kernel.
	if (placed && video_submit_payload != nullptr && sc->sc_videodev != nullptr) {
		const struct video_payload vp = {sc->sc_frame, AUVITEK_FRAME_BYTES, -1, true};
		video_submit_payload(sc->sc_videodev, &vp);
	}
	memset(sc->sc_field, 0, sizeof(sc->sc_field));
}

void
auvitek_isoc_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct auvitek_xfer *ax = (struct auvitek_xfer *)priv;
	struct auvitek_softc *sc = ax->ax_sc;
	if (sc->sc_dying)
		return;
	// Only a stall is cleared and tried again. With any other status, such as the cancellation by
	// the abort in auvitek_stop_transfer, the transfer is left alone, so that the pipe can drain.
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED) {
			usbd_clear_endpoint_stall_async(sc->sc_isoc_pipe);
			(void)auvitek_isoc_submit(ax);
		}
		return;
	}
	uint32_t count = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	// Packets lie in slots of sc_uframe_len bytes whatever they received, so packet i starts at i
	// times that size. The length is capped at the slot, and a transfer that brought nothing is
	// just submitted again.
	if (count != 0)
		for (uint32_t i = 0; i < sc->sc_nframes; i++)
			auvitek_isoc_packet(sc, ax->ax_buf + i * sc->sc_uframe_len,
			    MIN((uint32_t)ax->ax_frlengths[i], sc->sc_uframe_len));
	(void)auvitek_isoc_submit(ax);
}

uint32_t
auvitek_isoc_nframes(uint32_t uframe_len)
{
	// Rounds up twice: with 3072-byte packets the 691200 bytes of a frame need 225, which becomes
	// 232. uframe_len must not be zero.
	const uint32_t n = (AUVITEK_FRAME_BYTES + uframe_len - 1) / uframe_len;
	return (n + 7) & ~7u;
}

// The entries are positional. auvitek_get_format fills two of them, so both answer with the one
// fixed format.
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
	auvitek_start_transfer,
	auvitek_stop_transfer,
	nullptr, nullptr, nullptr, nullptr, nullptr,
	auvitek_enum_input,
	auvitek_get_input,
	auvitek_set_input,
	auvitek_enum_audio,
	auvitek_get_audio,
	auvitek_set_audio,
	auvitek_get_tuner,
	auvitek_set_tuner,
	auvitek_get_frequency,
	auvitek_set_frequency,
};
