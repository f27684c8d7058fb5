// Building requests at the end of a chain and reading replies from its front.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/uio.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"

int
mb_init(struct mbchain *mbp)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	m->m_len = 0;
	mb_initm(mbp, m);
	return 0;
}

void
mb_initm(struct mbchain *mbp, struct mbuf *m)
{
	memset(mbp, 0, sizeof(*mbp));
	mbp->mb_top = mbp->mb_cur = m;
	mbp->mb_left = M_TRAILINGSPACE(m);
}

void
mb_done(struct mbchain *mbp)
{
	if (mbp->mb_top != nullptr) {
		m_freem(mbp->mb_top);
		mbp->mb_top = nullptr;
	}
}

struct mbuf *
mb_detach(struct mbchain *mbp)
{
	struct mbuf *m = mbp->mb_top;
	mbp->mb_top = nullptr;
	return m;
}

int
mb_fixhdr(struct mbchain *mbp)
{
	int len = 0;
	for (struct mbuf *m = mbp->mb_top; m != nullptr; m = m->m_next)
		len += m->m_len;
	mbp->mb_top->m_pkthdr.len = len;
	return len;
}

void *
mb_reserve(struct mbchain *mbp, size_t size)
{
	if (size > MLEN)
		panic("mb_reserve: size = %zu", size);
	struct mbuf *m = mbp->mb_cur;
	if (mbp->mb_left < (int)size) {
		struct mbuf *mn = m_get(M_WAIT, MT_DATA);
		if (mn == nullptr)
			return nullptr;
		mn->m_len = 0;
		m->m_next = mn;
		m = mbp->mb_cur = mn;
		mbp->mb_left = M_TRAILINGSPACE(m);
	}
	mbp->mb_left -= (int)size;
	mbp->mb_count += (int)size;
	void *p = mtod(m, char *) + m->m_len;
	m->m_len += (int)size;
	return p;
}

namespace {

// One mbuf for the bytes still to place: a cluster when they would not fit
// two plain mbufs.
struct mbuf *
mb_newbuf(size_t left)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (left > (size_t)MINCLSIZE) {
		m_clget(m, M_WAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_free(m);
			return nullptr;
		}
	}
	m->m_len = 0;
	return m;
}

// A chain with room for all of left, allocated in one pass.
struct mbuf *
mb_extend(size_t left)
{
	struct mbuf *top = mb_newbuf(left);
	if (top == nullptr)
		return nullptr;
	struct mbuf *m = top;
	for (;;) {
		size_t room = (size_t)M_TRAILINGSPACE(m);
		if (room >= left)
			break;
		left -= room;
		struct mbuf *mn = mb_newbuf(left);
		if (mn == nullptr) {
			m_freem(top);
			return nullptr;
		}
		m->m_next = mn;
		m = mn;
	}
	return top;
}

} // namespace

int
mb_put_mem(struct mbchain *mbp, const char *source, size_t size, int type)
{
	struct mbuf *m = mbp->mb_cur;
	int left = mbp->mb_left;
	while (size > 0) {
		if (left == 0) {
			if (m->m_next == nullptr) {
				struct mbuf *mn = mb_extend(size);
				if (mn == nullptr)
					return ENOBUFS;
				m->m_next = mn;
			}
			m = m->m_next;
			left = M_TRAILINGSPACE(m);
			continue;
		}
		size_t n = MIN((size_t)left, size);
		char *dst = mtod(m, char *) + m->m_len;
		int error;
		switch (type) {
		case MB_COPY_INLINE:
			for (size_t i = 0; i < n; i++)
				dst[i] = source[i];
			break;
		case MB_COPY_SYSTEM:
			memcpy(dst, source, n);
			break;
		case MB_COPY_USER:
			error = copyin(source, dst, n);
			if (error)
				return error;
			break;
		case MB_COPY_ZERO:
			memset(dst, 0, n);
			break;
		case MB_COPY_CUSTOM:
			error = mbp->mb_copier(mbp, source, dst, n);
			if (error)
				return error;
			break;
		}
		m->m_len += (int)n;
		mbp->mb_count += (int)n;
		left -= (int)n;
		size -= n;
		if (source != nullptr)
			source += n;
	}
	mbp->mb_cur = m;
	mbp->mb_left = left;
	return 0;
}

int
mb_put_uint8(struct mbchain *mbp, uint8_t x)
{
	return mb_put_mem(mbp, (const char *)&x, 1, MB_COPY_SYSTEM);
}

int
mb_put_uint16be(struct mbchain *mbp, uint16_t x)
{
	uint8_t b[2];
	be16enc(b, x);
	return mb_put_mem(mbp, (const char *)b, 2, MB_COPY_SYSTEM);
}

