// The font registry: finding, adding, removing, locking in other orders,
// the Unicode maps, and the checks a program's font passes before a copy.

#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "dev/wscons/wsconsio.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

namespace {

// Tests that use the registry call this first, with memory set up before the registry. The
// request-check test needs no registry and does without it.
void
start(void)
{
	mem_fixture_init();
	wsfont_init();
}

// Four characters of 16 rows at up to two bytes a row, 128 bytes. Fonts with stride 1 use only the
// first 64.
uint8_t glyphs[4 * 16 * 2];

// Builds a font of the four characters from code 32 on. The result points at the shared glyph
// array, so a test can change the caller's bytes after an add and see whether the registry's font
// follows.
struct wsdisplay_font
test_font(const char *name, u_int w, u_int h, u_int stride, int bito)
{
	// Seven is odd, so the 128 values are all different modulo 256 and a misplaced byte shows.
	// Byte 0 is 1, which the copy test relies on.
	for (size_t i = 0; i < sizeof(glyphs); i++)
		glyphs[i] = (uint8_t)(i * 7 + 1);
	return wsdisplay_font{name, 32, 4, WSDISPLAY_FONTENC_ISO, w, h, stride, bito,
	    WSDISPLAY_FONTORDER_L2R, glyphs};
}

} // namespace

KTEST(wsfont, builtin_font_is_found_and_cannot_be_removed)
{
	start();
	// Zero for a size or an order means any. With no orders asked, the low byte of the cookie is
	// 0.
	int c = wsfont_find("Boldface", 8, 16, 0, 0, 0, WSFONT_FIND_BITMAP);
	KT_ASSERT(c > 0);
	KT_EXPECT_EQ(c & 0xff, 0);
	KT_EXPECT_EQ(wsfont_find("Boldface", 8, 16, 0, 0, 0, WSFONT_FIND_ALPHA), -1);
	KT_EXPECT_EQ(wsfont_find("Boldface", 8, 14, 0, 0, 0, WSFONT_FIND_BITMAP), -1);
	// Names match whole: a prefix of "Boldface" finds nothing even with every other field left
	// open.
	KT_EXPECT_EQ(wsfont_find("Bold", 0, 0, 0, 0, 0, WSFONT_FIND_BITMAP), -1);
	// The low byte of the cookie carries the two wanted orders, one in each half, so 1 and 1 give
	// 0x11. A null name matches any font.
	int lc = wsfont_find(nullptr, 0, 0, 0, 1, 1, WSFONT_FIND_BITMAP);
	KT_EXPECT_EQ(lc & 0xff, 0x11);
	struct wsdisplay_font *f;
	KT_ASSERT_EQ(wsfont_lock(lc, &f), 0);
	KT_EXPECT_STREQ(f->name, "Boldface");
	KT_EXPECT_EQ(f->firstchar, 1);
	KT_EXPECT_EQ(f->numchars, 254);
	KT_EXPECT_EQ(f->encoding, WSDISPLAY_FONTENC_IBM);
	// The font is held here, but the same answer after the unlock shows that a built-in font stays
	// for good, held or not.
	KT_EXPECT_EQ(wsfont_remove(lc), EBUSY);
	KT_EXPECT_EQ(wsfont_unlock(lc), 0);
	KT_EXPECT_EQ(wsfont_remove(lc), EBUSY);
	// Adding 256 leaves the order byte alone and changes the font number above it, to one nobody
	// has registered.
	KT_EXPECT_EQ(wsfont_remove(lc + 256), ENOENT);
	KT_EXPECT_EQ(wsfont_unlock(lc + 256), ENOENT);
}

