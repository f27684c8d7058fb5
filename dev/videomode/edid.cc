// EDID version 1 blocks: identity, chromaticity, ranges and modes.

#include "dev/videomode/edidvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace {

struct edid_vendor {
	const char *vendor;
	const char *name;
};

// Searched from the start by edid_parse, which stops at the first match, so a code should appear
// only once. A code that is not listed leaves the vendor name empty.
constexpr edid_vendor edid_vendors[] = {
	{"AAC", "AcerView"}, {"AOC", "AOC"}, {"APP", "Apple Computer"}, {"AST", "AST Research"},
	{"CPL", "Compal"}, {"CPQ", "Compaq"}, {"CTX", "CTX"}, {"DEC", "DEC"}, {"DEL", "Dell"},
	{"DPC", "Delta"}, {"DWE", "Daewoo"}, {"EIZ", "EIZO"}, {"ELS", "ELSA"},
	{"EPI", "Envision"}, {"FCM", "Funai"}, {"FUJ", "Fujitsu"}, {"GSM", "LG Electronics"},
	{"GWY", "Gateway 2000"}, {"HEI", "Hyundai"}, {"HIT", "Hitachi"}, {"HSL", "Hansol"},
	{"HTC", "Hitachi/Nissei"}, {"HWP", "HP"}, {"IBM", "IBM"}, {"ICL", "Fujitsu ICL"},
	{"IVM", "Iiyama"}, {"KDS", "Korea Data Systems"}, {"MEI", "Panasonic"},
	{"MEL", "Mitsubishi Electronics"}, {"NAN", "Nanao"}, {"NEC", "NEC"},
	{"NOK", "Nokia Data"}, {"PHL", "Philips"}, {"REL", "Relisys"}, {"SAM", "Samsung"},
	{"SGI", "SGI"}, {"SNY", "Sony"}, {"SRC", "Shamrock"}, {"SUN", "Sun Microsystems"},
	{"TAT", "Tatung"}, {"TOS", "Toshiba"}, {"TSB", "Toshiba"}, {"VSC", "ViewSonic"},
	{"ZCM", "Zenith"},
};
static_assert(sizeof(edid_vendors) / sizeof(edid_vendors[0]) == 44);

struct edid_product {
	const char *vendor;
	uint16_t product;
	const char *name;
};

// Names for a few displays by vendor and product number. They are only a starting value: a name
// descriptor in the block overwrites them.
constexpr edid_product edid_products[] = {
	{"DEL", 0x139a, "Ultrascan 14XE"}, {"DEL", 0x139b, "Ultrascan 14XE"},
	{"VSC", 0x0c00, "17GS"}, {"VSC", 0x0c0f, "17PS"},
};

// By bit of bytes 35-36.
constexpr const char *edid_established[16] = {
	"1280x1024x75", "1024x768x75", "1024x768x70", "1024x768x60", "1024x768x87i",
	"832x624x74", "800x600x75", "800x600x72", "800x600x60", "800x600x56", "640x480x75",
	"640x480x72", "640x480x67", "640x480x60", "720x400x87", "720x400x70",
};

constexpr uint8_t edid_header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};

// Writes n + 1 bytes, so the 13-byte descriptor texts need a destination of at least 14.
void
copy_text(char *dst, const uint8_t *src, size_t n)
{
	memcpy(dst, src, n);
	dst[n] = 0;
}

// Text fields end at the first line feed or carriage return.
void
cut_line(char *s)
{
	for (; *s; s++)
		if (*s == '\n' || *s == '\r') {
			*s = 0;
			return;
		}
}

void
add_mode(struct edid_info *e, const struct videomode *m)
{
	// Once the list is full, further modes are dropped silently and parsing goes on.
	if (e->edid_nmodes < EDID_MAX_MODES)
		e->edid_modes[e->edid_nmodes++] = *m;
}

void
add_std(struct edid_info *e, const uint8_t *p)
{
	struct videomode m;
	// Unused entries are skipped, and so are modes already listed with the same size and refresh
	// rate, so an earlier entry wins.
	if (edid_std_timing(p, &m) && edid_search_mode(e, &m) == nullptr)
		add_mode(e, &m);
}

