// The show commands that hand an object to the printer of the subsystem
// that owns it, the event counters and a process's open files. Every
// printer is a weak reference: an image without the subsystem prints
// nothing for its command.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/evcnt.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/buf.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/mbuf.h"
#include "sys/lock.h"
#include "sys/module.h"
#include "sys/mqueue.h"
#include "sys/callout.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_meter.h"
#include "lib/libkern/libkern.h"
#include "ddb/ddb.h"


// The object an address names, or null after "bad address" when none
// was given or it is not mapped.
static void *
db_object(db_expr_t addr, bool have_addr)
{
	// have_addr is tested first, so a default address left by the command parser is never
	// validated. A non-zero result from db_validate_address means the address can't be used.
	if (!have_addr || db_validate_address((db_addr_t)addr) != 0) {
		db_printf("bad address\n");
		return nullptr;
	}
	// db_expr_t is signed, so the value goes through uint32_t before it is widened to a pointer.
	// On a host with 64-bit pointers -4096 becomes 0xfffff000, where a direct cast would
	// sign-extend it to 0xfffffffffffff000.
	return reinterpret_cast<void *>((uintptr_t)(uint32_t)addr);
}

// The full listing is asked for by an 'f' anywhere in the modifier string; a null modifier means
// the short form.
static bool
db_full(const char *modif)
{
	return modif != nullptr && strchr(modif, 'f') != nullptr;
}

void
db_buf_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	// On null db_object has already told the user, so this handler and the ones like it just
	// return quietly.
	if (o != nullptr)
		vfs_buf_print(static_cast<struct buf *>(o), db_full(modif), db_printf);
}

void
db_vnode_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		vfs_vnode_print(static_cast<struct vnode *>(o), db_full(modif), db_printf);
}

void
db_mount_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		vfs_mount_print(static_cast<struct mount *>(o), db_full(modif), db_printf);
}

// Takes a vnode address, not a cache entry, and ignores the modifier.
void
db_namecache_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		namecache_print(static_cast<struct vnode *>(o), db_printf);
}

void
db_map_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	struct vm_map *map;
	// Unlike most handlers here, a missing address is not an error: it selects kernel_map.
	if (!have_addr) {
		if (kernel_map == nullptr) {
			db_printf("db_read_ptr: cannot find \"kernel_map\"\n");
			// db_error does not return, so the assignment below never sees a null kernel_map.
			db_error(nullptr);
		}
		map = kernel_map;
	} else {
		map = static_cast<struct vm_map *>(db_object(addr, have_addr));
		if (map == nullptr)
			return;
	}
	uvm_map_printit(map, db_full(modif), db_printf);
}

void
db_object_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		uvm_object_printit(static_cast<struct uvm_object *>(o), db_full(modif), db_printf);
}

void
db_page_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		uvm_page_printit(static_cast<struct vm_page *>(o), db_full(modif), db_printf);
}

void
db_show_all_pages(db_expr_t, bool, db_expr_t, const char *)
{
	uvm_page_printall(db_printf);
}

void
db_uvmexp_print_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	uvmexp_print(db_printf);
}

void
db_pool_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	// Without an address the owner says a pool is wanted.
	struct pool *pp = nullptr;
	// The short circuit leaves pp null when no address was given, and that null is passed on. An
	// address that was given but is bad ends the command here instead, so the two cases stay
	// distinct.
	if (have_addr && (pp = static_cast<struct pool *>(db_object(addr, true))) == nullptr)
		return;
	// The modifier goes to the pool code whole instead of being reduced to the 'f' flag. Null
	// becomes an empty string, so the printer can scan it without a null test.
	pool_printit(pp, modif != nullptr ? modif : "", db_printf);
}

void
db_show_all_pools(db_expr_t, bool, db_expr_t, const char *modif)
{
	pool_printall(modif != nullptr ? modif : "", db_printf);
}

void
db_vmem_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	// vmem_print takes the arena as an integer address, hence the cast back from the checked
	// pointer.
	if (o != nullptr)
		vmem_print((uintptr_t)o, modif != nullptr ? modif : "", db_printf);
}

void
db_show_all_vmems(db_expr_t, bool, db_expr_t, const char *modif)
{
	vmem_printall(modif != nullptr ? modif : "", db_printf);
}

void
db_mbuf_print_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	void *o = db_object(addr, have_addr);
	if (o != nullptr)
		m_print(static_cast<const struct mbuf *>(o), modif != nullptr ? modif : "",
		    db_printf);
}

void
db_lock_print_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	// The owner prints no record, so the address is not read.
	lockdebug_lock_print(reinterpret_cast<void *>((uintptr_t)(uint32_t)addr), db_printf);
}

void
db_show_mqueue_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	mqueue_print_list(db_printf);
}

void
db_show_module_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	module_print_list(db_printf);
}

void
db_show_callout_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_show_callout(db_printf);
}

void
db_event_print_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	bool full = false;
	int types = 0;	// bit per counter type; none means all
	// Letters combine in any order and unknown ones are ignored: "fi" sets full and the interrupt
	// bit, so interrupt counters are listed even when they are zero.
	for (const char *m = modif != nullptr ? modif : ""; *m != '\0'; m++) {
		switch (*m) {
		case 'f':
			full = true;
			break;
		case 'i':
			types |= 1 << EVCNT_TYPE_INTR;
			break;
		case 'm':
			types |= 1 << EVCNT_TYPE_MISC;
			break;
		case 't':
			types |= 1 << EVCNT_TYPE_TRAP;
			break;
		}
	}
	const struct evcnt *ev;
	TAILQ_FOREACH(ev, &allevents, ev_list) {
		// Counters that never fired are hidden unless 'f' was given.
		if (ev->ev_count == 0 && !full)
			continue;
		// The test against 7 comes before the shift, so an out-of-range type can't produce an
		// undefined shift. With a filter such a counter is dropped; without one it is still
		// printed.
		if (types != 0 && (ev->ev_type > 7 || (types & (1 << ev->ev_type)) == 0))
			continue;
		db_printf("evcnt type %d: %s ", (int)ev->ev_type, ev->ev_group);
		db_printf("%s = %lld\n", ev->ev_name, (long long)ev->ev_count);
	}
}

void
db_show_files_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	struct proc *p = static_cast<struct proc *>(db_object(addr, have_addr));
	// A process without a descriptor table prints nothing, and so does one whose fd_dt is null.
	if (p == nullptr || p->p_fd == nullptr)
		return;
	struct fdtab *dt = p->p_fd->fd_dt;
	if (dt == nullptr)
		return;
	for (u_int i = 0; i < dt->dt_nfiles; i++) {
		struct fdfile *ff = dt->dt_ff[i];
		// Slots below dt_nfiles may be empty in two ways: no fdfile at all, or an fdfile with no
		// open file behind it. Both give a null fp.
		struct file *fp = ff != nullptr ? ff->ff_file : nullptr;
		// The type must be checked before f_data is cast, because f_data is a vnode only for
		// DTYPE_VNODE files. Other kinds of open file are skipped without a message.
		if (fp == nullptr || fp->f_type != DTYPE_VNODE || fp->f_data == nullptr)
			continue;
		vfs_vnode_print(static_cast<struct vnode *>(fp->f_data), db_full(modif), db_printf);
	}
}
