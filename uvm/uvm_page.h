// Physical pages: one vm_page per managed frame of RAM, the table of
// physical segments that the board start-up registers, and the page
// allocator's records.
#ifndef _UVM_UVM_PAGE_H_
#define _UVM_UVM_PAGE_H_

#include "sys/rnd.h"
#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rbtree.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

// The MMU layer's part of each page. Its empty state is all zero bytes:
// page records are zero-filled when they are made.
#include "machine/pmap.h"

struct workqueue;

// Ordered for the host's cache lines: a tree step reads a node's links and
// its key; the page daemon's queue walk a page's links, owner, flags and
// the pmap's record of it. Each set lies together, so that one line
// fetched serves more of it.
struct vm_page {
	struct rb_node rb_node;		// in the owning object's tree
	voff_t offset;			// in the object; the uvm_cpu while free
	TAILQ_ENTRY(vm_page) pageq;	// paging queue, or global free queue
	struct uvm_object *uobject;
	uint16_t flags;			// owner's lock
	uint16_t loan_count;
	uint16_t wire_count;		// uvm_pageqlock
	uint16_t pqflags;		// uvm_pageqlock
	struct vm_page_md mdpage;
	paddr_t phys_addr;
	struct vm_anon *uanon;
	TAILQ_ENTRY(vm_page) listq;	// object's memq, or per-CPU free queue
};

// flags
constexpr uint16_t PG_BUSY = 0x0001;
constexpr uint16_t PG_WANTED = 0x0002;
constexpr uint16_t PG_TABLED = 0x0004;
constexpr uint16_t PG_CLEAN = 0x0008;
constexpr uint16_t PG_PAGEOUT = 0x0010;
constexpr uint16_t PG_RELEASED = 0x0020;
constexpr uint16_t PG_FAKE = 0x0040;
constexpr uint16_t PG_RDONLY = 0x0080;
constexpr uint16_t PG_ZERO = 0x0100;
constexpr uint16_t PG_MARKER = 0x0200;
constexpr uint16_t PG_PAGER1 = 0x1000;
#define UVM_PGFLAGBITS \
	"\20\1BUSY\2WANTED\3TABLED\4CLEAN\5PAGEOUT\6RELEASED\7FAKE\10RDONLY" \
	"\11ZERO\12MARKER\15PAGER1"

// pqflags
constexpr uint16_t PQ_FREE = 0x0001;
constexpr uint16_t PQ_ANON = 0x0002;
constexpr uint16_t PQ_AOBJ = 0x0004;
constexpr uint16_t PQ_READAHEAD = 0x0008;
constexpr uint16_t PQ_PRIVATE1 = 0x0100;
constexpr uint16_t PQ_PRIVATE2 = 0x0200;
constexpr uint16_t PQ_PRIVATE3 = 0x0400;
constexpr uint16_t PQ_PRIVATE4 = 0x0800;
constexpr uint16_t PQ_PRIVATE5 = 0x1000;
constexpr uint16_t PQ_PRIVATE6 = 0x2000;
constexpr uint16_t PQ_PRIVATE7 = 0x4000;
constexpr uint16_t PQ_PRIVATE8 = 0x8000;
constexpr uint16_t PQ_SWAPBACKED = PQ_ANON | PQ_AOBJ;
#define UVM_PQFLAGBITS \
	"\20\1FREE\2ANON\3AOBJ\4READAHEAD\11PRIVATE1\12PRIVATE2\13PRIVATE3" \
	"\14PRIVATE4\15PRIVATE5\16PRIVATE6\17PRIVATE7\20PRIVATE8"

// Don't-care marker in page arrays.
#define PGO_DONTCARE	((struct vm_page *)-1L)

constexpr int VM_PHYSSEG_MAX = 32;
constexpr int VM_NFREELIST = 2;
constexpr int VM_FREELIST_DEFAULT = 0;

