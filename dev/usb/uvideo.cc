// USB video-class cameras: the configuration's video-control units and
// streaming interfaces with their formats and frames, a format agreed
// with the probe and commit controls, and payloads received over
// isochronous transfers or by a bulk thread, their headers stripped, for
// the video class.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pmf.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "dev/video_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/uvideovar.h"
#include "machine/intr.h"

// The video class is not in every kernel yet.
#pragma weak video_attach_mi
#pragma weak video_submit_payload

namespace {

// Descriptor types, request codes and payload header bits of the USB video class. They are
// compared with the camera's bytes or sent to it, so the values are fixed. Subtypes overlap
// between the two interface kinds: 4 is a selector unit under video control but an uncompressed
// format under streaming, so a subtype has a meaning only together with its interface.
enum : uint8_t {
	UICLASS_VIDEO = 14, UISUBCLASS_VIDEOCONTROL = 1, UISUBCLASS_VIDEOSTREAMING = 2,
	UDESC_CS_INTERFACE = 0x24,
	UDESC_VC_INPUT_TERMINAL = 2, UDESC_VC_OUTPUT_TERMINAL = 3, UDESC_VC_SELECTOR_UNIT = 4,
	UDESC_VC_PROCESSING_UNIT = 5, UDESC_VC_EXTENSION_UNIT = 6,
	UDESC_VS_INPUT_HEADER = 1, UDESC_VS_OUTPUT_HEADER = 2, UDESC_VS_FORMAT_UNCOMPRESSED = 4,
	UDESC_VS_FRAME_UNCOMPRESSED = 5, UDESC_VS_FORMAT_MJPEG = 6, UDESC_VS_FRAME_MJPEG = 7,
	UDESC_VS_FORMAT_FRAME_BASED = 0x10, UDESC_VS_FRAME_FRAME_BASED = 0x11,
	SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83, GET_LEN = 0x85,
	GET_INFO = 0x86, GET_DEF = 0x87,
	VS_PROBE_CONTROL = 1, VS_COMMIT_CONTROL = 2,
	UV_BFH_FID = 0x01, UV_BFH_EOF = 0x02, UV_BFH_ERR = 0x40,
};

const uint8_t guid_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
    0x71};

// Descriptors place their fields at any byte offset, least significant byte first, so values are
// put together byte by byte: 01 02 reads as 0x0201.
uint16_t
w16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
w32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The reverse of w32: 333333, which is 0x00051615, is stored as 15 16 05 00.
void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// The GUIDs of the uncompressed formats: a FOURCC, then the common tail.
// Compared field by field as the class lays them out (32, 16, 16, 8 x 8).
int
usb_guid_cmp(const uint8_t *a, const uint8_t *b)
{
	if (w32(a) != w32(b))
		return 1;
	if (w16(a + 4) != w16(b + 4) || w16(a + 6) != w16(b + 6))
		return 1;
	return memcmp(a + 8, b + 8, 8) != 0;
}

// Builds the full GUID of each known format and compares it with the camera's. An unknown GUID
// gives VIDEO_FORMAT_UNDEFINED, which add_pixel_format leaves out of the list offered to programs.
uint32_t
guid_format(const uint8_t *g)
{
	static const struct {
		char fourcc[5];
		uint32_t format;
	} known[] = {{"YUY2", VIDEO_FORMAT_YUY2}, {"NV12", VIDEO_FORMAT_NV12},
	    {"UYVY", VIDEO_FORMAT_UYVY}};
	for (const auto &k : known) {
		uint8_t want[16];
		memcpy(want, k.fourcc, 4);
		memcpy(want + 4, guid_tail, 12);
		if (usb_guid_cmp(g, want) == 0)
			return k.format;
	}
	return VIDEO_FORMAT_UNDEFINED;
}

// The next descriptor without taking it, or none (with the reason for
// one that does not fit).
const uint8_t *
usb_desc_iter_peek_next(const struct usbd_desc_iter *it)
{
	if (it->cur == it->end)
		return nullptr;
	// Callers read the length, type and subtype bytes without further checks, so three bytes must
	// remain even for a descriptor that claims fewer.
	if (it->cur + 3 > it->end) {
		printf("usb_desc_iter_peek_next: bad descriptor\n");
		return nullptr;
	}
	if (it->cur[0] == 0) {
		printf("usb_desc_iter_peek_next: descriptor length = 0\n");
		return nullptr;
	}
	if (it->cur + it->cur[0] > it->end) {
		printf("usb_desc_iter_peek_next: descriptor length too large\n");
		return nullptr;
	}
	return it->cur;
}

// Stops in front of the next interface descriptor and leaves it untaken. That lets uvideo_attach
// resume its walk at that interface once uvideo_stream_init_desc has used up everything belonging
// to the current one.
const uint8_t *
usb_desc_iter_next_non_interface(struct usbd_desc_iter *it)
{
	const uint8_t *d = usb_desc_iter_peek_next(it);
	if (d == nullptr || d[1] == UDESC_INTERFACE)
		return nullptr;
	return (const uint8_t *)usb_desc_iter_next(it);
}

struct uvideo_state *
state_of(void *v)
{
	return (struct uvideo_state *)v;
}

int
uvideo_match(device_t, cfdata_t, void *aux)
{
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	if (uiaa->class_ == UICLASS_VIDEO && uiaa->subclass == UISUBCLASS_VIDEOCONTROL)
		return 4;
	return UMATCH_NONE;
}

