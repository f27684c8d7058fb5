// The G4250's key matrix as a wscons keyboard. Only the board interrupt
// wakes an idle matrix; the callouts poll it while keys are down.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/timevar.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsksymvar.h"
#include "dev/wscons/wseventvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/kmkbdvar.h"

namespace {

// Turns scans of the matrix into wscons key events through one state machine, which
// kmkbd_new_state drives. A key interrupt taken while idle starts the debounce scans. Once the
// scans agree, the change is reported, and the machine goes on to slower watching while a key is
// held, or back to idle when none is. A watch scan that differs starts debouncing again. The
// callouts share last_bits, the picture being settled, and notified_bits, the picture wscons has
// been told about. Bell requests go to a function that another driver may hook up.
constexpr kbd_t KB_MACHDEP = 0x80;
constexpr u_int KMKBD_TYPE = 3;
constexpr u_long KMKBD_GTYPE = 0x40045700;
// A low bit among bits 8 to 12 drives its column, so 0x0000 drives all five and 0x1F00 none.
constexpr uint16_t KM_ALL_COLUMNS = 0x0000, KM_NO_COLUMN = 0x1F00;
constexpr int KM_COLUMNS = 5;
constexpr uint32_t KM_ROWS = 0xF;

// Keys 0-17: a to r; 18: control-C; 19: return (line feed shifted).
constexpr keysym_t
K(int n)
{
	return KS_KEYCODE(n);
}

const keysym_t kmkbd_keydesc_0[] = {
	K(0), 'a', 'A', K(1), 'b', 'B', K(2), 'c', 'C', K(3), 'd', 'D',
	K(4), 'e', 'E', K(5), 'f', 'F', K(6), 'g', 'G', K(7), 'h', 'H',
	K(8), 'i', 'I', K(9), 'j', 'J', K(10), 'k', 'K', K(11), 'l', 'L',
	K(12), 'm', 'M', K(13), 'n', 'N', K(14), 'o', 'O', K(15), 'p', 'P',
	K(16), 'q', 'Q', K(17), 'r', 'R', K(18), 0x03, 0x03, K(19), 0x0D, 0x0A,
};
// Twenty keys with three entries each: the key code, the plain symbol and the shifted one.
static_assert(__arraycount(kmkbd_keydesc_0) == 60);

const struct wscons_keydesc kmkbd_keydesctab[] = {
	{KB_MACHDEP, 0, __arraycount(kmkbd_keydesc_0), kmkbd_keydesc_0},
	{0, 0, 0, nullptr},
};

uint16_t
km_read(struct kmkbd_softc *sc)
{
	return bus_space_read_2(sc->iot, sc->ioh, G42XXEB_KEYMATRIX);
}

void
km_write(struct kmkbd_softc *sc, uint16_t v)
{
	bus_space_write_2(sc->iot, sc->ioh, G42XXEB_KEYMATRIX, v);
}

int
kmkbd_enable(void *v, int on)
{
	struct kmkbd_softc *sc = (struct kmkbd_softc *)v;
	if (!on) {
		kmkbd_new_state(sc, KMKBD_DISABLED);
		return 0;
	}
	// Only the disabled state may be enabled; a second enable gets EBUSY and leaves the running
	// state alone.
	if (sc->state != KMKBD_DISABLED) {
		printf("kmkbd_enable: bad enable (state=%d)\n", sc->state);
		return EBUSY;
	}
	kmkbd_new_state(sc, KMKBD_IDLE);
	return 0;
}

void
kmkbd_set_leds(void *, int)
{
}

int
kmkbd_ioctl(void *, u_long cmd, void *data, int, struct lwp *)
{
	switch (cmd) {
	case KMKBD_GTYPE:
		*(u_int *)data = KMKBD_TYPE;
		return 0;
	case WSKBDIO_COMPLEXBELL: {
		const struct wskbd_bell_data *d = (const struct wskbd_bell_data *)data;
		// With no bell hooked up the request still succeeds, silently. The final 0 stands in the
		// place where kmkbd_bell passes its poll argument.
		if (kmkbd_bell_fn != nullptr)
			kmkbd_bell_fn(kmkbd_bell_fn_arg, d->pitch, d->period, d->volume, 0);
		return 0;
	}
	}
	return EPASSTHROUGH;
}

// The changes from what was last reported: one all-keys-up event when the
// last key went, else a key event for every bit that changed.
void
report(struct kmkbd_softc *sc, uint32_t bits)
{
	if (bits == sc->notified_bits)
		return;
	if (bits == 0) {
		wskbd_input(sc->wskbddev, WSCONS_EVENT_ALL_KEYS_UP, 0);
	} else {
		const uint32_t changed = bits ^ sc->notified_bits;
		for (int i = 0; i < KM_COLUMNS * 4; i++) {
			if (!(changed & (1u << i)))
				continue;
			// The bit number is the key code: four times the column plus the row, matching K(n) in
			// the table.
			wskbd_input(sc->wskbddev,
			    (bits & (1u << i)) ? WSCONS_EVENT_KEY_DOWN : WSCONS_EVENT_KEY_UP, i);
		}
	}
	sc->notified_bits = bits;
}

int
kmkbd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
kmkbd_attach(device_t, device_t self, void *aux)
{
	struct kmkbd_softc *sc = (struct kmkbd_softc *)device_private(self);
	struct obio_attach_args *oba = (struct obio_attach_args *)aux;
	printf("\n");
	sc->dev = self;
	sc->obio = oba->oba_sc;
	sc->iot = oba->oba_iot;
	sc->ioh = oba->oba_sc->sc_obioreg_ioh;
	// Starting from a state other than disabled matters: kmkbd_new_state skips its work when
	// already disabled, and the source that obio_intr_establish has just opened would stay
	// unmasked.
	sc->state = KMKBD_ATTACHED;
	callout_init(&sc->callout, 0);
	const int s = spltty();
	sc->ih = obio_intr_establish(sc->obio, G42XXEB_INT_KEY, IPL_TTY, IST_EDGE_FALLING,
	    kmkbd_intr, sc);
	kmkbd_new_state(sc, KMKBD_DISABLED);
	splx(s);
	struct wskbddev_attach_args a = {0, &kmkbd_keymapdata, &kmkbd_accessops, sc};
	sc->wskbddev = config_found(self, &a, wskbddevprint);
}

} // namespace

