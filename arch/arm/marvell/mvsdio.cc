// The Kirkwood's SD/SDIO/MMC host: one command at a time, data by the
// controller's own DMA engine through the SoC's DRAM windows, completion
// by interrupt.
//
// Memory-card data and registers come in the bus's DMA map, a segment
// per command; what comes without a map (SDIO's CMD53) goes through a
// bounce buffer of the host's own, physically contiguous, of the largest
// transfer the bus makes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcreg.h"

namespace {

// A command enters through the exec routine, which claims the host, programs address, block count,
// argument and transfer mode, writes the command register and sleeps until the interrupt handler
// clears sc_exec_cmd. The handler stores the error or the response and wakes it. sc_mtx covers the
// command state and the read-modify-write register updates. One condition variable serves both
// those waiting for the host and the one waiting for completion, hence the broadcasts. Attachment
// sets up the bounce buffer, then lock, interrupt and DRAM windows, and the card bus last.
enum : bus_size_t {
	MVSDIO_SIZE = 0x10000,
	MVSDIO_DMABA16LSB = 0x00,
	MVSDIO_DMABA16MSB = 0x04,
	MVSDIO_DBS = 0x08,
	MVSDIO_DBC = 0x0c,
	MVSDIO_AC16LSB = 0x10,
	MVSDIO_AC16MSB = 0x14,
	MVSDIO_XFER = 0x18,
	MVSDIO_CMD = 0x1c,
	MVSDIO_RSP0 = 0x20,
	MVSDIO_HC = 0x50,
	MVSDIO_SR = 0x5c,
	MVSDIO_NIS = 0x60,
	MVSDIO_EIS = 0x64,
	MVSDIO_NISE = 0x68,
	MVSDIO_EISE = 0x6c,
	MVSDIO_NISIE = 0x70,
	MVSDIO_EISIE = 0x74,
	MVSDIO_AACC16LSB = 0x84,
	MVSDIO_AACC16MSB = 0x88,
	MVSDIO_AACC = 0x8c,
	MVSDIO_CLKDIV = 0x128,
};
// Control and base registers alternate, 8 bytes per window: window 1 has its control at 0x110 and
// its base at 0x114.
inline constexpr bus_size_t MVSDIO_WC(int n) { return 0x108 + 8 * (bus_size_t)n; }
inline constexpr bus_size_t MVSDIO_WB(int n) { return 0x10c + 8 * (bus_size_t)n; }

// The names are grouped by register. Each EIS value is a mask of several error bits, sorted by how
// mvsdio_intr reports them.
enum : uint32_t {
	XFER_DATA = 0x02, XFER_AUTOCMD12 = 0x04, XFER_START = 0x08, XFER_TOHOST = 0x10,
	XFER_STOPCLK = 0x20, XFER_ALWAYS_CLEAR = 0x40,

	CMD_RSP_136 = 0x1, CMD_RSP_48 = 0x2, CMD_RSP_48BUSY = 0x3, CMD_RSP_EXPECTED = 0x80,
	CMD_CRCCHK = 0x08, CMD_INDXCHK = 0x10, CMD_DATA = 0x24,

	HC_PUSHPULL = 0x1, HC_DEFAULT = 0x8, HC_4BIT = 0x200, HC_HISPEED = 0x400,
	HC_TIMEOUT = 0xf800,

	SR_RESET = 0x100,

	NIS_CMDCOMPLETE = 0x1, NIS_XFERCOMPLETE = 0x2, NIS_CARDINT = 0x100,
	NIS_AUTOCMD12COMPLETE = 0x2000, NIS_UNEXPECTEDRSP = 0x4000, NIS_ERRINT = 0x8000,

	EIS_TIMEOUT = 0x11, EIS_CRC = 0x7022, EIS_CMD = 0x20c, EIS_MISC = 0xd40,
};

// The largest transfer the bus hands a host.
inline constexpr bus_size_t MVSDIO_BOUNCE = MAXPHYS;


inline uint32_t
rd(struct mvsdio_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, off);
}

inline void
wr(struct mvsdio_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

} // namespace

int
mvsdio_host_reset(sdmmc_chipset_handle_t sch)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	wr(sc, MVSDIO_SR, SR_RESET);
	return 0;
}

