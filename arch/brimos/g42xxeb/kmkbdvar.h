#ifndef _BRIMOS_G42XXEB_KMKBDVAR_H_
#define _BRIMOS_G42XXEB_KMKBDVAR_H_

// The G4250's key matrix (5 columns x 4 rows) behind the board FPGA's
// scan register: a press raises board interrupt 8, then callouts scan and
// debounce the matrix until every key is up again.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"

struct wskbd_mapdata;
struct wskbd_accessops;
struct obio_softc;

inline constexpr bus_size_t G42XXEB_KEYMATRIX = 0x2A;
inline constexpr int G42XXEB_INT_KEY = 8;

enum kmkbd_state {
	KMKBD_ATTACHED = 0,
	KMKBD_DISABLED = 1,	// interrupt masked, callout stopped
	KMKBD_IDLE = 2,		// interrupt unmasked, every column driven
	KMKBD_DEBOUNCE = 3,	// a scan every hz / 50 ticks
	KMKBD_WATCH = 4,	// keys held: a scan every hz / 10 ticks
};

struct kmkbd_softc {
	device_t	 dev;
	bus_space_tag_t	 iot;
	bus_space_handle_t ioh;		// the board FPGA
	struct obio_softc *obio;
	device_t	 wskbddev;
	void		*ih;
	callout_t	 callout;
	uint32_t	 notified_bits;	// the matrix last reported
	uint32_t	 last_bits;	// the matrix being debounced
	enum kmkbd_state state;
	uint8_t		 debounce_counter;
};

extern const struct wskbd_mapdata kmkbd_keymapdata;
extern const struct wskbd_accessops kmkbd_accessops;
extern void (*kmkbd_bell_fn)(void *, u_int, u_int, u_int, int);
extern void *kmkbd_bell_fn_arg;

uint32_t kmkbd_read_matrix(struct kmkbd_softc *);
void	kmkbd_new_state(struct kmkbd_softc *, enum kmkbd_state);
int	kmkbd_intr(void *);
void	kmkbd_debounce(void *);
void	kmkbd_watch(void *);
void	kmkbd_bell(int pitch, int period, int volume, int poll);
void	kmkbd_hookup_bell(void (*fn)(void *, u_int, u_int, u_int, int), void *arg);

#endif
