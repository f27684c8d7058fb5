// The SPI bus: the controller's record copied at attach, one handle per
// slave select, the bus's shared mode and slowest speed, and transfers
// completed by the controller and waited for by their submitters.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "dev/spi/spivar.h"

// Lets the devices on one SPI bus share its controller. spi_attach_common builds the handles, and
// a driver passes its handle to spi_configure and then to spi_send, spi_recv or spi_send_recv.
// Those build a transfer of chunks on their own stack, submit it through spi_transfer and sleep in
// spi_wait until spi_done marks it finished. st_lock guards the flags and status that pass between
// the two sides.
int
spibus_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("spi at %s", pnp);
	return UNCONF;
}

int
spi_print(void *aux, const char *)
{
	const struct spi_attach_args *sa = (const struct spi_attach_args *)aux;
	if (sa->sa_handle->sh_slave != -1)
		aprint_normal(" slave %d", sa->sa_handle->sh_slave);
	return UNCONF;
}

void
spi_attach_common(struct spi_softc *sc, const struct spi_controller *ctl)
{
	// The handles below point at this copy, not at ctl, so the softc must stay in place while they
	// are in use.
	sc->sc_controller = *ctl;
	sc->sc_nslaves = ctl->sct_nslaves;
	sc->sc_mode = -1;
	sc->sc_speed = 0;
	// With no slave selects nothing is allocated, the loop does not run and spi_slave_ok refuses
	// any number.
	sc->sc_slaves = sc->sc_nslaves > 0 ?
	    (struct spi_handle *)kmem_zalloc(sizeof(struct spi_handle) * (size_t)sc->sc_nslaves,
		KM_SLEEP) : nullptr;
	for (int i = 0; i < sc->sc_nslaves; i++) {
		sc->sc_slaves[i].sh_sc = sc;
		sc->sc_slaves[i].sh_controller = &sc->sc_controller;
		sc->sc_slaves[i].sh_slave = i;
	}
}

int
spi_slave_ok(const struct spi_softc *sc, int slave)
{
	return slave >= 0 && slave < sc->sc_nslaves;
}

int
spi_configure(struct spi_handle *sh, int mode, int speed)
{
	struct spi_softc *sc = sh->sh_sc;

	// One bus, one mode: every device on it shares the clock's shape.
	if (sc->sc_mode >= 0 && sc->sc_mode != mode)
		return EINVAL;
	const int s = splvm();
	// The bus runs at the slowest speed any device asked for.
	if (speed == 0)
		speed = sc->sc_speed;
	// With the bus at 1000000, a request for 4000000 stays at 1000000, one for 500000 lowers the
	// bus, and 0 takes the current speed.
	if (sc->sc_speed != 0 && speed >= sc->sc_speed)
		speed = sc->sc_speed;
	const int error = sc->sc_controller.sct_configure(sc->sc_controller.sct_cookie,
	    sh->sh_slave, mode, speed);
	// Recorded only once the controller accepts, so a refused request leaves the bus's mode and
	// speed as they were.
	if (error == 0) {
		sc->sc_mode = mode;
		sc->sc_speed = speed;
	}
	splx(s);
	return error;
}

void
spi_transfer_init(struct spi_transfer *st)
{
	mutex_init(&st->st_lock, MUTEX_SPIN, IPL_VM);
	cv_init(&st->st_cv, "spicv");
	st->st_flags = 0;
	st->st_errno = 0;
	st->st_done = nullptr;
	st->st_chunks = nullptr;
	st->st_private = nullptr;
	st->st_slave = -1;
	st->st_chain.sqe_next = nullptr;
}

void
spi_chunk_init(struct spi_chunk *chunk, int count, const uint8_t *wbuf, uint8_t *rbuf)
{
	chunk->chunk_next = nullptr;
	chunk->chunk_count = count;
	chunk->chunk_read = chunk->chunk_rptr = rbuf;
	chunk->chunk_write = chunk->chunk_wptr = wbuf;
	chunk->chunk_rresid = chunk->chunk_wresid = count;
}

