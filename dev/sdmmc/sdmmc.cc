// The SD/MMC bus: card presence, power and clock, identification, one
// function record per card function with a driver attached to each, and
// the task thread every command to the card runs in.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

void	sdmmc_doattach(device_t);
void	sdmmc_task_thread(void *);
void	sdmmc_card_detach(struct sdmmc_softc *, int);
void	sdmmc_disable(struct sdmmc_softc *);

// The parent names the bus it offers in saa_busname, so a config entry with another name scores 0
// and is passed over.
int
sdmmc_match(device_t, cfdata_t cf, void *aux)
{
	const struct sdmmcbus_attach_args *saa = (const struct sdmmcbus_attach_args *)aux;
	return strcmp(saa->saa_busname, cf->cf_name) == 0;
}

// Copies the parent's arguments, sets up queues and locks, and leaves the card scan to
// sdmmc_doattach and its thread, because a scan sleeps between commands.
void
sdmmc_attach(device_t, device_t self, void *aux)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(self);
	const struct sdmmcbus_attach_args *saa = (const struct sdmmcbus_attach_args *)aux;

	aprint_normal("\n");
	aprint_naive("\n");
	sc->sc_dev = self;
	sc->sc_sct = saa->saa_sct;
	sc->sc_spi_sct = saa->saa_spi_sct;
	sc->sc_sch = saa->saa_sch;
	sc->sc_dmat = saa->saa_dmat;
	sc->sc_clkmin = saa->saa_clkmin;
	sc->sc_clkmax = saa->saa_clkmax;
	// Starts at the host's limit and may be lowered to suit the inserted card; sdmmc_disable puts
	// this value back.
	sc->sc_busclk = sc->sc_clkmax;
	sc->sc_buswidth = 1;
	sc->sc_caps = saa->saa_caps;
	if (sc->sc_caps & SMC_CAPS_DMA) {
		int error = bus_dmamap_create(sc->sc_dmat, 65536, 17, 65536, 0,
		    BUS_DMA_NOWAIT, &sc->sc_dmap);
		if (error != 0) {
			aprint_error_dev(self, "couldn't create dma map. (error=%d)\n", error);
			return;
		}
	}
	STAILQ_INIT(&sc->sf_head);
	TAILQ_INIT(&sc->sc_tskq);
	TAILQ_INIT(&sc->sc_intrq);
	sdmmc_init_task(&sc->sc_discover_task, sdmmc_discover_task, sc);
	sdmmc_init_task(&sc->sc_intr_task, sdmmc_intr_task, sc);
	mutex_init(&sc->sc_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&sc->sc_tskq_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&sc->sc_discover_task_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&sc->sc_intr_task_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&sc->sc_tskq_cv, "mmctaskq");
	cv_init(&sc->sc_bus_cv, "mmcbus");
	callout_init(&sc->sc_card_detect_ch, 0);
	// The first poll comes after hz ticks, one second. If the task thread does not exist by then,
	// the poll queues nothing and re-arms.
	if (sc->sc_caps & SMC_CAPS_POLL_CARD_DET) {
		sc->sc_polling = true;
		callout_reset(&sc->sc_card_detect_ch, hz, sdmmc_polling_card, sc);
	}
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	// sdmmc_needs_discover ignores requests until this flag is set, so it is set after the task,
	// its queue and its locks are ready.
	sc->sc_flags |= SMF_INITED;
	// Root waits for the first card scan.
	config_pending_incr();
	config_interrupts(self, sdmmc_doattach);
}

// On success the thread gives back the pending count taken in sdmmc_attach, after its first scan.
// On failure there is no thread to do that, so it is dropped here; otherwise boot would keep
// waiting.
void
sdmmc_doattach(device_t dev)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(dev);
	if (kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, sdmmc_task_thread, sc,
	    &sc->sc_tskq_lwp, "%s", device_xname(dev)) != 0) {
		aprint_error_dev(dev, "couldn't create task thread\n");
		config_pending_decr();
	}
}