KTEST(wsfont, same_name_and_size_is_eexist_and_copies_belong_to_the_registry)
{
	start();
	struct wsdisplay_font bold = test_font("Boldface", 8, 16, 1, 1);
	KT_EXPECT_EQ(wsfont_add(&bold, 1), EEXIST);
	// Another kind of the same name and size is still the same font.
	struct wsdisplay_font alpha = test_font("Boldface", 8, 16, 1, 1);
	// Width 1 makes this a different size from the 8x16 font refused above, and the add returns 0.
	alpha.fontwidth = 1;
	alpha.stride = 1;
	KT_EXPECT_EQ(wsfont_add(&alpha, 1), 0);
	struct wsdisplay_font t = test_font("tiny", 8, 16, 1, 1);
	KT_ASSERT_EQ(wsfont_add(&t, 1), 0);
	// Written after the add: were the registry still using the caller's array, the check below
	// would read 0xee and not 0 * 7 + 1 = 1.
	glyphs[0] = 0xee;	// the registry keeps its own copy
	int c = wsfont_find("tiny", 0, 0, 0, 0, 0, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *f;
	KT_ASSERT_EQ(wsfont_lock(c, &f), 0);
	KT_EXPECT(f != &t);
	KT_EXPECT_EQ(((uint8_t *)f->data)[0], 1);
	// A font added by a caller is refused removal only while it is locked. Once unlocked it goes,
	// and the name is no longer found.
	KT_EXPECT_EQ(wsfont_remove(c), EBUSY);
	KT_EXPECT_EQ(wsfont_unlock(c), 0);
	KT_EXPECT_EQ(wsfont_remove(c), 0);
	KT_EXPECT_EQ(wsfont_find("tiny", 0, 0, 0, 0, 0, WSFONT_FIND_BITMAP), -1);
}

KTEST(wsfont, locking_in_other_orders_converts_in_place_or_copies)
{
	start();
	// Stride 1: a byte-order change leaves the glyphs as they are.
	int c1 = wsfont_find("Boldface", 8, 16, 0, 1, 1, WSFONT_FIND_BITMAP);
	// Both cookies name the same font and differ only in the byte order asked for, 1 or 2.
	int c2 = wsfont_find("Boldface", 8, 16, 0, 1, 2, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *f2, *f1;
	// Nobody holds the font yet, so it is switched to order 2 in place.
	KT_ASSERT_EQ(wsfont_lock(c2, &f2), 0);
	KT_EXPECT_EQ(f2->byteorder, 2);
	uint8_t first = ((uint8_t *)f2->data)[0x41 * 16 + 5];
	// The font is now held in order 2, and changing it would pull it from under that holder. This
	// lock therefore gets a separate copy.
	KT_ASSERT_EQ(wsfont_lock(c1, &f1), 0);
	KT_EXPECT(f1 != f2);
	KT_EXPECT_EQ(f1->byteorder, 1);
	KT_EXPECT_EQ(((uint8_t *)f1->data)[0x41 * 16 + 5], first);
	KT_EXPECT_EQ(wsfont_unlock(c1), 0);	// the copy goes
	// The copy was dropped with its last lock, so the cookie has nothing left to unlock, while c2
	// still holds the original.
	KT_EXPECT_EQ(wsfont_unlock(c1), ENOENT);
	KT_EXPECT_EQ(wsfont_unlock(c2), 0);
	KT_ASSERT_EQ(wsfont_lock(c1, &f1), 0);
	KT_EXPECT(f1 == f2);	// nobody held it: converted back in place
	KT_EXPECT_EQ(f1->byteorder, 1);
	KT_EXPECT_EQ(wsfont_unlock(c1), 0);

	// Two bit orders at once: the second locker gets a reversed copy, and
	// a two-byte stride reverses the bytes of each row.
	struct wsdisplay_font t = test_font("wide", 12, 16, 2, 1);
	KT_ASSERT_EQ(wsfont_add(&t, 1), 0);
	// Here both the bit order and the byte order differ between the two cookies.
	int l2r = wsfont_find("wide", 0, 0, 0, 1, 1, WSFONT_FIND_BITMAP);
	int r2l = wsfont_find("wide", 0, 0, 0, 2, 2, WSFONT_FIND_BITMAP);
	struct wsdisplay_font *a, *b;
	KT_ASSERT_EQ(wsfont_lock(l2r, &a), 0);
	KT_ASSERT_EQ(wsfont_lock(r2l, &b), 0);
	KT_EXPECT(a != b);
	KT_EXPECT_EQ(b->bitorder, 2);
	const auto *ad = (const uint8_t *)a->data, *bd = (const uint8_t *)b->data;
	// Mismatches are added up over all 128 bytes, so a bad conversion gives one failed check and
	// not a flood of them.
	int wrong = 0;
	for (int i = 0; i < 4 * 16 * 2; i += 2)
		for (int k = 0; k < 2; k++) {
			// Each row must come out mirrored as a whole: byte k is taken from the other end of
			// the row and its bits are reversed. A row of 0x01 0x08 becomes 0x10 0x80.
			uint8_t v = ad[i + 1 - k], r = 0;
			for (int bit = 0; bit < 8; bit++)
				if (v & (1 << bit))
					r |= (uint8_t)(0x80 >> bit);
			wrong += bd[i + k] != r;
		}
	KT_EXPECT_EQ(wrong, 0);
	KT_EXPECT_EQ(wsfont_unlock(r2l), 0);
	KT_EXPECT_EQ(wsfont_unlock(r2l), ENOENT);
	KT_EXPECT_EQ(wsfont_unlock(l2r), 0);
}

KTEST(wsfont, unicode_maps_by_encoding)
{
	start();
	struct wsdisplay_font *f;
	int c = wsfont_find("Boldface", 0, 0, 0, 0, 0, WSFONT_FIND_BITMAP);
	KT_ASSERT_EQ(wsfont_lock(c, &f), 0);
	// The copies share the glyphs of the locked font and differ only in encoding, so any
	// difference in the answers comes from the map. The lock is kept until the last lookup.
	struct wsdisplay_font iso = *f, iso7 = *f, pcvt = *f;
	iso.encoding = WSDISPLAY_FONTENC_ISO;
	iso7.encoding = WSDISPLAY_FONTENC_ISO7;
	pcvt.encoding = WSDISPLAY_FONTENC_PCVT;
	// A result of -1 means no glyph. The IBM font has its own line-drawing glyphs, so 0x2500 gives
	// 0xc4; the ISO encodings answer with bit 24 set, which no one-byte glyph code can be confused
	// with. PCVT maps nothing, not even 0x41.
	struct {
		const struct wsdisplay_font *font;
		int uc, glyph;
	} cases[] = {
		{f, 0x41, 0x41}, {f, 0x0000, 0}, {f, 0x0080, -1}, {f, 0x009f, -1},
		{f, 0x00e9, 0x82}, {f, 0x00a0, 0xff}, {f, 0x0192, 0x9f}, {f, 0x03c0, 0xe3},
		{f, 0x2500, 0xc4}, {f, 0x2502, 0xb3}, {f, 0x250c, 0xda}, {f, 0x25a0, 0xfe},
		{f, 0x25a1, -1}, {f, 0x2600, -1}, {f, 0x20ac, -1}, {f, -1, -1},
		{&iso, 0x00e9, 0xe9}, {&iso, 0x0080, 0x80}, {&iso, 0x2500, 0x0100000a},
		{&iso, 0x2502, 0x01000005}, {&iso, 0x250c, 0x01000006}, {&iso, 0x2518, 0x01000009},
		{&iso, 0x0192, -1},
		{&iso7, 0x2500, 0x0100000a}, {&iso7, 0x03b1, 0xe1}, {&iso7, 0x0041, 0x41},
		{&iso7, 0x00a4, -1}, {&iso7, 0x2015, 0xaf},
		{&pcvt, 0x41, -1},
	};
	for (const auto &k : cases) {
		KT_EXPECT_EQ(wsfont_map_unichar(k.font, k.uc), k.glyph);
	}
	KT_EXPECT_EQ(wsfont_unlock(c), 0);
}

KTEST(wsfont, program_fonts_are_checked_before_any_copy)
{
	// Each refused row breaks one rule: count, first character, height, width, stride or total
	// size. For 0x8001 characters of 16 bytes the total is 0x80010, just over 0x80000; 0x10000 *
	// 0x10000 is 2^32, which would wrap to 0.
	struct {
		int firstchar, numchars;
		u_int w, h, stride;
		int error;
	} cases[] = {
		{32, 96, 8, 16, 1, 0},
		{0, 1, 4, 1, 1, 0},
		{0, 1, 32, 1, 4, 0},
		{0, 1, 10, 10, 2, 0},
		{0, 2, 8, 8, 8, 0},	// one byte a pixel
		{32, 0, 8, 16, 1, EINVAL},
		{32, -5, 8, 16, 1, EINVAL},
		{-1, 96, 8, 16, 1, EINVAL},
		{32, 96, 8, 0, 1, EINVAL},
		{32, 96, 3, 16, 1, EINVAL},
		{32, 96, 33, 16, 5, EINVAL},
		{32, 96, 10, 16, 1, EINVAL},	// a row does not fit the stride
		{32, 96, 17, 16, 2, EINVAL},
		{0, 0x8001, 8, 16, 1, EINVAL},	// 16 bytes past the bound
		{0, 0x8000, 8, 16, 0, EINVAL},
		// Products that wrap 32 bits to a small number.
		{0, 0x10000, 8, 0x10000, 1, EINVAL},
		{0, 0x40000000, 8, 4, 4, EINVAL},
		{0x7fffffff, 2, 8, 16, 1, EINVAL},
	};
	for (const auto &k : cases) {
		// Name, orders and data address stay zero, so the outcome rests on the numbers in the row
		// alone.
		struct wsdisplay_font_req r = {};
		r.firstchar = k.firstchar;
		r.numchars = k.numchars;
		r.fontwidth = k.w;
		r.fontheight = k.h;
		r.stride = k.stride;
		size_t sz = 0;
		int e = wsfont_check_request(&r, &sz);
		KT_EXPECT_EQ(e, k.error);
		// The size is compared only on success. The first row gives 96 * 16 * 1 = 1536 bytes.
		if (e == 0)
			KT_EXPECT_EQ(sz, (size_t)k.numchars * k.h * k.stride);
	}
	// 0x800 characters of 16 rows at 16 bytes make 0x80000, so the bound itself is still allowed.
	struct wsdisplay_font_req r = {0, 0, 0x800, 0, 8, 16, 16, 1, 1, 0};
	size_t sz;
	KT_EXPECT_EQ(wsfont_check_request(&r, &sz), 0);	// exactly 0x80000
	KT_EXPECT_EQ(sz, 0x80000u);
}

namespace {

// One user section, read/write for user mode, and its kernel alias.
constexpr uint32_t USER_VA = 0x00100000;
constexpr uint32_t L1_PA = 0x4000;	// the test runner's table
// The kernel's view of the bytes a program sees at USER_VA; usable once map_user_section has run.
uint8_t *user_mem;

void
map_user_section(void)
{
	// A section must start on a 1 MB boundary, so twice that is allocated and the start rounded
	// up. A block at 0xC0234000 gives 0xC0300000, whose megabyte still ends inside the block.
	auto raw = (vaddr_t)ktest_kvm_alloc(2u << 20);
	vaddr_t va = (raw + 0xfffff) & ~(vaddr_t)0xfffff;
	uint32_t pa = hw_ram_base() + (uint32_t)(va - 0xC0000000UL);
	// An ARM section entry: the physical megabyte, the section type in the low bits, and full
	// access for kernel and user in bits 10 and 11.
	uint32_t desc = (pa & 0xfff00000u) | 0x2 | (3u << 10);
	// The table has one four-byte entry per megabyte, so USER_VA uses entry 1, at 0x4004.
	hw_phys_write(L1_PA + (USER_VA >> 20) * 4, &desc, 4);
	// Must follow the table write, or an old translation for USER_VA could still be used.
	hw_cp15_write(8, 0, 7, 0, 0);	// whole TLB
	user_mem = (uint8_t *)va;
}

char enumerated[256];

void
enum_cb(const char *name, int w, int h, int stride)
{
	// Appends to what earlier calls wrote, so the buffer has to be cleared before each
	// enumeration. The trailing space ends an entry and keeps a search for stride 1 from matching
	// 16.
	size_t n = strlen(enumerated);
	snprintf(enumerated + n, sizeof(enumerated) - n, "%s/%d/%d/%d ", name, w, h, stride);
}

} // namespace

// The font device: one opener; a load copies the name and glyphs from the
// program's memory into the registry, under "loaded" without a name; a
// fault in either adds nothing.
KTEST(wsfont, the_font_device_loads_a_programs_font)
{
	map_user_section();
	start();
	const dev_t dev = makedev(86, 0);
	KT_EXPECT_EQ(wsfontopen(dev, FREAD | FWRITE, 0, nullptr), 0);
	// The second open is refused until the close below gives the device up.
	KT_EXPECT_EQ(wsfontopen(dev, FREAD | FWRITE, 0, nullptr), EBUSY);
	KT_EXPECT_EQ(wsfontclose(dev, FREAD | FWRITE, 0, nullptr), 0);
	KT_EXPECT_EQ(wsfontopen(dev, FREAD | FWRITE, 0, nullptr), 0);
	strlcpy((char *)user_mem, "tfont", 16);
	for (int i = 0; i < 3 * 8; i++)
		user_mem[0x100 + i] = (uint8_t)(0x81 + i * 5);
	struct wsdisplay_font_req req = {USER_VA, 32, 3, WSDISPLAY_FONTENC_ISO, 8, 8, 1,
		WSDISPLAY_FONTORDER_L2R, WSDISPLAY_FONTORDER_L2R, USER_VA + 0x100};
	// An unknown command adds nothing; the same request would otherwise meet EEXIST on the next
	// line.
	KT_EXPECT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT + 1, &req, FWRITE, nullptr), EINVAL);
	KT_ASSERT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT, &req, FWRITE, nullptr), 0);
	int c = wsfont_find("tfont", 8, 8, 1, 0, 0, WSFONT_FIND_BITMAP);
	KT_ASSERT(c > 0);
	struct wsdisplay_font *f;
	KT_ASSERT_EQ(wsfont_lock(c, &f), 0);
	KT_EXPECT_EQ(f->firstchar, 32);
	KT_EXPECT_EQ(f->numchars, 3);
	KT_EXPECT_EQ(f->encoding, WSDISPLAY_FONTENC_ISO);
	KT_EXPECT_EQ(f->fontwidth, 8u);
	KT_EXPECT_EQ(f->fontheight, 8u);
	KT_EXPECT_EQ(f->stride, 1u);
	KT_EXPECT_EQ(memcmp(f->data, user_mem + 0x100, 24), 0);
	KT_EXPECT(f->data != (void *)(user_mem + 0x100));
	KT_EXPECT_EQ(wsfont_unlock(c), 0);
	KT_EXPECT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT, &req, FWRITE, nullptr), EEXIST);
	memset(enumerated, 0, sizeof(enumerated));
	wsfont_enum(enum_cb);
	KT_EXPECT(strstr(enumerated, "tfont/8/8/1 ") != nullptr);
	KT_EXPECT(strstr(enumerated, "Boldface/8/16/1 ") != nullptr);

	// No name: "loaded".
	req.name = 0;
	// The new height makes the load read 3 * 4 = 12 bytes, the first half of the same pattern.
	req.fontheight = 4;
	KT_ASSERT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT, &req, FWRITE, nullptr), 0);
	c = wsfont_find("loaded", 8, 4, 1, 0, 0, WSFONT_FIND_BITMAP);
	KT_ASSERT(c > 0);
	KT_ASSERT_EQ(wsfont_lock(c, &f), 0);
	KT_EXPECT_EQ(memcmp(f->data, user_mem + 0x100, 12), 0);
	KT_EXPECT_EQ(wsfont_unlock(c), 0);
	// Faults and a name too long for the registry add nothing.
	const struct {
		// One good address is paired with one unmapped address, each way round, so the name copy
		// and the glyph copy each fault once.
		uint32_t name, data;
		int error;
	} bad[] = {{USER_VA + 0x40, 0x900000, EFAULT}, {0x900000, USER_VA + 0x100, EFAULT},
		{USER_VA + 0x80, USER_VA + 0x100, ENAMETOOLONG}};
	strlcpy((char *)user_mem + 0x40, "faulty", 16);
	memset(user_mem + 0x80, 'n', 32);
	for (const auto &b : bad) {
		req.name = b.name;
		req.data = b.data;
		// No font loaded so far is two rows high, so the search by size below would find an entry
		// left by any of the three failures, whatever its name.
		req.fontheight = 2;
		KT_EXPECT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT, &req, FWRITE, nullptr), b.error);
	}
	KT_EXPECT_EQ(wsfont_find("faulty", 0, 0, 0, 0, 0, WSFONT_FIND_BITMAP), -1);
	KT_EXPECT_EQ(wsfont_find(nullptr, 8, 2, 0, 0, 0, WSFONT_FIND_BITMAP), -1);
	// A request the checks refuse never reaches the copy.
	req = {USER_VA, 32, 0, WSDISPLAY_FONTENC_ISO, 8, 8, 1, 0, 0, USER_VA + 0x100};
	KT_EXPECT_EQ(wsfontioctl(dev, WSFIO_LOAD_FONT, &req, FWRITE, nullptr), EINVAL);
	KT_EXPECT_EQ(wsfontclose(dev, FREAD | FWRITE, 0, nullptr), 0);
}
