// SDIO cards: power-up, counting the I/O functions and a function record
// for each (function 0 the common register area).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

int
sdmmc_io_send_op_cond(struct sdmmc_softc *sc, uint32_t ocr, uint32_t *ocrp)
{
	int error = 0;
	for (int i = 0; i < 100; i++) {
		struct sdmmc_command cmd;
		memset(&cmd, 0, sizeof(cmd));
		cmd.c_opcode = SD_IO_SEND_OP_COND;
		cmd.c_arg = ocr;
		cmd.c_flags = SCF_CMD_BCR | SCF_RSP_R4;
		if ((error = sdmmc_mmc_command(sc, &cmd)) != 0)
			return error;
		if (ocr == 0 || (cmd.c_resp[0] & MMC_OCR_MEM_READY)) {
			if (ocrp != nullptr)
				*ocrp = cmd.c_resp[0];
			return 0;
		}
		sdmmc_delay(10000);
	}
	return ETIMEDOUT;
}

} // namespace

int
sdmmc_io_enable(struct sdmmc_softc *sc)
{
	sc->sc_flags |= SMF_SD_MODE | SMF_IO_MODE | SMF_MEM_MODE;
	uint32_t ocr = 0;
	if (sdmmc_io_send_op_cond(sc, 0, &ocr) != 0) {
		sc->sc_flags &= ~SMF_IO_MODE;
		return 0;
	}
	if (!(ocr & (1u << 27)))
		sc->sc_flags &= ~SMF_MEM_MODE;
	sc->sc_function_count = (int)((ocr >> 28) & 7);
	if (sc->sc_function_count == 0) {
		sc->sc_flags &= ~SMF_IO_MODE;
		return 0;
	}
	const uint32_t host_ocr = sc->sc_sct->host_ocr(sc->sc_sch);
	if (sdmmc_set_bus_power(sc, host_ocr, ocr & 0x00FFFFF0u) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't supply voltage requested by card\n");
		return 1;
	}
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
	sf0->number = 0;
	if (sdmmc_set_relative_addr(sc, sf0) != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't set I/O RCA\n");
		sdmmc_function_free(sf0);
		return;
	}
	sc->sc_fn0 = sf0;
	STAILQ_INSERT_TAIL(&sc->sf_head, sf0, sf_list);
	for (int i = 1; i <= sc->sc_function_count; i++) {
		struct sdmmc_function *sf = sdmmc_function_alloc(sc);
		sf->number = i;
		sf->rca = sf0->rca;
		STAILQ_INSERT_TAIL(&sc->sf_head, sf, sf_list);
	}
}

int
sdmmc_io_init(struct sdmmc_softc *sc, struct sdmmc_function *sf)
{
	if (sf->number == 0)
		return sdmmc_select_card(sc, sf);
	return 0;
}