// Stops the poll, lets the task thread take the card down and exit, then dismantles the rest. It
// sleeps until that thread is gone, so calling it from a task would deadlock.
int
sdmmc_detach(device_t self, int flags)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(self);
	// The poll must not fire into a record that is going.
	if (sc->sc_polling)
		callout_halt(&sc->sc_card_detect_ch, nullptr);
	mutex_enter(&sc->sc_tskq_mtx);
	// A non-null sc_tskq_lwp means the thread is alive; the thread clears it under this lock just
	// before exiting. The wait rechecks it because the same condition variable is signalled for
	// new tasks.
	if (sc->sc_tskq_lwp != nullptr) {
		sc->sc_dying = 1;
		cv_broadcast(&sc->sc_tskq_cv);
		while (sc->sc_tskq_lwp != nullptr)
			cv_wait(&sc->sc_tskq_cv, &sc->sc_tskq_mtx);
	}
	mutex_exit(&sc->sc_tskq_mtx);
	callout_destroy(&sc->sc_card_detect_ch);
	pmf_device_deregister(self);
	return config_detach_children(self, flags);
}

// Scans once for a card that is already in the slot, then serves the queue. The queue is looked at
// before sc_dying, so tasks already queued still run before the thread exits.
void
sdmmc_task_thread(void *arg)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)arg;
	sdmmc_bus_enter(sc);
	sdmmc_discover_task(sc);
	sdmmc_bus_exit(sc);
	config_pending_decr();
	mutex_enter(&sc->sc_tskq_mtx);
	for (;;) {
		struct sdmmc_task *task = TAILQ_FIRST(&sc->sc_tskq);
		if (task == nullptr) {
			if (sc->sc_dying) {
				sc->sc_dying = 0;
				// The queue lock is dropped for the teardown, since detaching drivers and sending
				// commands can sleep.
				mutex_exit(&sc->sc_tskq_mtx);
				if (sc->sc_flags & SMF_CARD_PRESENT) {
					sc->sc_flags &= ~SMF_CARD_PRESENT;
					sdmmc_card_detach(sc, DETACH_FORCE);
				}
				mutex_enter(&sc->sc_tskq_mtx);
				sc->sc_tskq_lwp = nullptr;
				cv_broadcast(&sc->sc_tskq_cv);
				mutex_exit(&sc->sc_tskq_mtx);
				kthread_exit(0);
			}
			cv_wait(&sc->sc_tskq_cv, &sc->sc_tskq_mtx);
			continue;
		}
		// The task is unlinked and unmarked before it runs, so an event arriving while it runs can
		// queue it again instead of being lost.
		TAILQ_REMOVE(&sc->sc_tskq, task, next);
		task->onqueue = 0;
		task->sc = nullptr;
		mutex_exit(&sc->sc_tskq_mtx);
		// Holding the bus for the whole task keeps other threads' commands from landing in the
		// middle of, say, a scan. Commands sent by the task itself nest.
		sdmmc_bus_enter(sc);
		(*task->func)(task->arg);
		sdmmc_bus_exit(sc);
		mutex_enter(&sc->sc_tskq_mtx);
	}
}

} // namespace

// Runs from a callout, where sleeping is not allowed, so it compares the slot with the flag and
// leaves the work to the discovery task. It re-arms itself every second until sdmmc_detach halts
// it.
void
sdmmc_polling_card(void *arg)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)arg;
	int s = splsdmmc();
	int card = sc->sc_sct->card_detect(sc->sc_sch);
	splx(s);
	// Both sides are reduced to true or false, since a nonzero card_detect result need not equal
	// the flag's bit.
	if ((card != 0) != ((sc->sc_flags & SMF_CARD_PRESENT) != 0))
		sdmmc_needs_discover(sc->sc_dev);
	callout_schedule(&sc->sc_card_detect_ch, hz);
}

