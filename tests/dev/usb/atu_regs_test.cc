// The AT76C50x driver's commands over a scripted control pipe in place
// of the device: the MIB writes, the scan, join and start-up commands
// byte by byte, the radio switch, and the wait for a command's status.

// Every control request of the driver comes here instead of the USB stack.
#define usbd_do_request_flags atu_t_do_request_flags
#include "dev/usb/if_atu.cc"
#undef usbd_do_request_flags
#include "sys/msgbuf.h"
#include "tests/net/net_env.h"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct atu_softc sc;
// The commands sent, and the status byte each status request answers
// (IN_PROGRESS for the first `busy` requests, then `final`).
uint8_t cmds[16][128];
int cmdlen[16], ncmd;
int statuses, busy;
uint8_t final_status;
usb_status fail_status;	// a status request's failure

} // namespace

usb_status
atu_t_do_request_flags(struct usb_device *, const struct usb_device_request *r, void *data,
    uint16_t, int *actlen, uint32_t)
{
	const uint16_t len = UGETW(r->wLength);
	if (r->bRequest == ATU_REQ_COMMAND) {
		if (ncmd < 16) {
			memcpy(cmds[ncmd], data, len < 128 ? len : 128);
			cmdlen[ncmd++] = len;
		}
	} else if (r->bRequest == ATU_REQ_CMD_STATUS) {
		if (fail_status != NORMAL_COMPLETION)
			return fail_status;
		uint8_t *st = (uint8_t *)data;
		memset(st, 0, len);
		st[5] = statuses++ < busy ? (uint8_t)CMD_STATUS_IN_PROGRESS : final_status;
	}
	if (actlen != nullptr)
		*actlen = len;
	return NORMAL_COMPLETION;
}

namespace {

alignas(8) char msgbuf[MSGBUF_HDRSIZE + 4096];

void
fresh(uint8_t status = CMD_STATUS_COMPLETE)
{
	net_boot();
	memset(msgbuf, 0, sizeof(msgbuf));
	initmsgbuf(msgbuf, sizeof(msgbuf));
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "atu0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.atu_dev = &dev;
	memset(cmds, 0, sizeof(cmds));
	ncmd = statuses = busy = 0;
	final_status = status;
	fail_status = NORMAL_COMPLETION;
	sc.atu_desired_channel = 0xffff;
	for (int c = 1; c <= 14; c++)
		sc.sc_ic.ic_channels[c].ic_freq = (uint16_t)(c == 14 ? 2484 : 2407 + 5 * c);
}

} // namespace

// A MIB write: the command, its length field (size + 4), type, size,
// index and value; at most 32 bytes of value.
KTEST(atu, mib_writes_byte_by_byte)
{
	fresh();
	KT_EXPECT_EQ(atu_send_mib16(&sc, MIB_LOCAL, 9, 0x1234), NORMAL_COMPLETION);
	KT_ASSERT_EQ(ncmd, 1);
	KT_EXPECT_EQ(cmdlen[0], 10);
	const uint8_t want[10] = {CMD_SET_MIB, 0, 6, 0, MIB_LOCAL, 2, 9, 0, 0x34, 0x12};
	KT_EXPECT_EQ(memcmp(cmds[0], want, 10), 0);
	static uint8_t big[40];
	memset(big, 0x5c, sizeof(big));
	KT_EXPECT_EQ(atu_send_mib(&sc, MIB_MAC_ADDR, 40, 1, big), NORMAL_COMPLETION);
	KT_EXPECT_EQ(cmdlen[1], 40);
	KT_EXPECT_EQ(cmds[1][2], 36);
	KT_EXPECT_EQ(cmds[1][5], 32);
	KT_EXPECT_EQ(cmds[1][39], 0x5c);
}

