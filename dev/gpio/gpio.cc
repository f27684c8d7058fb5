// The gpio bus on top of a GPIO controller: it attaches drivers to groups
// of pins and offers /dev/gpio, whose ioctls read, write, toggle and
// configure pins, each pin usable by unprivileged users once it has been
// configured through the device.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/condvar.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/queue.h"
#include "lib/libkern/libkern.h"
#include "dev/gpio/gpiovar.h"

// Turns a controller's pin table and callbacks into a bus that both child drivers and the
// character device use. Autoconfiguration and the attach ioctl describe a group of pins by an
// offset and a 32-bit mask; a driver claims the group through gpio_pin_map and then addresses pins
// by their index in the resulting map. User requests enter at gpioioctl, which admits one at a
// time and passes it to gpio_ioctl_locked. Both paths meet in the pin table: pin_mapped marks pins
// held by a driver, GPIO_PIN_SET opens a pin to unprivileged users, and pin_state and pin_flags
// hold what resume writes back.
extern struct cfdriver gpio_cd;

// A pin has at most one entry, and no two pins share a name: GPIOSET keeps both rules, and
// gpio_pinbyname relies on the second because it returns the first match.
struct gpio_name {
	char	gp_name[GPIOMAXNAME];
	int	gp_pin;
	LIST_ENTRY(gpio_name) gp_next;
};

struct gpio_softc {
	device_t sc_dev;
	gpio_chipset_tag_t sc_gc;
	// Taken from the attach arguments and not freed on detach; the array stays the property of
	// whoever attached the bus.
	struct gpio_pin *sc_pins;
	int	sc_npins;
	// Guards just the two busy flags. It is dropped while a command runs, so the command itself
	// may sleep.
	kmutex_t sc_mtx;
	kcondvar_t sc_ioctl;	// "gpioctl"
	bool	sc_ioctl_busy;
	kcondvar_t sc_attach;	// "gpioatch"
	bool	sc_attach_busy;
	LIST_HEAD(, gpio_name) sc_names;
};

namespace {

bool
gpio_resume(device_t self, const pmf_qual_t *)
{
	// Replays the recorded configuration and then the recorded output level of each pin, which is
	// why the write paths must keep pin_state up to date.
	struct gpio_softc *sc = (struct gpio_softc *)device_private(self);
	for (int pin = 0; pin < sc->sc_npins; pin++) {
		sc->sc_gc->gp_pin_ctl(sc->sc_gc->gp_cookie, pin, sc->sc_pins[pin].pin_flags);
		sc->sc_gc->gp_pin_write(sc->sc_gc->gp_cookie, pin, sc->sc_pins[pin].pin_state);
	}
	return true;
}

int
gpio_print(void *aux, const char *pnp)
{
	struct gpio_attach_args *ga = (struct gpio_attach_args *)aux;
	aprint_normal(" pins");
	// Bit i stands for pin ga_offset + i: offset 8 with mask 0x5 prints 8 and 10.
	for (int i = 0; i < 32; i++)
		if (ga->ga_mask & (1u << i))
			aprint_normal(" %d", ga->ga_offset + i);
	return UNCONF;
}

int
gpio_search(device_t parent, cfdata_t cf, const int *ldesc, void *aux)
{
	// Attaches a matching child right here and returns 0 in every case, so the search selects no
	// winner and its callers can discard the result.
	struct gpio_attach_args ga;
	ga.ga_gpio = device_private(parent);
	ga.ga_offset = cf->cf_loc[GPIOCF_OFFSET];
	ga.ga_mask = (uint32_t)cf->cf_loc[GPIOCF_MASK];
	ga.ga_flags = (uint32_t)cf->cf_loc[GPIOCF_FLAG];
	ga.ga_dvname = cf->cf_name;
	if (config_match(parent, cf, &ga) > 0)
		config_attach(parent, cf, &ga, gpio_print);
	return 0;
}

} // namespace

// Static, not in the unnamed namespace: the attach routine shares its
// name with the ioctl record.
// A run-time attachment: the named driver, at a given offset.
static int
gpio_submatch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	// An offset of -1 is refused, since a run-time attachment has to say where its pins start. The
	// name comparison comes before config_match, so other drivers' match routines are not called.
	struct gpio_attach_args *ga = (struct gpio_attach_args *)aux;
	if (ga->ga_offset == -1 || strcmp(ga->ga_dvname, cf->cf_name) != 0)
		return 0;
	return config_match(parent, cf, aux);
}

