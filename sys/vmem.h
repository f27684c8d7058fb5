#ifndef _SYS_VMEM_H_
#define _SYS_VMEM_H_

// Resource arenas: ranges of an integer space handed out in multiples of a
// quantum, with import from a parent arena and quantum caches.

#include "sys/types.h"

typedef uintptr_t vmem_addr_t;
typedef size_t vmem_size_t;
typedef uint32_t vm_flag_t;
typedef struct vmem vmem_t;

enum : vm_flag_t {
	VM_SLEEP = 0x1,
	VM_NOSLEEP = 0x2,
	VM_INSTANTFIT = 0x1000,
	VM_BESTFIT = 0x2000,
	VM_BOOTSTRAP = 0x10000,
	VM_POPULATING = 0x40000,
	VM_LARGEIMPORT = 0x80000,
	VM_XIMPORT = 0x100000,
};

// vmem_size types
enum : int {
	VMEM_ALLOC = 1,
	VMEM_FREE = 2,
};

constexpr vmem_addr_t VMEM_ADDR_MIN = 0;
constexpr vmem_addr_t VMEM_ADDR_MAX = ~(vmem_addr_t)0;

typedef int vmem_import_t(vmem_t *, vmem_size_t, vm_flag_t, vmem_addr_t *);
typedef void vmem_release_t(vmem_t *, vmem_addr_t, vmem_size_t);
typedef int vmem_ximport_t(vmem_t *, vmem_size_t, vmem_size_t *, vm_flag_t,
    vmem_addr_t *);

// The system's arenas. kmem_arena and kmem_va_arena are made by the VM
// system's kernel-memory start-up; vmem_init makes the other two.
extern vmem_t *kmem_arena;
extern vmem_t *kmem_va_arena;
extern vmem_t *kmem_va_meta_arena;
extern vmem_t *kmem_meta_arena;

void	vmem_bootstrap(void);
void	vmem_init(vmem_t *);
vmem_t	*vmem_create(const char *, vmem_addr_t, vmem_size_t, vmem_size_t,
	    vmem_import_t *, vmem_release_t *, vmem_t *, vmem_size_t,
	    vm_flag_t, int);
vmem_t	*vmem_xcreate(const char *, vmem_addr_t, vmem_size_t, vmem_size_t,
	    vmem_ximport_t *, vmem_release_t *, vmem_t *, vmem_size_t,
	    vm_flag_t, int);
void	vmem_destroy(vmem_t *);
int	vmem_add(vmem_t *, vmem_addr_t, vmem_size_t, vm_flag_t);
int	vmem_alloc(vmem_t *, vmem_size_t, vm_flag_t, vmem_addr_t *);
int	vmem_xalloc(vmem_t *, vmem_size_t, vmem_size_t, vmem_size_t,
	    vmem_size_t, vmem_addr_t, vmem_addr_t, vm_flag_t, vmem_addr_t *);
void	vmem_free(vmem_t *, vmem_addr_t, vmem_size_t);
void	vmem_xfree(vmem_t *, vmem_addr_t);
vmem_size_t vmem_roundup_size(vmem_t *, vmem_size_t);
vmem_size_t vmem_size(vmem_t *, int);
int	vmem_rehash(vmem_t *, size_t, vm_flag_t);
void	vmem_rehash_all(void);
void	vmem_rehash_start(void);	// once work queues and callouts run

void	vmem_print(uintptr_t, const char *, void (*)(const char *, ...));
void	vmem_printall(const char *, void (*)(const char *, ...));
void	vmem_whatis(uintptr_t, void (*)(const char *, ...));

// Kernel memory with pages behind it, from the VM system.
int	uvm_km_kmem_alloc(vmem_t *, vmem_size_t, vm_flag_t, vmem_addr_t *);
void	uvm_km_kmem_free(vmem_t *, vmem_addr_t, vmem_size_t);

#endif