struct vm_physseg {
	paddr_t start, end;		// frame numbers, end exclusive
	paddr_t avail_start, avail_end;
	struct vm_page *pgs;
	struct vm_page *lastpg;
	int free_list;
	unsigned start_hint;
};
extern struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
extern int vm_nphysseg;

// Free pool: per free list and colour, two queues (unknown, zeroed).
TAILQ_HEAD(pgflist, vm_page);
struct pgflbucket {
	struct pgflist pgfl_queues[2];
};
enum { PGFL_UNKNOWN = 0, PGFL_ZEROS = 1 };
struct pgfreelist {
	struct pgflbucket *pgfl_buckets;
};

struct uvm_cpu {
	struct pgfreelist page_free[VM_NFREELIST];
	int page_free_nextcolor;
	bool page_idle_zero;
	int pages[2];
	krndsource_t rs;	// virtual-memory events, fed by the fault handler
};

struct uvm {
	struct pgfreelist page_free[VM_NFREELIST];
	bool page_init_done;
	int pagedaemon;			// wait channel of the page daemon
	struct lwp *pagedaemon_lwp;
	struct workqueue *aiodone_queue;	// "aiodoned": pager I/O completion
	struct uvm_cpu *cpus[32];
};
extern struct uvm uvm;
extern struct uvm_cpu *uvm_curcpu;
extern kmutex_t uvm_pageqlock;
extern kmutex_t uvm_fpageqlock;
extern int vm_page_reserve_kernel;
extern bool vm_page_zero_enable;
extern vaddr_t uvm_maxkaddr;

void	uvm_page_init(vaddr_t *, vaddr_t *);
int	vm_physseg_find(paddr_t frame, int *offp);
struct vm_page *uvm_phys_to_vm_page(paddr_t);
inline paddr_t uvm_vm_page_to_phys(const struct vm_page *pg) { return pg->phys_addr; }
#define PHYS_TO_VM_PAGE(pa)	uvm_phys_to_vm_page(pa)
#define VM_PAGE_TO_PHYS(pg)	uvm_vm_page_to_phys(pg)
bool	uvm_pageismanaged(paddr_t);
int	uvm_page_lookup_freelist(struct vm_page *);
struct vm_page *uvm_pagelookup(struct uvm_object *, voff_t);
void	uvm_page_unbusy(struct vm_page **, int);
void	uvm_pagezero(struct vm_page *);
void	uvm_pagecopy(struct vm_page *, struct vm_page *);
void	uvm_pageinsert(struct uvm_object *, struct vm_page *);
void	uvm_pageremove(struct uvm_object *, struct vm_page *);
void	uvm_pagereplace(struct vm_page *, struct vm_page *);
void	uvm_pagerealloc(struct vm_page *, struct uvm_object *, voff_t);
void	uvm_pagewire(struct vm_page *);
void	uvm_pageunwire(struct vm_page *);
void	uvm_pageactivate(struct vm_page *);
void	uvm_pagedeactivate(struct vm_page *);
void	uvm_pageenqueue(struct vm_page *);
void	uvm_pagedequeue(struct vm_page *);
bool	uvm_page_locked_p(struct vm_page *);
void	uvm_page_recolor(int);
void	uvm_page_printit(struct vm_page *, bool, void (*)(const char *, ...));
void	uvm_page_printall(void (*)(const char *, ...));
bool	uvm_page_take_free(struct vm_page *);

// Physical page lists: pages linked through pageq. Contiguous when nsegs
// is 1: size bytes within [low, high), aligned, not crossing boundary
// (0: none). 0 or ENOMEM.
int	uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high,
	    paddr_t alignment, paddr_t boundary, struct pglist *rlist,
	    int nsegs, int waitok);
void	uvm_pglistfree(struct pglist *);

inline int
uvm_page_color(const struct vm_page *pg)
{
	return (int)((pg->phys_addr >> PAGE_SHIFT) & (paddr_t)uvmexp.colormask);
}

#endif
