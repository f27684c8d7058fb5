/*
 * Boots autoconfiguration with two test drivers, and lets a test attach a root device and offer it
 * children by locator. Both drivers share one set of callbacks: matching takes its priority from
 * the candidate entry, while attach and detach append to a text log that tests compare. The boot
 * function has to run first, because it registers the drivers and empties the log.
 */
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/autoconf/autoconf_env.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

char autoconf_log[512];

void
autoconf_log_reset(void)
{
	autoconf_log[0] = '\0';
}

// Writes at the log's current end; snprintf bounds it to the space left, so a full log is cut
// short but stays terminated.
static void
log_event(char what, device_t dev)
{
	size_t n = strlen(autoconf_log);
	snprintf(autoconf_log + n, sizeof(autoconf_log) - n, "%c%s ", what, device_xname(dev));
}

static const struct cflocdesc tbus_cl[] = {{"loc", "-1", -1}};
static const struct cfiattrdata tbus_iattr = {"tbus", 1, tbus_cl};
static const struct cfiattrdata *const tdev_attrs[] = {&tbus_iattr, nullptr};
const struct cfparent tbus_pspec = {"tbus", "tdev", -1};

struct cfdriver tdev_cd = {{}, {}, nullptr, "tdev", DV_DULL, 0, tdev_attrs};
struct cfdriver tleaf_cd = {{}, {}, nullptr, "tleaf", DV_DULL, 0, nullptr};

static int
t_match(device_t parent, cfdata_t cf, void *aux)
{
	return cf->cf_flags;
}

static void
t_attach(device_t parent, device_t self, void *aux)
{
	log_event('+', self);
}

static int
t_detach(device_t self, int flags)
{
	struct tdev_softc *sc = (struct tdev_softc *)device_private(self);
	// Refusing before the log call means a failed detach leaves no "-" entry.
	if (sc->sc_detach_error != 0)
		return sc->sc_detach_error;
	log_event('-', self);
	return 0;
}

struct cfattach tdev_ca = {"tdev", {}, sizeof(struct tdev_softc), 0, t_match, t_attach,
	t_detach, nullptr, nullptr, null_childdetached};
struct cfattach tleaf_ca = {"tleaf", {}, sizeof(struct tdev_softc), 0, t_match, t_attach,
	t_detach, nullptr, nullptr, nullptr};

void
autoconf_boot(void)
{
	thread_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&tdev_cd) == 0);
	KASSERT(config_cfdriver_attach(&tleaf_cd) == 0);
	// Attachments come after their drivers: naming an unknown driver fails with ESRCH.
	KASSERT(config_cfattach_attach("tdev", &tdev_ca) == 0);
	KASSERT(config_cfattach_attach("tleaf", &tleaf_ca) == 0);
	autoconf_log_reset();
}

device_t
autoconf_root(cfdata_t cf)
{
	return config_attach_pseudo(cf);
}

device_t
autoconf_offer(device_t parent, int loc)
{
	int locs[1] = {loc};
	return config_found_sm_loc(parent, "tbus", locs, nullptr, nullptr, config_stdsubmatch);
}

// The clock and time-counter entry points the timer unit calls; the tests
// start no clock.
__attribute__((weak)) void
hardclock(struct clockframe *)
{
}

// Weak, so a strong definition linked into the same program takes its place.
__attribute__((weak)) void
tc_init(struct timecounter *)
{
}

__attribute__((weak)) int
sysmon_wdog_register(struct sysmon_wdog *)
{
	return 0;
}
