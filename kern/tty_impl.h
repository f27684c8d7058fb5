#ifndef _KERN_TTY_IMPL_H_
#define _KERN_TTY_IMPL_H_

// What the terminal core's files share among themselves.

#include "sys/types.h"
#include "sys/tty.h"
#include "sys/conf.h"

inline constexpr int TTY_MINQSIZE = 0x400;
inline constexpr int TTY_MAXQSIZE = 0x10000;

// ttyflush directions.
inline constexpr int FREAD_Q = 0x1;
inline constexpr int FWRITE_Q = 0x2;

inline constexpr int CEOT = 4;
inline constexpr int CTRL(int c) { return c & 037; }

// Whether c ends a canonical line.
inline bool
TTBREAKC(int c, tcflag_t lflag, const cc_t *cc)
{
	auto eq = [c](cc_t v) { return c == v && v != _POSIX_VDISABLE; };
	return c == '\n' || eq(cc[VEOF]) || eq(cc[VEOL]) ||
	    (eq(cc[VEOL2]) && (lflag & IEXTEN));
}

inline bool
CCEQ_EXT(cc_t v, int c)
{
	return c == v && v != _POSIX_VDISABLE;
}

// Replays the raw queue through the input routine (PENDIN); tty_lock held.
void	ttypend_locked(struct tty *);

// Console redirection to tp (on non-zero) or back (zero).
int	tty_setcons(struct tty *, int, struct lwp *);

// The driver's stop routine, through the device switch.
inline void
tty_stop(struct tty *tp, int rw)
{
	cdev_stop(tp, rw);
}

// Takes the record off the signal queue and clears its sets; tty_lock held.
void	tty_sigqueue_remove(struct tty *);

#endif
