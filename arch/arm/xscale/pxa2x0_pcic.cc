// The PXA2x0's PC Card sockets: card windows mapped from the SoC's fixed
// socket spaces, power-up and reset through the board's back end, and an
// event thread per socket that turns card-detect edges into attach and
// detach of the card's drivers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/timevar.h"
#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/pcmciavar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_pcicvar.h"

namespace {

constexpr bus_addr_t IO_BASE = 0x20000000u;
constexpr bus_addr_t ATTR_BASE = 0x28000000u;
constexpr bus_addr_t COMMON_BASE = 0x2C000000u;
constexpr bus_addr_t SOCKET_STRIDE = 0x10000000u;
constexpr bus_size_t PAGE = 4096;
constexpr bus_addr_t SPACE_SIZE = 0x04000000u;	// each of the three spaces

struct pxapcic_socket *
SO(pcmcia_chipset_handle_t pch)
{
	return (struct pxapcic_socket *)pch;
}

int pxapcic_delay_chan;		// nobody wakes it

// Waits of milliseconds sleep once the clock runs; while cold (a card
// present at boot) they are busy waits.
void
pxapcic_delay(int ms, const char *wmesg)
{
	if (cold || curlwp == nullptr) {
		delay((unsigned)ms * 1000);
		return;
	}
	const int ticks = (ms * hz + 999) / 1000;
	tsleep((wchan_t)&pxapcic_delay_chan, 0, wmesg, ticks > 0 ? ticks : 1);
}

int
pxapcic_mem_alloc(pcmcia_chipset_handle_t pch, bus_size_t, struct pcmcia_mem_handle *pmh)
{
	memset(pmh, 0, sizeof(*pmh));
	pmh->memt = SO(pch)->sc->sc_iot;
	return 0;
}

void
pxapcic_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *)
{
}

int
pxapcic_mem_map(pcmcia_chipset_handle_t pch, int kind, bus_addr_t card_addr, bus_size_t size,
    struct pcmcia_mem_handle *pmh, bus_size_t *offsetp, int *windowp)
{
	struct pxapcic_socket *so = SO(pch);
	*offsetp = card_addr & (PAGE - 1);
	card_addr &= ~(bus_addr_t)(PAGE - 1);
	size = (*offsetp + size + PAGE - 1) & ~(bus_size_t)(PAGE - 1);
	// Card addresses come from the card: a range past the space would
	// reach the next space, or wrap round to any physical address.
	if (card_addr >= SPACE_SIZE || size > SPACE_SIZE - card_addr)
		return EINVAL;
	pmh->realsize = (uint32_t)size;
	bus_addr_t pa = card_addr + (bus_addr_t)so->socket * SOCKET_STRIDE;
	switch (kind & ~PCMCIA_WIDTH_MEM_MASK) {
	case PCMCIA_MEM_ATTR: pa += ATTR_BASE; break;
	case PCMCIA_MEM_COMMON: pa += COMMON_BASE; break;
	default: panic("pxapcic_mem_map: bogus kind");
	}
	const int error = bus_space_map(so->sc->sc_iot, pa, size, 0, &pmh->memh);
	if (error != 0)
		return error;
	*windowp = (int)pmh->memh;
	pcmcia_mem_windows_note(&so->windows, pmh->memh, size);
	return 0;
}

void
pxapcic_mem_unmap(pcmcia_chipset_handle_t pch, int window)
{
	struct pxapcic_socket *so = SO(pch);
	const bus_space_handle_t h = (bus_space_handle_t)(u_int)window;
	// A window this socket did not record is a page, the least mapped.
	bus_space_unmap(so->sc->sc_iot, h, pcmcia_mem_windows_take(&so->windows, h, PAGE));
}

int
pxapcic_io_alloc(pcmcia_chipset_handle_t pch, bus_addr_t start, bus_size_t size, bus_size_t,
    struct pcmcia_io_handle *pih)
{
	struct pxapcic_socket *so = SO(pch);
	memset(pih, 0, sizeof(*pih));
	pih->iot = so->sc->sc_iot;
	pih->addr = (uint32_t)start;
	pih->size = (uint32_t)size;
	if (start >= SPACE_SIZE || size > SPACE_SIZE - start)
		return EINVAL;
	const bus_addr_t pa = IO_BASE + (bus_addr_t)so->socket * SOCKET_STRIDE + start;
	return bus_space_map(pih->iot, pa, size, 0, &pih->ioh);
}

