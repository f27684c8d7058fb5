// The HID device under the device hub of a unit of the scripted
// controller: peer dictionaries (python's plistlib wrote them) attach it
// with a child of the test's own per report, the remote peer opens or
// accepts its two channels, and reports reach the child by report
// identifier through the input thread.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/mbuf.h"
#include "netbt/hci.h"
#include "netbt/l2cap.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/bthidev.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/bt_hub_env.h"
#include "tests/netbt/l2cap_peer.h"
#include "tests/netbt/bthidev_plists.h"

// Runs the HID driver between a real hub above it and a recording child below it. The tables form
// a small autoconfiguration tree: btctl, bthub, bthidev, hidrec. hid_unit registers them on its
// first call, brings the unit up with a link to one peer, and returns the same unit afterwards.
// Tests attach a device through the hub's ioctl, play the peer on the control and interrupt
// channels, and read the results from the recorder and the captured console. Those that get a
// working device detach it and drain the remaining signals at the end.
void	prop_kern_init(void);
extern struct cfattach bthub_ca;
extern struct cfattach bthidev_ca;

namespace {

const struct cflocdesc reportid_loc[] = {{"reportid", "-1", -1}};
const struct cfiattrdata btbus_iattr = {"btbus", 0, nullptr};
const struct cfiattrdata bthub_iattr = {"bthub", 0, nullptr};
const struct cfiattrdata bthidbus_iattr = {"bthidbus", 1, reportid_loc};
// Each null-terminated list names the interface a driver offers to children; the cfparent records
// below refer to the same names.
const struct cfiattrdata *const btctl_attrs[] = {&btbus_iattr, nullptr};
const struct cfiattrdata *const bthub_attrs[] = {&bthub_iattr, nullptr};
const struct cfiattrdata *const bthidev_attrs[] = {&bthidbus_iattr, nullptr};

} // namespace

struct cfdriver btctl_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btctl", DV_DULL, 0,
    btctl_attrs};
struct cfdriver bthub_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthub", DV_DULL, 0,
    bthub_attrs};
struct cfdriver bthidev_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthidev", DV_DULL, 0,
    bthidev_attrs};
struct cfdriver hidrec_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "hidrec", DV_DULL, 0,
    nullptr};

