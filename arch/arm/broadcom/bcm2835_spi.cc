// The BCM2835's SPI master: transfers queued at the VM level and driven
// by the done and receive-needs-reading interrupts; while the kernel is
// cold the handler is called in a loop instead.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"

namespace {

inline uint32_t
spi_rd(struct bcmspi_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
spi_wr(struct bcmspi_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

// Sends until the FIFO is full or the chunks run out. The position lives in sc_wchunk and the
// chunk's own count, so the next call goes on where this one stopped. A chunk without a write
// pointer sends zeros, as the clock has to run for its reads.
void
bcmspi_txfifo_fill(struct bcmspi_softc *sc)
{
	for (; sc->sc_wchunk != nullptr; sc->sc_wchunk = sc->sc_wchunk->chunk_next) {
		struct spi_chunk *c = sc->sc_wchunk;
		while (c->chunk_wresid > 0) {
			if ((spi_rd(sc, SPI_CS) & SPI_CS_TXD) == 0)
				return;
			const uint8_t b = c->chunk_wptr != nullptr ? *c->chunk_wptr++ : 0;
			spi_wr(sc, SPI_FIFO, b);
			c->chunk_wresid--;
		}
	}
}

// The receiving side keeps its own place in the same chunk list, as it lags behind the sender.
// Bytes of a chunk without a read pointer are still taken from the FIFO, or they would be handed
// to the next chunk, but are dropped.
void
bcmspi_rxfifo_drain(struct bcmspi_softc *sc)
{
	for (; sc->sc_rchunk != nullptr; sc->sc_rchunk = sc->sc_rchunk->chunk_next) {
		struct spi_chunk *c = sc->sc_rchunk;
		while (c->chunk_rresid > 0) {
			if ((spi_rd(sc, SPI_CS) & SPI_CS_RXD) == 0)
				return;
			const uint8_t b = (uint8_t)spi_rd(sc, SPI_FIFO);
			if (c->chunk_rptr != nullptr)
				*c->chunk_rptr++ = b;
			c->chunk_rresid--;
		}
	}
}

// Call at splvm with no transfer in progress. Once interrupts work it starts one transfer and
// returns with sc_running set; the handler does the rest. While cold it polls each transfer to its
// end and empties the queue.
void
bcmspi_start(struct bcmspi_softc *sc)
{
	while (!SIMPLEQ_EMPTY(&sc->sc_q)) {
		struct spi_transfer *st = SIMPLEQ_FIRST(&sc->sc_q);
		SIMPLEQ_REMOVE_HEAD(&sc->sc_q, st_chain);
		KASSERTMSG(sc->sc_transfer == nullptr, "sc->sc_transfer == NULL");
		sc->sc_transfer = st;
		sc->sc_rchunk = sc->sc_wchunk = st->st_chunks;
		KASSERTMSG(st->st_slave <= 2, "st->st_slave <= 2");
		sc->sc_running = true;
		// Clears the FIFOs and raises TA, on top of the mode and interrupt bits kept by
		// bcmspi_configure. No data is written here: the handler does the first fill when it finds
		// DONE set and chunks left to send.
		spi_wr(sc, SPI_CS, sc->sc_CS | SPI_CS_TA | SPI_CS_CLEAR | (uint32_t)st->st_slave);
		if (!cold)
			return;
		for (;;) {
			const int s = splvm();
			(void)bcmspi_intr(sc);
			splx(s);
			if (st->st_flags & SPI_F_DONE)
				break;
		}
	}
	sc->sc_running = false;
}

} // namespace

// Halves the quotient, rounding up, and then rounds up to an even number: 250 gives 125 and then
// 126, and 251 gives 126 as well. The speed is a divisor and must be at least 1, which
// bcmspi_configure checks.
uint32_t
bcmspi_divider(int speed)
{
	const uint32_t d = SPI_CORE_HZ / (uint32_t)speed;
	return (d / 2 + (d % 2) + 1) & ~1u;
}

// Touches no register, so it may run before the mapping. The three slaves here go with the limit
// of 2 on the slave number elsewhere.
void
bcmspi_init(struct bcmspi_softc *sc)
{
	SIMPLEQ_INIT(&sc->sc_q);
	sc->sc_transfer = nullptr;
	sc->sc_wchunk = sc->sc_rchunk = nullptr;
	sc->sc_running = false;
	sc->sc_spi.sct_cookie = sc;
	sc->sc_spi.sct_nslaves = 3;
	sc->sc_spi.sct_configure = bcmspi_configure;
	sc->sc_spi.sct_transfer = bcmspi_transfer;
}

// Nothing is written until all arguments have passed. The slave is only checked here; each
// transfer names its own. The control bits are kept in sc_CS, because the start and the end of a
// transfer rewrite the whole register from them.
int
bcmspi_configure(void *cookie, int slave, int mode, int speed)
{
	struct bcmspi_softc *sc = (struct bcmspi_softc *)cookie;
	if (slave > 2 || slave < 0 || speed < 1)
		return EINVAL;
	static const uint32_t shape[4] = {
		0, SPI_CS_CPHA, SPI_CS_CPOL, SPI_CS_CPHA | SPI_CS_CPOL,
	};
	if (mode < 0 || mode > 3)
		return EINVAL;
	sc->sc_CS = SPI_CS_INTD | SPI_CS_INTR | shape[mode];
	spi_wr(sc, SPI_CS, sc->sc_CS);
	spi_wr(sc, SPI_CLK, bcmspi_divider(speed));
	return 0;
}

// Queues and returns 0; the outcome arrives through spi_done. splvm keeps the handler away from
// the queue. If a transfer is running, the handler starts this one after it.
int
bcmspi_transfer(void *cookie, struct spi_transfer *st)
{
	struct bcmspi_softc *sc = (struct bcmspi_softc *)cookie;
	const int s = splvm();
	st->st_chain.sqe_next = nullptr;
	SIMPLEQ_INSERT_TAIL(&sc->sc_q, st, st_chain);
	if (!sc->sc_running)
		bcmspi_start(sc);
	splx(s);
	return 0;
}

int
bcmspi_intr(void *cookie)
{
	struct bcmspi_softc *sc = (struct bcmspi_softc *)cookie;
	const uint32_t cs = spi_rd(sc, SPI_CS);
	// DONE with chunks left only means the FIFO ran dry, so it is refilled. With none left the
	// transfer is over: TA is dropped, the last bytes are drained, and the softc is cleared before
	// spi_done.
	if (cs & SPI_CS_DONE) {
		if (sc->sc_wchunk != nullptr) {
			bcmspi_txfifo_fill(sc);
			return 1;
		}
		spi_wr(sc, SPI_CS, sc->sc_CS);
		bcmspi_rxfifo_drain(sc);
		struct spi_transfer *st = sc->sc_transfer;
		sc->sc_transfer = nullptr;
		sc->sc_wchunk = sc->sc_rchunk = nullptr;
		KASSERTMSG(st != nullptr, "st != NULL");
		spi_done(st, 0);
		// Still set during spi_done, so a transfer queued from there only joins the queue and is
		// started below, rather than starting inside this call.
		sc->sc_running = false;
		// What queued behind it starts now, not on some later call.
		if (!cold && !SIMPLEQ_EMPTY(&sc->sc_q))
			bcmspi_start(sc);
	} else if (cs & SPI_CS_RXR) {
		bcmspi_rxfifo_drain(sc);
		bcmspi_txfifo_fill(sc);
	}
	return (cs & (SPI_CS_DONE | SPI_CS_RXR)) != 0;
}

namespace {

int
bcmspi_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmspi") == 0;
}

void
bcmspi_attach(device_t, device_t self, void *aux)
{
	struct bcmspi_softc *sc = (struct bcmspi_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	aprint_naive(": SPI\n");
	aprint_normal(": SPI\n");
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	sc->sc_ios = aaa->aaa_size;
	bcmspi_init(sc);
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, aaa->aaa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	// In function ALT0 these five pins carry the SPI signals: two chip selects, MISO, MOSI and the
	// clock.
	for (u_int pin = 7; pin <= 11; pin++)
		bcm2835gpio_function_select(pin, BCM2835_GPIO_ALT0);
	sc->sc_intrh = intr_establish(aaa->aaa_intr, IPL_VM, IST_LEVEL, bcmspi_intr, sc);
	if (sc->sc_intrh == nullptr) {
		aprint_error_dev(self, "unable to establish interrupt\n");
		return;
	}
	struct spibus_attach_args sba = {&sc->sc_spi};
	(void)config_found_ia(self, "spibus", &sba, spibus_print);
}

} // namespace

struct cfattach bcmspi_ca = {
	"bcmspi", {nullptr, nullptr}, sizeof(struct bcmspi_softc), DEV_PRIV_SEPARATE,
	bcmspi_match, bcmspi_attach, nullptr, nullptr, nullptr, nullptr,
};
