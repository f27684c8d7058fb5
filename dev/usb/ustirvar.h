#ifndef _DEV_USB_USTIRVAR_H_
#define _DEV_USB_USTIRVAR_H_

// The STIr4200 IrDA adapter: raw SIR bytes both ways, frames found in the
// received stream by the driver, one FIFO turned around by a polling thread.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/select.h"
#include "dev/usb/usbdi.h"
#include "dev/ir/irframevar.h"

struct framedefn;

enum : uint8_t {
	USTIR_DIR_INPUT = 0, USTIR_DIR_OUTPUT = 1, USTIR_DIR_STALLED = 2, USTIR_DIR_IDLE = 3,
};

enum : uint8_t {
	USTIR_FSTATE_NONE = 0, USTIR_FSTATE_BEGIN = 1, USTIR_FSTATE_DATA = 2, USTIR_FSTATE_END = 3,
};

struct ustir_framestate {
	const struct framedefn *definition;
	uint8_t *buffer;
	size_t buflen;
	size_t bufindex;
	uint8_t state;
	uint8_t escaped;
	uint8_t state_index;
};

constexpr uint32_t USTIR_MAX_FRAME = 2048;
constexpr uint32_t USTIR_WR_BUF_SIZE = 4 + 4164;

struct ustir_softc {
	device_t sc_dev;
	struct usb_device *sc_udev;
	struct usb_interface *sc_iface;

	uint8_t *sc_ur_buf;		// the reader's frame
	uint32_t sc_ur_framelen;	// waiting frame's length; 0: none

	uint8_t *sc_rd_buf;
	uint32_t sc_rd_index;
	uint32_t sc_rd_count;
	int sc_rd_addr;
	struct usb_pipe *sc_rd_pipe;
	struct usb_xfer *sc_rd_xfer;
	uint8_t sc_rd_readinprogress;
	int sc_rd_expectdataticks;
	uint8_t sc_rd_err;
	struct ustir_framestate sc_framestate;
	struct lwp *sc_thread;
	struct selinfo sc_rd_sel;

	uint8_t *sc_wr_buf;
	int sc_wr_addr;
	struct usb_pipe *sc_wr_pipe;
	struct usb_xfer *sc_wr_xfer;
	uint8_t sc_wr_stalewrite;
	struct selinfo sc_wr_sel;

	uint8_t sc_direction;
	const void *sc_speedrec;
	device_t sc_child;
	struct irda_params sc_params;

	int sc_refcnt;
	char sc_closing;
	char sc_dying;
};

extern const struct irframe_methods ustir_methods;
extern struct cfattach ustir_ca;

#endif
