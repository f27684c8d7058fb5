// Key translation: the early console takes the entry from the layout
// descriptions directly; the keyboard class takes it from its loaded map
// after its own command keys.

#include "dev/wscons/wskbdvar.h"

namespace {

constexpr keysym_t KS_Escape = 0x1b;

inline int
ksym_group(keysym_t ks)
{
	if (KS_IS_DEADKEY(ks))
		return 1;	// dead
	if ((ks & 0xf000) == 0xe000)
		return 2;	// key code
	if (ks >= 0xf000 && ks <= 0xf7ff)
		return 0xf0 | ((ks >> 8) & 0xf);
	return 0;	// plain
}

// Modifier keys set or clear their bit; locks toggle on the press.
void
update_modifier(struct wskbd_internal *id, u_int type, int toggle, int mask)
{
	if (toggle) {
		if (type == WSCONS_EVENT_KEY_DOWN_RAW)
			id->t_mods ^= mask;
	} else if (type == WSCONS_EVENT_KEY_DOWN_RAW)
		id->t_mods |= mask;
	else
		id->t_mods &= ~mask;
}

void
internal_modifier(struct wskbd_internal *id, u_int type, keysym_t ks)
{
	switch (ks) {
	case 0xf101:
		update_modifier(id, type, 0, MOD_SHIFT_L);
		break;
	case 0xf102:
		update_modifier(id, type, 0, MOD_SHIFT_R);
		break;
	case 0xf106:
		update_modifier(id, type, 1, MOD_SHIFTLOCK);
		break;
	case 0xf105:
		update_modifier(id, type, 1, MOD_CAPSLOCK);
		break;
	case 0xf103:
		update_modifier(id, type, 0, MOD_CONTROL_L);
		break;
	case 0xf104:
		update_modifier(id, type, 0, MOD_CONTROL_R);
		break;
	case 0xf107:
		update_modifier(id, type, 0, MOD_META_L);
		break;
	case 0xf108:
		update_modifier(id, type, 0, MOD_META_R);
		break;
	case 0xf10a:
		update_modifier(id, type, 0, MOD_MODESHIFT);
		break;
	case 0xf10b:
		update_modifier(id, type, 1, MOD_NUMLOCK);
		break;
	case 0xf10c:
		update_modifier(id, type, 1, MOD_HOLDSCREEN);
		break;
	default:
		break;
	}
}

} // namespace

void
wskbd_update_modifier(struct wskbd_internal *id, u_int type, int toggle, int mask)
{
	update_modifier(id, type, toggle, mask);
}

int
wskbd_mods_leds(int mods)
{
	int leds = 0;
	if (mods & (MOD_SHIFTLOCK | MOD_CAPSLOCK))
		leds |= WSKBD_LED_CAPS;
	if (mods & MOD_NUMLOCK)
		leds |= WSKBD_LED_NUM;
	if (mods & MOD_HOLDSCREEN)
		leds |= WSKBD_LED_SCROLL;
	if (mods & MOD_COMPOSE)
		leds |= WSKBD_LED_COMPOSE;
	return leds;
}

int
wskbd_translate(struct wskbd_internal *id, u_int type, int value)
{
	if (type == WSCONS_EVENT_ALL_KEYS_UP_RAW) {
		id->t_mods &= 0x8e0c;
		return 0;
	}
	struct wscons_keymap entry;
	wskbd_get_mapentry(id->t_mapdata, value, &entry);
	// Commands need the class record and a display: none here.
	int leds;
	return wskbd_translate_entry(id, type, &entry, 0, &leds);
}

int
wskbd_translate_entry(struct wskbd_internal *id, u_int type, const struct wscons_keymap *ep,
    int iscommand, int *update_leds)
{
	const struct wscons_keymap &entry = *ep;
	*update_leds = 1;
	internal_modifier(id, type, entry.group1[0]);
	if (type == WSCONS_EVENT_KEY_UP_RAW || iscommand)
		return 0;

	const keysym_t *group = (id->t_mods & MOD_MODESHIFT) ? entry.group2 : entry.group1;
	keysym_t ksym;
	const int shifted = id->t_mods & (MOD_SHIFT_L | MOD_SHIFT_R | MOD_SHIFTLOCK);
	if ((id->t_mods & MOD_NUMLOCK) && (group[1] & 0xff00) == KS_GROUP_Keypad)
		ksym = shifted ? group[0] : group[1];
	else if (!(id->t_mods & (MOD_SHIFT_L | MOD_SHIFT_R | MOD_SHIFTLOCK | MOD_CAPSLOCK)))
		ksym = group[0];
	else if (id->t_mods & MOD_CAPSLOCK) {
		ksym = (id->t_mods & (MOD_SHIFT_L | MOD_SHIFT_R)) ? group[1] : group[0];
		if ((ksym >= 'a' && ksym <= 'z') || (ksym >= 0xe0 && ksym <= 0xfe && ksym != 0xf7))
			ksym = (keysym_t)(ksym - 0x20);
	} else
		ksym = group[1];

	int res = KS_voidSymbol;
	switch (ksym_group(ksym)) {
	case 0:
	case 0xf2:	// keypad
	case 0xf3:	// function keys
		res = ksym;
		break;
	case 0xf1:
		if (ksym == KS_Multi_key) {
			id->t_mods |= MOD_COMPOSE;
			id->t_compose_left = 2;
		}
		break;
	case 1:
		if (!(id->t_mods & MOD_COMPOSE)) {
			id->t_mods |= MOD_COMPOSE;
			id->t_compose_left = 1;
			id->t_compose_buf[0] = ksym;
		} else
			res = ksym;
		break;
	default:
		break;
	}
	if (res == KS_voidSymbol)
		return 0;

	if (id->t_compose_left > 0) {
		id->t_compose_buf[2 - id->t_compose_left] = (keysym_t)res;
		if (--id->t_compose_left > 0) {
			*update_leds = 0;
			return 0;
		}
		res = wskbd_compose_value(id->t_compose_buf);
		id->t_mods &= ~MOD_COMPOSE;
		if (res == KS_voidSymbol)
			return 0;
	}

	if (ksym_group((keysym_t)res) == 0) {
		if (id->t_mods & (MOD_CONTROL_L | MOD_CONTROL_R)) {
			if ((res >= 0x40 && res <= 0x7a) || res == ' ')
				res &= 0x1f;
			else if (res == '2')
				res = 0;
			else if (res >= '3' && res <= '7')
				res = res - '3' + 0x1b;
			else if (res == '8')
				res = 0x7f;
			else if (res == '/')
				res = 0x1f;
		}
		if (id->t_mods & (MOD_META_L | MOD_META_R)) {
			if (id->t_opts & WSKBD_TRANSLATION_ESCMETA) {
				id->t_out_syms[0] = KS_Escape;
				id->t_out_syms[1] = (keysym_t)res;
				return 2;
			}
			res |= 0x80;
		}
	}
	id->t_out_syms[0] = (keysym_t)res;
	return 1;
}