// The frees mirror set_sources and copy_bitmap: srcs holds an allocation only when nsrcs is above
// 1, and kmem_free needs the very size that was allocated, so neither count may be changed after
// the copy. Resetting units and nunits makes a second call harmless.
void
free_units(struct uvideo_state *sc)
{
	for (int i = 0; i < sc->nunits; i++) {
		struct uvideo_unit *u = &sc->units[i];
		if (u->nsrcs > 1 && u->srcs != nullptr)
			kmem_free(u->srcs, u->nsrcs);
		if (u->bitmap != nullptr)
			kmem_free(u->bitmap, u->bitmap_size);
	}
	if (sc->units != nullptr)
		kmem_free(sc->units, (size_t)sc->nunits * sizeof(*sc->units));
	sc->units = nullptr;
	sc->nunits = 0;
}

// Cuts the copy to what the descriptor holds, whatever size it claims. With d[0] 16, a bitmap of 3
// bytes at 15 is cut to 1 byte; one that starts at or past the end gives size 0 and no allocation.
void
copy_bitmap(struct uvideo_unit *u, const uint8_t *d, int at, int size)
{
	if (at + size > d[0])
		size = d[0] > at ? d[0] - at : 0;
	u->bitmap_size = (uint8_t)size;
	if (size > 0) {
		u->bitmap = (uint8_t *)kmem_alloc((size_t)size, KM_SLEEP);
		memcpy(u->bitmap, d + at, (size_t)size);
	}
}

// A single source is kept in src itself; two or more go into an allocated array. The count is cut
// to the descriptor's length as in copy_bitmap, and the cut count is what nsrcs keeps.
void
set_sources(struct uvideo_unit *u, const uint8_t *d, int count, int at)
{
	if (at + count > d[0])
		count = d[0] > at ? d[0] - at : 0;
	u->nsrcs = (uint8_t)count;
	if (count == 1) {
		u->src = d[at];
	} else if (count > 1) {
		u->srcs = (uint8_t *)kmem_alloc((size_t)count, KM_SLEEP);
		memcpy(u->srcs, d + at, (size_t)count);
	}
}

// The video-control interface's units and terminals. The walk starts
// right after the interface descriptor.
void
uvideo_init_vc(struct uvideo_state *sc, const struct usbd_desc_iter *start)
{
	// The walk uses a copy of the iterator, so the caller's place is not moved. The first pass
	// counts and the second fills, and both must apply the same test or the array would not match
	// its contents.
	struct usbd_desc_iter it = *start;
	int n = 0;
	for (const uint8_t *d; (d = usb_desc_iter_next_non_interface(&it)) != nullptr;)
		if (d[1] == UDESC_CS_INTERFACE && d[2] >= 2 && d[2] <= 6)
			n++;
	if (n == 0)
		return;
	free_units(sc);
	sc->units = (struct uvideo_unit *)kmem_zalloc((size_t)n * sizeof(*sc->units), KM_SLEEP);
	sc->nunits = n;
	it = *start;
	int k = 0;
	for (const uint8_t *d; k < n && (d = usb_desc_iter_next_non_interface(&it)) != nullptr;) {
		if (d[1] != UDESC_CS_INTERFACE || d[2] < 2 || d[2] > 6)
			continue;
		struct uvideo_unit *u = &sc->units[k++];
		switch (d[2]) {
		case UDESC_VC_INPUT_TERMINAL:
			// The terminal type must be 0x0201, a camera. Another kind of input, or a descriptor
			// too short for the fields below, discards every unit collected so far and ends the
			// walk.
			if (d[0] < 15 || w16(d + 4) != 0x0201) {
				free_units(sc);
				return;
			}
			u->objective_min = w16(d + 8);
			u->objective_max = w16(d + 10);
			u->ocular = w16(d + 12);
			copy_bitmap(u, d, 15, d[14]);
			break;
		case UDESC_VC_OUTPUT_TERMINAL:
			break;
		case UDESC_VC_SELECTOR_UNIT:
			if (d[0] > 4)
				set_sources(u, d, d[4], 5);
			break;
		case UDESC_VC_PROCESSING_UNIT:
			if (d[0] < 8)
				break;
			set_sources(u, d, 1, 4);
			u->max_multiplier = w16(d + 5);
			copy_bitmap(u, d, 8, d[7]);
			if (8 + d[7] < d[0])
				u->video_standards = d[8 + d[7]];
			break;
		case UDESC_VC_EXTENSION_UNIT:
			if (d[0] < 23)
				break;
			// The source list has a variable length, so later fields move with it: with two
			// sources at 22 and 23, the bitmap's size is at 24 and its bytes start at 25.
			set_sources(u, d, d[21], 22);
			if (22 + d[21] < d[0])
				copy_bitmap(u, d, 23 + d[21], d[22 + d[21]]);
			break;
		}
	}
}

// Issues one class request on the stream's interface. The data buffer must hold probelen bytes for
// SET_CUR and the GET value requests, 2 for GET_LEN and 1 for GET_INFO. A request outside the list
// gives NOT_STARTED without touching the device.
usb_status
uvideo_stream_probe_and_commit(struct uvideo_stream *vs, uint8_t request, uint8_t sel,
    void *data)
{
	struct usb_device_request req;
	switch (request) {
	case SET_CUR:
		req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
		USETW(req.wLength, vs->probelen);
		break;
	case GET_CUR:
	case GET_MIN:
	case GET_MAX:
	case GET_DEF:
		req.bmRequestType = UT_READ_CLASS_INTERFACE;
		USETW(req.wLength, vs->probelen);
		break;
	case GET_LEN:
		req.bmRequestType = UT_READ_CLASS_INTERFACE;
		USETW(req.wLength, 2);
		break;
	case GET_INFO:
		req.bmRequestType = UT_READ_CLASS_INTERFACE;
		USETW(req.wLength, 1);
		break;
	default:
		return NOT_STARTED;
	}
	req.bRequest = request;
	USETW(req.wValue, (uint16_t)(sel << 8));
	USETW(req.wIndex, vs->ifaceno);
	return usbd_do_request_flags(vs->sc->udev, &req, data, 0, nullptr, USBD_DEFAULT_TIMEOUT);
}

