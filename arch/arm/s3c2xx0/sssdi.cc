// The S3C2440's SD interface as a host of the SD/MMC bus: commands with
// their responses waited for by interrupt, data through the 64-byte FIFO
// by programmed I/O (or by the DMA controller when the command brings a
// DMA map), and card changes from external interrupt 16.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "arch/arm/s3c2xx0/s3c2440reg.h"
#include "arch/arm/s3c2xx0/s3c2440_dma.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

namespace {

constexpr bus_addr_t SDI_BASE = 0x5a000000;
constexpr bus_size_t SDI_SIZE = 0x44;
constexpr int INT_SDI = 21;
constexpr int EXTINT_CARD_DETECT = 16;

// The SDI offsets go with sc_ioh. The GPIO offsets go with sc_gpio_ioh, and the clock offset with
// the handle in s3c2xx0_softc.
enum : bus_size_t {
	SDICON = 0x00, SDIPRE = 0x04, SDICARG = 0x08, SDICCON = 0x0c, SDICSTA = 0x10,
	SDIRSP0 = 0x14, SDIRSP1 = 0x18, SDIRSP2 = 0x1c, SDIRSP3 = 0x20, SDIDTIMER = 0x24,
	SDIBSIZE = 0x28, SDIDCON = 0x2c, SDIDCNT = 0x30, SDIDSTA = 0x34, SDIFSTA = 0x38,
	SDIIMSK = 0x3c, SDIDAT = 0x40,
	CLKMAN_CLKCON = 0x0c, GPIO_PGDAT = 0x64, GPIO_PHCON = 0x70, GPIO_PHDAT = 0x74,
};

// Events: each is also the mask bit that enables its source.
enum : uint32_t {
	EV_RFHALF = 0x2,
	EV_RFLAST = 0x4,
	EV_TFHALF = 0x8,
	EV_DATA_FINISH = 0x80,
	EV_DATA_TIMEOUT = 0x100,
	EV_RESP = 0x4000,
	EV_CMD_TIMEOUT = 0x8000,
	EV_CMD_SENT = 0x10000,
};

constexpr uint32_t SSSDI_CAPS = SMC_CAPS_MULTI_SEG_DMA | SMC_CAPS_DMA | SMC_CAPS_4BIT_MODE;
constexpr int SSSDI_FLAG_PIO = 0x1;

// The interrupt handler and the command thread meet in sc_intr_status: sssdi_intr sets event bits
// and broadcasts sc_intr_cv, and sssdi_wait_intr consumes them, both under sc_intr_mtx.
struct sssdi_softc {
	device_t		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	bus_space_handle_t	sc_gpio_ioh;
	device_t		sc_sdmmc;
	uint32_t		sc_caps;
	int			sc_width;
	void			*sc_ih;
	kmutex_t		sc_intr_mtx;
	kcondvar_t		sc_intr_cv;
	uint32_t		sc_intr_status;
	// Null means that there is no DMA transfer to use, and commands then go by programmed I/O.
	struct dmac_xfer	*sc_xfer;
	bus_dma_segment_t	sc_dr;
};

inline uint32_t
rd(struct sssdi_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

inline void
wr(struct sssdi_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, r, v);
}

void
sssdi_disable_intr(struct sssdi_softc *sc, uint32_t bits)
{
	wr(sc, SDIIMSK, rd(sc, SDIIMSK) & ~bits);
}

// Masks every source in the controller; events already recorded in sc_intr_status are left alone.
void
sssdi_clear_intr(struct sssdi_softc *sc)
{
	wr(sc, SDIIMSK, 0);
}

// The four sources enabled here are not masked again by sssdi_intr. The FIFO and data-finish
// sources are enabled by each wait that needs them.
int
sssdi_host_reset(sdmmc_chipset_handle_t sch)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)sch;
	wr(sc, SDICON, 0x108);
	sssdi_clear_intr(sc);
	wr(sc, SDIIMSK, rd(sc, SDIIMSK) | EV_CMD_TIMEOUT | EV_CMD_SENT | EV_RESP | EV_DATA_TIMEOUT);
	return 0;
}

