// The request builders of the Coda file system: each lays out its record
// at the fixed offsets the cache manager reads, waits for the reply
// through coda_call and copies the reply's fields out.

#include "coda/coda_venus.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"

namespace {

// Turns each file operation into one message to the cache manager and decodes the answer. A
// builder allocates a zeroed buffer with the common head filled in, stores its arguments at fixed
// offsets, and hands the buffer to coda_call, which leaves the reply in the same memory. The
// buffer must therefore hold the larger of request and reply, and arguments are gone once the call
// returns. Results are copied out only when there was no error, and the buffer is freed on both
// paths.
struct req {
	uint8_t	*buf;
	size_t	size;
};

// May sleep for memory. The body starts at offset 20, behind the head. Without a process the pid
// and pgid are -1, and without a credential the uid is 0xffffffff.
req
alloc_req(size_t size, uint32_t opcode, kauth_cred_t cred, struct proc *p)
{
	// The VFS layer's own calls (a flush at reclaim) carry no credential.
	if (cred == nullptr || cred == FSCRED)
		cred = NOCRED;
	req r{(uint8_t *)kmem_zalloc(size, KM_SLEEP), size};
	coda_in_hdr *h = (coda_in_hdr *)r.buf;
	h->opcode = opcode;
	h->pid = p != nullptr ? p->p_pid : -1;
	h->pgid = (p != nullptr && p->p_pgrp != nullptr) ? p->p_pgrp->pg_id : -1;
	h->uid = cred == NOCRED ? 0xffffffffu : (uint32_t)kauth_cred_geteuid(cred);
	return r;
}

req
alloc_req(size_t size, uint32_t opcode, kauth_cred_t cred, struct lwp *l)
{
	return alloc_req(size, opcode, cred, l != nullptr ? l->l_proc : nullptr);
}

void
free_req(req &r)
{
	// kmem_free needs the size given at allocation, which is why req carries it.
	kmem_free(r.buf, r.size);
}

void
put32(req &r, size_t off, uint32_t v)
{
	memcpy(r.buf + off, &v, sizeof(v));
}

uint32_t
get32(const req &r, size_t off)
{
	uint32_t v;
	memcpy(&v, r.buf + off, sizeof(v));
	return v;
}

// Copying bytes matters here: venus_open reads a 64-bit value at offset 12, which is not a
// multiple of 8.
uint64_t
get64(const req &r, size_t off)
{
	uint64_t v;
	memcpy(&v, r.buf + off, sizeof(v));
	return v;
}

// Takes len + 1 bytes of the buffer. The terminator is added here, so name itself need not have
// one.
void
put_name(req &r, size_t off, const char *name, int len)
{
	memcpy(r.buf + off, name, (size_t)len);
	r.buf[off + (size_t)len] = '\0';
}

void
put_fid(req &r, size_t off, const coda_fid *fid)
{
	memcpy(r.buf + off, fid, sizeof(*fid));
}

void
get_fid(const req &r, size_t off, coda_fid *fid)
{
	memcpy(fid, r.buf + off, sizeof(*fid));
}

void
put_vattr(req &r, size_t off, const struct vattr *va)
{
	coda_vattr c;
	coda_vattr_from_kernel(va, &c);
	memcpy(r.buf + off, &c, sizeof(c));
}

void
get_vattr(const req &r, size_t off, struct vattr *va)
{
	coda_vattr c;
	memcpy(&c, r.buf + off, sizeof(c));
	coda_vattr_to_kernel(&c, va);
}

// A string travels as the offset of its bytes, at ptroff, and the bytes
// with their terminator, at off; returns where the next one may start.
size_t
put_string(req &r, size_t ptroff, size_t off, const char *s, int len)
{
	put32(r, ptroff, (uint32_t)off);
	put_name(r, off, s, len);
	return off + (size_t)len + 1;
}

int
call(coda_mount_info *mi, req &r, size_t insize, int outsize)
{
	// coda_call takes the reply size by pointer, hence the local copy.
	int out = outsize;
	return coda_call(mi, (int)insize, &out, r.buf);
}

// A request that makes an object; its reply names the object and its
// attributes.
int
call_for_object(coda_mount_info *mi, req &r, size_t insize, coda_fid *fid, struct vattr *va)
{
	// 12 bytes of head, 16 of fid and 100 of attributes make 128.
	int error = call(mi, r, insize, 128);
	if (error == 0) {
		get_fid(r, 12, fid);
		get_vattr(r, 28, va);
	}
	return error;
}

// A request on one name in a directory, answered by the header alone.
int
name_call(coda_mount_info *mi, uint32_t opcode, const coda_fid *dfid, const char *name, int len,
    kauth_cred_t cred, struct lwp *l)
{
	// Head 20, fid 16, string offset 4, then the name and its terminator: a 3-byte name gives 44,
	// with the terminator at 43.
	const size_t insize = 41 + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)12), opcode, cred, l);
	put_fid(r, 20, dfid);
	put_string(r, 36, 40, name, len);
	int error = call(mi, r, insize, 12);
	free_req(r);
	return error;
}

} // namespace

