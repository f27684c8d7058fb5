/*
 * Lays out the records that carry a transfer through a DesignWare OTG host driver. A transfer
 * record starts with the bus layer's usb_xfer and points to a chain of stages; each stage has a
 * handler, its place in the data buffer and a channel number. The controller record starts with
 * the bus record and holds an active and a completion queue of transfers, one state entry per
 * channel, and word-aligned bounce buffers. The functions declared at the end take that controller
 * record, or the device it belongs to.
 */
#ifndef _DEV_USB_DWC_OTGVAR_H_
#define _DEV_USB_DWC_OTGVAR_H_

// The DesignWare OTG host driver's records: the controller, its
// transfers and their stage chains, and the per-channel state the
// software channel engine keeps.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/workqueue.h"
#include "sys/bus.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_task.h"

struct dwc_otg_transfer;
struct dwc_otg_stage;

typedef int (*dwc_otg_handler)(struct dwc_otg_stage *);

enum : uint8_t {
	// The DSTAGE_ and DSTAGE2_ values need separate bytes, flags and flags2: 0x02 is DSTAGE_ERROR
	// in one set and DSTAGE2_NAK_BACKOFF in the other.
	DSTAGE_ERROR = 0x02, DSTAGE_STALLED = 0x04, DSTAGE_CONTINUE = 0x08,
	DSTAGE_SHORT_END = 0x10, DSTAGE_TOGGLE = 0x40, DSTAGE_SET_TOGGLE = 0x80,
	DSTAGE2_GOT_SHORT = 0x01, DSTAGE2_NAK_BACKOFF = 0x02,
};
enum : uint8_t {
	// Two numbers have two names each: 4 is DSTATE_SEND and DSTATE_RX_WAIT, 5 is
	// DSTATE_SEND_CSPLIT and DSTATE_SSPLIT_WAIT. A state must be read together with the stage's
	// handler, and one switch cannot list both names of a pair.
	DSTATE_START = 0, DSTATE_WAIT_ACK = 1, DSTATE_WAIT_SSPLIT = 2, DSTATE_WAIT_CSPLIT = 3,
	DSTATE_SEND = 4, DSTATE_RX_WAIT = 4, DSTATE_SEND_CSPLIT = 5, DSTATE_SSPLIT_WAIT = 5,
	DSTATE_SYNC = 6,
};
// Valid channels are 0 to 15, the bounds of sc_chan. The value 16 is therefore outside the array
// and must be tested for before a stage's channel is used as an index.
enum : uint8_t { DOTG_NO_CHANNEL = 16, DOTG_MAX_CHANNELS = 16 };

struct dwc_otg_stage {
	struct dwc_otg_stage *next;
	dwc_otg_handler handler;
	struct dwc_otg_transfer *xfer;
	uint8_t	*buffer;
	uint32_t actual;
	uint32_t in_flight;
	uint32_t offset;
	uint32_t remainder;
	uint32_t hcchar;
	uint32_t hcsplt;
	uint16_t max_packet;
	uint8_t	error_count;
	uint8_t	interval;
	uint8_t	due;
	uint8_t	uframe;
	uint8_t	ep_no;
	uint8_t	channel;
	uint8_t	state;
	uint8_t	flags;
	uint8_t	flags2;
};

enum : uint8_t {
	DXFER_INIT = 0, DXFER_WORKQ = 1, DXFER_RUNNING = 2, DXFER_QUEUED = 3,
	DXFER_COMPLETING = 4, DXFER_ABORTED = 5, DXFER_DONE = 6,
};
enum : uint8_t { DXFER_ABORTING = 0x1, DXFER_ABORTWAIT = 0x2 };
enum : uint8_t { DXFER_MARK_BUSY = 0x55, DXFER_MARK_FREE = 0x46 };

struct dwc_otg_work {
	// First member, so the struct work pointer a workqueue function receives is also a pointer to
	// this record.
	struct work wk;
	struct dwc_otg_transfer *xfer;	// null: the timer's work
};

struct dwc_otg_transfer {
	// First member, so a usb_xfer pointer from the bus layer can be cast to the whole record.
	struct usb_xfer xfer;
	uint8_t	abort_flags;
	uint8_t	mark;
	struct usb_task abort_task;
	TAILQ_ENTRY(dwc_otg_transfer) link;
	uint8_t	state;
	uint8_t	on_queue;		// 1 active, 2 completion
	struct dwc_otg_stage *pool;	// every stage the transfer took
	struct dwc_otg_stage *first;
	struct dwc_otg_stage *last;
	struct dwc_otg_stage *cur;
	struct dwc_otg_work work;
};
TAILQ_HEAD(dwc_otg_xfer_queue, dwc_otg_transfer);

