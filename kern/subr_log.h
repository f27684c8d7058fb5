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

#endif