static int
gpio_match(device_t, cfdata_t, void *)
{
	return 1;
}

static void
gpio_attach(device_t parent, device_t self, void *aux)
{
	struct gpio_softc *sc = (struct gpio_softc *)device_private(self);
	struct gpiobus_attach_args *gba = (struct gpiobus_attach_args *)aux;

	// The softc must be complete before the search that ends this function, because children
	// receive it as ga_gpio and may map pins while they attach.
	sc->sc_dev = self;
	sc->sc_gc = gba->gba_gc;
	sc->sc_pins = gba->gba_pins;
	sc->sc_npins = gba->gba_npins;
	aprint_normal(": %d pins\n", sc->sc_npins);
	if (!pmf_device_register(self, nullptr, gpio_resume))
		aprint_error_dev(self, "couldn't establish power handler\n");
	mutex_init(&sc->sc_mtx, MUTEX_DEFAULT, IPL_VM);
	cv_init(&sc->sc_ioctl, "gpioctl");
	cv_init(&sc->sc_attach, "gpioatch");
	LIST_INIT(&sc->sc_names);
	(void)config_search_ia(gpio_search, self, "gpio", sc);
}

static int
gpio_detach(device_t self, int flags)
{
	struct gpio_softc *sc = (struct gpio_softc *)device_private(self);
	// Children go first, as they use the softc and its pins. If one refuses, the error is returned
	// with the names and locks still intact.
	int error = config_detach_children(self, flags);
	if (error)
		return error;
	struct gpio_name *nm;
	while ((nm = LIST_FIRST(&sc->sc_names)) != nullptr) {
		LIST_REMOVE(nm, gp_next);
		kmem_free(nm, sizeof(*nm));
	}
	mutex_destroy(&sc->sc_mtx);
	cv_destroy(&sc->sc_ioctl);
	return 0;
}

static int
gpio_rescan(device_t self, const char *ifattr, const int *)
{
	(void)config_search_ia(gpio_search, self, ifattr, device_private(self));
	return 0;
}

static void
gpio_childdetached(device_t, device_t)
{
}

