// The mailbox to the VideoCore: 32-bit messages, the low 4 bits a channel
// and the rest data (for the property channel, the bus address of a
// buffer). The registers are reached directly during start-up and
// through the bcmmbox device once it attaches.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"

namespace {

// Carries messages to and from the firmware at two levels. The bcm2835_mbox functions poll the
// registers through a tag and handle given by the caller, so they work before any device exists;
// the bcmmbox functions use the mapping of the first attached device, kept in bcm2835mbox_sc.
// bcmmbox_request builds on the latter: it copies the caller's buffer to DMA memory, posts its bus
// address, waits for the answer and copies the result back. Its lock keeps one exchange at a time.
struct bcm2835mbox_softc {
	device_t	 sc_dev;
	device_t	 sc_platdev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	 sc_dmat;
	kmutex_t	 sc_lock;
};

struct bcm2835mbox_softc *bcm2835mbox_sc;

inline void
mbox_barrier(bus_space_tag_t iot, bus_space_handle_t ioh, int flags)
{
	bus_space_barrier(iot, ioh, 0, BCM2835_MBOX_SIZE, flags);
}

int
bcmmbox_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmmbox") == 0;
}

int
bcmmbox_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("vcmbox at %s", pnp);
	return UNCONF;
}

void
bcmmbox_attach(device_t, device_t self, void *aux)
{
	struct bcm2835mbox_softc *sc = (struct bcm2835mbox_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": VC mailbox\n");
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	sc->sc_dmat = aaa->aaa_dmat;
	mutex_init(&sc->sc_lock, MUTEX_DEFAULT, IPL_NONE);
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, BCM2835_MBOX_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	// Published only after the lock and the mapping are ready; until then bcmmbox_request answers
	// ENXIO. A second device would not replace the first.
	if (bcm2835mbox_sc == nullptr)
		bcm2835mbox_sc = sc;
	// The child gets this device's own attach arguments with just the name changed, so that a
	// driver can match on "vcmbox".
	struct amba_attach_args child = *aaa;
	child.aaa_name = "vcmbox";
	sc->sc_platdev = config_found_ia(self, "bcmmboxbus", &child, bcmmbox_print);
}

} // namespace

void
bcm2835_mbox_write(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t chan, uint32_t data)
{
	// Channel and data share one word, so neither may reach into the other's bits: channel 8 with
	// data 0x1230 is sent as 0x1238.
	KASSERT((chan & 0xf) == chan);
	KASSERT((data & 0xf) == 0);
	// Spins until the mailbox has room, with no time limit.
	for (;;) {
		mbox_barrier(iot, ioh, BUS_SPACE_BARRIER_READ);
		if ((bus_space_read_4(iot, ioh, BCM2835_MBOX_STATUS) & BCM2835_MBOX_STATUS_FULL) == 0)
			break;
	}
	bus_space_write_4(iot, ioh, BCM2835_MBOX_WRITE, (data & ~0xfu) | chan);
	mbox_barrier(iot, ioh, BUS_SPACE_BARRIER_WRITE);
}

// Polls until a message for chan arrives and stores it without the channel bits: 0x1238 read for
// channel 8 gives 0x1230.
void
bcm2835_mbox_read(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t chan, uint32_t *data)
{
	KASSERT((chan & 0xf) == chan);
	uint32_t mbox;
	for (;;) {
		mbox_barrier(iot, ioh, BUS_SPACE_BARRIER_READ);
		if (bus_space_read_4(iot, ioh, BCM2835_MBOX_STATUS) & BCM2835_MBOX_STATUS_EMPTY)
			continue;
		mbox = bus_space_read_4(iot, ioh, BCM2835_MBOX_READ);
		// Another channel's message is dropped.
		if ((mbox & 0xf) == chan)
			break;
	}
	*data = mbox & ~0xfu;
}

