// Page loans: pages of a map or an object lent to the kernel, read-only
// while on loan; a writer breaks the loan first.
#ifndef _UVM_UVM_LOAN_H_
#define _UVM_UVM_LOAN_H_

#include "sys/types.h"
#include "sys/mutex.h"
#include "uvm/uvm_object.h"

struct vm_map;
struct vm_page;
struct vm_anon;

constexpr int UVM_LOAN_TOANON = 0x1;
constexpr int UVM_LOAN_TOPAGE = 0x2;

// The zero page's object, for loans of untouched copy-on-write memory.
extern struct uvm_object uvm_loanzero_object;
extern kmutex_t uvm_loanzero_lock;

void	uvm_loan_init(void);
int	uvm_loan(struct vm_map *, vaddr_t, vsize_t, void *, int);
void	uvm_unloan(void *, int, int);
void	uvm_unloanpage(struct vm_page **, int);
int	uvm_loanpage(struct vm_page **, int);
int	uvm_loanuobjpages(struct uvm_object *, voff_t, int, struct vm_page **);
struct vm_page *uvm_loanbreak(struct vm_page *);
int	uvm_loanbreak_anon(struct vm_anon *, struct uvm_object *);

#endif
