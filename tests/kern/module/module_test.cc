// The module system with fixture modules: built-in ones in the link set,
// and "object files" that a fixture linker finds by name, so the checks
// of a load (versions, required lists, names) run as they would on an
// object from the file system.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/module.h"
#include "common/lib/libprop/proplib.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/kern/vfs/testfs.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sysctl.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "uvm/uvm_meter.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/thread/thread_env.h"

namespace {

// What the command routines saw.
char order[256];
// Counts the auto-unload questions put to fx_auto, so a test can tell being asked from being
// unloaded.
int autounload_asked;

// Appends the name and a space for a start and ignores other commands, so order reads as the
// sequence of starts. Tests that compare it empty it first.
void
note(const char *name, int cmd)
{
	if (cmd == MODULE_CMD_INIT) {
		strlcat(order, name, sizeof(order));
		strlcat(order, " ", sizeof(order));
	}
}

// Makes a command routine and a module record from one identifier, which also becomes the module's
// name. The routine notes its starts and answers 0, except that it refuses an auto-unload with
// EBUSY.
#define FIXTURE(id, ver, cls, req)                                                       \
	int id##_modcmd(int cmd, void *)                                                   \
	{                                                                                  \
		note(#id, cmd);                                                            \
		return cmd == MODULE_CMD_AUTOUNLOAD ? EBUSY : 0;                           \
	}                                                                                  \
	const modinfo_t id##_modinfo = {ver, cls, id##_modcmd, #id, req}

// Built in.
FIXTURE(fx_misc, 601000500, MODULE_CLASS_MISC, "fx_misc_dep");
FIXTURE(fx_misc_dep, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_vfs, 601000500, MODULE_CLASS_VFS, nullptr);
// Being in the link set is what makes these built in; the fixtures further down have a record but
// no link and reach the module system by other ways.
MODULE_LINK(fx_misc_modinfo);
MODULE_LINK(fx_misc_dep_modinfo);
MODULE_LINK(fx_vfs_modinfo);

// Written by hand because MODULE below makes the record and its link itself and expects a routine
// called fx_sec_modcmd.
int
fx_sec_modcmd(int cmd, void *)
{
	note("fx_sec", cmd);
	return cmd == MODULE_CMD_AUTOUNLOAD ? EBUSY : 0;
}
MODULE(MODULE_CLASS_SECMODEL, fx_sec, nullptr);

// Objects of the fixture linker.
FIXTURE(fx_v1, 601010000, MODULE_CLASS_MISC, nullptr);
// Seen from 601000500, the version of the other fixtures, fx_v1 is 9500 away and fx_v2 is 19500,
// on either side of the limit of 10000.
FIXTURE(fx_v2, 601020000, MODULE_CLASS_MISC, nullptr);
// fx_a stands before the module's own name, so one requirement is already loaded when the list
// turns out to name the module itself.
FIXTURE(fx_self, 601000500, MODULE_CLASS_MISC, "fx_a,fx_self");
FIXTURE(fx_a, 601000500, MODULE_CLASS_MISC, nullptr);
// Ten names after an empty first item. The required-list test expects nine of them to load and the
// tenth to end the load with EINVAL.
FIXTURE(fx_ten, 601000500, MODULE_CLASS_MISC,
    ",fx_r1,fx_r2,fx_r3,fx_r4,fx_r5,fx_r6,fx_r7,fx_r8,fx_r9,fx_r10");
FIXTURE(fx_r1, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r2, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r3, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r4, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r5, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r6, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r7, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r8, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r9, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_r10, 601000500, MODULE_CLASS_MISC, nullptr);
// 31 characters: too long for a required name, right for a module name.
#define NAME31 "fx_name_of_thirty_one_character"
// sizeof counts the terminator, so 32 means 31 characters.
static_assert(sizeof(NAME31) == 32);
// An object with this name exists and loads when asked for directly, so the refusal here comes
// from the length of the required name and not from a failed search.
FIXTURE(fx_longreq, 601000500, MODULE_CLASS_MISC, NAME31);
int
fx_name31_modcmd(int, void *)
{
	return 0;
}
// Spelled out because FIXTURE takes the name from the identifier, and this one comes from a
// string.
const modinfo_t fx_name31_modinfo = {601000500, MODULE_CLASS_MISC, fx_name31_modcmd, NAME31,
    nullptr};
FIXTURE(fx_user, 601000500, MODULE_CLASS_MISC, "fx_base");
FIXTURE(fx_base, 601000500, MODULE_CLASS_MISC, nullptr);
// These two require each other, which makes a cycle that neither list shows alone.
FIXTURE(fx_ca, 601000500, MODULE_CLASS_MISC, "fx_cb");
FIXTURE(fx_cb, 601000500, MODULE_CLASS_MISC, "fx_ca");
FIXTURE(fx_fs, 601000500, MODULE_CLASS_VFS, nullptr);

int
fx_auto_modcmd(int cmd, void *)
{
	// ENOTTY does not hold the module: the unload thread goes on and removes it, while the EBUSY
	// of the FIXTURE routines is a refusal.
	if (cmd == MODULE_CMD_AUTOUNLOAD) {
		autounload_asked++;
		return ENOTTY;
	}
	return 0;
}
const modinfo_t fx_auto_modinfo = {601000500, MODULE_CLASS_MISC, fx_auto_modcmd, "fx_auto",
    nullptr};

// What fx_plist's command 0 found in its dictionary.
bool plist_seen, plist_answer, plist_caller;

int
fx_plist_modcmd(int cmd, void *arg)
{
	// A start receives the property dictionary as its argument, or null when there is none; the
	// three flags keep what was in it after the call is over.
	if (cmd == MODULE_CMD_INIT) {
		prop_dictionary_t d = (prop_dictionary_t)arg;
		plist_seen = d != nullptr;
		bool b = false;
		// The trailing test of b demands a stored true; a key that is present with the value false
		// does not count.
		plist_answer = d != nullptr && prop_dictionary_get_bool(d, "answer", &b) && b;
		plist_caller = d != nullptr && prop_dictionary_get_bool(d, "caller", &b) && b;
	}
	return 0;
}
const modinfo_t fx_plist_modinfo = {601000500, MODULE_CLASS_MISC, fx_plist_modcmd, "fx_plist",
    nullptr};
// The records of these three are ordinary. What sets them apart is the property file that
// boot_with_files puts in each one's module directory.
FIXTURE(fx_noauto, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_bigplist, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_badplist, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_boot, 601000500, MODULE_CLASS_MISC, nullptr);
// A chain of requirements seven deep.
FIXTURE(fx_d1, 601000500, MODULE_CLASS_MISC, "fx_d2");
FIXTURE(fx_d2, 601000500, MODULE_CLASS_MISC, "fx_d3");
FIXTURE(fx_d3, 601000500, MODULE_CLASS_MISC, "fx_d4");
FIXTURE(fx_d4, 601000500, MODULE_CLASS_MISC, "fx_d5");
FIXTURE(fx_d5, 601000500, MODULE_CLASS_MISC, "fx_d6");
FIXTURE(fx_d6, 601000500, MODULE_CLASS_MISC, "fx_d7");
FIXTURE(fx_d7, 601000500, MODULE_CLASS_MISC, nullptr);

// A module that refuses to stop.
int
fx_stay_modcmd(int cmd, void *)
{
	// The start succeeds, so the module gets loaded, and then the stop is refused with an error
	// that module_unload hands on.
	return cmd == MODULE_CMD_FINI ? EBUSY : 0;
}
const modinfo_t fx_stay_modinfo = {601000500, MODULE_CLASS_MISC, fx_stay_modcmd, "fx_stay",
    nullptr};
// These two are neither linked in nor listed in objects, so module_builtin_add is their way into
// the module system.
FIXTURE(fx_late, 601000500, MODULE_CLASS_MISC, nullptr);
FIXTURE(fx_late2, 601000500, MODULE_CLASS_MISC, nullptr);

// A module whose start fails.
int fail_fini_calls;
int
fx_fail_modcmd(int cmd, void *)
{
	// A module whose start failed must not be told to stop, so the count has to stay 0.
	if (cmd == MODULE_CMD_FINI)
		fail_fini_calls++;
	return cmd == MODULE_CMD_INIT ? EIO : 0;
}
// The requirement is loaded before the failing start, which lets the test see that it stays and
// that its reference is given back.
const modinfo_t fx_fail_modinfo = {601000500, MODULE_CLASS_MISC, fx_fail_modcmd, "fx_fail",
    "fx_a"};

// Stands for a loaded object file. A kobj_t of this linker is the address of one of these, and the
// single pointer serves as a link set with one entry.
struct object {
	const modinfo_t *mi;
};
// The names the fixture linker can find. The built-in fixtures are absent, so a reload of fx_misc
// cannot be met from here and has to come from the built-in records.
const object objects[] = {
    {&fx_v1_modinfo}, {&fx_v2_modinfo}, {&fx_self_modinfo}, {&fx_a_modinfo},
    {&fx_ten_modinfo}, {&fx_r1_modinfo}, {&fx_r2_modinfo}, {&fx_r3_modinfo},
    {&fx_r4_modinfo}, {&fx_r5_modinfo}, {&fx_r6_modinfo}, {&fx_r7_modinfo},
    {&fx_r8_modinfo}, {&fx_r9_modinfo}, {&fx_r10_modinfo}, {&fx_longreq_modinfo},
    {&fx_name31_modinfo}, {&fx_user_modinfo}, {&fx_base_modinfo}, {&fx_ca_modinfo},
    {&fx_cb_modinfo}, {&fx_auto_modinfo}, {&fx_fs_modinfo}, {&fx_plist_modinfo},
    {&fx_noauto_modinfo}, {&fx_bigplist_modinfo}, {&fx_badplist_modinfo},
    {&fx_boot_modinfo}, {&fx_fail_modinfo}, {&fx_d1_modinfo}, {&fx_d2_modinfo},
    {&fx_d3_modinfo}, {&fx_d4_modinfo}, {&fx_d5_modinfo}, {&fx_d6_modinfo}, {&fx_d7_modinfo},
    {&fx_stay_modinfo},
};
// Raised by both load routines and lowered by kobj_unload, so 0 means that every object handed out
// was given back.
int objects_loaded;
// Switches the page counters of uvmexp_export32 between plenty and shortage.
bool memory_is_short;

// Looks at module_list alone, so a built-in module not yet started, or one pushed by the boot
// loader and not yet loaded, counts as not loaded.
bool
loaded(const char *name)
{
	module_t *mod;
	TAILQ_FOREACH(mod, &module_list, mod_chain)
		if (strcmp(mod->mod_info->mi_name, name) == 0)
			return true;
	return false;
}

// Returns the module system's own record, not a copy, or null when no loaded module has the name.
// Callers that use the result directly must know the module is loaded.
module_t *
record_of(const char *name)
{
	module_t *mod;
	TAILQ_FOREACH(mod, &module_list, mod_chain)
		if (strcmp(mod->mod_info->mi_name, name) == 0)
			return mod;
	return nullptr;
}

// Set by boot and by boot_with_files, so a boot after either one does nothing.
bool booted;

// Leaves out module_load_vfs_init on purpose of use: a test that loads objects by path calls it
// itself, and one test checks what happens before that call.
void
boot(void)
{
	if (booted)
		return;
	booted = true;
	vfs_boot(0);
	prop_kern_init();
	kernconfig_lock_init();
	module_init();
}

} // namespace

// The fixture linker: an object is found by the module's name in the
// module directory's path.
int
kobj_load_vfs(kobj_t *objp, const char *path, bool)
{
	// The last path component without its .kmod ending is the module's name: a path ending in
	// fx_a/fx_a.kmod gives fx_a, and a bare fx_a is used as it is.
	const char *base = strrchr(path, '/');
	base = base != nullptr ? base + 1 : path;
	char name[64];
	strlcpy(name, base, sizeof(name));
	char *dot = strstr(name, ".kmod");
	if (dot != nullptr)
		*dot = '\0';
	for (const object &o : objects) {
		// The handle given out is the address of the table entry. Nothing is allocated, and the
		// entry stays valid after kobj_unload.
		if (strcmp(o.mi->mi_name, name) == 0) {
			*objp = (kobj_t)const_cast<object *>(&o);
			objects_loaded++;
			return 0;
		}
	}
	return ENOENT;
}

// Objects the boot loader pushed: found by name as well.
int
kobj_load_mem(kobj_t *objp, const char *name, void *, ssize_t)
{
	// The data pointer and the size play no part here, which is why the tests can pass null and 0
	// to module_prime.
	for (const object &o : objects) {
		if (strcmp(o.mi->mi_name, name) == 0) {
			*objp = (kobj_t)const_cast<object *>(&o);
			objects_loaded++;
			return 0;
		}
	}
	return ENOENT;
}

// Reports the table entry itself as the object's place and size. The listing, the modctl records
// and module_whatis are all checked against these two values.
int
kobj_stat(kobj_t obj, vaddr_t *addr, size_t *size)
{
	*addr = (vaddr_t)obj;
	*size = sizeof(object);
	return 0;
}

// There is nothing to relocate, as the module records are part of the test program.
int
kobj_affix(kobj_t, const char *)
{
	return 0;
}

int
kobj_find_section(kobj_t obj, const char *name, void **addr, size_t *size)
{
	// Just the link set of modules exists in these objects. It is the mi field in place, one
	// pointer long, so the module system sees exactly one record.
	if (strcmp(name, "link_set_modules") != 0)
		return ENOENT;
	*addr = (void *)&((object *)obj)->mi;
	*size = sizeof(void *);
	return 0;
}

void
kobj_setname(kobj_t, const char *)
{
}

void
kobj_unload(kobj_t)
{
	// Undoes the count of the load; the table entry itself needs no release.
	objects_loaded--;
}

// The clock's seconds, set by the tests.
volatile time_t time_second = 1;

// The page counters as the unload thread reads them.
void
uvmexp_export32(struct uvmexp_sysctl32 *u)
{
	memset(u, 0, sizeof(*u));
	// Against a minimum of 100 free pages, 10 is a shortage and 1000 is not. The other counters
	// stay 0.
	u->free = memory_is_short ? 10 : 1000;
	u->freemin = 100;
}

KTEST(module, classes_start_in_the_order_asked_with_requirements_first)
{
	boot();
	order[0] = '\0';
	module_init_class(MODULE_CLASS_SECMODEL);
	module_init_class(MODULE_CLASS_VFS);
	module_init_class(MODULE_CLASS_ANY);
	// The first two calls start one module each. The third takes what is left, where fx_misc needs
	// fx_misc_dep, so the dependency comes before it.
	KT_EXPECT_STREQ(order, "fx_sec fx_vfs fx_misc_dep fx_misc ");
	// Required modules hold a reference; a module that requires others is
	// listed first.
	KT_EXPECT_EQ(record_of("fx_misc_dep")->mod_refcnt, 1);
	KT_EXPECT_EQ(TAILQ_FIRST(&module_list) == record_of("fx_misc"), true);
	// Starting a built-in module takes it off the list of those waiting, so after all classes none
	// remains.
	KT_EXPECT_EQ(module_builtinlist, 0u);
}

namespace {

char listing[2048];
size_t listed;

// A print routine for module_print_list that appends its output to listing, so that the whole
// table can be searched afterwards.
void
to_listing(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int n = vsnprintf(listing + listed, sizeof(listing) - listed, fmt, ap);
	va_end(ap);
	// vsnprintf returns the length it would have needed, so the position is held at the
	// terminator: at 2040, a text of 20 characters moves it to 2047 and not to 2060.
	if (n > 0)
		listed = MIN(listed + (size_t)n, sizeof(listing) - 1);
}

} // namespace

// The module listing names where each module came from: a built-in one
// without an object, one read from the file system with its object's
// place and size.
KTEST(module, the_listing_names_each_modules_source_with_its_object)
{
	boot();
	module_init_class(MODULE_CLASS_ANY);
	module_load_vfs_init();
	KT_ASSERT_EQ(module_load("fx_a", 0, nullptr, 0), 0);
	listed = 0;
	listing[0] = '\0';
	module_print_list(to_listing);
	char want[160];
	snprintf(want, sizeof(want), "%16s %16s %8s %8s\n", "NAME", "TEXT/DATA", "SIZE", "SOURCE");
	// Compared over the heading's length only, as the rows follow in the same buffer.
	KT_EXPECT_EQ(strncmp(listing, want, strlen(want)), 0);
	snprintf(want, sizeof(want), "%16s %16lx %8ld %8s\n", "fx_misc", 0ul, 0l, "builtin");
	KT_EXPECT(strstr(listing, want) != nullptr);
	const module_t *a = record_of("fx_a");
	KT_ASSERT(a != nullptr);
	// The place and size are those kobj_stat gave for the table entry.
	snprintf(want, sizeof(want), "%16s %16lx %8ld %8s\n", "fx_a",
	    (unsigned long)(uintptr_t)a->mod_kobj, (long)sizeof(object), "filesys");
	KT_EXPECT(strstr(listing, want) != nullptr);
	KT_EXPECT_EQ(module_unload("fx_a"), 0);
}

KTEST(module, built_in_modules_need_force_to_come_back_and_models_stay)
{
	boot();
	module_init_class(MODULE_CLASS_ANY);
	module_builtin_require_force();
	// Two different refusals: a security model may not be unloaded at all, while fx_misc_dep is
	// merely in use by fx_misc.
	KT_EXPECT_EQ(module_unload("fx_sec"), EPERM);
	KT_EXPECT_EQ(module_unload("fx_misc_dep"), EBUSY);
	KT_EXPECT_EQ(module_unload("fx_misc"), 0);
	// The unloaded module's record is still known, which is why the answer is EPERM and not an
	// error from the search for an object. The forced load further down starts it from that
	// record.
	KT_EXPECT_EQ(module_load("fx_misc", 0, nullptr, 0), EPERM);
	KT_EXPECT_EQ(loaded("fx_misc"), false);
	// Auto-loading never forces.
	KT_EXPECT_EQ(module_autoload("fx_misc", 0), EPERM);
	KT_EXPECT_EQ(module_load("fx_misc", MODCTL_LOAD_FORCE, nullptr, 0), 0);
	KT_EXPECT_EQ(loaded("fx_misc"), true);
	KT_EXPECT_EQ(module_unload("nonesuch"), ENOENT);
}

KTEST(module, auto_loading_refuses_path_like_names_and_can_be_switched_off)
{
	boot();
	module_load_vfs_init();
	// None of these names is in objects, so EPERM in place of ENOENT shows that the name itself
	// was refused before any search.
	const char *const names[] = {"fx.v1", "fx/v1", "/fx_v1", "fx@v1"};
	for (const char *n : names)
		KT_EXPECT_EQ(module_autoload(n, 0), EPERM);
	KT_EXPECT_EQ(objects_loaded, 0);
	module_autoload_on = false;
	// The same name loads once the switch is back on, so the switch alone accounts for this
	// refusal.
	KT_EXPECT_EQ(module_autoload("fx_v1", 0), EPERM);
	KT_EXPECT_EQ(loaded("fx_v1"), false);
	module_autoload_on = true;
	KT_EXPECT_EQ(module_autoload("fx_v1", 0), 0);
	KT_EXPECT_EQ(loaded("fx_v1"), true);
	// The class asked for must be the module's.
	KT_EXPECT_EQ(module_autoload("fx_fs", MODULE_CLASS_DRIVER), ENOENT);
	// The same object loads when the class matches, so the ENOENT before came from the class and
	// not from a missing file.
	KT_EXPECT_EQ(module_autoload("fx_fs", MODULE_CLASS_VFS), 0);
}

KTEST(module, loads_before_the_root_fail_without_touching_the_file_system)
{
	boot();
	KT_EXPECT_EQ(module_load("fx_v1", 0, nullptr, 0), EOPNOTSUPP);
	KT_EXPECT_EQ(objects_loaded, 0);
	// From here on loads may use the file system; until this call they end with EOPNOTSUPP before
	// the linker is asked.
	module_load_vfs_init();
	KT_EXPECT_EQ(module_load("fx_v1", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(module_load("fx_v1", 0, nullptr, 0), EEXIST);
	KT_EXPECT_EQ(module_load("nonesuch", 0, nullptr, 0), ENOENT);
}

KTEST(module, versions_within_ten_thousand_load_others_only_by_force)
{
	boot();
	module_load_vfs_init();
	KT_EXPECT_EQ(module_load("fx_v1", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(module_load("fx_v2", 0, nullptr, 0), EPROGMISMATCH);
	KT_EXPECT_EQ(loaded("fx_v2"), false);
	KT_EXPECT_EQ(module_load("fx_v2", MODCTL_LOAD_FORCE, nullptr, 0), 0);
	KT_EXPECT_EQ(loaded("fx_v2"), true);
	// The difference counts in both directions and must stay below 10000: 9999 above is accepted,
	// 10000 below is not.
	KT_EXPECT_EQ(module_compatible(601000500 + 9999, 601000500), true);
	KT_EXPECT_EQ(module_compatible(601000500 - 10000, 601000500), false);
}

KTEST(module, required_lists_are_checked_and_a_failed_load_leaves_no_trace)
{
	boot();
	module_load_vfs_init();
	// Each refusal is found at another point: fx_self after fx_a has loaded, fx_ten after nine
	// requirements, fx_longreq at its over-long name, and fx_ca when fx_cb asks for fx_ca again
	// while that is still loading.
	const struct {
		const char *name;
		int error;
	} cases[] = {
	    {"fx_self", EDEADLK},
	    {"fx_ten", EINVAL},
	    {"fx_longreq", EINVAL},
	    {"fx_ca", EDEADLK},
	    {NAME31, 0},
	};
	for (const auto &c : cases) {
		int before = objects_loaded;
		int error = module_load(c.name, 0, nullptr, 0);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(loaded(c.name), c.error == 0);
		// fx_self and fx_ten are left out because the requirements they loaded on the way keep
		// their objects, which raises the count. The other failures must give back everything they
		// took.
		if (c.error != 0 && strcmp(c.name, "fx_self") != 0 && strcmp(c.name, "fx_ten") != 0)
			KT_EXPECT_EQ(objects_loaded, before);
	}
	// Dependencies loaded on the way stay, as auto-loaded modules.
	KT_EXPECT_EQ(loaded("fx_a"), true);
	KT_EXPECT_EQ(loaded("fx_r9"), true);
	KT_EXPECT_EQ(loaded("fx_r10"), false);
	KT_EXPECT_EQ((record_of("fx_r9")->mod_flags & MODFLG_AUTO_LOADED) != 0, true);
	// Unlike fx_a, fx_cb failed itself, since its requirement closed the cycle; it therefore does
	// not stay as an auto-loaded module.
	KT_EXPECT_EQ(loaded("fx_cb"), false);
}

KTEST(module, a_required_module_stays_until_its_user_goes)
{
	boot();
	module_load_vfs_init();
	KT_ASSERT_EQ(module_load("fx_user", 0, nullptr, 0), 0);
	// The reference is held by fx_user, which requires this module, and goes away when fx_user is
	// unloaded.
	KT_EXPECT_EQ(record_of("fx_base")->mod_refcnt, 1);
	KT_EXPECT_EQ(module_unload("fx_base"), EBUSY);
	// A hold counts like a requirement: until module_rele takes it back, the unload is refused.
	KT_EXPECT_EQ(module_hold("fx_user"), 0);
	KT_EXPECT_EQ(module_unload("fx_user"), EBUSY);
	module_rele("fx_user");
	KT_EXPECT_EQ(module_hold("nonesuch"), ENOENT);
	// The user has to go first; its unload drops the reference that kept fx_base.
	KT_EXPECT_EQ(module_unload("fx_user"), 0);
	KT_EXPECT_EQ(module_unload("fx_base"), 0);
	KT_EXPECT_EQ(objects_loaded, 0);
}

KTEST(module, auto_loaded_modules_go_after_ten_seconds_or_at_once_when_memory_is_short)
{
	boot();
	module_load_vfs_init();
	module_start_unload_thread();
	// The deadline is this value plus ten, 1010. The clock moves only when the test sets it, while
	// the sleeps give the unload thread ticks to run in.
	time_second = 1000;
	KT_ASSERT_EQ(module_autoload("fx_auto", 0), 0);
	KT_EXPECT_EQ(record_of("fx_auto")->mod_autotime, 1010);
	thread_sleep(3 * hz);
	KT_EXPECT_EQ(loaded("fx_auto"), true);
	// One second before the deadline the module must still be there; at 1010 exactly it may go.
	time_second = 1009;
	thread_sleep(3 * hz);
	KT_EXPECT_EQ(loaded("fx_auto"), true);
	time_second = 1010;
	thread_sleep(3 * hz);
	KT_EXPECT_EQ(loaded("fx_auto"), false);
	// A single question in all shows that the passes at 1000 and 1009 did not ask the module.
	KT_EXPECT_EQ(autounload_asked, 1);

	// An explicit load stays.
	KT_ASSERT_EQ(module_load("fx_auto", 0, nullptr, 0), 0);
	// Far beyond any ten-second deadline, so staying loaded shows that an explicit load has none.
	time_second = 2000;
	thread_sleep(3 * hz);
	KT_EXPECT_EQ(loaded("fx_auto"), true);
	KT_EXPECT_EQ(module_unload("fx_auto"), 0);

	KT_ASSERT_EQ(module_autoload("fx_auto", 0), 0);
	// The clock stays at 2000, where the module was just auto-loaded, so its age cannot explain
	// the unload that follows.
	memory_is_short = true;
	// Wakes the unload thread now, which is why three ticks are enough here where the passes above
	// were given three seconds.
	module_thread_kick();
	thread_sleep(3);
	KT_EXPECT_EQ(loaded("fx_auto"), false);
	memory_is_short = false;
}

namespace {

// The number of a child node by its name (a query of the parent).
int
child_num(const int *parent, u_int plen, const char *name)
{
	int q[CTL_MAXNAME];
	memcpy(q, parent, plen * sizeof(int));
	// A CTL_QUERY as the last component asks for the parent's children instead of a value, so plen
	// must leave one free place in q.
	q[plen] = CTL_QUERY;
	static struct sysctlnode nodes[64];
	size_t len = sizeof(nodes);
	struct sysctlnode want;
	memset(&want, 0, sizeof(want));
	// The query passes a node as its new value, and that node has to carry the version of the node
	// layout.
	want.sysctl_flags = SYSCTL_VERSION;
	// len goes in as the buffer's size in bytes and comes back as the bytes filled, from which the
	// loop below gets the number of nodes.
	if (old_sysctl(q, plen + 1, nodes, &len, &want, sizeof(want), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

} // namespace

KTEST(module, the_sysctl_nodes_hold_the_settings)
{
	boot();
	// The name is built from the top down: each number found becomes part of the parent for the
	// next query.
	int name[4] = {CTL_KERN, 0, 0, 0};
	name[1] = child_num(name, 1, "module");
	KT_ASSERT(name[1] >= 0);
	name[2] = child_num(name, 2, "autoload");
	KT_ASSERT(name[2] >= 0);
	// Starts as the opposite of the expected setting, so reading true proves that a value was
	// copied out.
	bool v = false;
	size_t len = sizeof(v);
	KT_EXPECT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(v, true);
	bool off = false;
	KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &off, sizeof(off), nullptr), 0);
	KT_EXPECT_EQ(module_autoload_on, false);
	name[2] = child_num(name, 2, "verbose");
	KT_ASSERT(name[2] >= 0);
	// The first read wrote its result length to len, so the buffer size is set again. v still
	// holds true, which makes the false read here a real answer.
	len = sizeof(v);
	KT_EXPECT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(v, false);
	// module_dir builds the same path from its components, so the two have to change together.
	KT_EXPECT_STREQ(module_base, "/stand/brimos/6.1/modules");
}

namespace {

// Handlers of a fixture package; the second sleeps until released.
int calls_a;
// Guards inside and release. Both changes are announced through call_cv, so each waiter checks its
// own flag again after a wakeup.
kmutex_t call_lock;
kcondvar_t call_cv;
bool inside, release;

int
fx_call_a(struct lwp *, const void *, register_t *)
{
	calls_a++;
	return 0;
}

// Reports that it is inside and then sleeps until release is set, which gives a test a system call
// that is in progress for as long as it needs.
int
fx_call_sleeps(struct lwp *, const void *, register_t *)
{
	mutex_enter(&call_lock);
	inside = true;
	cv_broadcast(&call_cv);
	// A wakeup may have been meant for the other flag, so release is tested again each time.
	while (!release)
		cv_wait(&call_cv, &call_lock);
	inside = false;
	mutex_exit(&call_lock);
	return 0;
}

// Reserved slots of the native table, and one whose handler this test
// program lacks (so it counts as free).
constexpr uint16_t SLOT_A = 8, SLOT_B = 19, SLOT_ABSENT = 247;

// A call as the dispatcher makes it: the LWP marked inside the slot.
int
dispatch(uint16_t code)
{
	register_t rv[2] = {0, 0};
	const struct sysent *callp = &sysent[code];
	// This mark is how a call in progress can be seen when its package is to be removed. It covers
	// the whole handler and is cleared once the handler has returned.
	curlwp->l_sysent = callp;
	int error = (*callp->sy_call)(curlwp, nullptr, rv);
	curlwp->l_sysent = nullptr;
	return error;
}

// The thread that sits in the sleeping call. It ends through kthread_exit, which the test waits
// for in kthread_join.
void
caller(void *)
{
	(void)dispatch(SLOT_B);
	kthread_exit(0);
}

} // namespace

KTEST(module, establishing_over_a_taken_slot_installs_nothing)
{
	boot();
	// A package ends at the entry without a handler. The slot number does not end it, as slot 0 is
	// a valid one to take.
	const struct syscall_package one[] = {{SLOT_A, 0, fx_call_a}, {0, 0, nullptr}};
	const struct syscall_package two[] = {
	    {SLOT_B, 0, fx_call_a}, {SLOT_A, 0, fx_call_a}, {0, 0, nullptr}};
	const struct syscall_package absent[] = {{SLOT_ABSENT, 0, fx_call_a}, {0, 0, nullptr}};
	// The configuration lock is held around each change of a system call table.
	kernconfig_lock();
	KT_EXPECT_EQ(syscall_establish(nullptr, one), 0);
	// SLOT_B comes first and is free, SLOT_A is taken. The next check sees that the free slot was
	// left as it was, so a package goes in whole or not at all.
	KT_EXPECT_EQ(syscall_establish(nullptr, two), EBUSY);
	KT_EXPECT_EQ(sysent[SLOT_B].sy_call == sys_nomodule, true);
	KT_EXPECT_EQ(syscall_establish(nullptr, absent), 0);
	// The handler runs through the slot, so the entry was really installed and not just accepted.
	KT_EXPECT_EQ(dispatch(SLOT_ABSENT), 0);
	KT_EXPECT_EQ(calls_a, 1);
	KT_EXPECT_EQ(syscall_disestablish(nullptr, absent), 0);
	KT_EXPECT_EQ(syscall_disestablish(nullptr, one), 0);
	KT_EXPECT_EQ(sysent[SLOT_A].sy_call == sys_nomodule, true);
	// The package refused before fits now that SLOT_A is free again, so the refusal left nothing
	// behind.
	KT_EXPECT_EQ(syscall_establish(nullptr, two), 0);
	KT_EXPECT_EQ(syscall_disestablish(nullptr, two), 0);
	// A slot the table routes to a handler the image has: only that
	// handler may be installed there.
	const struct syscall_package other[] = {{SYS_modctl, 0, fx_call_a}, {0, 0, nullptr}};
	// sys_modctl takes its own argument type, so it is cast to the common handler type by way of a
	// plain function pointer.
	const struct syscall_package own[] = {
	    {SYS_modctl, 0, (sy_call_t *)(void (*)(void))sys_modctl}, {0, 0, nullptr}};
	KT_EXPECT_EQ(syscall_establish(nullptr, other), EBUSY);
	KT_EXPECT_EQ(syscall_establish(nullptr, own), 0);
	// Once installed, the slot is taken even for the same handler.
	KT_EXPECT_EQ(syscall_establish(nullptr, own), EBUSY);
	KT_EXPECT_EQ(syscall_disestablish(nullptr, own), 0);
	kernconfig_unlock();
}

KTEST(module, a_call_in_progress_keeps_its_package)
{
	boot();
	mutex_init(&call_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&call_cv, "fxcall");
	const struct syscall_package pkg[] = {
	    {SLOT_A, 0, fx_call_a}, {SLOT_B, 0, fx_call_sleeps}, {0, 0, nullptr}};
	kernconfig_lock();
	KT_ASSERT_EQ(syscall_establish(nullptr, pkg), 0);
	kernconfig_unlock();
	struct lwp *l;
	// Created as a thread to be joined, since the end of the test depends on knowing that the call
	// is over.
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, caller, nullptr, &l,
	    "fxcaller"), 0);
	mutex_enter(&call_lock);
	// Waits until the thread is really in the handler. Without this the removal below could come
	// before the call and succeed.
	while (!inside)
		cv_wait(&call_cv, &call_lock);
	mutex_exit(&call_lock);

	kernconfig_lock();
	// Only SLOT_B has a call in it, yet the package as a whole stays, including SLOT_A, which is
	// called below.
	KT_EXPECT_EQ(syscall_disestablish(nullptr, pkg), EBUSY);
	kernconfig_unlock();
	// The calls still work.
	KT_EXPECT_EQ(sysent[SLOT_B].sy_call == fx_call_sleeps, true);
	const int before = calls_a;
	KT_EXPECT_EQ(dispatch(SLOT_A), 0);
	KT_EXPECT_EQ(calls_a, before + 1);

	mutex_enter(&call_lock);
	release = true;
	cv_broadcast(&call_cv);
	mutex_exit(&call_lock);
	// The thread clears its mark after the handler returns, so the removal waits for the thread's
	// end and not just for the release.
	KT_EXPECT_EQ(kthread_join(l), 0);
	kernconfig_lock();
	KT_EXPECT_EQ(syscall_disestablish(nullptr, pkg), 0);
	kernconfig_unlock();
	KT_EXPECT_EQ(sysent[SLOT_B].sy_call == sys_nomodule, true);
}

namespace {

// The module directory of the test file system, each component made.
struct tnode *
module_dir(const char *name)
{
	// The same path as module_base with the module's name below it, which is where the module's
	// property file is looked for.
	const char *const comps[] = {"stand", "brimos", "6.1", "modules", name};
	struct tnode *d = vfs_rootnode();
	for (const char *c : comps) {
		struct tnode *next = nullptr;
		for (int i = 0; i < TESTFS_MAXENT; i++)
			if (d->tn_ents[i] != nullptr && strcmp(d->tn_names[i], c) == 0)
				next = d->tn_ents[i];
		d = next != nullptr ? next : testfs_mknode(d, c, VDIR, nullptr);
	}
	return d;
}

// Static and so zeroed: 8191 bytes get filled and the last one remains the terminator.
char big[8192];

// Joins string literals, so body has to be a literal too.
#define PLIST(body) "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" body "</plist>\n"

// Used in place of boot by a test that needs property files. It sets the flag without testing it
// and opens the file system for loads, so it has to be the test's first boot.
void
boot_with_files(void)
{
	booted = true;
	vfs_boot(0);
	prop_kern_init();
	kernconfig_lock_init();
	module_init();
	module_load_vfs_init();
	testfs_mknode(module_dir("fx_plist"), "fx_plist.plist", VREG,
	    PLIST("<dict><key>answer</key><true/></dict>"));
	testfs_mknode(module_dir("fx_noauto"), "fx_noauto.plist", VREG,
	    PLIST("<dict><key>noautoload</key><true/></dict>"));
	testfs_mknode(module_dir("fx_badplist"), "fx_badplist.plist", VREG, PLIST("<array></array>"));
	// Spaces first, then a valid empty dictionary over the start without its terminator. The file
	// is thus 8191 bytes of well-formed text, and what is wrong with it is its size.
	memset(big, ' ', 8191);
	memcpy(big, PLIST("<dict></dict>"), sizeof(PLIST("<dict></dict>")) - 1);
	testfs_mknode(module_dir("fx_bigplist"), "fx_bigplist.plist", VREG, big);
}

} // namespace

KTEST(module, property_files_reach_the_module_and_can_forbid_auto_loading)
{
	boot_with_files();
	KT_EXPECT_EQ(module_autoload("fx_noauto", 0), EPERM);
	KT_EXPECT_EQ(loaded("fx_noauto"), false);
	// The property file is consulted before the object, so a forbidden auto-load does not reach
	// the linker.
	KT_EXPECT_EQ(objects_loaded, 0);
	// The entry forbids auto-loading alone; an explicit load goes through.
	KT_EXPECT_EQ(module_load("fx_noauto", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(module_load("fx_bigplist", 0, nullptr, 0), EFBIG);
	// The file is a well-formed property list, but its outer object is an array where a dictionary
	// is needed.
	KT_EXPECT_EQ(module_load("fx_badplist", 0, nullptr, 0), EINVAL);
	KT_EXPECT_EQ(loaded("fx_badplist"), false);
	// Skipping the file loads it anyway.
	KT_EXPECT_EQ(module_load("fx_badplist", MODCTL_NO_PROP, nullptr, 0), 0);

	// The file's dictionary, with the caller's entries merged in.
	prop_dictionary_t mine = prop_dictionary_internalize(PLIST("<dict><key>caller</key><true/></dict>"));
	KT_ASSERT(mine != nullptr);
	KT_EXPECT_EQ(module_load("fx_plist", 0, mine, 0), 0);
	// One flag proves that there was a dictionary, one the file's entry and one the caller's
	// entry, so both sources reached the module together.
	KT_EXPECT_EQ(plist_seen && plist_answer && plist_caller, true);
	KT_EXPECT_EQ(module_unload("fx_plist"), 0);
	// Without the file, the caller's own.
	KT_EXPECT_EQ(module_load("fx_plist", MODCTL_NO_PROP, mine, 0), 0);
	// The missing answer shows that the file was skipped, and also that the first load did not add
	// the file's entry to the caller's dictionary.
	KT_EXPECT_EQ(plist_seen && !plist_answer && plist_caller, true);
	KT_EXPECT_EQ(module_unload("fx_plist"), 0);
	// The dictionary served two loads and still belongs to the test, which drops its reference
	// here.
	prop_object_release(mine);
}

namespace {

// modctl's arguments in user pages.
constexpr vaddr_t U_ARG = UBASE, U_NAME = UBASE + 0x100, U_PROPS = UBASE + 0x200,
                  U_STAT = UBASE + 0x2000;

// Calls the system call handler directly with an argument that is an address in user memory, cut
// to 32 bits, and returns its error.
long
u_modctl(int cmd, vaddr_t arg)
{
	sys_modctl_args a = {cmd, (uint32_t)arg};
	register_t rv[2] = {};
	return sys_modctl(curlwp, &a, rv);
}

// Lays out a load request in user pages: the name, the list and the structure pointing to both.
// The length is the caller's own, not measured, so that a test can state one that does not fit the
// list.
long
u_load(const char *name, int flags, const char *props, uint32_t propslen)
{
	strlcpy((char *)ukva(U_NAME), name, 0x100);
	if (props != nullptr)
		memcpy(ukva(U_PROPS), props, strlen(props) + 1);
	const modctl_load ml = {(uint32_t)U_NAME, flags, props != nullptr ? (uint32_t)U_PROPS : 0,
	                        propslen};
	memcpy(ukva(U_ARG), &ml, sizeof(ml));
	return u_modctl(MODCTL_LOAD, U_ARG);
}

// Gives null when no record has the name; the first n records must have been filled.
const modstat *
stat_of(const modstat *ms, size_t n, const char *name)
{
	for (size_t i = 0; i < n; i++)
		if (strcmp(ms[i].ms_name, name) == 0)
			return &ms[i];
	return nullptr;
}

} // namespace

KTEST(module, modctl_loads_unloads_and_lists_through_user_memory)
{
	boot();
	module_load_vfs_init();
	// Loading: the property list and its length go together, 4096 at most.
	const char *plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
	    "<dict><key>answer</key><true/></dict>\n</plist>\n";
	const uint32_t pl = (uint32_t)strlen(plist);
	// A list without a length, and below it a length without a list, are both refused.
	KT_EXPECT_EQ(u_load("fx_plist", 0, plist, 0), EINVAL);
	const modctl_load nolist = {(uint32_t)U_NAME, 0, 0, pl};
	strlcpy((char *)ukva(U_NAME), "fx_plist", 0x100);
	memcpy(ukva(U_ARG), &nolist, sizeof(nolist));
	KT_EXPECT_EQ(u_modctl(MODCTL_LOAD, U_ARG), EINVAL);
	// One byte over the limit is refused for the stated length alone, although the text itself is
	// much shorter.
	KT_EXPECT_EQ(u_load("fx_plist", 0, plist, 4097), ENOMEM);
	KT_EXPECT_EQ(u_load("fx_plist", 0, "not a list", 10), EINVAL);
	// All the refusals so far came before the linker was asked for an object.
	KT_EXPECT_EQ(objects_loaded, 0);
	KT_EXPECT(!loaded("fx_plist"));
	plist_seen = plist_answer = false;
	// The largest length allowed. It covers more than the text, which ends at its terminator.
	KT_EXPECT_EQ(u_load("fx_plist", 0, plist, 4096), 0);
	KT_EXPECT(plist_seen);
	KT_EXPECT(plist_answer);
	KT_EXPECT_EQ(u_load("fx_user", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(u_load("nonesuch", 0, nullptr, 0), ENOENT);
	KT_EXPECT_EQ(u_modctl(3, U_ARG), EINVAL);
	KT_EXPECT_EQ(u_modctl(-1, U_ARG), EINVAL);

	// The listing: loaded modules with their counts, then the built-in ones
	// not yet started, without a count.
	const size_t n = module_count + module_builtinlist;
	// The upper bound matches the 16 records of ms, which receives the whole listing further down.
	KT_ASSERT(n >= 3 && n <= 16);
	// With a length of 0 no record is written, and the call serves to learn the size needed.
	iovec32_mod iov = {(uint32_t)U_STAT, 0};
	memcpy(ukva(U_ARG), &iov, sizeof(iov));
	KT_EXPECT_EQ(u_modctl(MODCTL_STAT, U_ARG), 0);
	memcpy(&iov, ukva(U_ARG), sizeof(iov));
	KT_EXPECT_EQ(iov.iov_len, n * sizeof(modstat));
	// Room for one: one record written, the whole length reported.
	memset(ukva(U_STAT), 0xee, 2 * sizeof(modstat));
	// The fill pattern right after the first record must survive, which shows that the second
	// record was not begun.
	iov.iov_len = sizeof(modstat);
	memcpy(ukva(U_ARG), &iov, sizeof(iov));
	KT_EXPECT_EQ(u_modctl(MODCTL_STAT, U_ARG), 0);
	memcpy(&iov, ukva(U_ARG), sizeof(iov));
	KT_EXPECT_EQ(iov.iov_len, n * sizeof(modstat));
	KT_EXPECT_EQ(((const uint8_t *)ukva(U_STAT))[sizeof(modstat)], 0xee);

	static modstat ms[16];
	// The kernel put the full length into iov_len, so the real capacity is set again before the
	// next call.
	iov.iov_len = (uint32_t)sizeof(ms);
	memcpy(ukva(U_ARG), &iov, sizeof(iov));
	KT_EXPECT_EQ(u_modctl(MODCTL_STAT, U_ARG), 0);
	memcpy(ms, ukva(U_STAT), n * sizeof(modstat));
	const modstat *user = stat_of(ms, n, "fx_user"), *base = stat_of(ms, n, "fx_base"),
	              *misc = stat_of(ms, n, "fx_misc");
	KT_ASSERT(user != nullptr && base != nullptr && misc != nullptr);
	KT_EXPECT_STREQ(user->ms_required, "fx_base");
	KT_EXPECT_EQ(user->ms_refcnt, 0u);
	KT_EXPECT_EQ(base->ms_refcnt, 1u);
	KT_EXPECT_EQ(user->ms_source, MODULE_SOURCE_FILESYS);
	KT_EXPECT_EQ(user->ms_class, MODULE_CLASS_MISC);
	KT_EXPECT_EQ(user->ms_addr, (uint64_t)(uintptr_t)record_of("fx_user")->mod_kobj);
	KT_EXPECT_EQ(user->ms_size, (uint32_t)sizeof(object));
	KT_EXPECT_STREQ(misc->ms_required, "fx_misc_dep");
	KT_EXPECT_EQ(misc->ms_source, MODULE_SOURCE_KERNEL);
	// All bits set means that there is no count, which keeps a module not yet started apart from a
	// loaded one with a count of 0.
	KT_EXPECT_EQ(misc->ms_refcnt, 0xFFFFFFFFu);
	KT_EXPECT_EQ(misc->ms_addr, 0u);
	KT_EXPECT_EQ(stat_of(ms, n, "fx_vfs")->ms_class, MODULE_CLASS_VFS);

	// Unloading by name.
	strlcpy((char *)ukva(U_NAME), "fx_base", 0x100);
	// An unload takes the address of the name itself as its argument, without a structure around
	// it.
	KT_EXPECT_EQ(u_modctl(MODCTL_UNLOAD, U_NAME), EBUSY);
	strlcpy((char *)ukva(U_NAME), "fx_user", 0x100);
	KT_EXPECT_EQ(u_modctl(MODCTL_UNLOAD, U_NAME), 0);
	KT_EXPECT(!loaded("fx_user"));
	strlcpy((char *)ukva(U_NAME), "nonesuch", 0x100);
	KT_EXPECT_EQ(u_modctl(MODCTL_UNLOAD, U_NAME), ENOENT);
	// A name longer than a module's is refused.
	memset(ukva(U_NAME), 'x', 64);
	((char *)ukva(U_NAME))[64] = '\0';
	KT_EXPECT_EQ(u_modctl(MODCTL_UNLOAD, U_NAME), ENAMETOOLONG);
}

namespace {

char said[256];

// Keeps the last text printed and does not append. A caller empties said first, so that an empty
// string afterwards means nothing was printed.
void
to_said(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(said, sizeof(said), fmt, ap);
	va_end(ap);
}

} // namespace

KTEST(module, boot_pushed_and_late_built_in_modules_and_a_failed_start)
{
	boot();
	module_init_class(MODULE_CLASS_ANY);
	module_load_vfs_init();
	// Pushed by the boot loader: waits on the boot list, then loads from it
	// without the file system, as a boot module.
	KT_EXPECT_EQ(module_prime("nonesuch", nullptr, 0), ENOENT);
	KT_EXPECT_EQ(objects_loaded, 0);
	KT_ASSERT_EQ(module_prime("fx_boot", nullptr, 0), 0);
	// The object is linked as soon as it is pushed, though the module is not started. The load
	// below takes over this object, so the count stays at 1.
	KT_EXPECT_EQ(objects_loaded, 1);
	KT_EXPECT(!loaded("fx_boot"));
	KT_EXPECT_EQ(module_load("fx_boot", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(objects_loaded, 1);
	KT_ASSERT(loaded("fx_boot"));
	KT_EXPECT_EQ(record_of("fx_boot")->mod_source, MODULE_SOURCE_BOOT);

	// Where an address lies: in a module's object, or nowhere said.
	const module_t *b = record_of("fx_boot");
	said[0] = '\0';
	// The object is as long as one table entry, so 2 is an offset inside it.
	module_whatis((uintptr_t)b->mod_kobj + 2, to_said);
	char want[128];
	snprintf(want, sizeof(want), "%p is %p+%zu, in kernel module `fx_boot'\n",
	    (void *)((uintptr_t)b->mod_kobj + 2), (void *)b->mod_kobj, (size_t)2);
	KT_EXPECT_STREQ(said, want);
	said[0] = '\0';
	// The first address after the object and, below, the last one before it: both belong to
	// neighbours in objects that are not loaded, so nothing is printed.
	module_whatis((uintptr_t)b->mod_kobj + sizeof(object), to_said);
	KT_EXPECT_STREQ(said, "");
	said[0] = '\0';
	module_whatis((uintptr_t)b->mod_kobj - 1, to_said);
	KT_EXPECT_STREQ(said, "");
	KT_EXPECT_EQ(module_unload("fx_boot"), 0);
	KT_EXPECT_EQ(objects_loaded, 0);

	// A start that fails leaves nothing, its requirement loaded on the way
	// aside.
	const u_int count = module_count;
	KT_EXPECT_EQ(module_load("fx_fail", 0, nullptr, 0), EIO);
	KT_EXPECT(!loaded("fx_fail"));
	KT_EXPECT_EQ(fail_fini_calls, 0);
	KT_EXPECT(loaded("fx_a"));
	// The failed module had taken a reference on its requirement and must have given it back.
	KT_EXPECT_EQ(record_of("fx_a")->mod_refcnt, 0);
	KT_EXPECT_EQ(module_count, count + 1);
	// The remaining object is that of fx_a.
	KT_EXPECT_EQ(objects_loaded, 1);

	// Built-in records added late: started at once or kept for later; a name
	// taken refuses the whole list.
	const modinfo_t *const late[] = {&fx_late_modinfo};
	// The free name comes first and the taken one second, so a refusal has to leave out the record
	// that would have been accepted.
	const modinfo_t *const dup[] = {&fx_late2_modinfo, &fx_misc_modinfo};
	order[0] = '\0';
	const u_int builtins = module_builtinlist;
	KT_EXPECT_EQ(module_builtin_add(dup, 2, false), EEXIST);
	KT_EXPECT_EQ(module_builtinlist, builtins);
	KT_EXPECT(!loaded("fx_late2"));
	// With the last argument true the record is started within the call; with false it waits on
	// the built-in list.
	KT_EXPECT_EQ(module_builtin_add(late, 1, true), 0);
	KT_EXPECT_STREQ(order, "fx_late ");
	KT_EXPECT(loaded("fx_late"));
	KT_EXPECT_EQ(record_of("fx_late")->mod_source, MODULE_SOURCE_KERNEL);
	// The name is taken by a loaded module here, where in the list above it was refused along with
	// fx_misc.
	KT_EXPECT_EQ(module_builtin_add(late, 1, false), EEXIST);
	const modinfo_t *const late2[] = {&fx_late2_modinfo};
	KT_EXPECT_EQ(module_builtin_add(late2, 1, false), 0);
	KT_EXPECT_EQ(module_builtinlist, builtins + 1);
	KT_EXPECT(!loaded("fx_late2"));
	// The record was not started, so it comes off the built-in list without a stop.
	KT_EXPECT_EQ(module_builtin_remove(&fx_late2_modinfo, false), 0);
	KT_EXPECT_EQ(module_builtinlist, builtins);
	KT_EXPECT_EQ(module_builtin_remove(&fx_late2_modinfo, false), ENOENT);
	// Removing a started one stops it first, and it is gone from both lists.
	KT_EXPECT_EQ(module_builtin_remove(&fx_late_modinfo, true), 0);
	KT_EXPECT(!loaded("fx_late"));
	KT_EXPECT_EQ(module_builtinlist, builtins);
	KT_EXPECT_EQ(module_builtin_remove(&fx_late_modinfo, true), ENOENT);
}

KTEST(module, requirements_go_six_deep_and_a_refused_stop_keeps_the_module)
{
	boot();
	module_load_vfs_init();
	// Seven deep is one too many: nothing of the chain stays.
	KT_EXPECT_EQ(module_load("fx_d1", 0, nullptr, 0), EMLINK);
	const char *chain[] = {"fx_d1", "fx_d2", "fx_d3", "fx_d4", "fx_d5", "fx_d6", "fx_d7"};
	for (const char *c : chain)
		KT_EXPECT(!loaded(c));
	KT_EXPECT_EQ(objects_loaded, 0);
	// Six deep loads, each one held by the one above.
	KT_ASSERT_EQ(module_load("fx_d2", 0, nullptr, 0), 0);
	// Begins at index 1, fx_d2, the top of this chain, which nothing requires; the five below it
	// have one reference each.
	for (int i = 1; i < 7; i++) {
		KT_EXPECT(loaded(chain[i]));
		KT_EXPECT_EQ(record_of(chain[i])->mod_refcnt, i == 1 ? 0 : 1);
	}
	KT_EXPECT_EQ(objects_loaded, 6);
	// Once the chain is there, the module above it loads too.
	KT_EXPECT_EQ(module_load("fx_d1", 0, nullptr, 0), 0);
	KT_EXPECT_EQ(record_of("fx_d2")->mod_refcnt, 1);

	KT_ASSERT_EQ(module_load("fx_stay", 0, nullptr, 0), 0);
	const u_int count = module_count;
	KT_EXPECT_EQ(module_unload("fx_stay"), EBUSY);
	KT_EXPECT(loaded("fx_stay"));
	KT_EXPECT_EQ(module_count, count);
	// Seven objects of the chain and that of fx_stay, which the refused unload did not release.
	KT_EXPECT_EQ(objects_loaded, 8);
}

// An emulation's own table: every number below the table's size can be
// taken, that size itself cannot.
KTEST(module, an_emulations_table_takes_numbers_below_its_size_only)
{
	boot();
	// One entry more than a table needs, so that the slot just past the valid numbers exists and
	// can be seen to stay untouched.
	static struct sysent table[SYS_NSYSENT + 1];
	// sys_nomodule marks a slot as free to take; a table of zeroes would not offer any.
	for (auto &e : table)
		e.sy_call = sys_nomodule;
	static struct emul em;
	memset(&em, 0, sizeof(em));
	em.e_sysent = table;
	const struct syscall_package last[] = {{SYS_NSYSENT - 1, 0, fx_call_a}, {0, 0, nullptr}};
	const struct syscall_package past[] = {{SYS_NSYSENT, 0, fx_call_a}, {0, 0, nullptr}};
	// The first entry has the same slot number as the end entry and differs by its handler, so it
	// must be installed and not read as the end.
	const struct syscall_package zero[] = {{0, 0, fx_call_a}, {0, 0, nullptr}};
	kernconfig_lock();
	KT_EXPECT_EQ(syscall_establish(&em, past), EBUSY);
	KT_EXPECT(table[SYS_NSYSENT].sy_call == sys_nomodule);
	KT_EXPECT_EQ(syscall_establish(&em, last), 0);
	KT_EXPECT(table[SYS_NSYSENT - 1].sy_call == fx_call_a);
	KT_EXPECT_EQ(syscall_establish(&em, zero), 0);
	KT_EXPECT(table[0].sy_call == fx_call_a);
	// The native table is another one.
	KT_EXPECT(sysent[SYS_NSYSENT - 1].sy_call != fx_call_a);
	KT_EXPECT_EQ(syscall_disestablish(&em, last), 0);
	KT_EXPECT_EQ(syscall_disestablish(&em, zero), 0);
	KT_EXPECT(table[SYS_NSYSENT - 1].sy_call == sys_nomodule);
	kernconfig_unlock();
}
