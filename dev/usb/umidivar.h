// The USB MIDI driver's records: bulk endpoints carrying 4-byte event
// packets for up to 16 cables each, the jacks (cables) on them, and the
// MIDI devices that pair an out jack with an in jack.
#ifndef _DEV_USB_UMIDIVAR_H_
#define _DEV_USB_UMIDIVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/midi_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : int {
	UMQ_TYPE_NONE = 0,
	UMQ_TYPE_FIXED_EP = 1,
	UMQ_TYPE_YAMAHA = 2,
	UMQ_TYPE_MIDIMAN_GARBLE = 3,
	UMQ_TYPE_CN_SEQ_PER_EP = 4,
	UMQ_TYPE_CN_SEQ_GLOBAL = 5,
	UMQ_TYPE_CN_FIXED = 6,
	UMQ_TYPE_MD_FIXED = 7,
};

enum : int { UMIDI_MAX_EPJACKS = 16 };

struct umidi_quirk_item {
	int type;
	const int *data;
};

struct umidi_quirk_entry {
	uint32_t vendor, product, iface;	// 0xffffffff: any
	const struct umidi_quirk_item *items;
	uint32_t type_mask;			// bit type - 1 of each item, made on first use
};

struct umidi_state;
struct umidi_ep;

struct umidi_jack {
	struct umidi_ep *endpoint;
	int cable_number;
	void *arg;
	bool binded;
	bool opened;
	uint8_t *packet;		// the partial packet (garbling devices)
	union {
		void (*out)(void *);	// output may continue
		void (*in)(void *, int);	// one input byte
	} u;
};

struct umidi_ep {
	struct umidi_state *sc;
	uint8_t addr;
	struct usb_pipe *pipe;
	struct usb_xfer *xfer;
	uint8_t *buffer;
	uint32_t buffer_size;
	uint8_t *next_slot;		// the next free packet slot
	int num_jacks;
	int num_open;
	int num_scheduled;
	bool armed;
	bool soliciting;
	void *solicit_cookie;
	struct umidi_jack *jacks[UMIDI_MAX_EPJACKS];
	uint16_t this_schedule, next_schedule;
};

struct umidi_mididev {
	struct umidi_state *sc;
	device_t mdev;
	struct umidi_jack *in_jack;
	struct umidi_jack *out_jack;
	char *label;
	size_t label_len;
	bool opened;
	bool closing;
	int flags;
};

struct umidi_state {
	device_t dev;
	struct usb_device *udev;
	struct usb_interface *iface;
	const struct umidi_quirk_entry *quirk;
	bool dying;
	int out_num_jacks, in_num_jacks;
	struct umidi_jack *jacks;		// out jacks, then in jacks
	struct umidi_jack *out_jacks, *in_jacks;
	int num_mididevs;
	struct umidi_mididev *mididevs;
	int out_num_endpoints, in_num_endpoints;
	struct umidi_ep *endpoints;		// out endpoints, then in endpoints
	struct umidi_ep *out_ep, *in_ep;
	size_t endpoints_size;
	bool cable_numbers_global;
	kmutex_t lock;		// every endpoint and jack; the MIDI layer's interrupt lock
	kcondvar_t cv;		// room in an endpoint's buffer, a schedule emptied
};

extern const struct midi_hw_if umidi_hw_if;
extern const struct midi_hw_if_ext umidi_hw_if_ext;
extern const struct midi_hw_if_ext umidi_hw_if_mm;
extern struct cfattach umidi_ca;

#endif