// Decodes an 18-byte timing into a mode. Sizes are split, with low bits in one byte and high bits
// packed into a shared one, and the sync positions are stored as offsets from the end of the
// active area.
void
detailed_timing(struct edid_info *e, const uint8_t *d)
{
	const uint8_t fl = d[17];
	if (fl & 0x61)
		return;	// stereo
	struct videomode m = {};
	// Stored in units of 10 kHz, low byte first: 0x30, 0x2a is 10800, giving a dot_clock of 108000
	// kHz.
	m.dot_clock = (d[0] | d[1] << 8) * 10;
	// d[4] holds the upper four bits of both values. With d[2] = 0x00, d[3] = 0x98 and d[4] =
	// 0x51, hact is 5 * 256 = 1280 and hblank is 256 + 152 = 408, so htotal becomes 1688.
	const int hact = d[2] + ((d[4] >> 4) << 8), hblank = d[3] + ((d[4] & 0xf) << 8);
	const int vact = d[5] + ((d[7] >> 4) << 8), vblank = d[6] + ((d[7] & 0xf) << 8);
	const int hoff = d[8] + ((d[11] >> 6) << 8), hwid = d[9] + (((d[11] >> 4) & 3) << 8);
	// The vertical sync values have just six bits each, four from d[10] and two from d[11]. A
	// d[10] of 0x13 with no upper bits means an offset of 1 line and a width of 3.
	const int voff = (d[10] >> 4) + (((d[11] >> 2) & 3) << 4);
	const int vwid = (d[10] & 0xf) + ((d[11] & 3) << 4);
	m.hdisplay = hact;
	m.hsync_start = hact + hoff;
	m.hsync_end = m.hsync_start + hwid;
	m.htotal = hact + hblank;
	m.vdisplay = vact;
	m.vsync_start = vact + voff;
	m.vsync_end = m.vsync_start + vwid;
	m.vtotal = vact + vblank;
	if (fl & 0x80)
		m.flags |= VID_INTERLACE;
	m.flags |= (fl & 0x02) ? VID_PHSYNC : VID_NHSYNC;
	m.flags |= (fl & 0x04) ? VID_PVSYNC : VID_NVSYNC;
	m.name = nullptr;

	// A detailed timing replaces a listed mode of the same size and refresh rate, since it carries
	// the display's exact figures. Only an unmatched one takes a new slot, and with the list full
	// slot stays null.
	struct videomode *slot = edid_search_mode(e, &m);
	if (slot != nullptr)
		*slot = m;
	else if (e->edid_nmodes < EDID_MAX_MODES) {
		slot = &e->edid_modes[e->edid_nmodes++];
		*slot = m;
	}
	// The first timing that gets a slot becomes the preferred mode. The pointer leads into e's own
	// array, so a plain copy of the edid_info would still point at the original.
	if (e->edid_preferred_mode == nullptr)
		e->edid_preferred_mode = slot;
}

void
descriptor(struct edid_info *e, const uint8_t *d)
{
	// A timing has a nonzero pixel clock in its first two bytes. Zero there marks a text or data
	// descriptor, with its kind in d[3].
	if (d[0] | d[1]) {
		detailed_timing(e, d);
		return;
	}
	switch (d[3]) {
	case 0xfa:
		// Six more two-byte standard timings, occupying d[5] to d[16].
		for (int i = 0; i < 6; i++)
			add_std(e, d + 5 + 2 * i);
		break;
	case 0xfc:
		copy_text(e->edid_productname, d + 5, 13);
		break;
	case 0xfd: {
		struct edid_range *r = &e->edid_range;
		e->edid_have_range = 1;
		r->er_min_vfreq = d[5];
		r->er_max_vfreq = d[6];
		r->er_min_hfreq = d[7];
		r->er_max_hfreq = d[8];
		// The limit is in units of 10 MHz: a byte of 14 means 140 MHz.
		r->er_max_clock = (uint16_t)(d[9] * 10);
		// Only type 2 carries the secondary curve. Its start frequency is in 2 kHz units, so 40
		// becomes 80, while C and J are stored doubled and the division drops any half.
		if (d[10] == 2) {
			r->er_have_gtf2 = 1;
			r->er_gtf2_hfreq = (uint16_t)(d[12] * 2);
			r->er_gtf2_c = d[13] / 2;
			r->er_gtf2_m = (uint16_t)(d[14] | d[15] << 8);
			r->er_gtf2_k = d[16];
			r->er_gtf2_j = d[17] / 2;
		}
		break;
	}
	case 0xfe:
		copy_text(e->edid_comment, d + 5, 13);
		break;
	case 0xff:
		copy_text(e->edid_serial, d + 5, 13);
		break;
	default:
		break;
	}
}

} // namespace

