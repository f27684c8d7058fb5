// Page I/O for file systems that keep file data in the page cache: the
// node record that leads their private node, its hook table, and the
// generic getpages, putpages and direct-I/O routines built on the file
// system's block map and strategy.
#ifndef _MISCFS_GENFS_GENFS_NODE_H_
#define _MISCFS_GENFS_GENFS_NODE_H_

#include "sys/types.h"
#include "sys/rwlock.h"
#include "sys/vnode.h"

struct vnode;
struct vm_page;
struct buf;
struct uio;
struct kauth_cred;

// gop_size flags.
constexpr int GOP_SIZE_MEM = 0x4;
// gop_markupdate flags.
constexpr int GOP_UPDATE_ACCESSED = 0x1, GOP_UPDATE_MODIFIED = 0x2;

struct genfsops {
	void	(*gop_size)(struct vnode *, off_t, off_t *, int);
	int	(*gop_alloc)(struct vnode *, off_t, off_t, int, struct kauth_cred *);
	int	(*gop_write)(struct vnode *, struct vm_page **, int, int);
	void	(*gop_markupdate)(struct vnode *, int);
};

// The first member of the private node of every page-cache vnode.
struct genfs_node {
	const struct genfsops *g_op;
	// Block allocation against page-in: readers map blocks, the writer
	// may allocate them. After transactions, before the object lock.
	krwlock_t g_glock;
	int	g_dirtygen;		// under the object lock
};

inline struct genfs_node *
VTOG(struct vnode *vp)
{
	return (struct genfs_node *)vp->v_data;
}

inline void
GOP_SIZE(struct vnode *vp, off_t size, off_t *eobp, int flags)
{
	(*VTOG(vp)->g_op->gop_size)(vp, size, eobp, flags);
}

// Largest direct transfer.
extern int genfs_maxdio;

void	genfs_node_init(struct vnode *, const struct genfsops *);
void	genfs_node_destroy(struct vnode *);
void	genfs_node_rdlock(struct vnode *);
void	genfs_node_wrlock(struct vnode *);
bool	genfs_node_rdtrylock(struct vnode *);
void	genfs_node_unlock(struct vnode *);
bool	genfs_node_wrlocked(struct vnode *);

int	genfs_getpages(void *);
int	genfs_putpages(void *);
int	genfs_do_putpages(struct vnode *, off_t, off_t, int, struct vm_page **);
int	genfs_compat_getpages(void *);

void	genfs_size(struct vnode *, off_t, off_t *, int);
int	genfs_gop_write(struct vnode *, struct vm_page **, int, int);
int	genfs_gop_write_rwmap(struct vnode *, struct vm_page **, int, int);
int	genfs_compat_gop_write(struct vnode *, struct vm_page **, int, int);
int	genfs_do_io(struct vnode *, off_t, vaddr_t, size_t, int, int, void (*)(struct buf *));

void	genfs_markdirty(struct vnode *);
void	genfs_rel_pages(struct vm_page **, unsigned);
void	genfs_directio(struct vnode *, struct uio *, int);

#endif
