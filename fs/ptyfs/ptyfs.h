// ptyfs: the slave side of every pseudo-terminal in use as a character
// node in one directory; while mounted it names and makes the clone
// device's pseudo-terminals.
#ifndef _FS_PTYFS_PTYFS_H_
#define _FS_PTYFS_PTYFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/vnode.h"

// Defines the node that stands for one side of a pseudo-terminal or for the root directory, the
// mount arguments, and the data kept per mount. The vnode and mount structures point to these
// through the two inline casts, which are valid only for objects that belong to ptyfs.
struct mount;
struct lwp;

enum ptyfstype : int { PTYFS_SLAVE = 0, PTYFS_MASTER = 1, PTYFS_ROOT = 2 };

// ptyfs_flag: times to apply.
constexpr int PTYFS_ACCESS = 1, PTYFS_MODIFY = 2, PTYFS_CHANGE = 4;

struct ptyfs_node {
	// One link serves both hash tables, so a node can be on only one chain at a time.
	LIST_ENTRY(ptyfs_node) ptyfs_hash;
	struct vnode *ptyfs_vnode;
	int	ptyfs_type;
	int	ptyfs_pty;
	u_long	ptyfs_fileid;
	int	ptyfs_flag;
	uid_t	ptyfs_uid;
	gid_t	ptyfs_gid;
	mode_t	ptyfs_mode;
	u_long	ptyfs_flags;
	struct timespec ptyfs_ctime, ptyfs_mtime, ptyfs_atime, ptyfs_birthtime;
};

struct ptyfs_mount_args {
	int32_t	ptma_version;
	uint32_t ptma_gid;
	uint32_t ptma_mode;
	int32_t	ptma_flags;
};
static_assert(sizeof(struct ptyfs_mount_args) == 16);
constexpr int PTYFS_MOUNT_ARGS_VERSION = 2;

struct ptyfs_mnt {
	gid_t	ptmnt_gid;
	mode_t	ptmnt_mode;
	int	ptmnt_flags;
};

inline struct ptyfs_node *VTOPTYFS(struct vnode *vp) { return (struct ptyfs_node *)vp->v_data; }
inline struct ptyfs_mnt *VFSTOPTY(struct mount *mp) { return (struct ptyfs_mnt *)mp->mnt_data; }

// Gives each (type, pty) pair its own number: the root is 2, pty 0 has 3 for the slave and 4 for
// the master, pty 1 has 5 and 6. It also picks the hash bucket.
inline u_long
ptyfs_fileno(int type, int pty)
{
	return type == PTYFS_ROOT ? 2 : (u_long)(pty + 1) * 2 + (type == PTYFS_SLAVE ? 1 : 2);
}

extern vop_t *ptyfs_vnodeop_p;
extern const struct vnodeopv_desc ptyfs_vnodeop_opv_desc;
extern struct vfsops ptyfs_vfsops;

int	ptyfs_allocvp(struct mount *, struct vnode **, int, int, struct lwp *);
void	ptyfs_freevp(struct vnode *);
void	ptyfs_hashinit(void);
void	ptyfs_hashreinit(void);
void	ptyfs_hashdone(void);
void	ptyfs_itimes(struct ptyfs_node *, const struct timespec *, const struct timespec *,
	    const struct timespec *);
int	ptyfs_modcmd(int, void *);

#endif
