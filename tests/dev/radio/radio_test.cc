// The radio tuner class on a test tuner "trad": each request reaches its
// method with the record unchanged, a missing method answers EOPNOTSUPP,
// an unknown request EINVAL.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/poll.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "dev/radio_if.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

// Runs the radio driver's open, close, ioctl and poll entry points against a fake tuner whose
// methods only record what they receive. Both tests start with t_boot, which clears the shared
// record t, sets up autoconfiguration, attaches trad0 and hangs radio0 on it with the chosen
// method table. Calls then go in through RADIO0, and the tests compare return values and the
// fields of t.
struct cfdriver radio_cd = {{}, {}, nullptr, "radio", DV_DULL, 0, nullptr};

namespace {

struct trad {
	device_t dev, radio;
	int opens, closes, open_flags, search_dir;
	struct radio_info info;
	// Only its address matters: it is the handle given at attach and expected back in t_open.
	int hdl;
} t;

int
t_open(void *h, int flags, int, struct lwp *)
{
	KASSERT(h == &t.hdl);
	// Counted before the result is chosen, so a refused open counts too: one success and one
	// EAGAIN make 2.
	t.opens++;
	t.open_flags = flags;
	return flags & O_NONBLOCK ? EAGAIN : 0;
}

int
t_close(void *, int, int, struct lwp *)
{
	t.closes++;
	return 0;
}

int
t_get_info(void *, struct radio_info *ri)
{
	*ri = t.info;
	return 0;
}

int
t_set_info(void *, struct radio_info *ri)
{
	// The copy must come before the change to ri, or t.info would no longer equal what the caller
	// sent.
	t.info = *ri;
	ri->info = 0x3;
	return 0;
}

int
t_search(void *, int dir)
{
	// Stored even when refused, so a direction of 5 yields EINVAL and still shows up in
	// search_dir.
	t.search_dir = dir;
	return dir > 1 ? EINVAL : 0;
}

const struct radio_hw_if full_if = {t_open, t_close, t_get_info, t_set_info, t_search};
const struct radio_hw_if empty_if = {};

const struct cfiattrdata radiodev_iattr = {"radiodev", 0, nullptr};
const struct cfiattrdata *const t_attrs[] = {&radiodev_iattr, nullptr};
struct cfdriver trad_cd = {{}, {}, nullptr, "trad", DV_DULL, 0, t_attrs};

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
t_attach(device_t, device_t self, void *)
{
	t.dev = self;
}

struct cfattach trad_ca = {"trad", {}, sizeof(int), DEV_PRIV_SEPARATE, t_match, t_attach,
	nullptr, nullptr, nullptr, nullptr};
// Unit -1 accepts any trad unit; the attribute name must match the one trad_cd carries.
const struct cfparent radiodev_pspec = {"radiodev", "trad", -1};
struct cfdata t_cfdata[] = {
	{"trad", "trad", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"radio", "radio", 0, FSTATE_STARRED, nullptr, 0, &radiodev_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

const dev_t RADIO0 = makedev(97, 0);

void
t_boot(const struct radio_hw_if *hw)
{
	// Has to precede the attach of trad, since t_attach stores the device in t.dev for
	// radio_attach_mi.
	memset(&t, 0, sizeof(t));
	proc_boot(false);
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&trad_cd) == 0);
	KASSERT(config_cfdriver_attach(&radio_cd) == 0);
	KASSERT(config_cfattach_attach("trad", &trad_ca) == 0);
	KASSERT(config_cfattach_attach("radio", &radio_ca) == 0);
	KASSERT(config_cfdata_attach(t_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&t_cfdata[0]) != nullptr);
	// Capture starts after trad has attached, so the first test sees the radio's attach line
	// alone.
	ktest_console_capture();
	t.radio = radio_attach_mi(hw, &t.hdl, t.dev);
	KASSERT(t.radio != nullptr);
}

int
ioc(u_long cmd, void *rec)
{
	return radioioctl(RADIO0, cmd, rec, FREAD | FWRITE, curlwp);
}

} // namespace

KTEST(radio, requests_reach_the_tuner_unchanged)
{
	t_boot(&full_if);
	KT_EXPECT_STREQ(ktest_console_captured(), "radio0 at trad0\n");
	KT_EXPECT_EQ(radioopen(RADIO0, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(radioopen(RADIO0, FREAD | O_NONBLOCK, 0, curlwp), EAGAIN);
	KT_EXPECT_EQ(t.opens, 2);
	const struct radio_info set = {1, 200, 0, 0, 0, 101300, 0x7, 0};
	struct radio_info ri = set;
	KT_EXPECT_EQ(ioc(RIOCSINFO, &ri), 0);
	KT_EXPECT_EQ(memcmp(&t.info, &set, sizeof(set)), 0);
	KT_EXPECT_EQ(ri.info, 3u);	// the record goes back out
	// Filled with ones so that a match proves the values came from the tuner.
	memset(&ri, 0xff, sizeof(ri));
	KT_EXPECT_EQ(ioc(RIOCGINFO, &ri), 0);
	KT_EXPECT_EQ(memcmp(&ri, &set, sizeof(set)), 0);
	int dir = 1;
	KT_EXPECT_EQ(ioc(RIOCSSRCH, &dir), 0);
	KT_EXPECT_EQ(t.search_dir, 1);
	dir = 5;
	KT_EXPECT_EQ(ioc(RIOCSSRCH, &dir), EINVAL);
	KT_EXPECT_EQ(t.search_dir, 5);
	const u_long others[] = {0x40205214, 0x80205216, 0x20005217, 0, 0xffffffff};
	for (u_long cmd : others)
		KT_EXPECT_EQ(ioc(cmd, &ri), EINVAL);
	// POLLPRI is asked for but not reported.
	KT_EXPECT_EQ(radiopoll(RADIO0, POLLIN | POLLOUT | POLLPRI, curlwp), POLLIN | POLLOUT);
	KT_EXPECT_EQ(radioclose(RADIO0, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(t.closes, 1);
}

KTEST(radio, missing_methods_and_units)
{
	t_boot(&empty_if);
	// Unlike the ioctls, open and close succeed without a method.
	KT_EXPECT_EQ(radioopen(RADIO0, FREAD, 0, curlwp), 0);
	struct radio_info ri = {};
	int dir = 0;
	KT_EXPECT_EQ(ioc(RIOCGINFO, &ri), EOPNOTSUPP);
	KT_EXPECT_EQ(ioc(RIOCSINFO, &ri), EOPNOTSUPP);
	KT_EXPECT_EQ(ioc(RIOCSSRCH, &dir), EOPNOTSUPP);
	KT_EXPECT_EQ(ioc(0x12345678, &ri), EINVAL);
	KT_EXPECT_EQ(radiopoll(RADIO0, POLLIN, curlwp), POLLIN);
	KT_EXPECT_EQ(radioclose(RADIO0, FREAD, 0, curlwp), 0);
	// Minor 1 names a unit that was never attached.
	const dev_t none = makedev(97, 1);
	KT_EXPECT_EQ(radioopen(none, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(radioclose(none, FREAD, 0, curlwp), ENXIO);
	KT_EXPECT_EQ(radioioctl(none, RIOCGINFO, &ri, FREAD, curlwp), ENXIO);
	// Detach leaves no unit behind.
	KT_EXPECT_EQ(config_detach(t.radio, 0), 0);
	KT_EXPECT_EQ(radioopen(RADIO0, FREAD, 0, curlwp), ENXIO);
}
