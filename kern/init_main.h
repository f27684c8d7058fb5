#ifndef _KERN_INIT_MAIN_H_
#define _KERN_INIT_MAIN_H_

// Start-up: kernel_main (sys/systm.h) and what it leaves behind.

extern const char ostype[];
extern const char osrelease[];
extern const char kernel_ident[];	// the configuration's name
extern const char version[];		// one line, with its newline

// Called with each start-up routine's name before it runs (tests).
extern void (*kernel_main_trace)(const char *);

#endif