namespace {

// Powers the card down and forgets every function of it.
void
sdmmc_card_detach(struct sdmmc_softc *sc, int flags)
{
	// Set at the end of a successful scan. After a failed scan there are no drivers to detach, and
	// the steps below still clean up the records.
	if (sc->sc_flags & SMF_CARD_ATTACHED) {
		struct sdmmc_function *sf;
		STAILQ_FOREACH(sf, &sc->sf_head, sf_list) {
			if (sf->child != nullptr) {
				config_detach(sf->child, flags | DETACH_FORCE);
				sf->child = nullptr;
			}
		}
		// Drivers must have removed their interrupt handlers while detaching; one left here could
		// be called with an argument that is gone.
		KASSERTMSG(TAILQ_EMPTY(&sc->sc_intrq), "TAILQ_EMPTY(&sc->sc_intrq)");
		sc->sc_flags &= ~SMF_CARD_ATTACHED;
	}
	sdmmc_disable(sc);
	while (struct sdmmc_function *sf = STAILQ_FIRST(&sc->sf_head)) {
		STAILQ_REMOVE_HEAD(&sc->sf_head, sf_list);
		sdmmc_function_free(sf);
	}
	// sc_fn0 and sc_card point at records of the list just freed, so they are cleared with it.
	sc->sc_function_count = 0;
	sc->sc_fn0 = nullptr;
	sc->sc_card = nullptr;
}

// Deselecting is itself a command, so it has to go out before clock and power are cut. Bus width
// and sc_busclk return to their starting values, or the next card would inherit this one's limits.
void
sdmmc_disable(struct sdmmc_softc *sc)
{
	if (!sdmmc_spi_mode(sc))
		sdmmc_select_card(sc, nullptr);
	sc->sc_sct->bus_width(sc->sc_sch, 1);
	sc->sc_sct->bus_clock(sc->sc_sch, 0);
	sc->sc_sct->bus_power(sc->sc_sch, 0);
	sc->sc_busclk = sc->sc_clkmax;
}

// Powers, clocks and identifies the card in the slot; 0 once its
// functions have drivers.
int
sdmmc_enable(struct sdmmc_softc *sc)
{
	// The first power-up offers the host's full voltage range, since the card's is not known yet;
	// sdmmc_io_enable narrows it for I/O cards.
	if (sc->sc_sct->bus_power(sc->sc_sch, sc->sc_sct->host_ocr(sc->sc_sch)) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't supply bus power\n");
		return 1;
	}
	// Identification runs at 400 kHz. A faster clock is set once the card's speed has been read.
	if (sc->sc_sct->bus_clock(sc->sc_sch, 400) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't supply clock\n");
		return 1;
	}
	sdmmc_delay(100000);
	int error = 0;
	// I/O goes first because its answer decides SMF_MEM_MODE, which is tested next. A plain memory
	// card gives no answer here, and sdmmc_io_enable still returns 0 for it.
	if (!sdmmc_spi_mode(sc) && (error = sdmmc_io_enable(sc)) != 0)
		return error;
	if ((sc->sc_flags & SMF_MEM_MODE) || sdmmc_spi_mode(sc))
		if ((error = sdmmc_mem_enable(sc)) != 0)
			return error;
	return 0;
}

} // namespace