// Gives the stream for an interface number, so that the alternates of one interface share a
// record. A new one joins sc->streams before anything can fail, so uvideo_detach finds and frees
// it even when failed is set.
struct uvideo_stream *
find_or_make_stream(struct uvideo_state *sc, int ifaceno, int ifaceidx, bool *failed)
{
	struct uvideo_stream *vs;
	SLIST_FOREACH(vs, &sc->streams, entries)
		if (vs->ifaceno == ifaceno)
			return vs;
	vs = (struct uvideo_stream *)kmem_zalloc(sizeof(*vs), KM_SLEEP);
	vs->sc = sc;
	vs->ifaceno = (uint8_t)ifaceno;
	SIMPLEQ_INIT(&vs->formats);
	SLIST_INIT(&vs->alts);
	SLIST_INSERT_HEAD(&sc->streams, vs, entries);
	if (usbd_device2interface_handle(sc->udev, (uint8_t)ifaceidx, &vs->iface) !=
	    NORMAL_COMPLETION) {
		*failed = true;
		return nullptr;
	}
	(void)usbd_set_interface(vs->iface, 0);
	uint8_t len[2] = {0, 0};
	vs->probelen = UVIDEO_PROBE_LEN_11;
	usb_status err = uvideo_stream_probe_and_commit(vs, GET_LEN, VS_PROBE_CONTROL, len);
	vs->probelen = w16(len);
	// A camera that fails GET_LEN, or answers 0 or more than UVIDEO_PROBE_LEN_11, gets the other
	// probe length. The cap also bounds what GET_CUR and GET_MAX write into the caller's probe
	// record.
	if (err != NORMAL_COMPLETION || vs->probelen > UVIDEO_PROBE_LEN_11 || vs->probelen == 0)
		vs->probelen = UVIDEO_PROBE_LEN_10;
	return vs;
}

void
add_pixel_format(struct uvideo_stream *vs, uint32_t pf)
{
	if (pf == VIDEO_FORMAT_UNDEFINED)
		return;
	for (int i = 0; i < vs->npixel_formats; i++)
		if (vs->pixel_formats[i] == pf)
			return;
	if (vs->npixel_formats < UVIDEO_MAX_PIXELFORMATS)
		vs->pixel_formats[vs->npixel_formats++] = pf;
}

// A format descriptor and the frame descriptors that follow it.
void
uvideo_stream_init_frame_based_format(struct uvideo_stream *vs, const uint8_t *fmt,
    struct usbd_desc_iter *it)
{
	uint32_t pf;
	uint8_t frame_subtype, default_index;
	int aspect_at;
	switch (fmt[2]) {
	case UDESC_VS_FORMAT_UNCOMPRESSED:
		if (fmt[0] < 27)
			return;
		pf = guid_format(fmt + 5);
		frame_subtype = UDESC_VS_FRAME_UNCOMPRESSED;
		default_index = fmt[22];
		aspect_at = 23;
		break;
	case UDESC_VS_FORMAT_MJPEG:
		if (fmt[0] < 11)
			return;
		pf = VIDEO_FORMAT_MJPEG;
		frame_subtype = UDESC_VS_FRAME_MJPEG;
		default_index = fmt[6];
		aspect_at = 7;
		break;
	default:
		if (fmt[0] < 28)
			return;
		pf = VIDEO_FORMAT_UNDEFINED;
		frame_subtype = UDESC_VS_FRAME_FRAME_BASED;
		default_index = fmt[22];
		aspect_at = 23;
		break;
	}
	add_pixel_format(vs, pf);
	for (;;) {
		const uint8_t *f = usb_desc_iter_peek_next(it);
		if (f == nullptr || f[1] != UDESC_CS_INTERFACE || f[2] != frame_subtype)
			break;
		(void)usb_desc_iter_next(it);
		if (f[0] < 26)
			continue;
		struct uvideo_format_rec *r = (struct uvideo_format_rec *)kmem_zalloc(sizeof(*r),
		    KM_SLEEP);
		struct video_format *vf = &r->format;
		vf->pixel_format = pf;
		// Packs the two indexes that uvideo_set_format later sends back to the camera: format 1
		// and frame 3 give 0x0301.
		vf->priv = (uint32_t)fmt[3] | (uint32_t)f[3] << 8;
		vf->width = w16(f + 5);
		vf->height = w16(f + 7);
		vf->aspect_x = fmt[aspect_at];
		vf->aspect_y = fmt[aspect_at + 1];
		// A frame-based frame gives the bytes per line, and the picture size is worked out from
		// it; the others give the size, from which the stride follows. 614400 bytes over 480 lines
		// make a stride of 1280, and a height of 0 gives stride 0 instead of a division by zero.
		if (frame_subtype == UDESC_VS_FRAME_FRAME_BASED) {
			vf->stride = w32(f + 22);
			vf->sample_size = vf->height * vf->stride;
			r->interval = w32(f + 17);
		} else {
			vf->sample_size = w32(f + 17);
			vf->stride = vf->height != 0 ? vf->sample_size / vf->height : 0;
			r->interval = w32(f + 21);
		}
		SIMPLEQ_INSERT_TAIL(&vs->formats, r, entries);
		if (vs->defaultformat == nullptr && f[3] == default_index) {
			vs->defaultformat = r;
			vs->frame_interval = r->interval;
		}
	}
}

