// SDIO cards: power-up, counting the I/O functions and a function record
// for each (function 0 the common register area), their initialisation,
// register access through the direct and extended I/O commands, function
// enable, and the card interrupt from the host to the drivers' handlers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

// The largest piece a fixed-address transfer moves in one command.
enum : int { SDMMC_IO_PIECE = 64 };

// Moves a buffer through a single register: buf advances but reg does not. 150 bytes go as 64, 64
// and 22. An error stops the loop with the earlier pieces already transferred, and a length of 0
// sends nothing.
int
sdmmc_io_xfer_1(struct sdmmc_function *sf, int reg, u_char *buf, int len, int flags)
{
	for (int done = 0; done < len;) {
		const int n = MIN(len - done, (int)SDMMC_IO_PIECE);
		int error = sdmmc_io_rw_extended(sf->sc, sf, reg, buf + done, n, flags);
		if (error != 0)
			return error;
		done += n;
	}
	return 0;
}

} // namespace

// Asks up to 100 times, 10 ms apart, so a card gets about one second to become ready before
// ETIMEDOUT. A command error ends the loop at once.
int
sdmmc_io_send_op_cond(struct sdmmc_softc *sc, uint32_t ocr, uint32_t *ocrp)
{
	for (int i = 0; i < 100; i++) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = SD_IO_SEND_OP_COND;
		cmd.c_arg = ocr;
		cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R4;
		int error = sdmmc_mmc_command(sc, &cmd);
		if (error != 0)
			return error;
		// An ocr of 0 is a mere query: the first answer is taken whether or not the card is ready.
		if (ocr == 0 || (cmd.c_resp[0] & MMC_OCR_MEM_READY)) {
			if (ocrp != nullptr)
				*ocrp = cmd.c_resp[0];
			return 0;
		}
		sdmmc_delay(10000);
	}
	return ETIMEDOUT;
}

int
sdmmc_io_enable(struct sdmmc_softc *sc)
{
	// Both kinds are assumed at first, and the card's answer then takes away what it lacks.
	sc->sc_flags |= SMF_SD_MODE | SMF_IO_MODE | SMF_MEM_MODE;
	uint32_t ocr = 0;
	// No answer means no I/O part. That is not an error: with SMF_MEM_MODE still set, sdmmc_enable
	// goes on to the memory side.
	if (sdmmc_io_send_op_cond(sc, 0, &ocr) != 0) {
		sc->sc_flags &= ~SMF_IO_MODE;
		return 0;
	}
	if (!(ocr & SD_IO_OCR_MEM_PRESENT))
		sc->sc_flags &= ~SMF_MEM_MODE;
	// A three-bit field, so at most 7; function 0 is not counted in it.
	sc->sc_function_count = (int)((ocr >> SD_IO_OCR_NUM_FUNCTIONS_SHIFT) & 7);
	if (sc->sc_function_count == 0) {
		sc->sc_flags &= ~SMF_IO_MODE;
		return 0;
	}
	const uint32_t host_ocr = sc->sc_sct->host_ocr(sc->sc_sch);
	// The mask keeps bits 4 to 23, the voltage part of the answer, and drops the function count
	// and status bits.
	if (sdmmc_set_bus_power(sc, host_ocr, ocr & 0x00FFFFF0u) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't supply voltage requested by card\n");
		return 1;
	}
	// Unlike the query above, this names the host's voltages and waits until the card reports
	// ready.
	int error = sdmmc_io_send_op_cond(sc, host_ocr, nullptr);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't send I/O OCR\n");
		return error;
	}
	return 0;
}

void
sdmmc_io_scan(struct sdmmc_softc *sc)
{
	struct sdmmc_function *sf0 = sdmmc_function_alloc(sc);
	if (sf0 == nullptr)
		return;
	sf0->number = 0;
	// Without an address the card has no function to reach: none is made.
	if (sdmmc_set_relative_addr(sc, sf0) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't set I/O RCA\n");
		sdmmc_function_free(sf0);
		return;
	}
	// Set before any register access, because the CIS and function registers are read through
	// sc_fn0.
	sc->sc_fn0 = sf0;
	STAILQ_INSERT_TAIL(&sc->sf_head, sf0, sf_list);
	// Push-pull from here: no other card shares this line.
	sc->sc_sct->bus_rod(sc->sc_sch, 0);
	if (sdmmc_select_card(sc, sf0) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't select I/O RCA %d\n", sf0->rca);
		// The record stays in the list but is marked, so sdmmc_discover_task does not count it as
		// usable.
		sf0->flags |= SFF_ERROR;
	}
	// These functions are reached under function 0's address and need no command here. If a record
	// cannot be had, the card goes on with the functions made so far.
	for (int i = 1; i <= sc->sc_function_count; i++) {
		struct sdmmc_function *sf = sdmmc_function_alloc(sc);
		if (sf == nullptr)
			break;
		sf->number = i;
		sf->rca = sf0->rca;
		STAILQ_INSERT_TAIL(&sc->sf_head, sf, sf_list);
	}
}

