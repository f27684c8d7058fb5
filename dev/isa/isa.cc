// The ISA bus: devices configured from the table's locators (a wildcard
// entry is probed again after each success), directly configured devices
// where firmware lists them, and the printing of what a device claimed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/isa/isavar.h"

namespace {

int isa_slotcount;

// Wildcards for every resource, in the order of the ISACF_ indices: -1 matches any address or
// line, and sizes use 0 for unspecified.
const int isa_default_locators[ISACF_NLOCS] = {-1, 0, -1, 0, -1, -1, -1};

int
isasubmatch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;
	// An entry with fixed locators must agree with what firmware reported before its driver is
	// asked: one naming port 0x3f8 never sees a device at 0x2f8.
	if (!checkattachargs(ia, cf->cf_loc))
		return 0;
	return config_match(parent, cf, aux);
}

void
isa_args_from(struct isa_attach_args *ia, const struct isa_softc *sc)
{
	// Clearing gives zero resource counts and null names. The null ia_pnpname is how a driver such
	// as com_isa recognises a search from the table.
	memset(ia, 0, sizeof(*ia));
	ia->ia_iot = sc->sc_iot;
	ia->ia_memt = sc->sc_memt;
	ia->ia_dmat = sc->sc_dmat;
	ia->ia_ic = sc->sc_ic;
}

void
isa_attach_knowndevs(struct isa_softc *sc)
{
	struct isa_knowndev *ik;
	TAILQ_FOREACH(ik, &sc->sc_knowndevs, ik_list) {
		// A device that already has a driver is skipped, so a repeated pass would offer just the
		// unclaimed ones.
		if (ik->ik_claimer != nullptr)
			continue;
		struct isa_attach_args ia;
		isa_args_from(&ia, sc);
		ia.ia_pnpname = ik->ik_pnpname;
		ia.ia_pnpcompatnames = ik->ik_pnpcompatnames;
		// The argument arrays have fixed sizes while firmware may list more, so each count is
		// clamped before its copy; resources beyond the limit are not passed on.
		ia.ia_nio = MIN(ik->ik_nio, ISA_NIO);
		memcpy(ia.ia_io, ik->ik_io, sizeof(ia.ia_io[0]) * (size_t)ia.ia_nio);
		ia.ia_niomem = MIN(ik->ik_niomem, ISA_NIOMEM);
		memcpy(ia.ia_iomem, ik->ik_iomem, sizeof(ia.ia_iomem[0]) * (size_t)ia.ia_niomem);
		ia.ia_nirq = MIN(ik->ik_nirq, ISA_NIRQ);
		memcpy(ia.ia_irq, ik->ik_irq, sizeof(ia.ia_irq[0]) * (size_t)ia.ia_nirq);
		ia.ia_ndrq = MIN(ik->ik_ndrq, ISA_NDRQ);
		memcpy(ia.ia_drq, ik->ik_drq, sizeof(ia.ia_drq[0]) * (size_t)ia.ia_ndrq);
		// A null result leaves the device unclaimed. isachilddetached sets the field back to null
		// when the child goes away.
		ik->ik_claimer = config_found_sm_loc(sc->sc_dev, "isa", nullptr, &ia, isaprint,
		    isasubmatch);
	}
}

void
isa_free_knowndevs(struct isa_softc *sc)
{
	while (!TAILQ_EMPTY(&sc->sc_knowndevs)) {
		struct isa_knowndev *ik = TAILQ_FIRST(&sc->sc_knowndevs);
		// Unlinked before its memory is freed, because the list links live inside the entry.
		TAILQ_REMOVE(&sc->sc_knowndevs, ik, ik_list);
		free(ik->ik_pnpcompatnames, M_DEVBUF);
		free(ik->ik_io, M_DEVBUF);
		free(ik->ik_iomem, M_DEVBUF);
		free(ik->ik_irq, M_DEVBUF);
		free(ik->ik_drq, M_DEVBUF);
		free(ik, M_DEVBUF);
	}
}

