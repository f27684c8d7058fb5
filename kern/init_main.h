#ifndef _KERN_INIT_MAIN_H_
#define _KERN_INIT_MAIN_H_

#include "sys/types.h"

// Start-up: kernel_main (sys/systm.h) and what it leaves behind.

// The release this kernel is, in osrelease and in version.
#define ZORVEX_RELEASE "6.1.5"

extern const char ostype[];
extern const char osrelease[];
// The board's identity comes from the image's configuration (its
// generated ident.cc), as do machine and machine_arch.
extern const char kernel_ident[];	// the configuration's name
extern const char version[];		// one line, with its newline

extern const char copyright[];		// the notice printed before version

// Called with each start-up routine's name before it runs (tests).
extern void (*kernel_main_trace)(const char *);

struct vm_map;
struct proc;
struct cprng_strong;

extern bool mp_online;
extern int start_init_exec;
extern struct proc *initproc;
extern const char *const initpaths[];
extern int64_t rootfstime;
extern struct cprng_strong *kern_cprng;
extern int desiredvnodes;

struct sys_execve_args;
// The body of process 1: waits for the root, then executes init.
void	start_init(void *);
// Tests put their own exec here; null means sys_execve.
extern int (*start_init_execve)(struct lwp *, const struct sys_execve_args *, register_t *);

// A cache size in bytes: pct percent of physical memory, and with a map
// at most va_pct percent of its address space.
uint32_t calc_cache_size(struct vm_map *map, int pct, int va_pct);
// The root choice after the board's cpu_rootconf; the booted partition's
// place when the boot loader reported it (size 0: not reported).
void	rootconf(void);
extern daddr_t booted_startblk;
extern uint64_t booted_nblks;
// The same rule on a map of the given extent in bytes.
uint32_t calc_cache_size_span(bool have_map, uint32_t span, int pct, int va_pct);

// The boot banner: the notice, the version and the memory lines.
void	banner(void);
// One memory line of the banner: "<what> = <size>".
void	banner_memory(const char *what, uint64_t bytes);
// Free pages for the banner's "avail memory" line (the board's count).
u_int	banner_free_pages(void);

#endif
