// Property-list copy-out maps its text into the calling process: an
// anonymous mapping of the current process, unmapped again when the copy
// fails. Installed only in images that have property lists.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "common/lib/libprop/proplib.h"
#include "uvm/uvm_extern.h"


static int
uvm_prop_map(vsize_t size, vaddr_t *uva)
{
	return uvm_mmap_anon(curproc, uva, size);
}

static void
uvm_prop_unmap(vaddr_t uva, vsize_t size)
{
	(void)uvm_unmap_user(curproc, uva, size);
}

void
uvm_prop_init(void)
{
	prop_copyout_vmops.pcv_map = uvm_prop_map;
	prop_copyout_vmops.pcv_unmap = uvm_prop_unmap;
}