// Function 0 sets card-wide width and speed; the others read their interface code and CIS.
// sdmmc_io_scan puts function 0 first in the list, so the card-wide part comes first.
int
sdmmc_io_init(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	if (sf->number == 0) {
		const u_char cap = sdmmc_io_read_1(sf, SD_IO_CCCR_CAPABILITY);
		// A full-speed card (LSC clear) has the four-bit bus anyway; a low-speed one must announce
		// it with 4BLS.
		if (!(cap & CCCR_CAPS_LSC) || (cap & CCCR_CAPS_4BLS)) {
			sdmmc_io_write_1(sf, SD_IO_CCCR_BUS_WIDTH, CCCR_BUS_WIDTH_4);
			sf->width = 4;
		}
		if (sdmmc_read_cis(sf, &sf->cis) != 0) {
			aprint_error_dev(sc->sc_dev, "couldn't read CIS\n");
			sf->flags |= SFF_ERROR;
			return 1;
		}
		sdmmc_check_cis_quirks(sf);
		const u_char hs = sdmmc_io_read_1(sf, SD_IO_CCCR_HIGH_SPEED);
		// Comes after the CIS read, which stores its own tran_speed; the 50000 kHz of high speed
		// has to replace that value.
		if (hs & CCCR_HIGH_SPEED_SHS) {
			sdmmc_io_write_1(sf, SD_IO_CCCR_HIGH_SPEED, hs | CCCR_HIGH_SPEED_EHS);
			sf->csd.tran_speed = 50000;
			delay(1);
		}
		// The clock can only go down here: a 25000 kHz card on a 50000 kHz host gives 25000, and a
		// tran_speed of 0, meaning unknown, leaves it as it is.
		if (sf->csd.tran_speed > 0 && (u_int)sf->csd.tran_speed < sc->sc_busclk)
			sc->sc_busclk = (u_int)sf->csd.tran_speed;
		if (sc->sc_sct->bus_clock(sc->sc_sch, (int)sc->sc_busclk) != 0) {
			aprint_error_dev(sc->sc_dev, "can't change bus clock\n");
			return 1;
		}
		return 0;
	}
	const int base = SD_IO_FBR_BASE(sf->number);
	sf->interface = sdmmc_io_read_1(sc->sc_fn0, base + SD_IO_FBR_BASIC) & 0xF;
	// 0xF says that the real interface code is in the extension register.
	if (sf->interface == 0xF)
		sf->interface = sdmmc_io_read_1(sc->sc_fn0, base + SD_IO_FBR_EXT);
	if (sdmmc_read_cis(sf, &sf->cis) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't read CIS\n");
		sf->flags |= SFF_ERROR;
		return 1;
	}
	sdmmc_check_cis_quirks(sf);
	return 0;
}

// Moves one byte inside the command itself, without a data phase. A null sf addresses function 0.
int
sdmmc_io_rw_direct(struct sdmmc_softc *sc, struct sdmmc_function *sf, int reg, u_char *datap,
    int write)
{
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = SD_IO_RW_DIRECT;
	const uint32_t fn = sf != nullptr ? (uint32_t)sf->number : 0;
	cmd.c_arg = (write ? SD_ARG_CMD52_WRITE : 0u) | fn << SD_ARG_CMD52_FUNC_SHIFT |
	    ((uint32_t)reg & SD_ARG_CMD52_REG_MASK) << SD_ARG_CMD52_REG_SHIFT;
	if (write)
		cmd.c_arg |= *datap;
	cmd.c_flags = SCF_CMD_AC | SCF_RSP_R5;
	int error = sdmmc_mmc_command(sc, &cmd);
	// Writes store the response byte as well, so *datap may differ after the call from what was
	// sent.
	if (error == 0)
		*datap = (u_char)(cmd.c_resp[0] & 0xFF);
	return error;
}

