// Read-ahead for files: a window per regular file that grows while the
// file is read in order, ahead of which page-ins are started early.
#ifndef _UVM_UVM_READAHEAD_H_
#define _UVM_UVM_READAHEAD_H_

#include "sys/types.h"

struct uvm_object;

constexpr int RA_VALID = 0x1;

struct uvm_ractx {
	int	ra_flags;
	off_t	ra_winstart;	// where the next sequential read is expected
	size_t	ra_winsize;
	off_t	ra_next;	// read-ahead I/O has been started up to here
};

void	uvm_ra_init(void);
struct uvm_ractx *uvm_ra_allocctx(void);
void	uvm_ra_freectx(struct uvm_ractx *);
// Object locked on entry and on return.
void	uvm_ra_request(struct uvm_ractx *, int, struct uvm_object *, off_t, size_t);
int	uvm_readahead(struct uvm_object *, off_t, off_t);

#endif
