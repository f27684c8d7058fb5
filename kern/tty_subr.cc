// Character lists: the fixed-capacity rings behind a terminal's queues,
// with an optional quote bit per character.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/tty.h"
#include "sys/copycount.h"

namespace {

// Remaining characters of the current firstc/nextc walk. Walks do not nest
// and run under tty_lock.
int cc;

inline int
qbit_index(const struct clist *clp, const u_char *p)
{
	return (int)(p - clp->cl_start);
}

inline bool
isset_quote(const struct clist *clp, const u_char *p)
{
	int i = qbit_index(clp, p);
	return clp->cl_quote != nullptr && (clp->cl_quote[i / 8] & (1 << (i % 8)));
}

inline void
set_quote(struct clist *clp, const u_char *p, bool on)
{
	if (clp->cl_quote == nullptr)
		return;
	int i = qbit_index(clp, p);
	if (on)
		clp->cl_quote[i / 8] |= (u_char)(1 << (i % 8));
	else
		clp->cl_quote[i / 8] &= (u_char)~(1 << (i % 8));
}

inline size_t
quote_bytes(int size)
{
	return (size_t)((size - 1) / 8 + 1);
}

// Storage for a list used before clalloc; false when none can be had.
bool
clist_fallback(struct clist *clp, const char *msg)
{
	if (clp->cl_start != nullptr)
		return true;
	printf("%s", msg);
	return clalloc(clp, clp->cl_size, 1) == 0;
}

} // namespace

int
clalloc(struct clist *clp, int size, int quote)
{
	clp->cl_start = (u_char *)kmem_zalloc((size_t)size, KM_SLEEP);
	if (clp->cl_start == nullptr)
		return -1;
	if (quote) {
		clp->cl_quote = (u_char *)kmem_zalloc(quote_bytes(size), KM_SLEEP);
		if (clp->cl_quote == nullptr) {
			kmem_free(clp->cl_start, (size_t)size);
			clp->cl_start = nullptr;
			return -1;
		}
	} else {
		clp->cl_quote = nullptr;
	}
	clp->cl_end = clp->cl_start + size;
	clp->cl_first = clp->cl_last = nullptr;
	clp->cl_count = 0;
	clp->cl_size = size;
	return 0;
}

void
clfree(struct clist *clp)
{
	if (clp->cl_start != nullptr)
		kmem_free(clp->cl_start, (size_t)clp->cl_size);
	if (clp->cl_quote != nullptr)
		kmem_free(clp->cl_quote, quote_bytes(clp->cl_size));
	clp->cl_start = clp->cl_quote = nullptr;
}

int
getc(struct clist *clp)
{
	int s = spltty();
	int c = -1;
	if (clp->cl_count != 0) {
		c = *clp->cl_first;
		if (isset_quote(clp, clp->cl_first))
			c |= TTY_QUOTE;
		*clp->cl_first = 0;
		if (++clp->cl_first == clp->cl_end)
			clp->cl_first = clp->cl_start;
		if (--clp->cl_count == 0)
			clp->cl_first = clp->cl_last = nullptr;
		copy_count(COPY_CLIST, 1);
	}
	splx(s);
	return c;
}

int
putc(int c, struct clist *clp)
{
	int s = spltty();
	if (clp->cl_count == clp->cl_size) {
		splx(s);
		return -1;
	}
	if (clp->cl_count == 0) {
		if (!clist_fallback(clp, "putc: required clalloc\n")) {
			splx(s);
			return -1;
		}
		clp->cl_first = clp->cl_last = clp->cl_start;
	}
	*clp->cl_last = (u_char)(c & 0xff);
	set_quote(clp, clp->cl_last, (c & TTY_QUOTE) != 0);
	clp->cl_count++;
	if (++clp->cl_last == clp->cl_end)
		clp->cl_last = clp->cl_start;
	copy_count(COPY_CLIST, 1);
	splx(s);
	return 0;
}