void
bcmmbox_read(uint8_t chan, uint32_t *data)
{
	struct bcm2835mbox_softc *sc = bcm2835mbox_sc;
	// The device must have attached. No lock is taken here, so a caller that pairs a write with a
	// read has to keep others out itself.
	KASSERT(sc != nullptr);
	bcm2835_mbox_read(sc->sc_iot, sc->sc_ioh, (uint8_t)(chan & 0xf), data);
}

void
bcmmbox_write(uint8_t chan, uint32_t data)
{
	struct bcm2835mbox_softc *sc = bcm2835mbox_sc;
	KASSERT(sc != nullptr);
	bcm2835_mbox_write(sc->sc_iot, sc->sc_ioh, (uint8_t)(chan & 0xf), data);
}

// One synchronous exchange through DMA-safe memory: the firmware reads
// the buffer at its bus address and writes its answer over it.
int
bcmmbox_request(uint8_t chan, void *buf, size_t buflen, uint32_t *res)
{
	struct bcm2835mbox_softc *sc = bcm2835mbox_sc;
	bus_dma_segment_t seg;
	bus_dmamap_t map;
	void *dma_buf;
	int nsegs, error;

	if (sc == nullptr)
		return ENXIO;
	// The alignment of 16 leaves the low 4 bits of the bus address free for the channel, as
	// bcm2835_mbox_write asserts. One segment is asked for because the message can carry only one
	// address. The call may sleep.
	error = bus_dmamem_alloc(sc->sc_dmat, buflen, 16, 0, &seg, 1, &nsegs, BUS_DMA_WAITOK);
	if (error)
		return error;
	error = bus_dmamem_map(sc->sc_dmat, &seg, nsegs, buflen, &dma_buf, BUS_DMA_WAITOK);
	if (error)
		goto free;
	error = bus_dmamap_create(sc->sc_dmat, buflen, 1, buflen, 0, BUS_DMA_WAITOK, &map);
	if (error)
		goto unmap;
	error = bus_dmamap_load(sc->sc_dmat, map, dma_buf, buflen, nullptr, BUS_DMA_WAITOK);
	if (error)
		goto destroy;

	memcpy(dma_buf, buf, buflen);
	// Held from the post to the answer: replies are told apart by channel alone, so two requests
	// on one channel could otherwise take each other's.
	mutex_enter(&sc->sc_lock);
	// The copied request must reach memory before the firmware is given its address.
	bus_dmamap_sync(sc->sc_dmat, map, 0, buflen, BUS_DMASYNC_PREWRITE);
	bcmmbox_write(chan, (uint32_t)map->dm_segs[0].ds_addr);
	bus_dmamap_sync(sc->sc_dmat, map, 0, buflen, BUS_DMASYNC_POSTWRITE);
	bus_dmamap_sync(sc->sc_dmat, map, 0, buflen, BUS_DMASYNC_PREREAD);
	bcmmbox_read(chan, res);
	bus_dmamap_sync(sc->sc_dmat, map, 0, buflen, BUS_DMASYNC_POSTREAD);
	mutex_exit(&sc->sc_lock);
	// The answer replaces the request in the caller's buffer. A return of 0 means that the
	// exchange took place; what the firmware answered is for the caller to check.
	memcpy(buf, dma_buf, buflen);

	// Success falls through the labels with error at 0, while a failed step jumps to the label
	// that undoes just the steps before it, in reverse order.
	bus_dmamap_unload(sc->sc_dmat, map);
destroy:
	bus_dmamap_destroy(sc->sc_dmat, map);
unmap:
	bus_dmamem_unmap(sc->sc_dmat, dma_buf, buflen);
free:
	bus_dmamem_free(sc->sc_dmat, &seg, nsegs);
	return error;
}

struct cfattach bcmmbox_ca = {
	"bcmmbox", {nullptr, nullptr}, sizeof(struct bcm2835mbox_softc), DEV_PRIV_SEPARATE,
	bcmmbox_match, bcmmbox_attach, nullptr, nullptr, nullptr, nullptr,
};
