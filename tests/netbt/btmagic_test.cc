// The multi-touch mouse under the device hub of a unit of the scripted
// controller: it wins the peer's dictionary from the HID device, opens
// both channels itself, asks for touch reports a second after they are
// up, and its reports reach a pointer child of the test's own.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "netbt/hci.h"
#include "netbt/l2cap.h"
#include "dev/bluetooth/btdev.h"
#include "dev/bluetooth/btmagic.h"
#include "dev/wscons/wsmousevar.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/bt_hub_env.h"
#include "tests/netbt/l2cap_peer.h"
#include "tests/netbt/btpeer_plists.h"

void	prop_kern_init(void);
extern struct cfattach bthub_ca;
extern struct cfattach bthidev_ca;

namespace {

const struct cflocdesc reportid_loc[] = {{"reportid", "-1", -1}};
const struct cfiattrdata btbus_iattr = {"btbus", 0, nullptr};
const struct cfiattrdata bthub_iattr = {"bthub", 0, nullptr};
const struct cfiattrdata bthidbus_iattr = {"bthidbus", 1, reportid_loc};
const struct cfiattrdata wsmousedev_iattr = {"wsmousedev", 0, nullptr};
const struct cfiattrdata *const btctl_attrs[] = {&btbus_iattr, nullptr};
const struct cfiattrdata *const bthub_attrs[] = {&bthub_iattr, nullptr};
const struct cfiattrdata *const bthidev_attrs[] = {&bthidbus_iattr, nullptr};
const struct cfiattrdata *const btmagic_attrs[] = {&wsmousedev_iattr, nullptr};

} // namespace

struct cfdriver btctl_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btctl", DV_DULL, 0,
    btctl_attrs};
struct cfdriver bthub_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthub", DV_DULL, 0,
    bthub_attrs};
struct cfdriver bthidev_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthidev", DV_DULL, 0,
    bthidev_attrs};
struct cfdriver btmagic_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btmagic", DV_DULL, 0,
    btmagic_attrs};
struct cfdriver msrec_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "msrec", DV_DULL, 0,
    nullptr};

