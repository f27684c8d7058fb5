// Per-LWP specific data: the LWP domain and the keys subsystems create in it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/specificdata.h"

specificdata_domain_t lwp_specificdata_domain;

void
lwpinit_specificdata(void)
{
	lwp_specificdata_domain = specificdata_domain_create();
	KASSERT(lwp_specificdata_domain != nullptr);
}

int
lwp_specific_key_create(specificdata_key_t *keyp, specificdata_dtor_t dtor)
{
	return specificdata_key_create(lwp_specificdata_domain, keyp, dtor);
}

void
lwp_specific_key_delete(specificdata_key_t key)
{
	specificdata_key_delete(lwp_specificdata_domain, key);
}

void
lwp_initspecific(struct lwp *l)
{
	int error = specificdata_init(lwp_specificdata_domain, &l->l_specdataref);
	KASSERT(error == 0);
	(void)error;
}

void
lwp_finispecific(struct lwp *l)
{
	specificdata_fini(lwp_specificdata_domain, &l->l_specdataref);
}

// The current LWP reads its own values without the lock: nobody else
// changes them.
void *
lwp_getspecific(specificdata_key_t key)
{
	return specificdata_getspecific_unlocked(lwp_specificdata_domain,
	    &curlwp->l_specdataref, key);
}

void
lwp_setspecific(specificdata_key_t key, void *data)
{
	specificdata_setspecific(lwp_specificdata_domain, &curlwp->l_specdataref, key, data);
}

void *
_lwp_getspecific_by_lwp(struct lwp *l, specificdata_key_t key)
{
	return specificdata_getspecific_unlocked(lwp_specificdata_domain, &l->l_specdataref, key);
}
