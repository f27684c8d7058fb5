// The SCO audio device under the device hub of a unit of the scripted
// controller, driven through its audio driver operations as the audio
// class drives them: the open brings up the SCO link (or waits for the
// peer's), play blocks leave as packets pointing into the play ring,
// received audio fills record blocks, and the ring outlives the packets
// the controller still holds.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/fcntl.h"
#include "sys/timevar.h"
#include "sys/mbuf.h"
#include "sys/audioio.h"
#include "netbt/hci.h"
#include "netbt/l2cap.h"
#include "netbt/sco.h"
#include "dev/audio_if.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/btsco.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/bt_hub_env.h"
#include "tests/netbt/btpeer_plists.h"

void	prop_kern_init(void);
extern struct cfattach bthub_ca;

namespace {

const struct cfiattrdata btbus_iattr = {"btbus", 0, nullptr};
const struct cfiattrdata bthub_iattr = {"bthub", 0, nullptr};
const struct cfiattrdata audiobus_iattr = {"audiobus", 0, nullptr};
const struct cfiattrdata *const btctl_attrs[] = {&btbus_iattr, nullptr};
const struct cfiattrdata *const bthub_attrs[] = {&bthub_iattr, nullptr};
const struct cfiattrdata *const btsco_attrs[] = {&audiobus_iattr, nullptr};

} // namespace

struct cfdriver btctl_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btctl", DV_DULL, 0,
    btctl_attrs};
struct cfdriver bthub_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthub", DV_DULL, 0,
    bthub_attrs};
struct cfdriver btsco_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btsco", DV_DULL, 0,
    btsco_attrs};
struct cfdriver aurec_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "aurec", DV_DULL, 0,
    nullptr};

