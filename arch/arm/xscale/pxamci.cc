// The PXA2x0 MMC/SD host: one command at a time, finished by the
// controller's interrupt; data through the 32-byte FIFOs by the DMA
// controller on the FIFOs' request lines, or by programmed I/O; the card
// clock from a 20 MHz base divided by a power of two.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

inline uint32_t
rd(struct pxamci_softc *sc, uint32_t reg)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, reg);
}

inline void
wr(struct pxamci_softc *sc, uint32_t reg, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, reg, v);
}

// A set bit in MMC_I_MASK blocks its source, so turning interrupts on clears bits. sc_imask
// mirrors the register and pxamci_intr filters by it, so change the mask through this pair.
inline void
imask_on(struct pxamci_softc *sc, uint32_t bits)
{
	sc->sc_imask &= ~bits;
	wr(sc, MMC_I_MASK, sc->sc_imask);
}

inline void
imask_off(struct pxamci_softc *sc, uint32_t bits)
{
	sc->sc_imask |= bits;
	wr(sc, MMC_I_MASK, sc->sc_imask);
}

// Raises to the host's level for an entry point, when below it.
struct pxamci_spl {
	int s;
	pxamci_spl() : s(splsdmmc()) {}
	~pxamci_spl() { splx(s); }
};

// Sleeps, so it needs thread context. Callers hold splsdmmc, which keeps the handler from running
// between the STAT_CLK_EN test and tsleep and so from losing the wakeup. Waits at most three
// times, up to a second each.
void
pxamci_stop_clock(struct pxamci_softc *sc)
{
	if (!(rd(sc, MMC_STAT) & STAT_CLK_EN))
		return;
	imask_on(sc, MMC_I_CLK_IS_OFF);
	wr(sc, MMC_STRPCL, STRPCL_STOP);
	for (int i = 0; i < 3; i++) {
		if (!(rd(sc, MMC_STAT) & STAT_CLK_EN))
			return;
		tsleep(&sc->sc_clk_waiting, 0, "mmclk", hz);
	}
	if (rd(sc, MMC_STAT) & STAT_CLK_EN)
		aprint_error_dev(sc->sc_dev, "clock stop timeout\n");
}

// Does nothing unless a DMA command is in progress, so call it before clearing sc_dma_cmd. The
// direction test must match the one in pxamci_exec_command, or the wrong channel is aborted.
void
pxamci_dma_abort(struct pxamci_softc *sc, struct sdmmc_command *cmd)
{
	if (!sc->sc_dma_cmd)
		return;
	sc->sc_dma_cmd = false;
	pxa2x0_dmac_abort_xfer((cmd->c_flags & SCF_CMD_READ) ? sc->sc_rxdx : sc->sc_txdx);
}

// Common end of a command from the interrupt handler. The caller sets c_error first, since that
// decides whether the DMA is aborted. The clock and SDIO interrupts keep their mask state, as they
// don't belong to the command. The wakeup on sc reaches the sleeper in pxamci_exec_command, which
// looks at SCF_ITSDONE.
void
pxamci_intr_done(struct pxamci_softc *sc)
{
	imask_off(sc, MMC_I_RES_ERR | MMC_I_DAT_ERR | MMC_I_TXFIFO_WR_REQ | MMC_I_RXFIFO_RD_REQ |
	    MMC_I_END_CMD_RES | MMC_I_DATA_TRAN_DONE);
	struct sdmmc_command *cmd = sc->sc_cmd;
	// Every failed end stops the transfer: a read time-out seen with the
	// response would leave it holding its channel.
	if (cmd->c_error != 0)
		pxamci_dma_abort(sc, cmd);
	cmd->c_flags |= SCF_ITSDONE;
	sc->sc_cmd = nullptr;
	sc->sc_dma_cmd = false;
	wakeup(sc);
}

int
pxamci_host_reset(sdmmc_chipset_handle_t sch)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	wr(sc, MMC_SPI, 0);
	wr(sc, MMC_RESTO, 0x7F);
	wr(sc, MMC_I_MASK, sc->sc_imask);
	// Makes the next command carry CMDAT_INIT again.
	sc->sc_init_clocks_sent = false;
	return 0;
}

