// The module system: the kernel's modules, their dependencies and
// reference counts, on-demand loading and the delayed unloading of
// modules loaded that way. This kernel has no linker: modules come from
// the image's link set "modules"; loads of objects fail in the linker.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/device.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/initstep.h"
#include "sys/module.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// Moves modules between lists as they are loaded and unloaded, under kernconfig. Builtins wait on
// module_builtins and objects from the boot loader on module_bootlist; once a module's init
// command succeeds, module_enqueue() puts it on module_list. Objects read from files reach it by
// way of a pending list. A load first loads what the module requires, and each requirement gains a
// reference that blocks its unloading. module_do_unload() reverses this, returning builtins to
// module_builtins and freeing the others. Autoloaded objects get a deadline, after which
// module_thread() tries to unload them.
struct modlist module_list = TAILQ_HEAD_INITIALIZER(module_list);
struct modlist module_builtins = TAILQ_HEAD_INITIALIZER(module_builtins);
struct modlist module_bootlist = TAILQ_HEAD_INITIALIZER(module_bootlist);
// module_count and module_builtinlist mirror the lengths of module_list and module_builtins.
// modctl_stat() sizes its buffer from them, so they must agree whenever kernconfig is released.
u_int module_count;
u_int module_builtinlist;
// Raised whenever module_list gains or loses a module, so a remembered value shows whether the set
// has changed.
u_int module_gen = 1;
bool module_autoload_on = true;
bool module_verbose_on;
// Seconds an autoloaded module is left alone before the first attempt to unload it; zero or less
// sets no deadline.
int module_autotime = 10;
char module_base[64];
const char *module_machine;
struct vm_map *module_map;
// The module whose command function is running, or null; set by call_modcmd() and read by
// module_find_section().
module_t *module_active;

const modinfo_t module_dummy = {__zorvex_version, MODULE_CLASS_ANY, nullptr, "", nullptr};
MODULE_LINK(module_dummy);