// Returns 0 for a valid block and EINVAL otherwise, so the result is not a boolean. The caller
// must supply 128 readable bytes.
int
edid_is_valid(const uint8_t *d)
{
	if (memcmp(d, edid_header, sizeof(edid_header)) != 0)
		return EINVAL;
	// The sum wraps at 256, and the last byte is chosen by the display so that the whole block
	// adds up to zero.
	uint8_t sum = 0;
	for (int i = 0; i < 128; i++)
		sum = (uint8_t)(sum + d[i]);
	return sum == 0 ? 0 : EINVAL;
}

// Needs an exact match on the "WxHxR" name, including a suffix such as the "i" of an interlaced
// mode. The result points into the shared table; callers here copy it before changing anything.
const struct videomode *
edid_mode_lookup_list(const char *name)
{
	for (int i = 0; i < videomode_count; i++)
		if (strcmp(name, videomode_list[i].name) == 0)
			return &videomode_list[i];
	return nullptr;
}

// Compares the visible size and the computed refresh rate only; blanking, sync polarity and
// interlacing are ignored. The result is a writable slot in e, which lets detailed_timing
// overwrite it in place.
struct videomode *
edid_search_mode(struct edid_info *e, const struct videomode *m)
{
	const int refresh = videomode_refresh(m);
	for (int i = 0; i < e->edid_nmodes; i++) {
		struct videomode *x = &e->edid_modes[i];
		if (x->hdisplay == m->hdisplay && x->vdisplay == m->vdisplay &&
		    videomode_refresh(x) == refresh)
			return x;
	}
	return nullptr;
}

// Turns a two-byte standard timing into a full mode, returning 1 with *m filled in, or 0 with *m
// untouched for an unused entry.
int
edid_std_timing(const uint8_t *p, struct videomode *m)
{
	if ((p[0] == 1 && p[1] == 1) || (p[0] == 0 && p[1] == 0) ||
	    (p[0] == 0x20 && p[1] == 0x20))
		return 0;
	// The width is stored as a multiple of 8, less 31. For the bytes 0x81, 0x80 it is (129 + 31) *
	// 8 = 1280; the top two bits choose 4/5, giving a height of 1024, and the low six add 0 to 60
	// Hz. The name looked up is "1280x1024x60".
	const int w = (p[0] + 31) * 8;
	int h;
	switch (p[1] >> 6) {
	case 0:
		h = w * 10 / 16;
		break;
	case 1:
		h = w * 3 / 4;
		break;
	case 2:
		h = w * 4 / 5;
		break;
	default:
		h = w * 9 / 16;
		break;
	}
	const int f = (p[1] & 0x3f) + 60;
	char name[32];
	snprintf(name, sizeof(name), "%dx%dx%d", w, h, f);
	const struct videomode *l = edid_mode_lookup_list(name);
	if (l != nullptr) {
		*m = *l;
		return 1;
	}
	*m = videomode{};
	// With no table entry, the timings are computed by the GTF formula from size and refresh rate.
	// Such a mode has no name and no polarity flags.
	vesagtf_mode((unsigned)w, (unsigned)h, (unsigned)f, m);
	m->flags = 0;
	m->name = nullptr;
	return 1;
}