namespace {

// The pointer child: it keeps the access operations it was given and
// the events the mouse passes on.
struct msrec_softc {
	const struct wsmouse_accessops *ops;
	void *cookie;
};
struct ptr {
	u_int btns;
	int x, y, z, w;
} ptrs[32];
int nptrs;

int
msrec_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
msrec_attach(device_t, device_t self, void *aux)
{
	struct msrec_softc *sc = (struct msrec_softc *)device_private(self);
	const struct wsmousedev_attach_args *wa = (const struct wsmousedev_attach_args *)aux;
	sc->ops = wa->accessops;
	sc->cookie = wa->accesscookie;
}

int
msrec_detach(device_t, int)
{
	return 0;
}

struct cfattach msrec_ca = {"msrec", {}, sizeof(struct msrec_softc), DVF_PRIV_ALLOC,
    msrec_match, msrec_attach, msrec_detach, nullptr, nullptr, nullptr};
struct cfattach btctl_ca = {"btctl", {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

} // namespace

// The pointer class, as the child sees it.
void
wsmouse_input(struct device *, u_int btns, int x, int y, int z, int w, u_int)
{
	if (nptrs < 32)
		ptrs[nptrs++] = {btns, x, y, z, w};
}

int
wsmousedevprint(void *, const char *)
{
	return UNCONF;
}

namespace {

const struct cfparent hub_at_ctl = {"btbus", "btctl", -1};
const struct cfparent kid_at_hub = {"bthub", "bthub", -1};
const struct cfparent ms_at_magic = {"wsmousedev", "btmagic", -1};
struct cfdata cftab[] = {
    {"bthub", "bthub", 0, FSTATE_STARRED, nullptr, 0, &hub_at_ctl},
    {"bthidev", "bthidev", 0, FSTATE_STARRED, nullptr, 0, &kid_at_hub},
    {"btmagic", "btmagic", 0, FSTATE_STARRED, nullptr, 0, &kid_at_hub},
    {"msrec", "msrec", 0, FSTATE_STARRED, nullptr, 0, &ms_at_magic},
    {nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const bdaddr_t peer_addr = {{0xAA, 1, 2, 3, 4, 5}};

struct btctl *
magic_unit(void)
{
	bt_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&btctl_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthub_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthidev_cd) == 0);
	KASSERT(config_cfdriver_attach(&btmagic_cd) == 0);
	KASSERT(config_cfdriver_attach(&msrec_cd) == 0);
	KASSERT(config_cfattach_attach("bthub", &bthub_ca) == 0);
	KASSERT(config_cfattach_attach("bthidev", &bthidev_ca) == 0);
	KASSERT(config_cfattach_attach("btmagic", &btmagic_ca) == 0);
	KASSERT(config_cfattach_attach("msrec", &msrec_ca) == 0);
	KASSERT(config_cfdata_attach(cftab, 0) == 0);
	struct btctl *ctl = btctl_attach(1);
	ctl->dev.dv_cfdriver = &btctl_cd;
	ctl->dev.dv_cfattach = &btctl_ca;
	KASSERT(btctl_up(ctl) == 0);
	bt_listen_idle();
	KASSERT(bt_open_link(ctl, &peer_addr, HANDLE) != nullptr);
	return ctl;
}

template <typename T>
T *
first_of(struct cfdriver *cd)
{
	for (int i = 0; i < cd->cd_ndevs; i++) {
		device_t d = device_lookup(cd, i);
		if (d != nullptr)
			return (T *)device_private(d);
	}
	return nullptr;
}

// The next frame the mouse sent, after at most two seconds.
bool
wait_sent(struct btctl *ctl, uint8_t *data, int *len)
{
	uint16_t cid;
	for (int i = 0; i < 200; i++) {
		bt_settle(ctl);
		if (sent_frame(ctl, &cid, data, len)) {
			peer_complete_all(ctl);
			return true;
		}
		kpause("magic", false, 1, nullptr);
	}
	return false;
}

struct open_mouse {
	struct btctl *ctl;
	struct btmagic_softc *sc;
	uint16_t int_cid;
};

// Attaches the mouse, lets the peer take both channels and the enable
// message, and enables the pointer.
struct open_mouse
magic_open(void)
{
	struct open_mouse o = {magic_unit(), nullptr, 0};
	bt_console_capture();
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_MAGIC), 0);
	KT_EXPECT(bt_console_has(": 3 buttons, W and Z dirs\n"));
	o.sc = first_of<struct btmagic_softc>(&btmagic_cd);
	KT_EXPECT(first_of<void>(&bthidev_cd) == nullptr);
	if (o.sc == nullptr)
		return o;
	KT_EXPECT(peer_accepts_ours(o.ctl) != 0);
	o.int_cid = peer_accepts_ours(o.ctl);
	KT_EXPECT(bt_console_has("btmagic0: connected\n"));
	KT_EXPECT_EQ(o.sc->sc_state, BTMAGIC_OPEN);
	// A second later: set feature report 0xD7 to 1.
	uint8_t sent[64];
	int len = 0;
	KT_EXPECT(wait_sent(o.ctl, sent, &len));
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(sent[0], 0x53);
	KT_EXPECT_EQ(sent[1], 0xD7);
	KT_EXPECT_EQ(sent[2], 0x01);
	KT_EXPECT(o.sc->sc_flags & BTMAGIC_ENABLED);
	struct msrec_softc *ms = first_of<struct msrec_softc>(&msrec_cd);
	KT_EXPECT(ms != nullptr);
	if (ms != nullptr) {
		KT_EXPECT_EQ(ms->ops->enable(ms->cookie), 0);
		KT_EXPECT_EQ(ms->ops->enable(ms->cookie), EBUSY);
		u_int type = 0;
		KT_EXPECT_EQ(ms->ops->ioctl(ms->cookie, 0x40045720, &type, 0, nullptr), 0);
		KT_EXPECT_EQ(type, 14u);
		KT_EXPECT_EQ(ms->ops->ioctl(ms->cookie, 0x40045721, &type, 0, nullptr),
		    EPASSTHROUGH);
	}
	return o;
}

void
magic_close(struct open_mouse *o)
{
	peer_complete_all(o->ctl);
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_MAGIC), 0);
	peer_complete_all(o->ctl);
	struct sig s;
	while (sent_signal(o->ctl, &s))
		;
}

