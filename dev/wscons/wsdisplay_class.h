// The display class's own records: a display, its screens, the device
// numbers and the entry points of its device switch.
#pragma once

#include "dev/wscons/wsdisplayvar.h"
#include "dev/wscons/wsemulvar.h"
#include "dev/wscons/wseventvar.h"
#include "sys/condvar.h"
#include "sys/mutex.h"

struct device;
struct tty;
struct wsevsrc;
struct wsmux_softc;

inline constexpr int WSDISPLAY_MAXSCREEN = 8;
inline constexpr int WSDISPLAY_STATUS_MINOR = 254;
inline constexpr int WSDISPLAY_CONTROL_MINOR = 255;

inline int WSDISPLAYUNIT(dev_t d) { return (int)(minor(d) >> 8); }
inline int WSDISPLAYSCREEN(dev_t d) { return (int)(minor(d) & 0xff); }

// sc_flags.
inline constexpr int SC_SWITCHPENDING = 0x1, SC_SWITCH_ERROR = 0x2, SC_SYNC_ATTACHED = 0x4;

// scr_flags.
inline constexpr int SCR_IS_OPEN = 0x1, SCR_WAIT_ACTIVE = 0x2, SCR_GRAPHICS_MODE = 0x4,
    SCR_DUMB_FB = 0x8;

struct wsscreen_internal {
	const struct wsdisplay_emulops *emulops;
	void	*emulcookie;
	const struct wsscreen_descr *scrdata;
	const struct wsemul_ops *wsemul;
	void	*wsemulcookie;
};

struct wsscreen {
	struct wsscreen_internal *scr_dconf;
	struct tty *scr_tty;
	int	scr_hold_screen;
	int	scr_flags;
	const struct wscons_syncops *scr_syncops;
	void	*scr_synccookie;
	struct wsdisplay_softc *sc;
	int	scr_in_ttyoutput;	// the emulation's output runs now
	int	scr_rawkbd;		// the screen's program wants raw keys
};

struct wsdisplay_softc {
	struct device *sc_dev;
	const struct wsdisplay_accessops *sc_accessops;
	void	*sc_accesscookie;
	const struct wsscreen_list *sc_scrdata;
	struct wsscreen *sc_scr[WSDISPLAY_MAXSCREEN];
	int	sc_focusidx;
	struct wsscreen *sc_focus;
	struct wsevent_queue evar;		// the status queue
	int	sc_isconsole;
	int	sc_flags;
	kmutex_t sc_flagsmtx;		// the sync hand-shake; leaf
	kcondvar_t sc_flagscv;
	int	sc_screenwanted, sc_oldscreen;
	struct wsevsrc *sc_input;	// the multiplexer's source part, or none
	struct wsmux_softc *sc_mux;	// the multiplexer itself, or none
	int	sc_rawkbd;		// the keyboards are in raw mode now
};

inline bool
WSSCREEN_HAS_EMULATOR(const struct wsscreen *scr)
{
	return scr->scr_dconf->wsemul != nullptr;
}

extern struct cfdriver wsdisplay_cd;
extern int wsdisplay_defaultscreens;
extern int wsdisplay_clearonclose;
extern struct wsdisplay_softc *wsdisplay_console_device;
extern struct wsscreen_internal wsdisplay_console_conf;

// The attachment's common part, as the emulating and plain attachments use it.
void	wsdisplay_common_attach(struct wsdisplay_softc *, int console, int kbdmux,
	    const struct wsscreen_list *, const struct wsdisplay_accessops *, void *cookie);
int	wsdisplay_emul_match(struct device *, struct cfdata *, void *);
void	wsdisplay_emul_attach(struct device *, struct device *, void *);
int	wsdisplay_emul_detach(struct device *, int);
int	wsdisplay_noemul_match(struct device *, struct cfdata *, void *);
void	wsdisplay_noemul_attach(struct device *, struct device *, void *);

int	wsdisplay_addscreen(struct wsdisplay_softc *, int idx, const char *screentype,
	    const char *emul);
int	wsdisplay_delscreen(struct wsdisplay_softc *, int idx, int flags);
int	wsdisplay_dosync(struct wsdisplay_softc *, int attach);
// Puts the keyboards in the mode the focused screen wants (none: translated).
int	wsdisplay_update_rawkbd(struct wsdisplay_softc *, struct wsscreen *);
int	wsdisplay_stat_ioctl(struct wsdisplay_softc *, u_long cmd, void *data, int flag,
	    struct lwp *);
int	wsdisplay_cfg_ioctl(struct wsdisplay_softc *, u_long cmd, void *data, int flag,
	    struct lwp *);
int	wsdisplay_internal_ioctl(struct wsdisplay_softc *, struct wsscreen *, u_long cmd,
	    void *data, int flag, struct lwp *);
void	wsdisplaystart(struct tty *);

int	wsdisplayopen(dev_t, int, int, struct lwp *);
int	wsdisplayclose(dev_t, int, int, struct lwp *);
int	wsdisplayread(dev_t, struct uio *, int);
int	wsdisplaywrite(dev_t, struct uio *, int);
int	wsdisplayioctl(dev_t, u_long, void *, int, struct lwp *);
int	wsdisplaypoll(dev_t, int, struct lwp *);
int	wsdisplaykqfilter(dev_t, struct knote *);
paddr_t	wsdisplaymmap(dev_t, off_t, int);
struct tty *wsdisplaytty(dev_t);
void	wsdisplaystop(struct tty *, int);
extern const struct cdevsw wsdisplay_cdevsw;
extern struct cfattach wsdisplay_emul_ca;
extern struct cfattach wsdisplay_noemul_ca;