namespace {

// The audio class's place: the operations and handle it was given.
const struct audio_hw_if *hw;
void *hdl;

int
aurec_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
aurec_attach(device_t, device_t, void *aux)
{
	const struct audio_attach_args *aa = (const struct audio_attach_args *)aux;
	hw = (const struct audio_hw_if *)aa->hwif;
	hdl = aa->hdl;
}

int
aurec_detach(device_t, int)
{
	return 0;
}

struct cfattach aurec_ca = {"aurec", {}, sizeof(int), DVF_PRIV_ALLOC, aurec_match, aurec_attach, aurec_detach,
    nullptr, nullptr, nullptr};
struct cfattach btctl_ca = {"btctl", {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

} // namespace

device_t
audio_attach_mi(const struct audio_hw_if *ahw, void *h, device_t dev)
{
	struct audio_attach_args aa = {AUDIODEV_TYPE_AUDIO, ahw, h};
	return config_found_ia(dev, "audiobus", &aa, nullptr);
}

namespace {

const struct cfparent hub_at_ctl = {"btbus", "btctl", -1};
const struct cfparent sco_at_hub = {"bthub", "bthub", -1};
const struct cfparent rec_at_sco = {"audiobus", "btsco", -1};
struct cfdata cftab[] = {
    {"bthub", "bthub", 0, FSTATE_STARRED, nullptr, 0, &hub_at_ctl},
    {"btsco", "btsco", 0, FSTATE_STARRED, nullptr, 0, &sco_at_hub},
    {"aurec", "aurec", 0, FSTATE_STARRED, nullptr, 0, &rec_at_sco},
    {nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

constexpr uint16_t ACL_HANDLE = 0x0042;
constexpr uint16_t SCO_HANDLE = 0x0043;
const bdaddr_t peer_addr = {{0xAA, 1, 2, 3, 4, 5}};

// A unit with an SCO MTU of 48 and an open ACL link to the peer.
struct btctl *
sco_unit(void)
{
	bt_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&btctl_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthub_cd) == 0);
	KASSERT(config_cfdriver_attach(&btsco_cd) == 0);
	KASSERT(config_cfdriver_attach(&aurec_cd) == 0);
	KASSERT(config_cfattach_attach("bthub", &bthub_ca) == 0);
	KASSERT(config_cfattach_attach("btsco", &btsco_ca) == 0);
	KASSERT(config_cfattach_attach("aurec", &aurec_ca) == 0);
	KASSERT(config_cfdata_attach(cftab, 0) == 0);
	struct btctl *ctl = btctl_attach(1);
	ctl->dev.dv_cfdriver = &btctl_cd;
	ctl->dev.dv_cfattach = &btctl_ca;
	ctl->sco_mtu = 48;
	KASSERT(btctl_up(ctl) == 0);
	bt_listen_idle();
	KASSERT(bt_open_link(ctl, &peer_addr, ACL_HANDLE) != nullptr);
	bt_forget_cmds(ctl);
	return ctl;
}

// The audio class's open, in a thread of its own since it waits for the
// link; the test plays the controller meanwhile.
struct opener {
	struct lwp *l;
	volatile bool done;
	int error;
} op;

void
open_thread(void *)
{
	mutex_enter(bt_lock);
	op.error = hw->open(hdl, FREAD | FWRITE);
	mutex_exit(bt_lock);
	op.done = true;
	kthread_exit(0);
}

void
start_open(void)
{
	op.done = false;
	op.error = -1;
	KT_ASSERT(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, open_thread, nullptr, &op.l,
	    "opener") == 0);
}

// Waits (virtual time) for the open to return, at most ticks.
bool
finish_open(int ticks)
{
	for (int i = 0; i < ticks && !op.done; i++)
		kpause("open", false, 1, nullptr);
	if (!op.done)
		return false;
	kthread_join(op.l);
	return true;
}

// The next command the unit sent with this opcode, within a second.
bool
wait_cmd(struct btctl *ctl, uint16_t want)
{
	for (int i = 0; i < 100; i++) {
		uint16_t opcode;
		uint8_t p[64];
		int len;
		while (bt_next_cmd(ctl, &opcode, p, &len))
			if (opcode == want)
				return true;
		kpause("cmd", false, 1, nullptr);
	}
	return false;
}

void
sco_complete_event(struct btctl *ctl)
{
	uint8_t cc[11];
	cc[0] = 0;
	cc[1] = (uint8_t)SCO_HANDLE;
	cc[2] = (uint8_t)(SCO_HANDLE >> 8);
	memcpy(cc + 3, peer_addr.b, 6);
	cc[9] = HCI_LINK_SCO;
	cc[10] = 0;
	bt_event(ctl, HCI_EVENT_CON_COMPL, cc, 11);
	bt_settle(ctl);
}

// Waits until the controller holds n SCO packets.
bool
wait_sco(struct btctl *ctl, int n)
{
	for (int i = 0; i < 100 && ctl->nsco < n; i++) {
		bt_settle(ctl);
		kpause("sco", false, 1, nullptr);
	}
	return ctl->nsco >= n;
}

int pints, rints;
void count_pint(void *) { pints++; }
void count_rint(void *) { rints++; }

kmutex_t *
intr_lock(void)
{
	kmutex_t *intr, *thread;
	hw->get_locks(hdl, &intr, &thread);
	KT_EXPECT(thread == bt_lock);
	return intr;
}

int
start_output(void *block, int size)
{
	mutex_enter(intr_lock());
	const int error = hw->start_output(hdl, block, size, count_pint, nullptr);
	mutex_exit(intr_lock());
	return error;
}

int
start_input(void *block, int size)
{
	mutex_enter(intr_lock());
	const int error = hw->start_input(hdl, block, size, count_rint, nullptr);
	mutex_exit(intr_lock());
	return error;
}

// Attaches the headset and opens its link.
struct btctl *
open_headset(void)
{
	struct btctl *ctl = sco_unit();
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_SCO_HSET), 0);
	if (hw == nullptr)
		return ctl;
	start_open();
	KT_EXPECT(wait_cmd(ctl, HCI_CMD_ADD_SCO_CON));
	sco_complete_event(ctl);
	KT_EXPECT(finish_open(100));
	KT_EXPECT_EQ(op.error, 0);
	return ctl;
}

} // namespace

