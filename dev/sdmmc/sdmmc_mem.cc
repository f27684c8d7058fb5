// SD and MMC memory cards: power-up and voltage, identification, the
// card registers, per-card set-up, and sector reads and writes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

// Takes a memory card from power-up to sector transfers by building command structures and handing
// them to the bus layer. sdmmc_mem_enable settles SMF_SD_MODE, sdmmc_mem_scan then builds one
// sdmmc_function per card from its CID and CSD, and sdmmc_mem_init uses those decoded fields to
// set width and clock, so the three depend on that order. Reads and writes both go through
// sdmmc_mem_xfer, which picks single-sector, plain or DMA transfer and ends in sdmmc_mem_data_cmd.
// Register reads and sector transfers share the one map sc_dmap, so each must unload it before the
// next loads it.
const int speed_exponent[8] = {100, 1000, 10000, 100000, 0, 0, 0, 0};
// Mantissas are held times ten so they stay integers; sdmmc_decode_csd divides the product by ten
// again.
const int speed_mantissa[16] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};

// One bus speed of the SD switch command's first function group. A row counts as usable when its
// ocr shares at least one bit with the host's OCR.
struct switch_function {
	uint32_t ocr;
	// In kHz, the unit of csd.tran_speed, which it replaces once the card has switched.
	int	 freq;
};
// The row index is itself the function number sent to the card and the bit tested in the card's
// support mask, so rows cannot be reordered or removed without breaking both.
const struct switch_function switch_group0_functions[] = {
	{0x00300060, 25000}, {0x00300060, 50000}, {0x00000060, 100000},
	{0x00000060, 208000}, {0x00000060, 50000},
};

// The most SEND_STATUS polls after a transfer: a card that stays busy
// longer than about a second fails the command.
constexpr int SDMMC_STATUS_POLLS = 1000;
constexpr u_int SDMMC_STATUS_POLL_US = 1000;

// A card register read as data lands in DMA memory of its own on a DMA
// host, else in zeroed kernel memory; either way it is copied out after.
struct sdmmc_regbuf {
	void	*p;
	size_t	 len;
	// Decided once in sdmmc_regbuf_get; the read and the release follow this flag instead of
	// testing the host again, so memory goes back the way it came.
	bool	 dma;
	bus_dma_segment_t seg;
};

// On success the caller owes exactly one sdmmc_regbuf_put. On failure everything taken so far has
// been undone and there is nothing to put. The DMA path loads the shared sc_dmap, so no other
// transfer may use that map until the put.
int
sdmmc_regbuf_get(struct sdmmc_softc *sc, size_t len, struct sdmmc_regbuf *rb)
{
	rb->len = len;
	rb->dma = (sc->sc_caps & SMC_CAPS_DMA) && sc->sc_dmap != nullptr;
	if (!rb->dma) {
		rb->p = kmem_zalloc(len, KM_NOSLEEP);
		return rb->p != nullptr ? 0 : ENOMEM;
	}
	int rseg;
	// At most one segment is asked for, which is why the single seg in the structure is enough to
	// map and later free the memory.
	if (bus_dmamem_alloc(sc->sc_dmat, len, PAGE_SIZE, 0, &rb->seg, 1, &rseg,
	    BUS_DMA_NOWAIT) != 0)
		return ENOMEM;
	if (bus_dmamem_map(sc->sc_dmat, &rb->seg, rseg, len, &rb->p, BUS_DMA_NOWAIT) != 0) {
		bus_dmamem_free(sc->sc_dmat, &rb->seg, 1);
		return ENOMEM;
	}
	int error = bus_dmamap_load(sc->sc_dmat, sc->sc_dmap, rb->p, len, nullptr,
	    BUS_DMA_NOWAIT | SDMMC_LOAD_READ);
	// Undone in reverse order of set-up: the mapping goes before the memory beneath it.
	if (error != 0) {
		bus_dmamem_unmap(sc->sc_dmat, rb->p, len);
		bus_dmamem_free(sc->sc_dmat, &rb->seg, 1);
		return error;
	}
	return 0;
}

void
sdmmc_regbuf_put(struct sdmmc_softc *sc, struct sdmmc_regbuf *rb)
{
	if (!rb->dma) {
		kmem_free(rb->p, rb->len);
		return;
	}
	// The map must let go of the buffer before the buffer is unmapped and freed, and this also
	// leaves sc_dmap free for the next load.
	bus_dmamap_unload(sc->sc_dmat, sc->sc_dmap);
	bus_dmamem_unmap(sc->sc_dmat, rb->p, rb->len);
	bus_dmamem_free(sc->sc_dmat, &rb->seg, 1);
}

// The register read itself, through the application command when app.
int
sdmmc_regbuf_read(struct sdmmc_softc *sc, struct sdmmc_function *app, struct sdmmc_command *cmd,
    struct sdmmc_regbuf *rb, void *out)
{
	// The whole register travels as a single block, so block length and data length are equal: 8
	// for the SCR, 64 for the switch status, 512 for EXT_CSD.
	cmd->c_data = rb->p;
	cmd->c_datalen = (int)rb->len;
	cmd->c_blklen = (int)rb->len;
	if (rb->dma) {
		cmd->c_dmamap = sc->sc_dmap;
		bus_dmamap_sync(sc->sc_dmat, sc->sc_dmap, 0, rb->len, BUS_DMASYNC_PREREAD);
	}
	// The syncs bracket the command: the one before hands the buffer to the device, the one after
	// makes the device's bytes visible to the CPU, so the copy to out has to come last. On an
	// error out is left untouched.
	int error = app != nullptr ? sdmmc_app_command(sc, app, cmd) : sdmmc_mmc_command(sc, cmd);
	if (rb->dma)
		bus_dmamap_sync(sc->sc_dmat, sc->sc_dmap, 0, rb->len, BUS_DMASYNC_POSTREAD);
	if (error == 0)
		memcpy(out, rb->p, rb->len);
	return error;
}

