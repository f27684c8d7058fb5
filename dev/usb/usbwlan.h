// What the USB 802.11 adapter drivers share: the watchdog of a driver
// that times its transmits, and the next data frame of the send queue
// made an 802.11 frame.
#ifndef _DEV_USB_USBWLAN_H_
#define _DEV_USB_USBWLAN_H_

#include "sys/types.h"
#include "net/if.h"
#include "net80211/ieee80211_var.h"

// Once a second while the interface timer runs: a transmit timer that
// runs out is a device timeout (an output error); otherwise the 802.11
// layer's timers tick.
void	usbwlan_watchdog(struct ifnet *ifp, struct ieee80211com *ic, int *tx_timer);

// The next packet of the send queue as an 802.11 frame, with its node
// (a reference the caller releases); null when the queue is empty.
// Packets without a node, or that the 802.11 layer cannot encapsulate,
// are dropped, and counted as output errors when count_drops.
struct mbuf *usbwlan_dequeue(struct ieee80211com *ic, struct ieee80211_node **nip,
	    bool count_drops);

#endif
