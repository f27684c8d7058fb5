// The card information structure of SDIO functions: the tuple walk of the
// common and per-function CIS, the product strings, identity and speed,
// the quirks of cards whose CIS is wrong, and its print.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"

namespace {

enum : u_char {
	CISTPL_NULL = 0x00,
	CISTPL_VERS_1 = 0x15,
	CISTPL_MANFID = 0x20,
	CISTPL_FUNCID = 0x21,
	CISTPL_FUNCE = 0x22,
	CISTPL_END = 0xFF,
};

enum : uint32_t { CIS_FIRST = 0x1000, CIS_LAST = 0x17FEF };

// Speed of the common function extension's transfer-rate byte, in kHz.
constexpr int speed_unit[] = {10, 100, 1000, 10000};
constexpr int speed_val[] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};

int
cis_speed(u_char code)
{
	// Rate units past the table give no speed: the bus keeps its clock.
	if ((code & 7) >= 4)
		return 0;
	// Bit 7 is reserved: the value is the four bits below it.
	return speed_val[(code >> 3) & 0xF] * speed_unit[code & 7];
}

// Every CIS byte is read through function 0, whatever function owns it.
u_char
cis_byte(struct sdmmc_function *sf, uint32_t reg)
{
	return sdmmc_io_read_1(sf->sc->sc_fn0, (int)reg);
}

uint32_t
cis_ptr(struct sdmmc_function *sf0, int reg)
{
	uint32_t p = 0;
	for (int i = 0; i < 3; i++)
		p |= (uint32_t)sdmmc_io_read_1(sf0, reg + i) << (8 * i);
	return p;
}

void
cis_vers_1(struct sdmmc_function *sf, struct sdmmc_cis *cis, uint32_t at, int len)
{
	cis->cis1_major = cis_byte(sf, at);
	cis->cis1_minor = cis_byte(sf, at + 1);
	int n = 0, strings = 0;
	bool open = false;
	for (int i = 2; i < len && n < 252 && strings < 4; i++) {
		const u_char ch = cis_byte(sf, at + (uint32_t)i);
		if (ch == 0xFF)
			break;
		if (!open) {
			cis->cis1_info[strings] = &cis->cis1_info_buf[n];
			open = true;
		}
		cis->cis1_info_buf[n++] = (char)ch;
		if (ch == 0) {
			strings++;
			open = false;
		}
	}
}

} // namespace

int
sdmmc_read_cis(struct sdmmc_function *sf, struct sdmmc_cis *cis)
{
	struct sdmmc_softc *sc = sf->sc;
	struct sdmmc_function *sf0 = sc->sc_fn0;
	memset(cis, 0, sizeof(*cis));
	const uint32_t ptr = sf->number == 0 ? cis_ptr(sf0, SD_IO_CCCR_CISPTR) :
	    cis_ptr(sf0, SD_IO_FBR_BASE(sf->number) + SD_IO_FBR_CISPTR);
	if (ptr < CIS_FIRST || ptr > CIS_LAST) {
		aprint_error_dev(sc->sc_dev, "bad CIS ptr %#x\n", ptr);
		return 1;
	}
	// Each step moves forward at least two bytes and the register space
	// ends at 17 bits: the walk ends even on a CIS without its end tuple.
	for (uint32_t at = ptr; at <= SD_ARG_CMD52_REG_MASK;) {
		const u_char code = cis_byte(sf, at++);
		if (code == CISTPL_NULL)
			continue;
		const u_char len = cis_byte(sf, at++);
		if (code == CISTPL_END || len == 0) {
			if (code != CISTPL_END)
				aprint_error_dev(sc->sc_dev,
				    "CIS parse error at %d, tuple code %#x, length %d\n", (int)at,
				    code, len);
			break;
		}
		switch (code) {
		case CISTPL_VERS_1:
			if (len < 2) {
				aprint_error_dev(sc->sc_dev, "CISTPL_VERS_1 too short\n");
				break;
			}
			cis_vers_1(sf, cis, at, len);
			break;
		case CISTPL_MANFID:
			if (len < 4) {
				aprint_error_dev(sc->sc_dev, "bad CISTPL_MANFID length\n");
				break;
			}
			cis->manufacturer = (uint16_t)(cis_byte(sf, at) | cis_byte(sf, at + 1) << 8);
			cis->product = (uint16_t)(cis_byte(sf, at + 2) | cis_byte(sf, at + 3) << 8);
			at += 4;
			continue;
		case CISTPL_FUNCID:
			if (len < 2) {
				aprint_error_dev(sc->sc_dev, "bad CISTPL_FUNCID length\n");
				break;
			}
			cis->function = cis_byte(sf, at);
			break;
		case CISTPL_FUNCE:
			if (cis_byte(sf, at) == 0) {
				if (sf->number != 0)
					aprint_error_dev(sc->sc_dev,
					    "CISTPL_FUNCE(common) found in function\n");
				else if (len < 4)
					aprint_error_dev(sc->sc_dev, "CISTPL_FUNCE(common) too short\n");
				else
					sf->csd.tran_speed = cis_speed(cis_byte(sf, at + 3));
			} else if (sf->number == 0) {
				aprint_error_dev(sc->sc_dev, "CISTPL_FUNCE(function) found in common\n");
			} else if ((sdmmc_io_read_1(sf0, SD_IO_CCCR_REVISION) >> 4) == 0) {
				if (len < 28)
					aprint_error_dev(sc->sc_dev,
					    "CISTPL_FUNCE(function) too short (v1.00)\n");
			} else if (len < 42) {
				aprint_error_dev(sc->sc_dev, "CISTPL_FUNCE(function) too short\n");
			}
			break;
		default:
			aprint_error_dev(sc->sc_dev, "unknown tuple code %#x, length %d\n", code, len);
			break;
		}
		at += len;
	}
	return 0;
}

void
sdmmc_print_cis(struct sdmmc_function *sf)
{
	const char *name = device_xname(sf->sc->sc_dev);
	const struct sdmmc_cis *cis = &sf->cis;
	printf("%s: CIS version %u.%u\n", name, cis->cis1_major, cis->cis1_minor);
	printf("%s: CIS info: ", name);
	for (int i = 0; i < 4 && cis->cis1_info[i] != nullptr; i++)
		printf("%s%s", i == 0 ? "" : ", ", cis->cis1_info[i]);
	printf("\n");
	printf("%s: Manufacturer code 0x%x, product 0x%x\n", name, cis->manufacturer, cis->product);
	printf("%s: function %d: \n", name, cis->function);
}

void
sdmmc_check_cis_quirks(struct sdmmc_function *sf)
{
	struct sdmmc_cis *cis = &sf->cis;
	if (cis->manufacturer != 0x02FE || cis->product != 0x2128)
		return;
	static const char *const strings[] = {"Spectec", "SDIO WLAN Card", "SDW-820", ""};
	cis->cis1_major = 1;
	cis->cis1_minor = 0;
	memset(cis->cis1_info_buf, 0, sizeof(cis->cis1_info_buf));
	size_t at = 0;
	for (int i = 0; i < 4; i++) {
		const size_t n = strlen(strings[i]) + 1;
		memcpy(&cis->cis1_info_buf[at], strings[i], n);
		cis->cis1_info[i] = &cis->cis1_info_buf[at];
		at += n;
	}
}
