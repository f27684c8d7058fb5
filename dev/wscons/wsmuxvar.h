// Event sources: the part keyboards, mice and multiplexers share, through
// which a multiplexer joins them and a display reaches its keyboards.
#pragma once

#include "dev/wscons/wseventvar.h"
#include "sys/queue.h"

struct device;
struct lwp;
struct wsevsrc;

inline constexpr int WSMUX_MOUSE = 1, WSMUX_KBD = 2, WSMUX_MUX = 3;

struct wssrcops {
	int	type;
	int	(*dopen)(struct wsevsrc *, struct wsevent_queue *);
	int	(*dclose)(struct wsevsrc *);
	int	(*dioctl)(struct device *, u_long, void *, int, struct lwp *);
	int	(*ddispioctl)(struct device *, u_long, void *, int, struct lwp *);
	int	(*dsetdisplay)(struct device *, struct wsevsrc *);
};

struct wsmux_softc;

struct wsevsrc {
	struct device *me_dv;
	const struct wssrcops *me_ops;
	struct wsevent_queue me_evar;	// the source's own queue
	struct wsevent_queue *me_evp;	// the queue fed now, or none
	struct device *me_dispdv;	// the display delivered to, or none
	struct wsmux_softc *me_parent;
	TAILQ_ENTRY(wsevsrc) me_next;
};

// A multiplexer as a display sees it.
struct wsmux_softc *wsmux_getmux(int n);
struct wsmux_softc *wsmux_create(const char *name, int unit);
int	wsmux_set_display(struct wsmux_softc *, struct device *);
struct wsevsrc *wsmux_evsrc(struct wsmux_softc *);
int	wsmux_attach_sc(struct wsmux_softc *, struct wsevsrc *);
void	wsmux_detach_sc(struct wsevsrc *);

// The multiplexer's device: minor bits 0-6 the multiplexer, bit 7 its
// control device.
int	wsmuxopen(dev_t, int, int, struct lwp *);
int	wsmuxclose(dev_t, int, int, struct lwp *);
int	wsmuxread(dev_t, struct uio *, int);
int	wsmuxioctl(dev_t, u_long, void *, int, struct lwp *);
int	wsmuxpoll(dev_t, int, struct lwp *);
int	wsmuxkqfilter(dev_t, struct knote *);
void	wsmuxattach(int);
extern const struct cdevsw wsmux_cdevsw;
