// The vnode pager: a vnode's memory object turned into vnode operations.
#ifndef _UVM_UVM_VNODE_H_
#define _UVM_UVM_VNODE_H_

#include "sys/types.h"
#include "uvm/uvm_object.h"

struct vnode;

// Flags combine by or. UFP_ALL adds no restriction: cached pages are taken, missing ones allocated
// and busy ones waited for.
constexpr int UFP_ALL = 0x0;
constexpr int UFP_NOWAIT = 0x1;
constexpr int UFP_NOALLOC = 0x2;
constexpr int UFP_NOCACHE = 0x4;
constexpr int UFP_NORDONLY = 0x8;
constexpr int UFP_DIRTYONLY = 0x10;
constexpr int UFP_BACKWARD = 0x20;

extern const struct uvm_pagerops uvm_vnodeops;

void	uvm_vnp_setsize(struct vnode *, off_t);
void	uvm_vnp_setwritesize(struct vnode *, off_t);
int	uvn_findpages(struct uvm_object *, voff_t, unsigned *, struct vm_page **, int);
bool	uvn_text_p(struct uvm_object *);
bool	uvn_clean_p(struct uvm_object *);

// Valid only for an object embedded in a vnode as v_uobj, since it steps back by that member's
// offset without checking.
inline struct vnode *
uvn_vnode(struct uvm_object *uobj)
{
	return (struct vnode *)((char *)uobj - __builtin_offsetof(struct vnode, v_uobj));
}

#endif
