// A terminal for tests: the terminal core on the process test environment,
// with an output routine that drains the output queue into a capture
// buffer, kernel-space reads and writes, and recorded signals.
#ifndef _TESTS_KERN_TTY_TTY_ENV_H_
#define _TESTS_KERN_TTY_TTY_ENV_H_

#include "sys/types.h"
#include "sys/tty.h"

struct proc;
struct pgrp;
struct session;

// Start-up as far as terminals.
void	tty_boot(void);

// A line open through the default discipline with the slave defaults of a
// pseudo-terminal (canonical, echo, OPOST|ONLCR), carrier on; its output
// routine drains everything into the capture buffer.
struct tty *tty_test_line(void);

// Output captured so far (NUL-terminated), and forgetting it.
const char *tty_out(void);
void	tty_out_clear(void);

// Feeds a string to the line discipline's receive routine.
void	tty_feed(struct tty *, const char *);

// Kernel-space reads and writes through the line discipline; the result
// is the error, *n the bytes moved.
int	tty_read(struct tty *, char *, int, int flag, int *n);
int	tty_write(struct tty *, const char *, int, int flag, int *n);

// Called at the start of every copy.
extern void (*tty_uiomove_hook)(void);

// Signals the terminal layer delivered: to groups and to processes.
struct tty_sigrec { int sig; struct pgrp *pg; struct proc *p; int checkctty; };
extern struct tty_sigrec tty_sigs[16];
extern int tty_nsigs;
// Signals that sigismasked reports for the caller.
extern int tty_masked_sig;

// The caller becomes a process of its own in session s (a leader when
// leader is set), in group g; the terminal becomes s's controlling
// terminal with foreground group fg.
void	tty_job_setup(struct tty *, bool leader, struct pgrp **g, struct pgrp **fg,
	    struct session **s);

#endif