// Expects the kernel's FREAD and FWRITE form of the open mode. Flags other than these five are
// dropped.
uint32_t
coda_flags_to_wire(int flags)
{
	uint32_t w = 0;
	if (flags & FREAD)
		w |= CODA_O_READ;
	if (flags & FWRITE)
		w |= CODA_O_WRITE;
	if (flags & O_TRUNC)
		w |= CODA_O_TRUNC;
	if (flags & O_EXCL)
		w |= CODA_O_EXCL;
	if (flags & O_CREAT)
		w |= CODA_O_CREAT;
	return w;
}

void
coda_vattr_to_kernel(const coda_vattr *c, struct vattr *v)
{
	v->va_type = (enum vtype)c->va_type;
	v->va_mode = c->va_mode;
	v->va_nlink = (nlink_t)(int32_t)c->va_nlink;
	v->va_uid = c->va_uid;
	v->va_gid = c->va_gid;
	// VNOVAL marks a field as not set; the file system id and va_vaflags are not taken from the
	// manager's record.
	v->va_fsid = (dev_t)VNOVAL;
	v->va_fileid = c->va_fileid;
	v->va_size = c->va_size;
	v->va_blocksize = (long)c->va_blocksize;
	v->va_atime.tv_sec = (time_t)c->va_atime_sec;
	v->va_atime.tv_nsec = c->va_atime_nsec;
	v->va_mtime.tv_sec = (time_t)c->va_mtime_sec;
	v->va_mtime.tv_nsec = c->va_mtime_nsec;
	v->va_ctime.tv_sec = (time_t)c->va_ctime_sec;
	v->va_ctime.tv_nsec = c->va_ctime_nsec;
	v->va_gen = c->va_gen;
	v->va_flags = c->va_flags;
	v->va_rdev = (dev_t)c->va_rdev;
	v->va_bytes = c->va_bytes;
	v->va_filerev = c->va_filerev;
	v->va_vaflags = (u_int)VNOVAL;
}

// The casts narrow several fields. VNOVAL is -1, so an unset mode still arrives as all ones,
// 0xffff, and venus_setattr can pass partly filled attributes.
void
coda_vattr_from_kernel(const struct vattr *v, coda_vattr *c)
{
	c->va_type = (int32_t)v->va_type;
	c->va_mode = (uint16_t)v->va_mode;
	c->va_nlink = (int16_t)v->va_nlink;
	c->va_uid = (uint32_t)v->va_uid;
	c->va_gid = (uint32_t)v->va_gid;
	c->va_fileid = (uint32_t)v->va_fileid;
	c->va_size = v->va_size;
	c->va_blocksize = (uint32_t)v->va_blocksize;
	c->va_atime_sec = v->va_atime.tv_sec;
	c->va_atime_nsec = (int32_t)v->va_atime.tv_nsec;
	c->va_mtime_sec = v->va_mtime.tv_sec;
	c->va_mtime_nsec = (int32_t)v->va_mtime.tv_nsec;
	c->va_ctime_sec = v->va_ctime.tv_sec;
	c->va_ctime_nsec = (int32_t)v->va_ctime.tv_nsec;
	c->va_gen = (uint32_t)v->va_gen;
	c->va_flags = (uint32_t)v->va_flags;
	c->va_rdev = (uint64_t)v->va_rdev;
	c->va_bytes = v->va_bytes;
	c->va_filerev = v->va_filerev;
}

