#ifndef _SYS_FILEASSOC_H_
#define _SYS_FILEASSOC_H_

// File associations: per-file-system tables keyed by file handle, in which
// each registered hook can keep one pointer per file.

#include "sys/types.h"

struct vnode;
struct mount;
struct fileassoc;
typedef struct fileassoc *fileassoc_t;
typedef void (*fileassoc_cleanup_cb_t)(void *);
typedef void (*fileassoc_cb_t)(void *, void *);

constexpr size_t FILEASSOC_INITSIZE = 128;	// buckets of a new table

int	fileassoc_register(const char *, fileassoc_cleanup_cb_t, fileassoc_t *);
int	fileassoc_deregister(fileassoc_t);
void	*fileassoc_lookup(struct vnode *, fileassoc_t);
int	fileassoc_table_delete(struct mount *);
int	fileassoc_table_clear(struct mount *, fileassoc_t);
int	fileassoc_file_delete(struct vnode *);
int	fileassoc_add(struct vnode *, fileassoc_t, void *);
int	fileassoc_clear(struct vnode *, fileassoc_t);
int	fileassoc_table_run(struct mount *, fileassoc_t, fileassoc_cb_t, void *);
// The bucket count of a mount's table, 0 without one.
size_t	fileassoc_table_nslots(struct mount *);

#endif