// One streaming alternate's descriptors. False when the stream cannot
// serve: the attachment then ends without a video device.
bool
uvideo_stream_init_desc(struct uvideo_stream *vs, const uint8_t *id, struct usbd_desc_iter *it)
{
	// Formats and headers are read from alternate 0 only, while endpoints are taken from the other
	// alternates too.
	const bool alt0 = id[3] == 0;
	for (const uint8_t *d; (d = usb_desc_iter_next_non_interface(it)) != nullptr;) {
		if (d[1] == UDESC_ENDPOINT && d[0] >= 7) {
			const struct usb_endpoint_descriptor *ed =
			    (const struct usb_endpoint_descriptor *)d;
			const int type = UE_GET_XFERTYPE(ed->bmAttributes);
			if (type == UE_BULK && UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN) {
				// The first usable endpoint settles the stream's kind. The lock and condition
				// variable are made once here and destroyed in free_stream, which goes by the same
				// xfer_type.
				if (vs->xfer_type == UVIDEO_XFER_NONE) {
					vs->xfer_type = UVIDEO_XFER_BULK;
					vs->ep = ed->bEndpointAddress;
					vs->bulk_running = false;
					mutex_init(&vs->bulk_lock, MUTEX_DEFAULT, IPL_NONE);
					cv_init(&vs->bulk_cv, device_xname(vs->sc->dev));
				}
			} else if (type == UE_ISOCHRONOUS) {
				if (vs->xfer_type == UVIDEO_XFER_NONE) {
					vs->xfer_type = UVIDEO_XFER_ISOC;
					vs->ep = ed->bEndpointAddress;
					SLIST_INIT(&vs->alts);
				}
				// A bulk stream keeps its kind: these alternates are not its.
				if (vs->xfer_type != UVIDEO_XFER_ISOC)
					continue;
				struct uvideo_alt *a = (struct uvideo_alt *)kmem_zalloc(sizeof(*a),
				    KM_SLEEP);
				const uint16_t mps = UGETW(ed->wMaxPacketSize);
				a->altno = id[3];
				a->interval = ed->bInterval;
				// The low 11 bits are the packet size and the next two the extra transactions per
				// microframe: 0x1400 is 1024 bytes with 2 extra, giving 3 x 1024 = 3072.
				a->max_packet_size = (uint16_t)((mps & 0x7ff) * (((mps >> 11) & 3) + 1));
				SLIST_INSERT_HEAD(&vs->alts, a, entries);
			}
			continue;
		}
		if (d[1] != UDESC_CS_INTERFACE || !alt0)
			continue;
		switch (d[2]) {
		case UDESC_VS_INPUT_HEADER:
			vs->header = UVIDEO_HDR_INPUT;
			break;
		case UDESC_VS_OUTPUT_HEADER:
			vs->header = UVIDEO_HDR_OUTPUT;
			return false;
		case UDESC_VS_FORMAT_UNCOMPRESSED:
		case UDESC_VS_FORMAT_MJPEG:
		case UDESC_VS_FORMAT_FRAME_BASED:
			uvideo_stream_init_frame_based_format(vs, d, it);
			break;
		default:
			break;
		}
	}
	return true;
}

// Stops the transfer first, since the completions and the receive thread use the stream. The
// caller must have taken vs off sc->streams.
void
free_stream(struct uvideo_stream *vs)
{
	uvideo_stream_stop_xfer(vs);
	while (!SLIST_EMPTY(&vs->alts)) {
		struct uvideo_alt *a = SLIST_FIRST(&vs->alts);
		SLIST_REMOVE_HEAD(&vs->alts, entries);
		kmem_free(a, sizeof(*a));
	}
	while (!SIMPLEQ_EMPTY(&vs->formats)) {
		struct uvideo_format_rec *r = SIMPLEQ_FIRST(&vs->formats);
		SIMPLEQ_REMOVE_HEAD(&vs->formats, entries);
		kmem_free(r, sizeof(*r));
	}
	if (vs->xfer_type == UVIDEO_XFER_BULK) {
		mutex_destroy(&vs->bulk_lock);
		cv_destroy(&vs->bulk_cv);
	}
	kmem_free(vs, sizeof(*vs));
}

void
uvideo_attach(device_t, device_t self, void *aux)
{
	struct uvideo_state *sc = (struct uvideo_state *)device_private(self);
	struct usb_interface_attach_args *uiaa = (struct usb_interface_attach_args *)aux;
	sc->dev = self;
	sc->udev = uiaa->device;
	sc->iface = uiaa->interface;
	sc->ifaceno = uiaa->ifaceno;
	SLIST_INIT(&sc->streams);
	sc->devname = usbd_devinfo_alloc(sc->udev, 0);
	aprint_naive("\n");
	aprint_normal(": %s\n", sc->devname);
	snprintf(sc->businfo, sizeof(sc->businfo), "usb:%08x", sc->udev->cookie);

	struct usbd_desc_iter it;
	usb_desc_iter_init(sc->udev, &it);
	// Walks the entire configuration, as one driver instance serves the control interface and the
	// streaming ones. uvideo_stream_init_desc moves this same iterator past an alternate's
	// descriptors. With several streaming interfaces the last one becomes sc->stream.
	for (const uint8_t *d; (d = (const uint8_t *)usb_desc_iter_next(&it)) != nullptr;) {
		if (d[1] != UDESC_INTERFACE || d[0] < 9)
			continue;
		if (d[5] != UICLASS_VIDEO)
			continue;
		if (d[6] == UISUBCLASS_VIDEOCONTROL) {
			uvideo_init_vc(sc, &it);
		} else if (d[6] == UISUBCLASS_VIDEOSTREAMING) {
			// The interface's index counts distinct interface numbers.
			int idx = 0;
			struct usbd_desc_iter all;
			usb_desc_iter_init(sc->udev, &all);
			int last = -1;
			for (const uint8_t *e; (e = (const uint8_t *)usb_desc_iter_next(&all)) != nullptr &&
			    e != d;) {
				if (e[1] == UDESC_INTERFACE && e[0] >= 9 && e[2] != last) {
					last = e[2];
					idx++;
				}
			}
			// The count so far includes d's own interface when an earlier alternate of it was
			// passed. With interfaces 0, 1 and 1 again, the first 1 gets index 1; at the second
			// the count is 2 and drops back to 1.
			if (last == d[2])
				idx--;
			bool failed = false;
			struct uvideo_stream *vs = find_or_make_stream(sc, d[2], idx, &failed);
			if (failed)
				return;
			if (!uvideo_stream_init_desc(vs, d, &it))
				return;
			sc->stream = vs;
		}
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->udev, self);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	if (video_attach_mi != nullptr)
		sc->videodev = video_attach_mi(&uvideo_hw_if, self);
}