KTEST(btsco, attach_lines_and_driver_operations)
{
	(void)sco_unit();
	const int was = boothowto;
	boothowto |= AB_VERBOSE;
	static const struct {
		const char *plist;
		const char *line;
		bool attached;
	} cases[] = {
	    {PL_SCO_CH0, " invalid rfcomm-channel", false},
	    {PL_SCO_CH31, " listen mode invalid rfcomm-channel", false},
	    {PL_SCO_HF, " listen mode channel 7\n", true},
	    {PL_SCO_NOCH, " invalid rfcomm-channel", false},
	    {PL_SCO_CH1, " channel 1\n", true},
	    {PL_SCO_CH30, " channel 30\n", true},
	    {PL_SCO_HSET, " channel 5\n", true},
	};
	for (const auto &c : cases) {
		hw = nullptr;
		bt_console_capture();
		KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, c.plist), 0);
		KT_EXPECT(bt_console_has(c.line));
		KT_EXPECT_EQ(hw != nullptr, c.attached);
		if (c.plist != PL_SCO_HSET)
			KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, c.plist), 0);
	}
	boothowto = was;
	KT_ASSERT(hw != nullptr);

	struct audio_device ad;
	KT_EXPECT_EQ(hw->getdev(hdl, &ad), 0);
	KT_EXPECT_STREQ(ad.name, "Bluetooth Audio");
	KT_EXPECT_STREQ(ad.version, "");
	KT_EXPECT_STREQ(ad.config, "btsco");
	struct audio_encoding ae = {};
	KT_EXPECT_EQ(hw->query_encoding(hdl, &ae), 0);
	KT_EXPECT_STREQ(ae.name, "slinear_le");
	KT_EXPECT_EQ(ae.encoding, AUDIO_ENCODING_SLINEAR_LE);
	KT_EXPECT_EQ(ae.precision, 16);
	ae.index = 1;
	KT_EXPECT_EQ(hw->query_encoding(hdl, &ae), EINVAL);
	KT_EXPECT_EQ(hw->get_props(hdl), AUDIO_PROP_FULLDUPLEX);
	KT_EXPECT_EQ(hw->setfd(hdl, 1), 0);
	// No link yet: the block size is kept, nothing starts.
	KT_EXPECT_EQ(hw->round_blocksize(hdl, 1000, AUMODE_PLAY, nullptr), 1000);
	uint8_t block[64];
	KT_EXPECT_EQ(start_output(block, 48), ENOTCONN);
	KT_EXPECT_EQ(start_input(block, 48), ENOTCONN);

	// The mixer: two one-channel values and their class.
	static const struct {
		int index;
		int error;
		int type;
		const char *name;
	} items[] = {{0, 0, AUDIO_MIXER_VALUE, "speaker"}, {1, 0, AUDIO_MIXER_VALUE, "mic"},
	    {2, 0, AUDIO_MIXER_CLASS, "inputs"}, {3, ENXIO, 0, nullptr}, {-1, ENXIO, 0, nullptr}};
	for (const auto &it : items) {
		struct mixer_devinfo di;
		memset(&di, 0, sizeof(di));
		di.index = it.index;
		KT_ASSERT_EQ(hw->query_devinfo(hdl, &di), it.error);
		if (it.error != 0)
			continue;
		KT_EXPECT_EQ(di.type, it.type);
		KT_EXPECT_STREQ(di.label.name, it.name);
		KT_EXPECT_EQ(di.mixer_class, 2);
		KT_EXPECT_EQ(di.next, -1);
		KT_EXPECT_EQ(di.prev, -1);
		if (it.type == AUDIO_MIXER_VALUE) {
			KT_EXPECT_STREQ(di.un.v.units.name, "volume");
			KT_EXPECT_EQ(di.un.v.num_channels, 1);
			KT_EXPECT_EQ(di.un.v.delta, 16);
		}
	}
	static const struct {
		int dev, type, channels, level, error;
	} ports[] = {
	    {0, AUDIO_MIXER_VALUE, 1, 96, 0},
	    {1, AUDIO_MIXER_VALUE, 1, 32, 0},
	    {2, AUDIO_MIXER_VALUE, 1, 10, EINVAL},
	    {0, AUDIO_MIXER_VALUE, 2, 10, EINVAL},
	    {0, AUDIO_MIXER_ENUM, 1, 10, EINVAL},
	};
	for (const auto &p : ports) {
		struct mixer_ctrl mc;
		memset(&mc, 0, sizeof(mc));
		mc.dev = p.dev;
		mc.type = p.type;
		mc.un.value.num_channels = p.channels;
		mc.un.value.level[0] = (uint8_t)p.level;
		KT_EXPECT_EQ(hw->set_port(hdl, &mc), p.error);
	}
	static const struct {
		int dev, level, error;
	} reads[] = {{0, 96, 0}, {1, 32, 0}, {2, 0, EINVAL}};
	for (const auto &r : reads) {
		struct mixer_ctrl mc;
		memset(&mc, 0, sizeof(mc));
		mc.dev = r.dev;
		KT_EXPECT_EQ(hw->get_port(hdl, &mc), r.error);
		if (r.error == 0) {
			KT_EXPECT_EQ(mc.un.value.num_channels, 1);
			KT_EXPECT_EQ(mc.un.value.level[0], r.level);
		}
	}
	struct btsco_info bi;
	memset(&bi, 0xEE, sizeof(bi));
	KT_EXPECT_EQ(hw->dev_ioctl(hdl, BTSCO_GETINFO, &bi, 0, nullptr), 0);
	const bdaddr_t local = bt_addr(1);
	KT_EXPECT(bdaddr_same(&bi.laddr, &local));
	KT_EXPECT(bdaddr_same(&bi.raddr, &peer_addr));
	KT_EXPECT_EQ(bi.channel, 5);
	KT_EXPECT_EQ(bi.pad[0] | bi.pad[1] | bi.pad[2], 0);
	KT_EXPECT_EQ(bi.word0, 0);
	KT_EXPECT_EQ(bi.word1, 1);
	KT_EXPECT_EQ(hw->dev_ioctl(hdl, 0x40186211, &bi, 0, nullptr), EPASSTHROUGH);

	// The format: 8 kHz mono slinear_le as is; the class's converters for
	// 16 kHz; an encoding nothing converts from refused.
	struct audio_params p = {8000, AUDIO_ENCODING_SLINEAR_LE, 16, 16, 1};
	struct audio_params r = p;
	struct stream_filter_list pfil, rfil;
	stream_filter_list_init(&pfil);
	stream_filter_list_init(&rfil);
	KT_EXPECT_EQ(hw->set_params(hdl, AUMODE_PLAY | AUMODE_RECORD, 0, &p, &r, &pfil, &rfil), 0);
	KT_EXPECT_EQ(pfil.req_size, 0);
	struct audio_params bad = {8000, 99, 16, 16, 1};
	stream_filter_list_init(&pfil);
	KT_EXPECT_EQ(hw->set_params(hdl, AUMODE_PLAY, 0, &bad, &r, &pfil, &rfil), EINVAL);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_SCO_HSET), 0);
}