uint32_t
mvsdio_host_ocr(sdmmc_chipset_handle_t)
{
	return 0x300000;	// 3.2-3.4 V
}

int
mvsdio_host_maxblklen(sdmmc_chipset_handle_t)
{
	return 2048;
}

int
mvsdio_card_detect(sdmmc_chipset_handle_t)
{
	return 1;
}

int
mvsdio_write_protect(sdmmc_chipset_handle_t)
{
	return 0;
}

int
mvsdio_bus_power(sdmmc_chipset_handle_t sch, uint32_t)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	mutex_enter(&sc->sc_mtx);
	// Clearing push-pull leaves the line in open-drain mode, as mvsdio_bus_rod does when on is
	// set. The requested voltage plays no part.
	wr(sc, MVSDIO_HC, rd(sc, MVSDIO_HC) & ~HC_PUSHPULL);
	mutex_exit(&sc->sc_mtx);
	return 0;
}

int
mvsdio_bus_clock(sdmmc_chipset_handle_t sch, int freq)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	mutex_enter(&sc->sc_mtx);
	uint32_t xfer = rd(sc, MVSDIO_XFER);
	if (freq == 0) {
		xfer |= XFER_STOPCLK;
	} else {
		// freq is in kHz and the register holds the ratio to 100 MHz less one: 25000 gives 3,
		// 50000 gives 1. The slowest clock offered at attachment, 100, gives 999, which fits the
		// 11-bit mask.
		wr(sc, MVSDIO_CLKDIV, (uint32_t)(100000 / freq - 1) & 0x7ff);
		xfer &= ~XFER_STOPCLK;
		uint32_t hc = rd(sc, MVSDIO_HC);
		wr(sc, MVSDIO_HC, freq > 25000 ? hc | HC_HISPEED : hc & ~HC_HISPEED);
	}
	// Written after the divisor, so that a stopped clock restarts at the new rate.
	wr(sc, MVSDIO_XFER, xfer);
	mutex_exit(&sc->sc_mtx);
	return 0;
}

int
mvsdio_bus_width(sdmmc_chipset_handle_t sch, int width)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	// Checked before the mutex is taken, so this return has nothing to release.
	if (width != 1 && width != 4)
		return EINVAL;
	mutex_enter(&sc->sc_mtx);
	uint32_t hc = rd(sc, MVSDIO_HC);
	wr(sc, MVSDIO_HC, width == 4 ? hc | HC_4BIT : hc & ~HC_4BIT);
	mutex_exit(&sc->sc_mtx);
	return 0;
}

int
mvsdio_bus_rod(sdmmc_chipset_handle_t sch, int on)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	mutex_enter(&sc->sc_mtx);
	uint32_t hc = rd(sc, MVSDIO_HC);
	wr(sc, MVSDIO_HC, on ? hc & ~HC_PUSHPULL : hc | HC_PUSHPULL);
	mutex_exit(&sc->sc_mtx);
	return 0;
}

// The relative address of the card the bus has selected, for the
// automatic stop after a multiple-block read.
static uint16_t
selected_rca(struct mvsdio_softc *sc)
{
	// sc_sdmmc is set only when config_found_ia returns in mvsdio_attach; until then, or with no
	// card selected, the address is 0.
	if (sc->sc_sdmmc == nullptr)
		return 0;
	struct sdmmc_softc *bus = (struct sdmmc_softc *)device_private(sc->sc_sdmmc);
	return bus->sc_card != nullptr ? bus->sc_card->rca : 0;
}