uint32_t
pxamci_host_ocr(sdmmc_chipset_handle_t sch)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	return sc->sc_tag.get_ocr != nullptr ? sc->sc_tag.get_ocr(sc->sc_tag.cookie) : 6;
}

int
pxamci_host_maxblklen(sdmmc_chipset_handle_t sch)
{
	return ((struct pxamci_softc *)sch)->sc_maxblklen;
}

int
pxamci_card_detect(sdmmc_chipset_handle_t sch)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	// A board without a detect callback counts as always having a card.
	return sc->sc_tag.card_detect != nullptr ? sc->sc_tag.card_detect(sc->sc_tag.cookie) : 1;
}

int
pxamci_write_protect(sdmmc_chipset_handle_t sch)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	return sc->sc_tag.write_protect != nullptr ?
	    sc->sc_tag.write_protect(sc->sc_tag.cookie) : 0;
}

// A board without a power callback reports success, as if the supply were fixed.
int
pxamci_bus_power(sdmmc_chipset_handle_t sch, uint32_t ocr)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	return sc->sc_tag.set_power != nullptr ? sc->sc_tag.set_power(sc->sc_tag.cookie, ocr) : 0;
}

} // namespace

// For 400 kHz, code 5 (625 kHz) is still too fast, so the result is 6, which runs at 312 kHz.
// 25000 gives 0, and 300 gives -1.
int
pxamci_clock_code(int freq)
{
	if (freq >= 20000)
		return 0;
	for (int code = 1; code <= 6; code++)
		if (freq >= (20000 >> code))
			return code;
	return -1;
}

namespace {

// The divisor is written only after the clock was asked to stop. A frequency of 0 leaves the clock
// stopped and returns success; an unsupported one also leaves it stopped but returns 1, with the
// old sc_clkbase kept.
int
pxamci_bus_clock(sdmmc_chipset_handle_t sch, int freq)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	pxamci_stop_clock(sc);
	if (freq == 0)
		return 0;
	const int code = pxamci_clock_code(freq);
	if (code < 0) {
		aprint_error_dev(sc->sc_dev, "unsupported bus frequency of %d KHz\n", freq);
		return 1;
	}
	sc->sc_clkrate = (u_int)(20000 >> code);
	sc->sc_clkbase = (uint32_t)code;
	wr(sc, MMC_CLKRT, sc->sc_clkbase);
	wr(sc, MMC_STRPCL, STRPCL_START);
	return 0;
}

// Accepts one-bit transfers only, which matches the sc_buswidth set in pxamci_attach_sub.
int
pxamci_bus_width(sdmmc_chipset_handle_t, int width)
{
	return width == 1 ? 0 : 1;
}

int
pxamci_bus_rod(sdmmc_chipset_handle_t, int)
{
	return -1;
}

