// The unified buffer cache: windows of kernel address space mapped on
// demand to window-aligned stretches of a memory object, through which
// file reads and writes copy.
#ifndef _UVM_UVM_BIO_H_
#define _UVM_UVM_BIO_H_

#include "sys/types.h"
#include "uvm/uvm_extern.h"

struct uvm_object;
struct uio;

constexpr int UBC_READ = 0x1;
constexpr int UBC_WRITE = 0x2;
constexpr int UBC_FAULTBUSY = 0x4;
constexpr int UBC_UNMAP = 0x10;
constexpr int UBC_PARTIALOK = 0x100;

extern int ubc_nwins;
extern int ubc_winshift;
extern int ubc_winsize;

// Counted for the tests and statistics: window fills (a fault, or a read
// getting its fresh window's pages before its copy) and waits for a free
// window.
extern unsigned long ubc_nfaults;
extern unsigned long ubc_nwaits;

void	ubc_init(void);
void	*ubc_alloc(struct uvm_object *, voff_t, vsize_t *, int, int);
void	ubc_release(void *, int);
int	ubc_uiomove(struct uvm_object *, struct uio *, vsize_t, int, int);
void	ubc_zerorange(struct uvm_object *, off_t, size_t, int);
void	ubc_purge(struct uvm_object *);

#endif