// Brings the flags and function list in line with the slot: a vanished card is detached, a new one
// is powered, scanned, initialised and given drivers. If nothing changed it returns early, so a
// surplus request is harmless.
void
sdmmc_discover_task(void *arg)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)arg;
	if (!sc->sc_sct->card_detect(sc->sc_sch)) {
		if (sc->sc_flags & SMF_CARD_PRESENT) {
			sc->sc_flags &= ~SMF_CARD_PRESENT;
			sdmmc_card_detach(sc, DETACH_FORCE);
		}
		return;
	}
	if (sc->sc_flags & SMF_CARD_PRESENT)
		return;
	// Set before the scan, so that a poll firing during it sees no change and does not queue
	// another.
	sc->sc_flags |= SMF_CARD_PRESENT;
	sc->sc_flags &= ~SMF_CARD_ATTACHED;
	// Every card starts as a memory card until its power-up says otherwise.
	sc->sc_flags |= SMF_MEM_MODE;
	int error = sdmmc_enable(sc);
	if (error != 0) {
		sdmmc_disable(sc);
		// A polled host tries a failing card again every second, and this message would repeat as
		// often.
		if (!(sc->sc_caps & SMC_CAPS_POLL_CARD_DET))
			aprint_error_dev(sc->sc_dev, "couldn't enable card: %d\n", error);
		goto fail;
	}
	if (!sdmmc_spi_mode(sc) && (sc->sc_flags & SMF_IO_MODE))
		sdmmc_io_scan(sc);
	if (sc->sc_flags & SMF_MEM_MODE)
		sdmmc_mem_scan(sc);
	// The scans return no status, so an empty list is how their failure shows.
	if (STAILQ_EMPTY(&sc->sf_head)) {
		aprint_error_dev(sc->sc_dev, "couldn't identify card\n");
		aprint_error_dev(sc->sc_dev, "no functions\n");
		goto fail;
	}
	{
		struct sdmmc_function *sf;
		STAILQ_FOREACH(sf, &sc->sf_head, sf_list) {
			// Each function by its own kind: a combined card lists both.
			if (sdmmc_io_function(sf) && sdmmc_io_init(sc, sf) != 0)
				aprint_error_dev(sc->sc_dev, "i/o init failed\n");
			if ((sc->sc_flags & SMF_MEM_MODE) && !sdmmc_io_function(sf) &&
			    sdmmc_mem_init(sc, sf) != 0)
				aprint_error_dev(sc->sc_dev, "mem init failed\n");
		}
		// One function without SFF_ERROR is enough to go on; a combined card whose I/O part fails
		// can still serve as memory.
		bool any = false;
		STAILQ_FOREACH(sf, &sc->sf_head, sf_list)
			if (!(sf->flags & SFF_ERROR))
				any = true;
		if (!any) {
			aprint_error_dev(sc->sc_dev, "init failed\n");
			goto fail;
		}
		STAILQ_FOREACH(sf, &sc->sf_head, sf_list) {
			// Function 0 of an I/O card is the common register area, so it is not offered to
			// drivers.
			if (sdmmc_io_function(sf) && sf->number == 0)
				continue;
			struct sdmmc_attach_args saa;
			memset(&saa, 0, sizeof(saa));
			saa.manufacturer = sf->cis.manufacturer;
			saa.product = sf->cis.product;
			saa.interface = sf->interface;
			saa.sf = sf;
			// Null when no driver took the function, which is why sdmmc_card_detach tests child.
			sf->child = config_found_ia(sc->sc_dev, "sdmmc", &saa, sdmmc_print);
		}
	}
	sc->sc_flags |= SMF_CARD_ATTACHED;
	return;
fail:
	// Clearing SMF_CARD_PRESENT afterwards makes a card still in the slot count as new, so the
	// next poll or request tries it again.
	sdmmc_card_detach(sc, DETACH_FORCE);
	if (!(sc->sc_flags & SMF_CARD_ATTACHED))
		sc->sc_flags &= ~SMF_CARD_PRESENT;
}

// Queues a rescan instead of doing it in the caller's context. Requests made while one is queued
// are merged into it, because linking the same task twice would corrupt the queue.
void
sdmmc_needs_discover(device_t dev)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(dev);
	if (!(sc->sc_flags & SMF_INITED) || sc->sc_tskq_lwp == nullptr)
		return;
	mutex_enter(&sc->sc_discover_task_mtx);
	if (!sc->sc_discover_task.onqueue)
		sdmmc_add_task(sc, &sc->sc_discover_task);
	mutex_exit(&sc->sc_discover_task_mtx);
}

// Passes a card interrupt to the task thread, where the handlers may sleep and send commands.
// Interrupts that arrive before the task starts share its one queue entry.
void
sdmmc_card_intr(device_t dev)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(dev);
	if (sc->sc_sct->card_enable_intr == nullptr)
		return;
	mutex_enter(&sc->sc_intr_task_mtx);
	if (!sc->sc_intr_task.onqueue)
		sdmmc_add_task(sc, &sc->sc_intr_task);
	mutex_exit(&sc->sc_intr_task_mtx);
}

// Inserts without testing onqueue: the caller must make sure that the task is not queued already,
// as the two callers above do under their own mutexes.
void
sdmmc_add_task(struct sdmmc_softc *sc, struct sdmmc_task *task)
{
	mutex_enter(&sc->sc_tskq_mtx);
	task->onqueue = 1;
	task->sc = sc;
	TAILQ_INSERT_TAIL(&sc->sc_tskq, task, next);
	cv_broadcast(&sc->sc_tskq_cv);
	mutex_exit(&sc->sc_tskq_mtx);
}

// task->sc is set just while the task is queued, so an idle task is left alone. This does not wait
// for a task that is already running.
void
sdmmc_del_task(struct sdmmc_task *task)
{
	struct sdmmc_softc *sc = task->sc;
	if (sc == nullptr)
		return;
	mutex_enter(&sc->sc_tskq_mtx);
	if (task->onqueue) {
		TAILQ_REMOVE(&sc->sc_tskq, task, next);
		task->onqueue = 0;
		task->sc = nullptr;
	}
	mutex_exit(&sc->sc_tskq_mtx);
}