int
uvideo_activate(device_t self, devact_t act)
{
	struct uvideo_state *sc = (struct uvideo_state *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->dying = true;
	return 0;
}

void
uvideo_childdet(device_t self, device_t child)
{
	struct uvideo_state *sc = (struct uvideo_state *)device_private(self);
	if (sc->videodev == child)
		sc->videodev = nullptr;
}

int
uvideo_detach(device_t self, int flags)
{
	struct uvideo_state *sc = (struct uvideo_state *)device_private(self);
	sc->dying = true;
	pmf_device_deregister(self);
	while (!SLIST_EMPTY(&sc->streams)) {
		struct uvideo_stream *vs = SLIST_FIRST(&sc->streams);
		SLIST_REMOVE_HEAD(&sc->streams, entries);
		free_stream(vs);
	}
	// The entries that use the stream check it for null, so calls made while the video child
	// detaches get an error.
	sc->stream = nullptr;
	free_units(sc);
	int rv = 0;
	if (sc->videodev != nullptr)
		rv = config_detach(sc->videodev, flags);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->udev, self);
	if (sc->devname != nullptr)
		usbd_devinfo_free(sc->devname);
	sc->devname = nullptr;
	return rv;
}

// Agrees a format with the camera in the order the class needs: propose with a SET_CUR probe, read
// back what it grants, then commit. The caller's format and vs->current change only when the
// commit has succeeded; an earlier failure returns with both as they were.
int
uvideo_set_format(void *v, struct video_format *format)
{
	struct uvideo_state *sc = state_of(v);
	struct uvideo_stream *vs = sc->stream;
	if (sc->dying)
		return EIO;
	if (vs == nullptr)
		return EINVAL;
	struct uvideo_format_rec *r = uvideo_stream_guess_format(vs, format->pixel_format,
	    format->width, format->height);
	if (r == nullptr)
		return EINVAL;
	struct uvideo_probe probe, maxp;
	memset(&probe, 0, sizeof(probe));
	probe.bFormatIndex = (uint8_t)r->format.priv;
	probe.bFrameIndex = (uint8_t)(r->format.priv >> 8);
	put32(probe.dwFrameInterval, vs->frame_interval);
	memset(&maxp, 0, sizeof(maxp));
	if (uvideo_stream_probe_and_commit(vs, GET_MAX, VS_PROBE_CONTROL, &maxp) ==
	    NORMAL_COMPLETION)
		memcpy(probe.wCompQuality, maxp.wCompQuality, 2);
	if (uvideo_stream_probe_and_commit(vs, SET_CUR, VS_PROBE_CONTROL, &probe) !=
	    NORMAL_COMPLETION)
		return EIO;
	memset(&probe, 0, sizeof(probe));
	if (uvideo_stream_probe_and_commit(vs, GET_CUR, VS_PROBE_CONTROL, &probe) !=
	    NORMAL_COMPLETION)
		return EIO;
	// The answer may name other indexes or another interval, so the chosen ones are put back
	// before the commit; the payload size stays as the camera granted it.
	probe.bFormatIndex = (uint8_t)r->format.priv;
	probe.bFrameIndex = (uint8_t)(r->format.priv >> 8);
	put32(probe.dwFrameInterval, vs->frame_interval);
	if (uvideo_stream_probe_and_commit(vs, SET_CUR, VS_COMMIT_CONTROL, &probe) !=
	    NORMAL_COMPLETION)
		return EIO;
	vs->frame_interval = w32(probe.dwFrameInterval);
	// uvideo_start_isoc and uvideo_start_bulk size their transfers by this, so a format must be
	// set before a transfer starts.
	vs->max_payload_size = w32(probe.dwMaxPayloadTransferSize);
	vs->current = r->format;
	*format = r->format;
	return 0;
}

int
uvideo_open(void *v, int)
{
	struct uvideo_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	if (sc->stream == nullptr || sc->stream->defaultformat == nullptr)
		return EINVAL;
	struct video_format f = sc->stream->defaultformat->format;
	return uvideo_set_format(sc, &f);
}

void
uvideo_close(void *)
{
}

const char *
uvideo_get_devname(void *v)
{
	return state_of(v)->devname;
}

const char *
uvideo_get_businfo(void *v)
{
	return state_of(v)->businfo;
}

int
uvideo_enum_format(void *v, uint32_t index, struct video_format *format)
{
	struct uvideo_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	struct uvideo_stream *vs = sc->stream;
	if (vs == nullptr || index >= (uint32_t)vs->npixel_formats)
		return EINVAL;
	format->pixel_format = vs->pixel_formats[index];
	return 0;
}

int
uvideo_get_format(void *v, struct video_format *format)
{
	struct uvideo_state *sc = state_of(v);
	if (sc->dying)
		return EIO;
	if (sc->stream == nullptr)
		return EINVAL;
	*format = sc->stream->current;
	return 0;
}

