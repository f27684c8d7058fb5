// Scatter buffers: a buffer made of pool pages that need not be contiguous,
// walked piece by piece so that each copy stays inside one page.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvif.h"

void
dtv_scatter_buf_init(struct dtv_scatter_buf *sb)
{
	sb->sb_pool = pool_cache_init(DTV_SCATTER_PAGE, 0, 0, 0, "dtvscatter", nullptr, IPL_VM,
	    nullptr, nullptr, nullptr);
	sb->sb_size = 0;
	sb->sb_npages = 0;
	sb->sb_page = nullptr;
}

void
dtv_scatter_buf_destroy(struct dtv_scatter_buf *sb)
{
	(void)dtv_scatter_buf_set_size(sb, 0);
	pool_cache_destroy(sb->sb_pool);
	sb->sb_pool = nullptr;
}

// Existing pages stay, missing ones come from the pool, surplus ones go
// back; on failure the buffer is left as it was.
int
dtv_scatter_buf_set_size(struct dtv_scatter_buf *sb, size_t sz)
{
	const size_t npages = howmany(sz, DTV_SCATTER_PAGE);
	if (npages == sb->sb_npages)
		return 0;
	uint8_t **pages = nullptr;
	if (npages > 0) {
		pages = (uint8_t **)kmem_zalloc(npages * sizeof(*pages), KM_SLEEP);
		if (pages == nullptr)
			return ENOMEM;
	}
	const size_t keep = MIN(npages, sb->sb_npages);
	for (size_t i = 0; i < keep; i++)
		pages[i] = sb->sb_page[i];
	for (size_t i = keep; i < npages; i++) {
		pages[i] = (uint8_t *)pool_cache_get(sb->sb_pool, PR_WAITOK);
		if (pages[i] == nullptr) {
			while (i-- > keep)
				pool_cache_put(sb->sb_pool, pages[i]);
			kmem_free(pages, npages * sizeof(*pages));
			return ENOMEM;
		}
	}
	for (size_t i = keep; i < sb->sb_npages; i++)
		pool_cache_put(sb->sb_pool, sb->sb_page[i]);
	if (sb->sb_page != nullptr)
		kmem_free(sb->sb_page, sb->sb_npages * sizeof(*sb->sb_page));
	sb->sb_page = pages;
	sb->sb_npages = npages;
	sb->sb_size = npages * DTV_SCATTER_PAGE;
	return 0;
}

// The physical page number of the page holding byte off, for mmap.
paddr_t
dtv_scatter_buf_map(struct dtv_scatter_buf *sb, off_t off)
{
	if (off < 0 || (uint64_t)off >= sb->sb_size)
		return (paddr_t)-1;
	paddr_t pa;
	if (!pmap_extract(pmap_kernel(), (vaddr_t)sb->sb_page[(size_t)off / DTV_SCATTER_PAGE], &pa))
		return (paddr_t)-1;
	return (paddr_t)(pa >> PGSHIFT);
}

bool
dtv_scatter_io_init(struct dtv_scatter_buf *sb, off_t off, size_t len, struct dtv_scatter_io *sio)
{
	const uint64_t o = (uint64_t)off;
	if (off < 0 || o + len < o || o + len > sb->sb_size) {
		printf("dtv: %s failed: off=%lld len=%zu sb->sb_size=%zu\n", "dtv_scatter_io_init",
		    (long long)off, len, sb->sb_size);
		return false;
	}
	sio->sio_buf = sb;
	sio->sio_offset = off;
	sio->sio_resid = len;
	return true;
}

bool
dtv_scatter_io_next(struct dtv_scatter_io *sio, void **p, size_t *n)
{
	if (sio->sio_resid == 0)
		return false;
	const size_t pg = (size_t)sio->sio_offset / DTV_SCATTER_PAGE;
	const size_t po = (size_t)sio->sio_offset % DTV_SCATTER_PAGE;
	*n = MIN(sio->sio_resid, DTV_SCATTER_PAGE - po);
	*p = sio->sio_buf->sb_page[pg] + po;
	sio->sio_offset += (off_t)*n;
	sio->sio_resid -= *n;
	return true;
}

void
dtv_scatter_io_undo(struct dtv_scatter_io *sio, size_t n)
{
	sio->sio_offset -= (off_t)n;
	sio->sio_resid += n;
}

void
dtv_scatter_io_copyin(struct dtv_scatter_io *sio, const void *p)
{
	const uint8_t *src = (const uint8_t *)p;
	void *dst;
	size_t n;
	while (dtv_scatter_io_next(sio, &dst, &n)) {
		memcpy(dst, src, n);
		src += n;
	}
}

// A fault after the first piece leaves a short transfer, not an error.
int
dtv_scatter_io_uiomove(struct dtv_scatter_io *sio, struct uio *uio)
{
	bool first = true;
	void *p;
	size_t n;
	while (dtv_scatter_io_next(sio, &p, &n)) {
		const int error = uiomove(p, n, uio);
		if (error == EFAULT) {
			dtv_scatter_io_undo(sio, n);
			return first ? EFAULT : 0;
		}
		if (error != 0)
			return error;
		first = false;
	}
	return 0;
}
