// The VT100 emulation's keys: keysyms into the byte sequences a VT220
// sends, with the keypad and cursor keys in their application modes.

#include "dev/wscons/wsemul_vt100var.h"

namespace {

// Translates a key symbol into the bytes to send: the result is their number, and *out is pointed
// at them. Ordinary symbols give one byte, function and numeric keypad keys index tables by their
// offset in a range, and cursor and editing keys are looked up by either of two symbols. Mode
// flags of the emulation choose between plain and application sequences, and a key without a match
// gives 0.
const char *const vt100_fkeys[] = {
	"\033[11~", "\033[12~", "\033[13~", "\033[14~", "\033[15~",
	"\033[17~", "\033[18~", "\033[19~", "\033[20~", "\033[21~",
	"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~",
	"\033[29~", "\033[31~", "\033[32~", "\033[33~", "\033[34~",
};

const char *const vt100_pfkeys[] = {"\033OP", "\033OQ", "\033OR", "\033OS"};

const char *const vt100_numpad[] = {
	"\033Op", "\033Oq", "\033Or", "\033Os", "\033Ot",
	"\033Ou", "\033Ov", "\033Ow", "\033Ox", "\033Oy",
};

struct vt100_keyseq {
	int	keysym;
	const char *seq;
};

// Keypad operators in keypad application mode.
const struct vt100_keyseq vt100_applkeypad[] = {
	{0xF209, "\033OI"}, {0xF20D, "\033OM"}, {0xF22A, "\033Oj"}, {0xF22B, "\033Ok"},
	{0xF22C, "\033Ol"}, {0xF22D, "\033Om"}, {0xF22E, "\033On"}, {0xF22F, "\033Oo"},
};

// Cursor and editing keys: the keypad keysym and its main-keyboard twin.
struct vt100_editkey {
	// -1 marks a missing twin and cannot match a special keysym. A null appl means the same
	// sequence in both cursor modes.
	int	kp, main;
	const char *seq, *appl;
};

const struct vt100_editkey vt100_editkeys[] = {
	{0xF295, 0xF381, "\033[7~", nullptr},
	{0xF296, 0xF386, "\033[D", "\033OD"},
	{0xF297, 0xF384, "\033[A", "\033OA"},
	{0xF298, 0xF387, "\033[C", "\033OC"},
	{0xF299, 0xF385, "\033[B", "\033OB"},
	{0xF29A, 0xF382, "\033[5~", nullptr},
	{0xF29B, 0xF383, "\033[6~", nullptr},
	{0xF29C, 0xF388, "\033[8~", nullptr},
	{0xF29E, 0xF389, "\033[2~", nullptr},
	{0xF29F, -1, "\033[3~", nullptr},
	{-1, 0xF38A, "\033[28~", nullptr},
	{-1, 0xF38B, "\033[29~", nullptr},
	{-1, 0xF38C, "\033[1~", nullptr},
	{-1, 0xF38D, "\033[4~", nullptr},
};

int
vt100_send(const char *s, const char **out)
{
	*out = s;
	int n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

} // namespace

int
wsemul_vt100_translate(void *cookie, int keysym, const char **out)
{
	// Holds the byte *out points at; the next one-byte result overwrites it, for whichever screen.
	static char c;
	auto *edp = (struct wsemul_vt100_emuldata *)cookie;
	bool special = (keysym >= 0x0300 && keysym <= 0x036F) ||
	    (keysym >= 0xE000 && keysym <= 0xEFFF) || (keysym >= 0xF000 && keysym <= 0xF7FF);
	if (!special) {
		c = (char)(keysym & 0xff);
		*out = &c;
		return 1;
	}
	// The range test keeps the index inside the table: 0xF300 to 0xF313 is 20 keys for 20 entries.
	if (keysym >= 0xF300 && keysym <= 0xF313)
		return vt100_send(vt100_fkeys[keysym - 0xF300], out);
	if (keysym >= 0xF340 && keysym <= 0xF353)
		return vt100_send(vt100_fkeys[keysym - 0xF340], out);
	if (keysym >= 0xF291 && keysym <= 0xF294)
		return vt100_send(vt100_pfkeys[keysym - 0xF291], out);
	if (edp->flags & VTFL_APPLKEYPAD) {
		if (keysym >= 0xF230 && keysym <= 0xF239)
			return vt100_send(vt100_numpad[keysym - 0xF230], out);
		for (const struct vt100_keyseq &k : vt100_applkeypad)
			if (k.keysym == keysym)
				return vt100_send(k.seq, out);
	} else if (!(keysym & 0x80)) {
		// Outside application mode a keypad symbol carries its character in the low bits: 0xF22B
		// gives 0x2B, '+'. Symbols with bit 7 set go on to the editing table.
		c = (char)(keysym & 0xff);
		*out = &c;
		return 1;
	}
	for (const struct vt100_editkey &k : vt100_editkeys)
		if (k.kp == keysym || k.main == keysym)
			return vt100_send(k.appl != nullptr && (edp->flags & VTFL_APPLCURSOR) ? k.appl
												 : k.seq,
			    out);
	return 0;
}
