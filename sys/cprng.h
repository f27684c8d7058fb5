#ifndef _SYS_CPRNG_H_
#define _SYS_CPRNG_H_

// The kernel's strong random generators: AES-128 CTR DRBGs keyed from the
// entropy pool and reseeded through an entropy sink.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rndsink.h"
#include "sys/select.h"
#include "crypto/nist_ctr_drbg/nist_ctr_drbg.h"

enum : int {
	CPRNG_F_INITANY = 0x1,		// seed from whatever the pool gives at creation
	CPRNG_F_REKEYANY = 0x2,		// reseed at once from whatever the pool gives
	CPRNG_F_BLOCKING = 0x4,		// readers may sleep until a reseed
	CPRNG_F_NOTEST = 0x40,		// skip the output test after a weak rekey
};

constexpr size_t CPRNG_MAX_LEN = 524288;
constexpr uint32_t CPRNG_RESEED_LIMIT = 0x7fffffff;	// generation refused at this count
constexpr uint32_t CPRNG_RESEED_HALF = 0x3fffffff;
constexpr int CPRNG_NONBLOCK = 0x4;	// the file's non-blocking flag

struct cprng_strong {
	kmutex_t	mtx;
	kcondvar_t	cv;		// only with CPRNG_F_BLOCKING
	struct selinfo	selq;		// readers waiting for a reseed; notes under mtx
	NIST_CTR_DRBG	drbg;
	int		flags;
	char		name[16];
	int		entropy_serial;	// rnd_filled at the last reseed, -1 before initial entropy
	struct rndsink	reseed;
};
typedef struct cprng_strong cprng_strong_t;

void	cprng_init(void);
cprng_strong_t *cprng_strong_create(const char *name, int ipl, int flags);
size_t	cprng_strong(cprng_strong_t *, void *, size_t, int);
// The kernel's strong generator, made at start-up.
extern cprng_strong_t *kern_cprng;
// One 32-bit value from it (0 before it exists).
uint32_t cprng_strong32(void);
void	cprng_strong_destroy(cprng_strong_t *);
int	cprng_strong_getflags(cprng_strong_t *);
void	cprng_strong_setflags(cprng_strong_t *, int);
// Forces the next generation to wait for (or take) a reseed.
void	cprng_strong_deplete(cprng_strong_t *);

#endif
