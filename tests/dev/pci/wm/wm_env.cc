/*
 * Turns the driver's register accesses, waits and console output into calls on the controller
 * model. twm_boot comes first, since it hooks the console and resets the totals; twm_make then
 * configures the model and fills the one shared record, whose tag leads accesses to hw_reg_read
 * and hw_reg_write. The functions that set up or inspect the model pack their arguments into a
 * 64-bit value for a named hook, or unpack its answer.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/dev/pci/wm/wm_env.h"

struct wm_softc twm_sc;
uint64_t twm_waited_us;

void
delay(unsigned int us)
{
	twm_waited_us += us;
	// The cast widens before multiplying; in 32 bits a wait over 4294967 microseconds would wrap.
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

struct device wmdev;
char console[16384];
size_t console_len;

void
console_putc(int c)
{
	// Drops carriage returns, and any text once the buffer is full, keeping the last byte for the
	// terminator.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

uint32_t
rd(bus_space_handle_t h, bus_size_t o, uint32_t width)
{
	uint32_t v = 0;
	(void)hw_reg_read((uint32_t)(h + o), width, &v);
	return v;
}

uint16_t r2(void *, bus_space_handle_t h, bus_size_t o) { return (uint16_t)rd(h, o, 2); }
uint32_t r4(void *, bus_space_handle_t h, bus_size_t o) { return rd(h, o, 4); }
void w2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v) { (void)hw_reg_write((uint32_t)(h + o), 2, v); }
void w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v) { (void)hw_reg_write((uint32_t)(h + o), 4, v); }

} // namespace

// Only 2 and 4 byte accesses get a function; the tag's other members stay zero.
struct bus_space twm_bst = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_2 = r2;
	t.bs_r_4 = r4;
	t.bs_w_2 = w2;
	t.bs_w_4 = w4;
	return t;
}();

void
twm_boot(void)
{
	thread_boot();
	v_putc = console_putc;
	twm_console_reset();
	twm_waited_us = 0;
}

// The hook's argument holds product from bit 0, kind from 16, addrbits from 24 and status from 32.
// A second call wipes the record the first one returned, as both are twm_sc.
struct wm_softc *
twm_make(unsigned product, unsigned kind, int addrbits, int chip, uint32_t flags, uint32_t status)
{
	(void)hw_test_hook("wm.make", (int64_t)status << 32 | (int64_t)addrbits << 24 |
	    (int64_t)kind << 16 | product);
	struct wm_softc *sc = &twm_sc;
	memset(sc, 0, sizeof(*sc));
	memset(&wmdev, 0, sizeof(wmdev));
	strlcpy(wmdev.dv_xname, "wm0", sizeof(wmdev.dv_xname));
	sc->sc_dev = &wmdev;
	wmdev.dv_private = sc;
	sc->sc_st = &twm_bst;
	sc->sc_sh = TWM_REGS;
	sc->sc_flasht = &twm_bst;
	sc->sc_flashh = TWM_FLASH;
	sc->sc_flash_base = 0x1000;
	sc->sc_flash_bank_words = 2048;
	sc->sc_chip = chip;
	sc->sc_flags = flags;
	sc->sc_nvm_addrbits = addrbits;
	return sc;
}

void
twm_set(unsigned field, uint32_t v)
{
	(void)hw_test_hook("wm.set", (int64_t)field << 32 | v);
}

int64_t
twm_get(unsigned field)
{
	return hw_test_hook("wm.get", field);
}

void
twm_word(unsigned i, uint16_t v)
{
	(void)hw_test_hook("wm.word", (int64_t)i << 16 | v);
}

void
twm_flash(unsigned i, uint8_t v)
{
	(void)hw_test_hook("wm.flash", (int64_t)i << 8 | v);
}

int64_t
twm_cmd(int i)
{
	return hw_test_hook("wm.cmd", i);
}

void
twm_clear(void)
{
	(void)hw_test_hook("wm.clear", 0);
}

const char *
twm_console(void)
{
	return console;
}

bool
twm_console_has(const char *s)
{
	return strstr(console, s) != nullptr;
}

void
twm_console_reset(void)
{
	console_len = 0;
	console[0] = '\0';
}

void
twm_phy(unsigned addr)
{
	(void)hw_test_hook("wm.phy", addr);
}

const char *
twm_mdio_log(void)
{
	// Static, so the next call overwrites the returned string; it holds at most 4095 samples.
	static char log[4096];
	size_t n = 0;
	for (int64_t c; n < sizeof(log) - 1 && (c = hw_test_hook("wm.mdio", (int64_t)n)) >= 0; n++)
		log[n] = (char)c;
	log[n] = '\0';
	return log;
}

void
twm_mdio_clear(void)
{
	(void)hw_test_hook("wm.mdio_clear", 0);
}

uint16_t
twm_phyreg(unsigned reg)
{
	return (uint16_t)hw_test_hook("wm.phyreg", reg);
}

int64_t
twm_last_write(uint32_t reg, int64_t from)
{
	// -1 cannot be mistaken for data: a written 0xffffffff is widened unsigned and comes back as
	// 4294967295.
	int64_t v = -1;
	for (int64_t i = from, w; (w = hw_test_hook("wm.wlog", i)) >= 0; i++)
		if ((uint32_t)(w >> 32) == reg)
			v = (uint32_t)w;
	return v;
}
