#ifndef _KERN_SUBR_LOG_H_
#define _KERN_SUBR_LOG_H_

#include "sys/mutex.h"

// Guards the message buffer's indexes and the log device's state; a spin
// mutex at IPL_VM, taken inside the printf lock. loginit creates it.
extern kmutex_t log_lock;

// The message-buffer writer's side of it: not taken while cold (nor before
// loginit, in images that leave the log device out).
void	log_lock_enter(void);
void	log_lock_exit(void);

// The log device.
struct uio;
struct lwp;
struct knote;
inline constexpr int LOG_IO_NDELAY = 0x100;	// the non-blocking I/O flag
int	logopen(dev_t, int, int, struct lwp *);
int	logclose(dev_t, int, int, struct lwp *);
int	logread(dev_t, struct uio *, int);
int	logpoll(dev_t, int, struct lwp *);
int	logkqfilter(dev_t, struct knote *);
int	logioctl(dev_t, u_long, void *, int, struct lwp *);
extern const struct cdevsw log_cdevsw;

#endif
