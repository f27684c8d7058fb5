// Amaps: the anonymous layer of a map entry, an array of anon slots with
// run-length encoded per-page reference counts.
#ifndef _UVM_UVM_AMAP_H_
#define _UVM_UVM_AMAP_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_anon.h"

struct vm_aref {
	int ar_pageoff;
	struct vm_amap *ar_amap;
};

struct vm_amap {
	kmutex_t *am_lock;		// locks the amap and all its anons
	int am_ref;
	int am_flags;
	int am_maxslot;
	int am_nslot;
	int am_nused;
	int *am_slots;			// used slots, first am_nused
	int *am_bckptr;			// slot -> index in am_slots
	struct vm_anon **am_anon;
	int *am_ppref;			// per-page counts, none, or PPREF_NONE
	LIST_ENTRY(vm_amap) am_list;
};
#define am_usedslots	am_slots
#define am_backidx	am_bckptr
#define am_pagerefs	am_ppref

#define PPREF_NONE	((int *)-1)

constexpr int AMAP_SHARED = 0x1;
constexpr int AMAP_SWAPOFF = 0x4;
constexpr int AMAP_ISSHARED = AMAP_SHARED;
constexpr int AMAP_REFALL = 0x2;
constexpr int AMAP_REF_WHOLE = AMAP_REFALL;
constexpr int AMAP_COPY_NOWAIT = 0x2;
constexpr int AMAP_COPY_NOSLEEP = AMAP_COPY_NOWAIT;
constexpr int AMAP_COPY_WHOLE = 0x4;
constexpr int AMAP_COPY_NOCHUNK = AMAP_COPY_WHOLE;
constexpr int AMAP_COPY_NOJOIN = 0x8;
constexpr int AMAP_GROW_FORWARD = 0x1;
constexpr int AMAP_EXTEND_FORWARDS = AMAP_GROW_FORWARD;
constexpr int AMAP_GROW_NOSLEEP = 0x2;
constexpr int AMAP_EXTEND_NOWAIT = AMAP_GROW_NOSLEEP;
constexpr int AMAP_EXTEND_BACKWARDS = 0x0;

// Largest amap that extension grows to, in slots.
constexpr int UVM_AMAP_LARGE = 256;
// Chunk (in pages) that large entries get their amaps in.
constexpr int UVM_AMAP_CHUNK = 16;

inline void amap_lock(struct vm_amap *am) { mutex_enter(am->am_lock); }
inline void amap_unlock(struct vm_amap *am) { mutex_exit(am->am_lock); }
inline int amap_refs(const struct vm_amap *am) { return am->am_ref; }
inline int amap_flags(const struct vm_amap *am) { return am->am_flags; }

void	uvm_amap_init(void);
struct vm_amap *amap_alloc(vaddr_t, vaddr_t, int);
void	amap_free(struct vm_amap *);
void	amap_ref(struct vm_amap *, vaddr_t, vsize_t, int);
void	amap_unref(struct vm_amap *, vaddr_t, vsize_t, bool);
void	amap_splitref(struct vm_aref *, struct vm_aref *, vaddr_t);
struct vm_anon *amap_lookup(struct vm_aref *, vaddr_t);
void	amap_lookups(struct vm_aref *, vaddr_t, struct vm_anon **, int);
void	amap_add(struct vm_aref *, vaddr_t, struct vm_anon *, bool);
void	amap_unadd(struct vm_aref *, vaddr_t);
void	amap_copy(struct vm_map *, struct vm_map_entry *, int, vaddr_t, vaddr_t);
void	amap_cow_now(struct vm_map *, struct vm_map_entry *);
int	amap_extend(struct vm_map_entry *, vsize_t, int);
void	amap_share_protect(struct vm_map_entry *, vm_prot_t);
void	amap_wipeout(struct vm_amap *);
bool	amap_swap_off(int, int);

// Run-length encoded counts, exposed for tests of the encoding.
void	pp_getreflen(int *, int, int *, int *);
void	pp_setreflen(int *, int, int, int);

#endif
