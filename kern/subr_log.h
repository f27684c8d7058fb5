#ifndef _KERN_SUBR_LOG_H_
#define _KERN_SUBR_LOG_H_

// The log lock guards the message buffer's indexes and the log device's
// state; it sits below the printf lock (level 5). Not taken while cold.
void	log_lock_enter(void);
void	log_lock_exit(void);

#endif