// True means the task was taken off the queue before it ran. False means it was not queued; it may
// be running at this moment, so false does not prove it has finished.
bool
sdmmc_task_cancel(struct sdmmc_softc *sc, struct sdmmc_task *task)
{
	mutex_enter(&sc->sc_tskq_mtx);
	const bool queued = task->onqueue != 0;
	if (queued) {
		TAILQ_REMOVE(&sc->sc_tskq, task, next);
		task->onqueue = 0;
		task->sc = nullptr;
	}
	mutex_exit(&sc->sc_tskq_mtx);
	return queued;
}

// Commands never overlap: function drivers send from their own threads
// while a task may be running. Hosts sleep in exec_command, so the host
// lock (a spin lock) only guards who holds the bus, never the command.
void
sdmmc_bus_enter(struct sdmmc_softc *sc)
{
	mutex_enter(&sc->sc_mtx);
	// The owner passes straight through, so the bus nests: sdmmc_app_command called from a task
	// takes the depth from 1 to 2, and each of its commands to 3. After a panic nobody waits,
	// since the owner may not run again.
	while (sc->sc_bus_owner != nullptr && sc->sc_bus_owner != curlwp && panicstr == nullptr)
		cv_wait(&sc->sc_bus_cv, &sc->sc_mtx);
	sc->sc_bus_owner = curlwp;
	sc->sc_bus_depth++;
	mutex_exit(&sc->sc_mtx);
}

void
sdmmc_bus_exit(struct sdmmc_softc *sc)
{
	mutex_enter(&sc->sc_mtx);
	KASSERT(sc->sc_bus_depth > 0);
	// Just the outermost exit frees the bus and wakes the waiters.
	if (--sc->sc_bus_depth == 0) {
		sc->sc_bus_owner = nullptr;
		cv_broadcast(&sc->sc_bus_cv);
	}
	mutex_exit(&sc->sc_mtx);
}

int
sdmmc_mmc_command(struct sdmmc_softc *sc, struct sdmmc_command *cmd)
{
	// Outside SPI mode a card transfers data only while selected, so a data command with no
	// sc_card is a caller's mistake.
	if (cmd->c_data != nullptr && !sdmmc_spi_mode(sc) && sc->sc_card == nullptr)
		panic("%s: deselected card\n", device_xname(sc->sc_dev));
	sdmmc_bus_enter(sc);
	sc->sc_sct->exec_command(sc->sc_sch, cmd);
	sdmmc_bus_exit(sc);
	return cmd->c_error;
}

int
sdmmc_app_command(struct sdmmc_softc *sc, struct sdmmc_function *sf, struct sdmmc_command *cmd)
{
	struct sdmmc_command acmd;
	memset(&acmd, 0, sizeof(acmd));
	acmd.c_opcode = MMC_APP_CMD;
	if (sf != nullptr) {
		// The card address goes in the upper half of the argument: rca 0x1234 gives 0x12340000.
		// Without a function the address is 0, as for a card that has none assigned yet.
		acmd.c_arg = (uint32_t)sf->rca << 16;
		acmd.c_flags = SCF_CMD_AC | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	} else {
		acmd.c_arg = 0;
		acmd.c_flags = SCF_CMD_BCR | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	}
	// The pair is one command to the card: nothing may come between.
	sdmmc_bus_enter(sc);
	int error = sdmmc_mmc_command(sc, &acmd);
	// The card confirms here that it takes the next command as an application command. Without
	// that, the same opcode would be carried out as an ordinary one.
	if (error == 0 && !sdmmc_spi_mode(sc) && !(acmd.c_resp[0] & MMC_R1_APP_CMD))
		error = ENODEV;
	if (error == 0)
		error = sdmmc_mmc_command(sc, cmd);
	sdmmc_bus_exit(sc);
	return error;
}

void
sdmmc_go_idle_state(struct sdmmc_softc *sc)
{
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = MMC_GO_IDLE_STATE;
	cmd.c_flags = SCF_CMD_BC | SCF_RSP_R0 | SCF_RSP_SPI_R1;
	(void)sdmmc_mmc_command(sc, &cmd);
}

