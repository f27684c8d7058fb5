/*
 * Declares, without defining anything, the four operation vectors of puffs vnodes with their
 * descriptors, and the functions that fill in wire credentials and names, turn cookies into vnodes
 * and carry out vnode operations. The puffs_vnop_ functions take one untyped pointer, by BSD
 * convention to the operation's own argument structure, so the compiler cannot check that a caller
 * passes the right one.
 */
#pragma once
// The mount's vnodes: making them from cookies, the operation vectors.

#include "sys/types.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "fs/puffs/puffs_msg.h"
#include "fs/puffs/puffs_msgif.h"
#include "fs/puffs/puffs_node.h"

struct mount;
struct componentname;

extern vop_t *puffs_vnodeop_p;
extern vop_t *puffs_msgop_p;
extern vop_t *puffs_specop_p;
extern vop_t *puffs_fifoop_p;
extern const struct vnodeopv_desc puffs_specop_opv_desc;
extern const struct vnodeopv_desc puffs_fifoop_opv_desc;
extern const struct vnodeopv_desc *const puffs_vnodeopv_descs[];

bool	puffs_implements(const struct puffs_mount *, int);
void	puffs_credcvt(struct puffs_wirecred *, kauth_cred_t);
void	puffs_makecn(struct puffs_wirecn *, struct puffs_wirecred *, const struct componentname *,
    bool);
int	puffs_getvnode(struct mount *, uint32_t, int, uint64_t, dev_t, struct vnode **);
int	puffs_cookie2vnode(struct mount *, uint32_t, int, uint64_t, dev_t, struct vnode **);
int	puffs_vnop_checkop(void *);
int	puffs_vnop_inactive(void *);
int	puffs_vnop_reclaim(void *);
int	puffs_vnop_print(void *);
int	puffs_vnop_getextattr(void *);
int	puffs_vnop_setextattr(void *);
int	puffs_vnop_listextattr(void *);
int	puffs_vnop_deleteextattr(void *);
