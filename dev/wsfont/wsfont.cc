// The font registry and the font device.

#include "dev/wsfont/wsfont.h"
#include "dev/wsfont/bold8x16.h"
#include "dev/wsfont/wsfont_unimap.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kmem.h"
#include "sys/queue.h"
#include "sys/select.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "machine/intr.h"

namespace {

// Keeps fonts in one list and serves them by cookie, an integer that joins an entry's identity
// with a bit and byte order. wsfont_init enters the built-in font; wsfont_add, the load ioctl and
// rotation add others. A user gets a cookie from wsfont_find, passes it to wsfont_lock, which
// converts the glyphs to that order in place or in a copy, and ends with wsfont_unlock on the same
// cookie.
struct font {
	TAILQ_ENTRY(font) chain;
	struct wsdisplay_font *font;
	// Counts holders of the font pointer. While it is nonzero the glyphs must not be reordered or
	// the entry removed.
	int	lockcount;
	int	cookie;
	int	flags;
};

// Entries in insertion order; callers run at thread level, one at a time.
TAILQ_HEAD(, font) list = TAILQ_HEAD_INITIALIZER(list);
// Steps by 256 to leave the low byte for the orders. It is raised before use, so the first
// identity is 0x100, and removal does not give a number back.
int ident;
bool initted;

struct wsdisplay_font bold8x16 = {
	"Boldface", 1, 254, WSDISPLAY_FONTENC_IBM, 8, 16, 1,
	WSDISPLAY_FONTORDER_L2R, WSDISPLAY_FONTORDER_L2R,
	const_cast<uint8_t *>(bold8x16_data),
};

struct wsdisplay_font *const builtin_fonts[] = {&bold8x16};

constexpr int WSFONT_IDENT_MASK = ~0xff;

// Replaces the order byte: 0x111 with bit order 2 and byte order 1 becomes 0x121. The masks keep
// an order from spilling into the identity.
inline int
order_cookie(int id, int bito, int byteo)
{
	return (id & WSFONT_IDENT_MASK) | ((bito & 0xf) << 4) | (byteo & 0xf);
}

struct font *
find_cookie(int cookie)
{
	struct font *ent;
	TAILQ_FOREACH(ent, &list, chain)
		if (ent->cookie == cookie)
			return ent;
	return nullptr;
}

// Ignores the order byte. A converted copy shares its original's identity but sits at the tail, so
// the original is found first while it is listed.
struct font *
find_ident(int cookie)
{
	struct font *ent;
	TAILQ_FOREACH(ent, &list, chain)
		if ((ent->cookie & WSFONT_IDENT_MASK) == (cookie & WSFONT_IDENT_MASK))
			return ent;
	return nullptr;
}

constexpr uint8_t
reverse_bits(uint8_t b)
{
	uint8_t r = 0;
	for (int i = 0; i < 8; i++)
		if (b & (1u << i))
			r |= (uint8_t)(0x80u >> i);
	return r;
}

struct reverse_table {
	uint8_t v[256];
	constexpr reverse_table() : v()
	{
		for (int i = 0; i < 256; i++)
			v[i] = reverse_bits((uint8_t)i);
	}
};
// Built at compile time, so a reversal is one lookup: 0x01 gives 0x80, 0xc0 gives 0x03.
constexpr reverse_table reverse;

// Sizes both the allocation and the free, so these three fields must not change while the registry
// owns the data. 254 glyphs of 16 rows at stride 1 take 4064 bytes.
size_t
glyph_size(const struct wsdisplay_font *f)
{
	return (size_t)f->numchars * f->fontheight * f->stride;
}

// A registry-owned duplicate of a font: record, name and glyphs.
struct wsdisplay_font *
font_dup(const struct wsdisplay_font *f)
{
	auto *n = (struct wsdisplay_font *)kmem_alloc(sizeof(struct wsdisplay_font), KM_SLEEP);
	*n = *f;
	size_t len = strlen(f->name) + 1;
	char *name = (char *)kmem_alloc(len, KM_SLEEP);
	memcpy(name, f->name, len);
	n->name = name;
	size_t sz = glyph_size(f);
	// kmem_alloc must not be asked for 0 bytes; font_free applies the same rule so that the sizes
	// agree.
	n->data = kmem_alloc(sz ? sz : 1, KM_SLEEP);
	memcpy(n->data, f->data, sz);
	return n;
}

// Only for fonts made by font_dup. The sizes come from the record and the name, so the record is
// freed last.
void
font_free(struct wsdisplay_font *f)
{
	size_t sz = glyph_size(f);
	kmem_free(f->data, sz ? sz : 1);
	kmem_free(const_cast<char *>(f->name), strlen(f->name) + 1);
	kmem_free(f, sizeof(*f));
}

void
font_revbit(struct wsdisplay_font *f)
{
	auto *p = (uint8_t *)f->data;
	size_t n = glyph_size(f);
	for (size_t i = 0; i < n; i++)
		p[i] = reverse.v[p[i]];
}

// Reverses the bytes within each glyph row: at stride 3, a b c becomes c b a. As with font_revbit,
// a second call undoes the first, and the caller records the new order.
void
font_revbyte(struct wsdisplay_font *f)
{
	if (f->stride <= 1)
		return;
	auto *p = (uint8_t *)f->data;
	size_t rows = (size_t)f->numchars * f->fontheight;
	for (size_t r = 0; r < rows; r++, p += f->stride)
		for (u_int i = 0, j = f->stride - 1; i < j; i++, j--) {
			uint8_t t = p[i];
			p[i] = p[j];
			p[j] = t;
		}
}

// Keeps the pointer it is given; flags tell wsfont_remove whether the registry owns the font. The
// cookie starts with the font's own orders, so a lock asking for those matches at once.
struct font *
entry_new(struct wsdisplay_font *f, int flags)
{
	auto *ent = (struct font *)kmem_zalloc(sizeof(struct font), KM_SLEEP);
	ident += 256;
	ent->font = f;
	ent->flags = flags;
	ent->cookie = order_cookie(ident, f->bitorder, f->byteorder);
	TAILQ_INSERT_TAIL(&list, ent, chain);
	return ent;
}

// A level-2 map of the Unicode tables.
struct unimap {
	uint16_t base;
	uint16_t size;
	const void *map;
	int width;
};

// The high byte already selects the l1 slot, so only the low byte is kept: 0x2205 gives base 0x05.
// The element size tells the lookup how to read the untyped map.
template <typename T, size_t N>
constexpr unimap
um(uint16_t lo, const T (&m)[N])
{
	return unimap{(uint16_t)(lo & 0xff), (uint16_t)N, m, (int)sizeof(T)};
}

constexpr int UNI_L1_SIZE = 38;	// high bytes 0x00..0x25

struct uniencoding {
	unimap l1[UNI_L1_SIZE];
};

constexpr unimap none{};

// Code page 437: one level-2 map per high byte it covers.
const uniencoding enc_ibm = [] {
	uniencoding e{};
	e.l1[0x00] = um(0x0000, cp437_0000);
	e.l1[0x01] = um(0x0192, cp437_0192);
	e.l1[0x03] = um(0x0393, cp437_0393);
	e.l1[0x20] = um(0x207f, cp437_207f);
	e.l1[0x22] = um(0x2205, cp437_2205);
	e.l1[0x23] = um(0x2310, cp437_2310);
	e.l1[0x25] = um(0x2500, cp437_2500);
	return e;
}();

const uniencoding enc_iso7 = [] {
	uniencoding e{};
	e.l1[0x00] = um(0x0000, iso7_0000);
	e.l1[0x03] = um(0x0386, iso7_0386);
	e.l1[0x20] = um(0x2014, iso7_2014);
	e.l1[0x25] = um(0x2500, box_2500);
	return e;
}();

// Codes below 0x100 need no map, as wsfont_map_unichar returns them unchanged for this encoding.
const uniencoding enc_iso = [] {
	uniencoding e{};
	e.l1[0x25] = um(0x2500, box_2500);
	return e;
}();

const uniencoding enc_pcvt{};

// Indexed by a font's encoding value, so the order here must follow those constants.
const uniencoding *const encodings[4] = {&enc_iso, &enc_ibm, &enc_pcvt, &enc_iso7};

} // namespace