struct dwc_otg_channel_state {
	uint32_t hcint;
	uint8_t	sof_wait;
	uint8_t	allocated;
	uint8_t	suspended;
};

enum : uint8_t {
	// The low five bits, 0x01 to 0x10, mark changes and the top three hold present states.
	// Together they fill the byte, so a new flag needs a wider field.
	DPORT_C_CONNECT = 0x01, DPORT_C_SUSPEND = 0x02, DPORT_C_RESET = 0x04,
	DPORT_C_ENABLE = 0x08, DPORT_C_OVERCURRENT = 0x10, DPORT_SUSPENDED = 0x20,
	DPORT_SESSION = 0x40, DPORT_CONNECTED = 0x80,
};
enum : uint8_t {
	DLINE_HIGH = 0x01, DLINE_LOW = 0x02, DLINE_DEVICE = 0x04, DLINE_CLOCKS_OFF = 0x10,
	DLINE_POWERED = 0x20, DLINE_ENABLED = 0x40, DLINE_OVERCURRENT = 0x80,
};
enum : uint8_t { DOTG_MODE_INIT = 0, DOTG_MODE_DEVICE = 1, DOTG_MODE_HOST = 2 };

// Sizes are in bytes, while the bounce arrays below are declared in 32-bit words: 1024 / 4 = 256
// and 2048 / 4 = 512 entries.
enum : uint32_t { DOTG_RX_BOUNCE = 1024, DOTG_TX_BOUNCE = 2048, DOTG_RESERVE = 256 * 1024 };

struct dwc_otg_controller {
	struct usb_bus sc_bus;		// first: a bus pointer is a controller pointer
	device_t sc_dev;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t sc_dmat;
	struct usb_dma_reserve sc_dma_reserve;
	kmutex_t sc_intr_lock;
	void	*sc_rhc_si;
	struct workqueue *sc_wq;
	struct dwc_otg_work sc_timer_work;
	uint8_t	sc_timer_queued;
	uint8_t	sc_soft_wanted;		// a chain finished under the lock
	struct usb_xfer *sc_intrxfer;
	device_t sc_child;
	struct dwc_otg_xfer_queue sc_active;
	struct dwc_otg_xfer_queue sc_complete;
	pool_cache_t sc_tdpool;
	pool_cache_t sc_xferpool;
	callout_t sc_timer;
	uint32_t sc_rx_bounce[DOTG_RX_BOUNCE / 4];
	uint32_t sc_tx_bounce[DOTG_TX_BOUNCE / 4];
	uint32_t sc_hprt_keep;
	uint32_t sc_fifo_bytes;
	uint32_t sc_irq_mask;
	uint32_t sc_last_rx_status;
	struct dwc_otg_channel_state sc_chan[DOTG_MAX_CHANNELS];
	uint8_t	sc_tmr_val;
	uint16_t sc_active_rx_ep;
	uint8_t	sc_timer_active;
	uint8_t	sc_dev_ep_max;
	uint8_t	sc_dev_in_ep_max;
	uint8_t	sc_host_ch_max;
	uint8_t	sc_rt_addr;
	uint8_t	sc_conf;
	uint8_t	sc_mode;
	uint8_t	sc_port_flags;
	uint8_t	sc_line_flags;
	uint8_t	sc_pullup;
	char	sc_vendor[32];		// the root hub's manufacturer string
	// Counts for tests: stages that came from the pool, transfers
	// allocated fresh.
	uint32_t sc_stage_allocs;
	uint32_t sc_xfer_allocs;
};

extern const struct usb_bus_methods dwc_otg_bus_methods;

int	dwc_otg_init(struct dwc_otg_controller *);
int	dwc_otg_intr(void *);
int	dwc_otg_detach(struct dwc_otg_controller *, int);
int	dwc_otg_activate(device_t, devact_t);
void	dwc_otg_childdet(device_t, device_t);
bool	dwc_otg_suspend(device_t, const pmf_qual_t *);
bool	dwc_otg_resume(device_t, const pmf_qual_t *);
bool	dwc_otg_shutdown(device_t, int);

// The engine's pieces, for tests.
void	dwc_otg_interrupt_poll(struct dwc_otg_controller *);
void	dwc_otg_softintr(void *);
usb_status dwc_otg_root_answer(struct dwc_otg_controller *, struct usb_xfer *, int *);
bool	dwc_otg_snpsid_ok(uint32_t);
uint8_t	dwc_otg_interval_ticks(int ms);
// Endpoint 0 takes only channel 0, the others channels 1 up; a channel
// halted less than two frames ago is not free. False: none free.
bool	dwc_otg_host_channel_alloc(struct dwc_otg_controller *, struct dwc_otg_stage *);
void	dwc_otg_host_channel_free(struct dwc_otg_controller *, struct dwc_otg_stage *);

#endif
