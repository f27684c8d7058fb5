// What the Ralink chip core tests share: a front end of the test's own
// (registers through the machine's bus, DMA over kernel memory, a fresh
// device record), the console's text, a test radio as the access point
// on the same air, virtual time with the clock's callouts, and frames
// queued for output.
#ifndef _TESTS_DEV_IC_RALINK_RAL_ENV_H_
#define _TESTS_DEV_IC_RALINK_RAL_ENV_H_

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "net/if.h"
#include "net80211/ieee80211_var.h"
#include "tests/net80211/air_radio.h"

extern struct bus_space ral_bst;
extern struct air_radio ral_ap;

// Boots the network layer, resets the console and the access point, and
// gives a fresh active device record named name.
device_t ral_boot(const char *name, void *softc);
const char *ral_console(void);
uint32_t ral_reg(uint32_t pa);

// The access point "zair" on channel 6 (privacy when asked), and the
// station's wish for it.
void	ral_start_ap(struct ieee80211com *sta, bool privacy);
void	ral_ap_down(void);

// ms milliseconds: the access point's interrupt and intr(arg) every
// millisecond, the clock's callouts every tick.
void	ral_run(uint32_t ms, int (*intr)(void *), void *arg);

// An Ethernet frame of type 0x88b5 with len payload bytes from src to
// dst on ifp's send queue, and output started.
void	ral_send(struct ifnet *ifp, const uint8_t *src, const uint8_t *dst, int len);

void	ral_set_key(struct ieee80211com *ic, struct ieee80211_key *k, int cipher,
	    const uint8_t *key, int len, const uint8_t *mac);

// Keys both sides for cipher (-1 none): WEP as a group key before the
// join, CCMP pairwise after it (call again with joined set).
void	ral_key_pair(struct ieee80211com *sta, int cipher, bool joined);

// After a join: one frame each way, checked on both sides and in what
// the chip sent (sent_fc: the hook giving frame i's length << 16 | its
// first two bytes; count: the hook giving how many were sent).
void	ral_exchange(struct ieee80211com *sta, int cipher, const char *count_hook,
	    const char *fc_hook, int (*intr)(void *), void *arg);

#endif
