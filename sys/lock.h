#ifndef _SYS_LOCK_H_
#define _SYS_LOCK_H_

// The big kernel lock, the sleepability check and the lock-debugging
// hooks of kernels built without full lock debugging.

#include "sys/types.h"

typedef struct lockops {
	const char	*lo_name;
	int		 lo_type;	// LOCKOPS_SLEEP or LOCKOPS_SPIN
	void		(*lo_dump)(const volatile void *);
} lockops_t;

enum : int {
	LOCKOPS_SLEEP = 0,
	LOCKOPS_SPIN = 1,
};

extern volatile uint8_t kernel_lock[64];
extern int kernel_lock_dodebug;
extern lockops_t _kernel_lock_ops;
extern volatile u_int ld_panic;

void	kernel_lock_init(void);
void	_kernel_lock(int);
void	_kernel_unlock(int, int *);
bool	_kernel_locked_p(void);
void	_kernel_lock_dump(const volatile void *);
void	assert_sleepable(void);
[[noreturn]] void lockdebug_abort(const volatile void *, lockops_t *, const char *, const char *);
void	lockdebug_lock_print(void *, void (*)(const char *, ...));

inline void KERNEL_LOCK(int n) { _kernel_lock(n); }
inline void KERNEL_UNLOCK_ALL(int *nlocks) { _kernel_unlock(0, nlocks); }
inline void KERNEL_UNLOCK_ONE(void) { _kernel_unlock(-1, nullptr); }

#endif