// Runs one command to its end and sleeps meanwhile. Each return leaves SCF_ITSDONE set, with any
// failure in c_error. The caller must pass the flag clear, because the wait loop takes it as
// completion. Registers are loaded with the clock stopped, and restarting the clock sets the
// command going.
void
pxamci_exec_command(sdmmc_chipset_handle_t sch, struct sdmmc_command *cmd)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	pxamci_stop_clock(sc);
	wr(sc, MMC_CMD, cmd->c_opcode & 0x3F);
	wr(sc, MMC_ARGH, (cmd->c_arg >> 16) & 0xFFFF);
	wr(sc, MMC_ARGL, cmd->c_arg & 0xFFFF);
	uint32_t cmdat = 0;
	// Without SCF_RSP_PRESENT the format bits stay 0. A short response without a CRC must use R3.
	if (cmd->c_flags & SCF_RSP_PRESENT) {
		if (cmd->c_flags & SCF_RSP_136)
			cmdat |= CMDAT_RESPONSE_FORMAT_R2;
		else if (cmd->c_flags & SCF_RSP_CRC)
			cmdat |= CMDAT_RESPONSE_FORMAT_R1;
		else
			cmdat |= CMDAT_RESPONSE_FORMAT_R3;
	}
	if (cmd->c_flags & SCF_RSP_BSY)
		cmdat |= CMDAT_BUSY;
	if (!(cmd->c_flags & SCF_CMD_READ))
		cmdat |= CMDAT_WRITE;
	if (sc->sc_buswidth == 4)
		cmdat |= CMDAT_SD_4DAT;
	if (cmd->c_datalen > 0) {
		// A transfer shorter than a block becomes one small block: 8 bytes with a 512-byte block
		// length give blklen 8 and nblks 1. 1024 bytes give two blocks, while 600 leave a
		// remainder of 88 and are refused.
		const int blklen = MIN(cmd->c_datalen, cmd->c_blklen);
		if (cmd->c_datalen % blklen != 0) {
			aprint_error_dev(sc->sc_dev, "data not a multiple of %u bytes\n", blklen);
			cmd->c_error = EINVAL;
			cmd->c_flags |= SCF_ITSDONE;
			return;
		}
		const int nblks = cmd->c_datalen / blklen;
		if (nblks > 0xFFFF) {
			aprint_error_dev(sc->sc_dev, "too much data\n");
			cmd->c_error = EINVAL;
			cmd->c_flags |= SCF_ITSDONE;
			return;
		}
		wr(sc, MMC_BLKLEN, (uint32_t)blklen);
		wr(sc, MMC_NOB, (uint32_t)nblks);
		wr(sc, MMC_RDTO, 0xFFFF);
		cmdat |= CMDAT_DATA_EN;
		// A command without a map has nothing for the controller to
		// point at; it goes as an unaligned buffer does.
		if ((sc->sc_flags & PMF_USE_PIO) || cmd->c_dmamap == nullptr ||
		    ((uintptr_t)cmd->c_data & (PXAMCI_DMA_ALIGN - 1)) != 0) {
			// c_buf and c_resid are the cursor that pxamci_pio advances. The FIFO requests are
			// unmasked here because the handler's response path enables data interrupts for DMA
			// commands only.
			cmd->c_resid = cmd->c_datalen;
			cmd->c_buf = (uint8_t *)cmd->c_data;
			imask_on(sc, MMC_I_DAT_ERR | MMC_I_TXFIFO_WR_REQ | MMC_I_RXFIFO_RD_REQ);
		} else {
			const bool in = cmd->c_flags & SCF_CMD_READ;
			struct pxa2x0_dmac_xfer *dx = in ? sc->sc_rxdx : sc->sc_txdx;
			struct pxa2x0_dmac_xfer_desc *xd =
			    &dx->dx_desc[in ? DMAC_DESC_DST : DMAC_DESC_SRC];
			// Only the memory side changes from command to command; pxamci_dma_xfer set the FIFO
			// side once. The segment list is borrowed from the command's map, which has to stay
			// loaded until the transfer ends.
			xd->xd_nsegs = (u_int)cmd->c_dmamap->dm_nsegs;
			xd->xd_dma_segs = cmd->c_dmamap->dm_segs;
			const int error = pxa2x0_dmac_start_xfer(dx);
			if (error != 0) {
				aprint_error_dev(sc->sc_dev, "couldn't start dma xfer. (error=%d)\n",
				    error);
				// sc_cmd isn't set yet on these early failures, so there is nothing to take back
				// from the handler.
				cmd->c_error = EIO;
				cmd->c_flags |= SCF_ITSDONE;
				return;
			}
			sc->sc_dma_cmd = true;
			cmdat |= CMDAT_DMA_EN;
		}
	}
	// Set before the controller starts, since the handler ignores command interrupts while sc_cmd
	// is null.
	sc->sc_cmd = cmd;
	if (!sc->sc_init_clocks_sent) {
		sc->sc_init_clocks_sent = true;
		cmdat |= CMDAT_INIT;
	}
	wr(sc, MMC_CMDAT, cmdat);
	// Uses the divisor last chosen by pxamci_bus_clock, so each command restarts the clock at that
	// rate.
	wr(sc, MMC_CLKRT, sc->sc_clkbase);
	wr(sc, MMC_STRPCL, STRPCL_START);
	imask_on(sc, MMC_I_RES_ERR | MMC_I_END_CMD_RES);
	// The handler can't run until tsleep lowers the level. The flag is tested again after each
	// sleep, and the whole wait lasts about two seconds at most.
	for (int i = 0; i < 2 && !(cmd->c_flags & SCF_ITSDONE); i++)
		tsleep(sc, 0, "mmcmd", hz);
	// Does by hand what pxamci_intr_done does, without the wakeup. Clearing sc_cmd keeps a late
	// interrupt from touching a command the caller may already have reused.
	if (!(cmd->c_flags & SCF_ITSDONE)) {
		imask_off(sc, MMC_I_RES_ERR | MMC_I_DAT_ERR | MMC_I_TXFIFO_WR_REQ |
		    MMC_I_RXFIFO_RD_REQ | MMC_I_END_CMD_RES | MMC_I_DATA_TRAN_DONE);
		pxamci_dma_abort(sc, cmd);
		cmd->c_error = ETIMEDOUT;
		cmd->c_flags |= SCF_ITSDONE;
		sc->sc_cmd = nullptr;
		sc->sc_dma_cmd = false;
	}
}

