// The AU0828 USB TV bridge: registers over vendor control requests, an
// I2C master carrying the AU8522 demodulator and the XC5000 tuner, a
// transport stream on bulk IN of interface 3 and interlaced UYVY fields
// on isochronous IN of interface 0.
#ifndef _DEV_USB_AUVITEKVAR_H_
#define _DEV_USB_AUVITEKVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "dev/i2c/i2cvar.h"
#include "dev/dtv/dtvif.h"
#include "dev/video_if.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : uint32_t {
	AUVITEK_BULK_BUFLEN = 58658,
	AUVITEK_NISOC_XFERS = 16,
	AUVITEK_FRAME_BYTES = 720 * 480 * 2,
	AUVITEK_STRIDE = 1440,
	AUVITEK_FIELD_LINES = 240,
};

struct auvitek_softc;

struct auvitek_xfer {
	struct auvitek_softc *ax_sc;
	struct usb_xfer *ax_xfer;
	uint8_t *ax_buf;
	uint16_t *ax_frlengths;
};

struct auvitek_softc {
	device_t sc_dev;
	device_t sc_videodev, sc_dtvdev, sc_audiodev;
	struct i2c_controller sc_i2c;
	kmutex_t sc_i2c_lock;

	struct usb_device *sc_udev;
	int sc_uport;
	struct usb_interface *sc_isoc_iface;
	struct usb_interface *sc_bulk_iface;

	uint8_t sc_dying;
	unsigned int sc_board;
	const char *sc_boardname;
	uint8_t sc_i2c_clkdiv;

	struct au8522 *sc_au8522;
	struct xc5k *sc_xc5k;
	kmutex_t sc_subdev_lock;

	unsigned int sc_vaudio;
	unsigned int sc_vinput;
	uint32_t sc_vfreq;

	dtv_submit_fn sc_dtvsubmit;
	void *sc_dtvsubmitarg;
	int sc_bulk_endpt;
	struct usb_pipe *sc_bulk_pipe;
	struct auvitek_xfer sc_bulk_xfer;
	bool sc_dtvrunning;

	int sc_isoc_endpt;
	uint32_t sc_uframe_len;
	struct usb_pipe *sc_isoc_pipe;
	struct auvitek_xfer sc_isoc_xfer[AUVITEK_NISOC_XFERS];
	uint32_t sc_nframes;

	// Frame building: the last header byte seen, the frame, and where each
	// field (0 even, 1 odd) has reached.
	uint8_t sc_ax_hdr;
	uint8_t *sc_frame;
	struct {
		uint32_t line, off;
	} sc_field[2];
	uint32_t sc_stride;

	char sc_businfo[32];
};

extern struct cfattach auvitek_ca;
extern const struct dtv_hw_if auvitek_dtv_if;
extern const struct video_hw_if auvitek_video_if;

uint8_t	auvitek_read_1(struct auvitek_softc *, uint16_t);
void	auvitek_write_1(struct auvitek_softc *, uint16_t, uint8_t);
void	auvitek_i2c_attach(struct auvitek_softc *);
int	auvitek_attach_tuner(struct auvitek_softc *);
// Isochronous packets per transfer for a whole frame: a multiple of 8.
uint32_t auvitek_isoc_nframes(uint32_t);
void	auvitek_dtv_bulk_cb(struct usb_xfer *, void *, usb_status);
// One isochronous packet of the picture into the frame; a frame-complete
// header hands the frame to the video class.
void	auvitek_isoc_packet(struct auvitek_softc *, const uint8_t *, uint32_t);
void	auvitek_isoc_intr(struct usb_xfer *, void *, usb_status);
int	auvitek_modcmd(int, void *);

#endif
