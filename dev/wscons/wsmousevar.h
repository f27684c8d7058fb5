// The pointer class: button and motion reports turned into events, and
// button repeat.
#pragma once

#include "dev/wscons/wseventvar.h"
#include "sys/callout.h"

inline constexpr u_int WSMOUSE_INPUT_ABSOLUTE_X = 0x1;
inline constexpr u_int WSMOUSE_INPUT_ABSOLUTE_Y = 0x2;
inline constexpr u_int WSMOUSE_INPUT_ABSOLUTE_Z = 0x4;
inline constexpr u_int WSMOUSE_INPUT_ABSOLUTE_W = 0x8;

struct wsmouse_repeat_settings {
	uint32_t wr_buttons;
	uint32_t wr_delay_first;	// ms; 0: no repeat
	uint32_t wr_delay_decrement;
	uint32_t wr_delay_minimum;
};
static_assert(sizeof(struct wsmouse_repeat_settings) == 16, "the repeat settings");

inline constexpr u_long WSMOUSEIO_GETREPEAT = 0x40105727;
inline constexpr u_long WSMOUSEIO_SETREPEAT = 0x80105728;
inline constexpr u_long WSMOUSEIO_SETVERSION = 0x80045729;

struct wsmouse_accessops {
	int	(*enable)(void *);
	int	(*ioctl)(void *, u_long, void *, int, struct lwp *);
	void	(*disable)(void *);
};

inline constexpr int WSMOUSE_POS_INVALID = 0x7fffffff;

struct wsmouse_softc {
	struct wsevent_queue *sc_evp;	// the queue in use, or none
	const struct wsmouse_accessops *sc_accessops;
	void	*sc_accesscookie;
	u_int	sc_mb;			// buttons last reported
	u_int	sc_ub;			// buttons last delivered
	int	sc_dx, sc_dy, sc_dz, sc_dw;
	int	sc_x, sc_y, sc_z, sc_w;
	struct wsmouse_repeat_settings sc_repeat;
	int	sc_repeat_button;	// -1: none
	callout_t sc_repeat_callout;
	unsigned int sc_repeat_delay;	// ms
};

void	wsmouse_init(struct wsmouse_softc *, const struct wsmouse_accessops *, void *);
// The queue a program opened becomes the one in use; positions restart.
void	wsmouse_take_queue(struct wsmouse_softc *, struct wsevent_queue *);
void	wsmouse_input(struct wsmouse_softc *, u_int btns, int x, int y, int z, int w,
	    u_int flags);
void	wsmouse_repeat(void *);
int	wsmousedoioctl(struct wsmouse_softc *, u_long, void *, int, struct lwp *);

// The pointer class's device: the event source a multiplexer takes, with
// the input path above.

#include "dev/wscons/wsmuxvar.h"

struct wsmousedev_attach_args {
	const struct wsmouse_accessops *accessops;
	void	*accesscookie;
};

struct wsmouse_dev_softc {
	struct wsevsrc sc_base;		// first: the multiplexer sees the record as it
	struct wsmouse_softc sc_mouse;	// its sc_evp follows sc_base.me_evp
	int	sc_refcnt;		// threads in read and ioctl; detach waits
	u_char	sc_dying;
};

extern struct cfdriver wsmouse_cd;
extern struct cfattach wsmouse_ca;
extern const struct cdevsw wsmouse_cdevsw;

int	wsmousedevprint(void *, const char *);
int	wsmouse_match(struct device *, struct cfdata *, void *);
void	wsmouse_attach(struct device *, struct device *, void *);
int	wsmouse_detach(struct device *, int);
// A driver's report, to the queue in use (nothing while none is).
void	wsmouse_input(struct device *, u_int btns, int x, int y, int z, int w, u_int flags);
int	wsmouse_add_mux(int unit, struct wsmux_softc *);
int	wsmouseopen(dev_t, int, int, struct lwp *);
int	wsmouseclose(dev_t, int, int, struct lwp *);
int	wsmouseread(dev_t, struct uio *, int);
int	wsmouseioctl(dev_t, u_long, void *, int, struct lwp *);
int	wsmousepoll(dev_t, int, struct lwp *);
int	wsmousekqfilter(dev_t, struct knote *);