int
sdmmc_io_rw_extended(struct sdmmc_softc *sc, struct sdmmc_function *sf, int reg, u_char *datap,
    int datalen, int arg)
{
	// The count field has nine bits, so 512 is sent as 0, which the card takes as 512. A length of
	// 0 is refused because it would look the same.
	if (datalen <= 0 || datalen > 512)
		return EINVAL;
	struct sdmmc_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.c_opcode = SD_IO_RW_EXTENDED;
	const uint32_t fn = sf != nullptr ? (uint32_t)sf->number : 0;
	cmd.c_arg = (uint32_t)arg | fn << SD_ARG_CMD53_FUNC_SHIFT |
	    ((uint32_t)reg & SD_ARG_CMD53_REG_MASK) << SD_ARG_CMD53_REG_SHIFT |
	    ((uint32_t)datalen & SD_ARG_CMD53_LENGTH_MASK);
	cmd.c_flags = SCF_CMD_AC | SCF_RSP_R5;
	if (!(arg & SD_ARG_CMD53_WRITE))
		cmd.c_flags |= SCF_CMD_READ;
	cmd.c_data = datap;
	cmd.c_datalen = datalen;
	// A transfer larger than the host's block limit keeps its full datalen and gets the smaller
	// block length.
	cmd.c_blklen = MIN(datalen, sc->sc_sct->host_maxblklen(sc->sc_sch));
	return sdmmc_mmc_command(sc, &cmd);
}

// A failed read gives 0, which the caller cannot tell from a register that holds 0.
u_char
sdmmc_io_read_1(struct sdmmc_function *sf, int reg)
{
	u_char data = 0;
	if (sdmmc_io_rw_direct(sf->sc, sf, reg, &data, 0) != 0)
		return 0;
	return data;
}

void
sdmmc_io_write_1(struct sdmmc_function *sf, int reg, u_char data)
{
	(void)sdmmc_io_rw_direct(sf->sc, sf, reg, &data, 1);
}

// The two bytes come from successive registers and are stored in that order in v, with no byte
// swapping. Failure reads as 0.
uint16_t
sdmmc_io_read_2(struct sdmmc_function *sf, int reg)
{
	uint16_t v = 0;
	if (sdmmc_io_rw_extended(sf->sc, sf, reg, (u_char *)&v, 2, SD_ARG_CMD53_INCREMENT) != 0)
		return 0;
	return v;
}

uint32_t
sdmmc_io_read_4(struct sdmmc_function *sf, int reg)
{
	uint32_t v = 0;
	if (sdmmc_io_rw_extended(sf->sc, sf, reg, (u_char *)&v, 4, SD_ARG_CMD53_INCREMENT) != 0)
		return 0;
	return v;
}

int
sdmmc_io_write_2(struct sdmmc_function *sf, int reg, uint16_t v)
{
	return sdmmc_io_rw_extended(sf->sc, sf, reg, (u_char *)&v, 2,
	    SD_ARG_CMD53_WRITE | SD_ARG_CMD53_INCREMENT);
}

int
sdmmc_io_write_4(struct sdmmc_function *sf, int reg, uint32_t v)
{
	return sdmmc_io_rw_extended(sf->sc, sf, reg, (u_char *)&v, 4,
	    SD_ARG_CMD53_WRITE | SD_ARG_CMD53_INCREMENT);
}

// Without SD_ARG_CMD53_INCREMENT every byte is read from the same register, as a FIFO port needs.
int
sdmmc_io_read_multi_1(struct sdmmc_function *sf, int reg, u_char *buf, int len)
{
	return sdmmc_io_xfer_1(sf, reg, buf, len, 0);
}

int
sdmmc_io_write_multi_1(struct sdmmc_function *sf, int reg, u_char *buf, int len)
{
	return sdmmc_io_xfer_1(sf, reg, buf, len, SD_ARG_CMD53_WRITE);
}

// Sets the function's bit in the common enable register, then waits for the same bit in the ready
// register; function 3 uses 0x08. It sleeps, so it needs thread context.
int
sdmmc_io_function_enable(struct sdmmc_function *sf)
{
	struct sdmmc_function *sf0 = sf->sc->sc_fn0;
	if (sf->number == 0 || sf0 == nullptr)
		return 0;
	const u_char bit = (u_char)(1u << sf->number);
	sdmmc_io_write_1(sf0, SD_IO_CCCR_FN_ENABLE,
	    sdmmc_io_read_1(sf0, SD_IO_CCCR_FN_ENABLE) | bit);
	for (int pauses = 0;; pauses++) {
		if (sdmmc_io_read_1(sf0, SD_IO_CCCR_FN_READY) & bit)
			return 0;
		// Ready is read six times with five one-second pauses between, so a dead function costs
		// about five seconds.
		if (pauses == 5)
			return ETIMEDOUT;
		kpause("pause", false, hz, nullptr);
	}
}

