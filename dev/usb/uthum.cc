// The HID thermometer and hygrometer: a sensor behind a HID interface that
// answers commands sent as output reports with a feature report; its
// readings go to the environmental-sensor class.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/param.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/hid.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/uthumvar.h"

namespace {

constexpr uint8_t CMD_GETTYPE = 0x52, CMD_GETDATA_SHT1X = 0x48, CMD_GETDATA_TEMPER = 0x54;
const uint8_t cmd_start[8] = {0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x02, 0x00};
const uint8_t cmd_end[8] = {0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x01, 0x00};

const struct {
	uint8_t sig[8];
	int type;
} uthum_types[] = {
	{{'W', 'Z', 0x13, 0x00, 0x14, 0x00, 'S', 0x00}, UTHUM_TYPE_SHT1X},
	{{'W', 'Z', 0x14, 0x00, 0x14, 0x00, 'S', 0x00}, UTHUM_TYPE_SHT1X},
	{{'W', 'X', 0x14, 0x00, 0x14, 0x00, 'S', 0x00}, UTHUM_TYPE_TEMPER},
};

int
uthum_send(struct uthum_softc *sc, const uint8_t *cmd, int len)
{
	uint8_t buf[UTHUM_MAX_OUTPUT] = {};
	memcpy(buf, cmd, (size_t)MIN(len, UTHUM_MAX_OUTPUT));
	return uhidev_set_report(&sc->sc_hdev, UHID_OUTPUT_REPORT, buf, sc->sc_olen) ==
	    NORMAL_COMPLETION ? 0 : EIO;
}

int
uthum_check_sizes(const struct uthum_softc *sc)
{
	// The command and answer buffers hold no more than these.
	return sc->sc_olen <= UTHUM_MAX_OUTPUT && sc->sc_flen <= UTHUM_MAX_FEATURE;
}

void
uthum_intr(struct uhidev_child *, void *, u_int)
{
}

void
uthum_refresh_sht1x(struct uthum_softc *sc)
{
	uint8_t buf[8];
	if (uthum_read_data(sc, CMD_GETDATA_SHT1X, buf, sizeof(buf), 1000) != 0) {
		sc->sc_sensor[UTHUM_TEMP].ed_state = ENVSYS_SINVALID;
		sc->sc_sensor[UTHUM_HUMIDITY].ed_state = ENVSYS_SINVALID;
		return;
	}
	const int32_t temp = (int32_t)(buf[0] << 8 | buf[1]) - 4096;
	const int32_t ticks = (buf[2] << 8 | buf[3]) & 0xfff;
	const int64_t num = (int64_t)(temp - 2500) * (ticks / 128 + 1) + 405 * (int64_t)ticks -
	    (7 * (int64_t)ticks * ticks) / 250 - 40000;
	// At or below 0 % the formula has no meaning.
	if (num < 0) {
		sc->sc_sensor[UTHUM_HUMIDITY].ed_state = ENVSYS_SINVALID;
	} else {
		const uint32_t rh = (uint32_t)num / 10;
		sc->sc_sensor[UTHUM_HUMIDITY].ed_cur = (int32_t)(rh / 1000);
		sc->sc_sensor[UTHUM_HUMIDITY].ed_state = ENVSYS_SVALID;
	}
	sc->sc_sensor[UTHUM_TEMP].ed_cur = temp * 10000 + 273150000;
	sc->sc_sensor[UTHUM_TEMP].ed_state = ENVSYS_SVALID;
}

void
uthum_refresh_temper(struct uthum_softc *sc)
{
	uint8_t buf[8];
	if (uthum_read_data(sc, CMD_GETDATA_TEMPER, buf, sizeof(buf), 0) != 0) {
		sc->sc_sensor[UTHUM_TEMP].ed_state = ENVSYS_SINVALID;
		return;
	}
	const int16_t t = (int16_t)(buf[0] << 8 | buf[1]);
	const int32_t temp = (t * 100) >> 8;
	sc->sc_sensor[UTHUM_TEMP].ed_cur = temp * 10000 + 273150000;
	sc->sc_sensor[UTHUM_TEMP].ed_state = ENVSYS_SVALID;
}

void
uthum_sensor(envsys_data_t *e, uint32_t units, const char *desc)
{
	e->ed_units = units;
	e->ed_state = ENVSYS_SINVALID;
	e->ed_cur = 0;
	strlcpy(e->ed_desc, desc, sizeof(e->ed_desc));
}

int
uthum_match(device_t, cfdata_t, void *aux)
{
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	if (uha->uiaa != nullptr && uha->uiaa->vendor == 0x1130 && uha->uiaa->product == 0x660c)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
uthum_attach(device_t, device_t self, void *aux)
{
	struct uthum_softc *sc = (struct uthum_softc *)device_private(self);
	struct uhidev_child_args *uha = (struct uhidev_child_args *)aux;
	sc->sc_hdev.sc_dev = self;
	sc->sc_hdev.sc_intr = uthum_intr;
	sc->sc_hdev.sc_parent = uha->parent;
	sc->sc_hdev.sc_report_id = (uint8_t)uha->reportid;
	sc->sc_udev = uha->uiaa != nullptr ? uha->uiaa->device : nullptr;
	sc->sc_num_sensors = 0;
	aprint_naive("\n");
	aprint_normal("\n");
	void *desc;
	int size;
	uhidev_get_report_desc(uha->parent, &desc, &size);
	const uint8_t id = (uint8_t)uha->reportid;
	sc->sc_ilen = hid_report_size(desc, size, HID_KIND_INPUT, id);
	sc->sc_olen = hid_report_size(desc, size, HID_KIND_OUTPUT, id);
	sc->sc_flen = hid_report_size(desc, size, HID_KIND_FEATURE, id);
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	if (sc->sc_flen < 32)
		return;
	if (!uthum_check_sizes(sc)) {
		aprint_error_dev(self, "reports too long: output %d, feature %d\n", sc->sc_olen,
		    sc->sc_flen);
		return;
	}
	uint8_t sig[8];
	sc->sc_sensortype = UTHUM_TYPE_UNKNOWN;
	if (uthum_read_data(sc, CMD_GETTYPE, sig, sizeof(sig), 0) == 0)
		for (const auto &t : uthum_types)
			if (memcmp(sig, t.sig, sizeof(sig)) == 0) {
				sc->sc_sensortype = t.type;
				break;
			}
	sc->sc_sme = sysmon_envsys_create();
	sc->sc_sme->sme_name = device_xname(self);
	switch (sc->sc_sensortype) {
	case UTHUM_TYPE_SHT1X:
		uthum_sensor(&sc->sc_sensor[UTHUM_TEMP], ENVSYS_STEMP, "temp");
		(void)sysmon_envsys_sensor_attach(sc->sc_sme, &sc->sc_sensor[UTHUM_TEMP]);
		uthum_sensor(&sc->sc_sensor[UTHUM_HUMIDITY], ENVSYS_INTEGER, "relative humidity");
		(void)sysmon_envsys_sensor_attach(sc->sc_sme, &sc->sc_sensor[UTHUM_HUMIDITY]);
		sc->sc_num_sensors = 2;
		break;
	case UTHUM_TYPE_TEMPER:
		uthum_sensor(&sc->sc_sensor[UTHUM_TEMP], ENVSYS_STEMP, "temp");
		(void)sysmon_envsys_sensor_attach(sc->sc_sme, &sc->sc_sensor[UTHUM_TEMP]);
		sc->sc_num_sensors = 1;
		break;
	}
	if (sc->sc_num_sensors == 0) {
		sysmon_envsys_destroy(sc->sc_sme);
		sc->sc_sme = nullptr;
		return;
	}
	sc->sc_sme->sme_cookie = sc;
	sc->sc_sme->sme_refresh = uthum_refresh;
	if (sysmon_envsys_register(sc->sc_sme) != 0) {
		aprint_error_dev(self, "unable to register with sysmon\n");
		sysmon_envsys_destroy(sc->sc_sme);
		sc->sc_sme = nullptr;
		sc->sc_num_sensors = 0;
	}
}

int
uthum_activate(device_t self, enum devact_t act)
{
	struct uthum_softc *sc = (struct uthum_softc *)device_private(self);
	if (act == DVACT_DEACTIVATE)
		sc->sc_dying = 1;
	return 0;
}

int
uthum_detach(device_t self, int)
{
	struct uthum_softc *sc = (struct uthum_softc *)device_private(self);
	sc->sc_dying = 1;
	if (sc->sc_num_sensors > 0 && sc->sc_sme != nullptr)
		sysmon_envsys_unregister(sc->sc_sme);
	sc->sc_sme = nullptr;
	sc->sc_num_sensors = 0;
	if (sc->sc_udev != nullptr)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

} // namespace

int
uthum_read_data(struct uthum_softc *sc, uint8_t target_cmd, uint8_t *buf, size_t len,
    int need_delay)
{
	if (buf == nullptr || len == 0)
		return 0;
	if (!uthum_check_sizes(sc))
		return EIO;
	uint8_t cmdbuf[UTHUM_MAX_OUTPUT] = {};
	if (uthum_send(sc, cmd_start, sizeof(cmd_start)) != 0)
		return EIO;
	cmdbuf[0] = target_cmd;
	if (uthum_send(sc, cmdbuf, sizeof(cmdbuf)) != 0)
		return EIO;
	memset(cmdbuf, 0, sizeof(cmdbuf));
	for (int i = 0; i < 7; i++)
		if (uthum_send(sc, cmdbuf, sizeof(cmdbuf)) != 0)
			return EIO;
	if (uthum_send(sc, cmd_end, sizeof(cmd_end)) != 0)
		return EIO;
	if (need_delay > 1)
		(void)kpause("uthum", false, (need_delay * hz + 999) / 1000 + 1, nullptr);
	uint8_t report[UTHUM_MAX_FEATURE] = {};
	if (uhidev_get_report(&sc->sc_hdev, UHID_FEATURE_REPORT, report, sc->sc_flen) !=
	    NORMAL_COMPLETION)
		return EIO;
	memcpy(buf, report, MIN(len, sizeof(report)));
	return 0;
}

void
uthum_refresh(struct sysmon_envsys *sme, envsys_data_t *)
{
	struct uthum_softc *sc = (struct uthum_softc *)sme->sme_cookie;
	switch (sc->sc_sensortype) {
	case UTHUM_TYPE_SHT1X:
		uthum_refresh_sht1x(sc);
		break;
	case UTHUM_TYPE_TEMPER:
		uthum_refresh_temper(sc);
		break;
	}
}

struct cfattach uthum_ca = {
	"uthum", {nullptr, nullptr}, sizeof(struct uthum_softc), DEV_PRIV_SEPARATE,
	uthum_match, uthum_attach, uthum_detach, uthum_activate, nullptr, nullptr,
};
