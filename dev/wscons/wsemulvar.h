// Terminal emulations: the operations a screen's emulation offers, and
// the registry they are found in by name.
#pragma once

#include "dev/wscons/wsdisplayvar.h"

// Couples a screen to an emulation through a table of functions, found by name in a registry. An
// attach function returns the opaque state that the later calls take back. A picked run-time
// emulation stays counted until wsemul_drop, and wsemul_remove answers EBUSY while it is.
struct wsemul_ops {
	const char *name;
	void	*(*cnattach)(const struct wsscreen_descr *, void *cookie, int ccol, int crow,
		    long defattr);
	void	*(*attach)(int console, const struct wsscreen_descr *, void *cookie, int ccol,
		    int crow, void *scr, long defattr);
	void	(*output)(void *state, const u_char *bytes, u_int count, int kernel);
	int	(*translate)(void *state, int keysym, const char **bytes);
	void	(*detach)(void *state, u_int *crow, u_int *ccol);
	void	(*reset)(void *state, int op);
	void	(*getmsgattrs)(void *state, void *);
	void	(*setmsgattrs)(void *state, const struct wsscreen_descr *, const void *);
};

// Reset operations.
inline constexpr int WSEMUL_RESET = 0;
inline constexpr int WSEMUL_SYNCFONT = 1;
inline constexpr int WSEMUL_CLEARSCREEN = 2;

extern const struct wsemul_ops wsemul_dumb_ops;

// A null name picks the default emulation; an unknown one gives null.
const struct wsemul_ops *wsemul_pick(const char *name);
void	wsemul_drop(const struct wsemul_ops *ops);
int	wsemul_add(const struct wsemul_ops *ops);
int	wsemul_remove(const struct wsemul_ops *ops);
