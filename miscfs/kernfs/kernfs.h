// kernfs: kernel variables, the host name, the message buffer and the
// root device as small files rendered anew on every read; other areas
// may add entries and file types.
#ifndef _MISCFS_KERNFS_KERNFS_H_
#define _MISCFS_KERNFS_KERNFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/vnode.h"

// Describes the entries of the tree and the nodes that stand for them. A kern_target is the fixed
// description of one entry, and a kernfs_node ties a vnode of one mount to it. The node's type
// then selects either a built-in rendering or handlers registered as kernfs_fileop records through
// kernfs_alloctype.
struct mount;

// Types handed out at run time start just above KT_LASTSTATIC, at 15, so a new static type must
// not go beyond it without raising it.
enum kfstype : int {
	KT_KERNDIR = 0, KT_PARENTDIR = 1, KT_NULL = 2, KT_TIME = 3, KT_INT = 4, KT_STRING = 5,
	KT_HOSTNAME = 6, KT_LOADAVG = 7, KT_DEVICE = 8, KT_MSGBUF = 9, KT_SUBDIR = 14,
	KT_LASTSTATIC = 14,
};

struct kern_target {
	uint8_t	kt_type;	// directory-entry type
	uint8_t	kt_namlen;
	const char *kt_name;
	// Its meaning follows kt_tag: an int for KT_INT, a string for KT_STRING, a dev_t for
	// KT_DEVICE, and a kernfs_dir for a directory added at run time.
	void	*kt_data;
	int	kt_tag;		// file type
	uint8_t	kt_vtype;
	mode_t	kt_mode;
};

struct dyn_kern_target {
	struct kern_target dkt_kt;
	SIMPLEQ_ENTRY(dyn_kern_target) dkt_queue;
};
SIMPLEQ_HEAD(kernfs_dynq, dyn_kern_target);

struct kernfs_dir {
	struct kernfs_dynq dkd_head;
	// Counts "." and ".." too, so an empty directory has 2.
	int	dkd_nentries;
	int	dkd_ndirs;
	const struct kern_target *dkd_parent;
};

struct kernfs_node {
	LIST_ENTRY(kernfs_node) kfs_hash;
	TAILQ_ENTRY(kernfs_node) kfs_list;
	struct vnode *kfs_vnode;
	int	kfs_type;
	mode_t	kfs_mode;
	// Derived from the table position or from kfs_cookie and the type; see kernfs_allocvp.
	long	kfs_fileno;
	uint32_t kfs_value;
	const struct kern_target *kfs_kt;
	long	kfs_cookie;
};

struct kernfs_mountrec {
	// Kept sorted by kfs_cookie, which is how a free cookie is found.
	TAILQ_HEAD(, kernfs_node) nodelist;
	long	fileno_cookie;
};

enum kfsfileop : int {
	KFILEOP_XREAD = 0, KFILEOP_XWRITE = 1, KFILEOP_CLOSE = 2, KFILEOP_GETATTR = 3,
	KFILEOP_IOCTL = 4, KFILEOP_OPEN = 5, KFILEOP_READ = 6, KFILEOP_WRITE = 7,
};

typedef int (*kfsgenop_t)(void *);
typedef int (*kfsxread_t)(const struct kernfs_node *, char **, size_t);
typedef int (*kfsxwrite_t)(const struct kernfs_node *, char *, size_t);

struct kernfs_fileop {
	int	kf_type;
	int	kf_fileop;
	// Stored under a generic type; the caller must cast it back to the signature that belongs to
	// kf_fileop, such as kfsxread_t for KFILEOP_XREAD.
	kfsgenop_t kf_genop;
};

inline struct kernfs_node *VTOKERN(struct vnode *vp) { return (struct kernfs_node *)vp->v_data; }

extern struct vfsops kernfs_vfsops;
extern vop_t *kernfs_vnodeop_p;
extern const struct vnodeopv_desc kernfs_vnodeop_opv_desc;

int	kernfs_addentry(struct kern_target *parent, struct dyn_kern_target *);
int	kernfs_alloctype(int, const struct kernfs_fileop *);
int	kernfs_allocvp(struct mount *, struct vnode **, int, const struct kern_target *, uint32_t);
int	kernfs_modcmd(int, void *);

// Between the node and the vnode-operation files.
extern const struct kern_target kern_targets[];
extern const struct kern_target subdir_targets[];
extern const int static_nkern_targets;
extern struct kernfs_dynq dyn_kern_targets;
extern int nkern_targets, nkern_dirs;
kfsgenop_t kernfs_fileop_lookup(int, int);
int	kernfs_xread(struct kernfs_node *, off_t, char **, size_t, size_t *);
int	kernfs_xwrite(const struct kernfs_node *, char *, size_t);
void	kernfs_freevp(struct vnode *);
// The text-rendering read and write: the run-time types' template.
int	kernfs_default_xread_op(void *);
int	kernfs_default_xwrite_op(void *);

#endif