uint32_t
sssdi_host_ocr(sdmmc_chipset_handle_t)
{
	return 0x300000;
}

int
sssdi_maxblklen(sdmmc_chipset_handle_t)
{
	return 4095;
}

// The pin is low while a card is present, so a clear bit 8 returns 1.
int
sssdi_card_detect(sdmmc_chipset_handle_t sch)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)sch;
	return (bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, GPIO_PGDAT) & (1u << 8)) == 0;
}

int
sssdi_write_protect(sdmmc_chipset_handle_t sch)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)sch;
	return (bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, GPIO_PHDAT) >> 8) & 1;
}

int
sssdi_bus_power(sdmmc_chipset_handle_t, uint32_t)
{
	return 0;
}

// The frequency is in kHz. The clock is stopped first and stays stopped for 0, or when even a
// division by 256 is too fast, which returns 1.
int
sssdi_bus_clock(sdmmc_chipset_handle_t sch, int freq)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)sch;
	wr(sc, SDICON, rd(sc, SDICON) & ~1u);
	if (freq == 0)
		return 0;
	const int pclk_khz = s3c2xx0_softc->sc_pclk / 1000000 * 1000;
	// Finds the smallest divisor that does not exceed the request. With a 50 MHz peripheral clock,
	// 400 kHz gives d = 125 and stores 124; 25000 kHz gives d = 2 and stores 1.
	for (int d = 1; d <= 256; d++) {
		if (pclk_khz / d <= freq) {
			wr(sc, SDIPRE, (uint32_t)(d - 1));
			wr(sc, SDICON, rd(sc, SDICON) | 1);
			return 0;
		}
	}
	return 1;
}

// Only records the width; sssdi_exec_command puts it into the data control word of each later
// transfer.
int
sssdi_bus_width(sdmmc_chipset_handle_t sch, int width)
{
	((struct sssdi_softc *)sch)->sc_width = width;
	return 0;
}

int
sssdi_bus_rod(sdmmc_chipset_handle_t, int)
{
	return -1;
}

void
sssdi_card_enable_intr(sdmmc_chipset_handle_t, int)
{
	printf("sssdi_card_enable_intr not implemented\n");
}

void
sssdi_card_intr_ack(sdmmc_chipset_handle_t)
{
	printf("sssdi_card_intr_ack not implemented\n");
}

// The awaited events that came (cleared), or EV_CMD_TIMEOUT when the
// wait ran out.
uint32_t
sssdi_wait_intr(struct sssdi_softc *sc, uint32_t mask, int timeout)
{
	// Unmasking and testing happen under the mutex, so an event can't slip in between the test and
	// the sleep.
	mutex_enter(&sc->sc_intr_mtx);
	wr(sc, SDIIMSK, rd(sc, SDIIMSK) | mask);
	uint32_t got;
	// The condition variable is shared by all events, so a wakeup may be for another one and the
	// mask is tested again. The timeout is in ticks and starts afresh on each round.
	while ((got = sc->sc_intr_status & mask) == 0) {
		if (cv_timedwait(&sc->sc_intr_cv, &sc->sc_intr_mtx, timeout) == EWOULDBLOCK) {
			sc->sc_intr_status &= ~EV_CMD_TIMEOUT;
			mutex_exit(&sc->sc_intr_mtx);
			return EV_CMD_TIMEOUT;
		}
	}
	// Only the events returned are cleared. If the response arrives together with EV_CMD_SENT,
	// EV_RESP stays recorded for the second wait of sssdi_exec_command.
	sc->sc_intr_status &= ~got;
	mutex_exit(&sc->sc_intr_mtx);
	return got;
}

