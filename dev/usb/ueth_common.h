#ifndef _DEV_USB_UETH_COMMON_H_
#define _DEV_USB_UETH_COMMON_H_

// What the USB Ethernet adapter drivers share: the transfer slot, the
// endpoint walk, spare receive mbufs, pipe shutdown with its messages,
// and the two forms of the receive-error report.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "net/if.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/ueth_frames.h"

#include "net/if_media.h"
#include "dev/mii/miivar.h"

// One transfer with its buffer; the spare receive mbuf or the packet in
// flight until its completion, where the driver keeps one.
struct ueth_chain {
	void	*uc_sc;
	struct usb_xfer *uc_xfer;
	char	*uc_buf;
	struct mbuf *uc_mbuf;
	int	uc_idx;
};

// The first lines of every attach: the empty naive and normal lines and
// the device's description.
void	ueth_attach_banner(device_t, struct usb_device *);

// A vendor or class request on the default pipe; its status.
usb_status ueth_request(struct usb_device *, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, void *buf, uint16_t len);

// The MII set-up of attach: the callbacks, flags 0x10 (wait for
// autonegotiation by sleeping), the media list, any PHY at any address,
// and the media word auto, or none when no PHY answered.
void	ueth_mii_attach(device_t, struct ethercom *, struct mii_data *, mii_readreg_t,
    mii_writereg_t, mii_statchg_t, ifm_change_cb_t, ifm_stat_cb_t);

// The last steps of a start callback once the driver's framing took the
// queue's head: off the queue, to the packet tap, freed when the driver
// keeps no copy, output-active and the timer set.
void	ueth_start_sent(struct ifnet *, struct mbuf *, bool free, int timer);

// The ioctl of the drivers without init and stop callbacks (called at
// the network level, not while dying): the address set-up starts the
// interface (the IPv4 layer announces the address); a flags change starts
// or stops it, and on a running interface hands a changed promiscuous
// flag to promisc alone; a reset answer to a multicast or media request
// goes to multi, and becomes 0 as every reset answer does.
struct ueth_noinit_ops {
	void	(*init)(void *);
	void	(*stop)(void *);
	void	(*promisc)(void *, bool on);
	void	(*multi)(void *);
};
int	ueth_noinit_ioctl(struct ifnet *, u_long, void *, void *sc, int *saved_flags,
    const struct ueth_noinit_ops *);

// Bulk-in, bulk-out and interrupt-in endpoint addresses of an interface's
// current setting, -1 where absent; a later endpoint of a kind replaces an
// earlier one. Returns the index of the first descriptor missing, or -1.
int	ueth_endpoints(struct usb_interface *, int *rx, int *tx, int *intr);

// The transfer and its buffer, made once and kept across stops; for
// spare-mbuf drivers also a fresh cluster mbuf. 0 or ENOBUFS.
int	ueth_chain_init(struct ueth_chain *, void *sc, struct usb_device *, uint32_t len,
    bool spare);
void	ueth_chain_free(struct ueth_chain *);
// A packet-header mbuf with a 2 KB cluster, or null (never sleeps).
struct mbuf *ueth_newbuf(void);

// Aborts and closes *pipe if open, with the messages naming which
// ("rx", "tx", "intr"), and forgets it.
void	ueth_close_pipe(device_t, struct usb_pipe **, const char *which);

// The counting form of the receive-error report.
void	ueth_rx_error_count(device_t, unsigned *count, struct timeval *last, usb_status);

// Copies a received frame into a spare mbuf and hands it to the interface
// at the network level, renewing the slot's spare first; false (an input
// error counted) when no new spare could be had or the frame is too long.
bool	ueth_rx_deliver(struct ifnet *, device_t, struct ueth_chain *, const char *frame,
    int len, int offset);

// Copies a received frame into a fresh packet-header mbuf 2 bytes in
// (with a cluster beyond small bytes) and hands it up. A frame that does
// not fit is dropped as an input error; false (an input error counted)
// only when no mbuf could be had.
bool	ueth_rx_copy(struct ifnet *, const char *frame, int len, int small);

// What a one-frame-a-transfer parser said, done: the frame handed up
// from the slot's spare mbuf (offset bytes in), an input error or a
// collision counted.
void	ueth_rx_verdict(struct ifnet *, device_t, struct ueth_chain *, enum ueth_rx_verdict,
    const struct ueth_rx_frame *, int offset);

// Submits the slot's receive transfer for its whole buffer, as at init.
void	ueth_rx_submit(struct ueth_chain *, struct usb_pipe *, uint32_t len, usbd_callback);

// A receive completion that failed: false for a transfer the pipe's abort
// ended (not to be resubmitted); otherwise reports it (the counting form
// when count is given, else the rate-limited one), clears a stall, true.
bool	ueth_rx_failed(device_t, struct usb_pipe *, usb_status, unsigned *count,
    struct timeval *last);

// Opens the bulk pipes that are not open yet, with their messages; 0 or EIO.
int	ueth_open_pipes(device_t, struct usb_interface *, int rx, int tx, struct usb_pipe **rxp,
    struct usb_pipe **txp);

// The transmit completion of the drivers that clear the timer and
// output-active first: errors counted and reported, a stall cleared;
// on success the slot's packet freed, an output packet counted and output
// restarted.
void	ueth_tx_done(struct ifnet *, device_t, struct ueth_chain *, struct usb_pipe *,
    usb_status);

// The common watchdog: an output error, its message, then the transmit
// completion run with the slot's current status and output restarted.
void	ueth_watchdog(struct ifnet *, device_t, struct ueth_chain *, usbd_callback txeof);

// The tick task's MII step: mii_tick and, without link, the poll that
// finds it (an active medium other than none), output restarted then.
void	ueth_mii_tick(struct ifnet *, struct mii_data *, bool *link, bool pollstat);

// The reference count around requests that may sleep while detach runs:
// the last one out of a detach that waits wakes it.
inline void
ueth_ref(int *refcnt)
{
	(*refcnt)++;
}
void	ueth_unref(int *refcnt, device_t);
// Detach's side: waits while requests are in flight.
void	ueth_ref_drain(int *refcnt, device_t);

// Kernels with assertions say, on a debug boot, when detach finds a pipe
// still open after the interface went.
inline void
ueth_detach_note(device_t self, struct usb_pipe *rx, struct usb_pipe *tx,
    struct usb_pipe *intr = nullptr)
{
#ifdef DIAGNOSTIC
	if (rx != nullptr || tx != nullptr || intr != nullptr)
		aprint_debug_dev(self, "detach has active endpoints\n");
#else
	(void)self;
	(void)rx;
	(void)tx;
	(void)intr;
#endif
}

#endif
