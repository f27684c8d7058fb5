// The PC Card bus of one socket: the card's life (insertion, CIS, the
// drivers of its functions, removal), the configuration of a function
// (entry, windows, configuration registers, interrupt) and the count of
// the socket's users. All hardware work goes through the socket's
// operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "sys/pmf.h"
#include "dev/pcmcia/pcmciavar.h"

// Manages the functions of a card in one socket and hands the hardware work to the operations
// table pct. Inserting a card reads its CIS into a list of functions, and pcmcia_rescan offers
// each usable one to the drivers; removal detaches them and frees the list. A driver picks a
// configuration entry and maps its windows, establishes its interrupt, then enables the function,
// and goes back in the opposite order. Socket power follows sc_enabled_count, shared by card
// attachment and the enabled functions. PFF_ENABLED and PFF_DETACHED in each function decide
// whether its configuration registers are mapped and may be written.
int pcmcia_verbose = 1;
// When nonzero, each function enable that does real work prints the configuration registers of the
// card's functions.
int pcmcia_debug = 0;

namespace {

int
pcmcia_match(device_t, cfdata_t cf, void *aux)
{
	struct pcmciabus_attach_args *paa = (struct pcmciabus_attach_args *)aux;
	return strcmp(paa->paa_busname, cf->cf_name) == 0;
}

void
pcmcia_attach(device_t, device_t self, void *aux)
{
	struct pcmciabus_attach_args *paa = (struct pcmciabus_attach_args *)aux;
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(self);

	aprint_naive("\n");
	aprint_normal("\n");
	sc->dev = self;
	sc->pct = paa->pct;
	sc->pch = paa->pch;
	SIMPLEQ_INIT(&sc->card.pf_head);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// The power handler is removed only after all children have gone, so a refusal leaves the bus
// registered.
int
pcmcia_detach(device_t self, int flags)
{
	const int rv = config_detach_children(self, flags);
	if (rv != 0)
		return rv;
	pmf_device_deregister(self);
	return 0;
}

int
pcmcia_submatch_print(void *aux, const char *pnp)
{
	return pcmcia_print(aux, pnp);
}

// Offers to the drivers each function that has configuration entries and no child yet, so it can
// be called again later without attaching anything twice. Finding no driver is no error: the child
// stays null and 0 is returned.
int
pcmcia_rescan(device_t self, const char *ifattr, const int *locators)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(self);

	if (sc->card.error || SIMPLEQ_EMPTY(&sc->card.pf_head))
		return EIO;
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list) {
		if (SIMPLEQ_EMPTY(&pf->cfe_head))
			continue;
		// A locator of -1 stands for any function; another value limits the scan to that function
		// number.
		if (locators[PCMCIACF_FUNCTION] != -1 &&
		    locators[PCMCIACF_FUNCTION] != pf->number)
			continue;
		if (pf->child != nullptr)
			continue;
		struct pcmcia_attach_args paa;
		paa.manufacturer = sc->card.manufacturer;
		paa.product = sc->card.product;
		paa.card = &sc->card;
		paa.pf = pf;
		// The function number is stored as the child's locator, which pcmcia_childdetached checks
		// when the child leaves.
		int locs[1] = {pf->number};
		pf->child = config_found_sm_loc(self, ifattr, locs, &paa, pcmcia_submatch_print,
		    config_stdsubmatch);
	}
	return 0;
}

// Clears the link to a departed child. Without this, pcmcia_rescan would skip the function and
// pcmcia_card_detach would keep the card's records for a driver that no longer exists.
void
pcmcia_childdetached(device_t self, device_t child)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(self);
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list) {
		if (SIMPLEQ_EMPTY(&pf->cfe_head))
			continue;
		if (pf->child == child) {
			KASSERT(device_locator(child, PCMCIACF_FUNCTION) == pf->number);
			pf->child = nullptr;
			return;
		}
	}
	aprint_error_dev(self, "pcmcia_childdetached: %s not found\n", device_xname(child));
}

