// The ATA disk driver: attachment, identification, addressing mode and
// capacity.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"

namespace {

struct wd_quirk {
	const char *wdq_match;
	int wdq_quirks;
};

const struct wd_quirk wd_quirk_table[] = {
	{"ST3120023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST380023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST360015AS", WD_QUIRK_SPLIT_MOD15_WRITE},
};

const char WD_QUIRK_BITS[] = "\177\020b\0SPLIT_MOD15_WRITE\0b\1FORCE_LBA48\0";

int
wd_lookup_quirks(const char *name)
{
	for (const auto &q : wd_quirk_table) {
		const char *estr;
		if (pmatch(name, q.wdq_match, &estr) == 2)
			return q.wdq_quirks;
	}
	return 0;
}

void wddone(device_t);

int
wdprobe(device_t parent, cfdata_t match, void *aux)
{
	struct ata_hl_args *adev = (struct ata_hl_args *)aux;
	if (adev == nullptr)
		return 0;
	if (adev->aha_bustype->bustype_type != ATABUS_TYPE_ATA)
		return 0;
	if (match->cf_loc[0] != -1 && match->cf_loc[0] != adev->aha_drive->drv_unit)
		return 0;
	return 1;
}

void
wdattach(device_t parent, device_t self, void *aux)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	struct ata_hl_args *adev = (struct ata_hl_args *)aux;
	char tbuf[41], pbuf[9];

	wd->sc_dev = self;
	callout_init(&wd->sc_restart_ch, 0);
	wd->atabus = adev->aha_bustype;
	wd->openings = adev->aha_openings;
	wd->drvp = adev->aha_drive;
	wd->drvp->drv_complete = wddone;
	wd->drvp->drv_softc = self;
	aprint_naive("\n");
	aprint_normal("\n");

	if (wd_get_params(wd, ATREQ_SLEEP, wd->sc_params) != 0) {
		aprint_error_dev(self, "IDENTIFY failed\n");
		return;
	}
	wd_model_string(wd->sc_params, tbuf, sizeof(tbuf));
	aprint_normal_dev(self, "<%s>\n", tbuf);
	wd->sc_quirks = wd_lookup_quirks(tbuf);
	if (wd->sc_quirks != 0) {
		char sbuf[64];
		snprintb(sbuf, sizeof(sbuf), WD_QUIRK_BITS, (uint64_t)wd->sc_quirks);
		aprint_normal_dev(self, "quirks %s\n", sbuf);
	}
	const uint16_t *p = wd->sc_params;
	wd->sc_wdc_bio.multi_count = (p[47] & 0xff) != 0 ? (p[47] & 0xff) : 1;
	aprint_verbose_dev(self, "drive supports %d-sector PIO transfers,",
	    wd->sc_wdc_bio.multi_count);
	if (p[86] & (1 << 10))
		wd->sc_flags |= WD_USE_LBA48;
	if (p[49] & (1 << 9))
		wd->sc_flags |= WD_USE_LBA;
	uint32_t cap28 = (uint32_t)p[60] | (uint32_t)p[61] << 16;
	if (wd->sc_flags & WD_USE_LBA48) {
		aprint_verbose(" LBA48 addressing\n");
		wd->sc_capacity = (uint64_t)p[100] | (uint64_t)p[101] << 16 |
		    (uint64_t)p[102] << 32 | (uint64_t)p[103] << 48;
		wd->sc_capacity28 = cap28;
	} else if (wd->sc_flags & WD_USE_LBA) {
		aprint_verbose(" LBA addressing\n");
		wd->sc_capacity = wd->sc_capacity28 = cap28;
	} else {
		aprint_verbose(" chs addressing\n");
		wd->sc_capacity = wd->sc_capacity28 = (uint32_t)p[1] * p[3] * p[6];
	}
	format_bytes(pbuf, sizeof(pbuf), wd->sc_capacity * 512);
	uint64_t cyls = (wd->sc_flags & (WD_USE_LBA | WD_USE_LBA48)) && p[3] && p[6] ?
	    wd->sc_capacity / ((uint64_t)p[3] * p[6]) : p[1];
	aprint_normal_dev(self, "%s, %d cyl, %d head, %d sec, %d bytes/sect x %llu sectors\n", pbuf,
	    (int)cyls, p[3], p[6], 512, (unsigned long long)wd->sc_capacity);
	wd->sc_wdc_bio.bad_blocks[0] = -1;
	wd->sc_flags |= WD_PARAMS_LOADED;
}

void
wddone(device_t self)
{
	struct wd_softc *wd = (struct wd_softc *)device_private(self);
	wd->sc_bp = nullptr;
	wakeup(&wd->sc_wdc_bio);
}

} // namespace

struct cfattach wd_ca = {
	"wd", {nullptr, nullptr}, sizeof(struct wd_softc), DEV_PRIV_SEPARATE,
	wdprobe, wdattach, nullptr, nullptr, nullptr, nullptr,
};

void
wd_model_string(const uint16_t *params, char *buf, size_t len)
{
	const char *src = (const char *)&params[27];
	size_t o = 0;
	bool blank = false;
	for (size_t i = 0; i < 40 && src[i] != '\0' && o + 1 < len; i++) {
		if (src[i] == ' ') {
			blank = true;
			continue;
		}
		if (blank && o > 0 && o + 2 < len)
			buf[o++] = ' ';
		blank = false;
		buf[o++] = src[i];
	}
	buf[o] = '\0';
}

int
wd_get_params(struct wd_softc *wd, uint8_t flags, uint16_t *params)
{
	switch (wd->atabus->ata_get_params(wd->drvp, flags, params)) {
	case ATAPARAM_ERROR: {
		memset(params, 0, 512);
		const char *m = "ST506";
		memcpy(&params[27], m, 5);
		params[0] = 0x40;
		params[1] = 1024;
		params[3] = 8;
		params[6] = 17;
		params[47] = 1;
		params[49] = params[50] = 0;
		wd->drvp->drv_ata_level = -1;
		break;
	}
	case ATAPARAM_RETRY:
		return 1;
	case ATAPARAM_OK:
		break;
	default:
		panic("wd_get_params: bad return code from ata_get_params");
	}
	return 0;
}
