// The test display over the terminal test environment.

#include "tests/dev/wscons/twsdisplay.h"
#include "tests/kern/tty/tty_env.h"

struct wsdisplay_softc *
tws_boot(int kbdmux)
{
	tty_boot();
	return tws_attach(kbdmux);
}