// Whether another enabled function's CCR window covers pf's registers.
struct pcmcia_function *
ccr_sharer(struct pcmcia_function *pf)
{
	struct pcmcia_function *tmp;
	SIMPLEQ_FOREACH(tmp, &pf->sc->card.pf_head, pf_list) {
		if (tmp == pf || !(tmp->pf_flags & PFF_ENABLED))
			continue;
		// Going back by the offset gives the card address where the window begins. With ccr_base
		// 0x420, offset 0x20 and realsize 0x1000, it covers 0x400 up to 0x1400, and pf's whole
		// register block must lie inside.
		const uint32_t lo = tmp->ccr_base - tmp->pf_ccr_offset;
		const uint32_t hi = lo + tmp->pf_pcmh.realsize;
		if (pf->ccr_base >= lo && pf->ccr_base + PCMCIA_CCR_SIZE <= hi)
			return tmp;
	}
	return nullptr;
}

// True when the list holds at least two functions, whether or not they have entries or drivers.
bool
multifunction(struct pcmcia_function *pf)
{
	struct pcmcia_function *first = SIMPLEQ_FIRST(&pf->sc->card.pf_head);
	return first != nullptr && SIMPLEQ_NEXT(first, pf_list) != nullptr;
}

} // namespace

int
pcmcia_print(void *aux, const char *pnp)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct pcmcia_card *card = pa->card;
	char devinfo[256];
	size_t n = 0;

	// Appends at most 255 characters in total and silently drops the rest, which leaves room for
	// the terminating null.
	auto put = [&](const char *s) {
		while (*s != '\0' && n < sizeof(devinfo) - 1)
			devinfo[n++] = *s++;
	};
	put("<");
	// Stops at the first missing string, so a later one is not shown after a gap.
	for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++) {
		if (i)
			put(", ");
		put(card->cis1_info[i]);
	}
	put(">");
	devinfo[n] = '\0';
	if (pnp)
		aprint_normal("%s", pnp);
	aprint_normal(" function %d: %s\n", pa->pf->number, devinfo);
	if (pnp)
		aprint_normal(" (manufacturer 0x%04x, product 0x%04x)", (unsigned)card->manufacturer,
		    (unsigned)card->product);
	return UNCONF;
}

// Reads a new card and attaches its drivers. The socket is held powered from before the CIS is
// read until the scan is done, and the error exit gives that hold back too.
int
pcmcia_card_attach(device_t dev)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);

	// A card read before and never detached leaves its records here;
	// those a driver that would not detach still points at stay.
	bool held = false;
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list)
		held = held || pf->child != nullptr;
	if (!held)
		pcmcia_free_pf(&sc->card.pf_head);
	// This also matters when a driver held on: the old records leave the list without being freed,
	// so the driver's pointers stay valid while the new CIS fills an empty list.
	SIMPLEQ_INIT(&sc->card.pf_head);
	pcmcia_socket_enable(dev);
	pcmcia_read_cis(sc);
	pcmcia_check_cis_quirks(sc);
	if (sc->card.error || SIMPLEQ_EMPTY(&sc->card.pf_head)) {
		printf("%s: card appears to have bogus CIS\n", device_xname(dev));
		pcmcia_socket_disable(dev);
		return EIO;
	}
	if (pcmcia_verbose)
		pcmcia_print_cis(sc);

	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list) {
		// Functions without configuration entries are never offered to a driver, so the loops over
		// the list pass them by.
		if (SIMPLEQ_EMPTY(&pf->cfe_head))
			continue;
		if (pf->child != nullptr) {
			printf("%s: %s still attached to function %d!\n", device_xname(dev),
			    device_xname(pf->child), pf->number);
			panic("pcmcia_card_attach");
		}
		// The back pointer must be set before the scan, because an attaching driver calls in with
		// pf alone and the socket's operations are reached through pf->sc.
		pf->sc = sc;
		pf->child = nullptr;
		pf->cfe = nullptr;
		pf->pf_ih = nullptr;
	}
	static const int wildcard[1] = {-1};
	const int error = pcmcia_rescan(dev, "pcmcia", wildcard);
	// Drops only this routine's hold: the socket stays powered if a driver left its function
	// enabled.
	pcmcia_socket_disable(dev);
	return error;
}

