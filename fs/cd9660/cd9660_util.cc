// ISO 9660 and Joliet identifiers: one character, comparison with what a
// user typed, translation into the name a listing shows.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/dirent.h"
#include "sys/mount.h"
#include "fs/cd9660/cd9660.h"

int cd9660_utf8_joliet = 1;

int
isochar(const uint8_t *isofn, const uint8_t *isoend, int joliet_level, uint16_t *c)
{
	*c = isofn[0];
	if (joliet_level == 0 || isofn + 1 >= isoend)
		return 1;
	uint16_t wc = (uint16_t)(isofn[0] << 8 | isofn[1]);
	if (cd9660_utf8_joliet)
		*c = wc;
	else
		*c = (wc >> 8) == 0 ? (uint16_t)(wc & 0xff) : '?';
	return 2;
}

namespace {

// One character of the user's name, decoded from UTF-8 when Joliet names
// are shown as UTF-8; the bytes taken.
int
userchar(const uint8_t *fn, size_t left, int joliet_level, uint16_t *c)
{
	*c = fn[0];
	if (joliet_level == 0 || !cd9660_utf8_joliet)
		return 1;
	int n;
	switch (fn[0] >> 4) {
	case 0xc:
	case 0xd:
		n = 2;
		break;
	case 0xe:
		n = 3;
		break;
	default:
		n = 1;
	}
	if (n == 1 || (size_t)n > left)
		return 1;
	uint16_t v = n == 2 ? (uint16_t)(fn[0] & 0x1f) : (uint16_t)(fn[0] & 0x0f);
	for (int i = 1; i < n; i++) {
		if ((fn[i] & 0xc0) != 0x80)
			return 1;
		v = (uint16_t)(v << 6 | (fn[i] & 0x3f));
	}
	*c = v;
	return n;
}

} // namespace

int
isofncmp(const uint8_t *fn, size_t fnlen, const uint8_t *isofn, size_t isolen, int joliet_level)
{
	const uint8_t *fnend = fn + fnlen, *isoend = isofn + isolen;
	uint16_t c, d;
	while (fn < fnend) {
		fn += userchar(fn, (size_t)(fnend - fn), joliet_level, &c);
		if (isofn >= isoend)
			return c;
		isofn += isochar(isofn, isoend, joliet_level, &d);
		if (d == ';') {
			if (c != ';')
				return c;
			// Both versions as decimal numbers.
			uint32_t uv = 0, iv = 0;
			for (; fn < fnend; fn++) {
				if (*fn < '0' || *fn > '9')
					return 1;
				uv = uv * 10 + (uint32_t)(*fn - '0');
			}
			// Joliet digits are two bytes each.
			while (isofn < isoend) {
				isofn += isochar(isofn, isoend, joliet_level, &d);
				if (d < '0' || d > '9')
					break;
				iv = iv * 10 + (uint32_t)(d - '0');
			}
			return uv != iv;
		}
		if (c != d) {
			if (d >= 'A' && d <= 'Z') {
				if (c != d + ('a' - 'A'))
					return c;
			} else
				return c;
		}
	}
	if (isofn != isoend) {
		isofn += isochar(isofn, isoend, joliet_level, &c);
		switch (c) {
		case '.':
			if (isofn != isoend) {
				isochar(isofn, isoend, joliet_level, &c);
				if (c == ';')
					return 0;
			}
			return -1;
		case ';':
			return 0;
		default:
			return -1;
		}
	}
	return 0;
}

namespace {

// Appends c as UTF-8 when it fits in the 255-byte name; false when not.
bool
put_utf8(char *out, int *len, uint16_t c)
{
	uint8_t b[3];
	int n;
	if (c < 0x80) {
		b[0] = (uint8_t)c;
		n = 1;
	} else if (c < 0x800) {
		b[0] = (uint8_t)(0xc0 | c >> 6);
		b[1] = (uint8_t)(0x80 | (c & 0x3f));
		n = 2;
	} else {
		b[0] = (uint8_t)(0xe0 | c >> 12);
		b[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
		b[2] = (uint8_t)(0x80 | (c & 0x3f));
		n = 3;
	}
	if (*len + n > 255)
		return false;
	memcpy(out + *len, b, (size_t)n);
	*len += n;
	return true;
}

} // namespace

void
isofntrans(const uint8_t *infn, int infnlen, char *outfn, uint16_t *outfnlen, int original,
    int casetrans, int assoc, int joliet_level)
{
	const uint8_t *infnend = infn + infnlen;
	const bool utf8 = joliet_level != 0 && cd9660_utf8_joliet;
	int fnidx = 0;
	if (assoc)
		outfn[fnidx++] = '=';
	int dotpos = -1;	// output length before a trailing '.'
	uint16_t c;
	while (infn < infnend) {
		infn += isochar(infn, infnend, joliet_level, &c);
		if (casetrans && joliet_level == 0 && c >= 'A' && c <= 'Z')
			c = (uint16_t)(c + ('a' - 'A'));
		if (!original && c == ';') {
			if (dotpos >= 0)
				fnidx = dotpos;
			break;
		}
		dotpos = c == '.' ? fnidx : -1;
		if (utf8) {
			if (!put_utf8(outfn, &fnidx, c)) {
				if (fnidx < 255)
					outfn[fnidx++] = '?';
				break;
			}
		} else
			outfn[fnidx++] = (char)c;
	}
	*outfnlen = (uint16_t)fnidx;
}

bool
cd9660_dotrec(const uint8_t *isodir, uint32_t diroff, const uint8_t *block)
{
	if (isodir[ISO_DR_NAMELEN] != 1)
		return false;
	switch (isodir[ISO_DR_NAME]) {
	case 0:
		return diroff == 0;
	case 1:
		// Second: where the first record, at the start of the first
		// block, ends.
		return diroff != 0 && block[ISO_DR_LENGTH] == diroff;
	default:
		return false;
	}
}

bool
cd9660_name_usable(struct cd9660_mnt *imp, const uint8_t *isodir, const char *name, size_t len,
    bool dotrec)
{
	// An associated file's name is its own behind the '=' shown before it.
	if (imp->im_nametype != ISONAME_RR && (isodir[ISO_DR_FLAGS] & ISO_FILE_ASSOC) &&
	    len > 0 && name[0] == '=') {
		name++;
		len--;
	}
	if (dirent_name_usable(name, len, dotrec))
		return true;
	if (!imp->im_badname_told) {
		imp->im_badname_told = true;
		printf("cd9660: %s on %s: directory entries with unusable names skipped\n",
		    imp->im_mp->mnt_stat.f_mntfromname, imp->im_mp->mnt_stat.f_mntonname);
	}
	return false;
}