namespace {

// A pin named by gp_name when it is set, else by number; -1 if none.
int
gpio_pinbyname(struct gpio_softc *sc, const char *name)
{
	struct gpio_name *nm;
	LIST_FOREACH(nm, &sc->sc_names, gp_next)
		if (strcmp(nm->gp_name, name) == 0)
			return nm->gp_pin;
	return -1;
}

int
gpio_resolve(struct gpio_softc *sc, const char *name, int pin)
{
	// A non-empty name wins and the number is then ignored, even if the name is unknown. With 16
	// pins, number 15 is accepted, while 16 and -1 both give -1.
	if (name[0] != '\0')
		return gpio_pinbyname(sc, name);
	return pin >= 0 && pin < sc->sc_npins ? pin : -1;
}

// Runs with sc_ioctl_busy set by gpioioctl and sc_mtx released. That flag is what keeps the name
// list and pin flags stable between the checks and the updates below.
int
gpio_ioctl_locked(struct gpio_softc *sc, u_long cmd, void *data, int flag, struct lwp *l)
{
	gpio_chipset_tag_t gc = sc->sc_gc;
	const bool priv = kauth_authorize_device(l->l_cred, KAUTH_DEVICE_GPIO_PINSET, nullptr,
	    nullptr, nullptr, nullptr) == 0;
	int pin;

	// Only the pin count can still be queried once the device is no longer active.
	if (cmd != GPIOINFO && !device_is_active(sc->sc_dev))
		return EBUSY;
	auto usable = [&](int p) { return (sc->sc_pins[p].pin_flags & GPIO_PIN_SET) || priv; };

	switch (cmd) {
	case GPIOINFO: {
		struct gpio_info *info = (struct gpio_info *)data;
		if (priv)
			info->gpio_npins = sc->sc_npins;
		else {
			// Unprivileged callers get a count of the pins open to them, not a bound on pin
			// numbers: if just pins 3 and 7 are set, the answer is 2.
			int n = 0;
			for (int p = 0; p < sc->sc_npins; p++)
				if (sc->sc_pins[p].pin_flags & GPIO_PIN_SET)
					n++;
			info->gpio_npins = n;
		}
		return 0;
	}
	case GPIOREAD: {
		struct gpio_req *req = (struct gpio_req *)data;
		// The buffer comes from the caller and may lack a terminator, which the strcmp in the name
		// lookup needs.
		req->gp_name[GPIOMAXNAME - 1] = '\0';
		if ((pin = gpio_resolve(sc, req->gp_name, req->gp_pin)) < 0)
			return EINVAL;
		if (!usable(pin))
			return EPERM;
		req->gp_value = gc->gp_pin_read(gc->gp_cookie, pin);
		return 0;
	}
	case GPIOWRITE:
	case GPIOTOGGLE: {
		struct gpio_req *req = (struct gpio_req *)data;
		if ((flag & FWRITE) == 0)
			return EBADF;
		req->gp_name[GPIOMAXNAME - 1] = '\0';
		if ((pin = gpio_resolve(sc, req->gp_name, req->gp_pin)) < 0)
			return EINVAL;
		// A pin claimed by a driver can't be changed from user space, even by a privileged caller;
		// GPIOREAD has no such restriction.
		if (sc->sc_pins[pin].pin_mapped)
			return EBUSY;
		if (!usable(pin))
			return EPERM;
		int value;
		if (cmd == GPIOWRITE) {
			value = req->gp_value;
			if (value != GPIO_PIN_LOW && value != GPIO_PIN_HIGH)
				return EINVAL;
		} else
			value = sc->sc_pins[pin].pin_state == 0 ? 1 : 0;
		gc->gp_pin_write(gc->gp_cookie, pin, value);
		// The caller gets the previous state, so this must precede the update of pin_state.
		// Toggling a pin recorded as 0 writes 1, returns 0 and records 1.
		req->gp_value = sc->sc_pins[pin].pin_state;
		sc->sc_pins[pin].pin_state = value;
		return 0;
	}
	case GPIOSET: {
		struct gpio_set *set = (struct gpio_set *)data;
		if (!priv)
			return EPERM;
		set->gp_name[GPIOMAXNAME - 1] = '\0';
		set->gp_name2[GPIOMAXNAME - 1] = '\0';
		if ((pin = gpio_resolve(sc, set->gp_name, set->gp_pin)) < 0)
			return EINVAL;
		struct gpio_pin *gp = &sc->sc_pins[pin];
		// Every requested flag must be among the capabilities: with caps 0x3, a request of 0x5
		// masks to 0x1, differs, and fails with ENODEV.
		if ((set->gp_flags & gp->pin_caps) != set->gp_flags)
			return ENODEV;
		set->gp_caps = gp->pin_caps;
		const int old = gp->pin_flags;
		const int flags = (set->gp_flags & gp->pin_caps) | GPIO_PIN_SET;
		gc->gp_pin_ctl(gc->gp_cookie, pin, flags);
		gp->pin_flags = flags;
		// gp_flags is both input and output: the request was consumed above, and the former flags
		// now go back to the caller.
		set->gp_flags = old;
		if (set->gp_name2[0] != '\0') {
			// Looks for the new name on other pins only, so giving a pin the name it already has
			// succeeds.
			struct gpio_name *nm;
			LIST_FOREACH(nm, &sc->sc_names, gp_next)
				if (nm->gp_pin != pin && strcmp(nm->gp_name, set->gp_name2) == 0)
					return EINVAL;
			// An entry that already exists for this pin is renamed in place, which keeps it to one
			// entry per pin; nm is null after the loop if there was none.
			LIST_FOREACH(nm, &sc->sc_names, gp_next)
				if (nm->gp_pin == pin)
					break;
			if (nm != nullptr)
				strlcpy(nm->gp_name, set->gp_name2, sizeof(nm->gp_name));
			else {
				nm = (struct gpio_name *)kmem_alloc(sizeof(*nm), KM_SLEEP);
				strlcpy(nm->gp_name, set->gp_name2, sizeof(nm->gp_name));
				nm->gp_pin = pin;
				LIST_INSERT_HEAD(&sc->sc_names, nm, gp_next);
			}
		}
		return 0;
	}
	case GPIOUNSET: {
		struct gpio_set *set = (struct gpio_set *)data;
		if (!priv)
			return EPERM;
		set->gp_name[GPIOMAXNAME - 1] = '\0';
		if ((pin = gpio_resolve(sc, set->gp_name, set->gp_pin)) < 0)
			return EINVAL;
		struct gpio_pin *gp = &sc->sc_pins[pin];
		if (gp->pin_mapped)
			return EBUSY;
		if ((gp->pin_flags & GPIO_PIN_SET) == 0)
			return EINVAL;
		struct gpio_name *nm;
		LIST_FOREACH(nm, &sc->sc_names, gp_next)
			if (nm->gp_pin == pin) {
				// The loop must stop after the free, since its next step would read the link
				// inside the released entry.
				LIST_REMOVE(nm, gp_next);
				kmem_free(nm, sizeof(*nm));
				break;
			}
		// Only the access mark is dropped. The other flags stay recorded and the controller is not
		// called, so the pin keeps its configuration.
		gp->pin_flags &= ~GPIO_PIN_SET;
		return 0;
	}
	case GPIOATTACH: {
		struct gpio_attach *attach = (struct gpio_attach *)data;
		if (!priv)
			return EPERM;
		if (!gpio_pin_can_map(sc, attach->ga_offset, attach->ga_mask))
			return EBUSY;
		mutex_enter(&sc->sc_mtx);
		while (sc->sc_attach_busy) {
			int error = cv_wait_sig(&sc->sc_attach, &sc->sc_mtx);
			if (error) {
				mutex_exit(&sc->sc_mtx);
				return error;
			}
		}
		sc->sc_attach_busy = true;
		mutex_exit(&sc->sc_mtx);

		// gpio_submatch compares this name with strcmp, and ga below points into the same buffer
		// instead of holding a copy.
		attach->ga_dvname[sizeof(attach->ga_dvname) - 1] = '\0';
		const int locs[3] = {attach->ga_offset, (int)attach->ga_mask, (int)attach->ga_flags};
		struct gpio_attach_args ga;
		ga.ga_gpio = sc;
		ga.ga_offset = attach->ga_offset;
		ga.ga_mask = attach->ga_mask;
		ga.ga_dvname = attach->ga_dvname;
		ga.ga_flags = attach->ga_flags;
		// Stands for both failures: no driver matched, or the matched one did not attach.
		int error = EINVAL;
		cfdata_t cf = config_search_loc(gpio_submatch, sc->sc_dev, "gpio", locs, &ga);
		if (cf != nullptr &&
		    config_attach_loc(sc->sc_dev, cf, locs, &ga, gpiobus_print) != nullptr)
			error = 0;

		// Success and failure both pass through here; returning earlier would leave sc_attach_busy
		// set and later attachments waiting.
		mutex_enter(&sc->sc_mtx);
		sc->sc_attach_busy = false;
		cv_signal(&sc->sc_attach);
		mutex_exit(&sc->sc_mtx);
		return error;
	}
	default:
		return ENOTTY;
	}
}

int
gpio_noread(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
gpio_nostop(struct tty *, int)
{
}

struct tty *
gpio_notty(dev_t)
{
	return nullptr;
}

int
gpio_poll(dev_t, int events, struct lwp *)
{
	// Reports whatever was asked for among the read and write events as ready at once, so the
	// caller is never put to sleep.
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

paddr_t
gpio_nommap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

// Always ready: there is nothing to wait for.
int
gpio_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

struct gpio_softc *
gpio_unit(dev_t dev)
{
	// The minor number is the unit. The result is null for a unit that doesn't exist, which the
	// entry points turn into ENXIO.
	return (struct gpio_softc *)device_lookup_private(&gpio_cd, (int)minor(dev));
}

} // namespace

int
gpiobus_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("gpiobus at %s", pnp);
	return UNCONF;
}

// Returns 1 if every pin selected by the mask exists and is unclaimed, else 0. It claims nothing,
// and an empty mask passes.
int
gpio_pin_can_map(void *gpio, int offset, uint32_t mask)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	if (offset < 0)
		return 0;
	for (int bit = 0; bit < 32; bit++) {
		if ((mask & (1u << bit)) == 0)
			continue;
		const int pin = offset + bit;
		if (pin >= sc->sc_npins || sc->sc_pins[pin].pin_mapped)
			return 0;
	}
	return 1;
}

