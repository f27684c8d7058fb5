// Modem and Ethernet combination cards of one function (the EM3336): the
// parent claims the modem's and the Ethernet controller's I/O spaces,
// owns the card's interrupt and power, and attaches the modem as a com
// port and the Ethernet half on the SMC91Cxx core.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Shares one card function between two child drivers. mhzc_attach reserves and maps an I/O window
// for each half, powers the function up, attaches both children and powers it down again; later
// each child switches itself on and off through its enable and disable hooks. The hooks meet in
// mhzc_enable and mhzc_disable, where the two ENABLED bits of sc_flags act as a user count: the
// first user establishes the interrupt and enables the function, the last one undoes both. The
// ALLOCED and MAPPED bits record how far attachment got, so that mhzc_detach releases just what
// was obtained.
enum : int {
	MHZC_MODEM_MAPPED = 0x01,
	MHZC_ETHERNET_MAPPED = 0x02,
	MHZC_MODEM_ENABLED = 0x04,
	MHZC_ETHERNET_ENABLED = 0x08,
	MHZC_MODEM_ALLOCED = 0x10,
	MHZC_ETHERNET_ALLOCED = 0x20,
};

struct mhzc_softc;

// lookup casts the entry found by pcmcia_product_lookup back to this type, so mp_product has to
// stay the first member.
struct mhzc_product {
	struct pcmcia_product mp_product;
	// Returns 1 with the address stored and 0 on failure; mp_enable below works the other way
	// round, with 0 for success. The callers accept null for either.
	int	(*mp_enaddr)(struct mhzc_softc *, uint8_t *);
	int	(*mp_enable)(struct mhzc_softc *);
};

struct mhzc_softc {
	device_t	 sc_dev;
	struct pcmcia_function *sc_pf;
	// Non-null from a successful mhzc_enable until the last user's mhzc_disable.
	void		*sc_ih;
	const struct mhzc_product *sc_product;
	// Null until config_found_ia has returned and again once the child is gone; mhzc_intr relies
	// on this.
	device_t	 sc_modem;
	struct pcmcia_io_handle sc_modem_pcioh;
	int		 sc_modem_io_window;
	device_t	 sc_ethernet;
	struct pcmcia_io_handle sc_ethernet_pcioh;
	int		 sc_ethernet_io_window;
	int		 sc_flags;
};

int mhzc_em3336_enaddr(struct mhzc_softc *, uint8_t *);
int mhzc_em3336_enable(struct mhzc_softc *);

const struct mhzc_product mhzc_products[] = {
	{{0x0102, 0x0006, {}}, mhzc_em3336_enaddr, mhzc_em3336_enable},
};

// Passing the size of the whole mhzc_product lets the generic lookup step over the two hooks from
// entry to entry.
const struct mhzc_product *
lookup(struct pcmcia_attach_args *pa)
{
	return (const struct mhzc_product *)pcmcia_product_lookup(pa, mhzc_products,
	    __arraycount(mhzc_products), sizeof(mhzc_products[0]), nullptr);
}

int
mhzc_match(device_t, cfdata_t, void *aux)
{
	// A priority of 2 wins over a driver that answers 1 for the same card.
	return lookup((struct pcmcia_attach_args *)aux) != nullptr ? 2 : 0;
}

// Both halves share one interrupt, so both handlers run and their results are combined; 0 means
// that neither claimed it. A half that is switched off or not yet attached is passed over, so its
// registers are not touched.
int
mhzc_intr(void *arg)
{
	struct mhzc_softc *sc = (struct mhzc_softc *)arg;
	int rv = 0;
	if (sc->sc_modem != nullptr && (sc->sc_flags & MHZC_MODEM_ENABLED))
		rv |= comintr(device_private(sc->sc_modem));
	if (sc->sc_ethernet != nullptr && (sc->sc_flags & MHZC_ETHERNET_ENABLED))
		rv |= smc91cxx_intr(device_private(sc->sc_ethernet));
	return rv;
}

