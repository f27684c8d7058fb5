#ifndef _SYS_EXEC_H_
#define _SYS_EXEC_H_

// Program execution: the exec switch, the exec package a format fills,
// mapping commands, and the argument descriptor programs find.

#include "sys/types.h"
#include "sys/queue.h"

struct lwp;
struct proc;
struct vnode;
struct emul;
struct exec_package;

// The argument descriptor at p_psstrp (the board's 16-byte layout).
struct ps_strings {
	uint32_t ps_argvstr;	// char **: the argument vector
	int32_t ps_nargvstr;
	uint32_t ps_envstr;	// char **: the environment vector
	int32_t ps_nenvstr;
};
static_assert(sizeof(struct ps_strings) == 16);

// What exec needs of a file. Until the file systems join, a table of
// operations stands for them (the tests fill it with a file image).
struct exec_vattr {
	int va_type;		// VREG and the others
	uint32_t va_mode;	// permission and set-id bits
	uid_t va_uid;
	gid_t va_gid;
	uint64_t va_size;
	bool va_noexec;		// on a file system mounted no-exec
	bool va_nosuid;		// on a file system mounted no-set-id
};

enum : uint32_t { S_ISUID = 04000, S_ISGID = 02000, S_IXUSR = 0100 };

// The vnode types exec tells apart, where the vnode layer's own are not
// in view (the loader's tests stand a small vnode of their own in).
#ifndef _SYS_VNODE_H_
enum : int { VNON = 0, VREG = 1, VDIR = 2, VCHR = 4 };
#endif

struct exec_fileops {
	int (*ef_lookup)(struct lwp *, const char *, struct vnode **);
	int (*ef_getattr)(struct vnode *, struct exec_vattr *);
	int (*ef_access_exec)(struct vnode *, struct lwp *);
	int (*ef_read)(struct vnode *, void *, size_t, uint64_t, size_t *);
	void (*ef_ref)(struct vnode *);
	void (*ef_rele)(struct vnode *);
};
extern const struct exec_fileops *exec_fileops;

// A mapping command (seven words).
struct exec_vmcmd {
	int (*ev_proc)(struct lwp *, struct exec_vmcmd *);
	vsize_t ev_len;
	vaddr_t ev_addr;
	struct vnode *ev_vp;	// referenced
	vsize_t ev_offset;
	u_int ev_prot;		// VM_PROT_*
	int ev_flags;		// VMCMD_*
};

enum : int {
	VMCMD_RELATIVE = 0x1,
	VMCMD_BASE = 0x2,
	VMCMD_FIXED = 0x4,
	VMCMD_STACK = 0x8,
};

struct exec_vmcmd_set {
	u_int evs_cnt;	// allocated
	u_int evs_used;
	struct exec_vmcmd *evs_cmds;
};

// The exec switch entry.
struct execsw {
	u_int es_hdrsz;
	int (*es_makecmds)(struct lwp *, struct exec_package *);
	int (*es_probe)(struct lwp *, struct exec_package *, void *, char *, vaddr_t *);
	const struct emul *es_emul;
	int es_prio;		// EXECSW_PRIO_*
	int es_arglen;		// words reserved for the format's extra data
	int (*es_copyargs)(struct lwp *, struct exec_package *, struct ps_strings *, char **,
	                   void *);
	void (*es_setregs)(struct lwp *, struct exec_package *, vaddr_t);
	int (*es_coredump)(struct lwp *, void *);
	int (*es_setup_stack)(struct lwp *, struct exec_package *);
};

enum : int { EXECSW_PRIO_ANY = 0, EXECSW_PRIO_FIRST = 1, EXECSW_PRIO_LAST = 2 };

// An argument string a format puts before the user's (scripts).
struct exec_fakearg {
	char *fa_arg;
	size_t fa_len;
};