// Claims the selected pins and records them densely: offset 8 with mask 0x5 gives pm_map {8, 10}
// and pm_size 2. Zero means success here, the reverse of gpio_pin_can_map. The caller supplies the
// map and hands it to gpio_pin_unmap to release the pins.
int
gpio_pin_map(void *gpio, int offset, uint32_t mask, struct gpio_pinmap *map)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	if (gpio_npins(mask) > sc->sc_npins)
		return 1;
	int npins = 0;
	for (int bit = 0; bit < 32; bit++) {
		if ((mask & (1u << bit)) == 0)
			continue;
		const int pin = offset + bit;
		if (pin < 0 || pin >= sc->sc_npins || sc->sc_pins[pin].pin_mapped)
			return 1;
		sc->sc_pins[pin].pin_mapped = 1;
		map->pm_map[npins++] = pin;
	}
	map->pm_size = npins;
	return 0;
}

void
gpio_pin_unmap(void *gpio, struct gpio_pinmap *map)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	for (int i = 0; i < map->pm_size; i++)
		sc->sc_pins[map->pm_map[i]].pin_mapped = 0;
}

int
gpio_pin_read(void *gpio, struct gpio_pinmap *map, int pin)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	// Here and in the next three functions, pin is an index into the map, from 0 to pm_size - 1,
	// and not a controller pin number.
	return sc->sc_gc->gp_pin_read(sc->sc_gc->gp_cookie, map->pm_map[pin]);
}