void
mvsdio_exec_command(sdmmc_chipset_handle_t sch, struct sdmmc_command *cmd)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	const bool reading = (cmd->c_flags & SCF_CMD_READ) != 0;
	uint32_t waitintr;

	mutex_enter(&sc->sc_mtx);
	// A card's interrupt task and a process can both issue commands:
	// one at a time.
	while (sc->sc_busy)
		cv_wait(&sc->sc_cv, &sc->sc_mtx);
	sc->sc_busy = true;
	cmd->c_error = 0;
	uint32_t xfer = rd(sc, MVSDIO_XFER);
	// Without data, the end of the command itself is the event to wait for.
	if (cmd->c_datalen <= 0) {
		xfer &= ~XFER_DATA;
		waitintr = NIS_CMDCOMPLETE;
	} else {
		// A transfer shorter than a block goes out as one block of its own size: 8 bytes with a
		// block length of 512 give length 8, count 1, while 1024 bytes give 512 and 2. Testing for
		// zero first keeps the remainder from dividing by it.
		int blklen = MIN(cmd->c_datalen, cmd->c_blklen);
		if (blklen <= 0 || cmd->c_datalen % blklen != 0) {
			aprint_error_dev(sc->sc_dev, "data not a multiple of %u bytes\n",
			    (unsigned)blklen);
			cmd->c_error = EINVAL;
			goto out;
		}
		bus_addr_t addr;
		if (cmd->c_dmamap != nullptr) {
			// The controller is given a single start address, so the data must be contiguous from
			// here to the end of the transfer.
			addr = cmd->c_dmamap->dm_segs[cmd->c_dmaseg].ds_addr +
			    (bus_addr_t)cmd->c_dmaoff;
		} else {
			if ((bus_size_t)cmd->c_datalen > MVSDIO_BOUNCE) {
				cmd->c_error = EINVAL;
				goto out;
			}
			addr = sc->sc_seg.ds_addr;
			// Data to be written must be in the buffer before the command starts; data read is
			// copied out after completion.
			if (!reading)
				memcpy(sc->sc_bounce, cmd->c_data, (size_t)cmd->c_datalen);
		}
		if (addr & 3) {
			aprint_error_dev(sc->sc_dev, "data not 4byte aligned\n");
			cmd->c_error = EINVAL;
			goto out;
		}
		// Addresses go in as 16-bit halves: 0x12345678 is written as 0x5678 and 0x1234.
		wr(sc, MVSDIO_DMABA16LSB, (uint32_t)addr & 0xffff);
		wr(sc, MVSDIO_DMABA16MSB, (uint32_t)addr >> 16);
		wr(sc, MVSDIO_DBS, (uint32_t)blklen);
		wr(sc, MVSDIO_DBC, (uint32_t)(cmd->c_datalen / blklen));
		xfer &= ~XFER_ALWAYS_CLEAR;
		if (reading)
			xfer |= XFER_TOHOST;
		else
			xfer &= ~XFER_TOHOST;
		xfer |= XFER_DATA;
		// Waiting for the command alone would wake the caller before its data had been moved.
		waitintr = NIS_XFERCOMPLETE;
	}
	wr(sc, MVSDIO_AC16LSB, cmd->c_arg & 0xffff);
	wr(sc, MVSDIO_AC16MSB, cmd->c_arg >> 16);
	wr(sc, MVSDIO_HC, rd(sc, MVSDIO_HC) | HC_TIMEOUT);

	// For multiple-block commands the controller sends the stop command itself. Its completion is
	// then the last event, so it replaces the one chosen above.
	if (cmd->c_opcode == MMC_READ_BLOCK_MULTIPLE || cmd->c_opcode == MMC_WRITE_BLOCK_MULTIPLE) {
		wr(sc, MVSDIO_AACC16LSB, 0);
		wr(sc, MVSDIO_AACC16MSB,
		    cmd->c_opcode == MMC_READ_BLOCK_MULTIPLE ? selected_rca(sc) : 0);
		wr(sc, MVSDIO_AACC, 0xc03);
		xfer |= XFER_AUTOCMD12;
		waitintr = NIS_AUTOCMD12COMPLETE;
	} else {
		xfer &= ~XFER_AUTOCMD12;
	}
	xfer |= XFER_START;
	wr(sc, MVSDIO_XFER, xfer);

	// Of the three completion interrupts just the awaited one is enabled, so an earlier stage
	// raises none. The other enables, the card interrupt among them, are kept.
	wr(sc, MVSDIO_NISIE, (rd(sc, MVSDIO_NISIE) &
	    ~(NIS_AUTOCMD12COMPLETE | NIS_XFERCOMPLETE | NIS_CMDCOMPLETE)) | waitintr);
	{
		// The opcode sits above the flag byte: opcode 17 with a 48-bit response, both checks and
		// data gives 0x11be.
		uint32_t c = (uint32_t)cmd->c_opcode << 8;
		if (cmd->c_flags & SCF_RSP_PRESENT) {
			if (cmd->c_flags & SCF_RSP_136)
				c |= CMD_RSP_136;
			else if (cmd->c_flags & SCF_RSP_BSY)
				c |= CMD_RSP_48BUSY;
			else
				c |= CMD_RSP_48;
			c |= CMD_RSP_EXPECTED;
		}
		if (cmd->c_flags & SCF_RSP_CRC)
			c |= CMD_CRCCHK;
		if (cmd->c_flags & SCF_RSP_IDX)
			c |= CMD_INDXCHK;
		if (cmd->c_datalen > 0)
			c |= CMD_DATA;
		// The handler needs sc_mtx, so it cannot look at these fields before the wait below
		// releases it. They must be set by then, since a completion found with sc_exec_cmd null
		// wakes nobody.
		sc->sc_exec_cmd = cmd;
		sc->sc_waitintr = waitintr;
		wr(sc, MVSDIO_CMD, c);
	}
	// The loop is needed because the condition variable is also broadcast when the host becomes
	// free.
	while (sc->sc_exec_cmd != nullptr)
		cv_wait(&sc->sc_cv, &sc->sc_mtx);
	if (cmd->c_error == 0 && cmd->c_datalen > 0 && reading && cmd->c_dmamap == nullptr)
		memcpy(cmd->c_data, sc->sc_bounce, (size_t)cmd->c_datalen);