void
pxapcic_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *pih)
{
	bus_space_unmap(pih->iot, pih->ioh, pih->size);
}

int
pxapcic_io_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t,
    struct pcmcia_io_handle *, int *)
{
	return 0;
}

void
pxapcic_io_unmap(pcmcia_chipset_handle_t, int)
{
}

void *
pxapcic_intr_establish(pcmcia_chipset_handle_t pch, struct pcmcia_function *, int ipl,
    int (*fct)(void *), void *arg)
{
	struct pxapcic_socket *so = SO(pch);
	return so->pcictag->intr_establish(so, ipl, fct, arg);
}

void
pxapcic_intr_disestablish(pcmcia_chipset_handle_t pch, void *ih)
{
	struct pxapcic_socket *so = SO(pch);
	so->pcictag->intr_disestablish(so, ih);
}

void
pxapcic_socket_enable(pcmcia_chipset_handle_t pch)
{
	struct pxapcic_socket *so = SO(pch);
	const struct pxapcic_tag *t = so->pcictag;

	t->write(so, PXAPCIC_CARD_POWER, PXAPCIC_POWER_OFF);
	t->set_power(so, PXAPCIC_POWER_OFF);
	pxapcic_delay(400, "pxapccen0");
	const int level = (so->power_capability & 2) ? PXAPCIC_POWER_5V : PXAPCIC_POWER_3V;
	t->set_power(so, level);
	t->write(so, PXAPCIC_CARD_POWER, level);
	pxapcic_delay(320, "pxapccen1");
	t->write(so, PXAPCIC_CARD_RESET, 1);
	delay(10);
	delay(3000);
	t->write(so, PXAPCIC_CARD_RESET, 0);
	pxapcic_delay(20, "pxapccen2");
	// A card that never says ready is used anyway, after 5 s.
	for (int i = 0; i < 10000; i++) {
		if (t->read(so, PXAPCIC_CARD_READY) != 0)
			return;
		delay(500);
	}
}

void
pxapcic_socket_disable(pcmcia_chipset_handle_t pch)
{
	struct pxapcic_socket *so = SO(pch);
	so->pcictag->write(so, PXAPCIC_CARD_POWER, PXAPCIC_POWER_OFF);
	so->pcictag->set_power(so, PXAPCIC_POWER_OFF);
}

void
pxapcic_socket_settype(pcmcia_chipset_handle_t, int)
{
}

int
pxapcic_print(void *, const char *)
{
	return UNCONF;
}

void
set_mecr(struct pxapcic_softc *sc, uint32_t set, uint32_t clear)
{
	const uint32_t v = bus_space_read_4(sc->sc_iot, sc->sc_memctl_ioh, PXAPCIC_MECR);
	bus_space_write_4(sc->sc_iot, sc->sc_memctl_ioh, PXAPCIC_MECR, (v & ~clear) | set);
}

void
pxapcic_attach_card(struct pxapcic_socket *so)
{
	if (so->flags & PXAPCIC_FLAG_CARDP)
		panic("pcic_attach_card: already attached");
	if (so->pcmcia == nullptr)
		return;
	so->flags |= PXAPCIC_FLAG_CARDP;
	set_mecr(so->sc, PXAPCIC_MECR_CIT, 0);
	pcmcia_card_attach(so->pcmcia);
}

void
pxapcic_event_thread(void *arg)
{
	struct pxapcic_socket *so = (struct pxapcic_socket *)arg;
	struct pxapcic_softc *sc = so->sc;

	config_pending_decr();
	for (;;) {
		// An edge that came while the last one was handled is not lost:
		// only an empty count sleeps.
		int s = splhigh();
		while (so->event == 0 && !sc->sc_shutdown)
			tsleep(&so->event, 0, "pxapcicev", 0);
		splx(s);
		if (sc->sc_shutdown)
			break;
		// Chattering detect lines collect during the settling sleep.
		tsleep(&so->pcictag, 0, "pxapcicss", hz / 4);
		s = splhigh();
		so->event = 0;
		splx(s);

		const bool present =
		    so->pcictag->read(so, PXAPCIC_CARD_STATUS) == PXAPCIC_CARD_VALID;
		const bool attached = (so->flags & PXAPCIC_FLAG_CARDP) != 0;
		if (present == attached)
			continue;
		if (present) {
			aprint_normal_dev(sc->sc_dev, "insertion event\n");
			pxapcic_attach_card(so);
			continue;
		}
		aprint_normal_dev(sc->sc_dev, "removal event\n");
		so->flags &= ~PXAPCIC_FLAG_CARDP;
		pcmcia_card_detach(so->pcmcia, DETACH_FORCE);
		bool any = false;
		for (int i = 0; i < sc->sc_nslots; i++)
			any |= (sc->sc_socket[i].flags & PXAPCIC_FLAG_CARDP) != 0;
		if (!any)
			set_mecr(sc, 0, PXAPCIC_MECR_CIT);
	}
	so->event_thread = nullptr;
	wakeup(sc);
	kthread_exit(0);
}