KTEST(btsco, plays_and_records_over_the_link)
{
	struct btctl *ctl = open_headset();
	KT_ASSERT(hw != nullptr);
	mutex_enter(bt_lock);
	KT_EXPECT_EQ(hw->open(hdl, FREAD), EIO);
	mutex_exit(bt_lock);
	// Blocks are whole SCO packets: 1000 → 960, 20 → 48.
	KT_EXPECT_EQ(hw->round_blocksize(hdl, 1000, AUMODE_PLAY, nullptr), 960);
	KT_EXPECT_EQ(hw->round_blocksize(hdl, 20, AUMODE_PLAY, nullptr), 48);
	uint8_t *ring = (uint8_t *)hw->allocm(hdl, AUMODE_PLAY, 960);
	KT_ASSERT(ring != nullptr);
	for (int i = 0; i < 960; i++)
		ring[i] = (uint8_t)i;

	// A block of 96 bytes leaves as two packets of 48 pointing into the
	// ring; the block completes once both are done.
	pints = 0;
	KT_EXPECT_EQ(start_output(ring + 48, 96), 0);
	KT_ASSERT(wait_sco(ctl, 2));
	for (int i = 0; i < 2; i++) {
		struct mbuf *m = mbufq_dequeue(&ctl->sco);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, 52);
		uint8_t b[52];
		m_copydata(m, 0, 52, b);
		KT_EXPECT_EQ(b[0], HCI_SCO_DATA_PKT);
		KT_EXPECT_EQ(le16dec(b + 1), SCO_HANDLE);
		KT_EXPECT_EQ(b[3], 48);
		KT_EXPECT(memcmp(b + 4, ring + 48 + 48 * i, 48) == 0);
		// The payload is the ring itself, not a copy.
		KT_EXPECT(m->m_next != nullptr && mtod(m->m_next, uint8_t *) == ring + 48 + 48 * i);
		KT_EXPECT(hci_complete_sco(ctl->unit, m));
		bt_settle(ctl);
		KT_EXPECT_EQ(pints, i);
	}
	ctl->nsco = 0;
	KT_EXPECT_EQ(pints, 1);

	// A packet of 48 when 40 are wanted fills the block; its last 8 bytes
	// begin the next one.
	uint8_t rec[2][40];
	memset(rec, 0, sizeof(rec));
	uint8_t audio[48];
	for (int i = 0; i < 48; i++)
		audio[i] = (uint8_t)(0x80 + i);
	rints = 0;
	KT_EXPECT_EQ(start_input(rec[0], 40), 0);
	bt_sco(ctl, SCO_HANDLE, audio, 48);
	bt_settle(ctl);
	KT_EXPECT_EQ(rints, 1);
	KT_EXPECT(memcmp(rec[0], audio, 40) == 0);
	KT_EXPECT_EQ(start_input(rec[1], 40), 0);
	KT_EXPECT(memcmp(rec[1], audio + 40, 8) == 0);
	KT_EXPECT_EQ(rints, 1);

	// The peer drops the link during play: the play block completes once,
	// and so does the record block in progress.
	pints = 0;
	KT_EXPECT_EQ(start_output(ring, 96), 0);
	KT_ASSERT(wait_sco(ctl, 2));
	const uint8_t dc[4] = {0, (uint8_t)SCO_HANDLE, 0, 0x13};
	bt_event(ctl, HCI_EVENT_DISCON_COMPL, dc, 4);
	bt_settle(ctl);
	KT_EXPECT_EQ(pints, 1);
	KT_EXPECT_EQ(rints, 2);
	KT_EXPECT_EQ(start_output(ring, 96), ENOTCONN);

	// The controller still holds both packets: a detach not forced is
	// refused until they are back.
	bt_console_capture();
	device_t dev = device_lookup(&btsco_cd, 0);
	KT_ASSERT(dev != nullptr);
	KT_EXPECT_EQ(config_detach(dev, 0), EAGAIN);
	KT_EXPECT(bt_console_has("btsco0: tx_refcnt=2!\n"));
	struct mbuf *m;
	while ((m = mbufq_dequeue(&ctl->sco)) != nullptr)
		m_freem(m);
	hw->freem(hdl, ring, 960);
	KT_EXPECT(!bt_console_has("unreleased"));
	KT_EXPECT_EQ(pints, 1);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_SCO_HSET), 0);
}