namespace {

// A child recording the reports it gets.
struct hidrec_softc {
	// This must stay the first member: hidrec_record casts the pointer it is given straight back
	// to the softc.
	struct bthidev hidev;
	int (*output)(struct bthidev *, uint8_t *, int);
	int inputs, features;
	int len;
	uint8_t last[64];
};

void
hidrec_record(struct bthidev *h, uint8_t *data, int len, bool feature)
{
	struct hidrec_softc *sc = (struct hidrec_softc *)h;
	// Longer reports are cut to the 64 bytes that last can hold, and len then says 64.
	sc->len = len < 64 ? len : 64;
	memcpy(sc->last, data, (size_t)sc->len);
	if (feature)
		sc->features++;
	else
		sc->inputs++;
}

void
hidrec_input(struct bthidev *h, uint8_t *data, int len)
{
	hidrec_record(h, data, len, false);
}

void
hidrec_feature(struct bthidev *h, uint8_t *data, int len)
{
	hidrec_record(h, data, len, true);
}

int
hidrec_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
hidrec_attach(device_t, device_t self, void *aux)
{
	struct hidrec_softc *sc = (struct hidrec_softc *)device_private(self);
	struct bthidev_attach_args *ba = (struct bthidev_attach_args *)aux;
	aprint_normal("\n");
	// The attach arguments carry functions both ways: the child leaves its input and feature
	// handlers for the parent to call, and keeps the parent's output function for the test.
	ba->ba_input = hidrec_input;
	ba->ba_feature = hidrec_feature;
	sc->output = ba->ba_output;
}

int
hidrec_detach(device_t, int)
{
	return 0;
}

// The size together with DVF_PRIV_ALLOC has autoconfiguration allocate the softc that
// device_private returns.
struct cfattach hidrec_ca = {"hidrec", {}, sizeof(struct hidrec_softc), DVF_PRIV_ALLOC,
    hidrec_match, hidrec_attach, hidrec_detach, nullptr, nullptr, nullptr};
// There is no match or attach function because autoconfiguration never attaches the controller;
// btctl_attach makes it and hid_unit fills in the driver fields.
struct cfattach btctl_ca = {"btctl", {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

const struct cfparent hub_at_ctl = {"btbus", "btctl", -1};
const struct cfparent hid_at_hub = {"bthub", "bthub", -1};
const struct cfparent rec_at_hid = {"bthidbus", "bthidev", -1};
// The value -1 equals the locator's default and leaves the identifier open, so this one entry
// serves each report identifier.
int rec_locs[1] = {-1};
// Starred entries can be used for more than one unit, so devices may be attached repeatedly. The
// entry of nulls ends the table.
struct cfdata cftab[] = {
    {"bthub", "bthub", 0, FSTATE_STARRED, nullptr, 0, &hub_at_ctl},
    {"bthidev", "bthidev", 0, FSTATE_STARRED, nullptr, 0, &hid_at_hub},
    {"hidrec", "hidrec", 0, FSTATE_STARRED, rec_locs, 0, &rec_at_hid},
    {nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const bdaddr_t peer_addr = {{0xAA, 1, 2, 3, 4, 5}};

struct btctl *
hid_unit(void)
{
	static struct btctl *ctl;
	if (ctl != nullptr)
		return ctl;
	bt_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&btctl_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthub_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthidev_cd) == 0);
	KASSERT(config_cfdriver_attach(&hidrec_cd) == 0);
	KASSERT(config_cfattach_attach("bthub", &bthub_ca) == 0);
	KASSERT(config_cfattach_attach("bthidev", &bthidev_ca) == 0);
	KASSERT(config_cfattach_attach("hidrec", &hidrec_ca) == 0);
	KASSERT(config_cfdata_attach(cftab, 0) == 0);
	ctl = btctl_attach(1);
	// Both fields are set before btctl_up, because the hub attaches below this device at power-up
	// and its parent is matched by driver name.
	ctl->dev.dv_cfdriver = &btctl_cd;
	ctl->dev.dv_cfattach = &btctl_ca;
	KASSERT(btctl_up(ctl) == 0);
	// The listener must exist before the link is opened, or the unit would not accept the peer.
	bt_listen_idle();
	KASSERT(bt_open_link(ctl, &peer_addr, HANDLE) != nullptr);
	return ctl;
}

// The newest attached recorder, or null.
struct hidrec_softc *
newest_rec(void)
{
	// The search goes down from the highest unit and steps over detached ones, for which
	// device_lookup gives null.
	for (int i = hidrec_cd.cd_ndevs - 1; i >= 0; i--) {
		device_t d = device_lookup(&hidrec_cd, i);
		if (d != nullptr)
			return (struct hidrec_softc *)device_private(d);
	}
	return nullptr;
}

// Waits (virtual time) until the recorder has n inputs and features in all.
bool
wait_reports(struct hidrec_softc *sc, int n)
{
	// Reports are delivered by a thread, so the test has to sleep for it to run. After 200 sleeps
	// of one tick it gives up, and the return value tells whether enough came.
	for (int i = 0; i < 200 && sc->inputs + sc->features < n; i++)
		kpause("hidrec", false, 1, nullptr);
	return sc->inputs + sc->features >= n;
}

} // namespace

KTEST(bthidev, dictionary_errors_leave_the_device_inert)
{
	struct btctl *ctl = hid_unit();
	(void)ctl;
	static const struct {
		const char *plist;
		const char *line;
	} cases[] = {
	    {PL_HID_PSM111, " invalid control-psm\n"},
	    {PL_HID_PSM10, " invalid control-psm\n"},
	    {PL_HID_NODESC, " no descriptor\n"},
	};
	for (const auto &c : cases) {
		const int before = hidrec_cd.cd_ndevs;
		bt_console_capture();
		// The ioctl succeeds even though the dictionary is bad: the driver's attach can report the
		// fault only on the console. The inert device stays attached and needs the detach below.
		KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, c.plist), 0);
		KT_EXPECT(bt_console_has(c.line));
		// No child, no channel: the request went nowhere.
		KT_EXPECT_EQ(hidrec_cd.cd_ndevs, before);
		KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, c.plist), 0);
	}
}

