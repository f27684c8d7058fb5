#ifndef _MISCFS_SYNCFS_SYNCFS_H_
#define _MISCFS_SYNCFS_SYNCFS_H_

// The syncer: a timed worklist of vnodes with dirty data, flushed lazily
// by the kernel thread "ioflush", and each writable mount's syncer vnode.

#include "sys/types.h"
#include "sys/mutex.h"

struct vnode;
struct mount;

extern kmutex_t syncer_mutex;		// held by each pass; before v_interlock
extern kmutex_t syncer_data_lock;	// the lists; after v_interlock
extern int syncer_maxdelay;
extern u_int syncer_last;
extern u_int syncer_delayno;
extern int64_t syncdelay, filedelay, dirdelay, metadelay, lockdelay;

void	vn_initialize_syncerd(void);
void	vn_syncer_add_to_worklist(struct vnode *, int);
void	vn_syncer_remove_from_worklist(struct vnode *);
void	sched_sync(void *);
// One pass of the syncer over the next slot.
void	syncer_pass(void);
int	vfs_allocate_syncvnode(struct mount *);
void	vfs_deallocate_syncvnode(struct mount *);

// The slot a worklist vnode is on, and how many are on a slot.
int	syncer_slot_of(struct vnode *);
int	syncer_slot_count(u_int);

extern vop_t *sync_vnodeop_p;
extern const struct vnodeopv_desc sync_vnodeop_opv_desc;

#endif