// The wait: a status other than idle or in progress ends it with that
// status; idle ends it after 22 readings; a failed request ends it.
KTEST(atu, command_status_wait)
{
	fresh(CMD_STATUS_COMPLETE);
	busy = 3;
	uint8_t st = 0xee;
	KT_EXPECT_EQ(atu_wait_completion(&sc, CMD_JOIN, &st), NORMAL_COMPLETION);
	KT_EXPECT_EQ(st, CMD_STATUS_COMPLETE);
	KT_EXPECT_EQ(statuses, 4);
	fresh(CMD_STATUS_IDLE);
	st = 0xee;
	KT_EXPECT_EQ(atu_wait_completion(&sc, CMD_JOIN, &st), NORMAL_COMPLETION);
	KT_EXPECT_EQ(statuses, 22);
	KT_EXPECT_EQ(st, 0xee);
	fresh();
	fail_status = STALLED;
	KT_EXPECT_EQ(atu_wait_completion(&sc, CMD_JOIN, &st), STALLED);
}

// The scan command: broadcast BSSID, the desired network, active, the
// channel (the desired one, else the 802.11 layer's), the dwell times,
// the name's length; the layer's channel follows it.
KTEST(atu, scan_command_layout)
{
	fresh();
	memcpy(sc.sc_ic.ic_des_essid, "zorvex", 6);
	sc.sc_ic.ic_des_esslen = 6;
	sc.sc_ic.ic_curchan = &sc.sc_ic.ic_channels[6];
	KT_EXPECT_EQ(atu_start_scan(&sc), NORMAL_COMPLETION);
	KT_ASSERT_EQ(ncmd, 1);
	KT_EXPECT_EQ(cmdlen[0], 52);
	const uint8_t *c = cmds[0];
	KT_EXPECT_EQ(c[0], CMD_START_SCAN);
	KT_EXPECT_EQ(c[2], 48);
	for (int i = 4; i < 10; i++)
		KT_EXPECT_EQ(c[i], 0xff);
	KT_EXPECT_EQ(memcmp(c + 10, "zorvex", 6), 0);
	KT_EXPECT_EQ(c[16], 0);
	KT_EXPECT_EQ(c[42], 0);
	KT_EXPECT_EQ(c[43], 6);
	KT_EXPECT_EQ(c[46], 100);
	KT_EXPECT_EQ(c[48], 200);
	KT_EXPECT_EQ(c[50], 6);
	KT_EXPECT_EQ(c[51], 0xc1);
	// A desired channel wins; a name past 32 bytes is cut.
	fresh();
	sc.atu_desired_channel = 11;
	sc.sc_ic.ic_des_esslen = 40;
	memset(sc.sc_ic.ic_des_essid, 'a', 32);
	KT_EXPECT_EQ(atu_start_scan(&sc), NORMAL_COMPLETION);
	KT_EXPECT_EQ(cmds[0][43], 11);
	KT_EXPECT_EQ(cmds[0][50], 32);
	KT_EXPECT(sc.sc_ic.ic_curchan == &sc.sc_ic.ic_channels[11]);
	// Channel 14 is the layer's last.
	fresh();
	sc.sc_ic.ic_curchan = &sc.sc_ic.ic_channels[14];
	KT_EXPECT_EQ(atu_scan_channel(&sc), 14);
	// No channel from either: the last joined one.
	fresh();
	sc.atu_channel = 3;
	sc.sc_ic.ic_curchan = nullptr;
	KT_EXPECT_EQ(atu_scan_channel(&sc), 3);
}