int
socket_at(const struct pxapcic_softc *sc, int i)
{
	return (sc->sc_flags & PXAPCIC_FLAG_REVERSE) ? sc->sc_nslots - 1 - i : i;
}

void
pxapcic_doattach(device_t self)
{
	struct pxapcic_softc *sc = (struct pxapcic_softc *)device_private(self);
	for (int i = 0; i < sc->sc_nslots; i++) {
		struct pxapcic_socket *so = &sc->sc_socket[socket_at(sc, i)];
		config_pending_incr();
		if (so->pcictag->read(so, PXAPCIC_CARD_STATUS) == PXAPCIC_CARD_VALID)
			pxapcic_attach_card(so);
		if (kthread_create(PRI_NONE, 0, nullptr, pxapcic_event_thread, so,
		    &so->event_thread, "%s,%d", device_xname(sc->sc_dev), so->socket) != 0) {
			aprint_error_dev(sc->sc_dev, "unable to create event thread for %d\n",
			    so->socket);
			config_pending_decr();
		}
	}
}

} // namespace

struct pcmcia_chip_functions pxapcic_pcmcia_functions = {
	pxapcic_mem_alloc, pxapcic_mem_free, pxapcic_mem_map, pxapcic_mem_unmap,
	pxapcic_io_alloc, pxapcic_io_free, pxapcic_io_map, pxapcic_io_unmap,
	pxapcic_intr_establish, pxapcic_intr_disestablish,
	pxapcic_socket_enable, pxapcic_socket_disable, pxapcic_socket_settype, nullptr,
};

void
pxapcic_attach_common(struct pxapcic_softc *sc, void (*socket_setup)(struct pxapcic_socket *))
{
	aprint_normal(": %d slot%s\n", sc->sc_nslots, sc->sc_nslots == 1 ? "" : "s");
	if (sc->sc_nslots == 0) {
		aprint_error_dev(sc->sc_dev, "can't attach\n");
		return;
	}
	if (bus_space_map(sc->sc_iot, PXAPCIC_MEMCTL_BASE, PXAPCIC_MEMCTL_SIZE, 0,
	    &sc->sc_memctl_ioh) != 0) {
		aprint_error_dev(sc->sc_dev, "failed to map MEMCTL\n");
		return;
	}
	bus_space_write_4(sc->sc_iot, sc->sc_memctl_ioh, PXAPCIC_MECR,
	    sc->sc_nslots == 2 ? PXAPCIC_MECR_NOS : 0);

	for (int i = 0; i < sc->sc_nslots; i++) {
		const int s = socket_at(sc, i);
		struct pxapcic_socket *so = &sc->sc_socket[s];
		so->socket = s;
		so->sc = sc;
		so->flags = 0;
		so->event = 0;
		socket_setup(so);

		struct pcmciabus_attach_args paa;
		paa.paa_busname = "pcmcia";
		paa.pct = &pxapcic_pcmcia_functions;
		paa.pch = so;
		so->pcmcia = config_found_ia(sc->sc_dev, "pcmciabus", &paa, pxapcic_print);

		pxa2x0_gpio_set_function((u_int)sc->sc_irqpin[s], GPIO_IN);
		pxa2x0_gpio_set_function((u_int)sc->sc_irqcfpin[s], GPIO_IN);
		so->irqpin = sc->sc_irqpin[s];
		so->irq = pxa2x0_gpio_intr_establish((u_int)sc->sc_irqcfpin[s], GPIO_INTR_BOTH,
		    IPL_BIO, pxapcic_intr, so);
	}
	config_interrupts(sc->sc_dev, pxapcic_doattach);
}

int
pxapcic_intr(void *arg)
{
	struct pxapcic_socket *so = (struct pxapcic_socket *)arg;
	so->pcictag->clear_intr(so);
	so->event++;
	wakeup(&so->event);
	return 1;
}