void
pcmcia_card_detach(device_t dev, int flags)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	struct pcmcia_function *pf;

	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list) {
		// Set before the driver is detached, so that when it disables its function,
		// pcmcia_function_disable leaves the option register alone.
		pf->pf_flags |= PFF_DETACHED;
		if (SIMPLEQ_EMPTY(&pf->cfe_head) || pf->child == nullptr)
			continue;
		// A copy is kept because pcmcia_childdetached clears pf->child in the course of a
		// successful detach.
		device_t child = pf->child;
		const int error = config_detach(child, flags);
		if (error != 0)
			printf("%s: error %d detaching %s (function %d)\n", device_xname(dev),
			    error, device_xname(child), pf->number);
	}
	if (sc->sc_enabled_count != 0) {
		printf("pcmcia_card_detach: enabled_count should be 0 here??\n");
		sc->pct->socket_disable(sc->pch);
		sc->sc_enabled_count = 0;
	}
	// The card is gone: so are its records, unless a driver kept one.
	bool held = false;
	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list)
		held = held || pf->child != nullptr;
	if (!held)
		pcmcia_free_pf(&sc->card.pf_head);
}

// Tells the attached drivers to stop, but detaches none and frees nothing; that is left to
// pcmcia_card_detach.
void
pcmcia_card_deactivate(device_t dev)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &sc->card.pf_head, pf_list)
		if (!SIMPLEQ_EMPTY(&pf->cfe_head) && pf->child != nullptr)
			config_deactivate(pf->child);
}

// Walks a driver's table of larger entries, each starting with a pcmcia_product, and returns the
// first match or null. An entry matches by manufacturer and product numbers together or by its CIS
// strings.
const void *
pcmcia_product_lookup(struct pcmcia_attach_args *pa, const void *tab, size_t nent,
    size_t ent_size, int (*matchfn)(struct pcmcia_attach_args *, const void *, int))
{
	// A smaller step would make entries overlap, so a wrong size is treated as a programming
	// error.
	if (ent_size < sizeof(struct pcmcia_product))
		panic("pcmcia_product_lookup: bogus ent_size %ld", (long)ent_size);
	const char *const *info = pa->card->cis1_info;
	for (size_t i = 0; i < nent; i++) {
		const struct pcmcia_product *pp = (const struct pcmcia_product *)(
		    (const char *)tab + i * ent_size);
		int match = 0;
		if (pp->pp_vendor != PCMCIA_VENDOR_INVALID && pa->manufacturer == pp->pp_vendor &&
		    pp->pp_product != PCMCIA_PRODUCT_INVALID && pa->product == pp->pp_product)
			match = 1;
		// The first two strings are required on both sides. The third and fourth count only if the
		// entry gives them, and then the card must have them as well.
		if (!match && pp->pp_cisinfo[0] && pp->pp_cisinfo[1] && info[0] && info[1] &&
		    strcmp(pp->pp_cisinfo[0], info[0]) == 0 &&
		    strcmp(pp->pp_cisinfo[1], info[1]) == 0 &&
		    (!pp->pp_cisinfo[2] || (info[2] && strcmp(pp->pp_cisinfo[2], info[2]) == 0)) &&
		    (!pp->pp_cisinfo[3] || (info[3] && strcmp(pp->pp_cisinfo[3], info[3]) == 0)))
			match = 1;
		// The driver's function sees the result so far and its answer replaces it, so it can both
		// reject a match and accept an entry that failed.
		if (matchfn != nullptr)
			match = (*matchfn)(pa, pp, match);
		if (match)
			return pp;
	}
	return nullptr;
}

// Counts users, and only the step from 0 to 1 powers the socket. Each call needs one
// pcmcia_socket_disable, whose step back to 0 cuts the power.
void
pcmcia_socket_enable(device_t dev)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	if (sc->sc_enabled_count++ == 0)
		sc->pct->socket_enable(sc->pch);
}

void
pcmcia_socket_disable(device_t dev)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	if (--sc->sc_enabled_count == 0)
		sc->pct->socket_disable(sc->pch);
}

void
pcmcia_socket_settype(device_t dev, int type)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	sc->pct->socket_settype(sc->pch, type);
}

// Selects an entry for a driver that allocates and maps its windows itself, as mhzc_attach does.
// Such a driver must not call pcmcia_function_unconfigure, which would release handles in the
// entry that were never filled.
void
pcmcia_function_init(struct pcmcia_function *pf, struct pcmcia_config_entry *cfe)
{
	if (pf->pf_flags & PFF_ENABLED)
		panic("pcmcia_function_init: function is enabled");
	pf->cfe = cfe;
}

