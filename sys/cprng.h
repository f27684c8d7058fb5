#ifndef _SYS_CPRNG_H_
#define _SYS_CPRNG_H_

// The kernel's strong random generators.
struct cprng_strong;
struct cprng_strong *cprng_strong_create(const char *name, int ipl, int flags);

#endif