void
pxamci_card_enable_intr(sdmmc_chipset_handle_t sch, int on)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	// Remembered so that pxamci_card_intr_ack knows whether to unmask the interrupt again.
	sc->sc_card_intr_on = on != 0;
	if (on)
		imask_on(sc, MMC_I_SDIO_INT);
	else
		imask_off(sc, MMC_I_SDIO_INT);
}

// The handler masked the interrupt, which stays up as long as the card
// holds DAT1; unmask it once the bus's handlers ran.
void
pxamci_card_intr_ack(sdmmc_chipset_handle_t sch)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)sch;
	pxamci_spl spl;
	// If the bus disabled the interrupt in the meantime, it stays masked.
	if (sc->sc_card_intr_on)
		imask_on(sc, MMC_I_SDIO_INT);
}

// One FIFO's worth between the command's buffer and the controller.
void
pxamci_pio(struct pxamci_softc *sc, struct sdmmc_command *cmd)
{
	// An 80-byte transfer takes three passes of 32, 32 and 16 bytes, one per FIFO request.
	const int n = MIN(cmd->c_resid, (int)PXAMCI_FIFO);
	if (cmd->c_flags & SCF_CMD_READ) {
		for (int i = 0; i < n; i++)
			cmd->c_buf[i] = (uint8_t)bus_space_read_1(sc->sc_iot, sc->sc_ioh, MMC_RXFIFO);
	} else {
		for (int i = 0; i < n; i++)
			bus_space_write_1(sc->sc_iot, sc->sc_ioh, MMC_TXFIFO, cmd->c_buf[i]);
		// A last write of under 32 bytes doesn't fill the FIFO, so the controller is told to send
		// the partial buffer.
		if (n < (int)PXAMCI_FIFO)
			wr(sc, MMC_PRTBUF, 1);
	}
	cmd->c_buf += n;
	cmd->c_resid -= n;
	// With the buffer used up, further FIFO requests would only call this with nothing to move.
	// The command isn't finished yet: MMC_I_DATA_TRAN_DONE ends it.
	if (cmd->c_resid == 0) {
		imask_off(sc, MMC_I_TXFIFO_WR_REQ | MMC_I_RXFIFO_RD_REQ);
		imask_on(sc, MMC_I_DATA_TRAN_DONE);
	}
}

} // namespace