// Rejected commands come here too, so the caller sees SCF_ITSDONE and the host is released on
// every path. The broadcast lets the next waiter claim it.
out:
	cmd->c_flags |= SCF_ITSDONE;
	sc->sc_busy = false;
	cv_broadcast(&sc->sc_cv);
	mutex_exit(&sc->sc_mtx);
}

void
mvsdio_card_enable_intr(sdmmc_chipset_handle_t sch, int)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)sch;
	mutex_enter(&sc->sc_mtx);
	wr(sc, MVSDIO_NISIE, rd(sc, MVSDIO_NISIE) | NIS_CARDINT);
	mutex_exit(&sc->sc_mtx);
}

// Empty because mvsdio_intr writes the status bits back itself, the card interrupt included.
void
mvsdio_card_intr_ack(sdmmc_chipset_handle_t)
{
}

const struct sdmmc_chip_functions mvsdio_chip_functions = {
	mvsdio_host_reset,
	mvsdio_host_ocr,
	mvsdio_host_maxblklen,
	mvsdio_card_detect,
	mvsdio_write_protect,
	mvsdio_bus_power,
	mvsdio_bus_clock,
	mvsdio_bus_width,
	mvsdio_bus_rod,
	mvsdio_exec_command,
	mvsdio_card_enable_intr,
	mvsdio_card_intr_ack,
};