KTEST(btsco, a_forced_detach_leaves_the_ring_to_its_last_packet)
{
	struct btctl *ctl = open_headset();
	KT_ASSERT(hw != nullptr);
	uint8_t *ring = (uint8_t *)hw->allocm(hdl, AUMODE_PLAY, 480);
	KT_ASSERT(ring != nullptr);
	memset(ring, 0x5A, 480);
	KT_EXPECT_EQ(start_output(ring, 96), 0);
	KT_ASSERT(wait_sco(ctl, 2));
	// The audio class lets the ring go after half a second; the device
	// goes too; the packets still read the ring, which the last frees.
	bt_console_capture();
	hw->freem(hdl, ring, 480);
	KT_EXPECT(bt_console_has("btsco0: ring buffer unreleased!\n"));
	device_t dev = device_lookup(&btsco_cd, 0);
	KT_ASSERT(dev != nullptr);
	KT_EXPECT_EQ(config_detach(dev, DETACH_FORCE), 0);
	KT_EXPECT(bt_console_has("btsco0: tx_refcnt=2!\n"));
	struct mbuf *m;
	while ((m = mbufq_dequeue(&ctl->sco)) != nullptr) {
		uint8_t b[8];
		m_copydata(m, 4, 8, b);
		KT_EXPECT_EQ(b[7], 0x5A);
		m_freem(m);
	}
}

