// The wi tests' card: see wi_env.h.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "dev/ic/wivar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/dev/ic/wi_env.h"

char console[16384];
size_t console_len;

namespace {

void
capture(int c)
{
	if (console_len + 1 < sizeof console) {
		console[console_len++] = (char)c;
		console[console_len] = '\0';
	}
}

} // namespace

bool
printed(const char *s)
{
	return strstr(console, s) != nullptr;
}

int
count_printed(const char *s)
{
	int n = 0;
	for (const char *p = strstr(console, s); p != nullptr; p = strstr(p + 1, s))
		n++;
	return n;
}

namespace {

uint16_t
card_r_2(void *, bus_space_handle_t, bus_size_t o)
{
	return (uint16_t)hw_test_hook("wi_rd", (int64_t)o);
}

void
card_w_2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	(void)hw_test_hook("wi_wr", (int64_t)o << 32 | v);
}

struct bus_space card_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_2 = card_r_2;
	t.bs_w_2 = card_w_2;
	return t;
}();

void (*saved_putc)(int);

} // namespace

void
capture_on()
{
	console_len = 0;
	console[0] = '\0';
	saved_putc = v_putc;
	v_putc = capture;
}

void
capture_off()
{
	v_putc = saved_putc;
}

int64_t
card_desc(int family, uint16_t id, int major, int minor, int variant)
{
	return (int64_t)family | (int64_t)id << 8 | (int64_t)major << 24 | (int64_t)minor << 32 |
	    (int64_t)variant << 40;
}

// A state over a fresh card of desc, not yet identified.
struct wi_softc *
fresh(int64_t desc)
{
	hw_test_hook("wi_new", desc);
	static struct device dev;
	memset(&dev, 0, sizeof dev);
	snprintf(dev.dv_xname, sizeof dev.dv_xname, "wi0");
	dev.dv_flags |= DVF_ACTIVE;
	static struct wi_softc sc;
	memset(&sc, 0, sizeof sc);
	dev.dv_private = &sc;
	sc.sc_dev = &dev;
	sc.sc_iot = &card_tag;
	sc.sc_ioh = 0;
	sc.sc_bap_off = 0x4000;
	return &sc;
}

struct wi_softc *
identified(int64_t desc, int *result)
{
	struct wi_softc *sc = fresh(desc);
	capture_on();
	*result = wi_identify(sc, nullptr);
	capture_off();
	return sc;
}


// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}
