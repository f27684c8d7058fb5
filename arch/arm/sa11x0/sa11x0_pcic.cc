// The PC Card socket layer of the SA-11x0 and PXA2x0: card windows
// mapped from the SoC's fixed socket spaces, power-up and reset through
// the board's back end, and an event thread per socket that turns
// card-detect changes into attach and detach of the card's drivers.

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
#include "arch/arm/sa11x0/sa11x0_pcicvar.h"

namespace {

// Gives the PC Card code its socket operations and runs a thread per socket that follows card
// detection. Memory and I/O windows are computed from the socket number and mapped directly, while
// power, reset, status and interrupts go through the function table in pcictag.
// sapcic_kthread_create attaches a card that is already present and then starts the thread; from
// then on sapcic_intr wakes the thread, which does the attaching and detaching. Sockets with the
// same sc share sc_lock, so their events are handled one at a time.
struct sapcic_socket *
SO(pcmcia_chipset_handle_t pch)
{
	return (struct sapcic_socket *)pch;
}

int
sapcic_mem_alloc(pcmcia_chipset_handle_t pch, bus_size_t, struct pcmcia_mem_handle *pmh)
{
	// Only the bus tag is filled in here; the window itself comes into being in sapcic_mem_map.
	memset(pmh, 0, sizeof(*pmh));
	pmh->memt = SO(pch)->sc->sc_iot;
	return 0;
}

void
sapcic_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *)
{
}

int
sapcic_mem_map(pcmcia_chipset_handle_t pch, int kind, bus_addr_t card_addr, bus_size_t size,
    struct pcmcia_mem_handle *pmh, bus_size_t *offsetp, int *windowp)
{
	struct sapcic_socket *so = SO(pch);
	*offsetp = card_addr % SAPCIC_PAGE;
	card_addr -= *offsetp;
	// Rounded out to whole pages: card address 0x1234 with size 0xE00 has offset 0x234 and base
	// 0x1000, and the 0x1034 bytes from there take two pages, 0x2000.
	size = (size + *offsetp + SAPCIC_PAGE - 1) / SAPCIC_PAGE * SAPCIC_PAGE;
	// Card addresses come from the card: a range past the space would
	// reach the next space, or wrap round to any physical address.
	if (card_addr >= SAPCIC_SPACE_SIZE || size > SAPCIC_SPACE_SIZE - card_addr)
		return EINVAL;
	pmh->realsize = (uint32_t)size;
	bus_addr_t pa = (bus_addr_t)so->socket * SAPCIC_SOCKET_STRIDE;
	switch (kind & ~PCMCIA_WIDTH_MEM_MASK) {
	case PCMCIA_MEM_ATTR: pa += SAPCIC_ATTR_BASE; break;
	case PCMCIA_MEM_COMMON: pa += SAPCIC_COMMON_BASE; break;
	default: panic("sapcic_mem_map: bogus kind");
	}
	// For attribute memory at 0x1000 on socket 1 the address is 0x10000000 + 0x28000000 + 0x1000 =
	// 0x38001000.
	const int error = bus_space_map(so->sc->sc_iot, pa + card_addr, size, 0, &pmh->memh);
	if (error != 0)
		return error;
	*windowp = (int)pmh->memh;
	pcmcia_mem_windows_note(&so->windows, pmh->memh, size);
	return 0;
}

void
sapcic_mem_unmap(pcmcia_chipset_handle_t pch, int window)
{
	struct sapcic_socket *so = SO(pch);
	// The window number is the handle that sapcic_mem_map returned. Going through u_int keeps a
	// high handle from being sign-extended where the handle type is wider.
	const bus_space_handle_t h = (bus_space_handle_t)(u_int)window;
	bus_space_unmap(so->sc->sc_iot, h, pcmcia_mem_windows_take(&so->windows, h, SAPCIC_PAGE));
}