// Reads a register that arrives in a data phase: EXT_CSD, or the CID and CSD on an SPI host. data
// must have room for datalen bytes and is filled only on success.
int
sdmmc_mem_send_cxd_data(struct sdmmc_softc *sc, int opcode, void *data, size_t datalen)
{
	struct sdmmc_regbuf rb;
	if (sdmmc_regbuf_get(sc, datalen, &rb) != 0)
		return ENOMEM;
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = (uint16_t)opcode;
	cmd.c_arg = 0;
	cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ;
	// EXT_CSD is answered with an ordinary R1 and its content follows as data, while the CID and
	// CSD opcodes carry the long R2 response type outside SPI.
	cmd.c_flags |= opcode == MMC_SEND_EXT_CSD ? SCF_RSP_R1 | SCF_RSP_SPI_R1 : SCF_RSP_R2 |
	    SCF_RSP_SPI_R1;
	int error = sdmmc_regbuf_read(sc, nullptr, &cmd, &rb, data);
	sdmmc_regbuf_put(sc, &rb);
	return error;
}

int
sdmmc_mem_set_blocklen(struct sdmmc_softc *sc, struct sdmmc_function *)
{
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = MMC_SET_BLOCKLEN;
	cmd.c_arg = SDMMC_SECTOR_SIZE;
	cmd.c_flags = SCF_CMD_AC | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	return sdmmc_mmc_command(sc, &cmd);
}

// Writes one EXT_CSD byte. The R1B response type marks a command after which the card may hold the
// bus busy while it applies the change.
int
sdmmc_mem_mmc_switch(struct sdmmc_function *sf, uint8_t index, uint8_t value)
{
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = MMC_SWITCH;
	// Index and value fill the two middle bytes: HS_TIMING (185, 0xB9) set to 1 gives 0x03B90101.
	cmd.c_arg = 0x03000001u | (uint32_t)index << 16 | (uint32_t)value << 8;
	cmd.c_flags = SCF_CMD_AC | SCF_RSP_R1B | SCF_RSP_SPI_R1B;
	return sdmmc_mmc_command(sf->sc, &cmd);
}

// Mode 0 only asks what the card supports and mode 1 performs the switch; both return the same 64
// status bytes, so status must have room for 64.
int
sdmmc_mem_sd_switch(struct sdmmc_function *sf, int mode, int function, uint8_t *status)
{
	struct sdmmc_softc *sc = sf->sc;
	if ((sf->scr.sd_ver > 0 && !(sf->csd.ccc & 0x400)) || function < 0 || function > 16)
		return EINVAL;
	struct sdmmc_regbuf rb;
	if (sdmmc_regbuf_get(sc, 64, &rb) != 0)
		return ENOMEM;
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = SD_SEND_SWITCH_FUNC;
	// Only the lowest group is named; an F in each other group's nibble means no change there.
	// Mode 1 with function 1 gives 0x80FFFFF1.
	cmd.c_arg = (uint32_t)mode << 31 | 0x00FFFFF0u | (uint32_t)function;
	cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	int error = sdmmc_regbuf_read(sc, nullptr, &cmd, &rb, status);
	sdmmc_regbuf_put(sc, &rb);
	return error;
}

int
sdmmc_mem_send_scr(struct sdmmc_softc *sc, struct sdmmc_function *sf, uint32_t *scr)
{
	struct sdmmc_regbuf rb;
	if (sdmmc_regbuf_get(sc, 8, &rb) != 0) {
		scr[0] = scr[1] = 0;
		return 0;
	}
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = SD_APP_SEND_SCR;
	cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	int error = sdmmc_regbuf_read(sc, sf, &cmd, &rb, scr);
	sdmmc_regbuf_put(sc, &rb);
	return error;
}

// The clock for the card: the bus limit lowered to its speed.
int
sdmmc_mem_set_clock(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	// sc_busclk belongs to the bus and is only ever lowered here, so with several cards the
	// slowest one sets the clock for all. A bus at 50000 and a card at 25000 leave 25000 behind.
	if ((u_int)sf->csd.tran_speed < sc->sc_busclk)
		sc->sc_busclk = (u_int)sf->csd.tran_speed;
	if (sc->sc_sct->bus_clock(sc->sc_sch, (int)sc->sc_busclk) != 0) {
		aprint_error_dev(sc->sc_dev, "can't change bus clock\n");
		return EIO;
	}
	return 0;
}