// The join command: BSSID, name, the network's type from its capability
// bit (1 for an infrastructure, 2 for an IBSS), channel, the 2000 ms
// timeout, the name's length; the channel kept only when it completed.
KTEST(atu, join_command_and_its_status)
{
	fresh(CMD_STATUS_COMPLETE);
	static struct ieee80211_node ni;
	memset(&ni, 0, sizeof(ni));
	static const uint8_t bssid[6] = {2, 0, 0, 0, 0xb0, 6};
	memcpy(ni.ni_bssid, bssid, 6);
	memcpy(ni.ni_essid, "zorvex", 6);
	ni.ni_esslen = 6;
	ni.ni_capinfo = 0x1;
	ni.ni_chan = &sc.sc_ic.ic_channels[6];
	KT_EXPECT_EQ(atu_join(&sc, &ni), 0);
	KT_ASSERT_EQ(ncmd, 1);
	const uint8_t *c = cmds[0];
	KT_EXPECT_EQ(cmdlen[0], 48);
	KT_EXPECT_EQ(c[0], CMD_JOIN);
	KT_EXPECT_EQ(c[2], 44);
	KT_EXPECT_EQ(memcmp(c + 4, bssid, 6), 0);
	KT_EXPECT_EQ(memcmp(c + 10, "zorvex", 6), 0);
	KT_EXPECT_EQ(c[42], 2);
	KT_EXPECT_EQ(c[43], 6);
	KT_EXPECT_EQ(c[44] | c[45] << 8, 2000);
	KT_EXPECT_EQ(c[46], 6);
	KT_EXPECT_EQ(sc.atu_channel, 6);
	ni.ni_capinfo = 0x2;
	fresh(5);	// a failure status
	KT_EXPECT_EQ(atu_join(&sc, &ni), 5);
	KT_EXPECT_EQ(cmds[0][42], 1);
	KT_EXPECT_EQ(sc.atu_channel, 0);
}

// The radio switch: a command only for a change and not on the Intersil
// radio; the state kept once it completed.
KTEST(atu, radio_switch)
{
	fresh(CMD_STATUS_COMPLETE);
	KT_EXPECT_EQ(atu_switch_radio(&sc, true), 0);
	KT_ASSERT_EQ(ncmd, 1);
	KT_EXPECT_EQ(cmds[0][0], CMD_RADIO_ON);
	KT_EXPECT_EQ(cmdlen[0], 4);
	KT_EXPECT(sc.atu_radio_on);
	KT_EXPECT_EQ(atu_switch_radio(&sc, true), 0);
	KT_EXPECT_EQ(ncmd, 1);
	KT_EXPECT_EQ(atu_switch_radio(&sc, false), 0);
	KT_EXPECT_EQ(cmds[1][0], CMD_RADIO_OFF);
	KT_EXPECT(!sc.atu_radio_on);
	sc.atu_radio = ATU_RADIO_INTERSIL;
	KT_EXPECT_EQ(atu_switch_radio(&sc, true), 0);
	KT_EXPECT_EQ(ncmd, 2);
	KT_EXPECT(!sc.atu_radio_on);
	sc.atu_radio = 0;
	fail_status = STALLED;
	KT_EXPECT_EQ(atu_switch_radio(&sc, true), (int)STALLED);
	KT_EXPECT(!sc.atu_radio_on);
}

