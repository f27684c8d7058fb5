// Anonymous objects: memory objects whose pages start zero-filled and
// would be paged to swap; they back pageable kernel memory.
#ifndef _UVM_UVM_AOBJ_H_
#define _UVM_UVM_AOBJ_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "uvm/uvm_object.h"

constexpr int UAO_FLAG_KERNOBJ = 0x1;
constexpr int UAO_FLAG_KERNSLOTS = 0x2;
constexpr int UAO_FLAG_NOSWAPSLOTS = 0x8;

constexpr int UAO_SWHASH_CLUSTER_SIZE = 16;
constexpr int UAO_SWHASH_MAXBUCKETS = 256;
constexpr int UAO_SLOTARRAY_MAX = 64;	// pages; larger objects hash

struct uao_swhash_elt {
	LIST_ENTRY(uao_swhash_elt) list;
	uint64_t tag;
	int count;
	int slots[UAO_SWHASH_CLUSTER_SIZE];
};
LIST_HEAD(uao_swhash, uao_swhash_elt);

struct uvm_aobj {
	struct uvm_object u_obj;
	uint64_t u_pages;
	int u_flags;
	int *u_swslots;
	struct uao_swhash *u_swhash;
	u_long u_swhashmask;
	LIST_ENTRY(uvm_aobj) u_list;
};

void	uao_init(void);
int	uao_find_swslot(struct uvm_object *, int);
int	uao_set_swslot(struct uvm_object *, int, int);
void	uao_dropswap(struct uvm_object *, int);
void	uao_dropswap_range(struct uvm_object *, voff_t, voff_t);
bool	uao_swap_off(int, int);

#endif