void
gpio_pin_write(void *gpio, struct gpio_pinmap *map, int pin, int value)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	sc->sc_gc->gp_pin_write(sc->sc_gc->gp_cookie, map->pm_map[pin], value);
	// Keeps the recorded level in step with the hardware, as both resume and GPIOTOGGLE work from
	// it.
	sc->sc_pins[map->pm_map[pin]].pin_state = value;
}

void
gpio_pin_ctl(void *gpio, struct gpio_pinmap *map, int pin, int flags)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	sc->sc_gc->gp_pin_ctl(sc->sc_gc->gp_cookie, map->pm_map[pin], flags);
}

int
gpio_pin_caps(void *gpio, struct gpio_pinmap *map, int pin)
{
	struct gpio_softc *sc = (struct gpio_softc *)gpio;
	return sc->sc_pins[map->pm_map[pin]].pin_caps;
}

int
gpio_npins(uint32_t mask)
{
	int n = 0;
	// Each step clears the lowest set bit, so the loop runs once per selected pin: 0xb becomes
	// 0xa, 0x8, then 0, giving 3.
	for (; mask != 0; mask &= mask - 1)
		n++;
	return n;
}

int
gpio_modcmd(int cmd, void *)
{
	// Initialise and finalise.
	return cmd == 0 || cmd == 1 ? 0 : ENOTTY;
}

int
gpioopen(dev_t dev, int, int, struct lwp *)
{
	struct gpio_softc *sc = gpio_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	// The controller's open hook is optional; when present, its result decides whether the open
	// succeeds.
	if (sc->sc_gc->gp_gc_open != nullptr)
		return sc->sc_gc->gp_gc_open(sc->sc_gc->gp_cookie, sc->sc_dev);
	return 0;
}

int
gpioclose(dev_t dev, int, int, struct lwp *)
{
	struct gpio_softc *sc = gpio_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_gc->gp_gc_close != nullptr)
		sc->sc_gc->gp_gc_close(sc->sc_gc->gp_cookie, sc->sc_dev);
	return 0;
}

int
gpioioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct gpio_softc *sc = gpio_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	mutex_enter(&sc->sc_mtx);
	// Rechecked after each wakeup, since another thread may have taken the flag first. An
	// interrupted wait returns its error without having set the flag.
	while (sc->sc_ioctl_busy) {
		int error = cv_wait_sig(&sc->sc_ioctl, &sc->sc_mtx);
		if (error) {
			mutex_exit(&sc->sc_mtx);
			return error;
		}
	}
	sc->sc_ioctl_busy = true;
	mutex_exit(&sc->sc_mtx);

	int error = gpio_ioctl_locked(sc, cmd, data, flag, l);

	mutex_enter(&sc->sc_mtx);
	sc->sc_ioctl_busy = false;
	// One waiter is enough to wake, because only one command can proceed; it signals the next when
	// it finishes.
	cv_signal(&sc->sc_ioctl);
	mutex_exit(&sc->sc_mtx);
	return error;
}

// D_MPSAFE means these entry points run without the kernel lock, so ioctl serialisation rests on
// sc_ioctl_busy alone.
const struct cdevsw gpio_cdevsw = {
	gpioopen, gpioclose, gpio_noread, gpio_noread, gpioioctl, gpio_nostop, gpio_notty,
	gpio_poll, gpio_nommap, gpio_kqfilter, D_MPSAFE,
};
DEVSW_RECORD(gpio, nullptr, &gpio_cdevsw);

struct cfattach gpio_ca = {
	"gpio", {nullptr, nullptr}, sizeof(struct gpio_softc), DEV_PRIV_SEPARATE,
	gpio_match, gpio_attach, gpio_detach, nullptr, gpio_rescan, gpio_childdetached,
};
