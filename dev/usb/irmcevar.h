#ifndef _DEV_USB_IRMCEVAR_H_
#define _DEV_USB_IRMCEVAR_H_

// The USB remote-control receiver: its state, and the packet parser with
// its RC6 decoder (the read path feeds them).

#include "sys/types.h"
#include "sys/device.h"

struct uio;
struct usb_device;
struct usb_interface;
struct usb_pipe;
struct usb_xfer;

constexpr int IRMCE_PKT_MAX = 16;
constexpr int IRMCE_RC6_MAX = 259;	// half-bits of one code

enum : uint8_t {
	IRMCE_STATE_HEADER = 0,
	IRMCE_STATE_IRDATA = 1,
	IRMCE_STATE_CMDHEADER = 2,
	IRMCE_STATE_CMDDATA = 3,
};

struct irmce_softc {
	device_t sc_dev;
	device_t sc_cirdev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;

	int sc_bulkin_ep;
	uint16_t sc_bulkin_maxpktsize;
	struct usb_pipe *sc_bulkin_pipe;
	struct usb_xfer *sc_bulkin_xfer;
	uint8_t *sc_bulkin_buffer;

	int sc_bulkout_ep;
	uint16_t sc_bulkout_maxpktsize;
	struct usb_pipe *sc_bulkout_pipe;
	struct usb_xfer *sc_bulkout_xfer;
	uint8_t *sc_bulkout_buffer;

	uint8_t sc_raw;

	uint8_t sc_pkt[IRMCE_PKT_MAX];
	uint8_t sc_pkt_index;
	uint8_t sc_remaining;
	uint8_t sc_state;
	uint8_t sc_header;
	uint8_t sc_rc6[IRMCE_RC6_MAX];
	int sc_rc6_count;
};

// Feeds received bytes through the packet parser; each decoded code goes
// to `uio` as a 4-byte word. 0, or EIO for a packet over 16 bytes.
int	irmce_parse(struct irmce_softc *, const uint8_t *, uint32_t, struct uio *);
// Back to a packet header with no half-bits held.
void	irmce_reset_decoder(struct irmce_softc *);

extern const struct cir_methods irmce_cir_methods;

#endif