// The bits of a report, least significant bit first.
void
put(uint8_t *p, int pos, int n, int v)
{
	for (int i = 0; i < n; i++) {
		const int b = pos + i;
		p[b / 8] = (uint8_t)((p[b / 8] & ~(1 << (b % 8))) | (((v >> i) & 1) << (b % 8)));
	}
}

struct finger {
	int x, y, size, id, phase;
};

// A touch report: pointer motion, buttons (left 1, right 2) and fingers.
int
touch(uint8_t *r, int mx, int my, int buttons, const struct finger *f, int n)
{
	memset(r, 0, 7 + 8 * (size_t)n);
	r[0] = 0xA1;
	r[1] = 0x29;
	uint8_t *p = r + 2;
	put(p, 0, 8, mx & 0xff);
	put(p, 8, 8, my & 0xff);
	put(p, 16, 1, buttons & 1);
	put(p, 17, 1, (buttons >> 1) & 1);
	put(p, 18, 2, (mx >> 8) & 3);
	put(p, 20, 2, (my >> 8) & 3);
	for (int i = 0; i < n; i++) {
		uint8_t *q = p + 5 + 8 * i;
		put(q, 0, 12, f[i].x & 0xfff);
		put(q, 12, 12, f[i].y & 0xfff);
		put(q, 24, 8, 30);
		put(q, 32, 8, 20);
		put(q, 40, 6, f[i].size);
		put(q, 46, 4, f[i].id);
		put(q, 60, 4, f[i].phase);
	}
	return 7 + 8 * n;
}

void
from_peer(struct open_mouse *o, const uint8_t *r, int len)
{
	peer_frame(o->ctl, o->int_cid, r, len);
	bt_settle(o->ctl);
}

// Reads or sets hw.btmagic0.<leaf>.
int
magic_sysctl(const char *leaf, int *old, const int *nw)
{
	int name[4] = {CTL_HW};
	u_int namelen = 1;
	const char *const path[] = {"btmagic0", leaf};
	for (const char *want : path) {
		static struct sysctlnode nodes[64];
		size_t len = sizeof(nodes);
		name[namelen] = CTL_QUERY;
		struct sysctlnode q;
		memset(&q, 0, sizeof(q));
		q.sysctl_flags = SYSCTL_VERSION;
		const int error = old_sysctl(name, namelen + 1, nodes, &len, &q, sizeof(q), nullptr);
		if (error != 0)
			return error;
		size_t j;
		for (j = 0; j < len / sizeof(nodes[0]); j++)
			if (strcmp(nodes[j].sysctl_name, want) == 0)
				break;
		if (j == len / sizeof(nodes[0]))
			return ENOENT;
		name[namelen++] = nodes[j].sysctl_num;
	}
	size_t olen = sizeof(int);
	return old_sysctl(name, namelen, old, old != nullptr ? &olen : nullptr,
	    const_cast<int *>(nw), nw != nullptr ? sizeof(int) : 0, nullptr);
}

} // namespace

