#ifndef _SYS_SPECIFICDATA_H_
#define _SYS_SPECIFICDATA_H_

// Specific-data domains: subsystems attach private values, one per key,
// to the objects of one kind without the object's record knowing them.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"

typedef unsigned int specificdata_key_t;
typedef void (*specificdata_dtor_t)(void *);
typedef struct specificdata_domain *specificdata_domain_t;
struct specificdata_container;

// Embedded in each object of a domain.
struct specificdata_reference {
	struct specificdata_container *specdataref_container;
	kmutex_t specdataref_lock;
};
typedef struct specificdata_reference specificdata_reference;

specificdata_domain_t specificdata_domain_create(void);
void	specificdata_domain_delete(specificdata_domain_t);
int	specificdata_key_create(specificdata_domain_t, specificdata_key_t *,
	    specificdata_dtor_t);
void	specificdata_key_delete(specificdata_domain_t, specificdata_key_t);
int	specificdata_init(specificdata_domain_t, specificdata_reference *);
void	specificdata_fini(specificdata_domain_t, specificdata_reference *);
void	*specificdata_getspecific(specificdata_domain_t, specificdata_reference *,
	    specificdata_key_t);
void	*specificdata_getspecific_unlocked(specificdata_domain_t,
	    specificdata_reference *, specificdata_key_t);
void	specificdata_setspecific(specificdata_domain_t, specificdata_reference *,
	    specificdata_key_t, void *);

#endif
