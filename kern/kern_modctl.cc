// System calls that modules install at run time, and modctl: loading,
// unloading and listing modules from programs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/device.h"
#include "sys/xcall.h"
#include "sys/module.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

namespace {

struct sysent *
table_of(const struct emul *em)
{
	return em != nullptr ? em->e_sysent : emul_zorvex.e_sysent;
}

// A reserved slot, or a native one still routed to its own handler, which
// the image lacks or which is the one being installed.
bool
slot_free(const struct sysent *table, u_int code, sy_call_t *call)
{
	sy_call_t *current = table[code].sy_call;
	if (current == sys_nomodule)
		return true;
	return table == sysent && sysent_fillable(code, current, call);
}

// Broadcast by syscall_disestablish(): having run on a CPU is its whole effect.
void
xc_nothing(void *, void *)
{
}

} // namespace

// Installs a whole package, ended by a null sp_call, or none of it: the first pass checks every
// slot, so EBUSY leaves the table as it was. The caller holds kernconfig, which keeps other
// installers from changing the slots between the passes.
int
syscall_establish(const struct emul *em, const struct syscall_package *sp)
{
	KASSERT(kernconfig_is_held());
	struct sysent *table = table_of(em);

	for (int i = 0; sp[i].sp_call != nullptr; i++) {
		if (sp[i].sp_code >= SYS_NSYSENT || !slot_free(table, sp[i].sp_code, sp[i].sp_call)) {
#ifdef DIAGNOSTIC
			printf("syscall %d is busy\n", sp[i].sp_code);
#endif
			return EBUSY;
		}
	}
	for (int i = 0; sp[i].sp_call != nullptr; i++)
		table[sp[i].sp_code].sy_call = sp[i].sp_call;
	return 0;
}

// Takes the handlers out and then looks for LWPs still inside them. The slots are closed first, so
// no new call can enter while the LWP list is searched. If an LWP is found in one of the slots,
// the whole package goes back in and EBUSY is returned.
int
syscall_disestablish(const struct emul *em, const struct syscall_package *sp)
{
	KASSERT(kernconfig_is_held());
	struct sysent *table = table_of(em);

	for (int i = 0; sp[i].sp_call != nullptr; i++) {
		KASSERT(table[sp[i].sp_code].sy_call == sp[i].sp_call);
		table[sp[i].sp_code].sy_call = sys_nomodule;
	}

	// Every CPU passes a point after the change, so none can still be
	// about to enter an old handler it fetched before.
	xc_wait(xc_broadcast(0, xc_nothing, nullptr, nullptr));

	for (int i = 0; sp[i].sp_call != nullptr; i++) {
		const struct sysent *slot = &table[sp[i].sp_code];
		bool busy = false;
		mutex_enter(proc_lock);
		struct lwp *l;
		LIST_FOREACH(l, &alllwp, l_list) {
			if (l->l_sysent == slot) {
				busy = true;
				break;
			}
		}
		mutex_exit(proc_lock);
		if (busy) {
			for (int j = 0; sp[j].sp_call != nullptr; j++)
				table[sp[j].sp_code].sy_call = sp[j].sp_call;
			return EBUSY;
		}
	}
	return 0;
}