KTEST(btmagic, setup_sequence_battery_and_basic_reports)
{
	struct open_mouse o = magic_open();
	KT_ASSERT(o.sc != nullptr);
	// Each handshake reply brings the next message a second later: the
	// battery level.
	const uint8_t handshake[1] = {0x00};
	from_peer(&o, handshake, 1);
	uint8_t sent[64];
	int len = 0;
	KT_ASSERT(wait_sent(o.ctl, sent, &len));
	KT_EXPECT_EQ(len, 2);
	KT_EXPECT_EQ(sent[0], 0x43);
	KT_EXPECT_EQ(sent[1], 0x47);
	static const struct {
		uint8_t r[3];
		const char *line;
	} battery[] = {
	    {{0xA1, 0x47, 87}, "btmagic0: Battery 87%\n"},
	    {{0xA1, 0x30, 0}, "btmagic0: Battery Ok\n"},
	    {{0xA1, 0x30, 1}, "btmagic0: Battery Warning\n"},
	    {{0xA1, 0x30, 2}, "btmagic0: Battery Critical\n"},
	    {{0xA1, 0x30, 9}, "btmagic0: Battery 0x09\n"},
	};
	for (const auto &b : battery) {
		bt_console_capture();
		from_peer(&o, b.r, 3);
		KT_EXPECT(bt_console_has(b.line));
	}
	// At resolution 650 a delta of 2 is 1 every time; a delta of 1 is 0,
	// then 1 from the remainder. Y is negated; the right button is bit 2.
	static const struct {
		int dx, dy, buttons;
		int events;
		struct ptr p;
	} steps[] = {
	    {2, 2, 0, 1, {0, 1, -1, 0, 0}},
	    {2, -2, 0, 1, {0, 1, 1, 0, 0}},
	    {1, 0, 0, 0, {}},
	    {1, 0, 0, 1, {0, 1, 0, 0, 0}},
	    {0, 0, 2, 1, {4, 0, 0, 0, 0}},
	    {0, 0, 3, 1, {5, 0, 0, 0, 0}},
	    {0, 0, 3, 0, {}},
	};
	for (const auto &s : steps) {
		uint8_t r[7] = {0xA1, 0x10, (uint8_t)s.buttons, (uint8_t)s.dx, (uint8_t)(s.dx >> 8),
		    (uint8_t)s.dy, (uint8_t)(s.dy >> 8)};
		nptrs = 0;
		from_peer(&o, r, 7);
		KT_ASSERT_EQ(nptrs, s.events);
		if (s.events == 0)
			continue;
		KT_EXPECT_EQ(ptrs[0].btns, s.p.btns);
		KT_EXPECT_EQ(ptrs[0].x, s.p.x);
		KT_EXPECT_EQ(ptrs[0].y, s.p.y);
	}
	KT_EXPECT_EQ(o.sc->sc_rx, 0);
	// A basic report of the wrong length and a touch report of 10 bytes
	// are ignored.
	nptrs = 0;
	const uint8_t short_basic[6] = {0xA1, 0x10, 1, 9, 0, 9};
	const uint8_t ten[10] = {0xA1, 0x29, 9, 9, 1, 0, 0, 0, 0, 0};
	from_peer(&o, short_basic, 6);
	from_peer(&o, ten, 10);
	KT_EXPECT_EQ(nptrs, 0);
	magic_close(&o);
	KT_EXPECT(first_of<struct btmagic_softc>(&btmagic_cd) == nullptr);
}

