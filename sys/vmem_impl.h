/*
 * Describes an arena as a set of boundary tags, each marking a span or a free or busy segment.
 * Tags stay on the arena's segment list, while free lists and a hash table lead to free and busy
 * ones.
 */
#ifndef _SYS_VMEM_IMPL_H_
#define _SYS_VMEM_IMPL_H_

// The arena record, for the arena code and the debugger.

#include "sys/vmem.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/pool.h"

enum : int {
	BT_TYPE_SPAN = 1,
	BT_TYPE_SPAN_STATIC = 2,
	BT_TYPE_FREE = 3,
	BT_TYPE_BUSY = 4,
};

enum {
	VMEM_MAXORDER = 32,
	VMEM_NAME_MAX = 16,
	VMEM_QCACHE_IDX_MAX = 32,
};

struct vmem_btag {
	TAILQ_ENTRY(vmem_btag) bt_seglist;
	// The only list link in a tag besides bt_seglist, so the free lists, busy hash and spare-tag
	// list share it and a tag can be on just one of them.
	LIST_ENTRY(vmem_btag) bt_freelist;
	vmem_addr_t	bt_start;
	vmem_size_t	bt_size;
	int		bt_type;
};
typedef struct vmem_btag bt_t;

TAILQ_HEAD(vmem_seglist, vmem_btag);
LIST_HEAD(vmem_freelist, vmem_btag);
LIST_HEAD(vmem_hashlist, vmem_btag);

struct qcache {
	pool_cache_t	qc_cache;
	vmem_t		*qc_vmem;
	char		qc_name[VMEM_NAME_MAX + 1];
};
typedef struct qcache qcache_t;

struct vmem {
	kcondvar_t	vm_cv;		// sleepers for space
	kmutex_t	vm_lock;	// everything below but vm_alllist
	char		vm_lock_pad[64];	// keeps the lock on its own line
	vm_flag_t	vm_flags;
	// VM_XIMPORT in vm_flags tells which member is valid.
	union {
		vmem_import_t	*vm_importfn;
		vmem_ximport_t	*vm_ximportfn;
	};
	vmem_release_t	*vm_releasefn;
	size_t		vm_nfreetags;
	LIST_HEAD(, vmem_btag) vm_freetags;
	vmem_t		*vm_arg;
	struct vmem_seglist vm_seglist;
	struct vmem_freelist vm_freelist[VMEM_MAXORDER];
	size_t		vm_hashsize;
	size_t		vm_nbusytag;
	struct vmem_hashlist *vm_hashlist;
	struct vmem_hashlist vm_hash0;
	// For a quantum of 4096 the mask is 0xfff and the shift 12.
	vmem_size_t	vm_quantum_mask;
	int		vm_quantum_shift;
	vmem_size_t	vm_size;
	vmem_size_t	vm_inuse;
	char		vm_name[VMEM_NAME_MAX + 1];
	LIST_ENTRY(vmem) vm_alllist;	// vmem_list_lock

	size_t		vm_qcache_max;
	struct pool_allocator vm_qcache_allocator;
	qcache_t	vm_qcache_store[VMEM_QCACHE_IDX_MAX];
	qcache_t	*vm_qcache[VMEM_QCACHE_IDX_MAX];
};

#endif
