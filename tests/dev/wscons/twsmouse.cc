// The test mouse: a parent that offers a wsmouse at wsmousedev.

#include "tests/dev/wscons/twsmouse.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"

// One global record stands for the mouse: the class's enable and disable calls update it, and a
// test reads it and reaches the attached child through it. twsmouse_attach clears the record,
// registers the drivers and attaches tms, whose attach function offers the wsmouse.
// Autoconfiguration must be running before that.
struct tmouse tmouse;
struct cfdriver wsmouse_cd = {{}, {}, nullptr, "wsmouse", DV_DULL, 0, nullptr};

namespace {

int
tm_enable(void *)
{
	// A flag and not a nesting count: one disable turns the mouse off however many enables came
	// before. The separate counters show unbalanced calls.
	tmouse.enabled = 1;
	tmouse.enables++;
	return 0;
}

// The driver has no requests of its own, so the class decides about each one.
int
tm_ioctl(void *, u_long, void *, int, struct lwp *)
{
	return EPASSTHROUGH;
}

void
tm_disable(void *)
{
	tmouse.enabled = 0;
	tmouse.disables++;
}

const struct wsmouse_accessops tm_accessops = {tm_enable, tm_ioctl, tm_disable};

const struct cfiattrdata wsmousedev_iattr = {"wsmousedev", 0, nullptr};
const struct cfiattrdata *const tms_attrs[] = {&wsmousedev_iattr, nullptr};
struct cfdriver tms_cd = {{}, {}, nullptr, "tms", DV_DULL, 0, tms_attrs};

int
tms_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tms_attach(device_t, device_t self, void *)
{
	// The same record is given as the cookie, though the operations here use the global directly.
	struct wsmousedev_attach_args a = {&tm_accessops, &tmouse};
	tmouse.wsmouse = config_found_ia(self, "wsmousedev", &a, wsmousedevprint);
}

struct cfattach tms_ca = {"tms", {}, sizeof(struct device), 0, tms_match, tms_attach, nullptr,
	nullptr, nullptr, nullptr};

// The only locator is the multiplexer number; twsmouse_attach sets it before the table is
// registered.
int wsmouse_locs[1] = {-1};
const struct cfparent wsmouse_pspec = {"wsmousedev", "tms", -1};
struct cfdata tm_cfdata[] = {
	{"tms", "tms", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"wsmouse", "wsmouse", 0, FSTATE_STARRED, wsmouse_locs, 0, &wsmouse_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

void
twsmouse_attach(int mux)
{
	// Must come before attaching, as tms_attach stores the child device in this record.
	memset(&tmouse, 0, sizeof(tmouse));
	wsmouse_locs[0] = mux;
	KASSERT(config_cfdriver_attach(&tms_cd) == 0);
	KASSERT(config_cfdriver_attach(&wsmouse_cd) == 0);
	KASSERT(config_cfattach_attach("tms", &tms_ca) == 0);
	KASSERT(config_cfattach_attach("wsmouse", &wsmouse_ca) == 0);
	KASSERT(config_cfdata_attach(tm_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&tm_cfdata[0]) != nullptr);
	// config_attach_pseudo only shows that the parent attached; this checks that a wsmouse was
	// found for it.
	KASSERT(tmouse.wsmouse != nullptr);
}