// Returns 0, or -1 for an invalid block with *e untouched. The comment, edid_have_range and the
// GTF2 fields are written only if a descriptor supplies them, so the caller must pass in a cleared
// record.
int
edid_parse(const uint8_t *d, struct edid_info *e)
{
	if (edid_is_valid(d) != 0)
		return -1;

	// Three letters of five bits each, with 1 standing for 'A'. The bytes 0x04, 0x43 give 1, 2, 3,
	// hence "ABC".
	const uint16_t vid = (uint16_t)(d[8] << 8 | d[9]);
	e->edid_vendor[0] = (char)(((vid >> 10) & 0x1f) + 0x40);
	e->edid_vendor[1] = (char)(((vid >> 5) & 0x1f) + 0x40);
	e->edid_vendor[2] = (char)((vid & 0x1f) + 0x40);
	e->edid_vendor[3] = 0;
	e->edid_vendorname[0] = 0;
	for (const auto &v : edid_vendors)
		if (strcmp(v.vendor, e->edid_vendor) == 0) {
			strlcpy(e->edid_vendorname, v.name, sizeof(e->edid_vendorname));
			break;
		}
	// Low byte first, unlike the vendor code above.
	e->edid_product = (uint16_t)(d[10] | d[11] << 8);
	e->edid_productname[0] = 0;
	for (const auto &p : edid_products)
		if (strcmp(p.vendor, e->edid_vendor) == 0 && p.product == e->edid_product) {
			strlcpy(e->edid_productname, p.name, sizeof(e->edid_productname));
			break;
		}

	// The numeric serial is stored as hex text so that a serial descriptor, read later, can
	// replace it.
	snprintf(e->edid_serial, sizeof(e->edid_serial), "%08x",
	    (uint32_t)d[12] << 24 | (uint32_t)d[13] << 16 | (uint32_t)d[14] << 8 | d[15]);
	e->edid_week = d[16];
	e->edid_year = d[17] + 1990;
	e->edid_version = d[18];
	e->edid_revision = d[19];
	e->edid_video_input = d[20];
	e->edid_max_hsize = d[21];
	e->edid_max_vsize = d[22];
	// Kept as hundredths: a byte of 120 becomes 220, printed as 2.20.
	e->edid_gamma = (uint8_t)(d[23] + 100);
	e->edid_features = d[24];

	uint16_t *const chroma[8] = {
		&e->edid_chroma.ec_redx, &e->edid_chroma.ec_redy, &e->edid_chroma.ec_greenx,
		&e->edid_chroma.ec_greeny, &e->edid_chroma.ec_bluex, &e->edid_chroma.ec_bluey,
		&e->edid_chroma.ec_whitex, &e->edid_chroma.ec_whitey,
	};
	// Each coordinate has ten bits: eight from its own byte and two from a shared one, d[25] for
	// red and green, d[26] for blue and white. The result is in thousandths; the largest, 1023,
	// becomes 999, so edid_print's three digits suffice.
	for (int i = 0; i < 8; i++) {
		const uint8_t lo = d[25 + i / 4];
		const int v = d[27 + i] << 2 | ((lo >> (6 - 2 * (i % 4))) & 3);
		*chroma[i] = (uint16_t)(v * 1000 / 1024);
	}

	// Must come before any mode is added: the count limits both searching and appending, and a
	// null preferred mode lets the first detailed timing claim it.
	e->edid_nmodes = 0;
	e->edid_preferred_mode = nullptr;
	// Byte 35 forms the upper half, so its top bit is bit 15 and selects "720x400x70". Names
	// absent from the mode table are skipped.
	const uint16_t est = (uint16_t)(d[35] << 8 | d[36]);
	for (int bit = 15; bit >= 0; bit--) {
		if (!(est & (1u << bit)))
			continue;
		const struct videomode *m = edid_mode_lookup_list(edid_established[bit]);
		if (m != nullptr)
			add_mode(e, m);
	}
	for (int i = 0; i < 8; i++)
		add_std(e, d + 38 + 2 * i);
	// Descriptors come last so that their exact timings can replace modes found above. The four
	// 18-byte entries start at 54, 72, 90 and 108.
	for (int i = 0; i < 4; i++)
		descriptor(e, d + 54 + 18 * i);

	// Trimming waits until here because descriptors may have rewritten these strings.
	cut_line(e->edid_vendorname);
	cut_line(e->edid_productname);
	cut_line(e->edid_comment);
	cut_line(e->edid_serial);

	int max_dotclock = 0;
	for (int i = 0; i < e->edid_nmodes; i++)
		if (e->edid_modes[i].dot_clock > max_dotclock)
			max_dotclock = e->edid_modes[i].dot_clock;
	aprint_debug("max_dotclock according to supported modes: %d\n", max_dotclock);
	// Rounded up, so the limit never falls below the fastest mode: 25175 kHz gives 26 MHz.
	const int mhz = (max_dotclock + 999) / 1000;
	// Raises a stated limit that one of the listed modes exceeds, and supplies one when no range
	// was given. In that case edid_have_range stays 0 and edid_print shows no range.
	if (!e->edid_have_range || mhz > e->edid_range.er_max_clock)
		e->edid_range.er_max_clock = (uint16_t)mhz;
	return 0;
}

