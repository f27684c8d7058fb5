#ifndef _SYS_CALLOUT_H_
#define _SYS_CALLOUT_H_

// Callouts: a function run once, a number of clock ticks from now. The
// caller owns the storage.

#include "sys/types.h"

struct kmutex;
struct cpu_info;

typedef struct callout {
	void	*_c_store[10];
} callout_t;

enum : u_int {
	CALLOUT_ON_CPU0 = 0x0001,	// tied to the boot CPU's wheel
	CALLOUT_PENDING = 0x0002,	// armed
	CALLOUT_FIRED = 0x0004,		// started since last armed
	CALLOUT_IN_HANDLER = 0x0008,	// started and not yet acknowledged
	CALLOUT_FLAGMASK = 0xff00,
	CALLOUT_MPSAFE = 0x0100,
	CALLOUT_NO_BIGLOCK = 0x0100,
};
constexpr u_int CALLOUT_MAGIC = 0x11DEEBA1;

void	callout_startup(void);
void	callout_init_cpu(struct cpu_info *);
void	callout_hardclock(void);
void	callout_softclock(void *);
// The pending callouts through the given printer (the debugger's pages).
void	db_show_callout(void (*pr)(const char *, ...));

void	callout_init(callout_t *, u_int);
void	callout_destroy(callout_t *);
void	callout_setfunc(callout_t *, void (*)(void *), void *);
void	callout_reset(callout_t *, int, void (*)(void *), void *);
void	callout_schedule(callout_t *, int);
bool	callout_stop(callout_t *);
bool	callout_halt(callout_t *, struct kmutex *);
bool	callout_pending(callout_t *);
bool	callout_expired(callout_t *);
bool	callout_active(callout_t *);
bool	callout_invoking(callout_t *);
void	callout_ack(callout_t *);

#endif