// Called once per table entry on this bus. It does the attaching itself and returns 0, so the
// search goes on to the next entry instead of choosing a best match.
int
isasearch(device_t parent, cfdata_t cf, const int *slocs, void *)
{
	struct isa_softc *sc = (struct isa_softc *)device_private(parent);
	do {
		// Rebuilt on each pass because a successful probe rewrites the arguments with what it
		// claimed.
		struct isa_attach_args ia;
		isa_args_from(&ia, sc);
		const int *l = cf->cf_loc;
		ia.ia_io[0].ir_addr = l[ISACF_PORT];
		ia.ia_io[0].ir_size = l[ISACF_SIZE];
		ia.ia_nio = 1;
		ia.ia_iomem[0].ir_addr = l[ISACF_IOMEM];
		ia.ia_iomem[0].ir_size = l[ISACF_IOSIZ];
		ia.ia_niomem = 1;
		// IRQ 2 is wired to 9 on the AT's bus.
		ia.ia_irq[0].ir_irq = l[ISACF_IRQ] == 2 ? 9 : l[ISACF_IRQ];
		ia.ia_nirq = 1;
		ia.ia_drq[0].ir_drq = l[ISACF_DRQ];
		ia.ia_drq[1].ir_drq = l[ISACF_DRQ2];
		ia.ia_ndrq = 2;
		// Locators given to a rescan narrow the search here; the defaults let everything through.
		// A failed match is also what ends the loop for a wildcard entry.
		if (!checkattachargs(&ia, slocs) || config_match(parent, cf, &ia) <= 0)
			break;
		// Records what the driver claimed rather than what the table asked for. The serial port's
		// probe leaves one port range and no DMA, so its DRQ locators become -1 even if the table
		// named a channel.
		int locs[ISACF_NLOCS];
		locs[ISACF_PORT] = ia.ia_nio > 0 ? ia.ia_io[0].ir_addr : -1;
		locs[ISACF_SIZE] = ia.ia_nio > 0 ? ia.ia_io[0].ir_size : 0;
		locs[ISACF_IOMEM] = ia.ia_niomem > 0 ? ia.ia_iomem[0].ir_addr : -1;
		locs[ISACF_IOSIZ] = ia.ia_niomem > 0 ? ia.ia_iomem[0].ir_size : 0;
		locs[ISACF_IRQ] = ia.ia_nirq > 0 ? ia.ia_irq[0].ir_irq : -1;
		locs[ISACF_DRQ] = ia.ia_ndrq > 0 ? ia.ia_drq[0].ir_drq : -1;
		locs[ISACF_DRQ2] = ia.ia_ndrq > 1 ? ia.ia_drq[1].ir_drq : -1;
		config_attach_loc(parent, cf, locs, &ia, isaprint);
	} while (cf->cf_fstate == FSTATE_STARRED);
	return 0;
}

int
isamatch(device_t, cfdata_t, void *)
{
	return 1;
}

void
isaattach(device_t parent, device_t self, void *aux)
{
	struct isa_softc *sc = (struct isa_softc *)device_private(self);
	struct isabus_attach_args *iba = (struct isabus_attach_args *)aux;

	sc->sc_dev = self;
	// The list and the flag are set before the platform hook runs, since resetting them afterwards
	// would discard anything it had stored there.
	TAILQ_INIT(&sc->sc_knowndevs);
	sc->sc_dynamicdevs = 0;
	isa_attach_hook(parent, self, iba);
	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_iot = iba->iba_iot;
	sc->sc_memt = iba->iba_memt;
	sc->sc_dmat = iba->iba_dmat;
	sc->sc_ic = iba->iba_ic;
	// Firmware's devices go first, so they hold their resources before the search starts probing
	// addresses from the table. This needs the bus tags copied just above.
	isa_attach_knowndevs(sc);
	// Unless devices can come and go, the list has served its purpose once the pass is over.
	if (!sc->sc_dynamicdevs)
		isa_free_knowndevs(sc);
	(void)isarescan(self, "isa", isa_default_locators);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
isadetach(device_t self, int flags)
{
	struct isa_softc *sc = (struct isa_softc *)device_private(self);
	// Children go first and may refuse, in which case the bus stays whole. The list is freed
	// afterwards because isachilddetached walks it as they leave.
	const int rc = config_detach_children(self, flags);
	if (rc != 0)
		return rc;
	pmf_device_deregister(self);
	isa_free_knowndevs(sc);
	isa_detach_hook(sc->sc_ic, self);
	return 0;
}

void
isachilddetached(device_t self, device_t child)
{
	struct isa_softc *sc = (struct isa_softc *)device_private(self);
	struct isa_knowndev *ik;
	TAILQ_FOREACH(ik, &sc->sc_knowndevs, ik_list)
		if (ik->ik_claimer == child)
			ik->ik_claimer = nullptr;
}

} // namespace

int
isarescan(device_t self, const char *ifattr, const int *locators)
{
	bool nolegacy = false;
	// This also stops the search made from isaattach, but not the firmware-listed devices, which
	// are attached before it.
	if (prop_dictionary_get_bool(device_properties(self), "no-legacy-devices", &nolegacy) &&
	    nolegacy) {
		aprint_debug("platform reports no legacy devices\n");
		return 0;
	}
	int locs[ISACF_NLOCS];
	// Works on a copy, as the caller's array is const. An unspecified size may arrive as -1 and is
	// changed to 0, the form the default locators use.
	memcpy(locs, locators, sizeof(locs));
	if (locs[ISACF_SIZE] == -1)
		locs[ISACF_SIZE] = 0;
	if (locs[ISACF_IOSIZ] == -1)
		locs[ISACF_IOSIZ] = 0;
	config_search_loc(isasearch, self, ifattr, locs, nullptr);
	return 0;
}