KTEST(bthidev, reports_reach_the_child_of_their_identifier)
{
	struct btctl *ctl = hid_unit();
	bt_console_capture();
	KT_ASSERT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_HID5), 0);
	KT_EXPECT(bt_console_has(" reportid 5\n"));
	struct hidrec_softc *rec = newest_rec();
	KT_ASSERT(rec != nullptr);
	KT_EXPECT_EQ(rec->hidev.sc_id, 5);
	// Not yet connected: output fails.
	uint8_t out[200];
	memset(out, 0x5A, sizeof(out));
	KT_EXPECT_EQ(rec->output(&rec->hidev, out, 3), ENOTCONN);

	// The host connects: control, then interrupt.
	const uint16_t ctl_cid = peer_accepts_ours(ctl);
	KT_ASSERT(ctl_cid != 0);
	const uint16_t int_cid = peer_accepts_ours(ctl);
	KT_ASSERT(int_cid != 0);
	KT_EXPECT(bt_console_has(": connected\n"));

	// The first byte marks an input report and the second is its identifier. Both are stripped
	// before the child sees it, so 10 bytes on the channel arrive as 8.
	const uint8_t input[10] = {0xA1, 0x05, 1, 2, 3, 4, 5, 6, 7, 8};
	peer_frame(ctl, int_cid, input, sizeof(input));
	KT_ASSERT(wait_reports(rec, 1));
	KT_EXPECT_EQ(rec->inputs, 1);
	KT_EXPECT_EQ(rec->len, 8);
	KT_EXPECT(memcmp(rec->last, input + 2, 8) == 0);
	const uint8_t feature[4] = {0xA3, 0x05, 0x11, 0x22};
	const uint8_t output[4] = {0xA2, 0x05, 7, 7};
	const uint8_t other[4] = {0xA1, 0x09, 1, 1};
	// The two frames that must not reach the child go first. Once the feature report behind them
	// has been counted, they have been handled too, and inputs must still be 1.
	peer_frame(ctl, int_cid, output, sizeof(output));
	peer_frame(ctl, int_cid, other, sizeof(other));
	peer_frame(ctl, int_cid, feature, sizeof(feature));
	KT_ASSERT(wait_reports(rec, 2));
	KT_EXPECT_EQ(rec->features, 1);
	KT_EXPECT_EQ(rec->inputs, 1);
	KT_EXPECT_EQ(rec->len, 2);
	KT_EXPECT(memcmp(rec->last, feature + 2, 2) == 0);
	KT_EXPECT(bt_console_has(": report id 9, len = 2 ignored\n"));

	// Output reports: 0xA2, the identifier, the report; 199 bytes are too
	// many.
	bt_forget_cmds(ctl);
	// An empty report is accepted, and the oversized one is turned down before anything is sent.
	KT_EXPECT_EQ(rec->output(&rec->hidev, out, 0), 0);
	KT_EXPECT_EQ(rec->output(&rec->hidev, out, 199), EMSGSIZE);
	KT_EXPECT(bt_console_has(": output report too long (199)!\n"));
	KT_EXPECT_EQ(rec->output(&rec->hidev, out, 3), 0);
	bt_settle(ctl);
	uint16_t cid = 0;
	uint8_t sent[300];
	int len = 0;
	KT_ASSERT(sent_frame(ctl, &cid, sent, &len));
	KT_EXPECT_EQ(cid, PEER_CID);
	// Two bytes of header and identifier plus three of data.
	KT_EXPECT_EQ(len, 5);
	KT_EXPECT_EQ(sent[0], 0xA2);
	KT_EXPECT_EQ(sent[1], 5);
	KT_EXPECT_EQ(sent[2], 0x5A);
	peer_complete_all(ctl);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_HID5), 0);
	peer_complete_all(ctl);
	// The remaining signals, such as those from the detach, are read off so that they cannot be
	// taken for later ones.
	struct sig s;
	while (sent_signal(ctl, &s))
		;
}