int
b_to_q(const u_char *cp, int count, struct clist *clp)
{
	if (count <= 0)
		return 0;
	int s = spltty();
	if (clp->cl_count == clp->cl_size) {
		splx(s);
		return count;
	}
	if (clp->cl_count == 0) {
		if (!clist_fallback(clp, "b_to_q: required clalloc\n")) {
			splx(s);
			return count;
		}
		clp->cl_first = clp->cl_last = clp->cl_start;
	}
	while (count > 0 && clp->cl_count < clp->cl_size) {
		u_char *lim = clp->cl_last < clp->cl_first ? clp->cl_first : clp->cl_end;
		int n = (int)(lim - clp->cl_last);
		if (n > count)
			n = count;
		memcpy(clp->cl_last, cp, (size_t)n);
		copy_count(COPY_CLIST, (size_t)n);
		for (int i = 0; i < n; i++)
			set_quote(clp, clp->cl_last + i, false);
		cp += n;
		count -= n;
		clp->cl_count += n;
		clp->cl_last += n;
		if (clp->cl_last == clp->cl_end)
			clp->cl_last = clp->cl_start;
	}
	splx(s);
	return count;
}

int
q_to_b(struct clist *clp, u_char *cp, int count)
{
	int s = spltty();
	int moved = 0;
	while (count > 0 && clp->cl_count > 0) {
		u_char *lim = clp->cl_first < clp->cl_last ? clp->cl_last : clp->cl_end;
		int n = (int)(lim - clp->cl_first);
		if (n > count)
			n = count;
		memcpy(cp, clp->cl_first, (size_t)n);
		copy_count(COPY_CLIST, (size_t)n);
		cp += n;
		count -= n;
		moved += n;
		clp->cl_count -= n;
		clp->cl_first += n;
		if (clp->cl_first == clp->cl_end)
			clp->cl_first = clp->cl_start;
	}
	if (clp->cl_count == 0)
		clp->cl_first = clp->cl_last = nullptr;
	splx(s);
	return moved;
}

int
ndqb(struct clist *clp, int flag)
{
	int s = spltty();
	int count = 0;
	if (clp->cl_count == 0)
		goto out;
	if (flag == 0) {
		count = (int)(clp->cl_last - clp->cl_first);
		if (count <= 0)
			count = (int)(clp->cl_end - clp->cl_first);
		goto out;
	}
	{
		u_char *p = clp->cl_first;
		while (count < clp->cl_count && p < clp->cl_end) {
			if ((*p & flag) || ((flag & TTY_QUOTE) && isset_quote(clp, p)))
				break;
			count++;
			p++;
		}
	}
out:
	splx(s);
	return count;
}

void
ndflush(struct clist *clp, int count)
{
	int s = spltty();
	if (count >= clp->cl_count) {
		clp->cl_count = 0;
		clp->cl_first = clp->cl_last = nullptr;
		splx(s);
		return;
	}
	while (count > 0 && clp->cl_count > 0) {
		u_char *lim = clp->cl_first < clp->cl_last ? clp->cl_last : clp->cl_end;
		int n = (int)(lim - clp->cl_first);
		if (n > count)
			n = count;
		count -= n;
		clp->cl_count -= n;
		clp->cl_first += n;
		if (clp->cl_first == clp->cl_end)
			clp->cl_first = clp->cl_start;
	}
	if (clp->cl_count == 0)
		clp->cl_first = clp->cl_last = nullptr;
	splx(s);
}

u_char *
firstc(struct clist *clp, int *c)
{
	cc = clp->cl_count;
	if (cc == 0)
		return nullptr;
	u_char *p = clp->cl_first;
	*c = *p;
	if (isset_quote(clp, p))
		*c |= TTY_QUOTE;
	return p;
}

u_char *
nextc(struct clist *clp, u_char *p, int *c)
{
	if (p == clp->cl_first)
		cc = clp->cl_count;
	if (cc == 0 || p == nullptr)
		return nullptr;
	if (--cc == 0)
		return nullptr;
	if (++p == clp->cl_end)
		p = clp->cl_start;
	*c = *p;
	if (isset_quote(clp, p))
		*c |= TTY_QUOTE;
	return p;
}

int
unputc(struct clist *clp)
{
	int s = spltty();
	int c = -1;
	if (clp->cl_count != 0) {
		if (clp->cl_last == clp->cl_start)
			clp->cl_last = clp->cl_end;
		--clp->cl_last;
		--clp->cl_count;
		c = *clp->cl_last;
		if (isset_quote(clp, clp->cl_last))
			c |= TTY_QUOTE;
		if (clp->cl_count == 0)
			clp->cl_first = clp->cl_last = nullptr;
	}
	splx(s);
	return c;
}

void
catq(struct clist *from, struct clist *to)
{
	int c;
	while ((c = getc(from)) != -1)
		(void)putc(c, to);
}
