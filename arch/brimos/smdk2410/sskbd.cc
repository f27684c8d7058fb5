// The SMDK2410's keyboard on SPI channel 1: one byte read per attention
// (external interrupt 1), kept in a ring by the SPI interrupt and handed
// to wskbd as key events by a soft interrupt.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wseventvar.h"
#include "arch/arm/s3c2xx0/s3c2410_spivar.h"
#include "arch/brimos/smdk2410/sskbdvar.h"

namespace {

// The layout entry in sskbd_keydesctab and the default layout in sskbd_keymapdata both use this
// value, so the two must change together.
constexpr kbd_t KB_MACHDEP = 0x80;
constexpr u_int SSKBD_TYPE = 7;
constexpr u_long SSKBD_GTYPE = 0x40045700;
constexpr uint32_t SSKBD_SPI_MODE = 0x38;	// interrupt mode, clock on, master
constexpr int SSKBD_SPI_HZ = 100000;
constexpr uint32_t GPB_SELECT = 0x40;	// low: the keyboard is selected
// Highest code passed on to wskbd. Seven bits less one could reach 126, so 113 to 126 are dropped.
constexpr int SSKBD_MAXCODE = 112;

// Each key: its code, then the plain and the shifted keysym.
const keysym_t sskbd_keydesc_0[] = {
	KS_KEYCODE(0), 0xf107, 0xf107,
	KS_KEYCODE(8), 0x0060, 0x007e,
	KS_KEYCODE(9), 0x005c, 0x007c,
	KS_KEYCODE(10), 0x0009, 0x0009,
	KS_KEYCODE(11), 0x007a, 0x005a,
	KS_KEYCODE(12), 0x0061, 0x0041,
	KS_KEYCODE(13), 0x0078, 0x0058,
	KS_KEYCODE(17), 0xf101, 0xf101,
	KS_KEYCODE(24), 0xf103, 0xf103,
	KS_KEYCODE(32), 0xf110, 0xf110,
	KS_KEYCODE(40), 0x001b, 0x001b,
	KS_KEYCODE(41), 0x007f, 0x007f,
	KS_KEYCODE(42), 0x0071, 0x0051,
	KS_KEYCODE(43), 0xf105, 0xf105,
	KS_KEYCODE(44), 0x0073, 0x0053,
	KS_KEYCODE(45), 0x0063, 0x0043,
	KS_KEYCODE(46), 0x0033, 0x0023,
	KS_KEYCODE(48), 0x0031, 0x0021,
	KS_KEYCODE(50), 0x0077, 0x0057,
	KS_KEYCODE(52), 0x0064, 0x0044,
	KS_KEYCODE(53), 0x0076, 0x0056,
	KS_KEYCODE(54), 0x0034, 0x0024,
	KS_KEYCODE(56), 0x0032, 0x0040,
	KS_KEYCODE(57), 0x0074, 0x0054,
	KS_KEYCODE(58), 0x0065, 0x0045,
	KS_KEYCODE(60), 0x0066, 0x0046,
	KS_KEYCODE(61), 0x0062, 0x0042,
	KS_KEYCODE(62), 0x0035, 0x0025,
	KS_KEYCODE(64), 0x0039, 0x0028,
	KS_KEYCODE(65), 0x0079, 0x0059,
	KS_KEYCODE(66), 0x0072, 0x0052,
	KS_KEYCODE(67), 0x006b, 0x004b,
	KS_KEYCODE(68), 0x0067, 0x0047,
	KS_KEYCODE(69), 0x006e, 0x004e,
	KS_KEYCODE(70), 0x0036, 0x005e,
	KS_KEYCODE(72), 0x0030, 0x0029,
	KS_KEYCODE(73), 0x0075, 0x0055,
	KS_KEYCODE(74), 0x006f, 0x004f,
	KS_KEYCODE(75), 0x006c, 0x004c,
	KS_KEYCODE(76), 0x0068, 0x0048,
	KS_KEYCODE(77), 0x006d, 0x004d,
	KS_KEYCODE(78), 0x0037, 0x0026,
	KS_KEYCODE(80), 0x002d, 0x005f,
	KS_KEYCODE(81), 0x0069, 0x0049,
	KS_KEYCODE(82), 0x0070, 0x0050,
	KS_KEYCODE(83), 0x006c, 0x004c,
	KS_KEYCODE(84), 0x006a, 0x004a,
	KS_KEYCODE(85), 0x002c, 0x003c,
	KS_KEYCODE(86), 0x0038, 0x002a,
	KS_KEYCODE(88), 0x003d, 0x002b,
	KS_KEYCODE(89), 0x000d, 0x000d,
	KS_KEYCODE(90), 0x005b, 0x007b,
	KS_KEYCODE(91), 0x0027, 0x0022,
	KS_KEYCODE(92), 0x002f, 0x003f,
	KS_KEYCODE(93), 0x002e, 0x003e,
	KS_KEYCODE(94), 0xf3c0, 0xf3c0,
	KS_KEYCODE(97), 0xf102, 0xf102,
	KS_KEYCODE(104), 0x0008, 0x0008,
	KS_KEYCODE(105), 0xf385, 0xf383,
	KS_KEYCODE(106), 0x005d, 0x007d,
	KS_KEYCODE(107), 0xf384, 0xf382,
	KS_KEYCODE(108), 0xf386, 0xf381,
	KS_KEYCODE(109), 0x0020, 0x0020,
	KS_KEYCODE(110), 0xf387, 0xf388,
};
// 64 keys of three entries each; a dropped keysym would shift all that follow it.
static_assert(__arraycount(sskbd_keydesc_0) == 192);

const struct wscons_keydesc sskbd_keydesctab[] = {
	{KB_MACHDEP, 0, __arraycount(sskbd_keydesc_0), sskbd_keydesc_0},
	{0, 0, 0, nullptr},
};

// Only sets the flag: attentions still fetch bytes while it is off, and sskbd_spi_intr discards
// them. Bytes already in the ring are still delivered.
int
sskbd_enable(void *v, int on)
{
	((struct sskbd_softc *)v)->enabled = on != 0;
	return 0;
}

void
sskbd_set_leds(void *, int)
{
}

int
sskbd_ioctl(void *, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd == SSKBD_GTYPE) {
		*(u_int *)data = SSKBD_TYPE;
		return 0;
	}
	// Accepted without doing anything, so the caller sees no error.
	if (cmd == WSKBDIO_COMPLEXBELL)
		return 0;
	// Tells wskbd the command was not handled here.
	return EPASSTHROUGH;
}

