// The USB audio driver's records: the device state, its mixer controls,
// its streaming alternates and the two channels with their transfer
// slots. Tests read them to see what the attachment built.
#ifndef _DEV_USB_UAUDIOVAR_H_
#define _DEV_USB_UAUDIOVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/audioio.h"
#include "dev/audio_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : uint8_t {
	UAUDIO_CTL_ONOFF = 1,
	UAUDIO_CTL_S16 = 2,
	UAUDIO_CTL_U16 = 3,
	UAUDIO_CTL_S8 = 4,
	UAUDIO_CTL_SELECTOR = 5,
};

enum : uint8_t {
	UAUDIO_CLASS_OUTPUTS = 0,
	UAUDIO_CLASS_INPUTS = 1,
	UAUDIO_CLASS_EQUALIZATION = 2,
	UAUDIO_CLASS_RECORD = 3,
	UAUDIO_NCLASSES = 4,
};

enum : int {
	UAUDIO_MAX_CHAN = 8,
	UAUDIO_NFRAMES = 10,	// 1 ms frames a transfer
	UAUDIO_NSLOTS = 6,	// transfer slots a channel
	UAUDIO_NQUEUED = 5,	// of which in flight
};

// format_flags
enum : int {
	UAUDIO_HAS_8 = 0x01,
	UAUDIO_HAS_16 = 0x02,
	UAUDIO_HAS_8U = 0x04,
	UAUDIO_HAS_ALAW = 0x08,
	UAUDIO_HAS_MULAW = 0x10,
	UAUDIO_NO_FRAC = 0x20,
	UAUDIO_HAS_24 = 0x40,
};

constexpr uint16_t UAUDIO_NO_SLOT = 0xffff;

struct uaudio_mixer_control {
	uint16_t slots[UAUDIO_MAX_CHAN];	// selector << 8 | channel
	uint16_t index;			// unit << 8 | control interface
	uint8_t nchan;
	uint8_t kind;
	int32_t minval, maxval;		// maxval is one past the device's
	int32_t delta, range;
	uint8_t mclass;
	char name[16];
	const char *unit;
};

struct uaudio_alt {
	uint8_t alt_no;
	uint8_t encoding;
	struct usb_interface *ifaceh;
	const struct usb_interface_descriptor *idesc;
	const struct usb_endpoint_descriptor *edesc;
	const uint8_t *format;		// the type I format descriptor
	struct audio_format *aformat;
	bool busy;
};

struct uaudio_state;
struct uaudio_channel;

struct uaudio_xfer_slot {
	struct uaudio_channel *ch;
	struct usb_xfer *xfer;
	uint8_t *buffer;
	uint16_t sizes[UAUDIO_NFRAMES];
	uint16_t offsets[UAUDIO_NFRAMES];
	uint16_t size;
};

struct uaudio_channel {
	void (*intr)(void *);
	void *arg;
	struct usb_pipe *pipe;
	int sample_size;
	u_int sample_rate;
	int bytes_per_frame;
	int fraction;
	int residue;
	uint8_t *start, *end, *cur;
	int blksize;
	int transferred;
	int altidx;
	int next_slot;
	struct uaudio_xfer_slot slots[UAUDIO_NSLOTS];
	struct uaudio_state *sc;
};

struct uaudio_state {
	device_t dev;
	kmutex_t lock;			// the thread lock the audio class takes
	kmutex_t intr_lock;		// block callbacks; taken by the class around triggers
	struct usb_device *udev;
	uint8_t ac_iface;
	struct usb_interface *ac_ifaceh;
	struct uaudio_channel playchan;
	struct uaudio_channel recchan;
	int zero_bw_alt;
	uint16_t revision;
	struct uaudio_alt *alts;
	int nalts;
	int format_flags;
	int modes;
	struct uaudio_mixer_control *ctls;
	int nctls;
	device_t audiodev;
	struct audio_format *formats;
	int nformats;
	struct audio_encoding_set *encodings;
	uint32_t channel_config;
	bool dying;
	struct audio_device desc;
};

extern const struct audio_hw_if uaudio_hw_if;
extern struct cfattach uaudio_ca;

#endif