// Sets up an MMC card in a fixed order: read EXT_CSD, switch the card's timing, set the clock,
// confirm the timing, then widen the bus. Cards before version 4 have no EXT_CSD, so they get only
// the clock from their CSD.
int
sdmmc_mem_mmc_init(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	if (sf->csd.mmcver < 4)
		return sdmmc_mem_set_clock(sc, sf);
	// This allocation may sleep, so it does not come back null, but the function must be called
	// where sleeping is allowed. Each exit below goes through out to free it.
	uint8_t *ext = (uint8_t *)kmem_zalloc(512, KM_SLEEP);
	int error = sdmmc_mem_send_cxd_data(sc, MMC_SEND_EXT_CSD, ext, 512);
	bool hs = false;
	int width = 1;
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "can't read EXT_CSD\n");
		goto out;
	}
	if (sf->csd.csdver == 3 && ext[EXT_CSD_STRUCTURE] > 2) {
		aprint_error_dev(sc->sc_dev, "unrecognised future version (%d)\n",
		    ext[EXT_CSD_STRUCTURE]);
		goto out;
	}
	switch (ext[EXT_CSD_CARD_TYPE]) {
	case 1:
		sf->csd.tran_speed = 26000;
		break;
	case 3:
		sf->csd.tran_speed = 52000;
		hs = true;
		break;
	default:
		aprint_error_dev(sc->sc_dev, "unknwon CARD_TYPE: 0x%x\n", ext[EXT_CSD_CARD_TYPE]);
		goto out;
	}
	if (hs && (sc->sc_caps & SMC_CAPS_MMC_HIGHSPEED)) {
		// The card has to be in high-speed timing before the host raises the clock for it, hence
		// the switch ahead of sdmmc_mem_set_clock.
		if ((error = sdmmc_mem_mmc_switch(sf, EXT_CSD_HS_TIMING, 1)) != 0) {
			aprint_error_dev(sc->sc_dev, "can't change high speed\n");
			goto out;
		}
	} else {
		hs = false;
	}
	if ((error = sdmmc_mem_set_clock(sc, sf)) != 0)
		goto out;
	if (hs) {
		// A second read, now at the new clock, checks two things at once: that data still gets
		// through, and that the card really took the setting it acknowledged.
		if ((error = sdmmc_mem_send_cxd_data(sc, MMC_SEND_EXT_CSD, ext, 512)) != 0) {
			aprint_error_dev(sc->sc_dev, "can't re-read EXT_CSD\n");
			goto out;
		}
		if (ext[EXT_CSD_HS_TIMING] != 1) {
			aprint_error_dev(sc->sc_dev, "HS_TIMING set failed\n");
			error = EINVAL;
			goto out;
		}
	}
	if (sc->sc_caps & (SMC_CAPS_8BIT_MODE | SMC_CAPS_4BIT_MODE)) {
		const bool eight = (sc->sc_caps & SMC_CAPS_8BIT_MODE) != 0;
		width = eight ? 8 : 4;
		// The card is widened first and the host second; the EXT_CSD values are 2 for eight bits,
		// 1 for four and 0 for one. Eight is preferred when the host offers both.
		if ((error = sdmmc_mem_mmc_switch(sf, EXT_CSD_BUS_WIDTH, eight ? 2 : 1)) != 0)
			goto out;
		// A host that cannot follow the card takes the card back to
		// one bit, or the two would talk past each other.
		if (sc->sc_sct->bus_width(sc->sc_sch, width) != 0) {
			aprint_error_dev(sc->sc_dev, "can't change bus width (%d bit)\n", width);
			width = 1;
			if ((error = sdmmc_mem_mmc_switch(sf, EXT_CSD_BUS_WIDTH, 0)) != 0)
				goto out;
		}
	}
	sf->width = width;
out:
	kmem_free(ext, 512);
	return error;
}

// SEND_STATUS until the card is ready for data again, for at most about
// a second.
int
sdmmc_mem_wait_ready(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	for (int i = 0; i < SDMMC_STATUS_POLLS; i++) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = MMC_SEND_STATUS;
		cmd.c_arg = (uint32_t)sf->rca << 16;
		cmd.c_flags = SCF_CMD_AC | SCF_RSP_R1 | SCF_RSP_SPI_R2;
		int error = sdmmc_mmc_command(sc, &cmd);
		if (error != 0)
			return error;
		// An accepted write may still be in progress inside the card; this bit tells when the card
		// can take data again.
		if (cmd.c_resp[0] & MMC_R1_READY_FOR_DATA)
			return 0;
		sdmmc_delay(SDMMC_STATUS_POLL_US);
	}
	return ETIMEDOUT;
}