// Runs at IPL_SDMMC, which the entry points block with pxamci_spl. Clock and card events come
// first, as they need no command. For the command, response errors are tested before the response,
// and data errors before data completion, so a failure wins when both are pending.
int
pxamci_intr(void *arg)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)arg;
	// Masked sources can still show in the status register, so they are filtered out here.
	uint32_t status = rd(sc, MMC_I_REG) & ~sc->sc_imask;
	uint32_t handled = 0;
	if (status & MMC_I_CLK_IS_OFF) {
		wakeup(&sc->sc_clk_waiting);
		imask_off(sc, MMC_I_CLK_IS_OFF);
		handled |= MMC_I_CLK_IS_OFF;
	}
	// Before the command's paths, which may leave early.
	if (status & MMC_I_SDIO_INT) {
		// Masked before the bus is told, as the card may hold the line until its handler has run.
		imask_off(sc, MMC_I_SDIO_INT);
		handled |= MMC_I_SDIO_INT;
		if (sc->sc_sdmmc != nullptr)
			sdmmc_card_intr(sc->sc_sdmmc);
	}
	struct sdmmc_command *cmd = sc->sc_cmd;
	if (cmd != nullptr) {
		if (status & MMC_I_RES_ERR) {
			imask_off(sc, MMC_I_RES_ERR);
			cmd->c_error = ENOEXEC;
			pxamci_intr_done(sc);
			goto out;
		}
		if (status & MMC_I_END_CMD_RES) {
			KASSERTMSG(sc->sc_cmd != nullptr, "sc->sc_cmd != NULL");
			handled |= MMC_I_END_CMD_RES;
			if (cmd->c_flags & SCF_RSP_136) {
				// Eight 16-bit reads, most significant first, fill c_resp[3] down to c_resp[0].
				for (int i = 3; i >= 0; i--) {
					uint32_t hi = rd(sc, MMC_RES) & 0xFFFF;
					uint32_t lo = rd(sc, MMC_RES) & 0xFFFF;
					cmd->c_resp[i] = hi << 16 | lo;
				}
			} else {
				// The three halfwords hold a leading byte, the 32-bit response and a trailing
				// byte. The shifts drop both outer bytes: 0x1100, 0x0009 and 0x00xx give
				// 0x00000900.
				uint32_t r1 = rd(sc, MMC_RES) & 0xFFFF;
				uint32_t r2 = rd(sc, MMC_RES) & 0xFFFF;
				uint32_t r3 = rd(sc, MMC_RES) & 0xFFFF;
				cmd->c_resp[0] = r1 << 24 | r2 << 8 | ((r3 >> 8) & 0xFF);
				cmd->c_resp[1] = cmd->c_resp[2] = cmd->c_resp[3] = 0;
			}
			uint32_t st = rd(sc, MMC_STAT);
			// A command that expects no response must not fail for the lack of one.
			if (!(cmd->c_flags & SCF_RSP_PRESENT))
				st &= ~STAT_TIME_OUT_RESPONSE;
			if (!(cmd->c_flags & SCF_RSP_IDX))
				st &= ~STAT_RES_CRC_ERR;
			// The time-out bit lies within STAT_ERR, so it is tested first; otherwise a time-out
			// would be reported as EIO.
			if (st & STAT_TIME_OUT_RESPONSE) {
				cmd->c_error = ETIMEDOUT;
				pxamci_intr_done(sc);
				goto out;
			}
			if (st & STAT_ERR) {
				cmd->c_error = EIO;
				pxamci_intr_done(sc);
				goto out;
			}
			// Without data the response completes the command; otherwise it stays in sc_cmd until
			// the data interrupts end it.
			if (cmd->c_datalen == 0) {
				pxamci_intr_done(sc);
				goto out;
			}
			// Under DMA the handler sees only errors and the end of the data. Programmed I/O has
			// its data interrupts unmasked in pxamci_exec_command and pxamci_pio.
			if (sc->sc_dma_cmd)
				imask_on(sc, MMC_I_DAT_ERR | MMC_I_DATA_TRAN_DONE);
			imask_off(sc, MMC_I_END_CMD_RES | (status & MMC_I_PRG_DONE));
		}
		if (status & MMC_I_DAT_ERR) {
			cmd->c_error = EIO;
			pxamci_intr_done(sc);
			goto out;
		}
		if (status & MMC_I_DATA_TRAN_DONE) {
			pxamci_intr_done(sc);
			goto out;
		}
		if (status & (MMC_I_TXFIFO_WR_REQ | MMC_I_RXFIFO_RD_REQ)) {
			handled |= status & (MMC_I_TXFIFO_WR_REQ | MMC_I_RXFIFO_RD_REQ);
			pxamci_pio(sc, cmd);
		}
	}
	if ((status & MMC_I_CARD) && sc->sc_sdmmc != nullptr)
		sdmmc_card_intr(sc->sc_sdmmc);