int
mb_put_uint16le(struct mbchain *mbp, uint16_t x)
{
	uint8_t b[2];
	le16enc(b, x);
	return mb_put_mem(mbp, (const char *)b, 2, MB_COPY_SYSTEM);
}

int
mb_put_uint32be(struct mbchain *mbp, uint32_t x)
{
	uint8_t b[4];
	be32enc(b, x);
	return mb_put_mem(mbp, (const char *)b, 4, MB_COPY_SYSTEM);
}

int
mb_put_uint32le(struct mbchain *mbp, uint32_t x)
{
	uint8_t b[4];
	le32enc(b, x);
	return mb_put_mem(mbp, (const char *)b, 4, MB_COPY_SYSTEM);
}

int
mb_put_int64be(struct mbchain *mbp, int64_t x)
{
	uint8_t b[8];
	be64enc(b, (uint64_t)x);
	return mb_put_mem(mbp, (const char *)b, 8, MB_COPY_SYSTEM);
}

int
mb_put_int64le(struct mbchain *mbp, int64_t x)
{
	uint8_t b[8];
	le64enc(b, (uint64_t)x);
	return mb_put_mem(mbp, (const char *)b, 8, MB_COPY_SYSTEM);
}

int
mb_put_mbuf(struct mbchain *mbp, struct mbuf *m)
{
	mbp->mb_cur->m_next = m;
	for (;;) {
		mbp->mb_count += m->m_len;
		if (m->m_next == nullptr)
			break;
		m = m->m_next;
	}
	mbp->mb_cur = m;
	mbp->mb_left = M_TRAILINGSPACE(m);
	return 0;
}

namespace {

typedef int uio_xfer_t(void *, char *, size_t, int);

// Walks an I/O vector list for both directions.
int
uio_walk(struct uio *uiop, int size, uio_xfer_t *xfer, void *arg)
{
	const int type = vmspace_is_kernel(uiop->uio_vmspace) ? MB_COPY_SYSTEM : MB_COPY_USER;
	while (size > 0) {
		if (uiop->uio_resid == 0)
			break;
		if (uiop->uio_iovcnt <= 0 || uiop->uio_iov == nullptr)
			return EFBIG;
		struct iovec *iov = uiop->uio_iov;
		if (iov->iov_len == 0) {
			uiop->uio_iov++;
			uiop->uio_iovcnt--;
			continue;
		}
		size_t n = MIN((size_t)size, iov->iov_len);
		n = MIN(n, (size_t)uiop->uio_resid);
		int error = xfer(arg, (char *)iov->iov_base, n, type);
		if (error)
			return error;
		uiop->uio_offset += (off_t)n;
		iov->iov_base = (char *)iov->iov_base + n;
		iov->iov_len -= n;
		uiop->uio_resid -= (int)n;
		size -= (int)n;
	}
	return 0;
}

int
mb_uio_xfer(void *arg, char *p, size_t n, int type)
{
	return mb_put_mem((struct mbchain *)arg, p, n, type);
}

int
md_uio_xfer(void *arg, char *p, size_t n, int type)
{
	return md_get_mem((struct mdchain *)arg, p, n, type);
}

} // namespace

int
mb_put_uio(struct mbchain *mbp, struct uio *uiop, int size)
{
	return uio_walk(uiop, size, mb_uio_xfer, mbp);
}

int
md_init(struct mdchain *mdp)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	m->m_len = 0;
	md_initm(mdp, m);
	return 0;
}

void
md_initm(struct mdchain *mdp, struct mbuf *m)
{
	memset(mdp, 0, sizeof(*mdp));
	mdp->md_top = mdp->md_cur = m;
	mdp->md_pos = mtod(m, uint8_t *);
}

void
md_done(struct mdchain *mdp)
{
	if (mdp->md_top != nullptr) {
		m_freem(mdp->md_top);
		mdp->md_top = nullptr;
	}
	// A read after the end must see no data, not the freed chain.
	mdp->md_cur = nullptr;
	mdp->md_pos = nullptr;
}

void
md_append_record(struct mdchain *mdp, struct mbuf *top)
{
	if (mdp->md_top == nullptr) {
		md_initm(mdp, top);
		return;
	}
	struct mbuf *m = mdp->md_top;
	while (m->m_nextpkt != nullptr)
		m = m->m_nextpkt;
	m->m_nextpkt = top;
	top->m_nextpkt = nullptr;
}