int
venus_root(coda_mount_info *mi, kauth_cred_t cred, struct proc *p, coda_fid *fid)
{
	// The request is the 20-byte head alone; the buffer is sized for the reply, a 12-byte head and
	// a fid.
	req r = alloc_req(28, CODA_ROOT, cred, p);
	int error = call(mi, r, 20, 28);
	if (error == 0)
		get_fid(r, 12, fid);
	free_req(r);
	return error;
}

int
venus_open(coda_mount_info *mi, const coda_fid *fid, int flags, kauth_cred_t cred,
    struct lwp *l, uint64_t *dev, uint64_t *inode)
{
	req r = alloc_req(40, CODA_OPEN, cred, l);
	put_fid(r, 20, fid);
	put32(r, 36, coda_flags_to_wire(flags));
	// The reply is 28 bytes: the head, then the device and inode numbers, 8 bytes each.
	int error = call(mi, r, 40, 28);
	if (error == 0) {
		*dev = get64(r, 12);
		*inode = get64(r, 20);
	}
	free_req(r);
	return error;
}

int
venus_close(coda_mount_info *mi, const coda_fid *fid, int flags, kauth_cred_t cred,
    struct lwp *l)
{
	// Same request layout as venus_open, but only the head comes back.
	req r = alloc_req(40, CODA_CLOSE, cred, l);
	put_fid(r, 20, fid);
	put32(r, 36, coda_flags_to_wire(flags));
	int error = call(mi, r, 40, 12);
	free_req(r);
	return error;
}

// The buffer has the full VC_MAXMSGSIZE, since the manager chooses where in it the output lies. A
// failed copyin skips the call and its error is returned.
int
venus_ioctl(coda_mount_info *mi, const coda_fid *fid, u_long cmd, int rwflag,
    const coda_pioctl_args *iap, kauth_cred_t cred, struct lwp *l)
{
	if (iap->in_size > VC_MAXMSGSIZE || iap->out_size > VC_MAXMSGSIZE)
		return EINVAL;
	// Input data behind the 52-byte fixed part must fit the buffer.
	if (52 + (size_t)iap->in_size > VC_MAXMSGSIZE)
		return EINVAL;
	req r = alloc_req(VC_MAXMSGSIZE, CODA_IOCTL, cred, l);
	put_fid(r, 20, fid);
	// The manager does not get the path pointer and the follow flag.
	const uint32_t len = (uint32_t)((cmd >> 16) & 0x1fff);
	// Bits 16 to 28 of an ioctl command hold the argument length. It is cut by the 8 bytes not
	// sent, while the other bits stay: 0xc0185605, length 24, becomes 0xc0105605, length 16. A
	// length under 8 becomes 0.
	const uint32_t wire = (uint32_t)((cmd & ~((u_long)0x1fff << 16)) |
	    ((u_long)((len >= 8 ? len - 8 : 0) & 0x1fff) << 16));
	put32(r, 36, wire);
	put32(r, 40, iap->in_size);
	put32(r, 44, (uint32_t)rwflag);
	// Input data starts at 52: head 20, fid 16 and four words.
	put32(r, 48, 52);
	int error = 0;
	if (iap->in_size != 0)
		error = copyin((const void *)(uintptr_t)iap->in, r.buf + 52, iap->in_size);
	if (error == 0)
		error = call(mi, r, 52 + (size_t)iap->in_size, VC_MAXMSGSIZE);
	if (error == 0) {
		// Only what the manager wrote, within the buffer, reaches the caller.
		const uint32_t outlen = get32(r, 12), outoff = get32(r, 16);
		if (outlen > iap->out_size || outoff > VC_MAXMSGSIZE ||
		    outlen > VC_MAXMSGSIZE - outoff) {
			// The offset is checked before it is subtracted, and the length is compared with the
			// room left rather than added to the offset, so neither step can wrap.
			error = EINVAL;
		} else if (outlen != 0) {
			error = copyout(r.buf + outoff, (void *)(uintptr_t)iap->out, outlen);
		}
	}
	free_req(r);
	return error;
}

int
venus_getattr(coda_mount_info *mi, const coda_fid *fid, kauth_cred_t cred, struct lwp *l,
    struct vattr *vap)
{
	// The reply, 12 + 100 bytes, is larger than the 36-byte request and sets the buffer size.
	req r = alloc_req(112, CODA_GETATTR, cred, l);
	put_fid(r, 20, fid);
	int error = call(mi, r, 36, 112);
	if (error == 0)
		get_vattr(r, 12, vap);
	free_req(r);
	return error;
}

