// The BRH's reset button on the BECC's push-button source: each press is
// a reset-button event of the system monitor.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "dev/sysmon/sysmonvar.h"
#include "dev/sysmon/sysmon_taskq.h"
#include "arch/arm/becc/beccvar.h"

namespace {

// Turns a press into a monitor event in two steps: the interrupt handler only queues a task, and
// the task reports the event outside interrupt context. The softc is the argument of both, so it
// must outlive any queued task.
struct beccbut_softc {
	device_t sc_dev;
	struct sysmon_pswitch sc_smpsw;
	void	*sc_ih;
};

// Set at attach, even if that later fails, so a second instance never matches.
bool beccbut_found;

void
beccbut_pressed_event(void *arg)
{
	struct beccbut_softc *sc = (struct beccbut_softc *)arg;
	sysmon_pswitch_event(&sc->sc_smpsw, PSWITCH_EVENT_PRESSED);
}

int
beccbut_intr(void *arg)
{
	struct beccbut_softc *sc = (struct beccbut_softc *)arg;
	const int rv = sysmon_task_queue_sched(0, beccbut_pressed_event, sc);
	if (rv != 0)
		printf("%s: WARNING: unable to queue button pressed callback: %d\n",
		    device_xname(sc->sc_dev), rv);
	// The interrupt counts as handled even when queueing failed; that press is logged and lost.
	return 1;
}

int
beccbut_match(device_t, cfdata_t, void *)
{
	return !beccbut_found;
}

void
beccbut_attach(device_t, device_t self, void *)
{
	struct beccbut_softc *sc = (struct beccbut_softc *)device_private(self);

	beccbut_found = true;
	sc->sc_dev = self;
	aprint_naive(": Reset button\n");
	aprint_normal(": Reset button\n");
	sysmon_task_queue_init();
	sc->sc_smpsw.smpsw_name = device_xname(self);
	sc->sc_smpsw.smpsw_type = PSWITCH_TYPE_RESET;
	// Registration comes before the handler is established, so no press can report through an
	// unregistered switch.
	if (sysmon_pswitch_register(&sc->sc_smpsw) != 0) {
		aprint_error_dev(self, "unable to register with sysmon\n");
		return;
	}
	sc->sc_ih = becc_intr_establish(ICU_PUSHBUTTON, IPL_VM, beccbut_intr, sc);
	if (sc->sc_ih == nullptr)
		aprint_error_dev(self, "unable to establish interrupt handler\n");
}

} // namespace

struct cfattach beccbut_ca = {
	"beccbut", {nullptr, nullptr}, sizeof(struct beccbut_softc), DEV_PRIV_SEPARATE,
	beccbut_match, beccbut_attach, nullptr, nullptr, nullptr, nullptr,
};