int wsfont_isopen;

void
wsfont_init(void)
{
	if (initted)
		return;
	initted = true;
	for (struct wsdisplay_font *f : builtin_fonts)
		entry_new(f, WSFONT_BUILTIN | WSFONT_STATIC);
}

// Zero sizes and a null name match anything, but flags must include the font's kind; with neither
// kind set nothing matches.
int
wsfont_matches(const struct wsdisplay_font *font, const char *name, int width, int height,
    int stride, int flags)
{
	// At least one byte per pixel marks an alpha font: width 8 is alpha at stride 8 and a bitmap
	// at stride 1.
	bool alpha = font->fontwidth <= font->stride;
	if (alpha && !(flags & WSFONT_FIND_ALPHA))
		return 0;
	if (!alpha && !(flags & WSFONT_FIND_BITMAP))
		return 0;
	if (width != 0 && (u_int)width != font->fontwidth)
		return 0;
	if (height != 0 && (u_int)height != font->fontheight)
		return 0;
	if (stride != 0 && (u_int)stride != font->stride)
		return 0;
	if (name != nullptr && strcmp(font->name, name) != 0)
		return 0;
	return 1;
}

// The first match in list order wins. The cookie carries the orders asked for, not the font's own;
// conversion waits for wsfont_lock.
int
wsfont_find(const char *name, int width, int height, int stride, int bitorder, int byteorder,
    int flags)
{
	struct font *ent;
	TAILQ_FOREACH(ent, &list, chain)
		if (wsfont_matches(ent->font, name, width, height, stride, flags))
			return order_cookie(ent->cookie, bitorder, byteorder);
	return -1;
}

