// The debugger's breakpoint and watchpoint tables and their commands.

#include "sys/types.h"
#include "sys/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "machine/pmap.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"


// Keeps breakpoints and watchpoints in fixed tables, so setting one needs no allocator. An entry
// sits either on a live list, which the lookup, listing and insertion routines walk, or on a free
// list that deletion fills and the next setting drains first. The commands only edit these lists,
// and they work on the kernel map. Memory and the machine change only when db_set_breakpoints and
// db_set_watchpoints put a whole list in place and their db_clear counterparts take it out again,
// with a flag for each kind recording which state holds.
static struct db_breakpoint db_break_table[NBREAKPOINTS];
// The first entry never handed out. It only moves forward, and points one past the table once all
// 100 have been used; deleted entries come back through the free list instead.
static db_breakpoint_t db_next_free_breakpoint = &db_break_table[0];
static db_breakpoint_t db_free_breakpoints;
db_breakpoint_t db_breakpoint_list;
static uint8_t db_breakpoints_inserted;

static struct db_watchpoint db_watch_table[NWATCHPOINTS];
static db_watchpoint_t db_next_free_watchpoint = &db_watch_table[0];
static db_watchpoint_t db_free_watchpoints;
static db_watchpoint_t db_watchpoint_list;
static uint8_t db_watchpoints_inserted;

static struct vm_map *
db_kernel_map(void)
{
	return kernel_map;
}

// A null map stands for the kernel map, so an entry stored in either form matches a search in the
// other.
static bool
db_map_equal(struct vm_map *a, struct vm_map *b)
{
	struct vm_map *k = db_kernel_map();
	return a == b || (a == nullptr && b == k) || (b == nullptr && a == k);
}

static db_breakpoint_t
db_breakpoint_alloc(void)
{
	db_breakpoint_t bkpt = db_free_breakpoints;
	if (bkpt != nullptr) {
		db_free_breakpoints = bkpt->link;
		return bkpt;
	}
	if (db_next_free_breakpoint == &db_break_table[NBREAKPOINTS]) {
		db_printf("All breakpoints used.\n");
		return nullptr;
	}
	return db_next_free_breakpoint++;
}

static db_breakpoint_t
db_find_breakpoint(struct vm_map *map, db_addr_t addr)
{
	for (db_breakpoint_t b = db_breakpoint_list; b != nullptr; b = b->link)
		if (db_map_equal(b->map, map) && b->address == addr)
			return b;
	return nullptr;
}

db_breakpoint_t
db_find_breakpoint_here(db_addr_t addr)
{
	return db_find_breakpoint(db_kernel_map(), addr);
}

// Two entries at one address must not exist: on insertion the second would save the first one's
// BKPT_INST as its original instruction, and clearing could leave that in the code.
static void
db_set_breakpoint(struct vm_map *map, db_addr_t addr, int count)
{
	if (db_find_breakpoint(map, addr) != nullptr) {
		db_printf("Already set.\n");
		return;
	}
	db_breakpoint_t b = db_breakpoint_alloc();
	if (b == nullptr) {
		db_printf("Too many breakpoints.\n");
		return;
	}
	b->map = map;
	b->address = addr;
	b->init_count = count;
	b->count = count;
	b->flags = 0;
	b->link = db_breakpoint_list;
	db_breakpoint_list = b;
}

// Walks the links rather than the entries, so the head of the list unlinks like any other.
// db_clear_breakpoints restores only what is still listed, so an entry must leave the list while
// breakpoints are not inserted.
static void
db_delete_breakpoint(struct vm_map *map, db_addr_t addr)
{
	for (db_breakpoint_t *prev = &db_breakpoint_list; *prev != nullptr;
	     prev = &(*prev)->link) {
		db_breakpoint_t b = *prev;
		if (!db_map_equal(b->map, map) || b->address != addr)
			continue;
		*prev = b->link;
		b->link = db_free_breakpoints;
		db_free_breakpoints = b;
		return;
	}
	db_printf("Not set.\n");
}

void
db_set_breakpoints(void)
{
	// A second pass would read back BKPT_INST and lose the saved instruction.
	if (db_breakpoints_inserted)
		return;
	for (db_breakpoint_t b = db_breakpoint_list; b != nullptr; b = b->link) {
		b->bkpt_inst = (uint32_t)db_get_value(b->address, 4, false);
		db_put_value(b->address, 4, (db_expr_t)BKPT_INST);
	}
	db_breakpoints_inserted = 1;
}

void
db_clear_breakpoints(void)
{
	if (!db_breakpoints_inserted)
		return;
	for (db_breakpoint_t b = db_breakpoint_list; b != nullptr; b = b->link)
		db_put_value(b->address, 4, (db_expr_t)b->bkpt_inst);
	db_breakpoints_inserted = 0;
}

void
db_breakpoint_cmd(db_expr_t addr, bool, db_expr_t count, const char *)
{
	// db_command passes -1 when the line gave no count.
	if (count == -1)
		count = 1;
	db_set_breakpoint(db_kernel_map(), (db_addr_t)addr, (int)count);
}

void
db_delete_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	db_delete_breakpoint(db_kernel_map(), (db_addr_t)addr);
}