// sc_imask is read afresh here, so sources that pxamci_intr_done has just masked drop out.
out:
	// Whatever no one asked for stays masked.
	if (uint32_t rest = status & ~handled & MMC_I_ALL & ~sc->sc_imask)
		imask_off(sc, rest);
	return 1;
}

namespace {

// Doesn't complete the command, which waits for MMC_I_DATA_TRAN_DONE from the controller.
void
pxamci_dmac_iintr(struct pxa2x0_dmac_xfer *, int status)
{
	if (status != 0)
		printf("pxamci_dmac_iintr: non-zero completion status %d\n", status);
}

void
pxamci_dmac_ointr(struct pxa2x0_dmac_xfer *dx, int status)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)dx->dx_cookie;
	if (status != 0) {
		printf("pxamci_dmac_ointr: non-zero completion status %d\n", status);
		return;
	}
	// The FIFO sends a short tail only when told to.
	struct sdmmc_command *cmd = sc->sc_cmd;
	// sc_cmd may already be null if the command failed or timed out. A 100-byte write leaves a
	// tail of 4 bytes and needs the flag; 512 bytes leave none.
	if (cmd != nullptr && cmd->c_datalen % PXAMCI_DMA_ALIGN != 0)
		wr(sc, MMC_PRTBUF, 1);
}

// Builds a reusable transfer for one direction, or returns null. The descriptor points at the FIFO
// segment inside the softc, so the softc has to outlive it. The memory side's segments are left
// for pxamci_exec_command to fill in.
struct pxa2x0_dmac_xfer *
pxamci_dma_xfer(struct pxamci_softc *sc, bool in)
{
	struct pxa2x0_dmac_xfer *dx = pxa2x0_dmac_allocate_xfer();
	if (dx == nullptr)
		return nullptr;
	memset(dx, 0, sizeof(*dx));
	dx->dx_cookie = sc;
	dx->dx_priority = DMAC_PRIORITY_HIGH;
	dx->dx_dev_width = 1;
	dx->dx_burst_size = 3;
	dx->dx_loop_notify = 0;
	bus_dma_segment_t *fifo = in ? &sc->sc_rxfifo : &sc->sc_txfifo;
	// The DMA controller needs the bus address here, not the mapped handle used by rd and wr.
	fifo->ds_addr = sc->sc_addr + (in ? MMC_RXFIFO : MMC_TXFIFO);
	fifo->ds_len = PXAMCI_FIFO;
	struct pxa2x0_dmac_xfer_desc *dev = &dx->dx_desc[in ? DMAC_DESC_SRC : DMAC_DESC_DST];
	// The FIFO is a single register, so its address must not advance while the memory side's does.
	dev->xd_addr_hold = true;
	dev->xd_nsegs = 1;
	dev->xd_dma_segs = fifo;
	dx->dx_desc[in ? DMAC_DESC_DST : DMAC_DESC_SRC].xd_addr_hold = false;
	if (in) {
		dx->dx_peripheral = DMAC_PERIPH_MMC_RX;
		dx->dx_flow = DMAC_FLOW_CTRL_SRC;
		dx->dx_done = pxamci_dmac_iintr;
	} else {
		dx->dx_peripheral = DMAC_PERIPH_MMC_TX;
		dx->dx_flow = DMAC_FLOW_CTRL_DEST;
		dx->dx_done = pxamci_dmac_ointr;
	}
	return dx;
}

} // namespace

int
pxamci_dma_attach(struct pxamci_softc *sc)
{
	sc->sc_rxdx = pxamci_dma_xfer(sc, true);
	if (sc->sc_rxdx == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't alloc rx dma xfer\n");
		return 1;
	}
	sc->sc_txdx = pxamci_dma_xfer(sc, false);
	if (sc->sc_txdx == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't alloc tx dma xfer\n");
		pxamci_dma_detach(sc);
		return 1;
	}
	return 0;
}