// With copy set the caller may reuse its font afterwards. Otherwise the registry keeps the
// pointer, which must stay valid while listed.
int
wsfont_add(struct wsdisplay_font *font, int copy)
{
	struct font *ent;
	TAILQ_FOREACH(ent, &list, chain) {
		const struct wsdisplay_font *f = ent->font;
		if (strcmp(f->name, font->name) == 0 && f->fontwidth == font->fontwidth &&
		    f->fontheight == font->fontheight && f->stride == font->stride)
			return EEXIST;
	}
	if (copy)
		entry_new(font_dup(font), 0);
	else
		entry_new(font, WSFONT_STATIC);
	return 0;
}

int
wsfont_remove(int cookie)
{
	struct font *ent = find_cookie(cookie);
	if (ent == nullptr)
		return ENOENT;
	if ((ent->flags & WSFONT_BUILTIN) || ent->lockcount != 0)
		return EBUSY;
	if (!(ent->flags & WSFONT_STATIC))
		font_free(ent->font);
	TAILQ_REMOVE(&list, ent, chain);
	kmem_free(ent, sizeof(*ent));
	return 0;
}

// An exact cookie match means the entry is already in the wanted order, and its holders share it.
// Each success needs one wsfont_unlock with the same cookie.
int
wsfont_lock(int cookie, struct wsdisplay_font **fontp)
{
	struct font *ent = find_cookie(cookie);
	if (ent != nullptr) {
		ent->lockcount++;
		*fontp = ent->font;
		return 0;
	}
	ent = find_ident(cookie);
	if (ent == nullptr)
		return ENOENT;
	int bito = (cookie >> 4) & 0xf, byteo = cookie & 0xf;
	// Someone is drawing from these glyphs, and reordering them in place would garble that output.
	// The copy is converted instead, and goes away with its last unlock.
	if (ent->lockcount != 0) {
		struct wsdisplay_font *f = ent->font;
		auto *copy = (struct font *)kmem_zalloc(sizeof(struct font), KM_SLEEP);
		copy->font = font_dup(f);
		copy->flags = WSFONT_COPY;
		copy->cookie = ent->cookie;
		TAILQ_INSERT_TAIL(&list, copy, chain);
		aprint_debug("wsfont: font '%s' bito %d byteo %d copied to bito %d byteo %d\n",
		    f->name, f->bitorder, f->byteorder, bito, byteo);
		ent = copy;
	}
	struct wsdisplay_font *f = ent->font;
	// Order 0 means no preference. Recording the new order keeps a later lock from reversing the
	// glyphs again.
	if (bito != 0 && bito != f->bitorder) {
		font_revbit(f);
		f->bitorder = bito;
	}
	if (byteo != 0 && byteo != f->byteorder) {
		font_revbyte(f);
		f->byteorder = byteo;
	}
	// From here wsfont_unlock finds the entry by the requested cookie; its former cookie reaches
	// it only through find_ident.
	ent->cookie = cookie;
	ent->lockcount++;
	*fontp = f;
	return 0;
}

int
wsfont_unlock(int cookie)
{
	struct font *ent = find_cookie(cookie);
	if (ent == nullptr)
		return ENOENT;
	if (ent->lockcount == 0)
		panic("wsfont_unlock: font not locked");
	if (--ent->lockcount == 0 && (ent->flags & WSFONT_COPY)) {
		font_free(ent->font);
		TAILQ_REMOVE(&list, ent, chain);
		kmem_free(ent, sizeof(*ent));
	}
	return 0;
}

