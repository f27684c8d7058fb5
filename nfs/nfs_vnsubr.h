// What the NFS client's vnode operations (nfs_vnops.cc), its buffered
// I/O (nfs_bio.cc) and its directory reads (nfs_readdir.cc) share: the
// protocol's constants, the cursor of a reply and the steps of a call.
#ifndef _NFS_NFS_VNSUBR_H_
#define _NFS_NFS_VNSUBR_H_

#include "sys/types.h"
#include "sys/kauth.h"

struct mbuf;
struct vnode;
struct vattr;
struct nfsnode;
struct componentname;
struct uio;
struct lwp;
enum vtype : int;

constexpr int NFS_MAXNAMLEN = 255;
// The longest symbolic-link target sent.
constexpr int NFS_MAXPATHLEN = 1024;
// Path-configuration names.
constexpr int PC_LINK_MAX = 1, PC_NAME_MAX = 4, PC_PIPE_BUF = 6, PC_CHOWN_RESTRICTED = 7,
    PC_NO_TRUNC = 8, PC_SYNC_IO = 10, PC_FILESIZEBITS = 11;
constexpr int NFSV3CREATE_UNCHECKED = 0, NFSV3CREATE_EXCLUSIVE = 2;
constexpr int NFSV3WRITE_UNSTABLE = 0, NFSV3WRITE_DATASYNC = 1, NFSV3WRITE_FILESYNC = 2;

// A reply being parsed: the chain and the cursor.
struct nfsreply {
	struct mbuf *mrep;
	struct mbuf *md;
	char	*dpos;
};

bool	nfs_isv3(struct vnode *);
// One call for a node. A reply that carries an error status (version 3)
// is kept in *r so that its attributes can still be read; the caller
// frees r->mrep when it is not null.
int	nfs_call(struct nfsnode *, struct mbuf *, int, kauth_cred_t, struct nfsreply *,
	    int *rexmit = nullptr);
uint32_t *nfs_words(struct nfsreply *, int);
// Version 3 post-operation attributes (loaded into the node, or skipped
// without one) and weak cache consistency data.
int	nfs_postop_attr(struct vnode *, struct nfsreply *, int);
int	nfs_wcc_data(struct vnode *, struct nfsreply *, int flags = 0);
void	nfs_name_tom(struct mbuf **, char **, struct componentname *);
void	nfs_sattr3_mode(struct mbuf **, char **, const struct vattr *);
int	nfs_type_of(enum vtype);
void	nfs_sattr2(struct mbuf **, char **, const struct vattr *, enum vtype);
// The handle of a reply and a node for it, locked, with the reply's
// attributes; notself: the directory's own handle is refused (EISDIR).
int	nfs_reply_node(struct vnode *, struct nfsreply *, struct vnode **, bool notself = false);
void	nfs_dirchanged(struct vnode *);
void	nfs_cache_enter(struct vnode *, struct vnode *, struct componentname *);
int	nfs_cache_hit(struct vnode *, struct componentname *, struct vnode **);
int	nfs_lookitup(struct vnode *, struct componentname *, struct vnode **);
int	nfs_lookitup_node(struct vnode *, const char *, int, kauth_cred_t, struct nfsnode *);
// A regular file's cached pages written back (save) and dropped; dropped
// when the file changed on the server.
int	nfs_flushpages(struct vnode *, bool);
int	nfs_flushstale(struct vnode *, kauth_cred_t);
// A directory's blocks and cookies dropped when it changed on the server.
int	nfs_dirstale(struct vnode *, kauth_cred_t);

// The operations of the buffered I/O and of the directory reads.
int	nfs_read(void *);
int	nfs_write(void *);
int	nfs_fsync(void *);
int	nfs_bmap(void *);
int	nfs_getpages(void *);
int	nfs_strategy(void *);
int	nfs_readdir(void *);

#endif
