// The EM28xx USB ATSC bridge: registers and an I2C master over vendor
// control requests, the LGDT3303 demodulator and an XC3028 tuner behind it,
// the transport stream from isochronous transfers and a remote-control
// receiver.
#ifndef _DEV_USB_EMDTVVAR_H_
#define _DEV_USB_EMDTVVAR_H_

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "sys/workqueue.h"
#include "dev/i2c/i2cvar.h"
#include "dev/dtv/dtvif.h"
#include "dev/ir/cirvar.h"
#include "dev/usb/usb.h"
#include "dev/usb/usbdi.h"

enum : uint32_t {
	EMDTV_NISOC_XFERS = 6,
	EMDTV_NISOC_FRAMES = 64,
	EMDTV_IR_NREPORTS = 32,
	EMDTV_IR_REPORT = 3,
};

enum emdtv_tuner_kind : uint32_t { EMDTV_TUNER_XC3028L = 0, EMDTV_TUNER_XC3028 = 1 };
enum emdtv_demod_kind : uint32_t { EMDTV_DEMOD_LG3303 = 0 };

// What a board carries and how its GPIO lines are wired (a descriptor byte
// per line: bit 7 present, 6 pulse, 5 active level, 4 set/clear register,
// 0-2 the bit).
struct emdtv_board {
	const char *eb_name;
	uint16_t eb_vendor, eb_product;
	uint32_t eb_tuner, eb_demod;
	uint16_t eb_manual_gpio;
	uint16_t eb_gpio_regs[5];	// lines 25, 24, 23, 17, 16
};

struct emdtv_softc;

struct emdtv_isoc_xfer {
	struct emdtv_softc *ix_sc;
	struct usb_xfer *ix_xfer;
	uint8_t *ix_buf;
	uint16_t ix_frlengths[EMDTV_NISOC_FRAMES];
	struct emdtv_isoc_xfer *ix_altix;	// the partner it starts on completion
};

struct emdtv_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	device_t sc_irdev, sc_dtvdev;
	uint16_t sc_vendor, sc_product;
	const struct emdtv_board *sc_board;
	struct lg3303 *sc_lg3303;
	struct xc3028 *sc_xc3028;
	struct i2c_controller sc_i2c;
	kmutex_t sc_i2c_lock;		// whole I2C operations; sleeps in the USB stack
	uint8_t sc_eeprom[256];
	struct usb_interface *sc_iface;
	struct usb_pipe *sc_isoc_pipe;
	uint32_t sc_isoc_buflen;
	uint32_t sc_isoc_maxpktsz;
	struct emdtv_isoc_xfer sc_ix[EMDTV_NISOC_XFERS];
	struct usb_pipe *sc_intr_pipe;
	uint8_t sc_intr_buf;
	struct workqueue *sc_ir_wq;
	struct work sc_ir_work;
	kmutex_t sc_ir_lock;		// the report ring; spin at IPL 5, leaf
	uint8_t sc_ir_queue[EMDTV_IR_NREPORTS][EMDTV_IR_REPORT];
	int sc_ir_start, sc_ir_cnt;
	bool sc_ir_open;
	bool sc_ir_queued;		// the work item waits on the queue
	bool sc_streaming;
	dtv_submit_fn sc_dtvsubmitcb;
	void *sc_dtvsubmitarg;
	bool sc_dying;
};

extern struct cfattach emdtv_ca;
extern const struct dtv_hw_if emdtv_dtv_if;
extern const struct cir_methods emdtv_ir_methods;
extern int emdtv_debug_regs;

const struct emdtv_board *emdtv_board_lookup(uint16_t, uint16_t);
bool	emdtv_read_multi_1(struct emdtv_softc *, uint8_t, uint8_t, uint8_t *, uint16_t);
uint8_t	emdtv_read_1(struct emdtv_softc *, uint8_t, uint8_t);
bool	emdtv_write_multi_1(struct emdtv_softc *, uint8_t, uint8_t, const uint8_t *, uint16_t);
void	emdtv_write_1(struct emdtv_softc *, uint8_t, uint8_t, uint8_t);
int	emdtv_gpio_ctl(struct emdtv_softc *, int, bool);
void	emdtv_i2c_attach(struct emdtv_softc *);
void	emdtv_dtv_attach(struct emdtv_softc *);
void	emdtv_dtv_detach(struct emdtv_softc *, int);
void	emdtv_dtv_attach_child(struct emdtv_softc *);
void	emdtv_ir_attach(struct emdtv_softc *);
void	emdtv_ir_detach(struct emdtv_softc *, int);
void	emdtv_ir_worker(struct work *, void *);
void	emdtv_dtv_isoc(struct usb_xfer *, void *, usb_status);
int	emdtv_modcmd(int, void *);

#endif