KTEST(bthidev, a_descriptor_without_identifiers_gives_one_child_of_identifier_0)
{
	struct btctl *ctl = hid_unit();
	bt_console_capture();
	KT_ASSERT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_HID0), 0);
	struct hidrec_softc *rec = newest_rec();
	KT_ASSERT(rec != nullptr);
	KT_EXPECT_EQ(rec->hidev.sc_id, 0);
	// With no identifiers in the descriptor, the child's attach line has no locator to show.
	KT_EXPECT(!bt_console_has("reportid"));
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_HID0), 0);
	struct sig s;
	while (sent_signal(ctl, &s))
		;
}

KTEST(bthidev, an_interrupt_channel_before_control_is_refused)
{
	struct btctl *ctl = hid_unit();
	const int was = boothowto;
	// AB_VERBOSE lets messages of the verbose level reach the captured console; the old value is
	// put back near the end.
	boothowto |= AB_VERBOSE;
	bt_console_capture();
	KT_ASSERT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_HID5), 0);
	// Our own connection attempt is refused: the device falls back to
	// waiting for the peer.
	struct sig s;
	KT_ASSERT(sent_signal(ctl, &s));
	KT_ASSERT_EQ(s.code, L2CAP_CONNECT_REQ);
	// In a Connection Request the PSM comes first and the sender's channel identifier follows at
	// offset 2.
	const uint16_t lcid = le16dec(s.data + 2);
	// The response holds the destination identifier, the source identifier, the result and the
	// status, each little-endian. An lcid of 0x0041 is sent as 0x41, 0x00, and the nonzero result
	// 3 refuses the connection.
	uint8_t rsp[8] = {0, 0, (uint8_t)lcid, (uint8_t)(lcid >> 8), 3, 0, 0, 0};
	peer_signal(ctl, L2CAP_CONNECT_RSP, s.id, rsp, 8);
	KT_EXPECT(bt_console_has("disconnected ("));
	// PSM 0x13 is the interrupt channel and 0x11 the control channel. A return of 0 means that the
	// peer got no channel.
	KT_EXPECT_EQ(peer_opens(ctl, 0x13), 0);
	KT_EXPECT(bt_console_has("reject int newconn  (NO CONTROL)\n"));
	// In order, the peer's channels open the device.
	KT_EXPECT(peer_opens(ctl, 0x11) != 0);
	KT_EXPECT(peer_opens(ctl, 0x13) != 0);
	KT_EXPECT(bt_console_has(": connected\n"));
	boothowto = was;
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_HID5), 0);
	peer_complete_all(ctl);
	while (sent_signal(ctl, &s))
		;
}

// The driver takes the HID service by name only.
KTEST(bthidev, matches_the_hid_service_only)
{
	bt_boot();
	prop_kern_init();
	const struct {
		const char *service;	// nullptr: none; "#": a number
		int match;
	} cases[] = {{nullptr, 0}, {"#", 0}, {"HID", 1}, {"HI", 0}, {"HIDX", 0}, {"HSET", 0}};
	for (const auto &c : cases) {
		prop_dictionary_t dict = prop_dictionary_create();
		if (c.service != nullptr && strcmp(c.service, "#") == 0)
			prop_dictionary_set_uint16(dict, BTDEVservice, 7);
		else if (c.service != nullptr)
			prop_dictionary_set_cstring(dict, BTDEVservice, c.service);
		// The match function is called directly, with no parent or table entry, so only the
		// dictionary decides. Its result is a priority and is therefore compared as yes or no.
		KT_EXPECT_EQ((*bthidev_ca.ca_match)(nullptr, nullptr, dict) != 0, c.match != 0);
		prop_object_release(dict);
	}
}
