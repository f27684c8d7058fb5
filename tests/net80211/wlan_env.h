// A test radio: an 802.11 interface record filled the way a driver fills
// it, with the console captured and the management frames it is asked to
// send recorded.
#ifndef _TESTS_NET80211_WLAN_ENV_H_
#define _TESTS_NET80211_WLAN_ENV_H_

#include "sys/types.h"
#include "net/if_ether.h"
#include "net80211/ieee80211_var.h"

struct test_radio {
	struct ethercom tr_ec;
	struct ieee80211com tr_ic;
};

enum : uint32_t {
	TR_5GHZ = 0x1,	// channels 36-48 as well
	TR_ONLY_B = 0x2,	// 2 GHz channels without OFDM
};

// Boots the network layer once and attaches a radio "tw<unit>" with
// channels 1-11, passive 12-13 (and 5 GHz with TR_5GHZ); caps as given.
// The driver may change the record in prepare before attach.
struct ieee80211com *test_radio_attach(struct test_radio *tr, int unit, uint32_t caps,
    uint32_t options, void (*prepare)(struct ieee80211com *) = nullptr);

// Called between attach and media set-up when set, then cleared.
extern void (*test_after_attach)(struct ieee80211com *);

// Console text since the last reset.
const char *test_console(void);
void test_console_reset(void);

// Management frames asked of ic_send_mgmt: subtype and argument, in order.
struct sent_mgmt {
	int subtype;
	int arg;
	uint8_t mac[6];
};
extern struct sent_mgmt test_sent[512];
extern int test_nsent;

// Frames the interface's start routine found on the management queue.
extern int test_mgtq_frames;
extern uint8_t test_last_fc0;
extern uint8_t test_last_frame[2048];
extern int test_last_len;
extern int test_last_mflags;

// 802.11 notices the routing sockets were given, in order.
struct test_notice {
	int what;
	int len;
	uint8_t data[32];
};
extern struct test_notice test_notices[64];
extern int test_nnotices;

// A station address 02:00:00:00:hi:lo.
void test_mac(uint8_t *mac, int n);

#endif
