#ifndef _SYS_MODULE_H_
#define _SYS_MODULE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/link_set.h"
#include "sys/errno.h"

// Module classes.
enum : int {
	MODULE_CLASS_ANY = 0,
	MODULE_CLASS_MISC = 1,
	MODULE_CLASS_VFS = 2,
	MODULE_CLASS_DRIVER = 3,
	MODULE_CLASS_SECMODEL = 5,
};

// Command-routine commands.
enum : int {
	MODULE_CMD_INIT = 0,
	MODULE_CMD_FINI = 1,
	MODULE_CMD_STAT = 2,
	MODULE_CMD_AUTOUNLOAD = 3,
};

// Where a module came from.
enum : int {
	MODULE_SOURCE_KERNEL = 0,
	MODULE_SOURCE_BOOT = 1,
	MODULE_SOURCE_FILESYS = 2,
};

// module_load flags.
enum : int {
	MODCTL_LOAD_FORCE = 1,
	MODCTL_NO_PROP = 2,
};

// The version the kernel and its built-in modules were built for.
enum : int { __zorvex_version = 601000500 };
enum : size_t { MAXMODNAME = 32, MAXMODDEPS = 10 };

typedef int (*modcmd_fn_t)(int, void *);

// A module's interface.
typedef struct modinfo {
	int		mi_version;
	int		mi_class;
	modcmd_fn_t	mi_modcmd;
	const char	*mi_name;
	const char	*mi_required;	// comma-separated, or null
} const modinfo_t;

struct kobj;
typedef struct kobj *kobj_t;
typedef struct _prop_dictionary *prop_dictionary_t;

typedef struct module {
	int		mod_refcnt;
	const modinfo_t	*mod_info;
	kobj_t		mod_kobj;
	TAILQ_ENTRY(module) mod_chain;
	struct module	*mod_required[MAXMODDEPS - 1];
	int		mod_nrequired;
	int		mod_source;
	int64_t		mod_autotime;
	int		mod_flags;
} module_t;

// mod_flags
enum : int {
	MODFLG_MUST_FORCE = 1,
	MODFLG_AUTO_LOADED = 2,
};

TAILQ_HEAD(modlist, module);

extern struct modlist module_list;
extern struct modlist module_builtins;
extern struct modlist module_bootlist;
extern u_int module_count;
extern u_int module_builtinlist;
extern u_int module_gen;
extern bool module_autoload_on;
extern bool module_verbose_on;
extern int module_autotime;
extern char module_base[];
extern const char *module_machine;
extern module_t *module_active;

// A placeholder entry of the link set "modules", skipped.
extern const modinfo_t module_dummy;

