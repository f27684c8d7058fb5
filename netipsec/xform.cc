// The transform registry, newest registration first.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "netipsec/key.h"
#include "netipsec/xform.h"

namespace {
struct xformsw *xforms;
} // namespace

// Links the caller's own entry, not a copy: it must stay alive while registered, and adding it
// twice would turn the list into a loop.
void
xform_register(struct xformsw *xsp)
{
	xsp->xf_next = xforms;
	xforms = xsp;
}

void
xform_reset(void)
{
	xforms = nullptr;
}

int
xform_init(struct secasvar *sav, int type)
{
	if (sav->tdb_xform != nullptr)
		return 0;
	// Registrations go in at the head, so the newest of a type wins.
	for (struct xformsw *xsp = xforms; xsp != nullptr; xsp = xsp->xf_next)
		if (xsp->xf_type == type)
			return (*xsp->xf_init)(sav, xsp);
	if (ipsec_debug)
		log(LOG_DEBUG, "xform_init: no match for xform type %d\n", type);
	return EINVAL;
}
