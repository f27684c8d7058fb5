// The write-ahead physical block log of a journaled mount: transactions,
// logged buffers, the flush that commits them and the operation record the
// buffer cache calls through.
#ifndef _SYS_WAPBL_H_
#define _SYS_WAPBL_H_

#include "sys/types.h"
#include "sys/wapbl_replay.h"

struct buf;
struct mount;
struct vnode;
struct wapbl;

typedef void (*wapbl_flush_fn_t)(struct mount *, daddr_t *, int *, int);

// The journal's operations as the file system and the buffer cache see
// them (the mount's mnt_wapbl_op).
struct wapbl_ops {
	void	(*wo_wapbl_discard)(struct wapbl *);
	bool	(*wo_wapbl_replay_isopen)(struct wapbl_replay *);
	bool	(*wo_wapbl_replay_can_read)(struct wapbl_replay *, daddr_t, long);
	int	(*wo_wapbl_replay_read)(struct wapbl_replay *, void *, daddr_t, long);
	void	(*wo_wapbl_add_buf)(struct wapbl *, struct buf *);
	void	(*wo_wapbl_remove_buf)(struct wapbl *, struct buf *);
	void	(*wo_wapbl_resize_buf)(struct wapbl *, struct buf *, long, long);
	int	(*wo_wapbl_begin)(struct wapbl *, const char *, int);
	void	(*wo_wapbl_end)(struct wapbl *);
	void	(*wo_wapbl_junlock_assert)(struct wapbl *);
	void	(*wo_wapbl_biodone)(struct buf *);
};
extern const struct wapbl_ops wapbl_ops;

extern int wapbl_flush_disk_cache;
extern int wapbl_verbose_commit;
extern int wapbl_lazy_truncate;

int	wapbl_start(struct wapbl **, struct mount *, struct vnode *, daddr_t, size_t, size_t,
	    struct wapbl_replay *, wapbl_flush_fn_t, wapbl_flush_fn_t);
int	wapbl_stop(struct wapbl *, int);
int	wapbl_begin(struct wapbl *, const char *, int);
void	wapbl_end(struct wapbl *);
int	wapbl_flush(struct wapbl *, int);
void	wapbl_discard(struct wapbl *);
void	wapbl_add_buf(struct wapbl *, struct buf *);
void	wapbl_remove_buf(struct wapbl *, struct buf *);
void	wapbl_resize_buf(struct wapbl *, struct buf *, long, long);
void	wapbl_register_deallocation(struct wapbl *, daddr_t, int);
// The same, or false (nothing recorded) when the transaction's list is full.
bool	wapbl_try_register_deallocation(struct wapbl *, daddr_t, int);
void	wapbl_register_inode(struct wapbl *, ino_t, mode_t);
void	wapbl_unregister_inode(struct wapbl *, ino_t, mode_t);
void	wapbl_biodone(struct buf *);
void	wapbl_jlock_assert(struct wapbl *);
void	wapbl_junlock_assert(struct wapbl *);
void	wapbl_print(struct wapbl *, int, void (*)(const char *, ...));
void	wapbl_dump(struct wapbl *);
int	wapbl_modcmd(int, void *);

// What a test or the file system may read of a journal.
struct wapbl_state {
	off_t	ws_head, ws_tail;
	int64_t	ws_circ_off, ws_circ_size;
	uint32_t ws_generation;			// of the next commit
	int	ws_bufcount;
	long	ws_bufbytes, ws_bcount;
	int	ws_dealloccnt, ws_dealloclim;
	int	ws_inohashcnt;
	size_t	ws_reserved_bytes, ws_reclaimable_bytes;
	uint64_t ws_cache_syncs;		// cache-synchronise ioctls issued
	uint64_t ws_flush_writer_locks;		// flushes that took the writer lock
};
void	wapbl_getstate(struct wapbl *, struct wapbl_state *);

#endif
