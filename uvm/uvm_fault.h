// The page fault handler's records and the read-around table.
#ifndef _UVM_UVM_FAULT_H_
#define _UVM_UVM_FAULT_H_

#include "uvm/uvm_map.h"

constexpr int UVM_FAULT_WIRING = 0x1;
constexpr int UVM_FAULT_ATMAX = 0x2;

struct uvm_faultinfo {
	struct vm_map *orig_map;
	vaddr_t orig_rvaddr;
	vsize_t orig_size;
	struct vm_map *map;
	unsigned int mapv;
	struct vm_map_entry *entry;
	vsize_t size;
};

struct uvm_advice {
	int advice;
	int nback;
	int nforw;
};
extern const struct uvm_advice uvmadvice[3];

constexpr int UVM_MAXRANGE = 16;

// Counters of the fault handler (exported with the other VM statistics).
struct uvm_fault_stats {
	uint64_t fault_relocks, fault_relocks_ok, fault_anget, fault_anget_retries;
	uint64_t fault_amapcopy, fault_neighbor_anon, fault_neighbor_obj;
	uint64_t fault_get_locked, fault_get_unlocked;
	uint64_t fault_case_anon, fault_case_anoncow, fault_case_obj;
	uint64_t fault_case_prcopy, fault_case_przero;
	uint64_t fault_pgwait, fault_pgrele, fault_noram, fault_noanon;
	uint64_t pagein_ops, cpu_nfault;
	// The window of the last fault (start, pages), for inspection.
	vaddr_t last_startva;
	int last_npages;
};
extern struct uvm_fault_stats uvm_fault_stats;

bool	uvmfault_lookup(struct uvm_faultinfo *, bool);
bool	uvmfault_relock(struct uvm_faultinfo *);
void	uvmfault_unlockmaps(struct uvm_faultinfo *, bool);
void	uvmfault_unlockall(struct uvm_faultinfo *, struct vm_amap *,
	    struct uvm_object *);
int	uvmfault_anonget(struct uvm_faultinfo *, struct vm_amap *,
	    struct vm_anon *);

#endif
