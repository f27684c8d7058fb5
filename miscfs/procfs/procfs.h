// procfs: every process as a directory of files that describe and
// control it, and (in Linux mode) the system files Linux programs read.
// Nothing is stored: a node is a (type, pid, descriptor) triple.
#ifndef _MISCFS_PROCFS_PROCFS_H_
#define _MISCFS_PROCFS_PROCFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/vnode.h"

// Declares the nodes, mount data and functions through which procfs vnodes reach their contents. A
// vnode's v_data leads to its procfs_node, and a mount's mnt_data to its procfs_mnt. The node's
// type, pid and descriptor are also what procfs_fileno packs into a file number. The content
// functions return 0 or an errno value and move their data through the uio.
struct mount;
struct lwp;
struct proc;
struct uio;
struct file;

// The values matter: procfs_fileno treats those up to PFS_SELF as nodes without a process and
// gives the type five bits, so a new one must stay below 32. PFS_LAST repeats the highest value in
// use.
enum pfstype : int {
	PFS_ROOT = 0, PFS_CURPROC = 1, PFS_SELF = 2, PFS_PROC = 3, PFS_FILE = 4, PFS_EXE = 5,
	PFS_MEM = 6, PFS_REGS = 7, PFS_FPREGS = 8, PFS_CTL = 9, PFS_STAT = 10, PFS_STATUS = 11,
	PFS_NOTE = 12, PFS_NOTEPG = 13, PFS_MAP = 14, PFS_CMDLINE = 15, PFS_MEMINFO = 16,
	PFS_CPUINFO = 17, PFS_MAPS = 18, PFS_FD = 19, PFS_UPTIME = 20, PFS_MOUNTS = 21,
	PFS_CWD = 22, PFS_CHROOT = 23, PFS_EMUL = 24, PFS_DEVICES = 25, PFS_CPUSTAT = 26,
	PFS_LOADAVG = 27, PFS_STATM = 28, PFS_VERSION = 29, PFS_LAST = 29,
};

struct procfs_node {
	LIST_ENTRY(procfs_node) pn_link;
	struct vnode *pn_vnode;
	int	pn_type;
	pid_t	pn_pid;
	// procfs_dofd passes this number to procfs_getfile; -1 is what procfs_fileno reads as no
	// descriptor.
	int	pn_fd;
	mode_t	pn_mode;
	u_long	pn_flags;
	u_long	pn_fileid;
};

struct procfs_mount_args {
	int32_t	pma_version;
	int32_t	pma_flags;
};
// A change that alters the size of the mount arguments stops the build here.
static_assert(sizeof(struct procfs_mount_args) == 8);
constexpr int PROCFS_MOUNT_ARGS_VERSION = 1;
constexpr int PROCFS_MNT_LINUX = 1;

struct procfs_mnt {
	void	*pmnt_exechook;
	int	pmnt_flags;
};

// The cast is unchecked, so vp must be a procfs vnode whose v_data is already set.
inline struct procfs_node *VTOPFS(struct vnode *vp) { return (struct procfs_node *)vp->v_data; }
inline struct procfs_mnt *VFSTOPROC(struct mount *mp) { return (struct procfs_mnt *)mp->mnt_data; }

inline u_long
procfs_fileno(pid_t pid, int type, int fd)
{
	// These nodes ignore pid and fd: types 0 to 2 give the numbers 2 to 4.
	if (type <= PFS_SELF)
		return (u_long)type + 2;
	// Without a descriptor, a process gets a block of 32 numbers. Adding 1 to the pid keeps pid 0
	// clear of the fixed numbers; pid 10 with type 11 gives 11 * 32 + 11 = 363.
	if (fd == -1)
		return (u_long)(pid + 1) * 32 + (u_long)type;
	// The pid part starts at bit 16, the descriptor at bit 5, and the type fills the low bits: pid
	// 1, fd 3, type 19 gives 131072 + 96 + 19 = 131187.
	return ((u_long)(pid + 1) << 16) | ((u_long)fd << 5) | (u_long)type;
}

extern struct vfsops procfs_vfsops;
extern vop_t *procfs_vnodeop_p;
extern const struct vnodeopv_desc procfs_vnodeop_opv_desc;

int	procfs_modcmd(int, void *);
int	procfs_root(struct mount *, struct vnode **);
int	procfs_allocvp(struct mount *, struct vnode **, pid_t, int, int, struct proc *);
void	procfs_freevp(struct vnode *);
int	procfs_proc_lock(pid_t, struct proc **, int);
void	procfs_proc_unlock(struct proc *);
// Null means that there is no such open file; otherwise the caller gives the file back with
// closef, as procfs_dofd does.
struct file *procfs_getfile(struct proc *, unsigned);
void	procfs_hashinit(void);
void	procfs_hashreinit(void);
void	procfs_hashdone(void);

bool	procfs_validfile(struct lwp *, struct mount *);
bool	procfs_validfile_linux(struct lwp *, struct mount *);
bool	procfs_validmap(struct lwp *, struct mount *);
bool	procfs_validregs_mp(struct lwp *, struct mount *);
bool	procfs_validfpregs_mp(struct lwp *, struct mount *);

// The files' contents (calling thread, target, node, transfer).
int	procfs_dostatus(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_docmdline(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
// The last argument picks the layout: nonzero gives Linux lines with path names, zero the native
// ones.
int	procfs_domap(struct lwp *, struct proc *, struct procfs_node *, struct uio *, int);
int	procfs_domem(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_doregs(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_dofpregs(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_doctl(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_donote(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_doemul(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_dofd(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_domeminfo(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_docpuinfo(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_douptime(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_domounts(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_dodevices(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_docpustat(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_doloadavg(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_doversion(struct lwp *, struct proc *, struct procfs_node *, struct uio *);
int	procfs_do_pid_stat(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);
int	procfs_do_pid_statm(struct lwp *, struct lwp *, struct procfs_node *, struct uio *);

// A short command written in one piece: its text, NUL-terminated.
int	vfs_getuserstr(struct uio *, char *, int *);

#endif