// Prints the decoded record, not the raw block, so edid_parse must have succeeded first. A null
// pointer prints nothing.
void
edid_print(const struct edid_info *e)
{
	if (e == nullptr)
		return;
	printf("Vendor: [%s] %s\n", e->edid_vendor, e->edid_vendorname);
	printf("Product: [%04X] %s\n", e->edid_product, e->edid_productname);
	printf("Serial number: %s\n", e->edid_serial);
	printf("Manufactured %d Week %d\n", e->edid_year, e->edid_week);
	printf("EDID Version %d.%d\n", e->edid_version, e->edid_revision);
	printf("EDID Comment: %s\n", e->edid_comment);
	const uint8_t vi = e->edid_video_input;
	printf("Video Input: %x\n", vi);
	// The top bit decides how the rest is read: bit 0 means DFP compatibility on a digital input
	// but a serrated vertical sync on an analog one.
	if (vi & 0x80) {
		printf("\tDigital");
		if (vi & 0x01)
			printf(" (DFP 1.x compatible)");
		printf("\n");
	} else {
		static const char *const levels[4] = {
			"\t-0.7, 0.3V\n", "\t-0.714, 0.286V\n", "\t-1.0, 0.4V\n", "\t-0.7, 0.0V\n",
		};
		printf("\tAnalog\n");
		printf("%s", levels[(vi >> 5) & 3]);
		if (vi & 0x10)
			printf("\tBlank-to-black setup\n");
		if (vi & 0x08)
			printf("\tSeperate syncs\n");
		if (vi & 0x04)
			printf("\tComposite sync\n");
		if (vi & 0x02)
			printf("\tSync on green\n");
		if (vi & 0x01)
			printf("\tSerration vsync\n");
	}
	printf("Gamma: %d.%02d\n", e->edid_gamma / 100, e->edid_gamma % 100);
	printf("Max Size: %d cm x %d cm\n", e->edid_max_hsize, e->edid_max_vsize);
	const uint8_t f = e->edid_features;
	printf("Features: %x\n", f);
	if (f & 0x80)
		printf("\tDPMS standby\n");
	if (f & 0x40)
		printf("\tDPMS suspend\n");
	if (f & 0x20)
		printf("\tDPMS active-off\n");
	static const char *const types[4] = {
		"\tMonochrome\n", "\tRGB\n", "\tMulticolor\n", "\tUndefined monitor type\n",
	};
	printf("%s", types[(f >> 3) & 3]);
	if (f & 0x04)
		printf("\tStandard color space\n");
	if (f & 0x02)
		printf("\tPreferred timing\n");
	if (f & 0x01)
		printf("\tDefault GTF supported\n");
	const struct edid_chroma *c = &e->edid_chroma;
	printf("Chroma Info:\n");
	printf("\tRed X: 0.%03d\n", c->ec_redx);
	printf("\tRed Y: 0.%03d\n", c->ec_redy);
	printf("\tGrn X: 0.%03d\n", c->ec_greenx);
	printf("\tGrn Y: 0.%03d\n", c->ec_greeny);
	printf("\tBlu X: 0.%03d\n", c->ec_bluex);
	printf("\tBlu Y: 0.%03d\n", c->ec_bluey);
	printf("\tWht X: 0.%03d\n", c->ec_whitex);
	printf("\tWht Y: 0.%03d\n", c->ec_whitey);
	if (e->edid_have_range) {
		const struct edid_range *r = &e->edid_range;
		printf("Range:\n");
		printf("\tHorizontal: %d - %d kHz\n", r->er_min_hfreq, r->er_max_hfreq);
		printf("\tVertical: %d - %d Hz\n", r->er_min_vfreq, r->er_max_vfreq);
		printf("\tMax Dot Clock: %d MHz\n", r->er_max_clock);
		if (r->er_have_gtf2) {
			printf("\tGTF2 hfreq: %d\n", r->er_gtf2_hfreq);
			printf("\tGTF2 C: %d\n", r->er_gtf2_c);
			printf("\tGTF2 M: %d\n", r->er_gtf2_m);
			printf("\tGTF2 J: %d\n", r->er_gtf2_j);
			printf("\tGTF2 K: %d\n", r->er_gtf2_k);
		}
	}
	printf("Video modes:\n");
	for (int i = 0; i < e->edid_nmodes; i++) {
		const struct videomode *m = &e->edid_modes[i];
		printf("\t%dx%d @ %dHz", m->hdisplay, m->vdisplay, videomode_refresh(m));
		printf(" (%d %d %d %d %d %d %d", m->dot_clock, m->hsync_start, m->hsync_end,
		    m->htotal, m->vsync_start, m->vsync_end, m->vtotal);
		// A mode with no polarity flags, such as one computed by edid_std_timing, prints a bare "H
		// V" without signs.
		printf(" %s%sH %s%sV)\n", (m->flags & VID_PHSYNC) ? "+" : "",
		    (m->flags & VID_NHSYNC) ? "-" : "", (m->flags & VID_PVSYNC) ? "+" : "",
		    (m->flags & VID_NVSYNC) ? "-" : "");
	}
	// Set only by a detailed timing, so a block without a usable one prints no preferred mode,
	// whatever its feature bits say.
	if (e->edid_preferred_mode != nullptr)
		printf("Preferred mode: %dx%d @ %dHz\n", e->edid_preferred_mode->hdisplay,
		    e->edid_preferred_mode->vdisplay, videomode_refresh(e->edid_preferred_mode));
}
