// The generic linear frame buffer: a display of virtual consoles over any
// frame buffer whose geometry its bus attachment puts in the device's
// properties.
#pragma once

#include "dev/wscons/wsdisplay_vconsvar.h"
#include "dev/wscons/wsdisplayvar.h"
#include "sys/bus.h"
#include "sys/device.h"

struct genfb_controller;

// Records a bus attachment hands over in "cmap_callback" and the rest.
struct genfb_colormap_callback {
	void	*gcc_cookie;
	void	(*gcc_set_mapreg)(void *cookie, int index, int r, int g, int b);
};
struct genfb_parameter_callback {
	void	*gpc_cookie;
	int	(*gpc_get_parameter)(void *cookie, int *value);
	int	(*gpc_set_parameter)(void *cookie, int value);
	void	(*gpc_upd_parameter)(void *cookie, int step);
};
struct genfb_pmf_callback {
	bool	(*gpc_suspend)(device_t, const void *);
	bool	(*gpc_resume)(device_t, const void *);
};
struct genfb_mode_callback {
	bool	(*gmc_setmode)(struct genfb_controller *sc, int mode);
};

// What the attachment adds to the display's operations.
struct genfb_ops {
	int	(*genfb_ioctl)(void *v, void *vs, u_long cmd, void *data, int flag,
		    struct lwp *l);
	paddr_t	(*genfb_mmap)(void *v, void *vs, off_t off, int prot);
	int	(*genfb_borrow)(void *v, bus_addr_t addr, bus_space_handle_t *hdlp);
};

struct genfb_controller {
	device_t sc_dev;
	struct vcons_state vd;
	struct vcons_screen sc_console_screen;
	struct wsscreen_descr sc_defaultscreen_descr;
	const struct wsscreen_descr *sc_screens[1];
	struct wsscreen_list sc_screenlist;
	struct wsdisplay_accessops sc_accessops;
	struct genfb_ops sc_ops;
	struct genfb_colormap_callback *sc_cmcb;
	struct genfb_pmf_callback *sc_pmfcb;
	struct genfb_mode_callback *sc_modecb;
	struct genfb_parameter_callback *sc_backlight;
	struct genfb_parameter_callback *sc_brightness;
	void	*sc_fbaddr;		// kernel virtual address
	bus_addr_t sc_fboffset;		// physical address
	int	sc_width, sc_height, sc_stride, sc_depth;
	size_t	sc_fbsize;
	int	sc_mode;
	uint8_t	sc_cmap_red[256], sc_cmap_green[256], sc_cmap_blue[256];
	bool	sc_want_clear;
	bool	sc_is_bgr;		// blue in the low byte of a pixel
};

// A colour map through the display's ioctls; the colours are user
// addresses of count bytes each.
struct wsdisplay_cmap {
	uint32_t index, count;
	uint32_t red, green, blue;
};
static_assert(sizeof(struct wsdisplay_cmap) == 20, "the colour-map request");

inline constexpr u_long WSDISPLAYIO_GETCMAP = 0x80145742;
inline constexpr u_long WSDISPLAYIO_PUTCMAP = 0x80145743;
inline constexpr u_long WSDISPLAYIO_GET_OLD_FBINFO = 0x8004575d;
inline constexpr int WSDISPLAYIO_PARAM_BACKLIGHT = 1;
inline constexpr int WSDISPLAYIO_PARAM_BRIGHTNESS = 2;

extern struct genfb_controller *genfb_softc;

// Reads the geometry and the callbacks from the device's properties.
void	genfb_init(struct genfb_controller *sc);
int	genfb_attach(struct genfb_controller *sc, const struct genfb_ops *ops);
int	genfb_borrow(bus_addr_t addr, bus_space_handle_t *hdlp);
void	genfb_cnattach(void);
int	genfb_is_console(void);
void	genfb_disable(void);
int	genfb_is_enabled(void);
void	genfb_enable_polling(device_t dev);
void	genfb_disable_polling(device_t dev);
// The display's operations, for the attachment's own to fall back on.
int	genfb_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l);
paddr_t	genfb_mmap(void *v, void *vs, off_t off, int prot);
void	genfb_init_screen(void *cookie, struct vcons_screen *scr, int existing, long *defattr);
int	genfb_putcmap(struct genfb_controller *sc, const struct wsdisplay_cmap *cm);
// Brightness steps of the power-management events.
void	genfb_brightness_up(device_t dev);
void	genfb_brightness_down(device_t dev);