// The callback must not remove the entry it is shown, since the next link is read from it
// afterwards. wsfont_walk fetches that link beforehand.
void
wsfont_enum(void (*cb)(const char *, int, int, int))
{
	struct font *ent;
	TAILQ_FOREACH(ent, &list, chain)
		cb(ent->font->name, (int)ent->font->fontwidth, (int)ent->font->fontheight,
		    (int)ent->font->stride);
}

void
wsfont_walk(void (*cb)(struct wsdisplay_font *, void *, int), void *arg)
{
	struct font *ent, *next;
	TAILQ_FOREACH_SAFE(ent, &list, chain, next)
		cb(ent->font, arg, ent->cookie);
}

int
wsfont_make_cookie(int cookie, int bitorder, int byteorder)
{
	return order_cookie(cookie, bitorder, byteorder);
}

// The high byte picks a map and the low byte an index: U+2207 in code page 437 uses slot 0x22,
// base 0x05, index 2. The result is a code in the font's encoding, with firstchar not subtracted,
// or -1.
int
wsfont_map_unichar(const struct wsdisplay_font *font, int c)
{
	if (font->encoding < 0 || font->encoding > 3 || c < 0)
		return -1;
	int hi = c >> 8, lo = c & 0xff;
	if (hi >= UNI_L1_SIZE)
		return -1;
	if (font->encoding == WSDISPLAY_FONTENC_ISO && c < 0x100)
		return c;
	const unimap &m = encodings[font->encoding]->l1[hi];
	if (m.map == nullptr || lo < m.base || lo >= m.base + m.size)
		return -1;
	int i = lo - m.base;
	int r;
	switch (m.width) {
	case 1:
		r = ((const uint8_t *)m.map)[i];
		break;
	case 2:
		r = ((const uint16_t *)m.map)[i];
		break;
	default:
		r = (int)((const uint32_t *)m.map)[i];
		break;
	}
	// A 0 inside a map marks a code point without a glyph; in first place it counts as a real
	// code, so U+0000 can map to 0.
	if (r == 0 && i != 0)
		return -1;
	return r;
}

int
wsfont_check_request(const struct wsdisplay_font_req *req, size_t *sizep)
{
	if (req->numchars <= 0 || req->firstchar < 0 || req->fontheight == 0)
		return EINVAL;
	if (req->fontwidth < 4 || req->fontwidth > 32)
		return EINVAL;
	bool alpha = req->fontwidth <= req->stride;
	// Rounds up to whole bytes: a bitmap row 12 pixels wide needs a stride of 2.
	if (!alpha && req->stride < (req->fontwidth + 7) / 8)
		return EINVAL;
	// Each factor is below 2^32, so the products fit 64 bits; the first
	// past the bound ends the check.
	uint64_t sz = (uint64_t)(uint32_t)req->numchars * req->fontheight;
	if (sz > WSFONT_MAXDATA)
		return EINVAL;
	sz *= req->stride;
	if (sz == 0 || sz > WSFONT_MAXDATA)
		return EINVAL;
	if ((uint64_t)(uint32_t)req->firstchar + (uint32_t)req->numchars > 0x7fffffffu)
		return EINVAL;
	*sizep = (size_t)sz;
	return 0;
}

int
wsfontopen(dev_t, int, int, struct lwp *)
{
	if (wsfont_isopen)
		return EBUSY;
	wsfont_isopen = 1;
	return 0;
}

int
wsfontclose(dev_t, int, int, struct lwp *)
{
	wsfont_isopen = 0;
	return 0;
}

int
wsfontioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd != WSFIO_LOAD_FONT)
		return EINVAL;
	const auto *req = (const struct wsdisplay_font_req *)data;
	size_t sz;
	int error = wsfont_check_request(req, &sz);
	if (error)
		return error;
	// Room for 15 characters and the terminator. A longer name makes copyinstr fail, which ends
	// the load before glyph memory is allocated.
	char name[16];
	if (req->name != 0) {
		error = copyinstr((const void *)(uintptr_t)req->name, name, sizeof(name), nullptr);
		if (error)
			return error;
	} else
		strlcpy(name, "loaded", sizeof(name));
	// The size was bounded by wsfont_check_request. wsfont_add is told to copy, so this buffer is
	// freed on success and failure alike.
	void *buf = kmem_alloc(sz, KM_SLEEP);
	error = copyin((const void *)(uintptr_t)req->data, buf, sz);
	if (error == 0) {
		struct wsdisplay_font f = {
			name, req->firstchar, req->numchars, req->encoding, req->fontwidth,
			req->fontheight, req->stride, req->bitorder, req->byteorder, buf,
		};
		error = wsfont_add(&f, 1);
	}
	kmem_free(buf, sz);
	return error;
}