void
db_listbreak_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	if (db_breakpoint_list == nullptr) {
		db_printf("No breakpoints set\n");
		return;
	}
	db_printf(" Map      Count    Address\n");
	for (db_breakpoint_t b = db_breakpoint_list; b != nullptr; b = b->link) {
		db_printf("%s%p %5d    ", "*", (void *)b->map, b->init_count);
		db_printsym(b->address, 0x41, db_printf);
		db_printf("\n");
	}
}

// The watched range is half-open: address 0x1000 with size 4 is stored as 0x1000 to 0x1004, and a
// store at 0x1004 does not hit it.
static void
db_set_watchpoint(struct vm_map *map, db_addr_t addr, vsize_t size)
{
	if (map == nullptr) {
		db_printf("No map.\n");
		return;
	}
	for (db_watchpoint_t w = db_watchpoint_list; w != nullptr; w = w->link)
		if (db_map_equal(w->map, map) && w->loaddr == addr &&
		    w->hiaddr == addr + size) {
			db_printf("Already set.\n");
			return;
		}
	db_watchpoint_t w = db_free_watchpoints;
	if (w != nullptr)
		db_free_watchpoints = w->link;
	else if (db_next_free_watchpoint == &db_watch_table[NWATCHPOINTS]) {
		db_printf("All watchpoints used.\n");
		db_printf("Too many watchpoints.\n");
		return;
	} else
		w = db_next_free_watchpoint++;
	w->map = map;
	w->loaddr = addr;
	w->hiaddr = addr + (db_addr_t)size;
	w->link = db_watchpoint_list;
	db_watchpoint_list = w;
	// Makes the next db_set_watchpoints rebuild the page list with this entry in it.
	db_watchpoints_inserted = 0;
}

void
db_watchpoint_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	db_expr_t size;
	// The size is a further word on the line, which db_command leaves unread because the table
	// marks this command CMD_MORE_WORDS. For the same reason the rest of the line is skipped here.
	if (!db_expression(&size))
		size = 4;
	db_skip_to_eol();
	db_set_watchpoint(db_kernel_map(), (db_addr_t)addr, (vsize_t)size);
}

// Any address inside a range names it, not just its start. Where ranges overlap, the one set last
// goes, and only that one.
void
db_deletewatch_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	for (db_watchpoint_t *prev = &db_watchpoint_list; *prev != nullptr;
	     prev = &(*prev)->link) {
		db_watchpoint_t w = *prev;
		if (!db_map_equal(w->map, db_kernel_map()) || (db_addr_t)addr < w->loaddr ||
		    (db_addr_t)addr >= w->hiaddr)
			continue;
		*prev = w->link;
		w->link = db_free_watchpoints;
		db_free_watchpoints = w;
		return;
	}
	db_printf("Not set.\n");
}

void
db_listwatch_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	if (db_watchpoint_list == nullptr) {
		db_printf("No watchpoints set\n");
		return;
	}
	db_printf(" Map        Address  Size\n");
	for (db_watchpoint_t w = db_watchpoint_list; w != nullptr; w = w->link)
		db_printf("%s%p  %8lx  %lx\n", "*", (void *)w->map, (u_long)w->loaddr,
		    (u_long)(w->hiaddr - w->loaddr));
}

// The machine sees every store into a watched page and reports it as a
// debug event before making it (kernel_abort): the pages' mappings stay
// as they are, so stores beside a watched range simply go ahead. Only
// mapped kernel pages can be watched (the kernel's own image is host
// memory the machine does not see); entering the debugger lifts the
// watch and leaving it sets it again.
static paddr_t db_watched_pages[4 * NWATCHPOINTS];
static u_int db_nwatched_pages;

void
db_set_watchpoints(void)
{
	if (db_watchpoints_inserted)
		return;
	db_nwatched_pages = 0;
	for (db_watchpoint_t w = db_watchpoint_list; w != nullptr;
	     w = w->link) {
		struct pmap *pm = vm_map_pmap(w->map);
		// A range may straddle pages: with 4 KiB pages, 0x1ffe to 0x2002 watches the pages at
		// 0x1000 and 0x2000. Pages with no mapping are passed over.
		for (vaddr_t va = trunc_page((vaddr_t)w->loaddr);
		    va < round_page((vaddr_t)w->hiaddr); va += PAGE_SIZE) {
			paddr_t pa;
			if (!pmap_extract(pm, va, &pa) ||
			    db_nwatched_pages == __arraycount(db_watched_pages))
				continue;
			db_machine_watch_page(pa, true);
			db_watched_pages[db_nwatched_pages++] = pa;
		}
	}
	db_watchpoints_inserted = 1;
}

void
db_clear_watchpoints(void)
{
	// Uses the physical pages recorded at insertion instead of looking them up again, so the same
	// pages are released even if a mapping or the list has changed since.
	for (u_int i = 0; i < db_nwatched_pages; i++)
		db_machine_watch_page(db_watched_pages[i], false);
	db_nwatched_pages = 0;
	db_watchpoints_inserted = 0;
}

bool
db_watchpoint_hit(db_addr_t addr)
{
	if (!db_watchpoints_inserted)
		return false;
	// The machine reports stores by page, so this check on the exact range separates a hit from a
	// store elsewhere in the page.
	for (db_watchpoint_t w = db_watchpoint_list; w != nullptr; w = w->link)
		if (db_map_equal(w->map, db_kernel_map()) && addr >= w->loaddr && addr < w->hiaddr)
			return true;
	return false;
}