// An SD card chooses its own address and reports it in the top half of the response: 0xB3680520
// gives rca 0xB368. Any other card is told the address that sf->rca already holds.
int
sdmmc_set_relative_addr(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	if (sdmmc_spi_mode(sc))
		return EIO;
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = MMC_SET_RELATIVE_ADDR;
	if (sc->sc_flags & SMF_SD_MODE) {
		cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R6;
	} else {
		cmd.c_arg = (uint32_t)sf->rca << 16;
		cmd.c_flags = SCF_CMD_AC | SCF_RSP_R1;
	}
	int error = sdmmc_mmc_command(sc, &cmd);
	if (error != 0)
		return error;
	if (sc->sc_flags & SMF_SD_MODE)
		sf->rca = (uint16_t)(cmd.c_resp[0] >> 16);
	return 0;
}

int
sdmmc_select_card(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	if (sdmmc_spi_mode(sc))
		return EIO;
	// The I/O functions of a card share one address, so moving between them needs no command, just
	// the new sc_card.
	if (sc->sc_card == sf || (sf != nullptr && sc->sc_card != nullptr &&
	    sc->sc_card->rca == sf->rca)) {
		sc->sc_card = sf;
		return 0;
	}
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = MMC_SELECT_CARD;
	cmd.c_arg = sf == nullptr ? 0 : (uint32_t)sf->rca << 16;
	cmd.c_flags = SCF_CMD_AC | (sf == nullptr ? SCF_RSP_R0 : SCF_RSP_R1);
	int error = sdmmc_mmc_command(sc, &cmd);
	// A deselect is recorded even if the command fails; a failed select leaves the earlier card in
	// place.
	if (error == 0 || sf == nullptr)
		sc->sc_card = sf;
	return error;
}

int
sdmmc_set_bus_power(struct sdmmc_softc *sc, uint32_t host_ocr, uint32_t card_ocr)
{
	// With no voltage in common nothing is changed and the caller gets 1.
	uint32_t bit = host_ocr & card_ocr;
	if (bit == 0)
		return 1;
	// The lowest voltage window both take: one bit and the next.
	for (unsigned i = 4; i <= 22; i++) {
		// If host and card share bits 15 to 23 (0x00FF8000), the loop stops at i = 15 and keeps 3
		// << 15, so bus_power gets 0x00018000.
		if (bit & (1u << i)) {
			bit &= (3u << i);
			break;
		}
	}
	return sc->sc_sct->bus_power(sc->sc_sch, bit) != 0 ? 1 : 0;
}

namespace {

// True for a host that has DMA but cannot take several segments in one transfer, and then just in
// memory mode.
bool
sdmmc_function_needs_bounce(const struct sdmmc_softc *sc)
{
	return (sc->sc_caps & (SMC_CAPS_DMA | SMC_CAPS_MULTI_SEG_DMA)) == SMC_CAPS_DMA &&
	    (sc->sc_flags & SMF_MEM_MODE);
}

// The function's 512-byte bounce buffer: one segment, page aligned,
// mapped and loaded for both directions. false leaves nothing behind.
bool
sdmmc_function_bounce_alloc(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	int rseg;
	if (bus_dmamap_create(sc->sc_dmat, SDMMC_SECTOR_SIZE, 1, SDMMC_SECTOR_SIZE, 0,
	    BUS_DMA_WAITOK, &sf->bbuf_dmap) != 0) {
		// A null bbuf_dmap is how sdmmc_function_free knows there is no buffer to release.
		sf->bbuf_dmap = nullptr;
		return false;
	}
	if (bus_dmamem_alloc(sc->sc_dmat, SDMMC_SECTOR_SIZE, PAGE_SIZE, 0, &sf->bbuf_seg, 1,
	    &rseg, BUS_DMA_WAITOK) != 0)
		goto destroy;
	if (bus_dmamem_map(sc->sc_dmat, &sf->bbuf_seg, rseg, SDMMC_SECTOR_SIZE, &sf->bbuf,
	    BUS_DMA_WAITOK) != 0)
		goto free;
	if (bus_dmamap_load(sc->sc_dmat, sf->bbuf_dmap, sf->bbuf, SDMMC_SECTOR_SIZE, nullptr,
	    BUS_DMA_WAITOK | SDMMC_LOAD_READ | SDMMC_LOAD_WRITE) != 0)
		goto unmap;
	return true;
// The labels fall through, so a failure at any step undoes the earlier steps in reverse order.
unmap:
	bus_dmamem_unmap(sc->sc_dmat, sf->bbuf, SDMMC_SECTOR_SIZE);
free:
	bus_dmamem_free(sc->sc_dmat, &sf->bbuf_seg, 1);
destroy:
	bus_dmamap_destroy(sc->sc_dmat, sf->bbuf_dmap);
	sf->bbuf = nullptr;
	sf->bbuf_dmap = nullptr;
	return false;
}

} // namespace