void
wsfontattach(int)
{
	wsfont_init();
}

namespace {

int
wsfont_nodev_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
wsfont_stop(struct tty *, int)
{
}

paddr_t
wsfont_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

int
wsfont_kqfilter(dev_t dev, struct knote *kn)
{
	return seltrue_kqfilter(dev, kn);
}

} // namespace

const struct cdevsw wsfont_cdevsw = {
	wsfontopen, wsfontclose, wsfont_nodev_rw, wsfont_nodev_rw, wsfontioctl, wsfont_stop,
	nullptr, seltrue, wsfont_mmap, wsfont_kqfilter, D_OTHER,
};
DEVSW_RECORD(wsfont, nullptr, &wsfont_cdevsw);

PSEUDO_DEVICE(wsfont);

namespace {

// A quarter turn of every glyph into a new registered font named with
// the direction; none when a font of that name and size exists already.
struct wsdisplay_font *
rotate_font(const struct wsdisplay_font *src, bool cw)
{
	const u_int ow = src->fontwidth, oh = src->fontheight;
	const u_int nstride = (oh + 7) / 8;
	auto *f = (struct wsdisplay_font *)kmem_alloc(sizeof(struct wsdisplay_font), KM_SLEEP);
	*f = *src;
	const char *suffix = cw ? "cw" : "ccw";
	const size_t nlen = strlen(src->name) + strlen(suffix) + 1;
	char *name = (char *)kmem_alloc(nlen, KM_SLEEP);
	strlcpy(name, src->name, nlen);
	strlcat(name, suffix, nlen);
	f->name = name;
	// The turn swaps the sides: 8x16 becomes 16x8 with stride (16 + 7) / 8 = 2.
	f->fontwidth = oh;
	f->fontheight = ow;
	f->stride = nstride;
	const size_t sz = (size_t)src->numchars * ow * nstride;
	// Must start as zeros, because the loop only sets bits.
	auto *data = (uint8_t *)kmem_zalloc(sz ? sz : 1, KM_SLEEP);
	f->data = data;
	const auto *in = (const uint8_t *)src->data;
	for (int ch = 0; ch < src->numchars; ch++) {
		const uint8_t *g = in + (size_t)ch * oh * src->stride;
		uint8_t *ng = data + (size_t)ch * ow * nstride;
		// Counter-clockwise in an 8x16 font, the pixel at row 0, column 0 moves to row 8 - 1 - 0 =
		// 7, byte 0, bit 0x80: top left becomes bottom left.
		for (u_int r = 0; r < oh; r++)
			for (u_int c = 0; c < ow; c++) {
				if (!(g[r * src->stride + c / 8] & (0x80u >> (c % 8))))
					continue;
				if (cw)
					ng[c * nstride + (nstride - 1 - r / 8)] |= (uint8_t)(1u << (r % 8));
				else
					ng[(ow - 1 - c) * nstride + r / 8] |= (uint8_t)(0x80u >> (r % 8));
			}
	}
	// Registered without a copy, so on success the list refers to these very blocks; on refusal
	// they are freed here.
	if (wsfont_add(f, 0) != 0) {
		kmem_free(data, sz ? sz : 1);
		kmem_free(name, nlen);
		kmem_free(f, sizeof(*f));
		return nullptr;
	}
	return f;
}

} // namespace

struct wsdisplay_font *
wsfont_rotate_cw_internal(struct wsdisplay_font *font)
{
	return rotate_font(font, true);
}

struct wsdisplay_font *
wsfont_rotate_ccw_internal(struct wsdisplay_font *font)
{
	return rotate_font(font, false);
}

int
wsfont_rotate(int cookie, int rotate)
{
	const int s = splhigh();
	struct font *ent = find_cookie(cookie);
	splx(s);
	if (ent == nullptr)
		return -1;
	struct wsdisplay_font *f;
	switch (rotate) {
	case WSFONT_ROTATE_CW:
		f = wsfont_rotate_cw_internal(ent->font);
		break;
	case WSFONT_ROTATE_CCW:
		f = wsfont_rotate_ccw_internal(ent->font);
		break;
	default:
		return -1;
	}
	// Turning the same font the same way again ends here with -1, not with the earlier cookie.
	if (f == nullptr)
		return -1;
	// wsfont_add returns no cookie, so the new entry is looked up; giving the font's own orders
	// yields the cookie it was entered under.
	return wsfont_find(f->name, (int)f->fontwidth, (int)f->fontheight, (int)f->stride,
	    f->bitorder, f->byteorder, WSFONT_FIND_BITMAP);
}