// Skips null pointers, so it also serves a half-finished pxamci_dma_attach and the failure path of
// a programmed I/O attach. Clearing both pointers makes a second call do nothing.
void
pxamci_dma_detach(struct pxamci_softc *sc)
{
	if (sc->sc_txdx != nullptr)
		pxa2x0_dmac_free_xfer(sc->sc_txdx);
	if (sc->sc_rxdx != nullptr)
		pxa2x0_dmac_free_xfer(sc->sc_rxdx);
	sc->sc_rxdx = sc->sc_txdx = nullptr;
}

// The initialisers are positional and must keep the order of struct sdmmc_chip_functions.
const struct sdmmc_chip_functions pxamci_chip_functions = {
	pxamci_host_reset, pxamci_host_ocr, pxamci_host_maxblklen, pxamci_card_detect,
	pxamci_write_protect, pxamci_bus_power, pxamci_bus_clock, pxamci_bus_width,
	pxamci_bus_rod, pxamci_exec_command, pxamci_card_enable_intr, pxamci_card_intr_ack,
};

void
pxamci_card_detect_event(struct pxamci_softc *sc)
{
	// Card events that arrive before the bus has attached are dropped.
	if (sc->sc_sdmmc != nullptr)
		sdmmc_needs_discover(sc->sc_sdmmc);
}

// Returns 0, or 1 with the clock gated again and everything acquired here released. The labels at
// the end run in reverse order of acquisition and fall through, so a new step needs its undo at
// the matching place. sc_tag, sc_flags and sc_dmat are used as the caller left them.
int
pxamci_attach_sub(device_t self, struct pxamci_softc *sc, bus_space_tag_t iot, bus_addr_t addr)
{
	sc->sc_dev = self;
	aprint_normal(": MMC/SD Controller\n");
	aprint_naive("\n");
	pxa2x0_clkman_config(CKEN_MMC, true);
	sc->sc_iot = iot;
	sc->sc_addr = addr;
	if (bus_space_map(iot, addr, PXA2X0_MMC_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "couldn't map registers\n");
		goto free_clk;
	}
	// Every source is masked before the handler is established, so none fires until a helper
	// unmasks it.
	sc->sc_imask = MMC_I_ALL;
	wr(sc, MMC_I_MASK, sc->sc_imask);
	sc->sc_ih = pxa2x0_intr_establish(PXAMCI_IRQ, IPL_SDMMC, pxamci_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish MMC interrupt\n");
		goto free_map;
	}
	pxamci_host_reset(sc);
	// The slowest rate pxamci_clock_code accepts, 20000 >> 6.
	sc->sc_clkmin = 312;
	sc->sc_clkmax = 20000;
	pxamci_bus_clock(sc, (int)sc->sc_clkmin);
	sc->sc_maxblklen = 512;
	sc->sc_buswidth = 1;
	if (!(sc->sc_flags & PMF_USE_PIO)) {
		aprint_normal_dev(self, "using DMA transfer\n");
		if (pxamci_dma_attach(sc) != 0)
			goto free_intr;
	}
	{
		struct sdmmcbus_attach_args saa;
		memset(&saa, 0, sizeof(saa));
		saa.saa_busname = "sdmmc";
		saa.saa_sct = &pxamci_chip_functions;
		saa.saa_spi_sct = nullptr;
		saa.saa_sch = sc;
		saa.saa_dmat = sc->sc_dmat;
		saa.saa_clkmin = sc->sc_clkmin;
		saa.saa_clkmax = sc->sc_clkmax;
		// DMA is offered to the bus only when the transfers were allocated above.
		saa.saa_caps = (sc->sc_flags & PMF_USE_PIO) ? 0 :
		    SMC_CAPS_DMA | SMC_CAPS_MULTI_SEG_DMA;
		sc->sc_sdmmc = config_found_ia(self, "sdmmcbus", &saa, nullptr);
		if (sc->sc_sdmmc == nullptr) {
			aprint_error_dev(self, "couldn't attach bus\n");
			goto free_intr;
		}
	}
	return 0;
free_intr:
	pxamci_dma_detach(sc);
	pxa2x0_intr_disestablish(sc->sc_ih);
	sc->sc_ih = nullptr;
free_map:
	bus_space_unmap(iot, sc->sc_ioh, PXA2X0_MMC_SIZE);
free_clk:
	pxa2x0_clkman_config(CKEN_MMC, false);
	return 1;
}