KTEST(btmagic, fingers_scroll_past_the_threshold_and_firm_touches_click_middle)
{
	struct open_mouse o = magic_open();
	KT_ASSERT(o.sc != nullptr);
	uint8_t r[7 + 8 * 4];
	// The finger lands, then moves 100 and 100 more: the first step stays
	// under the threshold of 130, the second passes it counted from where
	// the finger started; only then does it scroll.
	static const struct {
		int y;
		int events;
		int z;
	// Scrolling runs at 650 / 20 = 32 per 1300: 200 units are 4 (Z is
	// negated) with 38 left over; 2 more make 40, still 0; 2 more are 1.
	} moves[] = {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {400, 1, -4}, {402, 0, 0}, {404, 1, -1}};
	for (const auto &m : moves) {
		const struct finger f = {50, m.y, 3, 1, 4};
		nptrs = 0;
		from_peer(&o, r, touch(r, 0, 0, 0, &f, 1));
		KT_ASSERT_EQ(nptrs, m.events);
		if (m.events) {
			KT_EXPECT_EQ(ptrs[0].z, m.z);
			KT_EXPECT_EQ(ptrs[0].w, 0);
			KT_EXPECT_EQ(ptrs[0].y, 0);
		}
	}
	KT_EXPECT_EQ(o.sc->sc_smask, 1);
	// The finger lifts: it stops scrolling.
	const struct finger up = {50, 404, 3, 1, 7};
	from_peer(&o, r, touch(r, 0, 0, 0, &up, 1));
	KT_EXPECT_EQ(o.sc->sc_smask, 0);

	// Two firm fingers and a click: the middle button, kept until every
	// button is up, even when the fingers lift meanwhile.
	const struct finger firm[2] = {{10, 10, 9, 2, 4}, {300, 10, 9, 4, 4}};
	const struct finger light[2] = {{10, 10, 2, 2, 4}, {300, 10, 2, 4, 4}};
	static const struct {
		int buttons;
		bool firm;
		int events;
		u_int btns;
	} clicks[] = {
	    {0, true, 0, 0},
	    {1, true, 1, 0x2},
	    {1, false, 0, 0x2},
	    {0, false, 1, 0},
	    {1, false, 1, 0x1},
	    {1, true, 0, 0x1},
	    {0, true, 1, 0},
	};
	for (const auto &c : clicks) {
		nptrs = 0;
		from_peer(&o, r, touch(r, 0, 0, c.buttons, c.firm ? firm : light, 2));
		KT_ASSERT_EQ(nptrs, c.events);
		if (c.events)
			KT_EXPECT_EQ(ptrs[0].btns, c.btns);
	}
	// Pointer motion in the touch report: 10-bit signed values.
	nptrs = 0;
	from_peer(&o, r, touch(r, -4, 300, 0, nullptr, 0));
	KT_ASSERT_EQ(nptrs, 1);
	KT_EXPECT_EQ(ptrs[0].x, -2);
	KT_EXPECT_EQ(ptrs[0].y, -150);
	magic_close(&o);
}

KTEST(btmagic, tunables_refuse_values_out_of_range)
{
	struct open_mouse o = magic_open();
	KT_ASSERT(o.sc != nullptr);
	static const struct {
		const char *leaf;
		int value;
		int error;
		int after;
	} cases[] = {
	    {"soft_resolution", 50, EINVAL, 650},
	    {"soft_resolution", 99, EINVAL, 650},
	    {"soft_resolution", 4001, EINVAL, 650},
	    {"soft_resolution", 100, 0, 100},
	    {"soft_resolution", 4000, 0, 4000},
	    {"scroll_downscale_factor", 0, EINVAL, 20},
	    {"scroll_downscale_factor", 41, EINVAL, 20},
	    {"scroll_downscale_factor", 40, 0, 40},
	    {"scroll_downscale_factor", 1, 0, 1},
	    {"firm_touch_threshold", 3, 0, 3},
	    {"scroll_distance_threshold", 10, 0, 10},
	};
	// The defaults first.
	static const struct {
		const char *leaf;
		int value;
	} defaults[] = {{"soft_resolution", 650}, {"firm_touch_threshold", 6},
	    {"scroll_distance_threshold", 130}, {"scroll_downscale_factor", 20}};
	for (const auto &d : defaults) {
		int v = -1;
		KT_EXPECT_EQ(magic_sysctl(d.leaf, &v, nullptr), 0);
		KT_EXPECT_EQ(v, d.value);
	}
	for (const auto &c : cases) {
		KT_EXPECT_EQ(magic_sysctl(c.leaf, nullptr, &c.value), c.error);
		int v = -1;
		KT_EXPECT_EQ(magic_sysctl(c.leaf, &v, nullptr), 0);
		KT_EXPECT_EQ(v, c.after);
	}
	magic_close(&o);
}