KTEST(btsco, an_open_the_peer_never_accepts_times_out_after_30_seconds)
{
	struct btctl *ctl = sco_unit();
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_SCO_HSET), 0);
	KT_ASSERT(hw != nullptr);
	start_open();
	KT_EXPECT(wait_cmd(ctl, HCI_CMD_ADD_SCO_CON));
	KT_EXPECT(!finish_open(29 * hz));
	KT_EXPECT(finish_open(2 * hz));
	KT_EXPECT_EQ(op.error, EWOULDBLOCK);
	// No channel is left: nothing plays, and the next open starts afresh.
	uint8_t block[48];
	KT_EXPECT_EQ(start_output(block, 48), ENOTCONN);
	start_open();
	KT_EXPECT(wait_cmd(ctl, HCI_CMD_ADD_SCO_CON));
	sco_complete_event(ctl);
	KT_EXPECT(finish_open(100));
	KT_EXPECT_EQ(op.error, 0);
	mutex_enter(bt_lock);
	hw->close(hdl);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_SCO_HSET), 0);
}

KTEST(btsco, in_listen_mode_the_open_waits_for_the_peer)
{
	struct btctl *ctl = sco_unit();
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_SCO_HF), 0);
	KT_ASSERT(hw != nullptr);
	start_open();
	// A minute without the peer: still waiting, no link asked for.
	KT_EXPECT(!finish_open(60 * hz));
	uint16_t opcode;
	uint8_t p[64];
	int len;
	while (bt_next_cmd(ctl, &opcode, p, &len))
		KT_EXPECT(opcode != HCI_CMD_ADD_SCO_CON);
	uint8_t req[10];
	memcpy(req, peer_addr.b, 6);
	req[6] = req[7] = req[8] = 0;
	req[9] = HCI_LINK_SCO;
	bt_event(ctl, HCI_EVENT_CON_REQ, req, 10);
	bt_settle(ctl);
	KT_EXPECT(wait_cmd(ctl, HCI_CMD_ACCEPT_CON));
	sco_complete_event(ctl);
	KT_EXPECT(finish_open(100));
	KT_EXPECT_EQ(op.error, 0);
	KT_EXPECT_EQ(hw->round_blocksize(hdl, 100, AUMODE_RECORD, nullptr), 96);
	mutex_enter(bt_lock);
	hw->close(hdl);
	mutex_exit(bt_lock);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_SCO_HF), 0);
}

// The driver takes the headset and hands-free services by name only: no
// service, a service that is no string, or another name is not ours.
KTEST(btsco, matches_the_headset_and_hands_free_services_only)
{
	bt_boot();
	prop_kern_init();
	const struct {
		const char *service;	// nullptr: none; "#": a number
		int match;
	} cases[] = {
		{nullptr, 0}, {"#", 0}, {"HSET", 1}, {"HF", 1}, {"HID", 0}, {"HSE", 0}, {"HFX", 0},
	};
	for (const auto &c : cases) {
		prop_dictionary_t dict = prop_dictionary_create();
		if (c.service != nullptr && strcmp(c.service, "#") == 0)
			prop_dictionary_set_uint16(dict, BTDEVservice, 7);
		else if (c.service != nullptr)
			prop_dictionary_set_cstring(dict, BTDEVservice, c.service);
		KT_EXPECT_EQ((*btsco_ca.ca_match)(nullptr, nullptr, dict) != 0, c.match != 0);
		prop_object_release(dict);
	}
}