// Collects command, FIFO and data status into sc_intr_status, acknowledges what it saw, and wakes
// the waiter.
int
sssdi_intr(void *arg)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)arg;
	mutex_enter(&sc->sc_intr_mtx);
	// The status bits differ from the event bits and are translated: 0x200 becomes EV_RESP, 0x400
	// EV_CMD_TIMEOUT and 0x800 EV_CMD_SENT.
	const uint32_t csta = rd(sc, SDICSTA);
	uint32_t ack = 0;
	if (csta & 0x400) {
		sc->sc_intr_status |= EV_CMD_TIMEOUT;
		ack |= 0x400;
	}
	if (csta & 0x800) {
		sc->sc_intr_status |= EV_CMD_SENT;
		ack |= 0x800;
	}
	if (csta & 0x200) {
		sc->sc_intr_status |= EV_RESP;
		ack |= 0x200;
	}
	if (ack != 0)
		wr(sc, SDICSTA, ack);

	const uint32_t fsta = rd(sc, SDIFSTA);
	const struct {
		uint32_t status, event, clear;
	} fifo[] = {
		{0x100, EV_RFHALF, 0x100},
		{0x200, EV_RFLAST, 0x10200},
		{0x400, EV_TFHALF, 0x400},
	};
	// A FIFO condition can last until the thread has moved data, so its source is masked as soon
	// as it is recorded; the next sssdi_wait_intr enables it again.
	for (const auto &f : fifo) {
		if (fsta & f.status) {
			sc->sc_intr_status |= f.event;
			sssdi_disable_intr(sc, f.event);
			wr(sc, SDIFSTA, f.clear);
		}
	}

	const uint32_t dsta = rd(sc, SDIDSTA);
	if (dsta & 0x10) {
		sc->sc_intr_status |= EV_DATA_FINISH;
		sssdi_disable_intr(sc, EV_DATA_FINISH);
		wr(sc, SDIDSTA, 0x10);
	}
	// No more data will come after this, so the DMA transfer is aborted instead of being left to
	// its own timeout.
	if (dsta & 0x20) {
		printf("sssdi_intr: DATA TIMEOUT\n");
		sc->sc_intr_status |= EV_DATA_TIMEOUT;
		wr(sc, SDIDSTA, 0x20);
		if (sc->sc_xfer != nullptr)
			s3c2440_dmac_abort_xfer(sc->sc_xfer);
	}
	cv_broadcast(&sc->sc_intr_cv);
	mutex_exit(&sc->sc_intr_mtx);
	return 1;
}

// The interrupt is established before the bus is attached, so a card change can arrive while
// sc_sdmmc is still null. The bus itself finds out whether a card came or went.
int
sssdi_intr_card(void *arg)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)arg;
	if (sc->sc_sdmmc != nullptr)
		sdmmc_needs_discover(sc->sc_sdmmc);
	return 1;
}

// Empties the FIFO each time it is half full or holds the last data, until c_datalen bytes have
// arrived.
void
pio_read(struct sssdi_softc *sc, struct sdmmc_command *cmd)
{
	uint8_t *p = (uint8_t *)cmd->c_data;
	int done = 0;
	while (done < cmd->c_datalen) {
		// The mask leaves out EV_CMD_TIMEOUT, so this value can only mean that the wait ran out.
		if (sssdi_wait_intr(sc, EV_RFHALF | EV_RFLAST, 1000) == EV_CMD_TIMEOUT) {
			cmd->c_error = ETIMEDOUT;
			return;
		}
		const uint32_t count = rd(sc, SDIFSTA) & 0x7f;
		// The byte count is rounded up to words: 10 bytes take three reads. The bound on done
		// keeps the last read inside the caller's buffer.
		for (uint32_t i = 0; i < (count + 3) / 4 && done < cmd->c_datalen; i++) {
			const uint32_t w = rd(sc, SDIDAT);
			// The last word may be partly used; a 6-byte transfer copies 4 bytes and then 2.
			const int n = MIN(4, cmd->c_datalen - done);
			memcpy(p + done, &w, (size_t)n);
			done += n;
		}
	}
}

