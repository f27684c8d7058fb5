// The terminal ioctls of release 4.3, answered through the native
// termios operations: installed as the terminal layer's hook for the
// commands it does not know.
#ifndef _COMPAT_COMMON_TTY_43_H_
#define _COMPAT_COMMON_TTY_43_H_

#include "sys/types.h"
#include "sys/rwlock.h"

struct sgttyb {
	int8_t sg_ispeed;
	int8_t sg_ospeed;
	int8_t sg_erase;
	int8_t sg_kill;
	int16_t sg_flags;
};
static_assert(sizeof(struct sgttyb) == 6);

struct tchars {
	int8_t t_intrc, t_quitc, t_startc, t_stopc, t_eofc, t_brkc;
};
static_assert(sizeof(struct tchars) == 6);

struct ltchars {
	int8_t t_suspc, t_dsuspc, t_rprntc, t_flushc, t_werasc, t_lnextc;
};
static_assert(sizeof(struct ltchars) == 6);

struct tty;
struct termios;
struct lwp;
int	ttcompat(struct tty *, u_long, void *, int, struct lwp *);
// The old flags word of a terminal's settings (tty_lock held).
int	ttcompatgetflags(struct tty *);
// A termios from an old settings word, and from an old local mode word.
void	ttcompatsetflags(struct tty *, struct termios *, int);
void	ttcompatsetlflags(struct tty *, struct termios *, int);

// The terminal layer's hook (kern/tty_rw.cc).
extern krwlock_t ttcompat_lock;
extern int (*ttcompatvec)(struct tty *, u_long, void *, int, struct lwp *);

#endif
