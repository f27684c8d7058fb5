// The test display driver the display class's tests attach: text screens
// kept by its painting operations, access operations that record what the
// class asked, a parent that offers the display.
#pragma once

#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "sys/device.h"

inline constexpr int ROWS = 4, COLS = 10;

// One screen of the test display: its text and what the driver was asked.
struct tscreen {
	char	text[ROWS][COLS + 1];
	int	id;
	bool	live;
};

struct tdisplay {
	device_t self, wsdisplay;
	struct tscreen screens[16];
	int	shown;			// id of the screen shown, -1 none
	int	shows, frees, allocs;
	int	show_answer;		// 0, an error, or EAGAIN (callback later)
	void	(*pending_cb)(void *, int, int);
	void	*pending_arg;
	int	last_mode;
	u_long	last_cmd;		// the last request the driver was given
	uint8_t	last_data[16];		// and its first bytes
	int	fonts_loaded;
	char	font_name[16];
	struct wsdisplay_font last_font;	// the last font loaded, its name
	uint8_t	font_data[16];			// and first bytes copied
	// Display parameters 1 to 3 (their min, max, value); others, and one
	// whose min and max are both 0, are unknown.
	struct { int min, max, cur; } params[4];
	int	param_sets;
};
extern struct tdisplay td;

extern const struct wsscreen_descr t_std, t_raw;

// The next display attached offers itself as the console.
extern int tws_console;
// Autoconfiguration, then the display attached with that kbdmux locator.
struct wsdisplay_softc *tws_attach(int kbdmux);
// The terminal test environment first (twsdisplay_boot.cc).
struct wsdisplay_softc *tws_boot(int kbdmux);