int
uvideo_try_format(void *v, struct video_format *format)
{
	struct uvideo_state *sc = state_of(v);
	if (sc->stream == nullptr)
		return EINVAL;
	struct uvideo_format_rec *r = uvideo_stream_guess_format(sc->stream, format->pixel_format,
	    format->width, format->height);
	if (r == nullptr)
		return EINVAL;
	*format = r->format;
	return 0;
}

void uvideo_stream_recv_isoc_complete(struct usb_xfer *, void *, usb_status);

// Queues one transfer of nframes frames of frlen bytes. The lengths are set again every time,
// because a completed transfer leaves the received counts in the same array.
void
uvideo_stream_recv_isoc_start1(struct uvideo_isoc_xfer *ix)
{
	struct uvideo_stream *vs = ix->vs;
	for (uint32_t i = 0; i < vs->nframes; i++)
		ix->frlengths[i] = (uint16_t)vs->frlen;
	usbd_setup_isoc_xfer(ix->xfer, vs->pipe, ix, ix->frlengths, vs->nframes,
	    XFER_NO_COPY | XFER_SHORT_OK, uvideo_stream_recv_isoc_complete);
	(void)usbd_transfer(ix->xfer);
}

void
uvideo_stream_recv_isoc_complete(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct uvideo_isoc_xfer *ix = (struct uvideo_isoc_xfer *)priv;
	struct uvideo_stream *vs = ix->vs;
	// A status other than a stall, such as the abort from uvideo_stream_stop_xfer, ends the chain:
	// the transfer is not queued again. A stall is cleared and the transfer goes back.
	if (status != NORMAL_COMPLETION) {
		if (status != STALLED)
			return;
		usbd_clear_endpoint_stall_async(vs->pipe);
		uvideo_stream_recv_isoc_start1(ix);
		return;
	}
	uint32_t count = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &count, nullptr);
	if (count != 0) {
		for (uint32_t i = 0; i < vs->nframes; i++) {
			// Each frame has its own slot of frlen bytes, however little arrived: with frlen 1024,
			// frame 2 starts at 2048. A payload with the error bit drops the rest of this
			// transfer.
			const uint8_t *frame = ix->buf + i * vs->frlen;
			if (uvideo_stream_recv_process(vs, frame, ix->frlengths[i]) == -1)
				break;
		}
	}
	uvideo_stream_recv_isoc_start1(ix);
}

void
uvideo_stream_recv_bulk_transfer(void *arg)
{
	struct uvideo_stream *vs = (struct uvideo_stream *)arg;
	while (vs->bulk_running) {
		// usbd_bulk_transfer replaces len with the bytes received, so it is set again for each
		// round. With no timeout, a thread waiting on a quiet camera is woken by the abort in
		// uvideo_stream_stop_xfer.
		uint32_t len = vs->bulk_len;
		const usb_status err = usbd_bulk_transfer(vs->bulk_xfer, vs->pipe,
		    XFER_NO_COPY | XFER_SHORT_OK, USBD_NO_TIMEOUT, vs->bulk_buf, &len, "uvideorb");
		if (err == NORMAL_COMPLETION)
			(void)uvideo_stream_recv_process(vs, vs->bulk_buf, len);
	}
	// Taking the lock makes sure the stopper is already in cv_wait when the broadcast comes,
	// because it holds the lock from clearing bulk_running until it sleeps.
	mutex_enter(&vs->bulk_lock);
	cv_broadcast(&vs->bulk_cv);
	mutex_exit(&vs->bulk_lock);
	kthread_exit(0);
}

// Also handles a half-built set, as each pointer is tested. vs->nframes must still be the value
// the length arrays were allocated with, and buf is simply cleared because it was allocated
// through its transfer.
void
free_isoc(struct uvideo_stream *vs)
{
	for (int i = 0; i < UVIDEO_NXFERS; i++) {
		struct uvideo_isoc_xfer *ix = &vs->isoc[i];
		if (ix->xfer != nullptr)
			usbd_free_xfer(ix->xfer);
		ix->xfer = nullptr;
		ix->buf = nullptr;
		if (ix->frlengths != nullptr)
			kmem_free(ix->frlengths, vs->nframes * sizeof(uint16_t));
		ix->frlengths = nullptr;
	}
}

int
uvideo_start_isoc(struct uvideo_stream *vs)
{
	// The largest alternate the agreed payload fits; one that moves no
	// bytes at all is never chosen (the transfer could not be sized).
	struct uvideo_alt *best = nullptr, *a;
	SLIST_FOREACH(a, &vs->alts, entries) {
		if (a->max_packet_size == 0 || a->max_packet_size > vs->max_payload_size)
			continue;
		// With alternates of 128, 512 and 1024 bytes and an agreed payload of 800, the 512-byte
		// one is taken.
		if (best == nullptr || a->max_packet_size >= best->max_packet_size)
			best = a;
	}
	if (best == nullptr)
		return EINVAL;
	const uint32_t nframes = uvideo_frames_per_xfer(vs->current.sample_size,
	    best->max_packet_size);
	if (nframes == 0)
		return EINVAL;
	if (usbd_set_interface(vs->iface, best->altno) != NORMAL_COMPLETION)
		return EIO;
	vs->frlen = best->max_packet_size;
	vs->nframes = nframes;
	for (int i = 0; i < UVIDEO_NXFERS; i++) {
		vs->isoc[i].vs = vs;
		vs->isoc[i].frlengths = (uint16_t *)kmem_zalloc(vs->nframes * sizeof(uint16_t),
		    KM_SLEEP);
	}
	if (usbd_open_pipe(vs->iface, vs->ep, OPEN_EXCLUSIVE, &vs->pipe) != NORMAL_COMPLETION) {
		vs->pipe = nullptr;
		free_isoc(vs);
		return EIO;
	}
	for (int i = 0; i < UVIDEO_NXFERS; i++) {
		struct uvideo_isoc_xfer *ix = &vs->isoc[i];
		ix->xfer = usbd_alloc_xfer(vs->sc->udev);
		if (ix->xfer != nullptr)
			ix->buf = (uint8_t *)usbd_alloc_buffer(ix->xfer, vs->nframes * vs->frlen);
		// This catches a failed transfer as well as a failed buffer, as buf is still null from
		// free_isoc or the zeroed stream.
		if (ix->buf == nullptr) {
			usbd_close_pipe(vs->pipe);
			vs->pipe = nullptr;
			free_isoc(vs);
			return ENOMEM;
		}
	}
	// Queued only after every transfer has its buffer, so that the failure path above never frees
	// one in flight.
	for (int i = 0; i < UVIDEO_NXFERS; i++)
		uvideo_stream_recv_isoc_start1(&vs->isoc[i]);
	return 0;
}