namespace {

// Levels of nested loading allowed: a chain of six modules loads, and a seventh level fails with
// EMLINK.
enum { MODULE_MAXDEPTH = 6 };
// A property file must be smaller than PLIST_MAX; it is read whole.
enum : size_t { PLIST_MAX = 8191, PLIST_BUF = 8192 };

// Modules in progress, one list for each independent load. pending_at[] maps the current depth,
// counted from 1, to the list in use, so a dependency shares its requirer's list while a load
// begun inside an init command gets its own. Both arrays and depth are protected by kernconfig.
struct modlist pending_lists[MODULE_MAXDEPTH];
struct modlist *pending_at[MODULE_MAXDEPTH + 1];
int depth;

struct sysctllog *module_sysctllog;
kauth_listener_t module_listener;
kmutex_t module_thread_lock;
kcondvar_t module_thread_cv;
// Timeout for the thread's next wait, under module_thread_lock; 0 means wait until kicked.
int module_thread_ticks;
bool module_ready;

int	load_vfs_not_yet(const char *, int, bool, module_t *, prop_dictionary_t *);
int	module_load_vfs(const char *, int, bool, module_t *, prop_dictionary_t *);
bool	module_merge_dicts(prop_dictionary_t, prop_dictionary_t);
int	(*module_load_vfs_vec)(const char *, int, bool, module_t *, prop_dictionary_t *) =
    load_vfs_not_yet;

int
load_vfs_not_yet(const char *, int, bool, module_t *, prop_dictionary_t *)
{
	return EOPNOTSUPP;
}

void
vmessage(const char *prefix, const char *fmt, va_list ap)
{
	char buf[256];

	vsnprintf(buf, sizeof(buf), fmt, ap);
	printf("%s%s\n", prefix, buf);
}

int
authorize(int what, int autoload)
{
	return kauth_authorize_system(kauth_cred_get(), KAUTH_SYSTEM_MODULE, 0,
	    (void *)(intptr_t)what, (void *)(intptr_t)autoload, nullptr);
}

// The argument tested is authorize()'s autoload flag: autoloads are allowed here, while explicit
// loads and unloads are left to other listeners.
int
module_listener_cb(kauth_cred_t, int action, void *, void *, void *, void *arg1, void *)
{
	if (action != KAUTH_SYSTEM_MODULE)
		return KAUTH_RESULT_DEFER;
	return arg1 != nullptr ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
}

const char *
mod_name(const module_t *mod)
{
	return mod->mod_info != nullptr ? mod->mod_info->mi_name : "";
}

module_t *
lookup_on(struct modlist *list, const char *name)
{
	module_t *mod;

	TAILQ_FOREACH(mod, list, mod_chain)
		if (mod->mod_info != nullptr && strcmp(mod->mod_info->mi_name, name) == 0)
			return mod;
	return nullptr;
}

module_t *
module_lookup(const char *name)
{
	return lookup_on(&module_list, name);
}

module_t *
module_newmodule(int source)
{
	module_t *mod = (module_t *)kmem_zalloc(sizeof(*mod), KM_SLEEP);
	if (mod != nullptr)
		mod->mod_source = source;
	return mod;
}

void
module_free(module_t *mod)
{
	kmem_free(mod, sizeof(*mod));
}

// Publishes a module whose init command has succeeded. One with requirements goes to the head and
// so stands before everything it needs; a walk from the front, as in module_thread(), then meets a
// user before the modules it holds. A requirement listed twice is counted twice, and
// module_do_unload() takes the count down the same way.
void
module_enqueue(module_t *mod)
{
	KASSERT(kernconfig_is_held());
	if (mod->mod_nrequired != 0) {
		TAILQ_INSERT_HEAD(&module_list, mod, mod_chain);
		for (int i = 0; i < mod->mod_nrequired; i++)
			mod->mod_required[i]->mod_refcnt++;
	} else
		TAILQ_INSERT_TAIL(&module_list, mod, mod_chain);
	module_count++;
	module_gen++;
}

// The next name of a required list, cut to the buffer: its full length,
// 0 for an empty name or the end.
size_t
next_required(const char **p, char *buf, size_t len)
{
	// For "ab,c" successive calls return 2, 1 and 0, leaving "ab", then "c", then an empty buffer.
	// Returning the uncut length lets the caller notice a name that did not fit.
	const char *s = *p;
	buf[0] = '\0';
	if (s == nullptr || *s == '\0')
		return 0;
	const char *e = strchr(s, ',');
	size_t n = e != nullptr ? (size_t)(e - s) : strlen(s);
	size_t c = n < len - 1 ? n : len - 1;
	memcpy(buf, s, c);
	buf[c] = '\0';
	*p = e != nullptr ? e + 1 : s + n;
	return n;
}

// One leading comma is dropped, because the empty name before it would end the list at once.
const char *
required_start(const modinfo_t *mi)
{
	const char *r = mi->mi_required;
	if (r != nullptr && *r == ',')
		r++;
	return r;
}

// module_active is saved and restored because a command function can itself load a module, which
// runs another command inside this one.
int
call_modcmd(module_t *mod, int cmd, void *arg)
{
	module_t *prev = module_active;
	module_active = mod;
	int error = (*mod->mod_info->mi_modcmd)(cmd, arg);
	module_active = prev;
	return error;
}

// Brings a builtin into use, requirements first, and moves it to module_list; one already there is
// simply returned. It stays on module_builtins until init succeeds, so a failed init leaves it
// there for another attempt. Reference counts are raised only in module_enqueue(), so a failure
// has none to undo.
int
module_do_builtin(const char *name, module_t **modp, prop_dictionary_t props)
{
	KASSERT(kernconfig_is_held());

	module_t *mod = module_lookup(name);
	if (mod != nullptr) {
		if (modp != nullptr)
			*modp = mod;
		return 0;
	}
	mod = lookup_on(&module_builtins, name);
	if (mod == nullptr) {
		module_error("can't find builtin dependency `%s'", name);
		return ENOENT;
	}

	const char *p = required_start(mod->mod_info);
	char buf[MAXMODNAME];
	mod->mod_nrequired = 0;
	while (next_required(&p, buf, sizeof(buf)) != 0) {
		if (mod->mod_nrequired == MAXMODDEPS - 1) {
			module_error("too many required modules");
			return EINVAL;
		}
		module_t *req;
		int error = module_do_builtin(buf, &req, nullptr);
		if (error != 0)
			return error;
		mod->mod_required[mod->mod_nrequired++] = req;
	}

	int error = call_modcmd(mod, MODULE_CMD_INIT, props);
	if (error != 0) {
		module_error("builtin module `%s' failed to init", mod_name(mod));
		mod->mod_nrequired = 0;
		return error;
	}
	TAILQ_REMOVE(&module_builtins, mod, mod_chain);
	module_builtinlist--;
	if (modp != nullptr)
		*modp = mod;
	module_enqueue(mod);
	return 0;
}

int
module_fetch_info(module_t *mod)
{
	void *addr;
	size_t size;
	int error = kobj_find_section(mod->mod_kobj, "link_set_modules", &addr, &size);
	if (error != 0) {
		module_error("`link_set_modules' section not present");
		return error;
	}
	// The section must hold exactly one modinfo pointer, since a module_t describes one module and
	// only the first pointer is read.
	if (size != sizeof(void *)) {
		module_error("`link_set_modules' section wrong size");
		return ENOEXEC;
	}
	mod->mod_info = *(const modinfo_t *const *)addr;
	return 0;
}

// Loads one module in stages: find it among the builtins, the boot list or files, check its
// modinfo, load its requirements by recursion, run init and publish it. isdep marks a requirement,
// for which an already loaded module counts as success. Errors once the module is on the pending
// list go through fail, which takes it off and frees it. Requirements loaded by then stay loaded,
// but the thread can drop those that are not builtin later.
int
module_do_load(const char *name, bool isdep, int flags, prop_dictionary_t props,
    module_t **modp, int modclass, bool autoload)
{
	KASSERT(kernconfig_is_held());

	int error;
	prop_dictionary_t filedict = nullptr;
	const modinfo_t *mi;
	const char *p;
	char buf[MAXMODNAME];
	bool affix_failed = false;
	module_t *mod, *m;

	if (++depth > MODULE_MAXDEPTH) {
		module_error("recursion too deep");
		depth--;
		return EMLINK;
	}
	struct modlist *pending;
	if (isdep && depth > 1)
		pending = pending_at[depth - 1];
	else {
		pending = &pending_lists[depth - 1];
		TAILQ_INIT(pending);
	}
	pending_at[depth] = pending;

	mod = lookup_on(&module_builtins, name);
	if (mod != nullptr) {
		// A builtin unloaded by request carries this flag, so neither an autoload nor a
		// requirement brings it back without force.
		if ((mod->mod_flags & MODFLG_MUST_FORCE) != 0 && (flags & MODCTL_LOAD_FORCE) == 0) {
			if (!autoload)
				module_error("use -f to reinstate builtin module \"%s\"", name);
			error = EPERM;
		} else
			error = module_do_builtin(name, modp, props);
		depth--;
		return error;
	}

	mod = lookup_on(&module_bootlist, name);
	if (mod != nullptr) {
		TAILQ_REMOVE(&module_bootlist, mod, mod_chain);
		TAILQ_INSERT_TAIL(pending, mod, mod_chain);
	} else {
		// Only a requirement is satisfied by a loaded module of that name. Any other load goes on
		// to the object, and the check on mi_name below returns EEXIST.
		if (isdep) {
			m = module_lookup(name);
			if (m != nullptr) {
				if (modp != nullptr)
					*modp = m;
				depth--;
				return 0;
			}
		}
		mod = module_newmodule(MODULE_SOURCE_FILESYS);
		if (mod == nullptr) {
			module_error("out of memory for `%s'", name);
			depth--;
			return ENOMEM;
		}
		error = (*module_load_vfs_vec)(name, flags, autoload, mod, &filedict);
		if (error != 0) {
			module_free(mod);
			depth--;
			return error;
		}
		TAILQ_INSERT_TAIL(pending, mod, mod_chain);
		error = module_fetch_info(mod);
		if (error != 0) {
			module_error("cannot fetch module info for `%s'", name);
			goto fail;
		}
	}

	mi = mod->mod_info;
	if (strlen(mi->mi_name) >= MAXMODNAME) {
		module_error("module name `%s' too long", mi->mi_name);
		error = EINVAL;
		goto fail;
	}
	if (!module_compatible(mi->mi_version, __zorvex_version)) {
		module_error("module built for `%d', system `%d'", mi->mi_version,
		    (int)__zorvex_version);
		if ((flags & MODCTL_LOAD_FORCE) != 0)
			module_error("forced load, system may be unstable");
		else {
			error = EPROGMISMATCH;
			goto fail;
		}
	}
	if (modclass != MODULE_CLASS_ANY && modclass != mi->mi_class) {
		module_print("incompatible module class for `%s' (%d != %d)", name, modclass,
		    mi->mi_class);
		error = ENOENT;
		goto fail;
	}
	if (isdep && strcmp(mi->mi_name, name) != 0) {
		module_error("dependency name mismatch (`%s' != `%s')", name, mi->mi_name);
		error = ENOENT;
		goto fail;
	}
	m = module_lookup(mi->mi_name);
	if (m != nullptr) {
		if (modp != nullptr)
			*modp = m;
		module_print("module `%s' already loaded", mi->mi_name);
		error = EEXIST;
		goto fail;
	}
	// If A requires B and B requires A, the second A joins a list that already holds A and B and
	// matches the first by name, giving EDEADLK. Without this check the recursion would run on to
	// MODULE_MAXDEPTH.
	TAILQ_FOREACH(m, pending, mod_chain) {
		if (m != mod && m->mod_info != nullptr &&
		    strcmp(m->mod_info->mi_name, mi->mi_name) == 0) {
			module_error("circular dependency detected for `%s'", mi->mi_name);
			error = EDEADLK;
			goto fail;
		}
	}

	// A required name may be one character shorter than a module's own.
	p = required_start(mi);
	mod->mod_nrequired = 0;
	for (;;) {
		size_t n = next_required(&p, buf, sizeof(buf));
		if (n >= MAXMODNAME - 1) {
			module_error("required module name `%s' too long", buf);
			error = EINVAL;
			goto fail;
		}
		if (n == 0)
			break;
		if (mod->mod_nrequired == MAXMODDEPS - 1) {
			module_error("too many required modules (%d)", mod->mod_nrequired);
			error = EINVAL;
			goto fail;
		}
		if (strcmp(buf, mi->mi_name) == 0) {
			module_error("self-dependency detected for `%s'", mi->mi_name);
			error = EDEADLK;
			goto fail;
		}
		module_t *req = nullptr;
		// The flags pass down, so force covers requirements too, but the caller's properties do
		// not. autoload is true even under an explicit load, which gives a requirement that is not
		// builtin its own unload deadline.
		error = module_do_load(buf, true, flags, nullptr, &req, MODULE_CLASS_ANY, true);
		if (error != 0)
			goto fail;
		mod->mod_required[mod->mod_nrequired++] = req;
	}

	if (mod->mod_kobj != nullptr) {
		error = kobj_affix(mod->mod_kobj, mi->mi_name);
		if (error != 0) {
			module_error("unable to affix module `%s'", mi->mi_name);
			affix_failed = true;
			goto fail;
		}
	}

	if (filedict != nullptr && props != nullptr) {
		// The caller's entries join the file's.
		if (!module_merge_dicts(filedict, props)) {
			module_error("module properties failed");
			error = EINVAL;
			goto fail;
		}
	}

	error = call_modcmd(mod, MODULE_CMD_INIT, filedict != nullptr ? filedict : props);
	if (filedict != nullptr) {
		prop_object_release(filedict);
		filedict = nullptr;
	}
	if (error != 0) {
		module_error("modcmd function returned error %d for `%s'", error, mi->mi_name);
		goto fail;
	}

	TAILQ_REMOVE(pending, mod, mod_chain);
	module_enqueue(mod);
	if (modp != nullptr)
		*modp = mod;
	// Loaded at second 1000 with module_autotime 10, the module is due at second 1010. The kick is
	// needed because the thread may be waiting without a timeout.
	if (autoload && module_autotime > 0) {
		mod->mod_autotime = (int64_t)time_second + module_autotime;
		mod->mod_flags |= MODFLG_AUTO_LOADED;
		module_thread_kick();
	}
	depth--;
	return 0;

fail:
	if (mod->mod_kobj != nullptr && !affix_failed)
		kobj_unload(mod->mod_kobj);
	if (filedict != nullptr)
		prop_object_release(filedict);
	TAILQ_REMOVE(pending, mod, mod_chain);
	module_free(mod);
	depth--;
	return error;
}

// Runs the fini command and then undoes module_enqueue(); if fini refuses, the module stays loaded
// with its references. load_requires_force matters only for builtins, which return to
// module_builtins and then need force to come back.
int
module_do_unload(const char *name, bool load_requires_force)
{
	KASSERT(kernconfig_is_held());

	module_t *mod = module_lookup(name);
	if (mod == nullptr) {
		module_error("module `%s' not found", name);
		return ENOENT;
	}
	if (mod->mod_refcnt != 0) {
		module_print("module `%s' busy", name);
		return EBUSY;
	}
	if (mod->mod_source == MODULE_SOURCE_KERNEL &&
	    mod->mod_info->mi_class == MODULE_CLASS_SECMODEL)
		return EPERM;

	int error = call_modcmd(mod, MODULE_CMD_FINI, nullptr);
	if (error != 0) {
		module_print("cannot unload module `%s' error=%d", name, error);
		return error;
	}
	module_count--;
	TAILQ_REMOVE(&module_list, mod, mod_chain);
	for (int i = 0; i < mod->mod_nrequired; i++)
		mod->mod_required[i]->mod_refcnt--;
	// Printed before kobj_unload(): when module_thread() is the caller, name points into the
	// modinfo, which module_fetch_info() found in the object itself.
	module_print("unloaded module `%s'", name);
	if (mod->mod_kobj != nullptr)
		kobj_unload(mod->mod_kobj);
	if (mod->mod_source == MODULE_SOURCE_KERNEL) {
		mod->mod_nrequired = 0;
		mod->mod_autotime = 0;
		mod->mod_flags &= ~MODFLG_AUTO_LOADED;
		if (load_requires_force)
			mod->mod_flags |= MODFLG_MUST_FORCE;
		TAILQ_INSERT_TAIL(&module_builtins, mod, mod_chain);
		module_builtinlist++;
	} else
		module_free(mod);
	module_gen++;
	return 0;
}

bool
memory_short(void)
{
	struct uvmexp_sysctl32 u;
	uvmexp_export32(&u);
	return u.free < u.freemin;
}

// Gives each autoloaded module one try when its deadline passes: mod_autotime is zeroed first, so
// a module that refuses is then left alone unless memory runs short. Under a shortage the deadline
// is ignored and the attempt is repeated at each pass. A module still waiting, or a shortage, puts
// the next pass about one second away.
[[noreturn]] void
module_thread(void *)
{
	for (;;) {
		kernconfig_lock();
		module_t *mod, *next;
		for (mod = TAILQ_FIRST(&module_list); mod != nullptr; mod = next) {
			next = TAILQ_NEXT(mod, mod_chain);
			if (mod->mod_source == MODULE_SOURCE_KERNEL ||
			    (mod->mod_flags & MODFLG_AUTO_LOADED) == 0)
				continue;
			if (memory_short()) {
				mutex_enter(&module_thread_lock);
				module_thread_ticks = hz;
				mutex_exit(&module_thread_lock);
			} else if (mod->mod_autotime == 0)
				continue;
			else if ((int64_t)time_second < mod->mod_autotime) {
				mutex_enter(&module_thread_lock);
				module_thread_ticks = hz;
				mutex_exit(&module_thread_lock);
				continue;
			} else
				mod->mod_autotime = 0;
			int error = call_modcmd(mod, MODULE_CMD_AUTOUNLOAD, nullptr);
			// ENOTTY, the usual answer to a command a module does not know, counts as consent; any
			// other error keeps the module loaded.
			if (error == 0 || error == ENOTTY)
				(void)module_do_unload(mod->mod_info->mi_name, false);
		}
		kernconfig_unlock();

		mutex_enter(&module_thread_lock);
		(void)cv_timedwait(&module_thread_cv, &module_thread_lock, module_thread_ticks);
		module_thread_ticks = 0;
		mutex_exit(&module_thread_lock);
	}
}

} // namespace