int
mhzc_enable(struct mhzc_softc *sc, int flag)
{
	// With both bits in flag, just one of them being set does not count as already enabled.
	if ((sc->sc_flags & flag) == flag) {
		printf("%s: already enabled\n", device_xname(sc->sc_dev));
		return 0;
	}
	// The other half already holds the function up, so recording the new user is enough.
	if (sc->sc_flags & (MHZC_MODEM_ENABLED | MHZC_ETHERNET_ENABLED)) {
		sc->sc_flags |= flag;
		return 0;
	}
	// The handler has to be in place before the function is enabled: pcmcia_intr_establish
	// complains about an enabled function, and pcmcia_function_enable looks for the handler when
	// it decides whether to turn on the interrupt of a multifunction card.
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, mhzc_intr, sc);
	if (sc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(sc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return error;
	}
	// The product's wake-up uses the configuration registers, which are mapped only once
	// pcmcia_function_enable has succeeded. On failure both earlier steps are undone in reverse,
	// and no ENABLED bit has been set yet.
	if (sc->sc_product->mp_enable != nullptr && sc->sc_product->mp_enable(sc) != 0) {
		pcmcia_function_disable(sc->sc_pf);
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return 1;
	}
	sc->sc_flags |= flag;
	return 0;
}

void
mhzc_disable(struct mhzc_softc *sc, int flag)
{
	if ((sc->sc_flags & flag) == 0) {
		printf("%s: already disabled\n", device_xname(sc->sc_dev));
		return;
	}
	// Clearing the bit first makes the next test ask whether the other half is still in use.
	sc->sc_flags &= ~flag;
	if (sc->sc_flags & (MHZC_MODEM_ENABLED | MHZC_ETHERNET_ENABLED))
		return;
	// The function goes down before its handler is removed, as pcmcia_intr_disestablish expects a
	// disabled function.
	pcmcia_function_disable(sc->sc_pf);
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

// The EM3336's wake-up, through its attribute memory.
int
mhzc_em3336_enable(struct mhzc_softc *sc)
{
	// The mapping is needed only for the two reads below and is released before returning. Because
	// of the tsleep, callers must be in a context that may sleep.
	struct pcmcia_mem_handle memh;
	bus_size_t off;
	int win;
	if (pcmcia_mem_alloc(sc->sc_pf, 0x1000, &memh) != 0) {
		aprint_error_dev(sc->sc_dev, "unable to allocate memory space\n");
		return 1;
	}
	if (pcmcia_mem_map(sc->sc_pf, PCMCIA_MEM_ATTR, 0, 0x1000, &memh, &off, &win) != 0) {
		aprint_error_dev(sc->sc_dev, "unable to map memory space\n");
		pcmcia_mem_free(sc->sc_pf, &memh);
		return 1;
	}
	// The option register is written back with the value just read, so the write itself matters
	// here and not a change of bits. The same is done again after the pause.
	uint8_t ccr = pcmcia_ccr_read(sc->sc_pf, PCMCIA_CCR_OPTION);
	pcmcia_ccr_write(sc->sc_pf, PCMCIA_CCR_OPTION, ccr);
	(void)bus_space_read_1(memh.memt, memh.memh, off + 0x380);
	// The values read are thrown away; the accesses and the waits between them are the point of
	// the sequence.
	delay(5);
	(void)bus_space_read_1(memh.memt, memh.memh, off + 0x380);
	(void)tsleep(sc, 0, "mhz3en", hz / 5 > 0 ? hz / 5 : 1);
	ccr = pcmcia_ccr_read(sc->sc_pf, PCMCIA_CCR_OPTION);
	delay(5);
	pcmcia_ccr_write(sc->sc_pf, PCMCIA_CCR_OPTION, ccr);
	pcmcia_mem_unmap(sc->sc_pf, win);
	pcmcia_mem_free(sc->sc_pf, &memh);
	return 0;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which the caller tests as negative.
int
hexdigit(uint8_t c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The EM3336 keeps its station address as twelve hex digits in a
// vendor tuple; a tuple with any other character is not the address.
int
mhzc_em3336_lannid_ciscallback(struct pcmcia_tuple *tuple, void *arg)
{
	uint8_t *myla = (uint8_t *)arg;
	// Twelve of the thirteen bytes are read, at indexes 0 to 11.
	if (tuple->code != 0x81 || tuple->length != 13)
		return 0;
	// Digits are gathered in a local array, so a tuple that fails halfway leaves the caller's
	// buffer untouched.
	uint8_t addr[ETHER_ADDR_LEN];
	for (uint32_t i = 0; i < ETHER_ADDR_LEN; i++) {
		const int hi = hexdigit(pcmcia_tuple_read_1(tuple, 2 * i));
		const int lo = hexdigit(pcmcia_tuple_read_1(tuple, 2 * i + 1));
		if (hi < 0 || lo < 0)
			return 0;
		// The first digit is the high half: 'A' and '3' give 10 << 4 | 3, which is 0xa3.
		addr[i] = (uint8_t)(hi << 4 | lo);
	}
	memcpy(myla, addr, ETHER_ADDR_LEN);
	return 1;
}

int
mhzc_em3336_enaddr(struct mhzc_softc *sc, uint8_t *myla)
{
	if (pcmcia_scan_cis(device_parent(sc->sc_dev), mhzc_em3336_lannid_ciscallback, myla) == 1)
		return 1;
	printf("%s: unable to get Ethernet address from CIS\n", device_xname(sc->sc_dev));
	return 0;
}

int
mhzc_print(void *aux, const char *pnp)
{
	const char *name = (const char *)aux;
	if (pnp)
		aprint_normal("%s at %s(*)", name, pnp);
	return UNCONF;
}

// On failure this returns with sc_flags telling what has been obtained, and leaves the release to
// mhzc_detach.
void
mhzc_attach(device_t, device_t self, void *aux)
{
	struct mhzc_softc *sc = (struct mhzc_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_pf = pa->pf;
	sc->sc_product = lookup(pa);
	if (sc->sc_product == nullptr)
		panic("mhzc_attach: impossible");

	struct pcmcia_config_entry *cfe;
	// The break leaves cfe at the entry whose range was obtained; running off the list leaves it
	// null.
	SIMPLEQ_FOREACH(cfe, &pa->pf->cfe_head, cfe_list) {
		// Only entries with exactly one I/O range and no memory fit, since that range becomes the
		// modem's window.
		if (cfe->num_memspace != 0 || cfe->num_iospace != 1)
			continue;
		if (pcmcia_io_alloc(pa->pf, cfe->iospace[0].start, cfe->iospace[0].length,
		    cfe->iospace[0].length, &sc->sc_modem_pcioh) == 0)
			break;
	}
	if (cfe == nullptr) {
		aprint_error_dev(self, "unable to find suitable config table entry\n");
		return;
	}
	sc->sc_flags |= MHZC_MODEM_ALLOCED;

	// The Ethernet part: the first free 16 bytes after the modem.
	bool found = false;
	// Rounds the end of the modem's range up to 16. A modem at 0x3e8 with 8 bytes ends at 0x3f0,
	// where the search starts; that address has bit 0x80 set and is skipped, so the first one
	// tried is 0x400.
	for (bus_addr_t addr = (sc->sc_modem_pcioh.addr + sc->sc_modem_pcioh.size + 15) & ~15ul;
	    addr + 16 < 0x1000; addr += 16) {
		if (addr & 0x80)
			continue;
		if (pcmcia_io_alloc(pa->pf, addr, 16, 16, &sc->sc_ethernet_pcioh) == 0) {
			found = true;
			break;
		}
	}
	if (!found) {
		aprint_error_dev(self, "unable to allocate space for Ethernet portion\n");
		return;
	}
	sc->sc_flags |= MHZC_ETHERNET_ALLOCED;

	// Selects the entry without allocating from it, as the windows are handled here. It must come
	// before mhzc_enable, because pcmcia_function_enable panics without an entry.
	pcmcia_function_init(pa->pf, cfe);
	if (pcmcia_io_map(pa->pf, PCMCIA_WIDTH_IO8, &sc->sc_modem_pcioh,
	    &sc->sc_modem_io_window) != 0) {
		aprint_error_dev(self, "unable to map I/O space\n");
		return;
	}
	sc->sc_flags |= MHZC_MODEM_MAPPED;
	if (pcmcia_io_map(pa->pf, PCMCIA_WIDTH_AUTO, &sc->sc_ethernet_pcioh,
	    &sc->sc_ethernet_io_window) != 0) {
		aprint_error_dev(self, "unable to map I/O space\n");
		return;
	}
	sc->sc_flags |= MHZC_ETHERNET_MAPPED;
	// The children need live registers while they attach, so both bits are held across the two
	// calls below and dropped afterwards.
	if (mhzc_enable(sc, MHZC_MODEM_ENABLED | MHZC_ETHERNET_ENABLED) != 0)
		return;
	// The string is passed as the attach argument, and the children's match functions compare it
	// with their own name.
	sc->sc_modem = config_found_ia(self, "mhzc", const_cast<char *>("com"), mhzc_print);
	sc->sc_ethernet = config_found_ia(self, "mhzc", const_cast<char *>("sm"), mhzc_print);
	mhzc_disable(sc, MHZC_MODEM_ENABLED | MHZC_ETHERNET_ENABLED);
}

int
mhzc_detach(device_t self, int flags)
{
	struct mhzc_softc *sc = (struct mhzc_softc *)device_private(self);
	// The addresses of the fields are kept, so each can be cleared after its child is gone. If one
	// child refuses, detaching stops with the windows intact, and a later attempt skips those
	// already gone.
	device_t *const children[] = {&sc->sc_ethernet, &sc->sc_modem};
	for (device_t *child : children) {
		if (*child == nullptr)
			continue;
		const int error = config_detach(*child, flags);
		if (error != 0)
			return error;
		*child = nullptr;
	}
	// Windows are unmapped before the ranges beneath them are freed.
	if (sc->sc_flags & MHZC_MODEM_MAPPED)
		pcmcia_io_unmap(sc->sc_pf, sc->sc_modem_io_window);
	if (sc->sc_flags & MHZC_ETHERNET_MAPPED)
		pcmcia_io_unmap(sc->sc_pf, sc->sc_ethernet_io_window);
	if (sc->sc_flags & MHZC_MODEM_ALLOCED)
		pcmcia_io_free(sc->sc_pf, &sc->sc_modem_pcioh);
	if (sc->sc_flags & MHZC_ETHERNET_ALLOCED)
		pcmcia_io_free(sc->sc_pf, &sc->sc_ethernet_pcioh);
	sc->sc_flags = 0;
	return 0;
}

// Forgets a child that has gone, so that mhzc_intr and mhzc_detach do not use a stale device.
void
mhzc_childdet(device_t self, device_t child)
{
	struct mhzc_softc *sc = (struct mhzc_softc *)device_private(self);
	if (sc->sc_modem == child)
		sc->sc_modem = nullptr;
	if (sc->sc_ethernet == child)
		sc->sc_ethernet = nullptr;
}

// The modem half.
int
com_mhzc_enable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	return mhzc_enable((struct mhzc_softc *)device_private(device_parent(self)),
	    MHZC_MODEM_ENABLED);
}

void
com_mhzc_disable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	mhzc_disable((struct mhzc_softc *)device_private(device_parent(self)),
	    MHZC_MODEM_ENABLED);
}

int
com_mhzc_match(device_t, cfdata_t, void *aux)
{
	return strcmp((const char *)aux, "com") == 0;
}

void
com_mhzc_attach(device_t parent, device_t self, void *)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	struct mhzc_softc *msc = (struct mhzc_softc *)device_private(parent);

	aprint_normal("\n");
	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_port_dev = self;
	com_init_regs_stride(&sc->sc_regs, msc->sc_modem_pcioh.iot, msc->sc_modem_pcioh.ioh,
	    (bus_addr_t)-1, 1);
	// The usual UART clock: 1843200 / 16 gives 115200 baud at divisor 1.
	sc->sc_frequency = 1843200;
	sc->sc_type = COM_TYPE_NORMAL;
	sc->enable = com_mhzc_enable;
	sc->disable = com_mhzc_disable;
	// mhzc_attach holds the function enabled during this call and powers it down later, so the
	// flag is true only around com_attach_subr.
	sc->sc_enabled = true;
	aprint_normal("%s", device_xname(self));
	com_attach_subr(sc);
	sc->sc_enabled = false;
}

int
com_mhzc_detach(device_t self, int flags)
{
	return com_detach((struct com_softc *)device_private(self), flags);
}

// The Ethernet half.
int
sm_mhzc_enable(struct smc91cxx_softc *sc)
{
	return mhzc_enable((struct mhzc_softc *)device_private(device_parent(sc->sc_dev)),
	    MHZC_ETHERNET_ENABLED);
}

void
sm_mhzc_disable(struct smc91cxx_softc *sc)
{
	mhzc_disable((struct mhzc_softc *)device_private(device_parent(sc->sc_dev)),
	    MHZC_ETHERNET_ENABLED);
}

int
sm_mhzc_match(device_t, cfdata_t, void *aux)
{
	return strcmp((const char *)aux, "sm") == 0;
}

void
sm_mhzc_attach(device_t parent, device_t self, void *)
{
	struct smc91cxx_softc *sc = (struct smc91cxx_softc *)device_private(self);
	struct mhzc_softc *msc = (struct mhzc_softc *)device_private(parent);

	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_bst = msc->sc_ethernet_pcioh.iot;
	sc->sc_bsh = msc->sc_ethernet_pcioh.ioh;
	// The hooks are set before smc91cxx_attach hands the softc to the core.
	sc->sc_enable = sm_mhzc_enable;
	sc->sc_disable = sm_mhzc_disable;
	uint8_t myla[ETHER_ADDR_LEN];
	// myla is filled only when the hook returns 1, so the test also guards the uninitialised
	// array.
	if (msc->sc_product->mp_enaddr != nullptr && msc->sc_product->mp_enaddr(msc, myla) == 1)
		smc91cxx_attach(sc, myla);
}

} // namespace

struct cfattach mhzc_ca = {
	"mhzc", {nullptr, nullptr}, sizeof(struct mhzc_softc), DEV_PRIV_SEPARATE, mhzc_match,
	mhzc_attach, mhzc_detach, nullptr, nullptr, mhzc_childdet,
};

struct cfattach com_mhzc_ca = {
	"com_mhzc", {nullptr, nullptr}, sizeof(struct com_softc), DEV_PRIV_SEPARATE,
	com_mhzc_match, com_mhzc_attach, com_mhzc_detach, nullptr, nullptr, nullptr,
};

// The SMC core's own detach and activate routines are used directly, as the device's private data
// is exactly the core's softc.
struct cfattach sm_mhzc_ca = {
	"sm_mhzc", {nullptr, nullptr}, sizeof(struct smc91cxx_softc), DEV_PRIV_SEPARATE,
	sm_mhzc_match, sm_mhzc_attach, smc91cxx_detach, smc91cxx_activate, nullptr, nullptr,
};