int
uvideo_start_bulk(struct uvideo_stream *vs)
{
	// A payload of no bytes would leave the receive thread spinning on
	// empty transfers, as no isochronous alternate fits it either.
	if (vs->max_payload_size == 0)
		return EINVAL;
	vs->bulk_len = vs->max_payload_size;
	vs->bulk_xfer = usbd_alloc_xfer(vs->sc->udev);
	if (vs->bulk_xfer == nullptr)
		return ENOMEM;
	vs->bulk_buf = (uint8_t *)usbd_alloc_buffer(vs->bulk_xfer, vs->bulk_len);
	if (vs->bulk_buf == nullptr) {
		usbd_free_xfer(vs->bulk_xfer);
		vs->bulk_xfer = nullptr;
		return ENOMEM;
	}
	if (usbd_open_pipe(vs->iface, vs->ep, 0, &vs->pipe) != NORMAL_COMPLETION) {
		vs->pipe = nullptr;
		usbd_free_xfer(vs->bulk_xfer);
		vs->bulk_xfer = nullptr;
		return EIO;
	}
	mutex_enter(&vs->bulk_lock);
	if (vs->bulk_running) {
		aprint_error_dev(vs->sc->dev, "transfer already in progress\n");
	} else {
		// Set before the thread exists, since its loop tests the flag at once and would otherwise
		// end.
		vs->bulk_running = true;
		// 127 less four scheduler quanta (schedppq is 1), as the other
		// capture threads.
		if (kthread_create(PRI_KTHREAD + 31 - 4, 0, nullptr, uvideo_stream_recv_bulk_transfer, vs,
		    nullptr, "%s", device_xname(vs->sc->dev)) != 0)
			vs->bulk_running = false;
	}
	mutex_exit(&vs->bulk_lock);
	return 0;
}

int
uvideo_start_transfer(void *v)
{
	struct uvideo_state *sc = state_of(v);
	struct uvideo_stream *vs = sc->stream;
	if (vs == nullptr)
		return EINVAL;
	const int s = splsoftnet();
	int err;
	switch (vs->xfer_type) {
	case UVIDEO_XFER_ISOC:
		err = uvideo_start_isoc(vs);
		break;
	case UVIDEO_XFER_BULK:
		err = uvideo_start_bulk(vs);
		break;
	default:
		err = EINVAL;
		break;
	}
	splx(s);
	return err;
}

int
uvideo_stop_transfer(void *v)
{
	struct uvideo_state *sc = state_of(v);
	if (sc->stream == nullptr)
		return EINVAL;
	uvideo_stream_stop_xfer(sc->stream);
	return 0;
}

int
uvideo_set_control_group(void *v, const struct video_control_group *group)
{
	struct uvideo_state *sc = state_of(v);
	if (group->group_id == 12 && group->length == 4)
		return ERANGE;
	if (group->length != 1)
		return EINVAL;
	uint8_t sel;
	switch (group->group_id) {
	case VIDEO_CONTROL_BRIGHTNESS: sel = 2; break;
	case VIDEO_CONTROL_GAIN: sel = 4; break;
	case VIDEO_CONTROL_SHARPNESS: sel = 8; break;
	default: return EINVAL;
	}
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_CLASS_INTERFACE;
	req.bRequest = SET_CUR;
	USETW(req.wValue, (uint16_t)(sel << 8));
	// wIndex carries the unit, here 2, in its high byte and the interface in its low one.
	USETW(req.wIndex, (uint16_t)(0x0200 | sc->ifaceno));
	USETW(req.wLength, 2);
	// Values go out as 16 bits, low byte first: 300 becomes 2C 01.
	uint8_t data[2] = {(uint8_t)group->control[0].value,
	    (uint8_t)(group->control[0].value >> 8)};
	const int s = splsoftnet();
	const usb_status err = usbd_do_request(sc->udev, &req, data);
	splx(s);
	return err == NORMAL_COMPLETION ? 0 : EIO;
}

int
uvideo_get_control_group(void *v, struct video_control_group *group)
{
	struct uvideo_state *sc = state_of(v);
	if (group->group_id != VIDEO_CONTROL_SHARPNESS || group->length != 1)
		return EINVAL;
	struct usb_device_request req;
	req.bmRequestType = UT_READ_CLASS_INTERFACE;
	req.bRequest = GET_CUR;
	USETW(req.wValue, 0x0800);
	USETW(req.wIndex, (uint16_t)(0x0200 | sc->ifaceno));
	USETW(req.wLength, 2);
	uint8_t data[2] = {0, 0};
	const int s = splsoftnet();
	const usb_status err = usbd_do_request(sc->udev, &req, data);
	splx(s);
	if (err != NORMAL_COMPLETION)
		return EIO;
	group->control[0].value = w16(data);
	return 0;
}

} // namespace