int
pcmcia_io_alloc(struct pcmcia_function *pf, bus_addr_t start, bus_size_t size,
    bus_size_t align, struct pcmcia_io_handle *pcihp)
{
	return pf->sc->pct->io_alloc(pf->sc->pch, start, size, align, pcihp);
}

void
pcmcia_io_free(struct pcmcia_function *pf, struct pcmcia_io_handle *pcihp)
{
	pf->sc->pct->io_free(pf->sc->pch, pcihp);
}

int
pcmcia_mem_alloc(struct pcmcia_function *pf, bus_size_t size, struct pcmcia_mem_handle *pcmhp)
{
	return pf->sc->pct->mem_alloc(pf->sc->pch, size, pcmhp);
}

void
pcmcia_mem_free(struct pcmcia_function *pf, struct pcmcia_mem_handle *pcmhp)
{
	pf->sc->pct->mem_free(pf->sc->pch, pcmhp);
}

int
pcmcia_mem_map(struct pcmcia_function *pf, int kind, bus_addr_t card_addr, bus_size_t size,
    struct pcmcia_mem_handle *pcmhp, bus_size_t *offsetp, int *windowp)
{
	return pf->sc->pct->mem_map(pf->sc->pch, kind, card_addr, size, pcmhp, offsetp,
	    windowp);
}

void
pcmcia_mem_unmap(struct pcmcia_function *pf, int window)
{
	pf->sc->pct->mem_unmap(pf->sc->pch, window);
}

namespace {

// Reserves all I/O ranges and then all memory ranges of an entry, or none: each failure gives back
// what was taken, so pcmcia_function_configure can go on to the next entry.
int
pcmcia_config_alloc(struct pcmcia_function *pf, struct pcmcia_config_entry *cfe)
{
	int error = 0, n, m;

	for (n = 0; n < cfe->num_iospace; n++) {
		bus_addr_t start = cfe->iospace[n].start;
		const bus_size_t size = cfe->iospace[n].length;
		// iomask counts address lines: 4 gives an alignment of 16. Zero falls back to the size of
		// the range.
		const bus_size_t align = cfe->iomask ? (bus_size_t)1 << cfe->iomask : size;
		const bus_size_t skew = align ? start % align : 0;
		// A range whose aligned base is zero is requested at 0. One at 0x3f8 with alignment 16 has
		// a skew of 8 and a base of 0x3f0, so it keeps its start.
		if (align < 0x400 && start - skew == 0) {
			start = 0;
			if (skew)
				printf("Drats!  I need a skew!\n");
		}
		error = pcmcia_io_alloc(pf, start, size, align, &cfe->iospace[n].handle);
		if (error)
			break;
	}
	if (error) {
		// Entry n is the one that failed, so the release starts just below it.
		while (--n >= 0)
			pcmcia_io_free(pf, &cfe->iospace[n].handle);
		return error;
	}
	for (m = 0; m < cfe->num_memspace; m++) {
		error = pcmcia_mem_alloc(pf, cfe->memspace[m].length, &cfe->memspace[m].handle);
		if (error)
			break;
	}
	if (error) {
		while (--m >= 0)
			pcmcia_mem_free(pf, &cfe->memspace[m].handle);
		// Here the I/O loop had finished, so all of its ranges are released.
		for (n = 0; n < cfe->num_iospace; n++)
			pcmcia_io_free(pf, &cfe->iospace[n].handle);
	}
	return error;
}

void
config_free(struct pcmcia_function *pf)
{
	struct pcmcia_config_entry *cfe = pf->cfe;
	for (int m = 0; m < cfe->num_memspace; m++)
		pcmcia_mem_free(pf, &cfe->memspace[m].handle);
	for (int n = 0; n < cfe->num_iospace; n++)
		pcmcia_io_free(pf, &cfe->iospace[n].handle);
}

// Opens windows onto ranges reserved by pcmcia_config_alloc. On failure it closes those already
// open but keeps the reservations, which the caller frees with config_free.
int
pcmcia_config_map(struct pcmcia_function *pf)
{
	struct pcmcia_config_entry *cfe = pf->cfe;
	int error = 0, n, m;

	for (n = 0; n < cfe->num_iospace; n++) {
		const int width = (cfe->flags & PCMCIA_CFE_IO16) ? PCMCIA_WIDTH_AUTO :
		    PCMCIA_WIDTH_IO8;
		error = pcmcia_io_map(pf, width, &cfe->iospace[n].handle, &cfe->iospace[n].window);
		if (error)
			break;
	}
	if (error) {
		while (--n >= 0)
			pcmcia_io_unmap(pf, cfe->iospace[n].window);
		return error;
	}
	for (m = 0; m < cfe->num_memspace; m++) {
		bus_size_t off;
		error = pcmcia_mem_map(pf, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8, 0,
		    cfe->memspace[m].length, &cfe->memspace[m].handle, &off,
		    &cfe->memspace[m].window);
		cfe->memspace[m].offset = (uint32_t)off;
		if (error)
			break;
	}
	if (error) {
		while (--m >= 0)
			pcmcia_mem_unmap(pf, cfe->memspace[m].window);
		for (n = 0; n < cfe->num_iospace; n++)
			pcmcia_io_unmap(pf, cfe->iospace[n].window);
	}
	return error;
}

} // namespace