int
venus_setattr(coda_mount_info *mi, const coda_fid *fid, const struct vattr *vap,
    kauth_cred_t cred, struct lwp *l)
{
	req r = alloc_req(136, CODA_SETATTR, cred, l);
	put_fid(r, 20, fid);
	// The attributes fill bytes 36 to 135, the end of the request.
	put_vattr(r, 36, vap);
	int error = call(mi, r, 136, 12);
	free_req(r);
	return error;
}

int
venus_access(coda_mount_info *mi, const coda_fid *fid, int mode, kauth_cred_t cred,
    struct lwp *l)
{
	req r = alloc_req(40, CODA_ACCESS, cred, l);
	put_fid(r, 20, fid);
	put32(r, 36, (uint32_t)mode);
	int error = call(mi, r, 40, 12);
	free_req(r);
	return error;
}

// On success the caller owns *str, a kmem_alloc block of exactly *len bytes, and must free it with
// that size. No terminator is added. On error neither output is written.
int
venus_readlink(coda_mount_info *mi, const coda_fid *fid, kauth_cred_t cred, struct lwp *l,
    char **str, int *len)
{
	req r = alloc_req(1060, CODA_READLINK, cred, l);
	put_fid(r, 20, fid);
	int error = call(mi, r, 36, 1044);
	if (error == 0) {
		const int32_t count = (int32_t)get32(r, 12);
		// Widened to 64 bits so that adding count below cannot overflow; a negative offset stays
		// negative and fails the lower bound.
		const int64_t off = (int32_t)get32(r, 16);
		// Refusing a count of 0 also keeps kmem_alloc from being asked for nothing.
		if (count < 1 || count > CODA_MAXPATHLEN) {
			printf("venus_readlink: bad count %d\n", count);
			error = EINVAL;
		} else if (off < 20) {
			// Bytes below 20 are the reply's head and the count and offset words, not link text.
			printf("venus_readlink: data pointer %lld too low\n", (long long)off);
			error = EINVAL;
		} else if (off + count > 1044) {
			// The reply ends at 1044, so text at offset 20 may have 1024 bytes and text at 21 only
			// 1023.
			printf("venus_readlink: data pointer %lld too high\n", (long long)off);
			error = EINVAL;
		} else {
			*str = (char *)kmem_alloc((size_t)count, KM_SLEEP);
			memcpy(*str, r.buf + off, (size_t)count);
			*len = count;
		}
	}
	free_req(r);
	return error;
}

int
venus_fsync(coda_mount_info *mi, const coda_fid *fid, kauth_cred_t cred, struct lwp *l)
{
	req r = alloc_req(36, CODA_FSYNC, cred, l);
	put_fid(r, 20, fid);
	int error = call(mi, r, 36, 12);
	free_req(r);
	return error;
}

int
venus_lookup(coda_mount_info *mi, const coda_fid *dfid, const char *name, int len,
    kauth_cred_t cred, struct lwp *l, coda_fid *fid, uint32_t *vtype)
{
	// One word more than name_call's layout, at 40, moves the name to 44. Even an empty name makes
	// the request longer than the 32-byte reply.
	const size_t insize = 45 + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)32), CODA_LOOKUP, cred, l);
	put_fid(r, 20, dfid);
	put32(r, 40, 1);
	put_string(r, 36, 44, name, len);
	int error = call(mi, r, insize, 32);
	if (error == 0) {
		get_fid(r, 12, fid);
		*vtype = get32(r, 28);
	}
	free_req(r);
	return error;
}

int
venus_create(coda_mount_info *mi, const coda_fid *dfid, const char *name, int len, int exclusive,
    int mode, const struct vattr *va, kauth_cred_t cred, struct lwp *l, coda_fid *fid,
    struct vattr *outva)
{
	// The name starts at 148, behind the attributes (36 to 135) and three words; one more byte is
	// its terminator.
	const size_t insize = 149 + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)128), CODA_CREATE, cred, l);
	put_fid(r, 20, dfid);
	put_vattr(r, 36, va);
	put32(r, 136, exclusive ? 0x100 : 0);
	// Shifts the access bits into the owner's place: 06 becomes 0600.
	put32(r, 140, (uint32_t)mode << 6);
	put_string(r, 144, 148, name, len);
	int error = call_for_object(mi, r, insize, fid, outva);
	free_req(r);
	return error;
}