// One data command over datalen bytes at the map's segment and offset,
// then its stop and the wait for the card.
int
sdmmc_mem_data_cmd(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen,
    bool write, bus_dmamap_t dmap, int seg, bus_size_t off)
{
	struct sdmmc_softc *sc = sf->sc;
	// One sector uses the single-block opcodes, which end by themselves; anything longer uses the
	// open-ended ones, which need a stop.
	const bool multi = datalen > SDMMC_SECTOR_SIZE;
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_data = data;
	cmd.c_dmamap = dmap;
	cmd.c_dmaseg = seg;
	cmd.c_dmaoff = (int)off;
	cmd.c_datalen = (int)datalen;
	cmd.c_blklen = SDMMC_SECTOR_SIZE;
	if (write) {
		cmd.c_opcode = multi ? MMC_WRITE_BLOCK_MULTIPLE : MMC_WRITE_BLOCK_SINGLE;
		cmd.c_flags = SCF_CMD_ADTC | SCF_RSP_R1;
	} else {
		cmd.c_opcode = multi ? MMC_READ_BLOCK_MULTIPLE : MMC_READ_BLOCK_SINGLE;
		cmd.c_flags = SCF_CMD_ADTC | SCF_CMD_READ | SCF_RSP_R1 | SCF_RSP_SPI_R1;
	}
	// High-capacity cards are addressed by sector and the others by byte: sector 8 is sent as 8 to
	// the former and as 4096 to the latter.
	cmd.c_arg = (sf->flags & SFF_SDHC) ? blkno : blkno * SDMMC_SECTOR_SIZE;
	int error;
	if ((error = sdmmc_mmc_command(sc, &cmd)) != 0)
		return error;
	// A host with SMC_CAPS_AUTO_STOP ends the multi-block transfer on its own, so a second stop is
	// not sent.
	if (multi && !(sc->sc_caps & SMC_CAPS_AUTO_STOP)) {
		struct sdmmc_command stop;
		memset(&stop, 0, sizeof(stop));
		stop.c_opcode = MMC_STOP_TRANSMISSION;
		stop.c_arg = write ? 0 : (uint32_t)sf->rca << 16;
		stop.c_flags = SCF_CMD_AC | SCF_RSP_R1B | SCF_RSP_SPI_R1B;
		if ((error = sdmmc_mmc_command(sc, &stop)) != 0)
			return error;
	}
	if (!sdmmc_spi_mode(sc))
		error = sdmmc_mem_wait_ready(sc, sf);
	return error;
}

// One sector through the function's bounce buffer, for a sector whose
// bytes lie in two segments of the caller's map.
int
sdmmc_mem_bounce_cmd(struct sdmmc_function *sf, uint32_t blkno, u_char *data, bool write)
{
	struct sdmmc_softc *sc = sf->sc;
	// The bounce buffer is optional. Without it a sector split over two segments cannot be moved
	// on this kind of host, and the request fails.
	if (sf->bbuf_dmap == nullptr)
		return EINVAL;
	if (write) {
		// The copy has to come before the sync, which hands the buffer's present contents to the
		// device.
		memcpy(sf->bbuf, data, SDMMC_SECTOR_SIZE);
		bus_dmamap_sync(sc->sc_dmat, sf->bbuf_dmap, 0, SDMMC_SECTOR_SIZE,
		    BUS_DMASYNC_PREWRITE);
	} else {
		bus_dmamap_sync(sc->sc_dmat, sf->bbuf_dmap, 0, SDMMC_SECTOR_SIZE,
		    BUS_DMASYNC_PREREAD);
	}
	int error = sdmmc_mem_data_cmd(sf, blkno, (u_char *)sf->bbuf, SDMMC_SECTOR_SIZE, write,
	    sf->bbuf_dmap, 0, 0);
	bus_dmamap_sync(sc->sc_dmat, sf->bbuf_dmap, 0, SDMMC_SECTOR_SIZE,
	    write ? BUS_DMASYNC_POSTWRITE : BUS_DMASYNC_POSTREAD);
	if (error == 0 && !write)
		memcpy(data, sf->bbuf, SDMMC_SECTOR_SIZE);
	return error;
}

// A host that takes one segment per command: the whole sectors of each
// segment in one command, a sector across a segment boundary bounced.
int
sdmmc_mem_xfer_segs(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen,
    bool write, bus_dmamap_t dmap)
{
	// seg and off mark the place in the DMA map, done the place in the caller's buffer; all three
	// must advance by the same number of bytes. With segments of 1280 and 768 bytes, two sectors
	// go directly, the third is bounced (256 bytes from each segment), and the last goes directly
	// from offset 256 of the second segment.
	int seg = 0;
	bus_size_t off = 0;
	size_t done = 0;
	while (done < datalen) {
		if (seg >= dmap->dm_nsegs)
			return EINVAL;
		const uint32_t b = blkno + (uint32_t)(done / SDMMC_SECTOR_SIZE);
		const bus_size_t left = dmap->dm_segs[seg].ds_len - off;
		int error;
		if (left >= SDMMC_SECTOR_SIZE) {
			// Rounded down to whole sectors: 1280 bytes left allow 1024, and the remaining 256
			// start a split sector on the next pass. The MIN stops at the end of the request.
			const size_t n = MIN((size_t)(left / SDMMC_SECTOR_SIZE) * SDMMC_SECTOR_SIZE,
			    datalen - done);
			error = sdmmc_mem_data_cmd(sf, b, data + done, n, write, dmap, seg, off);
			off += n;
			done += n;
		} else {
			error = sdmmc_mem_bounce_cmd(sf, b, data + done, write);
			done += SDMMC_SECTOR_SIZE;
			// Past the sector's bytes in the segments that follow.
			bus_size_t need = SDMMC_SECTOR_SIZE - left;
			seg++;
			off = 0;
			while (need > 0 && seg < dmap->dm_nsegs) {
				const bus_size_t take = MIN(need, dmap->dm_segs[seg].ds_len);
				off = take;
				need -= take;
				if (off == dmap->dm_segs[seg].ds_len && need > 0) {
					seg++;
					off = 0;
				}
			}
		}
		if (error != 0)
			return error;
		// A segment used up exactly is left at once; otherwise the next pass would see zero bytes
		// left and bounce a sector that needs no bounce.
		if (seg < dmap->dm_nsegs && off == dmap->dm_segs[seg].ds_len) {
			seg++;
			off = 0;
		}
	}
	return 0;
}