int
mvsdio_intr(void *arg)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)arg;
	int handled = 0;

	mutex_enter(&sc->sc_mtx);
	uint32_t nis = rd(sc, MVSDIO_NIS);
	// Writing back just the bits that were read acknowledges these events and leaves one that
	// arrives in between pending.
	wr(sc, MVSDIO_NIS, nis);
	struct sdmmc_command *cmd = sc->sc_exec_cmd;
	// An error takes precedence over a completion reported at the same time, and no response is
	// collected for it.
	if (nis & NIS_ERRINT) {
		sc->sc_exec_cmd = nullptr;
		uint32_t eis = rd(sc, MVSDIO_EIS);
		wr(sc, MVSDIO_EIS, eis);
		int error;
		// A timeout is returned without a message: as mvsdio_card_detect reports a card at all
		// times, an empty slot shows up this way.
		if (eis & EIS_TIMEOUT) {
			error = ETIMEDOUT;
		} else {
			if (eis & EIS_CRC)
				aprint_error_dev(sc->sc_dev, "CRC Error (0x%x)\n", eis & EIS_CRC);
			if (eis & EIS_CMD)
				aprint_error_dev(sc->sc_dev, "Command Error (0x%x)\n", eis & EIS_CMD);
			if (eis & EIS_MISC)
				aprint_error_dev(sc->sc_dev, "Misc Error (0x%x)\n", eis & EIS_MISC);
			error = EIO;
		}
		if (cmd != nullptr) {
			cmd->c_error = error;
			cv_broadcast(&sc->sc_cv);
		}
		handled = 1;
	} else if (cmd != nullptr && (nis & (sc->sc_waitintr | NIS_UNEXPECTEDRSP))) {
		sc->sc_exec_cmd = nullptr;
		sc->sc_waitintr = 0;
		if (cmd->c_flags & SCF_RSP_PRESENT) {
			if (cmd->c_flags & SCF_RSP_136) {
				uint32_t h[8];
				// Each register supplies 16 bits of the response, highest first. A word joins the
				// low 2 bits of one, all of the next and the upper 14 of the third: for c_resp[2],
				// h[1] fills bits 31-30, h[2] bits 29-14 and h[3] bits 13-0. The last 2 bits of
				// h[7] are dropped and the top word keeps 24 bits, 120 in all.
				for (int i = 0; i < 8; i++)
					h[i] = rd(sc, MVSDIO_RSP0 + 4 * (bus_size_t)i);
				cmd->c_resp[3] = (h[0] << 14 | h[1] >> 2) & 0xffffff;
				cmd->c_resp[2] = h[2] << 14 | h[3] >> 2 | h[1] << 30;
				cmd->c_resp[1] = h[4] << 14 | h[5] >> 2 | h[3] << 30;
				cmd->c_resp[0] = h[6] << 14 | h[7] >> 2 | h[5] << 30;
			} else {
				uint32_t h0 = rd(sc, MVSDIO_RSP0), h1 = rd(sc, MVSDIO_RSP0 + 4),
					 h2 = rd(sc, MVSDIO_RSP0 + 8);
				// The 32-bit value is spread over 10, 16 and 6 bits: h0 = 0, h1 = 0x24, h2 = 0
				// give 0x900. The upper 6 bits of h0 go to c_resp[1].
				cmd->c_resp[0] = h0 << 22 | h1 << 6 | (h2 & 0x3f);
				cmd->c_resp[1] = h0 >> 10;
				cmd->c_resp[2] = cmd->c_resp[3] = 0;
			}
		}
		if (nis & NIS_UNEXPECTEDRSP)
			cmd->c_error = EIO;
		cv_broadcast(&sc->sc_cv);
		handled = 1;
	}
	// Tested apart from the branches above, as one interrupt can report both a command's end and
	// the card. The status bit counts only while its enable is set. sc_mtx is held across
	// sdmmc_card_intr, so nothing called from there may issue a command directly.
	if ((nis & NIS_CARDINT) && (rd(sc, MVSDIO_NISIE) & NIS_CARDINT)) {
		if (sc->sc_sdmmc != nullptr)
			sdmmc_card_intr(sc->sc_sdmmc);
		handled = 1;
	}
	mutex_exit(&sc->sc_mtx);
	return handled;
}

static int
mvsdio_match(device_t parent, cfdata_t match, void *aux)
{
	return mvsoc_match_unit(match->cf_name, (struct mvsoc_attach_args *)aux, MVSDIO_SIZE);
}

// The bounce buffer: one physically contiguous segment, mapped.
static bool
alloc_bounce(struct mvsdio_softc *sc)
{
	int rseg;
	if (sc->sc_dmat == nullptr ||
	    bus_dmamem_alloc(sc->sc_dmat, MVSDIO_BOUNCE, PAGE_SIZE, 0, &sc->sc_seg, 1, &rseg,
	    BUS_DMA_NOWAIT) != 0)
		return false;
	if (bus_dmamem_map(sc->sc_dmat, &sc->sc_seg, rseg, MVSDIO_BOUNCE, &sc->sc_bounce,
	    BUS_DMA_NOWAIT) != 0) {
		// A failed mapping gives the segment back, so false means that nothing stays allocated.
		bus_dmamem_free(sc->sc_dmat, &sc->sc_seg, rseg);
		return false;
	}
	return true;
}

