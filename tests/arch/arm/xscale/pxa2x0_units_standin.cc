// What the PXA2x0's other units reach for, in tests that attach none of
// them: the OS timer's clock hooks, the DMA controller's data mover and
// the on-chip bus's autoconfiguration; the display class's console.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/timetc.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "dev/wscons/wsdisplayvar.h"

int stathz, profhz;
void hardclock(struct clockframe *) {}
void statclock(struct clockframe *) {}
void tc_init(struct timecounter *) {}
void dmac_dmover_attach(struct dmac_softc *) {}
int config_match(device_t, cfdata_t, void *) { return 0; }
device_t config_attach(device_t, cfdata_t, void *, cfprint_t) { return nullptr; }

device_t
config_found_sm_loc(device_t, const char *, const int *, void *, cfprint_t, cfsubmatch_t)
{
	return nullptr;
}

cfdata_t
config_search_ia(cfsubmatch_t, device_t, const char *, void *)
{
	return nullptr;
}

// The display class's console hand-over, recorded.
int standin_cnattach_calls;
const struct wsscreen_descr *standin_cnattach_type;
void *standin_cnattach_cookie;
int standin_cnattach_col = -1, standin_cnattach_row = -1;

void
wsdisplay_cnattach(const struct wsscreen_descr *type, void *cookie, int ccol, int crow, long)
{
	standin_cnattach_calls++;
	standin_cnattach_type = type;
	standin_cnattach_cookie = cookie;
	standin_cnattach_col = ccol;
	standin_cnattach_row = crow;
}