const struct wskbd_mapdata kmkbd_keymapdata = {kmkbd_keydesctab, KB_MACHDEP};
const struct wskbd_accessops kmkbd_accessops = {kmkbd_enable, kmkbd_set_leds, kmkbd_ioctl};
void (*kmkbd_bell_fn)(void *, u_int, u_int, u_int, int);
void *kmkbd_bell_fn_arg;

uint32_t
kmkbd_read_matrix(struct kmkbd_softc *sc)
{
	km_write(sc, KM_ALL_COLUMNS);
	delay(3);
	const uint16_t any = km_read(sc);
	km_write(sc, KM_NO_COLUMN);
	// Rows read high when nothing pulls them down, so one read with every column driven can rule
	// out all keys and save the five single scans.
	if ((any & KM_ROWS) == KM_ROWS)
		return 0;
	uint32_t bits = 0;
	for (int c = 0; c < KM_COLUMNS; c++) {
		// Drives one column by clearing its bit: column 2 writes 0xFBFF. The delay lets the lines
		// settle before the read.
		km_write(sc, (uint16_t)(0xFFFF & ~(0x100u << c)));
		delay(3);
		// Pressed rows read low, hence the inversion. Row 1 in column 2 reads 0xD in the low four
		// bits, which gives 2, shifted by 8 to 0x200: bit 9, the key j.
		bits |= (~(uint32_t)km_read(sc) & KM_ROWS) << (4 * c);
	}
	km_write(sc, KM_NO_COLUMN);
	return bits;
}

