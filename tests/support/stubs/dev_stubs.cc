// What drivers ask of the kernel around them, for a test that links the
// driver without it: no entropy pool (samples dropped), no event queues
// (EINVAL as for a device without notes), no module loader (nothing
// loads), no select waiters, no vnodes to revoke, no pager daemon.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/rnd.h"
#include "sys/cprng.h"
#include "sys/select.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/module.h"
#include "sys/vnode.h"
#include "uvm/uvm_page.h"
#include "dev/raidframe/rf_dag.h"
#include "dev/wscons/wsdisplayvar.h"

__attribute__((weak)) void
rnd_attach_source(krndsource_t *, const char *, uint32_t, uint32_t)
{
}

__attribute__((weak)) void
rnd_detach_source(krndsource_t *)
{
}

__attribute__((weak)) void
_rnd_add_uint32(krndsource_t *, uint32_t)
{
}

__attribute__((weak)) uint32_t
cprng_strong32(void)
{
	return 0;
}

__attribute__((weak)) int
seltrue_kqfilter(dev_t, struct knote *)
{
	return EINVAL;
}

// Without the select code a device that is always ready says so.
__attribute__((weak)) int
seltrue(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

__attribute__((weak)) void
selrecord(struct lwp *, struct selinfo *)
{
}

__attribute__((weak)) int
module_autoload(const char *, int)
{
	return ENOSYS;
}

// No module system: its generation never moves.
__attribute__((weak)) u_int module_gen;

__attribute__((weak)) void
vdevgone(int, int, int, enum vtype)
{
}

__attribute__((weak)) struct uvm uvm;

__attribute__((weak)) void
rf_real_AddToAllocList(AllocList *, void *, size_t, int)
{
}

// No display class: an emulation's bell rings nowhere.
__attribute__((weak)) void
wsdisplay_emulbell(void *)
{
}

// Nor do an emulation's answers reach a terminal.
__attribute__((weak)) void
wsdisplay_emulinput(void *, const u_char *, u_int)
{
}
