// The replacement policy's entry points, as the page allocator and the
// fault handler use them. Until the page daemon exists these keep pages
// on two plain queues (active, inactive) and never reclaim anything.
#ifndef _UVM_UVM_PDPOLICY_H_
#define _UVM_UVM_PDPOLICY_H_

struct vm_page;
struct vm_anon;

void	uvmpdpol_init(void);
void	uvmpdpol_reinit(void);
void	uvmpdpol_pageactivate(struct vm_page *);
void	uvmpdpol_pagedeactivate(struct vm_page *);
void	uvmpdpol_pageenqueue(struct vm_page *);
void	uvmpdpol_pagedequeue(struct vm_page *);
bool	uvmpdpol_pageisqueued_p(struct vm_page *);
void	uvmpdpol_anfree(struct vm_anon *);

#endif