int
sapcic_io_alloc(pcmcia_chipset_handle_t pch, bus_addr_t start, bus_size_t size, bus_size_t,
    struct pcmcia_io_handle *pih)
{
	struct sapcic_socket *so = SO(pch);
	memset(pih, 0, sizeof(*pih));
	pih->iot = so->sc->sc_iot;
	pih->addr = (uint32_t)start;
	pih->size = (uint32_t)size;
	// Written as a subtraction because start + size could wrap round and pass the test.
	if (start >= SAPCIC_SPACE_SIZE || size > SAPCIC_SPACE_SIZE - start)
		return EINVAL;
	const bus_addr_t pa = SAPCIC_IO_BASE + (bus_addr_t)so->socket * SAPCIC_SOCKET_STRIDE;
	return bus_space_map(pih->iot, pa + start, size, 0, &pih->ioh);
}

void
sapcic_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *pih)
{
	bus_space_unmap(pih->iot, pih->ioh, pih->size);
}

int
sapcic_io_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t, struct pcmcia_io_handle *,
    int *)
{
	// The range was already mapped by sapcic_io_alloc.
	return 0;
}

void
sapcic_io_unmap(pcmcia_chipset_handle_t, int)
{
}

void *
sapcic_intr_establish(pcmcia_chipset_handle_t pch, struct pcmcia_function *, int ipl,
    int (*fct)(void *), void *arg)
{
	struct sapcic_socket *so = SO(pch);
	return so->pcictag->intr_establish(so, ipl, fct, arg);
}

void
sapcic_intr_disestablish(pcmcia_chipset_handle_t pch, void *ih)
{
	struct sapcic_socket *so = SO(pch);
	so->pcictag->intr_disestablish(so, ih);
}

void
sapcic_socket_enable(pcmcia_chipset_handle_t pch)
{
	struct sapcic_socket *so = SO(pch);
	const struct sapcic_tag *t = so->pcictag;

	// Power goes off first and stays off for 400 ms, so that the card starts from a full power
	// cycle.
	t->set_power(so, SAPCIC_POWER_OFF);
	sapcic_delay(400, "pccen0");
	if (so->power_capability & 2) {
		t->set_power(so, SAPCIC_POWER_5V);
		t->write(so, SAPCIC_CONTROL_POWERSELECT, SAPCIC_POWER_5V);
	} else {
		t->set_power(so, SAPCIC_POWER_3V);
		t->write(so, SAPCIC_CONTROL_POWERSELECT, SAPCIC_POWER_3V);
	}
	t->write(so, SAPCIC_CONTROL_LINEENABLE, 1);
	sapcic_delay(420, "pccen1");
	t->write(so, SAPCIC_CONTROL_WAITENABLE, 1);
	t->write(so, SAPCIC_CONTROL_RESET, 1);
	// Microseconds, a busy wait that sets the length of the reset pulse; sapcic_delay counts in
	// milliseconds.
	delay(20);
	t->write(so, SAPCIC_CONTROL_RESET, 0);
	sapcic_delay(20, "pccen2");
	sapcic_delay(10, "pccen3");
	// A card that never says ready is used anyway.
	for (int i = 0; i < 100; i++) {
		if (t->read(so, SAPCIC_STATUS_READY) != 0)
			return;
		// With 100 polls 100 ms apart, the wait for a card ends after about ten seconds.
		sapcic_delay(100, "pccen4");
	}
}

void
sapcic_socket_disable(pcmcia_chipset_handle_t pch)
{
	struct sapcic_socket *so = SO(pch);
	so->pcictag->set_power(so, SAPCIC_POWER_OFF);
	so->pcictag->write(so, SAPCIC_CONTROL_LINEENABLE, 0);
}

void
sapcic_socket_settype(pcmcia_chipset_handle_t, int)
{
}

void
lock_events(struct sapcic_softc *sc)
{
	// Tested again after each wakeup, because another waiter may have taken the lock first.
	while (sc->sc_lock)
		tsleep(&sc->sc_lock, 0, "pcicls", 0);
	sc->sc_lock = 1;
}

void
unlock_events(struct sapcic_softc *sc)
{
	sc->sc_lock = 0;
	wakeup(&sc->sc_lock);
}