// Refills the FIFO each time it is half empty. It returns when the last byte is in the FIFO, which
// is before the card has it, so the caller waits for the end of the data separately.
void
pio_write(struct sssdi_softc *sc, struct sdmmc_command *cmd)
{
	const uint8_t *p = (const uint8_t *)cmd->c_data;
	int done = 0;
	while (done < cmd->c_datalen) {
		if (sssdi_wait_intr(sc, EV_TFHALF, 1000) == EV_CMD_TIMEOUT) {
			cmd->c_error = ETIMEDOUT;
			return;
		}
		const uint32_t fsta = rd(sc, SDIFSTA);
		(void)rd(sc, SDIDCNT);
		if (rd(sc, SDIDSTA) & 0x20) {
			cmd->c_error = ETIMEDOUT;
			wr(sc, SDIDSTA, 0x20);
			printf("%s: Data timeout\n", device_xname(sc->sc_dev));
			return;
		}
		// The low seven bits count the bytes held, so 0x40 is 64, a full FIFO, and the wait starts
		// over.
		if (fsta & 0x40)
			continue;
		// With 32 bytes held there is room for 32 more, which is eight words.
		for (uint32_t room = 64 - (fsta & 0x7f); room >= 4 && done < cmd->c_datalen;
		    room -= 4) {
			// Zeroed so that a tail shorter than four bytes is padded with zeros.
			uint32_t w = 0;
			const int n = MIN(4, cmd->c_datalen - done);
			memcpy(&w, p + done, (size_t)n);
			wr(sc, SDIDAT, w);
			done += n;
		}
	}
}

// The data register against the command's map, by the controller.
int
dma_transfer(struct sssdi_softc *sc, struct sdmmc_command *cmd, bool reading)
{
	// Runs the transfer to its end: it starts it, then sleeps for up to five seconds. The result
	// is the error of whichever step failed, or 0.
	struct dmac_xfer *dx = sc->sc_xfer;
	const int reg = reading ? DMAC_DESC_SRC : DMAC_DESC_DST;
	const int mem = reading ? DMAC_DESC_DST : DMAC_DESC_SRC;
	dx->dx_peripheral = DMAC_PERIPH_SDI;
	dx->dx_xfer_width = DMAC_XFER_WIDTH_32BIT;
	dx->dx_desc[reg] = {DMAC_BUS_TYPE_PERIPHERAL, 0, 1, &sc->sc_dr};
	dx->dx_desc[mem] = {DMAC_BUS_TYPE_SYSTEM, 1, (u_int)cmd->c_dmamap->dm_nsegs,
	    cmd->c_dmamap->dm_segs};
	const int error = s3c2440_dmac_start_xfer(dx);
	return error != 0 ? error : s3c2440_dmac_wait_xfer(dx, 5 * hz);
}