int
sdmmc_mem_xfer_subr(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen,
    bool write, bus_dmamap_t dmap)
{
	struct sdmmc_softc *sc = sf->sc;
	int error = 0;
	// Several cards can share the bus, so the target is selected before each transfer. SPI hosts
	// skip this.
	if (!sdmmc_spi_mode(sc) && (error = sdmmc_select_card(sc, sf)) != 0)
		return error;
	if (dmap != nullptr && !(sc->sc_caps & SMC_CAPS_MULTI_SEG_DMA))
		return sdmmc_mem_xfer_segs(sf, blkno, data, datalen, write, dmap);
	return sdmmc_mem_data_cmd(sf, blkno, data, datalen, write, dmap, 0, 0);
}

int
sdmmc_mem_xfer(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen,
    bool write)
{
	struct sdmmc_softc *sc = sf->sc;
	// Such a host gets one command per sector and no DMA map, even if it also offers DMA. The
	// length must be a multiple of 512, since each step moves a full sector.
	if (sc->sc_caps & SMC_CAPS_SINGLE_ONLY) {
		KASSERTMSG((datalen % SDMMC_SECTOR_SIZE) == 0, "(datalen %% SDMMC_SECTOR_SIZE) == 0");
		for (size_t off = 0; off < datalen; off += SDMMC_SECTOR_SIZE) {
			int error = sdmmc_mem_xfer_subr(sf, blkno + (uint32_t)(off / SDMMC_SECTOR_SIZE),
			    data + off, SDMMC_SECTOR_SIZE, write, nullptr);
			if (error != 0)
				return error;
		}
		return 0;
	}
	if (!(sc->sc_caps & SMC_CAPS_DMA) || sc->sc_dmap == nullptr)
		return sdmmc_mem_xfer_subr(sf, blkno, data, datalen, write, nullptr);
	int error = bus_dmamap_load(sc->sc_dmat, sc->sc_dmap, data, datalen, nullptr,
	    BUS_DMA_NOWAIT | (write ? SDMMC_LOAD_WRITE : SDMMC_LOAD_READ));
	if (error != 0)
		return error;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_dmap, 0, datalen,
	    write ? BUS_DMASYNC_PREWRITE : BUS_DMASYNC_PREREAD);
	error = sdmmc_mem_xfer_subr(sf, blkno, data, datalen, write, sc->sc_dmap);
	if (error == 0)
		bus_dmamap_sync(sc->sc_dmat, sc->sc_dmap, 0, datalen,
		    write ? BUS_DMASYNC_POSTWRITE : BUS_DMASYNC_POSTREAD);
	bus_dmamap_unload(sc->sc_dmat, sc->sc_dmap);
	return error;
}

} // namespace

// Asks for or starts power-up. Outside SPI, an ocr of zero is a pure query that returns after the
// first answer; a nonzero one repeats until the card reports ready. One hundred tries 10 ms apart
// give the card about a second.
int
sdmmc_mem_send_op_cond(struct sdmmc_softc *sc, uint32_t ocr, uint32_t *ocrp)
{
	int error = 0;
	for (int i = 0; i < 100; i++) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_arg = sdmmc_spi_mode(sc) ? (ocr & MMC_OCR_HCS) : ocr;
		cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R3 | SCF_RSP_SPI_R1;
		if (sc->sc_flags & SMF_SD_MODE) {
			cmd.c_opcode = SD_APP_OP_COND;
			error = sdmmc_app_command(sc, nullptr, &cmd);
		} else {
			cmd.c_opcode = MMC_SEND_OP_COND;
			error = sdmmc_mmc_command(sc, &cmd);
		}
		if (error != 0)
			return error;
		if (sdmmc_spi_mode(sc)) {
			// In SPI mode the low bit of R1 means the card is still idle, so ready is when it
			// clears. ocrp is not written on this path; sdmmc_mem_enable reads the OCR with a
			// command of its own.
			if (!(cmd.c_resp[0] & 1))
				return 0;
		} else if (ocr == 0 || (cmd.c_resp[0] & MMC_OCR_MEM_READY)) {
			if (ocrp != nullptr)
				*ocrp = cmd.c_resp[0];
			return 0;
		}
		sdmmc_delay(10000);
	}
	return ETIMEDOUT;
}

int
sdmmc_mem_send_if_cond(struct sdmmc_softc *sc, uint32_t ocr, uint32_t *ocrp)
{
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_arg = ocr;
	cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R7 | SCF_RSP_SPI_R7;
	cmd.c_opcode = SD_SEND_IF_COND;
	int error = sdmmc_mmc_command(sc, &cmd);
	if (error == 0 && ocrp != nullptr)
		*ocrp = sdmmc_spi_mode(sc) ? cmd.c_resp[1] : cmd.c_resp[0];
	return error;
}