// Adds a built-in module's information to the link set "modules".
#define MODULE_LINK(mi) __link_set_add_rodata(modules, mi)
__link_set_decl(modules, const modinfo_t);
// A built-in module of the given class whose command routine is
// name##_modcmd; req is its comma-separated required list, or nullptr.
#define MODULE(cls, name, req)                                               \
	static const modinfo_t name##_modinfo = {__zorvex_version, cls,       \
	    name##_modcmd, #name, req};                                        \
	MODULE_LINK(name##_modinfo)

// The answer of a module that holds nothing to start or stop: linked in
// and attached by configuration, it only agrees to load and unload.
inline int
module_cmd_nothing(int cmd)
{
	return cmd == MODULE_CMD_INIT || cmd == MODULE_CMD_FINI ? 0 : ENOTTY;
}

void	module_init(void);
// Starts the built-in modules of a class (0: all).
void	module_init_class(int);
void	module_start_unload_thread(void);
void	module_builtin_require_force(void);
// Without a module system: starts every built-in module other than the
// security models, where the module system would start its class.
void	module_start_builtin(void);
int	module_load(const char *, int, prop_dictionary_t, int);
// Loads a module by name on demand (0 or an errno); the class, 0 for any.
int	module_autoload(const char *, int);
int	module_unload(const char *);
int	module_hold(const char *);
void	module_rele(const char *);
int	module_builtin_add(const modinfo_t *const *, size_t, bool);
int	module_builtin_remove(const modinfo_t *, bool);
int	module_prime(const char *, void *, size_t);
int	module_find_section(const char *, void **, size_t *);
void	module_thread_kick(void);
bool	module_compatible(int, int);
// The file-system modules' start at the root mount.
void	module_load_vfs_init(void);
void	module_print_list(void (*)(const char *, ...));
void	module_whatis(uintptr_t, void (*)(const char *, ...));
void	module_error(const char *, ...) __attribute__((format(printf, 1, 2)));
void	module_print(const char *, ...) __attribute__((format(printf, 1, 2)));

// The places of the modules built into the kernel (executable formats and
// file-system types), in the order they join the module list.
//
// Each owner names its module beside the code it starts, with one of the
// BUILTIN_ macros: the record joins the link set builtin_modules at its
// place, so a kernel holds exactly the records of the code it has.
enum class builtin_order : int {
	cd9660,
	coda,
	exec_aout,
	exec_elf32,
	exec_script,
	ext2fs,
	fdesc,
	ffs,
	hfs,
	kernfs,
	layerfs,
	lfs,
	mfs,
	msdos,
	nfs,
	ntfs,
	null,
	overlay,
	procfs,
	ptyfs,
	puffs,
	putter,
	smbfs,
	tmpfs,
	udf,
	umap,
	union_,
	count_
};

struct vfsops;
struct execsw;

struct builtin_module {
	enum builtin_order	bm_order;	// its place
	const modinfo_t		*bm_info;
	struct vfsops		*bm_vfsops;	// the type it attaches, or null
	const struct execsw	*bm_execsw;	// the format it adds, or null
};

#define BUILTIN_MODULE(place, cls, name, cmd, req, vfs, esw)                 \
	static const modinfo_t builtin_modinfo_##place = {__zorvex_version, cls, \
	    cmd, name, req};                                                   \
	static const struct builtin_module builtin_module_##place = {          \
	    builtin_order::place, &builtin_modinfo_##place, vfs, esw};         \
	__link_set_add_rodata(builtin_modules, builtin_module_##place)
// A file-system type whose command only attaches and detaches it.
#define BUILTIN_VFS(place, name, ops, req)                                   \
	static int place##_builtin_modcmd(int cmd, void *)                     \
	    { return vfs_modcmd(&ops, cmd); }                                  \
	BUILTIN_MODULE(place, MODULE_CLASS_VFS, name, place##_builtin_modcmd,  \
	    req, &ops, nullptr)
// One with a command of its own (nodes, calls).
#define BUILTIN_VFS_CMD(place, name, ops, req, cmd)                          \
	BUILTIN_MODULE(place, MODULE_CLASS_VFS, name, cmd, req, &ops, nullptr)
// An executable format.
#define BUILTIN_EXEC(place, esw)                                             \
	static int place##_builtin_modcmd(int cmd, void *)                     \
	    { return exec_modcmd(&esw, cmd); }                                 \
	BUILTIN_MODULE(place, MODULE_CLASS_MISC, #place, place##_builtin_modcmd, \
	    nullptr, nullptr, &esw)

__link_set_decl(builtin_modules, const struct builtin_module);

// The entry of the set "modules" where the built-in records join the module
// list (kern_builtin.cc's: a kernel without it lists none of them).
#define MODULE_BUILTIN_PLACE	"(built-in)"

// The set's records by place (an empty place null). The result: the name
// of a record whose place another took, for the caller to report, or null.
inline const char *
builtin_modules_by_place(const struct builtin_module *tab[(int)builtin_order::count_])
{
	const char *taken = nullptr;
	for (int i = 0; i < (int)builtin_order::count_; i++)
		tab[i] = nullptr;
	const struct builtin_module *const *bm;
	__link_set_foreach(bm, builtin_modules) {
		const int i = (int)(*bm)->bm_order;
		if (i >= 0 && i < (int)builtin_order::count_ && tab[i] == nullptr)
			tab[i] = *bm;
		else
			taken = (*bm)->bm_info->mi_name;
	}
	return taken;
}

// The kernel-linker operations (this kernel has no linker).
int	kobj_load_vfs(kobj_t *, const char *, bool);
int	kobj_load_mem(kobj_t *, const char *, void *, ssize_t);
int	kobj_stat(kobj_t, vaddr_t *, size_t *);
int	kobj_affix(kobj_t, const char *);
int	kobj_find_section(kobj_t, const char *, void **, size_t *);
void	kobj_setname(kobj_t, const char *);
void	kobj_unload(kobj_t);

// The modctl records (user-visible).
struct modctl_load {
	uint32_t	ml_filename;
	int32_t		ml_flags;
	uint32_t	ml_props;
	uint32_t	ml_propslen;
};
static_assert(sizeof(struct modctl_load) == 16);

struct iovec32_mod {
	uint32_t	iov_base;
	uint32_t	iov_len;
};
static_assert(sizeof(struct iovec32_mod) == 8);

struct modstat {
	char		ms_name[MAXMODNAME];
	char		ms_required[MAXMODNAME * MAXMODDEPS];
	uint64_t	ms_addr;
	int32_t		ms_source;
	int32_t		ms_class;
	uint32_t	ms_size;
	uint32_t	ms_refcnt;
	uint32_t	ms_reserved[4];
};
static_assert(sizeof(struct modstat) == 392);
static_assert(__builtin_offsetof(struct modstat, ms_addr) == 352);
static_assert(__builtin_offsetof(struct modstat, ms_refcnt) == 372);

enum : int {
	MODCTL_LOAD = 0,
	MODCTL_UNLOAD = 1,
	MODCTL_STAT = 2,
};

// A system-call package: entries ending with a null handler.
struct lwp;
struct emul;
struct syscall_package {
	uint16_t	sp_code;
	uint16_t	sp_flags;
	int		(*sp_call)(struct lwp *, const void *, register_t *);
};
int	syscall_establish(const struct emul *, const struct syscall_package *);
int	syscall_disestablish(const struct emul *, const struct syscall_package *);

#endif
