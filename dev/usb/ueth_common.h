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

// One transfer with its buffer; the spare receive mbuf or the packet in
// flight until its completion, where the driver keeps one.
struct ueth_chain {
	void	*uc_sc;
	struct usb_xfer *uc_xfer;
	char	*uc_buf;
	struct mbuf *uc_mbuf;
	int	uc_idx;
};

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

#endif