void
kmkbd_new_state(struct kmkbd_softc *sc, enum kmkbd_state st)
{
	switch (st) {
	case KMKBD_DISABLED:
		if (sc->state != KMKBD_DISABLED) {
			callout_stop(&sc->callout);
			obio_intr_mask(sc->obio, (struct obio_handler *)sc->ih);
		}
		break;
	case KMKBD_IDLE:
		if (sc->state != KMKBD_IDLE) {
			// The source is opened before the columns are driven, so a key that is already down
			// makes its falling edge while the interrupt can be taken.
			obio_intr_unmask(sc->obio, (struct obio_handler *)sc->ih);
			km_write(sc, KM_ALL_COLUMNS);
		}
		break;
	case KMKBD_DEBOUNCE:
		if (sc->state == KMKBD_IDLE) {
			// Masked before the scan, because switching the columns makes edges of its own. This
			// scan is the first of the equal ones that kmkbd_debounce counts.
			obio_intr_mask(sc->obio, (struct obio_handler *)sc->ih);
			sc->last_bits = kmkbd_read_matrix(sc);
		}
		// Re-entry from debounce itself keeps the count; clearing it each time would keep the
		// scans from ever settling.
		if (sc->state != KMKBD_DEBOUNCE)
			sc->debounce_counter = 0;
		// At least one tick: hz 100 gives 2, and hz 50 or less gives 1.
		callout_reset(&sc->callout, hz > 50 ? hz / 50 : 1, kmkbd_debounce, sc);
		break;
	case KMKBD_WATCH:
		callout_reset(&sc->callout, hz > 10 ? hz / 10 : 1, kmkbd_watch, sc);
		break;
	case KMKBD_ATTACHED:
		break;
	}
	// Stored last, since the cases above compare the new state with the old one.
	sc->state = st;
}

int
kmkbd_intr(void *arg)
{
	struct kmkbd_softc *sc = (struct kmkbd_softc *)arg;
	if (sc->state == KMKBD_IDLE) {
		kmkbd_new_state(sc, KMKBD_DEBOUNCE);
	} else {
		printf("Spurious interrupt from key matrix\n");
		// Outside idle the source is masked again and stays quiet until the next entry to idle
		// opens it.
		obio_intr_mask(sc->obio, (struct obio_handler *)sc->ih);
	}
	return 1;
}

void
kmkbd_debounce(void *arg)
{
	struct kmkbd_softc *sc = (struct kmkbd_softc *)arg;
	const int s = spltty();
	enum kmkbd_state next = KMKBD_DEBOUNCE;
	const uint32_t bits = kmkbd_read_matrix(sc);
	if (bits != sc->last_bits) {
		sc->last_bits = bits;
		sc->debounce_counter = 0;
	} else if (const uint8_t prev = sc->debounce_counter++; prev >= 2 && prev <= 254) {
		// Four equal scans: the first, then three more.
		next = bits ? KMKBD_WATCH : KMKBD_IDLE;
		report(sc, bits);
	}
	kmkbd_new_state(sc, next);
	splx(s);
}

void
kmkbd_watch(void *arg)
{
	struct kmkbd_softc *sc = (struct kmkbd_softc *)arg;
	const int s = spltty();
	const uint32_t bits = kmkbd_read_matrix(sc);
	if (bits != sc->last_bits) {
		sc->last_bits = bits;
		// The differing scan is already in last_bits, so it counts as the first sample of the new
		// debounce.
		kmkbd_new_state(sc, KMKBD_DEBOUNCE);
	} else {
		kmkbd_new_state(sc, KMKBD_WATCH);
	}
	splx(s);
}

void
kmkbd_bell(int pitch, int period, int volume, int poll)
{
	if (kmkbd_bell_fn != nullptr)
		kmkbd_bell_fn(kmkbd_bell_fn_arg, (u_int)pitch, (u_int)period, (u_int)volume, poll);
}

void
kmkbd_hookup_bell(void (*fn)(void *, u_int, u_int, u_int, int), void *arg)
{
	// The first caller keeps the bell; later ones are ignored without notice.
	if (kmkbd_bell_fn == nullptr) {
		kmkbd_bell_fn = fn;
		kmkbd_bell_fn_arg = arg;
	}
}

struct cfattach kmkbd_ca = {
	"kmkbd", {nullptr, nullptr}, sizeof(struct kmkbd_softc), DEV_PRIV_SEPARATE,
	kmkbd_match, kmkbd_attach, nullptr, nullptr, nullptr, nullptr,
};
