// The pager map: kernel address space into which pagers map pages for
// I/O, with an emergency window kept for the page daemon.
#ifndef _UVM_UVM_PAGER_H_
#define _UVM_UVM_PAGER_H_

#include "sys/types.h"
#include "uvm/uvm_extern.h"

struct vm_page;
struct vm_map;
struct buf;
struct work;

constexpr int UVMPAGER_MAPIN_WAITOK = 0x1;
constexpr int UVMPAGER_MAPIN_READ = 0x2;

// The largest transfer: 16 pages.
constexpr vsize_t MAXPHYS_PAGER = 64 * 1024;

extern struct vm_map *pager_map;
extern vsize_t pager_map_size;

void	uvm_pager_init(void);
void	uvm_pager_realloc_emerg(void);
vaddr_t	uvm_pagermapin(struct vm_page **, int, int);
void	uvm_pagermapout(vaddr_t, int);
struct vm_page *uvm_pageratop(vaddr_t);
// Whether the page daemon's emergency window is taken (for tests).
bool	uvm_pager_emerg_inuse(void);

// Completion of asynchronous pager I/O: the buffer's routine queues it to
// the "aiodoned" work queue, whose routine finishes it in thread context.
void	uvm_aio_biodone(struct buf *);
void	uvm_aio_aiodone(struct buf *);
void	uvm_aio_aiodone_pages(struct vm_page **, int, bool, int);
void	uvm_aiodone_worker(struct work *, void *);

#endif