void
sdmmc_io_function_disable(struct sdmmc_function *sf)
{
	struct sdmmc_function *sf0 = sf->sc->sc_fn0;
	if (sf->number == 0 || sf0 == nullptr)
		return;
	const u_char bit = (u_char)(1u << sf->number);
	sdmmc_io_write_1(sf0, SD_IO_CCCR_FN_ENABLE,
	    sdmmc_io_read_1(sf0, SD_IO_CCCR_FN_ENABLE) & ~bit);
}

// The bit is the function's number. For function 0 that is bit 0, the card's master interrupt
// enable, without which the other bits have no effect.
void
sdmmc_intr_enable(struct sdmmc_function *sf)
{
	struct sdmmc_function *sf0 = sf->sc->sc_fn0;
	const u_char bit = (u_char)(1u << sf->number);
	sdmmc_io_write_1(sf0, SD_IO_CCCR_FN_INTEN,
	    sdmmc_io_read_1(sf0, SD_IO_CCCR_FN_INTEN) | bit);
}

void
sdmmc_intr_disable(struct sdmmc_function *sf)
{
	struct sdmmc_function *sf0 = sf->sc->sc_fn0;
	const u_char bit = (u_char)(1u << sf->number);
	sdmmc_io_write_1(sf0, SD_IO_CCCR_FN_INTEN,
	    sdmmc_io_read_1(sf0, SD_IO_CCCR_FN_INTEN) & ~bit);
}

// Returns a cookie for sdmmc_intr_disestablish, or null if the host has no card interrupt or
// memory is short. The name is copied, so the caller's string need not outlive the call.
void *
sdmmc_intr_establish(device_t dev, int (*fun)(void *), void *arg, const char *name)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)device_private(dev);
	if (sc->sc_sct->card_enable_intr == nullptr)
		return nullptr;
	auto *ih = (struct sdmmc_intr_handler *)kmem_zalloc(sizeof(struct sdmmc_intr_handler),
	    KM_NOSLEEP);
	if (ih == nullptr)
		return nullptr;
	const size_t namelen = strlen(name) + 1;
	char *copy = (char *)kmem_alloc(namelen, KM_NOSLEEP);
	if (copy == nullptr) {
		kmem_free(ih, sizeof(*ih));
		return nullptr;
	}
	memcpy(copy, name, namelen);
	ih->ih_softc = sc;
	ih->ih_name = copy;
	ih->ih_fun = fun;
	ih->ih_arg = arg;
	// The interrupt path walks this list: never show it half-linked.
	int s = splhigh();
	// The first handler turns on the card's master enable and the host's interrupt; later ones
	// just join the list. A driver still enables its own function's bit with sdmmc_intr_enable.
	if (TAILQ_EMPTY(&sc->sc_intrq)) {
		sdmmc_intr_enable(sc->sc_fn0);
		sc->sc_sct->card_enable_intr(sc->sc_sch, 1);
	}
	TAILQ_INSERT_TAIL(&sc->sc_intrq, ih, entry);
	splx(s);
	return ih;
}

void
sdmmc_intr_disestablish(void *cookie)
{
	auto *ih = (struct sdmmc_intr_handler *)cookie;
	struct sdmmc_softc *sc = ih->ih_softc;
	if (sc->sc_sct->card_enable_intr == nullptr)
		return;
	int s = splhigh();
	TAILQ_REMOVE(&sc->sc_intrq, ih, entry);
	// The last handler to go switches off the host side first, then the card's master enable.
	if (TAILQ_EMPTY(&sc->sc_intrq)) {
		sc->sc_sct->card_enable_intr(sc->sc_sch, 0);
		sdmmc_intr_disable(sc->sc_fn0);
	}
	splx(s);
	// The size is worked out again from the string, so ih_name must not be changed after it was
	// established.
	kmem_free(const_cast<char *>(ih->ih_name), strlen(ih->ih_name) + 1);
	kmem_free(ih, sizeof(*ih));
}

// Runs in the task thread with the bus held, so handlers can send commands, which nest. Every
// handler is called, whatever the others return, since the interrupt does not say which function
// raised it.
void
sdmmc_intr_task(void *arg)
{
	struct sdmmc_softc *sc = (struct sdmmc_softc *)arg;
	int s = splsdmmc();
	struct sdmmc_intr_handler *ih;
	TAILQ_FOREACH(ih, &sc->sc_intrq, entry) {
		// The priority level is lowered around the handler, which may sleep, and raised again to
		// step through the list.
		splx(s);
		(void)(*ih->ih_fun)(ih->ih_arg);
		s = splsdmmc();
	}
	// Acknowledged after the handlers: the card keeps signalling until they have cleared the
	// cause, so an earlier acknowledgement could raise the same interrupt again.
	sc->sc_sct->card_intr_ack(sc->sc_sch);
	splx(s);
}