// True if every locator that is not -1 equals the device's first resource of that kind, or the
// second for DRQ2. A fixed locator for a resource the device lacks is a mismatch. Sizes are not
// compared.
bool
checkattachargs(const struct isa_attach_args *ia, const int *loc)
{
	if (ia->ia_nio > 0) {
		if (loc[ISACF_PORT] != -1 && loc[ISACF_PORT] != ia->ia_io[0].ir_addr)
			return false;
	} else if (loc[ISACF_PORT] != -1) {
		return false;
	}
	if (ia->ia_niomem > 0) {
		if (loc[ISACF_IOMEM] != -1 && loc[ISACF_IOMEM] != ia->ia_iomem[0].ir_addr)
			return false;
	} else if (loc[ISACF_IOMEM] != -1) {
		return false;
	}
	if (ia->ia_nirq > 0) {
		if (loc[ISACF_IRQ] != -1 && loc[ISACF_IRQ] != ia->ia_irq[0].ir_irq)
			return false;
	} else if (loc[ISACF_IRQ] != -1) {
		return false;
	}
	if (ia->ia_ndrq > 0) {
		if (loc[ISACF_DRQ] != -1 && loc[ISACF_DRQ] != ia->ia_drq[0].ir_drq)
			return false;
		if (ia->ia_ndrq > 1) {
			if (loc[ISACF_DRQ2] != -1 && loc[ISACF_DRQ2] != ia->ia_drq[1].ir_drq)
				return false;
		} else if (loc[ISACF_DRQ2] != -1) {
			return false;
		}
	} else if (loc[ISACF_DRQ] != -1 || loc[ISACF_DRQ2] != -1) {
		return false;
	}
	return true;
}

int
isabusprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("isa at %s", pnp);
	return UNCONF;
}

int
isaprint(void *aux, const char *pnp)
{
	struct isa_attach_args *ia = (struct isa_attach_args *)aux;
	if (pnp != nullptr) {
		aprint_normal("%s", ia->ia_pnpname != nullptr ? ia->ia_pnpname : "");
		if (ia->ia_pnpcompatnames != nullptr && *ia->ia_pnpcompatnames != '\0') {
			aprint_normal(" (");
			const char *sep = "";
			// The compatible names are stored end to end, each with its own terminator, and an
			// empty string closes the list; strlen(s) + 1 steps to the next name.
			for (const char *s = ia->ia_pnpcompatnames; *s != '\0'; s += strlen(s) + 1) {
				aprint_normal("%s%s", sep, s);
				sep = " ";
			}
			aprint_normal(")");
		}
		aprint_normal(" at %s", pnp);
	}
	if (ia->ia_nio > 0) {
		aprint_normal(" port ");
		const char *sep = "";
		for (int i = 0; i < ia->ia_nio; i++) {
			// A zero size marks an unspecified range, which is left out. The separator changes
			// after the first range printed, so a skipped one leaves no stray comma.
			if (ia->ia_io[i].ir_size == 0)
				continue;
			aprint_normal("%s0x%x", sep, ia->ia_io[i].ir_addr);
			// The end is inclusive: 8 ports at 0x3f8 print as 0x3f8-0x3ff, and a single port
			// prints without a range.
			if (ia->ia_io[i].ir_size > 1)
				aprint_normal("-0x%x", ia->ia_io[i].ir_addr + ia->ia_io[i].ir_size - 1);
			sep = ",";
		}
	}
	if (ia->ia_niomem > 0) {
		aprint_normal(" iomem ");
		const char *sep = "";
		for (int i = 0; i < ia->ia_niomem; i++) {
			if (ia->ia_iomem[i].ir_size == 0)
				continue;
			aprint_normal("%s0x%x", sep, ia->ia_iomem[i].ir_addr);
			if (ia->ia_iomem[i].ir_size > 1)
				aprint_normal("-0x%x",
				    ia->ia_iomem[i].ir_addr + ia->ia_iomem[i].ir_size - 1);
			sep = ",";
		}
	}
	if (ia->ia_nirq > 0) {
		aprint_normal(" irq ");
		const char *sep = "";
		for (int i = 0; i < ia->ia_nirq; i++) {
			if (ia->ia_irq[i].ir_irq == ISA_UNKNOWN_IRQ)
				continue;
			aprint_normal("%s%d", sep, ia->ia_irq[i].ir_irq);
			sep = ",";
		}
	}
	if (ia->ia_ndrq > 0) {
		aprint_normal(" drq ");
		const char *sep = "";
		for (int i = 0; i < ia->ia_ndrq; i++) {
			if (ia->ia_drq[i].ir_drq == ISA_UNKNOWN_DRQ)
				continue;
			aprint_normal("%s%d", sep, ia->ia_drq[i].ir_drq);
			sep = ",";
		}
	}
	// Makes autoconfiguration add its "not configured" message when no driver took the device.
	return UNCONF;
}

int
isa_get_slotcount(void)
{
	return isa_slotcount;
}

void
isa_set_slotcount(int n)
{
	isa_slotcount = n;
}

// The entries are positional. isarescan lets the bus be searched again after boot, and
// isachilddetached keeps the claimers current; the null between them and isadetach means there is
// no activate hook.
struct cfattach isa_ca = {
	"isa", {nullptr, nullptr}, sizeof(struct isa_softc), DEV_PRIV_SEPARATE, isamatch, isaattach,
	isadetach, nullptr, isarescan, isachilddetached,
};