// The start-up command: the address MIB first, then the fixed fields,
// rates, channel, network name, and with privacy the key's size code,
// its index and the four keys; then the radio on and five MIB writes.
KTEST(atu, startup_command_layout)
{
	fresh(CMD_STATUS_COMPLETE);
	static const uint8_t mac[6] = {0x00, 0x04, 0x25, 0x76, 0x05, 0x01};
	memcpy(sc.sc_ic.ic_myaddr, mac, 6);
	memcpy(sc.sc_ic.ic_des_essid, "zorvex", 6);
	sc.sc_ic.ic_des_esslen = 6;
	sc.sc_ic.ic_curchan = &sc.sc_ic.ic_channels[6];
	KT_EXPECT_EQ(atu_initial_config(&sc), 0);
	KT_ASSERT_EQ(ncmd, 1 + 1 + 1 + 5);
	KT_EXPECT_EQ(cmds[0][0], CMD_SET_MIB);
	KT_EXPECT_EQ(cmds[0][4], MIB_MAC_ADDR);
	KT_EXPECT_EQ(memcmp(cmds[0] + 8, mac, 6), 0);
	const uint8_t *c = cmds[1];
	KT_EXPECT_EQ(cmdlen[1], 108);
	KT_EXPECT_EQ(c[0], CMD_STARTUP);
	KT_EXPECT_EQ(c[2], 104);
	KT_EXPECT_EQ(c[5], 1);
	KT_EXPECT_EQ(c[6], 7);
	KT_EXPECT_EQ(c[7], 0);
	KT_EXPECT_EQ(c[8] | c[9] << 8, 2347);
	KT_EXPECT_EQ(c[10] | c[11] << 8, 2346);
	const uint8_t rates[4] = {0x82, 0x04, 0x0b, 0x16};
	KT_EXPECT_EQ(memcmp(c + 12, rates, 4), 0);
	KT_EXPECT_EQ(c[16], 1);
	KT_EXPECT_EQ(c[17], 6);
	KT_EXPECT_EQ(c[18], 0);
	KT_EXPECT_EQ(memcmp(c + 20, "zorvex", 6), 0);
	KT_EXPECT_EQ(c[104], 6);
	KT_EXPECT_EQ(c[106], 100);
	KT_EXPECT_EQ(cmds[2][0], CMD_RADIO_ON);
	const struct {
		uint8_t type, index, size;
		uint16_t v;
	} mibs[5] = {{MIB_LOCAL, 9, 1, 1}, {MIB_MAC, 8, 2, 2346}, {MIB_MAC, 10, 2, 2347},
	    {MIB_LOCAL, 3, 1, 1}, {MIB_MAC_MGMT, 53, 1, 1}};
	for (int i = 0; i < 5; i++) {
		const uint8_t *m = cmds[3 + i];
		KT_EXPECT_EQ(m[4], mibs[i].type);
		KT_EXPECT_EQ(m[6], mibs[i].index);
		KT_EXPECT_EQ(m[5], mibs[i].size);
		KT_EXPECT_EQ(m[8] | (mibs[i].size == 2 ? m[9] << 8 : 0), mibs[i].v);
	}
	KT_EXPECT(!sc.atu_hw_wep);
	// Privacy with a 13-byte key 2: code 2, index 2, the keys at 52 + 13k.
	const struct {
		int keylen;
		uint8_t code;
	} keys[] = {{13, 2}, {5, 1}, {8, 0}};
	for (const auto &k : keys) {
		fresh(CMD_STATUS_COMPLETE);
		sc.sc_ic.ic_flags = IEEE80211_F_PRIVACY;
		sc.sc_ic.ic_crypto.cs_def_txkey = 2;
		for (int i = 0; i < 4; i++) {
			sc.sc_ic.ic_crypto.cs_nw_keys[i].wk_keylen = (uint16_t)k.keylen;
			memset(sc.sc_ic.ic_crypto.cs_nw_keys[i].wk_key, 0x31 + i, 16);
		}
		KT_EXPECT_EQ(atu_initial_config(&sc), 0);
		c = cmds[1];
		KT_EXPECT_EQ(c[7], k.code);
		KT_EXPECT_EQ(c[18], 1);
		KT_EXPECT_EQ(c[19], 2);
		KT_EXPECT_EQ(c[52 + 13 * 3], 0x34);
		KT_EXPECT_EQ(c[52 + 13 * 3 + k.keylen - 1], 0x34);
		KT_EXPECT_EQ(c[52 + 13], 0x32);
		KT_EXPECT_EQ(sc.atu_hw_wep, k.code != 0);
	}
	// A failed address write ends it at once.
	fresh(CMD_STATUS_COMPLETE);
	fail_status = STALLED;
	KT_EXPECT_EQ(atu_initial_config(&sc), (int)STALLED);
	KT_EXPECT_EQ(ncmd, 1);
}