void
spi_transfer_add(struct spi_transfer *st, struct spi_chunk *chunk)
{
	struct spi_chunk **pp = &st->st_chunks;
	while (*pp != nullptr)
		pp = &(*pp)->chunk_next;
	chunk->chunk_next = nullptr;
	*pp = chunk;
}

int
spi_transfer(struct spi_handle *sh, struct spi_transfer *st)
{
	// Rewinds the cursors and residuals, so nothing carries over from an earlier run of the same
	// chunks.
	for (struct spi_chunk *c = st->st_chunks; c != nullptr; c = c->chunk_next) {
		c->chunk_rptr = c->chunk_read;
		c->chunk_wptr = c->chunk_write;
		c->chunk_rresid = c->chunk_wresid = c->chunk_count;
	}
	st->st_slave = sh->sh_slave;
	return sh->sh_controller->sct_transfer(sh->sh_controller->sct_cookie, st);
}

void
spi_done(struct spi_transfer *st, int error)
{
	mutex_enter(&st->st_lock);
	st->st_errno = error;
	st->st_flags |= SPI_F_DONE;
	if (error != 0)
		st->st_flags |= SPI_F_ERROR;
	// A callback runs with st_lock held and replaces the wakeup. The broadcast comes before the
	// unlock because the woken waiter destroys the condition variable.
	if (st->st_done != nullptr)
		st->st_done(st);
	else
		cv_broadcast(&st->st_cv);
	mutex_exit(&st->st_lock);
}

void
spi_wait(struct spi_transfer *st)
{
	mutex_enter(&st->st_lock);
	while ((st->st_flags & SPI_F_DONE) == 0)
		cv_wait(&st->st_cv, &st->st_lock);
	mutex_exit(&st->st_lock);
	// After this the transfer needs spi_transfer_init before it can be used again.
	cv_destroy(&st->st_cv);
	mutex_destroy(&st->st_lock);
}

namespace {

int
spi_run(struct spi_handle *sh, struct spi_transfer *st)
{
	// A transfer the controller refused never completes: waiting for it
	// would hang the caller for good.
	const int error = spi_transfer(sh, st);
	if (error != 0) {
		mutex_enter(&st->st_lock);
		const bool done = (st->st_flags & SPI_F_DONE) != 0;
		mutex_exit(&st->st_lock);
		// If the transfer was completed although an error came back, spi_wait returns at once and
		// the status given to spi_done is the result.
		if (!done) {
			cv_destroy(&st->st_cv);
			mutex_destroy(&st->st_lock);
			return error;
		}
	}
	spi_wait(st);
	return (st->st_flags & SPI_F_ERROR) != 0 ? st->st_errno : 0;
}

} // namespace

int
spi_send(struct spi_handle *sh, int count, const uint8_t *data)
{
	// The stack is good enough for these, since spi_run returns only after completion or refusal.
	struct spi_transfer st;
	struct spi_chunk chunk;
	spi_transfer_init(&st);
	spi_chunk_init(&chunk, count, data, nullptr);
	spi_transfer_add(&st, &chunk);
	return spi_run(sh, &st);
}

int
spi_recv(struct spi_handle *sh, int count, uint8_t *data)
{
	struct spi_transfer st;
	struct spi_chunk chunk;
	spi_transfer_init(&st);
	spi_chunk_init(&chunk, count, nullptr, data);
	spi_transfer_add(&st, &chunk);
	return spi_run(sh, &st);
}

int
spi_send_recv(struct spi_handle *sh, int scnt, const uint8_t *snd, int rcnt, uint8_t *rcv)
{
	// With scnt 1 and rcnt 2, one byte goes out and then two come in, as a single submission.
	struct spi_transfer st;
	struct spi_chunk chunk1, chunk2;
	spi_transfer_init(&st);
	spi_chunk_init(&chunk1, scnt, snd, nullptr);
	spi_chunk_init(&chunk2, rcnt, nullptr, rcv);
	spi_transfer_add(&st, &chunk1);
	spi_transfer_add(&st, &chunk2);
	return spi_run(sh, &st);
}