// Runs one command from start to finish and returns when it is over. The outcome is left in
// c_error, and SCF_ITSDONE is set on every path.
void
sssdi_exec_command(sdmmc_chipset_handle_t sch, struct sdmmc_command *cmd)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)sch;
	const bool data = cmd->c_datalen > 0 && cmd->c_data != nullptr;
	const bool reading = (cmd->c_flags & SCF_CMD_READ) != 0;
	// DMA needs the capability, a map from the caller and an allocated transfer; if one is lacking
	// the data goes through the FIFO by hand.
	const bool use_dma = data && (sc->sc_caps & SMC_CAPS_DMA) && cmd->c_dmamap != nullptr &&
	    sc->sc_xfer != nullptr;

	// Nothing a command before left counts for this one.
	mutex_enter(&sc->sc_intr_mtx);
	sc->sc_intr_status = 0;
	mutex_exit(&sc->sc_intr_mtx);
	wr(sc, SDIFSTA, 0xffffffff);
	wr(sc, SDIDSTA, 0xffffffff);
	wr(sc, SDICSTA, 0xffffffff);
	wr(sc, SDICARG, cmd->c_arg);
	// The low six bits carry the opcode. A single-block read, opcode 17, with a short response
	// becomes 0x11 | 0x140 | 0x200 | 0x800 = 0xb51.
	uint32_t ccon = (cmd->c_opcode & 0x3f) | 0x140;
	if (cmd->c_flags & SCF_RSP_PRESENT)
		ccon |= 0x200;
	if (cmd->c_flags & SCF_RSP_136)
		ccon |= 0x400;
	if (data)
		ccon |= 0x800;
	if (cmd->c_opcode == 12)
		ccon |= 0x1000;
	wr(sc, SDIBSIZE, (uint32_t)cmd->c_blklen);
	wr(sc, SDIDTIMER, 0x7fffff);
	if (data) {
		// The block length must not be 0 when there is data, and the count has 12 bits: 4096 bytes
		// in blocks of 512 give 8. Read by programmed I/O at width 4, the control word is
		// 0x8b6008.
		const uint32_t blocks = (uint32_t)(cmd->c_datalen / cmd->c_blklen) & 0xfff;
		uint32_t dcon = blocks | (reading ? 0x8a6000 : 0x927000) | (use_dma ? 0x8000 : 0);
		if (sc->sc_width == 4)
			dcon |= 0x10000;
		wr(sc, SDIDCON, dcon);
	}

	cmd->c_error = 0;
	// This write starts the command, so the argument, block size, timer and data control must be
	// in place before it.
	wr(sc, SDICCON, ccon);
	// The controller's timeout and an expired wait both come back as EV_CMD_TIMEOUT, so one test
	// covers them.
	if (sssdi_wait_intr(sc, EV_CMD_TIMEOUT | EV_CMD_SENT, 5 * hz) & EV_CMD_TIMEOUT) {
		cmd->c_error = ETIMEDOUT;
		goto out;
	}
	if (cmd->c_flags & SCF_RSP_PRESENT) {
		if (sssdi_wait_intr(sc, EV_RESP | EV_DATA_TIMEOUT, 100) & (EV_CMD_TIMEOUT | EV_DATA_TIMEOUT)) {
			cmd->c_error = ETIMEDOUT;
			goto out;
		}
		if (cmd->c_flags & SCF_RSP_136) {
			const uint32_t r0 = rd(sc, SDIRSP0), r1 = rd(sc, SDIRSP1);
			const uint32_t r2 = rd(sc, SDIRSP2), r3 = rd(sc, SDIRSP3);
			// The long response is shifted right by eight bits across the four words, which drops
			// its lowest byte, and the least significant word goes first. With r3 = 0x112233ff and
			// r2 = 0x000000aa, c_resp[0] is 0xaa112233.
			cmd->c_resp[0] = (r3 >> 8) | (r2 << 24);
			cmd->c_resp[1] = (r2 >> 8) | (r1 << 24);
			cmd->c_resp[2] = (r1 >> 8) | (r0 << 24);
			cmd->c_resp[3] = r0 >> 8;
		} else {
			cmd->c_resp[0] = rd(sc, SDIRSP0);
			cmd->c_resp[1] = rd(sc, SDIRSP1);
		}
	}
	(void)rd(sc, SDIDCNT);
	(void)rd(sc, SDIDSTA);
	if (data) {
		if (use_dma) {
			const int error = dma_transfer(sc, cmd, reading);
			if (error != 0)
				cmd->c_error = error;
		} else if (reading)
			pio_read(sc, cmd);
		else
			pio_write(sc, cmd);
		// A write counts as complete only when the controller reports the end of the data, by DMA
		// as well as by hand. A read already has its bytes in memory.
		if (!reading && cmd->c_error == 0 &&
		    (sssdi_wait_intr(sc, EV_DATA_FINISH | EV_DATA_TIMEOUT, 1000) &
			(EV_CMD_TIMEOUT | EV_DATA_TIMEOUT)))
			cmd->c_error = ETIMEDOUT;
	}
// Success and failure both end here, so the command status is cleared and the data control reset
// before the next command.
out:
	cmd->c_flags |= SCF_ITSDONE;
	wr(sc, SDICSTA, 0xffffffff);
	wr(sc, SDIDCON, 0);
}

// The initializers go by position, so their order must follow the members of sdmmc_chip_functions.
const struct sdmmc_chip_functions sssdi_functions = {
	sssdi_host_reset, sssdi_host_ocr, sssdi_maxblklen, sssdi_card_detect,
	sssdi_write_protect, sssdi_bus_power, sssdi_bus_clock, sssdi_bus_width,
	sssdi_bus_rod, sssdi_exec_command, sssdi_card_enable_intr, sssdi_card_intr_ack,
};

int
sssdi_match(device_t, cfdata_t, void *)
{
	return 1;
}

// Replaces one pin's two-bit field and keeps the others: pin 8 with value 2 sets bits 16-17 to
// 0x20000. The value must not exceed 3.
void
gpio_field(struct sssdi_softc *sc, bus_size_t reg, u_int pin, uint32_t v)
{
	uint32_t r = bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, reg);
	r = (r & ~(3u << (2 * pin))) | (v << (2 * pin));
	bus_space_write_4(sc->sc_iot, sc->sc_gpio_ioh, reg, r);
}