// The identity starts as all ones, which sdmmc_print takes as unknown and leaves out. SMF_MEM_MODE
// must be settled before the call, since it decides whether a bounce buffer is made. Returns null
// if that buffer cannot be had.
struct sdmmc_function *
sdmmc_function_alloc(struct sdmmc_softc *sc)
{
	auto *sf = (struct sdmmc_function *)kmem_zalloc(sizeof(struct sdmmc_function), KM_SLEEP);
	sf->sc = sc;
	sf->number = -1;
	sf->width = 1;
	sf->cis.manufacturer = 0xFFFF;
	sf->cis.product = 0xFFFF;
	sf->cis.function = 0xFF;
	if (sdmmc_function_needs_bounce(sc) && !sdmmc_function_bounce_alloc(sc, sf)) {
		aprint_error_dev(sc->sc_dev, "couldn't alloc memory (sdmmc function)\n");
		kmem_free(sf, sizeof(*sf));
		return nullptr;
	}
	return sf;
}

// The caller must have unlinked the record and detached its driver. A non-null bbuf_dmap stands
// for a complete buffer, which is taken apart in the reverse order of its setup.
void
sdmmc_function_free(struct sdmmc_function *sf)
{
	if (sf->bbuf_dmap != nullptr) {
		bus_dma_tag_t t = sf->sc->sc_dmat;
		bus_dmamap_unload(t, sf->bbuf_dmap);
		bus_dmamem_unmap(t, sf->bbuf, SDMMC_SECTOR_SIZE);
		bus_dmamem_free(t, &sf->bbuf_seg, 1);
		bus_dmamap_destroy(t, sf->bbuf_dmap);
	}
	kmem_free(sf, sizeof(*sf));
}

void
sdmmc_delay(u_int usecs)
{
	delay(usecs);
}

// Autoconfiguration passes the parent's name in pnp when no driver matched, and null when one is
// attaching. The first case prints the identity before "at", the second after the function number.
int
sdmmc_print(void *aux, const char *pnp)
{
	const struct sdmmc_attach_args *sa = (const struct sdmmc_attach_args *)aux;
	const struct sdmmc_function *sf = sa->sf;
	const struct sdmmc_cis *cis = &sf->cis;
	if (pnp != nullptr) {
		if (sf->number == 0)
			return QUIET;
		bool any = false;
		// The strings end at the first null pointer or after four, and share one pair of quotes,
		// as in "Maker, Card".
		for (int i = 0; i < 4 && cis->cis1_info[i] != nullptr; i++) {
			printf("%s%s", i == 0 ? "\"" : ", ", cis->cis1_info[i]);
			any = true;
		}
		if (any)
			printf("\"");
		if (cis->manufacturer != 0xFFFF && cis->product != 0xFFFF) {
			printf("%s(manufacturer 0x%x, product 0x%x)", any ? " " : "",
			    cis->manufacturer, cis->product);
			any = true;
		}
		printf("%sat %s", any ? " " : "", pnp);
	}
	if (sf->number > 0)
		printf(" function %d", sf->number);
	if (pnp == nullptr) {
		for (int i = 0; i < 4 && cis->cis1_info[i] != nullptr; i++)
			printf("%s%s", i == 0 ? " \"" : ", ", cis->cis1_info[i]);
		if (cis->cis1_info[0] != nullptr)
			printf("\"");
	}
	return UNCONF;
}

struct cfattach sdmmc_ca = {
	"sdmmc", {nullptr, nullptr}, sizeof(struct sdmmc_softc), DEV_PRIV_SEPARATE,
	sdmmc_match, sdmmc_attach, sdmmc_detach, nullptr, nullptr, nullptr,
};