int
md_next_record(struct mdchain *mdp)
{
	if (mdp->md_top == nullptr)
		return ENOENT;
	struct mbuf *m = mdp->md_top->m_nextpkt;
	md_done(mdp);
	if (m == nullptr)
		return ENOENT;
	md_initm(mdp, m);
	return 0;
}

int
md_get_mem(struct mdchain *mdp, char *target, size_t size, int type)
{
	while (size > 0) {
		struct mbuf *m = mdp->md_cur;
		if (m == nullptr)
			return EBADRPC;
		uint8_t *s = mdp->md_pos;
		size_t count = (size_t)(mtod(m, uint8_t *) + m->m_len - s);
		if (count == 0) {
			mdp->md_cur = m->m_next;
			if (mdp->md_cur != nullptr)
				mdp->md_pos = mtod(mdp->md_cur, uint8_t *);
			continue;
		}
		count = MIN(count, size);
		size -= count;
		mdp->md_pos += count;
		if (target == nullptr)
			continue;
		switch (type) {
		case MB_COPY_USER: {
			int error = copyout(s, target, count);
			if (error)
				return error;
			break;
		}
		case MB_COPY_SYSTEM:
			memcpy(target, s, count);
			break;
		case MB_COPY_INLINE:
			for (size_t i = 0; i < count; i++)
				target[i] = (char)s[i];
			break;
		default:
			break;
		}
		target += count;
	}
	return 0;
}

int
md_get_uint8(struct mdchain *mdp, uint8_t *x)
{
	return md_get_mem(mdp, (char *)x, 1, MB_COPY_INLINE);
}

int
md_get_uint16(struct mdchain *mdp, uint16_t *x)
{
	return md_get_mem(mdp, (char *)x, 2, MB_COPY_INLINE);
}

int
md_get_uint16le(struct mdchain *mdp, uint16_t *x)
{
	uint8_t b[2] = {};
	int error = md_get_mem(mdp, (char *)b, 2, MB_COPY_INLINE);
	*x = le16dec(b);
	return error;
}

int
md_get_uint16be(struct mdchain *mdp, uint16_t *x)
{
	uint8_t b[2] = {};
	int error = md_get_mem(mdp, (char *)b, 2, MB_COPY_INLINE);
	*x = be16dec(b);
	return error;
}

int
md_get_uint32(struct mdchain *mdp, uint32_t *x)
{
	return md_get_mem(mdp, (char *)x, 4, MB_COPY_INLINE);
}

int
md_get_uint32le(struct mdchain *mdp, uint32_t *x)
{
	uint8_t b[4] = {};
	int error = md_get_mem(mdp, (char *)b, 4, MB_COPY_INLINE);
	*x = le32dec(b);
	return error;
}

int
md_get_uint32be(struct mdchain *mdp, uint32_t *x)
{
	uint8_t b[4] = {};
	int error = md_get_mem(mdp, (char *)b, 4, MB_COPY_INLINE);
	*x = be32dec(b);
	return error;
}

int
md_get_int64(struct mdchain *mdp, int64_t *x)
{
	return md_get_mem(mdp, (char *)x, 8, MB_COPY_INLINE);
}

int
md_get_int64le(struct mdchain *mdp, int64_t *x)
{
	uint8_t b[8] = {};
	int error = md_get_mem(mdp, (char *)b, 8, MB_COPY_INLINE);
	*x = (int64_t)le64dec(b);
	return error;
}

int
md_get_int64be(struct mdchain *mdp, int64_t *x)
{
	uint8_t b[8] = {};
	int error = md_get_mem(mdp, (char *)b, 8, MB_COPY_INLINE);
	*x = (int64_t)be64dec(b);
	return error;
}

int
md_get_mbuf(struct mdchain *mdp, int size, struct mbuf **ret)
{
	struct mbuf *m = mdp->md_cur;
	*ret = nullptr;
	if (size == 0)
		return 0;
	if (m == nullptr || size < 0)
		return EBADRPC;
	// A reply shorter than its own counts must not reach the copy, which
	// takes a short chain for a programming error.
	const int off = (int)(mdp->md_pos - mtod(m, uint8_t *));
	int have = m->m_len - off;
	for (struct mbuf *n = m->m_next; n != nullptr && have < size; n = n->m_next)
		have += n->m_len;
	if (have < size)
		return EBADRPC;
	struct mbuf *rm = m_copym(m, off, size, M_WAIT);
	if (rm == nullptr)
		return EBADRPC;
	md_get_mem(mdp, nullptr, (size_t)size, MB_COPY_SYSTEM);
	*ret = rm;
	return 0;
}

int
md_get_uio(struct mdchain *mdp, struct uio *uiop, int size)
{
	return uio_walk(uiop, size, md_uio_xfer, mdp);
}