// Picks a frame of the wanted pixel format that fits within the given size, or null. A later one
// replaces the choice only if it is both wider and higher. Asked for 800x600 among 320x240,
// 640x480 and 1280x720, it gives 640x480.
struct uvideo_format_rec *
uvideo_stream_guess_format(struct uvideo_stream *vs, uint32_t pf, uint32_t width,
    uint32_t height)
{
	struct uvideo_format_rec *best = nullptr, *r;
	SIMPLEQ_FOREACH(r, &vs->formats, entries) {
		const struct video_format *f = &r->format;
		if (f->pixel_format != pf || f->width > width || f->height > height)
			continue;
		if (best == nullptr ||
		    (f->width > best->format.width && f->height > best->format.height))
			best = r;
	}
	return best;
}

// Frames a transfer takes to hold a whole picture, in whole microframe
// groups of 8; 0 when no transfer can: the picture size is the camera's
// word, and a buffer of frames x frame length must fit a transfer's
// 32-bit length.
uint32_t
uvideo_frames_per_xfer(uint32_t frame_size, uint32_t frlen)
{
	if (frame_size == 0 || frlen == 0)
		return 0;
	// The sum is taken in 64 bits because both operands can be near the 32-bit limit. 614400 bytes
	// in 944-byte frames need 651, which rounds up to 656 frames, a buffer of 619264 bytes.
	const uint64_t n = ((uint64_t)frame_size + frlen - 1) / frlen;
	const uint64_t frames = (n + 7) & ~(uint64_t)7;
	if (frames * frlen > UINT32_MAX)
		return 0;
	return (uint32_t)frames;
}

// Strips the header from one payload and hands the rest to the video class. It returns -1 only for
// the error bit, which makes the isochronous caller drop the rest of its transfer while the bulk
// thread just goes on. Payloads with a bad header length return 0 and are skipped.
int
uvideo_stream_recv_process(struct uvideo_stream *vs, const uint8_t *p, uint32_t len)
{
	if (len < 2)
		return 0;
	const uint8_t hlen = p[0], info = p[1];
	if (hlen < 2 || hlen > 12 || hlen > len)
		return 0;
	// A header alone has no picture bytes, but with the end bit it is still passed on, with size
	// 0, so that the end of the frame is not lost.
	if (hlen == len && !(info & UV_BFH_EOF))
		return 0;
	if (info & UV_BFH_ERR)
		return -1;
	struct video_payload payload;
	payload.data = p + hlen;
	// For 1024 bytes with a 12-byte header and info 0x03, size is 1012, frameno 1 and end_of_frame
	// true.
	payload.size = len - hlen;
	payload.frameno = info & UV_BFH_FID;
	payload.end_of_frame = (info & UV_BFH_EOF) != 0;
	if (video_submit_payload != nullptr && vs->sc->videodev != nullptr)
		video_submit_payload(vs->sc->videodev, &payload);
	return 0;
}

// Can be called for a stream that is not running, as free_stream may do: a null pipe and a clear
// bulk_running make it pass through.
void
uvideo_stream_stop_xfer(struct uvideo_stream *vs)
{
	const int s = splsoftnet();
	if (vs->xfer_type == UVIDEO_XFER_ISOC) {
		if (vs->pipe != nullptr) {
			// The abort brings back the queued transfers before free_isoc releases them; freeing
			// first would pull the buffers from under transfers still in progress.
			usbd_abort_pipe(vs->pipe);
			usbd_close_pipe(vs->pipe);
			vs->pipe = nullptr;
			free_isoc(vs);
			usbd_delay_ms(vs->sc->udev, 1000);
			(void)usbd_set_interface(vs->iface, 0);
		}
	} else if (vs->xfer_type == UVIDEO_XFER_BULK) {
		mutex_enter(&vs->bulk_lock);
		if (vs->bulk_running) {
			// The flag is cleared before the abort, so the woken thread sees it and leaves its
			// loop instead of starting another transfer. The pipe and the transfer are released
			// only after the thread has signalled.
			vs->bulk_running = false;
			if (vs->pipe != nullptr)
				usbd_abort_pipe(vs->pipe);
			cv_wait(&vs->bulk_cv, &vs->bulk_lock);
		}
		mutex_exit(&vs->bulk_lock);
		if (vs->pipe != nullptr) {
			usbd_abort_pipe(vs->pipe);
			usbd_close_pipe(vs->pipe);
			vs->pipe = nullptr;
		}
		if (vs->bulk_xfer != nullptr)
			usbd_free_xfer(vs->bulk_xfer);
		vs->bulk_xfer = nullptr;
	}
	splx(s);
}

// Slots are filled by position, so an entry cannot be added or moved without matching struct
// video_hw_if; the null ones are operations this driver does not supply.
const struct video_hw_if uvideo_hw_if = {
	uvideo_open,
	uvideo_close,
	uvideo_get_devname,
	uvideo_get_businfo,
	uvideo_enum_format,
	uvideo_get_format,
	uvideo_set_format,
	uvideo_try_format,
	nullptr,
	nullptr,
	nullptr,
	uvideo_start_transfer,
	uvideo_stop_transfer,
	nullptr,
	nullptr,
	nullptr,
	uvideo_get_control_group,
	uvideo_set_control_group,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach uvideo_ca = {
	"uvideo", {nullptr, nullptr}, sizeof(struct uvideo_state), DEV_PRIV_SEPARATE,
	uvideo_match, uvideo_attach, uvideo_detach, uvideo_activate, nullptr, uvideo_childdet,
};