KTEST(btmagic, an_unknown_link_mode_ends_the_attach)
{
	struct btctl *ctl = magic_unit();
	bt_console_capture();
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_ATTACH, PL_MAGIC_BADLM), 0);
	KT_EXPECT(bt_console_has(" unknown link-mode\n"));
	KT_EXPECT(first_of<struct msrec_softc>(&msrec_cd) == nullptr);
	struct sig s;
	KT_EXPECT(!sent_signal(ctl, &s));
	KT_EXPECT_EQ(bt_hub_ioctl(BTHUB_IOC_DETACH, PL_MAGIC_BADLM), 0);
}

// Bounded random reports of every kind and length: the mouse stays open,
// scrolling only with fingers it knows, and every event is one a report
// could make.
KTEST(btmagic, random_reports_leave_the_mouse_sound)
{
	struct open_mouse o = magic_open();
	KT_ASSERT(o.sc != nullptr);
	static const uint8_t ids[] = {0x10, 0x29, 0x30, 0x47, 0x00, 0xFF};
	uint32_t seed = 0x5eed1234;
	uint8_t r[7 + 8 * 16];
	for (int i = 0; i < 2000; i++) {
		const uint32_t x = bt_rnd(&seed);
		int len = (int)(x % sizeof(r)) + 1;
		// Mostly lengths the reports have, so the parsers run.
		if (x & 0x100)
			len = (x & 0x200) ? 7 + 8 * (int)((x >> 10) % 16) : 7;
		for (int j = 0; j < len; j++)
			r[j] = (uint8_t)bt_rnd(&seed);
		r[0] = (x & 0x1000) ? 0xA1 : (uint8_t)(x >> 13);
		if (len > 1)
			r[1] = ids[(x >> 20) % sizeof(ids)];
		nptrs = 0;
		bt_console_capture();
		from_peer(&o, r, len);
		KT_ASSERT(o.sc->sc_state == BTMAGIC_OPEN);
		KT_ASSERT(o.sc->sc_smask >= 0 && o.sc->sc_smask < 16);
		KT_ASSERT(nptrs <= 1);
		if (nptrs == 1)
			KT_ASSERT((ptrs[0].btns & ~7u) == 0);
		peer_complete_all(o.ctl);
		uint16_t cid;
		uint8_t sent[64];
		int slen;
		while (sent_frame(o.ctl, &cid, sent, &slen))
			;
	}
	magic_close(&o);
}

// The driver claims the one vendor and product pair, over the generic
// HID driver; a neighbour of either number or one missing is not it.
KTEST(btmagic, matches_its_vendor_and_product_only)
{
	bt_boot();
	prop_kern_init();
	const struct {
		int vendor, product;	// -1: missing
		int match;
	} cases[] = {
		{0x05AC, 0x030D, 2}, {0x05AD, 0x030D, 0}, {0x05AB, 0x030D, 0}, {0x05AC, 0x030C, 0},
		{0x05AC, 0x030E, 0}, {-1, 0x030D, 0}, {0x05AC, -1, 0}, {0x105AC, 0x030D, 2},
	};
	for (const auto &c : cases) {
		prop_dictionary_t dict = prop_dictionary_create();
		if (c.vendor >= 0)
			prop_dictionary_set_uint32(dict, "vendor-id", (uint32_t)c.vendor);
		if (c.product >= 0)
			prop_dictionary_set_uint32(dict, "product-id", (uint32_t)c.product);
		KT_EXPECT_EQ((*btmagic_ca.ca_match)(nullptr, nullptr, dict), c.match);
		prop_object_release(dict);
	}
	// A name in place of a number is missing.
	prop_dictionary_t dict = prop_dictionary_create();
	prop_dictionary_set_cstring(dict, "vendor-id", "05AC");
	prop_dictionary_set_uint32(dict, "product-id", 0x030D);
	KT_EXPECT_EQ((*btmagic_ca.ca_match)(nullptr, nullptr, dict), 0);
	prop_object_release(dict);
}
