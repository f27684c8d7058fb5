// The USB video-class camera driver's records: the video-control units,
// the streaming interfaces with their formats and alternates, and the
// isochronous transfers of a running stream.
#ifndef _DEV_USB_UVIDEOVAR_H_
#define _DEV_USB_UVIDEOVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/queue.h"
#include "dev/video_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : int { UVIDEO_NXFERS = 3, UVIDEO_PROBE_LEN_10 = 26, UVIDEO_PROBE_LEN_11 = 34 };
enum : uint8_t { UVIDEO_XFER_NONE = 0, UVIDEO_XFER_ISOC = 1, UVIDEO_XFER_BULK = 2 };
enum : uint8_t { UVIDEO_HDR_NONE = 0, UVIDEO_HDR_INPUT = 1, UVIDEO_HDR_OUTPUT = 2 };

// The probe and commit control, as it travels.
struct uvideo_probe {
	uint8_t bmHint[2];
	uint8_t bFormatIndex;
	uint8_t bFrameIndex;
	uint8_t dwFrameInterval[4];
	uint8_t wKeyFrameRate[2];
	uint8_t wPFrameRate[2];
	uint8_t wCompQuality[2];
	uint8_t wCompWindowSize[2];
	uint8_t wDelay[2];
	uint8_t dwMaxVideoFrameSize[4];
	uint8_t dwMaxPayloadTransferSize[4];
	uint8_t dwClockFrequency[4];
	uint8_t bmFramingInfo;
	uint8_t bPreferedVersion;
	uint8_t bMinVersion;
	uint8_t bMaxVersion;
};
static_assert(sizeof(struct uvideo_probe) == 34);

struct uvideo_unit {
	uint8_t nsrcs;
	uint8_t src;			// the one source
	uint8_t *srcs;			// several
	uint16_t objective_min, objective_max, ocular;
	uint16_t max_multiplier;
	uint8_t video_standards;
	uint8_t bitmap_size;
	uint8_t *bitmap;
};

struct uvideo_format_rec {
	struct video_format format;
	uint32_t interval;		// the frame's default interval, 100 ns units
	SIMPLEQ_ENTRY(uvideo_format_rec) entries;
};

struct uvideo_alt {
	uint8_t altno;
	uint8_t interval;
	uint16_t max_packet_size;	// bytes per service interval
	SLIST_ENTRY(uvideo_alt) entries;
};

struct uvideo_stream;

struct uvideo_isoc_xfer {
	struct uvideo_stream *vs;
	struct usb_xfer *xfer;
	uint8_t *buf;
	uint16_t *frlengths;
};

enum : int { UVIDEO_MAX_PIXELFORMATS = 8 };

struct uvideo_state;

struct uvideo_stream {
	struct uvideo_state *sc;
	struct usb_interface *iface;
	uint8_t ifaceno;
	uint8_t header;
	uint16_t probelen;
	SIMPLEQ_HEAD(, uvideo_format_rec) formats;
	uint32_t pixel_formats[UVIDEO_MAX_PIXELFORMATS];
	int npixel_formats;
	struct uvideo_format_rec *defaultformat;
	struct video_format current;
	uint8_t xfer_type;
	uint8_t ep;
	struct usb_pipe *pipe;
	// Isochronous.
	struct uvideo_isoc_xfer isoc[UVIDEO_NXFERS];
	uint32_t nframes;
	uint32_t frlen;
	SLIST_HEAD(, uvideo_alt) alts;
	// Bulk.
	struct usb_xfer *bulk_xfer;
	uint8_t *bulk_buf;
	uint32_t bulk_len;
	bool bulk_running;
	kmutex_t bulk_lock;		// the running flag, with bulk_cv
	kcondvar_t bulk_cv;
	uint32_t max_payload_size;
	uint32_t frame_interval;
	SLIST_ENTRY(uvideo_stream) entries;
};

struct uvideo_state {
	device_t dev;
	struct usb_device *udev;
	struct usb_interface *iface;
	int ifaceno;
	char *devname;
	device_t videodev;
	bool dying;
	bool open;
	int nunits;
	struct uvideo_unit *units;
	struct uvideo_stream *stream;
	SLIST_HEAD(, uvideo_stream) streams;
	char businfo[32];
};

extern const struct video_hw_if uvideo_hw_if;
extern struct cfattach uvideo_ca;

// Exposed for tests: the choice of a frame, the transfer sizing and the
// handling of one payload.
struct uvideo_format_rec *uvideo_stream_guess_format(struct uvideo_stream *, uint32_t,
    uint32_t, uint32_t);
uint32_t uvideo_frames_per_xfer(uint32_t, uint32_t);
int	uvideo_stream_recv_process(struct uvideo_stream *, const uint8_t *, uint32_t);
void	uvideo_stream_stop_xfer(struct uvideo_stream *);

#endif