// Takes the first entry that the validator accepts, by returning 0, and whose resources can be
// had. If none fits, the result is the error from the last entry tried, or ENOENT for an empty
// list.
int
pcmcia_function_configure(struct pcmcia_function *pf,
    int (*validator)(struct pcmcia_config_entry *))
{
	struct pcmcia_config_entry *cfe;
	int error = ENOENT;

	SIMPLEQ_FOREACH(cfe, &pf->cfe_head, cfe_list) {
		error = validator(cfe);
		if (error)
			continue;
		error = pcmcia_config_alloc(pf, cfe);
		if (!error)
			break;
	}
	if (cfe == nullptr)
		return error;
	pf->cfe = cfe;
	// A mapping failure ends the search: the entry is released and its error returned without
	// trying the next one.
	error = pcmcia_config_map(pf);
	if (error) {
		config_free(pf);
		pf->cfe = nullptr;
	}
	return error;
}

// Does nothing when no entry is selected. The function should be disabled first, since
// pcmcia_io_unmap complains otherwise.
void
pcmcia_function_unconfigure(struct pcmcia_function *pf)
{
	struct pcmcia_config_entry *cfe = pf->cfe;
	if (cfe == nullptr)
		return;
	for (int n = 0; n < cfe->num_iospace; n++)
		pcmcia_io_unmap(pf, cfe->iospace[n].window);
	for (int m = 0; m < cfe->num_memspace; m++)
		pcmcia_mem_unmap(pf, cfe->memspace[m].window);
	config_free(pf);
	pf->cfe = nullptr;
}

int
pcmcia_io_map(struct pcmcia_function *pf, int width, struct pcmcia_io_handle *pcihp,
    int *windowp)
{
	struct pcmcia_softc *sc = pf->sc;
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_io_map: function is enabled!\n");
	const int error = sc->pct->io_map(sc->pch, width, 0, pcihp->size, pcihp, windowp);
	if (error)
		return error;
	const uint32_t iobase = pcihp->addr, iomax = pcihp->addr + pcihp->size - 1;
	// The function's windows are merged into one span, where an iomax of 0 means none yet. Windows
	// at 0x3f8 (8 bytes) and 0x400 (16 bytes) give 0x3f8 to 0x40f; pcmcia_function_enable writes
	// the span to the card, so mapping has to come first.
	if (pf->pf_mfc_iomax == 0) {
		pf->pf_mfc_iobase = iobase;
		pf->pf_mfc_iomax = iomax;
	} else {
		if (iobase < pf->pf_mfc_iobase)
			pf->pf_mfc_iobase = iobase;
		if (iomax > pf->pf_mfc_iomax)
			pf->pf_mfc_iomax = iomax;
	}
	return 0;
}

void
pcmcia_io_unmap(struct pcmcia_function *pf, int window)
{
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_io_unmap: function is enabled!\n");
	pf->sc->pct->io_unmap(pf->sc->pch, window);
}

// The registers sit on every second byte, so register 3 lies 6 bytes past the offset. The window
// must be mapped, which pcmcia_function_enable does.
uint8_t
pcmcia_ccr_read(struct pcmcia_function *pf, int ccr)
{
	return bus_space_read_1(pf->pf_pcmh.memt, pf->pf_pcmh.memh,
	    pf->pf_ccr_offset + 2 * (bus_size_t)ccr);
}

