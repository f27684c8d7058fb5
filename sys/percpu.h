#ifndef _SYS_PERCPU_H_
#define _SYS_PERCPU_H_

// Per-CPU storage: an allocation is one offset into every CPU's area.

#include "sys/types.h"

struct cpu_info;
typedef struct percpu percpu_t;	// a handle: the offset, never dereferenced

typedef void (*percpu_callback_t)(void *, void *, struct cpu_info *);

enum : size_t {
	PERCPU_QUANTUM_SIZE = 4,
	PERCPU_IMPORT_SIZE = 2048,
};

void	percpu_init(void);
void	percpu_init_cpu(struct cpu_info *);
percpu_t *percpu_alloc(size_t);
void	percpu_free(percpu_t *, size_t);
void	*percpu_getref(percpu_t *);
void	percpu_putref(percpu_t *);
void	*percpu_getptr_remote(percpu_t *, struct cpu_info *);
void	percpu_traverse_enter(void);
void	percpu_traverse_exit(void);
void	percpu_foreach(percpu_t *, percpu_callback_t, void *);

#endif
