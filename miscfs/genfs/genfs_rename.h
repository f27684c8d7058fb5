/*
 * Declares what a file system needs to build its rename: genfs_insane_rename accepts the VOP
 * arguments and calls back a routine that works from unlocked directories, and that routine can
 * pass a genfs_rename_ops table to genfs_sane_rename. The ufslike helpers take plain flags, modes
 * and owners, so the table's check callbacks can be thin wrappers around them.
 */
#ifndef _MISCFS_GENFS_GENFS_RENAME_H_
#define _MISCFS_GENFS_GENFS_RENAME_H_

// The generic rename: the lock protocol and the checks, over a file
// system's ten operations.

#include "sys/types.h"

struct vnode;
struct mount;
struct componentname;
struct kauth_cred;
typedef struct kauth_cred *kauth_cred_t;

struct genfs_rename_ops {
	// Asked about the target directory and then its parent; false ends the rename with ENOTEMPTY.
	bool	(*gro_directory_empty_p)(struct mount *, kauth_cred_t, struct vnode *,
		    struct vnode *);
	int	(*gro_rename_check_possible)(struct mount *, struct vnode *, struct vnode *,
		    struct vnode *, struct vnode *);
	// A non-zero result is not final, as it is handed to kauth_authorize_vnode to weigh.
	int	(*gro_rename_check_permitted)(struct mount *, kauth_cred_t, struct vnode *,
		    struct vnode *, struct vnode *, struct vnode *);
	int	(*gro_remove_check_possible)(struct mount *, struct vnode *, struct vnode *);
	int	(*gro_remove_check_permitted)(struct mount *, kauth_cred_t, struct vnode *,
		    struct vnode *);
	int	(*gro_rename)(struct mount *, kauth_cred_t, struct vnode *,
		    struct componentname *, void *, struct vnode *, struct vnode *,
		    struct componentname *, void *, struct vnode *);
	int	(*gro_remove)(struct mount *, kauth_cred_t, struct vnode *,
		    struct componentname *, void *, struct vnode *);
	// Stores a referenced, unlocked vnode, which genfs_sane_rename later locks and releases.
	// ENOENT is tolerated for the target name only.
	int	(*gro_lookup)(struct mount *, struct vnode *, struct componentname *, void *,
		    struct vnode **);
	// Stores a referenced child of the first directory that leads to the second, or null when the
	// first is not an ancestor.
	int	(*gro_genealogy)(struct mount *, kauth_cred_t, struct vnode *, struct vnode *,
		    struct vnode **);
	int	(*gro_lock_directory)(struct mount *, struct vnode *);
};

int	genfs_insane_rename(void *,
	    int (*)(struct vnode *, struct componentname *, struct vnode *,
		struct componentname *, kauth_cred_t, bool));
int	genfs_sane_rename(const struct genfs_rename_ops *, struct vnode *,
	    struct componentname *, void *, struct vnode *, struct componentname *, void *,
	    kauth_cred_t, bool);
int	genfs_ufslike_rename_check_possible(unsigned long, unsigned long, unsigned long,
	    unsigned long, bool, unsigned long, unsigned long);
int	genfs_ufslike_rename_check_permitted(kauth_cred_t, struct vnode *, mode_t, uid_t,
	    struct vnode *, uid_t, struct vnode *, mode_t, uid_t, struct vnode *, uid_t);
int	genfs_ufslike_remove_check_possible(unsigned long, unsigned long, unsigned long,
	    unsigned long);
int	genfs_ufslike_remove_check_permitted(kauth_cred_t, struct vnode *, mode_t, uid_t,
	    struct vnode *, uid_t);
void	genfs_rename_cache_purge(struct vnode *, struct vnode *, struct vnode *, struct vnode *);
void	genfs_rename_knote(struct vnode *, struct vnode *, struct vnode *, struct vnode *, bool);

#endif