int
venus_remove(coda_mount_info *mi, const coda_fid *dfid, const char *name, int len,
    kauth_cred_t cred, struct lwp *l)
{
	return name_call(mi, CODA_REMOVE, dfid, name, len, cred, l);
}

int
venus_link(coda_mount_info *mi, const coda_fid *fid, const coda_fid *tdfid, const char *name,
    int len, kauth_cred_t cred, struct lwp *l)
{
	// Two fids and the string offset put the name at 56; the fid being linked comes first, then
	// the directory.
	const size_t insize = 57 + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)12), CODA_LINK, cred, l);
	put_fid(r, 20, fid);
	put_fid(r, 36, tdfid);
	put_string(r, 52, 56, name, len);
	int error = call(mi, r, insize, 12);
	free_req(r);
	return error;
}

int
venus_rename(coda_mount_info *mi, const coda_fid *fdfid, const coda_fid *tdfid, const char *nm,
    int len, const char *tnm, int tlen, kauth_cred_t cred, struct lwp *l)
{
	// 60 fixed bytes, both names and a terminator for each.
	const size_t insize = 62 + (size_t)len + (size_t)tlen;
	req r = alloc_req(MAX(insize, (size_t)12), CODA_RENAME, cred, l);
	put_fid(r, 20, fdfid);
	put_fid(r, 40, tdfid);
	// The second name follows the first directly. With lengths 1 and 3 the names start at 60 and
	// 62 and the request ends at 66, which is also what insize gives.
	const size_t tnm_off = put_string(r, 36, 60, nm, len);
	put_string(r, 56, tnm_off, tnm, tlen);
	int error = call(mi, r, insize, 12);
	free_req(r);
	return error;
}

int
venus_mkdir(coda_mount_info *mi, const coda_fid *dfid, const char *name, int len,
    const struct vattr *va, kauth_cred_t cred, struct lwp *l, coda_fid *fid, struct vattr *outva)
{
	// Without venus_create's two extra words, the name's offset sits right behind the attributes
	// and the name at 140.
	const size_t insize = 141 + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)128), CODA_MKDIR, cred, l);
	put_fid(r, 20, dfid);
	put_vattr(r, 36, va);
	put_string(r, 136, 140, name, len);
	int error = call_for_object(mi, r, insize, fid, outva);
	free_req(r);
	return error;
}

int
venus_rmdir(coda_mount_info *mi, const coda_fid *dfid, const char *name, int len,
    kauth_cred_t cred, struct lwp *l)
{
	return name_call(mi, CODA_RMDIR, dfid, name, len, cred, l);
}

// The reply is a head alone, so unlike venus_mkdir this returns no fid or attributes for the new
// object.
int
venus_symlink(coda_mount_info *mi, const coda_fid *dfid, const char *lnm, int llen,
    const char *nm, int len, const struct vattr *va, kauth_cred_t cred, struct lwp *l)
{
	const size_t insize = 146 + (size_t)llen + (size_t)len;
	req r = alloc_req(MAX(insize, (size_t)12), CODA_SYMLINK, cred, l);
	put_fid(r, 20, dfid);
	// The first string's offset sits at 36, ahead of the attributes, which moves them to 40 and
	// the second offset to 140.
	put_vattr(r, 40, va);
	const size_t nm_off = put_string(r, 36, 144, lnm, llen);
	put_string(r, 140, nm_off, nm, len);
	int error = call(mi, r, insize, 12);
	free_req(r);
	return error;
}

int
venus_statfs(coda_mount_info *mi, kauth_cred_t cred, struct lwp *l, int32_t counts[5])
{
	req r = alloc_req(32, CODA_STATFS, cred, l);
	// A bare head goes out; the reply adds five words to its head, 12 + 20 = 32 bytes.
	int error = call(mi, r, 20, 32);
	if (error == 0)
		for (int i = 0; i < 5; i++)
			counts[i] = (int32_t)get32(r, 12 + 4 * (size_t)i);
	free_req(r);
	return error;
}