void
pcmcia_ccr_write(struct pcmcia_function *pf, int ccr, uint8_t val)
{
	// Writes to registers that ccr_mask does not list are dropped silently, so callers can write
	// the full set for any card.
	if (pf->ccr_mask & (1u << ccr))
		bus_space_write_1(pf->pf_pcmh.memt, pf->pf_pcmh.memh,
		    pf->pf_ccr_offset + 2 * (bus_size_t)ccr, val);
}

// Powers the socket, makes the configuration registers reachable and programs them. It needs a
// selected entry, mapped I/O windows and, on a multifunction card, an interrupt handler already
// established.
int
pcmcia_function_enable(struct pcmcia_function *pf)
{
	struct pcmcia_softc *sc = pf->sc;

	if (pf->cfe == nullptr)
		panic("pcmcia_function_enable: function not initialized");
	pcmcia_socket_enable(sc->dev);
	pcmcia_socket_settype(sc->dev, pf->cfe->iftype);
	// A repeated call still counts as a socket user, which the unconditional pcmcia_socket_disable
	// in pcmcia_function_disable balances.
	if (pf->pf_flags & PFF_ENABLED)
		return 0;

	// Register blocks of several functions may fall into one window, which is then shared. If the
	// other function's registers are at 0x400 with offset 0 and these at 0x420, the offset here
	// becomes 0x20.
	if (struct pcmcia_function *tmp = ccr_sharer(pf)) {
		pf->pf_pcmh.memt = tmp->pf_pcmh.memt;
		pf->pf_pcmh.memh = tmp->pf_pcmh.memh;
		pf->pf_pcmh.realsize = tmp->pf_pcmh.realsize;
		pf->pf_ccr_offset = tmp->pf_ccr_offset + pf->ccr_base - tmp->ccr_base;
		pf->pf_ccr_window = tmp->pf_ccr_window;
	} else {
		bus_size_t off;
		int error = pcmcia_mem_alloc(pf, PCMCIA_CCR_SIZE, &pf->pf_pcmh);
		if (error == 0) {
			error = pcmcia_mem_map(pf, PCMCIA_MEM_ATTR, pf->ccr_base, PCMCIA_CCR_SIZE,
			    &pf->pf_pcmh, &off, &pf->pf_ccr_window);
			if (error)
				pcmcia_mem_free(pf, &pf->pf_pcmh);
		}
		if (error) {
			aprint_error_dev(pf->child ? pf->child : sc->dev,
			    "couldn't map the CCR\n");
			// Gives back the socket hold taken at the top, so a failed enable needs no disable.
			pcmcia_socket_disable(sc->dev);
			return error;
		}
		pf->pf_ccr_offset = (uint32_t)off;
	}

	// The base goes out low byte first: 0x3f8 is written as 0xf8, 0x03, 0, 0.
	for (int i = 0; i < 4; i++)
		pcmcia_ccr_write(pf, PCMCIA_CCR_IOBASE0 + i, (uint8_t)(pf->pf_mfc_iobase >> (8 * i)));
	// Holds the length less one: a span of 0x3f8 to 0x40f gives 0x17 for 24 bytes.
	pcmcia_ccr_write(pf, PCMCIA_CCR_IOSIZE, (uint8_t)(pf->pf_mfc_iomax - pf->pf_mfc_iobase));
	pcmcia_ccr_write(pf, PCMCIA_CCR_STATUS,
	    (pf->cfe->flags & PCMCIA_CFE_AUDIO) ? PCMCIA_CCR_STATUS_AUDIO : 0);
	pcmcia_ccr_write(pf, PCMCIA_CCR_SOCKETCOPY, 0);

	uint8_t reg = (uint8_t)((pf->cfe->number & PCMCIA_CCR_OPTION_CFINDEX) |
	    PCMCIA_CCR_OPTION_LEVIREQ);
	// Only a card with several functions needs its functions switched on one by one and their
	// address decoding turned on. The interrupt bit depends on pf_ih, so a handler established
	// after this point would not turn it on.
	if (multifunction(pf)) {
		reg |= PCMCIA_CCR_OPTION_FUNC_ENABLE | PCMCIA_CCR_OPTION_ADDR_DECODE;
		if (pf->pf_ih != nullptr)
			reg |= PCMCIA_CCR_OPTION_IREQ_ENABLE;
	}
	// Written after base and size, so the function is not switched on before its address range is
	// set.
	pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, reg);

	if (pcmcia_debug) {
		struct pcmcia_function *tmp;
		SIMPLEQ_FOREACH(tmp, &sc->card.pf_head, pf_list) {
			// Functions with no entry or no mapped registers are skipped, as reading them would
			// use an empty handle.
			if (tmp->cfe == nullptr || tmp->pf_pcmh.memh == 0)
				continue;
			printf("%s: function %d CCR at %d offset %lx: %x %x %x %x, %x %x %x %x, %x\n",
			    device_xname(sc->dev), tmp->number, tmp->pf_ccr_window,
			    (u_long)tmp->pf_ccr_offset, pcmcia_ccr_read(tmp, 0), pcmcia_ccr_read(tmp, 1),
			    pcmcia_ccr_read(tmp, 2), pcmcia_ccr_read(tmp, 3), pcmcia_ccr_read(tmp, 5),
			    pcmcia_ccr_read(tmp, 6), pcmcia_ccr_read(tmp, 7), pcmcia_ccr_read(tmp, 8),
			    pcmcia_ccr_read(tmp, 9));
		}
	}
	// Set last, so that a function whose registers could not be mapped is never found by
	// ccr_sharer.
	pf->pf_flags |= PFF_ENABLED;
	return 0;
}

