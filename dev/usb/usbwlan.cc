// What the USB 802.11 adapter drivers share.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "dev/usb/usbwlan.h"

// Two helpers for a driver's own callbacks: one counts down the transmit timer and rearms the
// interface timer while a transmit is pending, the other takes Ethernet frames off the send queue
// until one can be turned into an 802.11 frame.
void
usbwlan_watchdog(struct ifnet *ifp, struct ieee80211com *ic, int *tx_timer)
{
	ifp->if_timer = 0;
	if (*tx_timer > 0) {
		if (--*tx_timer == 0) {
			printf("%s: device timeout\n", ifp->if_xname);
			ifp->if_oerrors++;
			return;
		}
		ifp->if_timer = 1;
	}
	ieee80211_watchdog(ic);
}

struct mbuf *
usbwlan_dequeue(struct ieee80211com *ic, struct ieee80211_node **nip, bool count_drops)
{
	struct ifnet *ifp = ic->ic_ifp;
	for (;;) {
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		if (m == nullptr)
			return nullptr;
		if (m->m_len < (int)sizeof(struct ether_header) &&
		    (m = m_pullup(m, sizeof(struct ether_header))) == nullptr) {
			if (count_drops)
				ifp->if_oerrors++;
			// A failed m_pullup has already freed the chain, so only the count is left to do.
			continue;
		}
		struct ether_header *eh = mtod(m, struct ether_header *);
		struct ieee80211_node *ni = ieee80211_find_txnode(ic, eh->ether_dhost);
		if (ni == nullptr) {
			m_freem(m);
			if (count_drops)
				ifp->if_oerrors++;
			continue;
		}
		// Listeners see the packet before encapsulation, still with its Ethernet header.
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		if ((m = ieee80211_encap(ic, m, ni)) == nullptr) {
			// The failed encapsulation used up the packet, but the node reference is still held
			// here.
			ieee80211_free_node(ni);
			if (count_drops)
				ifp->if_oerrors++;
			continue;
		}
		*nip = ni;
		return m;
	}
}