// Finds out whether the card speaks SD or MMC, agrees on a voltage and powers the card up. It
// first assumes SD and falls back to MMC when the SD command fails; SMF_SD_MODE holds the result
// that the later decoding and set-up go by.
int
sdmmc_mem_enable(struct sdmmc_softc *sc)
{
	sc->sc_flags |= SMF_SD_MODE | SMF_MEM_MODE;
	if (sdmmc_spi_mode(sc) && sc->sc_spi_sct != nullptr)
		sc->sc_spi_sct->initialize(sc->sc_sch);
	sdmmc_go_idle_state(sc);
	uint32_t hcs = 0, card_ocr = 0, resp = 0;
	// Only a card that echoes the argument exactly is offered high capacity. Older cards fail this
	// command, which is not an error here: hcs just stays 0.
	if (sdmmc_mem_send_if_cond(sc, 0x1AA, &resp) == 0 && resp == 0x1AA)
		hcs = MMC_OCR_HCS;
	int error = sdmmc_mem_send_op_cond(sc, sdmmc_spi_mode(sc) ? hcs : 0, &card_ocr);
	if (error != 0) {
		if (!(sc->sc_flags & SMF_SD_MODE))
			return error;
		// On a card already known to have I/O, silence from the memory side means there is no
		// memory, so the mode is dropped and the call succeeds.
		if (sc->sc_flags & SMF_IO_MODE) {
			sc->sc_flags &= ~SMF_MEM_MODE;
			return 0;
		}
		sc->sc_flags &= ~SMF_SD_MODE;
		if ((error = sdmmc_mem_send_op_cond(sc, 0, &card_ocr)) != 0)
			return error;
	}
	if (sdmmc_spi_mode(sc)) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = MMC_READ_OCR;
		cmd.c_arg = hcs;
		cmd.c_flags = SCF_RSP_SPI_R3;
		if ((error = sdmmc_mmc_command(sc, &cmd)) != 0)
			return error;
		card_ocr = cmd.c_resp[1];
	}
	const uint32_t host_ocr = sc->sc_sct->host_ocr(sc->sc_sch);
	if (sdmmc_set_bus_power(sc, host_ocr, card_ocr) != 0)
		return 1;
	// The second round carries only voltages both sides support, and now waits for the card to
	// finish powering up.
	return sdmmc_mem_send_op_cond(sc, hcs | (host_ocr & card_ocr), nullptr);
}

// Works in two passes: first identify cards and give them addresses, then read each card's CSD by
// its address. A card whose registers cannot be read or decoded stays on the list marked
// SFF_ERROR.
void
sdmmc_mem_scan(struct sdmmc_softc *sc)
{
	for (int i = 0; i < 100; i++) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		uint32_t raw[4] = {};
		if (sdmmc_spi_mode(sc)) {
			uint8_t b[16];
			cmd.c_opcode = MMC_SEND_CID;
			if (sdmmc_mem_send_cxd_data(sc, MMC_SEND_CID, b, sizeof(b)) != 0)
				break;
			// Big-endian register bytes into the response layout.
			for (int k = 0; k < 15; k++)
				raw[k / 4] |= (uint32_t)b[14 - k] << (8 * (k % 4));
		} else {
			cmd.c_opcode = MMC_ALL_SEND_CID;
			cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R2;
			// This is the normal way out of the loop: cards that already have an address keep
			// quiet, so the command fails once none is left.
			if (sdmmc_mmc_command(sc, &cmd) != 0)
				break;
			memcpy(raw, cmd.c_resp, sizeof(raw));
		}
		int n = 0;
		struct sdmmc_function *f;
		STAILQ_FOREACH(f, &sc->sf_head, sf_list)
			n++;
		struct sdmmc_function *sf = sdmmc_function_alloc(sc);
		if (sf == nullptr)
			break;
		// MMC takes the address the host chooses, so counting the functions already listed keeps
		// them distinct: 1, 2, 3 and so on.
		sf->rca = (sc->sc_flags & SMF_SD_MODE) ? 1 : (uint16_t)(1 + n);
		memcpy(sf->raw_cid, raw, sizeof(raw));
		if (!sdmmc_spi_mode(sc) && sdmmc_set_relative_addr(sc, sf) != 0) {
			aprint_error_dev(sc->sc_dev, "couldn't set mem RCA\n");
			sdmmc_function_free(sf);
			break;
		}
		if (sc->sc_fn0 == nullptr)
			sc->sc_fn0 = sf;
		STAILQ_INSERT_TAIL(&sc->sf_head, sf, sf_list);
		// Over SPI there is no addressing here, so one card is all that can be found.
		if (sdmmc_spi_mode(sc))
			break;
	}
	// Open-drain drive is needed only while several cards may answer at once; with identification
	// over, it is switched off before the addressed commands.
	if (!sdmmc_spi_mode(sc))
		sc->sc_sct->bus_rod(sc->sc_sch, 0);
	struct sdmmc_function *sf;
	STAILQ_FOREACH(sf, &sc->sf_head, sf_list) {
		uint32_t csd[4] = {};
		if (sdmmc_spi_mode(sc)) {
			uint8_t b[16];
			if (sdmmc_mem_send_cxd_data(sc, MMC_SEND_CSD, b, sizeof(b)) != 0) {
				sf->flags |= SFF_ERROR;
				continue;
			}
			// Byte 15, the CRC, is dropped and byte 14 becomes the lowest byte of word 0, the
			// layout sdmmc_bits expects; byte 0 ends up in bits 16 to 23 of word 3.
			for (int k = 0; k < 15; k++)
				csd[k / 4] |= (uint32_t)b[14 - k] << (8 * (k % 4));
		} else {
			struct sdmmc_command cmd;
			memset(&cmd, 0, sizeof(cmd));
			cmd.c_opcode = MMC_SEND_CSD;
			cmd.c_arg = (uint32_t)sf->rca << 16;
			cmd.c_flags = SCF_CMD_AC | SCF_RSP_R2;
			if (sdmmc_mmc_command(sc, &cmd) != 0) {
				sf->flags |= SFF_ERROR;
				continue;
			}
			memcpy(csd, cmd.c_resp, sizeof(csd));
		}
		// The CSD goes first because the MMC layout of the CID depends on the mmcver it yields.
		if (sdmmc_decode_csd(sc, csd, sf) != 0 || sdmmc_decode_cid(sc, sf->raw_cid, sf) != 0)
			sf->flags |= SFF_ERROR;
	}
}