struct exec_package {
	const char *ep_name;		// the path as given
	char *ep_resolvedname;		// the path as looked up (MAXINTERP bytes), or null
	void *ep_hdr;
	u_int ep_hdrlen;
	u_int ep_hdrvalid;
	struct exec_vmcmd_set ep_vmcmds;
	struct vnode *ep_vp;
	struct exec_vattr *ep_vap;
	vaddr_t ep_taddr;
	vsize_t ep_tsize;
	vaddr_t ep_daddr;
	vsize_t ep_dsize;
	vaddr_t ep_maxsaddr;		// the lowest the stack may grow to
	vaddr_t ep_minsaddr;		// the stack's top
	vsize_t ep_ssize;
	vaddr_t ep_entry;
	vaddr_t ep_vm_minaddr;
	vaddr_t ep_vm_maxaddr;
	u_int ep_flags;			// EXEC_*
	size_t ep_fa_len;
	struct exec_fakearg *ep_fa;
	int ep_fd;
	void *ep_emul_arg;
	const struct execsw *ep_esch;
	struct vnode *ep_emul_root;
	struct vnode *ep_interp;
	uint32_t ep_pax_flags;
	char *ep_path;			// the absolute path, or null
	void (*ep_emul_arg_free)(void *);
};

enum : u_int {
	EXEC_INDIR = 0x01,
	EXEC_HASFD = 0x02,
	EXEC_HASARGL = 0x04,
	EXEC_SKIPARG = 0x08,
	EXEC_DESTR = 0x10,
	EXEC_32 = 0x20,
	EXEC_FORCEAUX = 0x40,
};

enum : size_t {
	ARG_MAX = 262144,
	EXEC_DEFAULT_VM_MINADDR = 0x1000,
	EXEC_SCRIPT_HDRSZ = 1028,
	MAXINTERP = 1024,
	USRSTACK = 0xC0000000,
	MAXSSIZ = 0x800000,
	MAXTSIZ = 0x1000000,
};

// The exec switch.
extern const struct execsw **execsw;
extern int nexecs;
extern int exec_maxhdrsz;
void exec_init(int);
int exec_add(const struct execsw *, int);
void exec_vfs_init(void);
int fd_checkstd(void);
void fd_ktrexecfd(void);
int exec_remove(const struct execsw *, int);
// A built-in format's module command: adds it, removes it.
int exec_modcmd(const struct execsw *, int);
// Argument buffers in use (at most maxexec at once).
extern int maxexec;
int exec_pool_inuse(void);
// What the port's register set-up reads of a package and a process.
vaddr_t exec_entry_point(const struct exec_package *);
vaddr_t proc_psstrp(const struct proc *);

int check_exec(struct lwp *, struct exec_package *, const char *);
int copyargs(struct lwp *, struct exec_package *, struct ps_strings *, char **, void *);
int exec_copyin_args(struct lwp *, struct exec_package *, const char *const *,
                     const char *const *, int (*)(const void *, size_t, void *), char *,
                     size_t *, int *, int *);
int execve_fetch_element(const void *, size_t, void *);
void exec_free_emul_arg(struct exec_package *);

// Mapping commands and the support routines formats share.
void new_vmcmd(struct exec_vmcmd_set *, int (*)(struct lwp *, struct exec_vmcmd *), vsize_t,
               vaddr_t, struct vnode *, u_long, u_int, int);
void vmcmdset_extend(struct exec_vmcmd_set *);
void kill_vmcmds(struct exec_vmcmd_set *);
int vmcmd_map_pagedvn(struct lwp *, struct exec_vmcmd *);
int vmcmd_map_readvn(struct lwp *, struct exec_vmcmd *);
int vmcmd_readvn(struct lwp *, struct exec_vmcmd *);
int vmcmd_map_zero(struct lwp *, struct exec_vmcmd *);
int exec_read_from(struct lwp *, struct vnode *, u_long, void *, size_t);
int exec_setup_stack(struct lwp *, struct exec_package *);

int exec_script_makecmds(struct lwp *, struct exec_package *);
extern const struct execsw exec_script_execsw;

#endif