void
sapcic_event_thread(void *arg)
{
	struct sapcic_socket *so = (struct sapcic_socket *)arg;

	while (!so->shutdown) {
		// Chattering detect lines collect during the settling sleep.
		lock_events(so->sc);
		tsleep(&so->sc, 0, "pcicss", hz / 4);
		// Interrupts are held off so that none comes between clearing the event count and reading
		// the status.
		const int s = splhigh();
		so->event = 0;
		const int status = so->pcictag->read(so, SAPCIC_STATUS_CARD);
		splx(s);
		if (status == so->laststatus) {
			unlock_events(so->sc);
			// The lock is released before this sleep, so that other sockets can go on. sapcic_intr
			// ends the sleep early; without an interrupt the status is still read again after a
			// second.
			tsleep(&so->event, 0, "pcicev", hz);
			continue;
		}
		// Recorded before the attach or detach, so that a change during it shows as a difference
		// on the next pass.
		so->laststatus = status;
		switch (status) {
		case SAPCIC_CARD_VALID:
			aprint_normal_dev(so->sc->sc_dev, "insertion event\n");
			pcmcia_card_attach(so->pcmcia);
			break;
		case SAPCIC_CARD_INVALID:
			aprint_normal_dev(so->sc->sc_dev, "removal event\n");
			pcmcia_card_detach(so->pcmcia, DETACH_FORCE);
			break;
		default:
			panic("sapcic_event_thread: unknown status %d", status);
		}
		unlock_events(so->sc);
	}
	// Cleared before the wakeup, so that whoever sleeps on so->sc finds the thread gone.
	so->event_thread = nullptr;
	wakeup(so->sc);
	kthread_exit(0);
}

} // namespace

struct pcmcia_chip_functions sa11x0_pcmcia_functions = {
	sapcic_mem_alloc, sapcic_mem_free, sapcic_mem_map, sapcic_mem_unmap,
	sapcic_io_alloc, sapcic_io_free, sapcic_io_map, sapcic_io_unmap,
	sapcic_intr_establish, sapcic_intr_disestablish,
	sapcic_socket_enable, sapcic_socket_disable, sapcic_socket_settype, nullptr,
};

void
sapcic_kthread_create(void *arg)
{
	struct sapcic_socket *so = (struct sapcic_socket *)arg;

	// Read before the thread exists: its first pass compares against this value and does not
	// attach the same card twice.
	so->laststatus = so->pcictag->read(so, SAPCIC_STATUS_CARD);
	if (so->laststatus == SAPCIC_CARD_VALID) {
		aprint_normal_dev(so->sc->sc_dev, "card present\n");
		pcmcia_card_attach(so->pcmcia);
	}
	if (kthread_create(PRI_NONE, 0, nullptr, sapcic_event_thread, so, &so->event_thread,
	    "%s,%d", device_xname(so->sc->sc_dev), so->socket) != 0) {
		printf("%s: unable to create event thread for socket %d\n",
		    device_xname(so->sc->sc_dev), so->socket);
		panic("sapcic_kthread_create");
	}
}

int
sapcic_intr(void *arg)
{
	struct sapcic_socket *so = (struct sapcic_socket *)arg;
	so->event++;
	so->pcictag->clear_intr(so->socket);
	// Attaching a card can sleep, which an interrupt handler must not do, so the work is left to
	// the thread.
	wakeup(&so->event);
	return 1;
}

namespace {
int sapcic_delay_chan;		// nobody wakes it
}

void
sapcic_delay(int ms, const char *wmesg)
{
	// Rounds up to whole ticks: at hz 100, 15 ms gives (1500 + 999) / 1000 = 2.
	const int ticks = (ms * hz + 999) / 1000;
	if (curlwp == nullptr)
		panic("sapcic_delay: called in interrupt context");
	// A card present at boot is powered before the clock runs: no sleep
	// would last then.
	if (cold) {
		delay((unsigned)ms * 1000);
		return;
	}
	// At least one tick, because tsleep takes 0 as no timeout and would then sleep for good on
	// this channel.
	tsleep((wchan_t)&sapcic_delay_chan, 0, wmesg, ticks > 0 ? ticks : 1);
}
