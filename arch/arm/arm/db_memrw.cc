// The debugger's memory access: validated reads and writes of kernel
// memory, of the kernel image's own statics and of the current process's
// user memory.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/hw.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"
#include "ddb/ddb.h"

extern "C" char __executable_start[], __data_start[], end[];

// The debugger links into environments without a pmap (its tests): there
// only the image's statics are reachable.

static const uint32_t db_extend[4] = {0, 0xffffff80u, 0xffff8000u, 0xff800000u};

// The image's text and statics are host memory below the kernel range:
// addresses there are read and written directly.
static bool
db_in_image(db_addr_t a)
{
	uintptr_t lo = (uintptr_t)__executable_start, hi = (uintptr_t)end;
	return hi <= 0xffffffffu && a >= lo && a < hi;
}

static struct pmap *
db_user_pmap(void)
{
	struct lwp *l = curlwp;
	if (l == nullptr || l->l_proc == nullptr || l->l_proc->p_vmspace == nullptr)
		return nullptr;
	return vm_map_pmap(&l->l_proc->p_vmspace->vm_map);
}

int
db_validate_address(db_addr_t a)
{
	paddr_t pa;
	if (db_in_image(a))
		return 0;
	if (a >= 0xc0000000u)
		return pmap_extract(pmap_kernel(), a, &pa) ? 0 : 1;
	struct pmap *pm = db_user_pmap();
	if (pm == nullptr)
		return 1;
	return pmap_extract(pm, a, &pa) ? 0 : 1;
}

// User memory goes through the machine with the current tables, as
// copyin would; the rest is host-addressable once validated.
static bool
db_is_user(db_addr_t a)
{
	return a < 0xc0000000u && !db_in_image(a);
}

static bool
db_access_one(db_addr_t a, void *buf, size_t n, bool write)
{
	if (db_is_user(a)) {
		uint32_t done, fsr, far;
		return hw_user_access(a, buf, (uint32_t)n, write ? HW_UA_WRITE : HW_UA_READ,
		    &done, &fsr, &far) == 0;
	}
	// The image's text and read-only data are read-only host pages: a
	// store there would end the machine, not patch it.
	if (write && db_in_image(a) && a < (uintptr_t)__data_start)
		return false;
	void *p = reinterpret_cast<void *>((uintptr_t)a);
	if (write)
		memcpy(p, buf, n);
	else
		memcpy(buf, p, n);
	return true;
}

static void
db_access(db_addr_t a, size_t size, void *buf, bool write)
{
	if (db_validate_address(a) != 0) {
		db_printf("address %p is invalid\n", (void *)(uintptr_t)a);
		return;
	}
	uintptr_t b = (uintptr_t)buf;
	if ((size == 4 && (a & 3) == 0 && (b & 3) == 0) ||
	    (size == 2 && (a & 1) == 0 && (b & 1) == 0)) {
		if (!db_access_one(a, buf, size, write))
			db_printf("address %p is invalid\n", (void *)(uintptr_t)a);
		return;
	}
	char *c = static_cast<char *>(buf);
	for (size_t i = 0; i < size; i++) {
		db_addr_t x = a + (db_addr_t)i;
		if (db_validate_address(x) != 0 || !db_access_one(x, c + i, 1, write)) {
			db_printf("address %p is invalid\n", (void *)(uintptr_t)x);
			return;
		}
	}
}

void
db_read_bytes(db_addr_t a, size_t size, char *data)
{
	db_access(a, size, data, false);
}

// Kernel text is host code, not ARM words in the board's tables, so
// there is no text to unprotect: every write takes the data path.
void
db_write_bytes(db_addr_t a, size_t size, const char *data)
{
	char tmp[16];
	db_addr_t start = a;
	size_t len = size;
	while (size > 0) {
		size_t n = size < sizeof(tmp) ? size : sizeof(tmp);
		memcpy(tmp, data, n);
		db_access(a, n, tmp, true);
		a += (db_addr_t)n;
		data += n;
		size -= n;
	}
	if (cpufuncs.cf_icache_sync_range != nullptr)
		cpu_icache_sync_range(start, len);
	if (cpufuncs.cf_tlb_flushID != nullptr)
		cpu_tlb_flushID();
}

db_expr_t
db_get_value(db_addr_t a, size_t size, bool is_signed)
{
	unsigned char data[4] = {};
	if (size > 4)
		size = 4;
	db_read_bytes(a, size, reinterpret_cast<char *>(data));
	uint32_t v = 0;
	for (size_t i = size; i-- > 0;)
		v = (v << 8) | data[i];
	if (is_signed && size < 4 && (v & db_extend[size]) != 0)
		v |= db_extend[size];
	return (db_expr_t)v;
}

void
db_put_value(db_addr_t a, size_t size, db_expr_t value)
{
	char data[4];
	uint32_t v = (uint32_t)value;
	if (size > 4)
		size = 4;
	for (size_t i = 0; i < size; i++, v >>= 8)
		data[i] = (char)(v & 0xff);
	db_write_bytes(a, size, data);
}