namespace {

int
modctl_stat(vaddr_t uiov)
{
	struct iovec32_mod iov;
	int error = copyin((const void *)uiov, &iov, sizeof(iov));
	if (error != 0)
		return error;

	kernconfig_lock();
	// The counts must match the two lists walked below; kernconfig is held until the records are
	// filled, so neither can change. The extra element keeps the allocation nonzero when there are
	// no modules.
	size_t n = module_count + module_builtinlist;
	size_t size = (n + 1) * sizeof(struct modstat);
	// Zeroed because fields left without a value, and the bytes after each name, are copied to the
	// program as they are.
	struct modstat *ms = (struct modstat *)kmem_zalloc(size, KM_SLEEP);
	if (ms == nullptr) {
		kernconfig_unlock();
		return ENOMEM;
	}
	struct modstat *m = ms;
	module_t *mod;
	for (int pass = 0; pass < 2; pass++) {
		TAILQ_FOREACH(mod, pass == 0 ? &module_list : &module_builtins, mod_chain) {
			const modinfo_t *mi = mod->mod_info;
			strlcpy(m->ms_name, mi->mi_name, sizeof(m->ms_name));
			if (mi->mi_required != nullptr)
				strlcpy(m->ms_required, mi->mi_required, sizeof(m->ms_required));
			if (mod->mod_kobj != nullptr) {
				vaddr_t addr;
				size_t osize;
				if (kobj_stat(mod->mod_kobj, &addr, &osize) == 0) {
					m->ms_addr = addr;
					m->ms_size = (uint32_t)osize;
				}
			}
			m->ms_source = mod->mod_source;
			m->ms_class = mi->mi_class;
			// A count of all ones tells the program that the entry came from module_builtins and
			// not from the loaded list.
			m->ms_refcnt = pass == 0 ? (uint32_t)mod->mod_refcnt : 0xFFFFFFFFu;
			m++;
		}
	}
	kernconfig_unlock();

	// A short buffer is filled as far as it goes, and iov_len still reports the full size. With
	// three modules and room for one, one record is copied and the length of three is returned, so
	// the program can call again with enough room.
	size_t want = n * sizeof(struct modstat);
	size_t len = want < iov.iov_len ? want : iov.iov_len;
	error = len != 0 ? copyout(ms, (void *)(vaddr_t)iov.iov_base, len) : 0;
	kmem_free(ms, size);
	if (error != 0)
		return error;
	iov.iov_len = (uint32_t)want;
	return copyout(&iov, (void *)uiov, sizeof(iov));
}

int
modctl_do_load(vaddr_t uml)
{
	struct modctl_load ml;
	int error = copyin((const void *)uml, &ml, sizeof(ml));
	if (error != 0)
		return error;
	if ((ml.ml_props != 0) != (ml.ml_propslen != 0))
		return EINVAL;

	char *path = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	error = copyinstr((const void *)(vaddr_t)ml.ml_filename, path, MAXPATHLEN, nullptr);
	if (error != 0) {
		kmem_free(path, MAXPATHLEN);
		return error;
	}

	prop_dictionary_t dict = nullptr;
	char *props = nullptr;
	size_t propsize = 0;
	if (ml.ml_props != 0) {
		if (ml.ml_propslen > 4096) {
			kmem_free(path, MAXPATHLEN);
			return ENOMEM;
		}
		// The length excludes the terminator, so one byte more is allocated; the 4096 limit above
		// keeps the sum from wrapping.
		propsize = ml.ml_propslen + 1;
		props = (char *)kmem_alloc(propsize, KM_SLEEP);
		if (props == nullptr) {
			kmem_free(path, MAXPATHLEN);
			return ENOMEM;
		}
		error = copyinstr((const void *)(vaddr_t)ml.ml_props, props, propsize, nullptr);
		if (error == 0) {
			dict = prop_dictionary_internalize(props);
			if (dict == nullptr)
				error = EINVAL;
		}
		if (error != 0) {
			kmem_free(props, propsize);
			kmem_free(path, MAXPATHLEN);
			return error;
		}
	}

	// module_load() does the authorization and takes kernconfig itself, so the strings are copied
	// in before the lock is held.
	error = module_load(path, ml.ml_flags, dict, MODULE_CLASS_ANY);

	if (dict != nullptr)
		prop_object_release(dict);
	if (props != nullptr)
		kmem_free(props, propsize);
	kmem_free(path, MAXPATHLEN);
	return error;
}

} // namespace

int
sys_modctl(struct lwp *, const struct sys_modctl_args *uap, register_t *)
{
	switch (uap->cmd) {
	case MODCTL_LOAD:
		return modctl_do_load(uap->arg);
	case MODCTL_UNLOAD: {
		char name[MAXMODNAME];
		// A name that does not fit in MAXMODNAME bytes with its terminator fails here, before the
		// module is looked up.
		int error = copyinstr((const void *)(vaddr_t)uap->arg, name, sizeof(name), nullptr);
		if (error != 0)
			return error;
		return module_unload(name);
	}
	case MODCTL_STAT:
		return modctl_stat(uap->arg);
	default:
		return EINVAL;
	}
}

// Its system calls' records.
SYSCALL_RECORD(SYS_modctl, sys_modctl, const struct sys_modctl_args *);