// Fills sf->csd from the response words and returns nonzero for a structure version it does not
// know. Capacity ends up in 512-byte sectors whatever block length the card uses.
int
sdmmc_decode_csd(struct sdmmc_softc *sc, const uint32_t *resp, struct sdmmc_function *sf)
{
	struct sdmmc_csd *csd = &sf->csd;
	const int ver = (int)sdmmc_bits(resp, 127, 126);
	if (sc->sc_flags & SMF_SD_MODE) {
		csd->csdver = ver;
		switch (ver) {
		case 0:
			// The size field plus one, times a power of two, counted in the card's own blocks:
			// 3800 with multiplier 7 gives 3801 << 9 = 1946112.
			csd->capacity = (int)((sdmmc_bits(resp, 73, 62) + 1) <<
			    (sdmmc_bits(resp, 49, 47) + 2));
			csd->read_bl_len = (int)sdmmc_bits(resp, 83, 80);
			break;
		case 1:
			sf->flags |= SFF_SDHC;
			// This layout counts in units of 512 KB, or 1024 sectors: a field of 15159 gives
			// 15523840. The 64-bit cast matters at the top, where 4194304 * 1024 is 2^32 and would
			// wrap in 32 bits.
			csd->capacity = ((int64_t)sdmmc_bits(resp, 69, 48) + 1) * 1024;
			csd->read_bl_len = 9;
			csd->ccc = (int)sdmmc_bits(resp, 95, 84);
			break;
		default:
			aprint_error_dev(sc->sc_dev, "unknown SD CSD structure version 0x%x\n", ver);
			return 1;
		}
	} else {
		csd->csdver = ver;
		if (ver == 0) {
			aprint_error_dev(sc->sc_dev, "unknown MMC CSD structure version 0x%x\n", ver);
			return 1;
		}
		csd->capacity = (int)((sdmmc_bits(resp, 73, 62) + 1) << (sdmmc_bits(resp, 49, 47) + 2));
		csd->read_bl_len = (int)sdmmc_bits(resp, 83, 80);
	}
	csd->mmcver = sdmmc_bits(resp, 125, 122);
	csd->write_bl_len = (int)sdmmc_bits(resp, 25, 22);
	csd->r2w_factor = (int)sdmmc_bits(resp, 28, 26);
	// The result is in kHz: mantissa code 6 (25) with exponent code 2 (10000) gives 250000 / 10 =
	// 25000, or 25 MHz.
	csd->tran_speed = speed_mantissa[sdmmc_bits(resp, 102, 99)] *
	    speed_exponent[sdmmc_bits(resp, 98, 96)] / 10;
	// Turns larger card blocks into sectors: a length code of 10 means 1024 bytes, so 1946112
	// blocks become 3892224 sectors.
	if (csd->read_bl_len > 9 && csd->read_bl_len < 31)
		csd->capacity *= (1 << csd->read_bl_len) / SDMMC_SECTOR_SIZE;
	return 0;
}

int
sdmmc_decode_cid(struct sdmmc_softc *sc, const uint32_t *resp, struct sdmmc_function *sf)
{
	struct sdmmc_cid *cid = &sf->cid;
	// The layouts do not all carry the same fields, so clearing first makes an absent one read as
	// zero: oid for MMC versions 0 and 1, rev and mdt for versions 2 to 4.
	memset(cid, 0, sizeof(*cid));
	if (sc->sc_flags & SMF_SD_MODE) {
		cid->mid = (int)sdmmc_bits(resp, 127, 120);
		cid->oid = (int)sdmmc_bits(resp, 119, 104);
		// The name is stored first character highest, one byte per step down: bits 103 to 96, then
		// 95 to 88, and so on.
		for (int i = 0; i < 5; i++)
			cid->pnm[i] = (char)sdmmc_bits(resp, 103 - 8 * i, 96 - 8 * i);
		cid->rev = (int)sdmmc_bits(resp, 63, 56);
		cid->psn = (int)sdmmc_bits(resp, 55, 24);
		cid->mdt = (int)sdmmc_bits(resp, 19, 8);
		return 0;
	}
	switch (sf->csd.mmcver) {
	case 0: case 1:
		cid->mid = (int)sdmmc_bits(resp, 127, 104);
		for (int i = 0; i < 7; i++)
			cid->pnm[i] = (char)sdmmc_bits(resp, 103 - 8 * i, 96 - 8 * i);
		cid->rev = (int)sdmmc_bits(resp, 47, 40);
		cid->psn = (int)sdmmc_bits(resp, 39, 16);
		cid->mdt = (int)sdmmc_bits(resp, 15, 8);
		return 0;
	case 2: case 3: case 4:
		cid->mid = (int)sdmmc_bits(resp, 127, 120);
		cid->oid = (int)sdmmc_bits(resp, 119, 104);
		for (int i = 0; i < 6; i++)
			cid->pnm[i] = (char)sdmmc_bits(resp, 103 - 8 * i, 96 - 8 * i);
		cid->psn = (int)sdmmc_bits(resp, 47, 16);
		return 0;
	default:
		aprint_error_dev(sc->sc_dev, "unknown MMC version %d\n", sf->csd.mmcver);
		return 1;
	}
}