void
mvsdio_init(struct mvsdio_softc *sc, int irq)
{
	// The handler can run as soon as it is established and uses the mutex, the condition variable
	// and the command fields, so these are set up first.
	mutex_init(&sc->sc_mtx, MUTEX_DEFAULT, IPL_BIO);
	cv_init(&sc->sc_cv, "mvsdio_intr");
	sc->sc_exec_cmd = nullptr;
	sc->sc_waitintr = 0;
	intr_establish(irq, IPL_BIO, IST_LEVEL, mvsdio_intr, sc);

	int window = 0;
	// Chip selects that are absent or of size zero are skipped without using up a window, so the
	// used windows are consecutive from 0.
	for (int tag = MARVELL_TAG_SDRAM_CS0; tag <= MARVELL_TAG_SDRAM_CS3; tag++) {
		int target, attr;
		uint64_t base;
		uint32_t size;
		if (marvell_winparams_by_tag(sc->sc_dev, tag, &target, &attr, &base, &size) != 0 ||
		    size == 0)
			continue;
		// The size is stored as its upper 16 bits less one: 256 MB, 0x10000000, becomes
		// 0x0fff0000. Below it go the attribute from bit 8, the target from bit 4 and the enable
		// in bit 0.
		wr(sc, MVSDIO_WC(window), ((size - 1) & 0xffff0000) | (uint32_t)attr << 8 |
		    (uint32_t)target << 4 | 0x1);
		wr(sc, MVSDIO_WB(window), (uint32_t)base & 0xffff0000);
		window++;
	}
	// Windows left over of the four are disabled, so no earlier setting of them stays in effect.
	for (; window < 4; window++)
		wr(sc, MVSDIO_WC(window), 0);

	wr(sc, MVSDIO_HC, HC_DEFAULT);
	// Old normal events are cleared before their enables are set.
	wr(sc, MVSDIO_NIS, 0xf30f);
	wr(sc, MVSDIO_NISE, 0xf30f);
	wr(sc, MVSDIO_NISIE, 0xd204);
	wr(sc, MVSDIO_EIS, 0x7f7f);
	wr(sc, MVSDIO_EISE, 0x7f7f);
	wr(sc, MVSDIO_EISIE, 0x7f7f);
}

static void
mvsdio_attach(device_t parent, device_t self, void *aux)
{
	struct mvsdio_softc *sc = (struct mvsdio_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": Marvell Secure Digital Input/Output Interface\n");
	sc->sc_dev = self;
	sc->sc_iot = mva->mva_iot;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
	    &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "Cannot map registers\n");
		return;
	}
	sc->sc_dmat = mva->mva_dmat;
	// Failing here or above returns before the interrupt is established and the card bus attached,
	// so no command can reach a half-prepared host.
	if (!alloc_bounce(sc)) {
		aprint_error_dev(self, "no DMA memory\n");
		return;
	}
	mvsdio_init(sc, mva->mva_irq);

	struct sdmmcbus_attach_args saa = {};
	saa.saa_busname = "sdmmc";
	saa.saa_sct = &mvsdio_chip_functions;
	saa.saa_sch = sc;
	saa.saa_dmat = sc->sc_dmat;
	saa.saa_clkmin = 100;
	saa.saa_clkmax = 50000;
	saa.saa_caps = SMC_CAPS_4BIT_MODE | SMC_CAPS_SD_HIGHSPEED | SMC_CAPS_MMC_HIGHSPEED |
	    SMC_CAPS_POLL_CARD_DET | SMC_CAPS_DMA | SMC_CAPS_AUTO_STOP;
	static_assert((SMC_CAPS_4BIT_MODE | SMC_CAPS_SD_HIGHSPEED | SMC_CAPS_MMC_HIGHSPEED |
	    SMC_CAPS_POLL_CARD_DET | SMC_CAPS_DMA | SMC_CAPS_AUTO_STOP) == 0x317);
	// The bus comes last because it may call the chip functions from now on, and these need the
	// lock, the bounce buffer and the windows.
	sc->sc_sdmmc = config_found_ia(self, "sdmmcbus", &saa, nullptr);
}

struct cfattach mvsdio_ca = {
	"mvsdio", {nullptr, nullptr}, sizeof(struct mvsdio_softc), DEV_PRIV_SEPARATE,
	mvsdio_match, mvsdio_attach, nullptr, nullptr, nullptr, nullptr,
};
