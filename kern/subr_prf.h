#ifndef _KERN_SUBR_PRF_H_
#define _KERN_SUBR_PRF_H_

// The kernel's one formatting engine and its output targets.

#include "sys/types.h"

struct tty;
struct kmutex;

enum : int {
	PRF_CONSOLE = 0x01,	// the console (or the terminal that took it over)
	PRF_TTY = 0x02,		// the terminal given as the target argument
	PRF_LOG = 0x04,		// the message buffer
	PRF_BUFONLY = 0x08,	// only the caller's memory buffer; used alone
	PRF_DEBUGGER = 0x10,	// the debugger's output routine
	PRF_NOTTYLOCK = 0x1000,	// the caller already holds the terminal lock
};

int	kprintf(const char *, int, void *, char *, va_list);
int	kprintf_internal(const char *, int, void *, char *, ...);
void	kprintf_init(void);
void	kprintf_lock(void);
void	kprintf_unlock(void);

extern struct kmutex kprintf_mtx;	// spin, IPL_HIGH
extern void (*v_putc)(int);
extern void (*v_flush)(void);
extern int aprint_error_count;
extern long panicstart, panicend;
extern int db_onpanic;
extern int db_tee_msgbuf;

// The levels of the autoconfiguration messages.
enum : int {
	APRINT_NORMAL = 0,
	APRINT_ERROR = 1,
	APRINT_VERBOSE = 2,
	APRINT_NAIVE = 3,
	APRINT_DEBUG = 4,
};
void	aprint_level(int level, const char *prefix, const char *fmt, va_list ap);

// Terminal and debugger output the router calls.
int	tputchar(int, int, struct tty *);
void	db_putchar(int);

// Output to a process's controlling terminal; tprintf's cookie holds the
// session.
struct proc;
struct session;
typedef struct session *tpr_t;
void	uprintf(const char *, ...) __attribute__((format(printf, 1, 2)));
void	uprintf_locked(const char *, ...) __attribute__((format(printf, 1, 2)));
tpr_t	tprintf_open(struct proc *);
void	tprintf_close(tpr_t);
void	tprintf(tpr_t, const char *, ...) __attribute__((format(printf, 2, 3)));

#endif
