// The HDL-G's front-panel buttons: a status byte (a clear bit is a pressed
// button) and two interrupt enables in the board bytes, on the external
// input the console UART shares. A press is reported once, as a power
// switch event of the system monitor, whose reaction follows.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/brimos/hdlg/hdlgvar.h"
#include "arch/brimos/hdlg/obiovar.h"

namespace {

inline void
enables_and(struct btn_obio_softc *sc, uint8_t keep)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, HDLG_BTN_ENABLE - HDLG_BTN_STATUS,
	    bus_space_read_1(sc->sc_iot, sc->sc_ioh, HDLG_BTN_ENABLE - HDLG_BTN_STATUS) & keep);
}

inline void
enables_or(struct btn_obio_softc *sc, uint8_t bits)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, HDLG_BTN_ENABLE - HDLG_BTN_STATUS,
	    bus_space_read_1(sc->sc_iot, sc->sc_ioh, HDLG_BTN_ENABLE - HDLG_BTN_STATUS) | bits);
}

int
btn_obio_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
btn_obio_attach(device_t, device_t self, void *aux)
{
	struct btn_obio_softc *sc = (struct btn_obio_softc *)device_private(self);
	const struct obio_attach_args *oba = (const struct obio_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = oba->oba_st;
	const int error = bus_space_map(sc->sc_iot, oba->oba_addr, 1, 0, &sc->sc_ioh);
	if (error != 0) {
		aprint_error(": failed to map registers: %d\n", error);
		return;
	}
	sysmon_power_settype("quorvel");
	sysmon_task_queue_init();

	sc->sc_smpsw[0].smpsw_name = device_xname(self);
	sc->sc_smpsw[0].smpsw_type = PSWITCH_TYPE_POWER;
	if (sysmon_pswitch_register(&sc->sc_smpsw[0]) != 0) {
		aprint_error(": unable to register power button with sysmon\n");
		return;
	}
	sc->sc_mask |= BTN_POWER_REGISTERED;
	enables_or(sc, BTN_ENABLE_POWER);

	sc->sc_smpsw[1].smpsw_name = device_xname(self);
	sc->sc_smpsw[1].smpsw_type = PSWITCH_TYPE_RESET;
	if (sysmon_pswitch_register(&sc->sc_smpsw[1]) != 0) {
		aprint_error(": unable to register reset button with sysmon\n");
		return;
	}
	sc->sc_mask |= BTN_RESET_REGISTERED;

	sc->sc_ih = i80321_intr_establish(oba->oba_irq, IPL_VM, btn_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error(": couldn't establish intr handler");
		return;
	}
	enables_or(sc, BTN_ENABLE_RESET);
	aprint_normal("\n");
}

// One press is reported: the enables go off and the handler goes away
// before the event is queued.
int
btn_fire(struct btn_obio_softc *sc, int which, u_int registered, const char *what)
{
	if ((sc->sc_mask & registered) == 0) {
		aprint_error("%s: %s button pressed\n", device_xname(sc->sc_dev), what);
		return 1;
	}
	enables_and(sc, (uint8_t)~(BTN_ENABLE_POWER | BTN_ENABLE_RESET));
	if (sc->sc_ih != nullptr) {
		i80321_intr_disestablish(sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	sysmon_task_queue_sched(0, btn_sysmon_pressed_event, &sc->sc_smpsw[which]);
	return 1;
}

} // namespace

int
btn_intr(void *arg)
{
	struct btn_obio_softc *sc = (struct btn_obio_softc *)arg;
	const uint8_t status = bus_space_read_1(sc->sc_iot, sc->sc_ioh, 0);

	if (status == BTN_STATUS_NONE)
		return 0;
	if ((status & BTN_STATUS_POWER) == 0)
		return btn_fire(sc, 0, BTN_POWER_REGISTERED, "power");
	if ((status & BTN_STATUS_RESET) == 0)
		return btn_fire(sc, 1, BTN_RESET_REGISTERED, "reset");
	return 0;
}

void
btn_sysmon_pressed_event(void *arg)
{
	sysmon_pswitch_event((struct sysmon_pswitch *)arg, PSWITCH_EVENT_PRESSED);
}

struct cfattach btn_obio_ca = {
	"btn_obio", {nullptr, nullptr}, sizeof(struct btn_obio_softc), DEV_PRIV_SEPARATE,
	btn_obio_match, btn_obio_attach, nullptr, nullptr, nullptr, nullptr,
};
