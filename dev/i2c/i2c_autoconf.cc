// The I2C devices as autoconfiguration finds them: the iic bus under a
// controller, and the clock chip on the bus.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/reboot.h"
#include "sys/kmem.h"
#include "common/lib/libprop/proplib.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/iicvar.h"
#include "dev/ic/pcf8563var.h"

// Attaches a bus and then its children in one of two ways. If the controller's properties hold a
// child list, that list alone decides which devices are attached; otherwise the kernel
// configuration is searched for entries with a fixed address. Both ways record the child in
// sc_devices by address, which keeps two drivers off one address. The clock chip's match accepts
// either kind of child, by name when one is given and by address when not.
extern struct cfdriver iic_cd;

namespace {

// Indices into cf_loc, and also the order of the locs array built for described children.
enum : int { IICCF_ADDR = 0, IICCF_SIZE = 1 };

// The bus code works on the embedded iic_softc alone; this wrapper adds the autoconfiguration
// handle.
struct iic_autoconf_softc {
	struct iic_softc sc_iic;
	device_t	 sc_dev;
};

int
iic_print(void *aux, const char *pnp)
{
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;
	if (ia->ia_addr != -1)
		aprint_normal(" addr 0x%x", ia->ia_addr);
	return UNCONF;
}

int
iic_print_direct(void *aux, const char *pnp)
{
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;
	// A non-null pnp means no driver took the device, so the line has to name the device and its
	// bus itself. Otherwise the driver's own line is merely completed with the address.
	if (pnp != nullptr)
		aprint_normal("%s at %s addr 0x%02x", ia->ia_name, pnp, ia->ia_addr);
	else
		aprint_normal(" addr 0x%02x", ia->ia_addr);
	return UNCONF;
}

// Each described child of the parent's "i2c-child-devices" property.
void
iic_attach_direct(device_t self, struct iic_softc *sc, prop_array_t children)
{
	const unsigned int n = prop_array_count(children);
	for (unsigned int i = 0; i < n; i++) {
		prop_dictionary_t dev = (prop_dictionary_t)prop_array_get(children, i);
		const char *name;
		// Size and cookie are optional and keep these defaults when absent. An entry without a
		// name or an address is skipped.
		uint32_t addr, size = (uint32_t)-1;
		uint64_t cookie = 0;
		if (dev == nullptr || !prop_dictionary_get_cstring_nocopy(dev, "name", &name) ||
		    !prop_dictionary_get_uint32(dev, "addr", &addr))
			continue;
		(void)prop_dictionary_get_uint64(dev, "cookie", &cookie);
		(void)prop_dictionary_get_uint32(dev, "size", &size);

		struct iic_compat compat;
		prop_data_t cdata = (prop_data_t)prop_dictionary_get(dev, "compatible");
		iic_compat_split(cdata != nullptr ? prop_data_data_nocopy(cdata) : nullptr,
		    cdata != nullptr ? prop_data_size(cdata) : 0, &compat);

		// The range is checked before addr is used as an index.
		if (addr > I2C_MAX_ADDR) {
			// When two entries share an address the first to attach wins. If no driver took the
			// first, its slot is still null and the second gets a try.
			aprint_error_dev(self, "WARNING: ignoring bad device address @ 0x%02x\n", addr);
		} else if (sc->sc_devices[addr] == nullptr) {
			struct i2c_attach_args ia = {};
			ia.ia_tag = sc->sc_tag;
			ia.ia_addr = (int)addr;
			ia.ia_size = (int)size;
			ia.ia_type = sc->sc_type;
			ia.ia_name = name;
			ia.ia_cookie = cookie;
			ia.ia_ncompat = compat.ic_count;
			// These names live in compat, which is freed at the end of this pass, and ia is on the
			// stack. A child that needs the names later must copy them during attach.
			ia.ia_compat = compat.ic_names;
			const int locs[2] = {(int)addr, (int)size};
			sc->sc_devices[addr] = config_found_sm_loc(self, "iic", locs, &ia,
			    iic_print_direct, nullptr);
		}
		// Reached for bad and occupied addresses too, since the split happens before those checks.
		iic_compat_free(&compat);
	}
}

int
iic_search(device_t parent, cfdata_t cf, const int *ldesc, void *aux)
{
	struct iic_autoconf_softc *sc = (struct iic_autoconf_softc *)device_private(parent);
	struct i2c_attach_args ia = {};
	ia.ia_tag = sc->sc_iic.sc_tag;
	ia.ia_addr = cf->cf_loc[IICCF_ADDR];
	ia.ia_size = cf->cf_loc[IICCF_SIZE];
	ia.ia_type = sc->sc_iic.sc_type;
	// A null name tells a child's match function that it must judge by address.
	ia.ia_name = nullptr;
	// A configuration entry with no address, shown as -1, is passed over, as is one whose address
	// already has a device.
	if (ia.ia_addr < 0 || ia.ia_addr > I2C_MAX_ADDR ||
	    sc->sc_iic.sc_devices[ia.ia_addr] != nullptr)
		return 0;
	if (config_match(parent, cf, &ia) > 0)
		sc->sc_iic.sc_devices[ia.ia_addr] = config_attach(parent, cf, &ia, iic_print);
	// Attaching is done as a side effect above. Returning 0 keeps the search from choosing a
	// winner, so it goes on through the remaining entries and several children can attach.
	return 0;
}

int
iic_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
iic_attach(device_t parent, device_t self, void *aux)
{
	struct iic_autoconf_softc *sc = (struct iic_autoconf_softc *)device_private(self);
	struct i2cbus_attach_args *iba = (struct i2cbus_attach_args *)aux;
	i2c_tag_t ic = iba->iba_tag;

	aprint_naive(": I2C bus\n");
	aprint_normal(": I2C bus\n");
	sc->sc_dev = self;
	// Must come before the thread is created, because the thread walks the handler lists
	// initialized there.
	iic_attach_common(&sc->sc_iic, device_unit(self), ic, 0, device_xname(self));
	// Failure is just logged: the bus and its children still attach, but handlers on the thread's
	// list won't run.
	if (kthread_create(PRI_NONE, KTHREAD_MUSTJOIN | KTHREAD_MPSAFE, nullptr,
	    iic_smbus_intr_thread, ic, &ic->ic_intr_thread, "%s", device_xname(self)) != 0)
		aprint_error_dev(self, "unable to create intr thread\n");
	// The list is read from the controller's properties, not the bus's own. Even an empty list
	// suppresses the search.
	prop_array_t children = (prop_array_t)prop_dictionary_get(
	    device_properties(parent), "i2c-child-devices");
	if (children != nullptr)
		iic_attach_direct(self, &sc->sc_iic, children);
	else
		(void)config_search_ia(iic_search, self, "iic", nullptr);
}

struct pcf8563rtc_autoconf_softc {
	struct pcf8563rtc_softc sc_rtc;
};

int
pcf8563rtc_match(device_t parent, cfdata_t cf, void *aux)
{
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;
	// A given name is decisive: another name at 0x51 is refused, and this name at a different
	// address is accepted. Without a name the match rests on address 0x51.
	if (ia->ia_name != nullptr)
		return strcmp(ia->ia_name, "pcf8563rtc") == 0 ? 1 : 0;
	return ia->ia_addr == 0x51 ? 1 : 0;
}

void
pcf8563rtc_attach(device_t parent, device_t self, void *aux)
{
	struct pcf8563rtc_autoconf_softc *sc =
	    (struct pcf8563rtc_autoconf_softc *)device_private(self);
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;
	sc->sc_rtc.sc_dev = self;
	// The last argument is true when the kernel was booted with the quiet flag.
	pcf8563rtc_attach_common(&sc->sc_rtc, device_xname(self), ia->ia_tag, ia->ia_addr,
	    (boothowto & AB_QUIET) != 0);
}

} // namespace

// The softc size given here is what autoconfiguration allocates for device_private, so it must be
// that of the wrapper structure.
struct cfattach iic_ca = {
	"iic", {nullptr, nullptr}, sizeof(struct iic_autoconf_softc), DEV_PRIV_SEPARATE,
	iic_match, iic_attach, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach pcf8563rtc_ca = {
	"pcf8563rtc", {nullptr, nullptr}, sizeof(struct pcf8563rtc_autoconf_softc), DEV_PRIV_SEPARATE,
	pcf8563rtc_match, pcf8563rtc_attach, nullptr, nullptr, nullptr, nullptr,
};
