// Direct I/O: user memory moves straight between the disk and the
// caller's pages when offset, address and length allow; the rest is left
// to buffered I/O, so direct I/O never fails a request.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/mutex.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "miscfs/genfs/genfs_node.h"

int genfs_maxdio = 65536;

namespace {

constexpr off_t DIO_ALIGN = 512;

void
genfs_dio_iodone(struct buf *bp)
{
	if ((bp->b_flags & B_READ) == 0 && (bp->b_cflags & BC_AGE) != 0) {
		mutex_enter(bp->b_objlock);
		vwakeup(bp);
		mutex_exit(bp->b_objlock);
	}
	putiobuf(bp);
}

// Every file block of [off, off + len) has its disk block.
bool
allocated(struct vnode *vp, off_t off, size_t len)
{
	const int bshift = vp->v_mount->mnt_fs_bshift;
	for (off_t o = off; o < off + (off_t)len;) {
		daddr_t blkno;
		int run = 0;
		const daddr_t lbn = o >> bshift;
		if (VOP_BMAP(vp, lbn, nullptr, &blkno, &run) != 0 || blkno == -1)
			return false;
		o = ((off_t)lbn + 1 + run) << bshift;
	}
	return true;
}

// One piece: the user pages wired and entered at kernel addresses of the
// same colour for the transfer.
int
genfs_do_directio(struct vmspace *vs, vaddr_t uva, size_t len, struct vnode *vp, off_t off,
    enum uio_rw rw)
{
	const vaddr_t spoff = uva & PAGE_MASK;
	const vaddr_t startva = trunc_page(uva);
	const vsize_t klen = round_page(spoff + len);
	const vm_prot_t access = rw == UIO_READ ? (VM_PROT_READ | VM_PROT_WRITE) : VM_PROT_READ;

	int error = uvm_vslock(vs, (void *)uva, len, access);
	if (error != 0)
		return error;
	const vaddr_t kva = uvm_km_alloc(kernel_map, klen,
	    (vsize_t)((startva >> PAGE_SHIFT) & (vaddr_t)uvmexp.colormask),
	    UVM_KMF_VAONLY | UVM_KMF_WAITVA | UVM_KMF_COLORMATCH);
	struct pmap *upm = vm_map_pmap(&vs->vm_map);
	for (vsize_t o = 0; o < klen; o += PAGE_SIZE) {
		paddr_t pa = 0;
		const bool ok = pmap_extract(upm, startva + o, &pa);
		KASSERT(ok);
		(void)ok;
		pmap_kenter_pa(kva + o, pa, access, PMAP_WIRED);
	}
	pmap_update(pmap_kernel());
	error = genfs_do_io(vp, off, kva + spoff, len, PGO_SYNCIO, rw, genfs_dio_iodone);
	pmap_kremove(kva, klen);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, kva, klen, UVM_KMF_VAONLY);
	uvm_vsunlock(vs, (void *)uva, len);
	return error;
}

} // namespace

void
genfs_directio(struct vnode *vp, struct uio *uio, int)
{
	struct vmspace *vs = uio->uio_vmspace;
	if (vs == nullptr || vmspace_is_kernel(vs) || (vp->v_vflag & VV_MAPPED) != 0 ||
	    vp->v_mount == nullptr)
		return;

	while (uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		const vaddr_t va = (vaddr_t)iov->iov_base;
		size_t len = MIN(iov->iov_len, (size_t)genfs_maxdio);
		len &= ~(size_t)(DIO_ALIGN - 1);
		const off_t off = uio->uio_offset;
		if (len == 0 || off + (off_t)len > vp->v_size)
			break;
		if ((off & (DIO_ALIGN - 1)) != 0 || (va & (vaddr_t)(DIO_ALIGN - 1)) != 0)
			break;
		// Writes go direct only over blocks the file already has.
		if (uio->uio_rw == UIO_WRITE && !allocated(vp, off, len))
			break;
		// Cached pages of the range first: written back, and for a write
		// dropped, so that no stale copy outlives the transfer.
		mutex_enter(vp->v_interlock);
		const int pflags = PGO_CLEANIT | PGO_SYNCIO | PGO_JOURNALLOCKED |
		    (uio->uio_rw == UIO_WRITE ? PGO_FREE : 0);
		if (VOP_PUTPAGES(vp, (off_t)trunc_page(off), (off_t)round_page(off + (off_t)len),
		    pflags) != 0)
			break;
		if (genfs_do_directio(vs, va, len, vp, off, uio->uio_rw) != 0)
			break;
		iov->iov_base = (char *)iov->iov_base + len;
		iov->iov_len -= len;
		uio->uio_offset += (off_t)len;
		uio->uio_resid -= (int)len;
	}
}
