#ifndef _FS_UNION_UNION_H_
#define _FS_UNION_UNION_H_

// The union file system: an upper tree that takes every change merged
// with a lower tree that is only read. A name is looked up in both; the
// upper object wins, whiteouts in the upper tree hide lower names, lower
// directories get empty shadow directories above when traversed and
// lower files are copied up when written.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/vnode.h"
#include "sys/mount.h"

struct file;

struct componentname;
struct lwp;

// Mount arguments, 8 bytes.
struct union_args {
	uint32_t uargs_target;	// user address of the directory's path
	uint32_t uargs_flags;
};
static_assert(sizeof(struct union_args) == 8);
constexpr int UNMNT_OPMASK = 0x3;
constexpr int UNION_MODE_ABOVE = 1, UNION_MODE_BELOW = 2, UNION_MODE_REPLACE = 3;

struct union_mountinfo {
	struct vnode *um_upperroot;	// the upper tree's root, referenced
	struct vnode *um_lowerroot;	// the lower tree's root (none in replace mode)
	kauth_cred_t um_mountcred;		// the mounting process's
	mode_t	um_dirmode;		// shadow directories: 0777 less the mounter's mask
	int	um_opmode;		// UNION_MODE_*
};

inline struct union_mountinfo *MOUNTTOUNIONMOUNT(struct mount *mp)
	{ return (struct union_mountinfo *)mp->mnt_data; }

struct union_node {
	kmutex_t un_lock;		// the sizes and the upper pointer
	LIST_ENTRY(union_node) un_cachelink;
	struct vnode *un_vp;
	struct vnode *un_uppervp;
	struct vnode *un_lowervp;
	struct vnode *un_upperdir;	// upper directory a copy-up creates in
	struct vnode *un_parent;	// parent union vnode
	char	*un_name;		// the name, NUL-terminated
	size_t	un_namelen;
	uint32_t un_namehash;
	int	un_openl;		// opens of the lower vnode
	int	un_flags;
	int	un_cacheflags;
	off_t	un_uppersize;
	off_t	un_lowersize;
	// Null-terminated, referenced layers below this directory, kept while
	// a directory read walks them.
	struct vnode **un_dirstack;
};
constexpr int UN_KLOCK = 0x08;		// the next unlock leaves the upper locked
constexpr int UN_INHASH = 0x10;		// in the hash
constexpr off_t UN_NOSIZE = VNOVAL;

inline struct union_node *VTOUNION(struct vnode *vp) { return (struct union_node *)vp->v_data; }
inline struct vnode *UNIONTOV(struct union_node *un) { return un->un_vp; }
inline struct vnode *OTHERVP(struct vnode *vp)
{
	struct union_node *un = VTOUNION(vp);
	return un->un_uppervp != nullptr ? un->un_uppervp : un->un_lowervp;
}

extern vop_t *union_vnodeop_p;
extern const struct vnodeopv_desc union_vnodeop_opv_desc;
extern struct vfsops union_vfsops;

// Nodes, copy-up, shadows and whiteouts.
void	union_hashinit(void);
void	union_hashreinit(void);
void	union_hashdone(void);
int	union_allocvp(struct vnode **, struct mount *, struct vnode *, struct vnode *,
	    struct componentname *, struct vnode *, struct vnode *, int);
int	union_freevp(struct vnode *);
void	union_newupper(struct union_node *, struct vnode *);
void	union_newlower(struct union_node *, struct vnode *);
void	union_newsize(struct vnode *, off_t, off_t);
void	union_removed_upper(struct union_node *);
int	union_copyup(struct union_node *, int, kauth_cred_t, struct lwp *);
int	union_mkshadow(struct union_mountinfo *, struct vnode *, struct componentname *,
	    struct vnode **);
int	union_mkwhiteout(struct union_mountinfo *, struct vnode *, struct componentname *,
	    struct union_node *);
bool	union_dowhiteout(struct union_node *, kauth_cred_t);
int	union_check_rmdir(struct union_node *, kauth_cred_t);
int	union_readdirhook(struct vnode **, struct file *, struct lwp *);
void	union_diruncache(struct union_node *);
bool	union_opaque(struct vnode *);

int	union_mount(struct mount *, const char *, void *, size_t *);
int	union_unmount(struct mount *, int);
int	union_modcmd(int, void *);

#endif