void
module_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vmessage("WARNING: module error: ", fmt, ap);
	va_end(ap);
}

void
module_print(const char *fmt, ...)
{
	if (!module_verbose_on)
		return;
	va_list ap;
	va_start(ap, fmt);
	vmessage("DEBUG: module: ", fmt, ap);
	va_end(ap);
}

// Versions match when they differ by less than 10000 either way: 9999 apart passes, 10000 does
// not.
bool
module_compatible(int v1, int v2)
{
	int d = v1 - v2;
	return d > -10000 && d < 10000;
}

namespace {

// The formats' and file systems' records, in their places' order.
void
module_add_builtin_records(void)
{
	const struct builtin_module *tab[(int)builtin_order::count_];
	const char *taken = builtin_modules_by_place(tab);
	if (taken != nullptr)
		module_error("builtin %s: its place is taken", taken);
	for (const struct builtin_module *bm : tab) {
		if (bm == nullptr)
			continue;
		int error = module_builtin_add(&bm->bm_info, 1, false);
		if (error != 0)
			module_error("builtin %s failed: %d\n", bm->bm_info->mi_name, error);
	}
}

} // namespace

void
module_init(void)
{
	if (module_map == nullptr)
		module_map = kernel_map;
	cv_init(&module_thread_cv, "mod_unld");
	mutex_init(&module_thread_lock, MUTEX_DEFAULT, IPL_NONE);
	if (module_machine == nullptr)
		module_machine = machine;
	// A release of "10.3.1" gives major 10 and minor 3, so the directory ends in "10.3/modules"; a
	// release without a dot gives minor 0.
	const char *s = osrelease;
	int major = 0;
	while (*s >= '0' && *s <= '9')
		major = major * 10 + (*s++ - '0');
	int minor = 0;
	if (*s == '.')
		for (s++; *s >= '0' && *s <= '9'; s++)
			minor = minor * 10 + (*s - '0');
	snprintf(module_base, sizeof(module_base), "/stand/%s/%d.%d/modules", module_machine,
	    major, minor);

	module_listener = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, module_listener_cb, nullptr);

	const modinfo_t *const *mip;
	__link_set_foreach(mip, modules) {
		if (*mip == nullptr || *mip == &module_dummy)
			continue;
		// This entry stands for the ordered records, which are added at the point where it comes
		// up in the link set.
		if (strcmp((*mip)->mi_name, MODULE_BUILTIN_PLACE) == 0) {
			module_add_builtin_records();
			continue;
		}
		int error = module_builtin_add(mip, 1, false);
		if (error != 0)
			module_error("builtin %s failed: %d\n", (*mip)->mi_name, error);
	}

	const struct sysctlnode *node = nullptr;
	sysctl_createv(&module_sysctllog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "kern", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(&module_sysctllog, 0, &node, &node, 0, CTLTYPE_NODE, "module", nullptr,
	    nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(&module_sysctllog, 0, &node, nullptr, CTLFLAG_READWRITE, CTLTYPE_BOOL,
	    "autoload", nullptr, nullptr, 0, &module_autoload_on, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(&module_sysctllog, 0, &node, nullptr, CTLFLAG_READWRITE, CTLTYPE_BOOL,
	    "verbose", nullptr, nullptr, 0, &module_verbose_on, 0, CTL_CREATE, CTL_EOL);
	// Must not become true before cv_init() and mutex_init() above, since module_thread_kick()
	// uses both from then on.
	module_ready = true;
}
INIT_STEP(module_init);

// Has to run after module_init(), because the thread uses module_thread_lock and module_thread_cv
// on its first pass.
void
module_start_unload_thread(void)
{
	// 127 less two scheduler quanta (schedppq is 1).
	int error = kthread_create((pri_t)(127 - 2 * 1), KTHREAD_MPSAFE, nullptr,
	    module_thread, nullptr, nullptr, "modunload");
	if (error != 0)
		panic("module_init: %d", error);
}
INIT_STEP(module_start_unload_thread);

void
module_builtin_require_force(void)
{
	kernconfig_lock();
	module_t *mod;
	TAILQ_FOREACH(mod, &module_list, mod_chain)
		mod->mod_flags |= MODFLG_MUST_FORCE;
	kernconfig_unlock();
}
INIT_STEP(module_builtin_require_force);

// Each name is checked against both lists before the first insertion, so EEXIST adds nothing. With
// init set the modules are also started, and a failure there panics, because they are already
// listed by then.
int
module_builtin_add(const modinfo_t *const *mip, size_t nmodinfo, bool init)
{
	if (init) {
		int error = authorize(0, 1);
		if (error != 0)
			return error;
	}
	module_t **modp = (module_t **)kmem_zalloc(sizeof(module_t *) * (nmodinfo + 1), KM_SLEEP);
	size_t n = 0;
	for (size_t i = 0; i < nmodinfo; i++) {
		if (mip[i] == &module_dummy)
			continue;
		modp[n] = module_newmodule(MODULE_SOURCE_KERNEL);
		modp[n]->mod_info = mip[i];
		n++;
	}
	int error = 0;
	kernconfig_lock();
	for (size_t i = 0; i < n; i++) {
		const char *name = modp[i]->mod_info->mi_name;
		if (lookup_on(&module_builtins, name) != nullptr || module_lookup(name) != nullptr) {
			error = EEXIST;
			break;
		}
	}
	if (error != 0) {
		for (size_t i = 0; i < n; i++)
			module_free(modp[i]);
		kernconfig_unlock();
		kmem_free(modp, sizeof(module_t *) * (nmodinfo + 1));
		return error;
	}
	for (size_t i = 0; i < n; i++) {
		TAILQ_INSERT_TAIL(&module_builtins, modp[i], mod_chain);
		module_builtinlist++;
	}
	if (init) {
		for (size_t i = 0; i < n; i++) {
			const char *name = modp[i]->mod_info->mi_name;
			error = module_do_builtin(name, nullptr, nullptr);
			if (error != 0)
				panic("builtin module \"%s\" init failed: %d", name, error);
		}
	}
	kernconfig_unlock();
	kmem_free(modp, sizeof(module_t *) * (nmodinfo + 1));
	return 0;
}

// Takes a builtin off the lists for good. With fini it is first unloaded, which puts it back on
// module_builtins where the second half finds it, with kernconfig held throughout. Without fini, a
// builtin still in use gives ENOENT.
int
module_builtin_remove(const modinfo_t *mi, bool fini)
{
	int error = 0;
	if (fini) {
		error = authorize(1, 0);
		if (error != 0)
			return error;
		kernconfig_lock();
		error = module_do_unload(mi->mi_name, true);
	} else
		kernconfig_lock();
	if (error == 0) {
		module_t *mod = lookup_on(&module_builtins, mi->mi_name);
		if (mod == nullptr)
			error = ENOENT;
		else {
			TAILQ_REMOVE(&module_builtins, mod, mod_chain);
			module_builtinlist--;
			module_free(mod);
		}
	}
	kernconfig_unlock();
	return error;
}

// Tries to start the waiting modules of one class, or of all classes for MODULE_CLASS_ANY. Each
// search begins again at the head, as starting one module can also move its requirements off the
// list.
void
module_init_class(int modclass)
{
	struct modlist parked = TAILQ_HEAD_INITIALIZER(parked);
	kernconfig_lock();
	for (;;) {
		module_t *mod;
		TAILQ_FOREACH(mod, &module_builtins, mod_chain)
			if (modclass == MODULE_CLASS_ANY || mod->mod_info->mi_class == modclass)
				break;
		if (mod == nullptr)
			break;
		if ((mod->mod_flags & MODFLG_MUST_FORCE) == 0 &&
		    module_do_builtin(mod->mod_info->mi_name, nullptr, nullptr) == 0)
			continue;
		// Still listed: park it so it is not tried again.
		if (lookup_on(&module_builtins, mod->mod_info->mi_name) == mod) {
			TAILQ_REMOVE(&module_builtins, mod, mod_chain);
			TAILQ_INSERT_TAIL(&parked, mod, mod_chain);
		}
	}
	for (;;) {
		module_t *mod;
		TAILQ_FOREACH(mod, &module_bootlist, mod_chain)
			if (modclass == MODULE_CLASS_ANY || mod->mod_info->mi_class == modclass)
				break;
		if (mod == nullptr)
			break;
		(void)module_do_load(mod->mod_info->mi_name, false, 0, nullptr, nullptr, modclass,
		    false);
		if (lookup_on(&module_bootlist, mod->mod_info->mi_name) == mod) {
			TAILQ_REMOVE(&module_bootlist, mod, mod_chain);
			module_free(mod);
		}
	}
	while (!TAILQ_EMPTY(&parked)) {
		module_t *mod = TAILQ_FIRST(&parked);
		TAILQ_REMOVE(&parked, mod, mod_chain);
		TAILQ_INSERT_TAIL(&module_builtins, mod, mod_chain);
	}
	kernconfig_unlock();
}

// Loads on demand with the autoload flag set, which module_listener_cb() allows and which gives an
// object an unload deadline. Names with a slash, an at sign or a dot are refused with EPERM first,
// so an autoload cannot name a path.
int
module_autoload(const char *name, int modclass)
{
	kernconfig_lock();
	int error;
	if (!module_autoload_on || strchr(name, '/') != nullptr || strchr(name, '@') != nullptr ||
	    strchr(name, '.') != nullptr)
		error = EPERM;
	else {
		error = authorize(0, 1);
		if (error == 0)
			error = module_do_load(name, false, 0, nullptr, nullptr, modclass, true);
	}
	kernconfig_unlock();
	return error;
}

int
module_load(const char *name, int flags, prop_dictionary_t props, int modclass)
{
	int error = authorize(0, 0);
	if (error != 0)
		return error;
	kernconfig_lock();
	error = module_do_load(name, false, flags, props, nullptr, modclass, false);
	kernconfig_unlock();
	return error;
}

int
module_unload(const char *name)
{
	int error = authorize(1, 0);
	if (error != 0)
		return error;
	kernconfig_lock();
	error = module_do_unload(name, true);
	kernconfig_unlock();
	return error;
}

// The extra reference makes module_do_unload() return EBUSY until a matching module_rele().
int
module_hold(const char *name)
{
	kernconfig_lock();
	module_t *mod = module_lookup(name);
	if (mod == nullptr) {
		kernconfig_unlock();
		return ENOENT;
	}
	mod->mod_refcnt++;
	kernconfig_unlock();
	return 0;
}

void
module_rele(const char *name)
{
	kernconfig_lock();
	module_t *mod = module_lookup(name);
	if (mod == nullptr) {
		kernconfig_unlock();
		panic("module_rele: gone");
	}
	mod->mod_refcnt--;
	kernconfig_unlock();
}

// Registers an object that is already in memory. It only joins module_bootlist here; its init
// command runs when module_init_class() or a load by name picks it up.
int
module_prime(const char *name, void *base, size_t size)
{
	module_t *mod = module_newmodule(MODULE_SOURCE_BOOT);
	if (mod == nullptr)
		return ENOMEM;
	int error = kobj_load_mem(&mod->mod_kobj, name, base, (ssize_t)size);
	if (error == 0)
		error = module_fetch_info(mod);
	if (error != 0) {
		if (mod->mod_kobj != nullptr)
			kobj_unload(mod->mod_kobj);
		module_free(mod);
		module_error("unable to load object pushed by boot loader");
		return error;
	}
	kernconfig_lock();
	TAILQ_INSERT_TAIL(&module_bootlist, mod, mod_chain);
	kernconfig_unlock();
	return 0;
}

// Works only from inside a command function, while call_modcmd() has module_active set; a builtin
// has no object and gets ENOENT.
int
module_find_section(const char *name, void **addr, size_t *size)
{
	KASSERT(kernconfig_is_held());
	if (module_active == nullptr || module_active->mod_kobj == nullptr)
		return ENOENT;
	return kobj_find_section(module_active->mod_kobj, name, addr, size);
}

// The timeout is set along with the broadcast, so a kick sent while the thread is walking the
// list, and not waiting, still shortens its next wait.
void
module_thread_kick(void)
{
	if (!module_ready)
		return;
	mutex_enter(&module_thread_lock);
	module_thread_ticks = hz;
	cv_broadcast(&module_thread_cv);
	mutex_exit(&module_thread_lock);
}

void
module_load_vfs_init(void)
{
	module_load_vfs_vec = module_load_vfs;
}

namespace {

// The property file at path, internalised into *dictp: 0, or an error
// (ENOENT when there is none).
int
module_load_plist_file(const char *path, bool nochroot, prop_dictionary_t *dictp)
{
	struct pathbuf *pb = pathbuf_create(path);
	if (pb == nullptr)
		return ENOMEM;
	struct nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | (nochroot ? NOCHROOT : 0), pb);
	int error = vn_open(&nd, FREAD, 0);
	pathbuf_destroy(pb);
	if (error != 0)
		return error;
	struct vnode *vp = nd.ni_vp;
	struct vattr va;
	char *buf = nullptr;
	error = VOP_GETATTR(vp, &va, kauth_cred_get());
	// Checked before the size is cut to int for vn_rdwr(). The largest file accepted is 8190
	// bytes, so the terminator at index 8190 fits in the 8192-byte buffer.
	if (error == 0 && va.va_size >= PLIST_MAX)
		error = EFBIG;
	if (error == 0) {
		buf = (char *)kmem_alloc(PLIST_BUF, KM_SLEEP);
		size_t resid = 0;
		error = vn_rdwr(UIO_READ, vp, buf, (int)va.va_size, 0, UIO_SYSSPACE, IO_NODELOCKED,
		    kauth_cred_get(), &resid, curlwp);
		if (error == 0 && resid != 0)
			error = EFBIG;
	}
	if (error == 0) {
		buf[va.va_size] = '\0';
		*dictp = prop_dictionary_internalize(buf);
		if (*dictp == nullptr)
			error = EINVAL;
	}
	if (buf != nullptr)
		kmem_free(buf, PLIST_BUF);
	VOP_UNLOCK(vp);
	(void)vn_close(vp, FREAD, kauth_cred_get());
	return error;
}

// Reads an object and its property file. A name with a slash is a path used as it stands, and is
// refused for autoloads; "foo" becomes foo/foo.kmod under module_base. When the property file
// stops the load, the object is unloaded here, because module_do_load() then only frees mod.
int
module_load_vfs(const char *name, int flags, bool autoload, module_t *mod,
    prop_dictionary_t *filedictp)
{
	int error;
	bool nochroot = false;
	char *path = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	if (strchr(name, '/') != nullptr) {
		strlcpy(path, name, MAXPATHLEN);
		error = autoload ? ENOENT : kobj_load_vfs(&mod->mod_kobj, path, false);
	} else {
		snprintf(path, MAXPATHLEN, "%s/%s/%s.kmod", module_base, name, name);
		nochroot = true;
		error = kobj_load_vfs(&mod->mod_kobj, path, true);
	}
	if (error != 0) {
		module_print("Cannot %sload kernel object `%s' error=%d", autoload ? "auto" : "",
		    name, error);
		kmem_free(path, MAXPATHLEN);
		return error;
	}

	// The property file beside the object: its ".kmod" made ".plist", or
	// ".plist" added.
	prop_dictionary_t dict = nullptr;
	// An autoload reads the file even with MODCTL_NO_PROP, because noautoload is looked for in it.
	if (filedictp != nullptr && ((flags & MODCTL_NO_PROP) == 0 || autoload)) {
		size_t len = strlen(path);
		const bool kmod = len >= 6 && strcmp(path + len - 5, ".kmod") == 0;
		if (kmod) {
			strlcpy(path + len - 5, ".plist", MAXPATHLEN - (len - 5));
			error = module_load_plist_file(path, nochroot, &dict);
		} else if (len < MAXPATHLEN - 6) {
			strlcat(path, ".plist", MAXPATHLEN);
			error = module_load_plist_file(path, nochroot, &dict);
		} else
			error = ENOENT;
		if (error != 0) {
			module_print("plist load returned error %d for `%s'", error, path);
			if (error != ENOENT) {
				kobj_unload(mod->mod_kobj);
				mod->mod_kobj = nullptr;
				kmem_free(path, MAXPATHLEN);
				return error;
			}
			dict = nullptr;
		}
	}
	kmem_free(path, MAXPATHLEN);

	bool noautoload = false;
	// Requirements are loaded as autoloads too, so noautoload also stops a module from being
	// pulled in by another.
	if (autoload && dict != nullptr && prop_dictionary_get_bool(dict, "noautoload", &noautoload) &&
	    noautoload) {
		module_error("autoloading is disallowed for %s", name);
		prop_object_release(dict);
		kobj_unload(mod->mod_kobj);
		mod->mod_kobj = nullptr;
		return EPERM;
	}
	if (filedictp != nullptr)
		*filedictp = dict;
	else if (dict != nullptr)
		prop_object_release(dict);
	return 0;
}

// Every entry of from copied into to.
bool
module_merge_dicts(prop_dictionary_t to, prop_dictionary_t from)
{
	// An entry present in both takes the value from from, since setting a key replaces its old
	// value. A failure part way leaves to partly changed; module_do_load() then gives up the load
	// and releases it.
	prop_object_iterator_t it = prop_dictionary_iterator(from);
	if (it == nullptr)
		return false;
	bool ok = true;
	prop_object_t key;
	while (ok && (key = prop_object_iterator_next(it)) != nullptr) {
		prop_dictionary_keysym_t ks = (prop_dictionary_keysym_t)key;
		prop_object_t v = prop_dictionary_get_keysym(from, ks);
		ok = v != nullptr && prop_dictionary_set(to, prop_dictionary_keysym_cstring_nocopy(ks), v);
	}
	prop_object_iterator_release(it);
	return ok;
}

} // namespace

void
module_print_list(void (*pr)(const char *, ...))
{
	(*pr)("%16s %16s %8s %8s\n", "NAME", "TEXT/DATA", "SIZE", "SOURCE");
	module_t *mod;
	TAILQ_FOREACH(mod, &module_list, mod_chain) {
		vaddr_t addr = 0;
		size_t size = 0;
		// A builtin has no object and is listed with address and size 0; a module whose object
		// cannot be described is left out.
		if (mod->mod_kobj != nullptr && kobj_stat(mod->mod_kobj, &addr, &size) != 0)
			continue;
		const char *src = mod->mod_source == MODULE_SOURCE_KERNEL ? "builtin"
		    : mod->mod_source == MODULE_SOURCE_BOOT                ? "boot"
		    : mod->mod_source == MODULE_SOURCE_FILESYS             ? "filesys"
									   : "unknown";
		(*pr)("%16s %16lx %8ld %8s\n", mod->mod_info->mi_name, (unsigned long)addr,
		    (long)size, src);
	}
}

void
module_whatis(uintptr_t addr, void (*pr)(const char *, ...))
{
	module_t *mod;
	TAILQ_FOREACH(mod, &module_list, mod_chain) {
		vaddr_t base;
		size_t size;
		if (mod->mod_kobj == nullptr || kobj_stat(mod->mod_kobj, &base, &size) != 0)
			continue;
		// The end is excluded: with base 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is
		// not.
		if (addr >= base && addr < base + size) {
			(*pr)("%p is %p+%zu, in kernel module `%s'\n", (void *)addr, (void *)base,
			    (size_t)(addr - base), mod->mod_info->mi_name);
			return;
		}
	}
}
