// A test-build radio driver on the simulated air (never in an image): one
// ieee80211com per radio window, frames through the model's data
// registers, scanning, beacons at TBTT (a station's TBTT without its
// BSS's beacon is a beacon miss) and the watchdog once a second,
// optionally WEP and CCMP "in hardware": the layer writes and strips only
// the cipher headers, and the air carries the data in clear.
#ifndef _TESTS_NET80211_AIR_RADIO_H_
#define _TESTS_NET80211_AIR_RADIO_H_

#include "sys/types.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"

struct air_radio {
	struct ethercom ar_ec;
	struct ieee80211com ar_ic;
	uint32_t ar_base;
	uint16_t ar_freq;	// what the model is tuned to
	bool ar_txbusy;
	bool ar_beacon_due;
	bool ar_bss_heard;	// a beacon of the BSS since the last TBTT (station)
	uint64_t ar_scan_next;	// TSF at which the scan moves on (0: not scanning)
	int (*ar_newstate)(struct ieee80211com *, enum ieee80211_state, int);
	struct mbuf *ar_beacon;
	struct ieee80211_beacon_layout ar_boff;
	struct ieee80211_node *ar_txnode;	// the node of the frame on the air
	struct mbuf *ar_txfrags;	// fragments still to go after it

	// What the tests look at.
	uint32_t ar_tx_acked, ar_tx_lost, ar_tx_retries, ar_beacons;
	uint8_t ar_last_tx_fc1;
	uint32_t ar_rx_data;	// frames handed to the interface's input
	uint16_t ar_rx_type;	// the last one's Ethernet type
	uint8_t ar_rx_payload[64];
	int ar_rx_len;
};

// Attaches radio unit (0 .. AR_UNITS - 1) as "zw<unit>" in the operating
// mode given, channels 1-11 and passive 12-13; the interface is up and
// running, in INIT until the test starts it.
enum : uint32_t {
	AR_OPT_HWCRYPT = 0x1,
};
struct ieee80211com *air_radio_attach(struct air_radio *ar, int unit, enum ieee80211_opmode mode,
    uint32_t options = 0);

// What the radio's interrupt does: takes the frames heard, the end of a
// transmission, TBTT and the second's tick; also moves the scan on.
void air_radio_intr(struct air_radio *ar);

// Lets ms milliseconds of virtual time pass, each radio's interrupt taken
// every millisecond.
void air_run(struct air_radio *const *radios, int n, uint32_t ms);

// Queues an Ethernet frame of the given type, destination and payload for
// transmission.
void air_radio_send(struct air_radio *ar, const uint8_t *dst, uint16_t type,
    const uint8_t *payload, int len);

#endif