void
sssdi_attach(device_t, device_t self, void *aux)
{
	struct sssdi_softc *sc = (struct sssdi_softc *)device_private(self);
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	if (bus_space_map(sc->sc_iot, SDI_BASE, SDI_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error(": failed to map registers");
		return;
	}
	if (bus_space_map(sc->sc_iot, S3C2410_GPIO_BASE, S3C2440_GPIO_SIZE, 0,
		&sc->sc_gpio_ioh) != 0) {
		aprint_error(": failed to map GPIO memory for card detection");
		return;
	}
	// Port G pin 8 is the card-detect pin that sssdi_card_detect reads, and port H pin 8 the one
	// that sssdi_write_protect reads.
	gpio_field(sc, GPIO_PGCON, 8, 2);
	gpio_field(sc, GPIO_PHCON, 8, 0);

	// Both must exist before the interrupts are established below, since sssdi_intr uses them.
	mutex_init(&sc->sc_intr_mtx, MUTEX_DEFAULT, IPL_BIO);
	cv_init(&sc->sc_intr_cv, "s3c2440_sdiintr");
	// Flag 0x1 keeps the card's data on programmed I/O, so that the two
	// paths can be set side by side.
	const int flags = device_cfdata(self) != nullptr ? device_cfdata(self)->cf_flags : 0;
	sc->sc_caps = (flags & SSSDI_FLAG_PIO) ? SSSDI_CAPS & ~(SMC_CAPS_DMA | SMC_CAPS_MULTI_SEG_DMA) :
	    SSSDI_CAPS;
	sc->sc_width = 1;
	sc->sc_intr_status = 0;

	sc->sc_ih = s3c24x0_intr_establish(INT_SDI, IPL_BIO, IST_EDGE_FALLING, sssdi_intr, sc);
	(void)s3c2410_extint_establish(EXTINT_CARD_DETECT, IPL_BIO, IST_EDGE_BOTH,
	    sssdi_intr_card, sc);
	struct s3c2xx0_softc *ssc = s3c2xx0_softc;
	// The controller's clock bit is turned on before sssdi_host_reset writes to its registers.
	bus_space_write_4(ssc->sc_iot, ssc->sc_clkman_ioh, CLKMAN_CLKCON,
	    bus_space_read_4(ssc->sc_iot, ssc->sc_clkman_ioh, CLKMAN_CLKCON) | 0x200);

	sssdi_host_reset(sc);
	aprint_normal("\n");

	struct sdmmcbus_attach_args saa = {};
	saa.saa_busname = "sdmmc";
	saa.saa_sct = &sssdi_functions;
	saa.saa_sch = sc;
	saa.saa_dmat = sa->sa_dmat;
	// The bus counts clocks in kHz.
	saa.saa_clkmin = (u_int)(ssc->sc_pclk / 256 / 1000);
	saa.saa_clkmax = (u_int)(ssc->sc_pclk / 1000);
	saa.saa_caps = sc->sc_caps;
	sc->sc_sdmmc = config_found_ia(self, "sdmmcbus", &saa, nullptr);

	// Until this point sc_xfer is null, so a command issued earlier uses programmed I/O. If the
	// allocation fails, it remains so for good.
	if (sc->sc_caps & SMC_CAPS_DMA)
		sc->sc_xfer = s3c2440_dmac_allocate_xfer(KM_NOSLEEP);
	if (sc->sc_xfer != nullptr) {
		// The DMA controller takes the register's bus address, 0x5a000040, rather than the mapped
		// handle.
		sc->sc_dr.ds_addr = SDI_BASE + SDIDAT;
		sc->sc_dr.ds_len = 4;
	}
}

} // namespace

struct cfattach sssdi_ca = {
	"sssdi", {nullptr, nullptr}, sizeof(struct sssdi_softc), DEV_PRIV_SEPARATE,
	sssdi_match, sssdi_attach, nullptr, nullptr, nullptr, nullptr,
};
