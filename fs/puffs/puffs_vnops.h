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
extern const struct vnodeopv_desc *const puffs_vnodeopv_descs[];

bool	puffs_implements(const struct puffs_mount *, int);
void	puffs_credcvt(struct puffs_wirecred *, kauth_cred_t);
void	puffs_makecn(struct puffs_wirecn *, struct puffs_wirecred *, const struct componentname *);
int	puffs_getvnode(struct mount *, uint32_t, int, uint64_t, dev_t, struct vnode **);
int	puffs_cookie2vnode(struct mount *, uint32_t, int, uint64_t, dev_t, struct vnode **);
int	puffs_vnop_checkop(void *);