void
sdmmc_print_cid(const struct sdmmc_cid *cid)
{
	printf("mid=0x%02x oid=0x%04x pnm=\"%s\" rev=0x%02x psn=0x%08x mdt=%03x\n",
	    cid->mid, cid->oid, cid->pnm, cid->rev, cid->psn, cid->mdt);
}

// The SCR's fields from its eight big-endian bytes.
int
sdmmc_decode_scr(struct sdmmc_softc *, struct sdmmc_function *sf)
{
	// Read byte by byte, so the result does not depend on the CPU's byte order. A structure
	// version other than 0 is refused because the fields after it could not be relied on.
	const uint8_t *b = (const uint8_t *)sf->raw_scr;
	if ((b[0] >> 4) != 0)
		return EINVAL;
	sf->scr.sd_ver = b[0] & 0xF;
	sf->scr.bus_width = b[1] & 0xF;
	return 0;
}

// Prepares one scanned card for transfers. SD cards go through SCR, bus width and speed switch,
// with the clock last because the switch may have changed tran_speed; MMC cards branch off to
// sdmmc_mem_mmc_init.
int
sdmmc_mem_init(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	int error;
	if (!sdmmc_spi_mode(sc)) {
		if ((error = sdmmc_select_card(sc, sf)) != 0)
			return error;
		// High-capacity cards have a fixed 512-byte block, so only the others need the length set.
		if (!(sf->flags & SFF_SDHC) && (error = sdmmc_mem_set_blocklen(sc, sf)) != 0)
			return error;
	}
	if (!(sc->sc_flags & SMF_SD_MODE))
		return sdmmc_mem_mmc_init(sc, sf);
	if ((error = sdmmc_mem_send_scr(sc, sf, sf->raw_scr)) != 0) {
		aprint_error_dev(sc->sc_dev, "SD_SEND_SCR send failed.\n");
		return error;
	}
	if ((error = sdmmc_decode_scr(sc, sf)) != 0)
		return error;
	if ((sc->sc_caps & SMC_CAPS_4BIT_MODE) && (sf->scr.bus_width & 0x4)) {
		if (sdmmc_spi_mode(sc)) {
			aprint_error_dev(sc->sc_dev, "can't change bus width (%d bit)\n", 4);
			return ENODEV;
		}
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = SD_APP_SET_BUS_WIDTH;
		cmd.c_arg = 2;
		cmd.c_flags = SCF_CMD_AC | SCF_RSP_R1;
		// Card first, then host: if the card refuses, the host has not been changed, and sf->width
		// becomes 4 only when both have followed.
		error = sdmmc_app_command(sc, sf, &cmd);
		if (error == 0 && sc->sc_sct->bus_width(sc->sc_sch, 4) != 0)
			error = EIO;
		if (error != 0) {
			aprint_error_dev(sc->sc_dev, "can't change bus width (%d bit)\n", 4);
			return error;
		}
		sf->width = 4;
	}
	if (sf->scr.sd_ver > 0 && (sf->csd.ccc & 0x400)) {
		uint8_t status[64];
		if ((error = sdmmc_mem_sd_switch(sf, 0, 0, status)) != 0) {
			aprint_error_dev(sc->sc_dev, "switch func mode 0 failed\n");
			return error;
		}
		// Bytes 12 and 13 are the support mask of the first group, high byte first: 0x80 and 0x03
		// give 0x8003, so functions 0 and 1 are available.
		const int support = status[12] << 8 | status[13];
		const uint32_t host_ocr = sc->sc_sct->host_ocr(sc->sc_sch);
		int best = 0;
		// The last row that suits both host and card wins. With a mask of 0x8003 and a matching
		// OCR that is row 1, 50000 kHz. Row 0 is the default speed, so a best of 0 needs no
		// switch.
		for (int i = 0; i < (int)__arraycount(switch_group0_functions); i++)
			if ((switch_group0_functions[i].ocr & host_ocr) && (support & (1 << i)))
				best = i;
		if (best > 0 && (sc->sc_caps & SMC_CAPS_SD_HIGHSPEED)) {
			if ((error = sdmmc_mem_sd_switch(sf, 1, best, status)) != 0) {
				aprint_error_dev(sc->sc_dev,
				    "switch func mode 1 failed: group 1 function %d(0x%2x)\n", best,
				    support);
				return error;
			}
			sf->csd.tran_speed = switch_group0_functions[best].freq;
			delay(1);
		}
	}
	return sdmmc_mem_set_clock(sc, sf);
}

int
sdmmc_mem_read_block(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen)
{
	return sdmmc_mem_xfer(sf, blkno, data, datalen, false);
}

int
sdmmc_mem_write_block(struct sdmmc_function *sf, uint32_t blkno, u_char *data, size_t datalen)
{
	struct sdmmc_softc *sc = sf->sc;
	// Asked anew on each write, so a change of the protect state takes effect at once, and nothing
	// is sent to a protected card.
	if (sc->sc_sct->write_protect(sc->sc_sch)) {
		aprint_normal_dev(sc->sc_dev, "write-protected\n");
		return EIO;
	}
	return sdmmc_mem_xfer(sf, blkno, data, datalen, true);
}