// put is the next slot to fill, get the next to drain. Equal indices mean empty, so one slot
// always stays unused to tell a full ring from an empty one.
u_int
ring_next(u_int i)
{
	return (i + 1) % SSKBD_RING;
}

} // namespace

const struct wskbd_mapdata sskbd_keymapdata = {sskbd_keydesctab, KB_MACHDEP};
const struct wskbd_accessops sskbd_accessops = {sskbd_enable, sskbd_set_leds, sskbd_ioctl};

int
sskbd_init(struct sskbd_softc *sc)
{
	bus_space_tag_t iot = sc->iot;
	const bus_space_handle_t gh = sc->gpio_ioh;
	bus_space_write_4(iot, gh, GPGUP, bus_space_read_4(iot, gh, GPGUP) & ~0x20u);
	// Bits 0 and 6 go high before the next write makes those pins outputs, so the keyboard does
	// not get selected by a passing low level.
	bus_space_write_4(iot, gh, GPBDAT, bus_space_read_4(iot, gh, GPBDAT) | 0x41);
	bus_space_write_4(iot, gh, GPBCON, (bus_space_read_4(iot, gh, GPBCON) & ~0x3003u) | 0x1001);
	// Port F pin 1 becomes external interrupt 1, the attention line.
	bus_space_write_4(iot, gh, GPFCON, (bus_space_read_4(iot, gh, GPFCON) & ~0xcu) | 0x8);
	sc->put = 0;
	sc->get = 0;
	sc->reading = false;
	sc->enabled = false;
	return s3c24x0_spi_setup(sc->spi, SSKBD_SPI_MODE, SSKBD_SPI_HZ, 0);
}

// Starts the transfer of one byte; sskbd_spi_intr finishes it. Returns 0 when the SPI is not ready
// or the ring is full, as no transfer was begun.
int
sskbd_atn_intr(void *v)
{
	struct sskbd_softc *sc = (struct sskbd_softc *)v;
	bus_space_tag_t iot = sc->iot;
	if (!(bus_space_read_4(iot, sc->spi->sc_ioh, SPSTA) & SPSTA_REDY))
		return 0;
	// A full ring takes nothing more until the soft interrupt drained it.
	if (ring_next(sc->put) == sc->get) {
		softint_schedule(sc->soft_ih);
		return 0;
	}
	// Port B's data register is read, changed and written back here and in sskbd_spi_intr; an
	// interrupt in between could lose an update.
	const int s = splhigh();
	sc->reading = true;
	bus_space_write_4(iot, sc->gpio_ioh, GPBDAT,
	    bus_space_read_4(iot, sc->gpio_ioh, GPBDAT) & ~GPB_SELECT);
	// SPI shifts in as it shifts out, so this filler byte clocks the keyboard's byte in. reading
	// is already set, or the completion interrupt would be ignored.
	bus_space_write_4(iot, sc->spi->sc_ioh, SPTDAT, 0xff);
	splx(s);
	return 1;
}

int
sskbd_spi_intr(void *v)
{
	struct sskbd_softc *sc = (struct sskbd_softc *)v;
	bus_space_tag_t iot = sc->iot;
	// An interrupt without a transfer begun by sskbd_atn_intr is not claimed.
	if (!sc->reading)
		return 0;
	sc->reading = false;
	const uint8_t b = (uint8_t)bus_space_read_4(iot, sc->spi->sc_ioh, SPRDAT);
	// Deselects the keyboard even when the byte is then dropped.
	bus_space_write_4(iot, sc->gpio_ioh, GPBDAT,
	    bus_space_read_4(iot, sc->gpio_ioh, GPBDAT) | GPB_SELECT);
	if (sc->enabled && ring_next(sc->put) != sc->get) {
		// The byte is stored before put moves, so the soft interrupt never sees an unfilled slot.
		sc->ring[sc->put] = b;
		sc->put = ring_next(sc->put);
		softint_schedule(sc->soft_ih);
	}
	return 1;
}

// Drains the ring, including bytes that arrive while it runs; outside sskbd_init only this moves
// get.
void
sskbd_soft_intr(void *v)
{
	struct sskbd_softc *sc = (struct sskbd_softc *)v;
	while (sc->get != sc->put) {
		const uint8_t b = sc->ring[sc->get];
		sc->get = ring_next(sc->get);
		// Bit 7 marks a release, the rest is the code plus one: 0x0d is code 12 pressed, 0x8d the
		// same key released. 0x00 and 0x80 give -1 and are skipped.
		const int code = (b & 0x7f) - 1;
		if (code < 0 || code > SSKBD_MAXCODE)
			continue;
		wskbd_input(sc->wskbddev, (b & 0x80) ? WSCONS_EVENT_KEY_UP : WSCONS_EVENT_KEY_DOWN,
		    code);
	}
}