void
pcmcia_function_disable(struct pcmcia_function *pf)
{
	struct pcmcia_softc *sc = pf->sc;

	if (pf->cfe == nullptr)
		panic("pcmcia_function_enable: function not initialized");
	if (pf->pf_flags & PFF_ENABLED) {
		// A card already marked as removed is not accessed; otherwise just the enable bits are
		// cleared and the rest of the register is kept.
		if (multifunction(pf) && !(pf->pf_flags & PFF_DETACHED)) {
			const uint8_t reg = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, (uint8_t)(reg &
			    ~(PCMCIA_CCR_OPTION_FUNC_ENABLE | PCMCIA_CCR_OPTION_ADDR_DECODE |
			    PCMCIA_CCR_OPTION_IREQ_ENABLE)));
		}
		pf->pf_flags &= ~PFF_ENABLED;
		// The window stays mapped while another enabled function has its registers in it,
		// whichever of them mapped it first.
		if (ccr_sharer(pf) == nullptr) {
			pcmcia_mem_unmap(pf, pf->pf_ccr_window);
			pcmcia_mem_free(pf, &pf->pf_pcmh);
		}
	}
	pcmcia_socket_disable(sc->dev);
}

// One handler per function: a second call without pcmcia_intr_disestablish panics. Returns null on
// failure, leaving pf_ih null so that another attempt is possible.
void *
pcmcia_intr_establish(struct pcmcia_function *pf, int ipl, int (*ih_fct)(void *), void *ih_arg)
{
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_intr_establish: function is enabled!\n");
	if (pf->pf_ih != nullptr)
		panic("pcmcia_intr_establish: already done\n");
	pf->pf_ih = pf->sc->pct->intr_establish(pf->sc->pch, pf, ipl, ih_fct, ih_arg);
	if (pf->pf_ih == nullptr)
		aprint_error_dev(pf->child ? pf->child : pf->sc->dev,
		    "interrupt establish failed\n");
	return pf->pf_ih;
}

void
pcmcia_intr_disestablish(struct pcmcia_function *pf, void *ih)
{
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_intr_disestablish: function is enabled!\n");
	if (pf->pf_ih == nullptr)
		panic("pcmcia_intr_distestablish: already done\n");
	pf->sc->pct->intr_disestablish(pf->sc->pch, ih);
	// Clearing the handle allows a new handler and keeps a later enable from turning on the
	// interrupt of a multifunction card without one.
	pf->pf_ih = nullptr;
}

struct cfattach pcmcia_ca = {
	"pcmcia", {nullptr, nullptr}, sizeof(struct pcmcia_softc), DEV_PRIV_SEPARATE, pcmcia_match,
	pcmcia_attach, pcmcia_detach, nullptr, pcmcia_rescan, pcmcia_childdetached,
};
